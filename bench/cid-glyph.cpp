// CID-keyed fonts: 10^4 glyph outlines of a CIDFont written from the URW
// NimbusSans charstrings (tests/support/CIDFontWriter.h), through the CID
// container's Type 1 sub-typeface, against FreeType's CID driver loading
// and decomposing the same glyphs unscaled; and 10^5 look-ups in
// UniJIS-UTF32-H (poppler-data) against a binary search in a sorted array
// of the same ranges.  Goal for both: ours no slower (time ratio <= 1).
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "CIDFontWriter.h"
#include "CIDParser.h"
#include "CIDSupport.h"
#include "ImagerType1Typeface.h"
#include "TestTempDir.h"

namespace {

constexpr int kGlyphs = 10000;
constexpr int kLookups = 100000;

// Collected objects in static storage, which the collector scans.
ImagerTypeface::Font subFont = nullptr;
CMapSupport::CMap cmap = nullptr;
std::vector<unsigned> cids;  // CIDs with glyphs
FT_Library library = nullptr;
FT_Face face = nullptr;
// Ordering looks at lo alone, so a search can probe with a Range whose hi and cid are dummies.
struct Range {
  CARD lo, hi, cid;
  bool operator<(const Range &o) const { return lo < o.lo; }
};
std::vector<Range> ranges;
std::vector<CMapSupport::Code> codes;
std::string dir;

// Fills the globals in stages and returns at the first failure it tests for; the benchmarks then
// skip themselves on what is still null or empty. A failure in the CMap part leaves the glyph
// benchmarks usable.
void Setup() {
  dir = TestTemp::ProcessDir("benchcid");
  CIDFontWriter::Type1Glyphs a;
  if (!CIDFontWriter::ReadType1("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", &a)) return;
  std::vector<CIDFontWriter::Glyph> glyphs;
  for (const auto &c : a.chars) glyphs.push_back({0, c.second});
  std::string file = CIDFontWriter::Write("Bench-CID", {a}, glyphs, {});
  std::string path = dir + "/bench.cid";
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  CIDParser::Handle h = CIDParser::FromFile(Rope::FromCString(path.c_str()));
  if (CIDParser::Parse(h) != 1) return;
  ImagerTypeface::Font font = CIDSupport::FontFromCID(h->cidFont, nullptr);
  CIDParser::Close(h);
  subFont = CIDSupport::GetSubFont(font, 0);
  // A glyph's index in the written list serves as its CID. Charstrings of 10 bytes or fewer are
  // passed over, and both glyph benchmarks draw on the resulting list.
  for (unsigned c = 0; c < glyphs.size(); c++)
    if (glyphs[c].charstring.size() > 10) cids.push_back(c);
  FT_Init_FreeType(&library);
  FT_New_Face(library, path.c_str(), 0, &face);
  // The CMap, read from poppler-data.
  std::string cm = dir + "/UniJIS-UTF32-H.cmap";
  // symlink does not check that its target exists, so success here does not show that poppler-data
  // is installed; the null test after loading covers a CMap that could not be had.
  if (symlink("/usr/share/poppler/cMap/Adobe-Japan1/UniJIS-UTF32-H", cm.c_str()) != 0) return;
  cmap = CIDParser::LoadCMapFromDirectory(Rope::FromCString((dir + "/").c_str()),
                                          SimplePSParser::NameFromChars("UniJIS-UTF32-H", false), 0);
  if (cmap == nullptr) return;
  // Flattens the table's 256 hash chains into one array, keeping only entries that translate to
  // CIDs. Chain order says nothing about code order, so the sort below is what makes the binary
  // search valid.
  for (int b = 0; b < 256; b++)
    for (CMapSupport::EntryRep *e = cmap->table->chains[b]; e != nullptr; e = e->next)
      if (CMapSupport::KindOf(e->translation) == CMapSupport::Kind::cid)
        ranges.push_back({e->range.lo, e->range.hi, e->translation.value});
  std::sort(ranges.begin(), ranges.end());
  unsigned seed = 1;
  // Unsigned wrap-around gives the same sequence in each run. A range is picked first, whatever
  // its width, then a code inside it: for lo = 100 and hi = 103 the offset is taken modulo 4, so
  // the code lies in 100..103.
  for (int i = 0; i < kLookups; i++) {
    seed = seed * 1103515245u + 12345u;
    const Range &r = ranges[(seed >> 8) % ranges.size()];
    codes.push_back({4, r.lo + (seed >> 20) % (r.hi - r.lo + 1)});
  }
}

void Ours(benchmark::State &state) {
  if (subFont == nullptr || cids.empty()) {
    state.SkipWithError("no CIDFont");
    return;
  }
  long points = 0;
  for (auto _ : state) {
    // The modulo cycles through the CIDs until 10000 outlines are done, however many glyphs the
    // font has; FreeType's loop takes them in the same order.
    for (int i = 0; i < kGlyphs; i++)
      ImagerType1TypefacePrivate::CharOutline(
          subFont->typeface->data, cids[static_cast<size_t>(i) % cids.size()], [&](VEC) { points++; },
          [&](VEC) { points++; }, [&](VEC, VEC, VEC) { points += 3; });
  }
  benchmark::DoNotOptimize(points);
}

// The comma expressions return 0 after counting, because FT_Outline_Decompose stops at a nonzero
// result. A cubic counts three points, as in Ours.
int Move(const FT_Vector *, void *p) { return ++*static_cast<long *>(p), 0; }
int Line(const FT_Vector *, void *p) { return ++*static_cast<long *>(p), 0; }
int Conic(const FT_Vector *, const FT_Vector *, void *p) { return *static_cast<long *>(p) += 2, 0; }
int Cubic(const FT_Vector *, const FT_Vector *, const FT_Vector *, void *p) { return *static_cast<long *>(p) += 3, 0; }

void FreeType(benchmark::State &state) {
  if (face == nullptr || cids.empty()) {
    state.SkipWithError("no CIDFont");
    return;
  }
  // The closing zeros are shift and delta, which leave the coordinates as they are.
  FT_Outline_Funcs funcs{&Move, &Line, &Conic, &Cubic, 0, 0};
  long points = 0;
  for (auto _ : state) {
    for (int i = 0; i < kGlyphs; i++) {
      // FT_LOAD_NO_SCALE yields font units, so no size has to be set on the face.
      FT_Load_Glyph(face, cids[static_cast<size_t>(i) % cids.size()], FT_LOAD_NO_SCALE);
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &points);
    }
  }
  benchmark::DoNotOptimize(points);
}

