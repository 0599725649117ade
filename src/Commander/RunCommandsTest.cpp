// The Run command's normal messages: through the router "RunCommands"
// (class Ran) when the feedback package is bound, else on the command's
// output.  Built twice: with the feedback package (RUN_WITH_FEEDBACK 1) and
// without it.
#include <gtest/gtest.h>

#include <string>

#include "CommanderOps.h"
#if RUN_WITH_FEEDBACK
#include "Feedback.h"
#endif
#include "KRT_IL.h"
#include "SimpleFeedback.h"
#include "TestOnce.h"
#include "VaskLoadState.h"
#include "ZM_TestPackages.h"

namespace {
void StartLoader() {
  KRT_IL_Setup();
  KRT_IL_Run();
}
void InstallSupport() { ZM_install_InstallationSupportPackage(); }
}  // namespace

ZM_TEST_PACKAGES(ZM_TestPackage{"Loader", nullptr, &StartLoader},
                 ZM_TestPackage{"InstallationSupportPackage", &InstallSupport, &ZM_run_InstallationSupportPackage},
#if RUN_WITH_FEEDBACK
                 ZM_TEST_PACKAGE(FeedbackPackage),
#endif
                 ZM_TEST_PACKAGE(CommanderPackage));

namespace {

std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

#if RUN_WITH_FEEDBACK
#define RUN_SUITE RunMessagesWithFeedback
#else
#define RUN_SUITE RunMessagesWithoutFeedback
#endif

TEST(RUN_SUITE, RanGoesToTheRouterWhenFeedbackIsBoundElseToTheOutput) {
  TEST_ONCE_PER_PROCESS();  // the probe module stays loaded
  const std::string probe = RUN_PROBE_MODULE;
#if RUN_WITH_FEEDBACK
  ASSERT_TRUE(SimpleFeedback::PutFLBound());
  Feedback::MsgHandler store = FeedbackClasses::CreateStoringHandler(4096);
  Feedback::SetHandler(Feedback::EnsureRouter(Atom::MakeAtom(R("RunCommands"))), Atom::MakeAtom(R("Ran")), store);
#else
  ASSERT_FALSE(SimpleFeedback::PutFLBound());
#endif
  CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(R("Run -q " + probe), nullptr, nullptr);
  std::string out = S(r.out);
  EXPECT_NE(r.result, Commander::Failure()) << out;
  const std::string ran = "Ran " + probe + " (s=";
#if RUN_WITH_FEEDBACK
  EXPECT_EQ(std::string::npos, out.find("Ran ")) << out;
  List::LIST messages = FeedbackClasses::GetStore(store).messages;
  ASSERT_NE(messages, nullptr);
  EXPECT_EQ(0u, S(static_cast<ROPE>(messages->first)).find(ran)) << S(static_cast<ROPE>(messages->first));
  EXPECT_EQ(nullptr, messages->rest);
#else
  EXPECT_EQ(0u, out.find(ran)) << out;
#endif
  // Errors stay on the command's error stream in both worlds.
  r = CommanderOps::DoCommandRope(R("Run -q " + probe), nullptr, nullptr);
  EXPECT_EQ(r.result, Commander::Failure());
  EXPECT_NE(std::string::npos, S(r.out).find(") already loaded")) << S(r.out);
}

}  // namespace
