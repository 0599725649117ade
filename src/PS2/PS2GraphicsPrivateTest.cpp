// The default graphics-class procedures over a recording class (the words
// they call record what they get), and erasepage with an intercepting
// procedure on a raster page.

#include <gtest/gtest.h>

#include <string>

#include "Atom.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "PS2Graphics.h"
#include "PS2GraphicsPrivate.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "ProcessProps.h"

namespace {

using namespace PS2Prelude;
using namespace PS2Graphics;
namespace GP = PS2GraphicsPrivate;

// What the recording words saw, in order.
std::string seen;
INT font = 0;  // the current "font": an integer object's value
// RecSetFontExtra sets it, and so does the kshow test's procedure, directly.
WORD extra = 0;

// The length comes from the object, so a zero byte would not cut the text short.
std::string Bytes(PS2Object s) { return std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), Length(s)); }
// The font is recorded as it is at the moment of the call; this is how a test sees whether kshow
// put the font back in time.
void RecShow(GraphicsHandleRep *, PS2Object s) { seen += "show " + Bytes(s) + " in " + std::to_string(font) + "; "; }
void RecSetFont(GraphicsHandleRep *, PS2Object f, BOOL) { font = IntValue(f); }
PS2Object RecCurrentFont(GraphicsHandleRep *) { return PI::ObjectFromInt(font); }
void RecSetFontExtra(GraphicsHandleRep *, WORD w) { extra = w; }
WORD RecCurrentFontExtra(GraphicsHandleRep *) { return extra; }
void RecCurveTo(GraphicsHandleRep *, VEC a, VEC b, VEC c) {
  // Each %g gives at most 13 characters, so the six numbers, the spaces, the word and the closing
  // zero take at most 92 bytes.
  char t[96];
  std::snprintf(t, sizeof t, "curve %g %g %g %g %g %g; ", a.x, a.y, b.x, b.y, c.x, c.y);
  seen += t;
}
void RecCopyPage(GraphicsHandleRep *, INT copies, BOOL fromShowPage, BOOL transmit) {
  seen += "copy " + std::to_string(copies) + (fromShowPage ? " show" : "") + (transmit ? " transmit" : "") + "; ";
}
void RecErasePage(GraphicsHandleRep *) { seen += "erase; "; }
void RecInitGraphics(GraphicsHandleRep *) { seen += "initgraphics; "; }

GraphicsHandle RecordingHandle() {
  GraphicsHandle h = CreateNullHandle();
  // The words are replaced in a copy of the class record, so other handles of the original class
  // are not touched. Words not replaced below, such as MoveTo and CurrentPoint, keep working as on
  // the null handle.
  GClass k = ZM::New<GClassRep>();
  *k = *h->klass;
  k->Show = &RecShow;
  k->SetFont = &RecSetFont;
  k->CurrentFont = &RecCurrentFont;
  k->SetFontExtra = &RecSetFontExtra;
  k->CurrentFontExtra = &RecCurrentFontExtra;
  k->CurveTo = &RecCurveTo;
  k->CopyPage = &RecCopyPage;
  k->ErasePage = &RecErasePage;
  k->InitGraphics = &RecInitGraphics;
  h->klass = k;
  // The log and the font state are shared by all tests, so each new handle starts them afresh. The
  // values 1 and 7 differ from the 2 and 9 that the kshow procedure sets.
  seen.clear();
  font = 1;
  extra = 7;
  return h;
}

TEST(GraphicsDefaults, KShowCallsBetweenBytesInTheFirstFont) {
  PS2Root root = PS2Test::LanguageRoot();
  struct Case {
    const char *text;
    const char *want;
  };
  // No byte, one byte with no pair, and three bytes with two pairs.
  const Case cases[] = {
      {"", ""},
      {"x", "show x in 1; "},
      {"xyz", "show x in 1; proc x y; show y in 1; proc y z; show z in 1; "},
  };
  for (const Case &c : cases) {
    GraphicsHandle h = RecordingHandle();
    PS2Object s = PI::StringCreateFromChars(root, c.text, CARD(std::strlen(c.text)));
    // The procedure sets another font and font extra: each byte still shows
    // in the font of the start, which is current again at the end.
    GP::DefaultKShow(
        h,
        [&](INT a, INT b) {
          seen += std::string("proc ") + char(a) + " " + char(b) + "; ";
          font = 2;
          extra = 9;
        },
        s);
    EXPECT_EQ(c.want, seen) << c.text;
    // With fewer than two bytes the procedure never runs, so there is no change to put back.
    if (std::strlen(c.text) > 1) {
      EXPECT_EQ(1, font);
      EXPECT_EQ(7u, extra);
    }
  }
}

