// Form page files: the bytes the writer puts out for small pages (a NIL
// map, zero lines, highlight flags, pixel maps, split and raw blocks, a line
// too wide for the format), the reader's results for broken files and its
// modes and depths as tables, and mutated files against guarded pages.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "ByteCompress.h"
#include "FormPage.h"
#include "IO.h"
#include "Rope.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ImagerPixel::PixelMap;
using ImagerSample::SampleMap;

Rope::ROPE RopeOf(const Bytes &b) {
  Rope::ROPE r = Rope::FromCString("");
  for (size_t at = 0; at < b.size(); at += 30000) {
    size_t n = std::min(b.size() - at, size_t(30000));
    Rope::TEXT *t = Rope::NewText(INT(n));
    std::memcpy(t->text, b.data() + at, n);
    r = Rope::Concat(r, Rope::FromRefText(t));
  }
  return r;
}

Bytes Written(REF map, SampleMap mask = nullptr) {
  IO::STREAM out = IO::ROS();
  FormPage::WritePage(out, map, mask, SFBox{});
  Rope::ROPE r = IO::RopeFromROS(out);
  Bytes b(size_t(Rope::Length(r)));
  IO::STREAM in = IO::RIS(r);
  if (!b.empty()) IO::UnsafeGetBlock(in, {reinterpret_cast<char *>(b.data()), 0, INT(b.size())});
  return b;
}

INT Read(const Bytes &file, REF map, INT mode, BOOL tumble = false, SFBox box = SFBox{}) {
  return FormPage::ReadPage(IO::RIS(RopeOf(file)), map, mode, box, tumble);
}

CARD W(const Bytes &b, size_t at) { return CARD(b[at]) << 24 | CARD(b[at + 1]) << 16 | CARD(b[at + 2]) << 8 | b[at + 3]; }
void PutW(Bytes &b, size_t at, CARD w) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(w >> (24 - 8 * i));
}
std::vector<CARD> Words(const Bytes &b, size_t from, size_t n) {
  std::vector<CARD> w;
  for (size_t i = 0; i < n; i++) w.push_back(W(b, from + 4 * i));
  return w;
}

// Host memory for the pages of these tests, with guard words around each.
std::deque<std::vector<ImagerSample::Word>> stores;
constexpr size_t kGuard = 16;
constexpr ImagerSample::Word kGuardWord = 0xA5C3E1F7u;

SampleMap GuardedMap(INT lines, INT width, INT bps, ImagerSample::Word fill = 0) {
  const INT bpl = ImagerSample::BitsForSamples(width, bps);
  const size_t words = size_t(lines) * size_t(bpl / 32);
  stores.emplace_back(words + 2 * kGuard, kGuardWord);
  std::vector<ImagerSample::Word> &v = stores.back();
  std::fill(v.begin() + kGuard, v.end() - kGuard, fill);
  return ImagerSample::UnsafeNewSampleMap(SFBox{{0, 0}, {lines, width}}, bps, bpl, {v.data() + kGuard, 0}, nullptr,
                                          INT(words));
}
bool GuardsIntact() {
  for (const auto &v : stores)
    for (size_t i = 0; i < kGuard; i++)
      if (v[i] != kGuardWord || v[v.size() - 1 - i] != kGuardWord) return false;
  return true;
}

using Rows = std::vector<std::vector<CARD>>;
SampleMap MapOf(INT bps, const Rows &rows) {
  SampleMap m = GuardedMap(INT(rows.size()), INT(rows[0].size()), bps);
  for (INT s = 0; s < INT(rows.size()); s++)
    for (INT f = 0; f < INT(rows[0].size()); f++) ImagerSample::Put(m, {s, f}, rows[size_t(s)][size_t(f)]);
  return m;
}
Rows RowsOf(SampleMap m) {
  Rows r(size_t(SF::SizeS(m->box)), std::vector<CARD>(size_t(SF::SizeF(m->box))));
  for (INT s = 0; s < INT(r.size()); s++)
    for (INT f = 0; f < INT(r[0].size()); f++) r[size_t(s)][size_t(f)] = ImagerSample::Get(m, {s, f});
  return r;
}

Bytes StorageBytes(SampleMap m) {
  const size_t n = size_t(SF::SizeS(m->box)) * size_t(m->bitsPerLine / 8);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(m->base.word);
  return Bytes(p, p + n);
}

