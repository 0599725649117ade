// Colour, transfer and halftone screens of the raster class's state, on a
// handle over a device that keeps the halftones it is given; the printer's
// statusdict procedures and the commands of the cubic curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Atom.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "ImagerDevice.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "PS.h"
#include "PSGraphics.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsState.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSPrinterDependent.h"
#include "PSTestRoot.h"
#include "ProcessProps.h"

namespace {

using namespace PSPrelude;
using ImagerDevice::Device;
using ImagerTransformation::Transformation;

void NoColor(Device, REF, Transformation) {}
void NoBoxes(Device, SFBox, ImagerSample::BoxGenerator) {}
REF deviceHalftones;
void KeepHalftones(Device, REF h) { deviceHalftones = h; }

// A raster handle on a 2550 x 3300 device at dpi units per inch.
PG::Graphics Handle(REAL dpi = 300.0f) {
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&NoColor>();
  k->MaskBoxes = ZM::ProcOf<&NoBoxes>();
  k->SetHalftoneProperties = ZM::ProcOf<&KeepHalftones>();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(k, 3300, 2550, 13, {dpi, dpi}, 1, nullptr,
                                                               ImagerDevice::DefaultParameters(), nullptr);
  return GR::Create(GR::CreateGClass(nullptr), k, parm, nullptr, {nullptr, nullptr});
}
Root InstanceOn(PG::Graphics h) {
  Root root = PSTest::NewInstance(nullptr);
  root->gh = h;
  return root;
}
std::string RunOn(PG::Graphics h, const std::string &program) { return PSTest::Run(InstanceOn(h), program); }

ImagerColor::RGB RGBOf(REF color) {
  return ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(static_cast<ImagerColor::Color>(color)));
}

// ---- colour ----

TEST(PSGraphicsColor, Rows) {
  struct Row {
    const char *program, *stack;
  } rows[] = {
      // Clamped, and read back from the 0..255 index.
      {"-1 setgray currentgray 2 setgray currentgray", "0.0 1.0"},
      {"0.3 setgray currentgray 77 255 div eq", "true"},
      {"1 0 0 setrgbcolor currentgray 77 255 div eq currentrgbcolor", "true 1.0 0.0 0.0"},
      {"0.2 0.4 0.6 setrgbcolor currentrgbcolor 153 255 div eq 3 1 roll 102 255 div eq 3 1 roll 51 255 div eq",
       "true true true"},
      {"0 0 0 1 setcmykcolor currentrgbcolor currentgray", "0.0 0.0 0.0 0.0"},
      {"0.2 0.4 0.6 0.8 setcmykcolor currentcmykcolor 4 { 255 mul round cvi 4 1 roll } repeat", "51 102 153 204"},
      {"0.5 setgray currentcmykcolor 255 mul round cvi", "0.0 0.0 0.0 127"},
      {"1 0 0 setrgbcolor currentcmykcolor", "0.0 1.0 1.0 0.0"},
      // Saturation 0 is the gray of the brightness; hue 1 is hue 0.
      {"0.3 0 0.6 sethsbcolor currentrgbcolor 153 255 div eq 3 1 roll 153 255 div eq 3 1 roll 153 255 div eq",
       "true true true"},
      {"1 1 1 sethsbcolor currentrgbcolor 0 1 1 sethsbcolor currentrgbcolor", "1.0 0.0 0.0 1.0 0.0 0.0"},
      {"0 1 0 setrgbcolor currenthsbcolor 3 -1 roll 1 3 div sub abs 1e-6 lt", "1.0 1.0 true"},
      {"0.5 setgray currenthsbcolor 3 1 roll", "0.5019608 0.0 0.0"},
      {"1 0 1 setrgbcolor currenthsbcolor 3 -1 roll 5 6 div sub abs 1e-6 lt", "1.0 1.0 true"},
  };
  for (const Row &r : rows) EXPECT_EQ(r.stack, RunOn(Handle(), r.program)) << r.program;
}

