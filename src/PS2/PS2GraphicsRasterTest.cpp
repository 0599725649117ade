// The raster class over an Imager raster context: a filled arc against
// Ghostscript, PostScript device space from the context's bounds, the
// context's colour after the action, nested Imager contexts and the lazy
// validation of the raster data.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerPath.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Interpreter.h"
#include "ImagerSwitches.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "PSTestChecks.h"
#include "SystemSwitch.h"
#include "TestTempDir.h"

namespace {

using namespace PS2Prelude;
using namespace PS2Graphics;
namespace CC = PS2ImagingContextConvert;

struct Page {
  INT w, h;
  std::vector<uint8_t> bits;  // one byte a pixel, 1 black
  // Row by row from the top, without a range check; callers keep x and y inside the page.
  bool At(INT x, INT y) const { return bits[size_t(y) * size_t(w) + size_t(x)] != 0; }
};

// Takes a map of one bit a pixel whose lines fill whole bytes; f runs across and s down. The
// leftmost pixel is the high bit: x = 10 is byte 1, shifted right by 5.
Page FromMap(ImagerSample::SampleMap m) {
  Page p{m->box.max.f - m->box.min.f, m->box.max.s - m->box.min.s, {}};
  const auto *bytes = reinterpret_cast<const uint8_t *>(m->base.word);
  for (INT y = 0; y < p.h; y++)
    for (INT x = 0; x < p.w; x++)
      p.bits.push_back((bytes[size_t(y) * size_t(m->bitsPerLine / 8) + size_t(x / 8)] >> (7 - x % 8)) & 1);
  return p;
}

// Reads a binary PBM into p. A wrong magic, a bad header or too little data gives false, and p may
// then be partly filled.
bool ReadPBM(const std::string &path, Page &p) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  // Skips white space and whole # lines before each number, as the header may hold comments
  // between its fields.
  auto number = [&](INT &v) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> v;
  };
  number(p.w);
  number(p.h);
  // Exactly one white space byte separates the height from the pixels. Skipping more could swallow
  // pixel data that happens to look like white space.
  in.get();
  if (magic != "P4" || !in) return false;
  // Rows are padded to whole bytes: 2550 pixels take 319.
  const size_t row = size_t(p.w + 7) / 8;
  std::vector<char> data(row * size_t(p.h));
  in.read(data.data(), std::streamsize(data.size()));
  for (INT y = 0; y < p.h; y++)
    for (INT x = 0; x < p.w; x++) p.bits.push_back((uint8_t(data[size_t(y) * row + size_t(x / 8)]) >> (7 - x % 8)) & 1);
  // A read that ends early sets the stream's fail bit, so a truncated file is reported here.
  return bool(in);
}

// Pixels of a that differ from b with no pixel of a's value within one pixel
// in b.
int FarDifferences(const Page &a, const Page &b) {
  // Counts in one direction: a lone black dot in a on a white b is far, but with the arguments
  // exchanged it is not, because white lies next to it. The arc test therefore calls it both ways,
  // after checking that the sizes agree.
  int far = 0;
  for (INT y = 0; y < a.h; y++)
    for (INT x = 0; x < a.w; x++) {
      if (a.At(x, y) == b.At(x, y)) continue;
      bool near = false;
      for (INT dy = -1; dy <= 1 && !near; dy++)
        for (INT dx = -1; dx <= 1 && !near; dx++) {
          INT u = x + dx, v = y + dy;
          // Neighbours outside b are passed over, so a pixel on the edge has fewer chances of a
          // match.
          if (u >= 0 && v >= 0 && u < b.w && v < b.h && b.At(u, v) == a.At(x, y)) near = true;
        }
      if (!near) far++;
    }
  return far;
}

// The default matrix of the print command's pages: points, y up.
Transformation PointsMatrix(GraphicsHandleRep *h) {
  auto *ctm = static_cast<Transformation>(
      Atom::GetPropFromList(static_cast<Atom::PropList>(h->props), CC::DefaultCTMAtom()));
  // A copy is scaled, so the matrix kept in the handle's properties stays as it was. At 300/72, 72
  // units cover 300 pixels.
  Transformation m = IT::Copy(ctm);
  IT::ApplyPreScale(m, 300.0f / 72.0f);
  return m;
}

void InPoints(GraphicsHandle h) {
  // The class record is copied before its DefaultMatrix is replaced, so other handles of the same
  // class keep theirs. InitGraphics comes last so that the graphics state is set up with the new
  // matrix.
  GClass k = ZM::New<GClassRep>();
  *k = *h->klass;
  k->DefaultMatrix = &PointsMatrix;
  h->klass = k;
  InitGraphics(h);
}

