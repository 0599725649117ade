// The codec's command streams as tables of vectors (what Compress writes for
// given bytes, what Expand makes of given commands and where it stops), and
// round trips of page-like data under both distances.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ByteCompress.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Coded {
  INT error, srcIndex, dstIndex;
  Bytes out;
};

Coded Compressed(const Bytes &in, INT d1, INT d2, INT room = 1 << 20) {
  Bytes out(size_t(room) + 16, 0xEE);
  ByteCompress::State st{};
  st.src = in.data();
  st.srcEnd = INT(in.size());
  st.dst = out.data();
  st.dstLimit = room;
  st.distance1 = d1;
  st.distance2 = d2;
  ByteCompress::Compress(st);
  EXPECT_LE(st.dstIndex, room);
  for (size_t k = size_t(room); k < out.size(); k++) EXPECT_EQ(0xEE, out[k]) << "written past the limit";
  out.resize(size_t(st.dstIndex));
  return {st.error, st.srcIndex, st.dstIndex, out};
}

Coded Expanded(const Bytes &in, INT d1, INT d2, INT limit, INT dstStart = 0) {
  Bytes out(size_t(limit) + 16, 0xEE);
  ByteCompress::State st{};
  st.src = in.data();
  st.srcEnd = INT(in.size());
  st.dst = out.data();
  st.dstIndex = dstStart;
  st.dstLimit = limit;
  st.distance1 = d1;
  st.distance2 = d2;
  ByteCompress::Expand(st);
  EXPECT_LE(st.dstIndex, limit) << "produced past the limit";
  for (size_t k = size_t(st.dstIndex); k < out.size(); k++) EXPECT_EQ(0xEE, out[k]) << "written after the last command";
  out.resize(size_t(st.dstIndex));
  return {st.error, st.srcIndex, st.dstIndex, out};
}

TEST(ByteCompress, CompressVectors) {
  struct Case {
    const char *name;
    Bytes in;
    INT d1, d2;
    Bytes out;
  } cases[] = {
      {"empty", {}, 4, 0, {}},
      {"32 zeros", Repeat(32, 0), 1000, 1000, {0x1F}},
      {"33 zeros", Repeat(33, 0), 1000, 1000, {0x81, 0x00}},
      {"64 zeros", Repeat(64, 0), 1000, 1000, {0x80, 0x01}},
      {"1056 zeros: two prefixes", Repeat(1056, 0), 0, 0, {0x80, 0x81, 0x00}},
      {"literal then zeros", {0x05, 0x00, 0x00}, 1000, 1000, {0x60, 0x05, 0x01}},
      {"op-5 merge", {0, 0, 0, 0, 0, 0x07, 0x09, 0, 0}, 1000, 1000, {0xB1, 0x07, 0x09, 0x01}},
      {"no merge after a long zero run", Cat({Repeat(9, 0), {7}}), 1000, 1000, {0x08, 0x60, 0x07}},
      {"distance-1 copy of 100", Cat({{0x41}, Repeat(100, 0x41)}), 1, 0, {0x60, 0x41, 0x84, 0x22}},
      {"D1 is tried before D2", {1, 2, 1, 2, 1, 2}, 2, 1, {0x61, 1, 2, 0x23}},
      {"copy from D2 merged with a literal", {5, 6, 6, 6, 9}, 2, 1, {0x61, 5, 6, 0xE4, 9}},
      {"D2 pairs end literals only past both distances", {5, 5, 5, 9}, 0, 1, {0x63, 5, 5, 5, 9}},
      {"literals stop before a zero pair", {1, 2, 3, 0, 0, 4}, 0, 0, {0x62, 1, 2, 3, 0xA4, 4}},
      // Copies at distances that are multiples of 4 run to the last byte,
      // not to the last whole word.
      {"word-distance copy to the end", {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3}, 4, 0, {0x63, 1, 2, 3, 4, 0x2A}},
      {"copy at distance 8 ending one byte into a word", Cat({{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8},
                                                                 {1, 2, 3, 4, 5}}),
       8, 0, {0x67, 1, 2, 3, 4, 5, 6, 7, 8, 0x2C}},
  };
  for (const Case &c : cases) {
    Coded r = Compressed(c.in, c.d1, c.d2);
    EXPECT_EQ(0, r.error) << c.name;
    EXPECT_EQ(INT(c.in.size()), r.srcIndex) << c.name;
    EXPECT_EQ(c.out, r.out) << c.name;
    Coded back = Expanded(r.out, c.d1, c.d2, INT(c.in.size()));
    EXPECT_EQ(0, back.error) << c.name;
    EXPECT_EQ(c.in, back.out) << c.name;
  }
}