TEST(GraphicsDefaults, ShowPageAndRelativeCurve) {
  GraphicsHandle h = RecordingHandle();
  GP::DefaultShowPage(h, 3, true);
  EXPECT_EQ("copy 3 show transmit; erase; initgraphics; ", seen);
  seen.clear();
  GP::DefaultShowPage(h, 3, false);  // EndPage said no: the state reset alone
  EXPECT_EQ("initgraphics; ", seen);
  seen.clear();
  // MoveTo is not a recorded word: it really sets the current point and leaves seen empty.
  MoveTo(h, VEC{10, 20});
  GP::DefaultRCurveTo(h, VEC{1, 1}, VEC{2, 0}, VEC{3, -1});  // all three from (10, 20)
  EXPECT_EQ("curve 11 21 12 20 13 19; ", seen);
  // The unary plus turns each lambda into a plain function pointer; the list needs one common type
  // and every lambda has its own.
  for (auto stub : {+[](GraphicsHandleRep *g) { GP::DefaultBandDevice(g, FourWords{}); },
                    +[](GraphicsHandleRep *g) { GP::DefaultRenderBands(g, 0); },
                    +[](GraphicsHandleRep *g) { (void)GP::DefaultCurrentCacheParams(g); }}) {
    // Starts at a code other than the expected one, so a stub that raises nothing cannot pass.
    PS2ErrorCode code = configurationerror;
    EXPECT_TRUE(ZM::Catch([&] { stub(h); },
                          [&](const ZM::Raised &r) {
                            // ArgsOf is null when something other than Error was raised; the
                            // handler then rejects it and does not count it as caught.
                            if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
                              code = *c;
                              return ZM::UnwindWith(1);
                            }
                            return ZM::Reject();
                          })
                    .Unwound());
    EXPECT_EQ(undefined, code);
  }
}

// A global, because ProcOf takes Intercept as a template argument and a plain function cannot
// capture a counter.
int intercepted = 0;
void Intercept() { intercepted++; }

// erasepage with InterceptErasePage holding a procedure calls it and marks
// nothing; without it the page is white again.
TEST(GraphicsDefaults, ErasePageIntercepted) {
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {40, 40}}, 1);
  Imager::Context ctx = ImagerRasterOneBit::Create(map, {72, 72}, true, nullptr);
  auto black = [&] {
    // Samples are one bit, so their sum is the number of black ones, 40 * 40 = 1600 for a full
    // page.
    INT n = 0;
    for (INT s = 0; s < 40; s++)
      for (INT f = 0; f < 40; f++) n += INT(ImagerSample::Get(map, {s, f}));
    return n;
  };
  intercepted = 0;
  PS2ImagingContextConvert::WithPSGraphicsForImager(
      ctx,
      [&](GraphicsHandle h) {
        // The rectangle runs well past the page on every side, so every sample gets marked.
        DrawRectangle(h, -100, -100, 300, 300);
        Fill(h, false);
        // Without a fully black page first, the later counts would not tell an erase from no
        // erase.
        ASSERT_EQ(1600, black());
        auto *proc = ZM::New<ZM::Proc<void()>>(ZM::ProcOf<&Intercept>());
        // The property holds only while the inner procedure runs, so the first ErasePage is
        // intercepted and the one after this call is not.
        ProcessProps::AddPropList(
            Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("InterceptErasePage"))),
                                proc),
            [&] { ErasePage(h); });
        EXPECT_EQ(1, intercepted);
        EXPECT_EQ(1600, black());
        ErasePage(h);
        // The count staying at 1 shows that the second call went to the real erase.
        EXPECT_EQ(1, intercepted);
        EXPECT_EQ(0, black());
      },
      {nullptr, nullptr});
}

}  // namespace
