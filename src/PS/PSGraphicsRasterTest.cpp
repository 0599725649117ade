// The raster class: its state record, validation and painting rules, run
// through instances whose handle draws on a counting device.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <gc/gc.h>

#include "DecomposerRegistry.h"
#include "ImagerBitmapContext.h"
#include "ImagerDevice.h"
#include "ImagerFont.h"
#include "ImagerTypeface.h"
#include "ImagerTransformation.h"
#include "ImagingContextConvert.h"
#include "PS.h"
#include "PSGraphics.h"
#include "PSGraphicsPrivate.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsState.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestChecks.h"
#include "PSTestRoot.h"
#include "ProcessProps.h"

namespace {

using namespace PSPrelude;
using ImagerDevice::Device;
using ImagerTransformation::Transformation;

// ---- a counting device ----

struct Call {
  // CountFill alone sets evenOdd and CountVector alone sets end, p and q. In the other entries
  // these stay at their defaults, so look at what before reading them.
  std::string what;
  BOOL evenOdd = false;
  INT end = 0;
  VEC p{0, 0}, q{0, 0};
};
// Shared by the recorders and read by the tests. CountingHandle empties it last, so a test sees
// what was asked after its newest handle was made; two handles used side by side would mix their
// entries here.
std::vector<Call> calls;

// The colour and halftone slots do nothing, so that validating a colour leaves no entry among the
// painting calls.
void NoColor(Device, REF, Transformation) {}
void NoHalftones(Device, REF) {}
// The generator is not run: the entry tells that boxes were asked for, not which ones.
void CountBoxes(Device, SFBox, ImagerSample::BoxGenerator) { calls.push_back({"MaskBoxes"}); }
// The path is not enumerated either. The parity is kept because fill and eofill come here under
// the same name.
void CountFill(Device, ImagerPath::PathProc, BOOL oddWrap, Transformation) {
  Call c{"MaskFill"};
  c.evenOdd = oddWrap;
  calls.push_back(c);
}
void CountStroke(Device, ImagerPath::PathProc, BOOL, Transformation, INT, INT, REAL, ImagerPen::Pen) {
  calls.push_back({"MaskStroke"});
}
// The points are stored as they arrive, before the transformation that comes with them is applied.
void CountVector(Device, VEC p1, VEC p2, Transformation, INT end, ImagerPen::Pen) {
  Call c{"MaskVector"};
  c.end = end;
  c.p = p1;
  c.q = p2;
  calls.push_back(c);
}
void CountDashed(Device, ImagerPath::PathProc, INT n, ImagerStroke::PatternProc pattern, REAL, REAL, BOOL,
                 Transformation, INT, INT, REAL, ImagerPen::Pen) {
  // Recorded before the pattern is read, so a pattern that raises an error still leaves its entry.
  calls.push_back({"MaskDashedStroke"});
  // Two passes over the pattern, as a stroke of two dash cycles reads it.
  for (INT pass = 0; pass < 2; pass++)
    for (INT i = 0; i < n; i++) (void)pattern(i);
}

// Points at the parameters of the newest handle, as CountingHandle overwrites it. A test that
// changes thickening must make its handle first and write through this pointer afterwards.
ImagerDevice::MaskCacheParameters *parameters;

// A handle of the raster class on a device of 2550 x 3300 pixels at 300
// units per inch whose works count what they are asked.
PG::Graphics CountingHandle(BOOL initialise = true) {
  // MaskBoxes is set on the class, before the device exists; the other four counting procedures go
  // into the works of the finished device further down.
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&NoColor>();
  k->SetHalftoneProperties = ZM::ProcOf<&NoHalftones>();
  k->MaskBoxes = ZM::ProcOf<&CountBoxes>();
  parameters = ImagerDevice::DefaultParameters();
  // At 300 units per inch, 2550 x 3300 is a page of 8.5 by 11 inches. The clippath row of PathRows
  // prints these numbers as its corners, so a change of size here changes that expected text.
  ImagerDevice::DeviceParm parm =
      ImagerDevice::MakeDeviceParm(k, 3300, 2550, 13, {300, 300}, 1, nullptr, parameters, nullptr);
  PG::GClass c = GR::CreateGClass(nullptr);
  PG::Graphics h;
  // With initialise false the state is put together by hand and InitGraphics is left to the test.
  // That lets a test see the first depth limit and the first valid bits, which would otherwise be
  // replaced before it could look.
  if (initialise) {
    h = GR::Create(c, k, parm, nullptr, {nullptr, nullptr});
  } else {
    Device d = ImagerDevice::MakeDevice(k, parm, nullptr, nullptr);
    h = ZM::New<PG::GraphicsRep>();
    h->klass = c;
    h->state = GS::CreateGState(GR::CreateRasterData(d, nullptr, nullptr), {nullptr, nullptr});
  }
  Device d = GR::GetDevice(h);
  // The device gets its own copy of the works record, so the four replacements touch this device
  // alone and the works not replaced keep their procedures.
  auto *w = ZM::New<ImagerDevice::WorksClassRep>();
  *w = *d->works;
  w->MaskFill = ZM::ProcOf<&CountFill>();
  w->MaskStroke = ZM::ProcOf<&CountStroke>();
  w->MaskVector = ZM::ProcOf<&CountVector>();
  w->MaskDashedStroke = ZM::ProcOf<&CountDashed>();
  d->works = w;
  // Must stay last: whatever was recorded while the handle was being set up is dropped here.
  calls.clear();
  return h;
}

// The handle is put in after the instance is made. The programs run on this root then work through
// h, and the test can still inspect h directly afterwards.
Root InstanceOn(PG::Graphics h) {
  Root root = PSTest::NewInstance(nullptr);
  root->gh = h;
  return root;
}

// The expected text is what PSTest::Run returns: the operands from the bottom of the stack to the
// top, separated by spaces, an empty string for an empty stack, or "error: " and the error's name.
struct Row {
  const char *program;
  const char *stack;
};
// A new handle and instance for each row, so a matrix, a path or an unbalanced gsave left by one
// program cannot reach the next.
void RunRows(const std::vector<Row> &rows) {
  for (const Row &r : rows) EXPECT_EQ(r.stack, PSTest::Run(InstanceOn(CountingHandle()), r.program)) << r.program;
}

// The names in the order of the calls with single spaces between them; an empty string means that
// nothing was painted.
std::string Calls() {
  std::string s;
  for (const Call &c : calls) s += (s.empty() ? "" : " ") + c.what;
  return s;
}

// ---- the state ----

TEST(PSGraphicsRaster, StateRows) {
  // The matrix rows can be followed by hand: under [2 0 0 2 0 0] the concat moves (0, 0) to (10,
  // 0), which doubles to 20. The sum of absolute values after dtransform gives 300 whichever
  // device axis takes the 72 points. In the overflow rows 1e36 times the scale of 100 times 300/72
  // is about 4.2e38, above the largest REAL of about 3.4e38; the point before the failed operator
  // and its operands must both survive.
  RunRows({
      {"currentlinewidth currentlinecap currentlinejoin currentmiterlimit currentflat currentdash currentgray",
       "1.0 0 0 10.0 1.0 [ ] 0.0 0.0"},
      {"126 { gsave } repeat count", "0"},
      {"127 { gsave } repeat", "error: limitcheck"},
      {"grestore grestore 3 setlinewidth grestore currentlinewidth", "3.0"},
      {"save gsave 4 setlinewidth grestore grestore currentlinewidth exch restore", "1.0"},
      {"[2 0 0 3 4 5] setmatrix matrix currentmatrix", "[ 2.0 0.0 0.0 3.0 4.0 5.0 ]"},
      {"[2 0 0 2 0 0] setmatrix [1 0 0 1 10 0] concat 0 0 transform", "20.0 0.0"},
      {"72 0 matrix defaultmatrix dtransform abs exch abs add", "300.0"},
      {"0 0 moveto 100 100 scale 1e38 1e38 moveto", "error: undefinedresult"},
      {"0 0 moveto 100 100 scale { 1e38 1e38 lineto } stopped pop pop pop 0.01 0.01 scale currentpoint", "0.0 0.0"},
      {"0 0 moveto 100 100 scale { 1e36 1e36 rlineto } stopped 3 1 roll pop pop currentpoint", "true 0.0 0.0"},
  });
}

// The depth limit has two stages: a state fresh from CreateGState takes 31 saves and refuses the
// 32nd, and InitGraphics raises the limit to 126, the number StateRows relies on.
TEST(PSGraphicsRaster, DepthLimitAndChangeBits) {
  PG::Graphics h = CountingHandle(false);
  EXPECT_EQ(0u, h->state->depth);
  for (INT i = 0; i < 31; i++) PG::GSave(h, 0);
  EXPECT_EQ(INT(PSTypes::limitcheck), PSTest::ErrorOf([&] { PG::GSave(h, 0); }));
  PG::InitGraphics(h);
  EXPECT_EQ(126u, h->state->depthLimit);
  // Zeroed so that the equality below proves that SetFlat sets its own bit and no other.
  h->state->changes = 0;
  PG::SetFlat(h, 2.0f);
  EXPECT_EQ(GS::kFlatnessChanged, h->state->changes);
  PSObject font = PSTypes::nullObject;
  PG::SetFont(h, font);
  // The first SetFont may mark the font as changed, so the bits are cleared between the two calls.
  // Setting the same font again must then mark nothing, or each repeated setfont would bring a
  // needless validation.
  h->state->changes = 0;
  PG::SetFont(h, font);
  EXPECT_EQ(0u, h->state->changes);
  // The default matrix: 300 units per inch give 300/72 per point.
  Transformation m = PG::DefaultMatrix(h);
  // 300/72 is about 4.1667. The absolute value is taken because the sign depends on how the
  // device's axes run.
  EXPECT_FLOAT_EQ(300.0f / 72.0f, std::fabs(m->a));
  IT::Destroy(m);
  // A "DefaultCTM" on the handle is the default matrix.
  Transformation d = IT::Create(2, 0, 1, 0, 2, 1);
  // Put in after InitGraphics has run, so DefaultMatrix must look for the property when it is
  // called and not rely on a value kept earlier.
  PG::PutProp(h, reinterpret_cast<REF>(ImagingContextConvert::DefaultCTMAtom()), d);
  m = PG::DefaultMatrix(h);
  EXPECT_TRUE(IT::Equal(m, d));
}

// ---- validation ----

TEST(PSGraphicsRaster, Validation) {
  PG::GClass c = GR::CreateGClass(nullptr);
  EXPECT_EQ("PSRasterTemplate", PSTest::S(Rope::FromRefText(c->tag)));
  // These slots hold the shared defaults and not procedures of the raster class. A class that
  // fills one of them itself must change the expectation here.
  EXPECT_EQ(&PSGraphicsPrivate::DefaultShowPage, c->ShowPage);
  EXPECT_EQ(&PSGraphicsPrivate::DefaultKShow, c->KShow);
  EXPECT_EQ(&PSGraphicsPrivate::DefaultBandDevice, c->BandDevice);
  EXPECT_EQ(&PSGraphicsPrivate::DefaultFrameDevice, c->FrameDevice);
  EXPECT_EQ(&PSGraphicsPrivate::DefaultRenderBands, c->RenderBands);
  EXPECT_EQ(&PSGraphicsPrivate::DefaultAShow, c->AShow);
  EXPECT_EQ(&PSGraphicsPrivate::DefaultWidthShow, c->WidthShow);
  PG::Graphics h = CountingHandle(false);
  GR::RasterData d = GR::GetRasterData(h);
  EXPECT_EQ(GR::kPathValid, d->valid);
  // No font has been set on this handle yet, so asking for the font atom has to raise invalidfont
  // and not return null.
  EXPECT_EQ(INT(PSTypes::invalidfont), PSTest::ErrorOf([&] { (void)GR::GetFontAtom(h); }));
  PG::InitGraphics(h);
  // Each row names an operation and the exact valid bits it must clear. The lambdas capture
  // nothing, as they are held in plain function pointers.
  struct {
    const char *what;
    void (*change)(PG::Graphics h);
    CARD cleared;
  } rows[] = {
      {"setgray", [](PG::Graphics g) { PG::SetGray(g, 0.5f); }, GR::kColorValid},
      {"setscreen",
       [](PG::Graphics g) {
         PG::SetScreen(g, {60, 45, PSTypes::nullObject}, {[](REF, REAL x, REAL y) { return x * x + y * y; }, nullptr});
       },
       GR::kColorValid | GR::kHalftoneValid},
      {"clip", [](PG::Graphics g) {
         PG::MoveTo(g, {0, 0});
         PG::LineTo(g, {10, 0});
         PG::LineTo(g, {0, 10});
         PG::Clip(g, false);
       },
       GR::kClipValid},
      {"initclip", [](PG::Graphics g) { PG::InitClip(g); }, GR::kClipValid},
      {"setmatrix", [](PG::Graphics g) {
         Transformation m = IT::Scale(2.0f);
         PG::SetMatrix(g, m);
         IT::Destroy(m);
       },
       GR::kFontValid},
      {"newpath", [](PG::Graphics g) { PG::NewPath(g); }, 0},
  };
  // The bits Validate is asked to bring up before each row. The font bit is not requested with
  // them, since this state has no font to validate.
  const CARD paint = GR::kPaintValid;
  for (const auto &r : rows) {
    GR::Validate(h->state, paint);
    // Set by hand, so that the setmatrix row has a font bit to clear and the other rows can show
    // that they leave it alone.
    d->valid |= GR::kFontValid;
    r.change(h);
    // Asks for no bits, so nothing the change cleared is computed again before it is looked at.
    GR::Validate(h->state, 0);
    // The two checks work as a pair. Adding the expected bits back must give the full set, so no
    // other bit was lost; the next check demands that each expected bit is really gone. For
    // newpath, cleared is 0 and valid must still be the full set.
    EXPECT_EQ(GR::kPaintValid | GR::kFontValid, d->valid | r.cleared) << r.what;
    EXPECT_EQ(0u, d->valid & r.cleared) << r.what;
  }
  // A point outside every clip box.
  SFBox b = GR::GetContainingBox(h, {5000, 5000});
  // 5000 lies beyond both 2550 and 3300. The answer for such a point is a box that starts at the
  // greatest 32-bit INT, so nothing can lie inside it.
  EXPECT_EQ(2147483647, b.min.s);
  // The initclip row has replaced the triangle of the clip row by the whole page, so the box
  // around (5, 5) starts at 0.
  b = GR::GetContainingBox(h, {5, 5});
  EXPECT_EQ(0, b.min.s);
}

// Font validation keeps one character-to-device transformation: a font
// whose character-to-client transformation equals the last one's reuses it
// (while its own typeface still makes the device font); another
// transformation, or a new CTM, computes it again, without the translation.
TEST(PSGraphicsRaster, FontsShareCharToDevice) {
  PG::Graphics h = CountingHandle();
  Root root = InstanceOn(h);
  // FA and FB come from separate runs of mk: two typefaces with equal matrices. FC is FA at twice
  // the size. The CTM scales x by 2 and y by 3 and also translates, so a mixed-up axis or a kept
  // translation would show in the numbers below.
  ASSERT_EQ("", PSTest::Run(root,
                            "/mk { 8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def "
                            "/FontBBox [0 0 1000 1000] def /Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for "
                            "/BuildChar { pop pop } def currentdict end definefont def } def /FA dup mk /FB dup mk "
                            "/FC dup FA 2 scalefont definefont def [2 0 0 3 100 200] setmatrix"));
  GR::RasterData d = GR::GetRasterData(h);
  // The steps run on one instance and build on each other, so their order matters. The lengths
  // follow from the matrices: FA gives 1000 x 0.001 x 2 = 2 and FC gives 1000 x 0.002 x 2 = 4. In
  // the last step the doubled FA is still set under a unit matrix, which gives 1000 x 0.002 x 1 =
  // 2.
  struct Step {
    const char *program;
    BOOL shared;  // the computation of the step before is kept
    REAL em;      // the length (1000, 0) has in device space
  } steps[] = {
      {"FA setfont", false, 2},
      {"FB setfont", true, 2},
      {"FC setfont", false, 4},
      {"FA 2 scalefont setfont", true, 4},
      {"[1 0 0 1 50 50] setmatrix", false, 2},
  };
  // Null is never compared, because the first step is not a shared one.
  Transformation before = nullptr;
  for (const Step &st : steps) {
    ASSERT_EQ("", PSTest::Run(root, st.program)) << st.program;
    auto *device = static_cast<ImagerTypeface::Font>(GR::GetFontAtom(h));
    ImagerFont::Font client = GR::GetDeviceFont(h);
    // Holds for the shared steps too: FB takes over the transformation computed for FA, but must
    // not take over FA's typeface.
    EXPECT_EQ(client->typeface, device->typeface) << st.program;
    // This compares values; the next check compares pointers. Equal values alone could not tell a
    // kept computation from one made again with the same result.
    EXPECT_TRUE(IT::Equal(d->fontTransformation, client->charToClient)) << st.program;
    // The transformation remembered is the one it was computed for.
    EXPECT_EQ(st.shared ? before : client->charToClient, d->fontTransformation) << st.program;
    // The device swaps the axes; the length and the origin show the scale
    // and the translation left out.
    VEC v = IT::Transform(d->charToDevice, {1000, 0});
    // (1000, 0) runs along x, so the y scale of 3 must not enter. The length is the same whether
    // or not the device swaps the axes.
    EXPECT_NEAR(st.em, std::hypot(v.x, v.y), 1e-4) << st.program;
    VEC o = IT::Transform(d->charToDevice, {0, 0});
    // Exact zero is expected: the CTM's translation is left out before the matrices are combined,
    // not subtracted afterwards.
    EXPECT_EQ(0.0f, std::hypot(o.x, o.y)) << st.program;
    EXPECT_TRUE(IT::Equal(d->charToDevice, device->charToClient)) << st.program;
    before = d->fontTransformation;
  }
}

// ---- painting ----

TEST(PSGraphicsRaster, PaintingRules) {
  // The default matrix gives 300/72 pixels per unit, so "72 300 div dup scale" brings one unit to
  // one pixel. A filled rectangle 0.3 or 0.5 pixel thick becomes a vector, even when rotated, and
  // one 3 pixels thick stays a fill. A curve or a second subpath prevents the shortcut, while a
  // repeated point does not. For strokes each subpath is judged by itself: a single open line is a
  // vector, with end 1 for cap 0 and end 2 for cap 1, and a longer or closed one is a stroke.
  struct {
    const char *program;
    const char *calls;
    INT end;  // of the first call, when it is a vector
  } rows[] = {
      // in device space: 1 user unit is 1 pixel
      {"72 300 div dup scale 10 10 moveto 100 0 rlineto 0 0.3 rlineto -100 0 rlineto closepath fill", "MaskVector", 1},
      {"72 300 div dup scale 500 500 translate 30 rotate 0 0 moveto 100 0 rlineto 0 0.5 rlineto -100 0 rlineto "
       "closepath fill",
       "MaskVector", 1},
      {"72 300 div dup scale 500 500 translate 30 rotate 0 0 moveto 100 0 rlineto 0 3 rlineto -100 0 rlineto "
       "closepath fill",
       "MaskFill", 0},
      {"72 300 div dup scale 10 10 moveto 100 0 rlineto 0 0.3 0 0.3 0 0.3 rcurveto -100 0 rlineto closepath fill",
       "MaskFill", 0},
      {"72 300 div dup scale 10 10 moveto 100 0 rlineto 0 0.3 rlineto closepath 300 300 moveto 1 0 rlineto fill",
       "MaskFill", 0},
      {"72 300 div dup scale 10 10 moveto 110 10 lineto 110 10 lineto 110 10.3 lineto 10 10.3 lineto closepath fill",
       "MaskVector", 1},
      {"10 10 moveto 100 0 rlineto 0 100 rlineto closepath eofill", "MaskFill", 0},
      {"1 setlinecap 10 10 moveto 100 100 lineto stroke", "MaskVector", 2},
      {"10 10 moveto 100 100 lineto closepath stroke", "MaskStroke", 0},
      {"10 10 moveto 20 20 moveto stroke", "", 0},
      {"10 10 moveto 20 20 lineto 30 30 moveto 40 40 lineto 50 10 lineto stroke", "MaskVector MaskStroke", 1},
      {"[5 3] 0 setdash 10 10 moveto 100 100 lineto stroke", "MaskDashedStroke", 0},
  };
  for (const auto &r : rows) {
    // Made anew for each row, which also empties the call list.
    PG::Graphics h = CountingHandle();
    EXPECT_EQ("", PSTest::Run(InstanceOn(h), r.program)) << r.program;
    EXPECT_EQ(r.calls, Calls()) << r.program;
    // The row with two movetos paints nothing, so the list may be empty here.
    if (!calls.empty() && calls[0].what == "MaskVector") {
      EXPECT_EQ(r.end, calls[0].end) << r.program;
    }
    if (std::string(r.program).find("eofill") != std::string::npos) {
      EXPECT_TRUE(calls[0].evenOdd);
    }
  }
  // The thin threshold follows the device's thickening.
  PG::Graphics h = CountingHandle();
  // Written after the handle is made, since CountingHandle replaces the pointer. The rectangle
  // below is 2.4 pixels thick, far more than the 0.5 of the table above, and still has to come out
  // as a vector.
  parameters->sThicken = 1.5f;
  parameters->fThicken = 1.0f;
  EXPECT_EQ("", PSTest::Run(InstanceOn(h), "72 300 div dup scale 10 10 moveto 100 0 rlineto 0 2.4 rlineto "
                                         "-100 0 rlineto closepath fill"));
  EXPECT_EQ("MaskVector", Calls());
  // The pointer outlives this test, so the values go back to zero.
  parameters->sThicken = parameters->fThicken = 0.0f;
}

TEST(PSGraphicsRaster, DashElementsAndPens) {
  // Ten elements: the first eight read once per stroke, 8 and 9 at each use.
  PG::Graphics h = CountingHandle();
  Root root = InstanceOn(h);
  // The string goes into element 8 after setdash has accepted the array, so the error can arise
  // only when the stroke reads that element. This depends on CountDashed asking the pattern for
  // each index; a recorder that ignored the pattern would let the stroke succeed.
  EXPECT_EQ("true", PSTest::Run(root, "/d [1 2 3 4 5 6 7 8 9 10] def d 0 setdash 0 0 moveto 100 0 lineto "
                                      "d 8 (x) put { stroke } stopped"));
  EXPECT_EQ("false", PSTest::Run(root, "/d [1 2 3 4 5 6 7 8 9 10] def d 0 setdash 0 0 moveto 100 0 lineto "
                                       "{ stroke } stopped"));
  // Five widths leave the last four pens.
  EXPECT_EQ("", PSTest::Run(root, "[] 0 setdash 1 1 5 { setlinewidth 0 0 moveto 50 50 lineto stroke } for"));
  // The length is asked without a handle, so the count is not tied to h. The solid dash was needed
  // above because the earlier programs left a pattern set on this instance.
  EXPECT_EQ(4, GR::PenCacheLength());
}

// Counts runs of Intercept. The procedure takes no arguments, so a global is how the test learns
// that it ran.
INT intercepted = 0;
void Intercept() { intercepted++; }

TEST(PSGraphicsRaster, ErasePageAndCopyPage) {
  PG::Graphics h = CountingHandle();
  Root root = InstanceOn(h);
  // The gray reads back quantised: 0.5 is index 128.
  EXPECT_EQ("1.0 2.0 0.5019608", PSTest::Run(root, "[1 0 0 1 0 0] setmatrix 1 2 moveto 0.5 setgray erasepage currentpoint currentgray"));
  // One entry for the whole program: the erase paints through the MaskBoxes slot, and setting the
  // gray and moving the point paint nothing. The gray read back is 128/255, about 0.5019608, so
  // erasing in white did not disturb the current colour.
  EXPECT_EQ("MaskBoxes", Calls());
  // An intercepting procedure (the procedure value a form capture hands in)
  // paints nothing; a property holding anything else erases as before.
  intercepted = 0;
  // The first erase is still in the list and would hide whether the intercepted one painted.
  calls.clear();
  ProcessProps::AddPropList(DecomposerRegistry::AddErasePageIntercept(nullptr, ZM::ProcOf<&Intercept>()),
                            [&] { EXPECT_EQ("", PSTest::Run(root, "erasepage")); });
  EXPECT_EQ(1, intercepted);
  EXPECT_EQ("", Calls());
  // The same property name with a rope as its value. The counter staying at 1 and the new
  // MaskBoxes entry show that the value's type is tested before it is called.
  ProcessProps::AddPropList(
      Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("InterceptErasePage"))),
                          Rope::FromCString("not a procedure")),
      [&] { EXPECT_EQ("", PSTest::Run(root, "erasepage")); });
  EXPECT_EQ(1, intercepted);
  EXPECT_EQ("MaskBoxes", Calls());
  // copypage: 0 copies eject nothing, 3 once.
  static INT ejects;
  // Static, so that the lambda below can reach it without a capture, and set to zero here so that
  // a repeated run of the test starts afresh.
  ejects = 0;
  h->state->device->pageEjectAction = {[](BOOL, REF) { ejects++; }, nullptr};
  EXPECT_EQ("", PSTest::Run(root, "/#copies 0 def copypage"));
  EXPECT_EQ(0, ejects);
  EXPECT_EQ("", PSTest::Run(root, "/#copies 3 def copypage"));
  EXPECT_EQ(1, ejects);
}

