// The loader inside a thread world: zones, the load state with a test reader
// that defines and references symbols as its source says, data sources,
// archive libraries and the dynamic-library reader on a real library.
#include <gc/gc.h>
#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KRT_DataSource.h"
#include "KRT_GC.h"
#include "KRT_IL.h"
#include "KRT_ILRdrADotOut.h"
#include "KRT_ILRdrDLOpen.h"
#include "KRT_ILZone.h"
#include "TestOnce.h"
#include "TestTempDir.h"

namespace {

// ---- a reader for the tests ("Test") ----
// Its source is text, one directive a line:
//   D name offset      a global definition at offset in the file's segment
//   L name offset      a local definition
//   R name             a global reference
//   C name size        a common reference
// after a first line "#T"; anything else is refused (not fatal).
// Every file gets one zero-filled segment "data" of 64 bytes.
KRT_Res TestLoad(KRT_ILRdr r, KRT_DataSource ds, void *arg, KRT_ILSym_Entry *, KRT_ILLib *, const KRT_sigset_t *m,
                 KRT_WakeTime w) {
  // One byte is held back for the terminator written below, so at most 1023 bytes of source are
  // read.
  char text[1024];
  KRT_Res n = KRT_DataSource_GetData(ds, text, sizeof text - 1, m, w);
  if (n < 0) return n;
  text[n] = '\0';
  // A refusal leaves its reason in the loader's error message; several tests look for this exact
  // text there.
  if (strncmp(text, "#T\n", 3) != 0) {
    KRT_ILRdr_SetError(EINVAL, 0, "Test refuses");
    return -EINVAL;
  }
  // The file record comes first because the segment is allocated on it and the symbols then point
  // into that segment.
  KRT_IL_LoadedFile *f = KRT_ILRdr_CreateAndLinkLoadedFile(ds, r, arg);
  if (f == nullptr) return KRT_IL_GetERes();
  uint8_t flags = KRT_IL_SegContents_zero | KRT_IL_SegFlag_read | KRT_IL_SegFlag_write;
  KRT_IL_LoadedSegment *seg = KRT_ILRdr_AllocSegment(f, KRT_IL_SegName_data, KRT_IL_SegIndex_data, flags, 64, 0, m, w);
  if (seg == nullptr) return KRT_IL_GetERes();
  // strtok cuts the buffer in place and keeps its position in hidden static state, so nothing
  // called inside the loop may use strtok too.
  for (char *line = strtok(text, "\n"); line != nullptr; line = strtok(nullptr, "\n")) {
    char kind, name[64];
    unsigned long v = 0;
    // Two conversions are enough: "R alpha" gives 2 and leaves v at 0, "D beta 8" gives 3. The
    // width 63 leaves room in name for the terminator.
    if (line[0] == '#' || sscanf(line, "%c %63s %lu", &kind, name, &v) < 2) continue;
    KRT_ILSym_Entry *e = nullptr;
    if (kind == 'D' || kind == 'L') {
      uint32_t scope = kind == 'D' ? KRT_ILSym_global : KRT_ILSym_local;
      // The offset becomes an address inside this file's segment: "D beta 8" defines beta at the
      // segment's address plus 8.
      e = KRT_ILSym_SetDefined(KRT_ILSym_reloc | scope, name, KRT_ILSym_QUAL_DEFAULT, 0, seg->address + v, seg);
    } else if (kind == 'R') {
      e = KRT_ILSym_SetReferenced(KRT_ILSym_undef | KRT_ILSym_global, name, KRT_ILSym_QUAL_DEFAULT, 0);
    } else if (kind == 'C') {
      // The number of a C line is a size, not an offset; the commit later compares the sizes given
      // for one name.
      e = KRT_ILSym_SetReferenced(KRT_ILSym_common | KRT_ILSym_global, name, KRT_ILSym_QUAL_DEFAULT, (uint32_t)v);
    }
    // A failed table call ends the load here, and so does an unknown directive letter, which
    // leaves e null.
    if (e == nullptr) return KRT_IL_GetERes();
  }
  return 0;
}
// LoadText passes the same tag to pick this reader, so the two must agree.
uint32_t TestID(KRT_ILRdr) { return KRT_ILRdr_Tag("Test"); }
const KRT_ILRdr_Procs testProcs = {KRT_ILRdrFreeProc_Default, TestID, TestLoad, KRT_ILRdrExportProc_Null,
                                   KRT_ILRdrCommitProc_Null, KRT_ILRdrAbortProc_Null, nullptr};
// Registered by address in KRT_TestWorld_Start, hence static storage rather than a local.
KRT_ILRdr_Rep testReader = {&testProcs};

}  // namespace

namespace {
// The exit procedure the a.out reader registers for its log, run when the
// tests end.
void (*exitProc)(void *) = nullptr;
void *exitDatum = nullptr;
// Holds a single procedure: a later registration replaces an earlier one. RemoveLog runs it after
// the last test.
void AtExit(void (*proc)(void *), void *datum) {
  exitProc = proc;
  exitDatum = datum;
}
}  // namespace

// The exit hook is set before the loader starts, so a registration made during the start already
// reaches AtExit. The test reader is added last and is tried first when a load names no reader,
// which is why its refusal stands at the bottom of the error messages.
void KRT_TestWorld_Start() {
  KRT_ILGlue_atExit = AtExit;
  KRT_IL_Setup();
  KRT_IL_Run();
  KRT_ILRdr_RegisterReader(&testReader);
}

