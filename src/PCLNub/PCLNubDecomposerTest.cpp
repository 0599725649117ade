// The PCL decomposers driven as the page loop drives them, over the
// stand-in interpreter and a one-inch page of a bitmap context: sharing an
// interpreter between documents, NVM parameter files, the retry of a failed
// first page, going back to an earlier page, replies whose bitmap does not
// fit the map, a changed map file, pages turned by 180 degrees, the
// guesses, and rotating a raster in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CommanderOps.h"
#include "DecomposerPageOrientation.h"
#include "ImagerBitmapContext.h"
#include "ImagerBrickUtils.h"
#include "KRT_Exec.h"
#include "PCLNubPrivate.h"
#include "PFS.h"

namespace {

using namespace PCLNub;
namespace fs = std::filesystem;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;

// The conversion goes through c_str, so text after an embedded NUL would be lost; the sources and
// options used here have none.
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// One line for each report, the severity first, so a test searches for "1 ..." or "2 ..." and
// checks the level together with the text. It is a global because Report is handed over as a plain
// function and has no fixture to write to.
std::string feedback;
void Report(DecomposerInstance, ATOM, CARD severity, REF message) {
  feedback += std::to_string(severity) + " " + S(static_cast<ROPE>(message)) + "\n";
}
// Attr reads this and media at the moment it is asked, not when a job is made, so setting them
// affects jobs that already exist. A null disposition means that the job has no such attribute.
ROPE disposition = nullptr;
DecomposerRegistry::ValSeq media = nullptr;
// Answers two keys and returns null for others, which stands for an absent attribute.
DecomposerRegistry::ValSeq Attr(DecomposerJob, ATOM key) {
  ROPE k = Atom::GetPName(key);
  if (Rope::Equal(k, R("Media"))) return media;
  if (Rope::Equal(k, R("Disposition")) && disposition != nullptr)
    return MakeSeq1(DecomposerRegistry::MakeTextVal(disposition));
  return nullptr;
}

// A file that is missing or can't be opened gives an empty string, so a comparison with expected
// contents fails as an ordinary test failure.
std::string Read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The search resumes one character after the last hit, so overlapping occurrences count too: "aa"
// occurs twice in "aaa".
size_t Count(const std::string &all, const std::string &part) {
  size_t n = 0;
  for (size_t p = all.find(part); p != std::string::npos; p = all.find(part, p + 1)) n++;
  return n;
}

constexpr INT kSize = 300;  // a one-inch page at 300 dpi

// The page context and its bitmap, in static storage: the fixture is a host
// object the collector does not scan, and a context only it held was
// collected and its memory reused while the test still drew on it.
Imager::Context context = nullptr;
ImagerSample::SampleMap page = nullptr;

// Gives each test its own directory, tag, page bitmap and option values. The options and the
// running interpreter belong to the process and outlive a test, so SetUp sets the options again
// and TearDown stops the interpreter.
class Decomposers : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp of the suite; a nonzero result fails the suite here and not
  // in some later start of a child.
  static void SetUpTestSuite() { ASSERT_EQ(0, KRT_Exec_Setup()); }

