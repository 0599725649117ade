// Names and dictionaries: unique names, the one-character table, the byte
// hash against a model of its seeded table, dictionary capacities and key
// rules, the restore records of puts, lazy bodies, the dictionary stack, and
// random sequences against a model dictionary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "PSTestShell.h"
#include "PSVM.h"

namespace {

using namespace PSPrelude;
using PSTest::Chars;
using PSTest::ErrorOf;

// Takes the length from the std::string and not from a terminator, so empty strings and embedded
// zero bytes pass through. Tests use it where a key must start out as a string object.
PSObject Str(Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}
PSObject Name(Root root, const std::string &s) {
  return PI::NameFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

// Checks that the same characters give the same name whichever way it is made, that one-character
// names bypass the hash chains, and that names sharing a bucket stay apart.
TEST(PSNames, NamesAreUnique) {
  Root root = PSTest::BareRoot();
  PSObject abc = Name(root, "abc");
  EXPECT_TRUE(Same(abc, PI::NameFromString(root, Str(root, "abc"))));
  EXPECT_TRUE(Same(abc, PI::NameFromText(root, PI::TextFromChars("abc"))));
  EXPECT_EQ(3u, PI::NameLength(abc));
  // A name does not share the string it was made from.
  PSObject s = Str(root, "xyz");
  // The name is made before the string is changed. If it shared the string's characters, the put
  // of q below would turn its text into qyz.
  PSObject xyz = PI::NameFromString(root, s);
  PI::StringPut(root, s, 0, 'q');
  EXPECT_EQ("xyz", Chars(PI::NameRecord(xyz)->text));

  PSObject a = Name(root, "a");
  // The hash of a one-character name is the character's own code, so a would fall in bucket 97.
  // The loop below walks that whole chain to show that the name is held in charNames instead.
  EXPECT_EQ(97u, PI::NameRecord(a)->hash);
  EXPECT_TRUE(Same(a, root->charNames['a']));
  EXPECT_EQ(readOnly, Access(PI::NameRecord(a)->text));
  for (NameCacheEntryRep *e = root->nameCache->buckets[97]; e != nullptr; e = e->next) EXPECT_FALSE(Same(e->name, a));
  PSObject empty = PI::NameFromString(root, Str(root, ""));
  EXPECT_EQ(0u, PI::NameRecord(empty)->hash);
  // The empty name hashes to 0 and must head bucket 0 here, since new entries go to the front and
  // no other name has been made in between.
  EXPECT_TRUE(Same(empty, root->nameCache->buckets[0]->name));
  EXPECT_TRUE(Same(empty, Name(root, "")));

  // Two names in one bucket are both found, the later one first in the chain.
  std::map<CARD, std::string> byBucket;
  std::string first, second;
  // With 2048 buckets, two of the first 2049 candidates must collide, so the loop ends. The
  // candidates are only hashed, not made into names, so the name cache is untouched until the pair
  // is known.
  for (int i = 0; second.empty(); i++) {
    std::string n = "k" + std::to_string(i);
    CARD b = PI::RawHash(reinterpret_cast<const uint8_t *>(n.data()), 0, static_cast<CARD>(n.size())) % 2048;
    // emplace leaves an existing entry alone and returns it, so on a collision the iterator still
    // holds the earlier name of that bucket.
    auto [it, added] = byBucket.emplace(b, n);
    if (!added) {
      first = it->second;
      second = n;
    }
  }
  // The order matters: n1 is made first, so n2 ends up at the head of the chain and finding n1
  // again has to step past it.
  PSObject n1 = Name(root, first), n2 = Name(root, second);
  CARD bucket = PI::NameRecord(n1)->hash % 2048;
  EXPECT_TRUE(Same(n2, root->nameCache->buckets[bucket]->name));
  EXPECT_TRUE(Same(n1, Name(root, first)));
  EXPECT_TRUE(Same(n2, Name(root, second)));
  EXPECT_EQ("ab", PSTest::S(PI::RopeFromName(Name(root, "ab"))));
}

TEST(PSNames, NamesAreCharged) {
  PSVM::VMrep vm = PSVM::VMcreate(0, 0);
  Root root = PSTest::BareRoot({}, vm);
  // Read after the root is built, so that its own allocations stay out of the differences below.
  CARD before = PSVM::GetAlloc(vm);
  Name(root, "abcde");  // string 12, name 12, entry 8
  EXPECT_EQ(32u, PSVM::GetAlloc(vm) - before);
  // Asking again for a known name adds nothing, so the total must stay at 12 + 12 + 8 = 32.
  Name(root, "abcde");
  Name(root, "z");  // one-character names come straight from the heap
  EXPECT_EQ(32u, PSVM::GetAlloc(vm) - before);
}

// Hashes 10004 keys, four fixed and the others random with a fixed seed, and compares each result
// as decimal text with the model's answer.
TEST(PSNames, RawHashAgreesWithTheModel) {
  std::mt19937 rng(5);
  std::vector<std::string> keys = {"", "\x01\x02", "a", "abc"};
  for (int i = 0; i < 10000; i++) {
    std::string k(std::uniform_int_distribution<int>(0, 40)(rng), '\0');
    for (char &c : k) c = static_cast<char>(rng());
    keys.push_back(k);
  }
  std::ostringstream in;
  for (const std::string &k : keys) {
    // An empty key is sent as a dash, because its hex form would be a blank line.
    if (k.empty()) in << "-";
    // The unsigned type keeps the shift from extending a sign: byte 0xAB must give index 10 and
    // then 11, written as ab.
    for (unsigned char c : k) in << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    in << "\n";
  }
  std::vector<std::string> model = PSTest::RunLines(PSTest::Model("rawhash"), in.str());
  // The counts must agree before the loop pairs keys and answers by index.
  ASSERT_EQ(keys.size(), model.size());
  for (size_t i = 0; i < keys.size(); i++) {
    CARD h = PI::RawHash(reinterpret_cast<const uint8_t *>(keys[i].data()), 0, static_cast<CARD>(keys[i].size()));
    ASSERT_EQ(model[i], std::to_string(h)) << "key " << i;
  }
  // A window past the start of its bytes hashes as its own characters.
  const uint8_t bytes[] = {'x', 'a', 'b'};
  // Both calls cover the characters a and b, once from a moved pointer and once through a start of
  // 1, so the hash may not depend on the position in the buffer.
  EXPECT_EQ(PI::RawHash(bytes + 1, 0, 2), PI::RawHash(bytes, 1, 2));
}

// Collects the warnings passed to Note, one line each. It is shared by several tests, so each
// clears it before installing the spy.
std::string noted;
void Note(ROPE where, ROPE what) { noted += PSTest::S(where) + ": " + PSTest::S(what) + "\n"; }

int realized;
// Realize is given no root, so a test must set this before the first use of a lazy dictionary.
Root lazyRoot;
// Builds an ordinary dictionary with one entry and hands over its body. The counter shows how many
// times a body was asked for.
DictBody Realize(PSObject) {
  realized++;
  PSObject d = PI::DictCreate(lazyRoot, 2);
  PI::DictPut(lazyRoot, d, PI::NameFromChars(lazyRoot, "FontName", 8), trueObject);
  return PI::DictBodyOf(d);
}

TEST(PSDicts, CapacitiesAndKeyRules) {
  Root root = PSTest::BareRoot();
  PSObject d4 = PI::DictCreate(root, 4);
  for (INT k = 0; k < 4; k++) PI::DictPut(root, d4, PI::ObjectFromInt(k + 10), PI::ObjectFromInt(k));
  EXPECT_EQ(dictfull, ErrorOf([&] { PI::DictPut(root, d4, PI::ObjectFromInt(99), nullObject); }));
  // ErrorOf gives -1 when nothing is raised. Replacing the value of key 12 works in a full
  // dictionary because the length stays 4; only a new key such as 99 needs room.
  EXPECT_EQ(-1, ErrorOf([&] { PI::DictPut(root, d4, PI::ObjectFromInt(12), PI::ObjectFromInt(7)); }));
  EXPECT_EQ(7, IntValue(PI::DictGet(d4, PI::ObjectFromInt(12))));
  EXPECT_EQ(4u, PI::DictLength(d4));
  // Table sizes here are powers of two and at least 4, while the limit on entries stays as
  // requested: 5 gives a table of 8 but a maximum length of 5. The table value of the limitcheck
  // row is not read.
  struct Size {
    CARD n, table;
    INT error;
  } sizes[] = {{5, 8, -1}, {0, 4, -1}, {4, 4, -1}, {32768, 32768, -1}, {32769, 0, limitcheck}, {3, 4, -1}};
  for (const Size &s : sizes) {
    PSObject d;
    EXPECT_EQ(s.error, ErrorOf([&] { d = PI::DictCreate(root, s.n); })) << s.n;
    if (s.error < 0) {
      EXPECT_EQ(s.table, TableSize(PI::DictBodyOf(d))) << s.n;
      EXPECT_EQ(s.n, PI::DictMaxLength(d));
    }
  }
  // Capacity 0 still has a table of 4, yet the first put must fail, so the limit is the requested
  // capacity and not the free slots.
  EXPECT_EQ(dictfull, ErrorOf([&] { PI::DictPut(root, PI::DictCreate(root, 0), trueObject, trueObject); }));

  PSObject d = PI::DictCreate(root, 10);
  PI::DictPut(root, d, PI::ObjectFromInt(1), PI::ObjectFromInt(100));
  // Integer 1 and real 1.0 are different keys, but a real 0.0 is found again as integer 0.
  EXPECT_FALSE(PI::Known(d, PI::ObjectFromReal(1.0f)));
  PI::DictPut(root, d, PI::ObjectFromReal(0.0f), PI::ObjectFromInt(5));
  EXPECT_EQ(5, IntValue(PI::DictGet(d, PI::ObjectFromInt(0))));
  // A string key is stored as the name with the same characters. It can then be found by name,
  // string, executable name or text, and the enumeration below must show no string among the keys.
  PI::DictPut(root, d, Str(root, "abc"), PI::ObjectFromInt(6));
  EXPECT_TRUE(PI::Known(d, Name(root, "abc")));
  EXPECT_TRUE(PI::Known(d, Str(root, "abc")));
  EXPECT_TRUE(PI::Known(d, PI::CvX(Name(root, "abc"))));
  EXPECT_EQ(6, IntValue(PI::DictGetText(d, PI::TextFromChars("abc"))));
  PI::DictForAll(d, [&](PSObject k, PSObject) { EXPECT_NE(stringType, TypeOf(k)); });
  // An execute-only string cannot serve as a key, for lookup or for storing; both raise
  // invalidaccess.
  PSObject hidden = PI::StringSetAccess(Str(root, "abc"), executeOnly);
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::Known(d, hidden); }));
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::DictPut(root, d, hidden, nullObject); }));
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::DictPut(root, d, nullObject, nullObject); }));
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::Known(d, nullObject); }));
  // Marks, saves, arrays and dictionaries are keys too.
  PSObject arr = PI::ArrayCreate(root, 2);
  PI::DictPut(root, d, markObject, PI::ObjectFromInt(1));
  PI::DictPut(root, d, arr, PI::ObjectFromInt(2));
  EXPECT_TRUE(PI::Known(d, markObject));
  // An interval over the whole array is the same key as the array itself, while a new array of
  // equal length is not: arrays match by identity, not by contents.
  EXPECT_TRUE(PI::Known(d, PI::ArrayGetInterval(arr, 0, 2)));
  EXPECT_FALSE(PI::Known(d, PI::ArrayCreate(root, 2)));

  noted.clear();
  PSDebug::Spy old = PSDebug::SetWarningSpy(ZM::ProcOf<&Note>());
  EXPECT_EQ(undefined, ErrorOf([&] { PI::DictGet(d, Name(root, "nothere")); }));
  EXPECT_EQ(undefined, ErrorOf([&] { PI::DictGetText(d, PI::TextFromChars("gone")); }));
  // The former spy is put back before the text is checked, so later tests do not report to Note.
  PSDebug::SetWarningSpy(old);
  EXPECT_EQ("RaiseUndefined: nothere\nRaiseUndefined: gone\n", noted);
}

