// Bitmap contexts: constant grays and their halftone tiles, stipples, bitmap
// tiles, sampled blacks and colours through the device, mask functions,
// buffers and the context operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Atom.h"
#include "FunctionCache.h"
#include "ImagerPrivate.h"
#include "Rope.h"

#include "Imager.h"
#include "ImagerBitmapContext.h"
#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerDeviceColor.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "RuntimeError.h"

namespace S = ImagerSample;
using ImagerDevice::Device;

namespace {

struct Fixture {
  Imager::Context c;
  S::SampleMap bitmap;
  Device device;
};

Fixture Make(INT sSize, INT fSize) {
  Fixture f;
  f.c = ImagerBitmapContext::Create(SFVec{sSize, fSize}, 6, Vector2::VEC{72, 72}, 1, true, nullptr);
  f.bitmap = S::NewSampleMap(SFBox{{0, 0}, {sSize, fSize}}, 1);
  S::Clear(f.bitmap);
  ImagerBitmapContext::SetBitmap(f.c, f.bitmap);
  f.device = ImagerRaster::GetDevice(f.c);
  return f;
}

INT Ones(S::SampleMap m, SFBox b) {
  INT n = 0;
  for (INT s = b.min.s; s < b.max.s; s++)
    for (INT f = b.min.f; f < b.max.f; f++) n += INT(S::Get(m, SFVec{s, f}));
  return n;
}

std::vector<CARD> Row(S::SampleMap m, INT s, INT f0, INT n) {
  std::vector<CARD> v;
  for (INT f = f0; f < f0 + n; f++) v.push_back(S::Get(m, SFVec{s, f}));
  return v;
}

// The device painted over one box, the colour set with viewToDevice m.
void Paint(Device d, REF color, ImagerTransformation::Transformation m, SFBox box) {
  d->klass->SetColor(d, color, m);
  d->klass->MaskBoxes(d, box, [&](S::BoxAction action) { action(box); });
}

ImagerPixelArray::PixelArray OneBitArray(INT sSize, INT fSize, CARD (*bit)(INT s, INT f)) {
  SFBox box{{0, 0}, {sSize, fSize}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(1, box, [](INT) -> CARD { return 1; });
  for (INT s = 0; s < sSize; s++)
    for (INT f = 0; f < fSize; f++) S::Put(map->layers[0], SFVec{s, f}, bit(s, f));
  return ImagerPixelArray::FromPixelMap(map, box, 6, true);
}

}  // namespace

TEST(ImagerBitmapContext, ConstantGraysAndTheDefaultBrick) {
  struct Case {
    REAL gray;
    INT onesPerCell;  // of 16
  } cases[] = {{0.0f, 0}, {1.0f, 16}, {0.5f, 8}, {0.25f, 4}, {0.75f, 12}, {0.02f, 0}, {0.98f, 16}};
  for (const Case &k : cases) {
    Fixture f = Make(16, 64);
    Imager::SetGray(f.c, k.gray);
    Imager::MaskRectangle(f.c, Imager::Rectangle{-100, -100, 1000, 1000});
    for (INT s = 0; s < 16; s += 4)
      for (INT x = 0; x < 64; x += 4) {
        EXPECT_EQ(Ones(f.bitmap, SFBox{{s, x}, {s + 4, x + 4}}), k.onesPerCell)
            << "gray " << k.gray << " cell " << s << "," << x;
      }
  }
  // The 50% tile: ones where the default brick's threshold is below 8.
  ImagerBrick::BrickRep brick = ImagerBitmapContext::DefaultBrick();
  EXPECT_EQ(brick.maxSample, 15u);
  Fixture f = Make(4, 4);
  Imager::SetGray(f.c, 0.5f);
  Imager::MaskRectangle(f.c, Imager::Rectangle{-100, -100, 1000, 1000});
  for (INT s = 0; s < 4; s++)
    for (INT x = 0; x < 4; x++) {
      EXPECT_EQ(S::Get(f.bitmap, SFVec{s, x}), S::Get(brick.sampleMap, SFVec{s, x}) < 8 ? 1u : 0u);
    }
}

// The backdoor's entry: a map from (0, 0) is drawn on with one unit a
// sample, the origin at the start of its last line and y up; a map with any
// other origin is refused.
TEST(ImagerBitmapContext, BackdoorBitmapContext) {
  Imager::SampleMap map = ImagerBackdoor::NewBitmap(16, 16);
  Imager::Context c = ImagerBackdoor::BitmapContext(map);
  EXPECT_EQ(ImagerBitmapContext::GetBitmap(c), map);
  Imager::MaskRectangle(c, Imager::Rectangle{0, 0, 4, 2});
  EXPECT_EQ(Ones(map, map->box), 8);
  EXPECT_EQ(Ones(map, SFBox{{14, 0}, {16, 4}}), 8);
  auto refused = [](SFBox box) {
    ImagerError::ErrorDesc got{};
    bool raised = ZM::Catch([&] { ImagerBackdoor::BitmapContext(ImagerSample::NewSampleMap(box, 1)); },
                            [&](const ZM::Raised &r) {
                              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
                              if (e == nullptr) return ZM::Reject();
                              got = *e;
                              return ZM::UnwindWith(0);
                            })
                      .Unwound();
    return raised && got.code == ImagerError::ErrorCode::bounds &&
           Rope::Equal(got.explanation,
                       Rope::FromCString("The lower bounds on the bitmap for BitmapContext must be zero"));
  };
  EXPECT_TRUE(refused(SFBox{{0, 1}, {16, 16}}));
  EXPECT_TRUE(refused(SFBox{{2, 0}, {16, 16}}));
}

TEST(ImagerBitmapContext, NoBitmapDrawsNothing) {
  Imager::Context c =
      ImagerBitmapContext::Create(SFVec{8, 8}, 6, Vector2::VEC{72, 72}, 1, true, nullptr);
  Imager::MaskRectangle(c, Imager::Rectangle{0, 0, 8, 8});
  EXPECT_EQ(ImagerBitmapContext::GetBitmap(c), nullptr);
  Fixture f = Make(8, 8);
  ImagerBitmapContext::SetBitmap(f.c, nullptr);
  Imager::MaskRectangle(f.c, Imager::Rectangle{0, 0, 8, 8});
  EXPECT_EQ(Ones(f.bitmap, f.bitmap->box), 0);
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [] {
    ImagerBitmapContext::Create(SFVec{-1, 8}, 6, Vector2::VEC{72, 72}, 1, true, nullptr);
  }));
}

