// Save and restore: levels and their limit, the stack checks, undo of arrays,
// strings, dictionaries and files, the collection trigger of file records,
// records of dead objects, stale save objects, local-VM programs against
// Ghostscript, and a soak of random programs against a reference model.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Restore.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "PS2VM.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "SystemSwitch.h"
#include "WeakLinks.h"

namespace {

using PS2Test::ErrorOf;

using namespace PS2Prelude;
namespace PR = PS2Restore;
using PS2Test::PsRun;


PS2Object Str(PS2Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}
std::string Bytes(PS2Object s) {
  return std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), Length(s));
}
PS2Object Name(PS2Root root, const std::string &s) {
  return PI::NameFromChars(root, s.data(), static_cast<CARD>(s.size()));
}
PR::RestoreStack Stack(PS2Root root) { return static_cast<PR::RestoreStack>(root->restoreStack); }

// Notes of the warning spy while body runs.
template <class F>
std::string Notes(F &&body) {
  IO::STREAM spy = IO::ROS();
  PS2Debug::SetWarningSpy(spy);
  body();
  PS2Debug::SetWarningSpy(nullptr);
  return PS2Test::S(IO::RopeFromROS(spy));
}

// ---- levels ----

// Back to level 0 with empty stacks after a refused restore.
void Reset(PS2Root root) {
  root->opCount = 0;
  PI::ClearDictStack(root);
  if (root->saveLevel > 0) PR::Restore(root, 0);
}

TEST(PS2SaveRestore, SixtyThreeLevelsThenLimitcheck) {
  PS2Root root = PS2Test::BareRoot();
  for (CARD i = 0; i < 62; i++) ASSERT_EQ(i, PR::Save(root));
  EXPECT_EQ(62u, PR::Save(root));  // at level 62 save succeeds and returns 62
  std::string notes = Notes([&] { EXPECT_EQ(limitcheck, ErrorOf([&] { PR::Save(root); })); });
  EXPECT_EQ(" {in Save/Restore, Save, level 63 is too deep}\n", notes);
  EXPECT_EQ(63u, root->saveLevel);
  PR::Restore(root, 0);
  EXPECT_EQ(0u, root->saveLevel);
  // The same through the operators.
  PS2Root ps = PS2Test::LanguageRoot();
  EXPECT_EQ("Elimitcheck", PsRun(ps, "63 { save pop } repeat save"));
  EXPECT_EQ(63u, ps->saveLevel);
}

TEST(PS2SaveRestore, SaveObjectsOfUndoneLevelsAreRefused) {
  PS2Root root = PS2Test::LanguageRoot();
  // A save whose level was restored already, and one of a level that was
  // restored and opened again by a newer save (the same level number).
  // (A save kept by def is undefined again after its restore: the def was
  // made after the save.)
  EXPECT_EQ("Einvalidrestore", PsRun(root, "save dup restore restore"));
  EXPECT_EQ("Einvalidrestore", PsRun(root, "save dup restore save pop restore"));
  EXPECT_EQ(1u, root->saveLevel);
  EXPECT_EQ("i1", PsRun(root, "save 1 exch restore"));  // the newer one is good
  EXPECT_EQ(1u, root->saveLevel);
  EXPECT_EQ("Einvalidrestore", PsRun(root, "save dup save pop restore restore"));
  EXPECT_EQ(1u, root->saveLevel);
  EXPECT_EQ("Etypecheck", PsRun(root, "1 restore"));
  EXPECT_EQ("Estackunderflow", PsRun(root, "restore"));
  Reset(root);
}

