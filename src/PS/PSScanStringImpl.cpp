// Composite font string scanning and the show procedures built on it
// (interface PSGraphicsPrivate): a string shown in a composite font is split
// into runs of characters of one base font, each run handed to an action
// with that base font current and the run's code base; awidthshow, kshow and
// cshow by the class's own Show and StringWidth.

#include <cstring>
#include <vector>

#include "PSFont.h"
#include "PSGraphics.h"
#include "PSGraphicsPrivate.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"

namespace PSGraphicsPrivate {

using namespace PSPrelude;

namespace {

Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }
[[noreturn]] void InvalidFont() { CommonError(invalidfont); }

// A new string of n bytes (n below 262144) with the VM marks of the given
// one's text.
PSObject MakeTempString(PSObject string, CARD n) {
  if (n >= 262144) PI::RangeCheck();
  return PI::StringCreateLike(string, n);
}

// These values are not the FMapType numbers: FMapType 3 becomes kEscape (1), 4 becomes kOneSeven
// (3), and 0 and 1 both become kNone.
enum Kind : CARD { kNone = 0, kEscape = 1, kEightEight = 2, kOneSeven = 3, kNineSeven = 4, kSubsVector = 5 };

// One font met while mapping: a base font (its dictionary and the font
// number that selected it) or a composite font (its Encoding, FDepVector,
// mapping kind and data).
struct Descriptor {
  bool composite = false;
  PSObject dictOrEncoding;
  PSObject fdepOrNumber;
  INT number = 0;
  Kind kind = kNone;
  INT escChar = 0;
  CARD width = 0;           // SubsVector: bytes per code
  std::vector<CARD> sizes;  // SubsVector: the range sizes
  // The number counts as well as the dictionary, because a run's code base is computed from it;
  // one font reached through two numbers gives two runs.
  bool SameBase(const Descriptor &o) const {
    return !composite && !o.composite && dictOrEncoding.ref == o.dictOrEncoding.ref && number == o.number;
  }
};

// The number of codes each selected font spans. ScanString multiplies it by the font number, so
// font 3 under a one-seven mapping has code base 384.
INT Space(Kind k) { return k == kOneSeven || k == kNineSeven ? 128 : 256; }

bool IsComposite(PSObject dict) { return PSFont::DictGetFontType(dict) == 0; }

Descriptor CompositeFromDict(PSObject dict) {
  Descriptor d;
  d.composite = true;
  PSObject m = PI::DictGetTextNoError(dict, T("FMapType"));
  if (IsNil(m)) CommonError(undefined);
  INT map = PI::IntFromObject(m);
  d.dictOrEncoding = PI::ArrayFromObject(PSFont::Validate(dict, "Encoding"), 2);
  d.fdepOrNumber = PI::ArrayFromObject(PSFont::Validate(dict, "FDepVector"), 2);
  switch (map) {
    case 0:
    case 1:
      d.kind = kNone;
      break;
    case 2:
      d.kind = kEightEight;
      break;
    case 3: {
      d.kind = kEscape;
      d.escChar = PI::IntFromObject(PSFont::Validate(dict, "EscChar"));
      if (d.escChar < 0 || d.escChar > 255) InvalidFont();
      break;
    }
    case 4:
      d.kind = kOneSeven;
      break;
    case 5:
      d.kind = kNineSeven;
      break;
    case 6: {
      d.kind = kSubsVector;
      PSObject sv = PI::StringFromObject(PSFont::Validate(dict, "SubsVector"), 2);
      CARD n = Length(sv);
      if (n == 0) InvalidFont();
      const uint8_t *b = PI::StringBytes(sv);
      // The first byte is the code width less one; the rest are range sizes of that width, high
      // byte first. The bytes 0, 32, 64 give width 1 and the sizes 32 and 64.
      d.width = CARD(b[0]) + 1;
      // A partial size at the end is refused, which also keeps the loop below from reading past
      // the string.
      if ((n - 1) % d.width != 0) PI::RangeCheck();
      for (CARD i = 1; i < n; i += d.width) {
        CARD v = 0;
        for (CARD k = 0; k < d.width; k++) v = v * 256 + b[i + k];
        d.sizes.push_back(v);
      }
      break;
    }
    default:
      InvalidFont();
  }
  return d;
}

Descriptor Select(const Descriptor &d, INT n) {
  PSObject enc = d.dictOrEncoding;
  // The number goes through Encoding to an index in FDepVector. With Encoding [0 2 1], number 1
  // picks FDepVector element 2, but the base font still records number 1.
  if (n < 0 || CARD(n) >= Length(enc)) PI::RangeCheck();
  PSObject e = PI::ArrayGet(enc, CARD(n));
  if (TypeOf(e) != integerType) PI::TypeCheck();
  INT i = IntValue(e);
  if (i < 0 || CARD(i) >= Length(d.fdepOrNumber)) PI::RangeCheck();
  PSObject f = PI::DictFromObject(PI::ArrayGet(d.fdepOrNumber, CARD(i)), 2);
  if (IsComposite(f)) return CompositeFromDict(f);
  Descriptor b;
  b.dictOrEncoding = f;
  b.number = n;
  return b;
}

// The position and font state carried from one character to the next. The current font outlasts a
// character, so an escape's choice holds until the next escape.
struct Scan {
  PSObject string;
  CARD at = 0;
  std::vector<Descriptor> escapes;  // the escape stack, at most 5
  Descriptor current;
  INT lastNumber = 0;

