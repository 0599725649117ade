// Colour translation: every accelerator against the Fallback, the list's
// register/replace/remove rules, declines and the errors of the route.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTestSupport.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerDeviceColor.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "Process.h"

using namespace ImagerColorTranslateWorks;
using namespace ImagerColorTest;
using ImagerColor::ColorPoint;
using ImagerColorPrivate::ColorTransformRep;

namespace {

// A pixel array of spp samples of the given bits, sample i of pixel (s, f)
// a fixed pattern that covers every value.
PixelArray Pattern(INT spp, INT bits, INT sSize, INT fSize, BOOL immutable, CARD seed = 1) {
  CARD max = (1u << bits) - 1;
  SFBox box{{0, 0}, {sSize, fSize}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(spp, box, [&](INT) -> CARD { return max; });
  CARD x = seed;
  for (INT s = 0; s < sSize; s++)
    for (INT f = 0; f < fSize; f++)
      for (INT i = 0; i < spp; i++) {
        x = x * 1103515245u + 12345u;
        // Runs of equal pixels and fresh values both.
        CARD v = (f / 7 % 3 == 0) ? CARD((s + i * 5) % (max + 1)) : (x >> 16) % (max + 1);
        ImagerSample::Put(map->layers[i], SFVec{s, f}, v);
      }
  return ImagerPixelArray::FromPixelMap(map, box, 0, immutable);
}

struct TransformData {
  ImagerDeviceColor::DeviceColorControl control;
  REAL max;
  static constexpr const char *kTypeString = "ImagerColorTranslateTest.TransformData";
};

void ToY(ColorTransformRep *t, ColorPoint in, ColorPoint out) {
  auto *d = static_cast<TransformData *>(t->data);
  ImagerDeviceColor::YFromY(d->control, (*in)[0], d->max, out);
}
// A gray domain gives equal red, green and blue.
REAL In(ColorTransformRep *t, ColorPoint in, INT i) {
  return t->domain == ImagerColor::kY ? (*in)[0] : (*in)[i];
}
void ToRGB(ColorTransformRep *t, ColorPoint in, ColorPoint out) {
  auto *d = static_cast<TransformData *>(t->data);
  ImagerDeviceColor::RGBFromRGB(d->control, In(t, in, 0), In(t, in, 1), In(t, in, 2), d->max, out);
}
void ToCMYK(ColorTransformRep *t, ColorPoint in, ColorPoint out) {
  auto *d = static_cast<TransformData *>(t->data);
  ImagerDeviceColor::CMYKFromRGB(d->control, In(t, in, 0), In(t, in, 1), In(t, in, 2), d->max, out);
}

ImagerDeviceColor::DeviceColorControl Control() {
  ImagerDevice::DeviceClass klass = ZM::New<ImagerDevice::DeviceClassRep>();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(
      klass, 1, 1, 0, Vector2::VEC{72, 72}, 1, nullptr, nullptr, nullptr);
  return ImagerDeviceColor::GetDeviceColorControlOfParm(parm);
}

ColorTransform MakeTransform(INT outputs, REAL max, ImagerColor::ColorOperator op = nullptr) {
  ColorTransform t = ZM::New<ColorTransformRep>();
  auto *d = ZM::New<TransformData>();
  d->control = Control();
  d->max = max;
  REAL bg[2] = {0, 1}, ucr[2] = {0, 0.5f};
  ImagerDeviceColor::SetLookupTable(d->control, ImagerDeviceColor::kBlackGeneration,
                                    ImagerDeviceColor::MakeLookupTable(2, bg));
  ImagerDeviceColor::SetLookupTable(d->control, ImagerDeviceColor::kUndercolorRemoval,
                                    ImagerDeviceColor::MakeLookupTable(2, ucr));
  t->data = d;
  t->rangeMax = ImagerColorPrivate::MakeColorPoint(outputs, max);
  t->domain = outputs == 1 ? ImagerColor::kY : ImagerColor::kRGB;
  if (op != nullptr)
    t->domain = ImagerColorPrivate::ChooseColorSpace(
        op, ImagerColorPrivate::SpaceList({t->domain, ImagerColor::kY, ImagerColor::kRGB}));
  t->proc = outputs == 1 ? &ToY : outputs == 3 ? &ToRGB : &ToCMYK;
  return t;
}

struct OpCase {
  const char *name;
  INT spp;
  ImagerColor::ColorOperator (*make)(CARD max);
};

ImagerColor::ColorOperator GrayOp(CARD max) {
  // A transfer table: a curve over the sample values.
  return ImagerColor::NewColorOperatorGrayLinear(REAL(max), 0, INT(max) + 1, [&](INT i) -> REAL {
    REAL x = REAL(i) / REAL(max);
    return REAL(max) * x * x;
  });
}
ImagerColor::ColorOperator MapOp(CARD max) {
  return ImagerColor::NewColorOperatorMap(INT(max), [&](INT i) -> ImagerColor::Color {
    REAL x = REAL(i) / REAL(max);
    return ImagerColor::ColorFromRGB({x, 1 - x, x * x});
  });
}
ImagerColor::ColorOperator RGBOp(CARD max) {
  return ImagerColor::NewColorOperatorRGB(REAL(max), 0, nullptr, nullptr);
}
ImagerColor::ColorOperator CMYKOp(CARD max) { return ImagerColor::NewColorOperatorCMYK(INT(max)); }

const OpCase kOps[] = {
    {"gray", 1, &GrayOp}, {"map", 1, &MapOp}, {"rgb", 3, &RGBOp}, {"cmyk", 4, &CMYKOp}};

std::string Name(REF r) { return S(static_cast<ROPE>(r)); }


}  // namespace

TEST(ImagerColorTranslate, StartListAndRules) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  std::vector<std::pair<INT, std::string>> want = {
      {1000, "OneDim"},           {2000, "SmallTable"},       {9000, "CacheTranslate8"},
      {9900, "CacheTranslate"},   {2147483647, "Fallback"}};
  std::vector<std::pair<INT, std::string>> got;
  for (AcceleratorList l = GetAccelerators(); l != nullptr; l = l->rest)
    got.push_back({l->first->priority, Name(l->first->name)});
  EXPECT_EQ(got, want);

