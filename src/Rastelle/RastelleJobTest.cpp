// Opening documents through the print command: job tickets and PJL headers
// skipped, the decomposer chosen by disposition, hint and guess, the job
// callbacks; and the media lists.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CommanderOps.h"
#include "DecomposerRegistry.h"
#include "Imager.h"
#include "ImagerBox.h"
#include "ImagerBrickUtils.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"
#include "ImagerTypeface.h"
#include "RastelleMain.h"
#include "RastellePageWriter.h"
#include "RastelleUtils.h"
#include "RastelleTestRegistry.h"
#include "SystemSwitch.h"
#include "Process.h"
#include "TestTempDir.h"

namespace {

using namespace DecomposerRegistry;
using RastelleUtils::Medium;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
// The rope is copied character by character into a host string, so the tests can compare and
// append it with the standard library.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// What the test decomposers saw (host strings only).
std::string events;

// Hangs off the decomposer's data field, where Guess and Attributes cast it back without a check;
// a decomposer carrying other data must not use those two procs. Add fills it by position, so the
// order of the fields matters.
struct TestData {
  REAL score;
  BOOL readAll;     // the guess reads the whole document
  BOOL callbacks;   // attributes exercise the job's callbacks
  static constexpr const char *kTypeString = "RastelleJobTest.TestData";
};

// The characters are consumed, not put back. The end is tested before every read, so a shorter
// document gives a shorter string: the one-character "x" shows up in the events as [x].
std::string Peek(IO::STREAM s, INT n) {
  std::string r;
  while (n-- > 0 && !IO::EndOf(s)) r += IO::GetChar(s);
  return r;
}

// The four characters logged show where the stream stood when the guess was asked for. They are
// taken before the readAll pass, which then reads up to 1048576 characters further to leave the
// stream far from its start.
REAL Guess(Decomposer d, DecomposerJob job) {
  auto *data = static_cast<TestData *>(d->data);
  events += "guess " + S(Atom::GetPName(d->name)) + " [" + Peek(job->stream, 4) + "]\n";
  if (data->readAll) Peek(job->stream, 1 << 20);
  return data->score;
}

// Runs a fixed series of calls against the job's procs and logs the answers. The Callbacks test
// compares both the log and the command's output as whole strings, so reordering these calls means
// changing the expected text there. Without the callbacks flag it does nothing.
void Attributes(DecomposerInstance self) {
  auto *data = static_cast<TestData *>(self->decomposer->data);
  if (!data->callbacks) return;
  DecomposerJob job = self->job;
  // The three feedback calls cover a message without a key, one with a key, and one with neither.
  // The note is printed under -d but not in the plain run; the nil message must come out as an
  // empty one.
  job->procs->feedback(self, nullptr, kNote, R("a note"));
  job->procs->feedback(self, A("K"), kWarning, R("msg"));
  job->procs->feedback(self, nullptr, kWarning, nullptr);
  // The attribute arrives as a sequence of one integer: 0 in the run without -cf, 3 in the run
  // with -cf 3.
  ValSeq cf = job->procs->getAttr(job, A("CycleForms"));
  events += "CycleForms " + std::to_string(cf->count) + " " + std::to_string(cf->elements[0]->int_) + "\n";
  events += std::string("Disposition ") + (job->procs->getAttr(job, A("Disposition")) == nullptr ? "NIL" : "set") + "\n";
  // A range is nested one level deeper than CycleForms: the first element is itself a sequence
  // holding the first and the last page. With -lp 9 it reads 1..9, without a limit 1..100000.
  ValSeq range = job->procs->getAttr(job, A("PageRange"));
  events += "PageRange " + std::to_string(range->elements[0]->seq->elements[0]->int_) + ".." +
            std::to_string(range->elements[0]->seq->elements[1]->int_) + "\n";
  RastelleUtils::MediaSeqRecord m{};
  RastelleUtils::MediaListToMediaSeq(&m, List::Cons(RastelleUtils::ParseMedia(R("216x279:plain:white:75")), nullptr),
                                     0, 0);
  // Media is checked by pointer, so getAttr has to hand back the very sequence that was set. An
  // attribute the job does not know is dropped instead: Other reads back as nil although setAttr
  // accepted it without an error.
  job->procs->setAttr(job, A("Media"), m.seq);
  job->procs->setAttr(job, A("Other"), MakeSeqVal2(MakeIntVal(1), MakeTextVal(R("t")))->seq);
  events += std::string("Media ") + (job->procs->getAttr(job, A("Media")) == m.seq ? "kept" : "lost") + "\n";
  events += std::string("Other ") + (job->procs->getAttr(job, A("Other")) == nullptr ? "NIL" : "set") + "\n";
}

void Close(DecomposerInstance self) { events += "close " + S(Atom::GetPName(self->decomposer->name)) + "\n"; }

// The new instance gets just its page count and procs here. Attributes and Close read
// self->decomposer, and Attributes also self->job, so whoever calls open must fill those two
// fields before it calls any other proc of the instance.
DecomposerInstance Open(Decomposer d, DecomposerJob job) {
  events += "open " + S(Atom::GetPName(d->name)) + " [" + Peek(job->stream, 4) + "]\n";
  auto *procs = ZM::New<DecomposerInstanceProcsRep>();
  procs->attributes = ZM::ProcOf<&Attributes>();
  procs->close = ZM::ProcOf<&Close>();
  auto *i = ZM::New<DecomposerInstanceRep>();
  i->pageCount = -1;
  i->procs = procs;
  return i;
}

// The one name serves both as the atom the registry looks up and as the rope beside it. Scores
// decide between decomposers only when no disposition forces one, and a matching hint counts as
// 1.0, so the scores used in these tests stay below that.
void Add(const char *name, REAL score, BOOL readAll = false, BOOL callbacks = false) {
  auto *procs = ZM::New<DecomposerProcsRep>();
  procs->guess = ZM::ProcOf<&Guess>();
  procs->open = ZM::ProcOf<&Open>();
  auto *data = ZM::New<TestData>(TestData{score, readAll, callbacks});
  Register(ZM::New<DecomposerRep>(DecomposerRep{A(name), R(name), procs, data}));
}

std::string dir;
// The directory is made on the first call and then shared by the whole test program. Tests that
// build output paths from dir must therefore call Doc first. Binary mode keeps "\r\n" as written,
// and a second call with the same name replaces the earlier contents.
std::string Doc(const std::string &name, const std::string &bytes) {
  if (dir.empty()) {
    dir = TestTemp::ProcessDir("rastellejob");
  }
  std::string path = dir + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

struct Ran {
  std::string out;
  BOOL failed;
};
// The event log is cleared first, so after a call it holds that one command's events. Commands
// started through DoCommandRope directly do not clear it and would append to what is there.
Ran Print(const std::string &args) {
  events.clear();
  CommanderOps::DoCommandRopeResult r =
      CommanderOps::DoCommandRope(R(("DummyPrint " + args).c_str()), nullptr, nullptr);
  // What the page loop writes (its debug lines, the performance line) is
  // left out: these tests look at opening the job.
  std::string out = S(r.out);
  // Each mark counts only at the start of a line, and the output is cut from there to its end. In
  // "File: a (PS)\nMedia list: ..." the search finds the newline and steps past it, leaving "File:
  // a (PS)\n". Output that begins with the mark is cut to nothing. A message printed after a mark
  // would be lost too, so tests of page output call DoCommandRope themselves.
  for (const char *mark : {"Media list: ", "Done in "}) {
    size_t at = out.rfind(std::string("\n") + mark);
    if (out.compare(0, std::strlen(mark), mark) == 0) at = 0;
    else if (at != std::string::npos) at++;
    if (at != std::string::npos) out.erase(at);
  }
  return {out, r.result == Commander::Failure()};
}

// The PJL Universal Exit Language sequence, nine characters beginning with escape.
const std::string kUEL = "\033%-12345X";

// Checks for each kind of header what is reported, where the decomposers find the stream, and
// which of them opens. In the "ps" row the header names POSTSCRIPT, so PS is taken on the hint and
// no "guess PS" is logged, while TXT and PCL are still asked and already see "%!PS". In
// "nolanguage" the scan reports what it passed but finds no language, so the guesses start again
// at the very first character.
TEST(RastelleJob, PjlAndJobTickets) {
  RastelleTest::KeepDecomposers keep;
  // Registered last comes first: TXT, then PCL, then PS.
  Add("PS", 0.2f);
  Add("PCL", 0.1f);
  Add("TXT", 0.05f);
  // The first $ in out stands for the document's path. Among the rows, "both" names two languages
  // and the last one, PCL, wins; "format" shows that -format outranks the language in the header;
  // "ticket" shows that ticket lines are skipped without a note.
  struct Case {
    const char *name;
    std::string bytes, args, out, events;
  } cases[] = {
      {"ps", kUEL + "@PJL ENTER LANGUAGE = POSTSCRIPT\n%!PS\n", "",
       "Note: " + kUEL + "\nNote: @PJL \nFile: $ (PS)\n", "guess TXT [%!PS]\nguess PCL [%!PS]\nopen PS [%!PS]\nclose PS\n"},
      {"pcl", kUEL + "@PJL ENTER LANGUAGE = PCL\r\n\033E", "", "Note: " + kUEL + "\nNote: @PJL \nFile: $ (PCL)\n",
       "guess TXT [\033E]\nguess PS [\033E]\nopen PCL [\033E]\nclose PCL\n"},
      {"both", kUEL + "@PJL JOB\n@PJL ENTER LANGUAGE = POSTSCRIPT PCL\nx", "",
       "Note: " + kUEL + "\nNote: @PJL \nNote: @PJL \nFile: $ (PCL)\n", "guess TXT [x]\nguess PS [x]\nopen PCL [x]\nclose PCL\n"},
      // Not recognised: the header stays part of the document.
      {"lower", kUEL + "@pjl enter language = postscript\n%!PS", "", "Note: " + kUEL + "\nFile: $ (PS)\n",
       "guess TXT [\033%-1]\nguess PCL [\033%-1]\nguess PS [\033%-1]\nopen PS [\033%-1]\nclose PS\n"},
      {"nolanguage", " \t@PJL JOB NAME = x\n%!PS", "", "Note:  \nNote: \t\nNote: @PJL \nFile: $ (PS)\n",
       "guess TXT [ \t@P]\nguess PCL [ \t@P]\nguess PS [ \t@P]\nopen PS [ \t@P]\nclose PS\n"},
      {"ticket", "%ZNT ticket line\r\n%%+ more\n%!PS-Adobe\n", "", "File: $ (PS)\n",
       "guess TXT [%!PS]\nguess PCL [%!PS]\nguess PS [%!PS]\nopen PS [%!PS]\nclose PS\n"},
      {"format", kUEL + "@PJL ENTER LANGUAGE = POSTSCRIPT\n%!PS", "-format pcl ",
       "Note: " + kUEL + "\nNote: @PJL \nFile: $ (PCL)\n", "guess TXT [%!PS]\nguess PS [%!PS]\nopen PCL [%!PS]\nclose PCL\n"},
      // A PJL line without its end inside what was read stops the scan.
      {"unended", kUEL + "@PJL ENTER LANGUAGE = PCL", "", "Note: " + kUEL + "\nFile: $ (PS)\n",
       "guess TXT [\033%-1]\nguess PCL [\033%-1]\nguess PS [\033%-1]\nopen PS [\033%-1]\nclose PS\n"},
  };
  for (const Case &c : cases) {
    std::string path = Doc(c.name, c.bytes);
    Ran r = Print(c.args + path);
    std::string want = c.out;
    // Every row needs a $ in its expected output: without one, find returns npos and replace
    // throws.
    want.replace(want.find('$'), 1, path);
    EXPECT_FALSE(r.failed) << c.name;
    EXPECT_EQ(r.out, want) << c.name;
    EXPECT_EQ(events, c.events) << c.name;
  }
}

// The registry is walked in the order Tie, Reader, X, Low. Tie and Low both score 0.3 and Tie
// opens, so an equal guess does not displace an earlier one. A -disp name that fits no decomposer,
// such as Xy, is no error: the choice falls back to the guesses.
TEST(RastelleJob, ChoosingTheDecomposer) {
  RastelleTest::KeepDecomposers keep;
  Add("Low", 0.3f);
  Add("X", 0.0f);
  // X and Low are asked after Reader and must still log [ABCD], which proves that the stream is
  // rewound between guesses. The open event proves the same for the chosen decomposer.
  Add("Reader", 0.2f, true);  // reads the whole document
  Add("Tie", 0.3f);
  std::string doc = Doc("doc", "ABCDEFGH");
  struct Case {
    const char *args, *out, *events;
  } cases[] = {
      // Forced: no guess after the forced one.
      {"-disp x/y ", "File: $ (X)\n", "guess Tie [ABCD]\nguess Reader [ABCD]\nopen X [ABCD]\nclose X\n"},
      {"-disp Xy ", "File: $ (Tie)\n",
       "guess Tie [ABCD]\nguess Reader [ABCD]\nguess X [ABCD]\nguess Low [ABCD]\nopen Tie [ABCD]\nclose Tie\n"},
      // A hint match scores 1.0 without a guess.
      {"-format Low ", "File: $ (Low)\n",
       "guess Tie [ABCD]\nguess Reader [ABCD]\nguess X [ABCD]\nopen Low [ABCD]\nclose Low\n"},
      {"-na -d ", "File: $ (Tie)\n",
       "guess Tie [ABCD]\nguess Reader [ABCD]\nguess X [ABCD]\nguess Low [ABCD]\nopen Tie [ABCD]\nclose Tie\n"},
  };
  for (const Case &c : cases) {
    Ran r = Print(std::string(c.args) + doc);
    std::string want = c.out;
    want.replace(want.find('$'), 1, doc);
    EXPECT_FALSE(r.failed) << c.args;
    EXPECT_EQ(r.out, want) << c.args;
    EXPECT_EQ(events, c.events) << c.args;
  }
  // Two names match the hint: the later in registry order wins.
  Add("Dup", 0.0f);
  Add("DUP", 0.0f);
  // The order walked here is DUP, then Dup, and both match at 1.0. Unlike a tie between guesses,
  // where the earlier one stays, a later hint match replaces the one before it.
  Ran r = Print("-format dup/x " + doc);
  EXPECT_EQ(r.out, "File: " + doc + " (Dup)\n");
}

// A score of zero or below is no claim. Both documents are given in one command, yet the log holds
// guesses for "x" alone: the command fails at the first document and does not go on to the second.
TEST(RastelleJob, NothingClaimsAndTheCommandStops) {
  RastelleTest::KeepDecomposers keep;
  Add("Zero", 0.0f);
  Add("Negative", -1.0f);
  std::string doc = Doc("doc", "x"), other = Doc("other", "y");
  Ran r = Print(doc + " " + other);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.out, "No decomposer claims " + doc + "\n");
  EXPECT_EQ(events, "guess Negative [x]\nguess Zero [x]\n");
  CommanderOps::DoCommandRopeResult d =
      CommanderOps::DoCommandRope(R(("DummyPrint " + doc).c_str()), nullptr, nullptr);
  EXPECT_EQ(d.result, Commander::Failure());
}

// The first run goes through a guess and shows the warnings. The second forces CB with -disp, so
// no guess is logged and Disposition reads as set; -d adds the note, prints the warnings in their
// ** form and traces the setAttr calls. Other appears in that trace but is still nil when read
// back.
TEST(RastelleJob, Callbacks) {
  RastelleTest::KeepDecomposers keep;
  Add("CB", 0.5f, false, true);
  std::string doc = Doc("doc", "x");
  Ran r = Print("-lp 9 " + doc);
  EXPECT_EQ(r.out, "File: " + doc + " (CB)\nWarning: K, msg\nWarning: \n");
  EXPECT_EQ(events,
            "guess CB [x]\nopen CB [x]\nCycleForms 1 0\nDisposition NIL\nPageRange 1..9\nMedia kept\nOther NIL\n"
            "close CB\n");
  r = Print("-d -cf 3 -disp CB " + doc);
  EXPECT_EQ(r.out, "File: " + doc +
                       " (CB)\nNote: a note\n\n** K, msg\n\n** \nSetAttr $Media: 216x279:plain:white:75\nSetAttr $Other: "
                       "{1, t }\n");
  EXPECT_EQ(events,
            "open CB [x]\nCycleForms 1 3\nDisposition set\nPageRange 1..100000\nMedia kept\nOther NIL\nclose CB\n");
}

// A nil sequence prints as NIL, an empty one as {}, and a single value without braces. Text values
// and nested sequences are followed by a space, which is why the expected strings contain "a }"
// and "} }".
TEST(RastelleJob, Values) {
  IO::STREAM s = IO::ROS();
  RastelleMain::ShowValueSeq(s, nullptr);
  IO::PutChar(s, '|');
  RastelleMain::ShowValueSeq(s, NewValSeq(0));
  IO::PutChar(s, '|');
  RastelleMain::ShowValueSeq(s, MakeSeqVal1(MakeCardVal(7))->seq);
  IO::PutChar(s, '|');
  RastelleMain::ShowValueSeq(
      s, MakeSeqValList(List::Cons(MakeBoolVal(true), List::Cons(nullptr, List::Cons(MakeSeqVal2(MakeIntVal(-1), MakeTextVal(R("a"))), nullptr))))->seq);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "NIL|{}|7|{TRUE, NIL, {-1, a } }");

