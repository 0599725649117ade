// VM accounting: the charges, the bound check with a fake free space, the
// figures of vmstatus, and a real run into VMerror under a ceiling.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "PS2VM.h"

namespace {

using namespace PS2Prelude;

using PS2Test::ErrorOf;

CARD fakeHeap = 0x7FFFFFFF;
CARD fakeFree = 0;
int freeQueries = 0;
CARD FakeHeap() { return fakeHeap; }
CARD FakeFree() {
  freeQueries++;
  return fakeFree;
}
struct FakeProbes {
  FakeProbes() {
    fakeHeap = 0x7FFFFFFF;
    fakeFree = 0;
    freeQueries = 0;
    PS2VM::SetProbesForTest(&FakeHeap, &FakeFree);
  }
  ~FakeProbes() { PS2VM::SetProbesForTest(nullptr, nullptr); }
};

TEST(PS2VM, TheChargeOfEveryAllocation) {
  FakeProbes probes;
  PS2VM::VMrep vm = PS2VM::VMcreate(0, 0);
  auto charged = [&](auto make) {
    CARD before = vm->used;
    make();
    return vm->used - before;
  };
  struct Case {
    CARD n, array, string, dict;
  } cases[] = {{0, 0, 0, 28}, {1, 12, 8, 44}, {3, 20, 8, 76}, {4, 24, 8, 92}, {5, 28, 12, 108}, {1000, 4008, 1004, 16028}};
  for (const Case &c : cases) {
    EXPECT_EQ(c.array, charged([&] { PS2VM::NEWarray(vm, c.n); })) << c.n;
    EXPECT_EQ(c.string, charged([&] { PS2VM::NEWstring(vm, c.n); })) << c.n;
    EXPECT_EQ(c.dict, charged([&] { PS2VM::NEWdict(vm, c.n); })) << c.n;
  }
  struct Rec {
    WORD w[3];
  };
  EXPECT_EQ(12u, charged([&] { PS2VM::NEWrecord(vm, Rec{}, PS2VM::kNameCharge); }));
  EXPECT_EQ(268u, charged([&] { PS2VM::NEWgstate(vm); }));
  EXPECT_EQ(8192u, charged([&] { PS2VM::NEWnameCache(vm); }));
  // Empty bodies are shared and free.
  EXPECT_EQ(PS2VM::NEWarray(vm, 0), PS2VM::NEWarray(nullptr, 0));
  EXPECT_EQ(PS2VM::NEWstring(vm, 0), PS2VM::NEWstring(nullptr, 0));
  // With both bounds 0 the free space is never asked for.
  EXPECT_EQ(0, freeQueries);
  // The account never runs ahead of the heap figure.
  fakeHeap = 100;
  EXPECT_EQ(112u, [&] {
    PS2VM::NEWarray(vm, 1);
    return vm->used;
  }());
}

TEST(PS2VM, TheBoundCheckWithAFakeFreeSpace) {
  FakeProbes probes;
  IO::STREAM spy = IO::ROS();
  PS2Debug::SetWarningSpy(spy);
  ZM::Cleanup off([] { PS2Debug::SetWarningSpy(nullptr); });

  // Only the soft bound, 2 MB free: the limit moves up by 1 MB.
  PS2VM::VMrep vm = PS2VM::VMcreate(1000, 0);
  vm->used = 990;
  fakeFree = 2097152;
  EXPECT_EQ(-1, ErrorOf([&] { PS2VM::NEWarray(vm, 10); }));
  EXPECT_EQ(1000u + 1048576u, vm->allocLimit);
  EXPECT_EQ(1038u, vm->used);
  EXPECT_EQ(" {in VMcheck.expand, new 1038 bytes 48 limit 1049576 maxHeap 0 free 2097152}\n",
            PS2Test::S(IO::RopeFromROS(spy, false)));

  // Less than 2 MB free: VMerror, both non-zero bounds up by 64 KB, the
  // account unchanged.
  vm = PS2VM::VMcreate(1000, 0);
  vm->used = 990;
  fakeFree = 2097151;
  EXPECT_EQ(VMerror, ErrorOf([&] { PS2VM::NEWstring(vm, 100); }));
  EXPECT_EQ(1000u + 65536u, vm->allocLimit);
  EXPECT_EQ(0u, vm->maxHeap);
  EXPECT_EQ(990u, vm->used);

  // A hard ceiling: VMerror however much is free.
  vm = PS2VM::VMcreate(500, 4000);
  vm->used = 3990;
  fakeFree = 1u << 30;
  EXPECT_EQ(VMerror, ErrorOf([&] { PS2VM::NEWarray(vm, 10); }));
  EXPECT_EQ(4000u + 65536u, vm->maxHeap);
  EXPECT_EQ(500u + 65536u, vm->allocLimit);
  // Below the larger bound nothing is checked, even past the soft one.
  int asked = freeQueries;
  vm->used = 1000;
  EXPECT_EQ(-1, ErrorOf([&] { PS2VM::NEWarray(vm, 10); }));
  EXPECT_EQ(asked, freeQueries);
  EXPECT_EQ(1048u, vm->used);
  std::string notes = PS2Test::S(IO::RopeFromROS(spy));
  EXPECT_NE(std::string::npos, notes.find(" {in VMcheck.error, new 1094 bytes 104 limit 1000 maxHeap 0 free 2097151}\n"))
      << notes;
}

TEST(PS2VM, StatusFiguresSaveRestoreAndTheLimit) {
  PS2VM::VMrep vm = PS2VM::VMcreate(0, 0);
  PS2VM::Used u = PS2VM::VMused(vm);
  EXPECT_EQ(0u, u.used);
  EXPECT_GE(u.maximum, 2000000u);
  vm->used = 0xF0000000u;
  vm->allocLimit = 0xFFFFFFF0u;
  u = PS2VM::VMused(vm);
  EXPECT_LE(u.used, 2145483647u);
  EXPECT_EQ(2145483647u, u.maximum);
  EXPECT_EQ(0xFFFFFFF0u, PS2VM::SetAllocLimit(vm, 77));
  EXPECT_EQ(77u, vm->allocLimit);
  PS2VM::SetAlloc(vm, 100);
  EXPECT_EQ(100u, vm->max);
  PS2VM::VMsave(vm, 1);
  vm->used = 300;
  PS2VM::VMsave(vm, 2);
  EXPECT_EQ(300u, vm->max);
  vm->used = 250;
  PS2VM::VMrestore(vm, 2);
  EXPECT_EQ(300u, PS2VM::GetAlloc(vm));
  PS2VM::VMrestore(vm, 1);
  EXPECT_EQ(100u, PS2VM::GetAlloc(vm));
  PS2Root root = PS2Test::BareRoot({}, vm);
  root->saveLevel = 2;
  PI::VMStatusResult s = PI::VMStatus(root);
  EXPECT_EQ(2u, s.level);
  EXPECT_EQ(PS2VM::VMused(vm).maximum, s.maximum);
}

long ResidentMegabytes() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

TEST(PS2VM, KiloByteStringsUnderA64MegabyteCeilingEndInVMerror) {
  PS2VM::VMrep vm = PS2VM::VMcreate(0, 64u << 20);
  PS2Root root = PS2Test::BareRoot({}, vm);
  // The strings stay reachable: 1000 per array, the arrays in one array.
  PS2Object outer = PI::ArrayCreate(root, 1000);
  INT raised = -1;
  CARD made = 0;
  for (CARD a = 0; a < 1000 && raised < 0; a++) {
    PS2Object inner;
    raised = ErrorOf([&] { inner = PI::ArrayCreate(root, 1000); });
    if (raised >= 0) break;
    PI::ArrayPut(root, outer, a, inner);
    for (CARD i = 0; i < 1000 && raised < 0; i++) {
      raised = ErrorOf([&] { PI::ArrayPut(root, inner, i, PI::StringCreate(root, 1024)); });
      if (raised < 0) made++;
    }
  }
  EXPECT_EQ(VMerror, raised);
  EXPECT_GT(made, 30000u);
  EXPECT_LT(made, 70000u);
  EXPECT_LT(ResidentMegabytes(), 300);
}

}  // namespace
