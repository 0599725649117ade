#include "KRT_CmdsMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Args {
  std::vector<std::string> text;
  std::vector<char *> ptr;
  Args(std::initializer_list<const char *> words) {
    for (const char *w : words) text.emplace_back(w);
    for (auto &t : text) ptr.push_back(t.data());
    ptr.push_back(nullptr);
  }
  int argc() const { return (int)text.size(); }
  char **argv() { return ptr.data(); }
};

std::vector<std::string> Words(int argc, char **argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; i++) out.emplace_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr) << "vectors end with a null";
  return out;
}
using W = std::vector<std::string>;

class Division : public ::testing::Test {
 protected:
  void SetUp() override { KRT_CmdsMain_FillClientRows(); }
  KRT_Res Divide(Args &a, KRT_Base_AppEntry *table = KRT_CmdsMain_app) {
    err[0] = '\0';
    return KRT_BaseImpl_DivideArgs(a.argc(), a.argv(), table, &start, err, sizeof err);
  }
  W App(int i) { return Words(start.apps[i].argc, start.apps[i].argv); }
  KRT_Base_AppsStart start{};
  char err[256];
};

TEST_F(Division, TableRowsInOrder) {
  const char *names[] = {"krtcmd",  "krtcmds3",  "krtcmds2",      "krtcmds1",
                         "krtcmds0", "krt initial commands", "clientRun", "krt commander"};
  for (int i = 0; i < KRT_CmdsMain_nAppRows; i++) EXPECT_STREQ(KRT_CmdsMain_app[i].name, names[i]);
  EXPECT_EQ(KRT_CmdsMain_app[KRT_CmdsMain_nAppRows].name, nullptr);
  EXPECT_EQ(KRT_CmdsMain_app[5].argTemplates, KRT_CmdsMain_initialCommandsTemplates);
  EXPECT_EQ(KRT_CmdsMain_app[6].argTemplates, nullptr) << "the client run takes the rest";
  EXPECT_EQ(KRT_CmdsMain_app[7].argTemplates, KRT_Base_nullTemplates);
}

TEST_F(Division, InterleavedSwitchesGoToTheirOwners) {
  Args a{"rastelle", "doc.ps", "-vp",         "2",      "-initial_command", "echo hi",
         "-title",   "T",      "-stack",      "4096",   "-gctrace",         "-copies",
         "2"};
  ASSERT_EQ(Divide(a), 0) << err;
  EXPECT_EQ(Words(KRT_Base_krtNArgs, KRT_Base_krtArgs),
            (W{"-vp", "2", "-stack", "4096", "-gctrace"}));
  EXPECT_EQ(KRT_Base_GetKRTArgNum("vp", 1), 2);
  EXPECT_EQ(KRT_Base_GetKRTArgNum("stack", 1), 4096);
  EXPECT_EQ(KRT_Base_GetKRTArgNum("tick", 1), 50);
  EXPECT_EQ(KRT_Base_TestKRTArg("gctrace"), 1);
  EXPECT_EQ(KRT_Base_TestKRTArg("-initial_command"), 0);
  EXPECT_STREQ(KRT_Base_krtCmdName, "rastelle");
  EXPECT_EQ(KRT_Base_startArgc, a.argc());
  EXPECT_EQ(KRT_Base_startArgv, a.argv());

  ASSERT_EQ(start.nApps, KRT_CmdsMain_nAppRows);
  for (int i = 0; i < 5; i++) EXPECT_EQ(App(i), W{KRT_CmdsMain_app[i].name});
  EXPECT_EQ(App(5), (W{"krt initial commands", "-initial_command", "echo hi"}));
  EXPECT_EQ(App(6), (W{"clientRun", "doc.ps", "-title", "T", "-copies", "2"}));
  EXPECT_EQ(App(7), W{"krt commander"});
  for (int i = 0; i < start.nApps; i++) EXPECT_EQ(start.apps[i].entry, &KRT_CmdsMain_app[i]);
}

TEST_F(Division, NoArguments) {
  Args a{"rastelle"};
  ASSERT_EQ(Divide(a), 0) << err;
  EXPECT_EQ(KRT_Base_krtNArgs, 0);
  EXPECT_EQ(App(5), W{"krt initial commands"});
  EXPECT_EQ(App(6), W{"clientRun"});
}

TEST_F(Division, Failures) {
  struct Case {
    Args args;
    const char *wantErr;
  } cases[] = {
      {{"rastelle", "-stack"},
       "-stack usage: stack #bytes (102400)  {default stack bytes / thread}"},
      {{"rastelle", "doc.ps", "-vp", "3x"},
       "-vp usage: vp #VPs (0)  {# virtual processors (0 => default)}"},
      {{"rastelle", "-initial_command"},
       "-initial_command usage: initial_command command  {initial krt command to run}"},
      {{"rastelle", "-initial_command", "echo", "hi"},
       "-initial_command usage: initial_command command  {initial krt command to run}"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.wantErr);
    EXPECT_EQ(Divide(c.args), -EINVAL);
    EXPECT_STREQ(err, c.wantErr);
  }
}

int setupCalls;
std::vector<std::string> setupArgs;

int RecordingSetup(int argc, char **argv, void *datum, KRT_Base_AppEntry *entry) {
  setupCalls++;
  setupArgs = Words(argc, argv);
  EXPECT_STREQ(entry->name, argv[0]);
  return *(int *)datum;
}

