// The client run's unit steps: install, commit and run in order, failures
// reported with the installation problems, and the whole package order.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "ClientRun.h"
#include "KRT_GC.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "PreDebug.h"
#include "SystemVersion.h"
#include "VaskLoadState.h"

namespace {

std::vector<std::string> steps;
std::string report;

void Sink(const char *bytes, size_t n) { report.append(bytes, n); }
// Each test reads only its own report and steps.
void StartReport() {
  steps.clear();
  report.clear();
  ClientRun::SetReportSink(&Sink);
}

inline ZM::Error BrokenInstall{"ClientRunTest.BrokenInstall"};
inline ZM::Error Unexplained{"ClientRunTest.Unexplained"};

void InstallA() { steps.push_back("install A"); }
void RunA() { steps.push_back("run A"); }
void InstallBad() {
  steps.push_back("install Bad");
  ZM_PushScope("BadScope");  // left open by the failure
  ZM::Raise(BrokenInstall);
}
void RunBad() { steps.push_back("run Bad"); }
void InstallB() { steps.push_back("install B"); }
void RunB() {
  steps.push_back("run B");
  ZM_RaiseBoundsFault();
}
void InstallC() { steps.push_back("install C"); }
void RunC() {
  steps.push_back("run C");
  ZM::Raise(Unexplained);
}

TEST(ClientRun, FailedStepsAreReportedAndTheRestOfTheOrderGoesOn) {
  PreDebug::RegisterErrorExplainer(&BrokenInstall, nullptr, "the unit is broken");
  StartReport();
  const ClientRun::Unit order[] = {{"A", &InstallA, &RunA, nullptr},
                                   {"Bad", &InstallBad, &RunBad, nullptr},
                                   {"B", &InstallB, &RunB, "/Morva/B/"},
                                   {"C", &InstallC, &RunC, nullptr}};
  EXPECT_EQ(-1, ClientRun::Run(order, std::size(order)));
  EXPECT_EQ((std::vector<std::string>{"install A", "run A", "install Bad", "install B", "run B",
                                      "install C", "run C"}),
            steps);
  EXPECT_NE(std::string::npos,
            report.find("Problems during installation:\n   Install step of Bad failed: "
                        "the unit is broken\n"))
      << report;
  EXPECT_NE(std::string::npos, report.find("Problems during installation:\n   Run step of B failed: "))
      << report;
  // An error with no explanation registered is named.
  EXPECT_NE(std::string::npos,
            report.find("Problems during installation:\n   Run step of C failed: ClientRunTest.Unexplained\n"))
      << report;
  // The failed install left no scope open: later units are declared at the root.
  EXPECT_EQ(VaskLoadState::GlobalConfig(), ZM_FirstControl());
}

std::vector<VaskLoadState::ObjectHandle> children;
void Collect(VaskLoadState::ObjectHandle h) { children.push_back(h); }

// The configuration scopes among the children of scope, by name.
std::vector<std::string> ScopeNames(ZM_ConfigRep *scope) {
  children.clear();
  VaskLoadState::EnumerateChildren(scope, ZM::ProcOf<&Collect>());
  std::vector<std::string> names;
  for (const auto &h : children)
    if (h.kind == ZM_OBJ_CONFIG) names.push_back(VaskLoadState::ObjectName(h));
  return names;
}
ZM_ConfigRep *ScopeNamed(ZM_ConfigRep *parent, const std::string &name) {
  children.clear();
  VaskLoadState::EnumerateChildren(parent, ZM::ProcOf<&Collect>());
  for (const auto &h : children)
    if (h.kind == ZM_OBJ_CONFIG && name == VaskLoadState::ObjectName(h))
      return static_cast<ZM_ConfigRep *>(h.object);
  return nullptr;
}
bool Has(const std::vector<std::string> &v, const char *s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ClientRun, TheWholePackageOrderRuns) {
  StartReport();
  EXPECT_EQ(0, ClientRun::Run(ClientRun::kOrder, ClientRun::kOrderCount));
  EXPECT_EQ("", report);
  EXPECT_EQ(1, KRT_protectFileLookup);
  ASSERT_EQ(105u, ClientRun::kOrderCount);  // rows 3 to 107
  EXPECT_STREQ("DatagramSocketImpl", ClientRun::kOrder[0].name);
  EXPECT_STREQ("PFSCommandsImpl", ClientRun::kOrder[14].name);
  EXPECT_STREQ("/Morva/PFSCommands/", ClientRun::kOrder[14].directory);
  EXPECT_EQ(nullptr, ClientRun::kOrder[13].directory);  // rows up to 16 run directly
  EXPECT_STREQ("DisassembleSPARCImpl", ClientRun::kOrder[104].name);
  EXPECT_STREQ("CommanderOnStandardStreamsImpl", ClientRun::kStandardStreamsShell.name);
  // When boot mode ended, the root's environment became a boot table.
  EXPECT_NE(nullptr, VaskLoadState::GlobalConfig()->table);
  // The core started inside its install; a second install call does nothing.
  ZM_install_MorvaCore();
  size_t n = 0;
  const char **started = InstallationStartInfo::ListStartOrder(&n);
  ASSERT_GT(n, 0u);
  EXPECT_STREQ("MorvaCore.InstallationSupportPackage.InstallationScopesImpl", started[0]);
  // The configurations as scopes: the two core ones at the top, their
  // packages inside, each hiding its names.
  ZM_ConfigRep *root = VaskLoadState::GlobalConfig();
  std::vector<std::string> top = ScopeNames(root);
  EXPECT_TRUE(Has(top, "MorvaCore"));
  EXPECT_TRUE(Has(top, "BasicMorva"));
  ZM_ConfigRep *core = ScopeNamed(root, "MorvaCore"), *basic = ScopeNamed(root, "BasicMorva");
  ASSERT_NE(nullptr, core);
  ASSERT_NE(nullptr, basic);
  EXPECT_TRUE(core->hidden && core->started);
  EXPECT_TRUE(Has(ScopeNames(core), "InstallationSupportPackage"));
  EXPECT_TRUE(Has(ScopeNames(core), "Communication"));
  ZM_ConfigRep *packages = ScopeNamed(basic, "BasicPackages");
  ASSERT_NE(nullptr, packages);
  EXPECT_TRUE(packages->hidden && packages->started);
  // The greeting module started last in BasicMorva and made the version texts.
  SystemVersion::Version *v = SystemVersion::GetVersion();
  EXPECT_EQ(11, v->major);
  EXPECT_EQ(8, v->minor);
  EXPECT_EQ(5, v->patch);
  EXPECT_TRUE(Rope::Equal(v->greeting, Rope::FromCString("Welcome to Morva 11.8.5 of August 27, 2003.\n")));
  EXPECT_TRUE(Rope::IsPrefix(Rope::FromCString("Welcome to Morva  11.8.5 of August 27, 2003.\n"),
                             v->release));
  EXPECT_EQ(SystemVersion::GetMachineType(),
            SystemVersion::GetMachineTypeName(SystemVersion::GetMachineType()));
  EXPECT_TRUE(Rope::Equal(Atom::GetPName(SystemVersion::GetMachineType()), Rope::FromCString("sun4")));
}

void Append(void *datum, const char *bytes, size_t n) { static_cast<std::string *>(datum)->append(bytes, n); }

// The lines of the listing under "Package <name>" (up to the next package).
std::vector<std::string> PackageLines(const std::string &listing, const std::string &name) {
  std::vector<std::string> lines;
  size_t at = listing.find("Package " + name + "\n");
  if (at == std::string::npos) return {"(absent)"};
  at = listing.find('\n', at) + 1;
  while (at < listing.size() && listing.compare(at, 8, "Package ") != 0) {
    size_t end = listing.find('\n', at);
    lines.push_back(listing.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(ClientRun, TheLoadStateListsEveryPackageWithItsProgramsAndExports) {
  StartReport();
  ASSERT_EQ(0, ClientRun::Run(ClientRun::kOrder, ClientRun::kOrderCount));
  std::string listing;
  InstallationReport::PutLoadState(&Append, &listing);
  // Every unit of the order is a package of the load state, built or not yet.
  for (size_t i = 0; i < ClientRun::kOrderCount; i++)
    EXPECT_NE(std::string::npos, listing.find(std::string("Package ") + ClientRun::kOrder[i].name + "\n"))
        << ClientRun::kOrder[i].name;
  // The packages built so far, each with its programs and what they export
  // (plain interfaces by name, records with their slot names).
  struct Case {
    const char *package;
    std::vector<std::string> programs;
  };
  const Case cases[] = {
      {"MorvaCore.InstallationSupportPackage",
       {"  InstallationTypesImpl: VaskLoadState[TypeStringFromType TypeFromTypeString] "
        "VaskLoadStateBackdoor[UnmonitoredTypeStringFromType UnmonitoredFindTypeFromTypeString]",
        "  InstallationScopesImpl: InstallationScopes InstallationState VaskLoadState[BeginInstallation CommitInstallation AbortInstallation "
        "CheckInstallation GlobalConfig Parent EnumerateChildren EnumerateInterfaces EnumerateExports "
        "ObjectName QualifiedName ProgramType InterfaceName InterfaceType ConcreteTypeFromAbstractType] "
        "VaskLoadStateBackdoor[UnmonitoredEnumerateInterfaces] VaskLoadStateQuery[ProgramListFromName] "
        "InstallationStartInfo[ListStartOrder ListStartTraps]"}},
      {"MorvaCore.RuntimeSupport",
       {"  ZM_ThreadsImpl:", "  SignalsImpl: RuntimeError SignalStatistics", "  InitialDebuggerImpl:",
        "  ProcessImpl: Process",
        "  BulletproofVestImpl: BulletproofVest", "  PosixTrapToVaskErrorImpl: PosixTrap VMError",
        "  BasicsImpl: Basics", "  VaskBasicsImpl: VaskBasics", "  ChecksumImpl: Checksum"}},
      {"MorvaCore.RopePackage",
       {"  RopeImpl: Rope", "  RopeOtherImpl: RefText RefTextExtras RopeHash", "  ConvertUnsafeImpl: ConvertUnsafe"}},
      {"MorvaCore.AtomPackage", {"  AtomImpl: Atom AtomPrivate", "  ListImpl: List"}},
      {"MorvaCore.Communication", {"  QuernImpl: Quern"}},
      {"MorvaCore.RasterOpPackage",
       {"  RasterOpForwardImpl: RasterOp", "  RasterOpTileImpl: RasterOp", "  RasterOpPackImpl: RasterOp",
        "  RasterOpCharBltImpl: RasterOp", "  UnsafeTileImpl: UnsafeTile", "  MaskWithColorImpl: MaskWithColor",
        "  BlockRotateImpl: BlockRotate"}},
      {"BasicMorva.IOPackage",
       {"  IOCommonImpl: IO IOUtils", "  IORopeStreamsImpl: IO", "  IOScanImpl: IO", "  IOPrintImpl: IO",
        "  IOConvertImpl: Convert ConvertExtras", "  IODateAndTimeImpl: IO",
        "  IOErrorFormattingImpl: IOErrorFormatting", "  IOClassesImpl: IOClasses", "  IOPipeImpl: IOClasses",
        "  IOEditedStreamImpl: EditedStream", "  BrumeFileIOImpl: BrumeFileIO", "  EchoStreamImpl: EchoStream",
        "  FanoutStreamImpl: FanoutStream"}},
      {"BasicMorva.Greet", {"  Greet:"}},
      {"MiscRegistryImpl", {"  MiscRegistryImpl: ThisMachine ThisMachineRegistry"}},
      {"SystemNamesImpl", {"  SystemNamesImpl: SystemNames SystemNamesExtras SystemNamesPrivate"}},
      {"ArpaImpl", {"  ArpaImpl: Arpa"}},
      {"PFSPackage",
       {"  PFSNamesImpl: PFSNames", "  PFSCanonicalNamesImpl: PFSCanonicalNames", "  PFSMFSNamesImpl: PFSMFSNames",
        "  PFSClassImpl: PFSClass", "  PFSImpl: PFS PFSExtras PFSBackdoor PFSFDBackdoor",
        "  PFSPrefixMapImpl: PFSPrefixMap", "  PFSUXImpl: PFSPrivate", "  PosixFSPrivateImpl: PosixFSPrivate",
        "  PFSStreamImpl: PFS", "  PFSRopeFileImpl: PFS"}},
      {"PFSPrefixMapInit", {"  PFSPrefixMapInit:"}},
      {"CCITTFaxTablesImpl", {"  CCITTFaxTablesImpl: CCITTFaxTables", "  G4DecodingTreesImpl: G4DecodingTrees"}},
      {"TransposeBytesVIS", {"  TransposeBytesVIS: TransposeBytes"}},
      {"ProcessStackCheckImpl", {"  ProcessStackCheckImpl: ProcessStackCheck"}},
      {"PS2Package",
       {"  PS2DebugImpl: PS2Debug", "  PS2PlusImpl: PS2Plus",
        "  PS2LanguageAImpl: PS2Interpreter PS2Types PS2InternalErrors", "  PS2VMImpl: PS2VM",
        "  PS2RestoreImpl: PS2Restore", "  PS2GraphicsNullImpl: PS2Graphics", "  PS2GraphicsMaskImpl: PS2GraphicsMask",
        "  PS2LanguageBImpl: PS2Interpreter", "  PS2NameImpl: PS2Interpreter", "  PS2DictImpl: PS2Interpreter", "  PS2DebugCommands:"}},
      {"PSPackage",
       {"  PSDefaultDataFiles:", "  PSPlusImpl: PSPlus", "  DSCScannerImpl: PS", "  PSLanguageAImpl: PSInterpreter PSTypes",
        "  PSExecImpl: PS PSInterpreter PSPlus PSPrivate", "  PSVMImpl: PSVM", "  PSDebugCommands:"}},
  };
  // (Packages may gain modules and modules exports: each listed program must
  // be there with at least the listed interfaces, first.)
  for (const Case &c : cases) {
    std::vector<std::string> lines = PackageLines(listing, c.package);
    for (const std::string &p : c.programs)
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string &l) { return l == p || l.rfind(p + " ", 0) == 0; }))
          << c.package << ": " << p;
  }
  // The boot tables export records; their slot names come with them.
  std::vector<std::string> boot = PackageLines(listing, "MorvaCore.BootPackages");
  ASSERT_FALSE(boot.empty());
  EXPECT_EQ(0u, boot[0].find("  RefTabImpl: BootSupport RefTab[Create GetSize Fetch Replace Store Insert")) << boot[0];
  // Nothing is declared outside a package.
  EXPECT_EQ(std::string::npos, listing.find("Package (none)")) << listing;
  if (getenv("SHOW_LOAD_STATE")) fputs(listing.c_str(), stdout);
}

TEST(ClientRun, InstalledLineHasTwoBlanksAfterTheCommandAndOneAfterEveryName) {
  std::string line = ClientRun::InstalledCommandLine();
  EXPECT_EQ(0u, line.find("Installed  BasicMorva ByteCompress MorvaCore CGlyphar "));
  EXPECT_EQ(' ', line.back());
  EXPECT_NE(std::string::npos, line.find(" TransposeBytes.sun4u UnixCommands "));
  EXPECT_EQ(line.size() - 8, line.rfind(" TMBNub "));
  size_t names = 0;
  for (char c : line) names += c == ' ';
  EXPECT_EQ(71u + 2u, names);  // 71 names, the two blanks after the command
}

int exitCode = 1;

// The client run runs on a kernel thread, as the kernel's application does.
void *RunTests(void *) {
  if (KRT_Sig_Run() < 0 || KRT_IO_Run() < 0) return nullptr;
  exitCode = RUN_ALL_TESTS();
  return nullptr;
}

}  // namespace

// Made by hand on purpose: the client run itself starts the module runtime and
// every package, so no shared start-up may run before it; the world is the
// kernel's (no extra virtual processors), as when the kernel runs the client run.
int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  KRT_IOGblUFS_Setup();
  KRT_GC_StartCollector();
  if (KRT_Th_Setup(0, 0) < 0 || KRT_Sig_Setup(0) < 0 || KRT_IO_Setup() < 0) return 2;
  KRT_Th_Start(&RunTests, nullptr, KRT_Th_START_RETURN);
  fflush(stdout);
  for (int h = 0; h < 3; ++h) fcntl(h, F_SETFL, fcntl(h, F_GETFL) & ~O_NONBLOCK);
  _exit(exitCode);
}
