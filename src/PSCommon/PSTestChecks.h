// The checks both PostScript levels' tests make alike: the run of the
// fragment table (PSFragments.txt), each row's text read from a file inside
// a procedure, "{" text "\n}", and the procedure's elements rendered as the
// table writes them, against the row's column for the level; the sides of a
// font's box; and the reuse of the Imager contexts lent over a handle.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PSTestSupport.h"
#include "RefText.h"

namespace PSCommonTest {

// One row's text through the level L: a view for Render (ObjectView and the
// level's Text and Element) that also has
//   static INT RunStopped(Root, Rope::REFTEXT text, bool &stopped)
//       runs an executable file over the text under stopped: -1, or the code
//       of the error the run raised;
//   static std::string StoppedBy(Root)   "error: NAME" of what stopped it;
//   static Object Bottom(Root)           the operand stack's first object;
//   static const char *Error(CARD code)  the error's name.
// The answer: the elements as Render writes them without the braces,
// "raised: NAME", "error: NAME" or "stack of N".
template <class L, class Root>
std::string ScanFragment(Root root, const std::string &text) {
  const std::string body = "{" + text + "\n}";
  Rope::REFTEXT t = RefText::New(static_cast<INT>(body.size()));
  std::memcpy(t->text, body.data(), body.size());
  t->length = static_cast<uint16_t>(body.size());
  root->opCount = 0;
  bool stopped = false;
  const INT raised = L::RunStopped(root, t, stopped);
  if (raised >= 0) return std::string("raised: ") + L::Error(static_cast<CARD>(raised));
  if (stopped) return L::StoppedBy(root);
  if (root->opCount != 1) return "stack of " + std::to_string(root->opCount);
  std::string r = Render<L>(L::Bottom(root));
  return r.substr(1, r.size() - 2);
}

// Every row of the table through L on root, each against its column
// (&Fragment::level1 or &Fragment::level2).
template <class L, class Root>
void ExpectEveryFragment(Root root, std::string Fragment::*column) {
  const std::vector<Fragment> rows = Fragments();
  EXPECT_GE(rows.size(), 300u);
  for (const Fragment &f : rows)
    EXPECT_EQ(ScanFragment<L>(root, f.text), f.*column) << "PSFragments.txt line " << f.line << ": " << f.text;
}

// A box's sides (an ImagerBox::Extents: leftExtent, rightExtent, descent,
// ascent), each to 1e-5.
template <class Extents>
void ExpectSides(const Extents &e, float left, float right, float descent, float ascent) {
  EXPECT_NEAR(left, e.leftExtent, 1e-5f);
  EXPECT_NEAR(right, e.rightExtent, 1e-5f);
  EXPECT_NEAR(descent, e.descent, 1e-5f);
  EXPECT_NEAR(ascent, e.ascent, 1e-5f);
}

// The contexts a level's imaging-context conversion lends over one handle
// (ImagerContextCache): lend(proc) runs proc on a lent context.  Nested
// lendings take two; the next lending reuses the one returned last.
template <class Lend>
void ExpectLentContextsReused(Lend lend) {
  void *outer = nullptr, *inner = nullptr, *again = nullptr;
  lend([&](auto a) {
    outer = a;
    lend([&](auto b) { inner = b; });
  });
  EXPECT_NE(outer, inner);
  lend([&](auto c) { again = c; });
  EXPECT_EQ(outer, again);  // the one returned last stays in the cache
}

}  // namespace PSCommonTest
