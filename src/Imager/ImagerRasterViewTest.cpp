// Views, buffers, interceptors and show of the raster context.
#include "ImagerRasterTestSupport.h"

#include "ImagerContextTestSupport.h"

namespace {

using namespace rastertest;
using Imager::Context;

// ---------------------------------------------------------------- views

TEST(RasterViews, ResetAndTranslate) {
  // The recording device appends the calls it gets to the shared string calls. After MaskBoxes
  // comes the bounding box and then the boxes themselves, each as min x, min y, max x, max y.
  Context c = Recording();
  // The last argument false keeps the inside of the rectangle; true cuts the rectangle out
  // instead. The mask below spans x 0 to 100, moves to 10 to 110 and is cut at 50.
  ImagerBackdoor::ViewClipRectangleI(c, 0, 0, 50, 50, false);
  ImagerBackdoor::ViewTranslateI(c, 10, 0);
  Imager::MaskRectangleI(c, 0, 0, 100, 5);
  // Later drawing moves by 10; the clip made before stays on the device.
  EXPECT_EQ(calls, "SetColor;MaskBoxes [10,0,50,5] [10,0,50,5]");
  Imager::TranslateT(c, {3, 4});
  // A nonzero point lets the check after the reset tell a cleared current point from one that
  // never moved.
  Imager::SetXY(c, {7, 7});
  ImagerBackdoor::ViewReset(c);
  calls.clear();
  // The rectangle moves to 3..2003 by 4..2004 and is cut at 1000. SetColor is logged again
  // although the first rectangle already sent the color, so a reset must also make the context
  // send its color anew.
  Imager::MaskRectangleI(c, 0, 0, 2000, 2000);
  // The client-to-view transformation survives; only the device edge clips.
  EXPECT_EQ(calls, "SetColor;MaskBoxes [3,4,1000,1000] [3,4,1000,1000]");
  const VEC cp = ImagerBackdoor::GetCP(c);
  EXPECT_EQ(cp.x, 0);
  EXPECT_EQ(cp.y, 0);
  Transformation t = ImagerBackdoor::GetTransformation(c, Imager::CoordSys::client, Imager::CoordSys::client);
  EXPECT_TRUE(T::Equal(t, T::Scale(1)));
  // Client to client is the identity whatever the state holds, so only client to device can show
  // that the translation by (3, 4) outlived the reset.
  Transformation d = ImagerBackdoor::GetTransformation(c, Imager::CoordSys::client, Imager::CoordSys::device);
  EXPECT_EQ(d->c, 3);
  EXPECT_EQ(d->f, 4);
}

TEST(RasterViews, TestViewRectangleAndAnExcludedHole) {
  struct Case {
    INT x, y, w, h;
    Imager::Visibility expected;
  };
  Context c = Recording();
  // Cutting a hole out of the middle leaves a view of several boxes, which is what makes the
  // answers below differ from those of a plain rectangle.
  ImagerBackdoor::ViewClipRectangleI(c, 100, 100, 50, 50, true);
  const Case cases[] = {
      {110, 110, 10, 10, Imager::Visibility::part},  // inside the hole: only the first box is looked at
      {10, 10, 20, 20, Imager::Visibility::all},
      {10, 10, 2000, 20, Imager::Visibility::part},
      {2000, 10, 5, 5, Imager::Visibility::none},
  };
  for (const Case &k : cases)
    EXPECT_EQ(ImagerBackdoor::TestViewRectangle(c, k.x, k.y, k.w, k.h), k.expected) << k.x << " " << k.y;
  // Drawing inside the hole reaches nothing.
  Imager::MaskRectangleI(c, 110, 110, 10, 10);
  // The device is still called, with the bounding box but with no box after it: an empty
  // intersection is not filtered out before the call.
  EXPECT_EQ(calls, "SetColor;MaskBoxes [110,110,120,120]");
  // An empty view: nothing is visible anywhere.
  ImagerBackdoor::ViewClipRectangleI(c, 5000, 5000, 5, 5, false);
  // The clip at 5000 misses the 1000 by 1000 device, and clips only ever shrink the view, so even
  // a rectangle that was fully visible above now answers none.
  EXPECT_EQ(ImagerBackdoor::TestViewRectangle(c, 10, 10, 20, 20), Imager::Visibility::none);
  // A rotated view answers "part" when not empty.
  Context r = Recording();
  ImagerState::StateSetT(r, T::Scale(1));
  T::ApplyPreRotate(r->state->viewToDevice, 30);
  EXPECT_EQ(ImagerBackdoor::TestViewRectangle(r, 0, 0, 5, 5), Imager::Visibility::part);
}

TEST(RasterViews, IntegerRectanglesNearTheLimitsAreClippedNotWrapped) {
  Context c = Recording();
  ImagerBackdoor::ViewClipRectangleI(c, -10, -10, INT32_MAX, INT32_MAX, false);
  EXPECT_EQ(ImagerBackdoor::TestViewRectangle(c, 0, 0, 1000, 1000), Imager::Visibility::all);
  // Here x + w is far above INT32_MAX and would wrap to -7 in 32 bits, while y + h is -1, just off
  // the device. The sums must be bounded before they are used as box edges.
  EXPECT_EQ(ImagerBackdoor::TestViewRectangle(c, INT32_MAX - 5, INT32_MIN, INT32_MAX, INT32_MAX),
            Imager::Visibility::none);
  ImagerBackdoor::ViewClipRectangleI(c, INT32_MAX - 5, 0, INT32_MAX, 10, false);
  EXPECT_EQ(ImagerBackdoor::TestViewRectangle(c, 0, 0, 10, 10), Imager::Visibility::none);
  // The same through a view that is not easy (a REAL path).
  Context r = Recording();
  // The scale goes into viewToDevice alone, so it affects the view clip but not the client
  // rectangle, which still arrives as 10 by 10 and not 5 by 5.
  T::ApplyPreScale(r->state->viewToDevice, 0.5f);
  // The excluded rectangle ends at INT32_MIN + INT32_MAX = -1 on both axes, so it misses the
  // device and must remove nothing. A wrapped or badly rounded edge would show up as a missing or
  // smaller box.
  ImagerBackdoor::ViewClipRectangleI(r, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, true);
  Imager::MaskRectangleI(r, 0, 0, 10, 10);
  EXPECT_EQ(calls, "SetColor;MaskBoxes [0,0,10,10] [0,0,10,10]");
}

TEST(RasterViews, ViewClipWithAPathAndGetBounds) {
  Context c = Recording();
  ImagerBackdoor::ViewClip(
      c,
      [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc, ImagerPath::ConicToProc,
         ImagerPath::ArcToProc) {
        m({10, 10});
        l({60, 10});
        l({60, 30});
        l({10, 30});
      },
      false, false);
  Imager::TranslateT(c, {-5, 0});
  // Bounds are answered in client coordinates: the clip starts at 10 on the device, and with the
  // client origin moved by -5 that is x = 15. The size stays 50 by 20.
  const ImagerBox::Rectangle b = ImagerBackdoor::GetBounds(c);
  EXPECT_EQ(b.x, 15);
  EXPECT_EQ(b.y, 10);
  EXPECT_EQ(b.w, 50);
  EXPECT_EQ(b.h, 20);
  // Saves do not restore the view clipper.
  Imager::DoSave(c, [&] { ImagerBackdoor::ViewClipRectangleI(c, 0, 0, 30, 1000, false); });
  // The clip made inside the save still holds: x 10 to 60 met 0 to 30, which leaves 10 to 30 and a
  // width of 20.
  EXPECT_EQ(ImagerBackdoor::GetBounds(c).w, 20);
}

TEST(RasterViews, MoveViewRectanglePaths) {
  struct Case {
    const char *name;
    // Multiplies view units into device units: with 2, a 10 by 10 move to (50, 50) becomes 20 by
    // 20 at (100, 100).
    INT surfaceUnitsPerPixel;
    REAL rotate;
    // False builds a device class without MoveBox, and the move then has to raise the error since
    // there is no fallback.
    BOOL moveBox;
    // Size, source corner and destination corner, in view units. The expected log gives the
    // destination first, then the source, then the size left after clipping.
    INT w, h, fx, fy, tx, ty;
    const char *expected;  // or the error code
    // The error code to expect, or -1 when the move must succeed.
    INT code;
  };
  const Case cases[] = {
      {"easy", 1, 0, true, 5, 5, 10, 10, 50, 20, "MoveBox [50,20,10,10] 5,5", -1},
      {"source clipped, destination not", 1, 0, true, 20, 10, 990, 0, 100, 100, "", 103},
      {"both clipped alike", 1, 0, true, 10, 10, 0, 995, 500, 995, "MoveBox [500,995,0,995] 10,5", -1},
      {"integral scale", 2, 0, true, 10, 10, 0, 0, 50, 50, "MoveBox [100,100,0,0] 20,20", -1},
      {"rotated", 1, 30, true, 10, 10, 0, 0, 50, 50, "", 103},
      {"no MoveBox", 1, 0, false, 5, 5, 10, 10, 50, 20, "", 103},
  };
  // A move is passed on only if clipping takes the same part from source and destination. From y
  // 995 to y 995 both lose 5 of 10 rows, so 10 by 5 is moved; from x 990 the source loses 10 of 20
  // columns and the destination none, so code 103 is raised.
  for (const Case &k : cases) {
    DeviceClass klass = RecordingClass(k.moveBox);
    DeviceParm p = MakeDeviceParm(klass, 1000, 1000, 6, VEC{72, 72}, k.surfaceUnitsPerPixel, nullptr, nullptr,
                                  nullptr);
    Context c = ImagerRaster::Create(ImagerRaster::CreateClass(A("Move")), klass, p, nullptr, true);
    if (k.rotate != 0) T::ApplyPreRotate(c->state->viewToDevice, k.rotate);
    // Building the context may log calls of its own; only those of the move are to be compared.
    calls.clear();
    std::string text;
    const INT code = ctxtest::ErrorCode(
        [&] { ImagerBackdoor::MoveViewRectangle(c, k.w, k.h, k.fx, k.fy, k.tx, k.ty); }, &text);
    EXPECT_EQ(code, k.code) << k.name;
    if (code == 103) {
      EXPECT_EQ(text, "MoveViewRectangle not implemented for this case") << k.name;
    }
    EXPECT_EQ(calls, k.expected) << k.name;
  }
  Context c = Recording();
  Imager::SetNoImage(c, true);
  // With noImage set, the move ends quietly: no device call and no error.
  ImagerBackdoor::MoveViewRectangle(c, 5, 5, 0, 0, 10, 10);
  EXPECT_EQ(calls, "");
}

// ---------------------------------------------------------------- buffers

TEST(RasterBuffers, DoWithBufferCopyFlags) {
  struct Case {
    const char *name;
    INT x, y, w, h;
    Imager::Color background;
    // Whether the action must run at all. A buffer wholly outside the view skips both the action
    // and the buffer switches.
    BOOL ran;
    const char *expected;
  };
  // Gray 0 is white and 1 is black.
  Imager::Color white = Imager::MakeGray(0);
  // Without a background the page is copied into the alternate buffer first, because the action
  // may paint only part of it. A background that covers the whole buffer makes that copy needless,
  // hence nocopy. The copy back to the main buffer happens in both cases.
  const Case cases[] = {
      {"no background", 10, 10, 20, 20, nullptr, true,
       "SwitchBuffer [10,10,30,30] copy alt;MaskBoxes [12,12,14,14] [12,12,14,14];"
       "SwitchBuffer [10,10,30,30] copy main"},
      {"background covering", 10, 10, 20, 20, white, true,
       "SwitchBuffer [10,10,30,30] nocopy alt;SetColor;MaskBoxes [10,10,30,30] [10,10,30,30];SetColor;"
       "MaskBoxes [12,12,14,14] [12,12,14,14];SwitchBuffer [10,10,30,30] copy main"},
      {"outside the view", 2000, 10, 20, 20, nullptr, false, ""},
  };
  for (const Case &k : cases) {
    Context c = Recording();
    // Sends the current color beforehand. Any SetColor in the expected logs then comes from the
    // background: one to paint it and one to return to the caller's color.
    Imager::MaskRectangleI(c, 0, 0, 1, 1);
    calls.clear();
    bool ran = false;
    Imager::DoWithBuffer(
        c,
        [&] {
          ran = true;
          Imager::MaskRectangleI(c, 12, 12, 2, 2);
        },
        k.x, k.y, k.w, k.h, k.background);
    EXPECT_EQ(ran, k.ran) << k.name;
    EXPECT_EQ(calls, k.expected) << k.name;
    // While the buffer is active the clip box is narrowed to it; afterwards it must be the whole
    // device again.
    EXPECT_TRUE(SF::Eq(ImagerRaster::GetDeviceClipBox(c).max, {1000, 1000})) << k.name;
  }
}

TEST(RasterBuffers, DoWithBufferRestoresTheClipBoxOnAnError) {
  Context c = Recording();
  calls.clear();
  // The error of the action must reach the caller with its own code, 10, but only after the buffer
  // has been switched back.
  EXPECT_EQ(ctxtest::ErrorCode([&] {
              Imager::DoWithBuffer(
                  c, [&] { ImagerError::RaiseError(ImagerError::ErrorCode::bug, "inside"); }, 10, 10, 20, 20,
                  nullptr);
            }),
            10);
  EXPECT_EQ(calls, "SwitchBuffer [10,10,30,30] copy alt;SwitchBuffer [10,10,30,30] copy main");
  const SFBox b = ImagerRaster::GetDeviceClipBox(c);
  EXPECT_TRUE(SF::Eq(b.min, {0, 0}) && SF::Eq(b.max, {1000, 1000}));
  calls.clear();
  // Drawing beyond the former buffer rectangle proves that the wider clip box is really in use and
  // not just reported.
  Imager::MaskRectangleI(c, 0, 0, 100, 100);
  EXPECT_EQ(calls, "SetColor;MaskBoxes [0,0,100,100] [0,0,100,100]");
}

TEST(RasterBuffers, DoWithBufferOnAOneBitPageCopiesBack) {
  Imager::SampleMap page;
  Context c = Page(&page, 64, 64, 72, true);
  Imager::MaskRectangleI(c, 0, 0, 64, 64);
  Imager::DoWithBuffer(
      c,
      [&] {
        Imager::SetGray(c, 1);
        Imager::MaskRectangleI(c, 20, 20, 4, 4);
      },
      16, 16, 16, 16, Imager::MakeGray(0));
  // White inside the buffer's rectangle but for the black square, black around it.
  Bits b = FromMap(page);
  int ones = 0;
  for (char v : b.v) ones += v;
  // The page starts with 4096 black samples; the buffer's white background clears 256 of them and
  // the square puts 16 back, which leaves 3856.
  EXPECT_EQ(ones, 64 * 64 - 16 * 16 + 16);
  // Rows of the map run from the top down while y runs up, so y = 20 on a 64-line page is row 63 -
  // 20 = 43.
  EXPECT_EQ(b.at(63 - 20, 20), 1);
  EXPECT_EQ(b.at(63 - 17, 17), 0);
}

// ---------------------------------------------------------------- interceptors

struct Recorder : ImagerRaster::InterceptorRep {
  const char *name;
  // False makes the interceptor swallow the drawing.
  bool perform;
};

// The cast is valid only because NewRecorder alone installs this procedure, and it does so on a
// Recorder. The log entry is written before the action runs, so it precedes the device calls that
// the action makes.
void Intercept(ImagerRaster::Interceptor self, SFBox box, ImagerRaster::InterceptAction action, BOOL flag) {
  auto *r = static_cast<Recorder *>(self);
  Log(std::string("intercept ") + r->name + " " + Box(box) + (flag ? " T" : " F"));
  if (r->perform) action();
}

Recorder *NewRecorder(const char *name, bool perform) {
  Recorder *r = ZM::New<Recorder>();
  r->intercept = &Intercept;
  // Only the pointer is kept, so the name must outlive the recorder; the callers pass string
  // literals.
  r->name = name;
  r->perform = perform;
  return r;
}

TEST(RasterInterceptors, ReplacingRemovingAndSuppressing) {
  Context c = Recording();
  // SetInterceptor answers the interceptor it replaces, or null when there was none, so a caller
  // can put the former one back.
  EXPECT_EQ(ImagerRaster::SetInterceptor(c, nullptr), nullptr);
  Device real = ImagerRaster::GetDevice(c);
  Recorder *a = NewRecorder("A", true);
  Recorder *b = NewRecorder("B", false);
  EXPECT_EQ(ImagerRaster::SetInterceptor(c, a), nullptr);
  EXPECT_TRUE(ImagerRaster::InterceptorInEffect(c));
  Imager::MaskRectangleI(c, 1, 2, 3, 4);
  EXPECT_EQ(calls, "SetColor;intercept A [1,2,4,6] F;MaskBoxes [1,2,4,6] [1,2,4,6]");
  EXPECT_EQ(ImagerRaster::SetInterceptor(c, b), a);
  // GetDevice keeps answering the real device, while the raster data holds a wrapper that routes
  // drawing through the interceptor.
  EXPECT_EQ(ImagerRaster::GetDevice(c), real);
  EXPECT_NE(ImagerRaster::GetRasterData(c)->device, real);
  calls.clear();
  Imager::SetXY(c, {0, 0});
  Imager::MaskRectangleI(c, 1, 2, 3, 4);
  EXPECT_EQ(calls, "intercept B [1,2,4,6] F");  // suppressed
  // The interceptor gets one box around both ends of the move: the source [10,10,15,15] and the
  // destination [50,20,55,25] together give [10,10,55,25].
  ImagerBackdoor::MoveViewRectangle(c, 5, 5, 10, 10, 50, 20);
  EXPECT_EQ(calls, "intercept B [1,2,4,6] F;intercept B [10,10,55,25] F");
  EXPECT_EQ(ImagerRaster::SetInterceptor(c, nullptr), b);
  EXPECT_FALSE(ImagerRaster::InterceptorInEffect(c));
  calls.clear();
  Imager::MaskRectangleI(c, 1, 2, 3, 4);
  // No SetColor appears: the real device kept its color while interceptors came and went.
  EXPECT_EQ(calls, "MaskBoxes [1,2,4,6] [1,2,4,6]");
}

TEST(RasterInterceptors, RawBitmapsBuffersAndDoWithDevice) {
  Context c = Recording();
  Recorder *a = NewRecorder("A", true);
  ImagerRaster::SetInterceptor(c, a);
  Device wrapper = ImagerRaster::GetRasterData(c)->device;
  calls.clear();
  // A null list, and a list whose only bitmap has an empty box (s from 5 to 5), must not reach the
  // interceptor.
  wrapper->klass->MaskRawBitmaps(wrapper, nullptr);
  ImagerSample::RawBitmapRep empty{};
  empty.box = {{5, 5}, {5, 9}};
  wrapper->klass->MaskRawBitmaps(wrapper, &empty);
  EXPECT_EQ(calls, "");
  ImagerSample::RawBitmapRep one{};
  one.box = {{1, 2}, {3, 4}};
  ImagerSample::RawBitmapRep two{};
  two.box = {{10, 0}, {12, 3}};
  one.next = &two;
  // The list is intercepted once as a whole, with the box around its bitmaps: min (1, 0) and max
  // (12, 4). The device then gets the unbroken list.
  wrapper->klass->MaskRawBitmaps(wrapper, &one);
  EXPECT_EQ(calls, "intercept A [1,0,12,4] F;MaskRawBitmaps [1,2,3,4] [10,0,12,3]");
  calls.clear();
  // Drawing into the alternate buffer is not intercepted; the copy back is.
  Imager::DoWithBuffer(c, [&] { Imager::MaskRectangleI(c, 12, 12, 2, 2); }, 10, 10, 20, 20, nullptr);
  EXPECT_EQ(calls,
            "intercept A [10,10,30,30] T;SwitchBuffer [10,10,30,30] copy alt;SetColor;"
            "MaskBoxes [12,12,14,14] [12,12,14,14];intercept A [10,10,30,30] F;"
            "SwitchBuffer [10,10,30,30] copy main");
  calls.clear();
  Device seen = nullptr;
  SFBox seenBox{};
  ImagerRaster::DoWithDevice(c, {{0, 0}, {7, 7}}, [&](Device d, DeviceClipper *clipper) {
    seen = d;
    seenBox = clipper->clipBox;
  });
  // The callback is handed the real device, not the wrapper, since the interceptor has already
  // been told of the box. The clipper covers the whole view; the 7 by 7 box goes to the
  // interceptor but does not narrow the clip.
  EXPECT_EQ(seen, ImagerRaster::GetDevice(c));
  EXPECT_TRUE(SF::Eq(seenBox.max, {1000, 1000}));
  EXPECT_EQ(calls, "intercept A [0,0,7,7] F");
  EXPECT_EQ(seen->clipper->clipMask, nullptr);
}

// ---------------------------------------------------------------- show

// Shows the bytes of s.
void ShowString(Context c, const std::string &s, BOOL xrel = false) {
  auto string = [&](Imager::CharAction a) {
    // Plain char may be signed; unsigned char keeps codes from 128 up positive.
    for (unsigned char ch : s) a(ch);
  };
  Imager::Show(c, Imager::ZStringProc(string), xrel);
}

struct Shown {
  Bits bits;
  VEC end;
};

// Shows the text on a fresh one-bit page and returns the samples with the final position. Setting
// slow forces every character down the slow path, so two runs can be compared sample by sample.
Shown ShowOnPage(const std::string &text, bool slow, REAL amplify = 1.0f) {
  Imager::SampleMap page;
  Context c = Page(&page, 200, 40, 72, true);
  Imager::SetFont(c, BoxFont(2));
  Imager::SetAmplifySpace(c, amplify);
  Imager::SetXY(c, {3, 10});
  forceHardChar = slow;
  hardChars = 0;
  auto s = [&](Imager::CharAction a) {
    for (unsigned char ch : text) a(ch);
  };
  Imager::Show(c, Imager::ZStringProc(s));
  // The flag is shared by all tests here, so it has to be cleared before later ones count their
  // slow characters.
  forceHardChar = false;
  return {FromMap(page), ImagerBackdoor::GetCP(c)};
}

TEST(RasterShow, FastAndSlowPathsGiveTheSameBitmapAndPosition) {
  for (REAL amplify : {1.0f, 1.5f}) {
    hardMetricsCalls = 0;
    const Shown fast = ShowOnPage("HELLO WORLD", false, amplify);
    EXPECT_EQ(hardChars, 0);
    // Mode 0 asks for no metrics; mode 1 (amplified spaces) only for the space.
    EXPECT_EQ(hardMetricsCalls, amplify == 1.0f ? 0 : 1);
    const Shown slow = ShowOnPage("HELLO WORLD", true, amplify);
    // All 11 characters, the space included, are counted on the slow path.
    EXPECT_EQ(hardChars, 11);
    EXPECT_EQ(fast.end.x, slow.end.x);
    EXPECT_EQ(fast.end.y, slow.end.y);
    // At scale 2 a letter escapes 16 and a space 8. From x = 3 the line ends at 171, or at 175
    // with spaces amplified by 1.5; both fit the 200 wide page.
    EXPECT_EQ(fast.end.x, 3 + 10 * 16 + 8 * amplify);
    EXPECT_EQ(fast.bits.v, slow.bits.v);
    int ones = 0;
    for (char v : fast.bits.v) ones += v;
    // Ten letters of 192 black samples each; the space paints none.
    EXPECT_EQ(ones, 10 * 12 * 16);
  }
}

TEST(RasterShow, AmplifiedSpaceAdvancesByItsProduct) {
  Context c = Recording();
  ImagerRaster::GetDevice(c)->works = TestWorks();
  Imager::SetFont(c, BoxFont(2.5f));  // the space escapes 10
  Imager::SetAmplifySpace(c, 1.5f);
  Imager::SetXY(c, {0, 0});
  ShowString(c, "A  ");
  // The letter escapes 20, and each space 10 * 1.5 = 15; trailing spaces count in full.
  EXPECT_EQ(ImagerBackdoor::GetCP(c).x, 20 + 15 + 15);
  EXPECT_EQ(ImagerRaster::GetRasterData(c)->showMode, 1);
}

TEST(RasterShow, CorrectionPassesCountAndShift) {
  Context c = Recording();
  ImagerRaster::GetDevice(c)->works = TestWorks();
  ImagerState::State s = c->state;
  Imager::SetFont(c, BoxFont(1.25f));  // letters escape 10, spaces 5
  // Pass 1: three masks and two spaces.
  ImagerBackdoor::SetInt(c, ImagerBackdoor::correctPass, 1);
  Imager::SetXY(c, {0, 0});
  ShowString(c, "A B C");
  // Pass 1 only measures: it counts the three letters and sums the natural width of the two
  // spaces, 5 + 5, while the position still advances by 3 * 10 + 10 = 40.
  EXPECT_EQ(s->correctMaskCount, 3);
  EXPECT_EQ(s->correctSum.x, 10);
  EXPECT_EQ(s->correctSum.y, 0);
  EXPECT_EQ(ImagerBackdoor::GetCP(c).x, 40);
  // Pass 2 with no per-mask correction: mode 1; spaces stretched by 1.5.
  ImagerBackdoor::SetInt(c, ImagerBackdoor::correctPass, 2);
  s->correctMask = {0, 0};
  s->correctSpace = {0.5f, 0};
  Imager::SetXY(c, {0, 0});
  ShowString(c, "A B C");
  EXPECT_EQ(ImagerRaster::GetRasterData(c)->showMode, 1);
  EXPECT_EQ(ImagerBackdoor::GetCP(c).x, 30 + 7.5f + 7.5f);
  // A nonzero one: mode 2, and only the first two masks are shifted.
  s->correctMask = {1, 0};
  // The count is used up as masks are shown: two of the three letters get the extra 1, so the line
  // ends at 32 and the count at 0.
  s->correctMaskCount = 2;
  s->correctSpace = {0, 0};
  Imager::SetXY(c, {0, 0});
  ShowString(c, "ABC");
  EXPECT_EQ(ImagerRaster::GetRasterData(c)->showMode, 2);
  EXPECT_EQ(ImagerBackdoor::GetCP(c).x, 32);
  EXPECT_EQ(s->correctMaskCount, 0);
}

TEST(RasterShow, FixedPointBoundary) {
  struct Case {
    REAL start;
    int hard;
  };
  // A letter escapes 8. From 16381.5 the first letter is still shown fast, but the second would
  // start at 16389.5, past the bound, and goes slow. From 16382 both are slow. The end position
  // must be exact on either path.
  const Case cases[] = {{16381.5f, 1}, {16382.0f, 2}, {16000.0f, 0}, {-16381.5f, 0}};
  for (const Case &k : cases) {
    Context c = Recording(40000, 100);
    ImagerRaster::GetDevice(c)->works = TestWorks();
    Imager::SetFont(c, BoxFont(1));
    Imager::SetXY(c, {k.start, 0});
    hardChars = 0;
    ShowString(c, "AB");
    EXPECT_EQ(hardChars, k.hard) << k.start;
    EXPECT_EQ(ImagerBackdoor::GetCP(c).x, k.start + 16) << k.start;
  }
  // A space total of pass 1 at the bound moves to REALs, never wraps.
  Context c = Recording();
  ImagerRaster::GetDevice(c)->works = TestWorks();
  Imager::SetFont(c, BoxFont(1000));  // the space escapes 4000
  ImagerBackdoor::SetInt(c, ImagerBackdoor::correctPass, 1);
  // The first space brings the sum to 14000, still in range; the second takes it over the bound to
  // 18000, so the change to REALs happens in the middle of the string.
  c->state->correctSum = {10000, 0};
  Imager::SetXY(c, {0, 0});
  ShowString(c, "  ");
  EXPECT_EQ(c->state->correctSum.x, 18000);
  // A corrected space escapement at the bound, likewise.
  ImagerBackdoor::SetInt(c, ImagerBackdoor::correctPass, 2);
  c->state->correctMask = {0, 0};
  c->state->correctSpace = {4, 0};  // 4000 -> 20000
  Imager::SetXY(c, {0, 0});
  ShowString(c, " ");
  EXPECT_EQ(ImagerBackdoor::GetCP(c).x, 20000);
}

TEST(RasterShow, XRelStringsAndShowBackward) {
  struct Case {
    INT code;
    REAL expected;
  };
  // The byte between the letters is an offset biased by 128: 130 moves by +2, 128 by nothing and 0
  // by -128. The letters themselves add 8 each.
  const Case cases[] = {{130, 18}, {128, 16}, {0, 16 - 128}};
  for (const Case &k : cases) {
    Context c = Recording(1000, 1000);
    ImagerRaster::GetDevice(c)->works = TestWorks();
    Imager::SetFont(c, BoxFont(1));
    Imager::SetXY(c, {500, 0});
    auto s = [&](Imager::CharAction a) {
      a('A');
      a(Imager::ZChar(k.code));
      a('B');
    };
    Imager::Show(c, Imager::ZStringProc(s), true);
    EXPECT_EQ(ImagerBackdoor::GetCP(c).x, 500 + k.expected) << k.code;
  }
  Context c = Recording();
  ImagerRaster::GetDevice(c)->works = TestWorks();
  Imager::Font f = BoxFont(1);
  Imager::SetFont(c, f);
  Imager::SetXY(c, {500, 0});
  auto ab = [](Imager::CharAction a) {
    a('A');
    a('B');
  };
  Imager::ShowBackward(c, Imager::ZStringProc(ab));
  // Showing backward moves the position left by the same 16, and must leave the caller's font in
  // place.
  EXPECT_EQ(ImagerBackdoor::GetFont(c), f);
  EXPECT_EQ(ImagerBackdoor::GetCP(c).x, 500 - 16);
  // No font: code 71.
  Context none = Recording();
  std::string text;
  EXPECT_EQ(ctxtest::ErrorCode([&] { ShowString(none, "A"); }, &text), 71);
  EXPECT_EQ(text, "Failed to set font before calling Show.");
}

}  // namespace

