// The object printer's table and the spy commands through the shell.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CommanderOps.h"
#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "RefText.h"

namespace {

using PS2Test::ErrorOf;

using namespace PS2Prelude;
using PS2Plus::MakeLimits;

// Prints into a stream held in memory and returns what was written, so a case can compare the
// whole output at once.
std::string Print(PS2Object o, CARD limits) {
  IO::STREAM s = IO::ROS();
  PS2Plus::PutObj(s, o, limits);
  return PS2Test::S(IO::RopeFromROS(s));
}
// Copies by length and not up to a zero byte, so any byte value may occur in t. The length field
// has 16 bits, which limits t to 65535 bytes.
Rope::REFTEXT Text(const std::string &t) {
  Rope::REFTEXT r = RefText::New(static_cast<INT>(t.size()));
  if (!t.empty()) std::memcpy(r->text, t.data(), t.size());
  r->length = static_cast<uint16_t>(t.size());
  return r;
}
// Gives the operator record below a procedure to hold; printing shows the operator's name and does
// not run it.
void Noop(PS2Root) {}

TEST(PS2Printer, TheTableOfObjects) {
  PS2Root root = PS2Test::BareRoot();
  PS2Object a = PI::ArrayCreate(root, 3);
  for (INT i = 0; i < 3; i++) PI::ArrayPut(root, a, static_cast<CARD>(i), PI::ObjectFromInt(i + 1));
  // An executable name prints bare, as add, while a literal one gets a slash, as /lit. The
  // operator record in bound prints as //add, which tells a bound procedure from an unbound one.
  PS2Object add = PI::CvX(PI::NameFromText(root, Text("add")));
  PS2Object proc = PI::CvX(PI::ArrayCreate(root, 2));
  PI::ArrayPut(root, proc, 0, PI::ObjectFromInt(1));
  PI::ArrayPut(root, proc, 1, add);
  PS2Object bound = PI::CvX(PI::ArrayCreate(root, 2));
  PI::ArrayPut(root, bound, 0, PI::ObjectFromInt(1));
  PI::ArrayPut(root, bound, 1, PI::MakeOperator(Text("add"), ZM::ProcOf<&Noop>()));
  // Covers both kinds of escape: the parenthesis gets a backslash, and the byte C8 hexadecimal,
  // 200 in decimal, is written in octal as 310 (3*64 + 1*8 + 0).
  PS2Object str = PI::StringCreateFromText(root, Text("a(\xc8"));
  PS2Object longStr = PI::StringCreateFromText(root, Text(std::string(40, 'x')));
  PS2Object d = PI::DictCreate(root, 4);
  PI::DictPut(root, d, PI::NameFromText(root, Text("a")), PI::ObjectFromInt(1));
  PS2Object self = PI::ArrayCreate(root, 1);
  // The array holds itself, so nothing but the depth limit ends the printing. With an array depth
  // of 3 the levels 3, 2, 1 and 0 each open a bracket, and the one at 0 prints three dots in place
  // of its element.
  PI::ArrayPut(root, self, 0, self);
  struct Case {
    PS2Object o;
    CARD limits;
    const char *out;
  } cases[] = {
      {a, MakeLimits(1, 1, 8), "[ 1 2 3 ]"},
      {a, MakeLimits(1, 1, 2), "[ 1 2 ... ]"},
      {a, MakeLimits(0, 1, 8), "[ ... ]"},
      {PI::ArrayCreate(root, 0), MakeLimits(1, 1, 8), "[ ]"},
      {proc, MakeLimits(2, 2, 8), "{ 1 add }"},
      {bound, MakeLimits(2, 2, 8), "{ 1 //add }"},
      {str, MakeLimits(1, 1, 8), "(a\\(\\310)"},
      {longStr, MakeLimits(1, 1, 8), "(xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...)"},
      {d, MakeLimits(1, 1, 8), "<< /a 1 >>"},
      {d, MakeLimits(1, 1, 0), "<<...>>"},
      {PI::DictCreate(root, 1), MakeLimits(1, 1, 8), "<<>>"},
      {PI::StringSetAccess(str, noAccess), MakeLimits(1, 1, 8), "(?" "?)"},
      {PI::ArraySetAccess(a, noAccess), MakeLimits(1, 1, 8), "[ ?? ]"},
      {self, MakeLimits(3, 1, 8), "[ [ [ [ ... ] ] ] ]"},
      {PS2Object{}, MakeLimits(1, 1, 8), "NIL??"},
      {nullObject, 0, "null"},
      {markObject, 0, "--mark--"},
      {trueObject, 0, "true"},
      {PI::ObjectFromInt(-17), 0, "-17"},
      {PI::ObjectFromReal(2.5f), 0, "2.5"},
      {PI::NameFromText(root, Text("lit")), 0, "/lit"},
      {MakeObject(MakeHeader(saveType, vmGlobal), 3), 0, "--save#3--"},
      {MakeObject(MakeHeader(fileType, vmLocal), 2, nullptr), 0, "--file?--"},
      {MakeObject(MakeHeader(fileType, vmLocal), 1, root), 0, "--file?" "?--"},
      {PI::GStateCreate(root), 0, "??"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, Print(c.o, c.limits));
}


TEST(PS2Conversions, NumbersToText) {
  PS2Root root = PS2Test::BareRoot();
  // The longest result below is the 32 binary digits of -1, so 40 characters are enough for each
  // conversion that should succeed.
  PS2Object dest = PI::StringCreate(root, 40);
  auto real = [&](REAL r) { return PS2Test::S(PI::RopeFromString(PI::StringFromReal(root, dest, r))); };
  // Reals carry six significant digits: 123456 still fits and gains .0, while 1234567 is rounded
  // and takes an exponent. 999999.5 rounds up to a seventh digit and so becomes 1e+06. Negative
  // zero loses its sign.
  struct {
    REAL r;
    const char *text;
  } reals[] = {{1, "1.0"},          {100, "100.0"},       {12.5f, "12.5"},    {123456, "123456.0"},
               {1234567, "1.23457e+06"}, {1e10f, "1e+10"}, {0.001f, "0.001"},  {0.0001f, "0.0001"},
               {0.00001f, "1e-05"}, {-2.5f, "-2.5"},       {0.0f, "0.0"},      {-0.0f, "0.0"},
               {999999.5f, "1e+06"}, {INFINITY, "Infinity.0"}};
  for (auto &c : reals) EXPECT_EQ(c.text, real(c.r)) << c.r;
  auto num = [&](INT v, INT radix) { return PS2Test::S(PI::RopeFromString(PI::StringFromInt(root, dest, v, radix))); };
  EXPECT_EQ("FF", num(255, 16));
  EXPECT_EQ("-255", num(-255, 10));
  // In radix 2 and 16 a negative number is written as its 32-bit pattern, so -1 gives 32 ones or
  // eight Fs. Radix 10 keeps the sign, down to the smallest INT.
  EXPECT_EQ(std::string(32, '1'), num(-1, 2));
  EXPECT_EQ("FFFFFFFF", num(-1, 16));
  EXPECT_EQ("-2147483648", num(INT32_MIN, 10));
  EXPECT_EQ("0", num(0, 10));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::StringFromInt(root, dest, 1, 37); }));
  // 255 needs three characters and the string has room for two, which raises rangecheck and not a
  // cut result.
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::StringFromInt(root, PI::StringCreate(root, 2), 255, 10); }));
  // Conversion cuts toward zero on both sides, so -3.7 gives -3 and not -4. 3e10 is beyond a
  // 32-bit INT, and 256 is one past the largest character code.
  EXPECT_EQ(3, PI::IntFromReal(3.7f));
  EXPECT_EQ(-3, PI::IntFromReal(-3.7f));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::IntFromReal(3e10f); }));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::CharFromInt(256); }));
  EXPECT_EQ("abc", PS2Test::S(PI::RopeFromString(PI::StringFromName(root, dest, PI::NameFromText(root, Text("abc"))))));
}

