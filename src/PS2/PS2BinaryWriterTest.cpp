// The binary object writer: the documented byte cases, the refusals (which
// write nothing), and a table of objects in the four formats against the
// bytes Ghostscript's printobject writes, read back by our scanner.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <iterator>
#include <string>
#include <vector>

#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "TestTempDir.h"

namespace {

using namespace PS2Prelude;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}
void SetFormat(PS2Root root, CARD f) { root->objectFormats[0] = (root->objectFormats[0] & 0x0FFFFFFFu) | f << 28; }

PS2Root volatile kept;

struct Writer : ::testing::Test {
  PS2Root root;
  void SetUp() override {
    root = PS2Test::LanguageRoot();
    kept = root;
  }
  // The object the text leaves on the stack.
  PS2Object Make(const std::string &text) {
    root->opCount = 0;
    PS2Object prog = PI::CvX(PI::StringCreateFromChars(root, text.data(), static_cast<CARD>(text.size())));
    EXPECT_FALSE(PS2Test::RunStopped(root, prog)) << text;
    EXPECT_GE(root->opCount, 1u) << text;
    PS2Object o = root->opStack[root->opCount - 1];
    root->opCount = 0;
    return o;
  }
  // The bytes written, or "E" and the error (with whatever was written).
  std::string Write(PS2Object o, CARD format, CARD tag, std::string *written = nullptr) {
    SetFormat(root, format);
    IO::STREAM s = IO::ROS();
    PS2Object file = PI::FileFromStream(root, true, s, nullptr, false);
    std::string err;
    ZM::Catch([&] { PI::WriteObject(root, file, o, tag); },
              [&](const ZM::Raised &r) {
                if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
                  err = std::string("E") + ErrorName(*c);
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    std::string bytes = PS2Test::S(IO::RopeFromROS(s));
    if (written != nullptr) *written = bytes;
    return err.empty() ? bytes : err;
  }
};

TEST_F(Writer, DocumentedCases) {
  EXPECT_EQ(B({128, 1, 0, 12, 1, 0, 0, 0, 0, 0, 0, 5}), Write(PI::ObjectFromInt(5), 1, 0));
  EXPECT_EQ(B({129, 1, 28, 0, 137, 7, 2, 0, 8, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}),
            Write(Make("{1 2}"), 2, 7));
  EXPECT_EQ(B({128, 1, 0, 15, 5, 0, 0, 3, 0, 0, 0, 8, 'a', 'b', 'c'}), Write(Make("(abc)"), 1, 0));
  // Nested arrays breadth first, texts in the order of their entries.
  EXPECT_EQ(B({128, 1, 0, 60, 9, 0, 0, 2, 0, 0, 0, 8, 9, 0, 0, 2, 0, 0, 0, 24, 9, 0, 0, 1, 0, 0, 0, 40, 1, 0, 0, 0,
               0, 0, 0, 1, 9, 0, 0, 1, 0, 0, 0, 48, 1, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 2}),
            Write(Make("[[1 [2]] [3]]"), 1, 0));
  EXPECT_EQ(B({130, 1, 0, 12, 2, 3, 0, 0, 63, 192, 0, 0}), Write(Make("1.5"), 3, 3));
  EXPECT_EQ(B({131, 1, 12, 0, 2, 3, 0, 0, 0, 0, 192, 63}), Write(Make("1.5"), 4, 3));
  // Packed arrays are written as arrays (Ghostscript's printobject refuses them).
  EXPECT_EQ(Write(Make("{1 {2} (p)}"), 1, 0), Write(Make("true setpacking {1 {2} (p)} false setpacking"), 1, 0));
}

TEST_F(Writer, RefusalsWriteNothing) {
  struct Case {
    std::string text;
    CARD format, tag;
    std::string error;
  } cases[] = {
      {"5", 0, 0, "Eundefined"},
      {"5", 1, 256, "Erangecheck"},
      {"1 dict", 1, 0, "Etypecheck"},
      {"[1 [2 3 dict] (x)]", 1, 0, "Etypecheck"},
      {"/add load", 1, 0, "Etypecheck"},
      {"[1 /add load]", 2, 0, "Etypecheck"},
      {"(abc) noaccess", 1, 0, "Einvalidaccess"},
      {"[1 [(x) executeonly]]", 1, 0, "Einvalidaccess"},
      {"[1 2] noaccess", 1, 0, "Einvalidaccess"},
      {"/a [1 2] def a 0 a put a", 1, 0, "Elimitcheck"},  // holds itself
      {"65530 string", 1, 0, "Elimitcheck"},
      {"[8200 {0} repeat]", 1, 0, "Elimitcheck"},
      {"65523 string", 1, 0, ""},  // 4 + 8 + 65523 = 65535 bytes exactly
  };
  for (const Case &c : cases) {
    std::string written = "unset";
    std::string r = Write(Make(c.text), c.format, c.tag, &written);
    if (c.error.empty()) {
      EXPECT_EQ(65535u, r.size()) << c.text;
      continue;
    }
    EXPECT_EQ(c.error, r) << c.text;
    EXPECT_EQ("", written) << c.text;
  }
  // A closed file: ioerror, nothing written.
  SetFormat(root, 1);
  PS2Object f = PI::FileFromStream(root, true, IO::ROS(), nullptr, false);
  PI::CloseFile(f);
  std::string err;
  ZM::Catch([&] { PI::WriteObject(root, f, PI::ObjectFromInt(1), 0); },
            [&](const ZM::Raised &r) {
              if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) err = ErrorName(*c);
              return ZM::UnwindWith(1);
            });
  EXPECT_EQ("ioerror", err);
}

// The objects of the table as PostScript texts, each with a tag.
struct Item {
  const char *text;
  CARD tag;
};
const Item kItems[] = {
    {"0", 0},
    {"5", 0},
    {"-2147483648", 9},
    {"2147483647", 0},
    {"1.5", 0},
    {"-0.1", 255},
    {"3.0e38", 0},
    {"1.0e-30", 0},
    {"true", 0},
    {"false", 1},
    {"null", 0},
    {"mark", 0},
    {"/abc", 0},
    {"/abc cvx", 0},
    {"/x", 200},
    {"(abc)", 0},
    {"()", 0},
    {"(\\000\\377\\n\\(x)", 0},
    {"1000 string", 0},
    {"[]", 0},
    {"{}", 0},
    {"[1 2.5 true null /n (s)]", 0},
    {"{1 2 add {3 4} if}", 0},
    {"[(a) [(bb) /cc] (ddd) {x}]", 7},
    {"[[1 [2]] [3]]", 0},
    {"[[[[[[1]]]]]]", 0},
    {"[(a) () (b) /c ()]", 0},
    {"[1 2] dup 2 array astore", 0},               // a shared array written twice
    {"/a [1 (q)] def [a [a] a]", 0},
    {"(x) dup dup 3 array astore", 0},           // a repeated string
    {"[null null /m cvx] dup 0 mark put", 0},
    {"[[1 2] [3 4] [5 6] [[7] [8 [9]]]]", 0},
    {"[ 100 { 1.25 } repeat ]", 0},
};

// printobject of every item in every format through one Ghostscript run:
// the bytes as written.
std::string GsPrintObjects(const std::string &dir) {
  std::string ps = dir + "/w.ps", out = dir + "/w.out";
  {
    std::ofstream p(ps);
    for (CARD f = 1; f <= 4; f++)
      for (const Item &it : kItems) p << f << " setobjectformat " << it.text << " " << it.tag << " printobject\n";
    p << "flush\n";
  }
  std::string cmd = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + ps + " > " + out + " 2>/dev/null";
  // The exit status is not looked at (the runtime's signal handling may take
  // the child's); the bytes are.
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe != nullptr) pclose(pipe);
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(ps.c_str());
  std::remove(out.c_str());
  return bytes;
}