// ---- paths ----

TEST(PSGraphicsRaster, PathRows) {
  // Each procedure puts a letter beneath the coordinates it is given: "3 1 roll" turns x y (m)
  // into (m) x y, and a curve's six numbers need "7 1 roll". The stack then reads as the path from
  // its start to its end.
  const char *all = " { (m) 3 1 roll } { (l) 3 1 roll } { (c) 7 1 roll } { (h) } pathforall";
  // User space is view space: the elements print as they are kept.
  auto P = [&](const char *p) { return std::string("[1 0 0 1 0 0] setmatrix ") + p + all; };
  // The dash rows can be checked by hand: [5] over a length of 17 draws 0 to 5 and 10 to 15 and
  // ends inside a gap, so the box stops at 15, with 1 on either side for the width of 2. Square
  // caps add 1 at each end of a dash, giving -1 to 16. A moveto at the end of a path shows in
  // pathforall but does not widen pathbbox.
  std::vector<std::pair<std::string, const char *>> rows = {
      {P("1 1 moveto 2 2 moveto"), "(m) 2.0 2.0"},
      {P("1 1 moveto 2 2 lineto 3 3 moveto"), "(m) 1.0 1.0 (l) 2.0 2.0 (m) 3.0 3.0"},
      {P("1 1 moveto closepath"), "(m) 1.0 1.0"},
      {P("1 1 moveto 2 1 lineto closepath closepath"), "(m) 1.0 1.0 (l) 2.0 1.0 (h)"},
      {"1 1 moveto 2 1 lineto 2 2 lineto closepath currentpoint", "1.0 1.0"},
      {P("1 1 moveto 2 1 lineto closepath 5 5 lineto"), "(m) 1.0 1.0 (l) 2.0 1.0 (h) (m) 1.0 1.0 (l) 5.0 5.0"},
      {"0 0 1 0 360001 arc", "error: undefinedresult"},
      {"0 0 1 -360001 0 arcn", "error: undefinedresult"},
      {"0 0 moveto 1 0 2 0 1 arcto", "1.0 0.0 0.0 0.0"},
      {P("1 1 moveto 1 0 2 0 3 0 rcurveto"), "(m) 1.0 1.0 (c) 2.0 1.0 3.0 1.0 4.0 1.0"},
      {P("0 0 moveto 1 0 lineto 1 1 lineto reversepath"), "(m) 1.0 1.0 (l) 1.0 0.0 (l) 0.0 0.0"},
      {P("0 0 moveto 1 0 lineto 1 1 lineto closepath reversepath"), "(m) 0.0 0.0 (l) 1.0 1.0 (l) 1.0 0.0 (h)"},
      {P("0 0 moveto 1 1 2 1 3 0 curveto reversepath"), "(m) 3.0 0.0 (c) 2.0 1.0 1.0 1.0 0.0 0.0"},
      {"0 0 moveto 1 5 2 5 3 0 curveto pathbbox", "0.0 0.0 3.0 5.0"},
      {"0 0 moveto pathbbox", "0.0 0.0 0.0 0.0"},
      {"0 0 moveto 10 10 lineto 50 50 moveto pathbbox", "0.0 0.0 10.0 10.0"},
      {"[5] 0 setdash 2 setlinewidth 0 0 moveto 17 0 lineto strokepath pathbbox", "0.0 -1.0 15.0 1.0"},
      {"[5] 0 setdash 2 setlinewidth 2 setlinecap 0 0 moveto 17 0 lineto strokepath pathbbox", "-1.0 -1.0 16.0 1.0"},
      {P("initclip clippath"), "(m) 0.0 3300.0 (l) 2550.0 3300.0 (l) 2550.0 0.0 (l) 0.0 0.0 (h)"},
      {P("0 0 moveto 1 0 lineto 1 1 lineto closepath flattenpath"), "(m) 0.0 0.0 (l) 1.0 0.0 (l) 1.0 1.0 (h)"},
      {"gsave 0 0 moveto 5 5 lineto grestore currentpoint", "error: nocurrentpoint"},
      {"0 0 moveto gsave 5 5 lineto grestore currentpoint", "0.0 0.0"},
      {"0 0 moveto 10 10 lineto clip currentpoint", "10.0 10.0"},
      {"1 1 lineto", "error: nocurrentpoint"},
  };
  // The identity matrix is set for every row, so the rows not built with P also print coordinates
  // free of the 300/72 scale.
  for (const auto &r : rows)
    EXPECT_EQ(r.second, PSTest::Run(InstanceOn(CountingHandle()), "[1 0 0 1 0 0] setmatrix " + r.first)) << r.first;
}