  AcceleratorList before = GetAccelerators();
  Accelerator a = MakeAccelerator(2000, R("Mine"), nullptr, nullptr, nullptr);
  EXPECT_EQ(a->translate, &GeneralTranslate);
  RegisterAccelerator(a);
  RegisterAccelerator(nullptr);
  AcceleratorList after = GetAccelerators();
  EXPECT_EQ(after->rest->first, a);                                // replaced
  EXPECT_EQ(Name(before->rest->first->name), "SmallTable");        // the old list is intact
  EXPECT_EQ(before->rest->rest, after->rest->rest);                // rest shared
  EXPECT_EQ(RemoveAccelerator(5), nullptr);
  EXPECT_EQ(GetAccelerators(), after);                             // unchanged when absent
  EXPECT_EQ(RemoveAccelerator(2000), a);
  EXPECT_EQ(Name(GetAccelerators()->rest->first->name), "CacheTranslate8");
  Accelerator first = MakeAccelerator(-5, R("First"), nullptr, nullptr, nullptr);
  RegisterAccelerator(first);
  EXPECT_EQ(GetAccelerators()->first, first);
  UnregisterAccelerators();
  EXPECT_EQ(Name(GetAccelerators()->first->name), "Fallback");
  EXPECT_EQ(GetAccelerators()->rest, nullptr);
}