namespace {

// Wraps a copy of the text as a data source. The copy is uncollectable, so it stays in place even
// where the collector sees no pointer to it. The terminator is copied but not counted in the
// source's length.
KRT_DataSource Mem(const char *name, const std::string &text) {
  char *copy = static_cast<char *>(GC_MALLOC_ATOMIC_UNCOLLECTABLE(text.size() + 1));
  memcpy(copy, text.c_str(), text.size() + 1);
  KRT_DataSource ds;
  EXPECT_EQ(KRT_DataSource_FromMem(name, copy, text.size(), &ds), 0);
  return ds;
}

// Loads with the test reader alone and does not commit: the file stays pending until the caller
// commits or aborts. The caller must hold the loader's lock.
KRT_Res LoadText(const char *name, const std::string &text) {
  return KRT_IL_Load(Mem(name, "#T\n" + text), KRT_ILRdr_Tag("Test"), nullptr, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
}

// A null message becomes text, since a std::string must not be built from a null pointer.
std::string ErrorMsg() {
  char *m = KRT_IL_GetErrorMsg();
  return m ? m : "(null)";
}

// Returning 0 lets the walk go on to the next entry; FirstInFile below returns 1 to stop it.
// Entries are appended, so a vector used twice must be cleared in between.
KRT_Res CollectAll(KRT_ILSym_Entry *e, void *datum) {
  static_cast<std::vector<KRT_ILSym_Entry *> *>(datum)->push_back(e);
  return 0;
}
// With cs at 0 the case of letters is ignored.
std::vector<KRT_ILSym_Entry *> Lookup(const char *pattern, int cs = 1) {
  std::vector<KRT_ILSym_Entry *> v;
  KRT_ILSym_GetEntriesByPattern(pattern, cs, CollectAll, &v);
  return v;
}

// Holds the loader's lock for a scope. The destructor aborts before it unlocks because the unlock
// is refused with -EINVAL while a load is pending; a test that stops at a failed ASSERT, or ends
// on a failed commit, thus still gives the lock back.
struct Locked {
  Locked() { EXPECT_EQ(KRT_IL_Lock(1, nullptr, KRT_WAKE_FOREVER), 0); }
  ~Locked() {
    KRT_IL_AbortLoads(nullptr, KRT_WAKE_FOREVER);
    EXPECT_EQ(KRT_IL_Unlock(), 0);
  }
};

// mkstemp replaces the X's in path with the name it made, so the array is both template and
// result. The caller unlinks the file.
std::string WriteTemp(const std::string &contents) {
  char path[] = "/tmp/krt_il_testXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, contents.data(), contents.size()), (ssize_t)contents.size());
  close(fd);
  TestTemp::RemoveAtExit(path);  // should the test stop before it removes it
  return path;
}

}  // namespace

TEST(KrtILZone, RevertGivesBackWhatCameAfterTheMark) {
  KRT_ILZone *z = KRT_ILZone_Create(0);
  void *a = KRT_ILZone_Alloc(z, 24);
  KRT_ILZone_RevertInfo mark;
  KRT_ILZone_Remember(z, &mark);
  void *b = KRT_ILZone_Alloc(z, 40);
  // Nothing this big was asked for before the mark, so the zone's list of large blocks must be
  // empty again after the revert.
  void *big = KRT_ILZone_Alloc(z, 5000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(big, nullptr);
  // Dirties the bytes, so that the zero found at byte 7 later proves that the zone clears reused
  // memory.
  memset(b, 0x55, 40);
  KRT_ILZone_Revert(z, &mark);
  EXPECT_EQ(z->large, nullptr);
  void *c = KRT_ILZone_Alloc(z, 40);
  EXPECT_EQ(c, b);  // carved again from the same place, and cleared
  EXPECT_EQ(static_cast<char *>(c)[7], 0);
  // This ready-made mark stands for the empty zone: even the allocation made before the first mark
  // goes, and a and c dangle from here on.
  KRT_ILZone_Revert(z, &KRT_ILZone_RevertInfo_freeEverything);
  EXPECT_EQ(z->blocks, nullptr);
}

TEST(KrtIL, LoadsNeedTheExportAndAReaderTagForAnArgument) {
  // The loader's first lock sets the export for the rest of the process, so
  // the refusal is seen only before any other test of the loader (this file
  // runs this one first).
  if (KRT_IL_GetExportLoadedFile() != nullptr)
    GTEST_SKIP() << "the export is set already: run before the other loader tests";
  // No lock is held yet, so there is no export and the load is refused.
  EXPECT_EQ(LoadText("a.o", "D x 0\n"), -EINVAL);
  EXPECT_EQ(ErrorMsg(), "attempt to load without exported symbols\n");
  // Taking the lock is what creates the export, so it must come after the refusal above.
  Locked l;
  EXPECT_NE(KRT_IL_GetExportLoadedFile(), nullptr);
  int arg = 1;
  // Tag 0 means whichever reader takes the file; an argument has a meaning just to one known
  // reader, so the pair is refused.
  EXPECT_EQ(KRT_IL_Load(Mem("a.o", "D x 0\n"), 0, &arg, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER), -EINVAL);
  EXPECT_EQ(ErrorMsg(), "arg specified for generic reader\n");
}

TEST(KrtIL, AFileNoReaderTakesListsEveryReadersReason) {
  Locked l;
  KRT_IL_LoadedFile *last = KRT_IL_GetLastLoadedFile();
  EXPECT_EQ(KRT_IL_Load(Mem("junk.o", "X\n"), 0, nullptr, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER), -EINVAL);
  std::string msg = ErrorMsg();
  // rfind from position 0 can match only at the start, which makes this a prefix test. The newest
  // reason stands first. The text in parentheses comes from the system's dynamic linker and is not
  // compared.
  EXPECT_EQ(msg.rfind("no loader succeeded for file\nI/O error\nCannot load junk.o (", 0), 0u) << msg;
  EXPECT_NE(msg.find(")\nTest refuses\n"), std::string::npos) << msg;
  // A file linked in by a reader that then gave up would show here.
  EXPECT_EQ(KRT_IL_GetLastLoadedFile(), last);
}

TEST(KrtIL, UndefinedReferencesKeepTheLoadsPendingUntilDefined) {
  // Committed definitions stay in the process's table: in a second run alpha and beta would be
  // defined already and the first commit would succeed.
  TEST_ONCE_PER_PROCESS();
  Locked l;
  int32_t before = KRT_IL_GetLastLoadedFile()->seqNum;
  ASSERT_EQ(LoadText("user.o", "R alpha\nR beta\n"), 0);
  // Numbers taken by failed loads of earlier tests are not reused, so the
  // pending file's number is only known to be later.
  const int32_t userNumber = KRT_IL_GetLastLoadedFile()->seqNum;
  EXPECT_GT(userNumber, before);
  // A failed commit keeps the load pending instead of dropping it, which lets provider.o complete
  // it below.
  EXPECT_EQ(KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER), -EINVAL);
  EXPECT_EQ(ErrorMsg(), "2 undefined symbols at commit\n");
  char *names[10];
  ASSERT_EQ(KRT_IL_GetUndefinedNames(names, 10), 2);
  EXPECT_STREQ(names[0], "alpha");
  EXPECT_STREQ(names[1], "beta");
  EXPECT_EQ(KRT_IL_Unlock(), -EINVAL);  // a load is pending: the lock stays
  // The commit point stays 0 while the file is pending; after the commit it is 1 on the last file
  // of the batch, here provider.o.
  EXPECT_EQ(KRT_IL_GetLastLoadedFile()->commitPoint, 0);
  ASSERT_EQ(LoadText("provider.o", "D alpha 0\nD beta 8\n"), 0);
  ASSERT_EQ(KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER), 0) << ErrorMsg();
  KRT_IL_LoadedFile *p = KRT_IL_GetLastLoadedFile();
  EXPECT_EQ(p->seqNum, userNumber + 1);  // the failed commit took no number
  EXPECT_EQ(p->commitPoint, 1);
  std::vector<KRT_ILSym_Entry *> v = Lookup("beta");
  ASSERT_EQ(v.size(), 1u);
  // "D beta 8" was placed 8 bytes into the provider's only segment.
  EXPECT_EQ(v[0]->address, p->segments->address + 8);
}

