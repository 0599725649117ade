// Names and dictionaries: interning, the growth and reuse rows,
// string keys as names, dictionaries as keys, the dictionary stack, random
// operations against a reference map, growth to the largest table.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "PS2VM.h"
#include "RefText.h"

namespace {

using PS2Test::ErrorOf;

using namespace PS2Prelude;


// The copy goes by byte count, so zero bytes inside s survive, and the length is then set by hand.
// It is held in 16 bits, so s must stay below 65536 bytes.
Rope::REFTEXT Text(const std::string &s) {
  Rope::REFTEXT t = RefText::New(static_cast<INT>(s.size()));
  if (!s.empty()) std::memcpy(t->text, s.data(), s.size());
  t->length = static_cast<uint16_t>(s.size());
  return t;
}
PS2Object Name(PS2Root root, const std::string &s) { return PI::NameFromText(root, Text(s)); }
PS2Object Str(PS2Root root, const std::string &s) { return PI::StringCreateFromText(root, Text(s)); }

// Checks that equal text always leads to one name object, whichever way the name is made, and then
// how PI::Eq and PI::Compare treat names, strings, numbers and arrays.
TEST(PS2Names, InterningAndTheHash) {
  PS2Root root = PS2Test::BareRoot({}, PS2VM::VMcreate(0, 0));
  PS2Object abc = Name(root, "abc");
  EXPECT_TRUE(Same(abc, Name(root, "abc")));
  EXPECT_TRUE(Same(abc, PI::NameFromString(root, Str(root, "abc"))));
  EXPECT_EQ(nameType, TypeOf(abc));
  EXPECT_EQ(vmGlobal, VMClass(abc));
  EXPECT_FALSE(IsExec(abc));
  EXPECT_EQ(3u, PI::NameLength(abc));
  EXPECT_EQ(Atom::MakeAtom(Rope::FromCString("abc")), PI::AtomFromName(abc));
  PS2Object x = Name(root, "x");
  // A one-character name is the object kept in charNames at that character's code. Its hash is the
  // code itself (120 for 'x'), and the empty name hashes to 0.
  EXPECT_TRUE(Same(x, root->charNames['x']));
  EXPECT_EQ(CARD('x'), PI::NameRecord(x)->hash);
  PS2Object empty = Name(root, "");
  EXPECT_EQ(0u, PI::NameRecord(empty)->hash);
  EXPECT_TRUE(Same(empty, Name(root, "")));
  EXPECT_TRUE(Same(Name(root, "operatortype"), PI::NameFromType(root, 6)));
  // The hash depends on every byte of longer texts.
  EXPECT_NE(PI::NameRecord(Name(root, "abcdefgh"))->hash, PI::NameRecord(Name(root, "abcdefgi"))->hash);
  // The stored hash is what RawHash gives for the bare bytes, so a caller holding only text can
  // compute the same value without a name object.
  EXPECT_EQ(PI::RawHash(reinterpret_cast<const uint8_t *>("abcdefgh"), 8), PI::NameRecord(Name(root, "abcdefgh"))->hash);
  // Equality of names, strings and numbers.
  EXPECT_TRUE(PI::Eq(abc, Str(root, "abc")));
  EXPECT_TRUE(PI::Eq(Str(root, "abc"), abc));
  // Comparing a string with a name means reading its characters, so a string without read access
  // is refused instead of being called unequal.
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::Eq(abc, PI::StringSetAccess(Str(root, "abc"), noAccess)); }));
  EXPECT_TRUE(PI::Eq(PI::ObjectFromInt(1), PI::ObjectFromReal(1.0f)));
  EXPECT_TRUE(PI::Eq(PI::ObjectFromReal(1.0f), PI::ObjectFromInt(1)));
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold. Converted to a real it rounds to
  // 16777216, so the two count as equal.
  EXPECT_TRUE(PI::Eq(PI::ObjectFromInt(16777217), PI::ObjectFromReal(16777216.0f)));
  EXPECT_TRUE(PI::Eq(PI::ObjectFromReal(0.0f), PI::ObjectFromReal(-0.0f)));
  PS2Object a = PI::ArrayCreate(root, 3);
  // Two empty arrays are equal even with different origins. Non-empty ones must also begin at the
  // same element: the intervals from 0 and from 1 differ although both have length 2.
  EXPECT_TRUE(PI::Eq(PI::ArrayCreate(root, 0), PI::ArrayGetInterval(a, 1, 0)));
  EXPECT_FALSE(PI::Eq(PI::ArrayGetInterval(a, 0, 2), PI::ArrayGetInterval(a, 1, 2)));
  // Neither the access nor the executable flag takes part in equality.
  EXPECT_TRUE(PI::Eq(a, PI::CvX(PI::ArraySetAccess(a, readOnly))));
  // Compare answers 0 when the first operand is less and 2 when it is greater, converting between
  // integer and real as needed. A name against a number has no order and raises typecheck.
  EXPECT_EQ(0, PI::Compare(Str(root, "abc"), Str(root, "abd")));
  EXPECT_EQ(2, PI::Compare(PI::ObjectFromReal(2.5f), PI::ObjectFromInt(2)));
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::Compare(abc, PI::ObjectFromInt(2)); }));
}

