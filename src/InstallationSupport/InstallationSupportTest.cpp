// Interfaces, descriptors, traps, scopes and transactions, driven through
// real install and run steps of small test modules.

#include <gc/gc.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "TestOnce.h"
#include "VaskLoadState.h"

namespace {

// Every test process installs and starts the installation support package
// first: the inspection interfaces are called through it.
void Start() {
  // The flag lets each test call Start() again at no cost: the environment below has normally done
  // the work by then. The order matters, since declarations allocate their records from the
  // collector, install steps only leave pending records between begin and commit, and the run step
  // looks for a program that has been declared.
  static bool done = false;
  if (done) return;
  done = true;
  ZM_StartCollector();
  ZM_BeginInstallation();
  ZM_install_InstallationSupportPackage();
  ZM_CommitInstallation();
  ZM_run_InstallationSupportPackage();
}

// The package is the process's first installation, whichever test runs first.
class PackageFirst : public ::testing::Environment {
 public:
  void SetUp() override { Start(); }
};
// Runs as a static initializer, so the environment is registered before RUN_ALL_TESTS calls SetUp
// on it ahead of the first test. GoogleTest takes ownership of the object and deletes it.
const ::testing::Environment *const packageFirst = ::testing::AddGlobalTestEnvironment(new PackageFirst);

// One buffer shared by the tests that read problem reports. Capture only appends, so a test clears
// it just before the step whose text it compares.
std::string Captured;
void Capture(void *, const char *b, size_t n) { Captured.append(b, n); }

// Runs body; answers whether it raised e.
template <class F>
bool Raises(const ZM_SignalWord &e, F &&body) {
  return ZM::Catches(e, body);
}

}  // namespace

// ---------------------------------------------------------------------------
// Spec words and trap selection.

TEST(SpecWord, FieldsAndExamples) {
  EXPECT_EQ(ZM_MakeSpecWord(4, 0, 1, 0), 0x4000100u);
  EXPECT_EQ(ZM_MakeSpecWord(0, 4, 0, 1), 0x40001u);
  ZM_SpecWord s = ZM_MakeSpecWord(8, 12, 7, 3);
  EXPECT_EQ(ZM_SpecResultBytes(s), 8u);
  EXPECT_EQ(ZM_SpecArgBytes(s), 12u);
  EXPECT_EQ(ZM_SpecSlot(s), 7u);
  EXPECT_EQ(ZM_SpecArgCount(s), 3u);
  // Typed slots: sizes from the signature, each argument rounded up to 4 bytes.
  using Sig = double(float, char, void *);
  // The float takes 4 bytes, the char is rounded up from 1 to 4 and the pointer takes 8, so the
  // argument bytes are 16 with a count of 3. The expected value assumes 8-byte pointers.
  EXPECT_EQ(ZM::detail::SigInfo<Sig>::Spec(2), ZM_MakeSpecWord(8, 4 + 4 + 8, 2, 3));
  EXPECT_EQ(ZM::detail::SigInfo<void()>::Spec(0), 0u);
}

// The index mostly follows the argument count, and an 8-byte result takes one index more than a
// 4-byte one: 16 arguments give 16 or 17. The cases with 20 arguments have no stub of their own
// and fall back to 1 or 2 by result size.
TEST(SpecWord, TrapSelection) {
  struct Case {
    CARD r, a, c, index;
  } cases[] = {
      {0, 0, 0, 0},   {4, 4, 1, 1},    {8, 12, 3, 4},  {4, 80, 20, 1},
      {8, 80, 20, 2}, {4, 64, 16, 16}, {8, 64, 16, 17}, {0, 8, 2, 2},
  };
  // The table holds the start stubs first and the unbound stubs 18 entries later, so index 4 means
  // table[4] for a start trap and table[22] for an unbound one.
  const WORD *table = ZM_TrapStubTable();
  for (const Case &k : cases) {
    EXPECT_EQ(ZM_TrapIndex(k.r, k.a, k.c), k.index) << k.r << " " << k.a << " " << k.c;
    EXPECT_EQ(ZM_GetStartTrap(k.r, k.a, k.c), table[k.index]);
    EXPECT_EQ(ZM_GetUnboundTrap(k.r, k.a, k.c), table[k.index + 18]);
  }
  // 36 distinct stubs.
  for (int i = 0; i < 36; i++)
    for (int j = i + 1; j < 36; j++) EXPECT_NE(table[i], table[j]);
}

// ---------------------------------------------------------------------------
// A exports TGreeter, B imports it.  B's calls start A once, from any thread.

#define ZM_SLOTS_TGreeter(P)    \
  P(Hello, INT(INT times))      \
  P(Mix, DREAL(REAL x, DREAL y, INT k)) \
  P(Count, INT())
// Slot numbers follow the order of the list, so Hello is slot 0, Mix 1 and Count 2. Reordering the
// list renumbers the slots for exporter and importer alike.
ZM_INTERFACE(TGreeter, ZM_SLOTS_TGreeter)