TEST(KrtIL, AbortAfterAFailedCommitNeverReusesASequenceNumber) {
  Locked l;
  int32_t before = KRT_IL_GetLastLoadedFile()->seqNum;
  // The name must be unique to this test, since the lookup below expects no entry at all for it.
  ASSERT_EQ(LoadText("user.o", "R krt_il_test_gamma\n"), 0);
  const int32_t aborted = KRT_IL_GetLastLoadedFile()->seqNum;  // after numbers failed loads took
  EXPECT_GT(aborted, before);
  EXPECT_LT(KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER), 0);
  // The abort unlinks the file and removes its symbol but does not give the number back. If before
  // is 4 and user.o took 7, the last file is number 4 again, yet next.o gets 8.
  KRT_IL_AbortLoads(nullptr, KRT_WAKE_FOREVER);
  EXPECT_EQ(KRT_IL_GetLastLoadedFile()->seqNum, before);
  EXPECT_TRUE(Lookup("krt_il_test_gamma").empty());
  ASSERT_EQ(LoadText("next.o", "D delta 0\n"), 0);
  EXPECT_EQ(KRT_IL_GetLastLoadedFile()->seqNum, aborted + 1);
  EXPECT_EQ(KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER), 0);
}

TEST(KrtIL, CommonReferencesBecomeOneDefinitionOfTheLargestSize) {
  TEST_ONCE_PER_PROCESS();
  Locked l;
  // Neither file defines x; both ask for it as common, with sizes 8 and 16, and the commit must
  // make one definition of 16 bytes.
  ASSERT_EQ(LoadText("one.o", "C x 8\n"), 0);
  ASSERT_EQ(LoadText("two.o", "C x 16\n"), 0);
  ASSERT_EQ(KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER), 0) << ErrorMsg();
  std::vector<KRT_ILSym_Entry *> v = Lookup("x");
  ASSERT_EQ(v.size(), 1u);
  KRT_ILSym_Entry *d = v[0];
  EXPECT_TRUE(d->info & KRT_ILSym_defined);
  // The entry gains the defined bit but keeps its common kind, so code that tests the kind still
  // sees where it came from.
  EXPECT_EQ(KRT_ILSym_Kind(d->info), (uint32_t)KRT_ILSym_common);
  EXPECT_EQ(d->size, 16u);
  EXPECT_STREQ(d->segment->name, "common");
  // The commit makes the "common" segment in a file of its own, which becomes the newest one. Its
  // length of 16 shows that the two requests share the space rather than add up to 24.
  EXPECT_EQ(d->segment->file, KRT_IL_GetLastLoadedFile());
  EXPECT_EQ(d->segment->length, 16u);
}

TEST(KrtIL, ALocalDefinitionServesOnlyItsOwnFile) {
  Locked l;
  // The reference follows the local definition in the same file, so it is met and the commit has
  // nothing undefined.
  ASSERT_EQ(LoadText("own.o", "L z 0\nR z\n"), 0);
  EXPECT_EQ(KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER), 0) << ErrorMsg();
  ASSERT_EQ(LoadText("other.o", "R z\n"), 0);
  // The first file's z is committed by now but is local, so it does not answer here. The load
  // stays pending and is aborted when l goes out of scope.
  EXPECT_EQ(KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER), -EINVAL);
  EXPECT_EQ(ErrorMsg(), "1 undefined symbols at commit\n");
}

TEST(KrtIL, PendingDefinitionsAreFoundByAddressOnlyAfterTheCommit) {
  Locked l;
  // Two names share offset 8, to fix the order in which equal addresses are reported.
  ASSERT_EQ(LoadText("v.o", "D v0 0\nD v8 8\nD v8b 8\n"), 0);
  uintptr_t base = KRT_IL_GetLastLoadedFile()->segments->address;
  uintptr_t end = base + KRT_IL_GetLastLoadedFile()->segments->length;
  std::vector<KRT_ILSym_Entry *> found;
  // The names are in the table already, but the search by address must not report them before the
  // commit.
  KRT_ILSym_GetEntriesByValue(base, CollectAll, &found);
  // Committed symbols of earlier tests may lie above the file: none in it.
  for (KRT_ILSym_Entry *e : found) EXPECT_FALSE(e->address >= base && e->address < end) << e->name;
  found.clear();
  ASSERT_EQ(KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER), 0);
  // The walk goes upwards from the given address. Symbols of other files may follow, so only the
  // first three entries are compared.
  KRT_ILSym_GetEntriesByValue(base, CollectAll, &found);
  ASSERT_GE(found.size(), 3u);
  EXPECT_STREQ(found[0]->name, "v0");
  EXPECT_STREQ(found[1]->name, "v8b");  // equal addresses: newest first
  EXPECT_STREQ(found[2]->name, "v8");
  found.clear();
  // The downward walk is the exact mirror, ties included: v8, v8b, v0 against v0, v8b, v8.
  KRT_ILSym_GetEntriesByValueReversed(base + 8, CollectAll, &found);
  ASSERT_GE(found.size(), 3u);
  EXPECT_STREQ(found[0]->name, "v8");
  EXPECT_STREQ(found[1]->name, "v8b");
  EXPECT_STREQ(found[2]->name, "v0");
  KRT_IL_LoadedSegment *seg = KRT_IL_GetLastLoadedFile()->segments;
  // The last byte still belongs to the segment; the address one past it would not.
  EXPECT_EQ(KRT_IL_GetLoadedSegmentFromAddress(seg->address + seg->length - 1), seg);
}

TEST(KrtIL, ATrailingStarMatchesTheNameAndItsDottedForms) {
  TEST_ONCE_PER_PROCESS();
  Locked l;
  ASSERT_EQ(LoadText("p.o", "D foo 0\nD foo.bar 4\nD foobar 8\nD FOO 12\n"), 0);
  ASSERT_EQ(KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER), 0);
  std::vector<std::string> names;
  for (KRT_ILSym_Entry *e : Lookup("foo*")) names.push_back(e->name);
  // After the stem there must be the end of the name or a dot, so foobar is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"foo", "foo.bar"}));
  names.clear();
  for (KRT_ILSym_Entry *e : Lookup("foo*", 0)) names.push_back(e->name);
  // The case-blind lookup adds FOO but still leaves out foobar.
  EXPECT_EQ(names, (std::vector<std::string>{"foo", "foo.bar", "FOO"}));
  EXPECT_TRUE(KRT_ILSym_PatternMatches("abc", "abc", 1));
  EXPECT_FALSE(KRT_ILSym_PatternMatches("abcd", "abc", 1));
  // The matcher by itself is looser than the table lookup: it compares up to the star and ignores
  // the rest of both strings, so "abcd" passes "ab*zz". Limiting "foo*" to dotted forms is done by
  // the lookup.
  EXPECT_TRUE(KRT_ILSym_PatternMatches("abcd", "ab*zz", 1));
  EXPECT_FALSE(KRT_ILSym_PatternMatches("ABC", "abc", 1));
}