TEST(PS2Dicts, GrowthReuseAndStringKeys) {
  PS2Root root = PS2Test::BareRoot({}, PS2VM::VMcreate(0, 0));
  PS2Object d0 = PI::DictCreate(root, 0);
  // The slot count and the maximum length are separate values: a request for 0 still gets four
  // slots but reports a maximum of 0 until the first put grows it to 4.
  EXPECT_EQ(4u, PI::DictBody(d0)->tableSize);
  EXPECT_EQ(0u, PI::DictMaxLength(d0));
  PI::DictPut(root, d0, Name(root, "a"), PI::ObjectFromInt(1));
  EXPECT_EQ(4u, PI::DictMaxLength(d0));

  PS2Object d = PI::DictCreate(root, 10);
  // The slot count is a power of two that holds the requested length: 10 needs 16 slots and, after
  // the growth below, 19 needs 32.
  EXPECT_EQ(16u, PI::DictBody(d)->tableSize);
  for (INT i = 0; i < 10; i++) PI::DictPut(root, d, PI::ObjectFromInt(i), PI::ObjectFromInt(i * i));
  PI::DictPut(root, d, PI::ObjectFromInt(3), PI::ObjectFromInt(-3));  // a replacement never grows
  EXPECT_EQ(10u, PI::DictMaxLength(d));
  // Ten keys fill the dictionary to its maximum, so this eleventh key forces the growth. Key 3
  // must come through the move to the larger table with its replaced value, -3 and not 9.
  PI::DictPut(root, d, PI::ObjectFromInt(10), PI::ObjectFromInt(100));
  EXPECT_EQ(19u, PI::DictMaxLength(d));
  EXPECT_EQ(32u, PI::DictBody(d)->tableSize);
  EXPECT_EQ(11u, PI::DictLength(d));
  EXPECT_EQ(-3, IntValue(PI::DictGet(d, PI::ObjectFromInt(3))));
  // A real key hashes by its bits: 9.0 does not find the integer 9.
  EXPECT_EQ(undefined, ErrorOf([&] { PI::DictGet(d, PI::ObjectFromReal(9.0f)); }));

  // A string key is stored as the name; both find the entry.
  PS2Object s = PI::DictCreate(root, 4);
  PI::DictPut(root, s, Str(root, "key"), PI::ObjectFromInt(7));
  EXPECT_EQ(7, IntValue(PI::DictGet(s, Name(root, "key"))));
  EXPECT_EQ(7, IntValue(PI::DictGetText(s, Text("key"))));
  // The walk hands out the key as stored, which shows that the entry holds the interned name and
  // not the string passed to the put.
  PS2Object storedKey;
  PI::DictForAll(s, [&](PS2Object k, PS2Object) { storedKey = k; });
  EXPECT_TRUE(Same(Name(root, "key"), storedKey));
  EXPECT_EQ(undefined, ErrorOf([&] { PI::DictGet(s, Name(root, "nokey")); }));
  EXPECT_EQ(undefined, ErrorOf([&] { PI::DictGetText(s, Text("nokey")); }));
  // Null is refused as a key by its type. A string without read access has a valid type but cannot
  // be turned into a name, hence the different error.
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::DictPut(root, s, nullObject, PI::ObjectFromInt(1)); }));
  EXPECT_EQ(invalidaccess,
            ErrorOf([&] { PI::DictPut(root, s, PI::StringSetAccess(Str(root, "q"), noAccess), nullObject); }));

  // Removing and putting again in a full table reuses the removed slot.
  PS2Object f = PI::DictCreate(root, 4);
  for (const char *k : {"p", "q", "r", "t"}) PI::DictPut(root, f, Name(root, k), PI::ObjectFromInt(1));
  PI::DictRemove(root, f, Name(root, "zz"));  // absent: nothing
  EXPECT_EQ(4u, PI::DictLength(f));
  PI::DictRemove(root, f, Name(root, "q"));
  EXPECT_EQ(3u, PI::DictLength(f));
  PI::DictPut(root, f, Name(root, "q"), PI::ObjectFromInt(2));
  // An unchanged maximum shows that the put did not grow the table. The walk below then counts q,
  // since an old entry left in place would make it appear twice.
  EXPECT_EQ(4u, PI::DictMaxLength(f));
  EXPECT_EQ(4u, PI::DictLength(f));
  EXPECT_EQ(2, IntValue(PI::DictGet(f, Name(root, "q"))));
  int seen = 0;
  PI::DictForAll(f, [&](PS2Object k, PS2Object) { seen += PI::Eq(k, Name(root, "q")) ? 1 : 0; });
  EXPECT_EQ(1, seen);

  // A global dictionary takes a local string key (as a name) but no local value.
  PI::SetGlobal(root, true);
  PS2Object g = PI::DictCreate(root, 4);
  // Only allocations made after this line are local again; g stays global. The string key below is
  // therefore local, and so is the array, which a global dictionary must not refer to.
  PI::SetGlobal(root, false);
  PI::DictPut(root, g, Str(root, "loc"), PI::ObjectFromInt(1));
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::DictPut(root, g, Name(root, "v"), PI::ArrayCreate(root, 1)); }));
}