TEST(PS2SaveRestore, NewerLocalObjectsOnTheStacks) {
  PS2Root root = PS2Test::LanguageRoot();
  std::string notes = Notes([&] { EXPECT_EQ("Einvalidrestore", PsRun(root, "save [1 2] exch restore")); });
  EXPECT_NE(std::string::npos, notes.find("Restore, bad ostack, index 0")) << notes;
  EXPECT_EQ(1u, root->saveLevel);  // nothing changed
  Reset(root);
  EXPECT_EQ("Einvalidrestore", PsRun(root, "save (ab) exch restore"));
  Reset(root);
  EXPECT_EQ("Einvalidrestore", PsRun(root, "save 1 dict exch restore"));
  Reset(root);
  EXPECT_EQ("a1 i7 e", PsRun(root, "/old [7] def save old exch restore"));
  notes = Notes([&] { EXPECT_EQ("Einvalidrestore", PsRun(root, "save 1 dict begin restore")); });
  EXPECT_NE(std::string::npos, notes.find("Restore, bad dstack, index 3")) << notes;
  Reset(root);
  notes = Notes([&] { EXPECT_EQ("Einvalidrestore", PsRun(root, "save /s exch def { s restore 1 } exec")); });
  EXPECT_NE(std::string::npos, notes.find("Restore, bad estack")) << notes;
  Reset(root);
  // A save object of a newer level on the stack.
  EXPECT_EQ("Einvalidrestore", PsRun(root, "save save exch restore"));
  Reset(root);
  // The same array in global VM passes.
  PR::Save(root);
  PI::SetGlobal(root, true);
  PS2Object a = PI::ArrayCreate(root, 2);
  PI::SetGlobal(root, false);
  PI::Push(root, a);
  EXPECT_EQ(-1, ErrorOf([&] { PR::Restore(root, 0); }));
  EXPECT_EQ(0u, root->saveLevel);
  root->opCount = 0;
}

// ---- undo ----

TEST(PS2SaveRestore, AStringIsRecordedOnceInLevelOnesList) {
  PS2Root root = PS2Test::BareRoot();
  PS2Object s = Str(root, "level0");
  PR::Save(root);
  PR::Save(root);
  PI::StringPutInterval(root, s, 0, Str(root, "LEVEL2"));
  EXPECT_EQ(1u, PR::LevelCount(root, 1));
  EXPECT_EQ(0u, PR::LevelCount(root, 2));
  PR::Save(root);
  PI::StringPut(root, s, 0, 'X');
  EXPECT_EQ(1u, PR::RecordCount(root));
  PR::Restore(root, 2);
  EXPECT_EQ("XEVEL2", Bytes(s));  // undoing level 3 leaves its contents
  PR::Restore(root, 1);
  EXPECT_EQ("XEVEL2", Bytes(s));
  std::string notes = Notes([&] { PR::Restore(root, 0); });
  EXPECT_EQ("level0", Bytes(s));
  EXPECT_NE(std::string::npos, notes.find("Restore, string")) << notes;
  EXPECT_EQ(0u, SaveStamp(PI::StringBodyOf(s)->header));
  EXPECT_EQ(0u, PR::RecordCount(root));
}

TEST(PS2SaveRestore, ArraysAreRecordedOncePerLevel) {
  PS2Root root = PS2Test::BareRoot({}, PS2VM::VMcreate(0, 0));
  PS2Object a = PI::ArrayCreate(root, 4);
  for (CARD i = 0; i < 4; i++) PI::ArrayPut(root, a, i, PI::ObjectFromInt(static_cast<INT>(i)));
  CARD alloc0 = PS2VM::GetAlloc(root->vm);
  PR::Save(root);
  PI::ArrayPut(root, a, 0, PI::ObjectFromInt(10));
  PI::ArrayPut(root, a, 1, PI::ObjectFromInt(11));
  EXPECT_EQ(1u, PR::LevelCount(root, 1));
  EXPECT_GT(PS2VM::GetAlloc(root->vm), alloc0);  // the copy is charged
  PR::Save(root);
  PI::ArrayPutInterval(root, a, 2, PI::ArrayGetInterval(a, 0, 2));
  EXPECT_EQ(1u, PR::LevelCount(root, 2));
  PR::Restore(root, 1);
  EXPECT_EQ(11, IntValue(PI::ArrayGet(a, 1)));
  EXPECT_EQ(2, IntValue(PI::ArrayGet(a, 2)));
  EXPECT_EQ(1u, SaveStamp(PI::ArrayBodyOf(a)->header));
  PR::Restore(root, 0);
  for (CARD i = 0; i < 4; i++) EXPECT_EQ(static_cast<INT>(i), IntValue(PI::ArrayGet(a, i)));
  EXPECT_EQ(0u, SaveStamp(PI::ArrayBodyOf(a)->header));
  EXPECT_EQ(alloc0, PS2VM::GetAlloc(root->vm));  // the account is given back
  EXPECT_EQ(0u, PR::RecordCount(root));
}

