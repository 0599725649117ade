// RefTab, SymTab and CardTab through their interfaces: growth, the entry
// operations against a std::map model, enumeration, Update, Copy, and
// concurrent readers.

#include <gc/gc.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HashTabRep.h"
#include <cstring>

#include "VaskLoadState.h"
#include "AtomPackage.h"
#include "RopePackage.h"
#include "TestOnce.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(AtomPackage));

namespace {

// The static flag does the installation once per process, although SetUp calls this before each
// test. It is set before the work begins, so a later call returns at once whatever the commit
// answered.
void InstallTables() {
  static bool done = false;
  if (done) return;
  done = true;
  ZM_BeginInstallation();
  ZM_PushScope("BootTablesTest");
  ZM_install_RefTabImpl();
  ZM_install_SymTabImpl();
  ZM_install_CardTabImpl();
  ZM_PopScope();
  ASSERT_TRUE(ZM_CheckedCommit());
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override { InstallTables(); }
};

// Reads the bucket count straight from the representation, without the table's monitor, so call it
// while no other thread is changing the table.
CARD Buckets(RefTab::Ref t) { return t->impl->data->count; }
CARD Buckets(CardTab::Ref t) { return t->impl->data->count; }

// A pool of collected objects; the model refers to them by index, so no
// collected pointer lives in a std:: container.
struct Item {
  INT id;
};
// Object i gets id i, so Id(pool[i]) == i. RunModel relies on this to compare a table's values
// with the model's plain ints.
REF *NewPool(int n) {
  auto **pool = static_cast<REF *>(ZM_NewObject(sizeof(REF) * n, 0));
  for (int i = 0; i < n; i++) {
    Item *it = ZM::New<Item>();
    it->id = i;
    pool[i] = it;
  }
  return pool;
}
// NIL gives -1, which no pool object has, so an absent value can be compared like any other.
INT Id(REF r) { return r ? static_cast<Item *>(r)->id : -1; }

// --- growth -------------------------------------------------------------------

TEST_F(Tables, GrowthFollowsThePrimes) {
  // Sizes 0, 1 and 2 must all start with two buckets. The third key then exceeds 2 and gives 5
  // buckets, and the sixth exceeds 5 and gives 11.
  for (INT mod : {0, 1, 2}) {
    CardTab::Ref t = CardTab::Create(mod);
    EXPECT_EQ(Buckets(t), 2u);
    CardTab::Store(t, 1, nullptr);
    CardTab::Store(t, 2, nullptr);
    EXPECT_EQ(Buckets(t), 2u);
    CardTab::Store(t, 3, nullptr);
    EXPECT_EQ(Buckets(t), 5u);
    for (CARD k = 4; k <= 6; k++) CardTab::Insert(t, k, nullptr);
    EXPECT_EQ(Buckets(t), 11u);
  }
  // Growth from a count that is not in the table: the first prime >= twice it.
  CardTab::Ref t = CardTab::Create(7);
  // Eight keys exceed 7 buckets. Twice 7 is 14, and the result is 23 rather than 17, since growth
  // moves along the table's own list of primes.
  for (CARD k = 0; k < 8; k++) CardTab::Store(t, k, nullptr);
  EXPECT_EQ(Buckets(t), 23u);
  // Twice 20000 lies past the largest listed prime, so the answer is capped at 32749, and that
  // count maps to itself.
  EXPECT_EQ(HashTab::GrownCount(20000), 32749u);
  EXPECT_EQ(HashTab::GrownCount(32749), 32749u);
}

TEST_F(Tables, LargestTablesStopGrowingAndNeverShrink) {
  // With 50000 keys both tables hold more entries than buckets. The first is already at the cap,
  // and the second starts above it and must not be cut back to 32749.
  for (INT mod : {32749, 40000}) {
    CardTab::Ref t = CardTab::Create(mod);
    for (CARD k = 0; k < 50000; k++) CardTab::Store(t, k * 7, nullptr);
    EXPECT_EQ(Buckets(t), (CARD)mod);
    EXPECT_EQ(CardTab::GetSize(t), 50000);
    EXPECT_TRUE(CardTab::Fetch(t, 7 * 49999).found);
  }
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] { CardTab::Create(67108863); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] { RefTab::Create(-1, nullptr, nullptr); }));
}

