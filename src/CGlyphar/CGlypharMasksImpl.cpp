// Character masks of the scaler's typeface kinds.

#include "CGlypharMasks.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Atom.h"
#include "CGlyphar.h"
#include "ImagerManhattan.h"
#include "ImagerSample.h"

namespace CGlypharMasks {
namespace {

namespace MC = ImagerMaskCache;

constexpr INT kRasterLimit = 131072;
// Goes up only after a preparation has succeeded, since a failed one returns earlier. It is atomic
// because Make holds no monitor at that point.
std::atomic<INT> inits{0};

// Chooses the cheapest form by the parameters' costs: runs, raster, or NIL when neither is cheaper
// than leaving the character uncached. The map describes the scaler's own raster memory, so it is
// used only within this call.
MC::CharMask MaskFromRaster(MC::Parameters p, const GQ::RasterInfo &info, void *memory) {
  using namespace ImagerSample;
  SampleMap map = ObtainUnsafeDescriptor({info.rows, info.width}, 1, 32 * info.wordsPerLine,
                                         {static_cast<RasterOp::Word *>(memory), 0}, nullptr,
                                         info.rows * info.wordsPerLine, {0, 0}, {info.ymin, info.xmin});
  ZM::Cleanup release([&] { ReleaseDescriptor(map); });
  const SFBox box = Trim(map, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}}, 0);
  // A character with no ink, such as a space, has an empty box and gets no mask.
  if (box.min.s >= box.max.s || box.min.f >= box.max.f) return nullptr;
  const REAL t = p->rasterCost[0] * REAL(WordsForMap({box.max.s - box.min.s, box.max.f - box.min.f}, 1)) +
                 p->rasterCost[1];
  // An estimate of one and a half runs per scan line, made before any boxes are built: 20 lines
  // count as (60 + 1) / 2 = 30 runs.
  const REAL u = p->runsCost[0] * REAL((3 * (box.max.s - box.min.s) + 1) / 2) + p->runsCost[1];
  const REAL L = p->uncacheableCost[1];
  // A raster wider than runs hold (a font's matrix may stretch a glyph that far) is kept as a raster.
  if (t > u && L > u && int64_t(box.max.f) - box.min.f <= MC::kMaxRunsWidth) {
    ImagerManhattan::Polygon poly =
        ImagerManhattan::CreateFromBoxes([&](ImagerManhattan::BoxAction a) { BoxesFromBitmap(map, a); });
    ZM::Cleanup drop([&] { ImagerManhattan::Destroy(poly); });
    // The true number of runs can be far from the estimate, so the comparison with the raster is
    // made again. If the runs lose, the raster is considered below.
    const INT n = MC::CountRuns(poly);
    if (t > p->runsCost[0] * REAL(n) + p->runsCost[1]) return MC::RunsCharMaskFromManhattan(poly, box, n);
  }
  if (L > t) {
    SampleMap clipped = Clip(map, box);
    ZM::Cleanup releaseClip([&] { ReleaseDescriptor(clipped); });
    return MC::RasterCharMaskFromSampleMap(clipped);
  }
  return nullptr;
}

}  // namespace

BOOL HasProp(MC::Parameters p, const char *key) {
  return Atom::GetPropFromList(p->propList, Atom::MakeAtom(Rope::FromCString(key))) != nullptr;
}

INT Initialisations() { return inits.load(); }

Result Make(MC::Parameters p, GQ::Font *font, ImagerTransformation::Transformation m, CARD c) {
  // Starts zeroed, so that the byte comparison with the cached context below does not depend on
  // stray contents.
  ContextRep want{};
  want.matrix.m[0] = m->a, want.matrix.m[1] = m->b, want.matrix.m[2] = m->c;
  want.matrix.m[3] = m->d, want.matrix.m[4] = m->e, want.matrix.m[5] = m->f;
  // The scaler's x is the fast direction f and its y the slow direction s.
  want.params.xThicken = p->fThicken, want.params.yThicken = p->sThicken;
  want.params.strokeLimit1 = std::max(1.0, double(p->fMinThickness));
  want.params.strokeLimit2 = std::max(1.0, double(p->sMinThickness));
  CARD flags = 0;
  if (p->fHalfbit) flags |= GQ::kXHalfBox;
  if (p->sHalfbit) flags |= GQ::kYHalfBox;
  if (HasProp(p, "fHalfAlign")) flags |= GQ::kXHalfThicken;
  if (HasProp(p, "sHalfAlign")) flags |= GQ::kYHalfThicken;
  want.params.flags = flags;
  want.font = font;

  // The context is this call's alone until it is released; a second caller meanwhile finds the
  // slot empty and makes its own.
  auto *ctx = static_cast<ContextRep *>(CGlyphar::ObtainRasterizeContext());
  if (!ctx) {
    ctx = ZM::New<ContextRep>();
    ctx->core = static_cast<GQ::Context *>(CGlyphar::Alloc(sizeof(GQ::Context)));
  }
  // An error raised below leaves the context out of the slot; it is simply dropped.
  const bool same = ctx->font == want.font && ctx->metricSet == 0 &&
                    std::memcmp(ctx->matrix.m, want.matrix.m, sizeof want.matrix.m) == 0 &&
                    std::memcmp(&ctx->params, &want.params, sizeof want.params) == 0;
  if (!same) {
    ctx->matrix = want.matrix;
    ctx->params = want.params;
    ctx->font = want.font;
    ctx->metricSet = 0;
    // The scaler gets a copy it may change, while ctx->params keeps the values as requested for
    // the next comparison.
    GQ::RasterParams params = want.params;
    if (CGlyphar::InitRasterize(font, &ctx->matrix, &params, ctx->core, 0) != 0) {
      // A singular transformation, say: the next request prepares the context again.
      ctx->font = nullptr;
      // With its font cleared the context matches no later request, but its core block can be used
      // again.
      CGlyphar::ReleaseRasterizeContext(ctx);
      return {nullptr, ctx};
    }
    inits++;
  }
  MC::CharMask mask = nullptr;
  const INT bytes = CGlyphar::GetRasterSize(ctx->core, c);
  // A size of 0 or an error code also ends without a mask, and the prepared context still goes
  // back to the slot.
  if (bytes > 0 && bytes <= kRasterLimit) {
    CGlyphar::WithFirewallMemory(bytes, [&](void *memory, INT size) {
      GQ::RasterInfo info{};
      info.code = c;
      info.raster = static_cast<uint32_t *>(memory);
      if (CGlyphar::Rasterize(ctx->core, &info, size) <= 0) return;
      mask = MaskFromRaster(p, info, memory);
    });
  }
  CGlyphar::ReleaseRasterizeContext(ctx);
  return {mask, nullptr};
}

}  // namespace CGlypharMasks