TEST(ImagerBitmapContext, StipplesAndBitmapTiles) {
  struct Case {
    CARD pattern;
    INT function;
    INT ones;  // in 8 x 8, over a cleared map
  } cases[] = {{0, 0, 0}, {0xFFFF, 0, 64}, {0x8421, 0, 16}, {0x3333, 0, 32}, {0xFFFF, 6, 64}};
  for (const Case &k : cases) {
    Fixture f = Make(8, 8);
    Paint(f.device, ImagerColorPrivate::ColorFromStipple(k.pattern, k.function), nullptr,
          f.bitmap->box);
    EXPECT_EQ(Ones(f.bitmap, f.bitmap->box), k.ones) << std::hex << k.pattern;
  }
  // XOR twice restores.
  Fixture f = Make(8, 8);
  Paint(f.device, ImagerColorPrivate::ColorFromStipple(0x3333, 6), nullptr, f.bitmap->box);
  Paint(f.device, ImagerColorPrivate::ColorFromStipple(0x3333, 6), nullptr, f.bitmap->box);
  EXPECT_EQ(Ones(f.bitmap, f.bitmap->box), 0);
  // The named Selection colour: rows 3333 3333 CCCC CCCC.
  ImagerColor::ConstantColor sel = ImagerColor::Find(Rope::FromCString("Zenth/Research/Gridmoss/GM/Selection"));
  EXPECT_NE(sel, nullptr);
  if (sel != nullptr) {
    Fixture g = Make(4, 16);
    Paint(g.device, sel, nullptr, g.bitmap->box);
    std::vector<CARD> r3 = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
    std::vector<CARD> rc = {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(Row(g.bitmap, 0, 0, 16), r3);
    EXPECT_EQ(Row(g.bitmap, 1, 0, 16), r3);
    EXPECT_EQ(Row(g.bitmap, 2, 0, 16), rc);
    EXPECT_EQ(Row(g.bitmap, 3, 0, 16), rc);
  }
  // A special colour without substitute: code 63.
  ImagerColor::SpecialColor odd = ZM::New<ImagerColor::SpecialColorRep>();
  odd->tag = ImagerColor::ColorTag::constant;
  odd->ctag = ImagerColor::ConstantTag::special;
  odd->type = Atom::MakeAtom(Rope::FromCString("Nothing"));
  CARD code = 0;
  ZM::Catch([&] { f.device->klass->SetColor(f.device, odd, nullptr); },
            [&](const ZM::Raised &r) {
              if (auto *d = r.ArgsOf(ImagerError::Error)) {
                code = CARD(d->code);
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  EXPECT_EQ(code, 63u);
}

TEST(ImagerBitmapContext, SampledBlackTranslated) {
  auto bit = [](INT s, INT f) -> CARD { return (s * 3 + f) % 4 == 0 ? 1 : 0; };
  for (BOOL clear : {false, true}) {
    ImagerPixelArray::PixelArray pa = OneBitArray(5, 6, bit);
    Fixture f = Make(20, 20);
    S::Fill(f.bitmap, f.bitmap->box, 1);  // all ones: clear leaves them, replace writes zeros
    ImagerTransformation::Transformation m = ImagerTransformation::Translate(Vector2::VEC{3, 7});
    Paint(f.device, ImagerColor::MakeSampledBlack(pa, nullptr, clear), m,
          SFBox{{3, 7}, {8, 13}});
    for (INT s = 0; s < 20; s++)
      for (INT x = 0; x < 20; x++) {
        BOOL inside = s >= 3 && s < 8 && x >= 7 && x < 13;
        CARD want = !inside || clear ? 1 : bit(s - 3, x - 7);
        ASSERT_EQ(S::Get(f.bitmap, SFVec{s, x}), want) << s << "," << x << " clear " << clear;
      }
  }
  // Scaled by 2: resampled (each sample four pixels).
  ImagerPixelArray::PixelArray pa = OneBitArray(5, 6, bit);
  Fixture f = Make(20, 20);
  Paint(f.device, ImagerColor::MakeSampledBlack(pa, nullptr, false), ImagerTransformation::Scale(2),
        SFBox{{0, 0}, {10, 12}});
  for (INT s = 0; s < 10; s++)
    for (INT x = 0; x < 12; x++) {
      ASSERT_EQ(S::Get(f.bitmap, SFVec{s, x}), bit(s / 2, x / 2)) << s << "," << x;
    }
}

TEST(ImagerBitmapContext, MaskFunctions) {
  S::SampleMap mask = S::NewSampleMap(SFBox{{0, 0}, {4, 4}}, 1);
  S::Clear(mask);
  S::Fill(mask, SFBox{{1, 1}, {3, 3}}, 1);
  struct Case {
    REAL gray;
    CARD background;
    INT ones;
  } cases[] = {{1.0f, 0, 4}, {0.0f, 1, 12}};
  for (const Case &k : cases) {
    Fixture f = Make(4, 4);
    S::Fill(f.bitmap, f.bitmap->box, k.background);
    Imager::SetGray(f.c, k.gray);
    Imager::MaskRectangle(f.c, Imager::Rectangle{0, 0, 0, 0});  // validates the colour
    f.device->klass->MaskBitmap(f.device, mask, SFVec{0, 0}, mask->box,
                                [&](S::BoxAction a) { a(mask->box); });
    EXPECT_EQ(Ones(f.bitmap, f.bitmap->box), k.ones) << k.gray;
    EXPECT_NE(f.device->state->flags & ImagerDevice::useMaskBitmap, 0);
  }
}

TEST(ImagerBitmapContext, SwitchBufferAndAccess) {
  Fixture f = Make(8, 8);
  Device d = f.device;
  SFBox box = f.bitmap->box;
  d->klass->SwitchBuffer(d, box, false, true);
  EXPECT_NE(ImagerBitmapContext::GetBitmap(f.c), f.bitmap);
  S::Clear(ImagerBitmapContext::GetBitmap(f.c));  // a scratch map: its contents are undefined
  Paint(d, ImagerColor::ColorFromGray(1), nullptr, SFBox{{0, 0}, {2, 8}});
  EXPECT_EQ(Ones(f.bitmap, box), 0);
  d->klass->SwitchBuffer(d, box, true, false);
  EXPECT_EQ(ImagerBitmapContext::GetBitmap(f.c), f.bitmap);
  EXPECT_EQ(Ones(f.bitmap, SFBox{{0, 0}, {2, 8}}), 16);
  INT seen = 0;
  d->klass->AccessBuffer(d, SFBox{{1, 0}, {3, 8}}, [&](ImagerPixel::PixelMap pm) {
    EXPECT_EQ(pm->box.min.s, 1);
    seen = Ones(pm->layers[0], pm->box);
  });
  EXPECT_EQ(seen, 8);
}

TEST(ImagerBitmapContext, BrickAndSeparation) {
  Fixture f = Make(8, 8);
  ImagerBrick::BrickRep old = ImagerBitmapContext::GetBrick(f.c);
  // A 2 x 2 brick of maxSample 3: 50% gray gives two of four.
  S::SampleMap t = S::NewSampleMap(SFBox{{0, 0}, {2, 2}}, 8);
  S::Put(t, {0, 0}, 0);
  S::Put(t, {0, 1}, 2);
  S::Put(t, {1, 0}, 3);
  S::Put(t, {1, 1}, 1);
  ImagerBitmapContext::SetBrick(f.c, ImagerBrick::BrickRep{3, t, 0});
  EXPECT_EQ(ImagerBitmapContext::GetBrick(f.c).sampleMap, t);
  Imager::SetGray(f.c, 0.5f);
  Imager::MaskRectangle(f.c, Imager::Rectangle{-100, -100, 1000, 1000});
  EXPECT_EQ(Ones(f.bitmap, f.bitmap->box), 32);
  EXPECT_EQ(S::Get(f.bitmap, {0, 0}), 1u);
  EXPECT_EQ(S::Get(f.bitmap, {1, 0}), 0u);
  ImagerBitmapContext::SetBrick(f.c, old);
  REF sep = ZM::New<INT>(2);
  ImagerBitmapContext::SetSeparation(f.c, sep);
  EXPECT_EQ(ImagerBitmapContext::GetSeparation(f.c), sep);
}

// A sampled RGB gradient halftoned: each pixel is "sample <= threshold"
// over the brick, on the Fallback's samples.
TEST(ImagerBitmapContext, SampledColorHalftone) {
  const INT sSize = 24, fSize = 40;
  SFBox box{{0, 0}, {sSize, fSize}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(3, box, [](INT) -> CARD { return 255; });
  for (INT s = 0; s < sSize; s++)
    for (INT x = 0; x < fSize; x++) {
      S::Put(map->layers[0], {s, x}, CARD(x * 255 / (fSize - 1)));
      S::Put(map->layers[1], {s, x}, CARD(s * 255 / (sSize - 1)));
      S::Put(map->layers[2], {s, x}, CARD((s + x) * 4 % 256));
    }
  ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(map, box, 6, true);
  ImagerColor::ColorOperator op = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
  ImagerColor::Color color = ImagerColor::MakeSampledColor(pa, nullptr, op);
  Fixture f = Make(sSize, fSize);
  Paint(f.device, color, nullptr, box);
  // The expected samples: through the Fallback alone.
  ImagerColorTranslateWorks::UnregisterAccelerators();
  ImagerColorPrivate::ColorTransform t = ZM::New<ImagerColorPrivate::ColorTransformRep>();
  t->domain = ImagerColor::kY;
  t->rangeMax = ImagerColorPrivate::MakeColorPoint(1, 16);
  t->proc = [](ImagerColorPrivate::ColorTransformRep *tt, ImagerColor::ColorPoint in,
               ImagerColor::ColorPoint out) {
    ImagerDeviceColor::YFromY(static_cast<ImagerDeviceColor::DeviceColorControl>(tt->data), (*in)[0],
                              (*tt->rangeMax)[0], out);
  };
  t->data = ImagerDeviceColor::GetDeviceColorControl(f.device);
  ImagerPixel::PixelMap want = ImagerColorPrivate::Translate(op, t, pa);
  ImagerBrick::BrickRep brick = ImagerBitmapContext::DefaultBrick();
  INT ones = 0;
  for (INT s = 0; s < sSize; s++)
    for (INT x = 0; x < fSize; x++) {
      CARD v = S::Get(want->layers[0], {s, x});
      CARD th = S::Get(brick.sampleMap, {s % 4, x % 4});
      ASSERT_EQ(S::Get(f.bitmap, {s, x}), v <= th ? 1u : 0u) << s << "," << x;
      ones += v <= th;
    }
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, sSize * fSize);
}

// Sampled blacks whose device image is a whole number of pixels become tiles
// (painted by bit-block transfer); others are resampled.
TEST(ImagerBitmapContext, SampledBlackIntoTile) {
  auto bit = [](INT s, INT f) -> CARD { return (s + 2 * f) % 3 == 0 ? 1 : 0; };
  struct Case {
    REAL scale;
    bool tile;
  } cases[] = {{2.0f, true}, {3.0f, true}, {1.5f, false}, {600.0f, false}};  // 3000 x 3600 is too big
  for (const Case &k : cases) {
    Fixture f = Make(40, 40);
    Paint(f.device, ImagerColor::MakeSampledBlack(OneBitArray(5, 6, bit), nullptr, false),
          ImagerTransformation::Scale(k.scale), SFBox{{0, 0}, {40, 40}});
    EXPECT_EQ((f.device->state->flags & ImagerDevice::boxesAnyOrder) != 0, k.tile) << k.scale;
    if (k.scale == 3.0f) {
      for (INT s = 0; s < 15; s++)
        for (INT x = 0; x < 18; x++) {
          ASSERT_EQ(S::Get(f.bitmap, SFVec{s, x}), bit(s / 3, x / 3)) << s << "," << x;
        }
    }
  }
}

namespace {

INT BitmapEntries() {
  INT n = 0;
  Atom::ATOM id = Atom::MakeAtom(Rope::FromCString("Bitmap"));
  for (FunctionCache::CacheEntry e = FunctionCache::GetList(FunctionCache::GlobalCache()); e != nullptr;
       e = e->link)
    if (e->clientID == id) n++;
  return n;
}

ImagerPixelArray::PixelArray RGBArray(BOOL immutable) {
  SFBox box{{0, 0}, {8, 8}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(3, box, [](INT) -> CARD { return 255; });
  for (INT s = 0; s < 8; s++)
    for (INT x = 0; x < 8; x++)
      for (INT i = 0; i < 3; i++) S::Put(map->layers[i], {s, x}, CARD((s * 30 + x * 7 + i * 50) % 256));
  return ImagerPixelArray::FromPixelMap(map, box, 6, immutable);
}

}  // namespace

// Translations of immutable sampled colours are shared through the global
// function cache, keyed by array, operator, separation and brick range.
TEST(ImagerBitmapContext, SampledColorsSharedThroughTheFunctionCache) {
  ImagerColor::ColorOperator op = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
  ImagerColor::Color shared = ImagerColor::MakeSampledColor(RGBArray(true), nullptr, op);
  INT before = BitmapEntries();
  Fixture a = Make(8, 8), b = Make(8, 8);
  Paint(a.device, shared, nullptr, a.bitmap->box);
  EXPECT_EQ(BitmapEntries(), before + 1);
  Paint(b.device, shared, nullptr, b.bitmap->box);  // found, not translated again
  EXPECT_EQ(BitmapEntries(), before + 1);
  EXPECT_EQ(Ones(a.bitmap, a.bitmap->box), Ones(b.bitmap, b.bitmap->box));
  ImagerBitmapContext::SetSeparation(b.c, Rope::FromCString("cyan"));  // another key
  Paint(b.device, shared, nullptr, b.bitmap->box);
  EXPECT_EQ(BitmapEntries(), before + 2);
  // A mutable array, or a device with a gray transfer table: not shared.
  Paint(a.device, ImagerColor::MakeSampledColor(RGBArray(false), nullptr, op), nullptr, a.bitmap->box);
  EXPECT_EQ(BitmapEntries(), before + 2);
  Fixture g = Make(8, 8);
  REAL curve[3] = {0, 0.3f, 1};
  ImagerDeviceColor::SetLookupTable(ImagerDeviceColor::GetDeviceColorControl(g.device),
                                    ImagerDeviceColor::kBlackOrGray, ImagerDeviceColor::MakeLookupTable(3, curve));
  Paint(g.device, shared, nullptr, g.bitmap->box);
  EXPECT_EQ(BitmapEntries(), before + 2);
}

namespace {

INT draws = 0;

// Black rectangle with a white hole and a black dot in it.
void DrawTarget(Imager::Object, Imager::Context c) {
  draws++;
  Imager::SetGray(c, 1);
  Imager::MaskRectangle(c, {2, 3, 20, 14});
  Imager::SetGray(c, 0);
  Imager::MaskRectangle(c, {6, 6, 8, 6});
  Imager::SetGray(c, 1);
  Imager::MaskRectangle(c, {9, 8, 2, 2});
}

void DrawBig(Imager::Object o, Imager::Context c) {
  draws++;
  Imager::SetGray(c, 1);
  Imager::MaskRectangle(c, o->clip);
}

Fixture Checkered(INT sSize, INT fSize) {
  Fixture f = Make(sSize, fSize);
  for (INT s = 0; s < sSize; s++)
    for (INT x = 0; x < fSize; x++) S::Put(f.bitmap, {s, x}, CARD((s / 3 + x / 2) % 2));
  return f;
}

std::vector<CARD> All(S::SampleMap m) {
  std::vector<CARD> v;
  for (INT s = m->box.min.s; s < m->box.max.s; s++)
    for (INT x = m->box.min.f; x < m->box.max.f; x++) v.push_back(S::Get(m, {s, x}));
  return v;
}

}  // namespace

// An object drawn interactively is rendered once (captured and drawn on
// white) and replayed from the cache at other positions, with the pixels
// of the default drawing.
TEST(ImagerBitmapContext, InteractiveObjectsReplayedFromTheCache) {
  // The cache is the process's and knows objects by address: objects of the
  // collected heap, which the cache keeps alive, are new on every run.
  Imager::ObjectRep &object = *ZM::New<Imager::ObjectRep>(Imager::ObjectRep{&DrawTarget, {0, 0, 26, 20}});
  struct Step {
    Vector2::VEC position;
    INT draws;  // calls of the draw procedure
  } steps[] = {{{5, 7}, 2}, {{30, 11}, 0}, {{-4, 2}, 0}};
  for (const Step &st : steps) {
    Fixture f = Checkered(60, 50), want = Checkered(60, 50);
    draws = 0;
    Imager::DrawObject(f.c, &object, st.position, true);
    EXPECT_EQ(draws, st.draws) << st.position.x;
    ImagerPrivate::DefaultDrawObject(want.c, &object, st.position, false);
    EXPECT_EQ(All(f.bitmap), All(want.bitmap)) << st.position.x;
  }
  // Not interactive: drawn each time.
  Fixture f = Make(60, 50);
  draws = 0;
  Imager::DrawObject(f.c, &object, {5, 7}, false);
  EXPECT_EQ(draws, 1);
  // Outside the bounds: nothing at all.
  Imager::DrawObject(f.c, &object, {500, 500}, true);
  EXPECT_EQ(draws, 1);
  // Too big to keep (600 x 500 pixels): drawn directly every time; 512 x 512 is kept.
  Imager::ObjectRep &big = *ZM::New<Imager::ObjectRep>(Imager::ObjectRep{&DrawBig, {0, 0, 600, 500}});
  Imager::ObjectRep &fits = *ZM::New<Imager::ObjectRep>(Imager::ObjectRep{&DrawBig, {0, 0, 512, 512}});
  Fixture large = Make(700, 700);
  draws = 0;
  Imager::DrawObject(large.c, &big, {0, 0}, true);
  Imager::DrawObject(large.c, &big, {1, 0}, true);
  EXPECT_EQ(draws, 2);
  draws = 0;
  Imager::DrawObject(large.c, &fits, {0, 0}, true);
  Imager::DrawObject(large.c, &fits, {1, 0}, true);
  EXPECT_EQ(draws, 2);  // captured and rendered once
}

// The object cache keeps at most 500 entries and 250000 words.
TEST(ImagerBitmapContext, ObjectCacheLimits) {
  Fixture f = Make(600, 600);
  // Objects of the collected heap, one by one: the cache keeps what it holds
  // alive (a buffer of them freed with its vector would leave the cache
  // entries of objects whose addresses the next allocations take).
  for (int i = 0; i < 501; i++)
    Imager::DrawObject(f.c, ZM::New<Imager::ObjectRep>(Imager::ObjectRep{&DrawBig, {0, 0, 4, 4}}), {1, 1}, true);
  EXPECT_EQ(ImagerBitmapContext::GetBitsCacheInfo().entries, 500);
  for (int i = 0; i < 40; i++)
    Imager::DrawObject(f.c, ZM::New<Imager::ObjectRep>(Imager::ObjectRep{&DrawBig, {0, 0, 512, 500}}), {0, 0}, true);
  ImagerBitmapContext::BitsCacheInfo info = ImagerBitmapContext::GetBitsCacheInfo();
  EXPECT_LE(info.words, 250000);
  // Trimmed no further than needed: by less than one large entry (its mask's
  // words and ten), whichever entries the trim's walk met first.
  const INT largeEntry = std::max(S::WordsForMap({512, 500}, 1), S::WordsForMap({500, 512}, 1)) + 10;
  EXPECT_GT(info.words, 250000 - largeEntry);
  EXPECT_LE(info.entries, 500);
}

// A 200 dpi RGB gradient on a 600 dpi bitmap context: every device pixel is
// "sample <= threshold" of the brick at that pixel, the sample being the
// Fallback's translation of the image sample under the pixel.
TEST(ImagerBitmapContext, SampledGradientAt600Dpi) {
  const INT sSize = 30, fSize = 50, k = 3;
  SFBox box{{0, 0}, {sSize, fSize}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(3, box, [](INT) -> CARD { return 255; });
  for (INT s = 0; s < sSize; s++)
    for (INT x = 0; x < fSize; x++) {
      S::Put(map->layers[0], {s, x}, CARD(x * 255 / (fSize - 1)));
      S::Put(map->layers[1], {s, x}, CARD(255 - s * 255 / (sSize - 1)));
      S::Put(map->layers[2], {s, x}, CARD((s * 7 + x * 3) % 256));
    }
  ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(map, box, 6, true);
  ImagerColor::ColorOperator op = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
  Imager::Context c = ImagerBitmapContext::Create({sSize * k, fSize * k}, 6, {600, 600}, 1, true, nullptr);
  S::SampleMap bitmap = S::NewSampleMap({{0, 0}, {sSize * k, fSize * k}}, 1);
  S::Clear(bitmap);
  ImagerBitmapContext::SetBitmap(c, bitmap);
  Imager::SetSampledColor(c, pa, ImagerTransformation::Scale(REAL(k)), op);
  Imager::MaskRectangle(c, {0, 0, REAL(sSize * k), REAL(fSize * k)});

  ImagerColorTranslateWorks::UnregisterAccelerators();
  ImagerColorPrivate::ColorTransform t = ZM::New<ImagerColorPrivate::ColorTransformRep>();
  t->domain = ImagerColor::kY;
  t->rangeMax = ImagerColorPrivate::MakeColorPoint(1, 16);
  t->proc = [](ImagerColorPrivate::ColorTransformRep *tt, ImagerColor::ColorPoint in,
               ImagerColor::ColorPoint out) {
    ImagerDeviceColor::YFromY(static_cast<ImagerDeviceColor::DeviceColorControl>(tt->data), (*in)[0],
                              (*tt->rangeMax)[0], out);
  };
  t->data = ImagerDeviceColor::GetDeviceColorControl(ImagerRaster::GetDevice(c));
  ImagerPixel::PixelMap want = ImagerColorPrivate::Translate(op, t, pa);
  ImagerBrick::BrickRep brick = ImagerBitmapContext::DefaultBrick();
  INT ones = 0;
  for (INT s = 0; s < sSize * k; s++)
    for (INT x = 0; x < fSize * k; x++) {
      CARD v = S::Get(want->layers[0], {s / k, x / k});
      CARD th = S::Get(brick.sampleMap, {s % 4, x % 4});
      ASSERT_EQ(S::Get(bitmap, {s, x}), v <= th ? 1u : 0u) << s << "," << x;
      ones += v <= th;
    }
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, sSize * fSize * k * k);
}
