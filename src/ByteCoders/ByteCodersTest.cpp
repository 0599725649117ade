// The byte coders on plain rope streams, as an interpreter without the
// level 2 filter layer uses them: decoders stop at their end mark and leave
// the rest of the source unread, keep their state across small buffers, and
// report bad data; encoders give the same characters however small the
// sink's window (its line breaks follow the drained count), and their
// output decodes to the input.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "ByteCoders.h"
#include "IO.h"
#include "Rope.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ByteCodersPackage));

namespace {

namespace BC = ByteCoders;
using Decoder = std::function<BC::Decoded(IO::STREAM, uint8_t *, CARD)>;

IO::STREAM Source(const std::string &bytes) {
  size_t at = 0;
  return IO::RIS(Rope::FromProc(INT(bytes.size()), [&] { return bytes[at++]; }));
}

std::string Rest(IO::STREAM s) {
  std::string r;
  while (!IO::EndOf(s)) r += IO::GetChar(s);
  return r;
}

Decoder Make(const std::string &kind) {
  if (kind == "hex") return [](IO::STREAM s, uint8_t *to, CARD cap) { return BC::AsciiHexDecode(s, to, cap); };
  if (kind == "a85") {
    BC::Ascii85Decoder d = BC::NewAscii85Decoder();
    return [d](IO::STREAM s, uint8_t *to, CARD cap) { return BC::Ascii85Decode(d, s, to, cap); };
  }
  if (kind == "rl") {
    BC::RunLengthDecoder d = BC::NewRunLengthDecoder();
    return [d](IO::STREAM s, uint8_t *to, CARD cap) { return BC::RunLengthDecode(d, s, to, cap); };
  }
  BC::LZWDecoder d = BC::NewLZWDecoder({});
  return [d](IO::STREAM s, uint8_t *to, CARD cap) { return BC::LZWDecode(d, s, to, cap); };
}

// Decodes the whole source in calls of cap bytes; bad when a call said so.
std::string DecodeAll(const Decoder &decode, IO::STREAM src, CARD cap, bool *bad) {
  std::string out;
  uint8_t buf[64];
  *bad = false;
  for (int calls = 0; calls < 10000; calls++) {
    BC::Decoded r = decode(src, buf, cap);
    out.append(reinterpret_cast<char *>(buf), r.count);
    if (r.bad) *bad = true;
    if (r.end) return out;
  }
  ADD_FAILURE() << "no end";
  return out;
}

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

TEST(ByteCoders, DecodersStopAtTheirMarkAndReportBadData) {
  // Good data are followed by " after", which must stay in the source.
  struct Case {
    const char *kind;
    std::string encoded, decoded;
    bool bad;
  } cases[] = {
      {"hex", "48 65 6c6C6f>", "Hello", false},
      {"hex", "ABC>", B({0xAB, 0xC0}), false},
      {"hex", "4G", B({0x40}), true},
      {"a85", "9jqo^G^4T~>", "Man xyz", false},
      {"a85", "z\n  ~>", std::string(4, '\0'), false},
      {"a85", "!!z", "", true},
      {"a85", "9jqo^", "Man ", true},  // no end mark
      {"rl", B({2, 'A', 'B', 'C', 0xFE, 'D', 0x80}), "ABCDDD", false},
      {"rl", B({5, 'A', 'B'}), "AB", true},  // a literal run cut short
      {"lzw", B({128, 16, 72, 80, 40, 8}), "ABAB", false},  // clear, A, B, AB, end
      {"lzw", B({32, 192, 160, 32}), "AAA", false},          // A, the entry the A made, end
      {"lzw", B({32, 192, 192}), "A", true},                 // A, an entry not made yet
  };
  for (const Case &c : cases)
    for (CARD cap : {4u, 64u}) {
      SCOPED_TRACE(std::string(c.kind) + " " + c.encoded + " cap " + std::to_string(cap));
      IO::STREAM src = Source(c.encoded + (c.bad ? "" : " after"));
      bool bad = false;
      EXPECT_EQ(c.decoded, DecodeAll(Make(c.kind), src, cap, &bad));
      EXPECT_EQ(c.bad, bad);
      if (!c.bad) {
        EXPECT_EQ(" after", Rest(src));
      }
    }
}

using Encoder = std::function<void(const std::string &, BC::Sink &)>;

struct Collected {
  std::string text;
};
void Collect(BC::Sink &s) {
  static_cast<Collected *>(s.target)->text.append(reinterpret_cast<char *>(s.start), size_t(s.at - s.start));
  s.written += CARD(s.at - s.start);
  s.at = s.start;
}

// The encoder's characters through a sink of the given window; calls the
// encoder on pieces of `piece` bytes, then once final.
std::string Encode(const std::string &kind, const std::string &in, size_t window, size_t piece) {
  Collected c;
  std::string room(window, '\0');
  uint8_t *base = reinterpret_cast<uint8_t *>(room.data());
  BC::Sink sink{base, base, base + window, 0, &Collect, &c};
  std::string pending;  // ASCII85 keeps a partial group for the next call
  for (size_t at = 0; at <= in.size(); at += piece) {
    const bool final = at + piece > in.size();
    pending += in.substr(at, final ? std::string::npos : piece);
    const auto *p = reinterpret_cast<const uint8_t *>(pending.data());
    const CARD n = CARD(pending.size());
    if (kind == "hex") {
      BC::AsciiHexEncode(p, n, final, sink);
      pending.clear();
    } else if (kind == "a85") {
      pending.erase(0, BC::Ascii85Encode(p, n, final, sink));
    } else {
      BC::RunLengthEncode(p, n, final, sink);
      pending.clear();
    }
    if (final) break;
  }
  sink.drain(sink);
  return c.text;
}

TEST(ByteCoders, EncodersGiveTheSameCharactersThroughAnyWindowAndRoundTrip) {
  std::mt19937 rng(7);
  std::string data;
  for (int i = 0; i < 3000; i++) data += char(i % 300 < 150 ? rng() % 256 : (i / 40) % 3 == 0 ? 0 : 'x');
  // The line breaks: 40 bytes are 64 digits, a newline and 16 digits.
  EXPECT_EQ(std::string(64, '0') + "\n" + std::string(16, '0') + ">", Encode("hex", std::string(40, '\0'), 1024, 40));
  EXPECT_EQ("zz~>", Encode("a85", std::string(8, '\0'), 1024, 8));
  EXPECT_EQ(B({0x81, 'A', 0, 'A', 0x80}), Encode("rl", std::string(129, 'A'), 1024, 128));  // records of 128
  for (const char *kind : {"hex", "a85", "rl"}) {
    SCOPED_TRACE(kind);
    const std::string whole = Encode(kind, data, 1 << 16, 128);
    for (size_t window : {1, 3, 64})
      EXPECT_EQ(whole, Encode(kind, data, window, 128)) << "window " << window;
    bool bad = false;
    EXPECT_EQ(data, DecodeAll(Make(kind), Source(whole), 64, &bad));
    EXPECT_FALSE(bad);
  }
}

}  // namespace
