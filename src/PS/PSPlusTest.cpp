// The object printer's cases and the post-initialisation registry.

#include <gtest/gtest.h>

#include "IO.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"

namespace {

using namespace PSPrelude;

// Compares the printer's output with exact texts and checks that registered procedures run for new
// instances. Print collects what PutObj writes to a stream in memory and returns it as a string,
// while First and Second leave their trace in the shared string visits.
std::string Print(PSObject o, CARD limits) {
  IO::STREAM s = IO::ROS();
  PSPlus::PutObj(s, o, limits);
  return PSTest::S(IO::RopeFromROS(s));
}

PSObject Str(Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

// The operator needs some procedure, but printing never runs it.
void Add(Root) {}

TEST(PSPlus, PutObjCases) {
  Root root = PSTest::BareRoot();
  // The arrays are built from the inside out to give [1 [2 [3]]], one level deeper than the limit
  // of 2 in the first row, so the innermost prints as "...".
  PSObject inner = PI::ArrayCreate(root, 1);
  PI::ArrayPut(root, inner, 0, PI::ObjectFromInt(3));
  PSObject mid = PI::ArrayCreate(root, 2);
  PI::ArrayPut(root, mid, 0, PI::ObjectFromInt(2));
  PI::ArrayPut(root, mid, 1, inner);
  PSObject outer = PI::ArrayCreate(root, 2);
  PI::ArrayPut(root, outer, 0, PI::ObjectFromInt(1));
  PI::ArrayPut(root, outer, 1, mid);
  OperatorRep *add = ZM::New<OperatorRep>();
  add->proc = ZM::ProcOf<&Add>();
  add->name = PI::TextFromChars("add");
  PSObject d = PI::DictCreate(root, 3);
  // Three entries are one more than a width of 4 can show, which forces the "..." after the second
  // pair.
  for (INT k = 1; k <= 3; k++) PI::DictPut(root, d, PI::ObjectFromInt(k), PI::ObjectFromInt(10 * k));
  PSObject out = PI::FileFromStream(root, 1, IO::ROS(), PI::TextFromChars("%stdout"), true);
  struct Row {
    PSObject o;
    CARD limits;
    const char *text;
  } rows[] = {
      {outer, PSPlus::Limits(2, 0, 8), "[ 1 [ 2 [ ... ] ] ]"},
      {PI::CvX(PI::NameFromChars(root, "foo", 3)), 0, "foo"},
      {PI::NameFromChars(root, "foo", 3), 0, "/foo"},
      {MakeObject(MakeHeader(operatorType, true), 0, add), 0, "//add"},
      {Str(root, "\n("), 0, "(\\012\\()"},
      {Str(root, std::string(40, 'x')), 0, ("(" + std::string(32, 'x') + "...)").c_str()},
      {d, PSPlus::Limits(0, 1, 4), "<< 1 10 2 20 ... >>"},
      {out, 0, "--file(%stdout)--"},
      {PI::FileSetAccess(out, 1), 0, "--file?" "?--"},
      {PI::CvX(PI::ArrayCreate(root, 0)), PSPlus::Limits(1, 1, 4), "{ }"},
      {PI::ArraySetAccess(outer, noAccess), PSPlus::Limits(1, 1, 4), "[ ?" "? ]"},
      {PI::DictCreate(root, 2), PSPlus::Limits(1, 1, 4), "<<>>"},
      {d, PSPlus::Limits(0, 0, 4), "<<... >>"},
      {markObject, 0, "--mark--"},
      {MakeObject(MakeHeader(saveType), 3), 0, "--save#3--"},
      {PSObject{}, 0, "NIL?" "?"},
      {nullObject, 0, "null"},
      {PI::ObjectFromInt(-7), 0, "-7"},
      {trueObject, 0, "true"},
      {PI::StringSetAccess(Str(root, "x"), noAccess), 0, "(?" "?)"},
      {PI::DictCreateLazy(nullptr), 0, "<<..lazy..>>"},
  };
  for (const Row &r : rows) EXPECT_EQ(r.text, Print(r.o, r.limits));
  EXPECT_EQ("1.5", Print(PI::ObjectFromReal(1.5f), 0));
}

std::string visits;
// The data pointer is only a carrier for the number 7 and is never followed.
void First(Root, REF data) { visits += "first:" + std::to_string(reinterpret_cast<uintptr_t>(data)) + " "; }
void Second(Root, REF) { visits += "second "; }

TEST(PSPlus, PostInitProceduresRunInRegistrationOrder) {
  // Registered for the process: once, and every instance made since visits.
  static bool registered = false;
  // The registry outlives the test, so a second registration in the same process would make each
  // new instance record the names twice.
  if (!registered) {
    registered = true;
    PSPlus::PostInitRegister(ZM::ProcOf<&First>(), reinterpret_cast<REF>(7));
    PSPlus::PostInitRegister(ZM::ProcOf<&Second>(), nullptr);
    // A null procedure must be passed over without a crash and leave no trace in visits.
    PSPlus::PostInitRegister(nullptr, nullptr);
  }
  // Instances made earlier in the process may already have added to the string.
  visits.clear();
  for (int i = 0; i < 2; i++) PSTest::NewInstance();
  EXPECT_EQ("first:7 second first:7 second ", visits);
}

}  // namespace
