// The encoding of masters: operator table, token reader, checks and writer,
// against the test assembler's bytes and the encoding's own examples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "IPMaster.h"
#include "IPTestSupport.h"

using namespace IPTest;
using IPMaster::Op;
using IPMaster::TokenType;
using namespace std::string_literals;

namespace {

// Takes each operator to its value and its name and back again, then tries the limits and the
// misses of the three lookups.
TEST(IPMasterOps, TableIsOneToOne) {
  std::set<CARD> values;
  INT shorts = 0;
  for (INT i = 1; i < IPMaster::kOpCount; ++i) {
    CARD ev = IPMaster::EncodingValueFromOp(static_cast<Op>(i));
    values.insert(ev);
    if (ev < 32) ++shorts;
    EXPECT_EQ(static_cast<INT>(IPMaster::OpFromEncodingValue(ev)), i);
    EXPECT_EQ(static_cast<INT>(IPMaster::OpFromRope(IPMaster::RopeFromOp(static_cast<Op>(i)))), i);
  }
  // As many different values as operators means that no two operators share one.
  EXPECT_EQ(values.size(), 120u);
  EXPECT_EQ(shorts, 17);  // 1 and 10 .. 25
  INT mapped = 0;
  // A sweep over the whole range of values: 120 hits for 120 operators leaves no stray value
  // mapped to an operator.
  for (CARD ev = 0; ev < 8192; ++ev)
    if (IPMaster::OpFromEncodingValue(ev) != Op::nil) ++mapped;
  EXPECT_EQ(mapped, 120);
  EXPECT_TRUE(Faults(RuntimeError::BoundsFault, [] { IPMaster::OpFromEncodingValue(8192); }));
  EXPECT_EQ(IPMaster::OpFromEncodingValue(106), Op::OpenBody);
  // 600 is 2 * 256 + 88, the bytes a2 58 that the writer test expects for ERROR.
  EXPECT_EQ(static_cast<INT>(IPMaster::OpFromEncodingValue(600)), 26);
  EXPECT_EQ(IPMaster::OpFromEncodingValue(2), Op::nil);
  // Lower case is found because the table of names ignores case.
  EXPECT_EQ(static_cast<INT>(IPMaster::OpFromRope(Flat("maskfill"))), 86);
  // A name one letter short must miss: the lookup takes no prefixes.
  EXPECT_EQ(IPMaster::OpFromRope(Flat("maskfil")), Op::nil);
  EXPECT_EQ(IPMaster::OpFromRope(nullptr), Op::nil);
  EXPECT_EQ(Str(IPMaster::RopeFromOp(static_cast<Op>(118))), "BEGIN");
  EXPECT_EQ(Str(IPMaster::RopeFromOp(Op::nil)), "");
  EXPECT_EQ(Str(IPMaster::RopeFromImagerVariable(IPMaster::ImagerVariable::clipper)), "clipper");
  EXPECT_EQ(Str(IPMaster::RopeFromImagerVariable(IPMaster::ImagerVariable::DCScpx)), "DCScpx");
}

// Every operator: the writer's bytes are the assembler's, and read back.
TEST(IPMasterOps, WriterAndAssemblerAgreeOnEveryOperator) {
  std::string src;
  // The operators' own names, parted by spaces, are the assembler's source, so the names are
  // tested along with the bytes.
  for (INT i = 1; i < IPMaster::kOpCount; ++i) src += Str(IPMaster::RopeFromOp(static_cast<Op>(i))) + " ";
  std::string bytes = Written([](IO::STREAM s) {
    for (INT i = 1; i < IPMaster::kOpCount; ++i) IPMaster::PutOp(s, static_cast<Op>(i));
  });
  EXPECT_EQ(Hex(bytes), Hex(Asm(src)));
  ROPE m = Flat(bytes);
  int64_t at = 0;
  // Each step starts at the previous token's next, so one wrong header length would throw off the
  // operators after it.
  for (INT i = 1; i < IPMaster::kOpCount; ++i) {
    IPMaster::TokenAt t = IPMaster::GetToken(m, at);
    ASSERT_EQ(t.token.type, TokenType::op);
    EXPECT_EQ(static_cast<INT>(IPMaster::OpFromEncodingValue(t.token.ev)), i);
    at = t.next;
  }
}

// Fields foreign to the token's kind are expected to be 0. The last field is the header's length,
// as if the token stood at index 0.
struct DecodeCase {
  const char *src;
  TokenType type;
  INT shortNumber;
  CARD ev;
  CARD seqType;
  INT seqLength;
  int64_t next;
};

TEST(IPMasterGetToken, DecodesEveryKind) {
  const DecodeCase cases[] = {
      {"<0fa0>", TokenType::shortNumber, 0, 0, 0, 0, 2},
      {"<0000>", TokenType::shortNumber, -4000, 0, 0, 0, 2},
      {"<7fff>", TokenType::shortNumber, 28767, 0, 0, 0, 2},
      {"<8e>", TokenType::op, 0, 14, 0, 0, 1},
      {"<a107>", TokenType::op, 0, 263, 0, 0, 2},
      {"<bfff>", TokenType::op, 0, 8191, 0, 0, 2},
      {"<c503>", TokenType::sequence, 0, 0, 5, 3, 2},
      {"#2*256", TokenType::sequence, 0, 0, 2, 256, 4},
      {"<ffffffff>", TokenType::sequence, 0, 0, 31, 16777215, 4},
      {"<c000>", TokenType::sequence, 0, 0, 0, 0, 2},
  };
  // One buffer serves all cases and rope shapes, so it must notice each change of master.
  IPMaster::RopeBuffer own = IPMaster::MakeRopeBuffer(0);
  std::vector<std::string> sources;
  for (const DecodeCase &c : cases) sources.push_back(c.src);
  std::vector<std::string> assembled = AsmAll(sources);
  size_t k = 0;
  for (const DecodeCase &c : cases) {
    // Two bytes in front put the token at index 2, so a reader that ignored the index would decode
    // "xy". The two behind show that it takes no more than its header.
    std::string bytes = "xy" + assembled[k++] + "zz";
    // Pieces of one and three characters split the longer headers, which the unbuffered path must
    // gather byte by byte.
    for (ROPE m : {Flat(bytes), Pieces(bytes, 1), Pieces(bytes, 3)}) {
      for (IPMaster::RopeBuffer b : {IPMaster::RopeBuffer(nullptr), own}) {
        IPMaster::TokenAt t = IPMaster::GetToken(m, 2, b);
        EXPECT_EQ(t.token.type, c.type) << c.src;
        EXPECT_EQ(t.token.shortNumber, c.shortNumber) << c.src;
        EXPECT_EQ(t.token.ev, c.ev) << c.src;
        EXPECT_EQ(t.token.seqType, c.seqType) << c.src;
        EXPECT_EQ(t.token.seqLength, c.seqLength) << c.src;
        EXPECT_EQ(t.next, 2 + c.next) << c.src;
      }
    }
  }
}

// The value -99 stands for a missing property and differs from every index expected here, -1
// included.
INT IndexProp(const Failure &f) {
  REF v = Atom::GetPropFromList(f.props, Atom::MakeAtom(Flat("index")));
  return v == nullptr ? -99 : *static_cast<INT *>(v);
}

// A cut header is reported one past its first byte, while an index outside the master is reported
// as given. The last case, 2^40, doesn't fit an INT and must arrive as INT32_MAX.
TEST(IPMasterGetToken, OutsideTheMasterIsTheSyntaxError) {
  struct {
    const char *hex;
    int64_t at;
    INT index;
  } cases[] = {
      {"<e20001>", 0, 1}, {"<0f>", 0, 1}, {"<a1>", 0, 1}, {"<c5>", 0, 1},
      {"<0fa0>", 2, 2},   {"<0fa0>", -1, -1}, {"", 0, 0}, {"<0fa0>", int64_t{1} << 40, INT32_MAX},
  };
  std::vector<std::string> sources;
  for (const auto &c : cases) sources.push_back(c.hex);
  std::vector<std::string> assembled = AsmAll(sources);
  size_t k = 0;
  for (const auto &c : cases) {
    std::string bytes = assembled[k++];
    for (ROPE m : {Flat(bytes), Pieces(bytes, 1)}) {
      // A new buffer for each case, beside none at all: both paths must give the same error and
      // index.
      for (IPMaster::RopeBuffer b : {IPMaster::RopeBuffer(nullptr), IPMaster::MakeRopeBuffer(0)}) {
        Failure f = Fails([&] { IPMaster::GetToken(m, c.at, b); });
        EXPECT_TRUE(f.raised) << c.hex << " at " << c.at;
        EXPECT_EQ(f.code, 40);
        EXPECT_EQ(f.text, "GetToken attempt to access outside the master");
        EXPECT_EQ(IndexProp(f), c.index) << c.hex << " at " << c.at;
      }
    }
  }
}

// 0 chooses the default, 2 is raised to the least size, and 32767 is the largest accepted.
TEST(IPMasterGetToken, RopeBufferSizes) {
  EXPECT_EQ(IPMaster::MakeRopeBuffer(0)->windowSize, 504);
  EXPECT_EQ(IPMaster::MakeRopeBuffer(2)->windowSize, 4);
  EXPECT_EQ(IPMaster::MakeRopeBuffer(32767)->windowSize, 32767);
  EXPECT_TRUE(Faults(RuntimeError::BoundsFault, [] { IPMaster::MakeRopeBuffer(32768); }));
  // One buffer re-aims at each master it meets.
  IPMaster::RopeBuffer b = IPMaster::MakeRopeBuffer(0);
  ROPE one = Pieces(Asm("1 2")), two = Pieces(Asm("ADD"));
  EXPECT_EQ(IPMaster::GetToken(one, 2, b).token.shortNumber, 2);
  EXPECT_EQ(IPMaster::GetToken(two, 0, b).token.ev, 201u);
  // Back at the first master, a buffer that kept the bytes of the second would read ADD here, not
  // 1.
  EXPECT_EQ(IPMaster::GetToken(one, 0, b).token.shortNumber, 1);
}

// Each body follows an opening brace of two bytes, so the walk starts at index 2 with that brace
// counted. Every case is read flat and in pieces of five.
TEST(IPMasterGetToken, SkipToEndOfBody) {
  struct {
    const char *src;
    const char *after;  // the text that follows the matching }
  } cases[] = {
      {"1 { 2 } 3 } 4", "4"},
      {"\"\\xa0\\x6b\" } 5", "5"},          // a string holding the long form of }
      {"#6<a06b> { #2<a06b> } } 6", "6"},   // comments and sequences are data
      {"<a06b> 7", "7"},                     // the long form of } closes too
      {"<87> }", ""},                        // short operator 7 is no brace
  };
  // The lone brace is the first source and each case adds two more, its body and what follows the
  // body, which is why k starts at 1 below.
  std::vector<std::string> sources{"{"};
  for (const auto &c : cases) {
    sources.push_back(c.src);
    sources.push_back(c.after);
  }
  std::vector<std::string> assembled = AsmAll(sources);
  size_t k = 1;
  for (const auto &c : cases) {
    std::string body = assembled[k++], after = assembled[k++];
    std::string bytes = assembled[0] + body;
    for (ROPE m : {Flat(bytes), Pieces(bytes, 5)}) {
      int64_t end = IPMaster::SkipToEndOfBody(m, 2, nullptr);
      // The text after the matching brace is assembled on its own, so its size tells where the
      // body must end.
      EXPECT_EQ(end, static_cast<int64_t>(bytes.size() - after.size())) << c.src;
    }
  }
  // Two braces and a short number are 6 bytes. Depth is still 2 there, and the look for another
  // token fails at index 6.
  Failure f = Fails([] { IPMaster::SkipToEndOfBody(Flat(Asm("{ 1 {")), 2, nullptr); });
  EXPECT_EQ(f.code, 40);
  EXPECT_EQ(IndexProp(f), 6);
  f = Fails([] { IPMaster::SkipToEndOfBody(Flat(Asm("{ #1<41>")), 2, nullptr); });
  EXPECT_EQ(IndexProp(f), 5);  // the data run past the end: the next token is outside
}

// A walk that recursed for each brace would need a million frames here; the counter needs none.
TEST(IPMasterGetToken, MillionNestedBracesEnd) {
  const std::string open = Asm("{"), close = Asm("}");
  std::string bytes;
  bytes.reserve(4000004);
  for (int i = 0; i < 1000000; ++i) bytes += open;
  for (int i = 0; i < 1000000; ++i) bytes += close;
  ROPE m = Big(bytes);
  EXPECT_EQ(IPMaster::SkipToEndOfBody(m, 2, IPMaster::MakeRopeBuffer(0)), static_cast<int64_t>(bytes.size()));
  // Without the last closing brace depth stays at 1, so the walk must fail at the end and not
  // return.
  ROPE cut = Rope::Substr(m, 0, static_cast<INT>(bytes.size() - 2));
  Failure f = Fails([&] { IPMaster::SkipToEndOfBody(cut, 2, nullptr); });
  EXPECT_EQ(IndexProp(f), static_cast<INT>(bytes.size() - 2));
}

// Three continuations, the last of them empty, join the first string, and the walk stops at ADD,
// whose two bytes are the last of the master.
TEST(IPMasterGetToken, SequenceRopeJoinsContinuations) {
  std::string bytes = Asm("\"abc\" #7\"de\" ##7\"f\" #7\"\" ADD");
  for (ROPE m : {Flat(bytes), Pieces(bytes, 2)}) {
    IPMaster::TokenAt t = IPMaster::GetToken(m, 0);
    IPMaster::SequenceRope s = IPMaster::GetSequenceRope(m, t.next, t.token.seqLength);
    EXPECT_EQ(Str(s.rope), "abcdef");
    EXPECT_EQ(s.next, static_cast<int64_t>(bytes.size() - 2));
  }
  // A master that ends with a sequence: the look past it fails.
  std::string tail = Asm("\"abc\"");
  Failure f = Fails([&] { IPMaster::GetSequenceRope(Flat(tail), 2, 3); });
  EXPECT_EQ(f.code, 40);
  EXPECT_EQ(IndexProp(f), 5);
  // Data beyond the master.
  f = Fails([&] { IPMaster::GetSequenceRope(Flat(tail), 2, 9); });
  EXPECT_EQ(f.code, 40);
  EXPECT_EQ(IndexProp(f), 11);
  // Header and "a" take 3 bytes, and the continuation's header ends at 5 and claims 9 more. The
  // master is cut at 10, so the error names 5 + 9 = 14.
  f = Fails([&] { IPMaster::GetSequenceRope(Flat(Asm("\"a\" #7*9").substr(0, 10)), 2, 1); });
  EXPECT_EQ(f.code, 40);
  EXPECT_EQ(IndexProp(f), 14);
}

// The same bytes are read as an integer and as a real, with the sign extended from one, two, three
// and four bytes.
TEST(IPMasterGetToken, SequenceData) {
  struct {
    const char *hex;
    INT value;
  } ints[] = {{"ff", -1}, {"0080", 128}, {"8000", -32768}, {"7fffffff", 2147483647},
              {"80000000", INT32_MIN}, {"ff7f", -129}, {"00", 0}, {"800000", -8388608}};
  std::vector<std::string> sources;
  for (const auto &c : ints) sources.push_back(std::string("<") + c.hex + ">");
  std::vector<std::string> assembled = AsmAll(sources);
  size_t k = 0;
  for (const auto &c : ints) {
    // The "?" moves the data to start 1, and the length of 100 must be cut to what is there.
    std::string data = "?" + assembled[k++];
    Rope::TEXT *t = Rope::ToRefText(Flat(data));
    EXPECT_EQ(IPMaster::IntFromSequenceData(t, 1, 100), c.value) << c.hex;
    // 2147483647 has no exact REAL; both sides round it to 2^31 and so still agree.
    EXPECT_EQ(IPMaster::RealFromSequenceData(t, 1, 100), static_cast<REAL>(c.value)) << c.hex;
  }
  Rope::TEXT *t = Rope::ToRefText(Flat(Asm("<0100000000>")));
  // Five bytes, 2^32: too long for the integer reader, yet a plain case for the real one.
  EXPECT_EQ(IPMaster::RealFromSequenceData(t, 0, 5), 4294967296.0f);
  // All bits set: the complemented bytes sum to 0, which leaves -1 - 0.
  EXPECT_EQ(IPMaster::RealFromSequenceData(Rope::ToRefText(Flat(Asm("<ffff>"))), 0, 2), -1.0f);
  // In turn: five bytes, no bytes, a start at the end, a start beyond it, a negative start and a
  // negative length.
  struct {
    INT start, len;
  } bad[] = {{0, 5}, {0, 0}, {5, 1}, {6, 1}, {-1, 2}, {0, -1}};
  for (const auto &b : bad)
    EXPECT_TRUE(Faults(RuntimeError::BoundsFault, [&] { IPMaster::IntFromSequenceData(t, b.start, b.len); }))
        << b.start << " " << b.len;
  // A start at the end has no first byte to take the sign from.
  EXPECT_TRUE(Faults(RuntimeError::BoundsFault, [&] { IPMaster::RealFromSequenceData(t, 5, 1); }));
}

// Each check has the same signature, so one table serves all four. The code is compared only when
// a message is expected.
struct CheckCase {
  void (*check)(ROPE, INT, INT);
  std::string text;
  const char *message;  // nullptr: passes
  INT code;
};

// Each refusal is named by its text and code: 46 for identifiers and names, 49 for strings, 51 for
// versions.
TEST(IPMasterChecks, EveryMessage) {
  using namespace IPMaster;
  const char *idBegin = "Identifier begins with an illegal character.";
  const char *idIn = "Identifier contains an illegal character.";
  const char *idEmpty = "Identifier is empty.";
  const char *strBad = "String contains an invalid escape sequence.";
  const char *strEnd = "String ends in the middle of an escape sequence.";
  const CheckCase cases[] = {
      {ValidateIdentifier, "a-1", nullptr, 0},
      {ValidateIdentifier, "Times-Roman", nullptr, 0},
      {ValidateIdentifier, "1a", idBegin, 46},
      {ValidateIdentifier, "-a", idBegin, 46},
      {ValidateIdentifier, "a_b", idIn, 46},
      {ValidateIdentifier, "a/b", idIn, 46},
      {ValidateIdentifier, "", idEmpty, 46},
      {ValidateName, "Zenth/ZC1-1-1/Modern", nullptr, 0},
      {ValidateName, "a", nullptr, 0},
      {ValidateName, "a//b", idEmpty, 46},
      {ValidateName, "/a", idEmpty, 46},
      {ValidateName, "a/", idEmpty, 46},
      {ValidateName, "", idEmpty, 46},
      {ValidateName, "a/9", idBegin, 46},
      {ValidateString, "A\xff\x00"s "B"s, nullptr, 0},
      {ValidateString, "\xff\xff\x00\x00"s "A"s, nullptr, 0},
      {ValidateString, ""s, nullptr, 0},
      {ValidateString, "\xff\xff\x00"s "AB\xff\x00"s "C"s, nullptr, 0},
      {ValidateString, "\xff\xff\x01"s, strBad, 49},
      {ValidateString, "\xff\xff\x00"s "A\xff"s, strBad, 49},
      {ValidateString, "\xff\xff\x00"s "AB\xff"s, strEnd, 49},
      {ValidateString, "\xff\xff\x00"s "A"s, strEnd, 49},
      {ValidateString, "\xff"s, strEnd, 49},
      {ValidateString, "\xff\xff"s, strEnd, 49},
      {ValidateVersion, "3.0", nullptr, 0},
      {ValidateVersion, "2.1", nullptr, 0},
      {ValidateVersion, "3", "Version number has no dot.", 51},
      {ValidateVersion, "3.0.1", "Version number has too many parts.", 51},
      {ValidateVersion, "3.", "Version number part is empty.", 51},
      {ValidateVersion, ".0", "Version number part is empty.", 51},
      {ValidateVersion, "3.a", "Version number contains an illegal character.", 51},
      {ValidateVersion, "", "Version number part is empty.", 51},
  };
  for (const CheckCase &c : cases) {
    const std::string &text = c.text;
    // The brackets around the text are illegal in identifiers and versions, so a check that
    // strayed outside its range would fail the cases that should pass.
    ROPE r = Flat("<<" + text + ">>");
    Failure f = Fails([&] { c.check(r, 2, static_cast<INT>(text.size())); });
    if (c.message == nullptr) {
      EXPECT_FALSE(f.raised) << Hex(text) << ": " << f.text;
    } else {
      EXPECT_EQ(f.text, c.message) << Hex(text);
      EXPECT_EQ(f.code, c.code) << Hex(text);
      // These errors carry no properties, unlike GetToken's, which adds the index.
      EXPECT_EQ(f.props, nullptr);
    }
  }
}

TEST(IPMasterChecks, Versions) {
  IPMaster::Version v = IPMaster::VersionFromRope(Flat("3.0"));
  EXPECT_EQ(v.major, 3u);
  EXPECT_EQ(v.minor, 0u);
  // Start 1 and length 10 cut "65535.0012" out of the x's. It has the largest part allowed and one
  // with leading zeros.
  v = IPMaster::VersionFromRope(Flat("x65535.0012x"), 1, 10);
  EXPECT_EQ(v.major, 65535u);
  EXPECT_EQ(v.minor, 12u);
  // The first is one too big; the second has more digits than 64 bits could hold, so the
  // conversion must stop early.
  for (const char *big : {"65536.0", "1.99999999999999999999"}) {
    Failure f = Fails([&] { IPMaster::VersionFromRope(Flat(big)); });
    EXPECT_EQ(f.text, "Version number part is too big.") << big;
    EXPECT_EQ(f.code, 51);
  }
  EXPECT_EQ(Fails([] { IPMaster::VersionFromRope(Flat("3")); }).text, "Version number has no dot.");
  // MapParts: every part in order, empty ones included; a TRUE stops it.
  std::vector<std::string> parts;
  // The range is "a//bc/" without the outer x's. The doubled slash and the last one each give an
  // empty part.
  EXPECT_FALSE(IPMaster::MapParts(Flat("xa//bc/x"), 1, 6, '/', [&](ROPE b, INT s, INT n) -> BOOL {
    parts.push_back(Str(Rope::Substr(b, s, n)));
    return false;
  }));
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "bc", ""}));
  INT calls = 0;
  // TRUE on the second of three parts must end the walk, so the count stays at 2 and the result is
  // TRUE.
  EXPECT_TRUE(IPMaster::MapParts(Flat("a/b/c"), 0, 5, '/', [&](ROPE, INT, INT) -> BOOL { return ++calls == 2; }));
  EXPECT_EQ(calls, 2);
}

