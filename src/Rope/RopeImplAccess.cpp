// Ropes: access, comparison and search.  These walk node trees without
// flattening them: character runs are read one containing piece at a time.
#include <cstring>

#include "RopeImplPrivate.h"

namespace Rope {

using namespace RopeImplPrivate;
[[noreturn]] inline void RaiseBoundsFault() { ZM_RaiseBoundsFault(); }
[[noreturn]] inline void RaiseArithmeticFault() { ZM_RaiseArithmeticFault(); }

namespace {

[[noreturn]] void RaiseNoRope() { ZM::Raise(NoRope); }

// Null counts as the empty rope, size 0. For nodes the size is read through SubstrNode whatever
// the kind, so the node structs must keep size at the same offset.
inline INT SizeOf(ROPE r) {
  if (r == nullptr) return 0;
  if (!IsNode(r)) return TextLength(r);
  return reinterpret_cast<const SubstrNode *>(r)->size;
}

// A null rope, or one whose header has its top bit set, raises NoRope before anything else in it
// is read.
inline void CheckNode(ROPE r) {
  if (r == nullptr || (r->header & 0x80000000u) != 0) RaiseNoRope();
}

// An object rope without a fetch procedure is malformed.
inline FetchType FetchOf(const ObjectNode *o) {
  if (o->fetch == nullptr) RaiseNoRope();
  return o->fetch;
}

// Works on unsigned codes so that characters from 128 up sort after ASCII. Only A to Z fold: with
// case_ false 'B' (66) becomes 'b' (98) and then sorts after '_' (95).
inline unsigned char Fold(CHAR c, bool case_) {
  unsigned char u = static_cast<unsigned char>(c);
  if (!case_ && u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u + ('a' - 'A'));
  return u;
}

// Reads the characters [pos, end) of a rope in order, one piece at a time.
struct Reader {
  ROPE rope;
  INT pos;
  INT end;
  const char *chars = nullptr;
  const ObjectNode *obj = nullptr;
  INT objIndex = 0;
  INT avail = 0;