TEST(ByteCompress, CompressRoom) {
  // Four bytes of room or fewer: full at once, nothing written.
  for (INT room : {0, 3, 4}) {
    Coded r = Compressed({1, 2, 3}, 0, 0, room);
    EXPECT_EQ(1, r.error) << room;
    EXPECT_EQ(0, r.dstIndex) << room;
  }
  // Five bytes of room and an empty source: no error.
  EXPECT_EQ(0, Compressed({}, 0, 0, 5).error);
  // Random bytes into a small destination: full, and what was written
  // expands to exactly the bytes consumed.
  std::mt19937 rng(7);
  Bytes in(5000);
  for (uint8_t &b : in) b = uint8_t(rng() | 1);
  Coded r = Compressed(in, 100, 0, 1000);
  EXPECT_EQ(1, r.error);
  ASSERT_GT(r.srcIndex, 0);
  ASSERT_LT(r.srcIndex, 5000);
  Coded back = Expanded(r.out, 100, 0, r.srcIndex);
  EXPECT_EQ(0, back.error);
  EXPECT_EQ(Bytes(in.begin(), in.begin() + r.srcIndex), back.out);
}

// A literal run that ends the source near the limit: whole when it and its
// command byte fit with the room Compress keeps, else cut; never encoded
// past the source's end.
TEST(ByteCompress, LiteralRunAtTheSourceEnd) {
  const Bytes in = {9, 8, 7, 6, 5, 4, 3, 2, 1, 11};
  for (INT room = 5; room <= 30; room++) {
    SCOPED_TRACE(room);
    Coded r = Compressed(in, 0, 0, room);
    ASSERT_LE(r.srcIndex, INT(in.size()));
    EXPECT_EQ(room >= 17 ? 0 : 1, r.error);
    if (room >= 17) {
      EXPECT_EQ(INT(in.size()), r.srcIndex);
    }
    Coded back = Expanded(r.out, 0, 0, r.srcIndex);
    EXPECT_EQ(0, back.error);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + r.srcIndex), back.out);
  }
}

TEST(ByteCompress, ExpandVectors) {
  struct Case {
    const char *name;
    Bytes in;
    INT d1, d2, limit;
    INT error, srcIndex, dstIndex;
  } cases[] = {
      {"exact fit", {0x1F}, 0, 0, 32, 0, 1, 32},
      {"one byte short", {0x00, 0x1F}, 0, 0, 32, 1, 1, 1},
      {"copy at the very start", {0x20}, 4, 0, 100, 2, 0, 0},
      {"copy further back than the output", {0x02, 0x20}, 4, 0, 100, 2, 1, 3},
      {"copy with no second distance", {0x02, 0x40}, 4, 0, 100, 2, 1, 3},
      {"literals past the end of the input", {0x00, 0x63, 1, 2}, 0, 0, 100, 2, 1, 1},
      {"op-5 literals past the end", {0xA3, 1, 2, 3}, 0, 0, 100, 2, 0, 0},
      {"input ends after a prefix", {0x00, 0x81}, 0, 0, 100, 2, 1, 1},
      {"seventh prefix", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 0, 100, 2, 0, 0},
      {"six prefixes: a length past any limit", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x1F}, 0, 0, 1 << 20, 1, 0, 0},
      {"overlapping copy repeats a pattern", {0x61, 7, 8, 0x24}, 2, 0, 7, 0, 4, 7},
      {"distance-1 copy of 100 after a literal", {0x60, 0x41, 0x84, 0x42}, 0, 1, 101, 0, 4, 101},
  };
  for (const Case &c : cases) {
    Coded r = Expanded(c.in, c.d1, c.d2, c.limit);
    EXPECT_EQ(c.error, r.error) << c.name;
    EXPECT_EQ(c.srcIndex, r.srcIndex) << c.name;
    EXPECT_EQ(c.dstIndex, r.dstIndex) << c.name;
  }
  EXPECT_EQ((Bytes{7, 8, 7, 8, 7, 8, 7}), Expanded({0x61, 7, 8, 0x24}, 2, 0, 7).out);
  EXPECT_EQ(Repeat(101, 0x41), Expanded({0x60, 0x41, 0x84, 0x42}, 0, 1, 101).out);
}