TEST(PS2Dicts, ADictionaryAsAKeySurvivesGrowthAndReadOnly) {
  PS2Root root = PS2Test::BareRoot({}, PS2VM::VMcreate(0, 0));
  PS2Object inner = PI::DictCreate(root, 1);
  PS2Object outer = PI::DictCreate(root, 4);
  // x is a second object for the same dictionary. Growth and access changes made through inner
  // must show through x, so both have to live in the shared record.
  PS2Object x = PI::CvX(inner);
  // inner is put as a key while empty and filled afterwards. The lookup still succeeds, so a
  // dictionary key cannot be hashed or compared by its contents.
  PI::DictPut(root, outer, inner, PI::ObjectFromInt(5));
  for (INT i = 0; i < 100; i++) PI::DictPut(root, inner, PI::ObjectFromInt(i), PI::ObjectFromInt(i));
  EXPECT_GE(PI::DictMaxLength(x), 100u);  // the copy sees the growth
  EXPECT_TRUE(PI::Eq(inner, x));
  EXPECT_EQ(5, IntValue(PI::DictGet(outer, x)));
  PI::DictSetAccess(root, inner, readOnly);
  EXPECT_EQ(readOnly, PI::DictAccess(x));
  EXPECT_EQ(5, IntValue(PI::DictGet(outer, x)));
  PI::DictSetAccess(root, inner, noAccess);
  // outer is still open here; it is the key's own lack of access that refuses the lookup.
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::DictGet(outer, inner); }));
}

// Materialise is given only the dictionary object, so it takes the root from here. The test must
// set it before the lazy dictionary is first used.
PS2Root lazyRoot;
int materialised;
// Builds an ordinary dictionary with one entry and hands over its body, which then serves as the
// body of the lazy dictionary.
DictTable Materialise(PS2Object) {
  materialised++;
  PS2Object made = PI::DictCreate(lazyRoot, 3);
  PI::DictPut(lazyRoot, made, Name(lazyRoot, "FontName"), PI::ObjectFromInt(9));
  return PI::DictOf(made)->body;
}

