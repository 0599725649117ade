// Single-precision conversions and host facts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <unistd.h>

#include "HostSupport.h"

namespace {

CARD B(float f) { return ZM_BitsOfREAL(f); }

TEST(HostSupport, RoundingEntries) {
  struct Case {
    float x;
    INT fix, round, ceil, floor;
  } cases[] = {
      {0.5f, 0, 0, 1, 0},       {1.5f, 1, 2, 2, 1},     {2.5f, 2, 2, 3, 2},
      {-2.5f, -2, -2, -2, -3},  {-0.5f, 0, 0, 0, -1},   {3.5f, 3, 4, 4, 3},
      {-1.25f, -1, -1, -1, -2}, {1.25f, 1, 1, 2, 1},    {-1.75f, -1, -2, -1, -2},
      {0.0f, 0, 0, 0, 0},       {-0.0f, 0, 0, 0, 0},    {0.49999997f, 0, 0, 1, 0},
      {-7.0f, -7, -7, -7, -7},  {8388609.0f, 8388609, 8388609, 8388609, 8388609},
      {3e9f, 2147483647, 2147483647, 2147483647, 2147483647},
      {-3e9f, INT(0x80000000u), INT(0x80000000u), INT(0x80000000u), INT(0x80000000u)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.fix, ZM_REAL32_Fix(B(c.x))) << c.x;
    EXPECT_EQ(c.round, ZM_REAL32_Round(B(c.x))) << c.x;
    EXPECT_EQ(c.ceil, ZM_REAL32_Ceiling(B(c.x))) << c.x;
    EXPECT_EQ(c.floor, ZM_REAL32_Floor(B(c.x))) << c.x;
  }
  EXPECT_EQ(2147483647, ZM_REAL32_Fix(B(NAN)));
  EXPECT_EQ(2147483647, ZM_REAL32_Round(B(NAN)));
}

TEST(HostSupport, ConversionsAndCompare) {
  double d = 0.1;
  uint64_t w;
  std::memcpy(&w, &d, 8);
  EXPECT_EQ(B(0.1f), ZM_REAL32_from_double(CARD(w >> 32), CARD(w)));
  EXPECT_EQ(0.1f, (float)ZM_double_from_REAL32(B(0.1f)));
  EXPECT_EQ((double)0.1f, ZM_double_from_REAL32(B(0.1f)));
  EXPECT_EQ(0, ZM_RealCompare(B(1), B(2)));
  EXPECT_EQ(2, ZM_RealCompare(B(2), B(1)));
  EXPECT_EQ(1, ZM_RealCompare(B(0.0f), B(-0.0f)));
  EXPECT_EQ(1, ZM_RealCompare(B(NAN), B(1)));
  EXPECT_EQ(1, ZM_RealCompare(B(1), B(NAN)));
}

TEST(HostSupport, HostFacts) {
  EXPECT_EQ((CARD)sysconf(_SC_PAGESIZE), ZM_GetPageSize());
  uint8_t id[8];
  std::memset(id, 0xEE, sizeof id);
  EXPECT_EQ(id, ZM_getquernhostid(id));
  for (int i = 0; i < 6; i++) EXPECT_EQ(i, id[i]);
  EXPECT_EQ(0xEE, id[6]);
  EXPECT_EQ(nullptr, ZM_getquernhostid(nullptr));
}

}  // namespace
