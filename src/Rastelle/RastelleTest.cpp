// The decomposer registry, the print command's switches and the utilities,
// with test decomposers and commands run through the shell.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "CommanderOps.h"
#include "DecomposerRegistry.h"
#include "ImagerFont.h"
#include "ImagerMaskCache.h"
#include "ImagerRaster.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSwitches.h"
#include "ImagerSample.h"
#include "ImagerState.h"
#include "PS2TestRoot.h"
#include "PS2Types.h"
#include "ProcessProps.h"
#include "RastelleMain.h"
#include "RastelleOneBitContext.h"
#include "RastelleUtils.h"
#include "TestRasterContext.h"
#include "RastelleTestRegistry.h"
#include "TestTempDir.h"

namespace {

using namespace DecomposerRegistry;
using RastelleMain::JobParameters;
using RastelleMain::JobParametersRep;
// The elements sit in memory from gc_allocator, which the collector scans. With the standard
// allocator a record whose one reference lies in the vector's heap buffer could be collected while
// a test still compares it.
template <class T>
using GcVector = std::vector<T, gc_allocator<T>>;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
// Copies by length, not up to a NUL, so a zero character inside a rope would still show up in a
// comparison.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// These stubs do nothing: the tests care whether a procedure is present in a record, not what it
// returns.
REAL NoGuess(Decomposer, DecomposerJob) { return 0.0f; }
DecomposerInstance NoOpen(Decomposer, DecomposerJob) { return nullptr; }
void NoClean(Decomposer) {}

// A false flag leaves that procedure unset, which ShowDecomposers reports as missing. Each call
// makes a new record, so two calls with the same name give equal atoms but different identities,
// and the registry tests rely on that difference.
Decomposer Make(const char *name, const char *description, BOOL guess, BOOL open, BOOL clean) {
  auto *procs = ZM::New<DecomposerProcsRep>();
  if (guess) procs->guess = ZM::ProcOf<&NoGuess>();
  if (open) procs->open = ZM::ProcOf<&NoOpen>();
  if (clean) procs->clean = ZM::ProcOf<&NoClean>();
  return ZM::New<DecomposerRep>(DecomposerRep{A(name), R(description), procs, nullptr});
}

// Flattens the registry's list in its own order, so that a comparison with a vector checks both
// the order and the identity of the records.
GcVector<Decomposer> Listed() {
  GcVector<Decomposer> v;
  for (List::LIST l = Enumerate(); l != nullptr; l = l->rest) v.push_back(static_cast<Decomposer>(l->first));
  return v;
}

// Drops the command's result code and keeps its output. A test that expects a failure has to call
// DoCommandRope itself, as PrintParametersRecord does for its unknown name.
std::string RunLine(const char *line) { return S(CommanderOps::DoCommandRope(R(line), nullptr, nullptr).out); }

TEST(DecomposerRegistry, ReplaceInPlaceUnregisterByIdentityAndCopies) {
  RastelleTest::KeepDecomposers keep;
  // The expectations below compare whole lists, so the registry has to be empty at this point.
  EXPECT_EQ(Enumerate(), nullptr);
  // NIL must add no entry: the list checked further down holds two records and nothing else.
  Register(nullptr);
  Decomposer a = Make("A", "a", true, true, true), b = Make("B", "b", true, true, true);
  Register(a);
  Register(b);
  // Same name as a, another record. After A and B the list reads b, a, newest first; a2 must take
  // over a's place at the end, giving b, a2. Removing a and adding a2 in front would give a2, b.
  Decomposer a2 = Make("A", "a again", true, true, true);
  Register(a2);
  EXPECT_EQ(Listed(), (GcVector<Decomposer>{b, a2}));
  EXPECT_EQ(Lookup(A("A")), a2);
  EXPECT_EQ(Lookup(A("C")), nullptr);
  // Another record of a registered name, NIL and a stranger remove nothing.
  UnRegister(a);
  UnRegister(nullptr);
  UnRegister(Make("B", "b", true, true, true));
  EXPECT_EQ(Listed().size(), 2u);
  // The enumeration is a copy.
  List::LIST l = Enumerate();
  // Damages the returned cells on purpose. Had Enumerate handed out the registry's own list, the
  // next listing would be one NIL entry instead of b, a2.
  l->rest = nullptr;
  l->first = nullptr;
  EXPECT_EQ(Listed(), (GcVector<Decomposer>{b, a2}));
  UnRegister(b);
  EXPECT_EQ(Listed(), (GcVector<Decomposer>{a2}));
}

TEST(DecomposerRegistry, Values) {
  // 0xFFFFFFFF is the largest 32-bit value, so it shows that a card keeps its full unsigned range,
  // while -3 shows that the int keeps its sign.
  Val c = MakeCardVal(0xFFFFFFFFu), i = MakeIntVal(-3), t = MakeTextVal(R("x"));
  EXPECT_EQ(c->tag, ValTag::card);
  EXPECT_EQ(c->card, 0xFFFFFFFFu);
  EXPECT_EQ(i->int_, -3);
  EXPECT_EQ(MakeBoolVal(true)->tag, ValTag::bool_);
  EXPECT_EQ(MakeTimeVal(77)->time, 77);
  Val two = MakeSeqVal2(c, i);
  ASSERT_EQ(two->seq->count, 2u);
  EXPECT_EQ(two->seq->elements[0], c);
  EXPECT_EQ(two->seq->elements[1], i);
  EXPECT_EQ(MakeSeqVal1(t)->seq->elements[0], t);
  // The NIL in the middle counts as an element: the sequence has three, and c must land at index
  // 2, not 1.
  Val list = MakeSeqValList(List::Cons(t, List::Cons(nullptr, List::Cons(c, nullptr))));
  ASSERT_EQ(list->seq->count, 3u);
  EXPECT_EQ(list->seq->elements[2], c);
  // An empty list gives a real sequence value with count 0, not NIL, so the tag and count can be
  // read without a check.
  Val empty = MakeSeqValList(nullptr);
  EXPECT_EQ(empty->tag, ValTag::seq);
  EXPECT_EQ(empty->seq->count, 0u);
}

TEST(Rastelle, ShowDecomposersNewestFirstWithMissingProcedures) {
  RastelleTest::KeepDecomposers keep;
  Register(Make("TXT", "Text", true, true, true));
  Register(Make("Raw", "No guess", false, true, true));
  Register(Make("Empty", "Nothing", false, false, false));
  Register(Make("TXT", "Text, replaced", true, true, false));
  // TXT was registered first and replaced last, yet it stays at the bottom because a replacement
  // keeps its place. The missing procedures follow their entry in the order guess, open, clean.
  EXPECT_EQ(RunLine("ShowDecomposers"),
            "Empty => Nothing\n  (no guess operation)\n  (no open operation)\n  (no clean operation)\n"
            "Raw => No guess\n  (no guess operation)\n"
            "TXT => Text, replaced\n  (no clean operation)\n");
}

// The record as it stood when each file was reached.
GcVector<JobParametersRep> Walk(const char *line, ROPE *failure = nullptr) {
  // Holds copies, because the walk goes on changing the one record p. The result has one entry for
  // each file reached plus one for the end, so a line that names two files gives three entries.
  GcVector<JobParametersRep> seen;
  Commander::CommanderHandle cmd = CommanderOps::CreateFromStreams(nullptr, IO::ROS(), nullptr, nullptr);
  JobParameters p = RastelleMain::NewJobParameters(cmd);
  // link points at the field that takes the next cell: first words itself, then the rest of the
  // last cell. Appending this way keeps the words in order.
  List::LIST words = nullptr, *link = &words;
  // Words are split at blanks; "~" stands for a blank inside a word.
  std::string text(line);
  // The bound includes text.size() so that an empty line passes through once, finds no word and
  // stops. After the last word i becomes size + 1, which ends the loop.
  for (size_t i = 0; i <= text.size();) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    std::string word = text.substr(i, j - i);
    for (char &c : word)
      if (c == '~') c = ' ';
    // Two blanks in a row give an empty piece here; it is skipped and does not become an empty
    // argument.
    if (!word.empty()) {
      *link = List::Cons(R(word.c_str()), nullptr);
      link = &(*link)->rest;
    }
    i = j + 1;
  }
  // Returning NIL from the callback lets the walk go on to the next file. A message that the walk
  // itself returns is handed to the caller through failure, when one was given.
  ROPE msg = RastelleMain::WalkWords(p, words, [&](JobParameters q, ROPE) -> ROPE {
    seen.push_back(*q);
    return nullptr;
  });
  if (failure != nullptr) *failure = msg;
  seen.push_back(*p);  // and at the end
  return seen;
}