// --- the operations against a model ------------------------------------------------

// Random Fetch/Replace/Store/Insert/Delete/Update/Erase on a table and a
// std::map of indexes; every answer and the final contents must agree.
template <class Ops>
void RunModel(Ops ops, int keys, unsigned seed) {
  REF *vals = NewPool(64);
  std::map<int, int> model;
  // A fixed seed makes a failing run repeatable: the same seed and key count give the same
  // sequence of operations.
  std::mt19937 rng(seed);
  for (int step = 0; step < 20000; step++) {
    int k = (int)(rng() % keys), v = (int)(rng() % 64);
    auto it = model.find(k);
    // Taken before the operation runs, because this is the answer the operation must give. The
    // iterator stays usable in the cases below until the model itself is changed.
    bool present = it != model.end();
    // The case counts are weights out of 16: Fetch 3, Replace 1, Store 4, Insert 2, Delete 3, and
    // one each for Update, Erase and the size check.
    switch (rng() % 16) {
      case 0: case 1: case 2: {
        auto [found, val] = ops.Fetch(k);
        ASSERT_EQ(found, present);
        // No NIL is ever stored here, so -1 also checks that a failed Fetch returns a NIL value.
        ASSERT_EQ(Id(val), present ? it->second : -1);
        break;
      }
      case 3:
        // Replace answers whether the key was there and must not add it when it was not.
        ASSERT_EQ(ops.Replace(k, vals[v]), present);
        if (present) it->second = v;
        break;
      case 4: case 5: case 6: case 7:
        ASSERT_EQ(ops.Store(k, vals[v]), !present);
        model[k] = v;
        break;
      case 8: case 9:
        // Insert must leave an existing value alone, so the model changes just when the key was
        // absent. Store above overwrites in both cases.
        ASSERT_EQ(ops.Insert(k, vals[v]), !present);
        if (!present) model[k] = v;
        break;
      case 10: case 11: case 12:
        ASSERT_EQ(ops.Delete(k), present);
        model.erase(k);
        break;
      case 13: {
        // Update: store when absent, delete when the value is odd, else replace.
        bool sawFound = false;
        // The action sees the old value, and its id equals the int held in the model. An old value
        // 7 is therefore deleted, while an old value 8 is replaced by vals[v].
        ops.Update(k, [&](BOOL found, REF val) -> RefTab::UpdateResult {
          sawFound = found;
          if (!found) return {RefTab::UpdateOperation::store, vals[v]};
          if (Id(val) % 2) return {RefTab::UpdateOperation::delete_, nullptr};
          return {RefTab::UpdateOperation::store, vals[v]};
        });
        ASSERT_EQ(sawFound, present);
        // Mirrors the action's choice. The old value is still readable through the iterator, since
        // Update touched the table but not the model.
        if (!present || it->second % 2 == 0) model[k] = v;
        else model.erase(k);
        break;
      }
      case 14:
        // The second draw makes an erase happen about once in 3200 steps, or some six times a run,
        // which leaves the table time to fill and grow in between.
        if (rng() % 200 == 0) {
          ops.Erase();
          model.clear();
        }
        break;
      default:
        ASSERT_EQ(ops.Size(), (INT)model.size());
    }
  }
  ASSERT_EQ(ops.Size(), (INT)model.size());
  std::map<int, int> seen;
  ops.Pairs([&](int k, REF v) {
    // emplace answers false for a key already seen, so an entry delivered twice is reported here,
    // where comparing the final maps would miss it. EXPECT is used because ASSERT needs a function
    // returning void.
    EXPECT_TRUE(seen.emplace(k, Id(v)).second) << "delivered twice: " << k;
    return false;
  });
  EXPECT_EQ(seen, model);
}