// Sets saveLevel directly, then reads the record list of that level to see what each change would
// need to be undone.
TEST(PSDicts, PutsAfterSaveMakeRestoreRecords) {
  Root root = PSTest::BareRoot();
  PSObject d = PI::DictCreate(root, 4);
  for (INT k = 0; k < 4; k++) PI::DictPut(root, d, PI::ObjectFromInt(k), PI::ObjectFromInt(k));
  root->saveLevel = 1;
  // Lists the record kinds from the head of level 1, so the newest record comes first.
  auto records = [&] {
    std::vector<CARD> kinds;
    for (RestoreRecord r = root->restoreLists->heads[1]; r != nullptr; r = r->next) kinds.push_back(r->kind);
    return kinds;
  };
  for (INT k = 0; k < 3; k++) PI::DictPut(root, d, PI::ObjectFromInt(k), PI::ObjectFromInt(10 + k));
  PI::DictPut(root, d, PI::ObjectFromInt(0), PI::ObjectFromInt(20));  // same key, same level: no record
  EXPECT_EQ((std::vector<CARD>{restoreDictEntry, restoreDictEntry, restoreDictEntry}), records());
  // Two steps from the head is the oldest record, made when key 0 went from 0 to 10. It must hold
  // 0; the later change to 20 added no record.
  EXPECT_EQ(0, IntValue(root->restoreLists->heads[1]->next->next->entry.value));
  PI::DictPut(root, d, PI::ObjectFromInt(3), PI::ObjectFromInt(13));  // fourth in a table of 4: the whole body
  EXPECT_EQ((std::vector<CARD>{restoreDict, restoreDictEntry, restoreDictEntry, restoreDictEntry}), records());
  auto *copy = static_cast<DictBody>(root->restoreLists->heads[1]->copy);
  // Once the whole body is recorded for level 1, the count of single entries starts again at 0 and
  // further puts at that level, like the one below, add no record.
  EXPECT_EQ(1u, DictSavedLevel(PI::DictBodyOf(d)));
  EXPECT_EQ(4u, DictBodyLength(copy));
  EXPECT_EQ(0u, PI::DictBodyOf(d)->elementSaveCount);
  PI::DictPut(root, d, PI::ObjectFromInt(2), PI::ObjectFromInt(0));
  EXPECT_EQ(4u, records().size());

  // A dictionary made at a level that was restored away cannot be begun.
  root->saveLevel = 2;
  PSObject late = PI::DictCreate(root, 1);
  root->saveLevel = 1;
  EXPECT_EQ(invalidrestore, ErrorOf([&] { PI::Begin(root, late); }));
  EXPECT_EQ(2u, root->dictCount);
  // Access changes record the body too, and the spare bodies recycle copies.
  root->saveLevel = 3;
  PSObject e = PI::DictCreate(root, 4);
  root->saveLevel = 4;
  // Freeing the copy makes it a spare body. The access change on e, made at level 3 and altered at
  // level 4, needs a copy of the same table size, so it must take this very one and leave the
  // spare slot empty.
  PI::FreeDict(root, copy);
  PI::DictSetAccess(root, e, readOnly);
  EXPECT_EQ(copy, root->restoreLists->heads[4]->copy);
  EXPECT_EQ(nullptr, root->spareDicts[0]);
}

