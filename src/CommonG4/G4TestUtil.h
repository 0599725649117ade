// Bitmaps, TIFF containers and outside tools for the CCITT coder tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CCITTFaxCompress.h"
#include "CCITTFaxIO.h"
#include "IO.h"
#include "ImagerSample.h"
#include "Morva.h"
#include "PixelArrayCCITTG4Private.h"
#include "Rope.h"
#include "TestTempDir.h"

namespace g4test {

// A one-bit image, rows of (w + 7) / 8 bytes, 1 black, first pixel in the MSB.
struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> bits;
  int Stride() const { return (w + 7) / 8; }
  uint8_t *Row(int y) { return bits.data() + static_cast<size_t>(y) * Stride(); }
  const uint8_t *Row(int y) const { return bits.data() + static_cast<size_t>(y) * Stride(); }
  // Pixel 10 is in byte 1, which is shifted right by 5, so its mask in Set is 0x20.
  bool Get(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void Set(int x, int y, bool b) {
    uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    Row(y)[x >> 3] = b ? (Row(y)[x >> 3] | m) : (Row(y)[x >> 3] & ~m);
  }
  // Bits behind the last pixel of a row are 0 (as PBM and TIFF write them).
  void ClearPadding() {
    for (int y = 0; y < h; y++)
      for (int x = w; x < Stride() * 8; x++) Set(x, y, false);
  }
  // The map is built on the bitmap's own bytes, so the bitmap must neither go away nor be resized
  // while it is in use. The line length passed is the padded one: w = 10 gives 16 bits.
  CCITTFax::OneBitMap Map() const {
    return CCITTFax::OneBitMap{bits.data(), static_cast<uint32_t>(Stride() * 8), h, w};
  }
  // Padding bits are compared too, so both sides need them cleared for equal pixels to count as
  // equal.
  bool operator==(const Bitmap &o) const { return w == o.w && h == o.h && bits == o.bits; }
};

inline Bitmap Blank(int w, int h) {
  Bitmap b;
  b.w = w;
  b.h = h;
  b.bits.assign(static_cast<size_t>(b.Stride()) * h, 0);
  return b;
}

// density: chance of a colour change at each pixel, so runs vary in length.
inline Bitmap Random(int w, int h, uint32_t seed, double density) {
  Bitmap b = Blank(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  for (int y = 0; y < h; y++) {
    // A row may start black. CCITT lines begin with a white run, so this also exercises the white
    // run of length 0.
    bool c = u(rng) < 0.5;
    for (int x = 0; x < w; x++) {
      if (u(rng) < density) c = !c;
      // some lines copy the previous one with small shifts, as real pages do
      b.Set(x, y, c);
    }
    // The row just drawn is overwritten by the row above moved one pixel right; pixels 0 and 1
    // both take its pixel 0. Row 0 has nothing above it and is skipped before a random number is
    // drawn.
    if (y > 0 && u(rng) < 0.3) {
      for (int x = 0; x < w; x++) b.Set(x, y, b.Get(std::max(0, x - 1), y - 1));
    }
  }
  return b;
}

class VectorSink final : public CCITTFax::ByteSink {
 public:
  void PutBlock(const uint8_t *bytes, size_t count) override { data.insert(data.end(), bytes, bytes + count); }
  std::string Text() const { return std::string(data.begin(), data.end()); }
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> Encode(const Bitmap &b, int K, bool putEol = false, bool allowUnc = false,
                                   bool alignEol = false) {
  CCITTFaxCompress::FaxCoder *c = CCITTFaxCompress::Create(static_cast<CARD>(b.w));
  VectorSink out;
  CCITTFaxCompress::DoPage(c, &out, b.Map(), K, putEol, true, allowUnc, alignEol);
  return out.data;
}

// An input stream over bytes (a rope stream: bytes come from its buffer).
inline IO::STREAM StreamOf(const std::vector<uint8_t> &bytes) {
  size_t i = 0;
  // The lambda refers to i and bytes, so it relies on being called in order, once per byte, before
  // this function returns.
  return IO::RIS(Rope::FromProc(static_cast<INT>(bytes.size()), [&]() -> CHAR { return static_cast<CHAR>(bytes[i++]); }));
}

inline std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

// A one-line one-bit map of w samples and its bytes.
inline ImagerSample::SampleMap LineMap(int w) { return ImagerSample::NewSampleMap({{0, 0}, {1, w}}, 1); }
// Line words are stored big-endian, so the bytes in memory are already in pixel order, like a
// Bitmap row. The bit offset of the base is not looked at: the line must start on a word.
inline const uint8_t *LineBytes(ImagerSample::SampleMap m) { return reinterpret_cast<const uint8_t *>(m->base.word); }
inline void CopyLine(ImagerSample::SampleMap m, uint8_t *row, int stride) {
  std::copy(LineBytes(m), LineBytes(m) + stride, row);
}

// Decodes h lines with our decoder; error receives the first noted error.
inline Bitmap Decode(const std::vector<uint8_t> &data, int w, int h, int K, bool highBitFirst = true,
                     bool fast = true, const char **error = nullptr) {
  using namespace PixelArrayCCITTG4Private;
  G4Decoder *d = FromStream(StreamOf(data), w);
  // The fields are set before the first FillLineBuffer, whose Reset derives oneD from k.
  // FromStream leaves k at -1 and highBitFirst false. K must be the one the data was coded with.
  d->k = K;
  d->highBitFirst = highBitFirst;
  d->useFastScan = fast;
  // Without a line buffer FillLineBuffer returns at once and decodes nothing.
  d->lineBuffer = LineMap(w);
  Bitmap b = Blank(w, h);
  for (int y = 0; y < h; y++) {
    // Lines are asked for in ascending order, so each call decodes one more; a smaller number
    // would restart the stream.
    FillLineBuffer(d, y, false);
    // After the end of the data the buffer shows an earlier line again, so the loop stops before
    // copying and the remaining rows stay white.
    if (d->endOfData) break;
    CopyLine(d->lineBuffer, b.Row(y), b.Stride());
  }
  // The decoder writes just w pixels of the buffer; the rest of the last byte could otherwise
  // upset operator==.
  b.ClearPadding();
  // Static because *error points into it: the text holds until the next Decode.
  static std::string noted;
  noted = d->error == nullptr ? "" : S(d->error);
  if (error) *error = d->error == nullptr ? nullptr : noted.c_str();
  return b;
}

// --- Files and tools -------------------------------------------------------

inline bool HaveTool(const char *name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The redirection is appended to the text, so in a pipeline it covers the last command alone.
inline bool Shell(const std::string &cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

class TempDir {
 public:
  std::string Path(const std::string &name) const { return dir_ / name; }

 private:
  TestTemp::Dir dir_{"g4test."};
};

inline std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A one-strip TIFF: WhiteIsZero, one bit, the given compression (1 none,
// 3 G3 with t4Options, 4 G4) and strip data.
inline std::vector<uint8_t> MakeTiff(int w, int h, int compression, const std::vector<uint8_t> &strip,
                                     uint32_t t4Options = 0) {
  struct E {
    uint16_t tag, type;
    uint32_t value;
  };
  // Entries are in ascending tag order, as TIFF demands, and 292 is therefore appended last. The 0
  // for tag 273 is replaced below, once the number of entries is known.
  std::vector<E> es = {{256, 4, uint32_t(w)}, {257, 4, uint32_t(h)},     {258, 3, 1},
                       {259, 3, uint32_t(compression)}, {262, 3, 0},   {273, 4, 0},
                       {277, 3, 1},          {278, 4, uint32_t(h)},     {279, 4, uint32_t(strip.size())}};
  if (compression == 3) es.push_back({292, 4, t4Options});
  std::vector<uint8_t> f;
  auto u16 = [&](uint32_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  uint32_t ifd = 8;
  // Header, entry count, 12 bytes per entry and the closing 0 word: 9 entries put the strip at 8 +
  // 2 + 108 + 4 = 122, 10 entries at 134.
  uint32_t dataAt = ifd + 2 + 12 * uint32_t(es.size()) + 4;
  for (E &e : es)
    if (e.tag == 273) e.value = dataAt;
  f.push_back('I'); f.push_back('I'); u16(42); u32(ifd);
  u16(uint32_t(es.size()));
  for (const E &e : es) {
    u16(e.tag); u16(e.type); u32(1);
    // A 16-bit value fills the first half of the four-byte field; the zero half keeps the entry at
    // 12 bytes.
    if (e.type == 3) { u16(e.value); u16(0); } else { u32(e.value); }
  }
  u32(0);
  f.insert(f.end(), strip.begin(), strip.end());
  return f;
}

// The first strip of a one-strip TIFF and its fill order.
struct TiffStrip {
  bool ok = false;
  std::vector<uint8_t> data;
  int fillOrder = 1;
  int compression = 0;
  uint32_t t4Options = 0;
};

inline TiffStrip ReadTiffStrip(const std::vector<uint8_t> &f) {
  TiffStrip r;
  if (f.size() < 8) return r;
  bool le = f[0] == 'I';
  auto u16 = [&](size_t at) -> uint32_t {
    return le ? uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 : uint32_t(f[at]) << 8 | f[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  uint32_t ifd = u32(4);
  uint32_t n = u16(ifd);
  uint32_t off = 0, cnt = 0, strips = 0;
  for (uint32_t i = 0; i < n; i++) {
    size_t e = ifd + 2 + 12 * i;
    uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    // A 16-bit value lies in the first two bytes in either byte order. Read as 32 bits, a
    // big-endian 1 (00 01 00 00) would come out as 65536.
    uint32_t v = type == 3 ? u16(e + 8) : u32(e + 8);
    if (tag == 273) { off = v; strips = count; }
    if (tag == 279) cnt = v;
    if (tag == 266) r.fillOrder = int(v);
    if (tag == 259) r.compression = int(v);
    if (tag == 292) r.t4Options = v;
  }
  // With several strips v may be the place of an offset table instead of the data, so just one
  // strip is accepted. The sum is made in size_t so that two large 32-bit numbers do not wrap.
  if (strips != 1 || size_t(off) + cnt > f.size()) return r;
  r.data.assign(f.begin() + off, f.begin() + off + cnt);
  r.ok = true;
  return r;
}

inline std::vector<uint8_t> PbmOf(const Bitmap &b) {
  std::string head = "P4\n" + std::to_string(b.w) + " " + std::to_string(b.h) + "\n";
  std::vector<uint8_t> f(head.begin(), head.end());
  // Bitmap rows already have the PBM layout, so they follow the header unchanged.
  f.insert(f.end(), b.bits.begin(), b.bits.end());
  return f;
}

inline bool ParsePbm(const std::vector<uint8_t> &f, Bitmap *out) {
  size_t i = 0;
  auto token = [&]() {
    std::string t;
    while (i < f.size()) {
      if (f[i] == '#') { while (i < f.size() && f[i] != '\n') i++; continue; }
      // The white space that ends a token is left unread, which is why one more byte is skipped
      // after the height.
      if (isspace(f[i])) { if (!t.empty()) break; i++; continue; }
      t += char(f[i++]);
    }
    return t;
  };
  if (token() != "P4") return false;
  int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
  i++;  // one white space after the height
  *out = Blank(w, h);
  // On a short file *out has already become a blank bitmap. Bytes behind the last row are ignored.
  if (f.size() < i + out->bits.size()) return false;
  std::copy(f.begin() + i, f.begin() + i + out->bits.size(), out->bits.begin());
  return true;
}

}  // namespace g4test
