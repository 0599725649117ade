// Bit-level helpers for the RasterOp tests: big-endian bit access on word
// buffers, random fills, and buffers that end (or start) at a PROT_NONE page.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <vector>

#include "RasterOp.h"

namespace RasterOpTest {

using RasterOp::Word;

inline bool GetBit(const Word *base, uint64_t pos) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(base);
  return (b[pos >> 3] >> (7 - (pos & 7))) & 1;
}
inline void SetBit(Word *base, uint64_t pos, bool v) {
  uint8_t *b = reinterpret_cast<uint8_t *>(base);
  const uint8_t m = uint8_t(0x80 >> (pos & 7));
  b[pos >> 3] = v ? (b[pos >> 3] | m) : (b[pos >> 3] & ~m);
}
inline bool Combine(RasterOp::Function f, bool d, bool s) {
  if (f & 1) s = !s;
  switch (f >> 1) {
    case 0: return s;
    case 1: return d && s;
    case 2: return d || s;
    default: return d != s;
  }
}
inline void Randomize(std::vector<Word> &v, std::mt19937 &rng) {
  for (Word &w : v) w = Word(rng());
}

// Two pages of which the second (or the first) cannot be touched.
class GuardedPages {
 public:
  explicit GuardedPages(bool guardAfter) : page_(size_t(sysconf(_SC_PAGESIZE))) {
    mem_ = static_cast<uint8_t *>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(guardAfter ? mem_ + page_ : mem_, page_, PROT_NONE);
    usable_ = reinterpret_cast<Word *>(guardAfter ? mem_ : mem_ + page_);
  }
  ~GuardedPages() { munmap(mem_, 2 * page_); }
  Word *Begin() const { return usable_; }
  Word *End() const { return usable_ + page_ / 4; }
  size_t Words() const { return page_ / 4; }

 private:
  size_t page_;
  uint8_t *mem_;
  Word *usable_;
};

}  // namespace RasterOpTest
