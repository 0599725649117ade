// The client run: collector set-up, the core configurations, and the package
// order, each unit installed, committed and run in turn.

#include <gc/gc.h>

#include <cstring>
#include <string>

#include "AsynchronousEventsPrivate.h"
#include "ClientRun.h"
#include "CommanderOnStandardStreams.h"
#include "CommanderPackage.h"
#include "KRT_Base.h"
#include "KRT_BaseExit.h"
#include "KRT_IO.h"
#include "PreDebug.h"
#include "SafeStorage.h"
#include "VaskLoadState.h"

// The shell's working-directory call: runs run() with dir as the working
// directory.  Absent until the shell is part of the program.
extern "C" void ZM_CallWithPFSWorkingDirectory(void (*run)(), const char *dir)
    __attribute__((weak));


namespace ClientRun {

namespace {

void (*reportSink)(const char *bytes, size_t n) = nullptr;

void Put(const char *s) {
  size_t n = std::strlen(s);
  if (reportSink) {
    reportSink(s, n);
  } else {
    KRT_Base_WriteStdout(s, n);
  }
}

// Runs step() under a catch phrase; on an ERROR or SIGNAL that nobody below
// takes, copies its explanation into *why and abandons the step.
template <class Step>
bool Guarded(Step &&step, std::string *why) {
  char text[256];
  text[0] = 0;
  ZM::Outcome<void> o = ZM::Catch([&] { step(); }, [&](const ZM::Raised &r) {
    if (r.IsUnwind()) return ZM::Reject();
    // An error nobody registered an explanation for yet (the start is still
    // on its way) is named instead.
    const char *e = PreDebug::Explain(r.signal, r.args);
    if ((e == nullptr || std::strcmp(e, "unknown error") == 0) && r.signal != nullptr && r.signal->name != nullptr)
      e = r.signal->name;
    std::strncpy(text, e ? e : "unknown error", sizeof text - 1);
    text[sizeof text - 1] = 0;
    return ZM::UnwindWith(0);
  });
  if (o.Completed()) return true;
  *why = text;
  return false;
}

void ReportFailure(const char *what, const char *unit, const std::string &why) {
  std::string s = "Problems during installation:\n   ";
  s += what;
  s += " of ";
  s += unit;
  s += " failed: ";
  s += why;
  s += "\n";
  Put(s.c_str());
}

void RunIn(const Unit &u) {
  if (u.directory != nullptr && ZM_CallWithPFSWorkingDirectory != nullptr) {
    ZM_CallWithPFSWorkingDirectory(u.run, u.directory);
  } else {
    u.run();
  }
}

}  // namespace

void SetReportSink(void (*sink)(const char *bytes, size_t n)) { reportSink = sink; }

bool InstallAndRunUnit(const Unit &u) {
  std::string why;
  ZM_ConfigRep *scope = ZM_FirstControl();
  const char *outer = ZM_SetInstallingPackage(u.name);
  bool installed = Guarded([&] { u.install(); }, &why);
  ZM_SetInstallingPackage(outer);
  if (!installed) {
    // Drop what the step declared and leave any scope it left open.
    ZM_AbortInstallation();
    while (ZM_FirstControl() != scope && ZM_FirstControl()->parent != nullptr) ZM_PopScope();
    ReportFailure("Install step", u.name, why);
    return false;
  }
  ZM_CommitInstallation();
  if (!Guarded([&] { RunIn(u); }, &why)) {
    ReportFailure("Run step", u.name, why);
    return false;
  }
  return true;
}

INT Run(const Unit *order, size_t n) {
  // The kernel's file layer disables host signals around its host open and
  // stat calls from now on.
  KRT_protectFileLookup = 1;
  // A thread that calls the debugger during the start ends the process when
  // nobody can answer (no terminal), instead of leaving the start parked.
  ZM_SetStartingUp(true);
  // Starts the collector and registers the object header's displacement, so
  // that a REF past its header keeps its object alive.
  ZM_StartCollector();
  GC_register_displacement(ZM_REF_HEADER_BYTES);
  // The heap starts at least 2 MB large.
  GC_free(GC_malloc_atomic(0x200000));

  bool ok = true;
  ok = InstallAndRunUnit({"MorvaCore", &ZM_install_MorvaCore, [] {}, nullptr}) && ok;
  ok = InstallAndRunUnit({"BasicMorva", &ZM_install_BasicMorva, &ZM_run_BasicMorva, nullptr}) && ok;
  // From here on SIGTERM and SIGINT end the program.
  if (ok) AsynchronousEventsPrivate::QuitWorldOnInterrupts();
  for (size_t i = 0; i < n; i++) ok = InstallAndRunUnit(order[i]) && ok;
  // A program that did not come up whole runs nothing of its input.
  if (!ok) return kFailed;
  ZM_SetStartingUp(false);
  // The installed packages recorded by the shell, then a comment line.
  ZM_DoCommanderCommands(InstalledCommandLine());
  ZM_DoCommanderCommands("-");
  if (!InstallAndRunUnit(kStandardStreamsShell)) return kFailed;
  switch (CommanderOnStandardStreams::LastOutcome()) {
    case CommanderOnStandardStreams::Outcome::allSucceeded:
      return 0;
    case CommanderOnStandardStreams::Outcome::someFailed:
      return kLinesFailed;
    case CommanderOnStandardStreams::Outcome::streamsBroke:
      break;
  }
  return kFailed;
}

int EndRun(INT result) {
  // Neither the shell nor the kernel's command loop after it may read what
  // is left of the input: the process ends here, with status 1.
  if (result == kFailed) KRT_Base_Exit(1, 5000);
  return result;
}

const char *InstalledCommandLine() {
  static const char *const kNames[] = {
      "BasicMorva", "ByteCompress", "MorvaCore", "CGlyphar", "CharCodeConvertCommands",
      "CIDSupport", "ColorRegistry", "Commander", "CommonG4", "CommTimer", "CompiledView",
      "DecomposerRegistry", "DeltaResource", "DisassembleSPARC", "Feedback", "Imager",
      "ImagerBrickUtils", "ImagerColorTrilinearTranslate", "ImagerContone",
      "ImagerFontEnvironment", "ImagerHighlightContext", "ImagerPatternColor",
      "ImagerSwitchesCommands", "Interpress", "IPRegister", "JCharConvert", "JPEGSupport", "JPS",
      "JPS2", "ListFontsCommands", "LocalRegistryAgent", "LocalRegistryClient",
      "MaskCacheCommands", "NetCommander", "NetworkName", "NetworkStream", "PCLNub", "PFS",
      "PFSCommands", "PrintColor", "ProcessStackCheck", "PS", "PS2", "PS2jpeg", "PS2Register",
      "PseudoTerminal", "PSFontInstallCommands", "PSFormAdjunct", "PSRegister", "RefPrint",
      "Rosary", "Spy", "StackTrace", "StreamFromPosixFD", "SubStream", "SunPMapClient",
      "SunPMapLocal", "SunRPCBinding", "SunRPCRuntime", "SunRPCStream", "SymbolAccess",
      "SystemNames", "TextRegister", "Rastelle", "RastelleMain", "TransposeBytes",
      "TransposeBytes.sun4u", "UnixCommands", "UnixSpawnOnly", "WebRegistry", "TMBNub"};
  static const std::string line = [] {
    std::string s = "Installed  ";
    for (const char *n : kNames) {
      s += n;
      s += ' ';
    }
    return s;
  }();
  return line.c_str();
}

// --- configurations -----------------------------------------------------------------

ZM_ConfigRep *InstallConfiguration(const char *name, const char *const *imports, size_t nImports,
                                   const char *const *exports, size_t nExports,
                                   const char *const *children, size_t nChildren) {
  ZM_ConfigRep *scope = ZM_PushScope(name);
  for (size_t i = 0; i < nImports; i++) ZM_ImportInterface(imports[i], 0, 0);
  for (size_t i = 0; i < nExports; i++) ZM_ExportInterface(exports[i], 0, 0);
  ZM_HideNames();
  for (size_t i = 0; i < nChildren; i++) {
    // A child's programs belong to the child's package.
    const char *outer = ZM_SetInstallingPackage(nullptr);
    std::string qualified = outer != nullptr ? std::string(outer) + "." + children[i] : children[i];
    ZM_SetInstallingPackage(qualified.c_str());
    ZM::Cleanup restore([&] { ZM_SetInstallingPackage(outer); });
    for (size_t j = 0; j < kCoreModuleCount; j++) {
      const CoreModule &m = kCoreModules[j];
      if (std::strcmp(m.config, name) == 0 && std::strcmp(m.child, children[i]) == 0) m.install();
    }
  }
  const char *last = nullptr;
  for (size_t j = 0; j < kCoreModuleCount; j++) {
    const CoreModule &m = kCoreModules[j];
    if (std::strcmp(m.config, name) != 0 || (last != nullptr && std::strcmp(last, m.child) == 0)) continue;
    ZM_AddControl(m.child);
    last = m.child;
  }
  ZM_PopScope();
  return scope;
}

void StartConfiguration(ZM_ConfigRep *scope, const char *name) {
  ZM_StartMorvaModule(scope);
  // Children that are plain modules have no program for the scope to start:
  // their run entries start them, in control order.
  for (size_t j = 0; j < kCoreModuleCount; j++)
    if (std::strcmp(kCoreModules[j].config, name) == 0) kCoreModules[j].run();
}

}  // namespace ClientRun

int InstallAndRunPackage(int, char **, void *, KRT_Base_AppEntry *) {
  return ClientRun::EndRun(ClientRun::Run(ClientRun::kOrder, ClientRun::kOrderCount));
}