  s = IO::ROS();
  // The value under this key must come out as "...", not as its text. Count is put in last and
  // printed first.
  Prop::PropList p = Prop::Put(nullptr, A("IOTSpecificPSSetup"), R("secret set-up"));
  // Property values are references, so the number needs a cell of its own; PutRef has to follow
  // the reference and print 5.
  INT *n = ZM::New<INT>();
  *n = 5;
  p = Prop::Put(p, A("Count"), n);
  RastelleMain::PutRef(s, p);
  IO::PutChar(s, '|');
  // Nesting is cut off at the third level: (c) inside (b) inside the outer list prints as (...). A
  // list of ropes takes another form, with each rope on a line of its own after a newline.
  RastelleMain::PutRef(
      s, List::Cons(A("a"), List::Cons(List::Cons(A("b"), List::Cons(List::Cons(A("c"), nullptr), nullptr)), nullptr)));
  IO::PutChar(s, '|');
  RastelleMain::PutRef(s, List::Cons(R("x"), List::Cons(R("y"), nullptr)));
  EXPECT_EQ(S(IO::RopeFromROS(s)), "<< Count: 5, IOTSpecificPSSetup: ... >>|(a, (b, (...)))|\nx\ny");
}

// ---- media ----

std::string Show(Medium m) {
  if (m == nullptr) return "NIL";
  IO::STREAM s = IO::ROS();
  IO::PutF(s, R("%g %g [%g] "), IO::card(m->width), IO::card(m->height), IO::rope(m->type));
  IO::PutF(s, R("[%g] %g"), IO::rope(m->color), IO::card(m->weight));
  return S(IO::RopeFromROS(s));
}