TEST(PSGraphicsColor, ChangeBitsAndStatistics) {
  PG::Graphics h = Handle();
  PG::SetGray(h, 0.5f);
  h->state->changes = 0;
  PG::SetGray(h, 0.5f);
  PG::SetGray(h, 0.501f);  // the same index
  EXPECT_EQ(0u, h->state->changes);
  PG::SetGray(h, 0.6f);
  EXPECT_EQ(GS::kColorChanged, h->state->changes);
  const CARD calls = GS::GetColorStats(1), changed = GS::GetColorStats(0);
  PG::SetRGBColor(h, {0.1f, 0.2f, 0.3f});
  h->state->changes = 0;
  PG::SetRGBColor(h, {0.1f, 0.2f, 0.3f});
  EXPECT_EQ(0u, h->state->changes);
  EXPECT_EQ(calls + 2, GS::GetColorStats(1));
  EXPECT_EQ(changed + 1, GS::GetColorStats(0));
  PG::SetCMYKColor(h, {0.1f, 0.2f, 0.3f, 0.4f});
  h->state->changes = 0;
  PG::SetCMYKColor(h, {0.1f, 0.2f, 0.3f, 0.4f});
  EXPECT_EQ(0u, h->state->changes);
  EXPECT_EQ(0u, GS::GetColorStats(4));
  // Before any colour: the colour forms of other models are undefined.
  GS::GStateRep *s = h->state;
  s->colorKind = 0;
  EXPECT_EQ(INT(undefined), PSTest::ErrorOf([&] { (void)PG::CurrentRGBColor(h); }));
  EXPECT_EQ(INT(undefined), PSTest::ErrorOf([&] { (void)PG::CurrentCMYKColor(h); }));
}

TEST(PSGraphicsColor, TransferTables) {
  PG::Graphics h = Handle();
  Root root = InstanceOn(h);
  // 1 - x: setgray 0 is Imager white, and currentgray still answers 0.
  EXPECT_EQ("0.0", PSTest::Run(root, "{ 1 exch sub } settransfer 0 setgray currentgray"));
  EXPECT_EQ(Imager::white, h->state->color);
  EXPECT_EQ("", PSTest::Run(root, "1 setgray"));
  EXPECT_EQ(Imager::black, h->state->color);
  // The colour is re-applied through the new tables.
  EXPECT_EQ("", PSTest::Run(root, "{} settransfer 1 0 0 setrgbcolor { 1 exch sub } settransfer"));
  ImagerColor::RGB c = RGBOf(h->state->color);
  EXPECT_FLOAT_EQ(0.0f, c.r);
  EXPECT_FLOAT_EQ(1.0f, c.g);
  // Colour transfers per component, and their procedures back in the
  // operator's order.
  EXPECT_EQ("", PSTest::Run(root, "{ pop 0.25 } { pop 0.5 } { pop 0.75 } { } setcolortransfer 1 1 0 setrgbcolor"));
  c = RGBOf(h->state->color);
  EXPECT_FLOAT_EQ(0.25f, c.r);
  EXPECT_FLOAT_EQ(0.5f, c.g);
  EXPECT_FLOAT_EQ(0.75f, c.b);
  EXPECT_EQ("1 2 3 0", PSTest::Run(root, "clear { pop 0.25 } { pop 0.5 0 pop } { pop 0.75 0 0 pop pop } { }"
                                         " setcolortransfer currentcolortransfer 4 array astore { length 2 idiv } forall"));
}

TEST(PSGraphicsColor, TransferFollowsGSave) {
  PG::Graphics h = Handle();
  Root root = InstanceOn(h);
  EXPECT_EQ("", PSTest::Run(root, "0 setgray"));
  REAL *below = h->state->grayTransfer;
  REF black = h->state->color;
  EXPECT_EQ("0.0", PSTest::Run(root, "gsave { 1 exch sub } settransfer { 0.5 mul } settransfer currentgray"));
  // The level owns its tables from the first settransfer and refills them.
  EXPECT_NE(below, h->state->grayTransfer);
  EXPECT_FLOAT_EQ(0.5f, h->state->grayTransfer[255]);
  EXPECT_EQ("", PSTest::Run(root, "grestore"));
  EXPECT_EQ(below, h->state->grayTransfer);
  EXPECT_FLOAT_EQ(1.0f, below[255]);
  EXPECT_EQ(black, h->state->color);
  EXPECT_EQ("true", PSTest::Run(root, "currenttransfer null eq"));
  // A failing transfer procedure leaves the tables as they were.
  EXPECT_EQ("error: undefined", PSTest::Run(root, "gsave { 0.5 gt { nosuchname } if 0 } settransfer"));
  EXPECT_FLOAT_EQ(1.0f, h->state->grayTransfer[255]);
  EXPECT_EQ(black, h->state->color);
}

