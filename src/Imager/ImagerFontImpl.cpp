// Fonts: sharing by hash in each typeface's tree, the character table for
// codes below 256, metrics of characters and strings, and the decoder of
// character-code strings.
//
// MakeFont searches without a lock and builds the character table without
// one (two threads build the same table); only hanging a new node runs
// under the module monitor, after searching again.  Linked nodes change only
// where an empty child is filled.

#include "ImagerFont.h"

#include <cstring>

#include "ImagerError.h"
#include "ImagerSys.h"
#include "ZMMonitor.h"

namespace ImagerFontImpl {

using ImagerError::ErrorCode;
using ImagerTypeface::CharBitsRep;
using ImagerTypeface::CorrectionType;
using ImagerTypeface::Extents;
using ImagerTypeface::Font;
using ImagerTypeface::FontNodeRep;
using ImagerTypeface::FontRep;
using ImagerTypeface::Transformation;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;
using ImagerFont::CharAction;
using ImagerFont::StringProc;
namespace T = ImagerTransformation;

namespace {

// The monitor lock guards only the linking of font tree nodes. The identity and the atom hold
// usable values only after Start has run, so an entry point that reads either one first calls
// moduleStart.Ensure().
ZM::ModuleFrame frame;
ZM::MonitorLock lock;
Transformation identity;
Atom::ATOM ropeKey;

void Start() {
  identity = T::Scale(1.0f);
  ropeKey = Atom::MakeAtom(Rope::FromCString("rope"));
}
// Start runs at the first Ensure, whether that comes from the module body or from an earlier call
// into MakeFont, Find, MapRope or MapText, so callers need not wait for the body.
ZM::LazyStart moduleStart{&Start};
void Body() { moduleStart.Ensure(); }

// Pairs with Publish: a thread that sees the pointer also sees what was written into the object
// before it was published. Fill an object completely before publishing it.
template <class P>
P *Load(P *const *p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <class P>
void Publish(P **p, P *v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// The hash of the typeface reference and the transformation's ten words;
// negative zeros count as zeros, as Equal compares them.
CARD FontHash(Typeface t, Transformation m) {
  // Works on a copy, since the caller's transformation must not change. Adding 0.0f turns -0.0
  // into 0.0 and leaves other numbers alone. Without it, two transformations that Equal accepts
  // could hash apart, and Search would miss the existing font.
  T::TransformationRep copy = *m;
  for (REAL *r : {&copy.a, &copy.b, &copy.c, &copy.d, &copy.e, &copy.f}) *r = *r + 0.0f;
  uint8_t block[sizeof(Typeface) + sizeof copy];
  std::memcpy(block, &t, sizeof t);
  std::memcpy(block + sizeof t, &copy, sizeof copy);
  return ImagerSys::RawHash(block, 0, sizeof block, 0);
}

// Asks the typeface's class three questions for each of the 256 codes and packs the answers into
// one word per code. Contains, Amplified and Correction later unpack them, so packing and
// unpacking must use the same bits and shift.
CharBitsRep *BuildCharBits(Typeface t) {
  CharBitsRep *bits = ZM::NewUntraced<CharBitsRep>();
  ImagerTypeface::TypefaceClass k = t->class_;
  for (ZChar c = 0; c < 256; c++) {
    CARD w = 0;
    if (k->Contains(t, c)) w |= ImagerTypeface::kContainsBit;
    if (k->Amplified(t, c)) w |= ImagerTypeface::kAmplifiedBit;
    w |= static_cast<CARD>(k->Correction(t, c)) << ImagerTypeface::kCorrectionShift;
    bits->bits[c] = w;
  }
  return bits;
}

// The hash is compared first as a cheap way to reject. The full comparison is still needed because
// different fonts may share a hash, and because a tree may hold fonts of another typeface.
bool Same(FontNodeRep *n, CARD hash, Typeface t, Transformation m) {
  return n->hash == hash && n->font->typeface == t && T::Equal(n->font->charToClient, m);
}

// The node holding an equal font, or the empty child where the search ends.
FontNodeRep *Search(FontNodeRep *root, CARD hash, Typeface t, Transformation m,
                    FontNodeRep ***slot) {
  // On a miss, *slot is the address of the empty child where a new node belongs, or null when the
  // tree itself was empty. It describes the tree only at the moment of the search.
  FontNodeRep *n = root;
  *slot = nullptr;
  while (n != nullptr) {
    if (Same(n, hash, t, m)) return n;
    // Equal hashes go right, both here and on insertion through the slot, so nodes with colliding
    // hashes stay reachable: the search passes the first and goes on below it.
    FontNodeRep **next = hash < n->hash ? &n->left : &n->right;
    *slot = next;
    n = Load(next);
  }
  return nullptr;
}

Font MakeFont(Typeface t, Transformation m) {
  moduleStart.Ensure();
  CARD hash = FontHash(t, m);
  // The table is filled before any font of this typeface is returned, so lookups through the font
  // can use it at once. It belongs to the typeface, and further fonts of other sizes reuse it.
  if (Load(&t->charBits) == nullptr) Publish(&t->charBits, BuildCharBits(t));
  FontNodeRep **slot;
  if (FontNodeRep *n = Search(Load(&t->fontTree), hash, t, m, &slot)) return n->font;
  Font f = ZM::New<FontRep>();
  // The font keeps its own copy. Modify and Scale destroy their transformation right after this
  // call, and Find passes the shared identity.
  f->charToClient = T::Copy(m);
  f->typeface = t;
  // Font and node are complete before the lock is taken, which keeps the locked part short. If
  // another thread wins the race, both are simply dropped.
  FontNodeRep *node = ZM::New<FontNodeRep>();
  node->hash = hash;
  node->font = f;
  ZM::MonitorGuard g(lock);
  FontNodeRep *root = t->fontTree;
  // A root whose font names another typeface is not this typeface's tree. A new tree is started
  // then, since linking below that root would put this font among the other typeface's nodes.
  if (root == nullptr || root->font->typeface != t) {
    Publish(&t->fontTree, node);
    return f;
  }
  // Searched again because another thread may have added the same font, or filled the slot found
  // earlier, since the unlocked search. The slot is set afresh here, so Publish fills a child that
  // is still empty.
  if (FontNodeRep *n = Search(root, hash, t, m, &slot)) return n->font;
  Publish(slot, node);
  return f;
}

Typeface TypefaceFromFont(Font font) { return font->typeface; }
void FlushFontCaches() {}

// ---------------------------------------------------------------------------
// Characters.

CharBitsRep *Bits(Font font, ZChar c) {
  // Null means "ask the class": either the code is 256 or above, or the typeface has no table at
  // present. The three callers treat both cases alike.
  return c < 256 ? Load(&font->typeface->charBits) : nullptr;
}

BOOL Contains(Font font, ZChar c) {
  Typeface t = font->typeface;
  if (CharBitsRep *b = Bits(font, c)) return (b->bits[c] & ImagerTypeface::kContainsBit) != 0;
  return t->class_->Contains(t, c);
}
BOOL Amplified(Font font, ZChar c) {
  Typeface t = font->typeface;
  if (CharBitsRep *b = Bits(font, c)) return (b->bits[c] & ImagerTypeface::kAmplifiedBit) != 0;
  return t->class_->Amplified(t, c);
}
CorrectionType Correction(Font font, ZChar c) {
  Typeface t = font->typeface;
  if (CharBitsRep *b = Bits(font, c))
    return static_cast<CorrectionType>((b->bits[c] >> ImagerTypeface::kCorrectionShift) & 3);
  return t->class_->Correction(t, c);
}
ZChar NextChar(Font font, ZChar c) {
  Typeface t = font->typeface;
  // Not tabled: walking the codes, kerning and ligatures go to the class each time, also for codes
  // below 256.
  return t->class_->NextChar(t, c);
}
ZChar NextKern(Font font, ZChar c, ZChar s) {
  Typeface t = font->typeface;
  return t->class_->NextKern(t, c, s);
}
ZChar Ligature(Font font, ZChar c, ZChar s) {
  Typeface t = font->typeface;
  return t->class_->Ligature(t, c, s);
}
ZChar NextLigature(Font font, ZChar c, ZChar s) {
  Typeface t = font->typeface;
  return t->class_->NextLigature(t, c, s);
}
// In character space: kerns are not transformed.
VEC Kern(Font font, ZChar c, ZChar s) {
  Typeface t = font->typeface;
  return t->class_->Kern(t, c, s);
}
VEC Escapement(Font font, ZChar c) {
  Typeface t = font->typeface;
  return T::TransformVec(font->charToClient, t->class_->Escapement(t, c));
}

// Extents are distances outward from the origin, so left and descent change sign on the way to a
// rectangle and back. {-1, 9, 2, 7} becomes x 1, y -2, width 8, height 9; scaled by 10 it comes
// back as {-10, 90, 20, 70}. Under a rotation the answer is the upright box around the turned box.
Extents TransformExtents(Transformation m, Extents e) {
  ImagerBox::Rectangle r = T::TransformRectangle(
      m, {-e.leftExtent, -e.descent, e.leftExtent + e.rightExtent, e.descent + e.ascent});
  return {-r.x, r.x + r.w, -r.y, r.y + r.h};
}

Extents BoundingBox(Font font, ZChar c) {
  Typeface t = font->typeface;
  return TransformExtents(font->charToClient, t->class_->BoundingBox(t, c));
}
Extents FontBoundingBox(Font font) {
  Typeface t = font->typeface;
  // The box is kept untransformed on the typeface, so fonts of every size share it and each call
  // applies its own transformation. Threads that both find it missing each compute it, and the
  // later Publish stays.
  Extents *box = Load(&t->fontBox);
  if (box == nullptr) {
    box = ZM::NewUntraced<Extents>();
    *box = t->class_->FontBoundingBox(t);
    Publish(&t->fontBox, box);
  }
  return TransformExtents(font->charToClient, *box);
}
ROPE Name(Font font) { return font->typeface->name; }

// ---------------------------------------------------------------------------
// Fonts from fonts.

Font Find(ROPE name, INT substitute) {
  // Needed although MakeFont does the same: identity is read as an argument, before MakeFont's
  // body gets to run.
  moduleStart.Ensure();
  return MakeFont(ImagerTypeface::FindTypeface(name, substitute, nullptr), identity);
}
Font Modify(Font font, Transformation m) {
  Transformation n = T::Concat(font->charToClient, m);
  Font f = MakeFont(font->typeface, n);
  // Safe to destroy here, as the font holds a copy of the transformation and never this one.
  T::Destroy(n);
  return f;
}
Font Scale(Font font, REAL s) {
  Transformation n = T::PostScale(font->charToClient, s);
  Font f = MakeFont(font->typeface, n);
  T::Destroy(n);
  return f;
}
Font FindScaled(ROPE name, REAL s) { return Scale(Find(name, 1), s); }
Font SelectAlternateMetrics(Font font, ROPE key) {
  return MakeFont(ImagerTypeface::SelectAlternateTypefaceMetrics(font->typeface, key),
                  font->charToClient);
}
ZM_TypeIndex TypefaceRepType() { return ZM::TypeOf<ImagerTypeface::TypefaceRep>(); }

// ---------------------------------------------------------------------------
// Character-code strings.

class Decoder {
 public:
  // Answers TRUE with a code to deliver; FALSE when the byte only changes
  // the state.  rangeRope gives the offending range for the error.
  template <class RangeRope>
  bool Step(uint8_t b, ZChar *code, RangeRope rangeRope) {
    // Example: 65, 255, 38, 65 gives 65, then selects set 38 and gives 38 * 256 + 65 = 9793. The
    // bytes 255, 255, 0 start pairs instead, so 38, 65 after them gives 9793 as well.
    switch (state_) {
      case oneByte:
        // In one-byte mode 255 is never a character, whatever the set; it opens an escape.
        if (b == 255) {
          state_ = escape;
          return false;
        }
        *code = set_ * 256 + b;
        return true;
      case escape:
        // One escape followed by a set number returns to one-byte mode, also from pairs. A second
        // 255 asks for pairs and still needs its closing 0.
        if (b == 255) {
          state_ = doubleEscape;
        } else {
          set_ = b;
          state_ = oneByte;
        }
        return false;
      case doubleEscape:
        // Codes delivered before the bad byte have already reached the action. The range rope is
        // built only here, so well-formed strings do not pay for it.
        if (b != 0)
          ZM::Raise(ImagerError::Error,
                    ImagerError::ErrorDesc{ErrorCode::invalidEncoding,
                                           Rope::FromCString("invalid string-body encoding"),
                                           Atom::PutPropOnList(nullptr, ropeKey, rangeRope())});
        state_ = twoFirst;
        return false;
      case twoFirst:
        // 255 is an escape only as the first byte of a pair; as the second byte it is an ordinary
        // low byte.
        if (b == 255) {
          state_ = escape;
        } else {
          set_ = b;
          state_ = twoSecond;
        }
        return false;
      case twoSecond:
        *code = set_ * 256 + b;
        state_ = twoFirst;
        return true;
    }
    return false;
  }

 private:
  enum State { oneByte, escape, doubleEscape, twoFirst, twoSecond };
  State state_ = oneByte;
  // The high byte of the codes. In one-byte mode it lasts until the next escape; in pairs each
  // first byte replaces it.
  CARD set_ = 0;
};

void MapRope(ROPE rope, INT start, INT len, CharAction action) {
  moduleStart.Ensure();
  // Each call starts in one-byte mode with set 0, so a range that begins after an escape is
  // decoded without it. A string cut short inside an escape or a pair ends quietly.
  Decoder d;
  auto range = [&] { return Rope::Substr(rope, start, len); };
  Rope::Map(rope, start, len, [&](CHAR ch) -> BOOL {
    ZChar c;
    if (d.Step(static_cast<uint8_t>(ch), &c, range)) action(c);
    // False keeps the walk going to the end of the range.
    return false;
  });
}

void MapText(Rope::TEXT *text, CARD start, CARD len, CharAction action) {
  moduleStart.Ensure();
  if (text == nullptr) return;
  // The sum is taken in 64 bits: start 0xFFFFFFF0 with len 0x20 would wrap to 0x10 in 32. A start
  // at or past the text's length leaves the loop empty.
  uint64_t end = std::min<uint64_t>(uint64_t{start} + len, text->length);
  Decoder d;
  auto range = [&] {
    return Rope::Substr(Rope::FromRefText(text, 0, 32767), static_cast<INT>(std::min<CARD>(start, 32767)),
                        static_cast<INT>(std::min<CARD>(len, 32767)));
  };
  for (uint64_t i = start; i < end; i++) {
    ZChar c;
    if (d.Step(static_cast<uint8_t>(text->text[i]), &c, range)) action(c);
  }
}

// ---------------------------------------------------------------------------
// Strings.

VEC Amplify(Font font, ZChar c, VEC e, REAL amplifySpace) {
  // The correction class decides what is stretched, not the Amplified bit. A factor of 1 skips the
  // lookup.
  if (amplifySpace != 1.0f && Correction(font, c) == CorrectionType::space)
    return Vector2::Mul(e, amplifySpace);
  return e;
}

VEC StringEscapement(Font font, StringProc string, REAL amplifySpace) {
  Typeface t = font->typeface;
  VEC sum{0, 0};
  // Adds the class's untransformed escapements and transforms the sum once. Calling Escapement
  // here would apply the transformation twice.
  string([&](ZChar c) {
    sum = Vector2::Add(sum, Amplify(font, c, t->class_->Escapement(t, c), amplifySpace));
  });
  return T::TransformVec(font->charToClient, sum);
}
VEC RopeEscapement(Font font, ROPE rope, INT start, INT len, REAL amplifySpace) {
  return StringEscapement(font, [&](CharAction a) { MapRope(rope, start, len, a); }, amplifySpace);
}
VEC TextEscapement(Font font, Rope::TEXT *text, CARD start, CARD len, REAL amplifySpace) {
  return StringEscapement(font, [&](CharAction a) { MapText(text, start, len, a); }, amplifySpace);
}

Extents StringBoundingBox(Font font, StringProc string, REAL amplifySpace) {
  Typeface t = font->typeface;
  VEC p{0, 0};
  ImagerBox::Box box{0, 0, 0, 0};
  INT count = 0;
  string([&](ZChar c) {
    Extents b = t->class_->BoundingBox(t, c);
    VEC e = t->class_->Escapement(t, c);
    ImagerBox::Box cb{p.x - b.leftExtent, p.y - b.descent, p.x + b.rightExtent, p.y + b.ascent};
    // The first character sets the box, so the origin is not drawn into it: a string starting with
    // a box from x 1 to 9 keeps xmin 1. A character with zero extents still counts, as a point at
    // the current position.
    if (count++ == 0) {
      box = cb;
    } else {
      box.xmin = std::min(box.xmin, cb.xmin);
      box.ymin = std::min(box.ymin, cb.ymin);
      box.xmax = std::max(box.xmax, cb.xmax);
      box.ymax = std::max(box.ymax, cb.ymax);
    }
    // The position moves only after the character's box is placed, so a stretched space shifts
    // what follows and not its own box.
    p = Vector2::Add(p, Amplify(font, c, e, amplifySpace));
  });
  if (count == 0) return {0, 0, 0, 0};
  return TransformExtents(font->charToClient, {-box.xmin, box.xmax, -box.ymin, box.ymax});
}
Extents RopeBoundingBox(Font font, ROPE rope, INT start, INT len, REAL amplifySpace) {
  return StringBoundingBox(font, [&](CharAction a) { MapRope(rope, start, len, a); }, amplifySpace);
}
Extents TextBoundingBox(Font font, Rope::TEXT *text, CARD start, CARD len, REAL amplifySpace) {
  return StringBoundingBox(font, [&](CharAction a) { MapText(text, start, len, a); }, amplifySpace);
}

}  // namespace
}  // namespace ImagerFontImpl

void ZM_install_ImagerFontImpl() {
  using namespace ImagerFontImpl;
  // The template argument names the procedure here, the other the interface slot it fills.
  // MakeFont, TypefaceFromFont and FlushFontCaches go to ImagerTypeface's interface although they
  // live in this module.
  ZM::Install m("ImagerFontImpl", &frame, &Body);
  m.Export<ImagerFont::Interface>()
      .Proc<&MapRope>(ImagerFont::MapRope)
      .Proc<&MapText>(ImagerFont::MapText)
      .Proc<&TypefaceRepType>(ImagerFont::TypefaceRep)
      .Proc<&Find>(ImagerFont::Find)
      .Proc<&Modify>(ImagerFont::Modify)
      .Proc<&Scale>(ImagerFont::Scale)
      .Proc<&FindScaled>(ImagerFont::FindScaled)
      .Proc<&SelectAlternateMetrics>(ImagerFont::SelectAlternateMetrics)
      .Proc<&Contains>(ImagerFont::Contains)
      .Proc<&NextChar>(ImagerFont::NextChar)
      .Proc<&Escapement>(ImagerFont::Escapement)
      .Proc<&Amplified>(ImagerFont::Amplified)
      .Proc<&Correction>(ImagerFont::Correction)
      .Proc<&BoundingBox>(ImagerFont::BoundingBox)
      .Proc<&FontBoundingBox>(ImagerFont::FontBoundingBox)
      .Proc<&Name>(ImagerFont::Name)
      .Proc<&Kern>(ImagerFont::Kern)
      .Proc<&NextKern>(ImagerFont::NextKern)
      .Proc<&Ligature>(ImagerFont::Ligature)
      .Proc<&NextLigature>(ImagerFont::NextLigature)
      .Proc<&StringEscapement>(ImagerFont::StringEscapement)
      .Proc<&RopeEscapement>(ImagerFont::RopeEscapement)
      .Proc<&TextEscapement>(ImagerFont::TextEscapement)
      .Proc<&StringBoundingBox>(ImagerFont::StringBoundingBox)
      .Proc<&RopeBoundingBox>(ImagerFont::RopeBoundingBox)
      .Proc<&TextBoundingBox>(ImagerFont::TextBoundingBox);
  m.Export<ImagerTypeface::Interface>()
      .Proc<&TypefaceFromFont>(ImagerTypeface::TypefaceFromFont)
      .Proc<&MakeFont>(ImagerTypeface::MakeFont)
      .Proc<&FlushFontCaches>(ImagerTypeface::FlushFontCaches);
}
void ZM_run_ImagerFontImpl() { ZM_Start(&ImagerFontImpl::frame); }
