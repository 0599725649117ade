// CCITT images as pixel arrays: libtiff-coded pages drawn into page maps by
// both transfer paths, stored images, and coding errors as Imager reports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "G4TestUtil.h"
#include "ImagerError.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "PixelArrayCCITTG4.h"
#include "PixelArrayCCITTG4Private.h"
#include "RuntimeError.h"

namespace {

using namespace g4test;
using ImagerPixelArray::PixelArray;
using ImagerSample::SampleMap;
using PixelArrayCCITTG4Private::G4Decoder;

// The page coded as G4 by libtiff: the strip's bytes.
std::vector<uint8_t> LibtiffG4(const Bitmap &b) {
  TempDir dir;
  const std::string in = dir.Path("in.tif"), out = dir.Path("out.tif");
  WriteFile(in, MakeTiff(b.w, b.h, 1, b.bits));
  // The status of a program run from inside the thread world is not reliable: judge by its output.
  Shell("tiffcp -c g4 -r " + std::to_string(b.h) + " '" + in + "' '" + out + "'");
  TiffStrip s = ReadTiffStrip(ReadFile(out));
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.compression, 4);
  EXPECT_EQ(s.fillOrder, 1);
  return s.data;
}

PixelArray ArrayOf(const std::vector<uint8_t> &code, const Bitmap &b) {
  PixelArray pa = PixelArrayCCITTG4::G4PixelArrayFromStream(StreamOf(code), b.h, b.w);
  static_cast<G4Decoder *>(pa->data)->highBitFirst = true;
  return pa;
}

// A page map of w x h samples of bps bits with a random background of 0s and 1s.
SampleMap Page(int w, int h, int bps, const Bitmap &background) {
  SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {h, w}}, bps);
  for (int s = 0; s < h; s++)
    for (int f = 0; f < w; f++) ImagerSample::Put(m, {s, f}, background.Get(f, s) ? 1 : 0);
  return m;
}

// The page's samples, as a bitmap (a sample is black when not 0).
Bitmap BitmapOf(SampleMap m) {
  Bitmap b = Blank(m->box.max.f, m->box.max.s);
  for (int s = 0; s < b.h; s++)
    for (int f = 0; f < b.w; f++) b.Set(f, s, ImagerSample::Get(m, {s, f}) != 0);
  return b;
}

// background with image ORed in at (s0, f0).
Bitmap Ored(Bitmap background, const Bitmap &image, int s0, int f0) {
  for (int y = 0; y < image.h; y++)
    for (int x = 0; x < image.w; x++)
      if (image.Get(x, y) && y + s0 < background.h && x + f0 < background.w) background.Set(x + f0, y + s0, true);
  return background;
}

int CountDiff(const Bitmap &a, const Bitmap &b) {
  int n = 0;
  for (int y = 0; y < a.h; y++)
    for (int x = 0; x < a.w; x++) n += a.Get(x, y) != b.Get(x, y);
  return n;
}

class G4PixelArray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/tiffcp", X_OK) != 0) GTEST_SKIP() << "tiffcp missing";
    image = Random(701, 120, 21, 0.04);
    image.ClearPadding();
    code = LibtiffG4(image);
    background = Random(800, 160, 5, 0.01);
  }
  Bitmap image, background;
  std::vector<uint8_t> code;
  static constexpr int kS0 = 17, kF0 = 45;
};

// Transfers pa into fresh pages: a one-bit page (the direct path from the
// change lists) and an eight-bit page (the line-buffer path).
void ExpectDrawn(PixelArray pa, const Bitmap &background, const Bitmap &want, int s0, int f0,
                 const std::string &what) {
  for (int bps : {1, 8}) {
    SampleMap page = Page(background.w, background.h, bps, background);
    ImagerPixelArray::Transfer(pa, 0, 0, 0, page, {s0, f0}, {0x7FFFFFFF, 0x7FFFFFFF}, 4);
    EXPECT_EQ(CountDiff(BitmapOf(page), want), 0) << what << " bits per sample " << bps;
  }
}