TEST(PSDicts, CopyLazyBodiesAndTheStack) {
  Root root = PSTest::BareRoot({.dictStack = 4});
  PSObject src = PI::DictCreate(root, 3);
  PI::DictPut(root, src, Name(root, "k"), trueObject);
  PI::DictSetAccess(root, src, readOnly);
  PSObject full = PI::DictCreate(root, 3);
  PI::DictPut(root, full, Name(root, "x"), trueObject);
  // The target of a copy must be empty. It must also have room for the source's entries, not for
  // its capacity: a target of 1 is enough for src, which holds 1 of 3.
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::DictCopy(root, full, src); }));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::DictCopy(root, PI::DictCreate(root, 0), src); }));
  PSObject dst = PI::DictCopy(root, PI::DictCreate(root, 1), src);
  EXPECT_TRUE(PI::Known(dst, Name(root, "k")));
  EXPECT_EQ(readOnly, PI::DictAccess(dst));

  // A lazy body is made once, on first use, and seen through every copy.
  realized = 0;
  lazyRoot = root;
  PSObject lazy = PI::DictCreateLazy(ZM::ProcOf<&Realize>());
  // The copy is taken before any body exists. The first lookup goes through it, and the lookup
  // through lazy must then find the same body without a second call of Realize.
  PSObject other = PI::CvX(lazy);
  EXPECT_EQ(0, realized);
  EXPECT_TRUE(PI::Known(other, Name(root, "FontName")));
  EXPECT_TRUE(PI::Known(lazy, Name(root, "FontName")));
  EXPECT_EQ(1, realized);
  EXPECT_TRUE(PI::Eq(lazy, other));

  // The stack: systemdict and userdict stay; Def needs an unlimited dictionary.
  EXPECT_EQ(dictstackunderflow, ErrorOf([&] { PI::End(root); }));
  PI::Def(root, Name(root, "u"), PI::ObjectFromInt(1));
  PI::DictPut(root, root->systemDict, Name(root, "s"), PI::ObjectFromInt(2));
  PI::Begin(root, src);
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::Def(root, Name(root, "v"), nullObject); }));
  // The search meets k in src, which is on top and read-only, so the store fails there. The name s
  // below is in neither src nor userdict, so it is changed in systemdict.
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::Store(root, Name(root, "k"), nullObject); }));
  PI::Store(root, Name(root, "s"), PI::ObjectFromInt(3));  // found in systemdict
  EXPECT_EQ(3, IntValue(PI::DictGet(root->systemDict, Name(root, "s"))));
  PI::Begin(root, dst);
  // systemdict, userdict, src and dst fill the stack of 4. The refused fifth leaves dst on top.
  EXPECT_EQ(dictstackoverflow, ErrorOf([&] { PI::Begin(root, dst); }));
  EXPECT_TRUE(Same(dst, root->currentDict));
  PI::WhereResult w = PI::Where(root, Name(root, "u"));
  EXPECT_TRUE(w.found);
  EXPECT_TRUE(Same(root->userDict, w.dict));
  w = PI::Where(root, Name(root, "none"));
  EXPECT_FALSE(w.found);
  EXPECT_TRUE(IsNil(PI::LoadNoError(root, Name(root, "none"))));
  EXPECT_EQ(undefined, ErrorOf([&] { PI::Load(root, Name(root, "none")); }));
  EXPECT_TRUE(Same(trueObject, PI::Load(root, Name(root, "k"))));  // dst's own copy, on top
  PSObject a = PI::ArrayCreate(root, 6);
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::DictStack(root, PI::ArrayCreate(root, 3)); }));
  // The result covers just the 4 slots used out of 6, with the bottom of the stack first.
  PSObject st = PI::DictStack(root, a);
  EXPECT_EQ(4u, Length(st));
  EXPECT_TRUE(Same(root->systemDict, PI::ArrayGet(st, 0)));
  EXPECT_TRUE(Same(dst, PI::ArrayGet(st, 3)));
  PI::End(root);
  EXPECT_TRUE(Same(src, root->currentDict));
  // Begin notes a dictionary from a restored level.
  noted.clear();
  PSDebug::Spy old = PSDebug::SetWarningSpy(ZM::ProcOf<&Note>());
  // The stack holds 3 of 4 here, so the level, not the depth, is what makes Begin fail.
  root->saveLevel = 1;
  PSObject late = PI::DictCreate(root, 1);
  root->saveLevel = 0;
  EXPECT_EQ(invalidrestore, ErrorOf([&] { PI::Begin(root, late); }));
  PSDebug::SetWarningSpy(old);
  EXPECT_EQ("Begin: invalid level found\n", noted);
}