TEST(PS2Dicts, LazyBodiesAndTheDeadEntryReport) {
  materialised = 0;
  PS2Root root = PS2Test::BareRoot({}, PS2VM::VMcreate(0, 0));
  lazyRoot = root;
  Dict rec = ZM::New<DictRep>();
  // The access sits in the top eight bits. The low 24 bits start at 1 here and must read 0 once
  // the body has been made.
  rec->word0 = (unlimited << 24) | 1u;
  rec->materialise = ZM::ProcOf<&Materialise>();
  PS2Object lazy = MakeObject(MakeHeader(dictType, vmLocal), 0, rec);
  EXPECT_EQ(unlimited, PI::DictAccess(lazy));
  EXPECT_EQ(9, IntValue(PI::DictGet(lazy, Name(root, "FontName"))));
  EXPECT_EQ(1u, PI::DictLength(lazy));
  // The lookup and the length both need the body, so a count of 1 shows that the second use found
  // the one already made.
  EXPECT_EQ(1, materialised);
  EXPECT_EQ(0u, rec->word0 & 0xFFFFFFu);

  // An entry stamped above the current level belongs to an undone level:
  // changing it is reported and refused.
  PS2Object d = PI::DictCreate(root, 4);
  PI::DictPut(root, d, Name(root, "k"), PI::ObjectFromInt(1));
  // The slot of k depends on its hash, so all four slots are searched for the one holding a name.
  for (CARD i = 0; i < 4; i++) {
    DictEntry &e = PI::DictBody(d)->entries[i];
    if (TypeOf(e.key) == nameType) e.stamp = 5;
  }
  root->saveLevel = 2;
  IO::STREAM spy = IO::ROS();
  // The spy is installed just before the refused put and removed right after it, so that it
  // catches this report alone.
  PS2Debug::SetWarningSpy(spy);
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::DictPut(root, d, Name(root, "k"), PI::ObjectFromInt(2)); }));
  PS2Debug::SetWarningSpy(nullptr);
  std::string notes = PS2Test::S(IO::RopeFromROS(spy));
  // Position 0 means that the report must begin with this text; the later checks accept their text
  // anywhere in it.
  EXPECT_EQ(0u, notes.find(" {in RaiseTheDead,  sLevel 2 key /k val 2\n")) << notes;
  EXPECT_NE(std::string::npos, notes.find(" sLevel 2 key /k val 2\n  dict info level 0 length 1 max 4 mod 4 changes 0\n"))
      << notes;
  // An integer value has no storage of its own and is reported as global, like the name; only the
  // dictionary is local.
  EXPECT_NE(std::string::npos, notes.find("  vm[dict] = local, vm[key] = global, vm[val] = global\n")) << notes;
  EXPECT_NE(std::string::npos, notes.find("  tab[index].level 5\n  /k 1 5 2\n")) << notes;
}

TEST(PS2Dicts, TheDictionaryStack) {
  PS2Root root = PS2Test::BareRoot({.dictStack = 3}, PS2VM::VMcreate(0, 0));
  PS2Object sys = PI::DictCreate(root, 10), glob = PI::DictCreate(root, 10), user = PI::DictCreate(root, 10);
  for (const PS2Object &d : {sys, glob, user}) PI::Begin(root, d);
  // The three bottom dictionaries are permanent: End refuses to pop when only they are left.
  EXPECT_EQ(dictstackunderflow, ErrorOf([&] { PI::End(root); }));
  // Register writes to the system dictionary and not to the current one, which is user here, so
  // the field is set first.
  root->systemDict = sys;
  PI::Register(root, Text("add"), PI::ObjectFromInt(1));
  PI::Register(root, Text("add"), PI::ObjectFromInt(2));  // the later value stays
  EXPECT_EQ(2, IntValue(PI::Load(root, Name(root, "add"))));
  PS2Object mine = PI::DictCreate(root, 2);
  PI::Begin(root, mine);  // grows the stack
  EXPECT_EQ(4u, root->dictCount);
  EXPECT_GE(root->dictStackSize, 4u);
  PI::Def(root, Name(root, "add"), PI::ObjectFromInt(3));
  EXPECT_EQ(3, IntValue(PI::Load(root, Name(root, "add"))));
  // Store replaces the value in the topmost dictionary that holds the name. That is mine, so the 2
  // in sys stays as it was.
  PI::Store(root, Name(root, "add"), PI::ObjectFromInt(4));
  EXPECT_EQ(4, IntValue(PI::DictGet(mine, Name(root, "add"))));
  EXPECT_EQ(2, IntValue(PI::DictGet(sys, Name(root, "add"))));
  PS2Object arr = PI::ArrayCreate(root, 6);
  // The dictionaries are copied from the bottom up, so the top one lands at index 3, and the
  // answer is the filled part: 4 of the 6 elements. An array of 3 is too short for them.
  PS2Object stack = PI::DictStack(root, arr);
  EXPECT_EQ(4u, Length(stack));
  EXPECT_TRUE(Same(mine, PI::ArrayGet(arr, 3)));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::DictStack(root, PI::ArrayCreate(root, 3)); }));
  PI::DictSetAccess(root, mine, readOnly);
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::Def(root, Name(root, "z"), nullObject); }));
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::Undef(root, mine, Name(root, "add")); }));
  PI::ClearDictStack(root);
  EXPECT_EQ(3u, root->dictCount);
  EXPECT_TRUE(Same(user, root->currentDict));
  // With mine popped, its value 4 no longer hides the one in sys.
  EXPECT_EQ(2, IntValue(PI::Load(root, Name(root, "add"))));
  EXPECT_EQ(undefined, ErrorOf([&] { PI::Load(root, Name(root, "nothing")); }));
  EXPECT_TRUE(IsNil(PI::LoadNoError(root, Name(root, "nothing"))));
}