  void SetUp() override {
    feedback.clear();
    disposition = nullptr;
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pcldecXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    // The last path component, unique to this test, which marks the interpreter's command line
    // through -tag.
    tag = fs::path(dir).filename().string();
    fs::create_directories(dir + "/pcltest/bin");
    fs::create_directories(dir + "/init");
    // The command given below is relative, "./pcltest/bin/pcl", and finds the program through this
    // link once the shell has changed to the root directory.
    fs::create_symlink(PCLTEST_PROGRAM, dir + "/pcltest/bin/pcl");
    // One value serves as both width and height, so media becomes a list of one medium, itself the
    // pair {25.4, 25.4} in millimetres. That is one inch, or 300 samples at 300 dpi, which matches
    // kSize.
    auto *inch = ZM::New<DecomposerRegistry::ValRep>();
    inch->tag = DecomposerRegistry::ValTag::real;
    inch->real = 25.4f;
    DecomposerRegistry::ValSeq m = DecomposerRegistry::NewValSeq(2);
    m->elements[0] = m->elements[1] = inch;
    auto *medium = ZM::New<DecomposerRegistry::ValRep>();
    medium->tag = DecomposerRegistry::ValTag::seq;
    medium->seq = m;
    media = MakeSeq1(medium);
    // The inner quotes keep the whole interpreter command, spaces included, as a single option
    // value. The relative names nvm and nvm.out are looked up under the root, which is why the
    // tests read and write them directly in dir.
    Defaults("-PCLtest.enabled -note -inherit false -PCLtest.root " + dir + "/ -PCLtest.trans \"./pcltest/bin/pcl "
             "-pVers=2 -exitOnDone -tag=" + tag + "\" -map " + dir + "/map -init " + dir +
             "/init/ -PCLtest.nvmIn nvm -PCLtest.nvmOut nvm.out");
    // The options are the process's: what other tests change goes back to
    // its default (the old-protocol test also has the nub turn pv2Media on).
    Defaults("-fudgeCopies 1 -passHalftone on -passScreenFrequency on -PCLtest.pv2Media FALSE");
    context = ImagerBitmapContext::Create({kSize, kSize}, 6, {300, 300}, 1, false, nullptr);
    // One bit a sample, so a set sample is ink and sums over the map count black pixels.
    page = ImagerSample::NewSampleMap({{0, 0}, {kSize, kSize}}, 1);
    ImagerBitmapContext::SetBitmap(context, page);
    DecomposerPageOrientation::Specs specs;
    specs.defaultXmm = specs.defaultYmm = 25.4f;
    DecomposerPageOrientation::SetSpecs(context, specs);
  }
  // The interpreter is stopped before the directory goes, because its program link, map file and
  // root all live there. The error_code form of remove_all keeps a failed removal from throwing
  // out of TearDown.
  void TearDown() override {
    Kill();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs the options through the same command a user would type. The new values hold for the whole
  // process, and an option not named in args keeps its value, so a test can change a single one
  // after SetUp.
  void Defaults(const std::string &args) {
    Commander::CommanderHandle cmd =
        CommanderOps::CreateFromStreams(IO::noInputStream, IO::ROS(), nullptr, nullptr);
    CommanderOps::ExecuteCommand(cmd, R("PCL.defaults.silent " + args));
  }
  void Kill() {
    Commander::CommanderHandle cmd =
        CommanderOps::CreateFromStreams(IO::noInputStream, IO::ROS(), nullptr, nullptr);
    CommanderOps::ExecuteCommand(cmd, R("PCL.kill"));
  }

  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before anyone opens the path. Using a name again replaces the earlier contents.
  std::string Source(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Builds the job a page loop would pass in: an open stream on the source, the callbacks above,
  // and an output stream that collects the "[PCL] ..." notes which Close returns.
  DecomposerJob Job(const std::string &path) {
    auto *procs = ZM::New<DecomposerRegistry::DecomposerJobProcsRep>();
    procs->feedback = ZM::ProcOf<&Report>();
    procs->getAttr = ZM::ProcOf<&Attr>();
    auto *job = ZM::New<DecomposerRegistry::DecomposerJobRep>();
    job->stream = PFS::StreamOpen(PFS::PathFromRope(R(path)));
    job->fileName = R(path);
    job->out = IO::ROS();
    job->flags = DecomposerRegistry::kJobPrepare;
    job->procs = procs;
    return job;
  }

  DecomposerInstance Open(const std::string &path, const char *name = "PCLtest") {
    DecomposerRegistry::Decomposer d = DecomposerRegistry::Lookup(Atom::MakeAtom(R(name)));
    EXPECT_NE(nullptr, d);
    DecomposerJob job = Job(path);
    DecomposerInstance inst = d->procs->open(d, job);
    // The instance comes from a direct call of the open procedure, so its link back to the
    // decomposer is filled in here.
    inst->decomposer = d;
    return inst;
  }

  // One page as the page loop asks for it: an erased page, the page call
  // inside a save of the whole context.
  DecomposerRegistry::PageStatus Page(DecomposerInstance inst, INT n) {
    // Without this, ink of the page before would still be in the map and would be counted with the
    // new page.
    ImagerSample::Clear(page);
    inst->context = context;
    DecomposerRegistry::PageStatus status = 0;
    Imager::DoSaveAll(context, [&] { status = inst->procs->page(inst, n, 1); });
    return status;
  }

  // The notes are taken after the close procedure has run, so they include what closing the
  // document logs.
  std::string Close(DecomposerInstance inst) {
    inst->procs->close(inst);
    return S(IO::RopeFromROS(inst->job->out, false));
  }

  // The page bitmap's ink as a copy of the samples.
  std::vector<std::vector<int>> Ink() {
    std::vector<std::vector<int>> v(kSize, std::vector<int>(kSize));
    // Indexed by scan line first and then by position in the line, the same order as the {s, f}
    // pairs of the map.
    for (INT s = 0; s < kSize; s++)
      for (INT f = 0; f < kSize; f++) v[size_t(s)][size_t(f)] = INT(ImagerSample::Get(page, {s, f}));
    return v;
  }
  // Samples are 0 or 1 in this map, so the sum is the number of inked samples.
  INT InkCount() {
    INT n = 0;
    for (auto &l : Ink())
      for (int b : l) n += b;
    return n;
  }

  std::string dir, tag;
};

// The status is a set of bits. EXPECT_EQ with kImaged therefore also demands that neither the end
// bit nor the error bit is set, while tests that mask the status accept other bits beside the one
// they ask for.
const DecomposerRegistry::PageStatus kImaged = DecomposerRegistry::kPageImaged;
const DecomposerRegistry::PageStatus kEnd = DecomposerRegistry::kNoMorePages;

// Opens the same source four times and follows the interpreter record: one start, two reuses, then
// a restart when a known parameter differs. The NVM file is rewritten between documents while the
// interpreter keeps running.
TEST_F(Decomposers, BatchSharesAnInterpreterUntilTheNVMValuesChange) {
  std::ofstream(dir + "/nvm.300") << "FONT_NUMBER 3\nSYMSET 14\n";
  std::string a = Source("a.pcl", "%!PCLTest-Zenth\n@pages 1\n");
  DecomposerInstance one = Open(a);
  EXPECT_EQ(kImaged, Page(one, 1));
  EXPECT_NE(0, InkCount());
  // Page 2 of a one-page source must report the end; the mask leaves room for other bits.
  EXPECT_EQ(kEnd, Page(one, 2) & kEnd);
  std::string first = Close(one);
  EXPECT_EQ(1u, Count(first, "[PCL] Starting new PCL interpreter with: "));
  PCLInterpreter ip = CurrentInterpreter();
  ASSERT_NE(nullptr, ip);

  DecomposerInstance two = Open(a);
  EXPECT_EQ(kImaged, Page(two, 1));
  std::string second = Close(two);
  EXPECT_EQ(1u, Count(second, "[PCL] Using existing PCL interpreter.\n")) << second;
  EXPECT_EQ(0u, Count(second, "Starting new PCL interpreter"));
  // The same record, not just the same note, shows that no second interpreter was started.
  EXPECT_EQ(ip, CurrentInterpreter());

  // Only unknown lines differ: still the same parameters.
  std::ofstream(dir + "/nvm.300") << "FONT_NUMBER 3\nSYMSET 14\nNEW_KEY 1\n";
  DecomposerInstance three = Open(a);
  EXPECT_EQ(kImaged, Page(three, 1));
  EXPECT_EQ(1u, Count(Close(three), "Using existing PCL interpreter."));

  // FONT_NUMBER goes from 3 to 4, a parameter the nub knows, so the running interpreter no longer
  // suits the document.
  std::ofstream(dir + "/nvm.300") << "FONT_NUMBER 4\nSYMSET 14\n";
  DecomposerInstance four = Open(a);
  EXPECT_EQ(kImaged, Page(four, 1));
  std::string fourth = Close(four);
  EXPECT_NE(std::string::npos, fourth.find("[PCL] Can't use existing interpreter, shutting it down."));
  EXPECT_NE(std::string::npos, fourth.find("\n  ...but NVM values are different.\n"));
  EXPECT_EQ(1u, Count(fourth, "Starting new PCL interpreter"));
  EXPECT_NE(ip, CurrentInterpreter());
}

// The input sets four known parameters and one unknown one. The output must list the known ones in
// a set order, fill those not given with defaults such as SYMSET 277, and put the unknown line at
// the end with its text unchanged. The rasterizer line gains a second quoted list that the input
// did not have.
TEST_F(Decomposers, NVMFilesAreReadAndWrittenBack) {
  std::ofstream(dir + "/nvm.300") << "FONT_NUMBER 7\nPAGE_ORIENTATION LANDSCAPE\nODD_KEY  12 \"x\"\n"
                                  << "RASTERIZER GLYPHAR \"1,2,3,4,0,0,0,0\"\nPERMANENT_FONTS TRUE\n";
  DecomposerInstance inst = Open(Source("a.pcl", "%!PCLTest-Zenth\n"));
  EXPECT_EQ(kImaged, Page(inst, 1));
  std::string notes = Close(inst);
  EXPECT_NE(std::string::npos, notes.find("[PCL] Reading dat-style NVM parameters from " + dir + "/nvm.300\n"));
  std::string out = Read(dir + "/nvm.out");
  EXPECT_EQ("FONT_NUMBER  7\nFONT_SOURCE  3\nPCL_PITCH  10\nPOINT_SIZE  12\nSYMSET  277\nVMI  1200\n"
            "EDGE_TO_EDGE  FALSE\nPAGE_ORIENTATION  LANDSCAPE\nENH_GRAPH  FALSE\nENH_4WW  FALSE\n"
            "ENH_STROKES  0\nENH_UDRF  0\nENH_BF  FALSE\nENV_SAVE  FALSE\nRESOLUTION  300\n"
            "RASTERIZER  GLYPHAR  \"1,2,3,4,0,0,0,0\" \"0.15,0.15,0.25,0.25,0,0,0,0\" \n"
            "PERMANENT_FONTS  TRUE\nODD_KEY  12 \"x\"\n",
            out);
  // Unknown keys and absent parameters are no reason for a warning.
  EXPECT_EQ("", feedback);
}

// A missing file is a warning of severity 1: the page is still drawn, and without parameters read
// nothing is written back.
TEST_F(Decomposers, MissingParameterFiles) {
  DecomposerInstance inst = Open(Source("a.pcl", "%!PCLTest-Zenth\n"));
  EXPECT_EQ(kImaged, Page(inst, 1));
  Close(inst);
  EXPECT_NE(std::string::npos, feedback.find("1 Count not find parameter file: " + dir + "/nvm, or variant: " + dir +
                                             "/nvm.300\n"))
      << feedback;
  EXPECT_FALSE(fs::exists(dir + "/nvm.out"));
}

// The retry happens inside a single page call, so the caller sees only kImaged. The notes show
// what it took: the first interpreter is given up and a second one is started.
TEST_F(Decomposers, AFailedFirstPageIsRetriedOnce) {
  DecomposerInstance inst = Open(Source("a.pcl", "%!PCLTest-Zenth\n@abortFirst\n"));
  EXPECT_EQ(kImaged, Page(inst, 1));
  std::string notes = Close(inst);
  EXPECT_EQ(1u, Count(notes, "[PCL] retry of failed first page\n"));
  EXPECT_EQ(2u, Count(notes, "Starting new PCL interpreter"));

  // Always failing: one retry, then the error ends the document.
  feedback.clear();
  DecomposerInstance again = Open(Source("b.pcl", "%!PCLTest-Zenth\n@abort\n"));
  DecomposerRegistry::PageStatus st = Page(again, 1);
  // Tested bit by bit, since the error may come with other bits, but a page must not count as both
  // imaged and failed.
  EXPECT_EQ(0u, st & kImaged);
  EXPECT_NE(0u, st & DecomposerRegistry::kPageError);
  EXPECT_EQ(1u, Count(Close(again), "retry of failed first page"));
  EXPECT_NE(std::string::npos, feedback.find("2 $Abort scripted\n"));
}

// After page 2 the source stands before page 3, so page 1 lies behind it. The source is sent a
// second time to the same interpreter, which the two Source requests and the single start confirm.
TEST_F(Decomposers, AnEarlierPageRestartsTheSource) {
  DecomposerInstance inst = Open(Source("a.pcl", "%!PCLTest-Zenth\n@pages 3\n"));
  EXPECT_EQ(kImaged, Page(inst, 2));
  EXPECT_EQ(kImaged, Page(inst, 1));
  std::string notes = Close(inst);
  EXPECT_NE(std::string::npos, notes.find("[PCL] Resetting interpreter, need page 1, next page 3\n"));
  EXPECT_EQ(2u, Count(notes, "[PCL] SendRequest: $Source #"));
  EXPECT_EQ(1u, Count(notes, "Starting new PCL interpreter"));
}

// With two copies of a one-page source, page 2 of the document is page 1 of the second copy, and
// page 3 lies past the end. There is one step from copy to copy, hence one "Fudging" note, and the
// end is noted only after the last copy.
TEST_F(Decomposers, FudgedCopiesRepeatTheDocument) {
  Defaults("-fudgeCopies 2");
  DecomposerInstance inst = Open(Source("a.pcl", "%!PCLTest-Zenth\n@pages 1\n"));
  EXPECT_EQ(kImaged, Page(inst, 1));
  EXPECT_EQ(kImaged, Page(inst, 2));
  EXPECT_EQ(0u, Page(inst, 3) & kImaged);
  std::string notes = Close(inst);
  EXPECT_EQ(1u, Count(notes, "[PCL] Fudging Next Copy\n"));
  // Once to go back to page 1, once to draw it.
  EXPECT_EQ(2u, Count(notes, "[PCL] Page requested: 2\n[PCL] Page acquiring: 1\n"));
  EXPECT_EQ(1u, Count(notes, "[PCL] End of Document\n"));
}

// At one bit a sample, 99999 by 99999 needs about 1.25 GB, far more than the map file of a 300 by
// 300 page holds. The nub must compare the size with the file before touching the data, warn, and
// go on with the size it asked for.
TEST_F(Decomposers, AReplyBitmapBeyondTheMapIsNotRead) {
  DecomposerInstance inst = Open(Source("a.pcl", "%!PCLTest-Zenth\n@size 99999 99999\n"));
  EXPECT_EQ(kImaged, Page(inst, 1));
  Close(inst);
  EXPECT_NE(std::string::npos,
            feedback.find("1 PCL Protocol Error: a bitmap of 99999 by 99999 does not fit the map file\n"))
      << feedback;
  // The job's own size: the stand-in's frame is on the page.
  EXPECT_EQ(1, INT(ImagerSample::Get(page, {0, 0})));
  // The frame also shows on the last scan line, so all 300 lines were taken and not just the start
  // of the page.
  EXPECT_EQ(1, INT(ImagerSample::Get(page, {kSize - 1, 0})));
}

// Page 2 of the first document leaves two squares in the old map file. If the nub kept reading
// that file after the option changed, the second document would show them too.
TEST_F(Decomposers, AChangedMapFileIsMappedAgain) {
  DecomposerInstance one = Open(Source("a.pcl", "%!PCLTest-Zenth\n@pages 2\n"));
  EXPECT_EQ(kImaged, Page(one, 1));
  EXPECT_EQ(kImaged, Page(one, 2));
  auto two = Ink();  // page 2: two squares
  Close(one);
  // Taken after the first close as the base: the new mapping has to replace the old one, so the
  // total stays equal instead of growing by a second file.
  INT mapped = MappedBytes();
  Defaults("-map " + dir + "/map2");
  DecomposerInstance other = Open(Source("b.pcl", "%!PCLTest-Zenth\n"));
  EXPECT_EQ(kImaged, Page(other, 1));
  Close(other);
  EXPECT_EQ(mapped, MappedBytes());
  EXPECT_TRUE(fs::exists(dir + "/map2"));
  // Page 1 of the new document shows one square, not what the old file holds.
  auto one1 = Ink();
  INT a = 0, b = 0;
  for (INT s = 0; s < kSize; s++)
    for (INT f = 0; f < kSize; f++) {
      a += two[size_t(s)][size_t(f)];
      b += one1[size_t(s)][size_t(f)];
    }
  // The pages differ by one square of 64 samples. Reading the old file again would give 0.
  EXPECT_EQ(64, a - b);
}

// A turn by 180 degrees moves the sample at {s, f} to {299 - s, 299 - f}, so {0, 0} is compared
// with {299, 299}. Each of the 90000 samples must agree.
TEST_F(Decomposers, ARotatedPageIsTheUnrotatedOneTurned) {
  DecomposerInstance one = Open(Source("a.pcl", "%!PCLTest-Zenth\n"));
  EXPECT_EQ(kImaged, Page(one, 1));
  auto upright = Ink();
  Close(one);
  DecomposerInstance two = Open(Source("b.pcl", "%!PCLTest-Zenth\n@keys -r180\n"));
  EXPECT_EQ(kImaged, Page(two, 1));
  auto turned = Ink();
  Close(two);
  INT differ = 0, inked = 0;
  for (INT s = 0; s < kSize; s++)
    for (INT f = 0; f < kSize; f++) {
      inked += turned[size_t(s)][size_t(f)];
      differ += turned[size_t(s)][size_t(f)] != upright[size_t(kSize - 1 - s)][size_t(kSize - 1 - f)];
    }
  // Two blank pages would also agree everywhere; this demands more ink than one 64-sample square,
  // so the frame has to be there too.
  EXPECT_GT(inked, 64);
  EXPECT_EQ(0, differ);
}

// A program that answers with version 1 makes the nub turn pv2Media on and start it again. It
// still answers with version 1 then, so the warning comes twice but the restart only once.
TEST_F(Decomposers, AnOldProtocolRestartsWithPv2Media) {
  // Replaces just the command; root, map and the other options keep the values from SetUp.
  Defaults("-PCLtest.trans \"./pcltest/bin/pcl -pVers=1 -exitOnDone -tag=" + tag + "\"");
  DecomposerInstance inst = Open(Source("a.pcl", "%!PCLTest-Zenth\n"));
  EXPECT_EQ(kImaged, Page(inst, 1));
  std::string notes = Close(inst);
  EXPECT_EQ(1u, Count(notes, "[PCL] Restarting interpreter with pv2Media TRUE.\n"));
  EXPECT_EQ(2u, Count(notes, "Starting new PCL interpreter"));
  EXPECT_EQ(2u, Count(feedback, "1 Old version of PCL--Results may not be as expected.\n"));
  // The option stays on after the document has closed, which is why SetUp sets it back to FALSE.
  EXPECT_TRUE(GetBool(kPv2Media, kPCLtest));
  EXPECT_NE(std::string::npos, notes.find(" -bps 1 -res 300 -orient UR\n")) << notes;
}

TEST_F(Decomposers, TheContextsHalftoneGoesWithJobStart) {
  ImagerBrickUtils::SetDefaultHalftoneProperties(context, 60.0f, false);
  ImagerBrickUtils::HalftoneProperties props = ImagerBrickUtils::GetHalftoneProperties(context);
  ASSERT_NE(nullptr, props);
  std::string text = S(ImagerBrickUtils::RopeFromHalftoneProperties(props));
  // A request is a single line, so line ends in the halftone text must arrive as spaces; the
  // expected text is changed in the same way.
  for (char &c : text)
    if (c == '\n') c = ' ';
  DecomposerInstance inst = Open(Source("a.pcl", "%!PCLTest-Zenth\n"));
  EXPECT_EQ(kImaged, Page(inst, 1));
  std::string notes = Close(inst);
  size_t at = notes.find("[PCL] SendRequest: $JobStart #");
  ASSERT_NE(std::string::npos, at);
  // Cut down to the JobStart line, so that a match in another request or note doesn't count.
  std::string line = notes.substr(at, notes.find('\n', at) - at);
  EXPECT_NE(std::string::npos, line.find(" -halftone \"" + text + "\"")) << line;
  EXPECT_NE(std::string::npos, line.find(" -screenFrequency 60.0")) << line;

  // Off leaves the halftone out of the request entirely. The debug setting still sends a screen
  // frequency, but 50.7 in place of the context's 60.0.
  Defaults("-passHalftone off -passScreenFrequency debug");
  DecomposerInstance again = Open(Source("b.pcl", "%!PCLTest-Zenth\n"));
  EXPECT_EQ(kImaged, Page(again, 1));
  notes = Close(again);
  at = notes.find("[PCL] SendRequest: $JobStart #");
  line = notes.substr(at, notes.find('\n', at) - at);
  EXPECT_EQ(std::string::npos, line.find(" -halftone")) << line;
  EXPECT_NE(std::string::npos, line.find(" -screenFrequency 50.7")) << line;
}

TEST_F(Decomposers, GuessesOfTheSpecificInterpreters) {
  // The escape and the E are separate literals because a hex escape takes every hex digit that
  // follows, and E is one. White space before the escape is passed over, while any other character
  // gives 0. The test language's header matches in either case and without a line end.
  struct Case {
    const char *text, *name;
    REAL score;
  } cases[] = {
      {"", "PCL5e", 0.0f},             {" \n\t ", "PCL5e", 0.0f},       {"\x1b" "E", "PCL5e", 0.9f},
      {"\r\n\x1b" "E", "PCL5e", 0.9f}, {"x\x1b" "E", "PCL5e", 0.0f},    {"\x1b" "E", "PCL", 0.0f},
      {"%!PCLTest-Zenth\n", "PCLtest", 1.0f}, {"%!pcltest-zenth", "PCLtest", 1.0f}, {"%!PS", "PCLtest", 0.0f},
  };
  for (const Case &c : cases) {
    DecomposerRegistry::Decomposer d = DecomposerRegistry::Lookup(Atom::MakeAtom(R(c.name)));
    ASSERT_NE(nullptr, d);
    DecomposerJob job = Job(Source("g.pcl", c.text));
    EXPECT_EQ(c.score, d->procs->guess(d, job)) << c.name << " on \"" << c.text << "\"";
    // A guess must put the stream back to the start, or the next decomposer asked, or the open
    // itself, would miss the beginning of the source.
    EXPECT_EQ(0, IO::GetIndex(job->stream));
  }
  // A disposition that names the interpreter, in any case of letters, outweighs the contents:
  // plain text scores 0.99.
  disposition = R("pcl5e");
  DecomposerRegistry::Decomposer e = DecomposerRegistry::Lookup(Atom::MakeAtom(R("PCL5e")));
  EXPECT_EQ(0.99f, e->procs->guess(e, Job(Source("g.pcl", "plain text"))));

  // The guesses' messages wait for the next open, the newest 4096 characters.
  disposition = nullptr;
  // Each message ends in a text of 26 characters, so 200 of them come to at least 5200 and must
  // overflow the 4096 that are kept.
  for (int i = 0; i < 200; i++) e->procs->guess(e, Job(Source("g.pcl", "\x1b" "E")));
  DecomposerJob job = Job(Source("h.pcl", "%!PCLTest-Zenth\n"));
  job->flags |= DecomposerRegistry::kJobDebug;
  feedback.clear();
  DecomposerRegistry::Decomposer t = DecomposerRegistry::Lookup(Atom::MakeAtom(R("PCLtest")));
  DecomposerInstance inst = t->procs->open(t, job);
  // The pending messages are reported as a single line, so the first line end marks where they
  // stop.
  std::string first = feedback.substr(0, feedback.find('\n'));
  EXPECT_EQ(0u, first.find("0 Pending Guess Messages: "));
  EXPECT_EQ(std::string("0 Pending Guess Messages: ").size() + 4096, first.size());
  // The newest message is intact at the end, so the cut was made at the old end of the text.
  EXPECT_EQ("guessing probability: 0.9>", first.substr(first.size() - 26));
  inst->procs->close(inst);
}

// The name comes from the last step of the disposition's path, in lower case and without a leading
// dot. Where no usable character or no step is left, as in "PCLtest/!" or "PCLtest", it is
// "default".
TEST_F(Decomposers, InitNamesOfDispositions) {
  struct Case {
    const char *disposition, *name;
  } cases[] = {
      {"PCLtest/Letters", "letters"}, {"PCLtest/forms/Invoice.v2-!x", "invoice.v2"}, {"PCLtest", "default"},
      {"PCLtest/../.x", "x"},         {"PCLtest/a b)c", "c"},                     {"PCLtest/!", "default"},
  };
  for (const Case &c : cases) {
    disposition = R(c.disposition);
    // Built by hand with just the decomposer and the job, so no interpreter is started for a
    // question of names.
    DecomposerInstance inst = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
    inst->decomposer = DecomposerRegistry::Lookup(Atom::MakeAtom(R("PCLtest")));
    inst->job = Job(Source("g.pcl", ""));
    EXPECT_EQ(c.name, S(GetInitName(inst))) << c.disposition;
  }
}

// One- and two-bit rasters whose lines are padded: the samples turn, the
// padding stays at the end of each line.
TEST(RotateInPlace, PaddedLinesKeepTheirPlace) {
  for (INT bps : {1, 2}) {
    const INT fast = 2550, slow = 5;
    ImagerSample::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {slow, fast}}, bps);
    ImagerSample::Clear(m);
    ImagerSample::Put(m, {0, 0}, 1);
    // At two bits the value 2 tells a turn of samples from a turn of bits: reversing the bits of
    // 10 would give 01, which is 1.
    ImagerSample::Put(m, {1, fast - 1}, bps == 2 ? 2 : 1);
    ImagerSample::Put(m, {2, 7}, 1);
    RotateInPlace(m, fast);
    EXPECT_EQ(1u, ImagerSample::Get(m, {slow - 1, fast - 1})) << bps;
    EXPECT_EQ(bps == 2 ? 2u : 1u, ImagerSample::Get(m, {slow - 2, 0})) << bps;
    // Sample 7 of the middle line lands at 2549 - 7 = 2542 of the same line.
    EXPECT_EQ(1u, ImagerSample::Get(m, {2, fast - 8})) << bps;
    INT n = 0;
    for (INT s = 0; s < slow; s++)
      for (INT f = 0; f < fast; f++) n += ImagerSample::Get(m, {s, f}) != 0;
    // Exactly three marks: none was lost, none copied twice, and no padding bits slid into the
    // samples.
    EXPECT_EQ(3, n) << bps;
  }
}

}  // namespace
