// The byte-run codec of form page files against deflate at level 1 (the
// codec of gzip -1, zlib in process) and PackBits (the codec of tiffcp -c
// packbits, libtiff's in process), on the same 50 one-bit pages at 600 dpi
// (text lines, rules, halftoned areas): MB/s of raw page bytes and the size
// each gives, then the ratios against the goals (Compress >= 1.5 x deflate -1,
// Expand >= 1.5 x PackBits decoding; the two decoders are timed in alternating
// rounds).  bash bench/run.sh form-page
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ByteCompress.h"

namespace {

constexpr int kPages = 50, kWidth = 5120, kLines = 6600, kBpl = kWidth / 8;
constexpr int kHalf = 409600;  // a form page block's most bytes
using Page = std::vector<uint8_t>;

Page MakePage(int n) {
  std::mt19937 rng(n + 1);
  Page p(size_t(kBpl) * kLines, 0);
  auto set = [&](int y, int x) { p[size_t(y) * kBpl + x / 8] |= uint8_t(0x80u >> (x % 8)); };
  // Text: lines of glyph-sized blobs, each glyph a small random shape.
  std::vector<std::vector<uint32_t>> glyphs(60, std::vector<uint32_t>(40));
  for (auto &g : glyphs)
    for (auto &row : g) row = rng() & rng() & 0x3FFFFFFu;
  for (int line = 0; line < 60; line++) {
    const int y0 = 300 + line * 100;
    if (y0 + 40 >= kLines) break;
    if ((n + line) % 7 == 3) continue;
    for (int x = 400; x + 30 < kWidth - 400; x += 32 + int(rng() % 8)) {
      if (rng() % 9 == 0) continue;  // a space
      const auto &g = glyphs[rng() % glyphs.size()];
      for (int dy = 0; dy < 40; dy++)
        for (int dx = 0; dx < 26; dx++)
          if (g[size_t(dy)] >> dx & 1) set(y0 + dy, x + dx);
    }
  }
  // Rules.
  for (int r = 0; r < 4; r++)
    for (int y = 200 + r * 1600; y < 206 + r * 1600; y++)
      for (int x = 300; x < kWidth - 300; x++) set(y, x);
  // A halftoned area on every third page: an 8 x 8 dot screen.
  if (n % 3 == 0) {
    const uint8_t dot[8] = {0x18, 0x3C, 0x7E, 0xFF, 0xFF, 0x7E, 0x3C, 0x18};
    for (int y = 3000; y < 4200; y++)
      for (int x = 60; x < 540; x++) p[size_t(y) * kBpl + x] = dot[y % 8];
  }
  return p;
}

using Clock = std::chrono::steady_clock;
template <class F>
double Seconds(F f) {
  double best = 1e9;
  for (int round = 0; round < 3; round++) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  std::vector<Page> pages;
  for (int n = 0; n < kPages; n++) pages.push_back(MakePage(n));
  const double mb = double(kPages) * kBpl * kLines / 1e6;
  std::printf("%d pages of %d x %d at 600 dpi, %.1f MB raw\n", kPages, kWidth, kLines, mb);

  // Ours: blocks of whole lines into half a band, as the form page files do.
  std::vector<std::vector<std::pair<std::vector<uint8_t>, int>>> ours(kPages);
  std::vector<uint8_t> out(kHalf);
  size_t oursBytes = 0;
  const int chunk = kHalf / kBpl * kBpl;
  const double oursC = Seconds([&] {
    oursBytes = 0;
    for (int n = 0; n < kPages; n++) {
      ours[size_t(n)].clear();
      const Page &p = pages[size_t(n)];
      for (int done = 0; done < int(p.size());) {
        int len = std::min(chunk, int(p.size()) - done);
        ByteCompress::State st{};
        for (;;) {
          st = {0, p.data() + done, 0, len, out.data(), 0, kHalf, kBpl, 8 * kBpl};
          ByteCompress::Compress(st);
          if (st.error == 0) break;
          len -= kBpl;
        }
        ours[size_t(n)].push_back({std::vector<uint8_t>(out.begin(), out.begin() + st.dstIndex), len});
        oursBytes += size_t(st.dstIndex) + 12;
        done += len;
      }
    }
  });
  Page back(size_t(kBpl) * kLines);
  bool oursOk = true;
  auto expandPage = [&](int n) {
    size_t at = 0;
    for (auto &b : ours[size_t(n)]) {
      ByteCompress::State st{0, b.first.data(), 0, int(b.first.size()), back.data() + at, 0, b.second, kBpl, 8 * kBpl};
      ByteCompress::Expand(st);
      if (st.error != 0 || st.dstIndex != b.second) oursOk = false;
      at += size_t(b.second);
    }
  };
  auto oursExpand = [&] {
    for (int n = 0; n < kPages; n++) expandPage(n);
  };
  // Checked outside the timing: every page comes back.
  for (int n = 0; n < kPages; n++) {
    expandPage(n);
    if (back != pages[size_t(n)]) oursOk = false;
  }

  // Deflate at level 1, a page at a time.
  std::vector<std::vector<uint8_t>> z(kPages);
  size_t zBytes = 0;
  const double zC = Seconds([&] {
    zBytes = 0;
    for (int n = 0; n < kPages; n++) {
      uLongf len = compressBound(uLong(pages[size_t(n)].size()));
      z[size_t(n)].resize(len);
      compress2(z[size_t(n)].data(), &len, pages[size_t(n)].data(), uLong(pages[size_t(n)].size()), 1);
      z[size_t(n)].resize(len);
      zBytes += len;
    }
  });
  const double zE = Seconds([&] {
    for (int n = 0; n < kPages; n++) {
      uLongf len = uLongf(back.size());
      uncompress(back.data(), &len, z[size_t(n)].data(), uLong(z[size_t(n)].size()));
    }
  });

  // PackBits through libtiff: one strip a page in a temporary file.
  char name[] = "/tmp/form-page-bench-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return 1;
  close(fd);
  size_t pbBytes = 0;
  const double pbC = Seconds([&] {
    TIFF *t = TIFFOpen(name, "w");
    for (int n = 0; n < kPages; n++) {
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, kLines);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kLines);
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFWriteEncodedStrip(t, 0, pages[size_t(n)].data(), tmsize_t(pages[size_t(n)].size()));
      TIFFWriteDirectory(t);
    }
    TIFFClose(t);
  });
  // PackBits decoding: libtiff reads each page's strip from the mapped file
  // and decodes it into the same buffer as ours.  Opening the file and
  // reading its 50 directories are timed alone too (the part of the PackBits
  // time that is not decoding).
  auto pbDecode = [&](bool decode) {
    TIFF *t = TIFFOpen(name, "r");
    pbBytes = 0;
    do {
      pbBytes += size_t(TIFFRawStripSize(t, 0));
      if (decode) TIFFReadEncodedStrip(t, 0, back.data(), tmsize_t(back.size()));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
  };
  // The machine is shared: decoding rounds alternate, ours and PackBits, and
  // each side keeps its best.
  double oursE = 1e9, pbE = 1e9;
  for (int round = 0; round < 7; round++) {
    auto t0 = Clock::now();
    oursExpand();
    auto t1 = Clock::now();
    pbDecode(true);
    auto t2 = Clock::now();
    oursE = std::min(oursE, std::chrono::duration<double>(t1 - t0).count());
    pbE = std::min(pbE, std::chrono::duration<double>(t2 - t1).count());
  }
  const double pbDirs = Seconds([&] { pbDecode(false); });
  unlink(name);

  std::printf("%-22s %10s %10s %12s\n", "codec", "comp MB/s", "exp MB/s", "bytes");
  std::printf("%-22s %10.0f %10.0f %12zu%s\n", "ByteCompress", mb / oursC, mb / oursE, oursBytes,
              oursOk ? "" : "  (ROUND TRIP FAILED)");
  std::printf("%-22s %10.0f %10.0f %12zu\n", "deflate -1 (gzip -1)", mb / zC, mb / zE, zBytes);
  std::printf("%-22s %10.0f %10.0f %12zu\n", "PackBits (tiffcp)", mb / pbC, mb / pbE, pbBytes);
  std::printf("PackBits decoding %.1f ms, of which opening and directories %.1f ms; ByteCompress Expand %.1f ms\n",
              pbE * 1e3, pbDirs * 1e3, oursE * 1e3);
  std::printf("Compress / deflate -1: %.2fx (goal 1.5x); Expand / PackBits decoding: %.2fx (goal 1.5x)\n",
              zC / oursC, pbE / oursE);
  return oursOk ? 0 : 1;
}