TEST(PS2Printer, TheSpyCommandsThroughTheShell) {
  // Commands go by name through the command processor, so the test also covers their registration.
  auto run = [](const char *line) { return CommanderOps::DoCommandRope(Rope::FromCString(line), nullptr, nullptr); };
  CommanderOps::DoCommandRopeResult r = run("PS2DebugWarn");
  EXPECT_EQ(nullptr, r.result);
  EXPECT_NE(nullptr, PS2Debug::GetWarningSpy());
  EXPECT_TRUE(PS2Debug::fontWarnings.load());
  run("PS2DebugToken");
  run("PS2DebugError");
  run("PS2DebugDecryption");
  EXPECT_NE(nullptr, PS2Debug::GetTokenSpy());
  EXPECT_NE(nullptr, PS2Debug::GetErrorSpy());
  EXPECT_NE(nullptr, PS2Debug::GetDecryptionSpy());
  // The spies are process-wide, so this command ends the test with all four cleared. It must also
  // reset fontWarnings, which PS2DebugWarn set together with the warning spy.
  r = run("PS2DebugNone");
  EXPECT_EQ(nullptr, r.result);
  EXPECT_EQ(nullptr, PS2Debug::GetTokenSpy());
  EXPECT_EQ(nullptr, PS2Debug::GetErrorSpy());
  EXPECT_EQ(nullptr, PS2Debug::GetWarningSpy());
  EXPECT_EQ(nullptr, PS2Debug::GetDecryptionSpy());
  EXPECT_FALSE(PS2Debug::fontWarnings.load());
}

}  // namespace
