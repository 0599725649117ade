/*
 * Drives the command-line template routines through tables of cases, each row naming an input, the
 * expected result code and the expected text or counts. K() supplies the kernel's own switch list
 * and T() a local list with aliases, optional parameters and malformed docs, so a case picks the
 * list that can show its rule. Args turns literal words into a mutable argv, and Strings turns the
 * resulting pointer arrays back into values that can be compared. Later tests cover the tokenizer,
 * through a guarded buffer, and the queries that read the kernel's global argument list, which a
 * fixture saves and restores around each test.
 */
#include "KRT_BaseArgs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A mutable argv built from texts.
struct Args {
  // Owns the characters that ptr points into. A copied Args would still point at the strings of
  // its source, so the cases build each one in place from its braces.
  std::vector<std::string> text;
  std::vector<char *> ptr;
  Args(std::initializer_list<const char *> words) {
    for (const char *w : words) text.emplace_back(w);
    // Runs only after text is complete: a later emplace_back could move the strings and leave the
    // earlier pointers dangling.
    for (auto &t : text) ptr.push_back(t.data());
    // Ends the array with a null as main's argv does; argc() counts text and so leaves it out.
    ptr.push_back(nullptr);
  }
  int argc() const { return (int)text.size(); }
  char **argv() { return ptr.data(); }
};

// Copies n words so that expectations compare contents rather than addresses. The count alone
// bounds the loop, so the array needs no closing null.
std::vector<std::string> Strings(char **words, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.emplace_back(words[i]);
  return out;
}

// A list beside the kernel's with optional parameters, allowed values, aliases
// and malformed docs.
KRT_BaseArgs_Template testTemplates[] = {
    {"-opt", "#a [ #b word", "optional tail"},
    {"-mode", "m (fast|slow)", "speed"},
    {"-level", "#n [ #m (7)", "levels"},
    {"-name", "who (nobody)", "a word with a default"},
    {"-v", nullptr, "-level"},
    {"-vv", nullptr, "-v"},
    {"-lost", nullptr, "-nowhere"},
    {"-loopa", nullptr, "-loopb"},
    {"-loopb", nullptr, "-loopa"},
    {"-bad1", "#n [", "open bracket at the end"},
    {"-bad2", "#", "number sign at the end"},
    {"-bad3", "n (5", "list without close"},
    {"-bad4", "#n (1|2)", "choice for a number"},
    {"-bad5", "(5)", "list without a name"},
    {nullptr, nullptr, nullptr},
};

KRT_BaseArgs_Template *K() { return KRT_Base_defaultArgsTemplates; }
KRT_BaseArgs_Template *T() { return testTemplates; }

// A null want means that no row may be found. One leading dash is optional, so vp finds -vp while
// --vp does not. Aliases are followed to the end: vv goes to -vv, then -v, then -level. An alias
// to a name not in the list, or a pair naming each other, must give null rather than loop. Null
// names and null lists are accepted too.
TEST(BaseArgsTemplates, LookupIgnoresOneDashAndFollowsAliases) {
  struct Case {
    const char *name;
    KRT_BaseArgs_Template *list;
    const char *want;  // row name, or null
  } cases[] = {
      {"-vp", K(), "-vp"},
      {"vp", K(), "-vp"},
      {"--vp", K(), nullptr},
      {"-v", K(), nullptr},
      {"-initial_command", KRT_CmdsMain_initialCommandsTemplates, "-initial_command"},
      {"-initial_command", K(), nullptr},
      {"-stack", KRT_Base_nullTemplates, nullptr},
      {"-stack", nullptr, nullptr},
      {nullptr, K(), nullptr},
      {"-v", T(), "-level"},
      {"vv", T(), "-level"},
      {"-lost", T(), nullptr},
      {"-loopa", T(), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    KRT_BaseArgs_Template *row = KRT_BaseArgs_GetTemplatePtr(c.name, c.list);
    if (c.want == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      // ASSERT rather than EXPECT, because the next line reads through row.
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->name, c.want);
    }
  }
}