TEST_F(G4PixelArray, LibtiffPageOredIntoAPage) {
  PixelArray pa = ArrayOf(code, image);
  EXPECT_EQ(Rope::Equal(Atom::GetPName(ImagerPixelArray::GetClass(pa)), Rope::FromCString("ZenthCCITT4")), true);
  EXPECT_EQ(ImagerPixelArray::MaxSampleValue(pa, 0), 1u);
  EXPECT_FALSE(pa->immutable);
  const Bitmap want = Ored(background, image, kS0, kF0);
  ExpectDrawn(pa, background, want, kS0, kF0, "streaming");
  // Lines one at a time, out of order (restarts from the top), by Get and GetSamples.
  ImagerSample::SampleBuffer buf = ImagerSample::NewSamples(image.w);
  for (int s : {90, 3, 4, 119, 0}) {
    ImagerPixelArray::GetSamples(pa, 0, s, 0, buf, 0, image.w);
    for (int f = 0; f < image.w; f++) {
      ASSERT_EQ(buf->samples[f], image.Get(f, s) ? 1u : 0u) << s << " " << f;
    }
    EXPECT_EQ(ImagerPixelArray::Get(pa, 0, s, 333), image.Get(333, s) ? 1u : 0u);
  }
  // Replacing one rectangle from the middle of the image.
  SampleMap page = Page(background.w, background.h, 1, background);
  ImagerPixelArray::Transfer(pa, 0, 30, 100, page, {5, 7}, {40, 300}, 0);
  Bitmap w2 = background;
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 300; x++) w2.Set(x + 7, y + 5, image.Get(x + 100, y + 30));
  EXPECT_EQ(CountDiff(BitmapOf(page), w2), 0);

  // Stored, and the stream dropped: the same pixels.
  G4Decoder *d = static_cast<G4Decoder *>(pa->data);
  EXPECT_EQ(ImagerPixelArray::Copy(pa), pa);
  EXPECT_TRUE(pa->immutable);
  ASSERT_NE(d->pureLines, nullptr);
  EXPECT_EQ(d->sSize, image.h);
  PixelArrayCCITTG4Private::Close(d);
  ExpectDrawn(pa, background, want, kS0, kF0, "stored");
  page = Page(background.w, background.h, 1, background);
  ImagerPixelArray::Transfer(pa, 0, 30, 100, page, {5, 7}, {40, 300}, 0);
  EXPECT_EQ(CountDiff(BitmapOf(page), w2), 0);
  d->lineBuffer = LineMap(image.w);
  PixelArrayCCITTG4Private::FillLineBuffer(d, image.h, false);
  EXPECT_TRUE(d->endOfData) << "a line at sSize";
}

TEST_F(G4PixelArray, StoredLinesAsChangesOrPixels) {
  // Two changes in a line are kept as changes, 40 in 1000 pixels as pixels.
  Bitmap b = Blank(1000, 2);
  for (int x = 100; x < 300; x++) b.Set(x, 0, true);
  for (int x = 0; x < 1000; x += 50)
    for (int k = 0; k < 25; k++) b.Set(x + k, 1, true);
  std::vector<uint8_t> data = Encode(b, -1);
  G4Decoder *d = PixelArrayCCITTG4Private::FromStream(StreamOf(data), 1000);
  d->highBitFirst = true;
  PixelArrayCCITTG4Private::MakePure(d);
  ASSERT_NE(d->pureLines, nullptr);
  ASSERT_EQ(d->pureLines->length, 2);
  EXPECT_TRUE(ZM::IsType<PixelArrayCCITTG4Private::TransitionList>(d->pureLines->lines[0]));
  EXPECT_EQ(static_cast<PixelArrayCCITTG4Private::TransitionList *>(d->pureLines->lines[0])->count, 5);
  EXPECT_TRUE(ZM::IsType<PixelArrayCCITTG4Private::PixelLine>(d->pureLines->lines[1]));
  d->lineBuffer = LineMap(1000);
  for (int y : {1, 0, 1}) {
    PixelArrayCCITTG4Private::FillLineBuffer(d, y, true);
    Bitmap row = Blank(1000, 1);
    CopyLine(d->lineBuffer, row.Row(0), row.Stride());
    for (int x = 0; x < 1000; x++) {
      ASSERT_EQ(row.Get(x, 0), !b.Get(x, y)) << y << " " << x;
    }
  }
}