// Every accelerator route gives the samples of the Fallback.
TEST(ImagerColorTranslate, AcceleratorsMatchTheFallback) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  struct Job {
    const OpCase *op;
    INT bits;
    BOOL immutable;
    INT outputs;
    ImagerColor::ColorOperator colorOperator;
    PixelArray pa;
    ColorTransform t;
    std::vector<CARD> accelerated;
    BOOL extracted;
  };
  // Collected objects inside: the vector's storage must be scanned.
  std::vector<Job, gc_allocator<Job>> jobs;
  // An extracted array is no pixel map: the table routes copy its lines
  // into byte rows first instead of reading the map in place.
  for (const OpCase &op : kOps)
    for (INT bits : {4, 8})
      for (BOOL immutable : {false, true})
        for (BOOL extracted : {false, true})
          for (INT outputs : {1, 3, 4}) {
            if (extracted && (bits != 8 || immutable)) continue;
            CARD max = (1u << bits) - 1;
            ImagerColor::ColorOperator o = op.make(max);
            PixelArray pa = Pattern(op.spp, bits, 200, 300, immutable);
            if (extracted) pa = ImagerPixelArray::Extract(pa, op.spp, [](INT j) { return j; });
            Job j{&op, bits, immutable, outputs, o, pa, MakeTransform(outputs, 255, o), {}, extracted};
            jobs.push_back(j);
          }
  for (Job &j : jobs) {
    ImagerPixel::PixelMap map = ImagerColorPrivate::Translate(j.colorOperator, j.t, j.pa);
    ASSERT_EQ(map->samplesPerPixel, j.outputs);
    EXPECT_EQ(map->box.max.s, 200);
    EXPECT_EQ(map->box.max.f, 300);
    j.accelerated = Samples(map);
  }
  UnregisterAccelerators();
  for (Job &j : jobs) {
    std::vector<CARD> slow = Samples(ImagerColorPrivate::Translate(j.colorOperator, j.t, j.pa));
    EXPECT_EQ(slow, j.accelerated) << j.op->name << " bits " << j.bits << " immutable "
                                   << j.immutable << " outputs " << j.outputs << " extracted " << j.extracted;
  }
}

// Each built-in route on its own (the others removed) agrees with the
// Fallback, and TranslatePixels hands out a translator once.
TEST(ImagerColorTranslate, EachRouteAlone) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  PixelArray gray = Pattern(1, 8, 20, 50, true);
  PixelArray rgb4 = Pattern(3, 4, 20, 50, true);
  PixelArray cmyk = Pattern(4, 8, 20, 50, true);
  struct Case {
    PixelArray pa;
    ImagerColor::ColorOperator op;
    ColorTransform t;
  } cases[] = {{gray, GrayOp(255), MakeTransform(3, 255, GrayOp(255))},
               {rgb4, RGBOp(15), MakeTransform(4, 255, RGBOp(15))},
               {cmyk, CMYKOp(255), MakeTransform(3, 255, CMYKOp(255))}};
  std::vector<std::vector<CARD>> want;
  AcceleratorList all = GetAccelerators();
  UnregisterAccelerators();
  for (const Case &c : cases) want.push_back(Samples(ImagerColorPrivate::Translate(c.op, c.t, c.pa)));
  for (AcceleratorList l = all; l->rest != nullptr; l = l->rest) {
    UnregisterAccelerators();
    RegisterAccelerator(l->first);
    for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(Samples(ImagerColorPrivate::Translate(cases[i].op, cases[i].t, cases[i].pa)), want[i])
          << Name(l->first->name) << " case " << i;
    }
  }
}

TEST(ImagerColorTranslate, DeclinesAndEdges) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  using ImagerColorPrivate::TranslatePixels;
  ColorTransform t1 = MakeTransform(1, 255);
  AcceleratorList all = GetAccelerators();
  auto only = [&](const char *name) {
    UnregisterAccelerators();
    for (AcceleratorList l = all; l != nullptr; l = l->rest)
      if (Name(l->first->name) == name) RegisterAccelerator(l->first);
  };
  auto maxIn = [](CARD a, CARD b, CARD c) {
    return [=](INT i) -> CARD { return i == 0 ? a : i == 1 ? b : c; };
  };
  // SmallTable: 255 x 255 is too big, 15 x 15 x 15 fits.
  only("SmallTable");
  RemoveAccelerator(2147483647);
  INT ran = 0;
  auto count = [&](PixelTranslator) { ran++; };
  EXPECT_TRUE(Try([&] { TranslatePixels(RGBOp(255), t1, maxIn(255, 255, 255), count); }).unnamed);
  EXPECT_FALSE(Try([&] { TranslatePixels(RGBOp(15), t1, maxIn(15, 15, 15), count); }).unnamed);
  EXPECT_EQ(ran, 1);
  // A maximum of 0 takes no bits: the index is made of the other samples.
  ImagerColor::ColorOperator rgb = RGBOp(15);
  TranslatePixels(rgb, t1, maxIn(15, 0, 15), [&](PixelTranslator tr) {
    ImagerPixel::PixelBuffer in = ImagerPixel::NewPixels(3, 2);
    ImagerPixel::PixelBuffer out = ImagerPixel::NewPixels(1, 2);
    for (INT j = 0; j < 2; j++) {
      in->layers[0]->samples[j] = 15;
      in->layers[1]->samples[j] = 0;
      in->layers[2]->samples[j] = 15 * j;
    }
    tr(in, out);
    EXPECT_GT(out->layers[0]->samples[1], out->layers[0]->samples[0]);
  });
  // OneDim: samples beyond maxIn(0) take the last entry; not for 3 samples.
  only("OneDim");
  RemoveAccelerator(2147483647);
  EXPECT_TRUE(Try([&] { TranslatePixels(rgb, t1, maxIn(15, 15, 15), count); }).unnamed);
  TranslatePixels(GrayOp(15), t1, maxIn(15, 0, 0), [&](PixelTranslator tr) {
    ImagerPixel::PixelBuffer in = ImagerPixel::NewPixels(1, 2);
    ImagerPixel::PixelBuffer out = ImagerPixel::NewPixels(1, 2);
    in->layers[0]->samples[0] = 15;
    in->layers[0]->samples[1] = 200;
    tr(in, out);
    EXPECT_EQ(out->layers[0]->samples[1], out->layers[0]->samples[0]);
  });
  // No accelerator at all: the unnamed error from Translate too.
  RemoveAccelerator(1000);
  EXPECT_TRUE(Try([&] { ImagerColorPrivate::Translate(GrayOp(255), t1, Pattern(1, 8, 2, 2, true)); }).unnamed);
}

