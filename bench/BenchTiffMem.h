// Shared by the benchmarks that measure against libtiff: a TIFF file in
// memory, opened through libtiff's client procedures.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Bench {

struct TiffMem {
  std::vector<uint8_t> data;
  toff_t pos = 0;
};

namespace tiffmem {
inline tsize_t Read(thandle_t h, tdata_t buf, tsize_t n) {
  TiffMem *m = static_cast<TiffMem *>(h);
  tsize_t k = std::min<tsize_t>(n, tsize_t(m->data.size()) - tsize_t(m->pos));
  if (k < 0) k = 0;
  std::memcpy(buf, m->data.data() + m->pos, size_t(k));
  m->pos += toff_t(k);
  return k;
}
inline tsize_t Write(thandle_t h, tdata_t buf, tsize_t n) {
  TiffMem *m = static_cast<TiffMem *>(h);
  if (m->pos + toff_t(n) > m->data.size()) m->data.resize(m->pos + toff_t(n));
  std::memcpy(m->data.data() + m->pos, buf, size_t(n));
  m->pos += toff_t(n);
  return n;
}
inline toff_t Seek(thandle_t h, toff_t off, int whence) {
  TiffMem *m = static_cast<TiffMem *>(h);
  m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->data.size() + off;
  return m->pos;
}
inline int Close(thandle_t) { return 0; }
inline toff_t Size(thandle_t h) { return static_cast<TiffMem *>(h)->data.size(); }
inline int Map(thandle_t, tdata_t *, toff_t *) { return 0; }
inline void Unmap(thandle_t, tdata_t, toff_t) {}
}  // namespace tiffmem

// libtiff over m, mode "r" or "w".
inline TIFF *OpenTiff(TiffMem *m, const char *mode) {
  using namespace tiffmem;
  return TIFFClientOpen("mem", mode, m, Read, Write, Seek, Close, Size, Map, Unmap);
}

// The fields of a one-strip, one-sample image of rows lines.
inline void SetStripFields(TIFF *t, uint32_t width, uint32_t rows, uint16_t bits, uint16_t compression,
                           uint16_t photometric) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
}

}  // namespace Bench
