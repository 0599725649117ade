// LZW decoding against libtiff's LZW codec: the byte coders' decoder (the one
// both interpreters' LZWDecode filters use) on a rope stream into a 4 KB
// buffer, as a filter fills its buffer, against TIFFReadEncodedStrip on a
// one-strip in-memory file.  The streams are libtiff's own LZW code of:
//   random: 1 MB of random bytes (codes of 12 bits, strings of 1-2 bytes);
//   text: 1 MB of words and spaces, as in a document's text;
//   image: a 1000 x 1000 grey page of bands, gradients and noise, as in a
//     document's sampled image;
//   flat: 1 MB of long runs (strings up to the table's longest);
//   page: the first page of a real document drawn in grey at 150 dpi by
//     pdftoppm (the document in $LZW_DOC, by default a manual shipped on
//     this machine; left out when there is none).
// Run with repetitions (--benchmark_repetitions=5): ours and libtiff's
// alternate per case, and each side's time is its least.
// Before timing, both decoders must give the original bytes.  Goal: ours at
// most 0.5 of libtiff's time on each.
// Instruction counts, which other work on the machine does not change:
//   valgrind --tool=callgrind --toggle-collect='*DecodeOurs*'
//     --toggle-collect='*DecodeLibtiff*' build/bench/bench_lzw
//     --benchmark_repetitions=1 --benchmark_min_time=1e-6
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchSupport.h"
#include "BenchTiffMem.h"
#include "ByteCoders.h"
#include "IO.h"
#include "Rope.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ByteCodersPackage));

