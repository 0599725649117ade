// The byte coders on plain rope streams, as an interpreter without the
// level 2 filter layer uses them: decoders stop at their end mark and leave
// the rest of the source unread, keep their state across small buffers, and
// report bad data; encoders give the same characters however small the
// sink's window (its line breaks follow the drained count), and their
// output decodes to the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// A plain LZW encoder (codes first bit first): a clear code, codes as wide
// as the decoder reads them (early: EarlyChange), and once the table is
// full either a clear code or, with clearWhenFull false, 12-bit codes on
// with no more entries; the end code last.
std::string LzwEncode(const std::string &in, int early, bool clearWhenFull) {
  std::map<std::pair<int, int>, int> dict;
  std::string out;
  uint64_t acc = 0;
  int bits = 0, width = 9, next = 258, cur = -1;
  auto put = [&](int code) {
    acc = acc << width | static_cast<uint64_t>(code);
    for (bits += width; bits >= 8; bits -= 8) out += static_cast<char>(acc >> (bits - 8));
  };
  // The decoder makes an entry for each code (its last byte from the next).
  auto made = [&] {
    if (next == 4096) return;
    if (++next == (1 << width) - early + 1 && width < 12) width++;
  };
  put(256);
  for (unsigned char c : in) {
    if (cur >= 0) {
      auto it = dict.find({cur, c});
      if (it != dict.end()) {
        cur = it->second;
        continue;
      }
      put(cur);
      if (next < 4096) dict[{cur, c}] = next;
      made();
      if (next == 4096 && clearWhenFull) {
        put(256);
        dict.clear();
        next = 258;
        width = 9;
      }
    }
    cur = c;
  }
  if (cur >= 0) {
    put(cur);
    made();
  }
  put(257);
  if (bits > 0) out += static_cast<char>(acc << (8 - bits));
  return out;
}

// The data, out of calls of cap bytes on a source of pieces of piece bytes.
std::string LzwDecodeAll(const std::string &code, int early, CARD cap, INT piece, bool *bad) {
  size_t at = 0;
  IO::STREAM src = IO::RIS(Rope::FromProc(INT(code.size()), [&] { return code[at++]; }, piece));
  BC::LZWParams p;
  p.earlyChange = static_cast<CARD>(early);
  BC::LZWDecoder d = BC::NewLZWDecoder(p);
  std::string out;
  std::vector<uint8_t> buf(cap);
  *bad = false;
  for (;;) {
    BC::Decoded r = BC::LZWDecode(d, src, buf.data(), cap);
    out.append(reinterpret_cast<char *>(buf.data()), r.count);
    if (r.bad) *bad = true;
    if (r.end || r.bad || r.count == 0) break;
  }
  BC::ReleaseLZWDecoder(d);
  return out;
}

// Codes as the decoder reads them (EarlyChange 1): each code but the clear
// and end codes makes an entry, and the width grows as the table does.
std::string LzwCodes(const std::vector<int> &codes) {
  std::string out;
  uint64_t acc = 0;
  int bits = 0, width = 9, next = 258;
  for (int code : codes) {
    acc = acc << width | static_cast<uint64_t>(code);
    for (bits += width; bits >= 8; bits -= 8) out += static_cast<char>(acc >> (bits - 8));
    if (code == 256) {
      width = 9;
      next = 258;
    } else if (code != 257 && next < 4096 && ++next == (1 << width) && width < 12) {
      width++;
    }
  }
  if (bits > 0) out += static_cast<char>(acc << (8 - bits));
  return out;
}

TEST(ByteCoders, LzwEntriesFromBeforeAClearAreBad) {
  // 600 roots make entries up to 857; after the clear, code 400 names one
  // of them, some codes in.
  for (int after : {0, 1, 3, 4, 9}) {
    std::vector<int> codes{256};
    std::string want;
    for (int i = 0; i < 600; i++) {
      codes.push_back('a' + i % 26);
      want += char('a' + i % 26);
    }
    codes.push_back(256);
    for (int i = 0; i < after; i++) {
      codes.push_back('A' + i);
      want += char('A' + i);
    }
    codes.push_back(400);
    for (int i = 0; i < 20; i++) codes.push_back('z');
    codes.push_back(257);
    const std::string code = LzwCodes(codes);
    for (CARD cap : {7u, 4096u})
      for (INT piece : {INT{5}, INT{32767}}) {
        SCOPED_TRACE(std::to_string(after) + " codes after the clear, cap " + std::to_string(cap) + " piece " +
                     std::to_string(piece));
        bool bad = false;
        EXPECT_EQ(want, LzwDecodeAll(code, 1, cap, piece, &bad));
        EXPECT_TRUE(bad);
      }
  }
}

