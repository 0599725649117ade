// Shared by the tests of the bitmap typeface kinds: font files written as
// bytes under a test font root, typefaces found there, and the pixels a
// typeface's Mask draws on a one-bit page.
#pragma once

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Imager.h"
#include "ImagerFontTestSupport.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"

namespace fonttest {

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &b) {
  WriteFile(path, "");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// The typeface of that name with the font root set to root.
inline Typeface FindUnder(const std::string &root, const std::string &name) {
  SetFontRoot(root);
  return FindTypeface(R(name), 0, nullptr);
}

// What t's Mask draws on a one-bit page of page x page pixels at 72 dpi, the
// character's origin at (origin, origin) and character space scaled by k: the
// pixels as (x, y) from the origin, y up.
inline std::set<std::pair<int, int>> DrawnPixels(Typeface t, ZChar c, REAL k, INT page, INT origin) {
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {page, page}}, 1);
  ImagerSample::Clear(map);
  Imager::Context ctx = ImagerRasterOneBit::Create(map, {72, 72}, true, nullptr);
  Imager::TranslateT(ctx, {REAL(origin), REAL(origin)});
  Imager::ScaleT(ctx, k);
  t->class_->Mask(t, c, ctx);
  std::set<std::pair<int, int>> px;
  for (INT s = 0; s < page; s++)
    for (INT f = 0; f < page; f++)
      if (ImagerSample::Get(map, {s, f})) px.insert({int(f - origin), int(page - 1 - s - origin)});
  return px;
}

}  // namespace fonttest
