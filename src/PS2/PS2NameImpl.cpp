// Names: the text hash, interning through the instance's growing table and its
// one-character table, and the conversions of names; PostScript equality and
// ordering.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Atom.h"
#include "LangBasics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2VM.h"
#include "Real.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Interpreter {

using namespace PS2Prelude;

namespace {

// The instance's name table: chains of entries, doubled when they hold two
// names a chain on average, so that interning stays constant time however
// many names a job makes.  A companion instance shares the table record.
// In front of the chains, the names of 2 to 16 characters interned lately,
// one a slot by their characters: a scanner meets the same few names again
// and again, and one comparison of two words answers them.
struct RecentName {
  uint64_t low, high;  // the characters, little-endian, zero-padded
  // Lookups come with lengths 2 to 16 only, so a slot whose length is 0 can match none of them.
  CARD length;
  PS2Object name;
};
constexpr CARD kRecentBits = 8;
constexpr uintptr_t kTableTag = 1;  // never a bucket array's first word (an aligned pointer or nil)
// The tag has to stay the first field: root->nameCache may point to a bare bucket array or to this
// record, and Table tells them apart by reading the first word.
struct NameTableRep {
  uintptr_t tag = kTableTag;
  REF *chains;
  CARD bits;
  CARD count;
  RecentName recent[1u << kRecentBits];
  static constexpr const char *kTypeString = "PS2Interpreter.NameTableRep";
};

// The multiplication spreads neighbouring hashes and the top bits pick the chain: with 11 bits,
// hash 1 goes to chain 1265 and hash 2 to chain 483. bits must not be 0, as a shift by 32 is
// undefined.
inline CARD Bucket(CARD h, CARD bits) { return static_cast<CARD>((h * 0x9E3779B1u) >> (32 - bits)); }

constexpr CARD kFirstBits = 11;
// MakeTable takes over a bare bucket array as its first chains, so both must have the same size.
static_assert((1u << kFirstBits) == PS2VM::kNameCacheBuckets);

[[gnu::noinline]] NameTableRep *MakeTable(PS2Root root) {
  REF c = root->nameCache;
  auto *t = ZM::New<NameTableRep>();
  t->chains = c != nullptr ? static_cast<REF *>(c) : PS2VM::NEWnameCache(root->vm);
  t->bits = kFirstBits;
  t->count = 0;
  // A bare bucket array may hold names already: put them where the table
  // looks for them.
  for (CARD i = 0; i < PS2VM::kNameCacheBuckets; i++) {
    auto *e = static_cast<NameCacheEntryRep *>(t->chains[i]);
    // The chain is cut off before its entries are relinked. An entry may hash to this same bucket,
    // and with the old head still in place it would be linked to itself.
    t->chains[i] = nullptr;
    while (e != nullptr) {
      auto *next = e->next;
      REF &to = t->chains[Bucket(NameRecord(e->name)->hash, kFirstBits)];
      e->next = static_cast<NameCacheEntryRep *>(to);
      to = e;
      t->count++;
      e = next;
    }
  }
  // Set last, so that the next call of Table finds the tag and returns this record instead of
  // building another.
  root->nameCache = t;
  return t;
}

inline NameTableRep *Table(PS2Root root) {
  REF c = root->nameCache;
  if (c != nullptr && *static_cast<const uintptr_t *>(c) == kTableTag) return static_cast<NameTableRep *>(c);
  return MakeTable(root);
}

// Doubles the chains by relinking the existing entries. One more top bit is used, so the entries
// of chain i end in chain 2i or 2i+1: hash 1 moves from 1265 to 2531. The recent slots hold names,
// not entries, and stay valid.
void Grow(NameTableRep *t) {
  CARD bits = t->bits + 1;
  // The array is read as empty chains without being cleared here, so it relies on coming zeroed
  // from the allocator.
  REF *chains = static_cast<REF *>(ZM_NewObject(sizeof(REF) << bits, ZM::TypeOf<REF>()));
  for (CARD i = 0; i < (1u << t->bits); i++) {
    for (auto *e = static_cast<NameCacheEntryRep *>(t->chains[i]); e != nullptr;) {
      auto *next = e->next;
      REF &to = chains[Bucket(NameRecord(e->name)->hash, bits)];
      e->next = static_cast<NameCacheEntryRep *>(to);
      to = e;
      e = next;
    }
  }
  // The chains and their bits belong together: the new bits with the old array would index past
  // its end.
  t->chains = chains;
  t->bits = bits;
}

// The recent-names slot of chars (2 to 16 of them) and their two words: the
// first and the last 2, 4 or 8 characters, which together cover them all (a
// length and its two words stand for one text).
inline RecentName &RecentSlot(NameTableRep *t, const char *chars, CARD n, uint64_t &low, uint64_t &high) {
  if (n >= 8) {
    // For 11 characters low takes characters 0 to 7 and high 3 to 10; the overlap does no harm.
    // Copying with memcpy allows any alignment of chars.
    std::memcpy(&low, chars, 8);
    std::memcpy(&high, chars + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, chars, 4);
    std::memcpy(&b, chars + n - 4, 4);
    low = a;
    high = b;
  } else {
    uint16_t a, b;
    std::memcpy(&a, chars, 2);
    std::memcpy(&b, chars + n - 2, 2);
    low = a;
    high = b;
  }
  // The length is part of the key because the words alone can coincide: "aa" and "aaa" both give
  // the word "aa" twice.
  uint64_t k = (low ^ (high * 0x9E3779B97F4A7C15ull) ^ n) * 0xC2B2AE3D27D4EB4Full;
  return t->recent[k >> (64 - kRecentBits)];
}

bool SameBytes(const PS2Object &s, const char *chars, CARD n) {
  // The length test keeps memcmp away from the null pointer that callers pass for an empty text.
  return Length(s) == n && (n == 0 || std::memcmp(StringBytes(s), chars, n) == 0);
}

}  // namespace

