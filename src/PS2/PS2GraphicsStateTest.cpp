// The graphics state records and the current path, on handles of the null
// class: gsave limits, grestore and VM restore, the path appends and their
// limits, arcs, the walkers, gstate objects and the colour state.

#include <gc/gc.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "PS2GraphicsState.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "SystemSwitch.h"

namespace {

using PS2Test::ErrorOf;

using namespace PS2Prelude;
using namespace PS2Graphics;


// A handle of the null class on a record as created, before initgraphics.
GraphicsHandle Fresh() {
  GraphicsHandle h = ZM::New<GraphicsHandleRep>();
  h->klass = NullClass();
  h->state = GS::CreateGState(nullptr, nullptr, nullptr);
  h->maskCache = PS2GraphicsMask::Create(10);
  return h;
}

// The kinds as the tests below expect them: 0 is a move, 1 a line, 2, 3 and 4 the three points of
// a curve, and 5 a close that carries the point it returns to.
struct Seg {
  INT kind;
  REAL x, y;
  bool operator==(const Seg &o) const {
    // Coordinates may differ by less than 0.001, since arc points come from rounded arithmetic;
    // the kind must match exactly.
    return kind == o.kind && std::fabs(x - o.x) < 1e-3f && std::fabs(y - o.y) < 1e-3f;
  }
};
std::ostream &operator<<(std::ostream &os, const Seg &s) { return os << "{" << s.kind << " " << s.x << " " << s.y << "}"; }

// A path is the window from first to end in an array that saved states may share, so only that
// window is copied, not the whole array.
std::vector<Seg> Segments(GraphicsHandle h) {
  std::vector<Seg> v;
  Path p = h->state->currentPath;
  for (INT i = p->first; i < p->end; i++) {
    const PathSegment &s = p->array->segments[i];
    v.push_back({s.kind, s.x, s.y});
  }
  return v;
}

TEST(GraphicsState, GSaveDepthLimitsBeforeAndAfterInitGraphics) {
  GraphicsHandle h = Fresh();
  for (int i = 0; i < 30; i++) GSave(h, 0);
  GStateRep *top = h->state;
  // The 31st gsave on a record that has not seen InitGraphics fails, and it must leave both the
  // state pointer and the depth as they were. After InitGraphics the limit is 125.
  EXPECT_EQ(limitcheck, ErrorOf([&] { GSave(h, 0); }));
  EXPECT_EQ(top, h->state);
  EXPECT_EQ(30, h->state->gsaveDepth);
  GraphicsHandle g = Fresh();
  InitGraphics(g);
  for (int i = 0; i < 125; i++) GSave(g, 0);
  EXPECT_EQ(limitcheck, ErrorOf([&] { GSave(g, 0); }));
  EXPECT_EQ(125, g->state->gsaveDepth);
}

TEST(GraphicsState, GRestoreAtTheBottomAndGRestoreAllAtSaveAndRestore) {
  GraphicsHandle h = CreateNullHandle();
  SetLineWidth(h, 3.0f);
  GRestore(h, 0);  // at the bottom: the values stay
  EXPECT_EQ(3.0f, CurrentLineWidth(h));
  GSave(h, 1);  // save to level 1
  SetLineWidth(h, 5.0f);
  GSave(h, 2);  // save to level 2
  SetLineWidth(h, 7.0f);
  // A plain gsave repeats the current save level, so there are now two records of level 2 for the
  // restore to unwind.
  GSave(h, 2);
  SetLineCap(h, 2);
  // Drops both records of level 2: the width goes from 7 back to the 5 set at level 1, and the
  // line cap to its initial 1.
  EXPECT_TRUE(h->klass->GRestoreAll(h, 1));  // restore to level 1
  EXPECT_EQ(5.0f, CurrentLineWidth(h));
  EXPECT_EQ(1, CurrentLineCap(h));
  EXPECT_EQ(1u, h->state->saveLevel);
  // The state is already at level 1, so the result is false. The width becomes the 3 held at the
  // save, but the level stays 1 because the save itself remains in force.
  EXPECT_FALSE(h->klass->GRestoreAll(h, 1));  // grestoreall: the values at the save
  EXPECT_EQ(3.0f, CurrentLineWidth(h));
  EXPECT_EQ(1u, h->state->saveLevel);
  EXPECT_TRUE(h->klass->GRestoreAll(h, 0));  // restore to level 0
  EXPECT_EQ(3.0f, CurrentLineWidth(h));
  EXPECT_EQ(0u, h->state->saveLevel);
  // Selectors outside the state's parameters.
  EXPECT_EQ(unregistered, ErrorOf([&] { h->klass->SetInt(h, 2, 0); }));
  EXPECT_EQ(unregistered, ErrorOf([&] { (void)h->klass->GetReal(h, 3); }));
}

TEST(GraphicsState, InitGraphicsSetsGrayBlackAndKeepsFlatness) {
  GraphicsHandle h = Fresh();
  // Set before InitGraphics on purpose: flatness has to survive the call, while the line width set
  // next to it returns to 1.
  SetFlat(h, 4.0f);
  SetLineWidth(h, 9.0f);
  InitGraphics(h);
  EXPECT_EQ(4.0f, CurrentFlat(h));
  EXPECT_EQ(1.0f, CurrentLineWidth(h));
  ColorValue c = CurrentColor(h);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(kDeviceGray, c->family);
  EXPECT_EQ(0.0f, c->components[0]);
  EXPECT_EQ(0u, Length(CurrentDash(h).array));
  // Inside a character after setcachedevice, colour setters raise undefined.
  h->state->charMode |= 0x20000000u;
  EXPECT_EQ(undefined, ErrorOf([&] { SetColor(h, c); }));
  h->state->charMode = 0;
  // setmatrix records the matrix bit only.
  h->state->changes = 0;
  Transformation m = IT::Scale(2.0f);
  SetMatrix(h, m);
  // Tests the whole word and not one bit, so a stray change bit would fail here too.
  EXPECT_EQ(GS::kMatrixChanged, h->state->changes);
  // A point that the transformation makes non-finite.
  Transformation big = IT::Scale(1e30f);
  Concat(h, big);
  // The product of 1e30 and a scale of at least 1e30 is far above the largest single-precision
  // number, about 3.4e38.
  EXPECT_EQ(undefinedresult, ErrorOf([&] { MoveTo(h, {1e30f, 0}); }));
}

// Each build function runs on its own new null handle, and the path it leaves is compared with the
// expected segments.
struct PathCase {
  const char *name;
  std::function<void(GraphicsHandle)> build;
  std::vector<Seg> expected;
};

TEST(CurrentPath, AppendsAndClosePathRules) {
  const PathCase cases[] = {
      {"moveto moveto lineto",
       [](GraphicsHandle h) {
         MoveTo(h, {10, 10});
         // A move straight after a move replaces it, so (10, 10) leaves no segment behind.
         MoveTo(h, {20, 20});
         LineTo(h, {30, 30});
       },
       {{0, 20, 20}, {1, 30, 30}}},
      {"closepath twice",
       [](GraphicsHandle h) {
         MoveTo(h, {0, 0});
         LineTo(h, {10, 0});
         ClosePath(h);
         // A path that is already closed takes no second close segment.
         ClosePath(h);
       },
       {{0, 0, 0}, {1, 10, 0}, {5, 0, 0}}},
      {"closepath after closepath and lineto",
       [](GraphicsHandle h) {
         MoveTo(h, {1, 2});
         LineTo(h, {10, 0});
         ClosePath(h);
         // The line after the close is stored without a move of its own. The subpath still starts
         // at (1, 2), which is where the second close returns.
         LineTo(h, {5, 5});
         ClosePath(h);
       },
       {{0, 1, 2}, {1, 10, 0}, {5, 1, 2}, {1, 5, 5}, {5, 1, 2}}},
      {"closepath without a current point", [](GraphicsHandle h) { ClosePath(h); }, {}},
      {"relative moves and lines",
       [](GraphicsHandle h) {
         MoveTo(h, {1, 1});
         // Relative steps add up from the current point: (1, 1) plus (2, 3) is (3, 4), and the
         // move by (1, 0) then opens a new subpath at (4, 4).
         RLineTo(h, {2, 3});
         RMoveTo(h, {1, 0});
       },
       {{0, 1, 1}, {1, 3, 4}, {0, 4, 4}}},
      {"arc 0 0 with no current point moves only",
       [](GraphicsHandle h) { Arc(h, {50, 50}, 10, 0, 0, 0); },
       {{0, 60, 50}}},
      {"collinear arcto",
       [](GraphicsHandle h) {
         MoveTo(h, {0, 0});
         // With all three points on one line there is no arc to draw: only a line to the first
         // point is added, and the second tangent point comes back as zeros.
         ArcToResult r = ArcTo(h, {10, 0}, {20, 0}, 5);
         EXPECT_EQ(10.0f, r.xt1);
         EXPECT_EQ(0.0f, r.yt1);
         EXPECT_EQ(0.0f, r.xt2);
         EXPECT_EQ(0.0f, r.yt2);
       },
       {{0, 0, 0}, {1, 10, 0}}},
      {"arcto of radius 0",
       [](GraphicsHandle h) {
         // A zero radius still appends a curve, with all three of its points on the corner (10,
         // 0).
         MoveTo(h, {0, 0});
         (void)ArcTo(h, {10, 0}, {10, 10}, 0);
       },
       {{0, 0, 0}, {1, 10, 0}, {2, 10, 0}, {3, 10, 0}, {4, 10, 0}}},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsHandle h = CreateNullHandle();
    c.build(h);
    EXPECT_EQ(c.expected, Segments(h));
  }
  // The failing calls share one handle, so the last check shows that none of them left a segment
  // behind.
  GraphicsHandle h = CreateNullHandle();
  EXPECT_EQ(nocurrentpoint, ErrorOf([&] { LineTo(h, {1, 1}); }));
  EXPECT_EQ(nocurrentpoint, ErrorOf([&] { RCurveTo(h, {1, 1}, {2, 2}, {3, 3}); }));
  EXPECT_EQ(nocurrentpoint, ErrorOf([&] { (void)CurrentPoint(h); }));
  EXPECT_EQ(nocurrentpoint, ErrorOf([&] { (void)ArcTo(h, {1, 1}, {2, 2}, 1); }));
  EXPECT_EQ(undefinedresult, ErrorOf([&] { Arc(h, {0, 0}, INFINITY, 0, 90, 0); }));
  // The angle is finite but too large to be accepted, unlike the infinite radius above and the NaN
  // below.
  EXPECT_EQ(undefinedresult, ErrorOf([&] { Arc(h, {0, 0}, 1, 0, 400000, 0); }));
  EXPECT_EQ(undefinedresult, ErrorOf([&] { Arc(h, {0, 0}, 1, NAN, 90, 0); }));
  EXPECT_TRUE(Segments(h).empty());
}

TEST(CurrentPath, ArcOf270DegreesIsAHalfAndAQuarterJoinedByAZeroLine) {
  GraphicsHandle h = CreateNullHandle();
  Arc(h, {100, 100}, 50, 0, 270, 0);
  std::vector<Seg> s = Segments(h);
  // One move, three curve points, the joining line and three more curve points make 8. A piece may
  // be split into more curves, hence at least.
  ASSERT_GE(s.size(), 8u);
  EXPECT_EQ((Seg{0, 150, 100}), s[0]);
  size_t line = 0;
  int lines = 0;
  for (size_t i = 0; i < s.size(); i++)
    if (s[i].kind == 1) line = i, lines++;
  ASSERT_EQ(1, lines);
  // The half circle ends at 180 degrees, x = 100 - 50, and the quarter starts there, so the
  // joining line has no length. At 270 degrees the end is (100, 50).
  EXPECT_EQ((Seg{1, 50, 100}), s[line]);       // the start of the second piece
  EXPECT_EQ((Seg{4, 50, 100}), s[line - 1]);   // the end of the first
  EXPECT_EQ((Seg{4, 100, 50}), s.back());
  VEC p = CurrentPoint(h);
  EXPECT_NEAR(100.0f, p.x, 1e-3f);
  EXPECT_NEAR(50.0f, p.y, 1e-3f);
  // arcn the mirror way: from 0 down to -90 through 270 is the short way.
  GraphicsHandle g = CreateNullHandle();
  Arc(g, {0, 0}, 10, 0, 270, 1);
  // Going clockwise, 0 to 270 is a sweep of only 90 degrees. That is a single piece, so no joining
  // line appears.
  EXPECT_EQ(0, GS::GetPathInfo(g->state->currentPath).lines);
  EXPECT_EQ((Seg{4, 0, -10}), Segments(g).back());
}

TEST(CurrentPath, WalkersAndPathInfo) {
  GraphicsHandle h = CreateNullHandle();
  MoveTo(h, {0, 0});
  LineTo(h, {1, 0});
  LineTo(h, {1, 1});
  MoveTo(h, {5, 5});
  LineTo(h, {6, 5});
  struct Row {
    INT start, count;
    BOOL closed;
    INT lines, curves;
  };
  std::vector<Row> rows;
  Path p = h->state->currentPath;
  // Starts are taken relative to first, because a path need not begin at the front of its array.
  // The five segments split into 0..2 and 3..4.
  GS::MapSubPaths(p, [&](const GS::SubPath &s) { rows.push_back({s.start - p->first, s.count, s.closed, s.lines, s.curves}); });
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(0, rows[0].start);
  EXPECT_EQ(3, rows[0].count);
  EXPECT_FALSE(rows[0].closed);
  EXPECT_EQ(2, rows[0].lines);
  EXPECT_EQ(3, rows[1].start);
  EXPECT_EQ(2, rows[1].count);
  EXPECT_EQ(1, rows[1].lines);
  EXPECT_EQ(0, rows[1].curves);
  GS::PathInfo open = GS::GetPathInfo(p);
  EXPECT_EQ(3, open.lines);
  EXPECT_FALSE(open.closed);
  // A line after a close starts with an implicit move to the close's point.
  GraphicsHandle g = CreateNullHandle();
  MoveTo(g, {2, 2});
  LineTo(g, {4, 2});
  ClosePath(g);
  LineTo(g, {3, 9});
  std::vector<Seg> seen;
  // The curve callback can be null because the path holds no curves. The close callback gets no
  // point, so the test records it as (0, 0).
  GS::MapPath(
      g->state->currentPath, [&](VEC v) { seen.push_back({0, v.x, v.y}); }, [&](VEC v) { seen.push_back({1, v.x, v.y}); },
      nullptr, [&] { seen.push_back({5, 0, 0}); });
  EXPECT_EQ((std::vector<Seg>{{0, 2, 2}, {1, 4, 2}, {5, 0, 0}, {0, 2, 2}, {1, 3, 9}}), seen);
  ClosePath(g);
  // The last subpath was open after the line to (3, 9); with this close both are closed.
  EXPECT_TRUE(GS::GetPathInfo(g->state->currentPath).closed);
  EXPECT_EQ(0, GS::GetPathInfo(CreateNullHandle()->state->currentPath).lines);
}

TEST(CurrentPath, GSaveSharesTheArrayAndGRestoreGivesThePathBack) {
  GraphicsHandle h = CreateNullHandle();
  MoveTo(h, {1, 1});
  LineTo(h, {2, 2});
  std::vector<Seg> before = Segments(h);
  GSave(h, 0);
  for (int i = 0; i < 500; i++) LineTo(h, {static_cast<REAL>(i), 3});  // the array grows
  GRestore(h, 0);
  EXPECT_EQ(before, Segments(h));
  // Three segments, not 503: the append continues from the restored end, and nothing of the 500
  // dropped lines shows up.
  LineTo(h, {4, 4});
  EXPECT_EQ(3u, Segments(h).size());
  // The 80000 segments of the shared array are the limit, saved states'
  // segments included; a failing append leaves the path as it was.
  GraphicsHandle g = CreateNullHandle();
  MoveTo(g, {0, 0});
  // One move and 39999 lines make 40000 segments; the loop after the gsave adds 39998 more.
  for (int i = 1; i < 40000; i++) LineTo(g, {static_cast<REAL>(i), 0});
  GSave(g, 0);
  for (int i = 0; i < 39998; i++) LineTo(g, {0, static_cast<REAL>(i)});
  EXPECT_EQ(79998, g->state->currentPath->end);
  // A curve needs three places and 79998 + 3 exceeds 80000, so it must fail as a whole. The two
  // lines after it fill the last two places, and a third one fails.
  EXPECT_EQ(limitcheck, ErrorOf([&] { CurveTo(g, {1, 1}, {2, 2}, {3, 3}); }));
  EXPECT_EQ(79998, g->state->currentPath->end);
  LineTo(g, {7, 7});
  LineTo(g, {8, 8});
  EXPECT_EQ(limitcheck, ErrorOf([&] { LineTo(g, {9, 9}); }));
  EXPECT_EQ((Seg{1, 8, 8}), Segments(g).back());
  GRestore(g, 0);
  EXPECT_EQ(40000u, Segments(g).size());
}

TEST(CurrentPath, GSaveMoveLineGRestoreRoundsAllocateNothing) {
  GraphicsHandle h = CreateNullHandle();
  MoveTo(h, {1, 1});
  auto round = [&] {
    GSave(h, 0);
    MoveTo(h, {5, 5});
    LineTo(h, {6, 7});
    GRestore(h, 0);
  };
  // The first rounds may allocate records and array space that later ones use again, so counting
  // starts only after them.
  for (int i = 0; i < 100; i++) round();
  const size_t before = GC_get_total_bytes();
  for (int i = 0; i < 100000; i++) round();
  // The collector's total counts bytes ever allocated and does not drop after a collection, so
  // equality means that not one of the 100000 rounds allocated.
  EXPECT_EQ(before, GC_get_total_bytes());
}

TEST(GStateObjects, LocalityCheckAndSaveLevel) {
  PS2Root root = PS2Test::LanguageRoot();
  GraphicsHandle h = root->gh;
  root->saveLevel = 1;
  PI::SetGlobal(root, true);
  PS2Object global = PI::GStateCreate(root);
  PI::SetGlobal(root, false);
  PS2Object local = PI::GStateCreate(root);
  ASSERT_EQ(vmGlobal, VMClass(global));
  ASSERT_EQ(vmLocal, VMClass(local));
  PS2Object dash = PI::ArrayCreate(root, 2);
  ASSERT_EQ(vmLocal, VMClass(dash));
  SetDash(h, {dash, 0});
  // A global object may not refer to local VM, and the current dash array is local. The same copy
  // into the local gstate is allowed.
  EXPECT_EQ(invalidaccess, ErrorOf([&] { CurrentGState(h, global); }));
  CurrentGState(h, local);
  // With an empty dash array the copy into the global gstate goes through. The local gstate still
  // holds the array of two elements, so copying it to the global one fails below.
  SetDash(h, {PI::ArrayCreate(root, 0), 0});
  CurrentGState(h, global);
  EXPECT_EQ(invalidaccess, ErrorOf([&] { CopyGState(h, global, local); }));
  // setgstate keeps the save level of the record it overwrites.
  MoveTo(h, {3, 4});
  SetLineWidth(h, 6.0f);
  CurrentGState(h, local);
  // A level that occurs nowhere else here, so it would be noticed if SetGState took it over from
  // the object.
  static_cast<GStateRep *>(local.ref)->saveLevel = 9;
  NewPath(h);
  SetLineWidth(h, 1.0f);
  GSave(h, 2);
  SetGState(h, local, false);
  EXPECT_EQ(2u, h->state->saveLevel);
  EXPECT_EQ(6.0f, CurrentLineWidth(h));
  EXPECT_EQ((std::vector<Seg>{{0, 3, 4}}), Segments(h));
  // SetGState replaced only the values of the top record; the width of 1 saved by the gsave is
  // still underneath.
  GRestore(h, 2);
  EXPECT_EQ(1.0f, CurrentLineWidth(h));
}

// gsave and currentgstate share the page device while the switch is on,
// and take the copy procedure's copy when it is off; without a procedure
// the copy is undefined and gsave pushes nothing.
TEST(GStateObjects, PageDeviceSharingSwitch) {
  PS2Root root = PS2Test::LanguageRoot();
  GraphicsHandle h = root->gh;
  auto *share = static_cast<BOOL *>(SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("PS2")),
                                                       Atom::MakeAtom(Rope::FromCString("sharePageDevice"))));
  ASSERT_NE(nullptr, share);
  EXPECT_TRUE(*share);
  // Static because the copy procedure below captures nothing and can reach only statics. It is set
  // to zero explicitly since it would keep its count if the test ran again in one process.
  static INT copies;
  copies = 0;
  // Stands in for a page device. The test compares only its address and never reads through it.
  auto fake = [] { return reinterpret_cast<PageDeviceData>(ZM::New<INT>()); };
  static PageDeviceData lastCopy;
  GS::SetPageDeviceCopyProc([](PageDeviceData) {
    copies++;
    return lastCopy = reinterpret_cast<PageDeviceData>(ZM::New<INT>());
  });
  // The switch and the copy procedure are shared by the whole process, so they are put back even
  // if an assertion ends the test early.
  ZM::Cleanup restore([&] {
    *share = true;
    GS::SetPageDeviceCopyProc(nullptr);
  });
  const PageDeviceData pd = fake();
  SetPageDevice(h, pd);
  PS2Object g = PI::GStateCreate(root);
  for (BOOL on : {true, false}) {
    SCOPED_TRACE(on ? "shared" : "copied");
    *share = on;
    copies = 0;
    GSave(h, 0);
    EXPECT_EQ(on ? pd : lastCopy, CurrentPageDevice(h));
    GRestore(h, 0);
    EXPECT_EQ(pd, CurrentPageDevice(h));
    CurrentGState(h, g);
    EXPECT_EQ(on ? pd : lastCopy, static_cast<GStateRep *>(g.ref)->pageDevice);
    // With the switch off there are two copies, one from the gsave and one from currentgstate; the
    // grestore makes none.
    EXPECT_EQ(on ? 0 : 2, copies);
  }
  // Relies on the loop having ended with the switch off, since a shared page device would not need
  // the procedure.
  GS::SetPageDeviceCopyProc(nullptr);
  GStateRep *top = h->state;
  EXPECT_EQ(undefined, ErrorOf([&] { GSave(h, 0); }));
  EXPECT_EQ(top, h->state);
  SetPageDevice(h, nullptr);  // no page device: nothing to copy
  GSave(h, 0);
  EXPECT_EQ(nullptr, CurrentPageDevice(h));
  GRestore(h, 0);
}

}  // namespace
