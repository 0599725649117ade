// The standard works for strokes, single vectors and dashed strokes, the
// dash walker, and the bit path with which bitmap bytes become outlines.
// Belongs to the device works module (ImagerDeviceWorksImpl).
#include <cmath>

#include "ImagerDeviceWorksPrivate.h"
#include "ImagerError.h"
#include "ImagerSys.h"
#include "RuntimeError.h"
#include "SafeStorage.h"

namespace ImagerDeviceWorksPrivate {

namespace {
// Strokes, single vectors and dashed strokes all end here in one of two ways: an outline filled
// through a device path, or boxes clipped to the clip mask and handed to the class's MaskBoxes.
// The box way is taken only for axis-parallel segments that meet further conditions. A dashed
// stroke of one plain line is walked by MapDashSegments, while other paths go through the stroker
// as a path of dashes. The drawing procedures return at once when the clipper has no mask. The
// switch below and the bit pen are state shared by the whole process.
BOOL constantDash = true;
ImagerPen::Pen bitPen = nullptr;
}

// Builds the pen on the first call and hands out the same record from then on, so callers must not
// change it. Start in the works module calls this before it publishes the default works record.
ImagerPen::Pen BitPen() {
  if (bitPen == nullptr) {
    // The vertices trail the record, so the allocation adds room for four of them; size must agree
    // with that room.
    ImagerPen::Pen p = static_cast<ImagerPen::Pen>(
        ZM_NewUntracedObject(sizeof(ImagerPen::PenRep) + 4 * sizeof(VEC), ZM::TypeOf<ImagerPen::PenRep>()));
    p->bounds = {0.5f, 0.5f};
    p->majorAxis = p->minorAxis = p->angle = 0.0f;
    p->size = 4;
    // The corners go round the square in order, half a pixel to each side of the origin, which
    // agrees with the bounds of 0.5.
    p->vertices[0] = {0.5f, 0.5f};
    p->vertices[1] = {-0.5f, 0.5f};
    p->vertices[2] = {-0.5f, -0.5f};
    p->vertices[3] = {0.5f, -0.5f};
    bitPen = p;
  }
  return bitPen;
}

// Maps the bit grid to device space by its origin and its two unit steps, then convolves the path
// that MapBitPath draws with the one-pixel pen. The pen stays a device pixel whatever the scale of
// m. Only moves and lines come out.
void BitPath(INT byte, ImagerTransformation::Transformation m, ImagerPath::MoveToProc moveTo,
             ImagerPath::LineToProc lineTo) {
  VEC origin = ImagerTransformation::Transform(m, {0, 0});
  const VEC vx = ImagerTransformation::TransformVec(m, {1, 0});
  const VEC vy = ImagerTransformation::TransformVec(m, {0, 1});
  // A nudge of 1/256 pixel keeps edges off the pixel centres.
  const REAL nudge = 1.0f / 256.0f;
  // The nudge follows the sign of the summed steps, that is the diagonal of one bit cell. With
  // steps (1, 0) and (0, 1) both coordinates grow by 1/256; with (0, 1) and (-1, 0) x shrinks and
  // y grows. A sum of zero leaves the coordinate alone.
  if (vx.x + vy.x > 0) origin.x += nudge;
  else if (vx.x + vy.x < 0) origin.x -= nudge;
  if (vx.y + vy.y > 0) origin.y += nudge;
  else if (vx.y + vy.y < 0) origin.y -= nudge;
  ImagerStroke::ConvolvePenWithPath(
      [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc ln, ImagerPath::CurveToProc,
          ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
        ImagerStroke::MapBitPath(byte, origin, vx, vy, mv, ln);
      },
      BitPen(), moveTo, lineTo);
}

// Sets whether simple dashed lines may take the direct walk in DashedStroke, and returns the old
// setting so that a caller can put it back.
BOOL NewDash(BOOL on) {
  const BOOL old = constantDash;
  constantDash = on;
  return old;
}

// Calls action with the start and end of each dash, in pattern units measured from the start of
// the line. The range from..to only limits the walk: whole periods before from are skipped, but
// dashes a little outside the range can still be given, so action must bear them.
void MapDashSegments(INT n, ImagerStroke::PatternProc pattern, REAL offset, REAL length,
                     DashAction action, double from, double to) {
  if (n <= 0) return;
  // Zero elements are allowed and negative ones raise. Since the cycle sum below reads the whole
  // pattern, the error comes before any dash is drawn.
  auto element = [&](INT i) {
    const REAL e = pattern(i);
    if (e < 0.0f) ImagerError::RaiseError(ImagerError::ErrorCode::illegalArguments,
                                          "Negative element in dash pattern");
    return double(e);
  };
  // One cycle of the pattern; with an odd count the on/off sense flips each
  // cycle, so the pattern repeats after two.
  double cycle = 0.0;
  for (INT i = 0; i < n; ++i) cycle += element(i);
  // A pattern whose elements are all zero would never get past the offset in the loops below, so
  // it draws nothing.
  if (!(cycle > 0.0)) return;
  // The pattern {3} has cycle 3 but period 6: three on, three off.
  const double period = (n % 2 != 0) ? 2.0 * cycle : cycle;
  double off = double(offset);
  // Whole periods of offset change nothing: with period 5, an offset of 12 acts as 2. A negative
  // offset counts as zero.
  if (off >= period) off = std::fmod(off, period);
  if (!(off >= 0.0)) off = 0.0;
  double base = 0.0;
  // Skipping only whole periods keeps the phase of the pattern. With period 5 and from = 12, the
  // walk starts at 10.
  if (from > period) base = std::floor(from / period) * period;
  // The element that holds the offset.
  INT i = 0;
  double sum = 0.0;
  BOOL on = false;
  // Leaves i at the element after the one that holds the offset, and on telling whether that one
  // is a dash. For {3, 2} with offset 4, the sums are 3 and 5, so the walk starts in the gap, with
  // 5 - 4 = 1 unit of it left.
  do {
    sum += element(i);
    if (++i == n) i = 0;
    on = !on;
  } while (!(sum > off));
  double end = base + (sum - off);
  double start = base;
  const double stop = std::min(double(length), to);
  // A segment that begins before stop is given even if it runs past to; only the line's length
  // trims it. With {3, 2}, offset 0 and length 12 the dashes are 0..3, 5..8 and 10..12.
  while (stop > start) {
    ImagerSys::PollWork(1);
    // The length of the next segment, as i already points past the current one.
    const double g = element(i);
    if (on) action(start, std::min(end, double(length)));
    start = end;
    end += g;
    if (++i == n) i = 0;
    on = !on;
  }
}

}  // namespace ImagerDeviceWorksPrivate