  bool More() const { return at < Length(string); }
  INT Read() {
    // A string that ends in the middle of an escape sequence or a multi-byte code raises
    // rangecheck here.
    if (at >= Length(string)) PI::RangeCheck();
    return PI::StringBytes(string)[at++];
  }
  // The outermost escape font's character is the one that counts, however deep the nesting.
  bool IsESC(INT b) const { return !escapes.empty() && b == escapes.front().escChar; }

  void SetCurrentFont(Descriptor d, INT b) {
    // Descends from d, pushing each escape font met and going on with its font 0, until a base
    // font or another kind of composite font becomes current.
    while (d.composite) {
      if (d.kind == kEscape) {
        if (escapes.size() >= 5) InvalidFont();
        escapes.push_back(d);
        // The byte b is itself an escape, so no default font is chosen; Get receives the same byte
        // next and makes the selection.
        if (IsESC(b)) return;
        d = Select(d, 0);
      } else {
        current = d;
        return;
      }
    }
    current = d;
  }

  struct Got {
    Descriptor base;
    INT space;
    INT code;
  };

  Got Get(INT a) {
    // After an escape come a font number and then a code: with escape character 255 the bytes 255
    // 3 65 give code 65 of font 3. The loop repeats because the byte read as the code may be
    // another escape.
    while (!escapes.empty() && IsESC(a)) {
      INT b = Read();
      // An escape in place of the font number leaves one nesting level: 255 255 2 65 drops the
      // inner font and selects font 2 of the one outside it. Dropping the last level is an
      // invalidfont.
      while (IsESC(b)) {
        if (escapes.empty()) InvalidFont();
        escapes.pop_back();
        b = Read();
      }
      if (escapes.empty()) InvalidFont();
      Descriptor x = Select(escapes.back(), b);
      a = Read();
      SetCurrentFont(x, a);
    }
    if (!current.composite) return {current, 256, a};
    Descriptor d = current;
    CARD depth = static_cast<CARD>(escapes.size()) + 1;
    for (;;) {
      if (depth >= 5) PI::RangeCheck();
      // A font of kind kNone takes nothing from the bytes and selects with the number last used,
      // whether by its parent or by an earlier character.
      INT n = lastNumber;
      switch (d.kind) {
        case kEightEight:
          n = a;
          a = Read();
          break;
        case kOneSeven:
          // The top bit selects the font and the low seven are the code: 200 gives font 1, code
          // 72.
          n = a / 128;
          a = a % 128;
          break;
        case kNineSeven: {
          // Nine bits of font number and seven of code: the bytes 1, 130 make 386, which is font
          // 3, code 2.
          INT v = a * 256 + Read();
          n = v / 128;
          a = v % 128;
          break;
        }
        case kSubsVector: {
          uint64_t code = CARD(a);
          for (CARD k = 1; k < d.width; k++) code = code * 256 + CARD(Read());
          uint64_t end = 0, start = 0;
          // Finds the range holding the code, starting from the answer for a code past the last
          // range. With sizes 32 and 64, code 40 is code 8 of font 1, and 100 is code 4 of font 2.
          n = static_cast<INT>(d.sizes.size());
          for (CARD k = 0; k < d.sizes.size(); k++) {
            start = end;
            end += d.sizes[k];
            if (code < end) {
              n = static_cast<INT>(k);
              break;
            }
          }
          if (CARD(n) == d.sizes.size()) start = end;
          uint64_t c = code - start;  // the widths match, so no rangecheck on unequal codes
          // The offset becomes a single byte of the run, so it may not exceed 255.
          if (c > 255) PI::RangeCheck();
          a = static_cast<INT>(c);
          break;
        }
        case kEscape:
        case kNone:
          break;
      }
      lastNumber = n;
      Descriptor x = Select(d, n);
      if (!x.composite) return {x, Space(d.kind), a};
      // Escape fonts are tracked only on the stack that SetCurrentFont fills, so one found below
      // another kind of mapping is refused.
      if (x.kind == kEscape) InvalidFont();
      // The code left in a serves as the first byte for the nested font, which may read more.
      d = x;
      depth++;
    }
  }
};

}  // namespace