TEST_F(Division, TablesOfOtherShapes) {
  KRT_BaseArgs_Template aT[] = {{"-a", "x", "a's switch"}, {nullptr, nullptr, nullptr}};
  KRT_BaseArgs_Template bT[] = {{"-b", "", "b's switch"}, {"-a", "", "never seen by b"},
                                {nullptr, nullptr, nullptr}};
  KRT_Base_AppEntry onlyLists[] = {
      {"A", nullptr, nullptr, aT, 0, nullptr, nullptr},
      {"B", nullptr, nullptr, bT, 0, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  Args ok{"prog", "-b", "-a", "1", "-vp", "1"};
  ASSERT_EQ(Divide(ok, onlyLists), 0) << err;
  EXPECT_EQ(App(0), (W{"A", "-a", "1"})) << "earlier rows claim first";
  EXPECT_EQ(App(1), (W{"B", "-b"}));

  Args extra{"prog", "-a", "1", "-c", "file"};
  EXPECT_EQ(Divide(extra, onlyLists), -EINVAL);
  EXPECT_STREQ(err, "bad arg: -c\n");

  // Every application without a list gets the whole remainder.
  KRT_Base_AppEntry twoTakers[] = {
      {"X", nullptr, nullptr, nullptr, 0, nullptr, nullptr},
      {"A", nullptr, nullptr, aT, 0, nullptr, nullptr},
      {"Y", nullptr, nullptr, nullptr, 0, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  Args rest{"prog", "p", "-a", "1", "-q"};
  ASSERT_EQ(Divide(rest, twoTakers), 0) << err;
  EXPECT_EQ(App(0), (W{"X", "p", "-q"}));
  EXPECT_EQ(App(1), (W{"A", "-a", "1"}));
  EXPECT_EQ(App(2), (W{"Y", "p", "-q"}));

  KRT_Base_AppEntry empty[] = {{nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr}};
  Args none{"prog"};
  EXPECT_EQ(Divide(none, empty), 0);
  EXPECT_EQ(start.nApps, 0);
  Args word{"prog", "w"};
  EXPECT_EQ(Divide(word, empty), -EINVAL);
  EXPECT_STREQ(err, "bad arg: w\n");
}

// Start-up makes the calling flow a kernel thread and starts the collector,
// so every start-up runs in a fresh child process of its own; the child
// reports the result and the message through its exit status and stderr.
void StartAndReport(Args &a, KRT_Base_AppEntry *table, size_t errLen) {
  char err[64] = "";
  KRT_Res r = KRT_Base_StartApps(a.argc(), a.argv(), table, 1, errLen ? err : nullptr, errLen);
  fprintf(stderr, "[%s]", err);
  fflush(stderr);
  _exit(-r);
}

TEST(StartAppsDeathTest, MessagesAndSetupProcedures) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int okResult = 0, failResult = -EIO;
  KRT_BaseArgs_Template aT[] = {{"-a", "x", "a's switch"}, {nullptr, nullptr, nullptr}};
  KRT_Base_AppEntry table[] = {
      {"A", nullptr, nullptr, aT, 0, RecordingSetup, &okResult},
      {"rest", nullptr, nullptr, nullptr, 0, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  Args a{"prog", "w", "-a", "1"};
  // A successful start-up does not come back: it runs the applications and
  // ends the process.
  EXPECT_EXIT(StartAndReport(a, table, 64), ::testing::ExitedWithCode(0), "^$");
  char err[64] = "";
  setupCalls = 0;
  KRT_Base_AppsStart start{1, 0, nullptr};
  EXPECT_EQ(KRT_BaseImpl_DivideArgs(a.argc(), a.argv(), table, &start, err, sizeof err), 0);
  EXPECT_EQ(table[0].setup(start.apps[0].argc, start.apps[0].argv, &okResult, &table[0]), 0);
  EXPECT_EQ(setupCalls, 1);
  EXPECT_EQ(setupArgs, (W{"A", "-a", "1"}));
  EXPECT_STREQ(err, "");

  table[0].setupDatum = &failResult;
  EXPECT_EXIT(StartAndReport(a, table, 64), ::testing::ExitedWithCode(EIO),
              "^\\[setup A failed 5\n\\]$");

  // The message is cut to the buffer, and no buffer is fine.
  Args bad{"prog", "-stack"};
  EXPECT_EXIT(StartAndReport(bad, table, 10), ::testing::ExitedWithCode(EINVAL),
              "^\\[-stack us\\]$");
  EXPECT_EXIT(StartAndReport(bad, table, 0), ::testing::ExitedWithCode(EINVAL), "^\\[\\]$");
}

TEST(CmdsMainDeathTest, MainResults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    Args args;
    int want;
  } cases[] = {
      {{"rastelle"}, 0},
      {{"rastelle", "doc.ps", "-vp", "2"}, 0},
      {{"rastelle", "-initial_command", "help"}, 0},
      {{"rastelle", "-usage", "extra"}, 0},
      {{"rastelle", "-stack"}, 255},
      {{"rastelle", "-tick", "x"}, 255},
      {{"rastelle", "-noexec", "doc.ps"}, 255},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.args.text.back());
    // A good start runs the applications, the command loop last, and exits 0;
    // a failed one makes main return -1 (exit status 255).
    EXPECT_EXIT(
        {
          int devNull = open("/dev/null", O_RDONLY);
          dup2(devNull, 0);
          _exit(KRT_CmdsMain_Main(c.args.argc(), c.args.argv()) & 0xff);
        },
        ::testing::ExitedWithCode(c.want), "");
  }
}

}  // namespace