// The stream cut right behind line `lines - 1` (the bits after it cleared).
std::vector<uint8_t> CutAfter(const std::vector<uint8_t> &data, int w, int lines) {
  G4Decoder *d = PixelArrayCCITTG4Private::FromStream(StreamOf(data), w);
  d->highBitFirst = true;
  d->lineBuffer = LineMap(w);
  PixelArrayCCITTG4Private::FillLineBuffer(d, lines - 1, false);
  const int64_t bit = int64_t(d->bytesRead) * 8 - d->goodBits;
  std::vector<uint8_t> cut(data.begin(), data.begin() + (bit + 7) / 8);
  if (bit % 8 != 0) cut.back() &= uint8_t(0xFF00 >> (bit % 8));
  return cut;
}

TEST_F(G4PixelArray, StreamCutShortWarnsThenFails) {
  const std::vector<uint8_t> cut = CutAfter(code, image.w, 50);
  PixelArray pa = ArrayOf(cut, image);
  const std::string want = "Error in CCITT-G4 encoding eoi near bit index " + std::to_string(cut.size() * 8);
  int warnings = 0;
  for (int i = 1; i <= 19; i++) {
    SampleMap page = Page(background.w, background.h, 1 + 7 * (i % 2), background);
    std::string explanation, key;
    INT bitIndex = -1;
    ZM::Outcome<void> o = ZM::Catch(
        [&] { ImagerPixelArray::Transfer(pa, 0, 0, 0, page, {kS0, kF0}, {0x7FFFFFFF, 0x7FFFFFFF}, 4); },
        [&](const ZM::Raised &r) {
          if (!r.Is(ImagerError::Warning)) return ZM::Reject();
          const ImagerError::ErrorDesc *e = r.Args<ImagerError::ErrorDesc>();
          EXPECT_EQ(e->code, ImagerError::ErrorCode::invalidCompressedSequence);
          explanation = S(e->explanation);
          key = S(Rope::NarrowRope(Atom::GetPropFromList(e->props, Atom::MakeAtom(Rope::FromCString("ccittg4error")))));
          bitIndex = *static_cast<INT *>(Atom::GetPropFromList(e->props, Atom::MakeAtom(Rope::FromCString("bitIndex"))));
          warnings++;
          return ZM::Resume();
        });
    EXPECT_TRUE(o.Completed());
    EXPECT_EQ(explanation, want) << i;
    EXPECT_EQ(key, "eoi");
    EXPECT_EQ(bitIndex, INT(cut.size() * 8));
    // The lines the data holds are drawn.
    Bitmap part = image;
    part.h = 50;
    part.bits.resize(size_t(part.Stride()) * 50);
    EXPECT_EQ(CountDiff(BitmapOf(page), Ored(background, part, kS0, kF0)), 0) << i;
  }
  EXPECT_EQ(warnings, 19);
  SampleMap page = Page(background.w, background.h, 1, background);
  ImagerError::ErrorCode code20 = ImagerError::ErrorCode::ok;
  ZM::Outcome<void> o = ZM::Catch(
      [&] { ImagerPixelArray::Transfer(pa, 0, 0, 0, page, {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, 4); },
      [&](const ZM::Raised &r) {
        if (r.Is(ImagerError::Warning)) ADD_FAILURE() << "a warning for the 20th";
        const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
        if (e == nullptr) return ZM::Reject();
        code20 = e->code;
        return ZM::UnwindWith(1);
      });
  EXPECT_TRUE(o.Unwound());
  EXPECT_EQ(code20, ImagerError::ErrorCode::invalidCompressedSequence);
}

TEST_F(G4PixelArray, ArgumentsChecked) {
  PixelArray pa = ArrayOf(code, image);
  SampleMap small = ImagerSample::NewSampleMap({{0, 0}, {10, 10}}, 1);
  // The class's transfer checks its rectangle against the map and the image.
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault,
                          [&] { pa->klass->Transfer(pa, 0, 0, 0, small, {5, 5}, {10, 10}, 0); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault,
                          [&] { pa->klass->Transfer(pa, 0, 0, image.w - 5, small, {0, 0}, {1, 10}, 0); }));
  PixelArray other = ImagerPixelArrayPrivate::New(pa->klass, Rope::FromCString("x"), false, 1, 1, 1, nullptr);
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] { ImagerPixelArray::Get(other, 0, 0, 0); }));
  G4Decoder *d = PixelArrayCCITTG4Private::FromStream(StreamOf(code), image.w);
  PixelArrayCCITTG4Private::FillLineBuffer(d, 0, false);
  EXPECT_EQ(d->currentLine, 0) << "without a line buffer nothing happens";
}

}  // namespace