// The fields are size, type, colour and weight, divided by colons, and trailing ones may be left
// out. A missing size reads as 0 by 0, but a size written with a zero is refused. So are a capital
// X, anything left over after the medium, and a width too large for 32 bits.
TEST(RastelleJob, ParseMedia) {
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"216x279", "216 279 [] [] 0"},
      {"216x279:plain:white:75", "216 279 [plain] [white] 75"},
      {":transparency", "0 0 [transparency] [] 0"},
      {"216x279::blue", "216 279 [] [blue] 0"},
      {"216X279", "NIL"},
      {"216x279 extra", "NIL"},
      {"0x279", "NIL"},
      {"216x", "NIL"},
      {"216x279:a:b:7x", "NIL"},
      {"99999999999x1", "NIL"},
  };
  for (const Case &c : cases) EXPECT_EQ(Show(RastelleUtils::ParseMedia(R(c.text))), c.want) << c.text;
}

TEST(RastelleJob, MediaSizes) {
  using namespace RastelleUtils;
  // The second list element shows whether the unit was consumed: rest then starts at "rest",
  // otherwise it still starts at the unit. 612 pt becomes 612 / 72 = 8.5 inches, in either case of
  // letters, while the unknown px leaves 612 unchanged and stays in the list.
  auto units = [](REAL v, const char *u) {
    return OptionalUnits(v, List::Cons(R(u), List::Cons(R("rest"), nullptr)));
  };
  UnitsResult u = units(612, "pt");
  EXPECT_EQ(u.inches, 8.5f);
  EXPECT_EQ(S(static_cast<ROPE>(u.rest->first)), "rest");
  EXPECT_EQ(units(612, "PT").inches, 8.5f);
  u = units(612, "px");
  EXPECT_EQ(u.inches, 612.0f);
  EXPECT_EQ(S(static_cast<ROPE>(u.rest->first)), "px");
  EXPECT_NEAR(units(254, "mm").inches, 10.0f, 1e-5f);

  // With no media the answer is US Letter, 8.5 by 11 inches in millimetres.
  SizeMM wh = MediaListWH(nullptr, false);
  EXPECT_NEAR(wh.width, 215.9f, 1e-4f);
  EXPECT_NEAR(wh.height, 279.4f, 1e-4f);
  wh = MediaListWH(List::Cons(ParseMedia(R("297x210")), nullptr), true);
  EXPECT_EQ(wh.width, 210.0f);
  EXPECT_EQ(wh.height, 297.0f);
  // 216 by 279 is Letter rounded to whole millimetres and is widened back to the exact size; A4 is
  // already exact and passes through.
  wh = FudgeUSMedia(216, 279);
  EXPECT_NEAR(wh.width, 215.9f, 1e-4f);
  EXPECT_NEAR(wh.height, 279.4f, 1e-4f);
  wh = FudgeUSMedia(210, 297);
  EXPECT_EQ(wh.width, 210.0f);
  EXPECT_EQ(wh.height, 297.0f);
  // The pixel size is taken from the corrected Letter size: 279.4 mm at 72 per inch is exactly
  // 792, where the rounded 279 mm would come to about 790.9.
  SizePixels px = CvtToPixels(216, 279, 72);
  EXPECT_EQ(px.width, 612);
  EXPECT_EQ(px.height, 792);
  EXPECT_TRUE(ZM::Catches(NegativeSize, [] { CvtToPixels(-20, 279, 72); }));

  // Cons adds at the front, so the texts are walked backwards to give the list the order in which
  // they were written.
  auto loaded = [](std::initializer_list<const char *> media) {
    List::LIST l = nullptr;
    for (auto it = std::rbegin(media); it != std::rend(media); ++it) l = List::Cons(ParseMedia(R(*it)), l);
    IO::STREAM s = IO::ROS();
    ShowMediaList(s, MakeLoadedList(l, nullptr));
    return S(IO::RopeFromROS(s));
  };
  // The first medium is turned to 216x279 but stays a separate entry, because the other one has a
  // type. In the next line the two are equal once turned and merge into one. The larger sheets are
  // turned the other way, with 432 as the width.
  EXPECT_EQ(loaded({"279x216", "216x279:plain"}), "216x279:::0, 216x279:plain::0");
  EXPECT_EQ(loaded({"279x216", "216x279"}), "216x279:::0");
  EXPECT_EQ(loaded({"432x279", "279x432"}), "432x279:::0");
  // When the first list is nil the second is returned itself, not a copy, so the pointers are
  // compared.
  List::LIST given = List::Cons(ParseMedia(R("1x1")), nullptr);
  EXPECT_EQ(MakeLoadedList(nullptr, given), given);
}