// The blocks after the header: {raw, stored} of each, the end block last.
std::vector<std::pair<CARD, CARD>> Blocks(const Bytes &f, size_t from = 28) {
  std::vector<std::pair<CARD, CARD>> out;
  for (size_t at = from; at + 12 <= f.size();) {
    EXPECT_EQ(CARD(FormPage::kTag), W(f, at));
    out.push_back({W(f, at + 4), W(f, at + 8)});
    at += 12 + W(f, at + 8);
  }
  return out;
}

TEST(FormPageWrite, SmallFiles) {
  // A NIL map: the magic, six zero words and the end block.
  Bytes nil = Written(nullptr);
  ASSERT_EQ(40u, nil.size());
  EXPECT_EQ((std::vector<CARD>{20000608, 0, 0, 0, 0, 0, 0, 200006080, 0, 0}), Words(nil, 0, 10));

  // 100 zero lines of 32 bytes: one block 80 84 02.
  Bytes zero = Written(GuardedMap(100, 256, 1));
  ASSERT_EQ(28u + 12 + 3 + 12, zero.size());
  EXPECT_EQ((std::vector<CARD>{20000608, 32, 0, 3200, 256, 100, 0x101, 200006080, 3200, 3}), Words(zero, 0, 10));
  EXPECT_EQ((Bytes{0x80, 0x84, 0x02}), Bytes(zero.begin() + 40, zero.begin() + 43));
  EXPECT_EQ((std::vector<CARD>{200006080, 0, 0}), Words(zero, 43, 3));

  // Highlight pages: hc always, aT only with a sample of 3.
  struct {
    const char *name;
    CARD sample;
    CARD flags;
  } hc[] = {{"samples 0 1 2", 2, FormPage::kFlagHC | 0x102}, {"one sample of 3", 3, FormPage::kFlagHC | FormPage::kFlagAT | 0x102}};
  for (auto &c : hc) {
    SampleMap m = MapOf(2, Rows(20, std::vector<CARD>(40, 1)));
    ImagerSample::Put(m, {19, 39}, c.sample);
    EXPECT_EQ(c.flags, W(Written(m), 24)) << c.name;
  }

  // Pixel maps: four planes with a mask interleave by line, three follow
  // one another.
  SampleMap p[4];
  for (SampleMap &s : p) s = GuardedMap(10, 16, 8);
  Bytes four = Written(ImagerPixel::MakePixelMap(p[0], p[1], p[2], p[3]), GuardedMap(10, 16, 1));
  EXPECT_EQ(FormPage::kFlagMasked | (2u << 27) | 0x408, W(four, 24));
  EXPECT_EQ(16u, W(four, 4));
  EXPECT_EQ(1u, W(four, 8));
  EXPECT_EQ(16u * 10 * 4, W(four, 12));
  Bytes three = Written(ImagerPixel::MakePixelMap(p[0], p[1], p[2]));
  EXPECT_EQ((3u << 27) | 0x308, W(three, 24));
  EXPECT_EQ(4u, Blocks(three).size());  // a block per plane, the end block
}

TEST(FormPageWrite, BlocksOfWholeLines) {
  std::mt19937 rng(3);
  // Noise does not compress: the first chunk of 800 lines is cut until its
  // bytes fit in half a band.
  SampleMap noise = GuardedMap(1000, 4096, 1);
  for (INT s = 0; s < 1000; s++)
    for (INT f = 0; f < 4096; f += 32) ImagerSample::Put(noise, {s, f}, rng() & 1);
  uint32_t *w = noise->base.word;
  for (INT i = 0; i < 1000 * 128; i++) w[i] = rng();
  Bytes file = Written(noise);
  auto blocks = Blocks(file);
  ASSERT_GT(blocks.size(), 2u);
  CARD total = 0;
  for (size_t i = 0; i + 1 < blocks.size(); i++) {
    EXPECT_EQ(0u, blocks[i].first % 512) << i;
    EXPECT_LE(blocks[i].second, 409600u) << i;
    total += blocks[i].first;
  }
  EXPECT_EQ(512000u, total);
  SampleMap back = GuardedMap(1000, 4096, 1, 0xFFFFFFFFu);
  EXPECT_EQ(0, Read(file, back, FormPage::kImage));
  EXPECT_EQ(StorageBytes(noise), StorageBytes(back));

  // Four planes of noise: the interleaved block is stored raw.
  SampleMap p[4];
  for (SampleMap &s : p) {
    s = GuardedMap(30, 64, 8);
    for (INT i = 0; i < 30 * 16; i++) s->base.word[i] = rng();
  }
  PixelMap pm = ImagerPixel::MakePixelMap(p[0], p[1], p[2], p[3]);
  Bytes inter = Written(pm);
  auto ib = Blocks(inter);
  ASSERT_EQ(2u, ib.size());
  EXPECT_EQ(ib[0].first, ib[0].second);
  EXPECT_EQ(30u * 4 * 64, ib[0].first);
  SampleMap q[4];
  for (SampleMap &s : q) s = GuardedMap(30, 64, 8);
  EXPECT_EQ(0, Read(inter, ImagerPixel::MakePixelMap(q[0], q[1], q[2], q[3]), FormPage::kImage));
  for (INT k = 0; k < 4; k++) EXPECT_EQ(StorageBytes(p[k]), StorageBytes(q[k])) << k;
  EXPECT_TRUE(GuardsIntact());
}