TEST(Rastelle, Switches) {
  // The last entry is the record after the whole line, so these lines need no file name. The
  // walk's failure message is dropped here, and the checks see just the values.
  auto last = [](const char *line) { return Walk(line).back(); };
  JobParametersRep d = last("");
  EXPECT_EQ(d.xResolution, 300.0f);
  EXPECT_EQ(d.scanMode, 6u);
  EXPECT_EQ(d.lastPage, 100000);
  EXPECT_TRUE(d.askAttributes);
  EXPECT_EQ(S(d.psInitFile), "/imagerfonts/zenth/ps/InitRomanFonts.ps");

  JobParametersRep r = last("-res 300,600");
  EXPECT_EQ(r.xResolution, 300.0f);
  EXPECT_EQ(r.yResolution, 600.0f);
  // The tildes make this one word with blanks around the comma; both numbers must still be found.
  r = last("-res 200~,~400");
  EXPECT_EQ(r.xResolution, 200.0f);
  EXPECT_EQ(r.yResolution, 400.0f);
  // 3000 is not taken, nor cut down to a limit: x stays at the default 300. The next case shows
  // the same for y with 6000, where a blank alone separates the two numbers.
  r = last("-res 3000");
  EXPECT_EQ(r.xResolution, 300.0f);
  r = last("-res 300~6000");
  EXPECT_EQ(r.yResolution, 300.0f);

  // One switch sets two fields: the scan mode and the orientation policy.
  JobParametersRep sc = last("-scan dr");
  EXPECT_EQ(sc.scanMode, 13u);
  EXPECT_EQ(sc.orientPolicy, 3);

  // The order counts: -cmyk alone turns on contone 1 and antialias 1, as the next case shows, and
  // a later -contone 0 takes back both and the cmyk flag too.
  JobParametersRep c = last("-cmyk -contone 0");
  EXPECT_FALSE(c.cmyk);
  EXPECT_EQ(c.contone, 0u);
  EXPECT_EQ(c.antialias, 0u);
  c = last("-cmyk");
  EXPECT_TRUE(c.cmyk);
  EXPECT_EQ(c.contone, 1u);
  EXPECT_EQ(c.antialias, 1u);
  c = last("-contone 4 -aa 2 -rgb");
  EXPECT_TRUE(c.rgb);
  EXPECT_EQ(c.contone, 4u);
  EXPECT_EQ(c.antialias, 2u);
  // -cmyk7 discards the highlight colour that -hc set before it. The same -hc without it, below,
  // keeps its colour.
  c = last("-hc 1 0 0 -cmyk7");
  EXPECT_TRUE(c.cmyk7);
  EXPECT_EQ(c.highlightColor, nullptr);
  c = last("-hc 1 0 0");
  EXPECT_NE(c.highlightColor, nullptr);
  EXPECT_EQ(c.highlightRGB[0], 1.0f);

  // Switch names match whatever their case.
  EXPECT_TRUE(last("-HASH").hash);
  // The unit is a word of its own after the number: 612 pt / 72 = 8.5 inches, and 2 ft * 12 = 24
  // inches.
  EXPECT_EQ(last("-h 612 pt").heightInches, 8.5f);
  EXPECT_EQ(last("-w 2 ft").widthInches, 24.0f);
  // colorTab is a value in its own right, not a short form of colorTable: the first gives 3, the
  // second 4. Matching by prefix would confuse them.
  EXPECT_EQ(last("-hcr colorTab").highlightRendering, 3);
  EXPECT_EQ(last("-hcr colorToHL").highlightRendering, 2);
  EXPECT_EQ(last("-hcr colorTable").highlightRendering, 4);
  EXPECT_EQ(last("-htq Fine").halftoneQuality, 3);
  EXPECT_EQ(last("-htq zz").halftoneQuality, 0);
  JobParametersRep bf = last("-bf letterhead");
  EXPECT_EQ(S(bf.format), "UnderForm");
  EXPECT_EQ(S(bf.backgroundForm), "letterhead");
  // Repeated -m switches add to one list, here to length 2, while -lm fills a separate list.
  JobParametersRep m = last("-m 216x279 -m :transparency -lm 279x216");
  EXPECT_EQ(List::Length(m.media), 2);
  EXPECT_EQ(List::Length(m.loadedMedia), 1);

  // Page numbering: the TIFF switch resets the offset.
  GcVector<JobParametersRep> t = Walk("-tiff p a -pc 5 b");
  // File a is reached before -pc and has offset 0; file b comes after it and has 5 - 1 = 4. The
  // switch counts pages from 1 and the offset from 0, and a page writer such as OpenQDR adds the 1
  // back.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].outputs.files.pageNumberOffset, 0);
  EXPECT_EQ(t[1].outputs.files.pageNumberOffset, 4);
  // The same switches the other way round: -tiff comes after -pc 5, so the 4 is lost and the
  // offset is 0 again.
  t = Walk("-pc 5 -tiff p a");
  EXPECT_EQ(t[0].outputs.files.pageNumberOffset, 0);
  EXPECT_TRUE(t[0].writesOutput);

  // Switches accumulate; the second file after -ps is EPS too.
  const TestTemp::Dir dir("rastelle");
  ASSERT_TRUE(dir.ok());
  std::string line = "-eps " + dir.path() + "/a.eps x -ps " + dir.path() + "/b.ps y";
  t = Walk(line.c_str());
  ASSERT_EQ(t.size(), 3u);
  EXPECT_TRUE(t[0].outputs.ps.eps);
  // No second -eps was given; the flag set for the first file is still on after -ps opened a new
  // output.
  EXPECT_TRUE(t[1].outputs.ps.eps);
  EXPECT_NE(t[1].outputs.ps.stream, nullptr);
  // The walk leaves the stream open in the record. The copies in t share that one stream, so it is
  // closed once, through one of them.
  IO::Close(t[1].outputs.ps.stream);

  // A failure stops the walk before the files after it.
  ROPE failure = nullptr;
  t = Walk("a -lp b", &failure);
  // -lp takes b as its argument and cannot use it, so b is not reached as a file. What remains is
  // the entry for a and the one for the end.
  EXPECT_EQ(S(failure), "bad argument to -lp");
  EXPECT_EQ(t.size(), 2u);
}