TEST(RastelleJob, MediaSequences) {
  using namespace RastelleUtils;
  MediaSeqRecord r{};
  // The second medium has no size of its own and takes the 210 by 297 passed as the default; the
  // first keeps its 216 by 279.
  MediaListToMediaSeq(&r, List::Cons(ParseMedia(R("216x279:plain:white:75")),
                                     List::Cons(ParseMedia(R(":transparency")), nullptr)),
                      210, 297);
  ASSERT_EQ(r.seq->count, 2u);
  IO::STREAM s = IO::ROS();
  ShowMediaSeq(s, r.seq);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "216x279:plain:white:75, 210x297:transparency:");
  EXPECT_EQ(List::Length(r.propLists), 2);
  // The index maps an element's number, counted from 0, to its property list. The keys are
  // references, so they are compared by value, and key 1 must lead to the second property list
  // exactly once.
  INT found = 0;
  for (List::AList a = r.index; a != nullptr; a = a->rest)
    if (*static_cast<INT *>(a->first->key) == 1 && a->first->val == r.propLists->rest->first) found++;
  EXPECT_EQ(found, 1);
  auto *p1 = static_cast<Prop::PropList>(r.propLists->rest->first);
  auto *size = static_cast<List::LIST>(Prop::Get(p1, A("PageSize")));
  EXPECT_EQ(*static_cast<INT *>(size->first), 210);
  EXPECT_EQ(S(static_cast<ROPE>(Prop::Get(p1, A("MediaType")))), "transparency");
  // Going back to a list works, but what was never given returns as a plain default: the absent
  // weight of the second medium is now 0.
  MediaList back = MediaSeqToMediaList(r.seq);
  s = IO::ROS();
  ShowMediaList(s, back);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "216x279:plain:white:75, 210x297:transparency::0");

  // The same record is used again: its sequence is replaced, not added to, and an empty list
  // yields one default element instead of none.
  MediaListToMediaSeq(&r, nullptr, 0, 0);
  s = IO::ROS();
  ShowMediaSeq(s, r.seq);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "0x0::white");
  // A malformed element stops the listing; NIL prints nothing.
  ValSeq bad = MakeSeqValList(List::Cons(r.seq->elements[0], List::Cons(MakeIntVal(3), nullptr)))->seq;
  s = IO::ROS();
  ShowMediaSeq(s, bad);
  ShowMediaSeq(s, nullptr);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "0x0::white, ??");
  EXPECT_EQ(MediaSeqToMediaList(NewValSeq(0)), nullptr);
}

