// Binary tokens and binary object sequences: the documented byte cases, the
// malformed ones by error name, number strings and fixed-point numbers, the
// file path against the string path, and random well-formed tokens and
// sequences against Ghostscript's token operator.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Scanner.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "RefText.h"

namespace {

using namespace PS2Prelude;
using PS2Test::Canon;

// Takes ints so that values above 127 can be listed, and appends one by one so that zero bytes
// stay in the string.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}
// The size is passed along because token bytes may contain zeros, which would end a C string
// early.
PS2Object Str(PS2Root root, const std::string &t) {
  return PI::StringCreateFromChars(root, t.data(), static_cast<CARD>(t.size()));
}
// Builds the text behind a stream. The length field has 16 bits, so the bytes must number at most
// 65535.
Rope::REFTEXT Text(const std::string &t) {
  Rope::REFTEXT x = RefText::New(static_cast<INT>(t.size()));
  if (!t.empty()) std::memcpy(x->text, t.data(), t.size());
  x->length = static_cast<uint16_t>(t.size());
  return x;
}
// The format sits in the top 4 bits of the word for save level 0; the mask keeps the lower 28.
// Format 1 sets 0x10000000.
void SetFormat(PS2Root root, CARD f) { root->objectFormats[0] = (root->objectFormats[0] & 0x0FFFFFFFu) | f << 28; }

// The kept instance (the fixture's memory is not scanned by the collector).
PS2Root volatile kept;

struct BinaryTokens : ::testing::Test {
  PS2Root root;
  void SetUp() override {
    root = PS2Test::LanguageRoot();
    kept = root;
    // Format 1 turns on binary tokens. It is set for each test, since with format 0 the same bytes
    // would be read as names.
    SetFormat(root, 1);
  }
  // The first token of the bytes: its canonical form and the rest's length,
  // or "E" and the error.
  std::string Token(const std::string &bytes, CARD *rest = nullptr) {
    // Errors come back as text, so one comparison covers results and failures. On an error rest
    // keeps the value the caller gave it.
    std::string out;
    ZM::Outcome<void> o = ZM::Catch(
        [&] {
          PI::StringTokenResult r = PI::StringToken(root, Str(root, bytes));
          out = r.found ? Canon(r.token) : "none";
          if (rest != nullptr) *rest = Length(r.post);
        },
        [&](const ZM::Raised &r) {
          // An exception without a PostScript error code is rejected here and travels on, so it
          // cannot pass for an expected answer.
          if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
            out = std::string("E") + ErrorName(*c);
            return ZM::UnwindWith(1);
          }
          return ZM::Reject();
        });
    (void)o;
    return out;
  }
  // The same through a file's stream.
  std::string FileTokenOf(const std::string &bytes) {
    std::string out;
    ZM::Catch(
        [&] {
          // Wraps the bytes in a text stream, which takes the stream branches of Reader instead of
          // the string ones.
          PS2Object f = PI::FileFromStream(root, false, IO::TIS(Text(bytes)), nullptr, false);
          PS2Object t = PI::FileToken(root, f, false);
          out = IsNil(t) ? "none" : Canon(t);
        },
        [&](const ZM::Raised &r) {
          if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
            out = std::string("E") + ErrorName(*c);
            return ZM::UnwindWith(1);
          }
          return ZM::Reject();
        });
    return out;
  }
  // Installs the table that tokens 145 and 146 and names of length -1 look up. The position in the
  // vector is the index, and an empty string leaves a null entry.
  void SystemNames(const std::vector<std::string> &names) {
    PS2Object a = PI::ArrayCreate(root, static_cast<CARD>(names.size()));
    for (CARD i = 0; i < names.size(); i++)
      PI::ArrayPut(root, a, i, names[i].empty() ? nullObject : PI::CvLit(PI::NameFromChars(root, names[i].data(), static_cast<CARD>(names[i].size()))));
    PI::DictPutText(root, root->systemDict, Text("systemnames"), a);
  }
};