TEST(Rastelle, PrintParametersRecord) {
  // The record is the process's, made by the command's first use (a test may
  // have run it before): one record, set back to what it held at the end.
  ImagerMaskCache::Parameters before = RastelleUtils::GetDefaultParameters();
  RunLine("PrintParameters sizeLimit 100");
  ImagerMaskCache::Parameters p = RastelleUtils::GetDefaultParameters();
  ASSERT_NE(p, nullptr);
  // NIL here means that the command had not been used yet and that the line above made the record.
  // Otherwise the command must have changed the same record, not put a new one in its place.
  if (before != nullptr) {
    EXPECT_EQ(p, before);
  }
  const ImagerMaskCache::ParametersRep held = *p;
  // A destructor does the restoring so that it happens on every way out of the test. held is
  // declared before restore, so it is destroyed after it and the reference is still good when the
  // destructor reads it.
  struct Restore {
    ImagerMaskCache::Parameters p;
    const ImagerMaskCache::ParametersRep &held;
    ~Restore() { *p = held; }
  } restore{p, held};
  // 100 lies below the smallest size and is raised to 4000. Further down 1e9 is cut to 262144,
  // with the name written in other case.
  EXPECT_EQ(p->sizeLimit, 4000);
  EXPECT_EQ(p->uncacheableCost[1], 2000.0f);
  RunLine("PrintParameters sizelimit 1e9");
  EXPECT_EQ(p->sizeLimit, 262144);
  // The number is read as a truth value: 0.5 counts as true and 0 as false. The flag is mirrored
  // on the property list under sHalfAlign, whose value is its own name, so both places must change
  // together.
  RunLine("PrintParameters sHalfbit 0.5");
  EXPECT_TRUE(p->sHalfbit);
  EXPECT_EQ(Atom::GetPropFromList(p->propList, A("sHalfAlign")), A("sHalfAlign"));
  RunLine("PrintParameters fHalfbit 1");
  // Switching off the s flag must take away its own property and leave the one that fHalfbit has
  // just set.
  RunLine("PrintParameters sHalfbit 0");
  EXPECT_FALSE(p->sHalfbit);
  EXPECT_EQ(Atom::GetPropFromList(p->propList, A("sHalfAlign")), nullptr);
  EXPECT_EQ(Atom::GetPropFromList(p->propList, A("fHalfAlign")), A("fHalfAlign"));
  CommanderOps::DoCommandRopeResult bad = CommanderOps::DoCommandRope(R("PrintParameters bogus 1"), nullptr, nullptr);
  EXPECT_EQ(bad.result, Commander::Failure());
  EXPECT_EQ(p->spotSize, 1.0f);
}

