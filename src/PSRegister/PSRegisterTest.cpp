// The PS1 decomposer driven as the page loop drives it, over a one-bit page
// of its own: the guess scores, the page handshake in and out of order, the
// limits and the cancel request that no stopped outlives, a close while the
// job loops, the kept root, the page device and the page placement, and
// the job attributes of the header comments, and memory flat over many jobs
// whose fonts a four-colour page caches.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "DecomposerRegistry.h"
#include "CustomBrick.h"
#include "IO.h"
#include "ImagerFourColorContext.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "KRT_ThCtl.h"
#include "PSRegister.h"
#include "Process.h"
#include "Prop.h"
#include "SafeStorage.h"
#include "SafeStorageStats.h"

namespace {

using DecomposerRegistry::Decomposer;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::PageStatus;
using DecomposerRegistry::ValSeq;
using Rope::ROPE;

// In pieces a flat text holds.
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
ValSeq mediaAttr = nullptr, diagnosticAttr = nullptr;

std::string ValText(DecomposerRegistry::Val v) {
  if (v == nullptr) return "nil";
  switch (v->tag) {
    case DecomposerRegistry::ValTag::card: return std::to_string(v->card);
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
ValSeq GetAttr(DecomposerJob, Atom::ATOM key) {
  return key == A("Media") ? mediaAttr : key == A("Diagnostic") ? diagnosticAttr : nullptr;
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

// On a Letter page at 72 dpi of its own unless a context is given.
Job Open(const std::string &doc, Imager::Context context = nullptr) {
  Job j{};
  j.d = DecomposerRegistry::Lookup(A("PS1"));
  auto *procs = ZM::New<DecomposerRegistry::DecomposerJobProcsRep>();
  procs->feedback = ZM::ProcOf<&Report>();
  procs->getAttr = ZM::ProcOf<&GetAttr>();
  procs->setAttr = ZM::ProcOf<&SetAttr>();
  j.job = ZM::New<DecomposerRegistry::DecomposerJobRep>();
  j.job->stream = IO::RIS(R(doc));
  j.job->out = j.job->err = IO::ROS();
  j.job->flags = DecomposerRegistry::kJobDebug;
  j.job->procs = procs;
  j.instance = j.d->procs->open(j.d, j.job);
  if (context == nullptr) {
    j.page = ImagerSample::NewSampleMap({{0, 0}, {792, 640}}, 1);
    ImagerSample::Clear(j.page);
    context = ImagerRasterOneBit::Create(j.page, {72.0f, 72.0f}, false, nullptr);
  }
  j.context = context;
  j.instance->context = j.context;
  return j;
}

PageStatus Page(Job &j, INT page) {
  PageStatus s = 0;
  Imager::DoSaveAll(j.context, [&] {
    s = j.instance->procs->page(j.instance, page, 1);
    j.props = j.context->propList;
  });
  return s;
}
void Close(Job &j) { j.instance->procs->close(j.instance); }
std::string Out(Job &j) { return S(IO::RopeFromROS(j.job->out)); }

INT IntProp(Job &j, const char *key) {
  REF v = Prop::Get(j.props, A(key));
  return ZM::IsType<INT>(v) ? *static_cast<INT *>(v) : -1;
}
BOOL BoolProp(Job &j, const char *key) {
  REF v = Prop::Get(j.props, A(key));
  return ZM::IsType<BOOL>(v) && *static_cast<BOOL *>(v);
}

INT Count(const std::string &text, const std::string &what) {
  INT n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}
bool Has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// The kernel's threads (its own list, not the host's, which keeps idle
// host threads for reuse).
KRT_Res CountOne(KRT_Th_T, void *datum) {
  ++*static_cast<INT *>(datum);
  return 0;
}
INT Threads() {
  INT n = 0;
  (void)KRT_ThCtl_ApplyToAllOtherThreads(&CountOne, &n);
  return n;
}

const std::string kFivePages =
    "%!PS-Adobe-3.0\n%%EndComments\n1 1 5 { pop 72 72 moveto 100 0 rlineto stroke showpage } for\n";

class PS1Decomposer : public ::testing::Test {
 protected:
  void SetUp() override {
    feedback.clear();
    attributes.clear();
    mediaAttr = diagnosticAttr = nullptr;
  }
};

TEST_F(PS1Decomposer, GuessScores) {
  struct G {
    std::string doc;
    REAL score;
  };
  const std::vector<G> cases = {{"\r\n%!PS-Adobe-3.0\n", 0.9f}, {"%!\n", 0.85f}, {"%%x", 0.8f}, {"%x", 0.75f},
                                {" %!PS", 0.0f},               {"\x04\x1a%%", 0.8f}, {"", 0.0f}};
  Decomposer d = DecomposerRegistry::Lookup(A("PS1"));
  ASSERT_NE(d, nullptr);
  for (const G &g : cases) {
    DecomposerJob job = ZM::New<DecomposerRegistry::DecomposerJobRep>();
    job->stream = IO::RIS(R("xx" + g.doc));
    IO::SetIndex(job->stream, 2);
    EXPECT_FLOAT_EQ(d->procs->guess(d, job), g.score) << g.doc;
    EXPECT_EQ(IO::GetIndex(job->stream), 2);
  }
}

TEST_F(PS1Decomposer, HandshakeOutOfOrderAndReruns) {
  Job j = Open(kFivePages);
  // Page 3 first: pages 1 and 2 are ejected without waiting.
  EXPECT_EQ(Page(j, 3), 0x16u);
  for (const char *e : {"request: 3, done: 1", "request: 3, done: 2", "request: 3, done: 3"})
    EXPECT_TRUE(Has(feedback, e)) << e << "\n" << feedback;
  EXPECT_EQ(Page(j, 4), 0x16u);
  EXPECT_EQ(Count(feedback, "PageProcessBegin"), 1);
  // Page 2 after page 4: a new pass.
  EXPECT_EQ(Page(j, 2), 0x16u);
  EXPECT_EQ(Count(feedback, "PageProcessBegin"), 2) << feedback;
  EXPECT_EQ(Page(j, 5), 0x16u);
  PageStatus s = Page(j, 6);
  EXPECT_EQ(s & 0x01u, 0x01u);
  EXPECT_EQ(s & 0x30u, 0u);
  Close(j);
  EXPECT_EQ(j.instance->data, A("Closed"));
  EXPECT_EQ(Page(j, 1), 0x22u);
}

// The process's processor time in seconds.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The limits end a job that catches every error: the pass fails with the
// limit's message within bounded time.  The time limits count the job
// thread's processor time, so the bound is on the processor time the pass
// took (on a loaded machine the wall time of the same work is many times
// longer); the wall-time bound only tells an end from a hang.
void LimitEndsTheJob(const char *property, INT value, const std::string &message) {
  Job j = Open("%!PS\n{ { {} loop } stopped pop } loop\n");
  Imager::PutProp(j.context, A(property), ZM::New<INT>(value));
  auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessSeconds();
  PageStatus s = Page(j, 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(s & 0x20u, 0x20u);
  EXPECT_LT(ProcessSeconds() - cpuStart, 30.0);
  EXPECT_LT(seconds, 600.0);
  EXPECT_TRUE(Has(feedback, "PostScriptJobAborted: " + message)) << feedback;
  Close(j);
  EXPECT_TRUE(Has(feedback, "DestroyRoot: " + message)) << feedback;
}
TEST_F(PS1Decomposer, JobTimeLimit) { LimitEndsTheJob("MaxSeconds", 2, "job time limit exceeded."); }
TEST_F(PS1Decomposer, PageTimeLimit) { LimitEndsTheJob("MaxSecondsPerPage", 2, "page time limit exceeded."); }
TEST_F(PS1Decomposer, CancelRequest) { LimitEndsTheJob("CancelRequest", 1, "job cancelled."); }

TEST_F(PS1Decomposer, CloseWhileTheJobLoopsJoinsItsThread) {
  // The threads that a first job and a first fork leave behind are there
  // before the count.
  {
    Job j = Open("%!PS\nshowpage\n");
    (void)Page(j, 1);
    Close(j);
    (void)ZM_Join(ZM::Fork([] {}));
  }
  const INT before = Threads();
  Job j = Open("%!PS\nshowpage { } loop\n");
  EXPECT_EQ(Page(j, 1), 0x16u);
  // Page 2 never comes; a close from another thread ends the loop.
  PROCESS closer = ZM::Fork([&j] {
    Process::PauseMsec(500);
    Close(j);
  });
  PageStatus s = Page(j, 2);
  (void)ZM_Join(closer);
  EXPECT_EQ(s & 0x20u, 0x20u) << feedback;
  EXPECT_EQ(Threads(), before);
}

TEST_F(PS1Decomposer, KeptRootAndDiagnostic) {
  PSRegister::DestroyKeptRoot();
  for (INT n = 0; n < 2; n++) {
    Job j = Open("%!PS\nshowpage\n");
    EXPECT_EQ(Page(j, 1), 0x16u);
    Close(j);
  }
  EXPECT_EQ(Count(feedback, "RootCreate"), 1) << feedback;
  EXPECT_EQ(Count(feedback, "DoFontInit"), 1);
  // A job that leaves its save level changed loses the root.
  feedback.clear();
  {
    Job j = Open("%!PS\nserverdict begin 0 exitserver\nsave pop showpage\n");
    EXPECT_EQ(Page(j, 1), 0x16u);
    Close(j);
  }
  EXPECT_TRUE(Has(feedback, "DestroyRoot: due to exitserver") || Has(feedback, "DestroyRoot: not in initial state"))
      << feedback;
  feedback.clear();
  diagnosticAttr = DecomposerRegistry::NewValSeq(1);
  diagnosticAttr->elements[0] = DecomposerRegistry::MakeBoolVal(true);
  {
    Job j = Open("%!PS\nshowpage\n");
    EXPECT_EQ(Page(j, 1), 0x16u);
    Close(j);
  }
  EXPECT_EQ(Count(feedback, "RootCreate"), 1) << feedback;
  EXPECT_EQ(Count(feedback, "DoFontInit"), 0) << feedback;
  PSRegister::DestroyKeptRoot();
}

TEST_F(PS1Decomposer, PageDevice) {
  Job j = Open(
      "%!PS\n"
      "<< /PageSize [595 842] >> setpagedevice currentpagedevice /PageSize get ==\n"
      "{ << /PageSize [100 100] >> setpagedevice } stopped = currentpagedevice /PageSize get ==\n"
      "{ << /PageSize [612] >> setpagedevice } stopped = currentpagedevice /PageSize get ==\n"
      "{ << /Staple (x) >> setpagedevice } stopped =\n"
      "gsave << /PageSize [612 1008] >> setpagedevice currentpagedevice /PageSize get == grestore\n"
      "currentpagedevice /PageSize get ==\n"
      "currentpagedevice /Collate get ==\n"
      "<< /Staple 2 >> setpagedevice showpage\n"
      "<< /PageSize [612 792] >> setpagedevice currentpagedevice /PageSize get == showpage\n");
  EXPECT_EQ(Page(j, 1), 0x16u) << feedback;
  EXPECT_EQ(IntProp(j, "MediaSizeX"), 210);
  EXPECT_EQ(IntProp(j, "MediaSizeY"), 297);
  EXPECT_TRUE(BoolProp(j, "DoStaple"));
  EXPECT_EQ(Page(j, 2), 0x16u);
  EXPECT_EQ(IntProp(j, "MediaSizeX"), 216);
  EXPECT_EQ(IntProp(j, "MediaSizeY"), 279);
  Close(j);
  EXPECT_EQ(Out(j),
            "[ 595 842 ]\ntrue\n[ 595 842 ]\ntrue\n[ 595 842 ]\ntrue\n[ 612 1008 ]\n[ 595 842 ]\nfalse\n[ 612 792 ]\n");
}

TEST_F(PS1Decomposer, StapleAfterTheFirstPageSetsNoFinishing) {
  Job j = Open("%!PS\nshowpage << /Staple 2 >> setpagedevice showpage\n");
  EXPECT_EQ(Page(j, 1), 0x16u);
  EXPECT_EQ(Page(j, 2), 0x16u);
  EXPECT_EQ(Prop::Get(j.props, A("DoStaple")), nullptr);
  Close(j);
}

TEST_F(PS1Decomposer, DefaultMediaInMillimetres) {
  struct M {
    REAL w, h;
    const char *points;
  };
  for (const M &m : std::vector<M>{{210.0f, 297.0f, "[ 595 842 ]"}, {215.9f, 279.4f, "[ 612 792 ]"}}) {
    Job j = Open("%!PS\ncurrentpagedevice /PageSize get == showpage\n");
    Imager::PutProp(j.context, A("DefaultMedia"),
                    Prop::Put(nullptr, A("PageSize"), List::Cons(ZM::New<REAL>(m.w), List::Cons(ZM::New<REAL>(m.h), nullptr))));
    EXPECT_EQ(Page(j, 1), 0x16u) << feedback;
    Close(j);
    EXPECT_EQ(Out(j), std::string(m.points) + "\n");
  }
}

TEST_F(PS1Decomposer, PageExceptionAndLimitCaps) {
  auto medium = [](CARD w, CARD h) {
    ValSeq s = DecomposerRegistry::NewValSeq(5);
    s->elements[0] = DecomposerRegistry::MakeCardVal(w);
    s->elements[1] = DecomposerRegistry::MakeCardVal(h);
    s->elements[2] = DecomposerRegistry::MakeTextVal(Rope::FromCString(""));
    s->elements[3] = DecomposerRegistry::MakeTextVal(Rope::FromCString(""));
    s->elements[4] = DecomposerRegistry::MakeCardVal(0);
    auto *v = ZM::New<DecomposerRegistry::ValRep>();
    v->tag = DecomposerRegistry::ValTag::seq;
    v->seq = s;
    return v;
  };
  mediaAttr = DecomposerRegistry::NewValSeq(2);
  mediaAttr->elements[0] = medium(216, 279);
  mediaAttr->elements[1] = medium(100, 150);
  std::vector<INT> widths;
  for (INT exception : {-1, 1, 2}) {
    Job j = Open("%!PS\nshowpage\n");
    if (exception >= 0) Imager::PutProp(j.context, A("PageException"), ZM::New<INT>(exception));
    Imager::PutProp(j.context, A("MaxSeconds"), ZM::New<INT>(2000000));
    EXPECT_EQ(Page(j, 1), 0x16u);
    auto *box = static_cast<INT *>(Prop::Get(j.props, A("MapBox")));
    ASSERT_NE(box, nullptr);
    widths.push_back(std::abs(box[2] - box[0]) < std::abs(box[3] - box[1]) ? std::abs(box[2] - box[0]) : std::abs(box[3] - box[1]));
    Close(j);
  }
  // The page's short side at 72 dpi: Letter, the second medium, Letter again
  // (an exception past the list).
  EXPECT_EQ(widths, (std::vector<INT>{612, 283, 612}));
  EXPECT_TRUE(Has(feedback, "maxSeconds 864000")) << feedback;
}

TEST_F(PS1Decomposer, HeaderAttributes) {
  struct C {
    std::string doc, attributes;
  };
  const std::vector<C> cases = {
      {"%!PS-Adobe-3.0\n%%Title: (a \\(b\\) \\101$)\n%%EndComments\n", "DocumentName=(a (b) A\xa4) "},
      {"%!PS-Adobe-3.0\n%%EndComments\n%%BeginFeature: *PageSize A4\n%%EndFeature\n",
       "Media=[210 297 () () 0] "},
      {"%!PS-Adobe-3.0\n%%DocumentMedia: plain 612 792 75 white ()\n%%EndComments\n"
       "%%BeginFeature: *PageSize A4\n%%EndFeature\n",
       "Media=[216 279 () (white) 75] "},
      {"%!PS-Adobe-3.0\n%%EndComments\n%%BeginFeature: *Resolution 600dpi\n%%EndFeature\n", "Resolution=600 "},
      {"%!PS-Adobe-3.0\n%%Requirements: duplex(tumble) resolution(300)\n%%EndComments\n"
       "%%BeginFeature: *Duplex None\n%%EndFeature\n%%BeginFeature: *Resolution 600\n%%EndFeature\n",
       "Plex=3 Resolution=300 "},
      {"%!PS-Adobe-3.0\n%%DocumentMedia: a 612 792 0 () ()\n%%+ b 595 842 0 () ()\n%%EndComments\n",
       "Media=[216 279 () () 0][210 297 () () 0] "},
      {"%!PS-Adobe-3.0\n%%Title: (atend)\n%%PageOrder: Descend\n%%EndComments\nx\n%%Trailer\n%%Title: late\n",
       "DocumentName=(late) PageOrder=2 "},
      {"%%Title: none\n", ""},
  };
  for (const C &c : cases) {
    attributes.clear();
    Job j = Open(c.doc);
    j.instance->procs->attributes(j.instance);
    Close(j);
    EXPECT_EQ(attributes, c.attributes) << c.doc;
  }
}

// Hostile header comments: a value of 10^5 continuation lines is cut, a
// data count past the end skips to the end; the prescan reports no error.
TEST_F(PS1Decomposer, HostileHeaderIsBounded) {
  std::string doc = "%!PS-Adobe-3.0\n%%Title: t\n";
  for (INT i = 0; i < 100000; i++) doc += "%%+ xxxxxxxxxx\n";
  doc += "%%EndComments\n%%BeginData: 4000000000 Binary Bytes\n%%Trailer\n%%PageOrder: Ascend\n";
  Job j = Open(doc);
  j.instance->procs->attributes(j.instance);
  Close(j);
  ASSERT_TRUE(Has(attributes, "DocumentName=("));
  EXPECT_LE(attributes.size(), size_t(65536 + 40));
  EXPECT_FALSE(Has(attributes, "PageOrder")) << "the data skip passed the end";
  EXPECT_FALSE(Has(feedback, "Error")) << feedback;
}

}  // namespace

// statusdict's profileOp: counts and the printed profile, its reverting
// without Persist and accumulating with it (printed again when the pass
// ends), the trace with operands, and None.
TEST_F(PS1Decomposer, OperatorProfile) {
  struct Case {
    const char *name;
    std::string doc;
    std::vector<std::string> present, absent;
  } const cases[] = {
      {"count and print",
       "{ 3 4 add pop } << /Count true /Print true >> statusdict /profileOp get exec\n"
       "(after) print { 1 pop } << /Count true >> statusdict /profileOp get exec showpage\n",
       {"\n-- Operator profile.  execCount: 7\n  -- int: 2, name: 2, oper: 2, array: 1\n  1: add, pop\nafter"},
       // Persist false: the second call starts from the reverted (empty) profile and no
       // profile is left to print when the pass ends.
       {"execCount: 2"}},
      {"persist",
       "{ 1 2 add pop } << /Count true /Persist true >> statusdict /profileOp get exec\n"
       "{ 5 pop } << /Count true /Persist true /Inherit true >> statusdict /profileOp get exec showpage\n",
       // The profile stays active after the calls and is printed once, when the pass ends,
       // with both procedures' operators and what ran between and after them.
       {"\n-- Operator profile.  execCount: ", ", add, ", ", showpage\n"},
       {"  1: pop"}},
      {"trace",
       "/x 7 def { 10 20 add x pop } << /Trace true /PreOp 2 >> statusdict /profileOp get exec showpage\n",
       {"-- trace: 10\n", "-- trace: 10 20 //add\n", "-- trace: 30 7 //pop\n", "-- trace: x = 7\n"},
       {"Operator profile"}},
      // An error out of the procedure puts the profile back, Persist or not.
      {"error",
       "{ { 1 pop nosuch } << /Count true /Persist true >> statusdict /profileOp get exec } stopped pop showpage\n",
       {},
       {"Operator profile"}},
      {"none",
       "{ 1 pop } << /Count true /None true /Persist true >> statusdict /profileOp get exec\n"
       "{ 2 pop } << /Inherit true /Persist true >> statusdict /profileOp get exec showpage\n",
       {},
       {"Operator profile"}},
  };
  for (const Case &c : cases) {
    Job j = Open("%!PS\n" + c.doc);
    EXPECT_EQ(Page(j, 1), 0x16u) << c.name;
    Close(j);
    const std::string out = Out(j);
    for (const std::string &s : c.present) EXPECT_TRUE(Has(out, s)) << c.name << ": [" << s << "] in\n" << out;
    for (const std::string &s : c.absent) EXPECT_FALSE(Has(out, s)) << c.name << ": [" << s << "] in\n" << out;
    EXPECT_LE(Count(out, "Operator profile"), 1) << c.name << "\n" << out;
  }
}

// A filter may not write into a string the job cannot write: systemdict's
// version and statusdict's product as NullEncode targets and a string
// without access as a SubFileDecode source are invalidaccess, and the next
// job on the kept instance sees both strings as they were.
TEST_F(PS1Decomposer, FilterTargetsKeepSystemStrings) {
  PSRegister::DestroyKeptRoot();
  const std::string report = " { $error /errorname get 20 string cvs print ( ) print } if\n";
  std::string before;
  {
    Job j = Open("%!PS\nstatusdict /product get print ( ) print version print ( ) print\n"
                 "{ statusdict /product get /NullEncode filter (XXXX) writestring } stopped" + report +
                 "{ version /NullEncode filter (XXXX) writestring } stopped" + report +
                 "{ (abc) noaccess 0 () /SubFileDecode filter } stopped" + report + "showpage\n");
    EXPECT_EQ(Page(j, 1), 0x16u);
    Close(j);
    before = Out(j);
  }
  const size_t cut = before.find(" ", before.find(" ") + 1) + 1;
  EXPECT_EQ(before.substr(cut), "invalidaccess invalidaccess invalidaccess ") << before;
  Job j = Open("%!PS\nstatusdict /product get print ( ) print version print ( ) print showpage\n");
  EXPECT_EQ(Page(j, 1), 0x16u);
  Close(j);
  EXPECT_EQ(Out(j), before.substr(0, cut));
  EXPECT_EQ(Count(feedback, "RootCreate"), 1) << feedback;
  PSRegister::DestroyKeptRoot();
}

namespace {

// A Letter page at 72 dpi, one halftone brick per toner.  It keeps its masks
// in a cache of its own, not the print cache.
Imager::Context FourColorPage() {
  std::string bricks;
  for (const char *toner : {"black", "cyan", "magenta", "yellow"})
    bricks += std::string("[ [0 128] [192 64] ] 0 255 ") + toner + " brick ";
  ImagerFourColorContext::Bitmaps maps;
  for (auto &m : maps.map) {
    m = ImagerSample::NewSampleMap({{0, 0}, {792, 640}}, 1);
    ImagerSample::Clear(m);
  }
  return ImagerFourColorContext::Create(
      792, 640, 13, {72.0f, 72.0f}, 0,
      CustomBrick::HalftonePropertiesFromRope(Rope::FromCString(bricks.c_str()), 0xF000), 0, false, maps);
}

// Bytes the collector keeps after full collections.
uint64_t InUse() {
  for (int i = 0; i < 3; i++) SafeStorage::ReclaimCollectibleObjects();
  return SafeStorage::CurrentByteCount();
}

}  // namespace

// A cached mask of a font the job made holds the font and all the font holds
// (here a megabyte of strings) until the cache drops it: each job's close
// must take its fonts' masks out of the page's own cache too, or a process
// that runs many jobs grows by each job's fonts.
TEST_F(PS1Decomposer, MemoryStaysFlatOverJobsWhoseFontsAFourColourPageCaches) {
  PSRegister::DestroyKeptRoot();
  Imager::Context page = FourColorPage();
  const std::string doc =
      "%!PS\n"
      "9 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def\n"
      "/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for Encoding 65 /a put\n"
      "/Ballast [ 16 { 65535 string } repeat ] def\n"
      "/BuildChar { pop pop 1000 0 0 0 1000 1000 setcachedevice\n"
      "  0 0 moveto 1000 0 lineto 1000 1000 lineto closepath fill } def\n"
      "currentdict end /Ballasted exch definefont 40 scalefont setfont\n"
      "72 72 moveto (A) show showpage\n";
  constexpr INT kJobs = 60;
  uint64_t afterFirstTenth = 0;
  for (INT n = 1; n <= kJobs; n++) {
    Job j = Open(doc, page);
    ASSERT_EQ(Page(j, 1), 0x16u) << feedback;
    Close(j);
    if (n == kJobs / 10) afterFirstTenth = InUse();
  }
  // Kept, the fonts of the 54 later jobs would hold 54 MB.
  EXPECT_LT(InUse(), afterFirstTenth + (16u << 20)) << afterFirstTenth;
  PSRegister::DestroyKeptRoot();
}
