// The nub and the stand-in interpreter program together: the requests and
// replies of a document, the protocol versions of the acknowledgement,
// interpreters that die, hang or answer garbage, and the quoting of what
// enters the shell command.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommanderOps.h"
#include "KRT_Exec.h"
#include "PCLNub.h"
#include "SystemSwitch.h"

namespace {

using namespace PCLNub;
namespace fs = std::filesystem;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

std::string feedback;  // severity and text of every report, one a line

void Report(DecomposerRegistry::DecomposerInstance, ATOM, CARD severity, REF message) {
  feedback += std::to_string(severity) + " " + S(static_cast<ROPE>(message)) + "\n";
}

// Drives the nub's own calls on jobs built by hand, without the decomposer procedures. There is no
// stop in TearDown, so a test that starts an interpreter has to stop it itself.
class Interpreter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(0, KRT_Exec_Setup()); }

  void SetUp() override {
    feedback.clear();
    char tmpl[] = "/tmp/pclnubXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    // Part of every command line the tests start, which is how ChildLeft tells this test's
    // processes from others.
    tag = fs::path(dir).filename().string();
    Install(dir + "/");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The stand-in under root as "./pcltest/bin/pcl".
  void Install(const std::string &root) {
    fs::create_directories(root + "pcltest/bin");
    fs::create_symlink(PCLTEST_PROGRAM, root + "pcltest/bin/pcl");
  }

  // The defaults are loaded first and then overridden, since loading them later would undo the
  // settings below. The flags follow the tag, and the test of the quoted command relies on that
  // order. A root passed in must end with a slash.
  PCLJob Job(const std::string &flags, const std::string &root = "") {
    PCLJob job = NewJob();
    job->interpreterIndex = kPCLtest;
    SetDefaultsFromOptions(job);
    job->root = R(root.empty() ? dir + "/" : root);
    job->map = R(dir + "/map");
    job->trans = R("./pcltest/bin/pcl -tag=" + tag + " " + flags);
    // Turns on the "[PCL] ..." notes in the document's output, which Notes and NotesBeginning
    // read.
    job->note = true;
    auto *procs = ZM::New<DecomposerRegistry::DecomposerJobProcsRep>();
    procs->feedback = ZM::ProcOf<&Report>();
    auto *doc = ZM::New<DecomposerRegistry::DecomposerJobRep>();
    doc->out = IO::ROS();
    doc->procs = procs;
    job->document = doc;
    job->instance = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
    job->resolution = 300;
    // At one bit a sample a scan line of 64 is 8 bytes, so the whole page takes 256.
    job->fast = 64;
    job->slow = 32;
    return job;
  }

  std::string Notes(PCLJob job) { return S(IO::RopeFromROS(job->document->out, false)); }

  // Lines of the notes that begin with prefix.
  std::vector<std::string> NotesBeginning(PCLJob job, const std::string &prefix) {
    std::vector<std::string> v;
    std::string all = Notes(job), line;
    for (size_t p = 0; p < all.size();) {
      size_t e = all.find('\n', p);
      line = all.substr(p, e - p);
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      // The 6 is the length of "[PCL] ", which is cut off together with the prefix.
      if (line.rfind("[PCL] " + prefix, 0) == 0) v.push_back(line.substr(6 + prefix.size()));
      // A last line without a line end has e at npos: substr then takes all that is left, and p
      // jumps to the end so that the loop stops.
      p = e == std::string::npos ? all.size() : e + 1;
    }
    return v;
  }

  // Whether a process of this test's stand-in still runs. Processes come and
  // go while /proc is walked: a read of one that just ended fails (ESRCH),
  // and such an entry counts as gone.
  bool ChildLeft() {
    std::error_code ec;
    // The increment that takes an error code ends the walk on a failure instead of throwing, as
    // the plain one would.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      int fd = open((it->path() / "cmdline").c_str(), O_RDONLY);
      if (fd < 0) continue;
      std::string c;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) c.append(buf, size_t(n));
      close(fd);
      // The arguments in cmdline are separated by NULs, which std::string holds like any other
      // character, so the search reaches past the program name. The tag is a single argument and
      // therefore found whole.
      if (c.find("-tag=" + tag) != std::string::npos) return true;
    }
    return false;
  }

  std::string Source(const std::string &text) {
    std::string p = dir + "/doc.pcl";
    std::ofstream(p) << text;
    return p;
  }

  // JobStart, Source and the first page.
  PageDone FirstPage(PCLJob job, const std::string &source) {
    SendJobStart(job);
    if (!AcceptAck(job)) return PageDone{};
    job->jobStarted = true;
    if (!SendSource(job, R(source), 0) || !AcceptAck(job)) {
      PageDone pd;
      pd.status = DecomposerRegistry::kPageError;
      return pd;
    }
    SendDoPage(job, 1);
    return AcceptPageDone(job);
  }

  // Returns what the command printed; "PCL interpreter idle." is the answer when nothing was left
  // to stop.
  std::string Kill() {
    Commander::CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::noInputStream, IO::ROS(), nullptr, nullptr);
    CommanderOps::ExecuteCommand(cmd, R("PCL.kill"));
    return S(IO::RopeFromROS(cmd->out, false));
  }

  std::string dir, tag;
};