// Page-like planes (runs of zeros, repeated lines, a halftone that repeats
// every few lines, noise) round-trip under the distances the form files use,
// and compress well where they repeat.
TEST(ByteCompress, RoundTrips) {
  std::mt19937 rng(11);
  const INT bpl = 64, lines = 200;
  for (INT kind = 0; kind < 4; kind++) {
    Bytes plane(size_t(bpl * lines));
    for (INT y = 0; y < lines; y++)
      for (INT x = 0; x < bpl; x++) {
        uint8_t &b = plane[size_t(y * bpl + x)];
        switch (kind) {
          case 0: b = (y / 10) % 2 && x > 20 && x < 40 ? 0xFF : 0; break;
          case 1: b = uint8_t(x * 37 + (y % 6) * 11); break;
          case 2: b = rng() % 5 == 0 ? uint8_t(rng()) : 0; break;
          default: b = uint8_t(rng()); break;
        }
      }
    for (INT d2 : {0, 1, 6 * bpl}) {
      Coded r = Compressed(plane, bpl, d2);
      ASSERT_EQ(0, r.error);
      ASSERT_EQ(INT(plane.size()), r.srcIndex);
      if (kind == 1 && d2 == 6 * bpl) {
        EXPECT_LT(r.out.size(), plane.size() / 20);
      }
      Coded back = Expanded(r.out, bpl, d2, INT(plane.size()));
      ASSERT_EQ(0, back.error) << kind << " " << d2;
      ASSERT_EQ(plane, back.out) << kind << " " << d2;
    }
  }
}

// Runs, copies and literals of every length from 1 to 130 under distances
// below, at and above the widths Expand moves at once, expanded from a
// start inside the buffer: each byte comes back and none past the end moves.
TEST(ByteCompress, RoundTripsEveryLength) {
  std::mt19937 rng(5);
  for (INT dist : {2, 3, 15, 16, 17, 31, 40, 64, 100}) {
    Bytes plane(size_t(dist), 0x33);
    for (INT len = 1; len <= 130; len++)
      for (INT kind = 0; kind < 3; kind++)
        for (INT k = 0; k < len; k++) {
          const size_t at = plane.size();
          plane.push_back(kind == 0 ? 0 : kind == 1 ? uint8_t(rng() | 1) : plane[at - size_t(dist)]);
        }
    for (INT d2 : {0, 1, 2 * dist}) {
      Coded r = Compressed(plane, dist, d2);
      ASSERT_EQ(0, r.error);
      Coded back = Expanded(Cat({{0x1F}, r.out}), dist, d2, INT(plane.size()) + 32);
      ASSERT_EQ(0, back.error) << dist << " " << d2;
      ASSERT_EQ(Cat({Repeat(32, 0), plane}), back.out) << dist << " " << d2;
    }
  }
}

}  // namespace