TEST(RasterClass, ArcWithGSaveLineToGRestoreInsideFilledAsGhostscriptFillsIt) {
  if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "ghostscript is not installed";
  // Letter size at 300 pixels to the inch: 11 inches are 3300 lines (s) and 8.5 inches are 2550
  // pixels (f), the size the Ghostscript page must also have.
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {3300, 2550}}, 1);
  ImagerSample::Clear(map);  // a new map's samples are undefined
  Imager::Context ctx = ImagerRasterOneBit::Create(map, {300, 300}, true, nullptr);
  CC::WithPSGraphicsForImager(
      ctx,
      [&](GraphicsHandle h) {
        InPoints(h);
        // The centre of the page in points; the radius of 100 becomes about 417 pixels.
        Arc(h, {306, 396}, 100, 0, 360, 0);
        const INT end = h->state->currentPath->end;
        GSave(h, 0);
        LineTo(h, {0, 0});
        GRestore(h, 0);
        EXPECT_EQ(end, h->state->currentPath->end);  // no lineto left
        // The fill below goes straight to the device's works, past the PostScript operators, so
        // the clipper and colour must be brought up to date first.
        GStateRep *s = GR::GetValidState(h, GR::kClipValid | GR::kColorValid);
        ImagerDevice::Device d = GR::GetDevice(h);
        Path path = s->currentPath;
        d->works->MaskFill(
            d,
            [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c, ImagerPath::ConicToProc,
                ImagerPath::ArcToProc) { GS::MapPath(path, m, l, c, nullptr); },
            false, s->viewToDevice);
      },
      {nullptr, nullptr});
  const TestTemp::Dir dir("ps2raster");
  ASSERT_TRUE(dir.ok());
  {
    std::ofstream ps(dir.path() + "/arc.ps");
    ps << "%!PS\n306 396 100 0 360 arc gsave 0 0 lineto grestore fill showpage\n";
  }
  // Resolution and paper match the map, and one alpha bit turns antialiasing off, so both sides
  // are pure black and white.
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -dGrayValues=2 "
                          "-dTextAlphaBits=1 -dGraphicsAlphaBits=1 -sOutputFile=" +
                          dir.path() + "/gs.pbm " + dir.path() + "/arc.ps";
  (void)std::system(cmd.c_str());  // its status is not reliable under the kernel's child handling
  Page theirs;
  // A failed or absent Ghostscript run shows up here, as a file that cannot be read.
  ASSERT_TRUE(ReadPBM(dir.path() + "/gs.pbm", theirs));
  Page ours = FromMap(map);
  ASSERT_EQ(theirs.w, ours.w);
  ASSERT_EQ(theirs.h, ours.h);
  size_t black = 0;
  // Each byte is 0 or 1, so the sum is the number of black pixels. The floor below matters because
  // two blank pages would agree perfectly.
  for (uint8_t b : ours.bits) black += b;
  EXPECT_GT(black, 400000u);  // about pi * 417^2
  EXPECT_EQ(0, FarDifferences(ours, theirs));
  EXPECT_EQ(0, FarDifferences(theirs, ours));
}

