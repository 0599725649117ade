// REF TEXT, scratch texts, the rope hash and counted strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConvertUnsafe.h"
#include "RefText.h"
#include "RefTextExtras.h"
#include "RopeHash.h"
#include "RopeTestSupport.h"

using namespace Rope;
using RopeTest::R;
using RopeTest::RaisedBy;
using RopeTest::Str;

namespace {

// Fills a new text to its capacity. The loop stops at the last free place, so AppendChar has no
// cause to replace the text here.
REFTEXT Full(INT maxLength) {
  REFTEXT t = RefText::New(maxLength);
  while (t->length < t->maxLength) t = RefText::AppendChar(t, 'x');
  return t;
}

TEST(RefText, NewRoundsCapacityToWords) {
  EXPECT_EQ(RefText::New(0)->maxLength, 0);
  EXPECT_EQ(RefText::New(1)->maxLength, 4);
  EXPECT_EQ(RefText::New(100)->maxLength, 100);
  // Rounding 32765 up to a multiple of 4 would give 32768, one past the largest capacity, so the
  // result is capped at 32767.
  EXPECT_EQ(RefText::New(32765)->maxLength, 32767);
  EXPECT_EQ(RefText::New(5)->length, 0);
  EXPECT_EQ(RaisedBy([] { RefText::New(-1); }), &RuntimeError::BoundsFault);
}

TEST(RefText, AppendCharGrowsByAtLeastDoubling) {
  struct Case {
    INT fullAt, grownTo;
  };
  // An empty text jumps to 16, since doubling 0 would give no room; 100 doubles to 200; 20000
  // would double to 40000 and is capped at 32767.
  const Case cases[] = {{0, 16}, {100, 200}, {20000, 32767}};
  for (const Case &c : cases) {
    REFTEXT t = c.fullAt == 0 ? RefText::New(0) : Full(c.fullAt);
    // The text must be exactly full, or the next append would fit and nothing would grow.
    ASSERT_EQ(t->maxLength, c.fullAt);
    REFTEXT u = RefText::AppendChar(t, 'y');
    EXPECT_NE(u, t);
    EXPECT_EQ(u->maxLength, c.grownTo);
    EXPECT_EQ(u->length, c.fullAt + 1);
    EXPECT_EQ(u->text[c.fullAt], 'y');
    if (c.fullAt > 0) {
      EXPECT_EQ(u->text[0], 'x');
    }
  }
  REFTEXT max = Full(32767);
  // At 32767 there is no larger capacity to move to, so the append raises.
  EXPECT_EQ(RaisedBy([&] { RefText::AppendChar(max, 'z'); }), &RuntimeError::BoundsFault);
  REFTEXT roomy = RefText::New(8);
  EXPECT_EQ(RefText::AppendChar(roomy, 'a'), roomy);
}

TEST(RefText, AppendRopesAndTexts) {
  REFTEXT t = RefText::New(4);
  // Start 10 and length 20 take 'a' to 't': ten characters from the first piece and ten from the
  // second, so the copy crosses the join. The target holds 4, so it must also grow, and the answer
  // is assigned back to t.
  t = RefText::AppendRope(t, Concat(R("0123456789abcdefghij"), R("klmnopqrstuvwxyz")), 10, 20);
  EXPECT_EQ(std::string(t->text, t->length), "abcdefghijklmnopqrst");
  REFTEXT before = t;
  // A start equal to the rope's size is still legal and appends nothing, while start 4 on the same
  // size raises further down.
  t = RefText::AppendRope(t, R("xyz"), 3, 5);  // nothing from the end
  EXPECT_EQ(t, before);
  t = RefText::Append(t, RefText::AppendRope(RefText::New(4), R("UVW")), 1);
  EXPECT_EQ(std::string(t->text, t->length), "abcdefghijklmnopqrstVW");
  EXPECT_EQ(RaisedBy([&] { RefText::AppendRope(t, R("abc"), 4, 1); }), &RuntimeError::BoundsFault);
  EXPECT_EQ(RaisedBy([&] { RefText::AppendRope(t, R("abc"), -1, 1); }), &RuntimeError::BoundsFault);
  EXPECT_EQ(Str(FromRefText(t)), "abcdefghijklmnopqrstVW");
}

TEST(RefText, ScratchTextsAreBorrowedAndReturned) {
  using namespace RefTextExtras;
  // Fill the pools of 100 and 8192 so that the test starts from known state.
  while (pool100->index < pool100->count - 1) ReleaseInternal(pool100, RefText::New(100));
  while (pool8192->index < pool8192->count - 1) ReleaseInternal(pool8192, RefText::New(8192));
  REFTEXT a = RefText::ObtainScratch(100);
  EXPECT_EQ(a->maxLength, 100);
  // Leaves a length of 1, so that the later check for 0 shows the text was emptied between the two
  // borrowings.
  a = RefText::AppendChar(a, 'q');
  RefText::ReleaseScratch(a);
  REFTEXT b = RefText::ObtainScratch(50);
  // A request for 50 is served from the pool of 100, which hands back the text released last.
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->length, 0);
  RefText::ReleaseScratch(b);
  EXPECT_EQ(pool100->index, 3);