// Adapts RefTab to the int keys of RunModel. keys[k] has id k, so Pairs can turn a key object back
// into its index. The other Ops structs do the same for their tables.
struct RefOps {
  RefTab::Ref t;
  REF *keys;
  auto Fetch(int k) { return RefTab::Fetch(t, keys[k]); }
  bool Replace(int k, REF v) { return RefTab::Replace(t, keys[k], v); }
  bool Store(int k, REF v) { return RefTab::Store(t, keys[k], v); }
  bool Insert(int k, REF v) { return RefTab::Insert(t, keys[k], v); }
  bool Delete(int k) { return RefTab::Delete(t, keys[k]); }
  template <class F>
  void Update(int k, F &&f) { RefTab::Update(t, keys[k], f); }
  void Erase() { RefTab::Erase(t); }
  INT Size() { return RefTab::GetSize(t); }
  template <class F>
  void Pairs(F &&f) {
    RefTab::Pairs(t, [&](REF k, REF v) { return f(Id(k), v); });
  }
};

TEST_F(Tables, RefTabMatchesModel) {
  // NIL procedures select comparison by identity, so the same key object has to be passed each
  // time.
  RefOps ops{RefTab::Create(0, nullptr, nullptr), NewPool(500)};
  RunModel(ops, 500, 1);
  EXPECT_GT(Buckets(ops.t), 2u);
}

// Client equality and hash: keys equal when their ids agree mod 1000, so two
// distinct objects find the same entry.
BOOL SameId(REF a, REF b) { return Id(a) % 1000 == Id(b) % 1000; }
// Must agree with SameId: ids equal mod 1000 give the same hash, otherwise equal keys could land
// in different buckets and never be compared.
CARD HashId(REF a) { return (CARD)(Id(a) % 1000) * 2654435761u; }

TEST_F(Tables, RefTabWithClientProcedures) {
  RefOps ops{RefTab::Create(3, ZM::ProcOf<&SameId>(), ZM::ProcOf<&HashId>()), NewPool(300)};
  RunModel(ops, 300, 2);
  // Ids 5 and 1005 agree mod 1000, so the second object finds the value stored under the first,
  // and Insert through it is refused and leaves one entry. The model run above has ids below 300,
  // where no two keys are equal.
  REF *twins = NewPool(1300);
  RefTab::Ref t = RefTab::Create(3, ZM::ProcOf<&SameId>(), ZM::ProcOf<&HashId>());
  RefTab::Store(t, twins[5], twins[7]);
  EXPECT_EQ(Id(RefTab::Fetch(t, twins[1005]).val), 7);
  EXPECT_FALSE(RefTab::Insert(t, twins[1005], twins[8]));
  EXPECT_EQ(RefTab::GetSize(t), 1);
}

struct CardOps {
  CardTab::Ref t;
  // Multiplying by an odd number modulo 2^32 maps distinct k to distinct keys and spreads them
  // over the whole CARD range.
  static CARD Key(int k) { return (CARD)k * 2654435761u; }
  auto Fetch(int k) { return CardTab::Fetch(t, Key(k)); }
  bool Replace(int k, REF v) { return CardTab::Replace(t, Key(k), v); }
  bool Store(int k, REF v) { return CardTab::Store(t, Key(k), v); }
  bool Insert(int k, REF v) { return CardTab::Insert(t, Key(k), v); }
  bool Delete(int k) { return CardTab::Delete(t, Key(k)); }
  template <class F>
  void Update(int k, F &&f) { CardTab::Update(t, Key(k), f); }
  void Erase() { CardTab::Erase(t); }
  INT Size() { return CardTab::GetSize(t); }
  template <class F>
  void Pairs(F &&f) {
    // 244002641 is the inverse of the multiplier in Key modulo 2^32, so the product restores k.
    // Key(1) is 2654435761, which gives 1 again. Changing one constant means changing both.
    CardTab::Pairs(t, [&](CARD k, REF v) { return f((int)(k * 244002641u), v); });
  }
};

TEST_F(Tables, CardTabMatchesModel) { RunModel(CardOps{CardTab::Create(2)}, 700, 3); }

