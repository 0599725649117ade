// The worked example of docs/ARCHITECTURE.md ("Interfaces and modules"),
// kept compiling and passing here.  In the tree the parts live in Counter.h,
// CounterImpl.cpp, the importer's own module, and CounterTest.cpp.

#include <gtest/gtest.h>

#include "TestOnce.h"
#include "VaskLoadState.h"
#include "ZMInterfaces.h"

// ---- Counter.h: the interface ------------------------------------------------
namespace Counter {
struct CounterRep;                       // opaque to importers
using Ref = CounterRep *;
inline ZM::Error Overflow{"Counter.Overflow"};  // ERRORs are declared, not slotted
}  // namespace Counter

#define ZM_SLOTS_Counter(P)             \
  P(Create, Counter::Ref(INT limit))    \
  P(Add, INT(Counter::Ref c, INT n))    \
  P(Mean, REAL(Counter::Ref c))
ZM_INTERFACE(Counter, ZM_SLOTS_Counter)

extern "C" void ZM_install_CounterImpl();
extern "C" void ZM_run_CounterImpl();

// ---- CounterImpl.cpp: the implementation module ------------------------------
namespace Counter {
struct CounterRep {
  INT limit, total, adds;
};
}  // namespace Counter

namespace {
ZM::ModuleFrame counterFrame;
INT created = 0;  // module state: set up by the body

Counter::Ref Create(INT limit) {
  Counter::Ref c = ZM::New<Counter::CounterRep>();
  c->limit = limit;
  created++;
  return c;
}
INT Add(Counter::Ref c, INT n) {
  if (c->total + n > c->limit) ZM::Raise(Counter::Overflow);
  c->adds++;
  return c->total += n;
}
REAL Mean(Counter::Ref c) { return c->adds ? (REAL)c->total / (REAL)c->adds : 0.0f; }
void CounterBody() { created = 0; }
}  // namespace

extern "C" void ZM_install_CounterImpl() {
  ZM::Install m("CounterImpl", &counterFrame, &CounterBody);
  m.Export<Counter::Interface>()
      .Proc<&Create>(Counter::Create)
      .Proc<&Add>(Counter::Add)
      .Proc<&Mean>(Counter::Mean);
}
extern "C" void ZM_run_CounterImpl() { ZM_Start(&counterFrame); }

// ---- TallyImpl.cpp: a module that imports Counter ----------------------------
namespace {
ZM::ModuleFrame tallyFrame;
Counter::Ref tally;  // module state in the frame: a root of the collector
void TallyBody() {
  tally = Counter::Create(100);  // the first call starts CounterImpl
  Counter::Add(tally, 10);
}
}  // namespace
extern "C" void ZM_install_TallyImpl() {
  ZM::Install m("TallyImpl", &tallyFrame, &TallyBody);
  m.Import<Counter::Interface>();
}
extern "C" void ZM_run_TallyImpl() { ZM_Start(&tallyFrame); }

// ---- CounterTest.cpp: the test ------------------------------------------------
namespace {
// ctest runs every TEST in a process of its own and all of them in one: install
// once per process.
void InstallOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  ZM_StartCollector();
  ZM_BeginInstallation();
  ZM_install_CounterImpl();
  ZM_install_TallyImpl();
  ASSERT_TRUE(ZM_CheckedCommit());  // prints problems and aborts when there are any
  ZM_run_TallyImpl();               // starts CounterImpl through its start trap
  ZM_run_CounterImpl();             // its own run step comes later: accepted once
}

TEST(CounterGuide, CallsGoThroughTheInterface) {
  TEST_ONCE_PER_PROCESS();  // the tally's sums are the process's
  InstallOnce();
  EXPECT_EQ(created, 1);  // the body of CounterImpl ran before Create
  EXPECT_EQ(Counter::Add(tally, 5), 15);
  EXPECT_EQ(Counter::Mean(tally), 7.5f);
  EXPECT_TRUE(ZM::Catches(Counter::Overflow, [] { Counter::Add(tally, 1000); }));
}
}  // namespace