TEST(PS2SaveRestore, DictionaryEntriesAndCountsComeBack) {
  PS2Root root = PS2Test::BareRoot();
  PS2Object d = PI::DictCreate(root, 4);
  PI::DictPut(root, d, Name(root, "a"), PI::ObjectFromInt(1));
  PI::DictPut(root, d, Name(root, "b"), PI::ObjectFromInt(2));
  PR::Save(root);
  PI::DictPut(root, d, Name(root, "c"), PI::ObjectFromInt(3));  // added
  PI::DictRemove(root, d, Name(root, "a"));                     // removed
  PI::DictPut(root, d, Name(root, "b"), PI::ObjectFromInt(20)); // changed
  EXPECT_EQ(2u, PI::DictLength(d));
  PR::Save(root);
  for (int i = 0; i < 10; i++) PI::DictPut(root, d, Name(root, "g" + std::to_string(i)), PI::ObjectFromInt(i));
  EXPECT_GT(PI::DictMaxLength(d), 4u);  // grown: the whole body was kept
  std::string notes = Notes([&] { PR::Restore(root, 1); });
  EXPECT_NE(std::string::npos, notes.find("Restore, whole dict")) << notes;
  EXPECT_EQ(2u, PI::DictLength(d));
  EXPECT_EQ(4u, PI::DictMaxLength(d));
  PR::Restore(root, 0);
  EXPECT_EQ(2u, PI::DictLength(d));
  EXPECT_EQ(1, IntValue(PI::DictGet(d, Name(root, "a"))));
  EXPECT_EQ(2, IntValue(PI::DictGet(d, Name(root, "b"))));
  EXPECT_TRUE(IsNil(PI::DictGetNoError(d, Name(root, "c"))));
  // Changes after the restore go in place again, as at level 0.
  PI::DictPut(root, d, Name(root, "a"), PI::ObjectFromInt(5));
  EXPECT_EQ(5, IntValue(PI::DictGet(d, Name(root, "a"))));
}

TEST(PS2SaveRestore, FilesAreClosedAtTheirLevel) {
  PS2Root root = PS2Test::BareRoot();
  auto open = [&](bool local) {
    PS2Object f = PI::FileFromStream(root, false, IO::RIS(Rope::FromCString("x")), nullptr, false);
    if (local) f.header = (f.header & ~(3u << 29)) | (vmLocal << 29);
    PR::AddFile(root, f);
    return f;
  };
  PR::Save(root);
  PR::Save(root);
  PR::Save(root);
  PS2Object local = open(true), global = open(false);
  EXPECT_EQ(1u, PR::LevelCount(root, 3));
  EXPECT_EQ(1u, PR::LevelCount(root, 1));
  PR::Restore(root, 2);
  EXPECT_FALSE(PI::Status(local));
  EXPECT_TRUE(PI::Status(global));
  PR::Restore(root, 1);
  EXPECT_TRUE(PI::Status(global));
  PR::Restore(root, 0);
  EXPECT_FALSE(PI::Status(global));
}

TEST(PS2SaveRestore, TheFileRecordAfterAddFileGCForcesARecount) {
  PS2Root root = PS2Test::BareRoot();
  PR::Save(root);
  // (Held in a collected array: the collector does not see std containers.)
  PS2Object files = PI::ArrayCreate(root, 800);
  for (CARD i = 0; i < 800; i++) {
    PI::ArrayPut(root, files, i, PI::FileFromStream(root, false, IO::RIS(Rope::FromCString("x")), nullptr, false));
    PR::AddFile(root, PI::ArrayGet(files, i));
  }
  EXPECT_EQ(800u, Stack(root)->openFiles);
  for (CARD i = 0; i < 500; i++) PI::CloseFile(PI::ArrayGet(files, i));
  EXPECT_EQ(800u, Stack(root)->openFiles);
  PS2Object last = PI::FileFromStream(root, false, IO::RIS(Rope::FromCString("x")), nullptr, false);
  std::string notes = Notes([&] { PR::AddFile(root, last); });
  EXPECT_EQ(301u, Stack(root)->openFiles);  // the 801st: collection, Check, recount
  EXPECT_NE(std::string::npos, notes.find("Check, level 1, count 801")) << notes;
  PR::Restore(root, 0);
  EXPECT_FALSE(PI::Status(last));
  EXPECT_FALSE(PI::Status(PI::ArrayGet(files, 799)));
}