TEST(PS2Dicts, RandomOperationsAgainstAReferenceMap) {
  // The fixed seed repeats the same operations on each run with the same library, so a failure can
  // be reproduced.
  std::mt19937 rng(58);
  auto rnd = [&](INT lo, INT hi) { return std::uniform_int_distribution<INT>(lo, hi)(rng); };
  PS2Root root = PS2Test::BareRoot({}, PS2VM::VMcreate(0, 0));
  PS2Object d = PI::DictCreate(root, 0);
  std::map<std::string, INT> model;
  for (int op = 0; op < 100000; op++) {
    // Starts afresh every 20000 operations, with a capacity from 0 to 50. With 3001 possible keys,
    // each dictionary has to grow many times.
    if (op % 20000 == 0) {
      d = PI::DictCreate(root, static_cast<CARD>(rnd(0, 50)));
      model.clear();
    }
    std::string key = "k" + std::to_string(rnd(0, 3000));
    PS2Object k = rnd(0, 1) == 0 ? Name(root, key) : Str(root, key);
    // Half of the operations are puts and a quarter removals, so the dictionary tends to fill
    // while removed slots keep appearing.
    switch (rnd(0, 3)) {
      case 0:
      case 1: {
        INT v = rnd(0, 1000000);
        PI::DictPut(root, d, k, PI::ObjectFromInt(v));
        model[key] = v;
        break;
      }
      case 2:
        PI::DictRemove(root, d, k);
        model.erase(key);
        break;
      default: {
        PS2Object v = PI::DictGetNoError(d, k);
        auto it = model.find(key);
        if (it == model.end()) {
          ASSERT_TRUE(IsNil(v)) << key;
        } else {
          ASSERT_EQ(it->second, IntValue(v)) << key;
        }
        break;
      }
    }
    // Checking the length after each operation catches a key stored twice or a removal miscounted
    // at the step where it happens.
    ASSERT_EQ(model.size(), PI::DictLength(d));
  }
  std::map<std::string, INT> seen;
  PI::DictForAll(d, [&](PS2Object k, PS2Object v) {
    seen[PS2Test::S(PI::RopeFromName(k))] = IntValue(v);
  });
  EXPECT_EQ(model, seen);
}

TEST(PS2Dicts, GrowthToTheLargestTableThenDictfull) {
  PS2Root root = PS2Test::BareRoot({}, PS2VM::VMcreate(0, 0));
  PS2Object d = PI::DictCreate(root, 0);
  for (INT i = 0; i < 65536; i++) PI::DictPut(root, d, PI::ObjectFromInt(i), PI::ObjectFromInt(i));
  EXPECT_EQ(65536u, PI::DictLength(d));
  EXPECT_EQ(65536u, PI::DictMaxLength(d));
  // The key must be a new one: at 65536 entries only an insertion that needs another slot fails.
  // Asking for a larger dictionary at creation raises limitcheck instead.
  EXPECT_EQ(dictfull, ErrorOf([&] { PI::DictPut(root, d, PI::ObjectFromInt(-1), nullObject); }));
  PI::DictPut(root, d, PI::ObjectFromInt(7), PI::ObjectFromInt(70));  // replacing still works
  EXPECT_EQ(70, IntValue(PI::DictGet(d, PI::ObjectFromInt(7))));
  EXPECT_EQ(65535, IntValue(PI::DictGet(d, PI::ObjectFromInt(65535))));
  EXPECT_EQ(limitcheck, ErrorOf([&] { PI::DictCreate(root, 65537); }));
}

}  // namespace