// The value is stored in each name's record and compared before the text, both when interning and
// in Eq, so whatever makes a name must hash the same way. With n = 0 the pointer is not read and
// may be null.
CARD RawHash(const uint8_t *b, CARD n) {
  const CARD *T = LangBasics::NameHashBytes();
  switch (n) {
    case 0:
      return 0;
    case 1:
      return b[0];
    case 2:
      return T[b[1]] + b[0];
    case 3:
      return T[b[1]] + b[0] + (T[b[2]] >> 2);
    case 4:
      return T[b[1]] + b[0] + (T[b[2]] >> 2) + (T[b[3]] >> 4);
    default:
      break;
  }
  CARD h = n, s = n >> 4;
  for (CARD i = 0; i < n; i++) {
    // r is the number of characters left, this one included, and s a sixteenth of the previous h.
    // For five characters the first step has h = 5, r = 5 and s = 0, so the second lookup is at
    // index 10. Sums wrap around as unsigned numbers.
    CARD r = n - i;
    h = h + s + T[b[i]] + (T[(h + r) & 255u] >> 1);
    s = h >> 4;
  }
  return h;
}

PS2Object NameFromChar(PS2Root root, CHAR c) {
  auto *body = static_cast<StringBody *>(ZM_NewUntracedObject(sizeof(StringBody) + 4, ZM::TypeOf<StringBody>()));
  body->header = StampedHeader(root->saveLevel, 1);
  body->bytes[0] = static_cast<uint8_t>(c);
  PS2Object text = MakeObject(MakeHeader(stringType, vmGlobal, false, 1), readOnly << 30, body);
  NameRep *rec = ZM::New<NameRep>();
  rec->text = text;
  // The same value RawHash gives for a single character.
  rec->hash = static_cast<uint8_t>(c);
  rec->spare = -1;
  PS2Object name = MakeObject(MakeHeader(nameType, vmGlobal), 0, rec);
  root->charNames[static_cast<uint8_t>(c)] = name;
  return name;
}