TEST(Rastelle, Texts) {
  using RastelleUtils::RopeSubst;
  // The replacement contains the pattern, so inserted text must not be searched again, or the
  // substitution would not end. In the next case each x of "xx" becomes "xyx" once, giving
  // "xyxxyx".
  EXPECT_EQ(S(RopeSubst(R("a-b-c"), R("-"), R("--"))), "a--b--c");
  EXPECT_EQ(S(RopeSubst(R("xx"), R("x"), R("xyx"))), "xyxxyx");
  // An empty pattern would match at every position; the text comes back unchanged instead.
  EXPECT_EQ(S(RopeSubst(R("abc"), R(""), R("z"))), "abc");
  EXPECT_EQ(S(RopeSubst(R("abc"), R("q"), R("z"))), "abc");
  // The microseconds need a borrow: 102 - 100 = 2 seconds, and 100000 - 900000 = -0.8 seconds,
  // together 1.2.
  EXPECT_EQ(RastelleUtils::ExtendedSeconds({100, 900000}, {102, 100000}), 1.2f);
  // Pure red is accepted; three equal components are refused, and so is a component above 1.
  EXPECT_TRUE(RastelleUtils::ValidHC(1, 0, 0));
  EXPECT_FALSE(RastelleUtils::ValidHC(0.5f, 0.5f, 0.5f));
  EXPECT_FALSE(RastelleUtils::ValidHC(1.2f, 0, 0));

  IO::STREAM s = IO::ROS();
  BasicTime::ExtendedGMT later = BasicTime::ExtendedNow();
  // A start 100 seconds in the future makes the elapsed time negative. The line must then leave
  // out the time and the five pages and say just "Done."
  later.seconds += 100;
  RastelleUtils::PerfLine(s, later, 5);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "Done.\n\n");
  s = IO::ROS();
  BasicTime::ExtendedGMT earlier = BasicTime::ExtendedNow();
  // The fraction after "2." changes from run to run, so the test compares the start of the line
  // and its last 11 characters. With 0 pages nothing follows the seconds.
  earlier.seconds -= 2;
  RastelleUtils::PerfLine(s, earlier, 0);
  std::string line = S(IO::RopeFromROS(s));
  EXPECT_EQ(line.rfind("Done in 2.", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 11), " seconds.\n\n");

  // Notes go to the process's StdOut only; without the developer tools an
  // error note has no stack trace.
  RastelleUtils::Note(R("lost"));
  s = IO::ROS();
  // StdOut is bound just while the lambda runs, so the three calls inside write to s. NoteError
  // below is given s directly and needs no binding.
  ProcessProps::AddPropList(List::PutAssoc(A("StdOut"), s, nullptr), [&] {
    RastelleUtils::Note(R("n"));
    RastelleUtils::Complain(R("c"));
    RastelleUtils::StackTrack(nullptr);
  });
  RastelleUtils::NoteError(s, R("boom"), 24);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "Note: n\nComplain: c\n\n** PS2 error\n\n** boom\n");
}

