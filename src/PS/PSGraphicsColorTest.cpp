// Colour, transfer and halftone screens of the raster class's state, on a
// handle over a device that keeps the halftones it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Imager.h"
#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "ImagerDevice.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "ImagingContextConvert.h"
#include "PSGraphics.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsState.h"
#include "PSInterpreter.h"
#include "PSTestRoot.h"

namespace {

using namespace PSTypes;
namespace PG = PSGraphics;
namespace GR = PSGraphicsRaster;
namespace GS = PSGraphicsState;
namespace IT = ImagerTransformation;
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

}  // namespace