// SymTab keys: the model's key k is the rope "Key<k>"; every call builds a
// fresh rope (with a case changed for the caseless table), so identity never
// helps.
struct SymOps {
  SymTab::Ref t;
  bool caseless;
  // In caseless mode odd indexes are spelled "kEY" and even ones "Key", so 17 becomes "kE" joined
  // to "Y17". The digits keep different indexes apart under either comparison.
  ROPE Key(int k) {
    std::string s = "Key" + std::to_string(k);
    if (caseless && k % 2) s = "kEY" + std::to_string(k);
    return Rope::Cat(Rope::FromCString(s.substr(0, 2).c_str()), Rope::FromCString(s.substr(2).c_str()));
  }
  auto Fetch(int k) { return SymTab::Fetch(t, Key(k)); }
  bool Replace(int k, REF v) { return SymTab::Replace(t, Key(k), v); }
  bool Store(int k, REF v) { return SymTab::Store(t, Key(k), v); }
  bool Insert(int k, REF v) { return SymTab::Insert(t, Key(k), v); }
  bool Delete(int k) { return SymTab::Delete(t, Key(k)); }
  template <class F>
  void Update(int k, F &&f) { SymTab::Update(t, Key(k), f); }
  void Erase() { SymTab::Erase(t); }
  INT Size() { return SymTab::GetSize(t); }
  template <class F>
  void Pairs(F &&f) {
    SymTab::Pairs(t, [&](ROPE k, REF v) {
      Rope::TEXT *text = Rope::ToRefText(k);
      std::string s(text->text, text->length);
      // Both spellings have a three-letter prefix, so dropping it leaves the digits: "kEY17" gives
      // 17.
      return f(std::stoi(s.substr(3)), v);
    });
  }
};

TEST_F(Tables, SymTabMatchesModelWithAndWithoutCase) {
  // The flag given to Create means that case matters, the opposite of the caseless field, so the
  // two must differ in each call.
  RunModel(SymOps{SymTab::Create(0, true), false}, 300, 4);
  RunModel(SymOps{SymTab::Create(0, false), true}, 300, 5);
}

TEST_F(Tables, SymTabCase) {
  REF *vals = NewPool(3);
  SymTab::Ref caseless = SymTab::Create(5, false);
  SymTab::Ref exact = SymTab::Create(5, true);
  SymTab::Store(caseless, Rope::FromCString("Abc"), vals[1]);
  SymTab::Store(exact, Rope::FromCString("Abc"), vals[2]);
  EXPECT_EQ(Id(SymTab::Fetch(caseless, Rope::FromCString("ABC")).val), 1);
  EXPECT_FALSE(SymTab::Fetch(exact, Rope::FromCString("ABC")).found);
  Rope::TEXT *abc = Rope::ToRefText(Rope::FromCString("abc"));
  Rope::TEXT *Abc = Rope::ToRefText(Rope::FromCString("Abc"));
  // FetchText takes a flat text instead of a rope and must follow the same case rule as Fetch.
  EXPECT_EQ(Id(SymTab::FetchText(caseless, abc).val), 1);
  EXPECT_FALSE(SymTab::FetchText(exact, abc).found);
  EXPECT_EQ(Id(SymTab::FetchText(exact, Abc).val), 2);
  // The empty rope is a key like others.
  SymTab::Store(exact, nullptr, vals[0]);
  // Value 0 proves that the entry was found, because a miss would give -1.
  EXPECT_EQ(Id(SymTab::Fetch(exact, Rope::FromCString("")).val), 0);
}

TEST_F(Tables, RopeProceduresOfRefTab) {
  REF *vals = NewPool(2);
  RefTab::Ref t = RefTab::Create(0, RefTab::EqualRopeCaseless.Value(), RefTab::HashRopeCaseless.Value());
  RefTab::Store(t, Rope::FromCString("Name"), vals[1]);
  EXPECT_EQ(Id(RefTab::Fetch(t, Rope::FromCString("NAME")).val), 1);
  RefTab::Ref exact = RefTab::Create(0, RefTab::EqualRope.Value(), RefTab::HashRope.Value());
  RefTab::Store(exact, Rope::FromCString("Name"), vals[1]);
  EXPECT_FALSE(RefTab::Fetch(exact, Rope::FromCString("NAME")).found);
  EXPECT_TRUE(RefTab::Fetch(exact, Rope::FromCString("Name")).found);
  // vals[0] is an Item and not a rope, so the rope procedures fail to narrow it and the fault
  // passes out through Fetch.
  EXPECT_TRUE(ZM::Catches(SafeStorage::NarrowFault, [&] { RefTab::Fetch(exact, vals[0]); }));
}

// --- enumeration ------------------------------------------------------------------