namespace GreeterImpl {
ZM::ModuleFrame frame;
// Atomic because the eight test threads reach Hello concurrently while one of them runs the body.
std::atomic<int> bodyRuns{0};
std::atomic<int> hellos{0};
INT Hello(INT t) {
  hellos++;
  return t * 10;
}
// Mixes a float, a double and an integer so that a trap that passed arguments in the wrong
// registers or widths would show. With 1.5, 0.25 and 3 the result is 3 + 0.25 + 3 = 6.25.
DREAL Mix(REAL x, DREAL y, INT k) { return x * 2 + y + k; }
INT Count() { return bodyRuns; }
void Body() {
  bodyRuns++;
  // 20 * 1000 * 1000 nanoseconds are 20 ms.
  struct timespec ts{0, 20 * 1000 * 1000};
  nanosleep(&ts, nullptr);  // lets the other callers pile up on the trap
}
}  // namespace GreeterImpl

// Declares the module with its body as the main procedure, then pairs each function with a slot.
// Nothing is callable through TGreeter until the surrounding installation is committed.
extern "C" void ZM_install_TestGreeterImpl() {
  ZM::Install m("TestGreeterImpl", &GreeterImpl::frame, &GreeterImpl::Body);
  m.Export<TGreeter::Interface>()
      .Proc<&GreeterImpl::Hello>(TGreeter::Hello)
      .Proc<&GreeterImpl::Mix>(TGreeter::Mix)
      .Proc<&GreeterImpl::Count>(TGreeter::Count);
}
// ZM_Start finds the program by the address of its frame, so this must be the very frame given to
// the install step.
extern "C" void ZM_run_TestGreeterImpl() { ZM_Start(&GreeterImpl::frame); }

namespace GreeterClient {
ZM::ModuleFrame frame;
// Keeps the record that the import answered, so that the test can compare it with the exporter's
// and inspect its slots.
ZM_InterfaceRecord *greeter;
}  // namespace GreeterClient
extern "C" void ZM_install_TestGreeterClient() {
  ZM::Install m("TestGreeterClient", &GreeterClient::frame, nullptr);
  GreeterClient::greeter = m.Import<TGreeter::Interface>();
}

namespace {
pthread_barrier_t barrier;
// The barrier holds each thread until all eight have arrived, so the first calls hit the start
// trap together. Each thread writes its own element of the results array, which therefore needs no
// lock.
void *CallHello(void *arg) {
  pthread_barrier_wait(&barrier);
  *static_cast<INT *>(arg) = TGreeter::Hello(4);
  return nullptr;
}
}  // namespace

// Commits exporter and importer together, lets eight threads make the first call at once, and then
// checks that the body ran once, that no call was lost, and that the traps are gone from the
// slots.
TEST(Interfaces, FirstCallStartsExporterOnceFromAnyThread) {
  Start();
  TEST_ONCE_PER_PROCESS();
  ZM_BeginInstallation();
  // The scope supplies the prefix in GreeterPkg.TestGreeterImpl, the name the trap log is searched
  // for at the end of the test.
  ZM_PushScope("GreeterPkg");
  ZM_install_TestGreeterImpl();
  ZM_install_TestGreeterClient();
  ZM_PopScope();
  ZM_CommitInstallation();
  ZM_InterfaceRecord *r = GreeterClient::greeter;
  // Export and import of the same name and type meet in one record, which the typed interface uses
  // too.
  ASSERT_EQ(r, TGreeter::Interface::record.load());
  // The commit puts a start trap in the slot but runs no module body; only a call or a run step
  // does that.
  EXPECT_EQ(ZM_SlotState(r, TGreeter::Interface::Hello), ZM_SLOT_START_TRAPPED);
  EXPECT_EQ(GreeterImpl::bodyRuns, 0);

  constexpr int kThreads = 8;
  pthread_barrier_init(&barrier, nullptr, kThreads);
  pthread_t t[kThreads];
  INT results[kThreads] = {};
  for (int i = 0; i < kThreads; i++) ASSERT_EQ(pthread_create(&t[i], nullptr, CallHello, &results[i]), 0);
  for (int i = 0; i < kThreads; i++) pthread_join(t[i], nullptr);
  pthread_barrier_destroy(&barrier);

  EXPECT_EQ(GreeterImpl::bodyRuns, 1);
  EXPECT_EQ(GreeterImpl::hellos, kThreads);
  for (INT v : results) EXPECT_EQ(v, 40);
  // Starting the program restores the traps of all its exports, so Mix and Count are bound
  // although only Hello has been called so far.
  for (CARD s = 0; s < TGreeter::Interface::kSlotCount; s++) EXPECT_EQ(ZM_SlotState(r, s), ZM_SLOT_BOUND);
  // Real arguments pass through the typed traps and calls.
  EXPECT_EQ(TGreeter::Mix(1.5f, 0.25, 3), 6.25);
  EXPECT_EQ(TGreeter::Count(), 1);
  // The run step after the start by a call is accepted once; a second one is a fault.
  ZM_run_TestGreeterImpl();
  EXPECT_EQ(GreeterImpl::bodyRuns, 1);
  // The run step above used up the one accepted ZM_Start of this frame. The earlier start by a
  // call did not count as one.
  EXPECT_TRUE(Raises(RuntimeError::StartFault, [] { ZM_run_TestGreeterImpl(); }));

  size_t n = 0;
  const char **traps = InstallationStartInfo::ListStartTraps(&n);
  int logged = 0;
  // A caller is logged only if it finds the program not yet started. How many of the eight get
  // that far depends on timing, hence a range from 1 to 8 and not an exact number.
  for (size_t i = 0; i < n; i++) logged += std::strcmp(traps[i], "GreeterPkg.TestGreeterImpl") == 0;
  EXPECT_GE(logged, 1);
  EXPECT_LE(logged, kThreads);
}