// A translatePixels that declines makes GeneralTranslate answer NIL; one that
// accepts without running the action is the unnamed error.
TEST(ImagerColorTranslate, GeneralTranslateContract) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  auto decline = [](Accelerator, ImagerColor::ColorOperator, ColorTransform, MaxInProc,
                    TranslatorAction) -> BOOL { return false; };
  auto lie = [](Accelerator, ImagerColor::ColorOperator, ColorTransform, MaxInProc,
                TranslatorAction) -> BOOL { return true; };
  Accelerator no = MakeAccelerator(1, R("No"), nullptr, decline, nullptr);
  Accelerator liar = MakeAccelerator(2, R("Liar"), nullptr, lie, nullptr);
  PixelArray pa = Pattern(1, 8, 3, 3, true);
  ColorTransform t = MakeTransform(1, 255);
  EXPECT_EQ(GeneralTranslate(no, GrayOp(255), t, pa), nullptr);
  EXPECT_TRUE(Try([&] { GeneralTranslate(liar, GrayOp(255), t, pa); }).unnamed);
  RegisterAccelerator(no);  // Translate goes on past it
  EXPECT_NE(ImagerColorPrivate::Translate(GrayOp(255), t, pa), nullptr);
  RegisterAccelerator(liar);
  EXPECT_TRUE(Try([&] { ImagerColorPrivate::Translate(GrayOp(255), t, pa); }).unnamed);
}

// Device values that are no sample: below zero the tables store 0, the
// cache and the Fallback fault; NaN faults everywhere.
TEST(ImagerColorTranslate, ValuesOutOfRange) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  struct Bad {
    REAL value;
    bool tableFaults, cacheFaults;
  } bads[] = {{-3.0f, false, true}, {NAN, true, true}, {INFINITY, true, true}, {5e9f, true, true},
              {-0.7f, false, false}};
  AcceleratorList all = GetAccelerators();
  for (const Bad &b : bads) {
    ColorTransform t = MakeTransform(1, 255);
    static REAL value;
    value = b.value;
    t->proc = [](ColorTransformRep *, ColorPoint, ColorPoint out) { (*out)[0] = value; };
    for (const char *route : {"OneDim", "SmallTable", "CacheTranslate", "Fallback"}) {
      UnregisterAccelerators();
      for (AcceleratorList l = all; l != nullptr; l = l->rest)
        if (Name(l->first->name) == route) RegisterAccelerator(l->first);
      bool table = std::string(route) == "OneDim" || std::string(route) == "SmallTable";
      Caught c = Try([&] { ImagerColorPrivate::Translate(GrayOp(15), t, Pattern(1, 4, 2, 2, true)); });
      EXPECT_EQ(c.arithmetic, table ? b.tableFaults : b.cacheFaults) << route << " " << b.value;
    }
  }
}