namespace ImagerDeviceWorks {

using namespace ImagerDeviceWorksPrivate;
using ImagerManhattan::Polygon;
using ImagerSample::BoxAction;

// Strokes the client path into outlines and fills them within the clip box. The outline is
// collected in one device path that the sinks create on first need and that is used again for each
// trajectory.
void StandardMaskStroke(Device device, PathProc path, BOOL closed, Transformation m, INT end,
                        INT joint, REAL miterLimit, Pen pen) {
  if (device->clipper->clipMask == nullptr) return;
  const SFBox clip = device->clipper->clipBox;
  const ImagerBox::Box cull = {REAL(clip.min.s), REAL(clip.min.f), REAL(clip.max.s),
                               REAL(clip.max.f)};
  DevicePathGuard guard(nullptr);
  auto moveTo = [&](VEC p) {
    if (guard.path == nullptr) guard.path = NewDevicePath(clip);
    ImagerScanConverter::MoveTo(guard.path, p);
  };
  auto lineTo = [&](VEC p) {
    if (guard.path == nullptr) guard.path = NewDevicePath(clip);
    ImagerScanConverter::LineTo(guard.path, p);
  };
  auto conicTo = [&](VEC p1, VEC p2, REAL) {
    if (guard.path == nullptr) guard.path = NewDevicePath(clip);
    ImagerScanConverter::ParTo(guard.path, p1, p2);
  };
  // Each trajectory of the client path is filled by itself: a move first
  // lets the stroker finish the trajectory before, then that outline is
  // filled and the device path emptied.
  auto wrapped = [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc ln,
                     ImagerPath::CurveToProc cv, ImagerPath::ConicToProc cn,
                     ImagerPath::ArcToProc ar) {
    auto move = [&](VEC p) {
      // This must come before the fill: it makes the stroker send the rest of the previous outline
      // into guard.path. Filling first would lose that part or mix it with the next trajectory.
      mv(p);
      if (guard.path != nullptr) {
        FillDevicePath(device, guard.path, false);
        ImagerScanConverter::SetBounds(guard.path, clip);
      } else {
        guard.path = NewDevicePath(clip);
      }
    };
    path(move, ln, cv, cn, ar);
  };
  ImagerStroke::PathFromStroke(wrapped, closed, pen, end, joint, m, moveTo, lineTo, conicTo, cull,
                               nullptr, miterLimit);
  // No move follows the last trajectory, so its outline is still waiting here.
  if (guard.path != nullptr) FillDevicePath(device, guard.path, false);
}

namespace {

// The device box of an axis-parallel segment with its pads.
SFBox SegmentBox(VEC a, VEC b, INT end, Pen pen, SFBox clip) {
  // With end 1 the box stops at the end points along the running direction; other ends pad it
  // there too. From (10, 20) to (50, 20) with pen bounds of 2, end 1 covers x from 10 to 50 and
  // other ends cover 8 to 52; y runs from 18 to 22 in both cases. SegmentBox maps x to s and y to
  // f.
  const REAL us = (end == 1 && a.x != b.x) ? 0.0f : pen->bounds.x;
  const REAL uf = (end == 1 && a.y != b.y) ? 0.0f : pen->bounds.y;
  return {{ClippedRound(std::min(a.x, b.x) - us, clip.min.s, clip.max.s),
           ClippedRound(std::min(a.y, b.y) - uf, clip.min.f, clip.max.f)},
          {ClippedRound(std::max(a.x, b.x) + us, clip.min.s, clip.max.s),
           ClippedRound(std::max(a.y, b.y) + uf, clip.min.f, clip.max.f)}};
}

}  // namespace

// Chooses between outline and box for one segment. The box way needs a transformation of nonzero
// form, an end other than 2 and a segment parallel to a client axis.
void StandardMaskVector(Device device, VEC p1, VEC p2, Transformation m, INT end, Pen pen) {
  const Polygon mask = device->clipper->clipMask;
  if (mask == nullptr) return;
  const SFBox clip = device->clipper->clipBox;
  if (end == 2 || m == nullptr || m->form == 0 || (p1.x != p2.x && p1.y != p2.y)) {
    DevicePathGuard guard(MakeDevicePath(
        [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc,
            ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
          ImagerStroke::PathFromVector(p1, p2, pen, end, m, moveTo, lineTo);
        },
        nullptr, clip));
    FillDevicePath(device, guard.path, false);
    return;
  }
  const VEC a = ImagerTransformation::Transform(m, p1), b = ImagerTransformation::Transform(m, p2);
  // A segment that shrinks to a point has no running direction to pad along. It draws nothing, and
  // end -1 also signals the square end without direction.
  if (a.x == b.x && a.y == b.y) {
    if (end == -1) ImagerStroke::SignalSquareEndWithNoDirection();
    return;
  }
  const SFBox box = SegmentBox(a, b, end, pen, clip);
  if (SF::Empty(box)) return;
  // The bounds are the whole segment box, while the generator gives only the pieces of it that lie
  // inside the mask.
  device->klass->MaskBoxes(device, box, [box, mask](BoxAction action) {
    ImagerManhattan::ClipBoxToMask(box, mask, action);
  });
}

namespace {

struct SimplePath {
  BOOL simple;
  VEC p0, p1;
};

// One move and one line, nothing else.  The walk goes to the path's end:
// raising to stop it early costs far more than the rest of a long path.
SimplePath CheckSimplePath(PathProc path) {
  SimplePath r{false, {0, 0}, {0, 0}};
  INT moves = 0, lines = 0;
  bool other = false;
  path(
      [&](VEC p) {
        if (moves++ != 0) other = true;
        else r.p0 = p;
      },
      [&](VEC p) {
        if (moves != 1 || lines++ != 0) other = true;
        else r.p1 = p;
      },
      [&](VEC, VEC, VEC) { other = true; }, [&](VEC, VEC, REAL) { other = true; },
      [&](VEC, VEC) { other = true; });
  r.simple = !other && moves == 1 && lines == 1;
  return r;
}

}  // namespace

namespace {

void DashedStroke(Device device, PathProc path, INT patternLen, PatternProc pattern, REAL offset, REAL length,
                  BOOL closed, Transformation m, INT end, INT joint, REAL miterLimit, Pen pen);

}  // namespace

// Every dash is stroked on its own, so a pattern of zero-length dashes with
// square ends meets a dash without a direction once a dash: the path
// reports it once (the first warning goes on to the caller's handlers, the
// later ones are resumed here).
void StandardMaskDashedStroke(Device device, PathProc path, INT patternLen, PatternProc pattern,
                              REAL offset, REAL length, BOOL closed, Transformation m, INT end,
                              INT joint, REAL miterLimit, Pen pen) {
  // Lives for one call, so the next dashed stroke reports its own first warning again.
  BOOL reported = false;
  ZM::Catch([&] { DashedStroke(device, path, patternLen, pattern, offset, length, closed, m, end, joint, miterLimit,
                               pen); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *w = r.ArgsOf(ImagerError::Warning);
              if (w != nullptr && w->code == ImagerError::ErrorCode::squareEndOnStrokeOfZeroLength) {
                if (reported) return ZM::Resume();
                reported = true;
              }
              return ZM::Reject();
            });
}

namespace {

void DashedStroke(Device device, PathProc path, INT patternLen, PatternProc pattern, REAL offset, REAL length,
                  BOOL closed, Transformation m, INT end, INT joint, REAL miterLimit, Pen pen) {
  const Polygon mask = device->clipper->clipMask;
  if (mask == nullptr) return;
  // The direct walk is tried only for an open path with a first dash of real length and an offset
  // that is not negative. The test of patternLen comes first so that an empty pattern is never
  // read.
  if (constantDash && !closed && patternLen != 0 && pattern(0) > 0.001f && offset >= 0.0f) {
    const SimplePath sp = CheckSimplePath(path);
    if (sp.simple) {
      const VEC p0 = sp.p0, p1 = sp.p1;
      // A length of about zero means that the pattern is measured in client units along the line.
      // If the line itself has no length either, the general way below takes it.
      if (length < 1e-10f) length = Vector2::Length(Vector2::Sub(p1, p0));
      if (!(length < 1e-10f)) {
        const SFBox clip = device->clipper->clipBox;
        // A pattern finer than a quarter of a device pixel looks like the
        // whole line, and walking it would cost more than the page.
        double cycle = 0.0;
        for (INT i = 0; i < patternLen; ++i) {
          const REAL e = pattern(i);
          if (e < 0.0f) ImagerError::RaiseError(ImagerError::ErrorCode::illegalArguments,
                                                "Negative element in dash pattern");
          cycle += double(e);
        }
        const VEC dv = m != nullptr ? ImagerTransformation::TransformVec(m, Vector2::Sub(p1, p0))
                                    : Vector2::Sub(p1, p0);
        const double deviceLength = std::hypot(double(dv.x), double(dv.y));
        // Compares the number of cycles with quarter pixels. A line of length 100 over 100 pixels
        // has 500 cycles at cycle 0.2, more than 400, and is drawn solid; at 0.25 it has just 400
        // and is still dashed.
        if (cycle > 0.0 && double(length) / cycle > 4.0 * deviceLength) {
          StandardMaskVector(device, p0, p1, m, end, pen);
          return;
        }
        // The part of the line (in pattern units) that can reach the clip box.
        double from = 0.0, to = 1e300;
        // Cuts the line, as a fraction 0..1 of its length, against the clip box grown by the pen
        // and two pixels. From x = 0 to 1000 with clip 400..500 and pen bounds 1, the margin is 3
        // and the fractions are 0.397 and 0.503; at length 1000 only 397..503 is walked.
        if (m != nullptr && deviceLength > 0.0) {
          const VEC a = ImagerTransformation::Transform(m, p0);
          const double margin = double(std::max(pen->bounds.x, pen->bounds.y)) + 2.0;
          double lo = 0.0, hi = 1.0;
          const double d[2] = {double(dv.x), double(dv.y)}, o[2] = {double(a.x), double(a.y)};
          const double cmin[2] = {double(clip.min.s) - margin, double(clip.min.f) - margin};
          const double cmax[2] = {double(clip.max.s) + margin, double(clip.max.f) + margin};
          for (INT k = 0; k < 2; ++k) {
            // A line that does not move along this axis is wholly inside or outside here, and
            // dividing by zero must be avoided. As lo is at least 0, hi = -1 means that nothing
            // shows.
            if (d[k] == 0.0) {
              if (o[k] < cmin[k] || o[k] > cmax[k]) hi = -1.0;
              continue;
            }
            double u0 = (cmin[k] - o[k]) / d[k], u1 = (cmax[k] - o[k]) / d[k];
            // A line that runs toward smaller coordinates meets the far edge first.
            if (u0 > u1) std::swap(u0, u1);
            lo = std::max(lo, u0);
            hi = std::min(hi, u1);
          }
          if (hi < lo) return;
          from = lo * double(length);
          to = hi * double(length);
        }
        // Boxes for several dashes do not come in canonical order once the mask has several pieces
        // or the line runs backwards. Without boxesAnyOrder each dash is therefore a vector with
        // its own call to the class.
        if ((device->state->flags & ImagerDevice::boxesAnyOrder) == 0 || end == 2 ||
            m == nullptr || m->form == 0 || (p0.x != p1.x && p0.y != p1.y)) {
          const double L = length;
          MapDashSegments(
              patternLen, pattern, offset, length,
              [&](double t0, double t1) {
                auto P = [&](double t) {
                  // Weighting both end points gives p0 at t = 0 and p1 at t = L.
                  return VEC{REAL((double(p0.x) * (L - t) + double(p1.x) * t) / L),
                             REAL((double(p0.y) * (L - t) + double(p1.y) * t) / L)};
                };
                StandardMaskVector(device, P(t0), P(t1), m, end, pen);
              },
              from, to);
          return;
        }
        const VEC a = ImagerTransformation::Transform(m, p0);
        const VEC b = ImagerTransformation::Transform(m, p1);
        const SFBox whole = SegmentBox(a, b, end, pen, clip);
        if (SF::Empty(whole)) return;
        const REAL us = (end == 1 && a.x != b.x) ? 0.0f : pen->bounds.x;
        const REAL uf = (end == 1 && a.y != b.y) ? 0.0f : pen->bounds.y;
        const double L = length;
        // Where the dash lies along the running direction, its pad added.
        auto blend = [L](REAL from_, REAL to_, REAL pad, double t0, double t1, INT lo, INT hi) {
          const double x = (double(from_) * (L - t0) + double(to_) * t0) / L;
          const double y = (double(from_) * (L - t1) + double(to_) * t1) / L;
          auto round = [lo, hi](double v) {
            const double r = std::floor(v + 0.5);
            return !(r >= double(lo)) ? lo : r >= double(hi) ? hi : INT(r);
          };
          return std::pair<INT, INT>(round(std::min(x, y) - pad), round(std::max(x, y) + pad));
        };
        // All dashes go out in one class call, with the box of the solid line as bounds.
        device->klass->MaskBoxes(device, whole, [&](BoxAction action) {
          MapDashSegments(
              patternLen, pattern, offset, length,
              [&](double t0, double t1) {
                SFBox box;
                // Across the line each dash takes the extent of the solid line, so only the
                // running direction is computed per dash.
                if (a.x == b.x) {
                  const auto [lo, hi] = blend(a.y, b.y, uf, t0, t1, clip.min.f, clip.max.f);
                  box = {{whole.min.s, lo}, {whole.max.s, hi}};
                } else {
                  const auto [lo, hi] = blend(a.x, b.x, us, t0, t1, clip.min.s, clip.max.s);
                  box = {{lo, whole.min.f}, {hi, whole.max.f}};
                }
                ImagerManhattan::ClipBoxToMask(box, mask, action);
              },
              from, to);
        });
        return;
      }
    }
  }
  // The general way calls the device's own MaskStroke slot, so a device that replaces it also gets
  // the dashes. Closing is left to Dashes, and the dashes are stroked as open pieces, hence the
  // false. Dashes takes conicTo before curveTo, the reverse of the path's order.
  device->works->MaskStroke(
      device,
      [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
          ImagerPath::CurveToProc curveTo, ImagerPath::ConicToProc conicTo, ImagerPath::ArcToProc) {
        ImagerStroke::Dashes(path, patternLen, pattern, offset, length, moveTo, lineTo, conicTo,
                             curveTo, closed);
      },
      false, m, end, joint, miterLimit, pen);
}

}  // namespace

}  // namespace ImagerDeviceWorks