namespace {

// Expand with room to spare (so it moves fixed blocks past each command's
// end) still writes nothing after its last command: at the end of a plane,
// on streams cut anywhere near the end and mid-stream, before a copy it must
// refuse, and when the room runs out; what it did write is the plane's start.
TEST(ByteCompress, ExpandWritesNothingAfterItsLastCommand) {
  std::mt19937 rng(3);
  const INT bpl = 80, lines = 60;
  Bytes plane(size_t(bpl * lines));
  for (INT y = 0; y < lines; y++)
    for (INT x = 0; x < bpl; x++)
      plane[size_t(y * bpl + x)] = rng() % 3 == 0 ? uint8_t(rng()) : (y % 4 == 0 ? 0 : plane[size_t(y * bpl + x) - (y > 0 ? bpl : 0)]);
  Coded r = Compressed(plane, bpl, 0);
  ASSERT_EQ(0, r.error);
  const INT n = INT(r.out.size()), room = INT(plane.size()) + 300;
  auto isStart = [&](const Coded &c) {
    return c.out.size() <= plane.size() && std::equal(c.out.begin(), c.out.end(), plane.begin());
  };
  Coded whole = Expanded(r.out, bpl, 0, room);
  EXPECT_EQ(0, whole.error);
  EXPECT_EQ(plane, whole.out);
  std::vector<INT> cuts;
  for (INT k = 1; k <= 80; k++) cuts.push_back(n - k);
  for (INT k = 0; k < 40; k++) cuts.push_back(INT(rng() % CARD(n)));
  for (INT cut : cuts) {
    SCOPED_TRACE(cut);
    Bytes in(r.out.begin(), r.out.begin() + cut);
    Coded part = Expanded(in, bpl, 0, room);  // the helper checks the bytes after
    EXPECT_TRUE(isStart(part));
    // After the last whole command, a copy from distance2, which there is not.
    in.resize(size_t(part.srcIndex));
    in.push_back(0x40);
    Coded refused = Expanded(in, bpl, 0, room);
    EXPECT_EQ(2, refused.error);
    EXPECT_TRUE(isStart(refused));
  }
  // A damaged stream (found by a differential run, cut down) whose decoding
  // from a start of 58 moves fixed blocks, then meets a command it refuses
  // (error 2): nothing after byte 131 changes.
  Bytes damaged;
  const char *hex = "a2ba00d9a4f8a832a71ee891690166ae00e1fc049dc706642600d17f7f7f52aa"
                    "1600f000944b01650023a1b2c0a815366030ccdc062a607d04290020002c6200"
                    "2b00d45904ca0e009f0128601a2502d898b0cf2860090029602ed00ed8652a";
  for (const char *p = hex; p[0] && p[1]; p += 2) damaged.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  Coded stopped = Expanded(damaged, 171, 78, 1490, 58);
  EXPECT_EQ(2, stopped.error);
  EXPECT_EQ(131, stopped.dstIndex);
  // Single literals (two input bytes for one output byte), so the last
  // blocks moved lie well past what the commands after them make, then a
  // command that fails: literals past the input's end, a copy from a
  // distance there is not, a zero run past the room.
  for (const Bytes &tail : {Bytes{0x7F, 1, 2, 3, 4, 5}, Bytes{0x40}, Bytes{0x9F, 0x1F}}) {
    Bytes in;
    for (INT k = 0; k < 100; k++) in.insert(in.end(), {0x60, uint8_t(k + 1)});
    in.insert(in.end(), tail.begin(), tail.end());
    Coded c = Expanded(in, 16, 0, 400);
    EXPECT_NE(0, c.error) << INT(tail[0]);
    EXPECT_EQ(100, c.dstIndex) << INT(tail[0]);
  }
  // A prefixed zero run and a prefixed literal run, which are written as
  // fixed blocks only where the commands after them write those bytes again:
  // eight short literal runs after each, then a copy it refuses (and bytes
  // after that, so that all of them come to the fast scan).
  struct Head {
    const char *name;
    Bytes head;
    INT literals;  // of each run after it
  };
  for (const Head &h : {Head{"40 zeros", {0x88, 0x00}, 4}, Head{"40 literals", Cat({{0x88, 0x60}, Repeat(40, 9)}), 1}}) {
    Bytes in = h.head;
    for (INT k = 0; k < 8; k++) {
      in.push_back(uint8_t(0x5F + h.literals));
      in.insert(in.end(), size_t(h.literals), uint8_t(k + 1));
    }
    in.push_back(0x40);
    in.insert(in.end(), 40, 0);
    Coded c = Expanded(in, 16, 0, 400);
    EXPECT_EQ(2, c.error) << h.name;
    EXPECT_EQ(40 + 8 * h.literals, c.dstIndex) << h.name;
  }
  // Commands of 32 bytes each (zero runs and literal runs in turn) against
  // a limit at every offset inside one of them: full, after the last whole
  // command before the limit.
  Bytes longs;
  for (INT k = 0; k < 120; k++) {
    longs.push_back(k % 2 ? 0x7F : 0x1F);
    if (k % 2) longs.insert(longs.end(), 32, uint8_t(k));
  }
  for (INT limit = 3000; limit < 3040; limit++) {
    Coded c = Expanded(longs, 0, 0, limit);
    EXPECT_EQ(1, c.error) << limit;
    EXPECT_EQ(limit / 32 * 32, c.dstIndex) << limit;
  }
  // The same stream cut anywhere in its last commands: the whole commands
  // before the cut, then literals past the input's end.
  for (size_t cut = longs.size() - 80; cut <= longs.size(); cut++) {
    INT whole = 0, made = 0;
    for (size_t at = 0; at < cut; at += longs[at] == 0x7F ? 33 : 1) {
      if (at + (longs[at] == 0x7F ? 33 : 1) > cut) break;
      whole = INT(at + (longs[at] == 0x7F ? 33 : 1));
      made += 32;
    }
    Coded c = Expanded(Bytes(longs.begin(), longs.begin() + INT(cut)), 0, 0, 8000);
    EXPECT_EQ(size_t(whole) == cut ? 0 : 2, c.error) << cut;
    EXPECT_EQ(whole, c.srcIndex) << cut;
    EXPECT_EQ(made, c.dstIndex) << cut;
  }
  for (INT limit : {200, 1000, INT(plane.size()) - 7}) {
    Coded full = Expanded(r.out, bpl, 0, limit);
    EXPECT_EQ(1, full.error) << limit;
    EXPECT_TRUE(isStart(full)) << limit;
  }
}

}  // namespace