namespace {

using Mem = Bench::TiffMem;
TIFF *Open(Mem *m, const char *mode) { return Bench::OpenTiff(m, mode); }

struct Case {
  std::string name;
  std::vector<uint8_t> plain;
  Mem file;                  // a one-strip LZW TIFF of plain (width 1000)
  std::vector<uint8_t> code; // its strip
  ROPE rope;
};
std::vector<Case> cases;
ROPE ropes[8];  // static storage, seen by the collector

constexpr int kWidth = 1000;

void Encode(Case &c) {
  const int rows = int(c.plain.size() / kWidth);
  TIFF *t = Open(&c.file, "w");
  Bench::SetStripFields(t, kWidth, uint32_t(rows), 8, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK);
  TIFFWriteEncodedStrip(t, 0, c.plain.data(), tsize_t(c.plain.size()));
  TIFFClose(t);
  c.file.pos = 0;
  TIFF *r = Open(&c.file, "r");
  c.code.resize(size_t(TIFFRawStripSize(r, 0)));
  TIFFReadRawStrip(r, 0, c.code.data(), tsize_t(c.code.size()));
  TIFFClose(r);
}

void Make() {
  std::mt19937 rng(131);
  // LZW_CASE=NAME keeps one case (for instruction counts of one class).
  const char *only = std::getenv("LZW_CASE");
  auto add = [&](const char *name, std::vector<uint8_t> v) {
    if (only != nullptr && std::strcmp(only, name) != 0) return;
    Case c;
    c.name = name;
    c.plain = std::move(v);
    cases.push_back(std::move(c));
  };
  std::vector<uint8_t> v(1000000);
  for (auto &b : v) b = uint8_t(rng());
  add("random", v);
  static const char *words[] = {"the ", "page ", "of ", "printer ", "and ", "a ", "document ", "font ",
                                "is ", "with ", "to ", "image ", "colour ", "job ", "\n", "in "};
  std::string s;
  while (s.size() < v.size()) s += words[rng() % 16];
  std::memcpy(v.data(), s.data(), v.size());
  add("text", v);
  for (int y = 0; y < 1000; y++)
    for (int x = 0; x < kWidth; x++) {
      int band = (y / 100) % 3;
      int g = band == 0 ? x * 255 / kWidth : band == 1 ? ((x / 50 + y / 50) % 2) * 200 : 128 + int(rng() % 16);
      v[size_t(y) * kWidth + size_t(x)] = uint8_t(g);
    }
  add("image", v);
  for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t((i / 40000) * 7);
  add("flat", v);
  const char *doc = std::getenv("LZW_DOC");
  std::string pdf = doc != nullptr ? doc : "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";
  if (access(pdf.c_str(), R_OK) == 0) {
    std::string cmd = "pdftoppm -gray -r 150 -f 1 -l 1 '" + pdf + "' 2>/dev/null";
    if (FILE *f = popen(cmd.c_str(), "r")) {
      int w = 0, h = 0, max = 0;
      if (std::fscanf(f, "P5 %d %d %d", &w, &h, &max) == 3 && w > 0 && h > 0) {
        std::fgetc(f);
        std::vector<uint8_t> g(size_t(w) * size_t(h));
        if (std::fread(g.data(), 1, g.size(), f) == g.size()) {
          g.resize(g.size() / kWidth * kWidth);
          add("page", g);
        }
      }
      pclose(f);
    }
  }
  for (size_t i = 0; i < cases.size(); i++) {
    Encode(cases[i]);
    const std::vector<uint8_t> &code = cases[i].code;
    size_t at = 0;
    ropes[i] = Rope::FromProc(INT(code.size()), [&] { return CHAR(code[at++]); });
    cases[i].rope = ropes[i];
  }
}

__attribute__((noinline)) size_t DecodeOurs(const Case &c, std::vector<uint8_t> *keep) {
  namespace BC = ByteCoders;
  IO::STREAM s = IO::RIS(c.rope);
  BC::LZWDecoder d = BC::NewLZWDecoder({});
  uint8_t buf[4096];
  size_t total = 0;
  for (;;) {
    BC::Decoded r = BC::LZWDecode(d, s, buf, sizeof buf);
    if (keep != nullptr) keep->insert(keep->end(), buf, buf + r.count);
    total += r.count;
    if (r.end || r.count == 0) break;
  }
  BC::ReleaseLZWDecoder(d);
  return total;
}

__attribute__((noinline)) size_t DecodeLibtiff(Case &c, std::vector<uint8_t> *out) {
  c.file.pos = 0;
  TIFF *t = Open(&c.file, "r");
  out->resize(c.plain.size());
  tsize_t n = TIFFReadEncodedStrip(t, 0, out->data(), tsize_t(out->size()));
  TIFFClose(t);
  return n < 0 ? 0 : size_t(n);
}

void Ours(benchmark::State &st, size_t i) {
  for (auto _ : st) benchmark::DoNotOptimize(DecodeOurs(cases[i], nullptr));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(cases[i].plain.size()));
}
void Libtiff(benchmark::State &st, size_t i) {
  std::vector<uint8_t> out;
  for (auto _ : st) benchmark::DoNotOptimize(DecodeLibtiff(cases[i], &out));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(cases[i].plain.size()));
}

}  // namespace

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  TIFFSetWarningHandler(nullptr);
  Make();
  for (size_t i = 0; i < cases.size(); i++) {
    std::vector<uint8_t> ours, theirs;
    DecodeOurs(cases[i], &ours);
    DecodeLibtiff(cases[i], &theirs);
    if (ours != cases[i].plain || theirs != cases[i].plain) {
      std::fprintf(stderr, "lzw %s: ours %s, libtiff %s\n", cases[i].name.c_str(),
                   ours == cases[i].plain ? "exact" : "WRONG", theirs == cases[i].plain ? "exact" : "WRONG");
      return 1;
    }
    std::printf("%s: %zu bytes, code %zu bytes\n", cases[i].name.c_str(), cases[i].plain.size(), cases[i].code.size());
  }
  // Interleaved: ours and libtiff's for each case in turn.
  for (size_t i = 0; i < cases.size(); i++) {
    benchmark::RegisterBenchmark(("Ours/" + cases[i].name).c_str(), Ours, i)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Libtiff/" + cases[i].name).c_str(), Libtiff, i)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  bool ok = true;
  for (const Case &c : cases) ok = rec.Ratio("Ours/" + c.name, "Libtiff/" + c.name, 0.5) && ok;
  return ok ? 0 : 1;
}
