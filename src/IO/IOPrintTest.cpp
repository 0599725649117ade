// Formatted and default printing, and the text forms they rest on.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Convert.h"
#include "IO.h"

namespace {

using IO::Value;

// Copies by length and not up to a NUL, so control bytes in the output can be compared too.
std::string Str(Rope::ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// Stops at the first NUL, as C strings do; RB is the one for contents that may hold one.
Rope::ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
Rope::ROPE RB(const std::string &s) {  // any bytes, NUL included
  Rope::REFTEXT t = RefText::New(INT(s.size()));
  for (char c : s) t->text[t->length++] = c;
  return Rope::FromRefText(t);
}
// Boxes an INT behind a reference, which the percent directives look through and Put does not.
Value RefTo(INT i) { return IO::refAny(ZM::New<INT>(i)); }

// One row of the table: the format, the values given to PutFL in order, and the exact output.
struct Case {
  const char *format;
  std::vector<Value> values;
  std::string want;
};

// Goes through PutFL and not PutF, so a row may have any number of values and a null among them
// would not be skipped.
std::string PutFLOf(const char *format, const std::vector<Value> &vals) {
  IO::STREAM s = IO::ROS();
  IO::PutFL(s, R(format), vals.data(), INT(vals.size()));
  return Str(IO::RopeFromROS(s, true));
}

TEST(PutF, Directives) {
  // The literal is split in two because a hex escape takes in every hex digit after it: "\x01A"
  // would be the single character 0x1A.
  Rope::ROPE ctl = RB(std::string("\x01" "A"));
  // Rows wanting ##### check faults that the default error procedure marks in the output. They
  // cover infinities, wrong kinds, unbound letters, stray flags, and too few or too many values.
  // The other rows fix the layout, for instance that %05d pads in front of the minus sign while
  // %08.2f pads with spaces.
  const Case cases[] = {
      {"x=%d y=%d", {IO::int_(1), IO::int_(2)}, "x=1 y=2"},
      {"%5d", {IO::int_(42)}, "   42"},
      {"%-5d|", {IO::int_(42)}, "42   |"},
      {"%05d", {IO::int_(42)}, "00042"},
      {"%05d", {IO::int_(-12)}, "00-12"},
      {"%x", {IO::int_(255)}, "FF"},
      {"%b", {IO::int_(8)}, "10"},
      {"%2d", {IO::int_(12345)}, "12345"},
      {"%d", {IO::real(2.5f)}, "3"},
      {"%x", {IO::real(255.0f)}, "FF"},
      {"%d", {IO::real(-3e9f)}, "-3000000000"},
      {"%d", {IO::real(INFINITY)}, "#####"},
      {"%d", {IO::dint(-9223372036854775807LL - 1)}, "-9223372036854775808"},
      {"%x", {IO::dcard(0xFFFFFFFFFFFFFFFFull)}, "FFFFFFFFFFFFFFFF"},
      {"%d", {IO::dreal(-1e12)}, "-1000000000000"},
      {"%d", {IO::boolean(true)}, "1"},
      {"%d", {IO::character('A')}, "65"},
      {"%d", {IO::card(4294967295u)}, "4294967295"},
      {"%%", {}, "%"},
      {"100%% of %g", {IO::int_(7)}, "100% of 7"},
      {"%D %G", {IO::int_(1), IO::int_(2)}, "1 2"},
      {"", {IO::int_(1), IO::int_(2), IO::int_(3)}, "123"},
      {"plain", {IO::int_(1)}, "plain#####"},
      {"%d and %d items", {IO::int_(1)}, "1 and #####"},
      {"%d", {IO::rope(R("abc"))}, "#####"},
      {"%z", {IO::int_(1)}, "#####"},
      {"%+d", {IO::int_(1)}, "#####"},
      {"a%5%b", {IO::int_(1)}, "a#####b"},
      {"a%5", {IO::int_(1)}, "a#####"},
      {"%s|", {IO::rope(ctl)}, "\x01" "A|"},
      {"%h", {IO::rope(ctl)}, "^AA"},
      {"%h", {IO::character(0)}, "^@"},
      {"%q", {IO::rope(RB("\"\\\n\xc8\r"))}, "\\\"\\\\\\n\\310\\015"},
      {"%q", {IO::character('\t')}, "\\t"},
      {"%q", {IO::int_(1)}, "#####"},
      {"%r", {IO::int_(3725)}, "01:02:05"},
      {"%r", {IO::int_(-61)}, "-00:01:01"},
      {"%r", {IO::int_(360000)}, "100:00:00"},
      {"%10r|", {IO::card(61)}, "  00:01:01|"},
      {"%r", {IO::card(3000000000u)}, "#####"},
      {"%r", {IO::rope(R("x"))}, "#####"},
      {"%f", {IO::real(3.14159f)}, "3.14"},
      {"%.3f", {IO::real(3.14159f)}, "3.142"},
      {"%8.2f|", {IO::real(3.14159f)}, "    3.14|"},
      {"%-8.2f|", {IO::real(3.14159f)}, "3.14    |"},
      {"%08.2f", {IO::real(3.14159f)}, "    3.14"},
      {"%5f", {IO::int_(1)}, "!!!!!"},
      {"%f|", {IO::int_(1)}, "|"},
      {"%e", {IO::real(1234.5f)}, "1.2e+3"},
      {"%.3e", {IO::real(1234.5f)}, "1.23e+3"},
      {"%g", {IO::real(3.14f)}, "3.14"},
      {"%g", {IO::dreal(1.5)}, "0.150000000000000e1"},
      {"%g %g", {IO::boolean(false), IO::character('c')}, "FALSE c"},
      {"%g", {IO::card(8)}, "8"},
      {"%5s|%-4g|", {IO::rope(R("ab")), IO::text(nullptr)}, "   ab|    |"},
      {"%g %d", {RefTo(5), RefTo(5)}, "5 5"},
      {"%g", {IO::refAny(nullptr)}, "[REF: 0B]"},
      {"%g", {IO::refAny(R("rope"))}, "rope"},
      {"%l", {IO::rope(R("b"))}, ""},
      {"%l", {IO::int_(1)}, "#####"},
      {"%t", {IO::rope(R("x"))}, "#####"},
      {"%t", {IO::int_(-5)}, "#####"},
  };
  // The format is added to the message because the rows share one line and could not be told apart
  // in a failure.
  for (const Case &c : cases) EXPECT_EQ(c.want, PutFLOf(c.format, c.values)) << c.format;
  // precision is capped at 9 digits after the point
  std::string f12 = PutFLOf("%.12f", {IO::real(3.14159f)});
  // Eleven characters are the 3, the point and nine digits, although the format asks for twelve.
  EXPECT_EQ(11u, f12.size()) << f12;
  // Only the leading digits are compared, since 3.14159 has no exact REAL form and the later
  // digits show the nearest value instead.
  EXPECT_EQ("3.14159", f12.substr(0, 7));
}

TEST(PutF, SkipsNullArgumentsButPutFLUsesThem) {
  // The null between the two integers takes no directive, so 2 goes to the second %g.
  EXPECT_EQ("1 2", Str(IO::PutFR(R("%g %g"), IO::int_(1), Value{}, IO::int_(2))));
  // Here the null does use up the second directive, which becomes the error mark, and 3 still
  // lands on the third.
  EXPECT_EQ("1 ##### 3", PutFLOf("%g %g %g", {IO::int_(1), Value{}, IO::int_(3)}));
  EXPECT_EQ("[7]", Str(IO::PutFR1(R("[%g]"), IO::int_(7))));
  EXPECT_EQ("a7", Str(IO::PutFLR(R("%g%g"), {IO::rope(R("a")), IO::int_(7)})));
}

TEST(Put, DefaultForms) {
  // Default printing puts nothing between the values.
  EXPECT_EQ("1TRUEx", Str(IO::PutR(IO::int_(1), IO::boolean(true), IO::character('x'))));
  EXPECT_EQ("0.150000000000000e1", Str(IO::PutR1(IO::dreal(1.5))));
  EXPECT_EQ("-5ab", Str(IO::PutLR({IO::dint(-5), IO::rope(R("a")), IO::atom(Atom::MakeAtom(R("b")))})));
  EXPECT_EQ("[REF: 0B]", Str(IO::PutR1(IO::refAny(nullptr))));
  Rope::REFTEXT t = RefText::New(8);
  // Filling the text by hand must also raise its length, as printing goes by length and not by a
  // terminator.
  for (char c : std::string("txt")) t->text[t->length++] = c;
  EXPECT_EQ("txt", Str(IO::PutR1(IO::text(t))));
  Rope::REFTEXT u = RefText::New(8);
  // Here the escape ends by itself, because x is not a hex digit.
  for (char c : std::string("\x01xt")) u->text[u->length++] = c;
  // The second text is passed as a plain reference, so the caret form shows that it was recognised
  // by the type of its referent.
  EXPECT_EQ("  txt|^Axt", Str(IO::PutFR(R("%5g|%h"), IO::text(t), IO::refAny(u))));
  // Put prints a REF as a REF, without looking at its referent.
  std::string ref = Str(IO::PutR1(RefTo(5)));
  // The address differs from run to run, so only the frame and the octal radix letter are
  // compared.
  EXPECT_EQ("[REF: ", ref.substr(0, 6));
  EXPECT_EQ("B]", ref.substr(ref.size() - 2));
}

// A letter that records what it was handed.
std::string seen;
// Notes the letter, the format index and the number of the value's kind, then writes one star,
// paying no heed to the width.
void Recorder(IO::STREAM s, Value v, IOUtils::FormatRef f, CHAR c) {
  seen = std::string(1, c) + ":" + std::to_string(f.index) + ":" + std::to_string(CARD(v.kind));
  IO::PutChar(s, '*');
}
// Writes nothing to the stream, so the looks show up only in the record and not in the output.
void LooksSink(IO::STREAM, Value v, IOUtils::FormatRef, CHAR) { seen = "looks " + Str(v.rope); }

// Runs f and returns the code of the IO error it raised, or 255 if it raised none. Any other kind
// of error is rejected and passes on to the test.
IO::ErrorCode CodeOf(std::function<void()> f) {
  IO::ErrorCode ec = IO::ErrorCode(255);
  ZM::Catch([&] { f(); },
             [&](const ZM::Raised &r) {
               if (auto *a = r.ArgsOf(IO::Error)) {
                 ec = a->ec;
                 return ZM::UnwindWith(1);
               }
               return ZM::Reject();
             });
  return ec;
}

TEST(PFTables, PerStreamTablesAndErrorProcs) {
  IO::STREAM s = IO::ROS();
  // A new stream has no table of its own, so null comes back although the default table is in
  // force.
  EXPECT_EQ(nullptr, IOUtils::SetPFProcs(s, nullptr));
  IOUtils::PFProcsRecord t = IOUtils::CopyPFProcs(s);
  // The null result shows that z was unbound in the copied default. The upper-case letter goes
  // into the same slot as the lower-case one.
  EXPECT_EQ(nullptr, IOUtils::SetPFCodeProc(t, 'Z', &Recorder));
  EXPECT_EQ(nullptr, IOUtils::SetPFProcs(s, t));
  // Getting t back shows that the stream keeps the record itself and not a copy, so the later
  // changes to t take effect without setting it again.
  EXPECT_EQ(t, IOUtils::SetPFProcs(s, t));
  IO::PutF(s, R("<%-3Z>%y"), IO::int_(1), IO::int_(2));
  // In <%-3Z> the percent sign is at index 1, so the procedure gets index 2, where the flag
  // stands. The letter arrives in lower case.
  EXPECT_EQ("z:2:5", seen);
  IOUtils::SetPFErrorProc(t, &IOUtils::PFErrorNoop);
  IO::PutF(s, R("%d"), IO::rope(R("no")));
  // The stream is not closed by this read, as it is printed to again below.
  EXPECT_EQ("<*>#####", Str(IO::RopeFromROS(s, false)));  // the noop drops the second fault
  IOUtils::SetPFErrorProc(t, &IOUtils::PFErrorError);
  // The error procedure is called outside the catch around the letter, so the error it raises
  // arrives here with its code unchanged.
  EXPECT_EQ(IO::PFWrongValueKind, CodeOf([&] { IO::PutF(s, R("%d"), IO::rope(R("no"))); }));
  // the default table is unchanged
  EXPECT_EQ("#####", Str(IO::PutFR1(R("%y"), IO::int_(1))));
  EXPECT_EQ(IO::PFInvalidCode, CodeOf([&] { IOUtils::SetPFCodeProc(t, '1', &Recorder); }));
  EXPECT_EQ(IO::PFInvalidPFProcs, CodeOf([&] { IOUtils::SetPFCodeProc(nullptr, 'a', &Recorder); }));
  // Both arguments are bad, and the error for the missing record wins because it is tested first.
  EXPECT_EQ(IO::PFInvalidPFProcs, CodeOf([&] { IOUtils::SetPFCodeProc(nullptr, '1', &Recorder); }));
  EXPECT_EQ(IO::PFInvalidCode, CodeOf([&] { IOUtils::SetDefaultPFCodeProc('%', &Recorder); }));
  // other errors of a letter reach the caller
  IO::STREAM closed = IO::ROS();
  IO::Close(closed);
  // StreamClosed lies outside the range of conversion faults, so it is passed on and not turned
  // into pound signs.
  EXPECT_EQ(IO::StreamClosed, CodeOf([&] { IO::PutF1(closed, R("%d"), IO::int_(1)); }));
}

TEST(PFTables, LooksGoToTheFirstBackingStreamThatTakesThem) {
  IO::STREAM inner = IO::ROS();
  IOUtils::PFProcsRecord t = IOUtils::CopyPFProcs(nullptr);
  // Only the inner stream gets this procedure. The outer one keeps the default for l, which
  // searches its backing streams.
  IOUtils::SetPFCodeProc(t, 'l', &LooksSink);
  IOUtils::SetPFProcs(inner, t);
  IO::STREAM outer = IO::CreateStream(IO::CreateStreamProcs({.variety = IO::StreamVariety::output,
                                                             .klass = Atom::MakeAtom(R("Layer"))}),
                                      nullptr, inner);
  seen.clear();
  // The directive ends at its first letter, so %l takes the rope and the b after it is plain text.
  IO::PutF(outer, R("a%lb"), IO::rope(R("bi")));
  EXPECT_EQ("looks bi", seen);
  // The looks themselves add no characters; only the literal a and b come through the outer
  // stream.
  EXPECT_EQ("ab", Str(IO::RopeFromROS(inner, false)));
}

TEST(Convert, RealForms) {
  // The lambdas start from a text of 8 characters, shorter than several of the results, so the
  // appends must grow it and their return value is the one to read.
  auto F = [](REAL r, INT p) {
    Rope::REFTEXT t = Convert::AppendF(RefText::New(8), r, p);
    return std::string(t->text, t->length);
  };
  auto E = [](REAL r, INT p) {
    Rope::REFTEXT t = Convert::AppendE(RefText::New(8), r, p);
    return std::string(t->text, t->length);
  };
  auto G = [](REAL r, INT p) {
    Rope::REFTEXT t = Convert::AppendG(RefText::New(8), r, p);
    return std::string(t->text, t->length);
  };
  EXPECT_EQ("3.14", F(3.14159f, 2));
  EXPECT_EQ("0.063", F(0.0625f, 3));
  EXPECT_EQ("0.0000", F(0.00004f, 4));
  // A value that rounds to zero loses its minus sign.
  EXPECT_EQ("0.00", F(-0.004f, 2));
  // Halves round away from zero: 2.5 gives 3, and further down -2.5 gives -3 and 0.125 gives 0.13.
  EXPECT_EQ("3", F(2.5f, 0));
  EXPECT_EQ("150000000000.00", F(1.5e11f, 2));
  EXPECT_EQ("0.05", F(0.05f, 2));
  EXPECT_EQ("0.000", F(0.0f, 3));
  EXPECT_EQ("1", F(1.0f, 0));
  EXPECT_EQ("-3", F(-2.5f, 0));
  EXPECT_EQ("0.13", F(0.125f, 2));
  EXPECT_EQ("+Inf", F(INFINITY, 2));
  // A NaN is drawn as stars in the shape of the number asked for, here two places after the point.
  EXPECT_EQ("*.**", F(NAN, 2));
  // In the E form the precision counts all the digits, so 3 gives 1.23 and not 1.235. With 1, the
  // point stays with nothing after it, as in 5.e+0.
  EXPECT_EQ("1.23e+3", E(1234.5f, 3));
  EXPECT_EQ("1.2e-4", E(0.00012f, 2));
  EXPECT_EQ("0.0", E(0.0f, 3));
  EXPECT_EQ("5.e+0", E(5.0f, 1));
  EXPECT_EQ("-1.2e+2", E(-123.0f, 2));
  EXPECT_EQ("3.14", G(3.14f, 7));
  EXPECT_EQ("0.5", G(0.5f, 7));
  EXPECT_EQ("100.0", G(100.0f, 7));
  // Seven digits still fit the plain form with precision 7; the eight of the next value switch it
  // to the E form, rounded to 1.234568e+7.
  EXPECT_EQ("1234567.0", G(1234567.0f, 7));
  EXPECT_EQ("1.234568e+7", G(12345678.0f, 7));
  EXPECT_EQ("1.234e-5", G(0.00001234f, 7));
  EXPECT_EQ("1.0", G(1.0f, 7));
  EXPECT_EQ("0.1", G(0.1f, 7));
  EXPECT_EQ("1.234568e+8", G(123456789.0f, 7));
  EXPECT_EQ("9.536743e-7", G(0.00000095367431640625f, 7));
  EXPECT_EQ("1.2e-4", G(0.0001220703125f, 1));  // at least two digits in the E form
  EXPECT_EQ("-2.5", G(-2.5f, 7));
  auto D = [](DREAL d, INT p) {
    Rope::REFTEXT t = Convert::AppendDReal(RefText::New(8), d, p);
    return std::string(t->text, t->length);
  };
  EXPECT_EQ("0.0", D(0.0, 15));
  // This form puts all the digits after the point: -1.5 with three digits is -0.150 times ten to
  // the first.
  EXPECT_EQ("-0.150e1", D(-1.5, 3));
}

TEST(Convert, WholeNumbersAndAtoms) {
  auto I = [](INT v, INT base, BOOL radix) {
    Rope::REFTEXT t = Convert::AppendInt(RefText::New(8), v, base, radix);
    return std::string(t->text, t->length);
  };
  // The radix letter is H for base 16 and B for base 8, and base 10 gets none. The sign stands
  // before the digits.
  EXPECT_EQ("-FFH", I(-255, 16, true));
  EXPECT_EQ("10B", I(8, 8, true));
  EXPECT_EQ("8", I(8, 10, true));
  EXPECT_EQ("0", I(0, 2, false));
  // Written as a difference because 2147483648 does not fit in an INT before the minus is applied.
  EXPECT_EQ("-2147483648", I(-2147483647 - 1, 10, false));
  EXPECT_TRUE(ZM::Catches(Convert::Error, [&] { I(255, 37, false); }));
  // Base 2 works without a radix letter, as the 0 above shows, but there is none to show for it,
  // so asking for one raises an error.
  EXPECT_TRUE(ZM::Catches(Convert::Error, [&] { I(255, 2, true); }));
  // The value is 2^32, the first that needs more than 32 bits.
  Rope::REFTEXT t = Convert::AppendDCard(RefText::New(8), 0x100000000ull, 16, true);
  EXPECT_EQ("100000000H", std::string(t->text, t->length));
  EXPECT_EQ("<NIL>", Str(Convert::RopeFromAtom(nullptr)));
  EXPECT_EQ("$a1", Str(Convert::RopeFromAtom(Atom::MakeAtom(R("a1")), true)));
  // The form with the dollar sign must read back as an atom, and a name starting with a digit is
  // refused.
  EXPECT_TRUE(ZM::Catches(Convert::Error, [&] { Convert::RopeFromAtom(Atom::MakeAtom(R("1x")), true); }));
}

TEST(Convert, TimeForms) {
  BasicTime::Unpacked u;
  u.year = 1999;
  // Months count from 0, so this is January. Weekdays do too, with 0 for Monday, so the 1 below is
  // Tuesday.
  u.month = 0;
  u.day = 5;
  u.hour = 13;
  u.minute = 45;
  u.second = 7;
  u.weekday = 1;
  // The two precisions name the largest and the smallest unit to print, as in hours to minutes for
  // 1:45 pm.
  auto T = [&](Convert::TimePrecision a, Convert::TimePrecision b, BOOL dow, BOOL ampm) {
    Rope::REFTEXT t = Convert::AppendUnpackedTime(RefText::New(8), u, a, b, dow, ampm, false);
    return std::string(t->text, t->length);
  };
  EXPECT_EQ("January 5, 1999 1:45:07 pm", T(Convert::years, Convert::seconds, false, true));
  EXPECT_EQ("January 5, 1999", T(Convert::years, Convert::days, false, false));
  EXPECT_EQ("1:45 pm", T(Convert::hours, Convert::minutes, false, true));
  EXPECT_EQ("Tuesday, 5", T(Convert::days, Convert::days, true, false));
  u.hour = 0;
  u.minute = 30;
  // The hour after midnight is written as 0 and not as 12, whereas noon below stays 12.
  EXPECT_EQ("0:30 am", T(Convert::hours, Convert::minutes, false, true));
  u.hour = 12;
  u.minute = 5;
  EXPECT_EQ("12:05 pm", T(Convert::hours, Convert::minutes, false, true));
  // 5 January 1999 21:45:07 GMT
  BasicTime::Unpacked g = u;
  // The seconds are not set again, so the 7 from u carries over into the expected 21:45:07.
  g.hour = 21;
  g.minute = 45;
  g.zone = BasicTime::kGMTZone;
  g.dst = BasicTime::kDSTNo;
  BasicTime::GMT when = BasicTime::Pack(g);
  // The last argument asks for universal time, which keeps the expected text the same in whatever
  // zone the test runs.
  Rope::REFTEXT t = Convert::AppendTimeRFC822(RefText::New(8), when, true, false, true);
  EXPECT_EQ("05 Jan 99 21:45:07 UT", std::string(t->text, t->length));
  t = Convert::AppendTimeRFC822(RefText::New(8), when, false, true, true);
  EXPECT_EQ("Tue, 05 Jan 99 21:45 UT", std::string(t->text, t->length));
  // %t and %u print something of the time, never the fault mark
  std::string tt = Str(IO::PutFR(R("%t|%u"), IO::time(when), IO::int_(100)));
  EXPECT_EQ(std::string::npos, tt.find("#####")) << tt;
}

}  // namespace

#include "IOErrorFormatting.h"

namespace {

TEST(IOErrorFormatting, CodesAndLines) {
  // Some codes are shown by number and others, like StreamClosed, by name.
  EXPECT_EQ("code 8", Str(IOErrorFormatting::RopeFromErrorCode(IO::NumberOverflow)));
  EXPECT_EQ("code 13", Str(IOErrorFormatting::RopeFromErrorCode(IO::PFWrongValueKind)));
  EXPECT_EQ("StreamClosed", Str(IOErrorFormatting::RopeFromErrorCode(IO::StreamClosed)));
  EXPECT_EQ("IO.Error[StreamClosed]", Str(IOErrorFormatting::FormatError(IO::StreamClosed, nullptr, nullptr)));
  EXPECT_EQ("IO.Error[StreamClosed]", Str(IOErrorFormatting::FormatError(IO::StreamClosed, nullptr, R(""))));
  // The details list mixes an atom and a rope; both are printed bare, joined by a slash, in
  // brackets after the message.
  List::LIST l = ZM::New<List::Cell>();
  l->first = Atom::MakeAtom(R("a"));
  l->rest = ZM::New<List::Cell>();
  l->rest->first = R("b");
  EXPECT_EQ("IO.Error[Failure: broken (a/b)]", Str(IOErrorFormatting::FormatError(IO::Failure, l, R("broken"))));
}

}  // namespace