TEST(PSGraphicsColor, NothingChangesInTheCacheDevice) {
  PG::Graphics h = Handle();
  PG::SetGray(h, 0.2f);
  h->state->flags |= 1;  // cacheDeviceLevel 1
  const char *setters[] = {"0.5 setgray", "0 1 1 sethsbcolor", "1 0 0 setrgbcolor", "0 0 0 1 setcmykcolor",
                           "{ } settransfer", "{ } { } { } { } setcolortransfer", "{ } setblackgeneration",
                           "{ } setundercolorremoval"};
  Root root = InstanceOn(h);
  for (const char *p : setters) EXPECT_EQ("error: undefined", PSTest::Run(root, p)) << p;
  EXPECT_EQ(1u, h->state->colorKind);
  EXPECT_EQ(51u, h->state->grayIndex);
}

// ---- screens ----

// An instance over the compiled-in start-up files (statusdict with the
// printer's operators) on h.
Root PrinterInstanceOn(PG::Graphics h) {
  Root root = nullptr;
  Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), IO::ROS());
  ProcessProps::AddPropList(props, [&] { root = PS::Create(); });
  root->gh = h;
  return root;
}
using Halftones = ImagerBrickUtils::HalftoneProperties;
Halftones HalftonesOf(PG::Graphics h) { return static_cast<Halftones>(h->state->halftones); }
// The brick's thresholds, row by row.
std::vector<CARD> Thresholds(Halftones e) {
  std::vector<CARD> t;
  ImagerSample::SampleMap m = e->brick->sampleMap;
  for (INT s = m->box.min.s; s < m->box.max.s; s++)
    for (INT f = m->box.min.f; f < m->box.max.f; f++) t.push_back(ImagerSample::Get(m, {s, f}));
  return t;
}

TEST(PSGraphicsColor, ScreenRows) {
  PG::Graphics h = Handle();
  Root root = InstanceOn(h);
  EXPECT_EQ("", PSTest::Run(root, "/pure { dup mul exch dup mul add 1 exch sub } bind def "
                                  "/impure { dup mul exch dup mul add 1 exch sub } def 60 45 /pure load setscreen"));
  Halftones first = HalftonesOf(h);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, first->separation);
  EXPECT_EQ(nullptr, first->next);
  // The same pure screen (an equal procedure too) builds nothing and sets no
  // change bit.
  h->state->changes = 0;
  EXPECT_EQ("", PSTest::Run(root, "60 45 /pure load setscreen 60 45 { dup mul exch dup mul add 1 exch sub } bind setscreen"));
  EXPECT_EQ(first, HalftonesOf(h));
  EXPECT_EQ(0u, h->state->changes);
  // An impure one (its names are not bound) is rebuilt every time.
  EXPECT_EQ("", PSTest::Run(root, "60 45 /impure load setscreen"));
  Halftones impure = HalftonesOf(h);
  EXPECT_NE(first, impure);
  h->state->changes = 0;
  EXPECT_EQ("", PSTest::Run(root, "60 45 /impure load setscreen"));
  EXPECT_NE(impure, HalftonesOf(h));
  EXPECT_EQ(GS::kScreenChanged | GS::kColorChanged, h->state->changes);
  EXPECT_EQ(Thresholds(impure), Thresholds(HalftonesOf(h)));
  // setcolorscreen: four elements gray, blue, green, red; then a setscreen
  // equal to its gray screen is not skipped.
  EXPECT_EQ("", PSTest::Run(root, "60 45 /pure load setscreen 50 0 /pure load 55 15 /pure load 65 75 /pure load "
                                  "60 45 /pure load setcolorscreen"));
  std::vector<INT> separations;
  for (Halftones e = HalftonesOf(h); e != nullptr; e = e->next) separations.push_back(e->separation);
  EXPECT_EQ((std::vector<INT>{0, 3, 2, 1}), separations);
  EXPECT_EQ("true 50.0 0.0 true",
            PSTest::Run(root, "currentcolorscreen /pure load eq 12 1 roll 8 { pop } repeat /pure load eq"));
  Halftones color = HalftonesOf(h);
  EXPECT_EQ("", PSTest::Run(root, "60 45 /pure load setscreen"));
  EXPECT_NE(color, HalftonesOf(h));
  EXPECT_EQ(nullptr, HalftonesOf(h)->next);
  // No frequency is noted without the printer's improved spot.
  EXPECT_EQ(0.0f, ImagerBrickUtils::GetScreenFrequency(HalftonesOf(h)));
  // A frequency that makes a cell too large for a brick.
  EXPECT_EQ("error: limitcheck", PSTest::Run(root, "0.01 0 /pure load setscreen"));
  EXPECT_EQ("60.0 45.0", PSTest::Run(root, "clear currentscreen pop"));
}