void ScanString(Graphics h, PSObject string, RunAction action) {
  PSObject f = h->klass->CurrentFont(h);
  if (Length(string) == 0) return;
  // Without a composite font the whole string is one run with code base 0, and the font is left as
  // it is.
  if (IsNil(f) || !IsComposite(f)) {
    action(string, 0);
    return;
  }
  // Each character takes at least one byte of the string and adds one to the run, so a buffer of
  // the same length suffices.
  PSObject run = MakeTempString(string, Length(string));
  Scan sc;
  sc.string = string;
  // The first byte is read ahead because SetCurrentFont must know whether it is an escape; Get
  // then decodes that same byte.
  INT a0 = sc.Read();
  sc.SetCurrentFont(CompositeFromDict(f), a0);
  Scan::Got g = sc.Get(a0);
  Descriptor runFont = g.base;
  INT runSpace = g.space;
  CARD n = 0;
  PI::StringBytes(run)[n++] = static_cast<uint8_t>(g.code);
  auto emit = [&] {
    h->klass->SetFont(h, runFont.dictOrEncoding, false);
    // The action gets a view of the shared buffer, which is refilled once it returns, so it must
    // not keep the run.
    action(PI::StringGetInterval(run, 0, static_cast<INT>(n)), runFont.number * runSpace);
    n = 0;
  };
  while (sc.More()) {
    Scan::Got x = sc.Get(sc.Read());
    if (!(x.base.SameBase(runFont) && x.space == runSpace)) {
      emit();
      runFont = x.base;
      runSpace = x.space;
    }
    PI::StringBytes(run)[n++] = static_cast<uint8_t>(x.code);
  }
  // The last run is never empty, because the loop adds a character after each emit. The composite
  // font is then made current again.
  emit();
  h->klass->SetFont(h, f, true);
}

void DefaultAWidthShow(Graphics h, VEC c, INT character, VEC a, PSObject string) {
  ScanString(h, string, [&](PSObject run, INT base) {
    PSObject one = MakeTempString(string, 1);
    for (CARD i = 0; i < Length(run); i++) {
      INT b = PI::StringBytes(run)[i];
      PI::StringBytes(one)[0] = static_cast<uint8_t>(b);
      h->klass->Show(h, one);
      VEC d = a;
      // The comparison uses the full code, not just the byte: with space 256, byte 65 of font 2
      // matches character 577.
      if (base + b == character) d = VEC{d.x + c.x, d.y + c.y};
      VEC p = h->klass->CurrentPoint(h);
      h->klass->MoveTo(h, VEC{p.x + d.x, p.y + d.y});
    }
  });
}

void DefaultKShow(Graphics h, PG::KernAction between, PSObject string) {
  CARD n = Length(string);
  if (n == 0) return;
  // A one-character view of the string's own text: a proc that changes the
  // string changes what is shown next.
  h->klass->Show(h, PI::StringGetInterval(string, 0, 1));
  for (CARD i = 1; i < n; i++) {
    // Called only between neighbours, so "abc" gives the pairs a, b and b, c. Bytes are taken from
    // the string directly, without splitting it by base font.
    between(PI::StringBytes(string)[i - 1], PI::StringBytes(string)[i]);
    h->klass->Show(h, PI::StringGetInterval(string, static_cast<INT>(i), 1));
  }
}

void DefaultCShow(Graphics h, PG::CharAction each, PSObject string) {
  ScanString(h, string, [&](PSObject run, INT) {
    PSObject one = MakeTempString(string, 1);
    for (CARD i = 0; i < Length(run); i++) {
      INT b = PI::StringBytes(run)[i];
      PI::StringBytes(one)[0] = static_cast<uint8_t>(b);
      // Nothing is shown here; the action gets the byte as a code of the base font, without the
      // run's code base, and its width measured while that font is current.
      each(b, h->klass->StringWidth(h, one));
    }
  });
}

}  // namespace PSGraphicsPrivate