// Looks in the one-character table, then the recent slot, then the hash chain, and makes a name
// only when all that apply fail. Equal characters thus lead back to the name already interned.
// chars may be null when n is 0.
PS2Object NameFromChars(PS2Root root, const char *chars, CARD n) {
  if (n == 1) {
    const PS2Object &cached = root->charNames[static_cast<uint8_t>(chars[0])];
    return IsNil(cached) ? NameFromChar(root, chars[0]) : cached;
  }
  NameTableRep *table = Table(root);
  uint64_t low = 0, high = 0;
  RecentName *recent = nullptr;
  if (n >= 2 && n <= 16) {
    recent = &RecentSlot(table, chars, n, low, high);
    if (recent->length == n && recent->low == low && recent->high == high) return recent->name;
  }
  // Used for names found in a chain and for new ones; it overwrites whatever name held the slot,
  // which can still be found through its chain.
  auto remember = [&](const PS2Object &name) {
    if (recent != nullptr) *recent = RecentName{low, high, n, name};
    return name;
  };
  CARD h = RawHash(reinterpret_cast<const uint8_t *>(chars), n);
  REF &chain = table->chains[Bucket(h, table->bits)];
  for (auto *e = static_cast<NameCacheEntryRep *>(chain); e != nullptr; e = e->next) {
    NameRep *rec = NameRecord(e->name);
    if (rec->hash == h && SameBytes(rec->text, chars, n)) return remember(e->name);
  }
  NameRep rec;
  rec.text = StringCreateFromChars(root, chars, n);
  rec.hash = h;
  rec.spare = -1;
  PS2Object name = MakeObject(MakeHeader(nameType, vmGlobal), 0, PS2VM::NEWrecord(root->vm, rec, PS2VM::kNameCharge));
  NameCacheEntryRep entry;
  entry.name = name;
  // The new entry goes to the head of its chain, and the chain is changed only once the entry is
  // complete.
  entry.next = static_cast<NameCacheEntryRep *>(chain);
  chain = PS2VM::NEWrecord(root->vm, entry, PS2VM::kNameCacheEntryCharge);
  // With 11 bits the table grows when count passes 4096, two for each of the 2048 chains; at 24
  // bits it stops growing. This comes after the insertion because chain refers into the array that
  // Grow replaces.
  if (++table->count > (2u << table->bits) && table->bits < 24) Grow(table);
  return remember(name);
}

PS2Object NameFromText(PS2Root root, const Rope::TEXT *text) {
  return NameFromChars(root, text == nullptr ? nullptr : text->text, text == nullptr ? 0 : text->length);
}

PS2Object NameFromString(PS2Root root, PS2Object string) {
  CARD n = Length(string);
  return NameFromChars(root, n == 0 ? nullptr : reinterpret_cast<const char *>(StringBytes(string)), n);
}

CARD NameLength(PS2Object name) { return Length(NameRecord(name)->text); }
// Atoms never go, so a name keeps its own once made.
Atom::ATOM AtomFromName(PS2Object name) {
  NameRep *r = NameRecord(name);
  // The acquiring load pairs with the releasing store below, so a thread that sees the pointer
  // also sees what was written before it was stored.
  auto a = static_cast<Atom::ATOM>(__atomic_load_n(&r->atom, __ATOMIC_ACQUIRE));
  if (a == nullptr) {
    a = AtomFromString(r->text);
    __atomic_store_n(&r->atom, static_cast<void *>(a), __ATOMIC_RELEASE);
  }
  return a;
}
ROPE RopeFromName(PS2Object name) { return RopeFromString(NameRecord(name)->text); }

PS2Object NameFromType(PS2Root root, CARD code) {
  const char *t = TypeName(code);
  if (t == nullptr) InternalFailure();
  return NameFromChars(root, t, static_cast<CARD>(std::strlen(t)));
}

// ---- equality and ordering ----

namespace {
bool Readable(const PS2Object &s) { return Access(s) >= readOnly; }
REAL AsReal(const PS2Object &o) {
  // The argument must be an integer or a real. Integers beyond 24 bits may be rounded: 16777217
  // becomes 16777216.0.
  return TypeOf(o) == integerType ? static_cast<REAL>(IntValue(o)) : RealValue(o);
}
bool NameEqString(const PS2Object &name, const PS2Object &s) { return StringEq(NameRecord(name)->text, s); }
}  // namespace