// In the canonical forms i, r and b precede integers, reals and booleans; s, l and x precede the
// hex bytes of strings, literal names and executable names; o is an operator, n null and m a mark.
// Arrays are written a or p (executable) with their length, then the elements and e.
TEST_F(BinaryTokens, DocumentedCases) {
  SystemNames({"abs", "add", "aload"});
  struct Case {
    std::string bytes, canon;
  } cases[] = {
      {B({132, 0, 0, 1, 0}), "i256"},
      {B({133, 0, 1, 0, 0}), "i256"},
      {B({134, 255, 255}), "i-1"},
      {B({135, 255, 127}), "i32767"},
      {B({136, 128}), "i-128"},
      {B({137, 16, 0, 1, 128, 0}), "r1.5"},
      {B({137, 144, 0, 128, 1, 0}), "r1.5"},
      {B({137, 32, 255, 255}), "i-1"},
      {B({137, 33, 0, 3}), "r1.5"},
      {B({137, 0, 128, 0, 0, 0}), "i-2147483648"},
      {B({138, 63, 192, 0, 0}), "r1.5"},
      {B({139, 0, 0, 192, 63}), "r1.5"},
      // native: the host's byte order
      {PS2Interpreter::HostLowOrderFirst() ? B({140, 0, 0, 192, 63}) : B({140, 63, 192, 0, 0}), "r1.5"},
      {B({141, 0}), "bfalse"},
      {B({141, 2}), "btrue"},
      {B({142, 0}), "s"},
      {B({142, 2, 'h', 'i'}), "s6869"},
      {B({143, 0, 1, 'x'}), "s78"},
      {B({144, 1, 0, 'x'}), "s78"},
      {B({145, 1}), "l616464"},
      {B({146, 2}), "x616c6f6164"},
      {B({149, 32, 0, 2, 0, 1, 0, 2}), "a2 i1 i2 e"},
      {B({149, 160, 2, 0, 1, 0, 2, 0}), "a2 i1 i2 e"},
      {B({149, 200, 0, 0}), "a0 e"},  // no number read: the representation is never looked at
      {B({149, 48, 0, 1, 63, 192, 0, 0}), "a1 r1.5 e"},
      {B({149, 1, 0, 1, 0, 0, 0, 3}), "a1 r1.5 e"},
      // sequences
      {B({128, 1, 0, 12, 1, 0, 0, 0, 0, 0, 0, 5}), "p1 i5 e"},
      {B({129, 1, 12, 0, 1, 0, 0, 0, 5, 0, 0, 0}), "p1 i5 e"},
      {B({128, 0, 0, 1, 0, 0, 0, 16, 1, 0, 0, 0, 0, 0, 0, 5}), "p1 i5 e"},
      {B({128, 1, 0, 15, 5, 0, 0, 3, 0, 0, 0, 8, 'a', 'b', 'c'}), "p1 s616263 e"},
      {B({128, 1, 0, 14, 131, 0, 0, 2, 0, 0, 0, 8, 'a', 'b'}), "p1 x6162 e"},
      {B({128, 1, 0, 12, 3, 0, 255, 255, 0, 0, 0, 0}), "p1 l616273 e"},
      {B({128, 1, 0, 12, 6, 0, 255, 255, 0, 0, 0, 1}), "p1 oadd e"},
      {B({128, 1, 0, 15, 6, 0, 0, 3, 0, 0, 0, 8, 'a', 'd', 'd'}), "p1 oadd e"},
      {B({128, 1, 0, 12, 2, 0, 0, 16, 0, 1, 128, 0}), "p1 r1.5 e"},
      {B({130, 1, 0, 12, 2, 0, 0, 0, 63, 192, 0, 0}), "p1 r1.5 e"},
      {B({131, 1, 12, 0, 2, 0, 0, 0, 0, 0, 192, 63}), "p1 r1.5 e"},
      {B({128, 2, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}), "p2 n m e"},
      {B({128, 1, 0, 12, 4, 0, 0, 0, 0, 0, 0, 7}), "p1 btrue e"},
      // an executable array of two integers, and nested arrays breadth first
      {B({128, 1, 0, 28, 137, 0, 0, 2, 0, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 2}), "p1 p2 i1 i2 e e"},
      {B({128, 1, 0, 60, 9, 0, 0, 2, 0, 0, 0, 8, 9, 0, 0, 2, 0, 0, 0, 24, 9, 0, 0, 1, 0, 0, 0, 40, 1, 0, 0, 0,
          0, 0, 0, 1, 9, 0, 0, 1, 0, 0, 0, 48, 1, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 2}),
       "p1 a2 a2 i1 a1 i2 e e a1 i3 e e e"},
      // a gap between texts is skipped, and so is the rest of the area
      {B({128, 2, 0, 26, 5, 0, 0, 1, 0, 0, 0, 16, 5, 0, 0, 1, 0, 0, 0, 19, 'a', '-', '-', 'b', '-', '-'}),
       "p2 s61 s62 e"},
  };
  for (const Case &c : cases) {
    // A value no case expects, so a token that fails to set the rest is noticed.
    CARD rest = 99;
    // The extra " x" gives the scanner something to leave behind; a token that reads too far or
    // stops too soon changes the rest of 2 bytes.
    EXPECT_EQ(c.canon, Token(c.bytes + " x", &rest)) << PS2Test::Hex(c.bytes);
    EXPECT_EQ(2u, rest) << PS2Test::Hex(c.bytes);  // the token ends where its bytes end
    // Here nothing follows the token, so the stream ends exactly where the token does and a read
    // beyond it would raise an error.
    EXPECT_EQ(c.canon, FileTokenOf(c.bytes)) << PS2Test::Hex(c.bytes);
  }
}