namespace {

// A zero-width image (a document may declare one) has no lines in its data:
// reading samples, drawing and storing it end, and nothing but the coding
// warnings is raised.  A line of no pixels took no bits, so storing decoded
// lines without end, and reading samples raised the bounds fault.
TEST(G4PixelArrayLines, ZeroWidthImageEnds) {
  const std::vector<uint8_t> data(64, 0);
  PixelArray pa = PixelArrayCCITTG4::G4PixelArrayFromStream(StreamOf(data), 5, 0);
  SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {8, 8}}, 1);
  ImagerSample::Put(page, {3, 3}, 1);
  ImagerSample::SampleBuffer buf = ImagerSample::NewSamples(4);
  std::string other;
  ZM::Outcome<void> o = ZM::Catch(
      [&] {
        ImagerPixelArray::GetSamples(pa, 0, 2, 0, buf, 0, 0);
        ImagerPixelArray::Transfer(pa, 0, 0, 0, page, {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, 0);
        ImagerPixelArray::Copy(pa);
        ImagerPixelArray::Transfer(pa, 0, 0, 0, page, {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, 0);
      },
      [&](const ZM::Raised &r) {
        if (r.IsUnwind()) return ZM::Reject();
        if (r.Is(ImagerError::Warning)) return ZM::Resume();
        other = r.signal != nullptr && r.signal->name != nullptr ? r.signal->name : "?";
        return ZM::UnwindWith(1);
      });
  EXPECT_TRUE(o.Completed()) << other;
  EXPECT_EQ(ImagerSample::Get(page, {3, 3}), 1u);
  G4Decoder *d = PixelArrayCCITTG4Private::FromStream(StreamOf(data), 0);
  d->lineBuffer = LineMap(1);
  PixelArrayCCITTG4Private::FillLineBuffer(d, 0, false);
  EXPECT_TRUE(d->endOfData);
  PixelArrayCCITTG4Private::MakePure(d);
  EXPECT_EQ(d->sSize, 0);
}

// Blank lines and lines with runs at the field's edges, replaced into and
// ORed onto a random background at an odd offset, whole and as a window.
TEST(G4PixelArrayLines, BlankLinesAndEdgeRunsKeepTheBackground) {
  if (access("/usr/bin/tiffcp", X_OK) != 0) GTEST_SKIP() << "tiffcp missing";
  Bitmap image = Random(333, 150, 31, 0.05);
  for (int y = 0; y < image.h; y++)
    for (int x = 0; x < image.w; x++) {
      if (y % 3 == 0) image.Set(x, y, false);                       // blank
      if (y % 5 == 1) image.Set(x, y, x < 40 || x >= image.w - 37);  // runs to both edges
      if (y >= 50 && y < 140) image.Set(x, y, false);              // more blank lines than are cleared at once
    }
  image.ClearPadding();
  const std::vector<uint8_t> code = LibtiffG4(image);
  struct Case {
    ImagerSample::Function function;
    int srcF, w;  // the window of each line
    int pageW, dstF;  // where it goes: fields in lines of 352 or 320 abut, in lines of 420 they do not
  } cases[] = {{0, 0, 333, 420, 13}, {4, 0, 333, 420, 13}, {0, 29, 250, 420, 13}, {4, 29, 250, 420, 13},
               {0, 0, 333, 352, 13}, {0, 3, 320, 320, 0},  {0, 0, 333, 352, 0},  {0, 7, 326, 352, 26}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "function " << c.function << " window " << c.srcF << " page " << c.pageW
                                    << " at " << c.dstF);
    const Bitmap background = Random(c.pageW, 170, 7, 0.5);
    PixelArray pa = ArrayOf(code, image);
    SampleMap page = Page(background.w, background.h, 1, background);
    ImagerPixelArray::Transfer(pa, 0, 0, c.srcF, page, {9, c.dstF}, {image.h, c.w}, c.function);
    Bitmap want = background;
    for (int y = 0; y < image.h; y++)
      for (int x = 0; x < c.w; x++) {
        const bool bit = image.Get(x + c.srcF, y);
        want.Set(x + c.dstF, y + 9, c.function == 4 ? (bit || background.Get(x + c.dstF, y + 9)) : bit);
      }
    EXPECT_EQ(CountDiff(BitmapOf(page), want), 0);
  }
}

