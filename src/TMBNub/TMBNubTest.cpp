// The concatenated stream over files, and the TMB decomposer in front of a
// recording PostScript decomposer named PS: which initialisation file it
// opens, what PS reads, and TMB.defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CommanderOps.h"
#include "PFS.h"
#include "RefText.h"
#include "TMBNub.h"

namespace {

namespace fs = std::filesystem;
using DecomposerRegistry::Decomposer;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using Rope::ROPE;

// Checks the joined stream over temporary files and runs the TMB decomposer in front of a PS that
// records what it is given. The fixture makes a directory for each test, and Job builds a job
// whose attributes come from disposition and format and whose messages gather in feedback. PSOpen
// reads the whole stream of the job into psRead. These variables are at file level because the job
// and decomposer procedures are plain functions, and SetUp clears them.
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

std::string feedback, psRead;
ROPE disposition = nullptr, format = nullptr;

void Report(DecomposerInstance, Atom::ATOM key, CARD severity, REF message) {
  feedback += S(Atom::GetPName(key)) + " " + std::to_string(severity) + " " + S(static_cast<ROPE>(message)) + "\n";
}
// Null stands for an absent attribute, so a test chooses what TMB sees by setting or clearing the
// two variables.
DecomposerRegistry::ValSeq Attr(DecomposerJob, Atom::ATOM key) {
  ROPE v = Rope::Equal(Atom::GetPName(key), R("Disposition")) ? disposition
           : Rope::Equal(Atom::GetPName(key), R("DocumentFormat")) ? format
                                                                   : nullptr;
  if (v == nullptr) return nullptr;
  DecomposerRegistry::ValSeq s = DecomposerRegistry::NewValSeq(1);
  s->elements[0] = DecomposerRegistry::MakeTextVal(v);
  return s;
}

// The recording PostScript decomposer: its open reads the whole stream.
DecomposerRegistry::PageStatus PSPage(DecomposerInstance, INT, INT) {
  return DecomposerRegistry::kPageImaged | DecomposerRegistry::kNoMorePages;
}
// Leaves a mark behind the text read, which shows that the close reached the inner instance.
void PSClose(DecomposerInstance) { psRead += "|closed"; }
DecomposerInstance PSOpen(Decomposer self, DecomposerJob job) {
  while (!IO::EndOf(job->stream)) psRead += IO::GetChar(job->stream);
  auto *procs = ZM::New<DecomposerRegistry::DecomposerInstanceProcsRep>();
  procs->page = ZM::ProcOf<&PSPage>();
  procs->close = ZM::ProcOf<&PSClose>();
  auto *inst = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
  inst->decomposer = self;
  inst->job = job;
  inst->procs = procs;
  return inst;
}

class TMB : public ::testing::Test {
 protected:
  void SetUp() override {
    feedback.clear();
    psRead.clear();
    disposition = format = nullptr;
    char tmpl[] = "/tmp/tmbXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    // The defaults are the process's: the line that shows them sets them back.
    defaults = Command("TMB.defaults");
    // The newline goes because TearDown runs this text again as a command line.
    if (!defaults.empty() && defaults.back() == '\n') defaults.pop_back();
  }
  void TearDown() override {
    // Without this the next test would start with the directory that is removed below.
    Command(defaults);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string File(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  IO::STREAM Open(const std::string &path) { return PFS::StreamOpen(PFS::PathFromRope(R(path))); }

  // Runs one line with its output kept in memory and returns what was printed; result and message
  // are handed out only where asked for.
  std::string Command(const std::string &line, REF *result = nullptr, ROPE *msg = nullptr) {
    Commander::CommanderHandle cmd =
        CommanderOps::CreateFromStreams(IO::noInputStream, IO::ROS(), nullptr, nullptr);
    Commander::CommandResult r = CommanderOps::ExecuteCommand(cmd, R(line));
    if (result != nullptr) *result = r.result;
    if (msg != nullptr) *msg = r.msg;
    return S(IO::RopeFromROS(cmd->out, false));
  }

  // Only open is filled in, the one procedure TMB calls on the PS decomposer itself; page and
  // close come with the instance PSOpen makes.
  void RegisterPS() {
    auto *procs = ZM::New<DecomposerRegistry::DecomposerProcsRep>();
    procs->open = ZM::ProcOf<&PSOpen>();
    auto *d = ZM::New<DecomposerRegistry::DecomposerRep>();
    d->name = Atom::MakeAtom(R("PS"));
    d->description = R("recording");
    d->procs = procs;
    DecomposerRegistry::Register(d);
  }

  DecomposerJob Job(const std::string &path) {
    auto *procs = ZM::New<DecomposerRegistry::DecomposerJobProcsRep>();
    procs->feedback = ZM::ProcOf<&Report>();
    procs->getAttr = ZM::ProcOf<&Attr>();
    auto *job = ZM::New<DecomposerRegistry::DecomposerJobRep>();
    job->stream = Open(path);
    job->fileName = R(path);
    // Without this flag TMBOpen returns before it looks for PS or the file.
    job->flags = DecomposerRegistry::kJobPrepare;
    job->procs = procs;
    return job;
  }

  Decomposer Tmb() { return DecomposerRegistry::Lookup(Atom::MakeAtom(R("TMB"))); }

  std::string dir;
  std::string defaults;
};

const std::string kInit = "0123456789";             // 10 bytes
const std::string kDoc = "ABCDEFGHIJKLMNOPQRST";    // 20 bytes

TEST_F(TMB, ConcatenatedStreamIndexAndLength) {
  IO::STREAM s = TMBNub::CreateCatInputStream(Open(File("i.ini", kInit)), Open(File("d", kDoc)));
  EXPECT_EQ(30, IO::GetLength(s));
  // The first part takes 10 of the 12, so this is offset 2 in the document, the letter C.
  IO::SetIndex(s, 12);
  EXPECT_EQ(12, IO::GetIndex(s));
  EXPECT_EQ('C', IO::GetChar(s));
  IO::SetIndex(s, 3);
  EXPECT_EQ('3', IO::GetChar(s));
  IO::SetIndex(s, 99);  // the last part takes the excess
  EXPECT_TRUE(IO::EndOf(s));
  // Going back after the end checks that the second part is put at its start again: the block
  // takes 89 from the first part and ABCD from the second.
  IO::SetIndex(s, 8);
  IO::REFTEXT block = RefText::New(10);
  EXPECT_EQ(6, IO::GetBlock(s, block, 0, 6));
  EXPECT_EQ("89ABCD", std::string(block->text, 6));
  char raw[40];
  // The block read stopped at index 14, so 16 of the 30 bytes are left, fewer than the 40 asked
  // for.
  EXPECT_EQ(16, IO::UnsafeGetBlock(s, {raw, 0, 40}));
  EXPECT_EQ(kDoc.substr(4), std::string(raw, 16));
  EXPECT_TRUE(IO::EndOf(s));
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(s); }));
  IO::Reset(s);
  IO::SetIndex(s, 0);
  EXPECT_EQ('0', IO::GetChar(s));
  IO::Close(s);
  EXPECT_TRUE(ZM::Catches(IO::Error, [&] { IO::GetChar(s); }));
}

