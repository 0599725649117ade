// Many tokens at once: random tokens written by the writer read back equal,
// the writer's bytes against the assembler's, and the reader over every
// prefix of a master and over random bytes answers tokens or its one error.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "IPMaster.h"
#include "IPTestSupport.h"
#include "IPTokenWalk.h"

using namespace IPTest;
using IPMaster::Op;
using IPMaster::TokenType;

namespace {

// Checks the token writer and reader against each other and against the test assembler.
// RandomItems draws a list of Item values from a seeded generator and Write turns each into tokens
// on a rope stream, so the list stays the record of what the bytes must mean. One test reads the
// bytes back in step with the list, one assembles a source text made from the same items and
// compares bytes, and one feeds prefixes and random bytes to WalkMaster and sorts the errors.
// Writing and reading must follow list order, because a token's position is known only from the
// token before it.
enum class Kind { integer, rational, real, op, identifier, string, sequence, continued };
struct Item {
  Kind kind;
  INT a = 0, b = 0;      // integer, rational, op
  REAL r = 0;            // real
  CARD type = 0;         // sequences
  std::string data;      // identifier, string, sequence; continued: the first part
  std::vector<std::string> more;  // continued: the parts after it
};

// The ranges overlap but pull the draws toward different encoded lengths: case 0 gives -4000 to
// 28767, case 1 -128 to 127, case 2 -32768 to 32767, case 3 -8388608 to 8388607. Full 32-bit draws
// alone would seldom give a short number.
INT RandomInt(std::mt19937 &rng) {
  switch (rng() % 5) {
    case 0: return static_cast<INT>(rng() % 32768) - 4000;           // short
    case 1: return static_cast<INT>(rng() % 256) - 128;                // short
    case 2: return static_cast<INT>(rng() % 65536) - 32768;            // 1 to 2 bytes
    case 3: return static_cast<INT>(rng() % 16777216) - 8388608;       // up to 3
    default: return static_cast<INT>(rng());                           // up to 4
  }
}

// Cases 1, 2 and the default scale a whole number below 2^24, which single precision holds
// exactly, by 2 to a power of -30 to 29, 8 to 47, and -33 to 0. Case 0 divides by a power of two
// up to 2048.
REAL RandomReal(std::mt19937 &rng) {
  switch (rng() % 5) {
    case 0: return static_cast<REAL>(RandomInt(rng)) / static_cast<REAL>(1 << (rng() % 12));
    case 1: return std::ldexp(static_cast<REAL>(rng() % 16777216), static_cast<int>(rng() % 60) - 30);
    case 2: return std::ldexp(static_cast<REAL>(rng() % 16777216), static_cast<int>(rng() % 40) + 8);  // large
    case 3: return static_cast<REAL>(rng() % 100000) / 7.0f - 5000.0f;
    default: return std::ldexp(static_cast<REAL>(rng() % 16777216), -static_cast<int>(rng() % 34));
  }
}

std::string RandomBytes(std::mt19937 &rng, size_t n) {
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(rng());
  return s;
}

std::string RandomIdentifier(std::mt19937 &rng) {
  static const char *letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", *rest = "ab-019XYZ";
  std::string s(1, letters[rng() % 52]);
  for (size_t k = rng() % 40; k > 0; --k) s.push_back(rest[rng() % 9]);
  return s;
}

std::vector<Item> RandomItems(std::mt19937 &rng, size_t count) {
  std::vector<Item> items;
  items.reserve(count);
  const size_t sizes[] = {0, 1, 255, 256, 65535};
  for (size_t i = 0; i < count; ++i) {
    Item it;
    unsigned pick = rng() % 100;
    // With a count of 1000000 these are items 333333 and 666666. Their fill is the low byte of the
    // index, 0x15 and 0x2A, so one taken for the other would show.
    if (i == count / 3 || i == 2 * count / 3) {  // two of the largest length
      it.kind = Kind::sequence;
      it.type = 8;
      it.data = std::string(16777215, static_cast<char>(i));
    } else if (pick < 30) {
      it.kind = Kind::op;
      it.a = 1 + static_cast<INT>(rng() % 120);
    } else if (pick < 55) {
      it.kind = Kind::integer;
      it.a = RandomInt(rng);
    } else if (pick < 65) {
      it.kind = Kind::rational;
      it.a = RandomInt(rng);
      it.b = RandomInt(rng);
    } else if (pick < 80) {
      it.kind = Kind::real;
      it.r = RandomReal(rng);
    } else if (pick < 88) {
      it.kind = Kind::identifier;
      it.data = RandomIdentifier(rng);
    } else if (pick < 94) {
      it.kind = Kind::string;
      it.data = RandomBytes(rng, rng() % 20);
      // Only data meant for PutString is kept free of 0xFF; sequences and continued strings,
      // written by other calls, may hold it.
      for (char &c : it.data) if (c == '\xff') c = 'x';
    } else if (pick < 99) {
      it.kind = Kind::sequence;
      it.type = static_cast<CARD>(rng() % 32);
      // A sequence of the continuing type would be joined to the one before it by GetSequenceRope,
      // and items and tokens would no longer pair up.
      if (it.type == IPMaster::sequenceContinued) it.type = 6;
      // About one sequence in a thousand takes a length from sizes; the others have 0 to 7 bytes.
      size_t n = rng() % 1000 == 0 ? sizes[rng() % 5] : rng() % 8;
      it.data = RandomBytes(rng, n);
    } else {
      it.kind = Kind::continued;
      it.type = IPMaster::sequenceString;
      it.data = RandomBytes(rng, rng() % 300);
      for (size_t k = 1 + rng() % 3; k > 0; --k) it.more.push_back(RandomBytes(rng, rng() % 300));
    }
    items.push_back(std::move(it));
  }
  return items;
}

void Write(IO::STREAM s, const Item &it) {
  switch (it.kind) {
    case Kind::integer: IPMaster::PutInt(s, it.a); break;
    case Kind::rational: IPMaster::PutRational(s, it.a, it.b); break;
    case Kind::real: IPMaster::PutReal(s, it.r); break;
    case Kind::op: IPMaster::PutOp(s, static_cast<Op>(it.a)); break;
    case Kind::identifier: IPMaster::PutIdentifier(s, Flat(it.data)); break;
    case Kind::string: IPMaster::PutString(s, Flat(it.data)); break;
    case Kind::sequence:
      // Data above 32767 bytes is written as a repeat of its first byte, even where the item holds
      // random bytes. The read-back test therefore compares such items by length and end bytes
      // only, and must use the same limit.
      if (it.data.size() > 32767)
        IPMaster::PutSequenceRope(s, it.type, Rope::MakeConstantRope(it.data[0], static_cast<INT>(it.data.size())));
      else
        IPMaster::PutSequenceText(s, it.type, Rope::ToRefText(Flat(it.data)));
      break;
    case Kind::continued:
      IPMaster::PutSequenceRope(s, it.type, Flat(it.data));
      // The parts must follow the first one directly, with no other token between them, to be read
      // back as one string.
      for (const std::string &m : it.more) IPMaster::PutSequenceRope(s, IPMaster::sequenceContinued, Flat(m));
      break;
  }
}

// The value of an integer sequence's data (1 .. 4 bytes) or of a short number.
int64_t IntAt(ROPE m, const IPMaster::TokenAt &t) {
  // A short number carries its value in the token itself; otherwise the data starts at t.next and
  // only its seqLength bytes are taken out, so they begin at offset 0.
  if (t.token.type == TokenType::shortNumber) return t.token.shortNumber;
  return IPMaster::IntFromSequenceData(
      Rope::ToRefText(Rope::Substr(m, static_cast<INT>(t.next), t.token.seqLength)), 0, t.token.seqLength);
}

TEST(IPTokenStream, MillionRandomTokensReadBackEqual) {
  std::mt19937 rng(1092);
  std::vector<Item> items = RandomItems(rng, 1000000);
  IO::STREAM s = IO::ROS();
  for (const Item &it : items) Write(s, it);
  ROPE m = IO::RopeFromROS(s);
  IPMaster::RopeBuffer buffer = IPMaster::MakeRopeBuffer(0);
  int64_t at = 0;
  size_t n = 0, bad = 0;
  // Each round reads one token at the position the last round worked out. An item read with the
  // wrong length also throws off the items after it.
  for (const Item &it : items) {
    IPMaster::TokenAt t = IPMaster::GetToken(m, at, buffer);
    bool ok = true;
    switch (it.kind) {
      case Kind::integer: ok = IntAt(m, t) == it.a; break;
      case Kind::op:
        ok = t.token.type == TokenType::op && IPMaster::OpFromEncodingValue(t.token.ev) == static_cast<Op>(it.a);
        break;
      case Kind::rational: {
        ok = t.token.type == TokenType::sequence && t.token.seqType == IPMaster::sequenceRational;
        if (!ok) break;
        // Both numbers have the same width, numerator first: with 6 data bytes, bytes 0 to 2 are a
        // and bytes 3 to 5 are b.
        Rope::TEXT *d = Rope::ToRefText(Rope::Substr(m, static_cast<INT>(t.next), t.token.seqLength));
        INT half = t.token.seqLength / 2;
        ok = IPMaster::IntFromSequenceData(d, 0, half) == it.a && IPMaster::IntFromSequenceData(d, half, half) == it.b;
        break;
      }
      // PutReal may have chosen a short number, an integer or a rational, so the value is rebuilt
      // from whichever form the token has.
      case Kind::real: {
        double v;
        if (t.token.type == TokenType::shortNumber) {
          v = t.token.shortNumber;
        } else if (t.token.seqType == IPMaster::sequenceInteger) {
          Rope::TEXT *d = Rope::ToRefText(Rope::Substr(m, static_cast<INT>(t.next), t.token.seqLength));
          // A large real such as 2^40 does not fit four bytes, so longer integers are read as a
          // real instead.
          v = t.token.seqLength <= 4 ? IPMaster::IntFromSequenceData(d, 0, t.token.seqLength)
                                     : IPMaster::RealFromSequenceData(d, 0, t.token.seqLength);
        } else {
          Rope::TEXT *d = Rope::ToRefText(Rope::Substr(m, static_cast<INT>(t.next), t.token.seqLength));
          INT half = t.token.seqLength / 2;
          v = static_cast<double>(IPMaster::IntFromSequenceData(d, 0, half)) /
              IPMaster::IntFromSequenceData(d, half, half);
        }
        // The relative bound allows 0.01 at 1000. Below 1e-9 an absolute bound applies as well, so
        // 2^-33, about 1.2e-10, may come back as 0.
        ok = std::fabs(v - it.r) <= 1.0e-5 * std::fabs(it.r) || (std::fabs(it.r) < 1e-9 && std::fabs(v - it.r) < 1e-9);
        break;
      }
      case Kind::identifier:
      case Kind::string:
      case Kind::sequence:
      case Kind::continued: {
        CARD type = it.kind == Kind::identifier ? IPMaster::sequenceIdentifier
                    : it.kind == Kind::string   ? IPMaster::sequenceString
                                                : it.type;
        ok = t.token.type == TokenType::sequence && t.token.seqType == type;
        if (!ok) break;
        IPMaster::SequenceRope sr = IPMaster::GetSequenceRope(m, t.next, t.token.seqLength, buffer);
        std::string want = it.data;
        for (const std::string &p : it.more) want += p;
        // Write sent the first byte repeated, so comparing with all of want would fail for a
        // 65535-byte random item.
        if (it.data.size() > 32767) {
          ok = Rope::Length(sr.rope) == static_cast<INT>(want.size()) && Rope::Fetch(sr.rope, 0) == want[0] &&
               Rope::Fetch(sr.rope, static_cast<INT>(want.size() - 1)) == want[0];
        } else {
          ok = Str(sr.rope) == want;
        }
        // sr.next lies behind the last continuation. Clearing seqLength keeps the common step
        // below from adding the first part's length again.
        t.next = sr.next;
        t.token.seqLength = 0;
        break;
      }
    }
    // Every mismatch is counted but only the first nine are reported, since one lost position can
    // spoil all later items.
    if (!ok && ++bad < 10) ADD_FAILURE() << "item " << n << " kind " << static_cast<int>(it.kind) << " at " << at;
    at = t.next + t.token.seqLength;
    ++n;
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(at, Rope::Length(m));
}

// Integers, rationals, operators, identifiers and strings: the writer's
// bytes are the assembler's.
TEST(IPTokenStream, WriterBytesAreTheAssemblers) {
  std::mt19937 rng(2092);
  std::vector<Item> items;
  std::string src;
  // A continue in the switch leaves the item out of both src and items, while a break reaches the
  // push_back. The two must stay in step, or the byte comparison would be of different token
  // lists.
  for (const Item &it : RandomItems(rng, 20000)) {
    switch (it.kind) {
      case Kind::integer: src += std::to_string(it.a) + " "; break;
      case Kind::rational:
        if (it.b < 0) continue;
        src += std::to_string(it.a) + "/" + std::to_string(it.b) + " ";
        break;
      case Kind::op: src += Str(IPMaster::RopeFromOp(static_cast<Op>(it.a))) + " "; break;
      case Kind::identifier: src += "/" + it.data + " "; break;
      case Kind::string: {
        std::string esc;
        static const char *hex = "0123456789abcdef";
        // Each byte is escaped, 'A' as \x41, so a quote or a newline in the data can end neither
        // the string nor the source line.
        for (unsigned char c : it.data) esc += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        src += "\"" + esc + "\" ";
        break;
      }
      default: continue;
    }
    items.push_back(it);
  }
  IO::STREAM s = IO::ROS();
  for (const Item &it : items) Write(s, it);
  EXPECT_EQ(Hex(Str(IO::RopeFromROS(s))), Hex(Asm(src)));
}

// Every prefix of a master, and random bytes, read the way readers do: tokens,
// or the syntax error with the index that was out of reach.
TEST(IPTokenStream, PrefixesAndRandomBytesGiveTokensOrTheSyntaxError) {
  std::mt19937 rng(3092);
  std::vector<Item> items = RandomItems(rng, 10002);
  items.erase(items.begin() + 10002 / 3);  // not the largest sequences here
  // The two sit at 3334 and 6668; the first erase moved the second down to 6667, hence the - 1.
  items.erase(items.begin() + 2 * 10002 / 3 - 1);
  IO::STREAM s = IO::ROS();
  for (const Item &it : items) Write(s, it);
  std::string bytes = Str(IO::RopeFromROS(s));
  size_t errors = 0, others = 0;
  auto walk = [&](ROPE m, IPMaster::RopeBuffer b) {
    ZM::Catch([&] { WalkMaster(m, b); }, [&](const ZM::Raised &r) {
      const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
      if (e == nullptr || e->code != ImagerError::ErrorCode::syntax) {
        if (++others < 5) ADD_FAILURE() << "raised " << (e == nullptr ? "another error" : Str(e->explanation));
        return ZM::UnwindWith(2);
      }
      REF v = Atom::GetPropFromList(e->props, Atom::MakeAtom(Flat("index")));
      // A syntax error without the index property gives -1, which the range check below counts
      // among the others.
      INT index = v == nullptr ? -1 : *static_cast<INT *>(v);
      // The index asked for: inside the text, just past it, or where the
      // data of a sequence cut short would end.
      if ((index < 0 || index > Rope::Length(m) + 16777219) && ++others < 5)
        ADD_FAILURE() << "index " << index << " of " << Rope::Length(m);
      ++errors;
      return ZM::UnwindWith(1);
    });
  };
  ROPE whole = Flat(bytes.substr(0, 32767));
  IPMaster::RopeBuffer buffer = IPMaster::MakeRopeBuffer(0);
  const size_t length = bytes.size() < 32767 ? bytes.size() : 32767;
  // The empty prefix and the full length are both included. The buffer is shared by all prefixes,
  // so a read must not answer from what it held for an earlier rope.
  for (size_t n = 0; n <= length; n += 1) walk(Rope::Substr(whole, 0, static_cast<INT>(n)), buffer);
  EXPECT_EQ(others, 0u);
  // Without this the loop could pass with no prefix ever cutting a token short.
  EXPECT_GT(errors, 0u);
  for (int i = 0; i < 100000; ++i) {
    std::string r = RandomBytes(rng, rng() % 48);
    // Six rounds cover all four pairings: i = 0 is pieces with the buffer, 3 flat with it, 1 and 5
    // flat without, 2 and 4 pieces without.
    walk(i % 2 ? Flat(r) : Pieces(r, 5), i % 3 ? nullptr : buffer);
  }
  EXPECT_EQ(others, 0u);
}

}  // namespace