// Files a job keeps open survive the collection: the next one waits until
// the records have doubled, so 3200 files held open cost two collections
// (at the 801st and the 1602nd record), not one per open past the 800th.
TEST(PS2SaveRestore, FilesHeldOpenAreCollectedForOncePerDoubling) {
  PS2Root root = PS2Test::BareRoot();
  PR::Save(root);
  const CARD n = 3200;
  PS2Object files = PI::ArrayCreate(root, n);
  std::string notes = Notes([&] {
    for (CARD i = 0; i < n; i++) {
      PI::ArrayPut(root, files, i, PI::FileFromStream(root, false, IO::RIS(Rope::FromCString("x")), nullptr, false));
      PR::AddFile(root, PI::ArrayGet(files, i));
    }
  });
  size_t checks = 0;
  for (size_t at = notes.find("Check, level"); at != std::string::npos; at = notes.find("Check, level", at + 1)) checks++;
  EXPECT_EQ(2u, checks) << notes.substr(0, 400);
  EXPECT_EQ(n, Stack(root)->openFiles);
  // Closed and dropped, the files no longer hold the next collection back.
  for (CARD i = 0; i < n; i++) {
    PR::DropFile(root, PI::ArrayGet(files, i));
    PI::CloseFile(PI::ArrayGet(files, i));
  }
  EXPECT_EQ(0u, Stack(root)->openFiles);
  notes = Notes([&] {
    for (CARD i = 0; i <= 800; i++)
      PR::AddFile(root, PI::FileFromStream(root, false, IO::RIS(Rope::FromCString("x")), nullptr, false));
  });
  EXPECT_NE(std::string::npos, notes.find("Check, level 1")) << notes.substr(0, 400);
  PR::Restore(root, 0);
  EXPECT_EQ(0u, Stack(root)->openFiles);
}

TEST(PS2SaveRestore, CheckWithoutRecordsNotesNothing) {
  PS2Root root = PS2Test::BareRoot();
  EXPECT_EQ("", Notes([&] { PR::Check(root); }));
  PR::Save(root);
  EXPECT_EQ("", Notes([&] { PR::Check(root); }));
  // Clearing (the instance goes away) drops every record.
  PR::AddArray(root, PI::ArrayCreate(root, 2));
  PR::AddParams(root, {1, 2, 3});
  EXPECT_EQ(" {in Save/Restore, Clear, count 2}\n", Notes([&] { PR::ClearRestoreStack(Stack(root)); }));
  EXPECT_EQ(0u, PR::RecordCount(root));
  EXPECT_EQ(0u, PR::LevelCount(root, 1));
}

// A store through an interval (or any other view of the body) is undone
// even when the view itself died before the restore.
PS2Object deadView;
TEST(PS2SaveRestore, AStoreThroughADeadIntervalIsUndone) {
  PS2Root root = PS2Test::BareRoot();
  PS2Object a = PI::ArrayCreate(root, 5);
  PS2Object s = Str(root, "abcde");
  PS2Object d = PI::DictCreate(root, 3);
  PI::DictPut(root, d, Name(root, "k"), PI::ObjectFromInt(1));
  PR::Save(root);
  [&]() __attribute__((noinline)) {
    PI::ArrayPut(root, PI::CvX(PI::ArrayGetInterval(a, 1, 2)), 0, PI::ObjectFromInt(99));
    PI::StringPutInterval(root, PI::StringSetAccess(PI::StringGetInterval(s, 2, 2), unlimited), 0, Str(root, "XY"));
    PI::DictPut(root, PI::CvX(d), Name(root, "k"), PI::ObjectFromInt(2));
  }();
  for (int i = 0; i < 3; i++) SafeStorage::ReclaimCollectibleObjects();
  PR::Check(root);
  EXPECT_EQ(3u, PR::RecordCount(root));  // the bodies live: nothing dropped
  PR::Restore(root, 0);
  EXPECT_EQ(nullType, TypeOf(PI::ArrayGet(a, 1)));
  EXPECT_EQ("abcde", Bytes(s));
  EXPECT_EQ(1, IntValue(PI::DictGet(d, Name(root, "k"))));
}

int told;
void Told(PS2Root, PS2Object o, REF) {
  if (IsNil(o)) told++;
}
std::vector<CARD> calls;
void Called(PS2Root r, PS2Object o, REF) { calls.push_back(IsNil(o) ? 99 : r->saveLevel); }