// On success the result is the number of words taken, the switch included, so -stack 4096 gives 2
// even when -vp follows. Numbers may be decimal, hex or octal: 010 passes, 08 does not. In -opt's
// doc the words after the open bracket come together or not at all: one parameter passes, three
// pass, but 1 followed by x fails. Malformed docs give -ENOSYS, which keeps an error in the list
// apart from an error on the line.
TEST(BaseArgsTemplates, CheckFirst) {
  struct Case {
    Args args;
    KRT_BaseArgs_Template *list;
    KRT_Res want;
    // Words accepted before the check stopped, also on failure. For -vp 3 4 it is 2, as the switch
    // and 3 were good and 4 is surplus; only an unknown switch leaves it at 0.
    int wantUsed;
  } cases[] = {
      {{"-stack"}, K(), -EINVAL, 1},
      {{"-stack", "4096"}, K(), 2, 2},
      {{"-stack", "4096", "-vp"}, K(), 2, 2},
      {{"-stack", "0x1000"}, K(), 2, 2},
      {{"-stack", "010"}, K(), 2, 2},
      {{"-stack", "4096  "}, K(), 2, 2},
      {{"-stack", "08"}, K(), -EINVAL, 1},
      {{"-stack", "0x"}, K(), -EINVAL, 1},
      {{"-stack", ""}, K(), -EINVAL, 1},
      {{"-stack", "99999999999"}, K(), -EINVAL, 1},
      {{"-vp", "3"}, K(), 2, 2},
      {{"-vp", "3x"}, K(), -EINVAL, 1},
      {{"-vp", "-3"}, K(), -EINVAL, 1},
      {{"-vp", "3", "4"}, K(), -EINVAL, 2},
      {{"vp", "3"}, K(), 2, 2},
      {{"-gctrace"}, K(), 1, 1},
      {{"-gctrace", "-noexec"}, K(), 1, 1},
      {{"-gctrace", "extra"}, K(), -EINVAL, 1},
      {{"-bogus"}, K(), -EINVAL, 0},
      {{"-opt", "1"}, T(), 2, 2},
      {{"-opt"}, T(), -EINVAL, 1},
      {{"-opt", "1", "2", "w"}, T(), 4, 4},
      {{"-opt", "1", "2", "w", "-x"}, T(), 4, 4},
      {{"-opt", "1", "x"}, T(), -EINVAL, 2},
      {{"-opt", "1", "2", "w", "surplus"}, T(), -EINVAL, 4},
      {{"-mode", "fast"}, T(), 2, 2},
      {{"-mode", "slow"}, T(), 2, 2},
      {{"-mode", "medium"}, T(), -EINVAL, 1},
      {{"-v", "3"}, T(), 2, 2},
      {{"-name", "anyone"}, T(), 2, 2},
      {{"-bad1", "3"}, T(), -ENOSYS, 1},
      {{"-bad2"}, T(), -ENOSYS, 1},
      {{"-bad3", "x"}, T(), -ENOSYS, 1},
      {{"-bad4", "1"}, T(), -ENOSYS, 1},
      {{"-bad5", "1"}, T(), -ENOSYS, 1},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.args.text[0] + (c.args.argc() > 1 ? " " + c.args.text[1] : ""));
    // A value no case expects, so a call that fails without storing the count is noticed.
    int used = -99;
    KRT_BaseArgs_Template *row = nullptr;
    EXPECT_EQ(KRT_BaseArgs_CheckFirst(c.args.argc(), c.args.argv(), c.list, &used, &row), c.want);
    EXPECT_EQ(used, c.wantUsed);
    // The row is handed back whenever the switch was recognised, even if its parameters were
    // wrong, so a caller can still build a usage message from it.
    EXPECT_EQ(row == nullptr, c.wantUsed == 0);
    // The out-parameters are optional.
    EXPECT_EQ(KRT_BaseArgs_CheckFirst(c.args.argc(), c.args.argv(), c.list, nullptr, nullptr),
              c.want);
  }
}

