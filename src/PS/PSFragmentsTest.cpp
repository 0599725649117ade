// The fragment table (src/PSCommon/PSFragments.txt) at level 1: each row's
// text read from a file inside a procedure, the procedure's elements
// rendered as the table writes them.

#include <gtest/gtest.h>

#include <cstring>

#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "PSTestSupport.h"
#include "RefText.h"

namespace {

using namespace PSPrelude;

struct View {
  static CARD Type(const PSObject &o) { return TypeOf(o); }
  static bool Exec(const PSObject &o) { return IsExec(o); }
  static INT Int(const PSObject &o) { return TypeOf(o) == booleanType ? BoolValue(o) : IntValue(o); }
  static REAL Real(const PSObject &o) { return RealValue(o); }
  static std::string Text(const PSObject &o) {
    if (TypeOf(o) == nameType) return PSTest::S(PI::RopeFromName(o));
    if (TypeOf(o) == stringType) return PSTest::Chars(o);
    Rope::REFTEXT t = static_cast<OperatorRep *>(o.ref)->name;
    return t == nullptr ? std::string() : std::string(t->text, t->length);
  }
  static CARD Length(const PSObject &o) { return PSTypes::Length(o); }
  static PSObject Element(const PSObject &o, CARD i) {
    return TypeOf(o) == packedArrayType ? PI::PackedArrayGet(o, i) : PI::ArrayGet(o, i);
  }
};

// The text inside { and a newline }, read from a file: the procedure's
// elements, or the error that stopped the reading.
std::string Scan(Root root, const std::string &text) {
  const std::string body = "{" + text + "\n}";
  Rope::REFTEXT t = RefText::New(static_cast<INT>(body.size()));
  std::memcpy(t->text, body.data(), body.size());
  t->length = static_cast<uint16_t>(body.size());
  root->opCount = 0;
  PSObject file = PI::CvX(PI::FileFromStream(root, 0, IO::TIS(t), PI::TextFromChars("fragment"), true));
  bool stopped = false;
  INT raised = PSTest::ErrorOf([&] { stopped = PSTest::RunStopped(root, file); });
  if (raised >= 0) return std::string("raised: ") + ErrorName(static_cast<CARD>(raised));
  if (stopped) {
    // The handler left the error's name on top.
    if (root->opCount == 0 || TypeOf(root->opItems[root->opCount - 1]) != nameType) return "stopped";
    return "error: " + PSTest::S(PI::RopeFromName(root->opItems[root->opCount - 1]));
  }
  if (root->opCount != 1) return "stack of " + std::to_string(root->opCount);
  std::string r = PSCommonTest::Render<View>(root->opItems[0]);
  return r.substr(1, r.size() - 2);
}

TEST(PSFragments, EveryRowAtLevelOne) {
  Root root = PSTest::LanguageRoot();
  // Error handlers that push the error's name and stop.
  PSObject stop = PI::DictGetText(root->systemDict, PI::TextFromChars("stop"));
  for (CARD code = 0; code < kErrorCount; code++) {
    PSObject handler = PI::ArrayCreate(root, 2);
    PI::ArrayPut(root, handler, 0, PI::CvLit(PI::NameFromChars(root, ErrorName(code), std::strlen(ErrorName(code)))));
    PI::ArrayPut(root, handler, 1, stop);
    PI::DictPutText(root, root->errorDict, PI::TextFromChars(ErrorName(code)), PI::CvX(handler));
  }
  const std::vector<PSCommonTest::Fragment> rows = PSCommonTest::Fragments();
  EXPECT_GE(rows.size(), 300u);
  for (const PSCommonTest::Fragment &f : rows)
    EXPECT_EQ(Scan(root, f.text), f.level1) << "PSFragments.txt line " << f.line << ": " << f.text;
}

}  // namespace
