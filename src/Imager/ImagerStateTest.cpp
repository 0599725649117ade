#include <gtest/gtest.h>
TEST(ImagerState, Placeholder) {}
