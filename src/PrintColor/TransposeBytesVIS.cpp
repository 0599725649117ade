// Byte-matrix transposition by square blocks of power-of-two edge, the
// smallest ones written out by hand.

#include "TransposeBytes.h"

#include <cstring>

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"

namespace TransposeBytes {
namespace {

INT *gGrainBound = nullptr;  // the switch's cell (a REF INT), scanned static storage

using Block = void (*)(const uint8_t *, INT, uint8_t *, INT);

inline const uint8_t *At(const uint8_t *p, INT rows, INT stride, INT cols) {
  return p + static_cast<intptr_t>(rows) * stride + cols;
}
inline uint8_t *At(uint8_t *p, INT rows, INT stride, INT cols) {
  return p + static_cast<intptr_t>(rows) * stride + cols;
}

// Quadrants of half the edge h, each by the routine of edge h.
template <INT kEdge, Block kHalf>
void Split(const uint8_t *src, INT ss, uint8_t *dst, INT ds) {
  constexpr INT h = kEdge / 2;
  kHalf(src, ss, dst, ds);
  kHalf(At(src, h, ss, 0), ss, At(dst, 0, ds, h), ds);
  kHalf(At(src, 0, ss, h), ss, At(dst, h, ds, 0), ds);
  kHalf(At(src, h, ss, h), ss, At(dst, h, ds, h), ds);
}

void Transpose256x256(const uint8_t *src, INT ss, uint8_t *dst, INT ds) {
  Split<256, Transpose128x128>(src, ss, dst, ds);
}

void Bytewise(const uint8_t *src, INT ss, uint8_t *dst, INT ds, INT columns, INT rows) {
  if (rows <= 0 || columns <= 0) return;
  for (INT i = 0; i < rows; i++) {
    const uint8_t *s = At(src, i, ss, 0);
    INT j = 0;
    if (columns >= 3) {
      for (; j + 1 < columns; j += 2) {
        *At(dst, j, ds, i) = s[j];
        *At(dst, j + 1, ds, i) = s[j + 1];
      }
    }
    for (; j < columns; j++) *At(dst, j, ds, i) = s[j];
  }
}

}  // namespace

void Transpose128x128(const uint8_t *src, INT ss, uint8_t *dst, INT ds) { Split<128, Transpose64x64>(src, ss, dst, ds); }
void Transpose64x64(const uint8_t *src, INT ss, uint8_t *dst, INT ds) { Split<64, Transpose32x32>(src, ss, dst, ds); }
void Transpose32x32(const uint8_t *src, INT ss, uint8_t *dst, INT ds) { Split<32, Transpose16x16>(src, ss, dst, ds); }
void Transpose16x16(const uint8_t *src, INT ss, uint8_t *dst, INT ds) { Split<16, Transpose8x8>(src, ss, dst, ds); }

void Transpose8x8(const uint8_t *src, INT ss, uint8_t *dst, INT ds) {
  // Eight source rows read as 8-byte groups, interleaved, and written as
  // eight 8-byte rows (unaligned loads and stores are fine on this host).
  uint8_t m[8][8];
  for (int i = 0; i < 8; i++) std::memcpy(m[i], At(src, i, ss, 0), 8);
  uint8_t t[8][8];
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) t[j][i] = m[i][j];
  for (int j = 0; j < 8; j++) std::memcpy(At(dst, j, ds, 0), t[j], 8);
}

void Transpose4x4(const uint8_t *src, INT ss, uint8_t *dst, INT ds) {
  const uint8_t *s0 = At(src, 0, ss, 0), *s1 = At(src, 1, ss, 0), *s2 = At(src, 2, ss, 0), *s3 = At(src, 3, ss, 0);
  for (int j = 0; j < 4; j++) {
    uint8_t row[4] = {s0[j], s1[j], s2[j], s3[j]};
    std::memcpy(At(dst, j, ds, 0), row, 4);
  }
}

INT GrainBound() {
  INT *cell = __atomic_load_n(&gGrainBound, __ATOMIC_ACQUIRE);
  return cell != nullptr ? *cell : 128;
}

void Transpose(const uint8_t *src, INT ss, uint8_t *dst, INT ds, INT columns, INT rows) {
  for (;;) {
    INT b = rows < columns ? rows : columns;
    INT g = GrainBound();
    if (g < b) b = g;
    if (b < 0) ZM_RaiseArithmeticFault();
    if (b > 256) b = 256;
    INT c = 1;
    while (c * 2 <= b) c *= 2;
    if (b < 4) {
      Bytewise(src, ss, dst, ds, columns, rows);
      return;
    }
    Block block = c == 256   ? Transpose256x256
                  : c == 128 ? Transpose128x128
                  : c == 64  ? Transpose64x64
                  : c == 32  ? Transpose32x32
                  : c == 16  ? Transpose16x16
                  : c == 8   ? Transpose8x8
                             : Transpose4x4;
    INT q = columns / c, r = rows / c;
    for (INT rb = 0; rb < r; rb++)
      for (INT qb = 0; qb < q; qb++) block(At(src, rb * c, ss, qb * c), ss, At(dst, qb * c, ds, rb * c), ds);
    INT e = columns % c, n = rows % c;
    if (e == 0 && n == 0) return;
    if (n > 0) {
      if (e > 0) Transpose(At(src, 0, ss, q * c), ss, At(dst, q * c, ds, 0), ds, e, rows);
      src = At(src, r * c, ss, 0);
      dst = At(dst, 0, ds, r * c);
      rows = n;
      columns = q * c;
    } else {
      src = At(src, 0, ss, q * c);
      dst = At(dst, q * c, ds, 0);
      columns = e;
    }
  }
}

}  // namespace TransposeBytes

void ZM_install_TransposeBytesVIS() { ZM::DeclareProgram("TransposeBytesVIS", {"TransposeBytes"}); }

void ZM_run_TransposeBytesVIS() {
  INT *cell = ZM::New<INT>();
  *cell = 128;
  SystemSwitch::Define(Atom::MakeAtom(Rope::FromCString("TransposeBytes")),
                       Atom::MakeAtom(Rope::FromCString("grainBound")), cell,
                       Rope::FromCString("bound on Transpose grain"));
  __atomic_store_n(&TransposeBytes::gGrainBound, cell, __ATOMIC_RELEASE);
}