// ---- data sources ----
TEST(KrtDataSource, FileSourcesOpenOnDemandAndDuplicatesCountFromTheirOffset) {
  std::string bytes(300, '\0');
  // A byte's value is its offset modulo 256, so the byte read at 100 shows where the read took
  // place.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)i;
  std::string path = WriteTemp(bytes);
  KRT_DataSource ds;
  ASSERT_EQ(KRT_DataSource_FromFileName(path.c_str(), 0, 0, nullptr, &ds, nullptr, KRT_WAKE_FOREVER), 0);
  // The third argument was 0, so no descriptor exists yet; the file is opened when data is first
  // needed.
  EXPECT_EQ(reinterpret_cast<KRT_DataSourceImpl_File *>(ds)->gfd, -1);
  ASSERT_EQ(KRT_DataSource_SetPos(ds, 100, nullptr, KRT_WAKE_FOREVER), 0);
  unsigned char a = 0, b = 0;
  ASSERT_EQ(KRT_DataSource_GetData(ds, &a, 1, nullptr, KRT_WAKE_FOREVER), 1);
  KRT_DataSource dup;
  // The source's own position is 101 by now. The duplicate still reads byte 100, because the
  // offset counts from the source's start and not from its current position.
  ASSERT_EQ(KRT_DataSource_Dup(ds, 100, 0, &dup, nullptr, KRT_WAKE_FOREVER), 0);
  ASSERT_EQ(KRT_DataSource_GetData(dup, &b, 1, nullptr, KRT_WAKE_FOREVER), 1);
  EXPECT_EQ(a, 100);
  EXPECT_EQ(b, 100);
  // With 1 the different start offsets are ignored and it is enough that both read the same file.
  EXPECT_EQ(KRT_DataSource_AlikeP(ds, dup, 1, nullptr, KRT_WAKE_FOREVER), 1);
  EXPECT_EQ(KRT_DataSource_AlikeP(ds, dup, 0, nullptr, KRT_WAKE_FOREVER), 0);  // other start
  KRT_DataSource again;
  ASSERT_EQ(KRT_DataSource_FromFileName(path.c_str(), 0, 1, nullptr, &again, nullptr, KRT_WAKE_FOREVER), 0);
  // Opened separately, but the same file and the same start, so the strict comparison holds too.
  EXPECT_EQ(KRT_DataSource_AlikeP(ds, again, 0, nullptr, KRT_WAKE_FOREVER), 1);
  KRT_DataSource_Free(ds, nullptr, KRT_WAKE_FOREVER);
  KRT_DataSource_Free(dup, nullptr, KRT_WAKE_FOREVER);
  KRT_DataSource_Free(again, nullptr, KRT_WAKE_FOREVER);
  KRT_DataSource missing;
  // Asking for an immediate open brings the missing file to light here rather than at the first
  // read.
  EXPECT_EQ(KRT_DataSource_FromFileName("/nonexistent/x", 0, 1, nullptr, &missing, nullptr, KRT_WAKE_FOREVER),
            -ENOENT);
  unlink(path.c_str());
}

TEST(KrtDataSource, AMemoryDuplicatePastTheEndReadsNothing) {
  KRT_DataSource ds = Mem("m", "abc");
  KRT_DataSource dup;
  // Offset 10 lies beyond the 3 bytes, yet the duplicate is made; it simply behaves as a source at
  // its end.
  ASSERT_EQ(KRT_DataSource_Dup(ds, 10, 0, &dup, nullptr, KRT_WAKE_FOREVER), 0);
  char c;
  EXPECT_EQ(KRT_DataSource_GetData(dup, &c, 1, nullptr, KRT_WAKE_FOREVER), 0);
  char name[2];
  EXPECT_EQ(KRT_DataSource_GetName(ds, name, 1, nullptr), 1);  // cut to the capacity
}