// A line longer than half a band cannot be written: an error, and no
// block, not an end block after end block.
TEST(FormPageWrite, LineTooWide) {
  SampleMap wide = GuardedMap(2, 8 * 409604, 1);
  for (INT i = 0; i < 2 * 409604 / 4; i++) wide->base.word[i] = CARD(i) * 2654435761u;
  IO::STREAM out = IO::ROS();
  EXPECT_TRUE(ZM::Catches(FormPage::Error, [&] { FormPage::WritePage(out, wide, nullptr, SFBox{}); }));
  EXPECT_EQ(28, Rope::Length(IO::RopeFromROS(out)));
}

TEST(FormPageWrite, Peek) {
  // A halftone that repeats every 6 lines (and not every line).
  SampleMap tone = GuardedMap(200, 1024, 1);
  uint8_t *b = reinterpret_cast<uint8_t *>(tone->base.word);
  for (INT s = 0; s < 200; s++)
    for (INT x = 0; x < 128; x++) b[s * 128 + x] = uint8_t(0x11 * (s % 6 + 1) + x % 3);
  EXPECT_EQ(6u * 128, W(Written(tone), 8));
  // Too few lines, too narrow lines, or noise: none.
  std::mt19937 rng(5);
  SampleMap noise = GuardedMap(200, 1024, 1);
  for (INT i = 0; i < 200 * 32; i++) noise->base.word[i] = rng();
  struct {
    const char *name;
    SampleMap m;
  } none[] = {{"50 lines", GuardedMap(50, 1024, 1, 0x12345678u)},
              {"14-byte lines", GuardedMap(200, 112, 1, 0x12345678u)},
              {"noise", noise}};
  for (auto &c : none) EXPECT_EQ(0u, W(Written(c.m), 8)) << c.name;
}

// Broken and mismatched files: the result and the page left as it was.
TEST(FormPageRead, Results) {
  SampleMap src = MapOf(1, Rows(10, std::vector<CARD>(64, 1)));
  const Bytes good = Written(src);
  struct Case {
    const char *name;
    Bytes file;
    INT result;
  };
  auto with = [&](size_t at, CARD w) {
    Bytes b = good;
    PutW(b, at, w);
    return b;
  };
  std::vector<Case> cases = {
      {"header only", Bytes(good.begin(), good.begin() + 28), 3},
      {"short header", Bytes(good.begin(), good.begin() + 27), 3},
      {"block cut short", Bytes(good.begin(), good.end() - 14), 3},
      {"bad magic", with(0, 20000609), 1},
      {"bad tag", with(28, 1), 1},
      {"bpl not a multiple of 4", with(4, 6), 2},
      {"bpl 0", with(4, 0), 2},
      {"negative bpl", with(4, 0xFFFFFFF8u), 2},
      {"bpl past half a band", with(4, 0x23000000u), 2},
      {"file depth 9", with(24, 0x109), 2},
      {"stored length 409601", with(36, 409601), 4},
      {"raw length 409601", with(32, 409601), 4},
      {"raw length not whole lines", with(32, 7), 4},
      {"the old magic", with(0, 19931115), 0},
  };
  for (const Case &c : cases) {
    SampleMap page = MapOf(1, Rows(10, std::vector<CARD>(64, 0)));
    EXPECT_EQ(c.result, Read(c.file, page, FormPage::kImage)) << c.name;
    if (c.result != 0) {
      EXPECT_EQ(Rows(10, std::vector<CARD>(64, 0)), RowsOf(page)) << c.name;
    }
  }
  // An end block before the page is full: read, the other lines unchanged.
  SampleMap tall = MapOf(1, Rows(20, std::vector<CARD>(64, 0)));
  EXPECT_EQ(0, Read(good, tall, FormPage::kImage));
  Rows want(20, std::vector<CARD>(64, 0));
  for (INT s = 0; s < 10; s++) want[size_t(s)] = std::vector<CARD>(64, 1);
  EXPECT_EQ(want, RowsOf(tall));
  // Nothing to read into.
  EXPECT_EQ(0, Read(good, nullptr, FormPage::kImage));

  // Pixel maps: plane counts, interleaved modes and tumble.
  SampleMap p[4];
  for (SampleMap &s : p) s = GuardedMap(8, 32, 8, 0x01020304u);
  const Bytes inter = Written(ImagerPixel::MakePixelMap(p[0], p[1], p[2], p[3]));
  EXPECT_EQ(2, Read(inter, ImagerPixel::MakePixelMap(p[0], p[1], p[2]), FormPage::kImage));
  EXPECT_EQ(4, Read(inter, ImagerPixel::MakePixelMap(p[0], p[1], p[2], p[3]), FormPage::kMaskAnd));
  EXPECT_EQ(4, Read(inter, ImagerPixel::MakePixelMap(p[0], p[1], p[2], p[3]), FormPage::kImage, true));
  EXPECT_EQ(0, Read(inter, ImagerPixel::MakePixelMap(p[0], p[1], p[2], p[3]), FormPage::kMaskOr));
  EXPECT_TRUE(GuardsIntact());
}