TEST(RastelleJob, SkippingHeaders) {
  using namespace RastelleUtils;
  // The comparison ignores case and accepts the text up to a slash. A longer word, a shorter one,
  // an empty rope and nil do not match.
  EXPECT_TRUE(MatchToSlash(R("PS"), R("PS")));
  EXPECT_TRUE(MatchToSlash(R("ps"), R("PS")));
  EXPECT_TRUE(MatchToSlash(R("PS/2"), R("PS")));
  EXPECT_FALSE(MatchToSlash(R("PSX"), R("PS")));
  EXPECT_FALSE(MatchToSlash(R("P"), R("PS")));
  EXPECT_FALSE(MatchToSlash(nullptr, R("PS")));
  EXPECT_FALSE(MatchToSlash(R(""), R("PS")));

  // Counts 14: "%ZNT a\r" is 7, "%%+ b\n" is 6, and the lone "\r" after it is 1. So either
  // character ends a line, and further line ends are skipped along with it. The next character
  // read must be the % of the document.
  IO::STREAM s = IO::RIS(R("%ZNT a\r%%+ b\n\r%!PS\n"));
  EXPECT_EQ(SkipJobTicket(s), 14);
  EXPECT_EQ(IO::GetChar(s), '%');
  s = IO::RIS(R("%!PS\n"));
  EXPECT_EQ(SkipJobTicket(s), 0);
  // The end of the stream also ends a ticket line, so all 9 characters are counted.
  s = IO::RIS(R("%ZNT only"));
  EXPECT_EQ(SkipJobTicket(s), 9);
  s = IO::RIS(R("plain"));
  EXPECT_EQ(SkipJobTicket(s), 0);

  // A long ticket line is passed over whole.
  s = IO::RIS(Rope::Cat(R("%%+"), Rope::MakeConstantRope('z', 100000), R("\n%!")));
  EXPECT_EQ(SkipJobTicket(s), 100004);

  // A header longer than the window: what was read counts, the rest stays.
  std::string pjl = kUEL;
  while (pjl.size() < 1990) pjl += "@PJL ENTER LANGUAGE = PCL\n";
  // The loop above ends at 9 + 77 x 26 = 2011 characters, so the line starting at 1985 runs across
  // position 2000 and the comment line lies wholly beyond it.
  pjl += "@PJL COMMENT " + std::string(100, 'c') + "\n%!PS";
  s = IO::RIS(R(pjl.c_str()));
  Prop::PropList p = SkipPJL(s);
  EXPECT_EQ(Prop::Get(p, A("PDL")), A("PCL"));
  // The stream has to stop at the start of a line, not in the middle of one, so that the rest can
  // be read as intact PJL. The language found before that point is kept.
  INT at = IO::GetIndex(s);
  EXPECT_LE(at, 2000);
  EXPECT_EQ(pjl.substr(size_t(at), 5), "@PJL ");
  // With no language named, the result is nil and the stream is put back to where it began.
  s = IO::RIS(R("@PJL JOB\n"));
  EXPECT_EQ(SkipPJL(s), nullptr);
  EXPECT_EQ(IO::GetIndex(s), 0);
}

