// The start-up self test: sample fills of nineteen widths with the replace,
// OR and XOR functions, then bitmap-context drawing (a white page, round and
// square-ended strokes, halftoned rectangles and strokes through a 386-sample
// screen, sampled blacks at five scales), each step checked against a
// recorded 16-bit checksum of the whole bitmap.

#include "ImagerSelfTest.h"

#include "Atom.h"
#include "Checksum.h"
#include "Imager.h"
#include "ImagerBitmapContext.h"
#include "ImagerBrick.h"
#include "ImagerMaskCache.h"
#include "ImagerPath.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerTransformation.h"
#include "PreDebug.h"
#include "Rope.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerSelfTest {

namespace {

using ImagerSample::SampleMap;
using ImagerSample::Word;

// The checksums of this system's rendering, step by step (recorded once with
// the screen below; index 0 is the cleared bitmap).
constexpr CARD kRecorded[kSteps] = {
    0,
    16065, 39594, 2142, 15076, 43569, 37361, 26459, 5570, 5602, 28378,    // fills, widths 1 .. 23
    24833, 19088, 47172, 712, 48377, 1673, 56381, 38476, 18014,           // widths 31 .. 900
    0, 20988, 13473, 14501, 10015, 7535, 46807, 17126, 21608, 44961, 20895,  // drawing
};

// Each width takes one step, 1 to 19, so the literal step 20 after the fill loop depends on this
// count. The widths fall on both sides of 16, 32 and 62, and the widest still fits: its last
// rectangle ends at sample 39 + 900 = 939 of 1280.
constexpr INT kFillWidths[] = {1, 2, 3, 5, 8, 13, 15, 16, 17, 23, 31, 32, 33, 50, 61, 62, 63, 101, 900};
static_assert(sizeof(kFillWidths) / sizeof(kFillWidths[0]) == 19, "nineteen fill widths");

// The thresholds of the test brick.
constexpr Word kScreen[] = {
    254, 215, 100, 82, 172, 217, 138, 2, 8, 154, 48, 217, 91, 20, 168, 101,
    161, 146, 219, 136, 120, 121, 191, 120, 208, 52, 23, 23, 17, 243, 126, 16,
    12, 38, 50, 181, 164, 184, 166, 155, 57, 12, 198, 243, 215, 184, 8, 167,
    35, 4, 55, 56, 1, 33, 254, 90, 6, 41, 55, 76, 161, 218, 241, 249,
    8, 18, 67, 209, 228, 10, 212, 100, 187, 82, 37, 195, 33, 144, 165, 150,
    158, 248, 115, 253, 94, 138, 240, 40, 155, 15, 13, 181, 203, 209, 78, 204,
    137, 29, 160, 252, 68, 122, 224, 212, 169, 166, 39, 65, 209, 84, 215, 171,
    42, 168, 103, 206, 39, 110, 238, 88, 167, 30, 112, 71, 38, 144, 236, 1,
    166, 127, 34, 48, 91, 191, 36, 100, 25, 62, 163, 102, 126, 188, 247, 93,
    223, 74, 235, 163, 243, 132, 78, 101, 66, 142, 59, 253, 75, 207, 35, 15,
    120, 112, 159, 101, 194, 147, 247, 139, 36, 84, 114, 42, 193, 128, 91, 37,
    212, 23, 216, 117, 91, 132, 106, 196, 131, 151, 67, 204, 210, 70, 75, 110,
    23, 40, 241, 146, 17, 173, 178, 193, 226, 30, 106, 131, 50, 88, 93, 122,
    34, 72, 4, 59, 247, 37, 153, 240, 131, 112, 97, 174, 83, 173, 189, 151,
    154, 222, 238, 175, 224, 196, 171, 127, 106, 213, 101, 108, 104, 252, 84, 212,
    225, 19, 73, 238, 95, 33, 51, 94, 90, 83, 110, 155, 101, 188, 207, 1,
    26, 204, 112, 181, 198, 146, 60, 60, 213, 177, 57, 218, 252, 35, 153, 172,
    40, 177, 126, 133, 42, 46, 145, 136, 31, 119, 65, 138, 161, 42, 219, 37,
    175, 41, 79, 155, 92, 205, 188, 113, 59, 234, 192, 199, 134, 135, 130, 121,
    16, 90, 124, 248, 241, 5, 9, 230, 235, 19, 178, 115, 158, 177, 56, 122,
    112, 44, 97, 90, 58, 46, 131, 149, 179, 184, 210, 43, 157, 223, 105, 180,
    177, 70, 25, 64, 75, 95, 245, 239, 214, 97, 153, 79, 245, 7, 62, 120,
    118, 15, 128, 233, 247, 110, 233, 33, 86, 83, 69, 253, 218, 226, 165, 213,
    35, 173, 47, 84, 209, 242, 172, 27, 247, 151, 207, 21, 62, 230, 70, 83,
    103, 219,
};
static_assert(sizeof(kScreen) / sizeof(kScreen[0]) == 386, "386 screen samples");

// A top row of ones and a left column of ones.
constexpr Word kImage[] = {1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};

constexpr SFBox kBitmapBox{{0, 0}, {200, 1280}};
constexpr SFBox kScreenBox{{0, 0}, {1, 386}};
constexpr SFBox kImageBox{{0, 0}, {5, 3}};

// The working copy that Check compares with and, in record mode, overwrites; kRecorded itself
// stays as committed.
CARD table[kSteps];
// Once a mismatch sets this it stays set, across later runs too, until SetRecordMode clears it.
BOOL recordMode = false;
SampleMap mismatchBitmap = nullptr;
INT mismatchIndex = -1;

// Fills the box line by line, with f running fastest, and starts again at values[0] when the n
// values run out. n must be at least 1, because a value is read before the wrap is tested. The 5 x
// 3 image takes its 15 values as five lines of three.
SampleMap MakePattern(SFBox box, INT bitsPerSample, const Word *values, INT n) {
  SampleMap map = ImagerSample::NewSampleMap(box, bitsPerSample);
  INT next = 0;
  for (INT s = box.min.s; s < box.max.s; s++)
    for (INT f = box.min.f; f < box.max.f; f++) {
      ImagerSample::Put(map, SFVec{s, f}, values[next]);
      if (++next == n) next = 0;
    }
  return map;
}

// The sum starts from 0 at each call and covers the bitmap's whole block. As the steps draw over
// each other without clearing, a difference in one step usually shows in later sums as well.
CARD BitmapChecksum(SampleMap bitmap) {
  ImagerSample::UnsafeBlock b = ImagerSample::GetUnsafeBlock(bitmap);
  return Checksum::ComputeChecksum(0, CARD(b.count / 2), b.base, CARD(b.startIndex / 2));
}

// The index must lie within 0 to kSteps - 1. In record mode nothing is compared and the sum is
// just stored.
void Check(SampleMap bitmap, INT index) {
  CARD sum = BitmapChecksum(bitmap);
  if (!recordMode && sum != table[index]) {
    // The mode, copy and index are set before the signal goes out, so a handler can already read
    // them. If the handler unwinds past this call, the mode stays on and this step's entry keeps
    // its old value.
    recordMode = true;
    // A copy is needed because the later steps go on drawing into the same bitmap.
    mismatchBitmap = ImagerSample::Copy(bitmap);
    mismatchIndex = index;
    // An abort of the process while the signal is out lets the test go on.
    ZM::Catch([&] { ZM::RaiseSignal(SelfTestMismatch); },
              [](const ZM::Raised &r) {
                if (r.Is(RuntimeError::Aborted)) return ZM::UnwindWith(0);
                // Any other signal, the mismatch included, goes on to the outer handlers; if one
                // of them resumes, control comes back here and the test continues.
                return ZM::Reject();
              });
  }
  // This also runs for the step that has just failed, so its own entry is replaced with the sum
  // taken before the signal.
  if (recordMode) table[index] = sum;
}

void Start() {
  // An uncaught mismatch is reported by name.
  PreDebug::RegisterSignalExplainer(&SelfTestMismatch, nullptr,
                                    "ImagerSelfTest.SelfTestMismatch (the drawing of this build differs from "
                                    "the recorded checksums)");
  // The table must be filled before Run, which compares with it and not with kRecorded. The record
  // mode is left alone, so a mode set before the start holds.
  for (INT i = 0; i < kSteps; i++) table[i] = kRecorded[i];
  Run();
}
ZM::LazyStart start{&Start};

}  // namespace

