// The G4 codec against libtiff on 600-dpi letter pages drawn by ghostscript
// (text, 2-up, a graph, halftoned tints, a blank page):
//   Encode/<page>: our encoder (CCITTFaxCompress.DoPage) against libtiff's
//     TIFFWriteEncodedStrip into a one-strip in-memory file;
//   Decode/<page>: our decoder drawing the page as a "ZenthCCITT4" pixel array
//     into a page bitmap (the direct transfer) against TIFFReadEncodedStrip;
//   Lines/<page>: our decoder line by line into a one-line buffer (the
//     decoding filter's path) against TIFFReadScanline for every row;
//   Set100: the 100-page set (each page 20 times) transferred into page
//     bitmaps against `tiffcp -c none` decoding the same G4 file.
// Before timing, both round trips (ours to libtiff and back) are checked to
// be pixel-exact.  Goals: encoding at most 0.3 of libtiff's time, decoding
// (both ways) at most 0.6, the set at most 1.
// Instruction counts, which other work on the machine does not change, for
// one page and direction (one iteration each):
//   valgrind --tool=callgrind --toggle-collect='*DecodeOurs*'
//     --toggle-collect='*DecodeLibtiff*' build/bench/bench_G4
//     --benchmark_filter='Decode/.*/tints$' --benchmark_repetitions=1
//     --benchmark_min_time=1e-6
#include <gc.h>
#include <tiffio.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "BenchSupport.h"
#include "BenchTiffMem.h"
#include "CCITTFaxCompress.h"
#include "CCITTFaxTables.h"
#include "CardTab.h"
#include "IO.h"
#include "IOPackage.h"
#include "ImagerPackage.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "PXIO.h"
#include "PixelArrayCCITTG4.h"
#include "PixelArrayCCITTG4Private.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "TestTempDir.h"
#include "VaskLoadState.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"


ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PixelArrayCCITTG4Impl));

namespace {

constexpr int kW = 5100, kH = 6600;  // letter at 600 dpi
constexpr int kStride = (kW + 7) / 8;

struct Page {
  std::string name;
  std::vector<uint8_t> bits;  // PBM rows, 1 black
  std::vector<uint8_t> ours;  // our G4 code
  std::vector<uint8_t> theirs;  // libtiff's
  int index = 0;  // of its code in codes
};
// Libtiff's code of each page as a rope, for our decoder (static storage, so
// that the collector sees them).
ROPE codes[8];
std::vector<Page> pages;
std::string dir;

// --- libtiff over memory ----------------------------------------------------

using Mem = Bench::TiffMem;
TIFF *Open(Mem *m, const char *mode) { return Bench::OpenTiff(m, mode); }

void SetFields(TIFF *t) {
  Bench::SetStripFields(t, kW, kH, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
}

// libtiff's G4 code of a page: the strip of a one-strip file.
std::vector<uint8_t> LibtiffEncode(std::vector<uint8_t> &bits) {
  Mem m;
  TIFF *t = Open(&m, "w");
  SetFields(t);
  TIFFWriteEncodedStrip(t, 0, bits.data(), tsize_t(bits.size()));
  TIFFWriteDirectory(t);
  // The strip's bytes, read back raw.
  m.pos = 0;
  TIFFClose(t);
  Mem r{m.data, 0};
  TIFF *t2 = Open(&r, "r");
  std::vector<uint8_t> raw(size_t(TIFFRawStripSize(t2, 0)));
  TIFFReadRawStrip(t2, 0, raw.data(), tsize_t(raw.size()));
  TIFFClose(t2);
  return raw;
}

// A one-strip G4 file of the given code, for libtiff to decode.
Mem FileOf(const std::vector<uint8_t> &code) {
  Mem m;
  TIFF *t = Open(&m, "w");
  SetFields(t);
  TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(code.data()), tsize_t(code.size()));
  TIFFClose(t);
  m.pos = 0;
  return m;
}

bool LibtiffDecode(Mem &file, std::vector<uint8_t> &out) {
  file.pos = 0;
  TIFF *t = Open(&file, "r");
  if (t == nullptr) return false;
  out.resize(size_t(kStride) * kH);
  tsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), tsize_t(out.size()));
  TIFFClose(t);
  return n == tsize_t(out.size());
}

