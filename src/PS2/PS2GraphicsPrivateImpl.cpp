// The default graphics-class procedures: each works through the handle's
// class record only.

#include "PS2GraphicsPrivate.h"

#include "PS2FontPrivate.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "Vector2.h"
#include "ZMDeclare.h"

namespace PS2GraphicsPrivate {

using namespace PS2Prelude;

namespace {
[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }
// The one byte at index i of string, as a string of its own.
PS2Object ByteOf(PS2Object string, CARD i) { return PI::StringGetInterval(string, static_cast<INT>(i), 1); }
}  // namespace

// The offset is added to the current point, and the class's own absolute MoveTo does the move, so
// a class that replaces MoveTo gets relative moves with it.
void DefaultRMoveTo(GraphicsHandleRep *h, VEC d) { PG::MoveTo(h, Vector2::Add(PG::CurrentPoint(h), d)); }
void DefaultRLineTo(GraphicsHandleRep *h, VEC d) { PG::LineTo(h, Vector2::Add(PG::CurrentPoint(h), d)); }
void DefaultRCurveTo(GraphicsHandleRep *h, VEC d1, VEC d2, VEC d3) {
  // The current point is read once and all three offsets start from it; they are not chained. From
  // (10, 20), offsets (1, 1), (2, 0), (3, -1) give (11, 21), (12, 20), (13, 19).
  const VEC cp = PG::CurrentPoint(h);
  PG::CurveTo(h, Vector2::Add(cp, d1), Vector2::Add(cp, d2), Vector2::Add(cp, d3));
}

// The page is copied before it is erased, or there would be nothing left to transmit. Without
// transmit, copies is ignored and the marks stay, but the graphics state is reset in both cases.
void DefaultShowPage(GraphicsHandleRep *h, INT copies, BOOL transmit) {
  if (transmit) {
    PG::CopyPage(h, copies, true, true);
    PG::ErasePage(h);
  }
  PG::InitGraphics(h);
}

void DefaultFrameDevice(GraphicsHandleRep *, FourWords) { Fail(undefined); }
void DefaultBandDevice(GraphicsHandleRep *, FourWords) { Fail(undefined); }
void DefaultRenderBands(GraphicsHandleRep *, WORD) { Fail(undefined); }

// The extra for the matched code is (0, 0), so the 32 passed as that code adds nothing to a.
void DefaultAShow(GraphicsHandleRep *h, VEC a, PS2Object string) { PG::AWidthShow(h, VEC{0, 0}, 32, a, string); }
void DefaultWidthShow(GraphicsHandleRep *h, VEC c, INT code, PS2Object string) {
  PG::AWidthShow(h, c, code, VEC{0, 0}, string);
}

void DefaultAWidthShow(GraphicsHandleRep *h, VEC c, INT code, VEC a, PS2Object string) {
  // A piece is shown byte by byte, because the adjustment has to come between two characters. The
  // code compared is the byte plus the piece's offset: byte 5 in a piece with offset 256 matches
  // code 261.
  auto base = [&](PS2Object piece, INT offset) {
    for (CARD i = 0, n = Length(piece); i < n; i++) {
      const INT b = PI::StringGet(piece, i);
      PG::Show(h, ByteOf(piece, i));
      VEC adjust = a;
      if (b + offset == code) adjust = Vector2::Add(adjust, c);
      // The current point is read after Show, so the adjustment is added to wherever Show left it,
      // after the last byte too.
      PG::MoveTo(h, Vector2::Add(PG::CurrentPoint(h), adjust));
    }
  };
  auto composite = [&](PS2Object, INT, PS2Object, INT) { Fail(unimplemented); };
  PS2FontPrivate::ScanString(h, string, PS2FontPrivate::RunProc(base), PS2FontPrivate::GlyphProc(composite));
}

void DefaultKShow(GraphicsHandleRep *h, Rope::ProcRef<void(INT previous, INT next)> proc, PS2Object string) {
  const CARD n = Length(string);
  // ByteOf(string, 0) below needs at least one byte.
  if (n == 0) return;
  // Font and extra are taken before the first byte, because proc may set others.
  const PS2Object font = PG::CurrentFont(h);
  const WORD extra = PG::CurrentFontExtra(h);
  PG::Show(h, ByteOf(string, 0));
  for (CARD i = 1; i < n; i++) {
    // There are n - 1 calls: "xyz" gives (x, y) and (y, z), each made after the first byte of the
    // pair is shown and before the second.
    proc(PI::StringGet(string, i - 1), PI::StringGet(string, i));
    // Put back after each call, the last included, so the starting font and extra are also current
    // at the end.
    PG::SetFont(h, font, true);
    PG::SetFontExtra(h, extra);
    PG::Show(h, ByteOf(string, i));
  }
}

void DefaultCShow(GraphicsHandleRep *h, Rope::ProcRef<void(INT code, VEC width)> proc, PS2Object string) {
  // Nothing is shown here: proc gets the bare byte, without the piece's offset, and its width. The
  // width is taken just before each call, so it follows what an earlier call changed in h.
  auto base = [&](PS2Object piece, INT) {
    for (CARD i = 0, n = Length(piece); i < n; i++)
      proc(PI::StringGet(piece, i), PG::StringWidth(h, ByteOf(piece, i)));
  };
  auto composite = [&](PS2Object, INT, PS2Object, INT) { Fail(unimplemented); };
  PS2FontPrivate::ScanString(h, string, PS2FontPrivate::RunProc(base), PS2FontPrivate::GlyphProc(composite));
}

void DefaultSetCacheParams(GraphicsHandleRep *, CacheParams) { Fail(undefined); }
// Fail does not return, so no value is needed here.
CacheParams DefaultCurrentCacheParams(GraphicsHandleRep *) { Fail(undefined); }

}  // namespace PS2GraphicsPrivate

extern "C" void ZM_install_PS2GraphicsPrivateImpl() { ZM::DeclareProgram("PS2GraphicsPrivateImpl", {"PS2GraphicsPrivate"}); }
extern "C" void ZM_run_PS2GraphicsPrivateImpl() {}
