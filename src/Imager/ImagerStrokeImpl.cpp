// The stroker's pen operations.

#include "ImagerStroke.h"

#include "ZMDeclare.h"

namespace ImagerStroke {

using namespace Vector2;

INT FindVertex(ImagerPen::Pen pen, VEC d, INT i) {
  const INT n = pen->size;
  auto prev = [&](INT k) { return k == 0 ? n - 1 : k - 1; };
  auto next = [&](INT k) { return k == n - 1 ? 0 : k + 1; };
  const VEC *v = pen->vertices;
  while (Dot(d, Sub(v[prev(i)], v[i])) > 0.0f) i = prev(i);
  while (Dot(d, Sub(v[next(i)], v[i])) > 0.0f) i = next(i);
  return i;
}

void ConvolvePenWithPath(ImagerPath::PathProc path, ImagerPen::Pen pen,
                         ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo) {
  const INT n = pen->size;
  const VEC *v = pen->vertices;
  bool open = false, noSegment = true;
  VEC start{}, cur{};
  INT first = 0, vertex = 0;
  auto line = [&](VEC p) {
    if (p.x == cur.x && p.y == cur.y) return;
    const VEC d = Sub(p, cur);
    const INT k = FindVertex(pen, {d.y, -d.x}, vertex);
    if (noSegment) {
      first = vertex = k;
      moveTo(Add(cur, v[k]));
      noSegment = false;
    }
    while (vertex != k) {
      vertex = vertex == n - 1 ? 0 : vertex + 1;
      lineTo(Add(cur, v[vertex]));
    }
    lineTo(Add(p, v[vertex]));
    cur = p;
  };
  auto close = [&] {
    if (!open) return;
    if (noSegment) {
      first = n - 1;
      vertex = 0;
      moveTo(Add(start, v[0]));
    } else {
      line(start);
    }
    while (vertex != first) {
      vertex = vertex == n - 1 ? 0 : vertex + 1;
      lineTo(Add(start, v[vertex]));
    }
    open = false;
  };
  path(
      [&](VEC p) {
        close();
        start = cur = p;
        open = true;
        noSegment = true;
      },
      [&](VEC p) { line(p); }, [](VEC, VEC, VEC) { ZM_RaiseUnnamedError(); },
      [](VEC, VEC, REAL) { ZM_RaiseUnnamedError(); }, [](VEC, VEC) { ZM_RaiseUnnamedError(); });
  close();
}

void MapBitPath(INT bits, VEC start, VEC v, VEC step, ImagerPath::MoveToProc moveTo,
                ImagerPath::LineToProc lineTo) {
  const bool swap = Cross(v, step) < 0.0f;
  for (INT i = 0; i < 8;) {
    if (((bits >> (7 - i)) & 1) == 0) {
      i++;
      continue;
    }
    INT j = i;
    while (j < 8 && ((bits >> (7 - j)) & 1) != 0) j++;
    const VEC p0 = Add(start, Mul(step, REAL(i)));
    const VEC w = Mul(step, REAL(j - i));
    const VEC a = swap ? w : v, b = swap ? v : w;
    moveTo(p0);
    lineTo(Add(p0, a));
    lineTo(Add(Add(p0, a), b));
    lineTo(Add(p0, b));
    if ((bits & ((1 << (8 - j)) - 1)) == 0) break;  // no 1 bit after this run
    i = j;
  }
}

}  // namespace ImagerStroke

void ZM_install_ImagerStrokeImpl() { ZM::DeclareProgram("ImagerStrokeImpl", {"ImagerStroke"}); }
void ZM_run_ImagerStrokeImpl() {}