  REFTEXT big = RefText::ObtainScratch(9000);
  // 9000 exceeds the largest pool's 8192, so the text has the capacity asked for, and releasing it
  // leaves that pool's index alone.
  EXPECT_EQ(big->maxLength, 9000);
  RefText::ReleaseScratch(big);
  EXPECT_EQ(pool8192->index, 3);
  REFTEXT taken = RefText::ObtainScratch(600);
  // 600 is too long for the pool of 512, so the next size up serves it and its index drops from 3
  // to 2.
  EXPECT_EQ(taken->maxLength, 8192);
  EXPECT_EQ(pool8192->index, 2);
  RefText::ReleaseScratch(taken);

  RefText::ReleaseScratch(RefText::New(100));  // the pool is full: dropped
  EXPECT_EQ(pool100->index, 3);
  EXPECT_EQ(pool100->texts[3], a);

  REFTEXT c = RefText::ObtainScratch(10);
  RefText::ReleaseScratch(c);
  // A released text has length 0 while it waits in the pool; a length of 3 found at the next
  // borrowing reveals the late write.
  c->length = 3;  // written after release
  // Starts at -1 so that the 0 checked below must have come from the raised error.
  intptr_t code = -1;
  EXPECT_EQ(RaisedBy([] { RefText::ObtainScratch(10); }, &code), &RefText::Error);
  EXPECT_EQ(code, 0);
  REFTEXT d = RefText::ObtainScratch(10);  // the pool stays usable
  EXPECT_NE(d, c);
  EXPECT_EQ(d->length, 0);
  RefText::ReleaseScratch(d);
  // Makes up for the text lost to the error. If the pool is already full the text is dropped, so
  // the index ends at 3 either way.
  RefText::ReleaseScratch(RefText::New(100));
  EXPECT_EQ(pool100->index, 3);

  // Texts of 16 characters go to their own pool.
  INT before = pool16->index;
  REFTEXT sixteen = RefText::New(16);
  RefText::ReleaseScratch(sixteen);
  // This pool was not filled beforehand, so both outcomes are allowed: a full pool keeps its
  // index, otherwise it rises by one.
  EXPECT_EQ(pool16->index, before == pool16->count - 1 ? before : before + 1);
  Pool custom = CreatePool(12, 1);
  REFTEXT x = ObtainInternal(custom);
  EXPECT_EQ(x->maxLength, 12);
  EXPECT_EQ(ObtainInternal(custom)->maxLength, 12);  // empty pool: a new text
  EXPECT_EQ(RaisedBy([] { CreatePool(40000, 1); }), &RuntimeError::BoundsFault);
}

// The checksum written out: pairs of characters as big-endian words, added
// with end-around carry and rotated; the pairs of a chunk, then its odd last
// character padded with 0, each answering 0xFFFF as 0.
CARD OracleHash(const std::string &s, CARD seed, size_t chunk = 1u << 30) {
  // One step for "ab" from 0: 0 + 0x6162 has no carry and rotates left to 0xC2C4. Adding 0x6300
  // for the 'c' of "abc" gives 0x125C4, folded to 0x25C5 and rotated to 0x4B8A.
  auto step = [](CARD h, CARD w) {
    h += w;
    // One fold is enough while h and w are 16-bit values: the largest sum, 0x1FFFE, becomes
    // 0xFFFF.
    h = (h & 0xFFFF) + (h >> 16);
    return ((h << 1) & 0xFFFF) | (h >> 15);
  };
  CARD h = seed;
  // The default chunk is longer than the strings tested, so they form one part. With 512, an even
  // number, no pair is split between two chunks.
  for (size_t at = 0; at < s.size(); at += chunk) {
    std::string part = s.substr(at, chunk);
    size_t even = part.size() & ~size_t{1};
    for (size_t i = 0; i < even; i += 2)
      h = step(h, (CARD{static_cast<unsigned char>(part[i])} << 8) | static_cast<unsigned char>(part[i + 1]));
    // Without a full pair no step has run yet, and a seed of 0xFFFF must reach the odd character
    // unchanged.
    if (even > 0 && h == 0xFFFF) h = 0;
    if (part.size() % 2 == 1) {
      h = step(h, CARD{static_cast<unsigned char>(part.back())} << 8);
      if (h == 0xFFFF) h = 0;
    }
  }
  return h;
}