TEST(PSGraphicsColor, RelativeErrorOfTheDevice) {
  // 400 units per inch and more: 1.11 (the Imager gets 0.99); below, 0.5.
  struct {
    REAL dpi, error;
  } rows[] = {{300.0f, 0.5f}, {399.0f, 0.5f}, {400.0f, 1.11f}, {600.0f, 1.11f}};
  for (const auto &r : rows) {
    PG::Graphics h = Handle(r.dpi);
    EXPECT_FLOAT_EQ(r.error, GS::GetAllowedRelativeError(h)) << r.dpi;
    EXPECT_EQ("", RunOn(h, "60 45 { dup mul exch dup mul add 1 exch sub } bind setscreen")) << r.dpi;
    EXPECT_NE(nullptr, HalftonesOf(h)) << r.dpi;
  }
}

TEST(PSGraphicsColor, ImprovedSpotAndToneCorrection) {
  PG::Graphics h = Handle();
  Root root = PrinterInstanceOn(h);
  // Unbound, so impure: every setscreen builds its brick.
  const std::string round = "{ dup mul exch dup mul add 1 exch sub }";
  auto screen = [&](const std::string &spot) {
    EXPECT_EQ("", PSTest::Run(root, "clear 60 45 " + spot + " setscreen"));
    return Thresholds(HalftonesOf(h));
  };
  const std::vector<CARD> plain = screen(round);
  EXPECT_EQ(0.0f, ImagerBrickUtils::GetScreenFrequency(HalftonesOf(h)));
  // The improved spot: its frequency is noted, its brick has 60 samples or
  // more.  (A pure screen equal to the current one builds nothing, improved
  // or not.)
  EXPECT_EQ("", PSTest::Run(root, "statusdict /improvedspot { dup mul exch dup mul add 1 exch sub } bind put"));
  EXPECT_EQ("", PSTest::Run(root, "clear 50 0 { pop } setscreen 60 45 statusdict /improvedspot get setscreen"));
  EXPECT_EQ(60.0f, ImagerBrickUtils::GetScreenFrequency(HalftonesOf(h)));
  EXPECT_LE(60u, Thresholds(HalftonesOf(h)).size());
  // A correction that answers 2 for -1 is off; one that answers 1 corrects
  // the levels (the initial curve lowers them on the whole), but never those
  // of a spot of only 0s and 1s.
  const std::string flat = "{ pop 0 gt { 1 } { 0 } ifelse }";
  const std::vector<CARD> flatPlain = screen(flat);
  EXPECT_EQ("", PSTest::Run(root, "statusdict /internalcorrection statusdict /quillmarkTarninternalcorrectionB get put"));
  EXPECT_EQ(plain, screen(round));
  EXPECT_EQ("", PSTest::Run(root, "statusdict /internalcorrection statusdict /quillmarkTarninternalcorrectionA get put"));
  const std::vector<CARD> corrected = screen(round);
  ASSERT_EQ(plain.size(), corrected.size());
  EXPECT_NE(plain, corrected);
  CARD sumPlain = 0, sumCorrected = 0;
  for (size_t i = 0; i < plain.size(); i++) {
    sumPlain += plain[i];
    sumCorrected += corrected[i];
  }
  EXPECT_LT(sumCorrected, sumPlain);
  EXPECT_EQ(flatPlain, screen(flat));
  // Not an operator: no correction.
  EXPECT_EQ("", PSTest::Run(root, "statusdict /internalcorrection { pop 1 } put"));
  EXPECT_EQ(plain, screen(round));
  // The spot procedure's error reaches the operator; the screen stays.
  EXPECT_EQ("error: undefined", PSTest::Run(root, "clear 70 0 { nosuchname } setscreen"));
  EXPECT_EQ("60.0 45.0", PSTest::Run(root, "clear currentscreen pop"));
}

