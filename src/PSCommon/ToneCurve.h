// The printer's cubic tone reproduction curve: a Bezier over [0, 1] with the
// control values y0, y0 + d0 / 3, y1 - d1 / 3, y1, whose four parameters a
// shell command sets while jobs read them.  Each PostScript level keeps a
// curve of its own (its statusdict's tone correction follows it) and
// evaluates and prints it through this header.
//
//     ToneCurve::CubicRep trc;   // y0 0, d0 0, y1 1, d1 0.5
//     REAL y = ToneCurve::Evaluate(trc, 0.5f);
#pragma once

#include <atomic>

#include "IO.h"
#include "Morva.h"
#include "Rope.h"

namespace ToneCurve {

struct CubicRep {
  // y0, d0, y1, d1: the value and slope at 0 and at 1.  Read by interpreter
  // threads and written by the shell's command without a lock.
  std::atomic<REAL> params[4] = {0.0f, 0.0f, 1.0f, 0.5f};
  REAL Get(int i) const { return params[i].load(std::memory_order_relaxed); }
  void Set(const REAL v[4]) {
    for (int i = 0; i < 4; i++) params[i].store(v[i], std::memory_order_relaxed);
  }
};

// The curve at t (not clamped), de Casteljau's steps in single precision.
inline REAL Evaluate(const CubicRep &c, REAL t) {
  const REAL y0 = c.Get(0), d0 = c.Get(1), y1 = c.Get(2), d1 = c.Get(3);
  const REAL b = 1.0f - t, e = y0 + d0 / 3.0f, h = y1 - d1 / 3.0f;
  const REAL r = b * e + t * h;
  return b * (b * (b * y0 + t * e) + t * r) + t * (b * r + t * (b * h + t * y1));
}

// "name y0 d0 y1 d1" and a new line.
inline void Write(IO::STREAM out, const char *name, const CubicRep &c) {
  IO::PutRope(out, Rope::FromCString(name));
  for (int i = 0; i < 4; i++) {
    IO::PutRope(out, Rope::FromCString(" "));
    IO::Put1(out, IO::real(c.Get(i)));
  }
  IO::PutRope(out, Rope::FromCString("\n"));
}

// Sets the parameters to v, printing them before ("WAS: ") and after ("IS: ").
inline void SetAndReport(IO::STREAM out, const char *name, CubicRep &c, const REAL v[4]) {
  IO::PutRope(out, Rope::FromCString("WAS: "));
  Write(out, name, c);
  c.Set(v);
  IO::PutRope(out, Rope::FromCString("IS: "));
  Write(out, name, c);
}

}  // namespace ToneCurve
