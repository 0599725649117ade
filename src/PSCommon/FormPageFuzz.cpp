// libFuzzer target of the form page reader: the first byte chooses the
// destination (a one-, two- or eight-bit page, a pixel map of three or four
// eight-bit planes), the mode and tumble; the rest is the file.  The pages
// are host memory, so a write outside them is the sanitizer's finding; a
// result outside 0..4, any error or a crash is one too.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh formpage SECONDS); runs in the thread world.
// With RASTELLE_FUZZ_SEEDS=DIR it first writes seed files of each layout.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ByteCompress.h"
#include "FormPage.h"
#include "FuzzWorld.h"
#include "IO.h"
#include "Rope.h"

namespace {

using ImagerSample::SampleMap;

std::vector<std::vector<ImagerSample::Word>> stores;

SampleMap HostMap(INT lines, INT width, INT bps) {
  const INT bpl = ImagerSample::BitsForSamples(width, bps);
  stores.emplace_back(size_t(lines) * size_t(bpl / 32), 0x5A5A5A5Au);
  return ImagerSample::UnsafeNewSampleMap(SFBox{{0, 0}, {lines, width}}, bps, bpl, {stores.back().data(), 0},
                                          nullptr, INT(stores.back().size()));
}

// Seeds written without the module world: the format by hand.
void Word(std::string &s, uint32_t w) {
  for (int i = 24; i >= 0; i -= 8) s += char(w >> i);
}
void Blocks(std::string &s, const std::vector<uint8_t> &plane, INT d1, INT d2) {
  std::vector<uint8_t> out(plane.size() * 2 + 64);
  ByteCompress::State st{0, plane.data(), 0, INT(plane.size()), out.data(), 0, INT(out.size()), d1, d2};
  ByteCompress::Compress(st);
  Word(s, FormPage::kTag);
  Word(s, CARD(plane.size()));
  Word(s, CARD(st.dstIndex));
  s.append(reinterpret_cast<const char *>(out.data()), size_t(st.dstIndex));
}
void WriteSeeds(const std::string &dir) {
  auto plane = [](INT n, uint32_t seed, uint8_t mask) {
    std::vector<uint8_t> p(static_cast<size_t>(n));
    for (INT i = 0; i < n; i++) {
      seed = seed * 1103515245u + 12345u;
      p[size_t(i)] = uint8_t((seed >> 16) & mask) & uint8_t(i % 7 == 0 ? 0xFF : 0x0F);
    }
    return p;
  };
  struct Seed {
    const char *name;
    INT bpl, lines, bps, nsep;
    CARD kind, extra;
  } seeds[] = {{"mono", 32, 40, 1, 1, 0, 0},       {"hc", 24, 30, 2, 1, 0, FormPage::kFlagHC | FormPage::kFlagAT},
               {"gray", 40, 17, 8, 1, 0, 0},       {"planes", 40, 24, 8, 3, FormPage::kLayoutPage, 0},
               {"interleaved", 48, 20, 8, 4, FormPage::kLayoutLine, FormPage::kFlagMasked}};
  for (const Seed &k : seeds) {
    for (INT mode = 0; mode < 4; mode++) {
      std::string s(1, char(mode * 2));
      for (uint32_t w : {CARD(FormPage::kMagic), CARD(k.bpl), CARD(k.nsep == 1 ? 0 : 1), CARD(k.bpl * k.lines * k.nsep),
                         CARD(k.bpl * 8 / k.bps), CARD(k.lines), (k.kind << 27) | k.extra | CARD(k.nsep) << 8 | CARD(k.bps)})
        Word(s, w);
      if (k.extra & FormPage::kFlagMasked) Blocks(s, plane(8 * k.lines, 7, 0xFF), 8, 0);
      if (k.kind == FormPage::kLayoutLine) {
        Blocks(s, plane(4 * k.bpl * k.lines, 9, 0xFF), 4 * k.bpl, 1);
      } else {
        for (INT p = 0; p < k.nsep; p++) Blocks(s, plane(k.bpl * k.lines, 11 + p, 0xFF), k.bpl, k.nsep == 1 ? 0 : 1);
      }
      Word(s, FormPage::kTag);
      Word(s, 0);
      Word(s, 0);
      std::string name = dir + "/seed-" + k.name + "-" + std::to_string(mode);
      if (FILE *f = fopen(name.c_str(), "wb")) {
        fwrite(s.data(), 1, s.size(), f);
        fclose(f);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *seeds = getenv("RASTELLE_FUZZ_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const uint8_t *file = data + 1;
  const INT n = static_cast<INT>(size - 1);
  FuzzWorld::Run(
      [&] {
        stores.clear();
        REF map;
        switch ((choice >> 4) % 5) {
          case 0: map = HostMap(33, 150, 1); break;
          case 1: map = HostMap(20, 90, 2); break;
          case 2: map = HostMap(17, 36, 8); break;
          case 3: map = ImagerPixel::MakePixelMap(HostMap(24, 40, 8), HostMap(24, 40, 8), HostMap(24, 40, 8)); break;
          default:
            map = ImagerPixel::MakePixelMap(HostMap(20, 48, 8), HostMap(20, 48, 8), HostMap(20, 48, 8),
                                            HostMap(20, 48, 8));
            break;
        }
        size_t i = 0;
        IO::STREAM s = IO::RIS(Rope::FromProc(n, [&] { return static_cast<char>(file[i++]); }));
        const SFBox box = {{0, 0}, {33, (choice & 8) ? 150 : 37}};
        const INT r = FormPage::ReadPage(s, map, (choice >> 1) & 3, box, choice & 1);
        if (r < 0 || r > 4) FuzzWorldFinding("a result outside 0..4");
      },
      [](const ZM::Raised &) { return FuzzWorld::kFinding; });
  return 0;
}