// Runs of all-white lines, longer and shorter than the decoder's bit buffer,
// taken by transfers that start and end inside them.
TEST(G4PixelArrayLines, RunsOfBlankLinesAcrossTransfers) {
  if (access("/usr/bin/tiffcp", X_OK) != 0) GTEST_SKIP() << "tiffcp missing";
  Bitmap image = Random(333, 260, 43, 0.05);
  for (int y = 0; y < image.h; y++) {
    const bool blank = (y >= 10 && y < 80) || (y >= 90 && y < 93) || y >= 100;
    if (blank)
      for (int x = 0; x < image.w; x++) image.Set(x, y, false);
  }
  image.ClearPadding();
  const std::vector<uint8_t> code = LibtiffG4(image);
  const Bitmap background = Random(420, 300, 9, 0.5);
  struct Window {
    int start, count;  // lines of the image
  };
  const std::vector<std::vector<Window>> cases = {
      {{0, 260}}, {{0, 45}, {45, 215}}, {{20, 59}}, {{0, 91}, {91, 2}}, {{45, 150}, {91, 100}}, {{11, 30}, {150, 7}}};
  for (ImagerSample::Function function : {0u, 4u})
    for (const std::vector<Window> &windows : cases) {
      SCOPED_TRACE(testing::Message() << "function " << function << " from " << windows[0].start << " count "
                                      << windows[0].count << " windows " << windows.size());
      PixelArray pa = ArrayOf(code, image);
      SampleMap page = Page(background.w, background.h, 1, background);
      Bitmap want = background;
      for (const Window &w : windows) {
        ImagerPixelArray::Transfer(pa, 0, w.start, 0, page, {9 + w.start, 13}, {w.count, image.w}, function);
        for (int y = w.start; y < w.start + w.count; y++)
          for (int x = 0; x < image.w; x++) {
            const bool bit = image.Get(x, y);
            want.Set(x + 13, y + 9, function == 4 ? (bit || background.Get(x + 13, y + 9)) : bit);
          }
      }
      EXPECT_EQ(CountDiff(BitmapOf(page), want), 0);
    }
}

