// The fragment table (src/PSCommon/PSFragments.txt) at level 1: each row's
// text read from a file inside a procedure, the procedure's elements
// rendered as the table writes them.

#include <gtest/gtest.h>

#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestChecks.h"
#include "PSTestRoot.h"

namespace {

using namespace PSPrelude;

struct Level : PSCommonTest::ObjectView<PSObject, OperatorRep> {
  static PSObject Element(const PSObject &o, CARD i) {
    return TypeOf(o) == packedArrayType ? PI::PackedArrayGet(o, i) : PI::ArrayGet(o, i);
  }
  static std::string Text(const PSObject &o) {
    if (TypeOf(o) == nameType) return PSTest::S(PI::RopeFromName(o));
    return TypeOf(o) == stringType ? PSTest::Chars(o) : OperatorName(o);
  }
  static INT RunStopped(Root root, Rope::REFTEXT text, bool &stopped) {
    PSObject file = PI::CvX(PI::FileFromStream(root, 0, IO::TIS(text), PI::TextFromChars("fragment"), true));
    return PSTest::ErrorOf([&] { stopped = PSTest::RunStopped(root, file); });
  }
  // The handler left the error's name on top.
  static std::string StoppedBy(Root root) {
    if (root->opCount == 0 || TypeOf(root->opItems[root->opCount - 1]) != nameType) return "stopped";
    return "error: " + PSTest::S(PI::RopeFromName(root->opItems[root->opCount - 1]));
  }
  static PSObject Bottom(Root root) { return root->opItems[0]; }
  static const char *Error(CARD code) { return ErrorName(code); }
};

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
  PSCommonTest::ExpectEveryFragment<Level>(root, &PSCommonTest::Fragment::level1);
}

}  // namespace