TEST_F(Interpreter, ADocumentsRequestsAndReplies) {
  PCLJob job = Job("-pVers=2 -exitOnDone");
  ASSERT_TRUE(StartInterpreter(job));
  ASSERT_NE(nullptr, CurrentInterpreter());
  std::string src = Source("%!PCLTest-Zenth\n@pages 1\n");
  PageDone pd = FirstPage(job, src);
  EXPECT_EQ(DecomposerRegistry::kPageImaged, pd.status);
  EXPECT_EQ(64, pd.fast);
  EXPECT_EQ(32, pd.slow);
  // The stand-in drew a frame: the first scan line is all black.
  std::ifstream m(dir + "/map", std::ios::binary);
  // The 64 black samples of the first line are 8 bytes of all ones.
  std::string bytes(8, '\0');
  m.read(bytes.data(), 8);
  EXPECT_EQ(std::string(8, '\xff'), bytes);
  // The source has one page, so the request for the second gets the end status and no picture.
  SendDoPage(job, 2);
  EXPECT_EQ(DecomposerRegistry::kNoMorePages, AcceptPageDone(job).status);
  // The job is stopped before the interpreter, which gives JobStop its number 6 and Stop its
  // number 7.
  CheckAndStopJob(job);
  StopInterpreter(job);
  EXPECT_EQ(nullptr, CurrentInterpreter());
  std::string map = dir + "/map";
  std::vector<std::string> expect = {
      "$Start #1 ",
      "$JobStart #2  -res 300 -plex 0 -sv 0",
      "$Source #3 -sf " + src + " -off 0",
      "$DoPage #4 -pn 1 -mf " + map + " -bps 1 -res 300 -fast 64 -slow 32",
      "$DoPage #5 -pn 2 -mf " + map + " -bps 1 -res 300 -fast 64 -slow 32",
      "$JobStop #6 ",
      "$Stop #7 ",
  };
  // The whole list is compared, so an extra, missing or misnumbered request fails as well. The
  // numbers run from 1 without a gap over the life of one interpreter.
  EXPECT_EQ(expect, NotesBeginning(job, "SendRequest: "));
  std::vector<std::string> acks = NotesBeginning(job, "Accepting Ack: ");
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ("$Ack -v2", acks[0]);
  EXPECT_NE(std::string::npos, Notes(job).find("[PCL] Protocol Version 2.0\n"));
  EXPECT_NE(std::string::npos, Notes(job).find("[PCL] StopInterpreter done\n"));
  EXPECT_FALSE(ChildLeft());
  EXPECT_EQ("PCL interpreter idle.\n", Kill());
}

// No version at all counts as 1.0. A newer subversion is brought down to one the nub knows, 1.5 to
// 1.1 and 2.7 to 2.0, but a newer main version is refused and leaves the version at -1.
TEST_F(Interpreter, ProtocolVersionOfTheFirstAcknowledgement) {
  struct Case {
    const char *vers;
    bool acked;
    INT version, subversion;
  } cases[] = {{"none", true, 1, 0}, {"1", true, 1, 0}, {"1.5", true, 1, 1}, {"2.7", true, 2, 0}, {"3", false, -1, 0}};
  for (const Case &c : cases) {
    feedback.clear();
    PCLJob job = Job(std::string("-exitOnDone -pVers=") + c.vers);
    // The start returns true even for the refused version; the refusal shows in the job's failed
    // flag.
    ASSERT_TRUE(StartInterpreter(job)) << c.vers;
    PCLInterpreter ip = CurrentInterpreter();
    ASSERT_NE(nullptr, ip);
    EXPECT_EQ(c.acked, !job->failed) << c.vers;
    EXPECT_EQ(c.version, ip->version) << c.vers;
    if (c.acked) {
      EXPECT_EQ(c.subversion, ip->subversion) << c.vers;
    } else {
      EXPECT_NE(std::string::npos, feedback.find("2 PCL Interpreter doesn't speak the right protocol!\n"));
    }
    StopInterpreter(job);
  }
  EXPECT_FALSE(ChildLeft());
}

