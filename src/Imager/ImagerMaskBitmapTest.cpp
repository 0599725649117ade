// The standard works' MaskBitmap on one-bit pages: the integral route
// against netpbm's pamflip, the character and general routes of magnified
// bitmaps, the special-scale list and the raw-bitmap procedure.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ImagerFastBits.h"
#include "ImagerFontTestSupport.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSwitches.h"
#include "TestTempDir.h"

namespace {

namespace MC = ImagerMaskCache;
namespace S = ImagerSample;
namespace T = ImagerTransformation;
using ImagerDevice::Device;

using Grid = std::vector<std::vector<int>>;

// A given seed yields the same pixels in each run, because the C++ standard fixes the output of
// mt19937. About one pixel in three is set. There must be at least one row, since MapOf and
// Pamflip read g[0].
Grid RandomGrid(int rows, int cols, unsigned seed) {
  std::mt19937 g(seed);
  Grid r(rows, std::vector<int>(cols));
  for (auto &row : r)
    for (int &v : row) v = int(g() % 3 == 0);
  return r;
}

S::SampleMap MapOf(const Grid &g, SFVec min) {
  S::SampleMap m = S::NewSampleMap({min, {min.s + INT(g.size()), min.f + INT(g[0].size())}}, 1);
  S::Clear(m);
  for (size_t s = 0; s < g.size(); s++)
    for (size_t f = 0; f < g[0].size(); f++)
      if (g[s][f]) S::Put(m, {min.s + INT(s), min.f + INT(f)}, 1);
  return m;
}

// Indexes count from the box's own corner, so the result starts at [0][0] wherever the map lies.
Grid GridOf(S::SampleMap m) {
  const SFVec n = SF::Size(m->box);
  Grid g(n.s, std::vector<int>(n.f));
  for (INT s = 0; s < n.s; s++)
    for (INT f = 0; f < n.f; f++) g[s][f] = int(S::Get(m, {m->box.min.s + s, m->box.min.f + f}));
  return g;
}

// pamflip of the grid as a PBM.
Grid Pamflip(const Grid &g, const char *how) {
  TestTemp::File in("maskbitmap");
  FILE *f = fdopen(in.ReleaseFd(), "w");
  fprintf(f, "P1\n%zu %zu\n", g[0].size(), g.size());
  for (auto &row : g) {
    for (int v : row) fprintf(f, "%d ", v);
    fprintf(f, "\n");
  }
  // Closing flushes the buffered text, so the command started below reads the whole bitmap.
  fclose(f);
  std::string cmd = std::string("pamflip ") + how + " " + in.path() + " | pnmtoplainpnm";
  FILE *p = popen(cmd.c_str(), "r");
  Grid out;
  if (p == nullptr) return out;
  char magic[3] = {};
  int w = 0, h = 0;
  // Without pamflip popen can still succeed, since the shell itself starts; the header read then
  // fails and the empty grid tells the caller to skip. Pixels are read with %1d because plain PBM
  // digits may stand without spaces between them, and a missing one becomes -1, which no expected
  // grid contains.
  if (fscanf(p, "%2s %d %d", magic, &w, &h) == 3) {
    out.assign(h, std::vector<int>(w));
    for (auto &row : out)
      for (int &v : row)
        if (fscanf(p, "%1d", &v) != 1) v = -1;
  }
  pclose(p);
  return out;
}

// A one-bit page whose device may drop boxesAnyOrder.
bool keepOrder = false;
ImagerDevice::DeviceClass oneBit = nullptr;
// The flag is cleared after the real SetColor has run, so whatever that call leaves in the flags,
// the device asks for ordered boxes while keepOrder is set.
void OrderedSetColor(Device d, REF color, T::Transformation m) {
  oneBit->SetColor(d, color, m);
  if (keepOrder) d->state->flags &= uint8_t(~ImagerDevice::boxesAnyOrder);
}

struct Page {
  S::SampleMap map;
  Imager::Context c;
};
Page MakePage(INT s, INT f, MC::MaskCache cache = nullptr) {
  Page p;
  p.map = S::NewSampleMap({{0, 0}, {s, f}}, 1);
  S::Clear(p.map);
  p.c = ImagerRasterOneBit::Create(p.map, {300, 300}, true, cache);
  Device d = ImagerRaster::GetDevice(p.c);
  oneBit = d->klass;
  // The class record is copied before its SetColor is replaced. Patching it in place would also
  // change the record oneBit points to, and OrderedSetColor would call itself without end.
  ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  *k = *d->klass;
  k->SetColor = ZM::ProcOf<&OrderedSetColor>();
  d->klass = k;
  return p;
}

// Calls the works procedure directly on the page's device, so m maps bitmap coordinates to device
// pixels with nothing else applied.
void MaskBitmap(Page &p, S::SampleMap bitmap, T::Transformation m) {
  ImagerRaster::DoWithDevice(p.c, ImagerSample::kEverything, [&](Device d, ImagerDevice::DeviceClipper *) {
    d->works->MaskBitmap(d, bitmap, m);
  });
}

TEST(StandardMaskBitmap, ATranslationLandsAtTheRoundedOffset) {
  const Grid g = RandomGrid(20, 30, 1);
  Page p = MakePage(60, 60);
  MaskBitmap(p, MapOf(g, {5, 10}), T::Translate(VEC{10.4f, -3.6f}));
  const Grid out = GridOf(p.map);
  for (int s = 0; s < 60; s++)
    for (int f = 0; f < 60; f++) {
      // The bitmap's corner (5, 10) moves by (10.4, -3.6) to (15.4, 6.4), which rounds to (15, 6).
      const int bs = s - 15, bf = f - 6;
      const int want = bs >= 0 && bs < 20 && bf >= 0 && bf < 30 ? g[bs][bf] : 0;
      ASSERT_EQ(out[s][f], want) << s << "," << f;
    }
}

TEST(StandardMaskBitmap, QuarterTurnsEqualPamflip) {
  const int H = 37, W = 53;
  const Grid g = RandomGrid(H, W, 2);
  // The six numbers give s' = a*s + b*f + c and f' = d*s + e*f + f. For -cw the top left source
  // pixel covers s' from 0 to 1 and f' from 36 to 37, the top right pixel of a page 53 lines high
  // and 37 wide.
  struct Case {
    const char *how;
    REAL a, b, c, d, e, f;
  } cases[] = {
      {"-cw", 0, 1, 0, -1, 0, REAL(H)},
      {"-ccw", 0, -1, REAL(W), 1, 0, 0},
      {"-r180", -1, 0, REAL(H), 0, -1, REAL(W)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    const Grid want = Pamflip(g, c.how);
    if (want.empty()) GTEST_SKIP() << "no pamflip";
    Page p = MakePage(INT(want.size()), INT(want[0].size()));
    MaskBitmap(p, MapOf(g, {0, 0}), T::Create(c.a, c.b, c.c, c.d, c.e, c.f));
    EXPECT_EQ(GridOf(p.map), want);
  }
}

// Pixels that differ from the device pixels whose centres lie inside a set
// source pixel scaled by k.
long DiffersFromScaled(const Grid &out, const Grid &g, REAL k, long *black) {
  long differ = 0;
  *black = 0;
  for (size_t s = 0; s < out.size(); s++)
    for (size_t f = 0; f < out[0].size(); f++) {
      const int bs = int((REAL(s) + 0.5f) / k), bf = int((REAL(f) + 0.5f) / k);
      const int want = bs < int(g.size()) && bf < int(g[0].size()) ? g[bs][bf] : 0;
      *black += want;
      differ += out[s][f] != want;
    }
  return differ;
}

TEST(StandardMaskBitmap, MagnifiedBitmapsTakeTheCharacterOrTheGeneralRoute) {
  const Grid g = RandomGrid(24, 40, 3);
  S::SampleMap bitmap = MapOf(g, {0, 0});
  struct Case {
    REAL scale;
    REAL switchover;  // 0: the default
    bool characters;
  } cases[] = {{2.0f, 0, true}, {1.2f, 0, false}, {2.0f, 3.0f, false}};
  // The switch table is shared by the whole process, so the saved value is put back right after
  // the drawing, before the checks.
  REF saved = ImagerSwitches::values[12];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scale);
    MC::MaskCache cache = MC::Create(MC::DefaultParameters());
    keepOrder = true;
    Page p = MakePage(100, 100, cache);
    if (c.switchover != 0) {
      REAL *v = ZM::New<REAL>();
      *v = c.switchover;
      ImagerSwitches::values[12] = v;
    }
    MaskBitmap(p, bitmap, T::Scale(c.scale));
    ImagerSwitches::values[12] = saved;
    keepOrder = false;
    // Each case starts with an empty cache, so a mask in it afterwards shows that the character
    // route was taken.
    EXPECT_EQ(MC::Size(cache) > 0, c.characters);
    long black = 0;
    const long differ = DiffersFromScaled(GridOf(p.map), g, c.scale, &black);
    // Guards against a comparison of blank pages: about 320 of the 960 source pixels are set, and
    // magnification only raises that number on the page.
    EXPECT_GT(black, 300);
    // Both routes give every source pixel the device pixels whose centres
    // it covers.
    EXPECT_EQ(differ, 0) << " of " << black;
  }
}