  Reader(ROPE r, INT start, INT stop) : rope(r), pos(start), end(stop) {}
  bool More() const { return pos < end; }
  // Call only while More() is true: with nothing left, Refill would set avail to 0 and the count
  // would go negative.
  CHAR Next() {
    if (avail == 0) Refill();
    avail--;
    pos++;
    if (chars != nullptr) return *chars++;
    return obj->fetch(obj->base, objIndex++);
  }
  // One tree descent serves a whole piece, so Next stays cheap between refills. Exactly one of
  // chars and obj is non-null afterwards, and Next picks its source by that.
  void Refill() {
    PieceInfo pi = ContainingPiece(rope, pos);
    if (pi.piece == nullptr || pi.len <= 0) RaiseNoRope();
    // The piece may run on past the range, so avail is cut to what remains before end.
    avail = pi.len < end - pos ? pi.len : end - pos;
    if (!IsNode(pi.piece)) {
      chars = TextChars(pi.piece) + pi.start;
      obj = nullptr;
    } else {
      chars = nullptr;
      obj = reinterpret_cast<const ObjectNode *>(pi.piece);
      // Called for its check alone: Next then uses obj->fetch without testing it.
      FetchOf(obj);
      objIndex = pi.start;
    }
  }
};

// A flat rope is indexed with no bounds check, so callers must keep i inside the rope. A node or
// null goes through Fetch, which does check.
inline CHAR CharAt(ROPE r, INT i) {
  if (r != nullptr && !IsNode(r)) return TextChars(r)[i];
  return Fetch(r, i);
}

// The first differing character decides; if the common part agrees, the shorter range is less, so
// "abc" comes before "abcd". Ranges must already lie inside their ropes, since the flat path reads
// memory directly.
Comparison CompareRanges(ROPE s1, INT start1, INT len1, ROPE s2, INT start2, INT len2,
                         bool case_) {
  INT n = len1 < len2 ? len1 : len2;
  if (n > 0 && s1 != nullptr && !IsNode(s1) && s2 != nullptr && !IsNode(s2)) {
    const char *a = TextChars(s1) + start1, *b = TextChars(s2) + start2;
    for (INT i = 0; i < n; i++) {
      unsigned char x = Fold(a[i], case_), y = Fold(b[i], case_);
      if (x != y) return x < y ? Comparison::less : Comparison::greater;
    }
  } else if (n > 0) {
    // The readers cover equal counts, so testing r1.More() is enough for both, although their
    // pieces may break at different places.
    Reader r1(s1, start1, start1 + n), r2(s2, start2, start2 + n);
    while (r1.More()) {
      unsigned char x = Fold(r1.Next(), case_), y = Fold(r2.Next(), case_);
      if (x != y) return x < y ? Comparison::less : Comparison::greater;
    }
  }
  if (len1 == len2) return Comparison::equal;
  return len1 < len2 ? Comparison::less : Comparison::greater;
}

// Clips a substring range for the substring comparisons.
void ClipRange(ROPE s, INT start, INT &len) {
  // An empty or negative length returns before start is looked at, so an out-of-range start raises
  // only when characters are asked for.
  if (len <= 0) {
    len = 0;
    return;
  }
  INT size = SizeOf(s);
  if (start < 0 || start > size) RaiseArithmeticFault();
  // With size 10, start 7 and len 9 this leaves 3. Comparing with size - start avoids the sum
  // start + len, which could overflow for a huge len.
  if (len > size - start) len = size - start;
}

// One bit for each of the 256 character codes: 'A' is 65, so it lands in word 2, bit 1. The
// unsigned cast keeps codes from 128 up from becoming negative indexes.
struct CharSet {
  uint32_t bits[8] = {};
  void Add(CHAR c) {
    unsigned char u = static_cast<unsigned char>(c);
    bits[u >> 5] |= 1u << (u & 31);
  }
  bool Has(CHAR c) const {
    unsigned char u = static_cast<unsigned char>(c);
    return (bits[u >> 5] >> (u & 31)) & 1u;
  }
};

CharSet SetOf(ROPE skip) {
  CharSet set;
  INT n = SizeOf(skip);
  if (n > 0) {
    Reader r(skip, 0, n);
    while (r.More()) set.Add(r.Next());
  }
  return set;
}

}  // namespace

INT Size(ROPE r) { return SizeOf(r); }
INT Length(ROPE r) { return SizeOf(r); }
BOOL IsEmpty(ROPE r) { return SizeOf(r) == 0; }

// Walks down one path, rewriting index at each node into the coordinates of the child it enters.
// The range is checked once against the whole rope, so the descent relies on node sizes and
// positions being consistent.
CHAR Fetch(ROPE base, INT index) {
  if (base == nullptr || index < 0 || index >= SizeOf(base)) RaiseBoundsFault();
  ROPE r = base;
  for (;;) {
    CheckNode(r);
    if (!IsNode(r)) return TextChars(r)[index];
    switch (KindOf(r)) {
      case NodeKind::substr: {
        auto *s = reinterpret_cast<const SubstrNode *>(r);
        index += s->start;
        r = s->base;
        break;
      }
      case NodeKind::concat: {
        auto *c = reinterpret_cast<const ConcatNode *>(r);
        // pos is the length of base, and thus the index of the first character of rest.
        if (index >= c->pos) {
          index -= c->pos;
          r = c->rest;
        } else {
          r = c->base;
        }
        break;
      }
      case NodeKind::replace: {
        auto *x = reinterpret_cast<const ReplaceNode *>(r);
        // The result's [start, newPos) comes from the replacement; before it, base indexes are
        // unchanged.
        if (x->start <= index && index < x->newPos) {
          index -= x->start;
          r = x->replace;
        } else {
          // Past the replacement, positions shift by the difference in length. With start 3,
          // oldPos 5 and newPos 7, index 8 becomes base index 6.
          if (index >= x->newPos) index += x->oldPos - x->newPos;
          r = x->base;
        }
        break;
      }
      case NodeKind::object: {
        auto *o = reinterpret_cast<const ObjectNode *>(r);
        return FetchOf(o)(o->base, index);
      }
    }
  }
}

// Feeds characters to action in order until it returns true; the result tells whether it did. len
// is clipped to the rope, so MaxLen can mean "to the end". Recursion handles the leading parts of
// a split range, and the loop carries on with the last part.
BOOL Map(ROPE base, INT start, INT len, ActionType action) {
  INT size = SizeOf(base);
  if (start < 0 || start > size) RaiseArithmeticFault();
  if (len > size - start) len = size - start;
  if (len < 1) return false;
  ROPE r = base;
  for (;;) {
    CheckNode(r);
    if (!IsNode(r)) {
      const char *p = TextChars(r) + start;
      for (INT i = 0; i < len; i++)
        if (action(p[i])) return true;
      return false;
    }
    switch (KindOf(r)) {
      case NodeKind::substr: {
        auto *s = reinterpret_cast<const SubstrNode *>(r);
        start += s->start;
        r = s->base;
        break;
      }
      case NodeKind::concat: {
        auto *c = reinterpret_cast<const ConcatNode *>(r);
        if (start + len <= c->pos) {
          r = c->base;
        } else if (start < c->pos) {
          // The range straddles the join: the part in base goes first to keep the order, then rest
          // continues from its own position 0.
          INT first = c->pos - start;
          if (Map(c->base, start, first, action)) return true;
          len -= first;
          start = 0;
          r = c->rest;
        } else {
          start -= c->pos;
          r = c->rest;
        }
        break;
      }
      case NodeKind::replace: {
        auto *x = reinterpret_cast<const ReplaceNode *>(r);
        // A range can touch three parts. With start 3, oldPos 5, newPos 7, mapping 10 characters
        // from 1 takes base [1, 3), four replacement characters, then four from base at 5.
        if (start < x->start) {
          if (start + len <= x->start) {
            r = x->base;
            break;
          }
          INT first = x->start - start;
          if (Map(x->base, start, first, action)) return true;
          len -= first;
          start = x->start;
        }
        if (start < x->newPos) {
          INT inRep = x->newPos - start;
          if (len <= inRep) {
            start -= x->start;
            r = x->replace;
            break;
          }
          if (Map(x->replace, start - x->start, inRep, action)) return true;
          len -= inRep;
          start = x->newPos;
        }
        start = start - x->newPos + x->oldPos;
        r = x->base;
        break;
      }
      case NodeKind::object: {
        auto *o = reinterpret_cast<const ObjectNode *>(r);
        // The object's own map is preferred; a fetch procedure is needed only when there is none.
        if (o->map != nullptr) return o->map(o->base, start, len, action);
        for (INT i = 0; i < len; i++)
          if (action(FetchOf(o)(o->base, start + i))) return true;
        return false;
      }
    }
  }
}

// Finds the flat text or object holding character index, the position inside it, and how many
// characters can be read there in a row. An index outside the rope gives a null piece, which
// callers must test.
PieceInfo ContainingPiece(ROPE rope, INT index) {
  INT size = SizeOf(rope);
  if (index < 0 || index >= size) return {nullptr, 0, 0};
  // Starts as the rest of the rope and shrinks to the smallest limit met on the way down, because
  // a child may extend beyond the part its parent shows.
  INT avail = size - index;
  ROPE r = rope;
  for (;;) {
    CheckNode(r);
    if (!IsNode(r) || KindOf(r) == NodeKind::object) return {r, index, avail};
    INT left = 0;
    switch (KindOf(r)) {
      case NodeKind::substr: {
        auto *s = reinterpret_cast<const SubstrNode *>(r);
        // Each limit is taken before index is moved into the child's coordinates; afterwards the
        // subtraction would mix two numberings.
        left = s->size - index;
        index += s->start;
        r = s->base;
        break;
      }
      case NodeKind::concat: {
        auto *c = reinterpret_cast<const ConcatNode *>(r);
        if (index >= c->pos) {
          left = c->size - index;
          index -= c->pos;
          r = c->rest;
        } else {
          // With pos 5 and index 3 only 2 characters follow in base before rest takes over.
          left = c->pos - index;
          r = c->base;
        }
        break;
      }
      case NodeKind::replace: {
        auto *x = reinterpret_cast<const ReplaceNode *>(r);
        if (index < x->start) {
          left = x->start - index;
          r = x->base;
        } else if (index < x->newPos) {
          left = x->newPos - index;
          index -= x->start;
          r = x->replace;
        } else {
          left = x->size - index;
          index += x->oldPos - x->newPos;
          r = x->base;
        }
        break;
      }
      case NodeKind::object:
        break;
    }
    if (left < avail) avail = left;
  }
}

// Copies as much as fits and returns that count, which can be less than len; a caller wanting
// everything must loop or reserve room first. A null buffer takes nothing and gives 0.
INT AppendChars(REFTEXT buffer, ROPE rope, INT start, INT len) {
  INT size = SizeOf(rope);
  if (start < 0 || start > size) RaiseArithmeticFault();
  if (len > size - start) len = size - start;
  if (len <= 0 || buffer == nullptr) return 0;
  INT length = buffer->length, maxLength = buffer->maxLength;
  if (length > maxLength) RaiseBoundsFault();
  INT n = maxLength - length;
  if (len < n) n = len;
  // Raised before any character is copied, so the buffer is unchanged on this fault.
  if (length + n > 32767) RaiseBoundsFault();
  CopyChars(buffer->text + length, rope, start, n);
  buffer->length = static_cast<uint16_t>(length + n);
  return n;
}

// Copies from start to the rope's end or until block.count is used up, writing at
// block.startIndex, and returns the number copied.
INT UnsafeMoveChars(UnsafeBlock block, ROPE rope, INT start) {
  INT size = SizeOf(rope);
  if (start < 0 || start > size) RaiseArithmeticFault();
  INT n = size - start;
  if (block.count < n) n = block.count;
  if (n <= 0) return 0;
  CopyChars(block.base + block.startIndex, rope, start, n);
  return n;
}

BOOL Equal(ROPE s1, ROPE s2, BOOL case_) {
  INT n1 = SizeOf(s1), n2 = SizeOf(s2);
  if (n1 != n2) return false;
  if (s1 == s2 || n1 == 0) return true;
  // Sizes are equal and non-zero here, so neither rope is null and IsNode may look at both.
  if (case_ && !IsNode(s1) && !IsNode(s2))
    return std::memcmp(TextChars(s1), TextChars(s2), static_cast<size_t>(n1)) == 0;
  return Compare(s1, s2, case_) == Comparison::equal;
}

Comparison Compare(ROPE s1, ROPE s2, BOOL case_) {
  return CompareRanges(s1, 0, SizeOf(s1), s2, 0, SizeOf(s2), case_);
}

Comparison CompareSubstrs(ROPE s1, INT start1, INT len1, ROPE s2, INT start2, INT len2,
                          BOOL case_) {
  // The lengths are clipped in place, so the comparison sees the real lengths and a range cut
  // short by its rope's end can rank as less.
  ClipRange(s1, start1, len1);
  ClipRange(s2, start2, len2);
  return CompareRanges(s1, start1, len1, s2, start2, len2, case_);
}

BOOL EqualSubstrs(ROPE s1, INT start1, INT len1, ROPE s2, INT start2, INT len2, BOOL case_) {
  ClipRange(s1, start1, len1);
  ClipRange(s2, start2, len2);
  // Unequal clipped lengths settle the answer without reading a character.
  if (len1 != len2) return false;
  return CompareRanges(s1, start1, len1, s2, start2, len2, case_) == Comparison::equal;
}

// Counts how many characters agree from the two positions on, at most len. A position at or past
// the end gives 0, a negative one raises.
INT Run(ROPE s1, INT pos1, ROPE s2, INT pos2, BOOL case_, INT len) {
  INT n1 = SizeOf(s1), n2 = SizeOf(s2);
  if (pos1 < 0 || pos2 < 0) RaiseArithmeticFault();
  if (pos1 >= n1 || pos2 >= n2) return 0;
  INT n = n1 - pos1 < n2 - pos2 ? n1 - pos1 : n2 - pos2;
  if (len < n) n = len;
  if (n <= 0) return 0;
  Reader r1(s1, pos1, pos1 + n), r2(s2, pos2, pos2 + n);
  INT count = 0;
  while (r1.More()) {
    if (Fold(r1.Next(), case_) != Fold(r2.Next(), case_)) break;
    count++;
  }
  return count;
}

BOOL IsPrefix(ROPE prefix, ROPE subject, BOOL case_) {
  // A subject shorter than the prefix ends the run early and so fails; an empty prefix has run 0
  // and size 0, and matches.
  return Run(prefix, 0, subject, 0, case_, MaxLen) == SizeOf(prefix);
}

// Returns the size of s1 when s2 is not found, which no match of a non-empty s2 can return. Map
// supplies candidate first characters, and Run checks the remainder only where the first one
// agrees.
INT Index(ROPE s1, INT pos1, ROPE s2, BOOL case_) {
  INT size1 = SizeOf(s1), size2 = SizeOf(s2);
  if (pos1 < 0) RaiseArithmeticFault();
  INT avail = pos1 < size1 ? size1 - pos1 : 0;
  if (avail < size2) return size1;
  if (size2 == 0) return pos1;
  unsigned char c = Fold(CharAt(s2, 0), case_);
  INT p = pos1, found = size1;
  // Only starts that leave room for s2 are tried: sizes 10 and 3 from position 2 give 6 starts, 2
  // to 7. p follows the position of x because Map goes in order.
  Map(s1, pos1, avail - size2 + 1, [&](CHAR x) {
    if (Fold(x, case_) == c &&
        (size2 == 1 || Run(s1, p + 1, s2, 1, case_, MaxLen) + 1 == size2)) {
      found = p;
      return true;
    }
    p++;
    return false;
  });
  return found;
}

INT Find(ROPE s1, ROPE s2, INT pos1, BOOL case_) {
  INT r = Index(s1, pos1, s2, case_);
  return r == SizeOf(s1) ? -1 : r;
}

// Finds the last match starting at or before pos1, or -1. A negative pos1 gives -1 here, where
// Index raises.
INT FindBackward(ROPE s1, ROPE s2, INT pos1, BOOL case_) {
  INT size1 = SizeOf(s1), size2 = SizeOf(s2);
  INT p = pos1 < size1 ? pos1 : size1;
  if (p < 0) return -1;
  if (size2 == 0) return p;
  if (size1 < size2) return -1;
  // Moves to the last start with room for s2: sizes 10 and 3 with pos1 9 begin at 7.
  if (size1 - p < size2) p = size1 - size2;
  unsigned char c = Fold(CharAt(s2, 0), case_);
  for (; p >= 0; p--) {
    if (Fold(CharAt(s1, p), case_) == c &&
        (size2 == 1 || Run(s1, p + 1, s2, 1, case_, MaxLen) + 1 == size2))
      return p;
  }
  return -1;
}

BOOL Match(ROPE pattern, ROPE object, BOOL case_) {
  INT pl = SizeOf(pattern), ol = SizeOf(object);
  // The literal tail first.
  while (pl > 0 && CharAt(pattern, pl - 1) != '*') {
    if (ol == 0) return false;
    if (Fold(CharAt(pattern, pl - 1), case_) != Fold(CharAt(object, ol - 1), case_))
      return false;
    pl--;
    ol--;
  }
  // Then the rest, each star matching any run: the latest star is widened
  // by one character whenever what follows it fails.
  INT pi = 0, oi = 0, starP = -1, starO = 0;
  while (oi < ol) {
    if (pi < pl) {
      CHAR pc = CharAt(pattern, pi);
      // The star is tested before the literal comparison, so a '*' in the object cannot use up a
      // pattern star as an ordinary character.
      if (pc == '*') {
        starP = pi++;
        starO = oi;
        continue;
      }
      if (Fold(pc, case_) == Fold(CharAt(object, oi), case_)) {
        pi++;
        oi++;
        continue;
      }
    }
    // With no star to widen, a mismatch or leftover object text is final. Going back to the latest
    // star suffices, since widening an earlier one gains nothing. "a*b" on "axxb" matches the tail
    // b, then widens the star over "xx".
    if (starP < 0) return false;
    pi = starP + 1;
    oi = ++starO;
  }
  while (pi < pl && CharAt(pattern, pi) == '*') pi++;
  return pi == pl;
}

// Returns the first position from pos on whose character is in skip, or the size if there is none.
// An empty skip can never stop the scan, hence the early return.
INT SkipTo(ROPE s, INT pos, ROPE skip) {
  INT size = SizeOf(s);
  if (pos >= size || SizeOf(skip) == 0) return size;
  if (pos < 0) RaiseArithmeticFault();
  CharSet set = SetOf(skip);
  INT p = pos, found = size;
  Map(s, pos, size - pos, [&](CHAR c) {
    if (set.Has(c)) {
      found = p;
      return true;
    }
    p++;
    return false;
  });
  return found;
}

// The mirror of SkipTo: stops at the first character not in skip. An empty skip passes over
// nothing, so pos itself is the answer.
INT SkipOver(ROPE s, INT pos, ROPE skip) {
  INT size = SizeOf(s);
  if (pos >= size) return size;
  if (SizeOf(skip) == 0) return pos;
  if (pos < 0) RaiseArithmeticFault();
  CharSet set = SetOf(skip);
  INT p = pos, found = size;
  Map(s, pos, size - pos, [&](CHAR c) {
    if (!set.Has(c)) {
      found = p;
      return true;
    }
    p++;
    return false;
  });
  return found;
}

ROPE Translate(ROPE base, INT start, INT len, TranslatorType translator) {
  INT size = SizeOf(base);
  if (start < 0 || start > size) RaiseArithmeticFault();
  // Also catches a null base, whose only valid start is 0, so IsNode below never sees null.
  if (len <= 0 || start == size) return AsRope(NewText(0));
  if (len > size - start) len = size - start;
  if (!IsNode(base)) {
    TEXT *t = NewText(len);
    const char *p = TextChars(base) + start;
    for (INT i = 0; i < len; i++) t->text[i] = translator ? translator(p[i]) : p[i];
    return AsRope(t);
  }
  // The lambda holds i, base and translator by reference and advances i on each call, so it must
  // be called in character order and not after this function returns.
  INT i = start;
  return FromProc(
      len,
      [&]() -> CHAR {
        CHAR c = Fetch(base, i++);
        return translator ? translator(c) : c;
      },
      32767);
}

CHAR Lower(CHAR c) { return (c >= 'A' && c <= 'Z') ? static_cast<CHAR>(c + ('a' - 'A')) : c; }
CHAR Upper(CHAR c) { return (c >= 'a' && c <= 'z') ? static_cast<CHAR>(c - ('a' - 'A')) : c; }

}  // namespace Rope