// Entry 1 of the table is empty on purpose, for the cases that hit a null entry. The expected name
// tells which check answered: syntaxerror for the layout, undefined or rangecheck for the lookups.
TEST_F(BinaryTokens, MalformedCases) {
  SystemNames({"abs", "", "aload"});
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {B({132, 0, 0}), "Esyntaxerror"},  // the input ends inside the token
      {B({137, 48, 0, 0, 0, 0}), "Esyntaxerror"},
      {B({137, 177, 0, 0, 0, 0}), "Esyntaxerror"},
      {B({149, 50, 0, 1, 0, 0, 0, 0}), "Esyntaxerror"},
      {B({142, 3, 'a'}), "Esyntaxerror"},
      {B({145, 3}), "Erangecheck"},
      {B({145, 1}), "Eundefined"},  // a null entry
      {B({128, 1, 0, 12, 1, 0, 0, 0, 0, 0}), "Esyntaxerror"},
      {B({128, 1, 0, 12, 1, 1, 0, 0, 0, 0, 0, 5}), "Esyntaxerror"},   // second byte not 0
      {B({128, 1, 0, 12, 0, 0, 0, 0, 0, 0, 0, 1}), "Esyntaxerror"},   // null with a value
      {B({128, 1, 0, 12, 1, 0, 0, 1, 0, 0, 0, 1}), "Esyntaxerror"},   // integer with a length
      {B({128, 1, 0, 12, 7, 0, 0, 0, 0, 0, 0, 0}), "Eundefined"},     // type 7
      {B({128, 1, 0, 12, 11, 0, 0, 0, 0, 0, 0, 0}), "Eundefined"},
      {B({128, 1, 0, 12, 3, 0, 0, 0, 0, 0, 0, 8}), "Esyntaxerror"},   // a name of length 0
      {B({128, 1, 0, 12, 3, 0, 255, 254, 0, 0, 0, 0}), "Esyntaxerror"},
      {B({128, 1, 0, 12, 3, 0, 255, 255, 0, 0, 0, 9}), "Eundefined"},  // beyond the table
      {B({128, 1, 0, 12, 3, 0, 255, 255, 0, 0, 0, 1}), "Eundefined"},  // a null entry
      {B({128, 1, 0, 12, 6, 0, 0, 2, 0, 0, 0, 8, 'q', 'q'}), "Esyntaxerror"},  // text outside the area
      {B({128, 1, 0, 14, 6, 0, 0, 2, 0, 0, 0, 8, 'q', 'q'}), "Eundefined"},    // no definition
      {B({128, 1, 0, 13, 5, 0, 0, 2, 0, 0, 0, 8, 'a'}), "Esyntaxerror"},
      {B({128, 1, 0, 12, 9, 0, 0, 1, 0, 0, 0, 4}), "Esyntaxerror"},             // misaligned
      {B({128, 1, 0, 12, 9, 0, 0, 1, 0, 0, 0, 8}), "Esyntaxerror"},             // beyond the area
      {B({128, 1, 0, 4}), "Esyntaxerror"},                                       // no room for the entry
      {B({128, 1, 0, 3, 1}), "Esyntaxerror"},
      // a gap before an element block
      {B({128, 1, 0, 28, 9, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5}), "Esyntaxerror"},
      // a string's text before an array's element block
      {B({128, 2, 0, 29, 5, 0, 0, 1, 0, 0, 0, 16, 9, 0, 0, 1, 0, 0, 0, 16, 'x', 0, 0, 0, 0, 0, 0, 0, 0}), "Esyntaxerror"},
      // texts out of order
      {B({128, 2, 0, 22, 5, 0, 0, 1, 0, 0, 0, 17, 5, 0, 0, 1, 0, 0, 0, 16, 'a', 'b'}), "Esyntaxerror"},
      // a NaN
      {B({138, 127, 192, 0, 0}), "Eundefinedresult"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.error, Token(c.bytes)) << PS2Test::Hex(c.bytes);
    // For a stream that ends early the error arises by another route than for a string, yet must
    // have the same name.
    EXPECT_EQ(c.error, FileTokenOf(c.bytes)) << PS2Test::Hex(c.bytes);
  }
  // Without the table.
  PI::DictRemove(root, root->systemDict, PI::CvLit(PI::NameFromChars(root, "systemnames", 11)));
  // The lookup finds no table, and SystemName reports that as a typecheck before it looks at the
  // index.
  EXPECT_EQ("Etypecheck", Token(B({145, 0})));
  // The array has the right type but noAccess, so the access check answers before the null entry
  // at index 0 can.
  PI::DictPutText(root, root->systemDict, Text("systemnames"), PI::ArraySetAccess(PI::ArrayCreate(root, 3), noAccess));
  EXPECT_EQ("Einvalidaccess", Token(B({145, 0})));
  // With object format 0 the bytes are name characters.
  SetFormat(root, 0);
  // 132 is 0x84, here an ordinary character that forms an executable name of one byte.
  EXPECT_EQ("x84", Token(B({132})));
}