TEST(StandardMaskBitmap, SpecialScalesComeFirstAndAreKeptByKey) {
  // Static, so that the lambdas below can count without a capture; a lambda with captures would
  // not convert to a plain procedure.
  static int calls[2];
  calls[0] = calls[1] = 0;
  REAL *k1 = ZM::New<REAL>();
  REAL *k2 = ZM::New<REAL>();
  auto count = [](ImagerFastBits::SpecialScale l) {
    int n = 0;
    for (; l != nullptr; l = l->next) n++;
    return n;
  };
  ImagerFastBits::SpecialScaleProc takes = [](Device, S::SampleMap, T::Transformation, REF) -> BOOL {
    calls[0]++;
    return true;
  };
  ImagerFastBits::SpecialScaleProc declines = [](Device, S::SampleMap, T::Transformation, REF) -> BOOL {
    calls[1]++;
    return false;
  };
  ImagerFastBits::AddSpecialScale(k1, takes, nullptr);
  // Adding under a key already present replaces its entry, so the count stays 1.
  ImagerFastBits::AddSpecialScale(k1, takes, nullptr);
  EXPECT_EQ(count(ImagerFastBits::GetSpecialScale()), 1);
  ImagerFastBits::AddSpecialScale(k2, declines, nullptr);
  EXPECT_EQ(count(ImagerFastBits::GetSpecialScale()), 2);
  Page p = MakePage(20, 20);
  MaskBitmap(p, MapOf(RandomGrid(4, 4, 4), {0, 0}), T::Scale(1));
  // One call each proves the order: had the accepting procedure been asked first, its true would
  // have ended the search and the declining one would have had no call.
  EXPECT_EQ(calls[1], 1);  // the newest first
  EXPECT_EQ(calls[0], 1);
  // The accepting procedure draws nothing, so a blank page shows that no built-in route ran after
  // it.
  EXPECT_EQ(S::IsAll(p.map, p.map->box, 0), true);
  ImagerFastBits::AddSpecialScale(k1, nullptr, nullptr);
  EXPECT_EQ(count(ImagerFastBits::GetSpecialScale()), 1);
  // A NIL key leaves the list empty, so later tests do not meet these procedures.
  ImagerFastBits::AddSpecialScale(nullptr, nullptr, nullptr);
  EXPECT_EQ(ImagerFastBits::GetSpecialScale(), nullptr);
  EXPECT_EQ(ImagerMaskBitmapAdjust::GetMaskBitmapAdjust(nullptr), nullptr);
}