bool Eq(PS2Object a, PS2Object b) {
  // Identical objects are equal before any access check, so comparing an unreadable string with
  // itself raises nothing here.
  if (Same(a, b)) return true;
  if (IsNil(a)) return false;
  CARD ta = TypeOf(a), tb = TypeOf(b);
  switch (ta) {
    case nullType:
    case markType:
      return tb == ta && !IsNil(b);
    case integerType:
      if (tb == integerType) return a.word == b.word;
      return tb == realType && AsReal(a) == RealValue(b);
    case realType:
      return (tb == realType || tb == integerType) && RealValue(a) == AsReal(b);
    case booleanType:
      return tb == booleanType && a.word == b.word;
    case nameType:
      if (tb == nameType) {
        if (a.ref == b.ref) return true;
        NameRep *x = NameRecord(a), *y = NameRecord(b);
        // Names with different records can still have the same text; unequal hashes settle most
        // other cases without comparing characters.
        return x->hash == y->hash && StringEq(x->text, y->text);
      }
      if (tb == stringType) {
        // Only the string's access is checked; the text of a name is compared without a check.
        if (!Readable(b)) AccessCheck();
        return NameEqString(a, b);
      }
      return false;
    case operatorType:
    case operPlusType:
    case fileType:
      return tb == ta && a.ref == b.ref;
    case saveType:
      return tb == ta && a.word == b.word;
    case fontType:
    case dictType:
    case gstateType:
      return tb == ta && a.ref == b.ref;
    case arrayType:
      if (tb != arrayType) return false;
      // Empty arrays are all equal. Others are equal only when they are the same stretch of the
      // same storage, so two arrays built separately with the same elements differ.
      if (Length(a) == 0) return Length(b) == 0;
      return a.ref == b.ref && ArrayStart(a) == ArrayStart(b) && Length(a) == Length(b);
    case stringType:
      if (tb == stringType) {
        if (!Readable(a) || !Readable(b)) AccessCheck();
        return StringEq(a, b);
      }
      if (tb == nameType) {
        if (!Readable(a)) AccessCheck();
        return NameEqString(b, a);
      }
      return false;
    default:
      return false;
  }
}

// Returns 0 for less, 1 for equal and 2 for greater. Two integers are compared as integers, since
// as reals 16777216 and 16777217 would come out equal. Numbers mix freely, strings compare only
// with strings, and other pairs are a typecheck.
INT Compare(PS2Object a, PS2Object b) {
  CARD ta = TypeOf(a), tb = TypeOf(b);
  if (ta == integerType && tb == integerType) {
    INT x = IntValue(a), y = IntValue(b);
    return x < y ? 0 : (x == y ? 1 : 2);
  }
  if ((ta == integerType || ta == realType) && (tb == integerType || tb == realType)) {
    REAL x = AsReal(a), y = AsReal(b);
    return x < y ? 0 : (x == y ? 1 : 2);
  }
  if (ta == stringType && tb == stringType) {
    if (!Readable(a) || !Readable(b)) AccessCheck();
    return StringCompare(a, b);
  }
  TypeCheck();
}

// ---- conversions ----

namespace {
Rope::REFTEXT Scratch(PS2Root root) {
  // At least 32 characters, enough for a 32-bit number in radix 2. The text is shared by the
  // number conversions of this instance, so each copies its result out before returning.
  if (root->scratchText == nullptr || root->scratchText->maxLength <= 31) root->scratchText = RefText::New(32);
  return root->scratchText;
}
}  // namespace

CHAR CharFromInt(INT value) {
  if (value < 0 || value > 255) RangeCheck();
  return static_cast<CHAR>(value);
}

INT IntFromReal(REAL r) {
  // Written as a negated range test so that a NaN fails it too. -2147483648 is accepted and
  // 2147483648 is not.
  if (!(r >= -2147483648.0f && r < 2147483648.0f)) RangeCheck();
  return Real::Fix(r);
}

PS2Object StringFromText(PS2Root, PS2Object dest, const Rope::TEXT *text, INT start, INT count) {
  INT len = text == nullptr ? 0 : text->length;
  if (start < 0) start = 0;
  // The count is cut to what the text holds, not to the room in dest: 10 characters from position
  // 3 of a 5-character text become 2, and a start beyond the end gives 0.
  if (count > len - start) count = len - start;
  if (count < 0) count = 0;
  PS2Object interval = StringGetInterval(dest, 0, count);
  uint8_t *to = count == 0 ? nullptr : StringBytes(interval);
  for (INT i = 0; i < count; i++) to[i] = static_cast<uint8_t>(text->text[start + i]);
  return interval;
}

