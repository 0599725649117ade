// The executor, the control operators and the error road of the level 1
// interpreter, run as programs on instances made by PS::Create with the
// tests' start-up file.
#include <gtest/gtest.h>

#include "PSInterpreter.h"
#include "PSPrivate.h"
#include "PSTestRoot.h"

namespace {

using namespace PSTypes;
namespace PI = PSInterpreter;

struct Row {
  const char *program;
  const char *stack;
};

void RunRows(Root root, const std::vector<Row> &rows) {
  for (const Row &r : rows) EXPECT_EQ(r.stack, PSTest::Run(root, r.program)) << r.program;
}

TEST(PSExec, ExecutorRows) {
  Root root = PSTest::NewInstance();
  RunRows(root, {
                    {"{ } exec", ""},
                    {"countexecstack { 5 countexecstack } exec", "3 5 2"},
                    {"{ { 1 } } exec", "{ 1 }"},
                    {"true [1 2] if", "[ 1 2 ]"},
                    {"/a /a gt /a /a ge", "false true"},
                    {"1 (a) gt", "error: typecheck"},
                    {"2147483647 1 add", "2.147484e+9"},
                    {"65536 65536 mul", "4.294967e+9"},
                    {"7 -2 mod -7 2 idiv", "1 -3"},
                    {"1 0 div", "error: undefinedresult"},
                    {"-2147483648 -1 idiv", "error: undefinedresult"},
                    {"[1 2] noaccess exec", "error: invalidaccess"},
                    {"1 2 3 3 1 roll", "3 1 2"},
                    {"1 2 3 4 5 6 7 7 2 roll", "6 7 1 2 3 4 5"},
                    {"foo", "error: undefined"},
                    {"(1 2 add) cvx exec", "3"},
                    {"/f { dup 0 gt { 1 sub f } if } def 1000 f", "0"},
                });
}

TEST(PSExec, ControlRows) {
  Root root = PSTest::NewInstance();
  RunRows(root, {
                    {"1 1 3 { } for", "1 2 3"},
                    {"3 -1 1 { } for", "3 2 1"},
                    {"1 0.5 2 { } for", "1.0 1.5 2.0"},
                    {"1 1 2.5 { } for", "1 2"},
                    {"0 { 1 } repeat", ""},
                    {"-1 { } repeat", "error: rangecheck"},
                    {"[1 2 3] { } forall (ab) { } forall", "1 2 3 97 98"},
                    {"0 dict { 1 } forall", ""},
                    {"{ exit } stopped", "true"},
                    {"{ 1 exit 2 } loop", "1"},
                    {"{ stop } stopped { 1 } stopped", "true 1 false"},
                    {"0 { 1 add dup 5 eq { exit } if } loop", "5"},
                    {"1 2 { { exit } loop } repeat", "1"},
                    {"exit", "error: invalidexit"},
                    {"10 array execstack length", "3"},
                    {"(1 (2) 3) cvx exec", "1 (2) 3"},
                    {"/n 0 def /filter where pop /foo filter", "error: undefined"},
                });
}

// An error whose handler returns resumes the loop with its next value.
TEST(PSExec, LoopResumesAfterAHandlerThatReturns) {
  Root root = PSTest::NewInstance();
  EXPECT_EQ("1 2 (c) 4 5", PSTest::Run(root, "errordict /typecheck { pop pop pop (c) } put "
                                           "1 1 5 { dup 3 eq { (x) add } if } for"));
}

TEST(PSExec, ExecStackLimit) {
  // 250 entries: 249 fit, the 250th is execstackoverflow.
  Root root = PSTest::NewInstance(nullptr, 47.0f, 250);
  INT code = PSTest::ErrorOf([&] {
    for (CARD i = 1; i < 250; i++) PSPrivate::ExecPush(root, nullObject, 0);
  });
  EXPECT_EQ(-1, code);
  EXPECT_EQ(249u, root->execCount);
  EXPECT_EQ(static_cast<INT>(execstackoverflow), PSTest::ErrorOf([&] { PSPrivate::ExecPush(root, nullObject, 0); }));
  root->execCount = 0;
  EXPECT_EQ("error: execstackoverflow", PSTest::Run(root, "/g { g 0 pop } def g"));
  // A handler that fails again ends in the overflow too.
  EXPECT_EQ("error: execstackoverflow", PSTest::Run(root, "errordict /typecheck { 1 (a) add } put 1 (a) add"));
}

}  // namespace
