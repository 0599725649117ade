// The narrow views the CCITT coders take of their neighbours: a one-bit
// sample map to read lines from, a byte sink to write code to, and a byte
// source to read code from.  They carry only what the coders use of a
// SampleMap and a STREAM, so that those can stand behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MorvaTypes.h"

namespace CCITTFax {

// A one-bit sample map: line s starts at base + s * bitsPerLine / 8; each line
// is a big-endian bit stream (first pixel in the most significant bit of the
// first byte), 1 for black.  bitsPerLine is a multiple of 8.
struct OneBitMap {
  const uint8_t *base;
  uint32_t bitsPerLine;
  INT lines;
  INT width;  // pixels per line
  const uint8_t *Line(INT s) const { return base + static_cast<size_t>(s) * (bitsPerLine / 8); }
};

// The writing side of a stream.
class ByteSink {
 public:
  virtual void PutBlock(const uint8_t *bytes, size_t count) = 0;
  void PutText(const char *text) { PutBlock(reinterpret_cast<const uint8_t *>(text), std::strlen(text)); }

 protected:
  ~ByteSink() = default;
};

// The reading side of a stream.
class ByteSource {
 public:
  // True when no more bytes can be read.
  virtual bool EndOf() = 0;
  // The next byte; only called when EndOf() is false.
  virtual uint8_t GetChar() = 0;
  // The current byte position, or -1 when the stream cannot tell.
  virtual INT GetIndex() = 0;
  // Moves to a byte position (only asked of sources that told their index).
  virtual void SetIndex(INT index) = 0;

 protected:
  ~ByteSource() = default;
};

// A source over bytes in memory (which must outlive it).
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t *bytes, size_t count) : bytes_(bytes), count_(count) {}
  bool EndOf() override { return pos_ >= count_; }
  uint8_t GetChar() override { return bytes_[pos_++]; }
  INT GetIndex() override { return static_cast<INT>(pos_); }
  void SetIndex(INT index) override {
    pos_ = index < 0 ? 0 : (static_cast<size_t>(index) > count_ ? count_ : static_cast<size_t>(index));
  }

 private:
  const uint8_t *bytes_;
  size_t count_;
  size_t pos_ = 0;
};

}  // namespace CCITTFax