namespace RopeImplPrivate {

using namespace Rope;

// Copies piece by piece, re-descending from the root for each one. The caller guarantees a valid
// range and room for n characters at dst.
void CopyChars(char *dst, ROPE rope, INT start, INT n) {
  while (n > 0) {
    PieceInfo pi = ContainingPiece(rope, start);
    if (pi.piece == nullptr || pi.len <= 0) RaiseNoRope();
    INT k = pi.len < n ? pi.len : n;
    if (!IsNode(pi.piece)) {
      std::memcpy(dst, TextChars(pi.piece) + pi.start, static_cast<size_t>(k));
    } else {
      auto *o = reinterpret_cast<const ObjectNode *>(pi.piece);
      if (o->move != nullptr) {
        // An object has to deliver exactly k characters; any other count would leave dst wrong, so
        // it raises NoRope.
        if (o->move(UnsafeBlock{dst, 0, k}, o->base, pi.start) != k) RaiseNoRope();
      } else if (o->map != nullptr) {
        INT got = 0;
        o->map(o->base, pi.start, k, [&](CHAR c) {
          // Characters beyond k are counted but not stored, so a map that yields too many cannot
          // write past this piece.
          if (got < k) dst[got] = c;
          got++;
          return false;
        });
        if (got != k) RaiseNoRope();
      } else {
        FetchType fetch = FetchOf(o);
        for (INT i = 0; i < k; i++) dst[i] = fetch(o->base, pi.start + i);
      }
    }
    dst += k;
    start += k;
    n -= k;
  }
}

}  // namespace RopeImplPrivate