// ---- archive libraries ----
namespace {
// Big-endian, highest byte first: 200 becomes 00 00 00 C8. The characters are given as a list, so
// zero bytes are kept and the result is always four long.
std::string Word(uint32_t v) {
  return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}
// An archive with a "__.SYMDEF" index of (name, member offset) pairs.
std::string Archive(const std::vector<std::pair<std::string, uint32_t>> &index, const char *magic = "!<arch>\n") {
  std::string strings, entries;
  for (auto &[name, off] : index) {
    // A name's string offset is the length of the strings before it. For f, g, f the offsets are
    // 0, 2 and 4, as each name takes its letter and a terminator.
    entries += Word((uint32_t)strings.size()) + Word(off);
    strings += name + '\0';
  }
  std::string header = "__.SYMDEF";
  // The name is padded to 58 characters and the two closing ones make a header of 60.
  header.resize(58, ' ');
  header += "`\n";
  // The index data starts at 8 + 60 = 68: length of the entries, entries, length of the strings,
  // strings. The 400 filler bytes give the member offsets something to point into.
  return std::string(magic) + header + Word((uint32_t)entries.size()) + entries + Word((uint32_t)strings.size()) +
         strings + std::string(400, 'm');
}
// Calls the library through its procedure table, with an entry in which nothing but the name is
// filled in.
KRT_Res RanlibLookup(KRT_ILLib lib, const char *name, KRT_DataSource *member) {
  KRT_ILSym_Entry e{};
  e.name = name;
  return lib->procs->Lookup(lib, &e, member, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
}
}  // namespace

TEST(KrtILLib, RanlibLookupFindsTheLastEntryOfAName) {
  KRT_ILLib lib;
  ASSERT_EQ(KRT_ILLibRanlib_Create(Mem("lib.a", Archive({{"f", 100}, {"g", 200}, {"f", 300}})), &lib, 1, nullptr,
                                   KRT_WAKE_FOREVER),
            1);
  KRT_DataSource member = nullptr;
  ASSERT_EQ(RanlibLookup(lib, "f", &member), 0);
  auto *m = reinterpret_cast<KRT_DataSourceImpl_Mem *>(member);
  auto *l = reinterpret_cast<KRT_DataSourceImpl_Mem *>(lib->ds);
  // The index gives the offset of a member's header and the data begins 60 bytes later: 300 + 60 =
  // 360. The first entry of f would give 160.
  EXPECT_EQ(m->startAddr - l->startAddr, 360);
  EXPECT_EQ(RanlibLookup(lib, "h", &member), -ESRCH);
  // The pointer still held the member found before, so a failed lookup must set it to null.
  EXPECT_EQ(member, nullptr);
}

TEST(KrtILLib, ASpoiledIndexStaysSpoiled) {
  // Two ways to spoil an archive: a wrong magic string, and a right one followed by a first member
  // that is not the index.
  for (const char *magic : {"!<arcx>\n", "!<arch>\n"}) {
    std::string a = Archive({{"f", 100}}, magic);
    // Character 5 is the h of the good magic and the x of the bad one. The new name has nine
    // characters like the old, so nothing after it moves.
    if (magic[5] == 'h') a.replace(8, 9, "NOTSYMDEF");
    KRT_ILLib lib;
    // Creating the library succeeds even so, because the index is not read until the first lookup.
    ASSERT_EQ(KRT_ILLibRanlib_Create(Mem("bad.a", a), &lib, 1, nullptr, KRT_WAKE_FOREVER), 1);
    KRT_DataSource member;
    EXPECT_EQ(RanlibLookup(lib, "f", &member), -ENOEXEC) << magic;
    // The second lookup must give the same error and not take the half-read index for an empty
    // one; a reset does not clear the state either.
    EXPECT_EQ(RanlibLookup(lib, "f", &member), -ENOEXEC) << magic;
    EXPECT_EQ(lib->procs->Reset(lib, nullptr, KRT_WAKE_FOREVER), -ENOEXEC);
  }
}

// ---- the dynamic-library reader ----
TEST(KrtILDLOpen, UniquePathsInsertOneStepPerBinaryDigit) {
  char buf[64];
  const struct {
    uint32_t counter;
    const char *path;
  } cases[] = {{0, "/a/b/lib.so"}, {1, "/a/b/./lib.so"}, {2, "/a/b//./lib.so"}, {3, "/a/b/././lib.so"}};
  // The digits of the counter are used from the lowest up: a 1 inserts "./" and a 0 inserts "/".
  // Counter 2 is binary 10, so "/" then "./" turn "/a/b/" into "/a/b//./". The paths differ as
  // strings but name the same file.
  for (auto &c : cases) {
    ASSERT_EQ(KRT_ILRdrDLOpenImpl_UniquePath("/a/b/lib.so", c.counter, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.path);
  }
  // Without a slash there is no place to insert a step.
  EXPECT_EQ(KRT_ILRdrDLOpenImpl_UniquePath("lib.so", 1, buf, sizeof buf), -EINVAL);
  // "/a/./lib.so" would need just 12 bytes, so the check asks for spare room beyond the actual
  // result.
  EXPECT_EQ(KRT_ILRdrDLOpenImpl_UniquePath("/a/lib.so", 1, buf, 20), -EFAULT);
  // 996 characters: the limit on the path's length applies although the buffer is larger than the
  // path.
  std::string longPath = "/" + std::string(995, 'x');
  std::vector<char> big(longPath.size() + 40);
  EXPECT_EQ(KRT_ILRdrDLOpenImpl_UniquePath(longPath.c_str(), 1, big.data(), big.size()), -ENAMETOOLONG);
}

TEST(KrtILDLOpen, MapLinesGiveAddressFlagsAndIdentity) {
  const char *text =
      "55d0c0000000-55d0c0002000 r-xp 00001000 fe:00 1234   /usr/bin/x\n"
      "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0      [heap]\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]\n";
  KRT_ILRdrDLOpen_Map m[3];
  // Without an array the parser just counts the lines, so a caller can size the array first.
  ASSERT_EQ(KRT_ILRdrDLOpenImpl_ParseMaps(text, nullptr, 0), 3);
  ASSERT_EQ(KRT_ILRdrDLOpenImpl_ParseMaps(text, m, 3), 3);
  EXPECT_EQ(m[0].address, 0x55d0c0000000u);
  // The end address is exclusive: the size is end minus start, 0x2000.
  EXPECT_EQ(m[0].size, 0x2000u);
  EXPECT_EQ(m[0].offset, 0x1000u);
  EXPECT_EQ(m[0].flags, 0x05u);
  // The device numbers in a map line are hexadecimal, the inode decimal.
  EXPECT_EQ(m[0].dev, makedev(0xfe, 0));
  EXPECT_EQ(m[0].ino, 1234u);
  EXPECT_EQ(m[1].flags, 0x16u);
  EXPECT_EQ(m[2].flags, 0x26u);
}

namespace {
// A half-open range: hi is the first address after the mapping.
struct Segs {
  uintptr_t lo, hi;
};
// Matches by inode and device instead of by path, as one file can be mapped under several
// spellings of its name. The kernel lists mappings by rising address, so the result is sorted.
std::vector<Segs> MapLinesOf(const struct stat &st) {
  std::vector<Segs> v;
  FILE *f = fopen("/proc/self/maps", "r");
  char line[512];
  while (fgets(line, sizeof line, f)) {
    unsigned long lo, hi, ino;
    unsigned maj, min;
    if (sscanf(line, "%lx-%lx %*s %*x %x:%x %lu", &lo, &hi, &maj, &min, &ino) == 5 && ino == st.st_ino &&
        makedev(maj, min) == st.st_dev)
      v.push_back({lo, hi});
  }
  fclose(f);
  return v;
}

// Lets the registered readers try the file in turn, then commits. A failed commit leaves the load
// pending, so callers keep a Locked around it. file may be null.
KRT_Res Load(const char *path, KRT_IL_LoadedFile **file) {
  KRT_DataSource ds;
  KRT_Res r = KRT_DataSource_FromFileName(path, 0, 1, nullptr, &ds, nullptr, KRT_WAKE_FOREVER);
  if (r < 0) return r;
  r = KRT_IL_Load(ds, 0, nullptr, nullptr, file, nullptr, KRT_WAKE_FOREVER);
  if (r >= 0) r = KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER);
  return r;
}

struct InFile {
  KRT_IL_LoadedFile *file;
  KRT_ILSym_Entry *found;
};
// Two copies of a library define the same names, so entries of other files are passed over and the
// walk stops at the first one of the wanted file.
KRT_Res FirstInFile(KRT_ILSym_Entry *e, void *datum) {
  auto *s = static_cast<InFile *>(datum);
  if (KRT_ILSym_File(e) != s->file) return 0;
  s->found = e;
  return 1;
}
// Null if the file has no such name. F is taken on trust: the caller must give the function's true
// pointer type.
template <typename F>
F ProcIn(KRT_IL_LoadedFile *file, const char *name) {
  InFile s{file, nullptr};
  KRT_ILSym_GetEntriesByPattern(name, 1, FirstInFile, &s);
  return s.found ? reinterpret_cast<F>(s.found->address) : nullptr;
}

// Oldest first, along the newer links. Lists taken before and after a load are compared to show
// that nothing was added.
std::vector<KRT_IL_LoadedFile *> Files() {
  std::vector<KRT_IL_LoadedFile *> v;
  for (KRT_IL_LoadedFile *f = KRT_IL_GetFirstLoadedFile(); f; f = f->newer) v.push_back(f);
  return v;
}

// A 1 MB object reachable only from another unreachable heap object: were
// the collector's own heap a root, the holder would keep it alive.
__attribute__((noinline)) void MakeGarbage(GC_word *hidden) {
  // Kept out of line, so that holder and p live in a frame that is gone once the function returns.
  void **holder = static_cast<void **>(GC_MALLOC(64));
  void *p = GC_MALLOC(1 << 20);
  holder[0] = p;
  // The collector zeroes *hidden when it reclaims p. The word is stored in disguised form, because
  // a plain pointer in static storage would itself keep p alive.
  GC_general_register_disappearing_link(reinterpret_cast<void **>(hidden), p);
  *hidden = GC_HIDE_POINTER(p);
}
// Overwrites the stack area that the MakeGarbage calls used, where old pointers could still keep
// objects alive. volatile stops the compiler from dropping the stores.
__attribute__((noinline)) void ClearStack() {
  volatile char junk[16384];
  for (size_t i = 0; i < sizeof junk; i++) junk[i] = 0;
}
}  // namespace

TEST(KrtILDLOpen, ALoadedLibraryIsItsMappingsAndEachLoadAPrivateCopy) {
  Locked l;
  KRT_IL_LoadedFile *a = nullptr, *b = nullptr;
  ASSERT_EQ(Load(KRT_IL_DEMO_LIB, &a), 0) << ErrorMsg();
  ASSERT_NE(a, nullptr);
  auto *rec = static_cast<KRT_ILRdrDLOpen_Rec *>(a->readerData);
  std::vector<Segs> lines = MapLinesOf(rec->st);
  std::vector<Segs> segs;
  // The segment list runs from high to low addresses; inserting at the front turns it round to
  // match the order of the map lines.
  for (KRT_IL_LoadedSegment *s = a->segments; s; s = s->next) segs.insert(segs.begin(), {s->address, s->address + s->length});
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(segs.size(), lines.size());
  for (size_t i = 0; i < segs.size(); i++) {
    EXPECT_EQ(segs[i].lo, lines[i].lo);
    EXPECT_EQ(segs[i].hi, lines[i].hi);
  }
  ASSERT_EQ(Load(KRT_IL_DEMO_LIB, &b), 0) << ErrorMsg();
  ASSERT_NE(b, nullptr);
  // A second handle means the dynamic linker did not just hand back the library it had already
  // loaded.
  EXPECT_NE(static_cast<KRT_ILRdrDLOpen_Rec *>(b->readerData)->handle, rec->handle);
  auto countA = ProcIn<int (*)()>(a, "demo_count");
  auto countB = ProcIn<int (*)()>(b, "demo_count");
  ASSERT_NE(countA, nullptr);
  ASSERT_NE(countB, nullptr);
  EXPECT_NE(countA, countB);
  // The count lives in the library's own data: a reaches 2 while b still starts at 1, so the
  // copies share no variables.
  EXPECT_EQ(countA(), 1);
  EXPECT_EQ(countA(), 2);
  EXPECT_EQ(countB(), 1);
  EXPECT_EQ(ProcIn<int (*)(int, int)>(b, "demo_add")(2, 3), 5);
  // Exact names only: a pattern or a case-blind lookup is not the linker's.
  std::vector<KRT_ILSym_Entry *> found;
  EXPECT_EQ(KRT_ILSym_GetEntriesByPattern("demo_a*", 1, CollectAll, &found), -ENOSYS);
}

TEST(KrtILDLOpen, RefusedFilesLeaveNoTrace) {
  Locked l;
  std::string text = WriteTemp("not an object file at all, just some text that is long enough\n");
  FILE *in = fopen(KRT_IL_DEMO_LIB, "rb");
  std::string elf;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) elf.append(buf, n);
  fclose(in);
  // Bytes 18 and 19 of an ELF header name the machine. All other bytes stay those of a valid
  // library, so the refusal is for the machine alone.
  elf[18] = 2;  // another machine
  elf[19] = 0;
  std::string foreign = WriteTemp(elf);
  std::vector<KRT_IL_LoadedFile *> before = Files();
  for (const std::string &p : {text, foreign}) {
    // The a.out reader, tried last, ends the search: no a.out header.
    EXPECT_EQ(Load(p.c_str(), nullptr), -ENOEXEC);
    EXPECT_EQ(ErrorMsg(), "file not a.out 1\nCannot load " + p + " (file format error)\nTest refuses\n");
    EXPECT_EQ(Files(), before);
    struct stat st;
    stat(p.c_str(), &st);
    // The dynamic linker must not leave any part of a refused file mapped.
    EXPECT_TRUE(MapLinesOf(st).empty());
    unlink(p.c_str());
  }
}