// A decomposer named name whose instances draw count pages with page.
struct PagesData {
  decltype(DecomposerInstanceProcsRep::page) page;
  INT count;
  static constexpr const char *kTypeString = "RastelleJobTest.PagesData";
};
// Copies the page proc and the count from the decomposer's data into a new instance. It sets
// neither attributes nor close, so whoever drives the instance has to cope with those slots left
// as they were allocated.
DecomposerInstance PagesOpen(Decomposer d, DecomposerJob) {
  auto *data = static_cast<PagesData *>(d->data);
  auto *procs = ZM::New<DecomposerInstanceProcsRep>();
  procs->page = data->page;
  auto *i = ZM::New<DecomposerInstanceRep>();
  i->pageCount = data->count;
  i->procs = procs;
  return i;
}
// No guess proc is set, so tests select these decomposers with -disp, which opens them without a
// guess. The count is what the instance reports in advance; documents without an end pass -1.
void RegisterPages(const char *name, decltype(DecomposerInstanceProcsRep::page) page, INT count) {
  auto *procs = ZM::New<DecomposerProcsRep>();
  procs->open = ZM::ProcOf<&PagesOpen>();
  Register(ZM::New<DecomposerRep>(DecomposerRep{A(name), R(name), procs, ZM::New<PagesData>(PagesData{page, count})}));
}

// A page that names its side: the property the decomposer puts on the context
// while it draws outlives the page's save and restore and shows in the page line.
PageStatus SidePage(DecomposerInstance self, INT page, INT) {
  // Side 0 must show as F and 2 as B in the page line. The property is a reference, hence the
  // allocated cell.
  Imager::PutProp(self->context, A("Side"), ZM::New<INT>(page == 1 ? 0 : 2));
  // The flags are combined: the second page counts as drawn and also ends the document, so no
  // third page is asked for.
  return page == 2 ? kPageImaged | kNoMorePages : kPageImaged;
}

TEST(RastelleJob, PagePropertiesOutliveThePageRestore) {
  RastelleTest::KeepDecomposers keep;
  RegisterPages("SidePages", ZM::ProcOf<&SidePage>(), 2);
  std::string doc = Doc("sides", "x");
  CommanderOps::DoCommandRopeResult r =
      CommanderOps::DoCommandRope(R(("DummyPrint -w 1 -h 1 -prog -disp SidePages " + doc).c_str()), nullptr, nullptr);
  std::string out = S(r.out);
  EXPECT_NE(out.find("  page 1 F, "), std::string::npos) << out;
  EXPECT_NE(out.find("  page 2 B, "), std::string::npos) << out;
}

// What the context of each mode looked like while a page was drawn: its
// halftone screen frequency, and whether its device takes the print mask-cache
// parameters.
struct SetUpSeen {
  REAL frequency;
  BOOL deviceParameters;
};
// The page proc has no other way to hand its findings to the test.
SetUpSeen setUpSeen;
PageStatus SetUpPage(DecomposerInstance self, INT, INT) {
  ImagerBrickUtils::HalftoneProperties h = ImagerBrickUtils::GetHalftoneProperties(self->context);
  setUpSeen.frequency = h != nullptr ? ImagerBrickUtils::GetScreenFrequency(h) : -1.0f;
  ImagerDevice::Device d = ImagerRaster::GetDevice(self->context);
  // Compared by pointer: the device must hold the default parameter object itself, not an equal
  // one.
  setUpSeen.deviceParameters = d != nullptr && d->parm->parameters == RastelleUtils::GetDefaultParameters();
  return kPageImaged | kNoMorePages;
}

TEST(RastelleJob, EveryModeButContoneGetsTheDefaultHalftonesAndMaskParameters) {
  RegisterPages("SetUpPages", ZM::ProcOf<&SetUpPage>(), 1);
  CommanderOps::DoCommandRope(R("PrintParameters"), nullptr, nullptr);  // makes the defaults
  ASSERT_NE(RastelleUtils::GetDefaultParameters(), nullptr);
  std::string doc = Doc("setup", "x");
  // 300 / 1.4142 / 4 is about 53.03, the screen frequency expected at 300 dpi.
  const REAL at300 = 300.0f / std::sqrt(2.0f) / 4.0f;
  const struct {
    const char *mode;
    REAL frequency;  // -1: no halftones
    BOOL deviceParameters;
  } rows[] = {
      {"", at300, true}, {"-gray", at300, true}, {"-cmyk7", at300, true}, {"-hc 1 0 0", at300, true},
      {"-contone 1", -1.0f, false},
  };
  for (const auto &row : rows) {
    // -2 matches no row, so a command that never reaches the page proc fails the check even for
    // contone, whose expected value is -1.
    setUpSeen = {-2.0f, false};
    CommanderOps::DoCommandRope(
        R(("DummyPrint -w 1 -h 1 " + std::string(row.mode) + " -disp SetUpPages " + doc).c_str()), nullptr, nullptr);
    EXPECT_NEAR(setUpSeen.frequency, row.frequency, 0.01f) << row.mode;
    EXPECT_EQ(setUpSeen.deviceParameters, row.deviceParameters) << row.mode;
  }
  // No KeepDecomposers is held in this test, so the decomposer is taken out of the registry by
  // hand.
  UnRegister(Lookup(A("SetUpPages")));
}