// The modes and depths: form samples combined with page samples.
TEST(FormPageRead, ModesAndDepths) {
  struct Case {
    const char *name;
    INT formBps, pageBps, mode;
    std::vector<CARD> form, page, result;
  } cases[] = {
      {"1 bit image", 1, 1, 0, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}},
      {"1 bit maskOr", 1, 1, 1, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}},
      {"1 bit maskAnd", 1, 1, 2, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 1}},
      {"1 bit under", 1, 1, 3, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}},
      {"2 bit image, 3 transparent", 2, 2, 0, {0, 1, 2, 3, 3, 3, 3, 3}, {2, 2, 1, 1, 0, 1, 2, 3}, {0, 1, 2, 1, 0, 1, 2, 3}},
      {"2 bit maskOr paints 1 and 2", 2, 2, 1, {0, 1, 2, 3}, {2, 2, 1, 1}, {2, 1, 2, 1}},
      {"2 bit maskAnd as maskOr", 2, 2, 2, {0, 1, 2, 3}, {2, 2, 1, 1}, {2, 1, 2, 1}},
      {"2 bit under", 2, 2, 3, {1, 2, 1, 0}, {0, 0, 2, 0}, {1, 2, 2, 0}},
      {"2 bit form, 1 bit page, maskAnd", 2, 1, 2, {0, 1, 2, 3}, {1, 1, 1, 1}, {0, 1, 1, 1}},
      {"2 bit form, 1 bit page, maskOr", 2, 1, 1, {0, 1, 2, 3}, {0, 0, 0, 0}, {0, 1, 1, 0}},
      {"1 bit form, 2 bit page, image", 1, 2, 0, {0, 1, 1, 0}, {3, 3, 3, 3}, {0, 2, 2, 0}},
      {"8 bit image", 8, 8, 0, {0, 7, 200, 255}, {1, 1, 1, 1}, {0, 7, 200, 255}},
      {"8 bit under, blank 0", 8, 8, 3, {5, 6, 7, 8}, {0, 9, 0, 9}, {5, 9, 7, 9}},
  };
  for (const Case &c : cases) {
    // The samples repeated over a line of 64 and 3 lines.
    auto rows = [](const std::vector<CARD> &v) {
      std::vector<CARD> line;
      while (line.size() < 64) line.insert(line.end(), v.begin(), v.end());
      line.resize(64);
      return Rows(3, line);
    };
    SampleMap form = MapOf(c.formBps, rows(c.form)), page = MapOf(c.pageBps, rows(c.page));
    EXPECT_EQ(0, Read(Written(form), page, c.mode)) << c.name;
    EXPECT_EQ(rows(c.result), RowsOf(page)) << c.name;
  }
  // Unsupported: under on a 2-bit page from a 1-bit file; a 4-bit page.
  EXPECT_EQ(2, Read(Written(MapOf(1, Rows(2, std::vector<CARD>(32, 1)))), MapOf(2, Rows(2, std::vector<CARD>(32, 0))), 3));
  EXPECT_EQ(4, Read(Written(MapOf(4, Rows(2, std::vector<CARD>(32, 1)))), MapOf(4, Rows(2, std::vector<CARD>(32, 0))), 0));

  // Eight bits, three separations, under: only bytes of 255 are filled.
  SampleMap f[3], g[3];
  for (INT k = 0; k < 3; k++) {
    f[k] = MapOf(8, Rows(2, std::vector<CARD>{10, 20, 30, 40}));
    g[k] = MapOf(8, Rows(2, std::vector<CARD>{255, 1, 255, 255}));
  }
  EXPECT_EQ(0, Read(Written(ImagerPixel::MakePixelMap(f[0], f[1], f[2])), ImagerPixel::MakePixelMap(g[0], g[1], g[2]), 3));
  for (INT k = 0; k < 3; k++) EXPECT_EQ(Rows(2, (std::vector<CARD>{10, 1, 30, 40})), RowsOf(g[k])) << k;

  // Tumble: the form turned by 180 degrees within the page's width.
  for (INT bps : {1, 2, 8}) {
    Rows in = {{1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 1}}, out = {{1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}};
    SampleMap page = MapOf(bps, Rows(2, std::vector<CARD>(6, 0)));
    EXPECT_EQ(0, Read(Written(MapOf(bps, in)), page, 0, true, page->box)) << bps;
    EXPECT_EQ(out, RowsOf(page)) << bps;
  }
  EXPECT_TRUE(GuardsIntact());
}