TEST(RopeHash, WorkedValues) {
  EXPECT_EQ(RopeHash::FromRefText(ToRefText(R("ab")), 0), 0xC2C4u);
  EXPECT_EQ(RopeHash::FromRefText(ToRefText(R("abc")), 0), 0x4B8Au);
  // 0x4142 + 0xBEBD is 0xFFFF, which rotation leaves as it is.
  EXPECT_EQ(RopeHash::FromRefText(ToRefText(R("AB")), 0xBEBD), 0u);  // 0xFFFF answered as 0
  EXPECT_EQ(RopeHash::FromRefText(RefText::New(0), 31415), 31415u);
  // With no characters the seed comes back unchanged, even one wider than 16 bits; as soon as
  // there is text to hash, 65536 is refused.
  EXPECT_EQ(RopeHash::FromRefText(RefText::New(0), 70000), 70000u);
  EXPECT_EQ(RaisedBy([] { RopeHash::FromRefText(ToRefText(R("ab")), 65536); }),
            &RuntimeError::BoundsFault);
  for (const char *s : {"a", "ab", "hello", "Hello, World!", "\xff\xfe\xfd"})
    EXPECT_EQ(RopeHash::FromRope(R(s), true, 0, MaxLen, 31415), OracleHash(s, 31415)) << s;
}

TEST(RopeHash, NodesHashLikeTheirFlatTextAndCaseFoldsToLower) {
  ROPE flat = R("abcdefghijklmnopqrstuvwxyz0123456789");
  // The first piece has 17 characters, so the pair "qr" lies across the join and must still be
  // hashed as one word.
  ROPE node = Concat(R("abcdefghijklmnopq"), R("rstuvwxyz0123456789"));
  // If Concat had made a flat rope, the next comparison would prove nothing about nodes.
  ASSERT_TRUE(IsNode(node));
  EXPECT_EQ(RopeHash::FromRope(node, true), RopeHash::FromRope(flat, true));
  EXPECT_EQ(RopeHash::FromRope(R("ABC"), false), RopeHash::FromRope(R("abc"), false));
  EXPECT_EQ(RopeHash::FromRope(R("ABC"), false), RopeHash::FromRope(R("abc"), true));
  EXPECT_NE(RopeHash::FromRope(R("ABC"), true), RopeHash::FromRope(R("abc"), true));
  EXPECT_EQ(RopeHash::FromRope(flat, true, 3, 5, 7), OracleHash("defgh", 7));
  // The rope has 36 characters, so start 37 lies past its end. Here that is an arithmetic fault,
  // whereas RefText::AppendRope raises a bounds fault.
  EXPECT_EQ(RaisedBy([&] { RopeHash::FromRope(flat, true, 37, 1); }), &RuntimeError::ArithmeticFault);
  // A long rope is hashed in chunks of 512 characters.
  std::string s;
  for (int i = 0; i < 2000; i++) s.push_back(static_cast<char>(' ' + (i * 7) % 90));
  // The join at 1000 falls inside the second chunk, characters 512 to 1023.
  ROPE longRope = Concat(R(s.substr(0, 1000)), R(s.substr(1000)));
  EXPECT_EQ(RopeHash::FromRope(longRope, true, 0, MaxLen, 99), OracleHash(s, 99, 512));
  // 1500 characters make chunks of 512, 512 and 476, and the folded 'Q' must hash as 'q' in all
  // three.
  EXPECT_EQ(RopeHash::FromRope(MakeConstantRope('Q', 1500), false, 0, MaxLen, 5),
            OracleHash(std::string(1500, 'q'), 5, 512));
}