// One-bit pages draw through the halftoning print context: a gray is
// screened, and characters in a gray go the general way (the page Show
// transfers masks only in a constant colour).  A square typeface of its own.
BOOL SquareContains(ImagerTypeface::Typeface, ImagerTypeface::ZChar) { return true; }
// The advance equals the width of the box, so consecutive squares touch without a gap or an
// overlap.
VEC SquareEscapement(ImagerTypeface::Typeface, ImagerTypeface::ZChar) { return {1, 0}; }
ImagerTypeface::Extents SquareBox(ImagerTypeface::Typeface, ImagerTypeface::ZChar) { return {0, 1, 0, 1}; }
ImagerTypeface::Extents SquareFontBox(ImagerTypeface::Typeface) { return {0, 1, 0, 1}; }
// Lets a caller step through the characters: A leads to B, and from B on the null character ends
// the walk.
ImagerTypeface::ZChar SquareNext(ImagerTypeface::Typeface, ImagerTypeface::ZChar c) {
  return c < 'B' ? c + 1 : ImagerTypeface::nullChar;
}
BOOL SquareAmplified(ImagerTypeface::Typeface, ImagerTypeface::ZChar) { return false; }
ImagerTypeface::CorrectionType SquareCorrection(ImagerTypeface::Typeface, ImagerTypeface::ZChar) {
  return ImagerTypeface::CorrectionType::none;
}
ImagerTypeface::ZChar SquareNone(ImagerTypeface::Typeface, ImagerTypeface::ZChar, ImagerTypeface::ZChar) {
  return ImagerTypeface::nullChar;
}
VEC SquareKern(ImagerTypeface::Typeface, ImagerTypeface::ZChar, ImagerTypeface::ZChar) { return {0, 0}; }
void SquareMask(ImagerTypeface::Typeface, ImagerTypeface::ZChar, Imager::Context c) {
  Imager::MaskRectangle(c, ImagerBox::Rectangle{0, 0, 1, 1});
}
// Fills the class with the functions above and scales the unit square to 0.005 metres. A new
// typeface is built on each call, so the first two pages of GrayPage do not share one.
Imager::Font SquareFont() {
  auto *k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = A("square");
  k->Contains = &SquareContains;
  k->Escapement = &SquareEscapement;
  k->BoundingBox = &SquareBox;
  k->FontBoundingBox = &SquareFontBox;
  k->NextChar = &SquareNext;
  k->Amplified = &SquareAmplified;
  k->Correction = &SquareCorrection;
  k->Ligature = &SquareNone;
  k->NextLigature = &SquareNone;
  k->Kern = &SquareKern;
  k->NextKern = &SquareNone;
  k->Mask = &SquareMask;
  auto *t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = k;
  t->created = ImagerTypeface::nullTime;
  ImagerTransformation::Transformation m = ImagerTransformation::Scale(0.005f);  // 5 mm squares
  return ImagerTypeface::MakeFont(t, m);
}

// One count of set pixels per page, written by GrayPage and set to -1 before each command so that
// a page that was not drawn fails the checks.
INT inked[3];
PageStatus GrayPage(DecomposerInstance self, INT page, INT) {
  Imager::Context c = self->context;
  if (page == 3) {
    Imager::SetGray(c, 0.5f);
    Imager::MaskRectangle(c, ImagerBox::Rectangle{0.005f, 0.005f, 0.01f, 0.005f});  // as much as the two squares
  } else {
    // Gray 1 is full ink, so page 1 measures the whole area of the two squares; page 2 draws the
    // same characters at half.
    Imager::SetGray(c, page == 1 ? 1.0f : 0.5f);
    Imager::SetFont(c, SquareFont());
    Imager::SetXY(c, VEC{0.005f, 0.005f});
    Imager::ShowRope(c, R("AB"));
  }
  // The pixels are counted while the page is still open, in the map the context draws into. Adding
  // up the samples gives the number of inked pixels because a sample is 0 or 1.
  auto map = static_cast<ImagerSample::SampleMap>(Imager::GetProp(c, A("RasterSampleMap")));
  INT n = 0;
  for (INT s = map->box.min.s; s < map->box.max.s; s++)
    for (INT f = map->box.min.f; f < map->box.max.f; f++) n += INT(ImagerSample::Get(map, SFVec{s, f}));
  inked[page - 1] = n;
  return page == 3 ? kPageImaged | kNoMorePages : kPageImaged;
}

TEST(RastelleJob, OneBitPagesScreenGraysAndShowGrayCharactersTheGeneralWay) {
  RegisterPages("GrayPages", ZM::ProcOf<&GrayPage>(), 3);
  std::string doc = Doc("gray", "x");
  for (const char *mode : {"", "-gray"}) {
    for (INT &n : inked) n = -1;
    CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(
        R(("DummyPrint -w 1 -h 1 " + std::string(mode) + " -disp GrayPages " + doc).c_str()), nullptr, nullptr);
    EXPECT_NE(r.result, Commander::Failure()) << mode << S(r.out);
    // Two black 5 mm squares at 300 dpi: about 2 x 59 x 59 pixels.
    EXPECT_NEAR(inked[0], 2 * 59 * 59, 2 * 2 * 60) << mode;
    // 5 mm at 300 dpi is about 59 pixels, so page 1 has about 6962. Half gray must land between a
    // quarter and three quarters of that, roughly 1740 to 5220: solid ink or a blank page would
    // fall outside.
    EXPECT_GT(inked[1], inked[0] / 4) << mode;
    EXPECT_LT(inked[1], inked[0] * 3 / 4) << mode;
    EXPECT_GT(inked[2], inked[0] / 4) << mode;
    EXPECT_LT(inked[2], inked[0] * 3 / 4) << mode;
  }
  UnRegister(Lookup(A("GrayPages")));
}

}  // namespace

namespace {

// A page writer that records its calls; its page slot fails at failAt.
std::string writerCalls;
// Pages are numbered from 1, so 0 lets them all succeed.
INT failAt = 0;
// A nil rope means success; any other result is the error message that ends the document.
ROPE RecOpen(const RastelleMain::WriterJobRep &, RastelleMain::OutputsRep &, const RastelleMain::PageGeometry &g) {
  writerCalls += "open " + std::to_string(g.lines) + ";";
  return nullptr;
}
// The call is recorded before the failure is returned, so a refused page still appears in the
// list. The map's height and its resolution are logged because both shrink for gray pages.
ROPE RecPage(const RastelleMain::WriterJobRep &, RastelleMain::OutputsRep &, const RastelleMain::WriterPage &page) {
  writerCalls += "page " + std::to_string(page.number) + "/" + std::to_string(page.copy) + " " +
                 std::to_string(page.map->layers[0]->box.max.s) + "@" + std::to_string(INT(page.resolution.x)) + ";";
  return page.number == failAt ? R("** Error, test write, full\n") : nullptr;
}
ROPE RecClose(const RastelleMain::WriterJobRep &, RastelleMain::OutputsRep &, RastelleMain::WriterEnd end) {
  writerCalls += std::string("close ") + (end == RastelleMain::kWriterDocumentDone ? "done" : "failed") + ";";
  return nullptr;
}

PageStatus ThreePages(DecomposerInstance, INT page, INT) {
  return page == 3 ? kPageImaged | kNoMorePages : kPageImaged;
}

// Pages without end, each at once.
PageStatus EndlessPages(DecomposerInstance, INT, INT) { return kPageImaged; }
// A first page, then one that never ends: it waits for ever, where an abort
// reaches it.
PageStatus StuckSecondPage(DecomposerInstance, INT page, INT) {
  // The first page finishes normally, so that the test can find its line in the output.
  if (page == 1) return kPageImaged;
  static ZM::MonitorLock lock;
  static ZM::Condition never;
  // Nothing notifies this condition, so an abort is the one way out of the loop below.
  never.EnableAborts();
  ZM::MonitorGuard g(lock);
  for (;;) never.Wait(lock);
}
// The one and last page ends 1.3 s after it began, past a limit of 1 s and
// before the clock's abort, in work that looks at no abort.
PageStatus LateLastPage(DecomposerInstance, INT, INT) {
  // The 1.3 seconds are measured on the monotonic clock, which setting the time of day does not
  // disturb. The nanosecond difference may be negative and still adds up: from 10.9 s to 12.2 s
  // gives 2 x 1000 - 700 = 1300 ms.
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    KRT_Th_SafePoint();
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < 1300);
  return kPageImaged | kNoMorePages;
}

}  // namespace

