// The three forms of a real rectangle: Rectangle (corner and signed size),
// Box (min and max corners; a Box with min above max on an axis is put in
// order before use) and Extents (distances from the origin).
#pragma once

#include <algorithm>

#include "Vector2.h"

namespace ImagerBox {

struct Rectangle {
  REAL x, y, w, h;
};
struct Box {
  REAL xmin, ymin, xmax, ymax;
};
struct Extents {
  REAL leftExtent, rightExtent, descent, ascent;
};

inline Box Ordered(Box b) {
  if (b.xmin > b.xmax) std::swap(b.xmin, b.xmax);
  if (b.ymin > b.ymax) std::swap(b.ymin, b.ymax);
  return b;
}
inline Box BoxFromRectangle(Rectangle r) { return Ordered({r.x, r.y, r.x + r.w, r.y + r.h}); }
inline Rectangle RectangleFromBox(Box b) {
  b = Ordered(b);
  return {b.xmin, b.ymin, b.xmax - b.xmin, b.ymax - b.ymin};
}
inline Box BoxFromExtents(Extents e) {
  return Ordered({-e.leftExtent, -e.descent, e.rightExtent, e.ascent});
}
inline Extents ExtentsFromBox(Box b) {
  b = Ordered(b);
  return {-b.xmin, b.xmax, -b.ymin, b.ymax};
}
// All four values 0 when the intersection is empty on an axis.
inline Box IntersectBox(Box a, Box b) {
  a = Ordered(a);
  b = Ordered(b);
  Box r{std::max(a.xmin, b.xmin), std::max(a.ymin, b.ymin), std::min(a.xmax, b.xmax),
        std::min(a.ymax, b.ymax)};
  if (r.xmin >= r.xmax || r.ymin >= r.ymax) return {0, 0, 0, 0};
  return r;
}
inline Box BoundingBox(Box a, Box b) {
  a = Ordered(a);
  b = Ordered(b);
  return {std::min(a.xmin, b.xmin), std::min(a.ymin, b.ymin), std::max(a.xmax, b.xmax),
          std::max(a.ymax, b.ymax)};
}
inline Box BoundPoint(Box b, VEC p) {
  b = Ordered(b);
  return {std::min(b.xmin, p.x), std::min(b.ymin, p.y), std::max(b.xmax, p.x),
          std::max(b.ymax, p.y)};
}

}  // namespace ImagerBox

void ZM_install_ImagerBoxImpl();
void ZM_run_ImagerBoxImpl();
