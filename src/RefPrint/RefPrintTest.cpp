// The REF printer: its printers, the print control's limits and visited
// marks, the raw dump, the %g and %h directives and the shell commands.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Atom.h"
#include "CommanderOps.h"
#include "IO.h"
#include "KRT_Exec.h"
#include "KRT_IL.h"
#include "List.h"
#include "RefPrint.h"
#include "RefPrintBackdoor.h"
#include "RefPrintExtras.h"
#include "RefText.h"
#include "ZM_TestPackages.h"

namespace {
void StartKernel() {
  KRT_IL_Setup();
  KRT_IL_Run();
}
}  // namespace

ZM_TEST_PACKAGES(ZM_TestPackage{"Kernel", nullptr, &StartKernel}, ZM_TEST_PACKAGE(RefPrintImpl));

namespace {

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

Rope::TEXT *Text(const char *chars, INT maxLength) {
  Rope::TEXT *t = RefText::New(maxLength);
  t = RefText::AppendRope(t, R(chars));
  return t;
}

// An object of a type nobody registered: two words.
struct Holder {
  REF inner;
  uintptr_t number;
  static constexpr const char *kTypeString = "RefPrintTest.Holder";
};

std::string Brief(REF r, INT depth = -1, INT width = -1) { return S(RefPrintExtras::RopeFromRefAny(r, depth, width, true)); }
std::string Hex16(const void *p) {
  char b[32];
  snprintf(b, sizeof b, "%016lX", (unsigned long)reinterpret_cast<uintptr_t>(p));
  return b;
}

TEST(RefPrint, Printers) {
  IO::STREAM s = IO::ROS();
  EXPECT_TRUE(RefPrint::PrintREF(s, nullptr));
  EXPECT_EQ(S(IO::RopeFromROS(s)), "NIL");
  std::string longRope(200, 'x');
  longRope.replace(0, 3, "a\"\\");
  List::LIST self = List::Cons(nullptr, nullptr);
  self->first = self;
  struct Case {
    REF ref;
    INT depth, width;
    std::string want;
  } cases[] = {
      {Text("ab", 4), -1, -1, "[2,(4)['a,'b,0C,0C]]"},
      {Text("abcdef", 8), -1, 3, "[6,(8)['a,'b,'c,...]]"},
      {R("ab\"c"), -1, -1, "[\"ab\\\"c\"]"},
      {R(longRope), -1, 10, "[\"a\\\"\\\\xxxxxxx...\"]"},
      {self, -1, -1, "[LIST[[..*]]]"},
      {Text("ab", 4), 0, -1, "[...]"},
      {A("foo"), 0, -1, "$foo"},  // atoms print without brackets, whatever the depth
      {List::Cons(A("x"), List::Cons(nullptr, nullptr)), -1, -1, "[LIST[$x, NIL]]"},
      {ZM::New<CARD>(0xBEEFu), -1, -1, "[lc[0000BEEFH]]"},
  };
  for (const Case &c : cases) EXPECT_EQ(Brief(c.ref, c.depth, c.width), c.want) << c.want;
}

TEST(RefPrint, CircularAndLongLists) {
  List::LIST c = List::Cons(A("z"), nullptr);
  List::LIST ring = List::Cons(A("x"), List::Cons(A("y"), c));
  c->rest = ring;
  EXPECT_EQ(Brief(ring), "[LIST[$x, $y, $z, ..*]]");
  List::LIST many = nullptr;
  for (int i = 0; i < 200; i++) many = List::Cons(A("a"), many);
  EXPECT_EQ(Brief(many, -1, 3), "[LIST[$a, $a, $a, ...]]");
  // A list that holds itself twice expands once.
  List::LIST twice = List::Cons(nullptr, List::Cons(nullptr, nullptr));
  twice->first = twice->rest->first = Text("q", 4);
  EXPECT_EQ(Brief(twice), "[LIST[[1,(4)['q,0C,0C,0C]], [..*]]]");
}

TEST(RefPrint, FullFormAndTypeNames) {
  Rope::TEXT *t = Text("ab", 4);
  IO::STREAM s = IO::ROS();
  RefPrintExtras::PrintREFExtended(s, t, -1, -1, false, nullptr);
  EXPECT_EQ(S(IO::RopeFromROS(s)), "(" + Hex16(t) + ")^=TEXT[2,(4)['a,'b,0C,0C]]");
  EXPECT_EQ(S(RefPrintExtras::RegisteredTypeNameFromType(ZM::TypeOf<Rope::TEXT>()).name), "TEXT");
  RefPrintExtras::TypeName tn = RefPrintExtras::RegisteredTypeNameFromType(ZM::TypeOf<Holder>());
  EXPECT_FALSE(tn.found);
  EXPECT_EQ(S(tn.name), "TC" + std::to_string(ZM::TypeOf<Holder>()));
}

TEST(RefPrint, RawDumpExpandsHeapReferences) {
  Holder *inner = ZM::New<Holder>();
  inner->number = 7;
  Holder *outer = ZM::New<Holder>();
  outer->inner = inner;
  outer->number = 5;
  IO::STREAM s = IO::ROS();
  RefPrintExtras::PrintREFExtended(s, outer, -1, -1, true, nullptr);
  // Every word of the objects as the collector sized them (the words after
  // the two fields are the collector's rounding, zero).
  std::string dump = S(IO::RopeFromROS(s));
  EXPECT_TRUE(std::regex_match(dump, std::regex("\\[\\[0000000000000000 0000000000000007( 0000000000000000)*\\] "
                                                "0000000000000005( 0000000000000000)*\\]")))
      << dump;
  // Through %g the unknown type is named, not dumped.
  EXPECT_EQ(S(IO::PutFR1(R("%g"), IO::refAny(outer))),
            "[REF (" + Hex16(outer) + ")^=TC" + std::to_string(ZM::TypeOf<Holder>()) + "]");
  // %h: the full form and the dump.
  std::string h = S(IO::PutFR1(R("%h"), IO::refAny(outer)));
  EXPECT_EQ(h.rfind("(" + Hex16(outer) + ")^=TC", 0), 0u) << h;
  EXPECT_NE(h.find("(" + Hex16(inner) + ")^=TC"), std::string::npos) << h;
  EXPECT_NE(h.find("] 0000000000000005"), std::string::npos) << h;
  // A word that is no heap REF prints as a number.
  IO::STREAM w = IO::ROS();
  RefPrintBackdoor::PrintWord(w, 0x1234, false);
  EXPECT_EQ(S(IO::RopeFromROS(w)), "0000000000001234");
}

TEST(RefPrint, DirectivesGAndH) {
  // An atom handed to %g reaches the directive as an atom (the stream
  // package re-tags REFs): its name; met as a REF inside a list: "$" and the name.
  EXPECT_EQ(S(IO::PutFR1(R("%g"), IO::refAny(A("foo")))), "foo");
  EXPECT_EQ(S(IO::PutFR1(R("%g"), IO::refAny(List::Cons(A("foo"), nullptr)))), "[LIST[$foo]]");
  // The width is the field width and the element limit; the precision the depth.
  List::LIST nested = List::Cons(List::Cons(A("in"), nullptr), nullptr);
  EXPECT_EQ(S(IO::PutFR1(R("%.1g"), IO::refAny(nested))), "[LIST[[...]]]");
  EXPECT_EQ(S(IO::PutFR1(R("%20g|"), IO::refAny(List::Cons(A("a"), nullptr)))), "          [LIST[$a]]|");
  EXPECT_EQ(S(IO::PutFR1(R("%g"), IO::int_(42))), "42");  // other values as before
  EXPECT_EQ(S(IO::PutFR(R("%g %h"), IO::rope(R("r")), IO::rope(R("s\001")))), "r s^A");
}

BOOL Mine(IO::STREAM s, REF) {
  IO::PutRope(s, R("mine"));
  return true;
}

// The type registered below: a type name stays registered for the process,
// and the other tests need Holder unnamed.
struct Registered {
  REF inner;
  static constexpr const char *kTypeString = "RefPrintTest.Registered";
};

TEST(RefPrint, RegistrationsComeAndGo) {
  Registered *h = ZM::New<Registered>();
  RefPrintExtras::RegisterWithTypeName(&Mine, ZM::TypeOf<Registered>(), R("RefPrintTest.Registered"));
  EXPECT_EQ(Brief(h), "[mine]");
  EXPECT_EQ(S(RefPrintExtras::RegisteredTypeNameFromType(ZM::TypeOf<Registered>()).name), "RefPrintTest.Registered");
  RefPrint::RegisterFallback(&Mine);
  RefPrint::UnRegister(&Mine);
  EXPECT_NE(Brief(h), "[mine]");
  EXPECT_EQ(Brief(List::Cons(A("k"), nullptr)), "[LIST[$k]]");  // the list printer stays
}

struct Ran {
  std::string out;
  bool failed;
  std::string msg;
};
Ran Command(const std::string &line) {
  IO::STREAM out = IO::ROS();
  Commander::CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::RIS(R("")), out, IO::ROS(), nullptr);
  Commander::CommandResult r = CommanderOps::ExecuteCommand(cmd, R(line));
  return {S(IO::RopeFromROS(out)), r.result == Commander::Failure(), S(r.msg)};
}

