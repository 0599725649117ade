// The checks both levels' structuring comment tests make of a scan: its
// ranges lie inside the text, and the table of documents both levels read
// (DSCRows) scans to the structure its column for the level says.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "PSTestSupport.h"

namespace PSCommonTest {

// d: a level's scan (PS::DSCProgram, PS2::DSCDocument) of the text b; with
// rangeTable, its page range table must be there even without pages.
template <class Doc>
void ExpectRangesInside(const std::string &b, Doc d, bool rangeTable) {
  ASSERT_NE(nullptr, d);
  ASSERT_NE(nullptr, d->pages);
  if (rangeTable) {
    ASSERT_NE(nullptr, d->pages->range);
  }
  EXPECT_LE(size_t(d->prologueStart) + d->prologueLength, b.size());
  EXPECT_LE(size_t(d->trailerStart) + d->trailerLength, b.size());
  for (CARD n = 1; n <= d->pages->count; n++)
    EXPECT_LE(size_t(d->pages->range[n].start) + d->pages->range[n].length, b.size());
  if (d->version == 0.0f) {
    EXPECT_EQ(0u, d->pages->count);
  }
}

// Every row of DSCRows through scan(text); check(text, d) sees the scan, its
// structure is the row's level column, and close(d) leaves no stream.
template <class Scan, class Check, class Close>
void ExpectDSCRows(std::string DSCRow::*level, Scan scan, Check check, Close close) {
  for (const DSCRow &row : DSCRows()) {
    SCOPED_TRACE(row.what);
    auto d = scan(row.text);
    check(row.text, d);
    EXPECT_EQ(row.*level, DescribeDSC(row.text, d));
    close(d);
    EXPECT_EQ(nullptr, d->stream);
  }
}

}  // namespace PSCommonTest