PS2Object StringFromInt(PS2Root root, PS2Object dest, INT value, INT radix) {
  if (radix < 2 || radix > 36) RangeCheck();
  Rope::REFTEXT t = Scratch(root);
  INT end = t->maxLength;
  // The digits are written from the right end, and StringFromText copies nothing beyond the text's
  // length, so the length is set to the full size first.
  t->length = static_cast<uint16_t>(end);
  // Only radix 10 shows a sign; other radices print the 32-bit pattern, so -1 in radix 16 is
  // FFFFFFFF. Negating as unsigned also handles -2147483648, which has no positive INT.
  bool negative = radix == 10 && value < 0;
  CARD v = negative ? 0u - static_cast<CARD>(value) : static_cast<CARD>(value);
  INT at = end;
  // The body runs at least once, so that 0 gives "0".
  do {
    CARD d = v % static_cast<CARD>(radix);
    t->text[--at] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
    v /= static_cast<CARD>(radix);
  } while (v != 0);
  if (negative) t->text[--at] = '-';
  return StringFromText(root, dest, t, at, end - at);
}

PS2Object StringFromReal(PS2Root root, PS2Object dest, REAL r) {
  Rope::REFTEXT t = Scratch(root);
  t->length = 0;
  // Appending may return another text, so t is replaced each time and the last one goes back into
  // the instance at the end.
  auto put = [&](char c) { t = RefText::AppendChar(t, c); };
  auto puts = [&](const char *s) {
    while (*s) put(*s++);
  };
  CARD bits;
  std::memcpy(&bits, &r, sizeof bits);
  // An exponent of all ones covers both infinities and every NaN; all print alike, without a sign.
  if ((bits & 0x7F800000u) == 0x7F800000u) {
    puts("Infinity.0");
  } else {
    if (r < 0) put('-');
    Real::Pair p = Real::RealToPair(std::fabs(r), 6);
    if (p.type == Real::Zero || p.fr == 0) {
      puts("0.0");
    } else {
      INT f = p.fr < 0 ? -p.fr : p.fr, x = p.exp10;
      // Ends because a zero fraction was handled above. Dropping trailing zeros while raising x
      // leaves the value unchanged.
      while (f % 10 == 0) {
        f /= 10;
        x++;
      }
      char digits[12];
      INT k = 0;
      for (INT g = f; g != 0; g /= 10) digits[k++] = static_cast<char>('0' + g % 10);
      std::reverse(digits, digits + k);
      std::string ds(digits, k);
      // n is the decimal exponent of the first digit: 100 has f = 1, x = 2, k = 1 and so n = 2.
      INT n = x + k - 1;
      if (n >= -4 && n <= -1) {
        // Small fractions avoid an exponent by leading zeros: 0.00123 has digits 123 and n = -3,
        // becomes 000123 with n = 0, and prints as 0.00123.
        ds.insert(0, static_cast<size_t>(-n), '0');
        n = 0;
      }
      size_t next = 0;
      put(ds[next++]);
      // Below a million the whole part is written out, padded with zeros, and n ends at 0. From n
      // = 6 on it is kept for the exponent, as in 1.23457e+06.
      if (n < 6) {
        for (; n > 0; n--) put(next < ds.size() ? ds[next++] : '0');
      }
      bool left = next < ds.size();
      // Without an exponent there must be a digit after the point, so that the text reads back as
      // a real: 100 prints as 100.0, while 1e+10 needs none.
      if (n == 0 && !left) {
        ds.push_back('0');
        left = true;
      }
      if (left) {
        put('.');
        while (next < ds.size()) put(ds[next++]);
      }
      if (n != 0) {
        put('e');
        put(n > 0 ? '+' : '-');
        INT m = n < 0 ? -n : n;
        put(static_cast<char>('0' + (m / 10) % 10));
        put(static_cast<char>('0' + m % 10));
      }
    }
  }
  root->scratchText = t;
  return StringFromText(root, dest, t, 0, t->length);
}

PS2Object StringFromName(PS2Root root, PS2Object dest, PS2Object name) {
  return StringCopy(root, dest, NameRecord(name)->text);
}

}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2NameImpl() { ZM::DeclareProgram("PS2NameImpl", {"PS2Interpreter"}); }
extern "C" void ZM_run_PS2NameImpl() { LangBasics::NameHashBytes(); }