TEST_F(Tables, PairsOrderAndDeferredGrowth) {
  REF *vals = NewPool(100);
  CardTab::Ref t = CardTab::Create(11);
  CardTab::Store(t, 0, vals[0]);
  CardTab::Store(t, 10, vals[10]);
  CardTab::Store(t, 11, vals[11]);  // bucket 0 again, in front of key 0
  std::vector<CARD> order;
  CardTab::Pairs(t, [&](CARD k, REF) {
    order.push_back(k);
    return false;
  });
  // Buckets are walked from the highest down, and a new entry goes to the front of its chain. Key
  // 10 is in bucket 10, while 11 and 0 share bucket 0.
  EXPECT_EQ(order, (std::vector<CARD>{10, 11, 0}));

  // Stores from the action do not grow the table; the end of Pairs catches up.
  int visits = 0;
  // The first visit adds 60 keys to the 3 present. The bucket count must stay at 11 during the
  // walk, because growing would move entries under the enumeration. Afterwards 63 entries bring it
  // to 113.
  CardTab::Pairs(t, [&](CARD k, REF) {
    if (visits++ == 0)
      for (CARD j = 100; j < 160; j++) CardTab::Store(t, j, vals[j - 100]);
    EXPECT_EQ(Buckets(t), 11u);
    (void)k;
    return false;
  });
  EXPECT_EQ(CardTab::GetSize(t), 63);
  EXPECT_EQ(Buckets(t), 113u);
  // Pairs answers TRUE when the action stopped it.
  EXPECT_TRUE(CardTab::Pairs(t, [&](CARD, REF) { return true; }));

  // An error that unwinds out of the action ends the inhibition too.
  static ZM::Error Stop{"HashTabTest.Stop"};
  EXPECT_TRUE(ZM::Catches(Stop, [&] {
    CardTab::Pairs(t, [&](CARD, REF) -> BOOL {
      // These 100 new keys make 163 entries, more than the 113 buckets, so a growth is pending
      // when the error is raised.
      for (CARD j = 200; j < 300; j++) CardTab::Store(t, j, nullptr);
      ZM::Raise(Stop);
    });
  }));
  // A count left above zero would keep the table from growing from then on. The 251 buckets show
  // that the pending growth was also carried out during the unwinding.
  EXPECT_EQ(t->impl->inhibitCount, 0);
  EXPECT_EQ(Buckets(t), 251u);

  // The backdoor walks the same order without the monitor.
  int n = 0;
  CardTabBackdoor::UnmonitoredFetch(t, 0);
  RefTab::Ref r = RefTab::Create(0, nullptr, nullptr);
  RefTab::Store(r, vals[1], vals[2]);
  RefTabBackdoor::UnmonitoredPairs(r, [&](REF k, REF v) {
    n++;
    EXPECT_EQ(Id(k), 1);
    EXPECT_EQ(Id(v), 2);
    return false;
  });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Id(RefTabBackdoor::UnmonitoredFetch(r, vals[1]).val), 2);
}

TEST_F(Tables, UpdateErrorsReleaseTheMonitor) {
  static ZM::Error Stop{"HashTabTest.UpdateStop"};
  CardTab::Ref t = CardTab::Create(0);
  EXPECT_TRUE(ZM::Catches(Stop, [&] {
    // The result type is spelled out because the body just raises, leaving nothing to deduce it
    // from.
    CardTab::Update(t, 1, [](BOOL, REF) -> CardTab::UpdateResult { ZM::Raise(Stop); });
  }));
  EXPECT_TRUE(CardTab::Store(t, 1, nullptr));  // would hang if the monitor were held
  // A NIL action changes nothing, so the size stays at 1.
  CardTab::Update(t, 1, nullptr);
  EXPECT_EQ(CardTab::GetSize(t), 1);
}

