// Test support: glyph outlines as contours of rounded points, built from a
// charstring interpreter's callbacks the way FreeType's outline builder makes
// them, FreeType's own unscaled outline of a glyph, and their comparison.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Vector2.h"

namespace FreeTypeOutline {

struct Pt {
  long x, y;
  bool on;
  bool operator==(const Pt &o) const { return x == o.x && y == o.y && on == o.on; }
};
using Outline = std::vector<std::vector<Pt>>;

inline long Round(REAL v) { return static_cast<long>(std::floor(static_cast<double>(v) + 0.5)); }

// A contour begins at the first drawing after a move, a closing point on the
// start point is dropped, one-point contours vanish.
struct Builder {
  Outline out;
  std::vector<Pt> cur;
  VEC last{0, 0};
  bool open = false;
  void Close() {
    if (!open) return;
    open = false;
    if (cur.size() > 1 && cur.back().on && cur.back().x == cur.front().x && cur.back().y == cur.front().y)
      cur.pop_back();
    if (cur.size() > 1) out.push_back(cur);
    cur.clear();
  }
  void Start() {
    if (open) return;
    open = true;
    cur.push_back({Round(last.x), Round(last.y), true});
  }
  void Add(VEC p, bool on) { cur.push_back({Round(p.x), Round(p.y), on}); }
  void MoveTo(VEC p) {
    Close();
    last = p;
  }
  void LineTo(VEC p) {
    Start();
    Add(p, true);
    last = p;
  }
  void CurveTo(VEC a, VEC b, VEC c) {
    Start();
    Add(a, false);
    Add(b, false);
    Add(c, true);
    last = c;
  }
  Outline Finish() {
    Close();
    return out;
  }
};

// One FreeType library for the test binary.
inline FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  return lib;
}

// FreeType's unscaled outline of glyph index gi, with its advance; false when
// it cannot load it.
inline bool Load(FT_Face face, FT_UInt gi, Outline *out, long *advance = nullptr) {
  if (FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE) != 0) return false;
  FT_Outline &o = face->glyph->outline;
  out->clear();
  int first = 0;
  for (int c = 0; c < o.n_contours; c++) {
    std::vector<Pt> contour;
    for (int k = first; k <= o.contours[c]; k++)
      contour.push_back({o.points[k].x, o.points[k].y, (FT_CURVE_TAG(o.tags[k]) == FT_CURVE_TAG_ON)});
    first = o.contours[c] + 1;
    out->push_back(contour);
  }
  if (advance != nullptr) *advance = face->glyph->metrics.horiAdvance;
  return true;
}

// "" when equal point for point with coordinates within one unit (FreeType
// rounds its 16.16 values, we round single-precision sums), else the first
// difference.
inline std::string Diff(const Outline &a, const Outline &b) {
  if (a.size() != b.size()) return "contours " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (size_t c = 0; c < a.size(); c++) {
    if (a[c].size() != b[c].size())
      return "contour " + std::to_string(c) + " points " + std::to_string(a[c].size()) + " vs " +
             std::to_string(b[c].size());
    for (size_t k = 0; k < a[c].size(); k++) {
      const Pt &p = a[c][k], &q = b[c][k];
      if (p.on != q.on || std::labs(p.x - q.x) > 1 || std::labs(p.y - q.y) > 1)
        return "contour " + std::to_string(c) + " point " + std::to_string(k) + ": (" + std::to_string(p.x) +
               "," + std::to_string(p.y) + (p.on ? " on" : " off") + ") vs (" + std::to_string(q.x) + "," +
               std::to_string(q.y) + (q.on ? " on" : " off") + ")";
    }
  }
  return "";
}

}  // namespace FreeTypeOutline