namespace {

// The access procedure receives only the device and a box, so the map it serves is passed through
// this variable, which must be set before any access.
Imager::SampleMap accessMap = nullptr;
void AccessWhole(Device, SFBox box, AccessAction action) {
  Imager::SampleMap clipped = ImagerSample::Clip(accessMap, box);
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(clipped);
  action(pm);
  // The raster context put the pixel map back as it was.
  EXPECT_EQ(pm->layers[0], clipped);
  EXPECT_TRUE(SF::Eq(pm->box.min, box.min) && SF::Eq(pm->box.max, box.max));
}

TEST(RasterBuffers, AccessBufferNarrowsThePixelMapToEachBox) {
  accessMap = ImagerSample::NewSampleMap({{0, 0}, {100, 100}}, 1);
  DeviceClass klass = RecordingClass(false);
  klass->AccessBuffer = ZM::ProcOf<&AccessWhole>();
  DeviceParm p = MakeDeviceParm(klass, 100, 100, 6, VEC{72, 72}, 1, nullptr, nullptr, nullptr);
  Context c = ImagerRaster::Create(ImagerRaster::CreateClass(A("Access")), klass, p, nullptr, true);
  ImagerRaster::GetDevice(c)->works = LoggingWorks();
  std::string seen;
  auto record = [&](ImagerPixel::PixelMap pm) {
    // The sample map and the pixel map around it must be narrowed together, or a client would
    // address samples outside its box.
    EXPECT_TRUE(SF::Eq(pm->layers[0]->box.min, pm->box.min) && SF::Eq(pm->layers[0]->box.max, pm->box.max));
    seen += Box(pm->box);
  };
  ImagerBackdoor::AccessBufferRectangle(c, Imager::AccessAction(record), {10, 10, 20, 5});
  EXPECT_EQ(seen, "[10,10,30,15]");
  seen.clear();
  // An L of two boxes: the map narrowed for each.
  ImagerBackdoor::AccessBuffer(
      c, Imager::AccessAction(record),
      [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc, ImagerPath::ConicToProc,
         ImagerPath::ArcToProc) {
        m({10, 10});
        l({30, 10});
        l({30, 15});
        l({15, 15});
        l({15, 20});
        l({10, 20});
      },
      false);
  // The L is cut along x: first x 10 to 15 at the full height of 10, then x 15 to 30 at height 5.
  // The boxes do not overlap, so no sample is visited twice.
  EXPECT_EQ(seen, "[10,10,15,20][15,10,30,15]");
  // Clipped away, and with noImage, nothing.
  seen.clear();
  ImagerBackdoor::AccessBufferRectangle(c, Imager::AccessAction(record), {200, 10, 20, 5});
  Imager::SetNoImage(c, true);
  ImagerBackdoor::AccessBufferRectangle(c, Imager::AccessAction(record), {10, 10, 20, 5});
  EXPECT_EQ(seen, "");
}

}  // namespace