TEST_F(Tables, CopySharesKeysAndValuesButNotEntries) {
  REF *p = NewPool(4);
  RefTab::Ref t = RefTab::Create(0, nullptr, nullptr);
  RefTab::Store(t, p[0], p[1]);
  RefTab::Store(t, p[1], p[2]);
  RefTab::Ref c = RefTab::Copy(t);
  EXPECT_EQ(Buckets(c), Buckets(t));
  EXPECT_EQ(RefTab::Fetch(c, p[0]).val, p[1]);
  // One store replaces a shared key and the other adds a new one. Neither may show in t, which
  // keeps p[1] under p[0] and has two entries against three in the copy.
  RefTab::Store(c, p[0], p[3]);
  RefTab::Store(c, p[2], p[3]);
  EXPECT_EQ(RefTab::Fetch(t, p[0]).val, p[1]);
  EXPECT_FALSE(RefTab::Fetch(t, p[2]).found);
  EXPECT_EQ(RefTab::GetSize(t), 2);
  EXPECT_EQ(RefTab::GetSize(c), 3);
}

// --- concurrency ----------------------------------------------------------------------

// One writer stores and deletes while readers fetch; a value found under
// key k is always the one for k (values[k % 64]).
template <class T>
struct Shared {
  T table;
  REF *keys;  // RefTab and SymTab keys; CardTab uses the index itself
  REF *vals;
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0}, reads{0};
};
constexpr int kConcKeys = 3000;

// Overloads on the table type let one template drive the three tables. The CardTab forms ignore
// the key array and use the index as the key.
auto FetchAny(RefTab::Ref t, REF *keys, int k) { return RefTab::Fetch(t, keys[k]); }
auto FetchAny(SymTab::Ref t, REF *keys, int k) { return SymTab::Fetch(t, static_cast<ROPE>(keys[k])); }
auto FetchAny(CardTab::Ref t, REF *, int k) { return CardTab::Fetch(t, (CARD)k); }
void StoreAny(RefTab::Ref t, REF *keys, int k, REF v) { RefTab::Store(t, keys[k], v); }
void StoreAny(SymTab::Ref t, REF *keys, int k, REF v) { SymTab::Store(t, static_cast<ROPE>(keys[k]), v); }
void StoreAny(CardTab::Ref t, REF *, int k, REF v) { CardTab::Store(t, (CARD)k, v); }
void DeleteAny(RefTab::Ref t, REF *keys, int k) { RefTab::Delete(t, keys[k]); }
void DeleteAny(SymTab::Ref t, REF *keys, int k) { SymTab::Delete(t, static_cast<ROPE>(keys[k])); }
void DeleteAny(CardTab::Ref t, REF *, int k) { CardTab::Delete(t, (CARD)k); }

template <class T>
void *Reader(void *arg) {
  auto *s = static_cast<Shared<T> *>(arg);
  std::mt19937 rng(7);
  while (!s->stop.load()) {
    int k = (int)(rng() % kConcKeys);
    auto [found, v] = FetchAny(s->table, s->keys, k);
    // A miss is no error, since the writer also deletes. A hit must give exactly the value
    // belonging to k: for key 130 that is vals[2].
    if (found && v != s->vals[k % 64]) s->bad++;
    s->reads++;
  }
  return nullptr;
}

template <class T>
void RunConcurrent(T table) {
  Shared<T> s;
  s.table = table;
  s.vals = NewPool(64);
  s.keys = static_cast<REF *>(ZM_NewObject(sizeof(REF) * kConcKeys, 0));
  // The keys are made once and reused, so the same ropes serve the identity table as well as those
  // that compare text.
  for (int i = 0; i < kConcKeys; i++)
    s.keys[i] = Rope::FromCString(("K" + std::to_string(i)).c_str());
  constexpr int kReaders = 3;
  pthread_t t[kReaders];
  // The wait after this loop lasts until a first read is counted, so the stores below overlap with
  // running readers.
  for (auto &th : t) ASSERT_EQ(pthread_create(&th, nullptr, Reader<T>, &s), 0);
  while (s.reads.load() == 0) sched_yield();
  std::mt19937 rng(9);
  for (int i = 0; i < 20000; i++) {
    int k = (int)(rng() % kConcKeys);
    // One step in four deletes and the rest store, so about 2250 of the 3000 keys are present at
    // the end.
    if (rng() % 4 == 0) {
      DeleteAny(table, s.keys, k);
    } else {
      StoreAny(table, s.keys, k, s.vals[k % 64]);
    }
  }
  // Stop and join come before the checks, so the totals are final and the bucket count can be read
  // without the monitor.
  s.stop = true;
  for (auto &th : t) pthread_join(th, nullptr);
  EXPECT_EQ(s.bad, 0);
  EXPECT_GT(s.reads, 0);
  // The table started with two buckets, so reaching 2039 shows that it grew many times under the
  // readers.
  EXPECT_GE(table->impl->data->count, 2039u);
}

