// Page orientation against hand-placed page corners on a 300-dpi device,
// the media lists and feeder groups of a job's context, the specs on a
// context and the options command.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CommanderOps.h"
#include "DecomposerPageOrientation.h"
#include "DecomposerPageOrientationPrivate.h"
#include "ImagerRasterOneBit.h"
#include "ProcessProps.h"

namespace {

using namespace DecomposerPageOrientation;
namespace P = DecomposerPageOrientationPrivate;
namespace T = ImagerTransformation;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
REF Int(INT v) {
  INT *r = ZM::New<INT>();
  *r = v;
  return r;
}
REF Real(REAL v) {
  REAL *r = ZM::New<REAL>();
  *r = v;
  return r;
}

// A device of sSize x fSize pixels at 300 per inch; scan mode 6 puts s
// along +x and f along +y.
ImagerDevice::DeviceParm Device(INT sSize, INT fSize, Atom::PropList props = nullptr) {
  auto *p = ZM::New<ImagerDevice::DeviceParmRep>();
  p->sSize = sSize;
  p->fSize = fSize;
  p->scanMode = 6;
  p->surfaceUnitsPerInch = {300.0f, 300.0f};
  p->surfaceUnitsPerPixel = 1;
  p->propList = props;
  return p;
}

// Points, as PostScript clients give them.
const ClientSpec kPS{nullptr, 25.4f / 72.0f, 0};
constexpr REAL kLetterW = 215.9f, kLetterH = 279.4f;

Specs Default(REAL w, REAL h) {
  Specs s;
  s.defaultXmm = w;
  s.defaultYmm = h;
  return s;
}

struct Point {
  INT x, y;
};
Point Place(const PageTransforms &t, REAL x, REAL y) {
  VEC v = T::Transform(t.viewToDevice, T::Transform(t.clientToView, {x, y}));
  return {INT(std::lround(v.x)), INT(std::lround(v.y))};
}

Imager::Context BareContext() {
  auto *c = ZM::New<Imager::ContextRep>();
  c->klass = Imager::CreateClass(nullptr, A("Test"));
  return c;
}

Prop::PropList MediumProps(REAL w, REAL h, const char *type, REAL weight) {
  Prop::PropList p = Prop::Put(nullptr, A("PageSize"), List::Cons(Real(w), List::Cons(Real(h), nullptr)));
  if (type != nullptr) p = Prop::Put(p, A("MediaType"), R(type));
  if (weight != 0) p = Prop::Put(p, A("MediaWeight"), Int(INT(weight)));
  return p;
}

PageTransforms InContext(Imager::Context c, ImagerDevice::DeviceParm d, Specs s, ClientSpec client, REAL w, REAL h) {
  PageTransforms t{};
  ProcessProps::AddPropList(List::PutAssoc(A("Context"), c, nullptr),
                            [&] { t = CalcTransforms(d, T::Scale(1.0f), s, client, w, h); });
  return t;
}

TEST(PageOrientation, CalcTransforms) {
  Transformation identity = T::Scale(1.0f);
  struct Case {
    const char *name;
    INT sSize, fSize;
    Specs specs;
    ClientSpec client;
    REAL w, h;
    P::Options options;
    Point origin, corner;  // where client (0, 0) and (w, h) in points land
  };
  P::Options normal;
  P::Options altR = normal;
  altR.altR = true;
  P::Options altTab = normal;
  altTab.altTab = true;
  P::Options unregistered = normal;
  unregistered.regTop = false;
  P::Options right = normal;
  right.regLeft = false;
  Specs duplexBack = Default(kLetterW, kLetterH), tumbleBack = duplexBack, shifted = duplexBack;
  duplexBack.setPlex(kDuplex);
  duplexBack.setSide(kBack);
  tumbleBack.setPlex(kTumble);
  tumbleBack.setSide(kBack);
  shifted.setPlex(kDuplex);
  shifted.setSide(kBack);
  shifted.shiftXmm = 10;
  Specs landscapeBack = Default(kLetterH, kLetterW);
  landscapeBack.setPlex(kDuplex);
  landscapeBack.setSide(kBack);
  ClientSpec flip{nullptr, 25.4f / 72.0f, kFlipShort};
  Case cases[] = {
      // Portrait Letter: no turn, moved up against the top of a taller device.
      {"portrait", 2550, 3400, Default(kLetterW, kLetterH), kPS, 0, 0, normal, {0, 100}, {2550, 3400}},
      {"default size", 2550, 3400, Specs{}, kPS, kLetterW, kLetterH, normal, {0, 100}, {2550, 3400}},
      // Landscape Letter: a quarter turn, three with altR.
      {"landscape", 2550, 3400, Default(kLetterH, kLetterW), kPS, 0, 0, normal, {2550, 100}, {0, 3400}},
      {"landscape altR", 2550, 3400, Default(kLetterH, kLetterW), kPS, 0, 0, altR, {0, 3400}, {2550, 100}},
      // 11 x 17 portrait is wider than the natural feed: three quarter turns (one with altTab) onto a device
      // fed long edge first.
      {"ledger", 5100, 3300, Default(279.4f, 431.8f), kPS, 0, 0, normal, {0, 3300}, {5100, 0}},
      {"ledger altTab", 5100, 3300, Default(279.4f, 431.8f), kPS, 0, 0, altTab, {5100, 0}, {0, 3300}},
      // A turn that takes the page off the device while the page fits it unturned is not made: 11 x 17 on a
      // device as tall, Letter landscape on a device as wide (the page's own default medium).
      {"ledger upright", 3300, 5100, Default(279.4f, 431.8f), kPS, 0, 0, normal, {0, 0}, {3300, 5100}},
      {"landscape device", 3300, 2550, Default(kLetterH, kLetterW), kPS, 0, 0, normal, {0, 0}, {3300, 2550}},
      {"landscape page on it", 3300, 2550, Default(kLetterH, kLetterW), kPS, kLetterH, kLetterW, altR, {0, 0},
       {3300, 2550}},
      // flipShort on a device wider than tall: rot 1 becomes 3 (a 5 x 3 inch page), 0 becomes 2.
      {"flipShort", 3400, 2550, Default(kLetterH, kLetterW), flip, 127.0f, 76.2f, normal, {0, 2550}, {900, 1050}},
      {"flipShort unturned", 3400, 2550, Default(kLetterH, kLetterW), flip, 0, 0, normal, {3300, 2550}, {0, 0}},
      {"duplex back", 2550, 3400, duplexBack, kPS, 0, 0, normal, {0, 100}, {2550, 3400}},
      {"tumble back", 2550, 3400, tumbleBack, kPS, 0, 0, normal, {2550, 3400}, {0, 100}},
      // Duplex back of a turned default medium tumbles.
      {"landscape duplex back", 2550, 3400, landscapeBack, kPS, 0, 0, normal, {0, 3400}, {2550, 100}},
      // A shift follows the page: on the back it moves the other way.
      {"back shift", 2550, 3400, shifted, kPS, 0, 0, normal, {-118, 100}, {2432, 3400}},
      {"unregistered", 2550, 3400, Default(kLetterW, kLetterH), kPS, 0, 0, unregistered, {0, 0}, {2550, 3300}},
      {"regRight", 2600, 3400, Default(kLetterW, kLetterH), kPS, 0, 0, right, {50, 100}, {2600, 3400}},
  };
  for (const Case &c : cases) {
    P::SetOptions(c.options);
    PageTransforms t = CalcTransforms(Device(c.sSize, c.fSize), identity, c.specs, c.client, c.w, c.h);
    ASSERT_NE(t.clientToView, nullptr) << c.name;
    REAL w = c.w > 0 ? c.w : c.specs.defaultXmm, h = c.h > 0 ? c.h : c.specs.defaultYmm;
    EXPECT_NEAR(t.rect.w, w * 72.0f / 25.4f, 0.01f) << c.name;
    EXPECT_NEAR(t.rect.h, h * 72.0f / 25.4f, 0.01f) << c.name;
    Point o = Place(t, 0, 0), k = Place(t, t.rect.w, t.rect.h);
    EXPECT_EQ(o.x, c.origin.x) << c.name;
    EXPECT_EQ(o.y, c.origin.y) << c.name;
    EXPECT_EQ(k.x, c.corner.x) << c.name;
    EXPECT_EQ(k.y, c.corner.y) << c.name;
    EXPECT_EQ(t.clientToView->c, std::round(t.clientToView->c)) << c.name;
    EXPECT_EQ(t.viewToDevice->f, std::round(t.viewToDevice->f)) << c.name;
  }
  P::SetOptions(normal);

  // The device's own registration wins over the options.
  BOOL *no = ZM::New<BOOL>();
  *no = false;
  PageTransforms t = CalcTransforms(Device(2550, 3400, Atom::PutPropOnList(nullptr, A("RegTop"), no)), identity,
                                    Default(kLetterW, kLetterH), kPS, 0, 0);
  EXPECT_EQ(Place(t, 0, 0).y, 0);

  // No size anywhere: no transformations.
  t = CalcTransforms(Device(2550, 3400), identity, Specs{}, kPS, 0, 0);
  EXPECT_EQ(t.clientToView, nullptr);
  EXPECT_EQ(t.viewToDevice, nullptr);
  EXPECT_EQ(t.rect.w, 0.0f);
  EXPECT_EQ(t.rect.h, 0.0f);

  // A size near whole half inches is snapped.
  t = CalcTransforms(Device(2550, 3400), identity, Specs{}, {nullptr, 1.0f, 0}, 215.6f, 279.2f);
  EXPECT_NEAR(t.rect.w, 215.9f, 1e-3f);
  EXPECT_NEAR(t.rect.h, 279.4f, 1e-3f);

  // A left-handed view leaves the composition unchanged.
  t = CalcTransforms(Device(2550, 3400), identity, Default(kLetterW, kLetterH), {nullptr, 25.4f / 72.0f, kLeftHandedView},
                     0, 0);
  EXPECT_EQ(Place(t, 0, 0).y, 100);
  EXPECT_EQ(t.clientToView->e < 0, true);
}

// The default medium of a page: its whole millimetres where they place it at
// its own size, else its exact size, which is placed unsnapped.
TEST(PageOrientation, ExactDefaultMedium) {
  const struct {
    const char *name;
    double x, y;  // the page, mm
    CARD wholeX, wholeY;
    REAL mediumX, mediumY;
  } cases[] = {
      {"Letter, snapped", 215.9, 279.4, 216, 279, 216, 279},
      {"half inches", 12.7, 279.4, 13, 279, 13, 279},
      {"whole millimetres", 210, 297, 210, 297, 210, 297},
      {"216 x 279 mm, snapped as before", 216, 279, 216, 279, 216, 279},
      {"0.5 x 27.3 in", 12.7, 693.42, 13, 693, 12.7f, 693.42f},
      {"8.27 x 11.69 in", 210.058, 296.926, 210, 297, 210.058f, 296.926f},
      {"a side of whole millimetres", 210.0004, 693.42, 210, 693, 210, 693.42f},
      {"a side under half a millimetre", 0.254, 693.42, 0, 693, 0, 693},
  };
  for (const auto &c : cases) {
    const VEC m = DefaultMedium(c.x, c.y, c.wholeX, c.wholeY);
    EXPECT_EQ(m.x, c.mediumX) << c.name;
    EXPECT_EQ(m.y, c.mediumY) << c.name;
  }
  // Only an exact size is exact, and only a request of it (through points
  // and back) is that medium.
  const Specs exact = Default(12.7f, 693.42f);
  EXPECT_TRUE(IsExactDefault(exact, 12.7f, 693.42f));
  EXPECT_TRUE(IsExactDefault(exact, REAL(36.0f * (25.4f / 72.0f)), REAL(1965.6f * (25.4f / 72.0f))));
  EXPECT_FALSE(IsExactDefault(exact, 13.0f, 693.0f));
  EXPECT_FALSE(IsExactDefault(Default(216, 279), 216, 279));

  // 8.5 x 10.99 inches at 300 dpi, 3297 lines: at its exact size the page
  // fills the device, as 279 mm (snapped to 11 inches) it would lose 3 pixels
  // off its near end; another medium asked for (Letter) is snapped as before.
  Transformation identity = T::Scale(1.0f);
  const Specs page = Default(215.9f, REAL(10.99 * 25.4));
  PageTransforms t = CalcTransforms(Device(2550, 3297), identity, page, kPS, 0, 0);
  EXPECT_EQ(Place(t, 0, 0).y, 0);
  EXPECT_EQ(Place(t, t.rect.w, t.rect.h).y, 3297);
  t = CalcTransforms(Device(2550, 3297), identity, page, kPS, kLetterW, kLetterH);
  EXPECT_EQ(Place(t, 0, 0).y, -3);
  t = CalcTransforms(Device(2550, 3297), identity, Default(216, 279), kPS, 0, 0);
  EXPECT_EQ(Place(t, 0, 0).y, -3);
  // 0.5 x 27.3 inches on a one-bit device, its lines padded to 8192 pixels
  // before the page's near end: the near end on the page's first pixel.
  t = CalcTransforms(Device(150, 8192), identity, exact, kPS, 0, 0);
  EXPECT_EQ(Place(t, 0, 0).y, 2);
  EXPECT_EQ(Place(t, t.rect.w, t.rect.h).y, 8192);
  EXPECT_EQ(Place(t, t.rect.w, t.rect.h).x, 150);
}

TEST(PageOrientation, LoadedMediaAndMargins) {
  Imager::Context c = BareContext();
  // 11 x 17 loaded portrait: no turn.
  Imager::PutProp(c, A("LoadedMedia"), Prop::Put(nullptr, Int(2), MediumProps(279.4f, 431.8f, nullptr, 0)));
  PageTransforms t = InContext(c, Device(3300, 5100), Default(279.4f, 431.8f), kPS, 0, 0);
  EXPECT_EQ(Place(t, 0, 0).x, 0);
  EXPECT_EQ(Place(t, 0, 0).y, 0);
  EXPECT_EQ(Place(t, t.rect.w, t.rect.h).x, 3300);

  // Front margins of the feeder that holds required medium 1.
  Imager::Context m = BareContext();
  Imager::PutProp(m, A("LoadedMedia"), Prop::Put(nullptr, Int(1), MediumProps(kLetterW, kLetterH, nullptr, 0)));
  Imager::PutProp(m, A("RequiredMedia"), List::Cons(MediumProps(kLetterW, kLetterH, nullptr, 0), nullptr));
  Imager::PutProp(m, A("MediaMargins"),
                  Prop::Put(nullptr, Int(1), Prop::Put(Prop::Put(nullptr, A("frontXMargin"), Real(5)),
                                                      A("backXMargin"), Real(-7))));
  Specs s = Default(kLetterW, kLetterH);
  s.setMediaIndex(1);
  t = InContext(m, Device(2550, 3400), s, kPS, 0, 0);
  EXPECT_EQ(Place(t, 0, 0).x, 59);  // 5 mm at 300 per inch
  s.setSide(kBack);
  t = InContext(m, Device(2550, 3400), s, kPS, 0, 0);
  EXPECT_EQ(Place(t, 0, 0).x, -83);
}

TEST(PageOrientation, MediaListsAndFeederGroups) {
  Imager::Context c = BareContext();
  Prop::PropList loaded = Prop::Put(nullptr, Int(0), MediumProps(kLetterW, kLetterH, "plain", 75));
  loaded = Prop::Put(loaded, Int(3), MediumProps(kLetterW, kLetterH, "plain", 80));
  loaded = Prop::Put(loaded, Int(300), MediumProps(1, 1, nullptr, 0));
  Imager::PutProp(c, A("LoadedMedia"), loaded);
  Prop::PropList bad = Prop::Put(nullptr, A("PageSize"), List::Cons(Int(1), List::Cons(Int(2), List::Cons(Int(3), nullptr))));
  Imager::PutProp(c, A("RequiredMedia"),
                  List::Cons(MediumProps(279.4f, 215.9f, "PLAIN", 80),
                             List::Cons(bad, List::Cons(MediumProps(210, 297, nullptr, 0), nullptr))));
  ProcessProps::AddPropList(List::PutAssoc(A("Context"), c, nullptr), [&] {
    P::MediaLists l = P::GetMediaLists();
    ASSERT_NE(l.loaded, nullptr);
    ASSERT_EQ(l.loaded->count, 4u);
    EXPECT_NE(l.loaded->elements[0], nullptr);
    EXPECT_EQ(l.loaded->elements[1], nullptr);
    EXPECT_EQ(l.loaded->elements[2], nullptr);
    EXPECT_EQ(l.loaded->elements[3]->weight, 80.0f);
    ASSERT_EQ(l.required->count, 3u);
    EXPECT_EQ(l.required->elements[1], nullptr);  // three numbers in its size
    EXPECT_EQ(P::GetMediaLists().loaded, l.loaded);  // the same list: the cached sequence
    // Weight 80 matches the later slot exactly.
    EXPECT_EQ(P::FeederGroupForMediaIndex(1), 3u);
    EXPECT_EQ(P::FeederGroupForMediaIndex(0), 255u);
    EXPECT_EQ(P::FeederGroupForMediaIndex(2), 255u);
    EXPECT_EQ(P::FeederGroupForMediaIndex(3), 255u);
    EXPECT_EQ(P::FeederGroupForMediaIndex(4), 255u);
  });
  // Weights 75 and 85 against 80: the later near match.
  loaded = Prop::Put(nullptr, Int(0), MediumProps(kLetterW, kLetterH, "plain", 75));
  loaded = Prop::Put(loaded, Int(1), MediumProps(kLetterW, kLetterH, "plain", 85));
  Imager::PutProp(c, A("LoadedMedia"), loaded);
  ProcessProps::AddPropList(List::PutAssoc(A("Context"), c, nullptr),
                            [&] { EXPECT_EQ(P::FeederGroupForMediaIndex(1), 1u); });
  EXPECT_EQ(P::FeederGroupForMediaIndex(1), 255u);  // no context
}

TEST(PageOrientation, SpecsOnAContext) {
  Imager::Context c = BareContext();
  EXPECT_EQ(GetSpecs(c).packed, 0u);
  EXPECT_TRUE(ZM::Catches(Uninitialized, [&] { SetSide(c, kBack); }));
  Specs s = Default(1, 2);
  s.setPlex(kTumble);
  s.setMediaIndex(5);
  SetSpecs(c, s);
  s.defaultXmm = 99;  // the context keeps its own copy
  SetSide(c, kBack);
  Specs got = GetSpecs(c);
  EXPECT_EQ(got.defaultXmm, 1.0f);
  EXPECT_EQ(got.plex(), kTumble);
  EXPECT_EQ(got.side(), kBack);
  EXPECT_EQ(got.mediaIndex(), 5u);
  EXPECT_EQ(got.packed, (2u << 30) | (1u << 29) | 5u);
  EXPECT_EQ(ContextForMedium(c, kPS, 0, 0, nullptr), nullptr);
}

TEST(PageOrientation, ContextForMedium) {
  // A Letter page at 300 per inch, s down from the top and f to the right.
  ImagerSample::SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {3300, 2550}}, 1);
  Imager::Context c = ImagerRasterOneBit::Create(page, {300, 300}, false, nullptr);
  Imager::PutProp(c, A("Mine"), R("kept"));
  Imager::PutProp(c, A("SavedPropList"), R("dropped"));
  SetSpecs(c, Default(kLetterW, kLetterH));
  const ClientSpec ascii{A("ASCII"), 1000.0f, 1};
  // No size anywhere: NIL, and the caller keeps its context.
  Imager::Context unsized = ImagerRasterOneBit::Create(page, {300, 300}, false, nullptr);
  EXPECT_EQ(ContextForMedium(unsized, ascii, 0, 0, nullptr), nullptr);
  Imager::Context n = ContextForMedium(c, {A("ASCII"), 1000.0f, 0}, 0, 0, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(S(static_cast<ROPE>(Imager::GetProp(n, A("Mine")))), "kept");
  EXPECT_EQ(Imager::GetProp(n, A("SavedPropList")), nullptr);
  EXPECT_EQ(GetSpecs(n).defaultXmm, kLetterW);
  // A 10 mm square at the client origin, the bottom left corner of the page.
  Imager::MaskRectangle(n, {0.0f, 0.0f, 0.01f, 0.01f});
  EXPECT_TRUE(ImagerSample::IsAll(page, {{3183, 1}, {3299, 117}}, 1));
  EXPECT_TRUE(ImagerSample::IsAll(page, {{0, 0}, {3180, 2550}}, 0));
  EXPECT_TRUE(ImagerSample::IsAll(page, {{3180, 120}, {3300, 2550}}, 0));
  // Clipped to the medium: a medium half as wide leaves the right half clear.
  Imager::Context h = ContextForMedium(c, ascii, kLetterW / 2, kLetterH, n);
  ASSERT_EQ(h, n);
  Imager::MaskRectangle(h, {0.0f, 0.1f, 0.2f, 0.01f});
  EXPECT_TRUE(ImagerSample::IsAll(page, {{2010, 1}, {2110, 1270}}, 1));
  EXPECT_TRUE(ImagerSample::IsAll(page, {{2000, 1280}, {2120, 2550}}, 0));
}