// A null hex means that the writer must refuse with the invalid string code and write nothing.
struct WriteCase {
  const char *what;
  std::function<void(IO::STREAM)> put;
  const char *hex;
};

// The cases sit on the borders between forms: the ends of the short number, lengths 255 and 256,
// and 2^31 for reals. The two of 1e10 in size take one extra zero byte.
TEST(IPMasterWriter, Encodings) {
  using namespace IPMaster;
  const WriteCase cases[] = {
      {"PutInt 0", [](IO::STREAM s) { PutInt(s, 0); }, "0F A0"},
      {"PutInt 28767", [](IO::STREAM s) { PutInt(s, 28767); }, "7F FF"},
      {"PutInt -4000", [](IO::STREAM s) { PutInt(s, -4000); }, "00 00"},
      {"PutInt 28768", [](IO::STREAM s) { PutInt(s, 28768); }, "C2 02 70 60"},
      {"PutInt -4001", [](IO::STREAM s) { PutInt(s, -4001); }, "C2 02 F0 5F"},
      {"PutInt max", [](IO::STREAM s) { PutInt(s, 2147483647); }, "C2 04 7F FF FF FF"},
      {"PutInt min", [](IO::STREAM s) { PutInt(s, INT32_MIN); }, "C2 04 80 00 00 00"},
      {"PutOp SHOW", [](IO::STREAM s) { PutOp(s, Op::SHOW); }, "96"},
      {"PutOp MAKEVEC", [](IO::STREAM s) { PutOp(s, Op::MAKEVEC); }, "A1 1B"},
      {"PutOp ERROR", [](IO::STREAM s) { PutOp(s, Op::ERROR); }, "A2 58"},
      {"PutRational 1/3", [](IO::STREAM s) { PutRational(s, 1, 3); }, "C4 02 01 03"},
      {"PutRational 1/300", [](IO::STREAM s) { PutRational(s, 1, 300); }, "C4 04 00 01 01 2C"},
      {"PutReal 2", [](IO::STREAM s) { PutReal(s, 2.0f); }, "0F A2"},
      {"PutReal 0.5", [](IO::STREAM s) { PutReal(s, 0.5f); }, "C4 02 01 02"},
      {"PutReal 1e10", [](IO::STREAM s) { PutReal(s, 1.0e10f); }, "C2 05 02 54 0B E4 00"},
      {"PutReal -1e10", [](IO::STREAM s) { PutReal(s, -1.0e10f); }, "C2 05 FD AB F4 1C 00"},
      {"PutReal 2^31", [](IO::STREAM s) { PutReal(s, 2147483648.0f); }, "C2 04 7F FF FF FF"},
      {"PutSequence 255", [](IO::STREAM s) { PutSequence(s, 1, 255); }, "C1 FF"},
      {"PutSequence 256", [](IO::STREAM s) { PutSequence(s, 1, 256); }, "E1 00 01 00"},
      {"PutLongSequence max", [](IO::STREAM s) { PutLongSequence(s, 31, 16777215); }, "FF FF FF FF"},
      {"PutName a/b", [](IO::STREAM s) { PutName(s, Flat("a/b")); }, "C5 01 61 C5 01 62 0F A2 A1 1B"},
      {"PutIdentifier", [](IO::STREAM s) { PutIdentifier(s, Flat("xTimesx"), 1, 5); }, "C5 05 54 69 6D 65 73"},
      {"PutString", [](IO::STREAM s) { PutString(s, Flat("A\xff")); }, nullptr},
      {"PutSequenceText", [](IO::STREAM s) { PutSequenceText(s, 6, Rope::ToRefText(Flat("abc")), 1, 9); }, "C6 02 62 63"},
      {"PutSequenceRope", [](IO::STREAM s) { PutSequenceRope(s, 1, Pieces("abcdef", 2), 2, 3); }, "C1 03 63 64 65"},
      {"PutIntBytes 0", [](IO::STREAM s) { PutIntBytes(s, 5, 0); }, ""},
      {"PutShortNumber", [](IO::STREAM s) { PutShortNumber(s, 32767); }, "7F FF"},
      {"PutByte", [](IO::STREAM s) { PutByte(s, 255); }, "FF"},
  };
  for (const WriteCase &c : cases) {
    Failure f;
    // Written returns what reached the stream even when put fails, so a refusal can be checked for
    // stray bytes.
    std::string got = Written(c.put, &f);
    if (c.hex == nullptr) {
      EXPECT_EQ(f.code, 49) << c.what;
      EXPECT_EQ(got, "") << c.what;
    } else {
      EXPECT_FALSE(f.raised) << c.what << ": " << f.text;
      EXPECT_EQ(Hex(got), c.hex) << c.what;
    }
  }
  // Each limit is taken from both sides. The negative side reaches one further: -128 fits one
  // byte, 128 needs two.
  struct {
    INT n, bytes;
  } widths[] = {{0, 1}, {127, 1}, {-128, 1}, {128, 2}, {-129, 2}, {32767, 2}, {-32768, 2},
                {32768, 3}, {8388607, 3}, {-8388608, 3}, {8388608, 4}, {-8388609, 4}, {INT32_MIN, 4}};
  for (const auto &w : widths) EXPECT_EQ(BytesInInt(w.n), w.bytes) << w.n;
}