TEST(Interfaces, StartOfUndeclaredAndNilFrames) {
  Start();
  // A nil frame is answered with nil and raises nothing, unlike an unknown address.
  EXPECT_EQ(ZM_Start(nullptr), nullptr);
  // Any object will do here, as long as its address was never declared as a frame.
  static int notAFrame;
  void *seen = nullptr;
  ZM::Catch([] { ZM_Start(&notAFrame); }, [&](const ZM::Raised &r) {
    if (r.Is(InstallationSupport::UndeclaredFrame)) {
      // The error carries the frame address as its argument, so the handler can tell which frame
      // was not declared.
      seen = *r.Args<void *>();
      return ZM::UnwindWith(1);
    }
    // Other errors are passed on, so they are not mistaken for the expected one.
    return ZM::Reject();
  });
  EXPECT_EQ(seen, &notAFrame);
}

// ---------------------------------------------------------------------------
// Unbound imports.

#define ZM_SLOTS_TLonely(P) P(Ask, INT(INT q)) P(Scale, REAL(REAL x))
// Nothing exports this interface: its slots, Ask as 0 and Scale as 1, stay unbound after the
// commit.
ZM_INTERFACE(TLonely, ZM_SLOTS_TLonely)

namespace LonelyClient {
ZM::ModuleFrame frame;
INT Answer(INT q) { return q + 1000; }
}  // namespace LonelyClient
extern "C" void ZM_install_TestLonelyClient() {
  ZM::Install m("TestLonelyClient", &LonelyClient::frame, nullptr);
  m.Import<TLonely::Interface>();
}

