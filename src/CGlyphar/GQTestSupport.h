// Shared by the scaler core's tests: the core's process state over malloc,
// fonts made from ICF images, and rasters read as pixel sets.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "GQCore.h"
#include "ICFWriter.h"

namespace GQTest {

inline void Init() {
  GQ::GQ_Init(nullptr, &GQ::bitblt, &GQ::bitblt, [](size_t n) { return std::malloc(n); },
              [](void *p) { std::free(p); });
}

// A scaler font over an image that the font keeps.
struct TestFont {
  std::vector<uint8_t> image;
  GQ::Font font{};
  int32_t created = 0;
  explicit TestFont(std::vector<uint8_t> img) : image(std::move(img)) {
    GQ::FontSpec spec{};
    spec.kind = 0;
    spec.options[2] = 1;
    spec.data = image.data();
    spec.dataSize = image.size();
    created = GQ::CreateFont(&font, &spec, [](size_t n) { return std::malloc(n); }, [](void *p) { std::free(p); });
  }
  TestFont(const TestFont &) = delete;
};

inline GQ::Matrix Scale(double ppem, double upem, double degrees = 0) {
  const double s = ppem / upem, a = degrees * M_PI / 180.0;
  GQ::Matrix m{{s * std::cos(a), -s * std::sin(a), 0, s * std::sin(a), s * std::cos(a), 0}, 0, 0, 0, 0};
  if (std::fabs(m.m[1]) < 1e-12) m.m[1] = m.m[3] = 0;
  return m;
}

inline GQ::RasterParams Params(uint32_t flags = GQ::kNoSnapping | GQ::kNoThickening) {
  GQ::RasterParams p{};
  p.strokeLimit1 = p.strokeLimit2 = 1.0;
  p.flags = flags;
  return p;
}

using Pixels = std::set<std::pair<int, int>>;  // device (x, y), y up

// Rasterizes one character; answers the result code and the pixels set.
struct Raster {
  int32_t result = 0;
  int32_t size = 0;  // GetRasterSize's answer
  GQ::RasterInfo info{};
  std::vector<uint32_t> words;
  Pixels pixels;
};
inline Raster Draw(GQ::Context *ctx, uint32_t code) {
  Raster r;
  r.size = GQ::GetRasterSize(ctx, code);
  if (r.size < 0) {
    r.result = r.size;
    return r;
  }
  r.words.assign(size_t(r.size) / 4 + 1, 0);
  r.info.code = code;
  r.info.raster = r.words.data();
  r.result = GQ::Rasterize(ctx, &r.info, r.size);
  if (r.result <= 0) return r;
  const uint8_t *b = reinterpret_cast<const uint8_t *>(r.words.data());
  for (int row = 0; row < r.info.rows; row++)
    for (int c = 0; c < r.info.wordsPerLine * 32; c++)
      if (b[size_t(row) * r.info.wordsPerLine * 4 + size_t(c / 8)] & (0x80 >> (c % 8)))
        r.pixels.insert({r.info.xmin + c, r.info.ymin + row});
  return r;
}

}  // namespace GQTest
