// VM accounting: the charges, the two limits with the collector's figures
// replaced, the recount that may only lower the account, the reported
// maximum, save levels, and a loop of strings under a real allocation limit.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "PSVM.h"
#include "SafeStorage.h"

namespace {

using namespace PSPrelude;
using PSTest::ErrorOf;

std::pair<CARD, CARD> Pair(PSVM::Used u) { return {u.used, u.maximum}; }

uint64_t fakeHeap, fakeBytes;
int collections;
uint64_t bytesAfterCollection;
uint64_t FakeHeap() { return fakeHeap; }
uint64_t FakeBytes() { return fakeBytes; }
void FakeCollect() {
  collections++;
  fakeBytes = bytesAfterCollection;
}
const PSVM::CollectorFigures fake{&FakeHeap, &FakeBytes, &FakeCollect};

struct FakeCollector {
  FakeCollector(uint64_t heap, uint64_t bytes) {
    fakeHeap = heap;
    fakeBytes = bytes;
    bytesAfterCollection = bytes;
    collections = 0;
    PSVM::SetCollectorForTest(&fake);
  }
  ~FakeCollector() { PSVM::SetCollectorForTest(nullptr); }
};

TEST(PSVM, Charges) {
  FakeCollector c(1 << 20, 5000);
  PSVM::VMrep vm = PSVM::VMcreate(0, 0);
  struct Row {
    const char *what;
    CARD charge;
    void (*make)(PSVM::VMrep vm);
  } rows[] = {
      {"array(10)", 48, [](PSVM::VMrep vm) { PSVM::NEWarray(vm, 10); }},
      {"packedarray(10)", 44, [](PSVM::VMrep vm) { PSVM::NEWpackedArray(vm, 10); }},
      {"string(5)", 12, [](PSVM::VMrep vm) { PSVM::NEWstring(vm, 5); }},
      {"string(0)", 4, [](PSVM::VMrep vm) { PSVM::NEWstring(vm, 0); }},
      {"dict(20)", 344, [](PSVM::VMrep vm) { PSVM::NEWdict(vm, 20); }},
      {"name", 12, [](PSVM::VMrep vm) { PSVM::NEWname(vm, NameRep{}); }},
      {"name cache", 8192, [](PSVM::VMrep vm) { PSVM::NEWnameCache(vm); }},
      {"text(9)", 16, [](PSVM::VMrep vm) { PSVM::NEWtext(vm, 9); }},
      {"restore string", 20, [](PSVM::VMrep vm) { PSVM::NEWrestoreString(vm, RestoreRep{}); }},
      {"restore dict", 16, [](PSVM::VMrep vm) { PSVM::NEWrestoreDict(vm, RestoreRep{}); }},
  };
  for (const Row &r : rows) {
    CARD before = PSVM::GetAlloc(vm);
    r.make(vm);
    EXPECT_EQ(r.charge, PSVM::GetAlloc(vm) - before) << r.what;
  }
  // Sizes beyond the fields are refused before anything is charged.
  CARD before = PSVM::GetAlloc(vm);
  EXPECT_EQ(limitcheck, ErrorOf([&] { PSVM::NEWarray(vm, 65536); }));
  EXPECT_EQ(limitcheck, ErrorOf([&] { PSVM::NEWstring(vm, 262144); }));
  EXPECT_EQ(limitcheck, ErrorOf([&] { PSVM::NEWtext(vm, 32768); }));
  EXPECT_EQ(limitcheck, ErrorOf([&] { PSVM::NEWdict(vm, 0xFFFFFFFFu); }));
  EXPECT_EQ(before, PSVM::GetAlloc(vm));
  // The string body holds its count and zero bytes; a restore record its kind.
  StringBody *s = PSVM::NEWstring(vm, 5);
  EXPECT_EQ(5u, StringCount(s));
  EXPECT_EQ(restoreString, PSVM::NEWrestoreString(vm, RestoreRep{})->kind);
}

TEST(PSVM, TheAllocationLimit) {
  FakeCollector c(1 << 20, 5000);
  PSVM::VMrep vm = PSVM::VMcreate(1000, 0);
  PSVM::NEWarray(vm, 200);  // 808
  EXPECT_EQ(808u, PSVM::GetAlloc(vm));
  // The process holds more than the account: the recount leaves used as it is,
  // the collection frees nothing, VMerror raises the limit by 64 KiB.
  fakeBytes = 5000 + 100000;
  bytesAfterCollection = fakeBytes;
  EXPECT_EQ(VMerror, ErrorOf([&] { PSVM::NEWarray(vm, 100); }));
  EXPECT_EQ(808u, PSVM::GetAlloc(vm));
  EXPECT_EQ(1u, collections);
  EXPECT_EQ(1000u + 65536, PSVM::SetAllocLimit(vm, 1000u + 65536));
  EXPECT_EQ(-1, ErrorOf([&] { PSVM::NEWarray(vm, 100); }));
  EXPECT_EQ(808u + 408, PSVM::GetAlloc(vm));

  // The recount shows less in use than the account: used comes down to it,
  // the charge passes without a collection, and the lower figure is kept.
  fakeBytes = 5000;
  PSVM::VMrep low = PSVM::VMcreate(1000, 0);
  PSVM::NEWarray(low, 200);
  fakeBytes = 5000 + 300;
  collections = 0;
  EXPECT_EQ(-1, ErrorOf([&] { PSVM::NEWarray(low, 100); }));
  EXPECT_EQ(0u, collections);
  EXPECT_EQ(300u + 408, PSVM::GetAlloc(low));

  // Only the collection frees enough.
  fakeBytes = 5000;
  PSVM::VMrep freed = PSVM::VMcreate(1000, 0);
  PSVM::NEWarray(freed, 200);
  fakeBytes = 5000 + 900;
  bytesAfterCollection = 5000 + 100;
  EXPECT_EQ(-1, ErrorOf([&] { PSVM::NEWarray(freed, 100); }));
  EXPECT_EQ(1u, collections);
  EXPECT_EQ(100u + 408, PSVM::GetAlloc(freed));
}

TEST(PSVM, TheHeapLimit) {
  FakeCollector c(1 << 20, 5000);
  PSVM::VMrep vm = PSVM::VMcreate(0, (1 << 20) + 100);
  EXPECT_EQ(-1, ErrorOf([&] { PSVM::NEWarray(vm, 20); }));  // 88 bytes
  EXPECT_EQ(VMerror, ErrorOf([&] { PSVM::NEWarray(vm, 30); }));  // 128: past the heap limit
  EXPECT_EQ(88u, PSVM::GetAlloc(vm));
  EXPECT_EQ((std::pair<CARD, CARD>{88, (1u << 20) + 100 + 65536}), Pair(PSVM::VMused(vm)));
  EXPECT_EQ(-1, ErrorOf([&] { PSVM::NEWarray(vm, 30); }));
  EXPECT_EQ(88u + 128, PSVM::GetAlloc(vm));
}

TEST(PSVM, ReportsAndLevels) {
  FakeCollector c(1 << 20, 5000);
  PSVM::VMrep vm = PSVM::VMcreate(0, 0);
  PSVM::NEWarray(vm, 10);
  EXPECT_EQ((std::pair<CARD, CARD>{48, 48 + 1000000}), Pair(PSVM::VMused(vm)));
  PSVM::VMsave(vm, 3);
  PSVM::NEWstring(vm, 5);
  EXPECT_EQ(60u, PSVM::GetAlloc(vm));
  PSVM::VMrestore(vm, 3);
  EXPECT_EQ(48u, PSVM::GetAlloc(vm));
  PSVM::SetAlloc(vm, 0);
  EXPECT_EQ((std::pair<CARD, CARD>{0, 1000000}), Pair(PSVM::VMused(vm)));
  EXPECT_EQ(0u, PSVM::SetAllocLimit(vm, 5000));
  EXPECT_EQ((std::pair<CARD, CARD>{0, 5000}), Pair(PSVM::VMused(vm)));
  PSVM::VMrep heap = PSVM::VMcreate(0, 700);
  PSVM::SetAlloc(heap, 900);
  EXPECT_EQ((std::pair<CARD, CARD>{900, 900}), Pair(PSVM::VMused(heap)));
}

size_t ResidentBytes() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// The collector's own figures: strings kept alive in a loop end in VMerror
// near the limit, not in an exhausted process.
TEST(PSVM, StringsUnderAnAllocationLimitEndInVMerror) {
  // The account starts from the bytes the process holds: what earlier tests
  // left for the collector is collected first, else the recount, which may
  // only lower the charge, would find the job holding less than at its start.
  SafeStorage::ReclaimCollectibleObjects();
  Root root = PSTest::BareRoot({}, PSVM::VMcreate(64u << 20, 0));
  PSObject keep = PI::ArrayCreate(root, 65535);
  PSObject chunk = keep;
  CARD made = 0;
  INT e = ErrorOf([&] {
    for (CARD i = 0; i < 400000; i++, made++) {
      if (i % 65535 == 0 && i != 0) {
        PSObject next = PI::ArrayCreate(root, 65535);
        PI::ArrayPut(root, chunk, 0, next);
        chunk = next;
      }
      PI::ArrayPut(root, chunk, 1 + i % 65534, PI::StringCreate(root, 1024));
    }
  });
  EXPECT_EQ(VMerror, e);
  EXPECT_GT(made, 40000u);
  EXPECT_LT(made, 70000u);
  EXPECT_LT(ResidentBytes(), 300u << 20);
}

}  // namespace
