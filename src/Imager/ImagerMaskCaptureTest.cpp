// Mask capture: bounds, boxes, polygons and bitmaps of drawing procedures,
// and the refusals of what a mask must not depend on.
#include "ImagerMaskCapture.h"
#include "ImagerRasterTestSupport.h"

namespace {

using namespace rastertest;
using Imager::Context;
namespace MC = ImagerMaskCapture;

// Runs small drawing procedures through the mask captures and compares the recorded shape with one
// worked out by hand or drawn another way. Square and Nothing are the stock procedures, a ten by
// ten square about the origin and an empty drawing. Refusals wraps a capture and turns the
// CaptureRefused conditions raised inside it into a list of strings, so a table of cases can state
// which reasons it expects. The remaining tests cover bitmaps, thin glyph features and captures
// nested in one another.
void Square(Context c) { Imager::MaskRectangleI(c, -5, -5, 10, 10); }
void Nothing(Context) {}

// The refusal reasons raised while body ran, each resumed; a refusal raised
// as an error unwinds.
std::vector<std::string> Refusals(Rope::ProcRef<void()> body, bool *unwound = nullptr) {
  // The list lives outside the Catch, so reasons gathered before an unwind are still there
  // afterwards.
  std::vector<std::string> why;
  const auto out = ZM::Catch([&] { body(); },
                             [&](const ZM::Raised &r) {
                               // Resuming lets body go on after the refusal, so one run can
                               // collect several reasons in the order they were raised.
                               if (const ATOM *a = r.ArgsOf(MC::CaptureRefused)) {
                                 ROPE n = Atom::GetPName(*a);
                                 std::string s;
                                 for (INT i = 0; i < Rope::Size(n); i++) s += Rope::Fetch(n, i);
                                 why.push_back(s);
                                 return ZM::Resume();
                               }
                               // Resuming an error (not a signal) raises ResumeFault there.
                               if (r.Is(RuntimeError::ResumeFault)) return ZM::UnwindWith(1);
                               // Any other condition is declined here, so an unexpected failure is
                               // not mistaken for a refusal.
                               return ZM::Reject();
                             });
  // A resumed refusal and one raised as an error both leave their reason in why; only this flag
  // tells them apart.
  if (unwound != nullptr) *unwound = out.Unwound();
  return why;
}

TEST(MaskCapture, BoundsOfASquareAndOfNothing) {
  const SFBox b = MC::CaptureBounds(&Square, nullptr, nullptr);
  EXPECT_TRUE(SF::Eq(b.min, {-5, -5}) && SF::Eq(b.max, {5, 5})) << Box(b);
  // The translation shifts both corners: -5 + 100 = 95 and -5 + 7 = 2 for min, 105 and 12 for max.
  // This also fixes that s follows x and f follows y.
  Transformation m = T::Translate({100, 7});
  const SFBox t = MC::CaptureBounds(&Square, m, nullptr);
  EXPECT_TRUE(SF::Eq(t.min, {95, 2}) && SF::Eq(t.max, {105, 12})) << Box(t);
  const SFBox e = MC::CaptureBounds(&Nothing, nullptr, nullptr);
  // With nothing masked the box is inverted, min at the largest integer and max at the smallest,
  // so a caller must test for emptiness before it subtracts the corners.
  EXPECT_EQ(e.min.s, INT32_MAX);
  EXPECT_EQ(e.min.f, INT32_MAX);
  EXPECT_EQ(e.max.s, INT32_MIN);
  EXPECT_EQ(e.max.f, INT32_MIN);
  // The empty shape as a polygon is the null pointer, not an allocated empty list.
  EXPECT_EQ(MC::CaptureManhattan(&Nothing, nullptr, true, nullptr), nullptr);
}

TEST(MaskCapture, BoxesAndPolygonOfTwoRectangles) {
  // The arguments are corner and size, so the second rectangle covers 2 to 6 in both directions
  // and overlaps the first in a 2 by 2 square.
  auto two = [](Context c) {
    Imager::MaskRectangleI(c, 0, 0, 4, 4);
    Imager::MaskRectangleI(c, 2, 2, 4, 4);
  };
  M::Polygon p = MC::CaptureManhattan(two, nullptr, false, nullptr);
  M::Polygon q = M::Union(M::CreateFromBox({{0, 0}, {4, 4}}), M::CreateFromBox({{2, 2}, {6, 6}}));
  EXPECT_TRUE(M::Equal(p, q));
  int n = 0, area = 0;
  MC::CaptureBoxes(two, nullptr, [&](SFBox b) { n++, area += SF::SizeS(b) * SF::SizeF(b); }, false, nullptr);
  EXPECT_EQ(n, M::CountBoxes(q));
  // 16 + 16 - 4 = 28: the overlap counts once. Boxes that overlapped each other would bring the
  // sum to 32.
  EXPECT_EQ(area, 28);
}

TEST(MaskCapture, RefusalsResumedOrRaised) {
  struct Case {
    const char *name;
    void (*action)(Context c);
    // Decides whether setting a colour is refused; the first two rows run the same drawing with it
    // on and off.
    BOOL checkColor;
    // The expected reasons joined by commas; the empty string means that no refusal was raised.
    const char *reasons;
    bool unwinds;
  };
  const Case cases[] = {
      {"SetColor resumed", [](Context c) { Imager::SetGray(c, 1), Square(c); }, true, "SetColor", false},
      {"SetColor unchecked", [](Context c) { Imager::SetGray(c, 1), Square(c); }, false, "", false},
      {"stroke without width",
       [](Context c) {
         // End and joint are set first so that the width is the one stroke parameter still
         // missing.
         Imager::SetStrokeEnd(c, 0);
         Imager::SetStrokeJoint(c, 0);
         Imager::MaskStroke(c, [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                                  ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
           m({0, 0});
           l({10, 0});
         });
       },
       false, "UninitializedState", true},
      {"GetDCScp", [](Context c) { (void)ImagerBackdoor::GetReal(c, ImagerBackdoor::DCScpx), Square(c); }, false,
       "GetDCScp", false},
      {"unset stroke end", [](Context c) { (void)ImagerBackdoor::GetInt(c, ImagerBackdoor::strokeEnd), Square(c); },
       false, "UninitializedState", false},
      {"SetT", [](Context c) { ImagerBackdoor::SetT(c, T::Scale(3)), Square(c); }, false, "SetT", false},
      {"GetColor", [](Context c) { (void)ImagerBackdoor::GetColor(c); }, false, "GetColor", true},
      {"GetBounds", [](Context c) { (void)ImagerBackdoor::GetBounds(c); }, false, "GetBounds", true},
      {"Show without font", [](Context c) { Imager::ShowChar(c, 'A'); }, false, "UninitializedState", true},
      {"Correct", [](Context c) { Imager::Correct(c, [&] { Square(c); }); }, false, "Correct", false},
  };
  for (const Case &k : cases) {
    bool unwound = false;
    // Declared outside the body because an unwind skips the assignment; the shape is compared only
    // for rows that resume.
    M::Polygon p = nullptr;
    const std::vector<std::string> why =
        Refusals([&] { p = MC::CaptureManhattan(k.action, nullptr, k.checkColor, nullptr); }, &unwound);
    std::string all;
    for (const std::string &w : why) all += (all.empty() ? "" : ",") + w;
    EXPECT_EQ(all, k.reasons) << k.name;
    EXPECT_EQ(unwound, k.unwinds) << k.name;
    if (!k.unwinds) {
      // Resumed, the captured shape is the square (SetT is ignored).
      M::Polygon sq = M::CreateFromBox({{-5, -5}, {5, 5}});
      EXPECT_TRUE(M::Equal(p, sq)) << k.name;
    }
  }
}

TEST(MaskCapture, BitmapOfACircleEqualsItsRendering) {
  constexpr INT kH = 120;
  auto circle = [](Context c) {
    Imager::MaskFill(c, [](ImagerPath::MoveToProc m, ImagerPath::LineToProc, ImagerPath::CurveToProc cu,
                           ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
      // k is the usual factor for drawing a quarter circle as one cubic. The circle spans about
      // 20.2 to 100.8 in x and 14.95 to 95.55 in y, so it lies wholly on the 120 pixel page.
      const REAL k = 0.5522847f, r = 40.3f;
      const VEC o{60.5f, 55.25f};
      m({o.x + r, o.y});
      cu({o.x + r, o.y + k * r}, {o.x + k * r, o.y + r}, {o.x, o.y + r});
      cu({o.x - k * r, o.y + r}, {o.x - r, o.y + k * r}, {o.x - r, o.y});
      cu({o.x - r, o.y - k * r}, {o.x - k * r, o.y - r}, {o.x, o.y - r});
      cu({o.x + k * r, o.y - r}, {o.x + r, o.y - k * r}, {o.x + r, o.y});
    });
  };
  Imager::SampleMap bits = MC::CaptureBitmap(circle, nullptr, true, nullptr);
  ASSERT_TRUE(SF::Nonempty(bits->box));
  // The same circle on a page through the standard works; page pixel
  // (kH - 1 - f, s) is capture pixel (s, f).
  Imager::SampleMap page;
  Context c = Page(&page, kH, kH, 72, true, false);
  circle(c);
  int ones = 0, differ = 0;
  for (INT s = 0; s < kH; s++)
    for (INT f = 0; f < kH; f++) {
      // Capture pixel (60, 55), for instance, is page pixel (64, 60), since 120 - 1 - 55 = 64.
      const ImagerSample::Word p = ImagerSample::Get(page, {kH - 1 - f, s});
      // The captured map need not cover the page, so a pixel outside its box is taken as 0 instead
      // of being fetched.
      const ImagerSample::Word q = SF::In({s, f}, bits->box) ? ImagerSample::Get(bits, {s, f}) : 0;
      ones += int(p);
      differ += p != q;
    }
  // The area is about 3.1416 * 40.3 * 40.3 = 5102 pixels; without this test two blank bitmaps
  // would count as equal.
  EXPECT_GT(ones, 5000);
  EXPECT_EQ(differ, 0);
}

// Drop-out control of glyph captures: an area thinner than a pixel that lies
// between pixel centres keeps a line of pixels, but for the pixel at each
// free end (where it does not go on); an area that the fill masks is
// captured as CaptureManhattan captures it.
TEST(MaskCapture, GlyphsKeepTheirThinFeatures) {
  // plain is what CaptureManhattan must give and glyph what CaptureGlyph must give for the same
  // outline. The first bar runs from x = 0.55 to 0.95 and misses the centres at 0.5 and 1.5, so
  // plain is empty, while glyph keeps f = 1 to 8 and drops the end pixels 0 and 9. The joined bar
  // loses a pixel at its free end only.
  struct Case {
    const char *name;
    std::vector<VEC> outline;
    std::vector<SFBox> plain, glyph;
  } cases[] = {
      {"bar across the scan lines", {{0.55f, 0}, {0.95f, 0}, {0.95f, 10}, {0.55f, 10}}, {}, {{{0, 1}, {1, 9}}}},
      {"bar along a scan line", {{0, 2.55f}, {10, 2.55f}, {10, 2.95f}, {0, 2.95f}}, {}, {{{1, 2}, {9, 3}}}},
      {"bar joined to a stem",
       {{0, 0}, {6, 0}, {6, 4}, {2.95f, 4}, {2.95f, 10}, {2.55f, 10}, {2.55f, 4}, {0, 4}},
       {{{0, 0}, {6, 4}}},
       {{{0, 0}, {6, 4}}, {{2, 4}, {3, 9}}}},
      {"square", {{0.3f, 0.3f}, {5.7f, 0.3f}, {5.7f, 5.7f}, {0.3f, 5.7f}}, {{{0, 0}, {6, 6}}}, {{{0, 0}, {6, 6}}}},
  };
  // An empty list yields the null polygon, which is how the rows with no plain boxes are
  // expressed. The union may reuse its argument, so its result must replace p.
  auto polygon = [](const std::vector<SFBox> &boxes) {
    M::Polygon p = nullptr;
    for (const SFBox &b : boxes) p = M::DestructiveUnion(p, M::CreateFromBox(b));
    return p;
  };
  for (const Case &k : cases) {
    auto fill = [&](Context c) {
      Imager::MaskFill(c, [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                              ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
        // The first point becomes the move, so an outline needs at least one point.
        m(k.outline[0]);
        for (size_t i = 1; i < k.outline.size(); i++) l(k.outline[i]);
      });
    };
    M::Polygon plain = MC::CaptureManhattan(fill, nullptr, false, nullptr);
    M::Polygon glyph = MC::CaptureGlyph(fill, nullptr, nullptr);
    EXPECT_TRUE(M::Equal(plain, polygon(k.plain))) << k.name;
    EXPECT_TRUE(M::Equal(glyph, polygon(k.glyph))) << k.name;
  }
}

TEST(MaskCapture, ContextsArePooledAcrossCaptures) {
  // Nested captures take a second context; both go back to the pool.
  SFBox inner{};
  const SFBox outer = MC::CaptureBounds(
      [&](Context c) {
        // This capture runs while the outer one is still recording. If they shared a context, the
        // square would leak into the outer bounds and its max would be 5 instead of 3.
        inner = MC::CaptureBounds(&Square, nullptr, nullptr);
        Imager::MaskRectangleI(c, 0, 0, 3, 3);
      },
      nullptr, nullptr);
  EXPECT_TRUE(SF::Eq(inner.max, {5, 5}));
  EXPECT_TRUE(SF::Eq(outer.max, {3, 3}));
  // Repeating the capture shows that a context used before brings no old bounds or state into the
  // next one.
  for (int i = 0; i < 5; i++) EXPECT_TRUE(SF::Eq(MC::CaptureBounds(&Square, nullptr, nullptr).min, {-5, -5}));
}

}  // namespace