TEST(PS2SaveRestore, RecordsOfDeadObjectsAreDroppedAndCallbacksTold) {
  PS2Root root = PS2Test::BareRoot();
  PR::Save(root);
  told = 0;
  [&]() __attribute__((noinline)) {
    for (int i = 0; i < 200; i++) {
      PS2Object a = PI::ArrayCreate(root, 3);
      a = PI::ArrayCreate(root, 3);
      PR::AddArray(root, a);
      PR::AddOther(root, a, nullptr, ZM::ProcOf<&Told>());
    }
  }();
  EXPECT_EQ(400u, PR::RecordCount(root));
  for (int i = 0; i < 3; i++) SafeStorage::ReclaimCollectibleObjects();
  std::string notes = Notes([&] { PR::Check(root); });
  // Conservative scanning may keep a few alive; most are gone.
  EXPECT_LT(PR::RecordCount(root), 100u);
  EXPECT_GT(told, 150);
  EXPECT_NE(std::string::npos, notes.find("Check, RestoreItem pruned ")) << notes;
  for (PR::RestoreItem r = Stack(root)->lists[1]; r != nullptr; r = r->next) {
    EXPECT_NE(nullptr, WeakLinks::GetLink(r->link));
  }
}

TEST(PS2SaveRestore, PerLevelSettingsAndTheCallbacksOfALevel) {
  PS2Root root = PS2Test::BareRoot();
  PI::SetGlobal(root, true);
  PR::Save(root);
  EXPECT_EQ(vmGlobal, CurrentVMMode(root));  // copied to the new level
  PI::SetGlobal(root, false);
  calls.clear();
  PS2Object d = PI::DictCreate(root, 1);
  PR::AddOther(root, d, nullptr, ZM::ProcOf<&Called>());
  PR::AddParams(root, {1, 2, 8});
  PR::Restore(root, 0);
  EXPECT_EQ(vmGlobal, CurrentVMMode(root));
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(0u, calls[0]);
  EXPECT_EQ(0u, PR::RecordCount(root));
}

// ---- local VM against Ghostscript ----

std::vector<std::string> LocalVMSnippets() {
  return {
      "[1 2 3] dup save exch 0 99 put restore",
      "[1 2 3] dup save exch dup 1 [7 8] putinterval pop restore",
      "[1 2 3] dup save exch 1 2 getinterval 0 (x) put restore",
      "/a [1 2 3] def save a 0 5 put save a 1 6 put restore a 2 7 put restore a",
      "/d 3 dict def d /a 1 put save d /a 2 put d /b 3 put restore d /a get d length",
      "/d 3 dict def d /a 1 put d /b 2 put save d /a undef restore d length d /a get",
      "/d 1 dict def save d /a 1 put d /b 2 put d /c 3 put restore d length d maxlength le",
      "/d 2 dict def d /x 1 put save d /y 2 put save d /z 3 put d length exch restore d length 3 -1 roll "
      "restore d length",
      "/v 1 def save /v 2 def /w 3 def restore v /w where",
      "save /q 5 def restore /q where",
      "save [1 2] exch restore",
      "save (ab) exch restore",
      "save 1 dict exch restore",
      "save dup restore restore",
      "save dup restore save pop restore",
      "save save exch restore",
      "1 restore",
      "/old [7 8] def save old exch restore",
      "save /s exch def [1 2 3] 0 1 2 { } for s restore",
      "[1 2 3] dup save 5 dict begin /k 1 def end exch 0 /z put restore",
      "/a [0 0 0] def save a 0 1 put save a 1 2 put save a 2 3 put restore restore a aload pop 4 -1 roll restore",
      "[[1] [2]] dup save exch 0 get 0 9 put restore",
      "/d 1 dict def save d readonly pop restore d wcheck",
      "/d 1 dict def save d /a 1 put d /b 2 put d readonly pop restore d wcheck d length",
      "/a [1 2] def save /a a readonly def restore a wcheck",
      "save 1 dict begin restore",  // last: gs keeps the dictionary on its stack
  };
}

TEST(PS2SaveRestore, LocalVMProgramsAgreeWithGhostscript) {
  if (!PS2Test::HaveGs()) GTEST_SKIP() << "no gs";
  std::vector<std::string> texts = LocalVMSnippets();
  std::vector<std::string> gs = PS2Test::GsRun(texts, false);
  ASSERT_EQ(texts.size(), gs.size());
  PS2Root root = PS2Test::LanguageRoot();
  for (size_t i = 0; i < texts.size(); i++) {
    EXPECT_EQ(gs[i], PsRun(root, texts[i])) << texts[i];
    Reset(root);  // ours starts each at level 0 (gs at the level it runs jobs)
  }
}