TEST(KrtILDLOpen, LoadedMappingsDoNotBecomeCollectorRoots) {
  KRT_GC_StartCollector();
  // The export keeps the collector off until its lock is released.
  ASSERT_EQ(KRT_IL_Lock(1, nullptr, KRT_WAKE_FOREVER), 0);
  ASSERT_EQ(KRT_IL_Unlock(), 0);
  {
    // The inner scope releases the lock, and with it the hold on the collector, before the garbage
    // is made. The library is committed by then and stays loaded.
    Locked l;
    ASSERT_EQ(Load(KRT_IL_DEMO_LIB, nullptr), 0) << ErrorMsg();
  }
  // The collector is conservative: a stray word may keep one alive, so most
  // of ten must go.
  static GC_word hidden[10];
  for (GC_word &h : hidden) MakeGarbage(&h);
  ClearStack();
  for (int i = 0; i < 3; i++) GC_gcollect();
  int freed = 0;
  // A zeroed word means that its object was reclaimed.
  for (GC_word h : hidden) freed += h == 0;
  EXPECT_GE(freed, 5);
}

// ---- the a.out reader ----
namespace {

// The a.out symbol types; N_EXT is a bit added to the others to make a symbol global.
enum : uint8_t { N_UNDF = 0, N_ABS = 2, N_TEXT = 4, N_DATA = 6, N_BSS = 8, N_EXT = 1 };
// value counts through the whole object, with data right after text and bss after data, not from
// the start of a segment.
struct AOutSym {
  std::string name;
  uint8_t type;
  uint32_t value;
};
// index is a symbol's number in syms when external is set, and otherwise the type code of a
// segment, such as 4 for text.
struct AOutRel {
  uint32_t address, index;
  bool external;
  uint8_t type;
  int32_t addend;
};
// An OMAGIC SPARC object: header, text, data, relocations, symbols, strings.
struct AOut {
  std::string text, data;
  uint32_t bss = 0;
  std::vector<AOutSym> syms;
  std::vector<AOutRel> trel, drel;