// An operator of five input samples is declined by the cache up front.
TEST(ImagerColorTranslate, FiveSamplesGoToTheFallback) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  using namespace ImagerColorPrivate;
  ColorTransform t = MakeTransform(1, 255);
  AcceleratorList all = GetAccelerators();
  UnregisterAccelerators();
  for (AcceleratorList l = all; l != nullptr; l = l->rest)
    if (Name(l->first->name) == "CacheTranslate") RegisterAccelerator(l->first);
  RemoveAccelerator(2147483647);
  // A fake five-sample operator over gray: only the first sample counts.
  ImagerColor::ColorOperator gray = GrayOp(255);
  ImagerColor::ColorOperatorRep fake = *gray;
  fake.samplesPerPixelIn = 5;
  EXPECT_TRUE(Try([&] { TranslatePixels(&fake, t, [](INT) -> CARD { return 255; },
                                        [](PixelTranslator) {}); }).unnamed);
}

// Eight processes translate while a ninth registers, replaces and removes
// accelerators: every walk sees a whole list, and every result equals the
// Fallback's.
TEST(ImagerColorTranslate, EightThreadsWhileAnotherRegisters) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  struct Job {
    ImagerColor::ColorOperator op;
    PixelArray pa;
    ColorTransform t;
    std::vector<CARD> want;
  };
  std::vector<Job, gc_allocator<Job>> jobs;
  for (const OpCase &op : kOps)
    for (INT bits : {4, 8}) {
      ImagerColor::ColorOperator o = op.make((1u << bits) - 1);
      jobs.push_back(Job{o, Pattern(op.spp, bits, 40, 60, bits == 8), MakeTransform(op.spp == 1 ? 1 : 4, 255, o), {}});
    }
  AcceleratorList all = GetAccelerators();
  UnregisterAccelerators();
  for (Job &j : jobs) j.want = Samples(ImagerColorPrivate::Translate(j.op, j.t, j.pa));
  for (AcceleratorList l = all; l != nullptr; l = l->rest) RegisterAccelerator(l->first);

  Accelerator small = nullptr;
  for (AcceleratorList l = all; l != nullptr; l = l->rest)
    if (Name(l->first->name) == "SmallTable") small = l->first;
  ASSERT_NE(small, nullptr);
  auto decline = [](Accelerator, ImagerColor::ColorOperator, ColorTransform, MaxInProc,
                    TranslatorAction) -> BOOL { return false; };
  Accelerator no = MakeAccelerator(500, R("No"), nullptr, decline, nullptr);

  static std::atomic<bool> stop;
  stop = false;
  INT wrong[8] = {0, 0, 0, 0, 0, 0, 0, 0}, done[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // On the stack, which the collector scans: a process's record must stay
  // reachable until it is joined.
  PROCESS workers[8];
  for (INT w = 0; w < 8; w++)
    workers[w] = ZM::Fork([&, w] {
      for (INT round = 0; round < 6; round++)
        for (size_t i = 0; i < jobs.size(); i++) {
          const Job &j = jobs[(i + size_t(w)) % jobs.size()];
          if (Samples(ImagerColorPrivate::Translate(j.op, j.t, j.pa)) != j.want) wrong[w]++;
          done[w]++;
        }
    });
  PROCESS changer = ZM::Fork([&] {
    INT changes = 0;
    while (!stop.load()) {
      RegisterAccelerator(no);                       // a new head that declines
      RemoveAccelerator(2000);                       // SmallTable gone: others take its jobs
      RegisterAccelerator(small);                    // and back
      RegisterAccelerator(MakeAccelerator(2000, R("SmallTable"), nullptr, small->translatePixels, nullptr));
      RemoveAccelerator(500);
      changes++;
      ZM_Yield();
    }
    return changes;
  });
  for (PROCESS p : workers) ZM_Join(p);
  stop = true;
  intptr_t changes = reinterpret_cast<intptr_t>(ZM_Join(changer));
  EXPECT_GT(changes, 0);
  for (INT w = 0; w < 8; w++) {
    EXPECT_EQ(wrong[w], 0) << "worker " << w;
    EXPECT_EQ(done[w], INT(6 * jobs.size()));
  }
}
