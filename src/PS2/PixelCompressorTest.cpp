// The band pixel compressor: command bytes of the edge cases (prefixes of
// long runs, copies from the line above, cached colours, replicated groups,
// the rotation window), random bands through Compress, CheckBand and Expand
// back to themselves, CheckBand's refusals, a stream cut in a prefix, and
// the frequency table's heap order.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PS2TestRoot.h"
#include "PixelCompressor.h"

namespace {

namespace PC = PixelCompressor;
// Handed to each compressor as its skip colour. A run of it costs command bytes but no entry in
// the pixel array, which is why the "17 skips" case expects empty pixels.
constexpr CARD kSkip = 0xFFFFFFFFu;

struct Result {
  std::vector<int> cmd;
  std::vector<CARD> pixels;
};

// Compressing, checking and expanding each start from a fresh compressor. All must get the same
// pitch, window and cache seed, or a command naming a cache entry or the line above would read
// back as another colour.
PC::Compressor Make(INT pitch, INT first = 0, INT last = 7) {
  PC::Compressor c = PC::NewCompressor();
  c->skip = kSkip;
  c->srcPitch = c->dstPitch = pitch;
  c->first = first;
  c->last = last;
  c->next = first;
  // Entries 0 to 7 hold 0x1000 to 0x1007, so a band can hit the cache with its first pixel. Five
  // pixels of 0x1003 become 0x34: entry 3 in the high digit, run length less one in the low digit.
  for (INT k = 0; k < 8; k++) c->cache[k] = 0x1000u + CARD(k);
  return c;
}

Result Compress(const std::vector<CARD> &band, INT pitch, INT first = 0, INT last = 7) {
  PC::Compressor c = Make(pitch, first, last);
  c->src = PC::NewPixelArray(INT(band.size()));
  c->src->count = INT(band.size());
  for (size_t i = 0; i < band.size(); i++) c->src->pixels[i] = band[i];
  c->dst = PC::NewPixelArray(INT(band.size()) + 1);
  c->cmd = PC::NewByteArray(2 * INT(band.size()) + 16);
  PC::Compress(c);
  Result r;
  for (INT i = 0; i < c->cmd->length; i++) r.cmd.push_back(c->cmd->bytes[i]);
  for (INT i = 0; i < c->dst->count; i++) r.pixels.push_back(c->dst->pixels[i]);
  // The band checks against what it was made from.
  PC::Compressor k = Make(pitch, first, last);
  // The check gets the finished arrays and the offsets Compress reached, but its cache and window
  // come new from Make, because the commands have to be replayed from their initial state.
  k->src = c->src;
  k->srcOff = c->srcOff;
  k->dst = c->dst;
  k->dstOff = c->dstOff;
  k->cmd = c->cmd;
  PC::CheckBand(k);
  return r;
}

// The arrays swap roles here: src holds the packed colours and dst receives the band of n pixels.
std::vector<CARD> Expand(const Result &r, size_t n, INT pitch, INT first = 0, INT last = 7) {
  PC::Compressor c = Make(pitch, first, last);
  c->cmd = PC::NewByteArray(INT(r.cmd.size()));
  c->cmd->length = INT(r.cmd.size());
  for (size_t i = 0; i < r.cmd.size(); i++) c->cmd->bytes[i] = uint8_t(r.cmd[i]);
  c->src = PC::NewPixelArray(INT(r.pixels.size()));
  c->src->count = INT(r.pixels.size());
  for (size_t i = 0; i < r.pixels.size(); i++) c->src->pixels[i] = r.pixels[i];
  c->dst = PC::NewPixelArray(INT(n));
  c->dst->count = INT(n);
  // Prefilled with the skip colour, so a pixel that a skip command passes over still compares
  // equal to the band.
  for (size_t i = 0; i < n; i++) c->dst->pixels[i] = kSkip;
  PC::Expand(c);
  // The flag is set when the stream ends inside a prefix, so a complete stream must leave it clear
  // and also fill exactly n pixels.
  EXPECT_FALSE(c->flag);
  EXPECT_EQ(INT(n), c->dstOff);
  return std::vector<CARD>(c->dst->pixels, c->dst->pixels + n);
}

std::vector<CARD> Repeat(CARD p, size_t n) { return std::vector<CARD>(n, p); }
std::vector<CARD> Cat(std::initializer_list<std::vector<CARD>> parts) {
  std::vector<CARD> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PixelCompressor, CommandBytes) {
  struct Case {
    const char *what;
    std::vector<CARD> band;
    INT pitch;
    std::vector<int> cmd;
    std::vector<CARD> pixels;
  };
  // In the plain commands the low digit is the run less one: 0x8 skips, 0xA fills with a new
  // colour, 0xB copies from the line above, 0xC takes separate new colours. A 0xE prefix adds 16
  // per unit, so 0xE2 0xA7 is 2 * 16 + 7 + 1 = 40. At 257 the count outgrows one digit and 0xF0
  // 0x10 supplies 16 * 16. 0xD2 before 0xC2 repeats each of three colours three times. Where the
  // cache and the line above both match, the copy (0xB0) wins.
  const std::vector<Case> cases = {
      {"17 skips", Repeat(kSkip, 17), 1000, {0xE1, 0x80}, {}},
      {"256 skips", Repeat(kSkip, 256), 1000, {0xEF, 0x8F}, {}},
      {"257 skips", Repeat(kSkip, 257), 1000, {0xF0, 0x10, 0x80}, {}},
      {"a new colour between skips", Cat({Repeat(kSkip, 2), {7}, Repeat(kSkip, 3)}), 1000, {0x81, 0xA0, 0x82}, {7}},
      {"a cached colour", Repeat(0x1003u, 5), 1000, {0x34}, {}},
      {"a repeated line", Cat({{1, 2, 3, 4}, {1, 2, 3, 4}}), 4, {0xC3, 0xB3}, {1, 2, 3, 4}},
      {"cache and above: copyP", Cat({{0x1002u, 5}, {0x1002u, 6}}), 2, {0x20, 0xA0, 0xB0, 0xA0}, {5, 6}},
      {"three colours repeated three times",
       Cat({Repeat(1, 3), Repeat(2, 3), Repeat(3, 3), Repeat(kSkip, 1)}), 1000, {0xD2, 0xC2, 0x80}, {1, 2, 3}},
      {"a long run of a new colour", Repeat(9, 40), 1000, {0xE2, 0xA7}, {9}},
  };
  for (const Case &c : cases) {
    const Result r = Compress(c.band, c.pitch);
    EXPECT_EQ(c.cmd, r.cmd) << c.what;
    EXPECT_EQ(c.pixels, r.pixels) << c.what;
    EXPECT_EQ(c.band, Expand(r, c.band.size(), c.pitch)) << c.what;
  }
}

// Colours 20 and 21 fill entries 2 and 3, then 22 evicts 20 from entry 2. The second run of 21 is
// still cached and gives 0x37, while 20 has to be sent again, so it appears twice in the pixels.
TEST(PixelCompressor, RotationWindow) {
  // With the window 2..3, new colours replace entries 2, 3, 2, 3; a colour
  // that fell out of the window comes back as a new fillS.
  const std::vector<CARD> band = Cat({Repeat(20, 8), Repeat(21, 8), Repeat(22, 8), Repeat(21, 8), Repeat(20, 8)});
  const Result r = Compress(band, 1000, 2, 3);
  EXPECT_EQ((std::vector<int>{0xA7, 0xA7, 0xA7, 0x37, 0xA7}), r.cmd);
  EXPECT_EQ((std::vector<CARD>{20, 21, 22, 20}), r.pixels);
  EXPECT_EQ(band, Expand(r, band.size(), 1000, 2, 3));
}

TEST(PixelCompressor, RandomBandsRoundTrip) {
  // The fixed seed makes a failing case number reproducible.
  std::mt19937 rng(85);
  for (int t = 0; t < 300; t++) {
    // A band has at most 40 * 6 = 240 pixels, so runs of 257 and more are left to the fixed cases.
    const INT pitch = 1 + INT(rng() % 40), lines = 1 + INT(rng() % 6);
    std::vector<CARD> band;
    const CARD palette[6] = {kSkip, 1, 2, 3, 0x1001u, CARD(rng())};
    for (INT i = 0; i < pitch * lines; i++) {
      // Three draws in ten copy the pixel above and three repeat the previous one. On the first
      // line, which has nothing above it, the copy draws fall through to the repeat.
      const unsigned k = rng() % 10;
      if (k < 3 && i >= pitch) band.push_back(band[size_t(i - pitch)]);
      else if (k < 6 && i > 0) band.push_back(band.back());
      else band.push_back(palette[rng() % 6]);
    }
    const Result r = Compress(band, pitch);
    ASSERT_EQ(band, Expand(r, band.size(), pitch)) << "case " << t;
  }
}

// The band compresses to a skip of 3 and a fill of 9, covering pixels 3 to 11. Changing pixel 5
// breaks the fill, and the message gives the offset just past the second command byte and the
// pixel where the run starts.
TEST(PixelCompressor, CheckBandRefusesAndExpandStopsInAPrefix) {
  const std::vector<CARD> band = Cat({Repeat(kSkip, 3), Repeat(5, 9)});
  PC::Compressor c = Make(1000);
  c->src = PC::NewPixelArray(12);
  c->src->count = 12;
  for (size_t i = 0; i < band.size(); i++) c->src->pixels[i] = band[i];
  c->dst = PC::NewPixelArray(13);
  c->cmd = PC::NewByteArray(40);
  PC::Compress(c);
  c->src->pixels[5] = 6;  // the band no longer matches its fillS run
  PC::Compressor k = Make(1000);
  k->src = c->src;
  k->srcOff = c->srcOff;
  k->dst = c->dst;
  k->dstOff = c->dstOff;
  k->cmd = c->cmd;
  std::string message;
  (void)ZM::Catch([&] { PC::CheckBand(k); },
                  [&](const ZM::Raised &r) {
                    // Another kind of error has no such arguments and is passed on. If nothing is
                    // raised, message stays empty and the comparison below fails.
                    if (const PC::ErrorArgs *a = r.ArgsOf(PC::CompressorError)) {
                      message = PS2Test::S(a->message);
                      return ZM::UnwindWith(1);
                    }
                    return ZM::Reject();
                  });
  EXPECT_EQ("CheckBand, fillS run inconsistent, cmdOff 2, srcOff 3, dstOff 0", message);
  // A stream that ends in a lone ext1 byte.
  PC::Compressor e = Make(1000);
  e->cmd = PC::NewByteArray(2);
  e->cmd->length = 2;
  e->cmd->bytes[0] = 0x82;
  e->cmd->bytes[1] = 0xF0;
  e->src = PC::NewPixelArray(1);
  e->dst = PC::NewPixelArray(8);
  PC::Expand(e);
  // The skip of 3 is carried out, then the offset stays at the prefix byte, index 1, instead of
  // moving past it.
  EXPECT_TRUE(e->flag);
  EXPECT_EQ(1, e->cmdOff);
  EXPECT_EQ(3, e->dstOff);
}

TEST(PixelCompressor, FrequencyHeap) {
  PC::PixelTable t = PC::NewPixelTable();
  // Four distinct pixels with counts 3, 2, 1 and 1, so two are singles. One value has its top bit
  // set.
  const CARD pixels[] = {5, 9, 5, 7, 5, 9, 0x80000000u};
  for (CARD p : pixels) PC::BumpCount(t, p, 1);
  EXPECT_EQ(4, t->entries);
  EXPECT_EQ(2, t->singles);
  EXPECT_EQ(3, PC::LookupCount(t, 5));
  EXPECT_EQ(-1, PC::LookupCode(t, 9));
  // A code can be given only to a pixel already counted: 9 is in the table, 11 is not.
  EXPECT_TRUE(PC::AssignCode(t, 9, 4));
  EXPECT_FALSE(PC::AssignCode(t, 11, 4));
  PC::SortHeapRep heap{};
  PC::PrepareSort(t, &heap);
  std::vector<INT> counts;
  // An entry with count 0 marks the empty heap. Counts come out in falling order; the order of the
  // two equal ones is not checked.
  for (;;) {
    PC::HeapEntry e = PC::RemoveNext(&heap);
    if (e.count == 0) break;
    counts.push_back(e.count);
    if (e.pixel == 9) {
      EXPECT_EQ(4, e.code);
    }
  }
  EXPECT_EQ((std::vector<INT>{3, 2, 1, 1}), counts);
}

}  // namespace
