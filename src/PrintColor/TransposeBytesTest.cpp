#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "AtomPackage.h"
#include "Atom.h"
#include "BasicPackages.h"
#include "Morva.h"
#include "RefTab.h"
#include "Rope.h"
#include "RopePackage.h"
#include "SystemSwitch.h"
#include "TransposeBytes.h"
#include "VaskLoadState.h"
#include "ZMEnviron.h"
#include "SymTab.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(TransposeBytesVIS));

namespace {

INT *GrainCell() {
  return static_cast<INT *>(SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("TransposeBytes")),
                                               Atom::MakeAtom(Rope::FromCString("grainBound"))));
}

constexpr uint8_t kGuard = 0xA5;

// Transposes a random columns x rows matrix into a guarded destination at
// the given alignment and checks every byte inside and outside.
void Check(INT columns, INT rows, INT srcExtra, INT dstExtra, int align, uint32_t seed) {
  std::mt19937 rng(seed);
  INT ss = columns + srcExtra, ds = rows + dstExtra;
  std::vector<uint8_t> src(static_cast<size_t>(ss) * rows + 8);
  for (uint8_t &b : src) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> dst(static_cast<size_t>(ds) * columns + 16 + align, kGuard);
  uint8_t *d = dst.data() + align + 8;
  const uint8_t *s = src.data() + 3;
  TransposeBytes::Transpose(s, ss, d, ds, columns, rows);
  for (INT j = 0; j < columns; j++)
    for (INT i = 0; i < rows; i++)
      ASSERT_EQ(d[j * ds + i], s[i * ss + j]) << columns << "x" << rows << " at " << i << "," << j;
  for (size_t k = 0; k < dst.size(); k++) {
    intptr_t off = static_cast<intptr_t>(k) - (align + 8);
    bool inside = off >= 0 && off / (ds ? ds : 1) < columns && off % (ds ? ds : 1) < rows;
    if (!inside) {
      ASSERT_EQ(dst[k], kGuard) << columns << "x" << rows << " byte " << off << " outside changed";
    }
  }
}

TEST(TransposeBytes, GrainBoundSwitch) {
  INT *cell = GrainCell();
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(*cell, 128);
  EXPECT_EQ(TransposeBytes::GrainBound(), 128);
}

TEST(TransposeBytes, MatricesOfEveryShape) {
  struct Size { INT columns, rows; };
  for (Size z : {Size{1, 1}, Size{1, 37}, Size{37, 1}, Size{5, 7}, Size{7, 5}, Size{3, 3}, Size{2, 9}, Size{0, 5},
                 Size{5, 0}, Size{4, 4}, Size{8, 8}, Size{17, 33}, Size{300, 130}, Size{130, 300}, Size{128, 128},
                 Size{257, 256}, Size{1000, 3}, Size{64, 1000}}) {
    Check(z.columns, z.rows, 0, 0, 0, 1);
    Check(z.columns, z.rows, 13, 5, 3, 2);
  }
}

TEST(TransposeBytes, EveryDestinationAlignment) {
  for (int align = 0; align < 8; align++) {
    Check(40, 24, 1, 0, align, 10 + align);
    Check(9, 16, 0, 3, align, 20 + align);
  }
}

TEST(TransposeBytes, GrainBoundChoosesTheBlockButNotTheResult) {
  INT *cell = GrainCell();
  ASSERT_NE(cell, nullptr);
  for (INT g : {8, 4, 3, 256, 1000}) {
    *cell = g;
    Check(300, 130, 2, 1, 1, 7);
    Check(520, 517, 0, 0, 0, 8);
  }
  *cell = 128;
}

TEST(TransposeBytes, BlockRoutinesTouchOnlyTheirBlock) {
  using Fn = void (*)(const uint8_t *, INT, uint8_t *, INT);
  struct B { Fn fn; INT edge; };
  for (B b : {B{TransposeBytes::Transpose4x4, 4}, B{TransposeBytes::Transpose8x8, 8},
              B{TransposeBytes::Transpose16x16, 16}, B{TransposeBytes::Transpose32x32, 32},
              B{TransposeBytes::Transpose64x64, 64}, B{TransposeBytes::Transpose128x128, 128}}) {
    INT ss = b.edge + 3, ds = b.edge + 5;
    std::vector<uint8_t> src(static_cast<size_t>(ss) * b.edge);
    for (size_t k = 0; k < src.size(); k++) src[k] = static_cast<uint8_t>(k * 7 + 1);
    std::vector<uint8_t> dst(static_cast<size_t>(ds) * b.edge + 2, kGuard);
    b.fn(src.data(), ss, dst.data() + 1, ds);
    for (INT j = 0; j < ds * b.edge; j++) {
      INT row = j / ds, col = j % ds;
      if (col < b.edge)
        ASSERT_EQ(dst[1 + j], src[col * ss + row]) << b.edge;
      else
        ASSERT_EQ(dst[1 + j], kGuard) << b.edge;
    }
    EXPECT_EQ(dst[0], kGuard);
    EXPECT_EQ(dst.back(), kGuard);
  }
}

TEST(TransposeBytes, NegativeSizeFaults) {
  uint8_t a[4], b[4];
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { TransposeBytes::Transpose(a, 2, b, 2, -1, 2); }));
}

}  // namespace