TEST_F(Tables, ConcurrentReadersSeeConsistentEntriesWhileTheTableGrows) {
  RunConcurrent(RefTab::Create(0, nullptr, nullptr));
  RunConcurrent(RefTab::Create(0, RefTab::EqualRope.Value(), RefTab::HashRope.Value()));
  RunConcurrent(SymTab::Create(0, true));
  RunConcurrent(SymTab::Create(0, false));
  RunConcurrent(CardTab::Create(0));
}

}  // namespace

// Once boot mode ends with RefTab installed, the installation's environments
// are RefTabs, and lookups behave as they did on lists.
namespace {
// Just the addresses matter: they give the two declared modules distinct frames.
int envFrame1, envFrame2;
int seenRefTab;
// Passed through ProcOf as a plain function, so the count is kept in a namespace variable instead
// of a capture.
void CountRefTab(ZM_InterfaceRecord *r, BOOL) {
  if (r == RefTab::Interface::record.load()) seenRefTab++;
}
}  // namespace

TEST_F(Tables, InstallationEnvironmentsBecomeTables) {
  TEST_ONCE_PER_PROCESS();  // installs the installation package and modules of fixed names
  ZM_BeginInstallation();
  ZM_install_InstallationSupportPackage();
  ZM_CommitInstallation();
  ZM_run_InstallationSupportPackage();
  ZM_ConfigRep *root = VaskLoadState::GlobalConfig();
  // A configuration holds its names either in a table or in the environment list, and after the
  // run the list must be empty.
  ASSERT_NE(root->table, nullptr);
  EXPECT_EQ(root->environment, nullptr);
  VaskLoadState::EnumerateInterfaces(root, ZM::ProcOf<&CountRefTab>());
  // Exactly one visit: moving the names into the table must neither lose the record nor enter it
  // twice.
  EXPECT_EQ(seenRefTab, 1);

  ZM_TypeIndex refTabType =
      ZM_GetTypeIndexN(RefTab::Interface::kTypeString, std::strlen(RefTab::Interface::kTypeString));
  ZM_BeginInstallation();
  ZM_ConfigRep *pkg = ZM_PushScope("TabledPkg");
  EXPECT_NE(pkg->table, nullptr);
  ZM_ImportInterface("RefTab", 0, 0);
  ZM_HideNames();
  ZM_DeclareGlobalFrame("TabledModule", &envFrame1, 0, nullptr);
  EXPECT_EQ(ZM_ImportInterface("RefTab", refTabType, RefTab::Interface::kSlotCount),
            RefTab::Interface::record.load());
  // The second import with the same name, type and slot count must find the first one's record
  // instead of making another.
  ZM_InterfaceRecord *priv = ZM_ImportInterface("TabledPrivate", 77, 1);
  EXPECT_EQ(ZM_ImportInterface("TabledPrivate", 77, 1), priv);
  ZM_PopScope();
  ZM_DeclareGlobalFrame("OtherVersionUser", &envFrame2, 0, nullptr);
  // The shifted type index stands for another version of the interface, so it must get a record of
  // its own under the same name.
  ZM_InterfaceRecord *other = ZM_ImportInterface("RefTab", refTabType + 1000, 1);
  EXPECT_NE(other, RefTab::Interface::record.load());
  ZM_Problem *problems = nullptr;
  // The recording printer collects the problems in a list, where the first must be the mismatch
  // between the two RefTab types.
  VaskLoadState::CheckInstallation(VaskLoadState::RecordingPrinter(&problems));
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->kind, (CARD)ZM_PROBLEM_VERSION_MISMATCH);
  ZM_CommitInstallation();
  // Both versions now live in the root's table.
  EXPECT_EQ(ZM_ImportInterface("RefTab", refTabType + 1000, 1), other);
  EXPECT_EQ(ZM_ImportInterface("RefTab", refTabType, RefTab::Interface::kSlotCount),
            RefTab::Interface::record.load());
  ZM_CommitInstallation();
}
