#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "KRT_Cmd.h"
#include "KRT_Stdio.h"
#include "TestTempDir.h"

namespace {

// An I/O record over a text in and a string out.
struct StringIO {
  KRT_Cmd_IO io;
  std::string in;
  size_t pos = 0;
  std::string out;
  explicit StringIO(std::string text) : in(std::move(text)) {
    io = {GetChar, this, Print, this};
  }
  static int GetChar(void *d) {
    StringIO *s = static_cast<StringIO *>(d);
    return s->pos < s->in.size() ? (unsigned char)s->in[s->pos++] : 0;
  }
  static int Print(void *d, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = KRT_vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    static_cast<StringIO *>(d)->out += buf;
    return n;
  }
};

// Records the words each call received.
std::vector<std::vector<std::string>> calls;
KRT_Res Record(int argc, char **argv, KRT_Cmd_IO *, void *datum) {
  calls.emplace_back(argv, argv + argc);
  return (KRT_Res)(intptr_t)datum;
}

class KernelCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    KRT_Cmds2_Run(0, nullptr, nullptr, nullptr);
    KRT_Cmds0_Run(0, nullptr, nullptr, nullptr);
    KRT_Cmd_Register("rec", Record, nullptr, "rec -- records its words");
    KRT_Cmd_Register("fail", Record, (void *)(intptr_t)-22, "fail -- records and fails");
  }
  void SetUp() override { calls.clear(); }
  static KRT_Res Loop(StringIO &s, int echo = 0) { return KRT_Cmd_ReadEvalPrint(&s.io, echo, 0); }
};

TEST_F(KernelCommands, ConditionalsSkipNestedParts) {
  StringIO s("if fail\necho a\nif true\necho nested\nfi\nelse echo b\nfi\n");
  Loop(s);
  EXPECT_EQ(s.out, "b \n");
}

TEST_F(KernelCommands, ExitResults) {
  struct Case { const char *text; KRT_Res want; };
  const Case cases[] = {
      {"exit 3\necho no\n", 3},
      {"exit\n", 0},
      {"quit 0x10\n", 16},
      {"if fail\nexit 5\nfi\nrec\n", 0},  // exit inside a skipped part is ignored
      {"fail\n", -22},                   // end of input returns the last result
  };
  for (const Case &c : cases) {
    StringIO s(c.text);
    EXPECT_EQ(Loop(s), c.want) << c.text;
  }
}

TEST_F(KernelCommands, SemicolonIsAnOrdinaryWordInTheLoop) {
  StringIO s("if false ; echo a\n");
  Loop(s);
  // "false" ran ";" as a command with the rest as its arguments.
  EXPECT_EQ(s.out, "; echo a \n;: command not found\n");
}

TEST_F(KernelCommands, WordsQuotesAndComments) {
  StringIO s("rec \"a b\" \"q\\\"x\" c\"d\"e # rest\n  # only a comment\nrec\t\"tail\"x\n");
  Loop(s);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"rec", "a b", "q\"x", "c\"d\"e"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"rec", "tail", "x"}));
}

TEST_F(KernelCommands, SequencesSplitAtSemicolonWords) {
  char w0[] = "rec", w1[] = "1", w2[] = ";", w3[] = "rec", w4[] = "\\;", w5[] = ";", w6[] = ";",
       w7[] = "exit", w8[] = "4", w9[] = ";", w10[] = "rec";
  char *argv[] = {w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10};
  StringIO s("");
  EXPECT_EQ(KRT_Cmd_EvalPrint(11, argv, &s.io, 1), 4);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"rec", "1"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"rec", ";"}));
  EXPECT_EQ(s.out, "rec 1 \nrec ; \nexit\n");
}

TEST_F(KernelCommands, RegistryReplaceAndDelete) {
  KRT_Cmd_Register("tmp", Record, nullptr, "first");
  KRT_Cmd_Register("tmp", Record, (void *)1, "second");
  const char *help;
  void *datum;
  ASSERT_EQ(KRT_Cmd_Lookup("tmp", nullptr, &datum, &help), 0);
  EXPECT_STREQ(help, "second");
  EXPECT_EQ(datum, (void *)1);
  int seen = 0;
  KRT_Cmd_Enumerate(
      [](const char *name, KRT_Cmd_Proc, void *, const char *, void *d) -> KRT_Res {
        if (std::string(name) == "tmp") ++*static_cast<int *>(d);
        return 0;
      },
      &seen);
  EXPECT_EQ(seen, 1);
  KRT_Cmd_Register("tmp", nullptr, nullptr, "ignored");
  EXPECT_EQ(KRT_Cmd_Lookup("tmp", nullptr, nullptr, &help), -EINVAL);
  EXPECT_STREQ(help, "(deleted)");
  StringIO s("tmp\n");
  EXPECT_EQ(Loop(s), -ESRCH);
  EXPECT_EQ(s.out, "tmp: command not found\n");
}

TEST_F(KernelCommands, ControlCommands) {
  struct Case { const char *text; const char *out; KRT_Res result; };
  const Case cases[] = {
      {"echo a  b\n", "a b \n", 0},
      {"true rec x\n", "rec x \n", 0},
      {"false echo y\n", "echo y \ny \n", -EINVAL},
      {"do echo 1 ; echo 2\n", "1 \n2 \n", 0},
      {"do\n", "", 0},
      {"do*\n", "", -EINVAL},
      {"help nosuch if\n", "nosuch: ?\nif cmd -- conditional testing success of cmd\n", 0},
      {"help echo\n", "echo [arg ...] -- echo arguments\n", 0},
      {"@ -x\n", "bad flag -x\n", -EINVAL},
  };
  for (const Case &c : cases) {
    StringIO s(c.text);
    EXPECT_EQ(Loop(s), c.result) << c.text;
    EXPECT_EQ(s.out, c.out) << c.text;
  }
}

int rounds = 0;
KRT_Res FailThird(int, char **, KRT_Cmd_IO *, void *) { return ++rounds == 3 ? -1 : 0; }

TEST_F(KernelCommands, DoStarRunsUntilFailure) {
  KRT_Cmd_Register("third", FailThird, nullptr, "third");
  StringIO s("do* third\n");
  EXPECT_EQ(Loop(s), -1);
  EXPECT_EQ(rounds, 3);
}

TEST_F(KernelCommands, CommandFileEchoesEachCommand) {
  TestTemp::File file("krtcmd");
  ASSERT_TRUE(file.ok());
  const std::string path = file.path();
  const char script[] = "echo one\nexit 7\n";
  ASSERT_EQ(write(file.fd(), script, sizeof script - 1), (ssize_t)(sizeof script - 1));
  file.Close();
  std::string cmd = "@ " + path + "\n";
  StringIO s(cmd);
  EXPECT_EQ(Loop(s), 7);
  EXPECT_EQ(s.out, "echo one \none \nexit\n");
  StringIO q("@ -q " + path + "\n");
  EXPECT_EQ(Loop(q), 7);
  EXPECT_EQ(q.out, "one \n");
}

}  // namespace
