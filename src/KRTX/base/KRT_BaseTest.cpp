#include <gtest/gtest.h>

#include "KRT_Base.h"

TEST(KRTBase, WakeMsec) {
  EXPECT_EQ(KRT_Th_WakeMsec(-1), -1);
}