TEST(RasterClass, DeviceSpaceFromTheBoundsAndTheColourAfterTheAction) {
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {200, 300}}, 1);
  Imager::Context ctx = ImagerRasterOneBit::Create(map, {72, 72}, true, nullptr);
  // The rectangle starts at (10, 20) and is 100 wide and 50 high, so its top left corner is (10,
  // 70), the view point expected for PostScript's (0, 0).
  ImagerBackdoor::ViewClipRectangleI(ctx, 10, 20, 100, 50, false);
  Imager::Color before = ImagerColor::ColorFromGray(0.25f);
  Imager::SetColor(ctx, before);
  Transformation ctxViewToDevice =
      ImagerBackdoor::GetTransformation(ctx, ImagerBackdoor::CoordSys::view, ImagerBackdoor::CoordSys::device);
  CC::WithPSGraphicsForImager(
      ctx,
      [&](GraphicsHandle h) {
        // Each pair is a PostScript device point and the view point it must fall on. PostScript's
        // y runs down: (5, 3) is (10 + 5, 70 - 3) = (15, 67).
        for (auto [ps, view] : {std::pair<VEC, VEC>{{0, 0}, {10, 70}}, {{0, 1}, {10, 69}}, {{5, 3}, {15, 67}}}) {
          VEC a = IT::Transform(h->state->viewToDevice, ps);
          VEC b = IT::Transform(ctxViewToDevice, view);
          EXPECT_FLOAT_EQ(b.x, a.x);
          EXPECT_FLOAT_EQ(b.y, a.y);
        }
        // Changes the context's own colour inside the action; the check after it expects the
        // earlier colour back.
        Imager::SetColor(ctx, ImagerColor::ColorFromGray(1.0f));
      },
      {nullptr, nullptr});
  EXPECT_EQ(before, ImagerBackdoor::GetColor(ctx));
  // Also when the action ends by an error.
  bool unwound = ZM::Catch(
                     [&] {
                       CC::WithPSGraphicsForImager(
                           ctx,
                           [&](GraphicsHandle h) {
                             Imager::SetColor(ctx, ImagerColor::ColorFromGray(1.0f));
                             // There is no current point yet, so this raises a PostScript error
                             // and the action ends by unwinding. The filter lets other errors
                             // through, and they fail the test.
                             LineTo(h, {1, 1});
                           },
                           {nullptr, nullptr});
                     },
                     [](const ZM::Raised &r) { return r.Is(PS2Types::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
                     .Unwound();
  EXPECT_TRUE(unwound);
  EXPECT_EQ(before, ImagerBackdoor::GetColor(ctx));
  // Asking for a PostScript handle on this context outside WithPSGraphicsForImager must raise the
  // converter's own error.
  EXPECT_TRUE(ZM::Catch([&] { (void)CC::PSGraphicsFromImager(ctx); },
                        [](const ZM::Raised &r) { return r.Is(CC::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
                  .Unwound());
}

// PostScript device space starts at the top left of the context's bounds,
// rounded to view units, y down: fractional bounds too.
Imager::Rectangle fakeBounds;
// A class procedure is a plain function and cannot capture the row, so the bounds travel through
// fakeBounds.
Imager::Rectangle FakeBounds(Imager::Context) { return fakeBounds; }

TEST(RasterClass, ViewBoundsGiveTheOriginYDown) {
  struct Row {
    // The origin is x rounded and y plus height: 10.4 gives 10 and 20 + 50 gives 70; the second
    // row gives 0 and 200.
    Imager::Rectangle bounds;
    VEC origin;
  } rows[] = {{{10.4f, 20, 100, 50}, {10, 70}}, {{0, 0, 300, 200}, {0, 200}}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.bounds.x);
    ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {200, 300}}, 1);
    Imager::Context ctx = ImagerRasterOneBit::Create(map, {72, 72}, true, nullptr);
    // As in InPoints, the class is copied before GetBounds is replaced, so contexts made for other
    // rows are not affected.
    Imager::Class k = ZM::New<Imager::ClassRep>();
    *k = *ctx->klass;
    k->GetBounds = &FakeBounds;
    ctx->klass = k;
    // Must be set before WithPSGraphicsForImager runs, as the origin is derived from the bounds
    // there.
    fakeBounds = row.bounds;
    Transformation ctxViewToDevice =
        ImagerBackdoor::GetTransformation(ctx, ImagerBackdoor::CoordSys::view, ImagerBackdoor::CoordSys::device);
    CC::WithPSGraphicsForImager(
        ctx,
        [&](GraphicsHandle h) {
          for (VEC ps : {VEC{0, 0}, VEC{0, 1}, VEC{5, 3}}) {
            VEC a = IT::Transform(h->state->viewToDevice, ps);
            VEC b = IT::Transform(ctxViewToDevice, {row.origin.x + ps.x, row.origin.y - ps.y});
            EXPECT_FLOAT_EQ(b.x, a.x);
            EXPECT_FLOAT_EQ(b.y, a.y);
          }
        },
        {nullptr, nullptr});
  }
}

TEST(RasterClass, NestedImagerContextsAndLazyValidation) {
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {100, 100}}, 1);
  Imager::Context ctx = ImagerRasterOneBit::Create(map, {72, 72}, true, nullptr);
  CC::WithPSGraphicsForImager(
      ctx,
      [&](GraphicsHandle h) {
        PSCommonTest::ExpectLentContextsReused([&](auto proc) { CC::WithImagerForPSGraphics(h, proc); });

        // The same raster data is watched through all the rows; its valid word tells which parts
        // are up to date.
        GR::RasterData data = GR::GetRasterData(h);
        // The font part is left out: validating it without a current font raises invalidfont.
        const CARD all = GR::kClipValid | GR::kColorValid | GR::kHalftoneValid | GR::kAlwaysValid;
        struct Row {
          const char *what;
          CARD changed;
          CARD invalid;
        } rows[] = {
            {"setmatrix: the font part only", GS::kMatrixChanged, GR::kFontValid},
            {"screen: colour and halftone", GS::kScreenChanged, GR::kColorValid | GR::kHalftoneValid},
            {"transfer: colour only", GS::kTransferChanged, GR::kColorValid},
            {"clip: the clipper", GS::kClipChanged, GR::kClipValid},
        };
        for (const Row &r : rows) {
          SCOPED_TRACE(r.what);
          GR::Validate(h->state, all);
          // Set by hand so that the matrix row has a valid font part to lose.
          data->valid |= GR::kFontValid;
          GS::Changed(h->state, r.changed);
          // Asking for no part applies the pending change to the valid word without recomputing
          // anything, so the dropped bits can be seen.
          GR::Validate(h->state, 0);
          // Exactly the row's bits may be missing: after a clip change, everything but kClipValid
          // is still set.
          EXPECT_EQ((all | GR::kFontValid) & ~r.invalid, data->valid);
        }
      },
      {nullptr, nullptr});
  // A null handle has no Imager device behind it, a case FontCache and others test for.
  EXPECT_EQ(nullptr, GR::GetDevice(CreateNullHandle()));
}