// Follows an import without an exporter: it is reported before the commit, becomes an unbound trap
// at the commit, and is bound when a handler resumes the raise with a procedure.
TEST(Interfaces, UnboundCallRaisesAndResumeBinds) {
  Start();
  TEST_ONCE_PER_PROCESS();
  ZM_BeginInstallation();
  ZM_install_TestLonelyClient();
  ZM_Problem *problems = nullptr;
  // The check looks at the pending imports, so it has to run before the commit. The recording
  // printer collects the problems in a list, which PutProblems then turns into text.
  VaskLoadState::CheckInstallation(VaskLoadState::RecordingPrinter(&problems));
  Captured.clear();
  InstallationReport::PutProblems(&Capture, nullptr, problems);
  EXPECT_EQ(Captured,
            "\n   Unbound imports from TLonely[1]; importer(s):\n      TestLonelyClient"
            "\n   Unbound imports from TLonely[0]; importer(s):\n      TestLonelyClient");
  ZM_CommitInstallation();
  ZM_InterfaceRecord *r = TLonely::Interface::record;
  EXPECT_EQ(ZM_SlotState(r, TLonely::Interface::Ask), ZM_SLOT_UNBOUND);
  EXPECT_FALSE(ZM_IsBound(TLonely::Ask.Value().Descriptor()));
  // Taken while the slot still holds the trap. It later shows that resuming rewrites that same
  // descriptor and does not merely replace the slot's contents.
  ZM::Proc<INT(INT)> copied = TLonely::Ask.Value();

  int asked = 0;
  ZM_ProcDescriptor *trap = nullptr;
  INT got = 0;
  // The handler receives the trap's descriptor as argument and stores a procedure's descriptor as
  // result. After the resume the interrupted call goes on with its argument 5, and Answer gives 5
  // + 1000 = 1005.
  ZM::Catch([&] { got = TLonely::Ask(5); }, [&](const ZM::Raised &x) {
    if (!x.Is(RuntimeError::UnboundProcedureFault)) return ZM::Reject();
    asked++;
    trap = *x.Args<ZM_ProcDescriptor *>();
    *x.Results<ZM_ProcDescriptor *>() = ZM::ProcOf<&LonelyClient::Answer>().Descriptor();
    return ZM::Resume();
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(got, 1005);
  // The raise names the descriptor that sits in the slot, the same one the copied value refers to.
  EXPECT_EQ(trap, copied.Descriptor());
  // Later calls, also through the value copied before, go to the procedure.
  EXPECT_EQ(TLonely::Ask(6), 1006);
  EXPECT_EQ(copied(7), 1007);
  EXPECT_TRUE(ZM_IsBound(copied.Descriptor()));

  // Nobody resumes: the call does not go on.
  EXPECT_TRUE(Raises(RuntimeError::UnboundProcedureFault, [] { TLonely::Scale(2.0f); }));
}

// A value copied from an import slot before the export was committed reaches
// the exporter (and starts it) through the unbound trap's target.
#define ZM_SLOTS_TLate(P) P(Twice, DREAL(DREAL x))
ZM_INTERFACE(TLate, ZM_SLOTS_TLate)
namespace LateImpl {
// The exporter and its client are separate programs and need a frame each, because ZM_Start tells
// programs apart by frame address.
ZM::ModuleFrame frame, clientFrame;
int runs = 0;
DREAL Twice(DREAL x) { return 2 * x; }
void Body() { runs++; }
}  // namespace LateImpl

// Uses two commits: the first leaves an unbound trap that is copied, the second puts the
// exporter's descriptor in the slot and records it as the target of the old trap.
TEST(Interfaces, ValueCopiedBeforeExportForwardsAfterCommit) {
  Start();
  TEST_ONCE_PER_PROCESS();
  ZM_BeginInstallation();
  {
    ZM::Install m("TestLateClient", &LateImpl::clientFrame, nullptr);
    m.Import<TLate::Interface>();
  }
  ZM_CommitInstallation();
  ZM::Proc<DREAL(DREAL)> early = TLate::Twice.Value();
  ZM_BeginInstallation();
  {
    ZM::Install m("TestLateImpl", &LateImpl::frame, &LateImpl::Body);
    m.Export<TLate::Interface>().Proc<&LateImpl::Twice>(TLate::Twice);
  }
  ZM_CommitInstallation();
  // The copy still refers to the old trap, so the next call really tests the forwarding and not
  // the slot.
  EXPECT_NE(early.Descriptor(), TLate::Twice.Value().Descriptor());
  // The call passes two traps: the unbound one forwards to its target, and the target is still a
  // start trap, which runs Body before Twice computes 2 * 1.25 = 2.5.
  EXPECT_EQ(early(1.25), 2.5);
  EXPECT_EQ(LateImpl::runs, 1);
  EXPECT_EQ(TLate::Twice(3.0), 6.0);
}

// The word-level entries: spec words, word stubs, ZM_CallProcN.
namespace {
// Procedures called at word level receive their own descriptor as an extra last argument, after
// the argument words.
WORD AddWords(WORD a, WORD b, ZM_ProcDescriptor *) { return a + b; }
WORD MulWords(WORD a, WORD b, ZM_ProcDescriptor *) { return a * b; }
ZM_ProcDescriptor addDesc, mulDesc;
int wordBodyRuns = 0;
void WordBody(ZM_ProcDescriptor *) { wordBodyRuns++; }
ZM_ProcDescriptor wordBody;
// Plain integers serve as frames here, since starting a program compares only the address.
int wordFrame, wordClientFrame;
}  // namespace

TEST(Interfaces, WordLevelEntries) {
  Start();
  TEST_ONCE_PER_PROCESS();
  addDesc.code = reinterpret_cast<WORD>(&AddWords);
  mulDesc.code = reinterpret_cast<WORD>(&MulWords);
  wordBody.code = reinterpret_cast<WORD>(&WordBody);
  ZM_BeginInstallation();
  ZM_PushScope("WordPkg");
  // This declaration makes WordImpl the current program, to which the following export is
  // credited. Declaring WordClient below moves the imports to that program.
  ZM_DeclareGlobalFrame("WordImpl", &wordFrame, 0, &wordBody);
  ZM_InterfaceRecord *r = ZM_ExportInterface("TWords", 77, 2);
  ZM_ExportProcS(r, &addDesc, ZM_MakeSpecWord(4, 8, 0, 2));
  ZM_DeclareGlobalFrame("WordClient", &wordClientFrame, 0, nullptr);
  ZM_InterfaceRecord *r2 = ZM_ImportInterface("TWords", 77, 2);
  ASSERT_EQ(r, r2);
  // Slot 0 has a pending export, which will bind it. Slot 1 in the next line has none and ends up
  // with an unbound trap.
  ZM_ImportProcS(r2, ZM_MakeSpecWord(4, 8, 0, 2));
  ZM_ImportProcS(r2, ZM_MakeSpecWord(4, 8, 1, 2));
  // The interface has 2 slots, so slot 2 is the first number out of range.
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_ImportProcS(r2, ZM_MakeSpecWord(4, 8, 2, 2)); }));
  ZM_PopScope();
  ZM_CommitInstallation();
  auto slot = [&](CARD i) { return reinterpret_cast<ZM_ProcDescriptor *>(r->slots[i].load()); };
  // Slot 0 holds a start trap: WordBody runs first and then AddWords gives 2 + 3 = 5.
  EXPECT_EQ(ZM_CallProc2(2, 3, slot(0)), 5u);
  EXPECT_EQ(wordBodyRuns, 1);
  WORD got = 0;
  // Slot 1 holds an unbound trap. Resuming with mulDesc lets the same call finish as 6 * 7 = 42.
  ZM::Catch([&] { got = ZM_CallProc2(6, 7, slot(1)); }, [&](const ZM::Raised &x) {
    if (!x.Is(RuntimeError::UnboundProcedureFault)) return ZM::Reject();
    *x.Results<ZM_ProcDescriptor *>() = &mulDesc;
    return ZM::Resume();
  });
  EXPECT_EQ(got, 42u);
  // Calling NIL is an error, not a crash.
  EXPECT_TRUE(Raises(RuntimeError::NilFault, [] { ZM_CallProc2(1, 2, nullptr); }));
  EXPECT_TRUE(Raises(RuntimeError::NilFault, [] { ZM::Proc<void()>()(); }));
}