TEST_F(Writer, TableAgreesWithGhostscriptAndReadsBack) {
  if (!PS2Test::HaveGs()) GTEST_SKIP() << "no /usr/bin/gs";
  const TestTemp::Dir dir("ps2writer");
  ASSERT_TRUE(dir.ok());
  std::string gs = GsPrintObjects(dir.path());
  ASSERT_FALSE(gs.empty());
  size_t at = 0;
  for (CARD f = 1; f <= 4; f++) {
    for (const Item &it : kItems) {
      PS2Object o = Make(it.text);
      std::string ours = Write(o, f, it.tag);
      ASSERT_NE('E', ours[0]) << it.text;
      ASSERT_LE(at + ours.size(), gs.size()) << it.text;
      std::string theirs = gs.substr(at, ours.size());
      EXPECT_EQ(PS2Test::Hex(theirs), PS2Test::Hex(ours)) << "format " << f << ": " << it.text;
      at += ours.size();
      // Ghostscript's bytes read back as the object (an entry with a tag is
      // refused by both readers).
      SetFormat(root, 1);
      std::string expect = it.tag == 0 ? "p1 " + PS2Test::Canon(o) + " e" : "Esyntaxerror";
      PS2Object s = PI::StringCreateFromChars(root, theirs.data(), static_cast<CARD>(theirs.size()));
      std::string back;
      ZM::Catch(
          [&] {
            PI::StringTokenResult r = PI::StringToken(root, s);
            back = PS2Test::Canon(r.token);
            EXPECT_EQ(0u, Length(r.post)) << it.text;
          },
          [&](const ZM::Raised &r) {
            if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
              back = std::string("E") + ErrorName(*c);
              return ZM::UnwindWith(1);
            }
            return ZM::Reject();
          });
      EXPECT_EQ(expect, back) << "format " << f << ": " << it.text;
    }
  }
  EXPECT_EQ(gs.size(), at);
}

