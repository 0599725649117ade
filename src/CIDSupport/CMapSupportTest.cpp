// CMap tables: the code space, translations of each kind, precedence
// between entries and used CMaps, notdef ranges, the usecmap chain and the
// index a long chain gets.
#include <gtest/gtest.h>

#include <string>

#include "CMapSupport.h"

namespace {

using namespace CMapSupport;

// A code from hex digits: "8140" is the two-byte code <8140>.
Code C(const char *hex) {
  INT n = static_cast<INT>(strlen(hex)) / 2;
  CARD v = static_cast<CARD>(strtoul(hex, nullptr, 16));
  return Code{n, v << (8 * (4 - n))};
}

std::string Message(const std::function<void()> &body) {
  std::string m;
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (const ErrorArgs *a = r.ArgsOf(Error)) {
      for (INT i = 0; i < Rope::Length(a->message); i++) m += Rope::Fetch(a->message, i);
      return ZM::UnwindWith(1);
    }
    return ZM::Reject();
  });
  return m;
}

// "cid 634", "notdef 0", "incomplete", "invalid", "code 2:42000000".
std::string Show(const Translation &t) {
  char b[64];
  switch (KindOf(t)) {
    case Kind::cid: snprintf(b, sizeof b, "cid %u", t.value); return b;
    case Kind::notDef: snprintf(b, sizeof b, "notdef %u", t.value); return b;
    case Kind::code: snprintf(b, sizeof b, "code %u:%08x", t.value, t.bytes); return b;
    case Kind::glyph: return "glyph";
    case Kind::incomplete: return "incomplete";
    case Kind::invalid: return "invalid";
  }
  return "?";
}

std::string L(CMap m, const char *hex) { return Show(Lookup(m, C(hex))); }

CMap RKSJLike() {
  CMap m = BeginCMap();
  AddCodeRange(m, C("00"), C("80"));
  AddCodeRange(m, C("8140"), C("9FFC"));
  return m;
}