// --- ours -------------------------------------------------------------------

class VectorSink final : public CCITTFax::ByteSink {
 public:
  void PutBlock(const uint8_t *bytes, size_t count) override { data.insert(data.end(), bytes, bytes + count); }
  std::vector<uint8_t> data;
};

CCITTFaxCompress::FaxCoder *coder = nullptr;

void OursEncode(const std::vector<uint8_t> &bits, VectorSink &out) {
  out.data.clear();
  CCITTFaxCompress::Reset(coder);
  CCITTFax::OneBitMap map{bits.data(), uint32_t(kStride * 8), kH, kW};
  CCITTFaxCompress::DoPage(coder, &out, map, -1, false, true, false, false);
}

ROPE RopeOf(const std::vector<uint8_t> &bytes) {
  size_t i = 0;
  return Rope::FromProc(INT(bytes.size()), [&]() -> CHAR { return CHAR(bytes[i++]); });
}

// A page bitmap over our own storage (whole words per line).
constexpr int kWordsPerLine = (kW + 31) / 32;
std::vector<RasterOp::Word> pageWords(size_t(kWordsPerLine) * kH);
ImagerSample::SampleMap pageMap = nullptr;

void OursDecode(ROPE code) {
  ImagerPixelArray::PixelArray pa = PixelArrayCCITTG4::G4PixelArrayFromStream(IO::RIS(code), kH, kW);
  static_cast<PixelArrayCCITTG4Private::G4Decoder *>(pa->data)->highBitFirst = true;
  ImagerPixelArray::Transfer(pa, 0, 0, 0, pageMap, {0, 0}, {kH, kW}, 0);
}

// Line by line, as the decoding filter asks for lines: each into a one-line
// buffer, inverted (0 black).
std::vector<RasterOp::Word> lineWords(kWordsPerLine);
ImagerSample::SampleMap lineMap = nullptr;

void OursLines(ROPE code) {
  PixelArrayCCITTG4Private::G4Decoder *d = PixelArrayCCITTG4Private::FromStream(IO::RIS(code), kW);
  d->highBitFirst = true;
  d->lineBuffer = lineMap;
  for (INT y = 0; y < kH; y++) PixelArrayCCITTG4Private::FillLineBuffer(d, y, true);
}

bool PageEquals(const std::vector<uint8_t> &bits) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(pageWords.data());
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      bool a = (p[size_t(y) * kWordsPerLine * 4 + x / 8] >> (7 - x % 8)) & 1;
      bool b = (bits[size_t(y) * kStride + x / 8] >> (7 - x % 8)) & 1;
      if (a != b) return false;
    }
  return true;
}

// A hash of our code, to see at a glance that the encoder's output stays the same.
uint64_t Fnv(const std::vector<uint8_t> &bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// --- pages ------------------------------------------------------------------

const char *kText =
    "/Times-Roman findfont 10 scalefont setfont\n"
    "/line (Pack my box with five dozen liquor jugs; the quick brown fox jumps over the lazy dog 0123456789.) def\n"
    "/y 740 def { 54 y moveto line show /y y 12 sub def y 50 lt { exit } if } loop\n";

std::string Program(const std::string &kind) {
  if (kind == "text") return std::string(kText) + "showpage\n";
  if (kind == "2up")
    return "gsave 612 0 translate 90 rotate 0.64 0.64 scale\n" + std::string(kText) +
           "grestore gsave 612 396 translate 90 rotate 0.64 0.64 scale\n" + kText + "grestore showpage\n";
  if (kind == "graph")
    return "0.5 setlinewidth 72 72 translate\n"
           "0 36 468 { dup 0 moveto 648 lineto } for stroke\n"
           "0 36 648 { dup 0 exch moveto 468 exch lineto } for stroke\n"
           "2 setlinewidth 0 324 moveto 0 2 468 { dup 2 mul sin 150 mul 324 add lineto } for stroke\n"
           "1 setlinewidth 0 100 moveto 0 3 468 { dup dup 5 mul cos 60 mul 100 add exch 0.3 mul add lineto } for stroke\n"
           "showpage\n";
  if (kind == "tints")
    return "0 1 8 { /i exch def 0 1 5 { /j exch def i 9 mul j add 54 div setgray\n"
           "36 j 96 mul add 36 i 80 mul add 90 76 rectfill } for } for showpage\n";
  return "showpage\n";  // blank
}

bool ReadPbm(const std::string &path, std::vector<uint8_t> &bits) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t i = 0;
  auto token = [&] {
    std::string t;
    while (i < d.size()) {
      if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n') i++;
      } else if (std::isspace(d[i])) {
        if (!t.empty()) break;
        i++;
      } else {
        t += char(d[i++]);
      }
    }
    return t;
  };
  if (token() != "P4" || token() != std::to_string(kW) || token() != std::to_string(kH)) return false;
  i++;
  if (d.size() != i + size_t(kStride) * kH) return false;
  bits.assign(d.begin() + long(i), d.end());
  return true;
}

