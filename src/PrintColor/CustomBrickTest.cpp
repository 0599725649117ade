/*
 * Runs short brick texts through the parser and compares the resulting halftone properties,
 * samples and complaints with expected values. Parse empties the shared complaint list and
 * installs Collect as the sink for one call, so the list then holds what that call complained
 * about. One table covers texts that give a single brick, and separate tests cover the choice by
 * toner, the list order and the input that ends a parse with a fault.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomBrick.h"
#include "ImagerSample.h"
#include "Rope.h"
#include "RuntimeError.h"

namespace {

using CustomBrick::HalftoneProperties;

std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

std::vector<std::string> gComplaints;
void Collect(ROPE r) { gComplaints.push_back(S(r)); }

HalftoneProperties Parse(const char *text, CARD toners) {
  // Collect appends, so without this the complaints of the previous text would be compared too.
  gComplaints.clear();
  CustomBrick::SetComplaintSink(&Collect);
  HalftoneProperties h = CustomBrick::HalftonePropertiesFromRope(Rope::FromCString(text), toners);
  CustomBrick::SetComplaintSink(nullptr);
  return h;
}

std::vector<std::vector<CARD>> Samples(ImagerSample::SampleMap m) {
  std::vector<std::vector<CARD>> rows;
  for (INT s = m->box.min.s; s < m->box.max.s; s++) {
    rows.emplace_back();
    for (INT f = m->box.min.f; f < m->box.max.f; f++) rows.back().push_back(ImagerSample::Get(m, {s, f}));
  }
  return rows;
}

// The parser ends a shape name in "Dot", so the answer "NIL" cannot be mistaken for a parsed one.
std::string NameOf(HalftoneProperties h) {
  return h->dotShape == nullptr ? "NIL" : S(Atom::GetPName(h->dotShape));
}

// Toner 0 is the top bit of the 16-bit set, so cyan, toner 1, is 0x8000 >> 1 = 0x4000.
constexpr CARD kBlack = 0x8000, kCyan = 0x4000;

struct Case {
  const char *text;
  CARD toners;
  INT toner;
  const char *name;
  CARD maxSample;
  INT phase;
  INT bitsPerSample;
  std::vector<std::vector<CARD>> samples;
  std::vector<std::string> complaints;
};

TEST(CustomBrick, OneBrickCases) {
  // The row length comes from the first row: "[ [1 2] [3] ]" has 3 values for rows of 2, draws the
  // complaint and reads the missing sample as 0. 17B is octal, hence 15. An unknown toner name is
  // consumed and leaves toner 0, so the "brick" after "Round" still counts as the keyword and no
  // shape is named.
  const Case cases[] = {
      {"[ [1 2] [3 4] ] 0 4 cyan brick", kCyan, 1, "NIL", 4, 0, 8, {{1, 2}, {3, 4}}, {}},
      {"[ [1 2] ] 3 300 black Round brick", kBlack, 0, "RoundDot", 300, 3, 32, {{1, 2}}, {}},
      {"[ [1 2] ] 0 255 Round brick", kBlack, 0, "NIL", 255, 0, 8, {{1, 2}},
       {"Expected toner name, but found \"Round\""}},
      {"[ ] 0 255 black brick", kBlack, 0, "NIL", 255, 0, 8, {}, {}},
      {"[[1,2;3]];0,9;black;brick", kBlack, 0, "NIL", 9, 0, 8, {{1, 2, 3}}, {}},
      {"[ [2.6 1] ] 0 255 black brick", kBlack, 0, "NIL", 255, 0, 8, {{3, 1}}, {"Value (2.6) should be integral."}},
      {"[ [1 2] ] 0 70000 black brick", kBlack, 0, "NIL", 70000, 0, 32, {{1, 2}},
       {"Value (Value) should be in range [0 .. 65535]"}},
      {"[ [1 2] [3] ] 0 9 black brick", kBlack, 0, "NIL", 9, 0, 8, {{1, 2}, {3, 0}}, {"Malformed array"}},
      {"[ [1 12] ] 0 9 black brick", kBlack, 0, "NIL", 9, 0, 8, {{1, 12}},
       {"Brick values should be IN [0..maxSample]"}},
      {"[ [1 x2] ] 0 9 black brick", kBlack, 0, "NIL", 9, 0, 8, {{1, 0}}, {"Number expected: x2"}},
      {"[ [17B 2] ] 0 99 black brick", kBlack, 0, "NIL", 99, 0, 8, {{15, 2}}, {}},
      {"[ [1 2] ] 0 9 black Round nobrick", kBlack, 0, "RoundDot", 9, 0, 8, {{1, 2}},
       {"Missing \"brick\" Keyword"}},
      {"[ [] [] ] 0 9 black brick", kBlack, 0, "NIL", 9, 0, 8, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    HalftoneProperties h = Parse(c.text, c.toners);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->next, nullptr);
    EXPECT_EQ(h->separation, c.toner);
    EXPECT_EQ(NameOf(h), c.name);
    EXPECT_EQ(h->brick->maxSample, c.maxSample);
    EXPECT_EQ(h->brick->phase, c.phase);
    EXPECT_EQ(h->brick->sampleMap->bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(h->propList, nullptr);
    EXPECT_EQ(Samples(h->brick->sampleMap), c.samples);
    EXPECT_EQ(gComplaints, c.complaints);
  }
}

TEST(CustomBrick, TonerSelectionAndOrder) {
  EXPECT_EQ(Parse("[ [1 2] [3 4] ] 0 4 cyan brick", kBlack), nullptr);
  // Accepted bricks are put at the front of the list, so cyan, second in the text, comes out
  // first. "junk" is skipped because the outer loop looks for the next "[".
  const char *two = "[ [1] ] 0 4 black brick  junk  [ [2] ] 0 4 cyan brick";
  HalftoneProperties h = Parse(two, kBlack | kCyan);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->separation, 1);
  ASSERT_NE(h->next, nullptr);
  EXPECT_EQ(h->next->separation, 0);
  EXPECT_EQ(h->next->next, nullptr);
  h = Parse(two, kBlack);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->separation, 0);
  EXPECT_EQ(h->next, nullptr);
  EXPECT_EQ(Parse("no bricks here", 0xFFFF), nullptr);
  EXPECT_EQ(Parse("", 0xFFFF), nullptr);
}

TEST(CustomBrick, Faults) {
  std::string many = "[ [";
  for (int i = 0; i < 1001; i++) many += "1 ";
  many += "] ] 0 9 black brick";
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { Parse(many.c_str(), kBlack); }));
  many.replace(many.find("1 "), 2, "");  // 1000 values are fine
  EXPECT_NE(Parse(many.c_str(), kBlack), nullptr);
  // The range check merely complains about a negative number; the fault comes later, when the
  // value is converted to a CARD for the brick or its sample map.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { Parse("[ [1] ] -1 9 black brick", kBlack); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { Parse("[ [1] ] 0 -9 black brick", kBlack); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { Parse("[ [-1] ] 0 9 black brick", kBlack); }));
  // A description cut short still gives its brick.
  HalftoneProperties h = Parse("[ [1 2", kBlack);
  // The missing phase and maximum read as 0 and the missing toner as black. Samples 1 and 2 then
  // exceed the maximum, which draws complaints but keeps them.
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Samples(h->brick->sampleMap), (std::vector<std::vector<CARD>>{{1, 2}}));
}

}  // namespace