TEST(Rastelle, DoMarkStaysInsideItsMap) {
  // A 10-line map of two words a line inside a block with guard words.
  constexpr INT kWords = 2 * 10, kGuard = 8;
  // An even count of 4-byte guard words keeps the map's first word on an 8-byte boundary whenever
  // the block starts on one.
  static_assert(kGuard % 2 == 0);
  auto *block = static_cast<uint32_t *>(ZM_NewUntracedObject(sizeof(uint32_t) * (kWords + 2 * kGuard), 0));
  // Fills the guards and the map alike, each word becoming 0x5A5A5A5A; the map's own words are
  // then cleared below.
  std::memset(block, 0x5A, sizeof(uint32_t) * (kWords + 2 * kGuard));
  uint32_t *words = block + kGuard;
  std::memset(words, 0, sizeof(uint32_t) * kWords);
  // Bit 0 of a line is the top bit of its first byte in memory, so the constant is written in
  // reading order and swapped for a little-endian machine. 0x00010000 has 15 zero bits before its
  // one; in the line's second word that is f = 32 + 15 = 47.
  words[2 * 3 + 1] = __builtin_bswap32(0x00010000u);  // line 3, word 1: bit 15 -> f 47
  words[2 * 7 + 0] = __builtin_bswap32(0x40000000u);  // line 7, word 0: f 1
  ImagerSample::SampleMap map = ImagerSample::UnsafeNewSampleMap(
      {{0, 0}, {10, 64}}, 1, 64, {words, 0}, block, kWords);
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(map);
  IO::STREAM s = IO::ROS();
  RastelleUtils::DoMark(pm, 4, s);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "DoMark, pg: 4, sMin: 3, fMin: 1, sMax: 7, fMax: 47\n");
  for (INT i = 0; i < kGuard; i++) {
    EXPECT_EQ(block[i], 0x5A5A5A5Au);
    EXPECT_EQ(block[kGuard + kWords + i], 0x5A5A5A5Au);
  }
  // The mark covers the first word of each line from the top. All ones read the same in either
  // byte order, so no swap is needed here.
  for (INT i = 0; i < 10; i++) EXPECT_EQ(words[2 * i], 0xFFFFFFFFu) << i;

  // An empty map of two layers: the empty bounds and the layer numbers.
  ImagerSample::SampleMap a = ImagerSample::NewSampleMap({{0, 0}, {40, 64}}, 1);
  // Forty lines of 64 samples with no ink. The minima start at the size, 40 and 64, and the maxima
  // at 0, so an empty layer can be told by a minimum above its maximum.
  ImagerSample::SampleMap b = ImagerSample::NewSampleMap({{0, 0}, {40, 64}}, 1);
  s = IO::ROS();
  RastelleUtils::DoMark(ImagerPixel::MakePixelMap(a, b), 1, s);
  EXPECT_EQ(S(IO::RopeFromROS(s)),
            "DoMark, pg: 1, sep: 0, sMin: 40, fMin: 64, sMax: 0, fMax: 0\n"
            "DoMark, pg: 1, sep: 1, sMin: 40, fMin: 64, sMax: 0, fMax: 0\n");
  s = IO::ROS();
  RastelleUtils::DoMark(ImagerPixel::MakePixelMap(a), 2, s);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "DoMark, pg: 2, sMin: 0, fMin: 0, sMax: 31, fMax: 63\n");
}

}  // namespace

namespace {

// The counters are at file scope because ProcOf takes a plain function, which cannot capture a
// test's locals. The test sets them to 0 before it uses them.
INT syncs = 0, buffers = 0;
void CountSync(Imager::Context) { syncs++; }
void CountBuffer(Imager::Context, ImagerPixel::PixelMap) { buffers++; }

TEST(Rastelle, TestRasterContextOnOrdinaryAndTestClasses) {
  syncs = buffers = 0;
  ImagerSample::SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {40, 64}}, 1);
  Imager::Context ordinary = ImagerRasterOneBit::Create(page, {300, 300}, false, nullptr);
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(page);
  EXPECT_EQ(TestRasterContext::Create(pm, 13, {300, 300}), nullptr);
  // An ordinary class lacks the test properties. SetBuffer reports that with FALSE, and the calls
  // without a result must return quietly, for this context as for a NIL one.
  EXPECT_FALSE(TestRasterContext::SetBuffer(ordinary, pm));
  TestRasterContext::Destroy(nullptr);
  TestRasterContext::SyncBuffer(nullptr, pm, false);
  TestRasterContext::Sync(ordinary);
  EXPECT_FALSE(TestRasterContext::SetBuffer(nullptr, pm));

  // A class of its own with two of the procedures, and a Sync of another type.
  auto *test = ZM::New<Imager::ContextRep>();
  // The context gets a class of its own, so the properties set below do not reach the ordinary
  // one-bit class.
  test->klass = Imager::CreateClass(nullptr, A("TestDevice"));
  // A rope is stored where a SyncRep belongs. The value's type must be checked before it is
  // called: Sync then does nothing and syncs stays 0, while SetBuffer, with a proper record, runs
  // once.
  Prop::PropList props = Prop::Put(nullptr, TestRasterContext::SyncKey(), R("not a procedure"));
  props = Prop::Put(props, TestRasterContext::SetBufferKey(),
                    ZM::New<TestRasterContext::SetBufferRep>(TestRasterContext::SetBufferRep{ZM::ProcOf<&CountBuffer>()}));
  TestRasterContext::SetClassProps(test->klass, props);
  TestRasterContext::Sync(test);
  EXPECT_EQ(syncs, 0);
  EXPECT_TRUE(TestRasterContext::SetBuffer(test, pm));
  EXPECT_EQ(buffers, 1);
  // The new list is built on props, which still has the rope under the same key. The lookup must
  // now find the new record, and the SetBuffer entry stays available.
  TestRasterContext::SetClassProps(
      test->klass, Prop::Put(props, TestRasterContext::SyncKey(),
                             ZM::New<TestRasterContext::SyncRep>(TestRasterContext::SyncRep{ZM::ProcOf<&CountSync>()})));
  TestRasterContext::Sync(test);
  EXPECT_EQ(syncs, 1);
  // This class has no procedure for Destroy or SyncBuffer, and both calls must come back without
  // one.
  TestRasterContext::Destroy(test);
  TestRasterContext::SyncBuffer(test, pm, true);
}

}  // namespace