// Each misbehaving stand-in ends the document with the error status within
// the reply time-out and leaves no child behind.
TEST_F(Interpreter, DeadHungAndBabblingInterpreters) {
  // Find gives the address of the switch itself, so writing through the pointer changes the
  // time-out.
  auto *timeout = static_cast<INT *>(
      SystemSwitch::Find(Atom::MakeAtom(R("PCLNub")), Atom::MakeAtom(R("replyTimeoutMsec"))));
  ASSERT_NE(nullptr, timeout);
  // Long enough that a loaded machine still answers the good requests in
  // time; the silent and hung cases wait it out once each.
  *timeout = 5000;
  // A program that died, fell silent or hung gives the plain "failed", garbage gives "protocol
  // failure", and a scripted abort passes on its own text.
  struct Case {
    const char *flags, *script, *message;
  } cases[] = {
      {"-dieAfter=JobStart", "", "failed"},
      {"-silentOn=DoPage", "", "failed"},
      {"-garbageOn=DoPage", "", "protocol failure"},
      {"", "%!PCLTest-Zenth\n@never\n", "failed"},
      {"", "%!PCLTest-Zenth\n@abort\n", "$Abort scripted"},
  };
  for (const Case &c : cases) {
    feedback.clear();
    PCLJob job = Job(std::string("-pVers=2 -exitOnDone ") + c.flags);
    ASSERT_TRUE(StartInterpreter(job));
    auto t0 = std::chrono::steady_clock::now();
    std::string src = Source(c.script);
    SendJobStart(job);
    // Even the program that dies after JobStart acknowledges that request first, so the failure
    // under test always comes later.
    ASSERT_TRUE(AcceptAck(job)) << c.flags;
    job->jobStarted = true;
    // A failed Source acknowledgement does not stop the page request here,
    // so that every case reaches AcceptPageDone.
    if (SendSource(job, R(src), 0)) AcceptAck(job);
    SendDoPage(job, 1);
    PageDone pd = AcceptPageDone(job);
    EXPECT_TRUE(pd.status & DecomposerRegistry::kPageError) << c.flags << c.script;
    EXPECT_EQ(c.message, S(pd.message)) << c.flags << c.script;
    EXPECT_TRUE(job->failed);
    StopInterpreter(job);
    // Measured from after the start, so it covers the waits for replies and the stop. With a 5
    // second time-out, 30 seconds leaves room for more than one wait.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 30.0) << c.flags << c.script;
    EXPECT_FALSE(ChildLeft()) << c.flags << c.script;
    EXPECT_EQ("PCL interpreter idle.\n", Kill());
  }
}

// Both values carry a touch command between semicolons. Unquoted, the shell would run it and leave
// a file behind, so the test compares the command's text and also looks for the files.
TEST_F(Interpreter, RootAndNlspathEnterTheCommandQuoted) {
  std::string root = dir + "/x; touch T; y/";
  Install(root);
  PCLJob job = Job("-pVers=2 -exitOnDone", root);
  job->nlspath = R("a; touch " + dir + "/N; b");
  EXPECT_EQ("cd '" + root + "'; NLSPATH='a; touch " + dir + "/N; b' export NLSPATH; exec ./pcltest/bin/pcl -tag=" +
                tag + " -pVers=2 -exitOnDone ",
            S(InterpreterCommand(job)));
  ASSERT_TRUE(StartInterpreter(job));
  EXPECT_FALSE(job->failed);
  StopInterpreter(job);
  EXPECT_FALSE(fs::exists(dir + "/N"));
  // An unquoted T would be made in whatever directory the shell stood in, so both the test's own
  // directory and the root are checked.
  EXPECT_FALSE(fs::exists("T"));
  EXPECT_FALSE(fs::exists(root + "T"));
  // A quote inside the value closes the quoted text, adds an escaped quote and opens it again.
  EXPECT_EQ("'it'\\''s'", S(ShellQuote(R("it's"))));
}

