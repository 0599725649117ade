// Counted strings and substrings to and from ropes and REF TEXT.
#include <cstring>

#include "ConvertUnsafe.h"
#include "RefText.h"
#include "RegisterRefLiteral.h"
#include "RopePackage.h"
#include "ZMDeclare.h"

namespace ConvertUnsafe {

namespace {

inline void RaiseBoundsFault() { ZM_RaiseBoundsFault(); }
inline void RaiseArithmeticFault() { ZM_RaiseArithmeticFault(); }

// Characters are stored one by one; the destination's length is advanced
// only when all of them arrived.
struct Destination {
  char *text;
  INT length;
  INT maxLength;
  // Characters stored so far by this operation. The append procedures write length + n back to the
  // real header after their loop, so a raise on the way leaves the old length in place.
  INT n = 0;
  void Put(char c) {
    // The check is made per character, so the free places are filled before the fault: with length
    // 8 of 10 and three characters, two are stored and the third raises.
    if (length + n >= maxLength) RaiseBoundsFault();
    text[length + n] = c;
    n++;
  }
};

Destination To(STRING s) {
  // A null string becomes a destination without room. Appending nothing to it succeeds, and the
  // first character put there raises a bounds fault.
  if (s == nullptr) return {nullptr, 0, 0};
  return {s->text, s->length, s->maxLength};
}

INT CheckedLength(CARD length) {
  // Counts from 2^31 up turn negative as an INT: 0xFFFFFFFF becomes -1 and raises before any
  // character is touched.
  if (static_cast<INT>(length) < 0) RaiseArithmeticFault();
  return static_cast<INT>(length);
}

char SourceChar(const StringBody *base, CARD offset, INT i) {
  // The sum is taken in 64 bits, so a large offset cannot wrap round to a small index. The limit
  // is the current length, not maxLength.
  int64_t index = int64_t{offset} + i;
  if (base == nullptr || index >= base->length) RaiseBoundsFault();
  return base->text[index];
}

}  // namespace

void AppendRefText(STRING to, const Rope::TEXT *from) {
  INT n = from == nullptr ? 0 : from->length;
  Destination d = To(to);
  for (INT i = 0; i < n; i++) d.Put(from->text[i]);
  // With n equal to 0 the header is left alone, because to may then be null.
  if (n > 0) to->length = static_cast<uint16_t>(d.length + d.n);
}

void AppendRope(STRING to, ROPE from) {
  INT n = Rope::Size(from);
  // This test comes before the first store, so an overlong rope leaves the destination's
  // characters untouched, unlike running out of room.
  if (n > 32767) RaiseBoundsFault();
  Destination d = To(to);
  for (INT i = 0; i < n; i++) d.Put(Rope::Fetch(from, i));
  if (n > 0) to->length = static_cast<uint16_t>(d.length + d.n);
}

void AppendSubString(STRING to, SubString from) {
  INT n = CheckedLength(from.length);
  Destination d = To(to);
  // When from.base is to itself, the header still shows the old length during the loop, so the
  // source range is checked against the text as it was before the append.
  for (INT i = 0; i < n; i++) d.Put(SourceChar(from.base, from.offset, i));
  if (n > 0) to->length = static_cast<uint16_t>(d.length + d.n);
}

// Does not grow the text as RefText::AppendRope does: the caller keeps its pointer, and lack of
// room is a bounds fault.
void AppendSubStringToRefText(REFTEXT to, SubString from) {
  INT n = CheckedLength(from.length);
  Destination d = to == nullptr ? Destination{nullptr, 0, 0}
                                : Destination{to->text, to->length, to->maxLength};
  for (INT i = 0; i < n; i++) d.Put(SourceChar(from.base, from.offset, i));
  if (n > 0) to->length = static_cast<uint16_t>(d.length + d.n);
}

REFTEXT ToRefText(const StringBody *from) {
  INT n = from == nullptr ? 0 : from->length;
  // A counted string can hold up to 65535 characters but a REF TEXT at most 32767, so longer ones
  // are refused before allocating.
  if (n > 32767) RaiseBoundsFault();
  REFTEXT t = RefText::New(n);
  if (n > 0) std::memcpy(t->text, from->text, static_cast<size_t>(n));
  // The new text starts empty and its capacity may be rounded up, so the length is set here: 5
  // characters give maxLength 8 and length 5.
  t->length = static_cast<uint16_t>(n);
  return t;
}

ROPE ToRope(const StringBody *from) {
  INT n = from == nullptr ? 0 : from->length;
  if (n > 32767) RaiseBoundsFault();
  Rope::TEXT *t = Rope::NewText(n);
  if (n > 0) std::memcpy(t->text, from->text, static_cast<size_t>(n));
  return Rope::AsRope(t);
}

ROPE SubStringToRope(SubString ss) {
  // A null base gives an empty rope whatever length and offset say; the length is not even checked
  // then.
  INT n = ss.base == nullptr ? 0 : CheckedLength(ss.length);
  if (n > 32767) RaiseBoundsFault();
  // The whole range is checked once before the block copy. An empty range passes at any offset.
  if (n > 0 && int64_t{ss.offset} + n > ss.base->length) RaiseBoundsFault();
  Rope::TEXT *t = Rope::NewText(n);
  if (n > 0) std::memcpy(t->text, ss.base->text + ss.offset, static_cast<size_t>(n));
  return Rope::AsRope(t);
}

BOOL EqualSubStrings(SubString s1, SubString s2, BOOL case_) {
  INT n1 = CheckedLength(s1.length), n2 = CheckedLength(s2.length);
  // Unequal lengths answer false before a character is read, so a range beyond its base raises
  // only when the lengths agree and no earlier character differs.
  if (n1 != n2) return false;
  for (INT i = 0; i < n1; i++) {
    char a = SourceChar(s1.base, s1.offset, i), b = SourceChar(s2.base, s2.offset, i);
    if (!case_) {
      a = Rope::Lower(a);
      b = Rope::Lower(b);
    }
    if (a != b) return false;
  }
  return true;
}

}  // namespace ConvertUnsafe

namespace {

REF RopeLiteral(const ZM_CountedString *literal) {
  // A null literal stays a null REF; ToRope would have turned it into an empty rope.
  if (literal == nullptr) return nullptr;
  return ConvertUnsafe::WithCountedString(
      literal, [](ConvertUnsafe::StringBody *b) -> REF { return ConvertUnsafe::ToRope(b); });
}

REF TextLiteral(const ZM_CountedString *literal) {
  if (literal == nullptr) return nullptr;
  return ConvertUnsafe::WithCountedString(
      literal, [](ConvertUnsafe::StringBody *b) -> REF { return ConvertUnsafe::ToRefText(b); });
}

ZM_TypeIndex TypeOf(const char *typeString) {
  return ZM_GetTypeIndexN(typeString, std::strlen(typeString));
}

}  // namespace

void ZM_install_ConvertUnsafeImpl() { ZM::DeclareProgram("ConvertUnsafeImpl", {"ConvertUnsafe"}); }

// The REF literal creators of ropes and REF TEXT.  A flat rope text has the
// type of REF TEXT here (the two share their layout), so that type takes the
// TEXT creator; the ROPE type makes ropes.
void ZM_run_ConvertUnsafeImpl() {
  RegisterRefLiteral::RegisterType(RopeLiteral, TypeOf(Rope::RopeRep::kTypeString));
  RegisterRefLiteral::RegisterType(TextLiteral, TypeOf(Rope::TEXT::kTypeString));
}