// The module's switches: registered in group "PS2" with their defaults and
// documentation, and the cells the module reads are the registry's; the
// Imager switch scanfat before them.
TEST(RasterClass, ModuleSwitches) {
  const GR::SwitchesRep &w = GR::Switches();
  // One registered switch: cell is the address the module reads, and value is the default, with 0
  // or 1 for a BOOL.
  struct Row {
    const char *name;
    const void *cell;
    bool isBool;
    INT value;
    const char *doc;
  } rows[] = {
      {"debugRasterShow", w.debugRasterShow, true, 0, "debugRasterShow"},
      {"debugRelativeTransfers", w.debugRelativeTransfers, true, 0, "governs debug output for relative transfers"},
      {"swapRelativeTransfers", w.swapRelativeTransfers, true, 0, "governs swapping for relative transfers"},
      {"debugSlaveDeviceTransfers", w.debugSlaveDeviceTransfers, true, 0,
       "governs debug output for SlaveDeviceTransfers"},
      {"tryEncodingVal", w.tryEncodingVal, true, 0, "makes EncodingToLookup look at values, not just refs"},
      {"thinDotArea", w.thinDotArea, false, 0, "thin dot area trigger"},
      {"thinDotCount", w.thinDotCount, false, 0, "thin dot count"},
      {"thinDotMinF", w.thinDotMinF, false, 0, "thin dot F min"},
      {"thinDotMinS", w.thinDotMinS, false, 0, "thin dot S min"},
      {"thinDotShiftF", w.thinDotShiftF, false, 0, "thin dot F shift"},
      {"pixlateColorImage", w.pixlateColorImage, true, 0, "pixlateColorImage"},
      {"pixlateMaskImage", w.pixlateMaskImage, true, 0, "pixlateMaskImage"},
      {"traceCharPath", w.traceCharPath, true, 0, "traceCharPath"},
      {"traceNullDev", w.traceNullDev, true, 0, "traceNullDev"},
      {"tryG4Shortcut", w.tryG4Shortcut, true, 1, "tryG4Shortcut"},
      {"flushG4Zeros", w.flushG4Zeros, true, 1, "flushG4Zeros"},
  };
  Atom::ATOM group = Atom::MakeAtom(Rope::FromCString("PS2"));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Atom::ATOM name = Atom::MakeAtom(Rope::FromCString(r.name));
    REF v = SystemSwitch::Find(group, name);
    // Compares addresses, not values: a switch set through the registry takes effect only if the
    // module reads that same cell. Being an ASSERT, it also stops the test before a missing cell
    // is dereferenced.
    ASSERT_EQ(r.cell, v);
    if (r.isBool) {
      // The type is checked before the cast, which would otherwise read the cell as the wrong
      // type.
      ASSERT_TRUE(ZM::IsType<BOOL>(v));
      EXPECT_EQ(r.value != 0, *static_cast<BOOL *>(v));
    } else {
      ASSERT_TRUE(ZM::IsType<INT>(v));
      EXPECT_EQ(r.value, *static_cast<INT *>(v));
    }
    ROPE doc = nullptr;
    // The documentation is reached only through the callback; if nothing matches, doc stays
    // nullptr and the comparison below fails.
    SystemSwitch::Match(Rope::FromCString("PS2"), Rope::FromCString(r.name),
                        [&](Atom::ATOM, Atom::ATOM, REF, ROPE d) { doc = d; }, true);
    EXPECT_EQ(std::string(r.doc), PS2Test::S(doc));
  }
  // Pins the position as well as the content: scanfat must be entry 18 and have no default value.
  ImagerSwitches::Description scanfat = ImagerSwitches::Describe(18);
  EXPECT_EQ(Atom::MakeAtom(Rope::FromCString("scanfat")), scanfat.key);
  EXPECT_EQ(nullptr, scanfat.defaultValue);
  EXPECT_EQ(std::string("Use fat-mode scan conversion"), PS2Test::S(scanfat.doc));
}

}  // namespace