// Random objects (nested, shared, executable, with every writable type) read
// back by our scanner as the same objects, in every format.
TEST_F(Writer, RandomObjectsReadBack) {
  std::mt19937 rng(127);
  // Arrays to share, kept in a collected array (the collector does not scan
  // std containers).
  PS2Object shared = PI::ArrayCreate(root, 32);
  CARD sharedCount = 0;
  std::function<PS2Object(int)> make = [&](int depth) -> PS2Object {
    PS2Object o;
    switch (rng() % (depth > 0 ? 10 : 8)) {
      case 0: o = PI::ObjectFromInt(static_cast<INT>(rng())); break;
      case 1: o = PI::ObjectFromReal(static_cast<REAL>(static_cast<INT>(rng() % 20001) - 10000) / 64.0f); break;
      case 2: o = PI::ObjectFromBool(rng() % 2 == 0); break;
      case 3: o = rng() % 2 == 0 ? nullObject : markObject; break;
      case 4: {
        std::string t(1 + rng() % 6, 'a');
        for (char &c : t) c = static_cast<char>('a' + rng() % 26);
        o = PI::NameFromChars(root, t.data(), static_cast<CARD>(t.size()));
        break;
      }
      case 5:
      case 6: {
        std::string t(rng() % 7, '\0');
        for (char &c : t) c = static_cast<char>(rng());
        o = PI::StringCreateFromChars(root, t.data(), static_cast<CARD>(t.size()));
        break;
      }
      case 7:
        if (sharedCount > 0) {
          o = PI::ArrayGet(shared, rng() % sharedCount);
          break;
        }
        [[fallthrough]];
      default: {
        CARD n = rng() % 5;
        o = PI::ArrayCreate(root, n);
        for (CARD i = 0; i < n; i++) PI::ArrayPut(root, o, i, make(depth - 1));
        if (rng() % 3 == 0 && sharedCount < 32) PI::ArrayPut(root, shared, sharedCount++, o);
      }
    }
    if (TypeOf(o) != nullType && TypeOf(o) != markType && rng() % 4 == 0) o = PI::CvX(o);
    return o;
  };
  for (int k = 0; k < 2000; k++) {
    if (sharedCount > 20) sharedCount = 0;
    PS2Object o = make(4);
    CARD format = 1 + static_cast<CARD>(k % 4);
    std::string bytes = Write(o, format, 0);
    ASSERT_NE('E', bytes[0]) << PS2Test::Canon(o);
    PS2Object s = PI::StringCreateFromChars(root, bytes.data(), static_cast<CARD>(bytes.size()));
    PI::StringTokenResult r = PI::StringToken(root, s);
    ASSERT_TRUE(r.found);
    EXPECT_EQ("p1 " + PS2Test::Canon(o) + " e", PS2Test::Canon(r.token)) << "format " << format;
    EXPECT_EQ(0u, Length(r.post));
  }
}

}  // namespace