// Mutated files (cut, header and block words flipped, bpl 0, huge lengths,
// bytes changed) into pages of every kind, every mode, with and without
// tumble: a result, and nothing written outside the page.
TEST(FormPageRead, MutatedFiles) {
  std::mt19937 rng(1234);
  auto fill = [&](SampleMap m) {
    for (INT i = 0, n = SF::SizeS(m->box) * m->bitsPerLine / 32; i < n; i++) m->base.word[i] = rng() & rng();
    return m;
  };
  SampleMap l[4];
  for (SampleMap &s : l) s = fill(GuardedMap(24, 40, 8));
  std::vector<Bytes> seeds = {
      Written(fill(GuardedMap(40, 200, 1))),
      Written(fill(MapOf(2, Rows(30, std::vector<CARD>(70, 3))))),
      Written(fill(GuardedMap(30, 70, 2))),
      Written(ImagerPixel::MakePixelMap(l[0], l[1], l[2])),
      Written(ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3]), fill(GuardedMap(24, 40, 1))),
  };
  auto dest = [&](INT k) -> REF {
    switch (k) {
      case 0: return GuardedMap(33, 150, 1);
      case 1: return GuardedMap(20, 90, 2);
      case 2: return GuardedMap(17, 36, 8);
      case 3: return ImagerPixel::MakePixelMap(GuardedMap(24, 40, 8), GuardedMap(24, 40, 8), GuardedMap(24, 40, 8));
      default:
        return ImagerPixel::MakePixelMap(GuardedMap(20, 48, 8), GuardedMap(20, 48, 8), GuardedMap(20, 48, 8),
                                         GuardedMap(20, 48, 8));
    }
  };
  INT counts[5] = {};
  for (INT n = 0; n < 10000; n++) {
    if (n % 500 == 0) stores.clear();
    Bytes f = seeds[size_t(rng() % seeds.size())];
    for (INT k = 0, m = 1 + INT(rng() % 3); k < m; k++) {
      const CARD huge[] = {0, 1, 409600, 409601, 819200, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, CARD(rng())};
      switch (rng() % 6) {
        case 0: f.resize(size_t(rng() % (f.size() + 1))); break;
        case 1: if (f.size() >= 28) PutW(f, 4 * (rng() % 7), rng()); break;
        case 2: if (f.size() >= 28) PutW(f, 4, 0); break;
        case 3: if (f.size() >= 40) PutW(f, 28 + 4 * (1 + rng() % 2), huge[rng() % 9]); break;
        case 4: if (!f.empty()) f[rng() % f.size()] ^= uint8_t(1u << (rng() % 8)); break;
        default: if (f.size() >= 28) PutW(f, 24, rng() & 0xF80003FFu); break;
      }
    }
    const INT r = Read(f, dest(INT(rng() % 5)), INT(rng() % 4), rng() & 1, SFBox{{0, 0}, {INT(rng() % 40), INT(rng() % 300)}});
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 4);
    counts[r]++;
    ASSERT_TRUE(GuardsIntact()) << n;
  }
  for (INT r = 0; r < 5; r++) EXPECT_GT(counts[r], 0) << r;
}

}  // namespace