TEST_F(TMB, PartsStartAtTheirIndexAndEmptyPartsArePassedOver) {
  IO::STREAM doc = Open(File("d", kDoc));
  // Set before the streams are joined, so this part begins at F and counts 15 bytes; with xy and
  // two empty parts the length is 17.
  IO::SetIndex(doc, 5);
  IO::STREAM s = TMBNub::CreateCatInputStream(Open(File("e.ini", "")), doc, Open(File("e2", "")),
                                              Open(File("t", "xy")));
  EXPECT_EQ(17, IO::GetLength(s));
  EXPECT_FALSE(IO::EndOf(s));
  EXPECT_EQ('F', IO::GetChar(s));
  // Index 15 lies on the border behind the document. The empty third part is stepped over and the
  // fourth gives x.
  IO::SetIndex(s, 15);
  EXPECT_EQ('x', IO::GetChar(s));
  EXPECT_EQ(16, IO::GetIndex(s));
  // No first part: an empty stream.
  IO::STREAM none = TMBNub::CreateCatInputStream(nullptr, doc);
  EXPECT_TRUE(IO::EndOf(none));
}

TEST_F(TMB, TheInitFileThenTheDocumentReachPS) {
  RegisterPS();
  ASSERT_NE(nullptr, Tmb());
  File("letter.ini", "%init\n");
  Command("TMB.defaults -dir " + dir);
  // The name lies between the slash and the exclamation mark, so letter.ini is opened.
  disposition = R("TMB/letter!x");
  DecomposerJob job = Job(File("doc.tmb", "DOC\n"));
  EXPECT_EQ(0.97f, Tmb()->procs->guess(Tmb(), job));
  DecomposerInstance inst = Tmb()->procs->open(Tmb(), job);
  EXPECT_EQ("%init\nDOC\n", psRead);
  EXPECT_EQ("TMB 0 using init file " + dir + "/letter.ini\n", feedback);
  // The status set by PSPage comes back through TMBPage unchanged.
  EXPECT_EQ(DecomposerRegistry::kPageImaged | DecomposerRegistry::kNoMorePages, inst->procs->page(inst, 1, 1));
  inst->procs->close(inst);
  EXPECT_EQ("%init\nDOC\n|closed", psRead);

  // An empty initialisation file is passed over.
  psRead.clear();
  File("Empty.ini", "");
  disposition = nullptr;
  // The decomposer's name matches in lower case too, while the last piece keeps its own case and
  // leads to Empty.ini.
  format = R("tmb/forms/Empty");
  Tmb()->procs->open(Tmb(), Job(File("doc2.tmb", "D2")));
  EXPECT_EQ("D2", psRead);
}