// Words keep their order within each output. -initial_command is not a kernel switch, so it and
// its parameter go to the rest, as do -client and the loose words after it.
TEST(BaseArgsTemplates, PartitionClaimsInterleavedSwitchesForEachParty) {
  Args a{"-initial_command", "echo hi", "-stack", "4096", "-vp", "2", "-tick", "20", "-client",
         "more", "words"};
  // Either output may receive every word, so both are as long as the input.
  std::vector<char *> claimed(a.argc()), rest(a.argc());
  int nc = -1, nr = -1;
  // The marker text shows that a successful call leaves the message buffer alone.
  char err[64] = "untouched";
  // The counts bound the loops in Strings below, so the test must stop here if the call failed.
  ASSERT_EQ(KRT_BaseArgs_Partition(a.argc(), a.argv(), K(), &nc, claimed.data(), &nr,
                                   rest.data(), err, sizeof err),
            0);
  EXPECT_STREQ(err, "untouched");
  EXPECT_EQ(Strings(claimed.data(), nc),
            (std::vector<std::string>{"-stack", "4096", "-vp", "2", "-tick", "20"}));
  EXPECT_EQ(Strings(rest.data(), nr),
            (std::vector<std::string>{"-initial_command", "echo hi", "-client", "more", "words"}));
}

TEST(BaseArgsTemplates, PartitionOfTheRemainderBySecondParty) {
  Args a{"-vp", "3", "-initial_command", "echo hi", "-gctrace", "client", "-client_switch", "x"};
  // Sized from the first line and used again for the second; both hold 8 words.
  std::vector<char *> k(a.argc()), r1(a.argc()), ic(a.argc()), r2(a.argc());
  int nk, n1, nic, n2;
  ASSERT_EQ(KRT_BaseArgs_Partition(a.argc(), a.argv(), K(), &nk, k.data(), &n1, r1.data(),
                                   nullptr, 0),
            -EINVAL)
      << "-gctrace takes no parameter, so client is surplus";
  // With client moved to the front, -gctrace is followed by another switch and the line is valid.
  // The first pass claims -vp 3 -gctrace and leaves five words.
  Args b{"client", "-vp", "3", "-initial_command", "echo hi", "-gctrace", "-client_switch", "x"};
  ASSERT_EQ(KRT_BaseArgs_Partition(b.argc(), b.argv(), K(), &nk, k.data(), &n1, r1.data(),
                                   nullptr, 0),
            0);
  EXPECT_EQ(Strings(k.data(), nk), (std::vector<std::string>{"-vp", "3", "-gctrace"}));
  // The leftovers of the first pass are the argv of the second, so each party removes its own
  // switches and passes on what it does not know.
  ASSERT_EQ(KRT_BaseArgs_Partition(n1, r1.data(), KRT_CmdsMain_initialCommandsTemplates, &nic,
                                   ic.data(), &n2, r2.data(), nullptr, 0),
            0);
  EXPECT_EQ(Strings(ic.data(), nic), (std::vector<std::string>{"-initial_command", "echo hi"}));
  EXPECT_EQ(Strings(r2.data(), n2),
            (std::vector<std::string>{"client", "-client_switch", "x"}));
}