namespace {

using PS2Types::MakeObject;

TEST(Rastelle, StackTrackDumpsTheInterpreterStacks) {
  PS2Types::PS2Root root = PS2Test::BareRoot();
  auto *add = ZM::New<PS2Types::OperatorRep>();
  add->name = Rope::ToRefText(R("add"));
  // The exec stack is filled from index 1, so a count of 3 makes entry 3 the top. The operand
  // stack below starts at index 0.
  root->execCount = 3;
  root->execStack[1] = MakeObject(PS2Types::integerType, 7);
  root->execStack[2] = MakeObject(PS2Types::integerType | PS2Types::kExecBit, 8);
  root->execStack[3] = MakeObject(PS2Types::operatorType | PS2Types::kExecBit, 0, add);
  // This number beside the top operator decides whether the stacks are dumped: with 2 they are,
  // and with 1, tried below, the note stands alone.
  root->execAux[3] = 2;
  // The bits from 29 up choose the space printed before a value: 0 gives *system, 1 gives *global
  // and 2 gives *local.
  root->opStack[0] = MakeObject(PS2Types::integerType | (1u << 29), 1);
  root->opStack[1] = MakeObject(PS2Types::integerType | (2u << 29), 2);
  root->opCount = 2;
  // Binds StdOut to a fresh stream for each call, so the texts of successive dumps do not run
  // together.
  auto track = [&](REF state) {
    IO::STREAM s = IO::ROS();
    ProcessProps::AddPropList(List::PutAssoc(A("StdOut"), s, nullptr), [&] { RastelleUtils::StackTrack(state); });
    return S(IO::RopeFromROS(s));
  };
  // Both stacks print from the top down: add, 8, 7 and then 2, 1. The executable bit on 8 does not
  // show, as the line looks like the one for 7.
  EXPECT_EQ(track(root),
            "\n** PS2 error\n-- Normal, level: 0, vm: *local\n-- ecount: 3\n*system //add\n*system 8\n*system 7\n"
            "-- ocount: 2\n*local 2\n*global 1\n-- dcount: 0\n");
  // Too few operands, another kind of top entry, or no state: the note alone.
  root->execAux[3] = 1;
  EXPECT_EQ(track(root), "\n** PS2 error\n");
  root->execAux[3] = 2;
  // The aux value is good again but the top entry is now an integer, which shows that the entry's
  // type is checked separately.
  root->execStack[3] = MakeObject(PS2Types::integerType, 9);
  EXPECT_EQ(track(root), "\n** PS2 error\n");
  EXPECT_EQ(track(R("not a state")), "\n** PS2 error\n");
}

}  // namespace

namespace {

TEST(Rastelle, PrintCommandsRegistered) {
  Commander::CommandRegistration d = Commander::Lookup(R("DummyPrint"));
  ASSERT_NE(d, nullptr);
  // DummyPrint has no client data, while the four Save commands below carry their own name as an
  // atom. All five share one procedure, so the client data is what tells them apart.
  EXPECT_EQ(d->clientData, nullptr);
  std::string h1 = S(d->doc);
  EXPECT_EQ(h1.rfind("{switch | filename}\n  -d        debug mode\n  -disp     D => force disposition D\n", 0), 0u);
  const std::string tail = "  -tumble   tumble duplex printing\n  -w        W => use W as the width in inches\n  ";
  EXPECT_EQ(h1.substr(h1.size() - tail.size()), tail);
  // The head and the tail are compared as text; the line count catches a switch added or lost
  // between them.
  EXPECT_EQ(std::count(h1.begin(), h1.end(), '\n'), 25);
  for (const char *name : {"SaveFormG4", "SaveMaskG4", "SaveFormBC", "SaveMaskBC"}) {
    Commander::CommandRegistration v = Commander::Lookup(R(name));
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->clientData, A(name));
    EXPECT_EQ(S(v->doc), "{switch | filename}\n  -title X  set the title for the next file to X\n  -sef  use short edge "
                         "feed orientation\n  -lef  use long edge feed orientation\n  ");
    EXPECT_EQ(v->proc, d->proc);
  }
}

}  // namespace