// Ghostscript leaves string contents as they are on restore; here a string
// made before the outermost save gets its contents back.
TEST(PS2SaveRestore, StringsComeBackAtTheOutermostRestore) {
  PS2Root root = PS2Test::LanguageRoot();
  for (const char *t : {"(abc) dup save exch 0 (xy) putinterval restore", "(abc) dup save exch 2 120 put restore",
                        "(abc) dup save exch 1 2 getinterval 0 (Q) putinterval restore",
                        "(abc) dup save exch 1 2 getinterval 0 (Q) putinterval save restore restore"}) {
    EXPECT_EQ("s616263", PsRun(root, t)) << t;
  }
  EXPECT_EQ("s616251", PsRun(root, "(abc) save exch save exch dup 2 (Q) putinterval exch restore exch pop"));
  EXPECT_EQ(1u, root->saveLevel);
  Reset(root);
}

// ---- soak against a reference model ----

// Objects made at various levels and their model contents.  Strings follow
// the recording rule: a string of level 0 is given back its contents of
// when level 1 was opened, and only when level 1 is restored.
struct Model {
  struct Obj {
    CARD kind;  // 0 array, 1 dict, 2 string
    CARD level;
    std::vector<INT> array;
    std::map<std::string, INT> dict;
    std::string string;
  };
  std::vector<Obj> objs;
};