// Random put/get/known/forall sequences against the model dictionary of
// PSTestModels.py.
TEST(PSDicts, RandomSequencesAgainstAModel) {
  Root root = PSTest::BareRoot();
  std::mt19937 rng(3);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Nine integers, six reals and eight names give at most 23 distinct keys, so small capacities
  // run into dictfull while those of 23 and more cannot.
  const char *names[] = {"a", "bb", "ccc", "dd", "e", "font", "x1", "x2"};
  const REAL reals[] = {0.0f, -0.0f, 1.0f, 2.5f, 3.0f, -1.0f};
  std::ostringstream script;
  std::vector<std::string> ours;
  PSObject d;
  for (int op = 0; op < 10000; op++) {
    // Starts a new dictionary every 200 operations, 50 in all. This script line adds no entry to
    // ours, so the model must not answer it either.
    if (op % 200 == 0) {
      CARD cap = static_cast<CARD>(pick(0, 30));
      d = PI::DictCreate(root, cap);
      script << "new " << cap << "\n";
    }
    PSObject key;
    std::string label;
    switch (pick(0, 3)) {
      case 0: {
        INT v = pick(-2, 6);
        key = PI::ObjectFromInt(v);
        label = "i" + std::to_string(v);
        break;
      }
      case 1: {
        REAL r = reals[pick(0, 5)];
        key = PI::ObjectFromReal(r);
        std::ostringstream h;
        // The bit pattern in hex keeps -0.0 apart from 0.0 in the script.
        h << "r" << std::hex << RealBits(r);
        label = h.str();
        break;
      }
      case 2: {
        const char *n = names[pick(0, 7)];
        key = Name(root, n);
        label = std::string("n") + n;
        break;
      }
      default: {
        // Strings draw on the same texts as names but carry their own label, so the model has to
        // treat both as one key as well.
        const char *n = names[pick(0, 7)];
        key = Str(root, n);
        label = std::string("s") + n;
        break;
      }
    }
    switch (pick(0, 4)) {
      case 0:
      case 1: {
        INT v = pick(0, 999);
        script << "put " << label << " v" << v << "\n";
        INT e = ErrorOf([&] { PI::DictPut(root, d, key, PI::ObjectFromInt(v)); });
        // Only dictfull is an expected failure; another error becomes a word of its own and shows
        // up as a mismatch.
        ours.push_back(e == dictfull ? "dictfull" : (e == -1 ? "ok" : "error"));
        break;
      }
      case 2: {
        script << "get " << label << "\n";
        PSObject v = PI::DictGetNoError(d, key);
        ours.push_back(IsNil(v) ? "undefined" : "v" + std::to_string(IntValue(v)));
        break;
      }
      case 3:
        script << "known " << label << "\n";
        ours.push_back(PI::Known(d, key) ? "true" : "false");
        break;
      default: {
        script << "forall\n";
        std::vector<std::string> values;
        PI::DictForAll(d, [&](PSObject, PSObject v) { values.push_back("v" + std::to_string(IntValue(v))); });
        // Table order is not part of the comparison, so the values are sorted, as text: v10 comes
        // before v9.
        std::sort(values.begin(), values.end());
        std::string line;
        for (const std::string &v : values) line += (line.empty() ? "" : " ") + v;
        ours.push_back(values.empty() ? "-" : line);
        break;
      }
    }
  }
  std::vector<std::string> model = PSTest::RunLines(PSTest::Model("dict"), script.str());
  ASSERT_EQ(ours.size(), model.size());
  // The index counts answers, not script lines, since the lines starting a new dictionary have
  // none.
  for (size_t i = 0; i < ours.size(); i++) ASSERT_EQ(model[i], ours[i]) << "operation " << i;
}

}  // namespace
