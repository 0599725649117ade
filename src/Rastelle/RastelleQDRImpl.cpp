// QDR page files: pixels to 32-bit values, rows run-length coded.

#include "RastelleQDR.h"

#include <algorithm>
#include <vector>

#include "IO.h"
#include "PFS.h"
#include "PFSError.h"
#include "RastelleTiff.h"
#include "RuntimeError.h"

namespace RastelleUtils {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

void PutBytes(void *closure, const uint8_t *bytes, size_t n) {
  IO::STREAM s = static_cast<IO::STREAM>(closure);
  IO::UnsafePutBlock(s, {reinterpret_cast<char *>(const_cast<uint8_t *>(bytes)), 0, INT(n)});
}

inline void Word16(std::vector<uint8_t> &b, CARD w) {
  b.push_back(uint8_t(w >> 8));
  b.push_back(uint8_t(w));
}
inline void Word32(std::vector<uint8_t> &b, CARD v) {
  b.push_back(uint8_t(v >> 24));
  b.push_back(uint8_t(v >> 16));
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

CARD ValueOf(CARD kind, ImagerPixel::PixelBuffer px, INT i, CARD shift) {
  // Shifting fills the sample up to 8 bits, a 4-bit 9 becoming 0x90, and the mask keeps it from
  // reaching the neighbouring byte of the value.
  auto sample = [&](INT layer) { return CARD(px->layers[layer]->samples[i] << shift) & 255u; };
  switch (kind) {
    case kRGB: {
      const CARD c = 255 - sample(0), m = 255 - sample(1), y = 255 - sample(2);
      // The part common to all three inks moves to black: RGB 200, 100, 50 gives 55, 155, 205, so
      // k is 55 and the value holds 0, 100, 150, 55.
      const CARD k = std::min(c, std::min(m, y));
      return ((c - k) << 24) | ((m - k) << 16) | ((y - k) << 8) | k;
    }
    case kCMYK: return (sample(0) << 24) | (sample(1) << 16) | (sample(2) << 8) | sample(3);
    default: return sample(0);
  }
}

}  // namespace

// Alternates between runs and literals. The row 5 5 7 8 8 goes out as a run of two 5s, one literal
// 7 and a run of two 8s. The first value is read at once, hence the need for W of at least 1.
void CodeQDRRow(const CARD *v, INT W, void (*put)(void *, const uint8_t *, size_t), void *closure) {
  std::vector<uint8_t> b;
  auto flush = [&] {
    if (!b.empty()) put(closure, b.data(), b.size());
    b.clear();
  };
  auto repeat = [&](INT rep, CARD cur) {
    // Longer runs are split: 5000 becomes 0x0FFF and then 0x0389 for the other 905. The loop stops
    // at 4095 or less, so the last count is never 0, which is no command.
    while (rep > 4095) {
      Word16(b, 0x0FFF);
      Word32(b, cur);
      rep -= 4095;
    }
    Word16(b, CARD(rep));
    Word32(b, cur);
  };
  auto literals = [&](INT from, INT lit) {
    while (lit > 4095) {
      Word16(b, 0x4FFF);
      for (INT k = 0; k < 4095; k++) Word32(b, v[from + k]);
      from += 4095;
      lit -= 4095;
    }
    Word16(b, 0x4000u + CARD(lit));
    for (INT k = 0; k < lit; k++) Word32(b, v[from + k]);
    // Keeps a long row from piling up in memory. put may therefore be called several times for one
    // row and has to append.
    if (b.size() > 65536) flush();
  };
  CARD cur = v[0];
  INT rep = 1, lit = 0, j = 1;
  for (;;) {
    while (j < W && v[j] == cur) {
      j++;
      rep++;
    }
    // rep is 1 at the end of the row only when W is 1; that single value goes out as a run of one.
    if (rep > 1 || j == W) {
      repeat(rep, cur);
      rep = 0;
      if (j == W) break;
      lit = 0;
    } else {
      lit = 1;
      rep = 0;
    }
    while (j < W) {
      const CARD x = v[j];
      j++;
      lit++;
      if (lit > 1 && x == cur) {
        rep = 2;
        // The equal pair was counted among the literals, so both are taken back and start the next
        // run with rep at 2.
        lit -= 2;
        break;
      }
      cur = x;
    }
    if (lit > 0) {
      // j is already past the pair of the next run, so the literals start lit + rep values back.
      literals(j - lit - rep, lit);
      lit = 0;
    }
    // No run is pending only when the literals reached the end of the row.
    if (rep == 0) break;
  }
  flush();
}

ROPE QDRPageRefusal(ImagerPixel::PixelMap pm, PixelFormat format) {
  ImagerSample::SampleMap s0 = pm->layers[0];
  const INT W = s0->box.max.f - s0->box.min.f, H = s0->box.max.s - s0->box.min.s;
  // The header holds each dimension in 16 bits.
  if (W < 0 || H < 0) ZM::Raise(RuntimeError::BoundsFault);
  if (W >= 65536 || H >= 65536)
    return IO::PutFR(R("page too large for QDR format (%g x %g pixels, at most 65535 each way)"), IO::int_(W),
                     IO::int_(H));
  // Refusing more than 8 bits here also keeps the shift 8 - bps in WriteQDRPage from wrapping
  // below zero.
  const CARD bps = BitsPerSampleOf(format), kind = ColorKindOf(format);
  if (bps > 8) return R("unsupported bits/sample for QDR format");
  if (kind == kHighlight) return R("unsupported mode for QDR format");
  const INT spp = pm->samplesPerPixel;
  if ((kind == kRGB && spp < 3) || (kind == kCMYK && spp < 4)) return R("unsupported mode for QDR format");
  return nullptr;
}

ROPE WriteQDRPage(ROPE prefix, ImagerPixel::PixelMap pm, PixelFormat format, INT page) {
  ROPE name = IO::PutFR(R("%g.p%04g%g"), IO::rope(prefix), IO::int_(page), IO::rope(R(".qdr")));
  // Checked before the file is opened, so a refused page leaves any file of that name untouched.
  if (ROPE refused = QDRPageRefusal(pm, format)) return refused;
  ImagerSample::SampleMap s0 = pm->layers[0];
  const INT W = s0->box.max.f - s0->box.min.f, H = s0->box.max.s - s0->box.min.s;
  const CARD bps = BitsPerSampleOf(format), kind = ColorKindOf(format);
  const INT spp = pm->samplesPerPixel;
  ImagerPixel::PixelBuffer px = ImagerPixel::ObtainScratchPixels(spp, W > 0 ? W : 1);
  ZM::Cleanup release([&] { ImagerPixel::ReleaseScratchPixels(px); });
  // A failed open, write or close (a full disk, a directory gone) is the
  // page's error message.
  return FileErrors([&] {
    IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(name), PFS::AccessOptions::create, PFS::nullUniqueID,
                                   false, 0, {}, {}, {4096, 2});
    // Covers errors raised while the rows are written: the stream is then closed with the abort
    // flag set.
    ZM::Cleanup closing([&] { IO::Close(s, true); });
    const uint8_t head[4] = {uint8_t(W >> 8), uint8_t(W), uint8_t(H >> 8), uint8_t(H)};
    PutBytes(s, head, 4);
    std::vector<CARD> values(size_t(W > 0 ? W : 1));
    const uint8_t end[2] = {0x80, 0x00};
    for (INT r = 0; r < H; r++) {
      if (W > 0) {
        ImagerPixel::GetPixels(pm, {pm->box.min.s + r, pm->box.min.f}, {0, 1}, px, 0, W);
        for (INT i = 0; i < W; i++) values[size_t(i)] = ValueOf(kind, px, i, 8 - bps);
        CodeQDRRow(values.data(), W, &PutBytes, s);
      }
      // Even a row of width 0 gets its end word, while a page without rows is just the four header
      // bytes.
      PutBytes(s, end, 2);
    }
    // Dismissed before the normal close, so that an error raised by that close is not followed by
    // a second one.
    closing.Dismiss();
    IO::Close(s);
  });
}

}  // namespace RastelleUtils