// Each refused declaration raises before it changes the slot, so the accepted ones still commit
// normally at the end.
TEST(Interfaces, DeclarationFaults) {
  Start();
  TEST_ONCE_PER_PROCESS();
  static int f;
  ZM_BeginInstallation();
  ZM_PushScope("FaultPkg");
  ZM_DeclareGlobalFrame("FaultImpl", &f, 0, nullptr);
  EXPECT_TRUE(Raises(RuntimeError::ArithmeticFault, [] { ZM_ImportInterface("TNeg", 5, -1); }));
  ZM_InterfaceRecord *r = ZM_ExportInterface("TFaults", 5, 2);
  static int var;
  ZM_ExportVar(r, 0, &var);
  // Slot 0 has a pending variable. Procedures can be neither imported from it nor exported to it,
  // and slot 1 refuses a variable after a procedure in the same way.
  EXPECT_TRUE(Raises(RuntimeError::UnnamedError, [&] { ZM_ImportProc(r, 0, 4, 4, 1); }));
  EXPECT_TRUE(Raises(RuntimeError::UnnamedError, [&] { ZM_ExportProc(r, 0, &addDesc, 8, 16); }));
  ZM_ExportProc(r, 1, &addDesc, 8, 16);
  EXPECT_TRUE(Raises(RuntimeError::UnnamedError, [&] { ZM_ExportVar(r, 1, &var); }));
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_ExportVar(r, 2, &var); }));
  ZM_PopScope();
  ZM_CommitInstallation();
  // A variable's slot is bound at the commit without a trap and holds the plain address of the
  // variable, so reading it does not start the exporter.
  EXPECT_EQ(ZM_SlotState(r, 0), ZM_SLOT_BOUND);
  EXPECT_EQ(r->slots[0].load(), reinterpret_cast<WORD>(&var));
  EXPECT_TRUE(Raises(RuntimeError::StartFault, [] {
    ZM_Start(&f);
    ZM_Start(&f);
  }));
}

// ---------------------------------------------------------------------------
// Installation problems and transactions.

#define ZM_SLOTS_TDup(P) P(Which, INT()) P(Other, INT())
ZM_INTERFACE(TDup, ZM_SLOTS_TDup)
namespace Dup {
ZM::ModuleFrame fx, fy, fz;
INT X() { return 1; }
INT Y() { return 2; }
INT Z() { return 3; }
}  // namespace Dup
extern "C" void ZM_install_TestDupX() {
  ZM::Install m("TestDupX", &Dup::fx, nullptr);
  m.Export<TDup::Interface>().Proc<&Dup::X>(TDup::Which);
}
extern "C" void ZM_install_TestDupY() {
  ZM::Install m("TestDupY", &Dup::fy, nullptr);
  m.Export<TDup::Interface>().Proc<&Dup::Y>(TDup::Which).Proc<&Dup::Y>(TDup::Other);
}
extern "C" void ZM_install_TestDupZ() {
  ZM::Install m("TestDupZ", &Dup::fz, nullptr);
  m.Export<TDup::Interface>().Proc<&Dup::Z>(TDup::Other);
}

// Commits one exporter, has a second installation refused by the check, and then commits the same
// modules unchecked to show which export the slots end up with.
TEST(Transactions, TwoExportsAreReportedAndTheInstallationAborts) {
  Start();
  TEST_ONCE_PER_PROCESS();
  // Sends the report that ZM_CheckedCommit prints to Captured. The sink is process-wide, so the
  // test resets it at the end.
  InstallationSupportPrivate::SetProblemSink(&Capture, nullptr);
  // Earlier installation: X binds slot Which.
  ZM_BeginInstallation();
  ZM_PushScope("DupA");
  ZM_install_TestDupX();
  ZM_PopScope();
  Captured.clear();
  ASSERT_TRUE(ZM_CheckedCommit());
  EXPECT_EQ(Captured, "");
  EXPECT_EQ(TDup::Which(), 1);

  // Y re-exports Which; Y and Z both export Other.
  ZM_BeginInstallation();
  ZM_PushScope("DupB");
  ZM_install_TestDupY();
  ZM_install_TestDupZ();
  ZM_PopScope();
  Captured.clear();
  EXPECT_FALSE(ZM_CheckedCommit());
  EXPECT_EQ(Captured,
            "Problems during installation:\n"
            "\n   Multiple exports: TDup[1] exported from"
            "\n      DupB.TestDupY"
            "\n      DupB.TestDupZ"
            "\n   Re-export: TDup[0] exported from"
            "\n      DupB.TestDupY"
            "\n");
  ZM_InterfaceRecord *r = TDup::Interface::record;
  // The refused installation left the committed state alone: Which still belongs to X, Other was
  // never filled, and no pending record is left over for a later commit.
  EXPECT_EQ(ZM_SlotState(r, 0), ZM_SLOT_BOUND);
  EXPECT_EQ(ZM_SlotState(r, 1), ZM_SLOT_EMPTY);
  EXPECT_EQ(TDup::Which(), 1);
  EXPECT_EQ(r->slotTable->entries[0].pendingKind, ZM_PENDING_NONE);

  // The same without the check: the newest export wins.
  ZM_BeginInstallation();
  ZM_PushScope("DupC");
  ZM_install_TestDupY();
  ZM_install_TestDupZ();
  ZM_PopScope();
  ZM_CommitInstallation();
  // Which moves from X to Y. Other goes to Z because Z was installed after Y and the newest
  // pending record is the one committed.
  EXPECT_EQ(TDup::Which(), 2);
  EXPECT_EQ(TDup::Other(), 3);
  InstallationSupportPrivate::SetProblemSink(nullptr, nullptr);
}