// Codes as a plain decoder reads them: each code but the clear and end
// codes makes an entry (its last byte the next string's first), the width
// grows as the table does (early: EarlyChange), and once 4096 entries are
// made no more are.
struct LzwTable {
  int early, width = 9, pos = 258;  // pos: the entry the next code makes
  void Clear() {
    width = 9;
    pos = 258;
  }
  void Made() {
    if (pos == 4096) return;
    if (++pos == (1 << width) - early + 1 && width < 12) width++;
  }
};

// A plain decoder, an independent one to compare with: each entry a string.
// Bad: a code that names no entry; the source's end in a code ends quietly.
std::string LzwReference(const std::string &code, int early, bool *bad) {
  std::vector<std::string> entry(4096);
  std::vector<bool> made(4096);
  for (int i = 0; i < 256; i++) {
    entry[i] = std::string(1, static_cast<char>(i));
    made[i] = true;
  }
  LzwTable table{early};
  std::string out, prev;
  int pending = -1;  // the entry whose last byte is the next string's first
  size_t bit = 0;
  *bad = false;
  while (bit + table.width <= code.size() * 8) {
    int c = 0;
    for (int i = 0; i < table.width; i++, bit++) c = c << 1 | (code[bit / 8] >> (7 - bit % 8) & 1);
    if (c == 256) {
      table.Clear();
      std::fill(made.begin() + 258, made.end(), false);
      pending = -1;
      continue;
    }
    if (c == 257) break;
    std::string s;
    if (c == pending) {
      s = prev + prev[0];
    } else if (made[c]) {
      s = entry[c];
    } else {
      *bad = true;
      break;
    }
    if (pending >= 0) {
      entry[pending] = prev + s[0];
      made[pending] = true;
    }
    out += s;
    prev = s;
    pending = table.pos < 4096 ? table.pos : -1;
    table.Made();
  }
  return out;
}

// Code streams of runs (a root, then codes that each name the entry just
// made: the byte repeated in longer and longer strings), codes naming any
// entry made, clears (or a table left full), ending in the end code (and
// codes after it), a bad code, or the source's end, possibly in a code.
std::string LzwGenerated(std::mt19937 &rng, int early) {
  LzwTable table{early};
  std::string out;
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](int c) {
    acc = acc << table.width | static_cast<uint64_t>(c);
    for (bits += table.width; bits >= 8; bits -= 8) out += static_cast<char>(acc >> (bits - 8));
    if (c == 256) {
      table.Clear();
    } else if (c != 257) {
      table.Made();
    }
  };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const bool clears = pick(3) != 0;
  put(256);
  bool first = true;  // no entry made since the clear
  for (int chunks = 20 + pick(40); chunks > 0; chunks--) {
    if (table.pos == 4096 && clears) {
      put(256);
      first = true;
    }
    switch (pick(first ? 1 : 4)) {
      case 0: {  // a run
        put(pick(4) == 0 ? pick(256) : 'a' + pick(3));
        const int n0 = pick(4) == 0 ? pick(20) : pick(8) == 0 ? pick(3800) : pick(600);
        for (int n = n0; n > 0 && table.pos < 4096; n--) put(table.pos - 1);
        break;
      }
      case 1:  // any entry made, or a root
        for (int n = pick(200); n > 0; n--) put(pick(3) == 0 || table.pos < 260 ? pick(256) : 258 + pick(table.pos - 259));
        break;
      case 2:  // roots
        for (int n = pick(300); n > 0; n--) put(pick(256));
        break;
      default:
        if (pick(2) == 0) {
          put(256);
          first = true;
          continue;
        }
        put(pick(256));
        break;
    }
    first = false;
  }
  switch (pick(4)) {
    case 0:
      put(257);
      for (int n = pick(4); n > 0; n--) put(pick(256));
      break;
    case 1:  // not made (unless the table is full)
      if (table.pos < (1 << table.width)) put(table.pos + pick((1 << table.width) - table.pos));
      break;
    default:
      break;
  }
  if (bits > 0) out += static_cast<char>(acc << (8 - bits));
  if (pick(3) == 0 && out.size() > 1) out.resize(out.size() - 1 - pick(3));
  return out;
}