TEST(IPMasterWriter, RefusalsWriteNothing) {
  using namespace IPMaster;
  // An infinity would never come down to 2^31 by division, so PutReal must refuse it before its
  // loop.
  for (REAL r : {INFINITY, -INFINITY, NAN}) {
    Failure f;
    EXPECT_EQ(Written([&](IO::STREAM s) { PutReal(s, r); }, &f), "") << r;
    EXPECT_EQ(f.code, 103) << r;
    EXPECT_EQ(f.text, "PutReal of a non-finite number");
  }
  Failure f;
  EXPECT_EQ(Written([](IO::STREAM s) { PutIdentifier(s, Flat("9x")); }, &f), "");
  EXPECT_EQ(f.text, "Identifier begins with an illegal character.");
  // PutName writes part by part: "a" has passed and is out when the empty part fails, and neither
  // the count nor MAKEVEC follows.
  EXPECT_EQ(Written([](IO::STREAM s) { PutName(s, Flat("a//b")); }, &f), Asm("/a"));
  EXPECT_EQ(f.text, "Identifier is empty.");
  // The kind of fault matters as well: a sequence too long is a bounds fault, a negative one an
  // arithmetic fault.
  struct {
    const char *what;
    const ZM::Error &fault;
    std::function<void(IO::STREAM)> put;
  } faults[] = {
      {"short number 32768", RuntimeError::BoundsFault, [](IO::STREAM s) { PutShortNumber(s, 32768); }},
      {"short number -1", RuntimeError::BoundsFault, [](IO::STREAM s) { PutShortNumber(s, -1); }},
      {"long sequence", RuntimeError::BoundsFault, [](IO::STREAM s) { PutLongSequence(s, 1, 16777216); }},
      {"negative sequence", RuntimeError::ArithmeticFault, [](IO::STREAM s) { PutLongSequence(s, 1, -1); }},
      {"rope start", RuntimeError::ArithmeticFault, [](IO::STREAM s) { PutSequenceRope(s, 1, Flat("ab"), 3); }},
      {"text start", RuntimeError::ArithmeticFault,
       [](IO::STREAM s) { PutSequenceText(s, 1, Rope::ToRefText(Flat("ab")), 3); }},
      {"int bytes", RuntimeError::BoundsFault, [](IO::STREAM s) { PutIntBytes(s, 1, 5); }},
  };
  for (const auto &c : faults) {
    // The stream is made outside the failing call so that its contents can be looked at after the
    // fault.
    IO::STREAM s = IO::ROS();
    EXPECT_TRUE(Faults(c.fault, [&] { c.put(s); })) << c.what;
    EXPECT_EQ(Str(IO::RopeFromROS(s)), "") << c.what;
  }
}