// Counted strings in plain memory (the collector does not look at them).
struct StringBuf {
  std::vector<uint32_t> words;
  ConvertUnsafe::STRING s;
  // One word holds the two 16-bit header fields and the rest the characters, rounded up: maxLength
  // 10 takes 1 + 3 words. The init text must fit within maxLength.
  StringBuf(uint16_t maxLength, const std::string &init = "") : words(1 + (maxLength + 3) / 4) {
    // Points into the vector's storage, so it holds as long as words is neither resized nor
    // destroyed.
    s = reinterpret_cast<ConvertUnsafe::STRING>(words.data());
    s->maxLength = maxLength;
    s->length = static_cast<uint16_t>(init.size());
    std::memcpy(s->text, init.data(), init.size());
  }
  std::string Text() const { return std::string(s->text, s->length); }
};

TEST(ConvertUnsafe, ConversionsCopyAndCheckRoom) {
  using namespace ConvertUnsafe;
  EXPECT_EQ(Size(ConvertUnsafe::ToRope(nullptr)), 0);
  EXPECT_NE(ConvertUnsafe::ToRope(nullptr), nullptr);
  REFTEXT t0 = ConvertUnsafe::ToRefText(static_cast<STRING>(nullptr));
  EXPECT_EQ(t0->maxLength, 0);
  EXPECT_EQ(t0->length, 0);

  StringBuf src(20, "Hello, Counted");
  EXPECT_EQ(Str(ConvertUnsafe::ToRope(src.s)), "Hello, Counted");
  REFTEXT t = ConvertUnsafe::ToRefText(src.s);
  EXPECT_EQ(std::string(t->text, t->length), "Hello, Counted");
  EXPECT_EQ(Str(SubStringToRope({src.s, 7, 7})), "Counted");
  EXPECT_EQ(Size(SubStringToRope({nullptr, 3, 3})), 0);
  // The source has 14 characters in room for 20; 10 + 7 = 17 passes the length, though it would
  // fit the capacity.
  EXPECT_EQ(RaisedBy([&] { SubStringToRope({src.s, 10, 7}); }), &RuntimeError::BoundsFault);

  StringBuf dst(10, "ab");
  AppendSubString(dst.s, {src.s, 0, 0});
  EXPECT_EQ(dst.Text(), "ab");
  AppendSubString(dst.s, {src.s, 7, 3});
  EXPECT_EQ(dst.Text(), "abCou");
  AppendRope(dst.s, Concat(R("12"), R("3")));
  EXPECT_EQ(dst.Text(), "abCou123");
  // No room for three more: what was copied stays, the length stays.
  EXPECT_EQ(RaisedBy([&] { AppendRefText(dst.s, ToRefText(R("xyz"))); }), &RuntimeError::BoundsFault);
  EXPECT_EQ(dst.Text(), "abCou123");
  // The text had 8 of 10 places used: 'x' and 'y' were stored, and 'z' raised.
  EXPECT_EQ(dst.s->text[8], 'x');
  // The destination still has two free places, so this fault comes from the source: index 13 is
  // its last character and 14 is outside.
  EXPECT_EQ(RaisedBy([&] { AppendSubString(dst.s, {src.s, 13, 2}); }), &RuntimeError::BoundsFault);
  EXPECT_EQ(RaisedBy([&] { AppendSubString(dst.s, {src.s, 0, 0xFFFFFFFFu}); }),
            &RuntimeError::ArithmeticFault);

  REFTEXT rt = RefText::New(8);
  AppendSubStringToRefText(rt, {src.s, 0, 5});
  EXPECT_EQ(std::string(rt->text, rt->length), "Hello");
  // Five of 8 places are taken, so three more characters are stored before the fourth raises.
  EXPECT_EQ(RaisedBy([&] { AppendSubStringToRefText(rt, {src.s, 0, 5}); }), &RuntimeError::BoundsFault);
  EXPECT_EQ(rt->length, 5);
}

TEST(ConvertUnsafe, EqualSubStringsFoldsCaseOnRequest) {
  using namespace ConvertUnsafe;
  StringBuf a(16, "xxHeLLo"), b(16, "hello!");
  EXPECT_TRUE(EqualSubStrings({a.s, 2, 5}, {b.s, 0, 5}, false));
  EXPECT_FALSE(EqualSubStrings({a.s, 2, 5}, {b.s, 0, 5}, true));
  // Lengths 5 and 6 differ, which settles the answer before case matters.
  EXPECT_FALSE(EqualSubStrings({a.s, 2, 5}, {b.s, 0, 6}, false));
  // Empty ranges are equal wherever they start.
  EXPECT_TRUE(EqualSubStrings({a.s, 2, 0}, {b.s, 4, 0}, true));
}

}  // namespace
