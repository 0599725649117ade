#include <gtest/gtest.h>

#include <unistd.h>

#include "SystemSite.h"
#include "Termination.h"

namespace {

void WriteTag(REF data) {
  const char *tag = static_cast<const char *>(data);
  ssize_t r = write(2, tag, 1);
  (void)r;
}

TEST(TerminationDeathTest, QuitRunsProceduresNewestFirstAndWritesMessage) {
  static char a[] = "A", b[] = "B";
  EXPECT_EXIT(
      {
        Termination::CallBeforeQuitWorld(WriteTag, a);
        Termination::CallBeforeQuitWorld(WriteTag, b);
        Termination::QuitWorld(Rope::FromCString("bye"), true);
      },
      ::testing::ExitedWithCode(0), "BA");
  EXPECT_EXIT(Termination::QuitWorld(nullptr, false), ::testing::ExitedWithCode(255), "");
}

TEST(Termination, DebuggingModeInterceptsOrderlyQuit) {
  Termination::SetDebuggingMode();
  ROPE got = nullptr;
  intptr_t code = ZM::Catch([&] { Termination::QuitWorld(Rope::FromCString("stop"), true); },
                             [&](const ZM::Raised &r) {
                               if (auto *a = r.ArgsOf(Termination::QuitIntercepted)) {
                                 got = a->message;
                                 return ZM::UnwindWith(1);
                               }
                               return ZM::Reject();
                             }).Code();
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Rope::Equal(got, Rope::FromCString("stop")));
}

TEST(SystemSite, DefaultThenSet) {
  SystemSite::Names n = SystemSite::Get();
  EXPECT_GT(Rope::Size(n.site), 0);
  SystemSite::Set({Rope::FromCString("x"), Rope::FromCString("y"), Rope::FromCString("z")});
  EXPECT_TRUE(Rope::Equal(SystemSite::Get().laboratory, Rope::FromCString("y")));
}

}  // namespace
