// The decoder's fast paths against its automaton (useFastScan false) on
// lines made to hit their edges: lines equal to the line above around the
// longest one taken whole, changes at word edges, widths off whole words,
// busy halftone-like lines, reversed bytes, and damaged or cut data.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "G4TestUtil.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "PixelArrayCCITTG4.h"
#include "PixelArrayCCITTG4Private.h"

namespace {

using namespace g4test;
using PixelArrayCCITTG4Private::G4Decoder;

std::vector<uint8_t> BytesOf(const std::string &bits) {
  std::vector<uint8_t> b((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i] == '1') b[i / 8] |= uint8_t(0x80 >> (i % 8));
  return b;
}

std::string BitString(const std::vector<uint8_t> &bytes) {
  std::string s;
  for (size_t i = 0; i < bytes.size() * 8; i++) s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

std::vector<uint8_t> Reversed(std::vector<uint8_t> in) {
  for (uint8_t &x : in) {
    uint8_t r = 0;
    for (int b = 0; b < 8; b++)
      if (x & (1 << b)) r |= uint8_t(0x80 >> b);
    x = r;
  }
  return in;
}

// Row y takes colour changes at the given pixels (it starts white).
void SetChanges(Bitmap &b, int y, const std::vector<int> &changes) {
  bool c = false;
  size_t i = 0;
  for (int x = 0; x < b.w; x++) {
    while (i < changes.size() && changes[i] == x) {
      c = !c;
      i++;
    }
    b.Set(x, y, c);
  }
}

// Rows of n changes for n around the whole-line limit (23 changes, 24 bits),
// at word edges (31, 32, 63, 64, ...), each repeated three times.
Bitmap AroundTheLimit(int w) {
  Bitmap b = Blank(w, 4 * 12);
  std::vector<int> edges;
  for (int x = 31; x < w - 1 && edges.size() < 40; x += 32) {
    edges.push_back(x);
    edges.push_back(x + 1);
  }
  int y = 0;
  for (int n = 18; n < 30; n++) {
    std::vector<int> ch(edges.begin(), edges.begin() + std::min<size_t>(size_t(n), edges.size()));
    for (int k = 0; k < 3; k++) SetChanges(b, y++, ch);
    SetChanges(b, y++, {});  // back to white
  }
  return b;
}

// Lines that often repeat the one above; runs start at 0 and reach the end.
Bitmap Repeating(int w, int h, uint32_t seed) {
  Bitmap b = Blank(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; y++) {
    if (y > 0 && rng() % 3 != 0) {
      std::copy(b.Row(y - 1), b.Row(y - 1) + b.Stride(), b.Row(y));
      continue;
    }
    const int n = int(rng() % 30);
    std::vector<int> ch;
    for (int i = 0; i < n; i++) ch.push_back(int(rng() % uint32_t(w)));
    if (rng() % 4 == 0) ch.push_back(0);  // starts black
    std::sort(ch.begin(), ch.end());
    ch.erase(std::unique(ch.begin(), ch.end()), ch.end());
    SetChanges(b, y, ch);
  }
  return b;
}

// Halftone-like rows: short runs whose edges move by a pixel or two from
// row to row (vertical codes of every kind), with a fresh row now and then.
Bitmap Halftone(int w, int h, uint32_t seed) {
  Bitmap b = Blank(w, h);
  std::mt19937 rng(seed);
  std::vector<int> ch;
  for (int y = 0; y < h; y++) {
    if (y % 17 == 0) {
      ch.clear();
      for (int x = int(rng() % 4); x < w; x += 1 + int(rng() % 7)) ch.push_back(x);
    } else {
      for (int &x : ch) x += int(rng() % 7) - 3;
    }
    std::sort(ch.begin(), ch.end());
    std::vector<int> kept;
    for (int x : ch)
      if (x >= 0 && x < w && (kept.empty() || x > kept.back())) kept.push_back(x);
    ch = kept;
    SetChanges(b, y, ch);
  }
  return b;
}

struct Result {
  Bitmap bits;
  std::string error;
};

Result DecodeBy(const std::vector<uint8_t> &data, int w, int h, int K, bool highBitFirst, bool fast) {
  const char *err = nullptr;
  Result r;
  r.bits = Decode(highBitFirst ? data : Reversed(data), w, h, K, highBitFirst, fast, &err);
  r.error = err == nullptr ? "" : err;
  return r;
}

TEST(CCITTFastPaths, MatchTheAutomatonOnGoodCode) {
  struct Case {
    const char *name;
    Bitmap b;
  };
  std::vector<Case> cases = {
      {"blank 5100", Blank(5100, 30)},
      {"limit 1000", AroundTheLimit(1000)},
      {"limit 1001", AroundTheLimit(1001)},
      {"limit 1024", AroundTheLimit(1024)},
      {"repeating 1", Repeating(1, 20, 1)},
      {"repeating 31", Repeating(31, 40, 2)},
      {"repeating 32", Repeating(32, 40, 3)},
      {"repeating 33", Repeating(33, 40, 4)},
      {"repeating 65", Repeating(65, 60, 5)},
      {"repeating 700", Repeating(700, 200, 6)},
      {"repeating 5100", Repeating(5100, 100, 7)},
      {"halftone 97", Halftone(97, 80, 8)},
      {"halftone 1024", Halftone(1024, 120, 9)},
      {"halftone 2551", Halftone(2551, 120, 10)},
      {"random busy", Random(517, 40, 11, 0.3)},
  };
  for (Case &c : cases) {
    c.b.ClearPadding();
    for (int K : {-1, 2}) {
      const std::vector<uint8_t> code = Encode(c.b, K, K >= 0);
      for (bool hbf : {true, false}) {
        SCOPED_TRACE(testing::Message() << c.name << " K " << K << " high bit first " << hbf);
        const Result fast = DecodeBy(code, c.b.w, c.b.h, K, hbf, true);
        const Result slow = DecodeBy(code, c.b.w, c.b.h, K, hbf, false);
        EXPECT_TRUE(fast.bits == c.b);
        EXPECT_TRUE(slow.bits == c.b);
        EXPECT_EQ(fast.error, "");
        EXPECT_EQ(slow.error, "");
      }
    }
  }
}

// The first row of got that is not want's, or h.
int FirstBadRow(const Bitmap &got, const Bitmap &want) {
  for (int y = 0; y < want.h; y++)
    if (!std::equal(got.Row(y), got.Row(y) + got.Stride(), want.Row(y))) return y;
  return want.h;
}

// Damaged or cut code.  Crafted lines: both paths give the same lines and
// the same error.  Damage inside a page (where the two may recover
// differently): both give the lines before it and both note an error, or
// neither.
TEST(CCITTFastPaths, MatchTheAutomatonOnBadCode) {
  struct Crafted {
    const char *name;
    std::string bits;
  } crafted[] = {
      // Each: line 0 white (V0), line 1 black at pixel 2 (horizontal: white
      // 2, black 1, then V0 to the end), then line 2 against it.
      // One V0 too few for a repeat, then a VL3 that backs up behind a0.
      {"backup after V0s", "1" "001" "0111" "010" "1" "1" "0000010" "1111111111"},
      // Two V0s, then a pass code where only the line's end is left.
      {"pass at the end", "1" "001" "0111" "010" "1" "11" "0001" "1111"},
      // One V0, then twelve 0 bits (an end of line inside a G4 line).
      {"end of line", "1" "001" "0111" "010" "1" "1" "000000000001" "111"},
      // Two V0s, then VR3 past the line's end.
      {"longscan", "1" "001" "0111" "010" "1" "11" "0000011" "1"},
      // A repeat whose last V0 is missing: the data ends.
      {"repeat cut", "1" "001" "0111" "010" "1" "11"},
  };
  for (const Crafted &c : crafted)
    for (bool hbf : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << " high bit first " << hbf);
      const Result fast = DecodeBy(BytesOf(c.bits), 40, 4, -1, hbf, true);
      const Result slow = DecodeBy(BytesOf(c.bits), 40, 4, -1, hbf, false);
      EXPECT_TRUE(fast.bits == slow.bits);
      EXPECT_EQ(fast.error, slow.error);
    }
  Bitmap rep = Repeating(300, 60, 12), tone = Halftone(300, 40, 13);
  rep.ClearPadding();
  tone.ClearPadding();
  std::mt19937 rng(14);
  for (const Bitmap *b : {&rep, &tone}) {
    const std::string good = BitString(Encode(*b, -1));
    for (int i = 0; i < 40; i++) {
      std::string bits = good;
      const size_t at = rng() % bits.size();
      if (i % 4 == 0) {
        bits.resize(at);  // cut
      } else {
        bits[at] = bits[at] == '1' ? '0' : '1';  // one bit flipped
      }
      for (bool hbf : {true, false}) {
        SCOPED_TRACE(testing::Message() << "width " << b->w << " bit " << at << " case " << i << " " << hbf);
        const Result fast = DecodeBy(BytesOf(bits), b->w, b->h, -1, hbf, true);
        const Result slow = DecodeBy(BytesOf(bits), b->w, b->h, -1, hbf, false);
        EXPECT_EQ(FirstBadRow(fast.bits, *b), FirstBadRow(slow.bits, *b));
        EXPECT_EQ(fast.error.empty(), slow.error.empty());
      }
    }
  }
}

// The direct transfer of blank, repeated and busy lines keeps the bits
// around the window, replacing and ORing, for windows and page offsets at
// and off word edges.
TEST(CCITTFastPaths, LinesTransferredIntoAPage) {
  Bitmap repeating = Repeating(333, 70, 14);
  for (int y = 20; y < 40; y++)
    for (int x = 0; x < repeating.w; x++) repeating.Set(x, y, false);
  const Bitmap images[] = {repeating, Halftone(333, 50, 16), AroundTheLimit(333)};
  Bitmap background = Random(420, 80, 15, 0.5);
  struct Window {
    int srcF, w, dstF;
  } windows[] = {{0, 333, 19}, {0, 333, 32}, {29, 301, 0}, {32, 64, 64}, {31, 2, 31}, {100, 1, 7}};
  for (Bitmap image : images) {
    image.ClearPadding();
    const std::vector<uint8_t> code = Encode(image, -1);
    for (ImagerSample::Function fn : {0u, 4u})
      for (const Window &win : windows) {
        SCOPED_TRACE(testing::Message() << "image of " << image.h << " lines, function " << fn << " window "
                                        << win.srcF << " " << win.w << " at " << win.dstF);
        ImagerPixelArray::PixelArray pa =
            PixelArrayCCITTG4::G4PixelArrayFromStream(StreamOf(code), image.h, image.w);
        static_cast<G4Decoder *>(pa->data)->highBitFirst = true;
        ImagerSample::SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {background.h, background.w}}, 1);
        for (int s = 0; s < background.h; s++)
          for (int f = 0; f < background.w; f++) ImagerSample::Put(page, {s, f}, background.Get(f, s) ? 1 : 0);
        ImagerPixelArray::Transfer(pa, 0, 0, win.srcF, page, {7, win.dstF}, {image.h, win.w}, fn);
        int diff = 0;
        for (int s = 0; s < background.h; s++)
          for (int f = 0; f < background.w; f++) {
            bool want = background.Get(f, s);
            if (s >= 7 && s < 7 + image.h && f >= win.dstF && f < win.dstF + win.w) {
              const bool bit = image.Get(f - win.dstF + win.srcF, s - 7);
              want = fn == 4 ? (want || bit) : bit;
            }
            diff += (ImagerSample::Get(page, {s, f}) != 0) != want;
          }
        EXPECT_EQ(diff, 0);
      }
  }
}

// Lines into the line buffer, inverted (0 black) and not.
TEST(CCITTFastPaths, InvertedLines) {
  Bitmap image = Halftone(301, 30, 17);
  image.ClearPadding();
  const std::vector<uint8_t> code = Encode(image, -1);
  for (bool invert : {true, false}) {
    G4Decoder *d = PixelArrayCCITTG4Private::FromStream(StreamOf(code), image.w);
    d->highBitFirst = true;
    d->lineBuffer = LineMap(image.w);
    for (int y = 0; y < image.h; y++) {
      PixelArrayCCITTG4Private::FillLineBuffer(d, y, invert);
      const uint8_t *row = LineBytes(d->lineBuffer);
      int diff = 0;
      for (int x = 0; x < image.w; x++) diff += (((row[x / 8] >> (7 - x % 8)) & 1) != 0) != (image.Get(x, y) != invert);
      EXPECT_EQ(diff, 0) << "line " << y << " invert " << invert;
    }
  }
}

}  // namespace