TEST(PageOrientation, OptionsCommandAndDebugOutput) {
  CommanderOps::DoCommandRopeResult r =
      CommanderOps::DoCommandRope(R("PageOrientation.Options -ALTR -imNegSEF fxby -imNegLEF"), nullptr, nullptr);
  EXPECT_NE(r.result, Commander::Failure());
  EXPECT_TRUE(P::CurrentOptions().altR);
  EXPECT_EQ(P::CurrentOptions().imNegSEF, 36u);
  r = CommanderOps::DoCommandRope(R("PageOrientation.Options -noLeft -regBot -zz -altTab"), nullptr, nullptr);
  EXPECT_EQ(r.result, Commander::Failure());
  EXPECT_FALSE(P::CurrentOptions().regTop);
  EXPECT_TRUE(P::CurrentOptions().noLeft);
  EXPECT_FALSE(P::CurrentOptions().altTab);
  Commander::CommanderHandle h = CommanderOps::CreateFromStreams(nullptr, IO::ROS(), nullptr, nullptr);
  Commander::CommandResult cr = CommanderOps::ExecuteCommand(h, R("PageOrientation.Options -regBot -zz"));
  EXPECT_EQ(S(cr.msg), "-zz is not a valid switch");

  // Debug output goes to the process's StdOut.
  P::Options o;
  o.debug = true;
  P::SetOptions(o);
  IO::STREAM out = IO::ROS();
  Imager::Context c = BareContext();
  ProcessProps::AddPropList(List::PutAssoc(A("StdOut"), out, nullptr), [&] {
    SetSpecs(c, Default(kLetterW, kLetterH));
    CalcTransforms(Device(2550, 3300), T::Scale(1.0f), Default(kLetterW, kLetterH), {A("PS2"), 25.4f / 72, 0}, 0, 0);
  });
  std::string text = S(IO::RopeFromROS(out));
  EXPECT_EQ(text.rfind("  SetSpecs: [defaultXmm: 215.9, defaultYmm: 279.4, adjustXmm: 0.0, adjustYmm: 0.0, shiftXmm: "
                       "0.0, shiftYmm: 0.0, plex: VAL[1], side: $front]\nno ProcessProp for $Context\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("enter CalcTransforms - scan = [s: right, f: up], dev pix = [x: 2550, y: 3300]"), std::string::npos)
      << text;
  EXPECT_NE(text.find("exit CalcTransforms - plex: 1, side: 0, rot: 0, tumble: FALSE, flipShort: FALSE\n  PS2: [x: 0.0"),
            std::string::npos)
      << text;
}

}  // namespace