// The first error from the left decides the message: in -vp 1 foo -stack the surplus foo is
// reported under -vp, before the incomplete -stack is reached. A word that directly follows a
// known switch and its parameters counts as that switch's surplus, not as an unknown argument.
TEST(BaseArgsTemplates, PartitionErrors) {
  struct Case {
    Args args;
    // False passes a null rest array, which means nobody else will take unclaimed words; they then
    // become "unknown arg" errors.
    bool withRest;
    const char *wantErr;
  } cases[] = {
      {{"-stack"}, true, "-stack usage: stack #bytes (102400)  {default stack bytes / thread}"},
      {{"-tick", "20", "-stack", "-vp", "x"},
       true,
       "-stack usage: stack #bytes (102400)  {default stack bytes / thread}"},
      {{"-stack", "4096", "file.ps"},
       true,
       "-stack usage: stack #bytes (102400)  {default stack bytes / thread}"},
      {{"-vp", "3x"}, true, "-vp usage: vp #VPs (0)  {# virtual processors (0 => default)}"},
      {{"-vp", "-3"}, true, "-vp usage: vp #VPs (0)  {# virtual processors (0 => default)}"},
      {{"-vp", "1", "foo", "-stack"},
       false,
       "-vp usage: vp #VPs (0)  {# virtual processors (0 => default)}"},
      {{"-vp", "1", "foo"}, false, "-vp usage: vp #VPs (0)  {# virtual processors (0 => default)}"},
      {{"-vp", "1", "-foo", "bar"}, false, "-foo: unknown arg"},
      {{"foo", "-stack"}, false, "foo: unknown arg"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.wantErr);
    std::vector<char *> claimed(c.args.argc()), rest(c.args.argc());
    char err[256] = "";
    int nc, nr;
    EXPECT_EQ(KRT_BaseArgs_Partition(c.args.argc(), c.args.argv(), K(), &nc, claimed.data(), &nr,
                                     c.withRest ? rest.data() : nullptr, err, sizeof err),
              -EINVAL);
    EXPECT_STREQ(err, c.wantErr);
  }
  // The message is cut to the caller's buffer.
  Args a{"-stack"};
  std::vector<char *> claimed(1), rest(1);
  char small[8];
  // Filled with x so that a missing NUL would show up in the comparison below.
  memset(small, 'x', sizeof small);
  int nc, nr;
  EXPECT_EQ(KRT_BaseArgs_Partition(1, a.argv(), K(), &nc, claimed.data(), &nr, rest.data(), small,
                                   sizeof small),
            -EINVAL);
  // Seven characters and the NUL fill the 8 bytes exactly.
  EXPECT_STREQ(small, "-stack ");
}

// Fetches word n of a switch, 0 being the switch itself and 1 its first parameter. The first
// occurrence wins, so -vp 1 -vp 2 yields 1. Counting stops at the next switch: in -vp -stack 5,
// -vp has no parameter and falls back to its default. The words on the line are counted, not those
// in the doc, so -stack 1 2 has a second parameter although its doc describes one.
TEST(BaseArgsTemplates, Get) {
  struct Case {
    Args args;
    const char *name;
    int n;
    // Nonzero lets a missing parameter come from the doc. It cannot supply the switch word itself,
    // so n = 0 on an absent switch is still -ERANGE.
    int useDefault;
    bool askNumber;
    KRT_Res want;
    // Null means the text is not checked. It can be set for a failing case: -vp x asked for as a
    // number gives -EINVAL yet still delivers the text x.
    const char *wantText;
    int32_t wantNumber;
  } cases[] = {
      {{"-vp", "3"}, "vp", 1, 1, true, 0, "3", 3},
      {{"-vp", "3"}, "-vp", 1, 0, true, 0, "3", 3},
      {{"-stack", "0x100"}, "stack", 1, 0, true, 0, "0x100", 256},
      {{}, "vp", 1, 1, true, 0, "0", 0},
      {{}, "vp", 1, 0, true, -ERANGE, nullptr, 0},
      {{"-vp"}, "vp", 1, 1, true, 0, "0", 0},
      {{"-vp", "-stack", "5"}, "vp", 1, 1, true, 0, "0", 0},
      {{"-vp", "x"}, "vp", 1, 1, true, -EINVAL, "x", 0},
      {{"-vp", "x"}, "vp", 1, 1, false, 0, "x", 0},
      {{"-gctrace", "-vp", "3"}, "vp", 0, 0, false, 0, "-vp", 0},
      {{"-gctrace"}, "vp", 0, 1, false, -ERANGE, nullptr, 0},
      {{"-vp", "3"}, "vp", 0, 0, true, -EINVAL, "-vp", 0},
      {{"-vp", "3"}, "bogus", 1, 1, true, -EINVAL, nullptr, 0},
      {{"-stack", "1", "-vp", "2"}, "stack", 2, 1, false, -ERANGE, nullptr, 0},
      {{"-stack", "1", "2", "-vp"}, "stack", 2, 0, true, 0, "2", 2},
      {{"-vp", "1", "-vp", "2"}, "vp", 1, 0, true, 0, "1", 1},
      // Aliases find the template but are not searched for on the line.
      {{"-level", "4"}, "v", 1, 0, true, -ERANGE, nullptr, 0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.n));
    // Only the alias case needs the local list; every other name belongs to the kernel's.
    KRT_BaseArgs_Template *list = strcmp(c.name, "v") == 0 ? T() : K();
    char text[32] = "";
    int32_t number = -77;
    EXPECT_EQ(KRT_BaseArgs_Get(c.args.argc(), c.args.argv(), list, c.name, c.n, c.useDefault,
                               text, sizeof text, c.askNumber ? &number : nullptr),
              c.want);
    if (c.wantText != nullptr) {
      EXPECT_STREQ(text, c.wantText);
    }
    // The number is compared only after success, so the 0 in failing rows says nothing about what
    // is stored.
    if (c.want == 0 && c.askNumber) {
      EXPECT_EQ(number, c.wantNumber);
    }
  }
  // A value longer than the caller's buffer is cut and reported.
  Args a{"-initial_command", "a long initial command"};
  // Room for six characters and the NUL, which cuts the value to "a long".
  char text[7];
  EXPECT_EQ(KRT_BaseArgs_Get(a.argc(), a.argv(), KRT_CmdsMain_initialCommandsTemplates,
                             "initial_command", 1, 0, text, sizeof text, nullptr),
            -ENOMEM);
  EXPECT_STREQ(text, "a long");
}