// May be called again: it draws into a fresh bitmap each time, while the table, the mode and the
// mismatch state carry over from earlier runs.
void Run() {
  // The bitmap's storage is one collected pointer-free block: no counted VM,
  // so that the test also runs where there is no thread world yet.
  constexpr INT kWords = 200 * 1280 / 32;
  // 200 lines of 1280 bits are 256000 bits, or 8000 words; a line is exactly 40 words, so there is
  // no padding to disturb the checksum.
  Word *storage = ZM::NewUntraced<Word>(kWords);
  SampleMap bitmap = ImagerSample::UnsafeNewSampleMap(kBitmapBox, 1, 1280, RasterOp::BitAddress{storage, 0},
                                                      storage, kWords);
  SampleMap screen = MakePattern(kScreenBox, 8, kScreen, 386);
  SampleMap image = MakePattern(kImageBox, 1, kImage, 15);
  ImagerPixelArray::PixelArray pa =
      ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(image), kImageBox, 13, true);

  ImagerSample::Clear(bitmap);
  Check(bitmap, 0);
  INT step = 1;
  for (INT w : kFillWidths) {
    for (INT i = 0; i < 40; i++) {
      // Each rectangle is 5 lines high and starts 2 lines and 1 sample after the last, so from
      // width 3 on it overlaps the two before it and the three functions act on each other's
      // output. The left edge runs through samples 0 to 39, past every bit position of a 32-bit
      // word.
      static constexpr ImagerSample::Function kFunctions[3] = {0, 4, 6};  // replace, OR, XOR
      ImagerSample::Fill(bitmap, SFBox{{2 * i, i}, {2 * i + 5, i + w}}, 1, kFunctions[i % 3]);
    }
    Check(bitmap, step++);
  }

  Imager::Context c = ImagerBitmapContext::Create({200, 1280}, 13, {100, 100}, 1, true,
                                                  Atom::MakeAtom(Rope::FromCString("Bitmap")));
  ImagerBitmapContext::SetBitmap(c, bitmap);
  ImagerBitmapContext::SetBrick(c, ImagerBrick::BrickRep{255, screen, 305});

  // Grey 0 over the whole bounds wipes out the fills; the recorded sum for step 20 is 0, as for
  // the cleared bitmap.
  Imager::SetGray(c, 0.0f);
  Imager::MaskRectangle(c, ImagerBackdoor::GetBounds(c));
  Imager::SetGray(c, 1.0f);
  Check(bitmap, 20);
  Imager::SetStrokeWidth(c, 4);
  Imager::SetStrokeEnd(c, 2);
  Imager::MaskVector(c, {3, 3}, {90, 197});
  Check(bitmap, 21);
  Imager::SetStrokeEnd(c, 0);
  Imager::MaskVector(c, {95, 197}, {200, 3});
  Check(bitmap, 22);
  Imager::SetGray(c, 0.3f);
  Imager::MaskRectangle(c, {40, 80, 1000, 40});
  Check(bitmap, 23);
  Imager::SetGray(c, 0.7f);
  // The shift stays in force for everything drawn after it: the rectangle at x = 200 below lands
  // at 300 in the earlier coordinates.
  Imager::TranslateT(c, {100, 0});
  Imager::SetStrokeWidth(c, 8);
  Imager::SetStrokeEnd(c, 2);
  Imager::MaskVector(c, {8, 8}, {90, 192});
  Check(bitmap, 24);
  Imager::SetGray(c, 0.9f);
  Imager::SetStrokeEnd(c, 0);
  Imager::MaskVector(c, {95, 197}, {200, 5});
  Check(bitmap, 25);
  Imager::SetSampledBlack(c, pa, ImagerTransformation::Scale(2.0f / 3.0f), false);
  Imager::MaskRectangle(c, {200, 60, 100, 100});
  Check(bitmap, 26);
  // Steps 27 to 30 use scales 1, 4/3, 5/3 and 2, with the last argument true for k = 3 and 5. The
  // rectangles lie side by side, 100 apart, so none covers another.
  for (INT k = 3; k <= 6; k++) {
    Imager::SetSampledBlack(c, pa, ImagerTransformation::Scale(REAL(k) / 3.0f), k % 2 == 1);
    Imager::MaskRectangle(c, {REAL(100 * k), 60, 100, 100});
    Check(bitmap, 24 + k);
  }

  // The arc ends where it starts, with (200, 100) as the point between. No Check follows, so the
  // fill and stroke of this path are run but do not enter the table.
  ImagerPath::Trajectory circle = ImagerPath::ArcTo(ImagerPath::MoveTo({50, 100}), {200, 100}, {50, 100});
  Imager::SetGray(c, 0.7f);
  Imager::MaskFillTrajectory(c, circle, false);
  Imager::SetGray(c, 1.0f);
  Imager::MaskStrokeTrajectory(c, circle, true);
  ImagerMaskCache::FlushAll();
}

// Makes sure the start has run, so the caller sees a filled table; the accessors below do not,
// which lets SetRecordMode act before the first run.
CARD *Table() {
  start.Ensure();
  return table;
}
BOOL RecordMode() { return recordMode; }
void SetRecordMode(BOOL on) { recordMode = on; }
SampleMap MismatchBitmap() { return mismatchBitmap; }
INT MismatchIndex() { return mismatchIndex; }
const CARD *Recorded() { return kRecorded; }

}  // namespace ImagerSelfTest

void ZM_install_ImagerSelfTestImpl() { ZM::DeclareProgram("ImagerSelfTestImpl", {"ImagerSelfTest"}); }
void ZM_run_ImagerSelfTestImpl() { ImagerSelfTest::start.Ensure(); }