void OursLookup(benchmark::State &state) {
  if (cmap == nullptr) {
    state.SkipWithError("no UniJIS-UTF32-H");
    return;
  }
  CARD sum = 0;
  for (auto _ : state)
    for (const CMapSupport::Code &c : codes) sum += CMapSupport::Lookup(cmap, c).value;
  benchmark::DoNotOptimize(sum);
}

void SortedLookup(benchmark::State &state) {
  if (ranges.empty()) {
    state.SkipWithError("no UniJIS-UTF32-H");
    return;
  }
  CARD sum = 0;
  for (auto _ : state)
    for (const CMapSupport::Code &c : codes) {
      // upper_bound finds the first range starting beyond the code, so the one before it is the
      // only candidate, provided ranges do not overlap. With 100..103 mapped from CID 7, code 102
      // adds 7 + 2 = 9, while 150 fails the hi test and adds nothing. The begin test must come
      // first, since stepping back from begin is undefined.
      auto it = std::upper_bound(ranges.begin(), ranges.end(), Range{c.bytes, 0, 0});
      if (it != ranges.begin() && c.bytes <= (--it)->hi) sum += it->cid + (c.bytes - it->lo);
    }
  benchmark::DoNotOptimize(sum);
}

// A fixed iteration count becomes part of the benchmark's name, so changing one here means
// changing the matching string in Report.
BENCHMARK(Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FreeType)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OursLookup)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(SortedLookup)->Unit(benchmark::kMillisecond)->Iterations(10);

void Report(const Bench::Recorder &rec) {
  rec.Ratio("Ours/iterations:5", "FreeType/iterations:5", 1.0);
  rec.Ratio("OursLookup/iterations:10", "SortedLookup/iterations:10", 1.0);
}

}  // namespace

// Setup is handed over rather than called here because the font and CMap it makes are collected
// objects, which need the world that RunInWorld provides.
int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report, Setup); }