TEST(RefPrint, ShellCommands) {
  ROPE abc = Rope::Flatten(R("abc"));
  std::string addr = std::to_string(reinterpret_cast<uintptr_t>(abc));
  EXPECT_EQ(Command("RefPrint " + addr).out, "(" + Hex16(abc) + ")^=Rope.RopeRep[\"abc\"]\n");
  EXPECT_EQ(Command("RefPrint -b " + addr).out, "[\"abc\"]\n");
  EXPECT_EQ(Command("RefPrint -bw 2 " + addr).out, "[\"ab...\"]\n");
  EXPECT_EQ(Command("RefPrint 4660").out, "0000000000001234\n");
  const std::string doc = "args: [ -d depthLimit ] [ -w widthLimit ] [ -b (brief) ] address\nPrint the referent of a REF";
  for (const char *bad : {"RefPrint", "RefPrint -x 5", "RefPrint 12ab", "RefPrint -d"}) {
    Ran r = Command(bad);
    EXPECT_TRUE(r.failed) << bad;
    EXPECT_EQ(r.msg, doc) << bad;
  }
  std::string code = std::to_string(ZM::TypeOf<Rope::TEXT>());
  EXPECT_EQ(Command("RefTypeName " + code).out, "TypeCode " + code + "=TEXT\n");
  Ran all = Command("RefTypeName");
  for (const char *name : {"=ATOM\n", "=TEXT\n", "=Rope.RopeRep\n", "=Basics.Word32\n"})
    EXPECT_NE(all.out.find(name), std::string::npos) << all.out;
  Ran bad = Command("RefTypeName x");
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ(bad.msg, "args: [type-code]\nPrint the RefPrint registered type name given a type code");
}

}  // namespace
