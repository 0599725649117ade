// The printer's cubic tone reproduction curve: a Bezier over [0, 1] with the
// control values y0, y0 + d0 / 3, y1 - d1 / 3, y1, whose four parameters a
// shell command sets while jobs read them.  Each PostScript level keeps a
// curve of its own (its statusdict's tone corrections follow it) and
// evaluates it, corrects with it and registers its two shell commands
// through this header.
//
//     ToneCurve::CubicRep trc;   // y0 0, d0 0, y1 1, d1 0.5
//     REAL y = ToneCurve::Evaluate(trc, 0.5f);
//     constexpr ToneCurve::Shell kShell{"PScreenCubicTRC", "PScreenShowCubicTRC", "Debug of PScreenCubicTRC", 8, true, trc};
//     ToneCurve::RegisterShell<kShell>();
#pragma once

#include <atomic>

#include "Commander.h"
#include "CommanderArgument.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
#include "Morva.h"
#include "Rope.h"
#include "ZMInterfaces.h"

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

// The printer model's two internal corrections in statusdict: A is the
// curve at v, B is v; a negative v answers 1 and 2.
inline REAL CorrectionA(const CubicRep &c, REAL v) { return v < 0.0f ? 1.0f : Evaluate(c, v); }
inline REAL CorrectionB(REAL v) { return v < 0.0f ? 2.0f : v; }

// ---- the shell commands of a level's curve ----

inline constexpr const char *kSetDoc =
    "Set up a cubic TRC for PostScript (for experimentation only!)\nargs: y0 d0 y1 d1";

// A level's commands: `name y0 d0 y1 d1` sets its curve and prints it
// before and after (Write's line under name); `showName n` prints that line
// and the curve at i / n for i from 0 to n, "t => y" a line.
struct Shell {
  const char *name;
  const char *showName;
  const char *showDoc;
  CARD radix;            // of show's n
  bool zeroShowsOrigin;  // n = 0 prints the one point t = 0 (else it fails)
  CubicRep &curve;
};

template <const Shell &S>
Commander::CommandResult SetCommand(Commander::CommanderHandle cmd) {
  REAL v[4];
  for (REAL &x : v) x = CommanderArgument::Next<REAL>(cmd, kSetDoc, [](ROPE a) { return Convert::RealFromRope(a); });
  SetAndReport(cmd->out, S.name, S.curve, v);
  return {};
}

template <const Shell &S>
Commander::CommandResult ShowCommand(Commander::CommanderHandle cmd) {
  CARD n = CommanderArgument::Next<CARD>(cmd, S.showDoc, [](ROPE a) { return Convert::CardFromRope(a, S.radix); });
  // The points at i / n need n of at least 1, unless 0 shows t = 0 alone.
  if (n == 0 && !S.zeroShowsOrigin) CommanderOps::Fail(Rope::FromCString(S.showDoc));
  Write(cmd->out, S.name, S.curve);
  for (CARD i = 0; i <= n; i++) {
    REAL t = n == 0 ? 0.0f : static_cast<REAL>(i) / static_cast<REAL>(n);
    IO::PutF(cmd->out, Rope::FromCString("%g => %g\n"), IO::real(t), IO::real(Evaluate(S.curve, t)));
  }
  return {};
}

// Registers both commands (interpreted) for the level's curve.
template <const Shell &S>
void RegisterShell() {
  Commander::Register(Rope::FromCString(S.name), ZM::ProcOf<&SetCommand<S>>(), Rope::FromCString(kSetDoc), nullptr,
                      true);
  Commander::Register(Rope::FromCString(S.showName), ZM::ProcOf<&ShowCommand<S>>(), Rope::FromCString(S.showDoc),
                      nullptr, true);
}

}  // namespace ToneCurve
