// The fragment table (src/PSCommon/PSFragments.txt) at level 2: each row's
// text read from a file inside a procedure, the procedure's elements
// rendered as the table writes them.

#include <gtest/gtest.h>

#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "PSTestChecks.h"

namespace {

using namespace PS2Prelude;

struct Level : PSCommonTest::ObjectView<PS2Object, OperatorRep> {
  static PS2Object Element(const PS2Object &o, CARD i) { return PI::ArrayGet(o, i); }
  static std::string Text(const PS2Object &o) {
    if (TypeOf(o) == nameType) return PS2Test::S(PI::RopeFromName(o));
    return TypeOf(o) == stringType ? PS2Test::Chars(o) : OperatorName(o);
  }
  static INT RunStopped(PS2Root root, Rope::REFTEXT text, bool &stopped) {
    PS2Object file = PI::CvX(PI::FileFromStream(root, false, IO::TIS(text), nullptr, false));
    return PS2Test::ErrorOf([&] { stopped = PS2Test::RunStopped(root, file); });
  }
  static std::string StoppedBy(PS2Root root) { return "error: " + PS2Test::LastErrorName(root); }
  static PS2Object Bottom(PS2Root root) { return root->opStack[0]; }
  static const char *Error(CARD code) { return ErrorName(code); }
};

TEST(PS2Fragments, EveryRowAtLevelTwo) {
  PSCommonTest::ExpectEveryFragment<Level>(PS2Test::LanguageRoot(), &PSCommonTest::Fragment::level2);
}

}  // namespace