TEST(CMapSupport, CodeSpaceAndCIDRanges) {
  CMap m = RKSJLike();
  AddCIDTrans(m, C("8140"), C("817E"), 633);
  AddCIDTrans(m, C("41"), C("41"), 34);
  const struct {
    const char *code, *result;
  } cases[] = {
      {"81", "incomplete"}, {"8120", "invalid"}, {"41", "cid 34"},  {"42", "notdef 0"},
      {"8141", "cid 634"},  {"817E", "cid 695"}, {"8240", "notdef 0"}, {"A0", "incomplete"}, {"A040", "invalid"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.result, L(m, c.code)) << c.code;
}

TEST(CMapSupport, NewestContainingEntryDecides) {
  CMap m = RKSJLike();
  AddCIDTrans(m, C("8140"), C("817E"), 633);
  AddCIDTrans(m, C("8141"), C("8141"), 7887);
  // The later single code wins where it applies; elsewhere the range still
  // does (a code above a newer entry's range is not cut off by it).
  EXPECT_EQ("cid 7887", L(m, "8141"));
  EXPECT_EQ("cid 633", L(m, "8140"));
  EXPECT_EQ("cid 649", L(m, "8150"));
  // Entries added in descending order, as some CMaps have them.
  CMap d = RKSJLike();
  AddCIDTrans(d, C("8180"), C("81FC"), 1000);
  AddCIDTrans(d, C("8140"), C("817E"), 633);
  EXPECT_EQ("cid 1001", L(d, "8181"));
  EXPECT_EQ("cid 634", L(d, "8141"));
}

TEST(CMapSupport, CodeAndGlyphTranslations) {
  CMap m = BeginCMap();
  AddCodeRange(m, C("00"), C("FF"));
  AddCodeTrans(m, C("20"), C("22"), C("0041"));
  AddCodeTrans(m, C("30"), C("33"), C("30FF"));
  SimplePSParser::Object names = SimplePSParser::ArrayCreate(2);
  SimplePSParser::Elements(names)[0] = SimplePSParser::NameFromChars("a", false);
  SimplePSParser::Elements(names)[1] = SimplePSParser::NameFromChars("b", false);
  AddGlyphTrans(m, C("40"), C("41"), names);
  AddGlyphTrans(m, C("50"), C("52"), SimplePSParser::NameFromChars("same", false));
  AddGlyphTrans(m, C("60"), C("62"), names);  // one name short
  EXPECT_EQ("code 2:00420000", L(m, "21"));
  EXPECT_EQ("code 2:31010000", L(m, "32"));  // the carry reaches the first byte
  EXPECT_TRUE(SimplePSParser::StringEqChars(SimplePSParser::NameString(Lookup(m, C("41")).glyph), "b"));
  EXPECT_TRUE(SimplePSParser::StringEqChars(SimplePSParser::NameString(Lookup(m, C("52")).glyph), "same"));
  EXPECT_EQ("notdef 0", L(m, "62"));
}

TEST(CMapSupport, NotdefRangesAndFontNumbers) {
  CMap m = BeginCMap();
  AddCodeRange(m, C("00"), C("FF"));
  AddNotDef(m, C("00"), C("1F"), 1);
  AddNotDef(m, C("10"), C("10"), 9);
  UseFont(m, 3);
  AddCIDTrans(m, C("41"), C("42"), 100);
  EXPECT_EQ("notdef 1", L(m, "05"));
  EXPECT_EQ("notdef 9", L(m, "10"));
  EXPECT_EQ("notdef 0", L(m, "20"));
  EXPECT_EQ(3u, FontOf(Lookup(m, C("42"))));
  EXPECT_EQ(0u, FontOf(Lookup(m, C("05"))));
  // A four-byte range holds its last code.
  CMap w = BeginCMap();
  AddCodeRange(w, C("00000000"), C("0010FFFF"));
  AddCIDTrans(w, C("00000000"), C("0000FFFF"), 0);
  EXPECT_EQ("cid 65535", L(w, "0000FFFF"));
  EXPECT_EQ("notdef 0", L(w, "00010000"));
}

TEST(CMapSupport, UsedCMapComesAfterTheOwnEntries) {
  CMap h = RKSJLike();
  AddCIDTrans(h, C("8140"), C("817E"), 633);
  AddNotDef(h, C("00"), C("1F"), 1);
  CMap v = BeginCMap();
  UseCMap(v, h);
  AddCIDTrans(v, C("8141"), C("8142"), 7887);
  EXPECT_EQ("cid 7887", L(v, "8141"));
  EXPECT_EQ("cid 633", L(v, "8140"));
  EXPECT_EQ("notdef 1", L(v, "05"));  // the used CMap's notdef ranges too
  EXPECT_EQ("incomplete", L(v, "81"));
  EXPECT_EQ("cid 634", L(h, "8141"));  // the used CMap is unchanged
}

TEST(CMapSupport, UseCMapChainAndItsErrors) {
  CMap chain[7];
  for (CMap &c : chain) c = BeginCMap();
  // chain[i] uses chain[i+1]: five CMaps below chain[1] are accepted, a
  // sixth is not.
  for (int i = 5; i >= 1; i--) UseCMap(chain[i], chain[i + 1]);
  EXPECT_EQ("invalid usecmap", Message([&] { UseCMap(chain[0], chain[1]); }));
  EXPECT_EQ("", Message([&] { UseCMap(chain[0], chain[2]); }));
  CMap a = BeginCMap(), b = BeginCMap();
  UseCMap(a, b);
  EXPECT_EQ("invalid usecmap", Message([&] { UseCMap(b, a); }));   // a cycle
  EXPECT_EQ("invalid usecmap", Message([&] { UseCMap(a, b); }));   // a second usecmap
  CMap c = RKSJLike();
  EXPECT_EQ("invalid usecmap", Message([&] { UseCMap(c, b); }));   // after a code-space range
  EXPECT_EQ("invalid usecmap", Message([&] { UseCMap(BeginCMap(), nullptr); }));
}

TEST(CMapSupport, ErrorsByOperation) {
  CMap m = RKSJLike();
  m->checkRanges = true;
  EXPECT_EQ("invalid range", Message([&] { AddCIDTrans(m, C("41"), C("4142"), 0); }));
  EXPECT_EQ("invalid range", Message([&] { AddCIDTrans(m, C("42"), C("41"), 0); }));
  EXPECT_EQ("invalid endcodespacerange", Message([&] { AddCodeRange(m, C("8000"), C("8240")); }));
  EXPECT_EQ("invalid code mapping", Message([&] { AddCIDTrans(m, C("A040"), C("A0FC"), 0); }));
  EXPECT_EQ("", Message([&] { AddCIDTrans(m, C("8240"), C("82FC"), 0); }));
  EXPECT_EQ("NYI", Message([&] { LookupAlt(m, C("41")); }));
  CMap broken = BeginCMap();
  broken->table = nullptr;
  EXPECT_EQ("failed", Message([&] { Lookup(broken, C("41")); }));
  EXPECT_EQ("invalid endcidrange", Message([&] { AddCIDTrans(broken, C("41"), C("41"), 0); }));
  EXPECT_EQ("invalid endbfrange", Message([&] { AddCodeTrans(broken, C("41"), C("41"), C("41")); }));
  EXPECT_EQ("invalid usefont", Message([&] { UseFont(broken, 1); }));
  // Use matrices: singular, NIL and past the components are refused.
  CMap r = BeginRearranged(SimplePSParser::NameFromChars("R", false), NewObjects(2));
  BeginUseMatrix(r, 1);
  EXPECT_EQ("invalid endusematrix", Message([&] { EndUseMatrix(r, ImagerTransformation::Scale(0)); }));
  EXPECT_EQ("invalid endusematrix", Message([&] { EndUseMatrix(r, nullptr); }));
  EXPECT_EQ("", Message([&] { EndUseMatrix(r, ImagerTransformation::Scale(2)); }));
  EXPECT_NE(nullptr, r->matrices->items[1]);
  BeginUseMatrix(r, 2);  // grows the tables
  EXPECT_EQ("", Message([&] { EndUseMatrix(r, ImagerTransformation::Scale(3)); }));
  EXPECT_GE(r->matrices->count, 3);
}

// A chain long enough to be indexed answers as the walk does, for every
// code around every range's ends, ranges overlapping at random.
TEST(CMapSupport, IndexedChainAgreesWithTheWalk) {
  CMap m = BeginCMap();
  AddCodeRange(m, C("0000"), C("00FF"));
  AddCodeRange(m, C("000000"), C("00FFFF"));
  struct R {
    CARD lo, hi, cid;
    int len;
  };
  std::vector<R> ranges;
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 500; i++) {
    int len = (next() >> 8) % 2 ? 2 : 3;
    CARD span = len == 2 ? 256 : 65536;
    CARD lo = (next() >> 8) % span, n = (next() >> 8) % 40;
    CARD hi = std::min(lo + n, span - 1);
    R r{lo, hi, (next() >> 8) % 60000, len};
    ranges.push_back(r);
    char a[16], b[16];
    snprintf(a, sizeof a, len == 2 ? "%04x" : "%06x", r.lo);
    snprintf(b, sizeof b, len == 2 ? "%04x" : "%06x", r.hi);
    AddCIDTrans(m, C(a), C(b), static_cast<INT>(r.cid));
  }
  auto expect = [&](CARD v, int len) -> std::string {
    for (size_t i = ranges.size(); i-- > 0;) {
      const R &r = ranges[i];
      if (r.len == len && r.lo <= v && v <= r.hi) {
        CARD cid = r.cid + (v - r.lo);
        return cid > 65535 ? "notdef 0" : "cid " + std::to_string(cid);
      }
    }
    return "notdef 0";
  };
  int checked = 0;
  for (const R &r : ranges) {
    for (CARD v : {r.lo - 1, r.lo, r.lo + 1, r.hi - 1, r.hi, r.hi + 1}) {
      CARD span = r.len == 2 ? 256 : 65536;
      if (v >= span) continue;
      char a[16];
      snprintf(a, sizeof a, r.len == 2 ? "%04x" : "%06x", v);
      ASSERT_EQ(expect(v, r.len), L(m, a)) << a;
      checked++;
    }
  }
  EXPECT_GT(checked, 2000);
  EXPECT_NE(nullptr, m->table->chains[0]->index.load());
}

}  // namespace