// Requests are separated by line ends, so this file name would reach the interpreter as a Source
// request followed by a line that reads as a Stop. It must be refused before a sequence number is
// used up, or the later numbers would have a gap.
TEST_F(Interpreter, AValueWithALineEndIsNotSent) {
  PCLJob job = Job("-pVers=2 -exitOnDone");
  ASSERT_TRUE(StartInterpreter(job));
  SendJobStart(job);
  ASSERT_TRUE(AcceptAck(job));
  INT before = CurrentInterpreter()->sequence;
  EXPECT_FALSE(SendSource(job, R(dir + "/a\n$Stop #9 "), 0));
  EXPECT_EQ(before, CurrentInterpreter()->sequence);
  EXPECT_TRUE(job->failed);
  for (const std::string &l : NotesBeginning(job, "SendRequest: ")) EXPECT_EQ(std::string::npos, l.find("Source"));
  StopInterpreter(job);
  EXPECT_FALSE(ChildLeft());
}

TEST_F(Interpreter, StandardErrorGoesToTheDocumentsLog) {
  PCLJob job = Job("-pVers=2 -exitOnDone -stderr=warming-up");
  ASSERT_TRUE(StartInterpreter(job));
  StopInterpreter(job);
  // Read after the stop, when the thread that copies standard error has ended and can't add to the
  // log any more.
  EXPECT_EQ("from PCL: warming-up\n", S(IO::RopeFromROS(job->log, false)));
}

// Lines that arrive while no document holds the interpreter wait for the next one.
TEST_F(Interpreter, StandardErrorBetweenDocumentsIsKept) {
  PCLJob first = Job("-pVers=2 -exitOnDone");
  ASSERT_TRUE(StartInterpreter(first));
  PCLInterpreter ip = CurrentInterpreter();
  // Taking and giving back the interpreter leaves it running with no job attached, the state in
  // which lines have to wait.
  AssignInterpreter(first);
  UnassignInterpreter(first);
  ASSERT_EQ(nullptr, ip->job);
  PCLJob between = Job("-pVers=2 -exitOnDone");
  // Set by hand instead of through AssignInterpreter, so requests can be sent while the
  // interpreter itself still has no job.
  between->interpreter = ip;
  ASSERT_TRUE(SendSource(between, R(Source("%!PCLTest-Zenth\n@stderr left open\n")), 0));
  ASSERT_TRUE(AcceptAck(between));
  // The line is copied by another thread and may arrive after the acknowledgement, so this polls
  // for up to 30 seconds.
  for (int i = 0; i < 3000 && ip->pendingCount == 0; i++) Process::PauseMsec(10);
  ASSERT_EQ(1, ip->pendingCount);
  PCLJob next = Job("-pVers=2 -exitOnDone");
  // Assigning hands the waiting line to the new job's log.
  AssignInterpreter(next);
  EXPECT_EQ(ip, next->interpreter);
  EXPECT_EQ("from PCL: left open\n", S(IO::RopeFromROS(next->log, false)));
  StopInterpreter(next);
  UnassignInterpreter(next);
  EXPECT_FALSE(ChildLeft());
}

// A program whose output stays open after its input ended: the copy threads
// are aborted, and the stop still joins the child.
TEST_F(Interpreter, CopyThreadsThatDoNotEndAreAborted) {
  PCLJob job = Job("");
  // The shell keeps its output open for three seconds after the program ends. The tag follows the
  // quoted script, so it is the shell's own argument and ChildLeft can find the shell.
  job->trans = R("/bin/sh -c './pcltest/bin/pcl -pVers=2 -exitOnDone; sleep 3' -tag=" + tag);
  ASSERT_TRUE(StartInterpreter(job));
  EXPECT_FALSE(job->failed);
  // Kept because CurrentInterpreter is null after the stop, while the flags of the old record are
  // still to be checked.
  PCLInterpreter ip = CurrentInterpreter();
  StopInterpreter(job);
  EXPECT_EQ(nullptr, CurrentInterpreter());
  EXPECT_FALSE(ip->outRunning);
  EXPECT_FALSE(ip->errRunning);
  EXPECT_FALSE(ChildLeft());
}

// Unlike a refused protocol version, a program that can't be found makes the start itself return
// false and leaves no current interpreter.
TEST_F(Interpreter, MissingProgram) {
  PCLJob job = Job("");
  job->trans = R("./nosuch/pcl");
  EXPECT_FALSE(StartInterpreter(job));
  EXPECT_NE(std::string::npos, Notes(job).find("[PCL] Selected PCL Interpreter not found!\n"));
  EXPECT_EQ(nullptr, CurrentInterpreter());
}

}  // namespace
