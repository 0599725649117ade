// The fragment table (src/PSCommon/PSFragments.txt) at level 2: each row's
// text read from a file inside a procedure, the procedure's elements
// rendered as the table writes them.

#include <gtest/gtest.h>

#include <cstring>

#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "PSTestSupport.h"
#include "RefText.h"

namespace {

using namespace PS2Prelude;

struct View {
  static CARD Type(const PS2Object &o) { return TypeOf(o); }
  static bool Exec(const PS2Object &o) { return IsExec(o); }
  static INT Int(const PS2Object &o) { return TypeOf(o) == booleanType ? BoolValue(o) : IntValue(o); }
  static REAL Real(const PS2Object &o) { return RealValue(o); }
  static std::string Text(const PS2Object &o) {
    if (TypeOf(o) == nameType) return PS2Test::S(PI::RopeFromName(o));
    if (TypeOf(o) == stringType)
      return Length(o) == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PI::StringBytes(o)), Length(o));
    Rope::REFTEXT t = static_cast<OperatorRep *>(o.ref)->name;
    return t == nullptr ? std::string() : std::string(t->text, t->length);
  }
  static CARD Length(const PS2Object &o) { return PS2Types::Length(o); }
  static PS2Object Element(const PS2Object &o, CARD i) { return PI::ArrayGet(o, i); }
};

// The text inside { and a newline }, read from a file: the procedure's
// elements, or the error that stopped the reading.
std::string Scan(PS2Root root, const std::string &text) {
  const std::string body = "{" + text + "\n}";
  Rope::REFTEXT t = RefText::New(static_cast<INT>(body.size()));
  std::memcpy(t->text, body.data(), body.size());
  t->length = static_cast<uint16_t>(body.size());
  root->opCount = 0;
  PS2Object file = PI::CvX(PI::FileFromStream(root, false, IO::TIS(t), nullptr, false));
  bool stopped = false;
  INT raised = PSCommonTest::ErrorCodeOf(PS2Types::Error, [&] { stopped = PS2Test::RunStopped(root, file); });
  if (raised >= 0) return std::string("raised: ") + ErrorName(static_cast<CARD>(raised));
  if (stopped) return "error: " + PS2Test::LastErrorName(root);
  if (root->opCount != 1) return "stack of " + std::to_string(root->opCount);
  std::string r = PSCommonTest::Render<View>(root->opStack[0]);
  return r.substr(1, r.size() - 2);
}

TEST(PS2Fragments, EveryRowAtLevelTwo) {
  PS2Root root = PS2Test::LanguageRoot();
  const std::vector<PSCommonTest::Fragment> rows = PSCommonTest::Fragments();
  EXPECT_GE(rows.size(), 300u);
  for (const PSCommonTest::Fragment &f : rows)
    EXPECT_EQ(Scan(root, f.text), f.level2) << "PSFragments.txt line " << f.line << ": " << f.text;
}

}  // namespace