// Parameters count from 1, so 0 and numbers past the last are -ERANGE, while a parameter that
// exists without a default is -EINVAL. For a choice such as (fast|slow) the default is the first
// word. Rows of the local list are picked by index, so a row inserted in the middle of
// testTemplates shifts these cases.
TEST(BaseArgsTemplates, GetDefault) {
  struct Case {
    KRT_BaseArgs_Template *row;
    int n;
    KRT_Res want;
    const char *wantText;
  } cases[] = {
      {KRT_BaseArgs_GetTemplatePtr("stack", K()), 1, 0, "102400"},
      {KRT_BaseArgs_GetTemplatePtr("tick", K()), 1, 0, "50"},
      {KRT_BaseArgs_GetTemplatePtr("stack", K()), 0, -ERANGE, nullptr},
      {KRT_BaseArgs_GetTemplatePtr("stack", K()), 2, -ERANGE, nullptr},
      {KRT_BaseArgs_GetTemplatePtr("gctrace", K()), 1, -ERANGE, nullptr},
      {&testTemplates[2], 1, -EINVAL, nullptr},
      {&testTemplates[2], 2, 0, "7"},
      {&testTemplates[1], 1, 0, "fast"},
      {&testTemplates[4], 2, 0, "7"},  // alias row
      {&testTemplates[12], 1, -ENOSYS, nullptr},
      {&testTemplates[6], 1, -EINVAL, nullptr},  // alias to nothing
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.row->name) + " " + std::to_string(c.n));
    // Tells by address which list the row came from. The matching list must be passed, because an
    // alias row is resolved by looking its target up there.
    bool ours = c.row >= testTemplates && c.row < testTemplates + sizeof testTemplates / sizeof testTemplates[0];
    char buf[16] = "";
    EXPECT_EQ(KRT_BaseArgs_GetDefault(c.row, c.n, ours ? T() : K(), buf, sizeof buf), c.want);
    if (c.wantText != nullptr) {
      EXPECT_STREQ(buf, c.wantText);
    }
  }
  char tiny[4];
  EXPECT_EQ(KRT_BaseArgs_GetDefault(KRT_BaseArgs_GetTemplatePtr("stack", K()), 1, K(), tiny,
                                    sizeof tiny),
            -ENOMEM);
  // Three digits of 102400 and the NUL.
  EXPECT_STREQ(tiny, "102");
}

