// The PS2 decomposer driven as the page loop drives it, over a one-bit page
// of its own: the guess scores, page statuses in order and out of order
// (reruns), the page properties of a duplex job with copies, uncollated runs,
// a page time limit, the prescan's job attributes and hostile comments, and
// the EPS page.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "DecomposerRegistry.h"
#include "IO.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "PS2.h"
#include "PS2Interpreter.h"
#include "PS2Register.h"
#include "PS2RegisterPrivate.h"
#include "ImagerColor.h"
#include "Prop.h"
#include "RuntimeError.h"
#include "SystemSwitch.h"

namespace {

using DecomposerRegistry::Decomposer;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::PageStatus;
using DecomposerRegistry::ValSeq;
using Rope::ROPE;

ROPE R(const std::string &s) {
  ROPE r = Rope::FromCString("");
  for (size_t at = 0; at < s.size(); at += 30000) {
    size_t n = std::min(s.size() - at, size_t(30000));
    Rope::TEXT *t = Rope::NewText(INT(n));
    std::memcpy(t->text, s.data() + at, n);
    r = Rope::Concat(r, Rope::FromRefText(t));
  }
  return r;
}
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

std::string feedback, attributes;
ValSeq plexAttr = nullptr;

std::string ValText(DecomposerRegistry::Val v) {
  if (v == nullptr) return "nil";
  switch (v->tag) {
    case DecomposerRegistry::ValTag::card: return std::to_string(v->card);
    case DecomposerRegistry::ValTag::int_: return std::to_string(v->int_);
    case DecomposerRegistry::ValTag::bool_: return v->bool_ ? "true" : "false";
    case DecomposerRegistry::ValTag::text: return "(" + S(v->text) + ")";
    case DecomposerRegistry::ValTag::seq: {
      std::string s = "[";
      for (CARD i = 0; i < v->seq->count; i++) s += (i ? " " : "") + ValText(v->seq->elements[i]);
      return s + "]";
    }
    default: return "?";
  }
}

void Report(DecomposerInstance, Atom::ATOM key, CARD, REF message) {
  feedback += S(Atom::GetPName(key)) + ": " + (Rope::IsRope(message) ? S(static_cast<ROPE>(message)) : "") + "\n";
}
ValSeq mediaAttr = nullptr;
BOOL failingGetAttr = false;
ValSeq GetAttr(DecomposerJob, Atom::ATOM key) {
  // A main program's call-back failing with an error nobody handles.
  if (failingGetAttr) ZM::Raise(RuntimeError::UnnamedError);
  return key == A("Plex") ? plexAttr : key == A("Media") ? mediaAttr : nullptr;
}
void SetAttr(DecomposerJob, Atom::ATOM key, ValSeq value) {
  attributes += S(Atom::GetPName(key)) + "=";
  for (CARD i = 0; value != nullptr && i < value->count; i++) attributes += ValText(value->elements[i]);
  attributes += " ";
}

struct Job {
  Decomposer d;
  DecomposerJob job;
  DecomposerInstance instance;
  Imager::Context context;
  ImagerSample::SampleMap page;
  Prop::PropList props;
};

Job Open(const std::string &doc, const char *name = "PS2") {
  Job j{};
  j.d = DecomposerRegistry::Lookup(A(name));
  auto *procs = ZM::New<DecomposerRegistry::DecomposerJobProcsRep>();
  procs->feedback = ZM::ProcOf<&Report>();
  procs->getAttr = ZM::ProcOf<&GetAttr>();
  procs->setAttr = ZM::ProcOf<&SetAttr>();
  j.job = ZM::New<DecomposerRegistry::DecomposerJobRep>();
  j.job->stream = IO::RIS(R(doc));
  j.job->out = j.job->err = IO::ROS();
  j.job->flags = DecomposerRegistry::kJobPrepare | DecomposerRegistry::kJobDebug;
  j.job->procs = procs;
  j.instance = j.d->procs->open(j.d, j.job);
  // A Letter page at 72 dpi.
  j.page = ImagerSample::NewSampleMap({{0, 0}, {792, 640}}, 1);
  ImagerSample::Clear(j.page);
  j.context = ImagerRasterOneBit::Create(j.page, {72.0f, 72.0f}, false, nullptr);  // metres
  j.instance->context = j.context;
  return j;
}

PageStatus Page(Job &j, INT page) {
  PageStatus s = 0;
  // The page's properties are taken before the restore puts the list back.
  Imager::DoSaveAll(j.context, [&] {
    s = j.instance->procs->page(j.instance, page, 1);
    j.props = j.context->propList;
  });
  return s;
}

INT IntProp(Job &j, const char *key) {
  REF v = Prop::Get(j.props, A(key));
  return ZM::IsType<INT>(v) ? *static_cast<INT *>(v) : -1;
}
std::string PairProp(Job &j, const char *key) {
  REF v = Prop::Get(j.props, A(key));
  if (!ZM::IsType<List::Cell>(v)) return "none";
  auto *l = static_cast<List::LIST>(v);
  return std::to_string(*static_cast<INT *>(l->first)) + " " + std::to_string(*static_cast<INT *>(l->rest->first));
}

INT Count(const std::string &text, const std::string &what) {
  INT n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

const std::string kThreePages =
    "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n"
    "1 1 3 { /n exch def 72 72 moveto 100 n mul 0 rlineto stroke showpage } for\n%%EOF\n";

class PS2Decomposer : public ::testing::Test {
 protected:
  void SetUp() override {
    feedback.clear();
    attributes.clear();
    plexAttr = mediaAttr = nullptr;
    failingGetAttr = false;
  }
};

TEST_F(PS2Decomposer, GuessScores) {
  struct G {
    std::string doc;
    REAL score;
  };
  const std::vector<G> cases = {{"\x04%!PS-Adobe-3.0\n", 0.9f}, {"%!\n", 0.85f}, {"%%x", 0.8f}, {"%x", 0.75f},
                                {"\r\n\x1a%!PS", 0.85f},       {"x%!PS", 0.0f}, {"", 0.0f}};
  for (const G &g : cases) {
    for (const char *name : {"PS2", "PS", "EPS"}) {
      Decomposer d = DecomposerRegistry::Lookup(A(name));
      ASSERT_NE(d, nullptr);
      DecomposerJob job = ZM::New<DecomposerRegistry::DecomposerJobRep>();
      job->stream = IO::RIS(R("xx" + g.doc));
      IO::SetIndex(job->stream, 2);
      EXPECT_FLOAT_EQ(d->procs->guess(d, job), std::string(name) == "PS2" ? g.score : 0.0f) << name << " " << g.doc;
      EXPECT_EQ(IO::GetIndex(job->stream), 2);
    }
  }
}

TEST_F(PS2Decomposer, PagesInOrderThenTheEnd) {
  Job j = Open(kThreePages);
  for (INT p = 1; p <= 3; p++) EXPECT_EQ(Page(j, p), 0x1Au) << p;
  PageStatus s = Page(j, 4);
  EXPECT_NE(s & 0x01u, 0u);
  EXPECT_EQ(s & 0x10u, 0u);
  j.instance->procs->close(j.instance);
  EXPECT_EQ(Count(feedback, "PostScriptJob"), 0) << feedback;
}

TEST_F(PS2Decomposer, PageThreeFirstThenTwoRerunsTheDocument) {
  Job j = Open(kThreePages);
  EXPECT_EQ(Page(j, 3), 0x1Au);
  EXPECT_NE(feedback.find("page eject, request: 3, done: 3"), std::string::npos) << feedback;
  EXPECT_EQ(Count(feedback, "PageProcessBegin"), 1);
  EXPECT_EQ(Page(j, 2), 0x1Au);
  EXPECT_EQ(Count(feedback, "PageProcessBegin"), 2) << feedback;
  // The interrupted run left the instance clean: it is kept.
  j.instance->procs->close(j.instance);
  EXPECT_EQ(Count(feedback, "DestroyRoot"), 0) << feedback;
  EXPECT_EQ(j.instance->data, A("Closed"));
}

// The job's media as the print command gives them: [width mm, height mm,
// type, colour, weight] each.
ValSeq Media(std::vector<std::pair<CARD, CARD>> sizes) {
  ValSeq media = DecomposerRegistry::NewValSeq(CARD(sizes.size()));
  for (size_t i = 0; i < sizes.size(); i++) {
    ValSeq m = DecomposerRegistry::NewValSeq(5);
    m->elements[0] = DecomposerRegistry::MakeCardVal(sizes[i].first);
    m->elements[1] = DecomposerRegistry::MakeCardVal(sizes[i].second);
    m->elements[2] = DecomposerRegistry::MakeTextVal(Rope::FromCString(""));
    m->elements[3] = DecomposerRegistry::MakeTextVal(Rope::FromCString("white"));
    m->elements[4] = DecomposerRegistry::MakeCardVal(0);
    media->elements[i] = ZM::New<DecomposerRegistry::ValRep>();
    media->elements[i]->tag = DecomposerRegistry::ValTag::seq;
    media->elements[i]->seq = m;
  }
  return media;
}

TEST_F(PS2Decomposer, DuplexCopiesOnA4) {
  // The job's medium is A4, as the print command gives it.
  mediaAttr = Media({{210, 297}});
  Job j = Open("%!PS\n<< /Duplex true /NumCopies 2 >> setpagedevice\n"
               "statusdict /currentpagedevice get exec /PageSize get aload pop 842 ne exch 595 ne or { nosuchop } if\n"
               "72 72 moveto 100 0 rlineto stroke showpage showpage showpage\n");
  Imager::PutProp(j.context, A("DefaultMedia"),
                  Prop::Put(nullptr, A("PageSize"), List::Cons(ZM::New<INT>(210), List::Cons(ZM::New<INT>(297), nullptr))));
  std::vector<INT> sides;
  for (INT p = 1; p <= 3; p++) {
    EXPECT_EQ(Page(j, p), 0x1Au) << feedback;
    EXPECT_EQ(PairProp(j, "PageSize"), "210 297");
    EXPECT_EQ(IntProp(j, "Plex"), 2);
    EXPECT_EQ(IntProp(j, "NumCopies"), 2);
    sides.push_back(IntProp(j, "Side"));
  }
  EXPECT_EQ(sides, (std::vector<INT>{0, 2, 0}));
  j.instance->procs->close(j.instance);
}

// Two jobs at once: each job's setpagedevice reaches its own job (Duplex
// turns its plex to 2 and back), also after the other job has ended.  (One
// notify procedure for the whole process told the job opened last, and the
// first job to end removed it for both.)
TEST_F(PS2Decomposer, PageDeviceRequestsReachTheirOwnJob) {
  Job a = Open("%!PS\nshowpage << /Duplex true >> setpagedevice showpage << /Duplex false >> setpagedevice showpage\n");
  Job b = Open("%!PS\nshowpage showpage\n");
  std::vector<INT> plexA, plexB;
  auto page = [&](Job &j, INT n, std::vector<INT> &plex) {
    EXPECT_EQ(Page(j, n), 0x1Au) << n << feedback;
    plex.push_back(IntProp(j, "Plex"));
  };
  page(a, 1, plexA);
  page(b, 1, plexB);
  page(a, 2, plexA);
  page(b, 2, plexB);
  EXPECT_NE(Page(b, 3) & 0x01u, 0u);  // b has ended
  page(a, 3, plexA);
  EXPECT_EQ(plexA, (std::vector<INT>{1, 2, 1}));
  EXPECT_EQ(plexB, (std::vector<INT>{1, 1}));
  a.instance->procs->close(a.instance);
  b.instance->procs->close(b.instance);
}

// Media texts of the job (from a document's comments) become strings of the
// page device's InputAttributes, never code.
TEST_F(PS2Decomposer, MediaTextsAreNotCode) {
  ValSeq m = DecomposerRegistry::NewValSeq(5);
  m->elements[0] = DecomposerRegistry::MakeCardVal(216);
  m->elements[1] = DecomposerRegistry::MakeCardVal(279);
  m->elements[2] = DecomposerRegistry::MakeTextVal(Rope::FromCString(") /Injected true def (\\"));
  m->elements[3] = DecomposerRegistry::MakeTextVal(Rope::FromCString("a\n\x01)b"));
  m->elements[4] = DecomposerRegistry::MakeCardVal(75);
  mediaAttr = DecomposerRegistry::NewValSeq(1);
  mediaAttr->elements[0] = ZM::New<DecomposerRegistry::ValRep>();
  mediaAttr->elements[0]->tag = DecomposerRegistry::ValTag::seq;
  mediaAttr->elements[0]->seq = m;
  Job j = Open("%!PS\nuserdict /Injected known { nosuchoperator } if\n"
               "currentpagedevice /InputAttributes get 0 get dup /MediaType get (\\) /Injected true def \\(\\\\) ne\n"
               "exch /MediaColor get (a\\n\\001\\)b) ne or { nosuchoperator } if showpage\n");
  EXPECT_EQ(Page(j, 1), 0x1Au) << feedback;
  EXPECT_NE(feedback.find("/MediaType (\\) /Injected true def \\(\\\\) /MediaColor (a\\012\\001\\)b)"), std::string::npos)
      << feedback;
  j.instance->procs->close(j.instance);
}

TEST_F(PS2Decomposer, UncollatedDuplexRuns) {
  plexAttr = DecomposerRegistry::NewValSeq(1);
  plexAttr->elements[0] = DecomposerRegistry::MakeCardVal(2);
  Job j = Open("%!PS\n<< /Collate false /NumCopies 3 >> setpagedevice showpage showpage\n");
  EXPECT_EQ(Page(j, 1), 0x1Au);
  EXPECT_EQ(IntProp(j, "StartRun"), 3);
  EXPECT_EQ(IntProp(j, "EndRun"), 0);
  EXPECT_EQ(Page(j, 2), 0x1Au);
  EXPECT_EQ(IntProp(j, "StartRun"), 0);
  EXPECT_EQ(IntProp(j, "EndRun"), 3);
  j.instance->procs->close(j.instance);
}

// Simplex emulation: in a duplex job every page starts a sheet, a blank page
// fills each back.
TEST_F(PS2Decomposer, SimplexEmulationPadsTheBacks) {
  plexAttr = DecomposerRegistry::NewValSeq(1);
  plexAttr->elements[0] = DecomposerRegistry::MakeCardVal(2);
  (void)PS2Register::Switches();  // the switches are defined
  auto *plexSim = static_cast<BOOL *>(SystemSwitch::Find(A("PS2Register"), A("plexSim")));
  ASSERT_NE(plexSim, nullptr);
  *plexSim = true;
  Job j = Open("%!PS\n100 100 50 50 rectfill showpage 200 200 50 50 rectfill showpage\n");
  std::vector<INT> sides;
  for (INT p = 1; p <= 4; p++) {
    EXPECT_EQ(Page(j, p) & 0x10u, 0x10u) << p;
    sides.push_back(IntProp(j, "Side"));
  }
  EXPECT_NE(Page(j, 5) & 0x01u, 0u);
  *plexSim = false;
  j.instance->procs->close(j.instance);
  EXPECT_EQ(Count(feedback, "simplex padding page"), 2) << feedback;
  EXPECT_EQ(sides, (std::vector<INT>{0, 0, 0, 0}));
}

// StartRun, EndOfRun and EndOfSet are object entries of the page device: a
// collated job's integer values reach the page's properties.
TEST_F(PS2Decomposer, RunCountsFromThePageDevice) {
  Job j = Open("%!PS\n<< /StartRun 2 /EndOfRun 3 >> setpagedevice showpage\n");
  EXPECT_EQ(Page(j, 1), 0x1Au);
  EXPECT_EQ(IntProp(j, "StartRun"), 2);
  EXPECT_EQ(IntProp(j, "EndRun"), 3);
  j.instance->procs->close(j.instance);
}

TEST_F(PS2Decomposer, UncollatedSimplexPagesEachEndARun) {
  Job j = Open("%!PS\n<< /Collate false /NumCopies 2 >> setpagedevice showpage showpage\n");
  for (INT p = 1; p <= 2; p++) {
    EXPECT_EQ(Page(j, p), 0x1Au);
    EXPECT_EQ(IntProp(j, "EndRun"), 2) << p;
  }
  j.instance->procs->close(j.instance);
}

// The ink's box on the page map: min s, min f, max s, max f.
std::vector<INT> InkBox(ImagerSample::SampleMap m) {
  std::vector<INT> b{INT32_MAX, INT32_MAX, -1, -1};
  for (INT s = 0; s < 792; s++)
    for (INT f = 0; f < 640; f++)
      if (ImagerSample::Get(m, {s, f}) != 0) b = {std::min(b[0], s), std::min(b[1], f), std::max(b[2], s), std::max(b[3], f)};
  return b;
}

TEST_F(PS2Decomposer, FrontShiftMovesThePage) {
  const std::string doc = "%!PS\n100 100 50 50 rectfill showpage\n";
  Job plain = Open(doc);
  EXPECT_EQ(Page(plain, 1), 0x1Au);
  plain.instance->procs->close(plain.instance);
  Job shifted = Open(doc);
  Imager::PutProp(shifted.context, A("ShiftXFront"), ZM::New<REAL>(25.4f));
  EXPECT_EQ(Page(shifted, 1), 0x1Au);
  shifted.instance->procs->close(shifted.instance);
  std::vector<INT> a = InkBox(plain.page), b = InkBox(shifted.page);
  ASSERT_GE(a[2], 0);
  // One inch at 72 dpi along one axis of the map, nothing along the other.
  INT ds = b[0] - a[0], df = b[1] - a[1];
  EXPECT_EQ(std::abs(ds) + std::abs(df), 72) << ds << " " << df;
  EXPECT_TRUE(ds == 0 || df == 0) << ds << " " << df;
  EXPECT_EQ(b[2] - b[0], a[2] - a[0]);
}

TEST_F(PS2Decomposer, PageTimeLimit) {
  Job j = Open("%!PS\n{} loop\n");
  Imager::PutProp(j.context, A("MaxSecondsPerPage"), ZM::New<INT>(2));
  PageStatus s = Page(j, 1);
  EXPECT_NE(s & 0x20u, 0u);
  j.instance->procs->close(j.instance);
  EXPECT_NE(feedback.find("DestroyRoot: page time limit exceeded."), std::string::npos) << feedback;
}

// What the job finds of its page context: the colour tables as procedures,
// the process colours, the file directories.
TEST_F(PS2Decomposer, JobSettings) {
  Job j = Open("%!PS\n"
               "systemdict /$ColorTablesDict get dup /INFO get (unknown) ne { nosuchop } if\n"
               "/grayTransfer get 0.25 exch exec 0.25 ne { nosuchop } if\n"
               "statusdict /processcolors get exec 3 ne { nosuchop } if\n"
               "{ (/etc/passwd) (r) file } stopped not { nosuchop } if\n"
               "systemdict /writePrefixes get length 1 ne { nosuchop } if showpage\n");
  Imager::PutProp(j.context, A("ProcessColors"), ZM::New<INT>(3));
  EXPECT_EQ(Page(j, 1), 0x1Au) << feedback << S(IO::RopeFromROS(j.job->out, false));
  j.instance->procs->close(j.instance);
}

TEST_F(PS2Decomposer, JobErrorFailsThePage) {
  Job j = Open("%!PS\nnosuchoperator\n");
  EXPECT_NE(Page(j, 1) & 0x20u, 0u);
  j.instance->procs->close(j.instance);
  EXPECT_NE(feedback.find("PostScriptJob"), std::string::npos) << feedback;
}

TEST_F(PS2Decomposer, PrescanAttributes) {
  Job j = Open("%!PS-Adobe-3.0\n%%Title: cost $5\n%%PageOrder: Ascend\n"
               "%%DocumentMedia: Letter 612 792 75 white ()\n%%+ Huge 99999 99999 0 () ()\n"
               "%%Requirements: duplex(tumble) numcopies(4)\n%%EndComments\n"
               "%%BeginFeature: *Duplex None\n%%EndFeature\n%%BeginFeature: *Resolution 600dpi\n");
  j.instance->procs->attributes(j.instance);
  EXPECT_EQ(attributes,
            "DocumentName=(cost \xa4" "5) Plex=3 PageOrder=1 Resolution=600 CopyCount=4 "
            "Media=[216 279 () (white) 75] PSHeaderKeyword=(PS-Adobe-3.0) ");
  j.instance->procs->close(j.instance);
}

TEST_F(PS2Decomposer, HostileCommentsGiveWarningsOnly) {
  std::string doc = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: -2147483648 0 2147483647 1\n"
                    "%%DocumentMedia: (a\\)b) 612 792 0 () ((a\\)b))\n%%+ x 1 1 0 () ()\n";
  for (int i = 0; i < 100000; i++) doc += "%%+ y 1 1 0 () ()\n";
  doc += "%%EndComments\n%%BeginBinary: 4000000000\nshowpage\n";
  Job j = Open(doc, "EPS");
  j.instance->procs->attributes(j.instance);
  EXPECT_EQ(j.instance->procs->page(j.instance, 1, 1), 0x13u) << feedback;
  EXPECT_EQ(Count(feedback, "Missing, unknown, or invalid header for encapsulated PostScript"), 1) << feedback;
  EXPECT_EQ(Count(feedback, "PostScriptJob"), 0) << feedback;
  j.instance->procs->close(j.instance);
}

TEST_F(PS2Decomposer, EPSPage) {
  Job j = Open("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 100 200 150\n%%EndComments\n"
               "0 0 1000 1000 rectfill showpage\n",
               "EPS");
  EXPECT_EQ(j.instance->procs->page(j.instance, 2, 1), 0x03u);
  EXPECT_EQ(j.instance->procs->page(j.instance, 1, 1), 0x13u) << feedback;
  j.instance->procs->close(j.instance);
  EXPECT_EQ(Count(feedback, "invalid header"), 0) << feedback;
  // The fill is clipped to the box, 100 x 50 points at 72 dpi.
  INT black = 0;
  for (INT s = 0; s < 792; s++)
    for (INT f = 0; f < 640; f++) black += INT(ImagerSample::Get(j.page, {s, f}));
  EXPECT_NEAR(black, 5000, 300);
}

// statusdict's currentpagedevice answers the medium the page is placed on
// (here a page exception's A3), read-only, while systemdict's answers the
// page device itself.
TEST_F(PS2Decomposer, StatusdictPageDeviceIsTheMedium) {
  mediaAttr = Media({{210, 297}, {297, 420}});
  Job j = Open("%!PS\n"
               "statusdict /currentpagedevice get exec dup /PageSize get aload pop 1191 ne exch 842 ne or { nosuchop } if\n"
               "{ /Extra 1 put } stopped not { nosuchop } if clear\n"
               "currentpagedevice /PageSize get aload pop 792 ne exch 612 ne or { nosuchop } if showpage\n");
  Imager::PutProp(j.context, A("PageException"), ZM::New<INT>(2));
  EXPECT_EQ(Page(j, 1), 0x1Au) << feedback << S(IO::RopeFromROS(j.job->out, false));
  EXPECT_EQ(PairProp(j, "PageSize"), "216 279");
  j.instance->procs->close(j.instance);
}

// The medium the print command chose and its resolution reach the page
// device: sizes in millimetres become points, the other entries as they are.
TEST_F(PS2Decomposer, DefaultMediaAndResolutionInThePageDevice) {
  Prop::PropList medium = nullptr;
  medium = Prop::Put(medium, A("PageSize"), List::Cons(ZM::New<INT>(297), List::Cons(ZM::New<REAL>(420.0f), nullptr)));
  medium = Prop::Put(medium, A("MediaColor"), Rope::FromCString("blue"));
  medium = Prop::Put(medium, A("MediaWeight"), ZM::New<INT>(90));
  medium = Prop::Put(medium, A("MediaType"), Rope::FromCString("Tabs"));
  medium = Prop::Put(medium, A("ManualFeed"), ZM::New<BOOL>(true));
  Job j = Open("%!PS\ncurrentpagedevice\n"
               "dup /PageSize get aload pop 1191 ne exch 842 ne or { nosuchop } if\n"
               "dup /MediaColor get (blue) ne { nosuchop } if\n"
               "dup /MediaType get (Tabs) ne { nosuchop } if\n"
               "dup /ManualFeed get not { nosuchop } if\n"
               "/HWResolution get aload pop 400 ne exch 600 ne or { nosuchop } if showpage\n");
  Imager::PutProp(j.context, A("DefaultMedia"), medium);
  DecomposerRegistry::SetJobSettings(j.context, {.xResolution = 600, .yResolution = 400});
  EXPECT_EQ(Page(j, 1), 0x1Au) << feedback << S(IO::RopeFromROS(j.job->out, false));
  EXPECT_EQ(PairProp(j, "PageSize"), "297 420");
  EXPECT_EQ(IntProp(j, "MediaWeight"), 90);
  j.instance->procs->close(j.instance);
}

// The highlight colour and screen frequency of a page context reach
// statusdict; the next job on the kept instance, whose context has none,
// finds neither.
TEST_F(PS2Decomposer, StatusdictSettingsDoNotOutliveTheirJob) {
  Job first = Open("%!PS\nstatusdict begin\n"
                   "highlightcolor 0 ne exch 0.5 ne or exch 1 ne or { nosuchop } if\n"
                   "processcolors 3 ne { nosuchop } if defaultscreenfrequency 85 ne { nosuchop } if end showpage\n");
  Imager::PutProp(first.context, A("HighlightColor"), ImagerColor::ColorFromRGB({1.0f, 0.5f, 0.0f}));
  DecomposerRegistry::SetJobSettings(first.context, {.screenFrequency = 85.0f});
  EXPECT_EQ(Page(first, 1), 0x1Au) << feedback << S(IO::RopeFromROS(first.job->out, false));
  first.instance->procs->close(first.instance);
  feedback.clear();
  Job second = Open("%!PS\nstatusdict dup /highlightcolor known exch /defaultscreenfrequency known or { nosuchop } if\n"
                    "statusdict /processcolors get exec 1 ne { nosuchop } if showpage\n");
  EXPECT_EQ(Page(second, 1), 0x1Au) << feedback << S(IO::RopeFromROS(second.job->out, false));
  second.instance->procs->close(second.instance);
  EXPECT_EQ(Count(feedback, "RootCreate"), 0) << feedback;
}

// A page fed from another tray than the page before starts a sheet: the
// back it would have had becomes a front.
TEST_F(PS2Decomposer, InputPriorityChangeForcesAFront) {
  plexAttr = DecomposerRegistry::NewValSeq(1);
  plexAttr->elements[0] = DecomposerRegistry::MakeCardVal(2);
  mediaAttr = Media({{216, 279}, {210, 297}});
  Job j = Open("%!PS\n<< /InputAttributes << /Priority [0] >> >> setpagedevice showpage\n"
               "<< /InputAttributes << /Priority [1] >> >> setpagedevice showpage showpage\n");
  std::vector<INT> sides;
  for (INT p = 1; p <= 3; p++) {
    EXPECT_EQ(Page(j, p), 0x1Au) << feedback;
    sides.push_back(IntProp(j, "Side"));
  }
  j.instance->procs->close(j.instance);
  EXPECT_EQ(sides, (std::vector<INT>{0, 0, 2})) << feedback;
  EXPECT_EQ(Count(feedback, "priority changed"), 1) << feedback;
  EXPECT_EQ(Count(feedback, "force this front"), 1) << feedback;
}

// Fonts defined by a job are counted; past the trigger a page eject prunes
// the mask cache of the job's own (unnamed) fonts.
TEST_F(PS2Decomposer, ManyNewFontsPruneTheFontCaches) {
  Job j = Open("%!PS\n/mk { << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]\n"
               "/Encoding StandardEncoding /BuildChar { pop pop 1000 0 0 0 1000 1000 setcachedevice 0 0 1000 1000 rectfill } >>\n"
               "definefont } def\n"
               "0 1 40 { /i exch def (F00) dup 1 i 10 idiv 48 add put dup 2 i 10 mod 48 add put cvn mk pop } for\n"
               "/F00 findfont 20 scalefont setfont 72 72 moveto (a) show showpage\n"
               "/G mk 20 scalefont setfont 72 72 moveto (b) show showpage\n");
  EXPECT_EQ(Page(j, 1), 0x1Au) << feedback << S(IO::RopeFromROS(j.job->out, false));
  EXPECT_EQ(Page(j, 2), 0x1Au) << feedback;
  j.instance->procs->close(j.instance);
  EXPECT_NE(feedback.find("CheckFontUsage: font prune (delta: 41, kept: "), std::string::npos) << feedback;
  EXPECT_NE(feedback.find("CheckFontUsage: no prune (delta: 1)"), std::string::npos) << feedback;
}

// A call-back of the main program failing with an error nobody handles is
// reported with its stack, and the open still answers an instance.
TEST_F(PS2Decomposer, UncaughtErrorIsReported) {
  failingGetAttr = true;
  Job j = Open("%!PS\nshowpage\n");
  failingGetAttr = false;
  ASSERT_NE(j.instance, nullptr);
  EXPECT_NE(feedback.find("Uncaught: ["), std::string::npos) << feedback;
  EXPECT_NE(feedback.find("UNCAUGHT[signal: 0"), std::string::npos) << feedback;
  j.instance->procs->close(j.instance);
}

// PostScript objects as property values, and back: every kind the
// conversion knows, dictionaries in their enumeration order, a nesting that
// holds itself cut off.
TEST(PS2RegisterProps, ObjectsAsPropertiesAndBack) {
  namespace PI = PS2Interpreter;
  PS2Types::PS2Root root = PS2::Create(2015.0f, 500, 100, 250, 200, 100, 0, 0);
  auto eval = [&](const char *text) {
    (void)PS2::ProtectedExecute(root, PS2::MakeExecString(root, text), "Test", true);
    return PI::Pop(root);
  };
  PS2Types::PS2Object dict = eval("<< /i 7 /r 2.5 /b true /n /Name /s (text) /a [1 [2] ()] /e [] /d << /k 1 >> /z null >>");
  REF prop = PS2Register::ObjectToProp(dict);
  ASSERT_TRUE(ZM::IsType<Prop::PropRep>(prop));
  // The keys in the order forall gives them.
  std::string order, expected;
  PI::DictForAll(dict, [&](PS2Types::PS2Object k, PS2Types::PS2Object) { expected += S(PI::RopeFromName(k)) + " "; });
  for (Prop::PropList p = static_cast<Prop::PropList>(prop); p != nullptr; p = p->next)
    order += S(Atom::GetPName(static_cast<Atom::ATOM>(p->key))) + " ";
  EXPECT_EQ(expected, order);
  auto get = [&](const char *key) { return Prop::Get(static_cast<Prop::PropList>(prop), A(key)); };
  ASSERT_TRUE(ZM::IsType<INT>(get("i")));
  EXPECT_EQ(7, *static_cast<INT *>(get("i")));
  ASSERT_TRUE(ZM::IsType<REAL>(get("r")));
  EXPECT_EQ(2.5f, *static_cast<REAL *>(get("r")));
  ASSERT_TRUE(ZM::IsType<BOOL>(get("b")));
  EXPECT_TRUE(*static_cast<BOOL *>(get("b")));
  EXPECT_EQ(A("Name"), get("n"));
  ASSERT_TRUE(Rope::IsRope(get("s")));
  EXPECT_EQ("text", S(static_cast<ROPE>(get("s"))));
  EXPECT_EQ(nullptr, get("e"));
  EXPECT_EQ(nullptr, get("z"));
  ASSERT_TRUE(ZM::IsType<List::Cell>(get("a")));
  auto *a = static_cast<List::LIST>(get("a"));
  ASSERT_NE(nullptr, a->rest);
  ASSERT_NE(nullptr, a->rest->rest);
  EXPECT_EQ(nullptr, a->rest->rest->rest);
  EXPECT_EQ(2, *static_cast<INT *>(static_cast<List::LIST>(a->rest->first)->first));
  EXPECT_EQ("", S(static_cast<ROPE>(a->rest->rest->first)));
  ASSERT_TRUE(ZM::IsType<Prop::PropRep>(get("d")));
  EXPECT_EQ(1, *static_cast<INT *>(Prop::Get(static_cast<Prop::PropList>(get("d")), A("k"))));
  // Back to objects and again to properties: the same values.
  REF again = PS2Register::ObjectToProp(PS2Register::PropToObject(root, prop, false));
  EXPECT_EQ(7, *static_cast<INT *>(Prop::Get(static_cast<Prop::PropList>(again), A("i"))));
  EXPECT_EQ("text", S(static_cast<ROPE>(Prop::Get(static_cast<Prop::PropList>(again), A("s")))));
  // An array that holds itself ends in NIL after 64 levels.
  REF deep = PS2Register::ObjectToProp(eval("[0] dup dup 0 exch put"));
  INT levels = 0;
  for (REF l = deep; ZM::IsType<List::Cell>(l); l = static_cast<List::LIST>(l)->first) levels++;
  EXPECT_EQ(64, levels);
}

// The tracking report's printers.
TEST(PS2RegisterProps, DebugPrinters) {
  IO::STREAM s = IO::ROS();
  PS2Register::PutRLine(s, "  bounds: ", Imager::Rectangle{0.0f, 0.5f, 612.0f, 792.0f});
  ImagerTransformation::Transformation t = ImagerTransformation::Create(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f);
  PS2Register::PutTLine(s, "  cv: ", t);
  PS2Register::PutTLine(s, "  cd: ", nullptr);
  REF one = ZM::New<INT>(1);
  Prop::PropList p = Prop::Put(Prop::Put(nullptr, A("PageSize"), one), A("Plex"), one);
  p = Prop::Put(p, Rope::FromCString("notAnAtom"), one);
  PS2Register::ShowPropKeys(s, p);
  PS2Register::ShowPropKeys(s, nullptr);
  std::string got = S(IO::RopeFromROS(s));
  std::string keys = got.substr(got.rfind('\n') + 1);
  EXPECT_EQ("  bounds: [0.0, 0.5, 612.0, 792.0]\n  cv: [ 1.0 4.0 2.0 5.0 3.0 6.0 ]\n  cd: NIL\n", got.substr(0, got.rfind('\n') + 1));
  EXPECT_TRUE(keys == "(Plex PageSize)()" || keys == "(PageSize Plex)()") << keys;
}

}  // namespace