bool MakePages() {
  dir = TestTemp::ProcessDir("g4bench.");  // removed when the program ends
  if (dir.empty()) return false;
  for (const char *kind : {"text", "2up", "graph", "tints", "blank"}) {
    std::string ps = dir + "/" + kind + ".ps", pbm = dir + "/" + kind + ".pbm";
    std::ofstream(ps) << "%!PS\n" << Program(kind);
    std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r600 -g" + std::to_string(kW) + "x" +
                      std::to_string(kH) + " -sOutputFile=" + pbm + " " + ps;
    if (std::system(cmd.c_str()) != 0) return false;
    Page p;
    p.name = kind;
    p.index = int(pages.size());
    if (!ReadPbm(pbm, p.bits)) return false;
    pages.push_back(std::move(p));
  }
  return true;
}

// --- the benchmarks -----------------------------------------------------------

void EncodeOurs(benchmark::State &st, Page *p) {
  VectorSink out;
  out.data.reserve(1 << 20);
  for (auto _ : st) {
    OursEncode(p->bits, out);
    benchmark::DoNotOptimize(out.data.data());
  }
}
void EncodeLibtiff(benchmark::State &st, Page *p) {
  for (auto _ : st) {
    Mem m;
    m.data.reserve(1 << 20);
    TIFF *t = Open(&m, "w");
    SetFields(t);
    TIFFWriteEncodedStrip(t, 0, p->bits.data(), tsize_t(p->bits.size()));
    TIFFClose(t);
    benchmark::DoNotOptimize(m.data.data());
  }
}
void DecodeOurs(benchmark::State &st, Page *p) {
  const GC_word before = GC_get_gc_no();
  for (auto _ : st) {
    OursDecode(codes[p->index]);
    benchmark::ClobberMemory();
  }
  st.counters["collections"] = double(GC_get_gc_no() - before);
}
void DecodeLibtiff(benchmark::State &st, Page *p) {
  Mem file = FileOf(p->theirs);
  std::vector<uint8_t> out;
  for (auto _ : st) {
    LibtiffDecode(file, out);
    benchmark::ClobberMemory();
  }
}

void LinesOurs(benchmark::State &st, Page *p) {
  for (auto _ : st) {
    OursLines(codes[p->index]);
    benchmark::ClobberMemory();
  }
}
void LinesLibtiff(benchmark::State &st, Page *p) {
  Mem file = FileOf(p->theirs);
  std::vector<uint8_t> row(kStride);
  for (auto _ : st) {
    file.pos = 0;
    TIFF *t = Open(&file, "r");
    for (int y = 0; y < kH; y++) TIFFReadScanline(t, row.data(), uint32_t(y), 0);
    TIFFClose(t);
    benchmark::ClobberMemory();
  }
}

std::string setFile;
std::vector<int> setPages;  // the set's pages

void SetOurs(benchmark::State &st) {
  for (auto _ : st)
    for (int i : setPages) OursDecode(codes[i]);
}
void SetTiffcp(benchmark::State &st) {
  const std::string out = dir + "/none.tif";
  const std::string cmd = "tiffcp -c none " + setFile + " " + out;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("tiffcp failed");
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    unlink(out.c_str());
  }
}