// Rastelle.maxJobSeconds holds over a decomposer that has no time limit of
// its own: the page loop asks for no page once the time is past, a page
// that runs on is aborted a second later, and a last page that ends past
// the time fails the document too.  The finished pages are written, the
// command fails with the limit's error, and no abort is left over.
TEST(RastelleJob, TheJobClockEndsDocumentsThatNeverEnd) {
  RastelleTest::KeepDecomposers keep;
  RegisterPages("EndlessPages", ZM::ProcOf<&EndlessPages>(), -1);
  RegisterPages("StuckSecondPage", ZM::ProcOf<&StuckSecondPage>(), -1);
  RegisterPages("LateLastPage", ZM::ProcOf<&LateLastPage>(), 1);
  std::string doc = Doc("endless", "x");
  // Find returns the cell that holds the switch, so the value written through it applies to the
  // whole process. It goes back to 0 after the loop, or the one-second limit would also hold in
  // later tests.
  INT *seconds = static_cast<INT *>(SystemSwitch::Find(A("Rastelle"), A("maxJobSeconds")));
  ASSERT_NE(seconds, nullptr);
  *seconds = 1;
  for (const char *disposition : {"EndlessPages", "StuckSecondPage", "LateLastPage"}) {
    CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(
        R(("DummyPrint -w 1 -h 1 -res 100 -prog -qdr " + dir + "/e -disp " + disposition + " " + doc).c_str()), nullptr,
        nullptr);
    const std::string out = S(r.out);
    EXPECT_EQ(r.result, Commander::Failure()) << disposition;
    EXPECT_NE(out.find("** Error, " + doc +
                       ": job time limit exceeded: more than 1 seconds (the limit of Rastelle.maxJobSeconds)\n"),
              std::string::npos)
        << disposition << ": " << out;
    EXPECT_NE(out.find("  page 1, "), std::string::npos) << disposition << ": " << out;
    // A pending abort would strike the next command in this loop or a later test.
    EXPECT_FALSE(Process::AbortPending()) << disposition;
  }
  *seconds = 0;
}

// The page loop drives whatever writer the print command chose through its
// three slots: open once, every page with its number and copy, close with
// how the document ended; a page the writer refuses ends the document and
// fails the command with the writer's message.
TEST(RastelleJob, PageLoopCallsTheChosenWritersSlots) {
  RastelleTest::KeepDecomposers keep;
  RegisterPages("ThreePages", ZM::ProcOf<&ThreePages>(), 3);
  std::string doc = Doc("three", "x");
  // The registered writer is kept for two reasons: its wants slot is reused, so that -qdr still
  // selects the replacement, and it has to be put back at the end.
  RastelleMain::PageWriter qdr = RastelleMain::LookupPageWriter("QDR");
  RastelleMain::RegisterPageWriter(
      RastelleMain::CreatePageWriter({.open = &RecOpen, .page = &RecPage, .close = &RecClose, .wants = qdr->wants, .name = "QDR"}));
  const struct {
    const char *args;
    INT failAt;
    const char *calls;
    BOOL failed;
  } rows[] = {
      {"-w 1 -h 1 -res 100", 0, "open 100;page 1/1 100@100;page 2/1 100@100;page 3/1 100@100;close done;", false},
      {"-w 1 -h 1 -res 100 -lp 2", 0, "open 100;page 1/1 100@100;page 2/1 100@100;close done;", false},
      {"-w 1 -h 1 -res 100", 2, "open 100;page 1/1 100@100;page 2/1 100@100;close failed;", true},
      // Gray pages at a quarter of the resolution.
      {"-w 1 -h 1 -res 100 -gray", 0, "open 100;page 1/1 25@25;page 2/1 25@25;page 3/1 25@25;close done;", false},
  };
  // At 100 dpi a one-inch page has 100 lines. With -gray the pages arrive as 25 lines at 25 dpi,
  // while open is still told 100. Stopping at -lp 2 closes as done although the document has a
  // third page; a refused page 2 closes as failed, and page 3 does not reach the writer.
  for (const auto &row : rows) {
    writerCalls.clear();
    failAt = row.failAt;
    CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(
        R(("DummyPrint " + std::string(row.args) + " -qdr " + dir + "/q -disp ThreePages " + doc).c_str()), nullptr,
        nullptr);
    EXPECT_EQ(writerCalls, row.calls) << row.args;
    EXPECT_EQ(r.result == Commander::Failure(), row.failed) << row.args;
    if (row.failed) {
      EXPECT_NE(S(r.out).find("** Error, test write, full\n"), std::string::npos) << S(r.out);
    }
  }
  // Registering under the same name replaces the recorder, so later uses of -qdr get the real
  // writer again.
  RastelleMain::RegisterPageWriter(qdr);
  EXPECT_EQ(RastelleMain::LookupPageWriter("QDR"), qdr);
  EXPECT_TRUE(ZM::Catches(RastelleMain::PageWriterError, [] { RastelleMain::LookupPageWriter("Nobody"); }));
}