// ---- the printer's statusdict procedures and the cubic curve ----

std::string Command(const char *line) {
  CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(Rope::FromCString(line), nullptr, nullptr);
  return PSTest::S(r.out) + (r.result == Commander::Failure() ? "<failed>" : "");
}

TEST(PSPrinterDependent, StatusdictAndTheCubicCurve) {
  Root root = PrinterInstanceOn(Handle());
  struct {
    const char *program, *stack;
  } rows[] = {
      {"0.0 quillmarkTarninternalcorrectionA 1 quillmarkTarninternalcorrectionA 0.5 quillmarkTarninternalcorrectionA "
       "-0.5 quillmarkTarninternalcorrectionA",
       "0.0 1.0 0.4375 1.0"},
      {"-1 quillmarkTarninternalcorrectionB 0.3 quillmarkTarninternalcorrectionB", "2.0 0.3"},
      {"0 0 zenth300spot abs 1 le 0.5 -0.5 zenthHCspot type", "true realtype"},
      {"/x 0 zenth300spot", "error: typecheck"},
      {"quillmarkTarninternalcorrectionB", "error: stackunderflow"},
  };
  for (const auto &r : rows)
    EXPECT_EQ(r.stack, PSTest::Run(root, std::string("clear statusdict begin ") + r.program + " end")) << r.program;
  // Three arguments fail with the documentation and leave the curve.
  const std::string bad = Command("PScreenCubicTRC 1 2 3");
  EXPECT_NE(std::string::npos, bad.find("<failed>")) << bad;
  EXPECT_NE(std::string::npos, bad.find("Set up a cubic TRC for PostScript (for experimentation only!)")) << bad;
  EXPECT_EQ(std::string::npos, bad.find("WAS")) << bad;
  EXPECT_NE(std::string::npos, Command("PScreenShowCubicTRC x").find("<failed>"));
  EXPECT_FLOAT_EQ(0.4375f, PSPrinterDependent::CubicTRC(0.5f));
  EXPECT_EQ("WAS: PScreenCubicTRC 0.0 0.0 1.0 0.5\nIS: PScreenCubicTRC 0.0 1.0 1.0 1.0\n",
            Command("PScreenCubicTRC 0 1 1 1"));
  EXPECT_EQ("PScreenCubicTRC 0.0 1.0 1.0 1.0\n0.0 => 0.0\n0.25 => 0.25\n0.5 => 0.5\n0.75 => 0.75\n1.0 => 1.0\n",
            Command("PScreenShowCubicTRC 4"));
  // Radix 8: 10 is eight, nine lines after the parameter line; 0 is the
  // one point t = 0.
  const std::string eight = Command("PScreenShowCubicTRC 10");
  EXPECT_EQ(10, std::count(eight.begin(), eight.end(), '\n')) << eight;
  EXPECT_NE(std::string::npos, eight.find("\n0.125 => 0.125\n")) << eight;
  EXPECT_EQ("PScreenCubicTRC 0.0 1.0 1.0 1.0\n0.0 => 0.0\n", Command("PScreenShowCubicTRC 0"));
  EXPECT_EQ("0.25", PSTest::Run(root, "clear 0.25 statusdict /quillmarkTarninternalcorrectionA get exec"));
  (void)Command("PScreenCubicTRC 0 0 1 0.5");
}

}  // namespace
