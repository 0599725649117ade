// Explanations, the uncaught report and Protect, seen on the standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "PreDebug.h"

namespace {

// Checks the explanations, the printed report, Protect and the bounded wait without a real
// debugger. The fixture installs AnsweringPause as the pause hook, so a parked test gets
// debuggerAnswer during its first pause and goes on. A test sets debuggerAnswer and creates its
// StdoutCapture before it raises, then calls Text once to restore the output and read the report.
inline ZM::Error Plain{"Test.Plain"};

// Collects what descriptor 1 receives while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Flushes what stdio still buffers, so that earlier output does not land in the capture file.
    fflush(stdout);
    saved_ = dup(1);
    char path[] = "/tmp/zm_debugger_XXXXXX";
    fd_ = mkstemp(path);
    // The name goes at once; the file itself lives until fd_ is closed.
    unlink(path);
    dup2(fd_, 1);
  }
  // May be called only once, as it closes both descriptors. Standard output is restored before the
  // text is compared, so a failure message of the test is not swallowed.
  std::string Text() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::string s;
    char buf[512];
    lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) s.append(buf, n);
    close(fd_);
    return s;
  }

 private:
  int saved_, fd_;
};

// Stands in for an attached debugger: answers as soon as a process parks.
int32_t debuggerAnswer;
int pauses;
// The answer has to be given during the pause, because InterimDebugger resets it to -1 just before
// its loop.
void AnsweringPause(int32_t) {
  pauses++;
  ZM_interimDebuggerAnswer = debuggerAnswer;
}

class DebuggerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZM_run_Debugger(); }
  void SetUp() override {
    ZM_ThreadsGlue_pauseMsec = &AnsweringPause;
    pauses = 0;
    // Forgets the message of an earlier test, which could otherwise shorten this one's report.
    PreDebugPrivate::IJustToldTheUser(nullptr);
  }
  void TearDown() override { ZM_ThreadsGlue_pauseMsec = nullptr; }
};

TEST_F(DebuggerTest, ExplainsTheRuntimeFaultsByTheirOwnNames) {
  EXPECT_STREQ("BoundsFault", PreDebug::Explain(&RuntimeError::BoundsFault, nullptr));
  EXPECT_STREQ("AbstractionFault", PreDebug::Explain(&RuntimeError::AbstractionFault, nullptr));
  EXPECT_STREQ("ArithmeticFault", PreDebug::Explain(&RuntimeError::ArithmeticFault, nullptr));
  EXPECT_STREQ("unknown error", PreDebug::Explain(&Plain, nullptr));
  EXPECT_STREQ("unknown error", PreDebug::Explain(nullptr, nullptr));
}

TEST_F(DebuggerTest, LaterExplainerWinsAndMayComputeTheText) {
  static ZM::Error Mine{"Test.Mine"};
  PreDebug::RegisterErrorExplainer(&Mine, nullptr, "first");
  EXPECT_STREQ("first", PreDebug::Explain(&Mine, nullptr));
  // The second registration for Mine is found first, and its procedure reads the text through
  // args.
  PreDebug::RegisterErrorExplainer(
      &Mine, [](ZM_Signal, void *args, const void *) { return *static_cast<const char **>(args); },
      nullptr);
  const char *text = "computed";
  EXPECT_STREQ("computed", PreDebug::Explain(&Mine, &text));
}

TEST_F(DebuggerTest, UncaughtSignalIsReportedAndProceedsWhenTheDebuggerSaysSo) {
  debuggerAnswer = 1;
  StdoutCapture cap;
  // Answer 1 lets Debug and the handler return, so the raise itself returns here.
  ZM_RaiseSignal(&RuntimeError::BoundsFault, nullptr, nullptr);
  EXPECT_EQ("\n*** Uncaught error: BoundsFault\n", cap.Text());
  EXPECT_EQ(1, pauses);
}

TEST_F(DebuggerTest, UnknownErrorThenAbortedWhenTheDebuggerAnswersOtherwise) {
  // Neither 1 nor 9, so Debug raises Aborted, which the Catches below takes.
  debuggerAnswer = 3;
  StdoutCapture cap;
  bool aborted = ZM::Catches(RuntimeError::Aborted, [] { ZM::Raise(Plain); });
  EXPECT_EQ("\n*** Uncaught error: unknown error\n", cap.Text());
  EXPECT_TRUE(aborted);
}

TEST_F(DebuggerTest, RepeatedLongMessageIsShortened) {
  static ZM::Signal Long{"Test.Long"};
  struct Case {
    size_t length;
    // Whether IJustToldTheUser gets the same text before the raise; both this and a length of at
    // least 51 are needed for shortening.
    bool told;
    bool shortened;
  } cases[] = {{60, true, true}, {50, true, false}, {60, false, false}};
  for (const Case &c : cases) {
    std::string text(c.length, 'x');
    for (size_t i = 0; i < c.length; i++) text[i] = char('a' + i % 26);
    // Explainers keep the bare pointer and are never removed, so each text must outlive its loop
    // pass.
    static std::string keep[3];
    keep[&c - cases] = text;
    PreDebug::RegisterSignalExplainer(&Long, nullptr, keep[&c - cases].c_str());
    PreDebugPrivate::IJustToldTheUser(c.told ? text.c_str() : "something else");
    debuggerAnswer = 1;
    StdoutCapture cap;
    ZM_RaiseSignal(&Long, nullptr, nullptr);
    std::string want = c.shortened ? text.substr(0, 40) + " ... " : text;
    EXPECT_EQ("\n*** Uncaught error: " + want + "\n", cap.Text()) << c.length;
  }
}

TEST_F(DebuggerTest, ProtectAnswersWhetherTheProcedureWasAbandoned) {
  EXPECT_TRUE(PreDebug::Protect([] {}, [](const char *) { return false; }));
  std::string seen;
  bool r = PreDebug::Protect([] { ZM_RaiseBoundsFault(); },
                             [&](const char *e) {
                               seen = e;
                               return false;
                             });
  EXPECT_FALSE(r);
  EXPECT_EQ("BoundsFault", seen);
  // Protect saw the error before the uncaught handler could park, so no pause took place.
  EXPECT_EQ(0, pauses);
}

TEST_F(DebuggerTest, TraceAndCallDebuggerTexts) {
  StdoutCapture cap;
  ZM_Trace_SOURCE("Installing", 12);
  EXPECT_EQ("Installing|12\n", cap.Text());
}

// A run that sets RASTELLE_DEBUGGER_WAIT ends a parked process once it has
// waited that long, with status 70 and a line saying so; shorter waits go on.
TEST(DebuggerWaitDeathTest, BoundedWaitEndsTheProcess) {
  // This style runs the test in a freshly executed program. A plain fork would inherit the wait
  // limit that ZM_DebuggerWaited had already read in earlier tests, and the setenv below would
  // have no effect. With "2" the limit is 2000 ms: 1900 returns, 2000 ends the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("RASTELLE_DEBUGGER_WAIT", "2", 1);
        ZM_DebuggerWaited(1900);
        fprintf(stderr, "still waiting\n");
        ZM_DebuggerWaited(2000);
        _exit(0);
      },
      ::testing::ExitedWithCode(70), "still waiting");
}

}  // namespace