// The writer's integers, rationals, identifiers and strings are the
// assembler's bytes.
TEST(IPMasterWriter, AgreesWithTheAssembler) {
  // The fixed seed gives the same 3000 tokens on every run, so a difference can be reproduced.
  std::mt19937 rng(92);
  std::string src;
  IO::STREAM s = IO::ROS();
  // Plain 32-bit numbers would nearly all need four bytes. The other choices cover exactly the
  // short numbers, -4000 to 28767, and the two-byte and three-byte ranges.
  auto randomInt = [&]() -> INT {
    switch (rng() % 4) {
      case 0: return static_cast<INT>(rng() % 32768) - 4000;
      case 1: return static_cast<INT>(rng());
      case 2: return static_cast<INT>(rng() % 65536) - 32768;
      default: return static_cast<INT>(rng() % 16777216) - 8388608;
    }
  };
  for (int i = 0; i < 3000; ++i) {
    switch (rng() % 4) {
      case 0: {
        INT n = randomInt();
        src += std::to_string(n) + " ";
        IPMaster::PutInt(s, n);
        break;
      }
      case 1: {
        // The remainder keeps the denominator from being negative; the numerator may have either
        // sign.
        INT n = randomInt(), d = static_cast<INT>(rng() % 2147483647);
        src += std::to_string(n) + "/" + std::to_string(d) + " ";
        IPMaster::PutRational(s, n, d);
        break;
      }
      case 2: {
        // A letter first and then letters, digits and hyphens is what ValidateIdentifier accepts.
        // Lengths run up to 300, so both the short and the long sequence header occur.
        std::string id(1, static_cast<char>('a' + rng() % 26));
        const char *more = "abcxyzABCXYZ0189-";
        for (size_t k = rng() % 300; k > 0; --k) id.push_back(more[rng() % 17]);
        src += "/" + id + " ";
        IPMaster::PutIdentifier(s, Flat(id));
        break;
      }
      default: {
        std::string str, esc;
        // Lower-case letters need no escapes, neither the assembler's nor the 255 that
        // ValidateString looks for. A length of 0 gives the empty string.
        for (size_t k = rng() % 300; k > 0; --k) {
          char c = static_cast<char>('a' + rng() % 26);
          str.push_back(c);
          esc.push_back(c);
        }
        src += "\"" + esc + "\" ";
        IPMaster::PutString(s, Flat(str));
        break;
      }
    }
  }
  // The whole stream is compared at once, so each token must also begin where the assembler's
  // does.
  EXPECT_EQ(Hex(Str(IO::RopeFromROS(s))), Hex(Asm(src)));
}

}  // namespace