  std::string Build() const {
    auto rels = [](const std::vector<AOutRel> &v) {
      std::string s;
      for (const AOutRel &r : v) {
        s += Word(r.address);
        // Index in the upper 24 bits, external flag in 0x80, type below it: symbol 1, external,
        // type 11 gives 0x18B.
        s += Word((r.index << 8) | (r.external ? 0x80u : 0u) | r.type);
        s += Word((uint32_t)r.addend);
      }
      return s;
    };
    std::string strings, nl;
    for (const AOutSym &s : syms) {
      // The string table opens with its own 4-byte length, so the first name is at offset 4, and 0
      // can mean that there is no name.
      uint32_t strx = s.name.empty() ? 0 : (uint32_t)strings.size() + 4;
      if (!s.name.empty()) strings += s.name + '\0';
      nl += Word(strx) + std::string(1, (char)s.type) + std::string(3, '\0') + Word(s.value);
    }
    std::string tr = rels(trel), dr = rels(drel);
    // Eight words, 32 bytes. The sizes must agree with the pieces joined below, as a reader finds
    // each piece by adding up those before it. The zero word is the entry point.
    std::string h = Word((3u << 16) | 0407) + Word((uint32_t)text.size()) + Word((uint32_t)data.size()) + Word(bss) +
                    Word((uint32_t)nl.size()) + Word(0) + Word((uint32_t)tr.size()) + Word((uint32_t)dr.size());
    return h + text + data + tr + dr + nl + Word((uint32_t)strings.size() + 4) + strings;
  }
};

// Names the a.out reader, so no other reader adds to the error message. libs, if given, is an
// array that ends with a null.
KRT_Res LoadAOut(const char *name, const std::string &bytes, KRT_ILLib *libs = nullptr) {
  KRT_Res r = KRT_IL_Load(Mem(name, bytes), KRT_ILRdr_idSunADotOut, nullptr, libs, nullptr, nullptr,
                          KRT_WAKE_FOREVER);
  if (r >= 0) r = KRT_IL_CommitLoads(nullptr, KRT_WAKE_FOREVER);
  return r;
}

// Reads byte by byte, so neither the host's byte order nor the alignment of the address matters.
uint32_t ReadBE(uintptr_t a) {
  auto *p = reinterpret_cast<const unsigned char *>(a);
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

KRT_IL_LoadedSegment *SegmentOf(KRT_IL_LoadedFile *f, int32_t index) {
  for (KRT_IL_LoadedSegment *s = f->segments; s; s = s->next)
    if (s->index == index) return s;
  return nullptr;
}

// The log of a test process goes when the tests end.
class RemoveLog : public ::testing::Environment {
  // Does nothing if no reader ever registered an exit procedure, as when the a.out tests are
  // filtered out.
  void TearDown() override {
    if (exitProc) exitProc(exitDatum);
  }
};
// The initializer is what counts: it registers the environment before main runs. GoogleTest owns
// the object and deletes it.
const auto *removeLog = ::testing::AddGlobalTestEnvironment(new RemoveLog);

}  // namespace

TEST(KrtILADotOut, AFileWithoutAnExecHeaderIsNotAnAOut) {
  Locked l;
  EXPECT_EQ(LoadAOut("junk.o", std::string(40, 'j')), -ENOEXEC);
  EXPECT_EQ(ErrorMsg(), "file not a.out 1\n");
  AOut stripped;
  stripped.text = std::string(8, '\0');
  EXPECT_EQ(LoadAOut("stripped.o", stripped.Build()), -ENOEXEC);
  EXPECT_EQ(ErrorMsg(), "file appears stripped\n");
  // Sizes beyond the file, and relocations outside their segment.
  AOut bad;
  bad.text = std::string(8, '\0');
  bad.syms = {{"_f", N_TEXT | N_EXT, 0}};
  // Address 8 is the first byte after the 8 bytes of text.
  bad.trel = {{8, 0, true, 2, 0}};
  EXPECT_EQ(LoadAOut("bad.o", bad.Build()), -ENOEXEC);
  // 32 bytes of header and 8 of text: the relocations, symbols and strings the header promises are
  // cut off.
  std::string truncated = bad.Build().substr(0, 40);
  EXPECT_EQ(LoadAOut("cut.o", truncated), -ENOEXEC);
}

TEST(KrtILADotOut, NamesAndSymbolsEnterTheTable) {
  TEST_ONCE_PER_PROCESS();
  Locked l;
  AOut o;
  o.text = std::string(16, '\0');
  o.data = std::string(8, '\0');
  o.bss = 8;
  // Text takes 0 to 15, data 16 to 23 and bss starts at 24, so .dot at 20 is data plus 4 and _tbss
  // is the first byte of bss. A leading underscore is dropped, a name without one gets a dot, as
  // loc becomes .loc, and a name with a dot already stays.
  o.syms = {{"xmod.o", N_TEXT, 0}, {"_tglob", N_TEXT | N_EXT, 4}, {"loc", N_TEXT, 8}, {".dot", N_DATA | N_EXT, 20},
            {"_tabs", N_ABS | N_EXT, 0x1234}, {"_tbss", N_BSS | N_EXT, 24}, {"hidden", N_DATA, 16}};
  // Names no other test's symbols use: the table is the process's.
  ASSERT_EQ(LoadAOut("xmod.o", o.Build()), 0) << ErrorMsg();
  KRT_IL_LoadedFile *f = KRT_IL_GetLastLoadedFile();
  KRT_IL_LoadedSegment *text = SegmentOf(f, KRT_IL_SegIndex_text), *data = SegmentOf(f, KRT_IL_SegIndex_data);
  ASSERT_TRUE(text && data);
  // The object's words are 32 bits wide and could not hold a higher address.
  EXPECT_LT(text->address, 0x100000000u);  // below 4 GB
  struct Want {
    const char *name;
    uintptr_t address;
    uint32_t scope;
  } want[] = {{"tglob", text->address + 4, KRT_ILSym_global}, {".loc", text->address + 8, KRT_ILSym_local},
              {".dot", data->address + 4, KRT_ILSym_global}, {"tabs", 0x1234, KRT_ILSym_global},
              {"tbss", SegmentOf(f, KRT_IL_SegIndex_bss)->address, KRT_ILSym_global}};
  for (const Want &w : want) {
    std::vector<KRT_ILSym_Entry *> v = Lookup(w.name);
    ASSERT_EQ(v.size(), 1u) << w.name;
    EXPECT_EQ(v[0]->address, w.address) << w.name;
    EXPECT_EQ(KRT_ILSym_Scope(v[0]->info), w.scope) << w.name;
  }
  EXPECT_TRUE(Lookup(".hidden").empty());  // local data symbols are not entered
  // The local text symbol "xmod.o" must enter as a module name without its suffix. Other entries
  // may share the name, so one of the right kind is enough.
  bool module = false;
  for (KRT_ILSym_Entry *e : Lookup("xmod"))
    module |= KRT_ILSym_Kind(e->info) == KRT_ILSym_moduleName;
  EXPECT_TRUE(module);
}

TEST(KrtILADotOut, RelocationsPatchBigEndianWords) {
  Locked l;
  AOut def;
  def.text = std::string(4, '\0');
  // Absolute symbols have values fixed in advance, which makes the patched words below
  // predictable.
  def.syms = {{"_target", N_ABS | N_EXT, 0x10000}, {"_big", N_ABS | N_EXT, 200}};
  ASSERT_EQ(LoadAOut("def.o", def.Build()), 0) << ErrorMsg();
  AOut o;
  o.text = std::string(0x2008, '\0');
  // The first byte is the highest of the word, so the instruction reads 0x40000000 with an empty
  // displacement.
  o.text[0x2000] = 0x40;  // a call instruction
  o.data = std::string(8, '\0');
  o.syms = {{"_target", N_UNDF | N_EXT, 0}, {"_big", N_UNDF | N_EXT, 0}, {"_here", N_TEXT | N_EXT, 0}};
  // The addend -0x2000 makes up for the call's offset in the text, since the relocation itself
  // subtracts just the text's address.
  o.trel = {{0x2000, 0, true, 6, -0x2000}, {0x2004, 1, true, 11, 0x10}};
  // The first entry puts 200 in a single byte, too large for a signed one; the second is not
  // external, and its index 4 means the text segment.
  o.drel = {{0, 1, true, 0, 0}, {4, 4, false, 2, 8}};
  ASSERT_EQ(LoadAOut("user.o", o.Build()), 0) << ErrorMsg();  // the RELOC_8 overflow is only reported
  KRT_IL_LoadedFile *f = KRT_IL_GetLastLoadedFile();
  uintptr_t t = SegmentOf(f, KRT_IL_SegIndex_text)->address;
  uintptr_t d = SegmentOf(f, KRT_IL_SegIndex_data)->address;
  // A call holds the distance to its target in words, hence the shift by 2 and the 30-bit mask.
  EXPECT_EQ(ReadBE(t + 0x2000), 0x40000000u | (((uint32_t)(0x10000 - 0x2000 - (int64_t)t) >> 2) & 0x3FFFFFFFu));
  // The low 10 bits of 200 + 16 = 216, which fits and so is stored whole.
  EXPECT_EQ(ReadBE(t + 0x2004), (uint32_t)(200 + 0x10) & 0x3FFu);
  EXPECT_EQ(*reinterpret_cast<unsigned char *>(d), 0xC8);
  EXPECT_EQ(ReadBE(d + 4), (uint32_t)(t + 8));  // text-relative: the text's address plus 8
}

TEST(KrtILADotOut, AReferenceNothingDefinesFailsTheLoad) {
  Locked l;
  std::vector<KRT_IL_LoadedFile *> before = Files();
  AOut o;
  o.text = std::string(4, '\0');
  o.syms = {{"_krt_il_nowhere", N_UNDF | N_EXT, 0}};
  // This reader resolves references during the load, so the error comes at once, even though no
  // relocation uses the symbol. The test reader's references wait for the commit.
  EXPECT_EQ(LoadAOut("user.o", o.Build()), -ESRCH);
  EXPECT_EQ(ErrorMsg().rfind("Undefined: krt_il_nowhere\n", 0), 0u) << ErrorMsg();
  EXPECT_EQ(Files(), before);
}

TEST(KrtILADotOut, ALibraryMemberIsLoadedForAReferenceAndLogged) {
  TEST_ONCE_PER_PROCESS();
  Locked l;
  AOut member;
  member.text = std::string(8, '\0');
  member.syms = {{"_libfn", N_TEXT | N_EXT, 4}};
  // Archive members start at even offsets. This object has 63 bytes, so one byte of padding is
  // added.
  std::string m = member.Build();
  while (m.size() % 2) m += '\n';
  // "!<arch>\n", the index member, then the object member.
  std::string index = Word(8) + Word(0) + Word(0) + Word(6) + std::string("libfn\0", 6);
  auto header = [](const std::string &name, size_t size) {
    // Name 16, unused fields 32, size 10 and the closing 2 make the 60 bytes of a member header.
    std::string h = name;
    h.resize(16, ' ');
    h += std::string(32, ' ');
    std::string sz = std::to_string(size);
    sz.resize(10, ' ');
    return h + sz + "`\n";
  };
  // 8 + 60 + 22 = 90. Writing it over the third word does not change the index's size, so the
  // offset stays right.
  size_t memberOffset = 8 + 60 + index.size();
  index.replace(8, 4, Word((uint32_t)memberOffset));
  std::string archive = "!<arch>\n" + header("__.SYMDEF", index.size()) + index + header("member.o/", m.size()) + m;
  KRT_ILLib lib;
  ASSERT_EQ(KRT_ILLibRanlib_Create(Mem("lib.a", archive), &lib, 1, nullptr, KRT_WAKE_FOREVER), 1);
  KRT_ILLib libs[2] = {lib, nullptr};
  AOut o;
  o.text = std::string(4, '\0');
  o.data = std::string(4, '\0');
  o.syms = {{"_libfn", N_UNDF | N_EXT, 0}};
  o.drel = {{0, 0, true, 2, 0}};
  size_t files = Files().size();
  // The log is the process's: earlier loads of other tests are in it.
  auto loggedFiles = [] {
    int n = 0;
    if (FILE *log = fopen(KRT_ILRdrADotOutImpl_LogPath(), "r")) {
      char line[1200];
      while (fgets(line, sizeof line, log)) n += strncmp(line, "F: ", 3) == 0;
      fclose(log);
    }
    return n;
  };
  const int loggedBefore = loggedFiles();
  ASSERT_EQ(LoadAOut("user.o", o.Build(), libs), 0) << ErrorMsg();
  // The user file and the member that its reference pulled in.
  EXPECT_EQ(Files().size(), files + 2);
  std::vector<KRT_ILSym_Entry *> fn = Lookup("libfn");
  ASSERT_EQ(fn.size(), 1u);
  KRT_IL_LoadedFile *user = nullptr;
  // The newest file may be the member, so the user file is found by name. Other tests load a
  // "user.o" too; the list runs oldest first and the loop does not stop, so the latest one wins.
  for (KRT_IL_LoadedFile *f : Files()) {
    char *n = KRT_DataSource_GetCopyOfName(f->dataSource);
    if (n && strcmp(n, "user.o") == 0) user = f;
  }
  ASSERT_NE(user, nullptr);
  // The 32-bit relocation must have put the address of libfn, from the member, into the user
  // file's data.
  EXPECT_EQ(ReadBE(SegmentOf(user, KRT_IL_SegIndex_data)->address), (uint32_t)fn[0]->address);
  FILE *log = fopen(KRT_ILRdrADotOutImpl_LogPath(), "r");
  ASSERT_NE(log, nullptr);
  fclose(log);
  EXPECT_EQ(loggedFiles() - loggedBefore, 2);  // the user file and the member
}