namespace {

constexpr const char *kCourierFile = "/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1";

// Points the Imager's font directory at one made under the test's temporary
// directory dir, where "Zenth/PS/Courier" is the URW mono font; FALSE when
// that font is not installed.
bool UseCourierFontDirectory(const char *dir) {
  // FALSE comes back before anything is created, so the calling test can skip itself with nothing
  // to undo.
  if (access(kCourierFile, R_OK) != 0) return false;
  const std::string root = TestTemp::ProcessDir(dir);
  EXPECT_FALSE(root.empty());
  // The directories and the link are in lower case although the tests ask for "Zenth/PS/Courier",
  // so the lookup has to fold case to find the file on a case-sensitive file system.
  EXPECT_EQ(0, mkdir((root + "/zenth").c_str(), 0700));
  EXPECT_EQ(0, mkdir((root + "/zenth/ps").c_str(), 0700));
  EXPECT_EQ(0, symlink(kCourierFile, (root + "/zenth/ps/courier.psf").c_str()));
  ImagerSwitches::Set(5, Atom::MakeAtom(R("fontdirectory")), R((root + "/").c_str()));
  return true;
}

// The page Show of captured masks, which hands masks inside the clip to the
// device in runs: the text under a clip rectangle that cuts through its
// characters is the unclipped text inside the rectangle, and nothing else.
TEST(Rastelle, CapturedMaskRunsKeepToTheClip) {
  if (!UseCourierFontDirectory("capturedruns")) GTEST_SKIP() << kCourierFile << " missing";
  ImagerTypeface::Font font = ImagerFont::FindScaled(R("Zenth/PS/Courier"), 30.0f);
  ASSERT_NE(nullptr, font);
  constexpr INT kS = 160, kF = 640;
  struct Clip {
    INT x, y, w, h;
  };
  // Draws one of three pages: the text unclipped (clip NIL), the text under a clip, or, with text
  // false, the clip rectangle filled. The last form reads clip, so it must not be NIL there.
  auto page = [&](const Clip *clip, bool text) {
    ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {kS, kF}}, 1);
    ImagerSample::Clear(map);
    Imager::Context c = ImagerRasterOneBit::Create(map, {300, 300}, true,
                                                   ImagerMaskCache::Create(ImagerMaskCache::DefaultParameters()));
    RastelleOneBitContext::UseCapturedMasks(c);
    if (!text) {
      Imager::MaskRectangleI(c, clip->x, clip->y, clip->w, clip->h);
      return map;
    }
    if (clip != nullptr) Imager::ClipRectangleI(c, clip->x, clip->y, clip->w, clip->h);
    Imager::SetFont(c, font);
    for (INT line = 0; line < 4; line++) {
      // x runs 4, -3, -10, -17 and y runs 140, 104, 68, 32, so three of the four lines begin
      // outside the page and have characters cut by its edge.
      Imager::SetXYI(c, 4 - 7 * line, 140 - 36 * line);  // the last lines start left of the page
      Imager::ShowRope(c, R("Sphinx of black quartz, judge my vow! 0123456789 Pack my box"));
    }
    return map;
  };
  ImagerSample::SampleMap whole = page(nullptr, true);
  // The first rectangle lies inside the page and the second is exactly the page. The third starts
  // at x -20 and runs past the top, and the last ends at x 650, beyond the width of 640.
  for (Clip clip : {Clip{37, 23, 301, 80}, Clip{0, 0, 640, 160}, Clip{-20, 61, 113, 300}, Clip{590, 5, 60, 33}}) {
    ImagerSample::SampleMap clipped = page(&clip, true), box = page(&clip, false);
    INT inside = 0, outside = 0, wrong = 0;
    for (INT s = 0; s < kS; s++)
      for (INT f = 0; f < kF; f++) {
        // The filled rectangle says which samples are inside, so the test needs no conversion of
        // its own from x and y to s and f.
        const bool in = ImagerSample::Get(box, {s, f}) != 0, ink = ImagerSample::Get(whole, {s, f}) != 0;
        if (ink) (in ? inside : outside)++;
        // Wrong in both directions: ink missing inside the clip counts, and so does ink outside
        // it.
        if ((ImagerSample::Get(clipped, {s, f}) != 0) != (ink && in)) wrong++;
      }
    EXPECT_EQ(0, wrong) << "clip " << clip.x << " " << clip.y << " " << clip.w << " " << clip.h;
    // Without this a rectangle that met no ink would pass on two blank pages.
    EXPECT_GT(inside, 0) << "clip " << clip.x;
  }
}