TEST_F(BinaryTokens, ExecutingASequenceRunsItsObjects) {
  // The scanner hands the executor the executable array, which runs.
  std::string prog = "10 " + B({128, 2, 0, 20, 1, 0, 0, 0, 0, 0, 0, 5, 131, 0, 255, 255, 0, 0, 0, 1});
  // The second object of the sequence is 131, that is type 3 plus the executable bit, with index
  // 1. The table must hold add there before the program runs.
  SystemNames({"abs", "add"});
  // The 10 comes from the text, the 5 and the add from the sequence: 10 + 5 = 15.
  EXPECT_EQ("i15", PS2Test::PsRun(root, prog));
  // Inside a procedure it is one element.
  EXPECT_EQ("p2 i10 p1 i5 e e", PS2Test::PsRun(root, "{10 " + B({128, 1, 0, 12, 1, 0, 0, 0, 0, 0, 0, 5}) + "}"));
}

TEST_F(BinaryTokens, NumberStringsAndFixedPoint) {
  // The lowest integers have no positive counterpart of the same width; 2147483648 / 2^31 and
  // 32768 / 2^15 both have to give -1 exactly.
  EXPECT_EQ(-1.0f, PS2Scanner::FixPoint32(INT32_MIN, 31));
  EXPECT_EQ(-1.0f, PS2Scanner::FixPoint16(-32768, 15));
  EXPECT_EQ(1.5f, PS2Scanner::FixPoint32(98304, 16));
  // 3 with two fraction bits is 3 / 4; the scale is below 4, so the loop of single halvings does
  // the work.
  EXPECT_EQ(0.75f, PS2Scanner::FixPoint16(3, 2));
  // Runs f and returns the bare name of its error, without the E that Token puts in front, or an
  // empty string if nothing was raised.
  auto ErrorOf = [&](auto f) {
    std::string name;
    ZM::Catch([&] { f(); },
              [&](const ZM::Raised &r) {
                if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
                  name = ErrorName(*c);
                  return ZM::UnwindWith(1);
                }
                // This exception carries no PostScript error code, so it is recognised by its
                // identity.
                if (r.Is(PS2Scanner::NumbersExhausted)) {
                  name = "NumbersExhausted";
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    return name;
  };
  // Three bytes are too few for the header, and in the next case the first byte is 148 instead of
  // 149.
  EXPECT_EQ("typecheck", ErrorOf([&] { PS2Scanner::CreateNumberString(Str(root, B({149, 32, 0}))); }));
  EXPECT_EQ("typecheck", ErrorOf([&] { PS2Scanner::CreateNumberString(Str(root, B({148, 32, 0, 0}))); }));
  struct Case {
    std::string bytes;
    std::vector<float> numbers;
  } cases[] = {
      {B({149, 32, 0, 2, 0, 1, 255, 254}), {1.0f, -2.0f}},
      {B({149, 160, 2, 0, 1, 0, 254, 255}), {1.0f, -2.0f}},
      {B({149, 0, 0, 1, 255, 255, 255, 253}), {-3.0f}},
      {B({149, 16, 0, 1, 0, 1, 128, 0}), {1.5f}},
      {B({149, 34, 0, 1, 0, 6}), {1.5f}},
      {B({149, 48, 0, 1, 63, 192, 0, 0}), {1.5f}},
      {B({149, 176, 1, 0, 0, 0, 192, 63}), {1.5f}},
      {B({149, 32, 0, 0}), {}},
  };
  // Asking once more after the listed numbers shows that the count was decoded correctly too. The
  // last case has no numbers, so its first request already ends.
  for (const Case &c : cases) {
    PS2Scanner::NumberString ns = PS2Scanner::CreateNumberString(Str(root, c.bytes));
    for (float f : c.numbers) EXPECT_EQ(f, PS2Scanner::NextNumber(ns)) << PS2Test::Hex(c.bytes);
    EXPECT_EQ("NumbersExhausted", ErrorOf([&] { PS2Scanner::NextNumber(ns); })) << PS2Test::Hex(c.bytes);
  }
  // The count says more than the string holds; an undefined representation.
  PS2Scanner::NumberString shortOne = PS2Scanner::CreateNumberString(Str(root, B({149, 32, 0, 2, 0, 1})));
  EXPECT_EQ(1.0f, PS2Scanner::NextNumber(shortOne));
  // The string has 6 bytes. The first number used bytes 4 and 5, so the second asks for byte 6 and
  // StringGet answers with a rangecheck.
  EXPECT_EQ("rangecheck", ErrorOf([&] { PS2Scanner::NextNumber(shortOne); }));
  PS2Scanner::NumberString bad = PS2Scanner::CreateNumberString(Str(root, B({149, 60, 0, 1, 0, 0, 0, 0})));
  // Creating the number string with representation 60 succeeded; the error comes with the first
  // number asked for.
  EXPECT_EQ("typecheck", ErrorOf([&] { PS2Scanner::NextNumber(bad); }));
}

// ---- random tokens against Ghostscript ----

// A random object of a sequence, with the bytes it needs.
struct Obj {
  int type;  // sequence type codes: 0 null, 1 int, 2 real, 3 name, 4 bool, 5 string, 6 evaluated name, 9 array, 10 mark
  bool exec = false;
  CARD value = 0;
  INT scale = 0;       // reals: 0 IEEE, else fixed point
  INT sysIndex = -1;   // names from the system table
  std::string text;
  std::vector<Obj> kids;
};

// The fixed seed makes each run produce the same tokens. Draws depend on each other's order, so
// one more call to rng changes what follows it. Set sysNames before the first use.
struct Gen {
  std::mt19937 rng{611};
  CARD sysNames;
  // Gives 0 to n - 1; n must not be 0, because of the remainder.
  CARD R(CARD n) { return rng() % n; }
  // Draws until the exponent is neither 0 nor 255, which leaves out zeros, denormals, infinities
  // and NaNs. A NaN would end the token with undefinedresult instead of a value to compare.
  CARD RealBits() {
    for (;;) {
      CARD b = rng();
      CARD e = (b >> 23) & 255;
      if (e != 0 && e != 255) return b;
    }
  }
  std::string Word() {
    static const char *words[] = {"abc", "x", "Name", "foo-bar", "add", "q", "Zz9"};
    return words[R(7)];
  }
  Obj Random(int depth) {
    Obj o;
    // The last slot of types, 9, is within reach only while depth is positive, and that ends the
    // nesting. Integers and strings have two slots each and so come twice as often.
    int pick = static_cast<int>(R(depth > 0 ? 11 : 10));
    static const int types[] = {0, 1, 2, 3, 4, 5, 6, 10, 1, 5, 9};
    o.type = types[pick];
    o.exec = R(4) == 0;
    switch (o.type) {
      // About a third of the integers are below 300, the others use the full 32 bits.
      case 1: o.value = R(3) == 0 ? R(300) : rng(); break;
      case 2:
        if (R(2) == 0) {
          o.value = RealBits();
        } else {
          // The scale runs from 1 to 31; 0 would mark the value as an IEEE real.
          o.scale = static_cast<INT>(1 + R(31));
          o.value = rng();
        }
        break;
      case 3:
        // Without a table R(sysNames) would divide by zero, so the name then always gets a text.
        if (R(3) == 0 && sysNames > 0) o.sysIndex = static_cast<INT>(R(sysNames));
        else o.text = Word();
        break;
      case 4: o.value = R(2); break;
      case 5: {
        CARD n = R(6);
        for (CARD i = 0; i < n; i++) o.text += static_cast<char>(rng());
        break;
      }
      case 6:
        // The reader evaluates these names while it decodes, so they must have a definition; a
        // random word would mostly give undefined.
        o.text = R(2) == 0 ? "add" : "sub";
        if (R(3) == 0) {
          o.text.clear();
          o.sysIndex = 1;  // add
        }
        break;
      case 9: {
        CARD n = R(4);
        // At most 3 children per array and depth 3 at the top keep a sequence of 4 objects within
        // 160 entries.
        for (CARD i = 0; i < n; i++) o.kids.push_back(Random(depth - 1));
        break;
      }
      default: break;
    }
    return o;
  }
};

void Put2(std::string &s, CARD v, bool low) {
  uint8_t a = static_cast<uint8_t>(v >> 8), b = static_cast<uint8_t>(v);
  s += static_cast<char>(low ? b : a);
  s += static_cast<char>(low ? a : b);
}
// The cast keeps the low 8 bits of each shifted value. For 0x00000100 this writes 0 1 0 0 with low
// set and 0 0 1 0 without.
void Put4(std::string &s, CARD v, bool low) {
  for (int i = 0; i < 4; i++) s += static_cast<char>(low ? v >> (8 * i) : v >> (24 - 8 * i));
}

// Lays the objects out as a sequence: element blocks breadth first, texts in
// the order their entries come.
std::string Encode(const std::vector<Obj> &top, CARD type, bool extended) {
  bool low = type == 129 || type == 131;
  // The list is its own work queue: the loop goes by index because push_back may move the
  // elements. The pointers refer to vectors inside top, which is not changed here.
  std::vector<const std::vector<Obj> *> blocks{&top};
  for (size_t i = 0; i < blocks.size(); i++)
    for (const Obj &o : *blocks[i])
      if (o.type == 9) blocks.push_back(&o.kids);
  CARD entries = 0;
  for (auto *b : blocks) entries += static_cast<CARD>(b->size());
  // The number of entry bytes, and thus the offset of the first text, as offsets count from the
  // end of the header.
  CARD area = 8 * entries;
  std::string objs, texts;
  CARD nextBlock = 8 * static_cast<CARD>(top.size());
  // This second walk takes the blocks in the order they were listed, so that the offsets handed
  // out match where the blocks really land.
  for (auto *b : blocks) {
    for (const Obj &o : *b) {
      objs += static_cast<char>(o.type | (o.exec ? 128 : 0));
      objs += '\0';
      CARD length = 0, value = o.value;
      switch (o.type) {
        case 2: length = static_cast<CARD>(o.scale); break;
        case 3:
        case 6:
          if (o.sysIndex >= 0) {
            // This is -1 in 16 bits and tells the reader that value is an index, not an offset.
            length = 0xFFFF;
            value = static_cast<CARD>(o.sysIndex);
            break;
          }
          [[fallthrough]];
        case 5:
          length = static_cast<CARD>(o.text.size());
          // Texts are packed without gaps. With two entries the first text is at 16, and if that
          // is 2 bytes long the next is at 18.
          value = area + static_cast<CARD>(texts.size());
          texts += o.text;
          break;
        case 9:
          length = static_cast<CARD>(o.kids.size());
          // The kids' block goes where the previous one ended. An empty array takes no room, so
          // the following array gets the same offset.
          value = nextBlock;
          nextBlock += 8 * length;
          break;
        default: break;
      }
      Put2(objs, length, low);
      Put4(objs, value, low);
    }
  }
  std::string s(1, static_cast<char>(type));
  // The total counts the header as well, 4 or 8 bytes.
  CARD total = (extended ? 8 : 4) + static_cast<CARD>(objs.size() + texts.size());
  if (extended) {
    s += '\0';
    Put2(s, static_cast<CARD>(top.size()), low);
    Put4(s, total, low);
  } else {
    // The short form has one byte for the count, and 0 would be read as the mark of the long
    // header, so top must hold 1 to 255 objects.
    s += static_cast<char>(top.size());
    Put2(s, total, low);
  }
  return s + objs + texts;
}

std::string RandomSimpleToken(Gen &g) {
  // Token 140 is missing because its bytes depend on the host's order; the sequence codes 128 to
  // 131 are left to Encode.
  static const int kinds[] = {132, 133, 134, 135, 136, 137, 138, 139, 141, 142, 143, 144, 145, 146, 149};
  int k = kinds[g.R(15)];
  std::string s(1, static_cast<char>(k));
  bool low = k == 133 || k == 135 || k == 139 || k == 144;
  switch (k) {
    case 132:
    case 133: Put4(s, g.rng(), low); break;
    case 134:
    case 135: Put2(s, g.rng() & 0xFFFF, low); break;
    case 136: s += static_cast<char>(g.rng()); break;
    case 137: {
      // Stays below 48 because token 137 rejects the real representations that a number array
      // accepts.
      CARD r = g.R(48);
      bool lo = g.R(2) == 0;
      s += static_cast<char>(r | (lo ? 128 : 0));
      if (r < 32) Put4(s, g.rng(), lo);
      else Put2(s, g.rng() & 0xFFFF, lo);
      break;
    }
    case 138:
    case 139: Put4(s, g.RealBits(), low); break;
    case 141: s += static_cast<char>(g.R(2)); break;  // Ghostscript takes only 0 and 1
    case 142: {
      CARD n = g.R(5);
      s += static_cast<char>(n);
      for (CARD i = 0; i < n; i++) s += static_cast<char>(g.rng());
      break;
    }
    case 143:
    case 144: {
      CARD n = g.R(5);
      Put2(s, n, low);
      for (CARD i = 0; i < n; i++) s += static_cast<char>(g.rng());
      break;
    }
    case 145:
    // The index may fall on an empty entry; then both interpreters are expected to report the same
    // error.
    case 146: s += static_cast<char>(g.R(g.sysNames)); break;
    case 149: {
      CARD r = g.R(49);  // 49, the native real, is read in the host's order there
      bool lo = g.R(2) == 0;
      // At least one number, so the representation is put to use in each array.
      CARD n = 1 + g.R(4);
      s += static_cast<char>(r | (lo ? 128 : 0));
      Put2(s, n, lo);
      for (CARD i = 0; i < n; i++) {
        // The width has to follow the representation: 2 bytes for 32 to 47, 4 bytes otherwise.
        // Real bits are filtered for 48 alone, since any pattern is a valid integer.
        if (r >= 32 && r < 48) Put2(s, g.rng() & 0xFFFF, lo);
        else if (r == 48) Put4(s, g.RealBits(), lo);
        else Put4(s, g.rng(), lo);
      }
      break;
    }
  }
  return s;
}

// Canonical forms equal word for word, reals within the last printed digit
// (both sides print six digits, and round a tie differently).
bool SameCanon(const std::string &a, const std::string &b) {
  std::istringstream x(a), y(b);
  std::string u, v;
  for (;;) {
    // Both sides read a word in each round, so a form that is merely the beginning of the other is
    // seen as different.
    bool more = static_cast<bool>(x >> u), more2 = static_cast<bool>(y >> v);
    if (more != more2) return false;
    if (!more) return true;
    if (u == v) continue;
    if (u[0] != 'r' || v[0] != 'r') return false;
    double p = std::strtod(u.c_str() + 1, nullptr), q = std::strtod(v.c_str() + 1, nullptr);
    // The tolerance is relative: around 1.5 it is 0.000015. If p is 0, q must be 0 as well.
    if (std::fabs(p - q) > 1e-5 * std::fabs(p)) return false;
  }
}

TEST_F(BinaryTokens, RandomTokensAndSequencesAgreeWithGhostscript) {
  if (!PS2Test::HaveGs()) GTEST_SKIP() << "no /usr/bin/gs";
  // The system name table as Ghostscript has it.
  std::vector<std::string> probes;
  // Hex 91 is token 145, a literal system name, followed by the index. The three operators after
  // token drop the true and the remaining string and leave the name alone on the stack.
  for (int i = 0; i < 256; i++) probes.push_back("1 setobjectformat " + std::string("<91") + PS2Test::Hex(std::string(1, static_cast<char>(i))) + "> token pop exch pop");
  std::vector<std::string> names = PS2Test::GsRun(probes, false);
  ASSERT_EQ(256u, names.size());
  std::vector<std::string> table;
  for (const std::string &n : names) {
    // A literal name arrives as l and two hex digits per byte: l616464 is turned back into add.
    // Other answers, such as errors, become empty entries so that the later indexes keep their
    // places.
    if (n.size() > 1 && n[0] == 'l') {
      std::string t;
      for (size_t i = 1; i + 1 < n.size(); i += 2) t += static_cast<char>(std::stoi(n.substr(i, 2), nullptr, 16));
      table.push_back(t);
    } else {
      table.push_back("");
    }
  }
  while (!table.empty() && table.back().empty()) table.pop_back();
  // A short table would mean that the probing went wrong and the comparison below would say
  // little.
  ASSERT_GT(table.size(), 200u);
  SystemNames(table);

  Gen g;
  // Counts the empty entries too, so that the random indexes cover the whole table.
  g.sysNames = static_cast<CARD>(table.size());
  std::vector<std::string> tokens;
  for (int i = 0; i < 10000; i++) {
    // Simple tokens and sequences alternate, 5000 of each. The sequences use the four type codes,
    // and one in five has the long header.
    if (i % 2 == 0) {
      tokens.push_back(RandomSimpleToken(g));
    } else {
      std::vector<Obj> top;
      CARD n = 1 + g.R(4);
      for (CARD k = 0; k < n; k++) top.push_back(g.Random(3));
      tokens.push_back(Encode(top, 128 + g.R(4), g.R(5) == 0));
    }
  }
  std::vector<std::string> gsTexts, ours;
  for (const std::string &t : tokens) {
    // Each program for Ghostscript sets the object format itself, while on our side SetUp has done
    // it for the root.
    gsTexts.push_back("1 setobjectformat <" + PS2Test::Hex(t) + "> token pop exch pop");
    ours.push_back(PS2Test::PsRun(root, "<" + PS2Test::Hex(t) + "> token pop exch pop"));
  }
  std::vector<std::string> gs = PS2Test::GsRun(gsTexts, false);
  // The loops below index both vectors alike, so the test must stop here if an answer is missing.
  ASSERT_EQ(tokens.size(), gs.size());
  int errors = 0;
  for (size_t i = 0; i < tokens.size(); i++) {
    EXPECT_TRUE(SameCanon(gs[i], ours[i])) << "token " << PS2Test::Hex(tokens[i]) << "\n gs:   " << gs[i] << "\n ours: " << ours[i];
    errors += ours[i][0] == 'E';
    // Stops at the first difference instead of printing thousands that may share one cause.
    if (HasFailure()) break;
  }
  EXPECT_LT(errors, 500);  // well-formed: almost all decode (a few reals overflow nothing)
  // The file path reads the same as the string path.
  for (size_t i = 0; i < 500; i++) {
    std::string s = PS2Test::PsRun(root, "<" + PS2Test::Hex(tokens[i]) + "> token pop exch pop");
    std::string f = FileTokenOf(tokens[i]);
    // Both forms come from the same printer, so they must be equal to the letter, without the
    // tolerance of SameCanon.
    EXPECT_EQ(s, f) << PS2Test::Hex(tokens[i]);
  }
}

}  // namespace