TEST(ByteCoders, LzwAgreesWithAPlainDecoderOnGeneratedCodes) {
  std::mt19937 rng(1312);
  for (int n = 0; n < 48; n++) {
    const int early = n % 2;
    const std::string code = LzwGenerated(rng, early);
    bool wantBad = false;
    const std::string want = LzwReference(code, early, &wantBad);
    for (CARD cap : {1u, 13u, 4096u, 70000u}) {
      if (cap == 1 && want.size() > 200000) continue;
      for (INT piece : {INT{5}, INT{32767}}) {
        SCOPED_TRACE("stream " + std::to_string(n) + " cap " + std::to_string(cap) + " piece " + std::to_string(piece));
        bool bad = false;
        const std::string out = LzwDecodeAll(code, early, cap, piece, &bad);
        EXPECT_EQ(wantBad, bad);
        ASSERT_TRUE(out == want) << out.size() << " of " << want.size();
      }
    }
  }
}

TEST(ByteCoders, LzwDecodesWhatAPlainEncoderMakes) {
  std::mt19937 rng(131);
  std::string random(300000, '\0'), text, runs, cycled;
  for (char &c : random) c = static_cast<char>(rng());
  static const char *words[] = {"the ", "page ", "of ", "a ", "font ", "image ", "\n", "colour "};
  while (text.size() < 200000) text += words[rng() % 8];
  // Runs long enough that the strings since a clear outgrow the history
  // (and with no clear, that the table fills with them).
  for (int k = 0; k < 12; k++) runs += std::string(60000 + 977 * k, static_cast<char>(k * 5));
  // Runs of three values again and again with a stray byte now and then:
  // later runs name entries made long before.
  for (size_t i = 0; i < 600000; i++) cycled += i % 20011 == 0 ? static_cast<char>(rng()) : char((i / 40000 % 3) * 7);
  // Random bytes (roots, four at a time), a run that pushes them out of the
  // history, and the same bytes again: their two-byte entries are rebuilt.
  const std::string noise = random.substr(0, 3000), returning = noise + std::string(300000, 'r') + noise;
  // One run whose strings grow past the history several times, its last
  // code a string of the run (1 + 2 + ... + 1483 bytes).
  const std::string one(1483 * 1484 / 2, 'a');
  const struct {
    const char *name;
    const std::string &data;
    bool clearWhenFull;
  } cases[] = {
      {"random", random, true}, {"text", text, true},     {"runs", runs, true},
      {"cycled", cycled, true}, {"text, full", text, false}, {"random, full", random, false},
      {"runs, full", runs, false}, {"cycled, full", cycled, false}, {"returning", returning, true},
      {"one run", one, true},
  };
  for (const auto &c : cases)
    for (int early : {1, 0}) {
      const std::string code = LzwEncode(c.data, early, c.clearWhenFull);
      for (CARD cap : {1u, 13u, 4096u, 70000u}) {
        if (cap == 1 && c.data.size() > 250000) continue;
        for (INT piece : {INT{5}, INT{32767}}) {
          SCOPED_TRACE(std::string(c.name) + " early " + std::to_string(early) + " cap " + std::to_string(cap) +
                       " piece " + std::to_string(piece));
          bool bad = false;
          const std::string out = LzwDecodeAll(code, early, cap, piece, &bad);
          EXPECT_FALSE(bad);
          EXPECT_TRUE(out == c.data) << out.size() << " of " << c.data.size();
        }
      }
    }
}

}  // namespace