// Runs of all-white lines longer than the stream's buffer holds (a byte of
// their code is eight lines), in both bit orders, taken whole and by
// transfers that start and end inside them.
TEST(G4PixelArrayLines, LongBlankRunsCrossTheStreamBuffer) {
  if (access("/usr/bin/tiffcp", X_OK) != 0) GTEST_SKIP() << "tiffcp missing";
  const Bitmap busy = Random(40, 7, 61, 0.3);
  Bitmap image = Blank(40, 40000);
  for (int y : {0, 3, 17001, 39990})
    for (int x = 0; x < image.w; x++) image.Set(x, y, busy.Get(x, y % busy.h));
  const std::vector<uint8_t> code = LibtiffG4(image);
  std::vector<uint8_t> reversed(code);
  for (uint8_t &b : reversed) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
    b = r;
  }
  struct Window {
    int start, count;
  };
  for (bool highBitFirst : {true, false})
    for (const Window &w : {Window{0, 40000}, Window{5, 17000 - 5}, Window{20011, 19983}, Window{17001, 3}}) {
      SCOPED_TRACE(testing::Message() << (highBitFirst ? "high" : "low") << " bit first, from " << w.start
                                      << " count " << w.count);
      PixelArray pa = PixelArrayCCITTG4::G4PixelArrayFromStream(StreamOf(highBitFirst ? code : reversed), image.h,
                                                                image.w);
      static_cast<G4Decoder *>(pa->data)->highBitFirst = highBitFirst;
      SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {w.count, 45}}, 1);
      ImagerSample::Fill(page, page->box, 1);
      ImagerPixelArray::Transfer(pa, 0, w.start, 0, page, {0, 2}, {w.count, image.w}, 0);
      int wrong = 0;
      for (int y = 0; y < w.count; y++)
        for (int x = 0; x < 45; x++) {
          const bool want = x < 2 || x >= 42 || image.Get(x - 2, y + w.start);
          wrong += (ImagerSample::Get(page, {y, x}) != 0) != want;
        }
      EXPECT_EQ(wrong, 0);
      // The code is taken up to the same bit as line by line.
      G4Decoder *lines = PixelArrayCCITTG4Private::FromStream(StreamOf(highBitFirst ? code : reversed), image.w);
      lines->highBitFirst = highBitFirst;
      lines->lineBuffer = LineMap(image.w);
      PixelArrayCCITTG4Private::FillLineBuffer(lines, w.start + w.count - 1, false);
      const G4Decoder *d = static_cast<G4Decoder *>(pa->data);
      EXPECT_EQ(int64_t(d->bytesRead) * 8 - d->goodBits, int64_t(lines->bytesRead) * 8 - lines->goodBits);
    }
}

}  // namespace

// Lines equal to the line above are not written again where the line buffer
// already holds them; a client that moves its buffer from row to row of a
// map, or asks for the same line the other way round, still gets every line.
TEST(G4PixelArrayLines, RepeatedLinesReachAMovedLineBuffer) {
  Bitmap image = Blank(200, 14);
  for (int y = 0; y < image.h; y++) {
    if (y >= 4 && y < 8) continue;  // blank lines
    for (int x = 30; x < 200; x += 40)
      for (int k = 0; k < 9 + (y >= 8 ? 6 : 0); k++) image.Set(x + k, y, true);
  }
  const std::vector<uint8_t> code = Encode(image, -1);
  G4Decoder *d = PixelArrayCCITTG4Private::FromStream(StreamOf(code), image.w);
  d->highBitFirst = true;
  SampleMap rows = ImagerSample::NewSampleMap({{0, 0}, {image.h, image.w}}, 1);
  ASSERT_EQ(rows->bitsPerLine % 32, 0);
  SampleMap line = LineMap(image.w);
  d->lineBuffer = line;
  for (int y = 0; y < image.h; y++) {
    line->base = {rows->base.word + size_t(y) * size_t(rows->bitsPerLine / 32), 0};
    PixelArrayCCITTG4Private::FillLineBuffer(d, y, false);
  }
  EXPECT_EQ(CountDiff(BitmapOf(rows), image), 0);
  // One place: line 2 (a repeat) inverted, the same line plain, line 3 plain.
  line->base = rows->base;
  for (auto [y, invert] : {std::pair{1, false}, {2, true}, {2, false}, {3, false}, {3, true}, {5, true}}) {
    PixelArrayCCITTG4Private::FillLineBuffer(d, y, invert);
    for (int x = 0; x < image.w; x++) {
      ASSERT_EQ(ImagerSample::Get(rows, {0, x}) != 0, image.Get(x, y) != invert) << y << " " << invert << " " << x;
    }
  }
}