// The page Show answers masks fetched before from the captured-mask cache's
// small cache: runs of the same characters in two fonts whose references
// share the small cache's hash (so each meets the other's masks in its
// slots), shown in turn, come out as with the small cache lent elsewhere,
// and each Show gives it back.
TEST(Rastelle, CapturedMasksFromTheSmallCacheAreTheFontsOwn) {
  if (!UseCourierFontDirectory("smallcache")) GTEST_SKIP() << kCourierFile << " missing";
  // Hashes the reference itself, so which sizes collide depends on where the fonts were allocated.
  // The pair is therefore searched for at run time and not written down.
  auto hashOf = [](ImagerTypeface::Font f) {
    return ImagerDeviceWorks::ByteHashFromLONG(CARD(reinterpret_cast<uintptr_t>(f)));
  };
  // Of 257 sizes (device fonts: pixels a unit) two have the same byte hash.
  ImagerTypeface::Font a = nullptr, b = nullptr;
  // One slot for each value of a byte hash. With 257 different fonts and 256 slots, two must share
  // one.
  ImagerTypeface::Font byHash[256] = {};
  for (INT i = 0; i < 257 && b == nullptr; i++) {
    // Sizes run from 40 up to 104 in steps of 0.25.
    ImagerTypeface::Font f = ImagerFont::FindScaled(R("Zenth/PS/Courier"), 40.0f + 0.25f * REAL(i));
    ASSERT_NE(nullptr, f);
    ImagerTypeface::Font &seen = byHash[hashOf(f)];
    // The slot's earlier font becomes a and the new one b, and setting b ends the loop.
    if (seen != nullptr) a = seen, b = f;
    seen = f;
  }
  ASSERT_NE(nullptr, b);
  ImagerMaskCache::MaskCache captured = ImagerMaskCache::GetNamedCache(RastelleOneBitContext::CapturedCacheName());
  constexpr INT kS = 400, kF = 640;
  const char *text = "Sphinx of black quartz";
  auto page = [&](bool lendSmallCache) {
    // Both pages start from an emptied cache, so the second cannot profit from masks that the
    // first left there.
    ImagerMaskCache::Flush(captured);
    // Holding the small cache here keeps Show from getting it, which gives the page to compare
    // with. The check below also fails if it was already out before the page began.
    ImagerMaskCache::SmallCache lent = lendSmallCache ? ImagerMaskCache::ObtainSmallCache(captured) : nullptr;
    EXPECT_EQ(lendSmallCache, lent != nullptr);
    ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {kS, kF}}, 1);
    ImagerSample::Clear(map);
    Imager::Context c = ImagerRasterOneBit::Create(map, {300, 300}, true,
                                                   ImagerMaskCache::Create(ImagerMaskCache::DefaultParameters()));
    RastelleOneBitContext::UseCapturedMasks(c);
    Imager::SetFont(c, ImagerFont::FindScaled(R("Zenth/PS/Courier"), 10.0f));
    Imager::SetXYI(c, 0, 0);
    Imager::ShowRope(c, R(" "));  // the device's clip and colour
    ImagerDevice::Device d = ImagerRaster::GetDevice(c);
    for (INT line = 0; line < 6; line++) {
      // The position is given both as scaled numbers and as reals, and the two must agree. The
      // lines stand at 20, 80 and so on up to 320, within the 400 lines of the map.
      ImagerState::CPRep cp{true, Scaled::FromReal(4.0f), Scaled::FromReal(REAL(20 + 60 * line)), 4.0f,
                            REAL(20 + 60 * line)};
      auto codes = [&](ImagerFont::CharAction action) {
        for (const char *p = text; *p != 0; p++) action(ImagerTypeface::ZChar(uint8_t(*p)));
      };
      // Both fallbacks count as failures, so the comparison really covers masks that came through
      // the cache and not characters drawn another way.
      auto hardChar = [&](ImagerTypeface::ZChar) { ADD_FAILURE() << "a character drawn the hard way"; };
      auto hardMetrics = [&](ImagerMaskCache::CharMask) { ADD_FAILURE() << "metrics the hard way"; };
      // Odd and even lines alternate between the two fonts, so each line after the first finds the
      // other font's masks in the slots it shares. A lookup that trusted the hash alone would draw
      // them.
      d->works->Show(d, line % 2 == 0 ? a : b, ImagerFont::StringProc(codes), &cp,
                     ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics), 0, false);
    }
    // Given back before the page returns; otherwise the next page, meant to use the small cache,
    // would run without it too.
    if (lent != nullptr) ImagerMaskCache::ReleaseSmallCache(captured, lent);
    return map;
  };
  ImagerSample::SampleMap plain = page(true), cached = page(false);
  // The cache can be obtained again just when no Show still holds it. It is released at once, so
  // this check does not keep it from later users.
  ImagerMaskCache::SmallCache back = ImagerMaskCache::ObtainSmallCache(captured);
  EXPECT_NE(nullptr, back) << "a Show kept the small cache";
  if (back != nullptr) ImagerMaskCache::ReleaseSmallCache(captured, back);
  INT ink = 0, wrong = 0;
  for (INT s = 0; s < kS; s++)
    for (INT f = 0; f < kF; f++) {
      ink += ImagerSample::Get(plain, {s, f}) != 0;
      wrong += ImagerSample::Get(plain, {s, f}) != ImagerSample::Get(cached, {s, f});
    }
  // Two blank pages would agree as well, so a fair amount of ink is required before the comparison
  // means anything.
  EXPECT_GT(ink, 1000);
  EXPECT_EQ(0, wrong);
}

}  // namespace