// The text is the name without its dash, a space, the parameter doc, two spaces and the help in
// braces. A switch without parameters therefore shows three spaces, as gctrace does. An alias
// keeps the name asked for but takes doc and help from the final row, which it also names: -vv
// says -level, not -v.
TEST(BaseArgsTemplates, UsageMessages) {
  struct Case {
    const char *name;
    KRT_BaseArgs_Template *list;
    KRT_Res want;
    const char *wantText;
  } cases[] = {
      {"-stack", K(), 0, "stack #bytes (102400)  {default stack bytes / thread}"},
      {"stack", K(), 0, "stack #bytes (102400)  {default stack bytes / thread}"},
      {"-gctrace", K(), 0, "gctrace   {print gc trace messages}"},
      {"-initial_command", KRT_CmdsMain_initialCommandsTemplates, 0,
       "initial_command command  {initial krt command to run}"},
      {"-v", T(), 0, "v #n [ #m (7)  {levels} {alias for -level}"},
      {"-vv", T(), 0, "vv #n [ #m (7)  {levels} {alias for -level}"},
      {"-lost", T(), -EINVAL, ""},
      {"-bogus", K(), -EINVAL, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Left unset on purpose: the failing cases expect an empty string, so the call itself has to
    // store the NUL.
    char buf[128];
    EXPECT_EQ(KRT_BaseArgs_GetUsageMsg(c.name, c.list, buf, sizeof buf), c.want);
    EXPECT_STREQ(buf, c.wantText);
  }
  // Holds eleven characters and the NUL.
  char buf[12];
  EXPECT_EQ(KRT_BaseArgs_GetUsageMsg("-stack", K(), buf, sizeof buf), -ENOMEM);
  EXPECT_STREQ(buf, "stack #byte");
  // sizeof counts the literal's NUL, so this is the smallest buffer that must succeed.
  char exact[sizeof "gctrace   {print gc trace messages}"];
  EXPECT_EQ(KRT_BaseArgs_GetUsageMsg("-gctrace", K(), exact, sizeof exact), 0);
  EXPECT_EQ(KRT_BaseArgs_GetUsageMsg("-v", T(), buf, sizeof buf), -ENOMEM);
  // A null buffer and a zero length are reported like a short buffer and must not be written to.
  EXPECT_EQ(KRT_BaseArgs_GetUsageMsg("-stack", K(), nullptr, 64), -ENOMEM);
  EXPECT_EQ(KRT_BaseArgs_GetUsageMsg("-stack", K(), buf, 0), -ENOMEM);
}

TEST(BaseArgsTemplates, EnumerateVisitsEveryRowAndStopsAtAFailure) {
  struct Seen {
    std::vector<std::string> names;
    // Name of the row at which the callback fails, or null to let it run through the list.
    const char *failAt;
  };
  // The lambda captures nothing; its state arrives through datum. It records the row before
  // deciding, so a failing row is among the names seen.
  auto proc = [](KRT_BaseArgs_Template *row, void *datum) -> KRT_Res {
    Seen *s = (Seen *)datum;
    s->names.emplace_back(row->name);
    return s->failAt && strcmp(row->name, s->failAt) == 0 ? -EIO : 0;
  };
  Seen all{{}, nullptr};
  EXPECT_EQ(KRT_BaseArgs_EnumerateTemplates(K(), proc, &all), 0);
  // Fixes the size of the kernel's list, so adding or removing a switch there means changing this
  // number, and perhaps the first and last names below.
  EXPECT_EQ(all.names.size(), 11u);
  EXPECT_EQ(all.names.front(), "-gctrace");
  EXPECT_EQ(all.names.back(), "-vp");
  Seen stop{{}, "-nogc"};
  EXPECT_EQ(KRT_BaseArgs_EnumerateTemplates(K(), proc, &stop), -EIO);
  // -nogc is the fourth row: it is visited, its error comes back unchanged and no later row is
  // seen.
  EXPECT_EQ(stop.names.size(), 4u);
  Seen none{{}, nullptr};
  EXPECT_EQ(KRT_BaseArgs_EnumerateTemplates(KRT_Base_nullTemplates, proc, &none), 0);
  EXPECT_EQ(KRT_BaseArgs_EnumerateTemplates(nullptr, proc, &none), 0);
  EXPECT_TRUE(none.names.empty());
}

TEST(BaseArgsTemplates, OverrideDefaults) {
  // A local list, because the call rewrites rows in place and the kernel's list is shared by the
  // other tests.
  KRT_BaseArgs_Template list[] = {
      {"-stack", "#bytes (102400)", "default stack bytes / thread"},
      {"-vp", "#VPs (0)", "# virtual processors (0 => default)"},
      {nullptr, nullptr, nullptr},
  };
  // The null help shows that only the parameter doc is replaced; the help text of the target row
  // stays.
  KRT_BaseArgs_Template overrides[] = {{"-stack", "#bytes (65536)", nullptr},
                                       {nullptr, nullptr, nullptr}};
  EXPECT_EQ(KRT_BaseArgs_OverrideTemplateDefaults(overrides, list), 0);
  char buf[16];
  EXPECT_EQ(KRT_BaseArgs_GetDefault(&list[0], 1, list, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "65536");
  EXPECT_STREQ(list[0].help, "default stack bytes / thread");
  EXPECT_STREQ(list[1].argDoc, "#VPs (0)");

  // Unlike lookup, overriding does not forgive a missing dash.
  KRT_BaseArgs_Template missing[] = {{"stack", "#bytes (1)", nullptr},
                                     {nullptr, nullptr, nullptr}};
  EXPECT_EQ(KRT_BaseArgs_OverrideTemplateDefaults(missing, list), -EINVAL)
      << "names must match exactly, dash included";
  EXPECT_STREQ(list[0].argDoc, "#bytes (65536)");
  EXPECT_EQ(KRT_BaseArgs_OverrideTemplateDefaults(nullptr, list), 0);
  EXPECT_EQ(KRT_BaseArgs_OverrideTemplateDefaults(overrides, nullptr), 0);
}

// res is the word count or a negative error; words stays empty unless res is positive.
struct Tokens {
  KRT_Res res;
  std::vector<std::string> words;
};

Tokens Split(const char *text, size_t bufLen) {
  // One byte in front makes the address odd, and the bytes behind are guards with a known value.
  std::vector<char> buf(bufLen + 16, '\x55');
  Tokens t{KRT_BaseArgs_Tokenize(text, buf.data() + 1, bufLen), {}};  // odd address on purpose
  // A negative result makes the loop run zero times, so an error never leads to reading pointers.
  for (int i = 0; i < t.res; i++) {
    char *w;
    // The pointer array starts at an odd address, so each entry is copied out rather than read
    // through a char **.
    memcpy(&w, buf.data() + 1 + i * sizeof(char *), sizeof w);
    t.words.emplace_back(w);
  }
  // The first byte after the buffer handed over must still hold its filler.
  EXPECT_EQ(buf[bufLen + 1], '\x55') << "wrote past the buffer";
  return t;
}

// A quote opens only at the start of a word, so mid"quote" keeps its quote marks. The closing
// quote ends the word even without a space: "a;b"done is two words. An empty pair gives an empty
// word, and a quote left open is -EINVAL.
TEST(BaseArgsTemplates, Tokenize) {
  struct Case {
    const char *text;
    KRT_Res want;
    std::vector<std::string> words;
  } cases[] = {
      {"a b  c", 3, {"a", "b", "c"}},
      {"", 0, {}},
      {" \t\n ", 0, {}},
      {"  lead and trail  ", 3, {"lead", "and", "trail"}},
      {"echo \"hello world\" x", 3, {"echo", "hello world", "x"}},
      {"\"\" x", 2, {"", "x"}},
      {"say \"a;b\"done", 3, {"say", "a;b", "done"}},
      {"mid\"quote\" word", 2, {"mid\"quote\"", "word"}},
      {"echo \"unclosed", -EINVAL, {}},
      {"\"", -EINVAL, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Tokens t = Split(c.text, 5 * strlen(c.text) + 32);
    EXPECT_EQ(t.res, c.want);
    EXPECT_EQ(t.words, c.words);
  }
}

TEST(BaseArgsTemplates, TokenizeBufferLimits) {
  // The text and its NUL must fit with at least one byte to spare.
  EXPECT_EQ(Split("abc", 4).res, -ENOMEM);
  EXPECT_EQ(Split("abc", 0).res, -ENOMEM);
  EXPECT_EQ(KRT_BaseArgs_Tokenize("abc", nullptr, 64), -ENOMEM);
  // Room for the characters but not for the pointers.
  EXPECT_EQ(Split("a b c", 5 + 1 + sizeof(char *) * 2).res, -ENOMEM);
  // With 8-byte pointers this is 33 bytes: the characters start at 33 - 6 = 27, rounded down to
  // 24, just past three pointers. The 3 extra bytes pay for that rounding.
  EXPECT_EQ(Split("a b c", 5 + 1 + 3 + sizeof(char *) * 3).res, 3);
  // The characters sit at bufLen - (length + 1), rounded down to 4.
  std::vector<char> buf(64);
  // The text is 4 characters long: 40 - 5 = 35, rounded down to 32, where the next line looks.
  ASSERT_EQ(KRT_BaseArgs_Tokenize("xy z", buf.data(), 40), 2);
  EXPECT_EQ(memcmp(buf.data() + 32, "xy\0z\0", 5), 0);
  // Five times the length plus 32 holds the densest text.
  std::string dense;
  // Each word takes two characters and one pointer, which is the most pointers per character a
  // text can ask for.
  for (int i = 0; i < 300; i++) dense += "a ";
  Tokens t = Split(dense.c_str(), 5 * dense.size() + 32);
  EXPECT_EQ(t.res, 300);
}

// Runs a body with the kernel's own switches set to words.
class KernelArgs : public ::testing::Test {
 protected:
  // Stores only the pointer, so the Args must outlive the queries made after it.
  void Use(Args &a) {
    KRT_Base_krtNArgs = a.argc();
    KRT_Base_krtArgs = a.argv();
  }
  // Runs even when an assertion has ended the test early, so no later test sees argv memory that
  // is gone.
  void TearDown() override {
    KRT_Base_krtNArgs = savedN;
    KRT_Base_krtArgs = savedArgs;
  }
  // Saved when the fixture is built, which googletest does anew for each test before its body
  // runs.
  int savedN = KRT_Base_krtNArgs;
  char **savedArgs = KRT_Base_krtArgs;
};

TEST_F(KernelArgs, Queries) {
  Args a{"-vp", "3", "-noexec", "-tick", "junk"};
  Use(a);
  EXPECT_EQ(KRT_Base_TestKRTArg("noexec"), 1);
  EXPECT_EQ(KRT_Base_TestKRTArg("-vp"), 1);
  EXPECT_EQ(KRT_Base_TestKRTArg("gctrace"), 0);
  EXPECT_EQ(KRT_Base_TestKRTArg("bogus"), 0);
  EXPECT_EQ(KRT_Base_GetKRTArgNum("vp", 1), 3);
  EXPECT_EQ(KRT_Base_GetKRTArgNum("stack", 1), 102400);
  // A word that is no number gives -1; the default of 50 applies only when the parameter is
  // missing.
  EXPECT_EQ(KRT_Base_GetKRTArgNum("tick", 1), -1);
  EXPECT_EQ(KRT_Base_GetKRTArgNum("gctrace", 1), -1);
  // Compares addresses: the result is the argv word itself, not a copy.
  EXPECT_EQ(KRT_Base_GetKRTArgString("vp", 1), a.argv()[1]);
  EXPECT_STREQ(KRT_Base_GetKRTArgString("stack", 1), "102400");
  EXPECT_STREQ(KRT_Base_GetKRTArgString("tick", 1), "junk");
  EXPECT_EQ(KRT_Base_GetKRTArgString("gctrace", 1), nullptr);
  EXPECT_STREQ(KRT_Base_GetKRTArgString("noexec", 0), "-noexec");

  // With no arguments at all, the tests for presence fail while the numbers come from the docs.
  Args none{};
  Use(none);
  EXPECT_EQ(KRT_Base_TestKRTArg("vp"), 0);
  EXPECT_EQ(KRT_Base_GetKRTArgNum("vp", 1), 0);
  EXPECT_EQ(KRT_Base_GetKRTArgNum("tick", 1), 50);
}

}  // namespace