TEST(Transactions, EmptyCommitAndAbortChangeNothing) {
  Start();
  ZM_BeginInstallation();
  ZM_CommitInstallation();
  ZM_BeginInstallation();
  ZM_AbortInstallation();
  // Giving back a lock that is not held is harmless.
  ZM_CommitInstallation();
  ZM_BeginInstallation();
  ZM_CommitInstallation();
}

// ---------------------------------------------------------------------------
// Scopes.

TEST(Scopes, LookupHidingMismatchAndNames) {
  // Builds a root record, two nested scopes that hide names, and a version mismatch, then asks for
  // qualified names and parents of what was declared.
  Start();
  TEST_ONCE_PER_PROCESS();
  static int fm, fp, fv;
  ZM_BeginInstallation();
  // The root's record of TRopeLike.
  ZM_DeclareGlobalFrame("TRopeProvider", &fp, 0, nullptr);
  ZM_InterfaceRecord *rootRec = ZM_ExportInterface("TRopeLike", 11, 1);
  ZM_CommitInstallation();

  ZM_BeginInstallation();
  ZM_ConfigRep *outer = ZM_PushScope("Outer");
  // Declared before hiding: the name passes through to the root.
  EXPECT_EQ(ZM_ImportInterface("TRopeLike", 0, 0), rootRec);
  // An import with type 0 and no slots is a mere lookup: an unknown name is answered with nil.
  EXPECT_EQ(ZM_ImportInterface("TNobodyHasIt", 0, 0), nullptr);
  // Must follow the imports above: only names the scope asked for before hiding still reach the
  // root.
  ZM_HideNames();
  ZM_ConfigRep *inner = ZM_PushScope("Inner");
  ZM_HideNames();
  ZM_DeclareGlobalFrame("Module", &fm, 0, nullptr);
  // Inner did not declare TRopeLike: a record private to Inner.
  ZM_InterfaceRecord *innerRec = ZM_ImportInterface("TRopeLike", 11, 1);
  EXPECT_NE(innerRec, rootRec);
  ZM_PopScope();
  // Outer declared it: its modules get the root's record.
  static int fo;
  ZM_DeclareGlobalFrame("OuterModule", &fo, 0, nullptr);
  EXPECT_EQ(ZM_ImportInterface("TRopeLike", 11, 1), rootRec);
  ZM_PopScope();
  // Another version at the outermost level: a new record, reported.
  ZM_DeclareGlobalFrame("TRopeV2User", &fv, 0, nullptr);
  // Same name but type 12 where the root's record has 11, so the two cannot share a record.
  ZM_InterfaceRecord *v2 = ZM_ImportInterface("TRopeLike", 12, 1);
  EXPECT_NE(v2, rootRec);
  ZM_Problem *problems = nullptr;
  VaskLoadState::CheckInstallation(VaskLoadState::RecordingPrinter(&problems));
  Captured.clear();
  InstallationReport::PutProblems(&Capture, nullptr, problems);
  EXPECT_EQ(Captured, "\n   Interface version mismatch:  TRopeLike");
  ZM_CommitInstallation();

  ZM_ProgramRep *m = nullptr;
  // Setting c to nil ends the loop after the first cell. A plain dereference would fail on an
  // empty list, while this leaves m nil for the assertion below.
  for (auto *c = VaskLoadStateQuery::ProgramListFromName("Module", nullptr); c; c = nullptr) m = c->program;
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(VaskLoadState::QualifiedName({ZM_OBJ_PROGRAM, m}), "Outer.Inner.Module");
  // The qualified name of a scope ends in a period, ready to take a member's name. A program
  // declared at the root has no prefix, and the root itself has no name.
  EXPECT_STREQ(VaskLoadState::QualifiedName({ZM_OBJ_CONFIG, inner}), "Outer.Inner.");
  EXPECT_EQ(VaskLoadState::Parent({ZM_OBJ_CONFIG, inner}), outer);
  EXPECT_EQ(VaskLoadState::Parent({ZM_OBJ_PROGRAM, m}), inner);
  auto *prov = VaskLoadStateQuery::ProgramListFromName("TRopeProvider", nullptr)->program;
  EXPECT_STREQ(VaskLoadState::QualifiedName({ZM_OBJ_PROGRAM, prov}), "TRopeProvider");
  EXPECT_EQ(VaskLoadState::QualifiedName({ZM_OBJ_CONFIG, VaskLoadState::GlobalConfig()}), nullptr);
  EXPECT_TRUE(Raises(RuntimeError::UnnamedError, [] { VaskLoadState::ObjectName({7, nullptr}); }));
}