TEST_F(TMB, AMissingInitFileGivesNoInnerJob) {
  // PS has to be registered here as well: TMBOpen returns before it reports or opens a file when
  // there is none.
  RegisterPS();
  Command("TMB.defaults -dir " + dir);
  // The bare name leaves no file name, so DEFAULT.ini is looked for, and the new directory holds
  // none.
  disposition = R("TMB");
  DecomposerInstance inst = Tmb()->procs->open(Tmb(), Job(File("doc.tmb", "DOC")));
  EXPECT_EQ("", psRead);
  EXPECT_NE(std::string::npos, feedback.find("TMB 2 Could not open init file named " + dir + "/DEFAULT.ini\n"));
  EXPECT_EQ(DecomposerRegistry::kNoMorePages, inst->procs->page(inst, 1, 1));
  // Closing must also work on an instance that never got an inner one.
  inst->procs->close(inst);
}

TEST_F(TMB, InitNamesAndGuesses) {
  // Name and guess are checked apart from each other: TMBX yields the name X by its prefix, yet a
  // guess of 0, as no slash follows TMB.
  struct Case {
    const char *disposition, *format, *name;
    REAL guess;
  } cases[] = {
      {"TMB/letter!x", nullptr, "letter", 0.97f}, {"TMB", nullptr, nullptr, 0.97f},
      {nullptr, "tmb/Invoice", "Invoice", 0.97f}, {"TMB/forms/invoice", nullptr, "invoice", 0.97f},
      {"TMB/a b\x01>c!d", nullptr, "c", 0.97f},   {"PS", "TMBX", "X", 0.0f},
      {nullptr, nullptr, nullptr, 0.0f},
  };
  for (const Case &c : cases) {
    disposition = c.disposition != nullptr ? R(c.disposition) : nullptr;
    format = c.format != nullptr ? R(c.format) : nullptr;
    DecomposerJob job = Job(File("doc", ""));
    ROPE n = TMBNub::GetInitName(Atom::MakeAtom(R("TMB")), job);
    EXPECT_EQ(c.name == nullptr, n == nullptr) << (c.disposition ? c.disposition : "-");
    if (c.name != nullptr && n != nullptr) {
      EXPECT_EQ(c.name, S(n));
    }
    EXPECT_EQ(c.guess, Tmb()->procs->guess(Tmb(), job)) << (c.disposition ? c.disposition : "-");
  }
}

TEST_F(TMB, Defaults) {
  // The commands build on each other, so their order matters: this one changes the directory and
  // keeps the starting key, the next one changes the key and keeps /x/.
  EXPECT_EQ("TMB.defaults -dir /x/ -psKey PS2\n", Command("TMB.defaults -dir /x"));
  EXPECT_EQ("TMB.defaults -dir /x/ -psKey PS\n", Command("TMB.defaults -PSKEY PS"));
  // A slash already at the end is not doubled.
  EXPECT_EQ("TMB.defaults -dir /y/ -psKey PS\n", Command("TMB.defaults -Dir /y/"));
  REF result = nullptr;
  ROPE msg = nullptr;
  EXPECT_EQ("missing argument\n", Command("TMB.defaults -dir", &result, &msg));
  EXPECT_EQ(Commander::Failure(), result);
  EXPECT_EQ("missing argument", S(msg));
  EXPECT_EQ("invalid key\n", Command("TMB.defaults -bogus 1", &result, &msg));
  EXPECT_EQ("invalid key", S(msg));
  // The two failed commands left directory and key as the last good one set them.
  EXPECT_EQ("TMB.defaults -dir /y/ -psKey PS\n", Command("TMB.defaults"));
}

}  // namespace