TEST(PS2SaveRestore, RandomProgramsAgreeWithAReferenceModel) {
  PS2Root root = PS2Test::BareRoot({}, PS2VM::VMcreate(0, 0));
  std::mt19937 rng(4711);
  auto R = [&](CARD n) { return static_cast<CARD>(rng() % n); };
  // The live objects, kept in a collected array so the collector sees them.
  PS2Object pool = PI::ArrayCreate(root, 400);
  // Temporaries held outside VM, as the operand stack holds them: records of
  // their bodies die with them.
  constexpr CARD kTemps = 32;
  auto *temps = static_cast<PS2Object *>(ZM_NewObject(sizeof(PS2Object) * kTemps, ZM::TypeOf<PS2Object>()));
  CARD tempLevel[kTemps] = {};
  Model model;
  std::vector<Model> snapshots;  // the model as each level was opened
  std::vector<CARD> allocs;
  auto make = [&](CARD kind) {
    if (model.objs.size() >= 400) return;
    Model::Obj o{kind, root->saveLevel, {}, {}, {}};
    PS2Object v;
    if (kind == 0) {
      CARD n = 1 + R(12);
      v = PI::ArrayCreate(root, n);
      for (CARD i = 0; i < n; i++) {
        PI::ArrayPut(root, v, i, PI::ObjectFromInt(0));
        o.array.push_back(0);
      }
    } else if (kind == 1) {
      v = PI::DictCreate(root, 1 + R(4));
    } else {
      CARD n = 1 + R(12);
      o.string.assign(n, 'a');
      v = Str(root, o.string);
    }
    PI::ArrayPut(root, pool, static_cast<CARD>(model.objs.size()), v);
    model.objs.push_back(o);
  };
  auto key = [&]() { return std::string(1, static_cast<char>('a' + R(12))); };
  CARD programs = 10000, checks = 0, dropped = 0;
  for (CARD p = 0; p < programs; p++) {
    for (CARD step = 0, steps = 5 + R(40); step < steps; step++) {
      CARD op = R(100);
      if (op >= 88) {
        CARD i = R(kTemps);
        if (op < 90 || IsNil(temps[i])) {
          temps[i] = PI::ArrayCreate(root, 4);
          tempLevel[i] = root->saveLevel;
        } else if (op < 97) {
          PI::ArrayPut(root, temps[i], R(4), PI::ObjectFromInt(static_cast<INT>(op)));
        } else {
          temps[i] = PS2Object{};
        }
        continue;
      }
      if (model.objs.empty() || op < 8) {
        make(R(3));
        continue;
      }
      CARD k = R(static_cast<CARD>(model.objs.size()));
      Model::Obj &o = model.objs[k];
      PS2Object v = PI::ArrayGet(pool, k);
      INT x = static_cast<INT>(R(1000));
      if (op < 20 && root->saveLevel < 60) {
        snapshots.push_back(model);
        allocs.push_back(PS2VM::GetAlloc(root->vm));
        EXPECT_EQ(snapshots.size() - 1, PR::Save(root));
      } else if (op < 28 && root->saveLevel > 0) {
        CARD t = R(root->saveLevel);
        PR::Restore(root, t);
        Model back = snapshots[t];
        // Strings keep their contents unless level 1 was restored.
        for (size_t i = 0; i < back.objs.size(); i++)
          if (back.objs[i].kind == 2 && !(t == 0 && back.objs[i].level == 0))
            back.objs[i].string = model.objs[i].string;
        model = back;
        snapshots.resize(t);
        EXPECT_EQ(allocs[t], PS2VM::GetAlloc(root->vm));
        allocs.resize(t);
        for (CARD i = 0; i < kTemps; i++)
          if (tempLevel[i] > t) temps[i] = PS2Object{};
        // What was made after the restored save is dropped.
        for (CARD i = static_cast<CARD>(model.objs.size()); i < 400; i++) PI::ArrayPut(root, pool, i, nullObject);
        // The state equals the model's snapshot.
        for (size_t i = 0; i < model.objs.size(); i++) {
          const Model::Obj &m = model.objs[i];
          PS2Object w = PI::ArrayGet(pool, static_cast<CARD>(i));
          if (m.kind == 0) {
            for (size_t j = 0; j < m.array.size(); j++)
              ASSERT_EQ(m.array[j], IntValue(PI::ArrayGet(w, static_cast<CARD>(j)))) << p << " array " << i;
          } else if (m.kind == 1) {
            ASSERT_EQ(m.dict.size(), PI::DictLength(w)) << p << " dict " << i;
            for (const auto &e : m.dict) ASSERT_EQ(e.second, IntValue(PI::DictGet(w, Name(root, e.first))));
          } else {
            ASSERT_EQ(m.string, Bytes(w)) << p << " string " << i;
          }
          checks++;
        }
      } else if (o.kind == 0) {
        CARD n = static_cast<CARD>(o.array.size());
        CARD i = R(n);
        if (op < 60) {
          PI::ArrayPut(root, v, i, PI::ObjectFromInt(x));
          o.array[i] = x;
        } else {
          // Through an interval view (dropped at once), or putinterval.
          CARD c = 1 + R(n - i);
          PS2Object view = PI::ArrayGetInterval(v, static_cast<INT>(i), static_cast<INT>(c));
          PS2Object src = PI::ArrayCreate(root, c);
          for (CARD j = 0; j < c; j++) {
            PI::ArrayPut(root, src, j, PI::ObjectFromInt(x + static_cast<INT>(j)));
            o.array[i + j] = x + static_cast<INT>(j);
          }
          if (op < 80)
            PI::ArrayPutInterval(root, v, static_cast<INT>(i), src);
          else
            PI::ArrayPutInterval(root, view, 0, src);
        }
      } else if (o.kind == 1) {
        std::string kk = key();
        if (op < 70) {
          PI::DictPut(root, v, Name(root, kk), PI::ObjectFromInt(x));
          o.dict[kk] = x;
        } else {
          PI::DictRemove(root, v, Name(root, kk));
          o.dict.erase(kk);
        }
      } else {
        CARD n = static_cast<CARD>(o.string.size());
        CARD i = R(n), c = 1 + R(n - i);
        std::string t;
        for (CARD j = 0; j < c; j++) t += static_cast<char>('b' + R(20));
        if (op < 60 && c == 1) {
          PI::StringPut(root, v, i, static_cast<uint8_t>(t[0]));
        } else {
          PI::StringPutInterval(root, PI::StringGetInterval(v, static_cast<INT>(i), static_cast<INT>(c)), 0,
                                Str(root, t));
        }
        o.string.replace(i, c, t);
      }
    }
    if (p % 20 == 19) {
      SafeStorage::ReclaimCollectibleObjects();
      CARD before = PR::RecordCount(root);
      PR::Check(root);
      dropped += before - PR::RecordCount(root);
      // Check leaves no record of a dead object.
      for (CARD l = 0; l <= root->saveLevel; l++)
        for (PR::RestoreItem r = Stack(root)->lists[l]; r != nullptr; r = r->next) {
          ASSERT_TRUE(r->link == nullptr || WeakLinks::GetLink(r->link) != nullptr);
        }
    }
  }
  if (root->saveLevel > 0) PR::Restore(root, 0);
  EXPECT_EQ(0u, PR::RecordCount(root));
  EXPECT_GT(checks, 10000u);
  EXPECT_GT(dropped, 0u);  // records of dropped objects went
}

}  // namespace