namespace Order {
std::string log;
ZM::ModuleFrame fa, fb, fc, fd;
void A() { log += "A"; }
void B() { log += "B"; }
void C() { log += "C"; }
void D() { log += "D"; }
}  // namespace Order

// Controls start in the order they were added, not the order of declaration. OB is declared before
// OC, but OC is named first, which gives C, B and then A.
TEST(Scopes, ControlsStartInOrderInnerFirst) {
  Start();
  TEST_ONCE_PER_PROCESS();
  ZM_BeginInstallation();
  ZM_ConfigRep *top = ZM_PushScope("OrderTop");
  { ZM::Install m("OA", &Order::fa, &Order::A); }
  ZM_PushScope("OrderInner");
  { ZM::Install m("OB", &Order::fb, &Order::B); }
  { ZM::Install m("OC", &Order::fc, &Order::C); }
  EXPECT_STREQ(ZM_AddControl("OC"), "OC");
  EXPECT_STREQ(ZM_AddControl("OB"), "OB");
  // A name that the current scope does not contain is answered with nil and adds nothing.
  EXPECT_EQ(ZM_AddControl("Nobody"), nullptr);
  ZM_PopScope();
  { ZM::Install m("OD", &Order::fd, &Order::D); }  // never named: starts on its own
  // The inner scope is itself a control of the outer one. Naming it before OA makes its modules
  // start first.
  EXPECT_STREQ(ZM_AddControl("OrderInner"), "OrderInner");
  EXPECT_STREQ(ZM_AddControl("OA"), "OA");
  ZM_PopScope();
  ZM_CommitInstallation();
  ZM_StartMorvaModule(top);
  EXPECT_EQ(Order::log, "CBA");
  // Starting the same scope again runs no body a second time.
  ZM_StartMorvaModule(top);
  EXPECT_EQ(Order::log, "CBA");
  ZM_Start(&Order::fd);
  EXPECT_EQ(Order::log, "CBAD");
  size_t n = 0;
  const char **order = InstallationStartInfo::ListStartOrder(&n);
  // Other tests in the same process may have started programs before, so only the last four names
  // are compared. With fewer than four, the whole list is taken and the comparison fails cleanly.
  std::vector<std::string> tail(order + (n >= 4 ? n - 4 : 0), order + n);
  EXPECT_EQ(tail, (std::vector<std::string>{"OrderTop.OrderInner.OC", "OrderTop.OrderInner.OB",
                                            "OrderTop.OA", "OrderTop.OD"}));
}

// ---------------------------------------------------------------------------
// The package itself, seen through its own interfaces.

namespace Each {
// The enumeration callbacks take no client data, so they leave their results in these shared
// variables. Tests clear names before each enumeration.
std::vector<std::string> names;
ZM_ConfigRep *pkg;
void Child(VaskLoadState::ObjectHandle h) {
  names.push_back(VaskLoadState::ObjectName(h));
  if (h.kind == ZM_OBJ_CONFIG && names.back() == "InstallationSupportPackage")
    pkg = static_cast<ZM_ConfigRep *>(h.object);
}
void Export(ZM_InterfaceRecord *r, CARD slot) {
  names.push_back(std::string(VaskLoadState::InterfaceName(r)) + "[" + std::to_string(slot) + "]");
}
}  // namespace Each