// The 100-page set as one G4 file, written by libtiff.
bool MakeSet() {
  setFile = dir + "/set.tif";
  TIFF *t = TIFFOpen(setFile.c_str(), "w");
  if (t == nullptr) return false;
  for (int i = 0; i < 100; i++) {
    Page &p = pages[size_t(i) % pages.size()];
    SetFields(t);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, i, 100);
    TIFFWriteRawStrip(t, 0, p.theirs.data(), tsize_t(p.theirs.size()));
    TIFFWriteDirectory(t);
    setPages.push_back(p.index);
  }
  TIFFClose(t);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  ZM_StartCollector();
  // A heap of a page loop's size: the decoder's few kilobytes of collected
  // records per image then cost no collection every few dozen images.
  GC_expand_hp(size_t(256) << 20);
  ZM_StartTestPackages();
  TIFFSetWarningHandler(nullptr);
  if (!MakePages()) {
    std::printf("ghostscript could not draw the pages\n");
    return 1;
  }
  coder = CCITTFaxCompress::Create(kW);
  pageMap = ImagerSample::UnsafeNewSampleMap({{0, 0}, {kH, kW}}, 1, kWordsPerLine * 32, {pageWords.data(), 0},
                                             nullptr, INT(pageWords.size()));
  lineMap = ImagerSample::UnsafeNewSampleMap({{0, 0}, {1, kW}}, 1, kWordsPerLine * 32, {lineWords.data(), 0},
                                             nullptr, INT(lineWords.size()));
  // Both round trips, pixel-exact.
  bool exact = true;
  for (Page &p : pages) {
    VectorSink out;
    OursEncode(p.bits, out);
    p.ours = out.data;
    p.theirs = LibtiffEncode(p.bits);
    codes[p.index] = RopeOf(p.theirs);
    Mem file = FileOf(p.ours);
    std::vector<uint8_t> back;
    const bool theyRead = LibtiffDecode(file, back) && back == p.bits;
    OursDecode(codes[p.index]);
    const bool weRead = PageEquals(p.bits);
    std::printf("%-6s  ours %7zu bytes (hash %016llx), libtiff %7zu bytes; ours -> libtiff %s, libtiff -> ours %s\n",
                p.name.c_str(), p.ours.size(), static_cast<unsigned long long>(Fnv(p.ours)), p.theirs.size(),
                theyRead ? "exact" : "DIFFERS", weRead ? "exact" : "DIFFERS");
    exact = exact && theyRead && weRead;
  }
  if (!MakeSet()) return 1;
  for (Page &p : pages) {
    benchmark::RegisterBenchmark(("Encode/ours/" + p.name).c_str(), EncodeOurs, &p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Encode/libtiff/" + p.name).c_str(), EncodeLibtiff, &p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode/ours/" + p.name).c_str(), DecodeOurs, &p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode/libtiff/" + p.name).c_str(), DecodeLibtiff, &p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Lines/ours/" + p.name).c_str(), LinesOurs, &p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Lines/libtiff/" + p.name).c_str(), LinesLibtiff, &p)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Set100/ours", SetOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("Set100/tiffcp", SetTiffcp)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(3);
  // By default every benchmark runs five times in a random order and the
  // ratios compare the best runs, so that other work on the machine does not
  // decide them; options given on the command line come after these.
  std::vector<char *> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=5", shuffle[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {reps, shuffle});
  int nargs = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&nargs, args.data());
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\nround trips %s\n", exact ? "pixel-exact" : "NOT EXACT");
  bool ok = exact;
  for (Page &p : pages) {
    ok = rec.Ratio("Encode/ours/" + p.name, "Encode/libtiff/" + p.name, 0.3) && ok;
    ok = rec.Ratio("Decode/ours/" + p.name, "Decode/libtiff/" + p.name, 0.6) && ok;
    ok = rec.Ratio("Lines/ours/" + p.name, "Lines/libtiff/" + p.name, 0.6) && ok;
  }
  ok = rec.Ratio("Set100/ours/iterations:3", "Set100/tiffcp/iterations:3/manual_time", 1.0) && ok;
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
