// The self test run in record mode at start: the committed table must be
// what this build draws.  On a difference the message carries the new table
// in source form, ready to be committed after the drawing change is checked.

#include <gtest/gtest.h>

#include <string>

#include "ImagerSelfTest.h"

TEST(ImagerSelfTest, CommittedTableIsThisBuilds) {
  const CARD *got = ImagerSelfTest::Table();
  const CARD *want = ImagerSelfTest::Recorded();
  std::string table;
  bool same = true;
  for (INT i = 0; i < ImagerSelfTest::kSteps; i++) {
    table += std::to_string(got[i]) + (i + 1 < ImagerSelfTest::kSteps ? ", " : "");
    if (got[i] != want[i]) same = false;
  }
  EXPECT_TRUE(same) << "this build's checksums: " << table;
  EXPECT_EQ(got[0], 0u);  // the cleared bitmap
  // The steps differ from each other: every step draws something.
  for (INT i = 1; i < ImagerSelfTest::kSteps; i++) {
    EXPECT_NE(got[i], got[i - 1]) << "step " << i;
  }
  EXPECT_EQ(ImagerSelfTest::MismatchIndex(), -1);
}
