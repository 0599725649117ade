// ipcompress: one-bit PBM images through the "Zenth/Compressed" encoder and
// back.  Each image is coded (ZenthCompress::CompressPlateToRope) and the
// code written to OUTDIR/NAME.zc (the sequence's data); with -check it is
// decoded again through a compressed pixel array and compared pixel by
// pixel.  Prints one line a file and the coder's total time and rate.
//
// usage: ipcompress [-check] OUTDIR FILE.pbm...
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IPZenthCompressed.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "Rope.h"
#include "SafeStorage.h"
#include "ZM_TestPackages.h"
#include "ZenthCompress.h"

namespace {

// One image as ReadPbm leaves it: both sizes above zero and rows holding exactly height lines,
// with no gap between them.
struct Pbm {
  INT width = 0, height = 0;
  std::string rows;  // (width + 7) / 8 bytes a line, 1 black
};

// Reads the whole file into memory and takes the header apart there. Only the raw "P4" form is
// accepted. After a false return p may be partly filled, so the caller drops it.
bool ReadPbm(const char *path, Pbm &p) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string b = ss.str();
  size_t at = 0;
  // Gives the next header word, passing over blanks and # comments in front of it. At the end of
  // the data it gives an empty string, which atoi turns into 0, so a cut-off header fails the size
  // test below.
  auto field = [&]() {
    for (;;) {
      while (at < b.size() && std::isspace(static_cast<unsigned char>(b[at]))) at++;
      if (at < b.size() && b[at] == '#') {
        while (at < b.size() && b[at] != '\n') at++;
        continue;
      }
      break;
    }
    size_t start = at;
    while (at < b.size() && !std::isspace(static_cast<unsigned char>(b[at]))) at++;
    return b.substr(start, at - start);
  };
  if (field() != "P4") return false;
  p.width = std::atoi(field().c_str());
  p.height = std::atoi(field().c_str());
  // Exactly one byte parts the height from the pixels. Skipping blanks here instead could swallow
  // pixel bytes that happen to equal a space or newline.
  at++;
  size_t need = size_t(p.height) * ((p.width + 7) / 8);
  if (p.width <= 0 || p.height <= 0 || b.size() < at + need) return false;
  p.rows = b.substr(at, need);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // The collector comes first, since the packages and the ropes made below depend on it.
  ZM_StartCollector();
  ZM_StartTestPackages();
  int arg = 1;
  bool check = false;
  if (arg < argc && std::strcmp(argv[arg], "-check") == 0) {
    check = true;
    arg++;
  }
  if (argc - arg < 2) {
    std::fprintf(stderr, "usage: ipcompress [-check] OUTDIR FILE.pbm...\n");
    return 2;
  }
  std::string outdir = argv[arg++];
  int bad = 0;
  double seconds = 0, bytes = 0;
  for (; arg < argc; arg++) {
    Pbm p;
    if (!ReadPbm(argv[arg], p)) {
      std::printf("%s: not a PBM\n", argv[arg]);
      bad++;
      continue;
    }
    // The encoder's lines: 32-bit words, most significant bit first; the
    // line width rounded up to whole bytes (the format's scan length).
    INT S = (p.width + 7) / 8 * 8, words = (S + 31) / 32, stride = (p.width + 7) / 8;
    std::vector<std::vector<uint32_t>> lines(size_t(p.height), std::vector<uint32_t>(size_t(words), 0));
    // Byte k goes to word k / 4, the first byte on top: k = 5 lands in word 1, shifted left by 16.
    for (INT s = 0; s < p.height; s++)
      for (INT k = 0; k < stride; k++)
        lines[s][k / 4] |= uint32_t(uint8_t(p.rows[size_t(s) * stride + k])) << (24 - 8 * (k % 4));
    // Stands in for the line above the first one, which has no predecessor.
    std::vector<uint32_t> zeros(size_t(words), 0);
    INT next = 0;
    // Each call hands out the next line with the one before it, and a null pair after the last.
    // The pointers stay good because lines is not resized while the encoder runs.
    auto source = [&]() -> ZenthCompress::Lines {
      if (next >= p.height) return {nullptr, nullptr};
      ++next;
      return {lines[next - 1].data(), next == 1 ? zeros.data() : lines[next - 2].data()};
    };
    // Only the encoder call is timed; reading, packing, writing and checking stay out of the rate.
    auto t0 = std::chrono::steady_clock::now();
    ROPE code = ZenthCompress::CompressPlateToRope(S, ZenthCompress::LineSource(source)).data;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bytes += double(p.rows.size());
    std::string data(size_t(Rope::Size(code)), '\0');
    if (!data.empty()) Rope::UnsafeMoveChars({data.data(), 0, INT(data.size())}, code, 0);
    const char *base = std::strrchr(argv[arg], '/');
    std::string name = base ? base + 1 : argv[arg];
    // The suffix goes only if a name remains: "a.pbm" becomes "a", while ".pbm" is kept whole.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pbm") == 0) name.resize(name.size() - 4);
    std::ofstream(outdir + "/" + name + ".zc", std::ios::binary).write(data.data(), std::streamsize(data.size()));
    long wrong = 0;
    if (check) {
      ImagerPixelArray::PixelArray pa = IPZenthCompressed::PixelArrayFromCompressedPixelVector(
          IPZenthCompressed::CreateVector(code), p.height, S, nullptr);
      ImagerSample::SampleBuffer b = ImagerSample::NewSamples(S);
      for (INT s = 0; s < p.height; s++) {
        ImagerPixelArray::GetSamples(pa, 0, s, 0, b, 0, S);
        for (INT f = 0; f < S; f++) {
          // Picks the bit from the file's own bytes, not the packed words: f = 9 reads byte 1 of
          // the line, shifted right by 6.
          unsigned want = f < p.width ? (uint8_t(p.rows[size_t(s) * stride + f / 8]) >> (7 - f % 8)) & 1 : 0;
          wrong += b->samples[f] != want;
        }
      }
    }
    std::printf("%s: %dx%d, %zu bytes%s\n", name.c_str(), p.width, p.height, data.size(),
                !check ? "" : wrong == 0 ? ", decodes to its pixels" : ", DIFFERS");
    // A file counts once however many pixels differ, and the run goes on; any bad file makes the
    // exit status 1.
    if (wrong != 0) bad++;
  }
  // The rate is in uncompressed bytes, and is 0 when nothing was timed.
  std::printf("coded %.1f MB in %.4f s: %.1f MB/s\n", bytes / 1e6, seconds, seconds > 0 ? bytes / 1e6 / seconds : 0);
  return bad == 0 ? 0 : 1;
}