std::vector<SFBox> received;
void RecordBoxes(Device, SFBox, ImagerSample::BoxGenerator boxes) {
  boxes([](SFBox b) { received.push_back(b); });
}

TEST(DeviceProcs, RawBitmapsOutOfOrderGoThroughAPolygonWhenTheDeviceNeedsOrder) {
  ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->MaskBoxes = ZM::ProcOf<&RecordBoxes>();
  Device d = ImagerDevice::MakeDevice(
      k, ImagerDevice::MakeDeviceParm(k, 100, 100, 13, VEC{72, 72}, 1, nullptr, nullptr, nullptr),
      nullptr, nullptr);
  // Two all-ones 2 x 8 bitmaps, one word per line.
  S::Word *bits = ZM::NewUntraced<S::Word>(2);
  bits[0] = bits[1] = 0xFFFFFFFFu;
  S::RawBitmapRep low{{{10, 0}, {12, 8}}, 32, bits, nullptr, nullptr};
  S::RawBitmapRep high{{{2, 20}, {4, 28}}, 32, bits, nullptr, nullptr};
  for (bool boxesAnyOrder : {false, true}) {
    SCOPED_TRACE(boxesAnyOrder);
    d->state->flags = boxesAnyOrder ? ImagerDevice::boxesAnyOrder : 0;
    low.next = &high;  // decreasing s
    high.next = nullptr;
    received.clear();
    ImagerDeviceProcs::DMaskRawBitmaps(d, &low);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].min.s, boxesAnyOrder ? 10 : 2);
    long area = 0;
    for (const SFBox &b : received) area += long(SF::SizeS(b)) * SF::SizeF(b);
    // Two bitmaps of 2 x 8 pixels, each pixel delivered once.
    EXPECT_EQ(area, 32);
    high.next = &low;  // increasing s: as given
    low.next = nullptr;
    received.clear();
    ImagerDeviceProcs::DMaskRawBitmaps(d, &high);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().min.s, 2);
    EXPECT_TRUE(SF::Eq(received.back().max, {12, 8}));
  }
}

}  // namespace