// ---- context conversion ----

TEST(PSGraphicsRaster, ContextConversion) {
  namespace IC = ImagingContextConvert;
  Imager::Context c = ImagerBitmapContext::Create({330, 255}, 13, {300, 300}, 1, true, nullptr);
  ImagerBitmapContext::SetBitmap(c, ImagerSample::NewSampleMap({{0, 0}, {330, 255}}, 1));
  // A gray and a scale that differ from the values set inside the conversion, so that state
  // leaking either way would be noticed.
  Imager::SetGray(c, 0.25f);
  Imager::ScaleT(c, 2.0f);
  Imager::Color before = ImagerBackdoor::GetColor(c);
  using ImagerBackdoor::CoordSys;
  Transformation clientToView = ImagerBackdoor::GetTransformation(c, CoordSys::client, CoordSys::view);
  IC::WithPSGraphicsForImager(
      c,
      [&](PG::Graphics h) {
        Transformation m = PG::CurrentMatrix(h);
        // Compared with a tolerance, since the matrix passes through REAL arithmetic on its way
        // between the two kinds of state.
        EXPECT_TRUE(IT::CloseEnough(m, clientToView, 1e-4f));
        PG::SetGray(h, 0.5f);
        PG::InitGraphics(h);
        Transformation d = PG::DefaultMatrix(h);
        Transformation now = PG::CurrentMatrix(h);
        EXPECT_TRUE(IT::CloseEnough(d, now, 1e-4f));
        // Nested conversions use two contexts; the outer one is cached afterwards.
        PSCommonTest::ExpectLentContextsReused([&](auto proc) { IC::WithImagerForPSGraphics(h, proc); });
      },
      {nullptr, nullptr});
  // The procedure set the gray to 0.5 and ran InitGraphics; neither may remain in the Imager
  // context after the conversion ends.
  EXPECT_EQ(before, ImagerBackdoor::GetColor(c));
  // After an error too.
  EXPECT_EQ(INT(PSTypes::rangecheck), PSTest::ErrorOf([&] {
              IC::WithPSGraphicsForImager(
                  c,
                  [&](PG::Graphics h) {
                    // Changes the colour before the error is raised, so that the comparison after
                    // it would fail if the colour were restored on the normal return alone.
                    PG::SetGray(h, 0.75f);
                    PSInternalErrors::CommonError(PSTypes::rangecheck);
                  },
                  {nullptr, nullptr});
            }));
  EXPECT_EQ(before, ImagerBackdoor::GetColor(c));
  // The direct conversion refuses this same context with IC::Error, although the form that takes a
  // procedure accepted it above.
  EXPECT_TRUE(ZM::Catches(IC::Error, [&] { (void)IC::PSGraphicsFromImager(c); }));
  // A handle without a device has no Imager context.
  PG::Graphics none = PG::CreateNullHandle();
  EXPECT_TRUE(ZM::Catches(IC::Error, [&] { (void)IC::ImagerFromPSGraphics(none); }));
}

// gsave, moveto, lineto and grestore allocate nothing once warm.
TEST(PSGraphicsRaster, NoAllocationInPathRounds) {
  PG::Graphics h = CountingHandle();
  // Each GSave is matched by a GRestore, so the depth goes no further than one level however many
  // rounds are run.
  auto rounds = [&](INT n) {
    for (INT i = 0; i < n; i++) {
      PG::GSave(h, 0);
      PG::MoveTo(h, {1.0f, 2.0f});
      PG::LineTo(h, {3.0f, 4.0f});
      PG::GRestore(h, 0);
    }
  };
  // The warm-up lets storage that is allocated once and then reused come into being before the
  // count is taken.
  rounds(100);
  // This total counts bytes ever allocated and does not fall when the collector frees memory, so a
  // collection during the rounds cannot hide an allocation.
  const size_t before = GC_get_total_bytes();
  rounds(100000);
  EXPECT_EQ(before, GC_get_total_bytes());
}

}  // namespace
