/*
 * Checks quitting in child processes, where the exit code and the text on standard error show what
 * happened, and the site names in the test process itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "SystemSite.h"
#include "Termination.h"

namespace {

void WriteTag(REF data) {
  const char *tag = static_cast<const char *>(data);
  // Writes straight to descriptor 2, so no buffered output is lost when the process exits.
  ssize_t r = write(2, tag, 1);
  (void)r;
}

TEST(TerminationDeathTest, QuitRunsProceduresNewestFirstAndWritesMessage) {
  static char a[] = "A", b[] = "B";
  // The statement runs in a child, so these registrations do not exist for the second check below.
  EXPECT_EXIT(
      {
        Termination::CallBeforeQuitWorld(WriteTag, a);
        Termination::CallBeforeQuitWorld(WriteTag, b);
        Termination::QuitWorld(Rope::FromCString("bye"), true);
      },
      ::testing::ExitedWithCode(0), "BA");
  // A process reports only the low 8 bits of its exit code, so -1 is seen as 255.
  EXPECT_EXIT(Termination::QuitWorld(nullptr, false), ::testing::ExitedWithCode(255), "");
}

// Nothing turns the debugging mode off: it is set in a child process, and
// the child tells by its exit code and message what the quit did.
TEST(TerminationDeathTest, DebuggingModeInterceptsOrderlyQuit) {
  EXPECT_EXIT(
      {
        Termination::SetDebuggingMode();
        ROPE got = nullptr;
        intptr_t code = ZM::Catch([&] { Termination::QuitWorld(Rope::FromCString("stop"), true); },
                                   [&](const ZM::Raised &r) {
                                     if (auto *a = r.ArgsOf(Termination::QuitIntercepted)) {
                                       got = a->message;
                                       return ZM::UnwindWith(1);
                                     }
                                     // Any other error is turned down here, so it cannot pass for
                                     // the expected one.
                                     return ZM::Reject();
                                   }).Code();
        if (code == 1 && Rope::Equal(got, Rope::FromCString("stop"))) {
          const char said[] = "intercepted: stop\n";
          ssize_t w = write(2, said, sizeof said - 1);
          (void)w;
          // 3 differs from the 1 below, so the parent can tell an intercepted quit from a failed
          // check.
          _exit(3);
        }
        _exit(1);
      },
      ::testing::ExitedWithCode(3), "intercepted: stop");
}

TEST(SystemSite, DefaultThenSet) {
  // Must precede the Set below, which changes the names for the rest of the process.
  SystemSite::Names n = SystemSite::Get();
  EXPECT_GT(Rope::Size(n.site), 0);
  SystemSite::Set({Rope::FromCString("x"), Rope::FromCString("y"), Rope::FromCString("z")});
  EXPECT_TRUE(Rope::Equal(SystemSite::Get().laboratory, Rope::FromCString("y")));
}

}  // namespace