TEST(Package, InspectionThroughItsInterfaces) {
  using Each::names;
  ZM_ConfigRep *&pkg = Each::pkg;
  Start();
  size_t n = 0;
  const char **order = InstallationStartInfo::ListStartOrder(&n);
  ASSERT_GE(n, 2u);
  EXPECT_STREQ(order[0], "InstallationSupportPackage.InstallationScopesImpl");
  EXPECT_STREQ(order[1], "InstallationSupportPackage.InstallationTypesImpl");
  // Two modules export into VaskLoadState: the types module's slots work too.
  ZM_TypeIndex t = ZM::TypeOf<ZM_InterfaceRecord>();
  size_t len = 0;
  const char *ts = VaskLoadState::TypeStringFromType(t, &len);
  EXPECT_EQ(std::string(ts, len), "InstallationSupport.InterfaceRecord");
  // The length is passed explicitly and must match the string: 19 characters, a period and 15 more
  // make 35.
  EXPECT_EQ(VaskLoadState::TypeFromTypeString("InstallationSupport.InterfaceRecord", 35), t);
  EXPECT_EQ(VaskLoadState::TypeFromTypeString("no such type", 12), 0);

  names.clear();
  // The first enumeration only serves to find the package's scope, which Each::Child stores in
  // pkg. Its names are then dropped before the package's own children are listed.
  VaskLoadState::EnumerateChildren(VaskLoadState::GlobalConfig(), ZM::ProcOf<&Each::Child>());
  ASSERT_NE(pkg, nullptr);
  names.clear();
  VaskLoadState::EnumerateChildren(pkg, ZM::ProcOf<&Each::Child>());
  EXPECT_EQ(names, (std::vector<std::string>{"InstallationScopesImpl", "InstallationTypesImpl"}));

  VaskLoadState::ProgramCell *types = VaskLoadStateQuery::ProgramListFromName("InstallationTypesImpl", nullptr);
  ASSERT_NE(types, nullptr);
  names.clear();
  VaskLoadState::EnumerateExports(types->program, ZM::ProcOf<&Each::Export>());
  // The expected order is newest export first, because each export is put at the front of the
  // program's list.
  EXPECT_EQ(names, (std::vector<std::string>{"VaskLoadStateBackdoor[2]", "VaskLoadStateBackdoor[1]",
                                             "VaskLoadState[18]", "VaskLoadState[17]"}));
  // The slots that hold no procedures were never bound.
  EXPECT_EQ(ZM_SlotState(VaskLoadState::Interface::record, VaskLoadState::Interface::Reserved4), ZM_SLOT_EMPTY);
  EXPECT_TRUE(Raises(RuntimeError::LinkageFault, [] { VaskLoadState::Reserved4(); }));
}

// An export committed after its program has started is bound at once: no
// later start would restore a trap set now.
namespace Late {
int frame;
INT One(INT, ZM_ProcDescriptor *) { return 1; }
INT Two(INT, ZM_ProcDescriptor *) { return 2; }
ZM_ProcDescriptor one, two;
}  // namespace Late

// Exports slot 0 and starts the program, then exports slot 1 in a second installation. Slot 1 must
// hold the real procedure at once, and the direct call through it answers 2.
TEST(Interfaces, ExportOfAStartedProgramIsBoundAtOnce) {
  Start();
  Late::one.code = reinterpret_cast<WORD>(&Late::One);
  Late::two.code = reinterpret_cast<WORD>(&Late::Two);
  ZM_BeginInstallation();
  ZM_DeclareGlobalFrame("LateStarter", &Late::frame, 0, nullptr);
  ZM_InterfaceRecord *r = ZM_ExportInterface("TLateExports", 9, 2);
  ZM_ExportProcS(r, &Late::one, ZM_MakeSpecWord(4, 4, 0, 1));
  ZM_CommitInstallation();
  ZM_Start(&Late::frame);
  EXPECT_EQ(ZM_SlotState(r, 0), ZM_SLOT_BOUND);
  ZM_BeginInstallation();
  ZM_ExportProcS(r, &Late::two, ZM_MakeSpecWord(4, 4, 1, 1));  // the same, still current, program
  ZM_CommitInstallation();
  EXPECT_EQ(ZM_SlotState(r, 1), ZM_SLOT_BOUND);
  EXPECT_EQ(ZM_CallProc1(0, reinterpret_cast<ZM_ProcDescriptor *>(r->slots[1].load())), 2u);
}

TEST(Transactions, OpaqueTypesAndTheirClashes) {
  Start();
  TEST_ONCE_PER_PROCESS();
  static int f1, f2;
  ZM_BeginInstallation();
  ZM_PushScope("TypesA");
  ZM_DeclareGlobalFrame("FirstExporter", &f1, 0, nullptr);
  // Answers true when the type is newly recorded and false when the same concrete type is already
  // there.
  EXPECT_TRUE(ZM_ExportType("Thing", 1001, 2001));
  EXPECT_FALSE(ZM_ExportType("Thing", 1001, 2001));  // the same concrete type again
  ZM_PopScope();
  ZM_CommitInstallation();
  EXPECT_EQ(VaskLoadState::ConcreteTypeFromAbstractType(1001), 2001);
  EXPECT_EQ(VaskLoadState::ConcreteTypeFromAbstractType(1002), 0);

  ZM_BeginInstallation();
  ZM_PushScope("TypesB");
  ZM_DeclareGlobalFrame("SecondExporter", &f2, 0, nullptr);
  // A different concrete type for 1001 is accepted as a pending declaration. The clash shows up
  // only in the check below.
  EXPECT_TRUE(ZM_ExportType("Thing", 1001, 2002));
  ZM_PopScope();
  ZM_Problem *problems = nullptr;
  VaskLoadState::CheckInstallation(VaskLoadState::RecordingPrinter(&problems));
  Captured.clear();
  InstallationReport::PutProblems(&Capture, nullptr, problems);
  EXPECT_EQ(Captured,
            "\n   Type clash exporting Thing from TypesB.SecondExporter (already exported by "
            "TypesA.FirstExporter).");
  ZM_AbortInstallation();
  // The abort dropped 2002, so the concrete type of the first exporter still holds.
  EXPECT_EQ(VaskLoadState::ConcreteTypeFromAbstractType(1001), 2001);
}
