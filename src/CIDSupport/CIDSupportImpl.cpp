// CID-keyed typefaces: the CIDMap and subroutine maps read through
// bounds-checked spans of the file's mapping, the charstring access
// procedures of each sub-font's Type 1 record, the container class and the
// sub-font class over the Imager's Type 1 kind.
#include "CIDSupport.h"

#include <cstring>

#include "BasicTime.h"
#include "ImagerBox.h"
#include "Imager.h"
#include "ImagerError.h"
#include "ImagerType1Typeface.h"
#include "RefText.h"
#include "Type1Cipher.h"

namespace CIDSupport {
namespace {

using ImagerTypeface::Extents;
using ImagerTypeface::Font;
using ImagerTypeface::nullChar;
using ImagerTypeface::Typeface;
using ImagerTypeface::TypefaceClass;
using ImagerTypeface::ZChar;
using ImagerTransformation::Transformation;
using Type1Font::CharString;
using Type1Font::Type1Data;

ZM::ModuleFrame frame;
// Both classes and both transformations are nil until Start has run. The classes are also compared
// by address to recognise this package's typefaces, so there must be one of each.
TypefaceClass containerClass = nullptr;
TypefaceClass subFontClass = nullptr;
Transformation identity = nullptr;
Transformation milli = nullptr;

// The longest charstring handed out. Lengths are stored in a uint16_t field, which this bound
// fits.
constexpr INT kMaxCharString = 32767;

// Does not return, so SetSubFont can go on to use what it has just checked.
[[noreturn]] void Oops(const char *why) { ImagerError::RaiseError(ImagerError::ErrorCode::malformedFont, why); }

// Has no members: it serves as the type under which the decoded bytes are allocated.
struct DecodedBytes {
  static constexpr const char *kTypeString = "CIDSupport.DecodedHexData";
};

// Returns 0 to 15, or -1 for a byte that is no hex digit; DataSpan takes the negative value as the
// end of the data.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes the data's offsets refer to, with the mapping held: the mapping
// itself from dataOffset on, or for (Hex) data its decoding (pairs of hex
// digits, white space skipped, up to the first other byte).
FileMapper::Span DataSpan(CIDData d, FileMapper::Span mapped, int64_t *D) {
  // Binary data needs no copy. The span still begins at the start of the file, so *D carries
  // dataOffset and callers add it to each offset; in decoded data the offsets count from 0.
  if (!d->hexData) {
    *D = d->dataOffset;
    return mapped;
  }
  *D = 0;
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the finished bytes and the decodedLength written before it.
  const uint8_t *bytes = __atomic_load_n(&d->decoded, __ATOMIC_ACQUIRE);
  if (bytes == nullptr) {
    int64_t start = d->dataOffset;
    // A start beyond the end of the file gives an empty span, in which every later read fails.
    // Nothing is cached in this case.
    if (!mapped.Has(start, 0)) return FileMapper::Span{nullptr, 0};
    // Two digits make one byte, so half the remaining text is enough: 10 characters need at most 5
    // bytes and get 6. The extra one keeps the size above zero when no text is left.
    CARD room = static_cast<CARD>((mapped.length - start) / 2 + 1);
    uint8_t *out = static_cast<uint8_t *>(ZM_NewUntracedObject(room, ZM::TypeOf<DecodedBytes>()));
    CARD n = 0;
    int high = -1;
    for (int64_t i = start; i < mapped.length; i++) {
      uint8_t c = mapped.base[i];
      // White space may fall between the two digits of a byte, since high is kept across it: "4 1"
      // still decodes to 0x41.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0) continue;
      int v = HexValue(c);
      if (v < 0) break;
      if (high < 0) {
        high = v;
      } else {
        out[n++] = static_cast<uint8_t>(high * 16 + v);
        high = -1;
      }
    }
    // The length has to be stored before the pointer is published. In the opposite order another
    // thread could find the bytes and read a stale length.
    d->decodedLength = n;
    __atomic_store_n(&d->decoded, out, __ATOMIC_RELEASE);
    bytes = out;
  }
  return FileMapper::Span{bytes, d->decodedLength};
}

// The glyph of a CID inside the mapping held: its FDArray index and block.
bool LocateCharString(CIDData d, FileMapper::Span mapped, INT cid, INT *fdIndex, Block *block) {
  if (cid < 0 || cid >= d->cidCount) return false;
  // A CIDMap entry is an FDArray index of 0 to 2 bytes followed by an offset of 1 to 3 bytes.
  // Other widths mean that no CID has a glyph.
  if (d->fdBytes < 0 || d->fdBytes > 2 || d->gdBytes < 1 || d->gdBytes > 3) return false;
  int64_t D = 0;
  FileMapper::Span s = DataSpan(d, mapped, &D);
  const int64_t width = d->fdBytes + d->gdBytes;
  // Computed in 64 bits, since the CID times the width could overflow an INT. With fdBytes 1 and
  // gdBytes 3 the width is 4, so CID 5 has its entry 20 bytes into the map.
  const int64_t entry = D + d->cidMapOffset + int64_t{cid} * width;
  // Without index bytes the glyphs all belong to FDArray entry 0. A negative number from BigEndian
  // means the read fell outside the span.
  int64_t fd = d->fdBytes == 0 ? 0 : s.BigEndian(entry, d->fdBytes);
  int64_t off0 = s.BigEndian(entry + d->fdBytes, d->gdBytes);
  // The end of a charstring is the offset in the next entry, past that entry's index bytes. The
  // map therefore needs one entry more than there are CIDs, or the last CID has no glyph.
  int64_t off1 = s.BigEndian(entry + width + d->fdBytes, d->gdBytes);
  if (fd < 0 || off0 < 0 || off1 < 0) return false;
  // Equal offsets are how the map marks a CID without a glyph. The block must lie wholly inside
  // the span, as callers read it without checking again.
  if (off1 <= off0 || off1 - off0 > kMaxCharString || !s.Has(D + off0, off1 - off0)) return false;
  *fdIndex = static_cast<INT>(fd);
  *block = Block{s.base, static_cast<INT>(D + off0), static_cast<INT>(off1 - off0)};
  return true;
}

// The common precondition of the lookups. A composed font has no data and one read from a rope has
// no file; both simply have no glyphs.
bool HasFile(CIDFont f) { return f != nullptr && f->data != nullptr && f->data->file != nullptr; }

// The smallest CID from `from` on with a glyph; nullChar when none.
ZChar ScanFrom(CIDFont f, int64_t from) {
  if (!HasFile(f) || from >= f->data->cidCount) return nullChar;
  ZChar found = nullChar;
  // The mapping is held once for the whole scan and not once per CID, because a sparse font can
  // have long runs without glyphs. The return inside leaves the lambda, not ScanFrom.
  FileMapper::WithHandle(f->data->file, [&] {
    FileMapper::Span s = FileMapper::SpanOf(f->data->file);
    INT fd;
    Block b;
    for (int64_t c = from < 0 ? 0 : from; c < f->data->cidCount; c++) {
      if (LocateCharString(f->data, s, static_cast<INT>(c), &fd, &b)) {
        found = static_cast<ZChar>(c);
        return;
      }
    }
  });
  return found;
}

// The comparison is made on the ZChar before it is narrowed to INT, so a large character code
// cannot wrap round to a valid CID.
bool HasGlyph(CIDFont f, ZChar c) {
  if (!HasFile(f) || c >= static_cast<ZChar>(f->data->cidCount)) return false;
  bool found = false;
  FindCharString(f, static_cast<INT>(c), [&](INT, Block) { found = true; });
  return found;
}

// nullChar starts the enumeration at CID 0. The step is made in 64 bits so that adding 1 cannot
// wrap.
ZChar Next(CIDFont f, ZChar c) { return ScanFrom(f, c == nullChar ? 0 : int64_t{c} + 1); }

// ---- the access procedures of a sub-font's Type 1 record ----

SubFont SubOf(Type1Data t) {
  // charStrings is an untyped reference, so its type is tested before the cast. NewSubFont stores
  // the sub-font there, which is how the procedures below get back from a Type 1 record to the
  // CIDFont.
  return ZM::IsType<SubFontRep>(t->charStrings) ? static_cast<SubFont>(t->charStrings) : nullptr;
}

// The number of CIDs, including those without a glyph, so it can exceed the number of calls made
// by CharStringsForAll.
INT CharStringsLength(Type1Data t) {
  SubFont s = SubOf(t);
  return s != nullptr && s->cidFont != nullptr && s->cidFont->data != nullptr ? s->cidFont->data->cidCount : 0;
}

void CharStringsForAll(Type1Data t, Type1Font::CharStringAction action) {
  SubFont s = SubOf(t);
  if (s == nullptr || !HasFile(s->cidFont)) return;
  // The mapping is released between the steps: ScanFrom finds the CID, FindCharString copies its
  // charstring into cs, and action runs after that with the mapping no longer held here.
  for (ZChar c = ScanFrom(s->cidFont, 0); c != nullChar; c = ScanFrom(s->cidFont, int64_t{c} + 1)) {
    CharString cs{nullptr, nullptr};
    FindCharString(s->cidFont, static_cast<INT>(c), [&](INT, Block b) { cs = CharStringFromBlock(b, s->lenIV); });
    action(nullptr, static_cast<INT>(c), cs);
  }
}

// Glyphs of a CID-keyed font have no names; the atom is ignored and the index is the CID.
BOOL CharStringsKnown(Type1Data t, Atom::ATOM, INT index) {
  SubFont s = SubOf(t);
  return s != nullptr && index >= 0 && HasGlyph(s->cidFont, static_cast<ZChar>(index));
}

// The way back from a CharString to bytes. The block points into the text that CharStringFromBlock
// made, not into the mapping, so it stays usable while that text is referenced.
Block BlockFromCharString(REF data) {
  if (!ZM::IsType<Rope::TEXT>(data)) return Block{nullptr, 0, 0};
  Rope::REFTEXT t = static_cast<Rope::REFTEXT>(data);
  return Block{reinterpret_cast<const uint8_t *>(t->text), 0, t->length};
}

// Absence is nil data, but the procedure is set as in a real charstring, so a caller may invoke it
// without a test of its own.
CharString NoCharString() { return CharString{nullptr, &BlockFromCharString}; }

// cs starts as the absent value and stays so if FindCharString never calls the action, which is
// the case for a CID that is out of range or has no glyph.
CharString CharStringsGet(Type1Data t, Atom::ATOM, INT index) {
  SubFont s = SubOf(t);
  CharString cs = NoCharString();
  if (s == nullptr || index < 0) return cs;
  FindCharString(s->cidFont, index, [&](INT, Block b) { cs = CharStringFromBlock(b, s->lenIV); });
  return cs;
}

// Subroutines belong to one sub-font, so the lookup needs fdIndex as well as n. They are encrypted
// with the same lenIV as the glyphs.
CharString SubrsGet(Type1Data t, CARD n) {
  SubFont s = SubOf(t);
  CharString cs = NoCharString();
  if (s == nullptr || n >= static_cast<CARD>(s->subrCount)) return cs;
  FindSubr(s->cidFont, s->fdIndex, static_cast<INT>(n), [&](Block b) { cs = CharStringFromBlock(b, s->lenIV); });
  return cs;
}

// ---- sub-typefaces ----

Typeface MyType1Create(SubFont s) {
  // The record's lenIV is set to 255 but s->lenIV keeps the file's value, which CharStringsGet and
  // SubrsGet still need for decrypting. If the record kept 4, the interpreter would decrypt plain
  // charstrings a second time.
  REF data = ImagerType1Typeface::DataFromType1Data(s->type1Data);
  // The access procedures hand out decrypted charstrings.
  s->type1Data->lenIV = 255;
  Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = subFontClass;
  t->data = data;
  t->created = ImagerTypeface::nullTime;
  return t;
}

CIDFont CIDOf(Typeface t) {
  return ZM::IsType<CIDFontRep>(t->data) ? static_cast<CIDFont>(t->data) : nullptr;
}

// Returns the font of one FDArray entry at transformation m, or nil when the index has no
// sub-font. A nil m asks for the typeface in whatever size is at hand. subFontFonts keeps the last
// font made for each index.
Font GetSubFontInner(Typeface t, Transformation m, INT index) {
  CIDFont f = CIDOf(t);
  if (f == nullptr || f->data == nullptr || f->data->subFonts == nullptr || f->subFontFonts == nullptr ||
      index < 0 || index >= f->data->subFonts->count || index >= f->subFontFonts->count)
    return nullptr;
  SubFont s = f->data->subFonts->items[index];
  if (s == nullptr) return nullptr;  // the FDArray element was not a dictionary
  // A CMap may give a sub-font a matrix of its own, which is combined with the requested one
  // before the cache is consulted. The index is tested because the CMap may hold fewer matrices
  // than there are FDArray entries.
  if (f->cmap != nullptr && f->cmap->matrices != nullptr && m != nullptr && index < f->cmap->matrices->count &&
      f->cmap->matrices->items[index] != nullptr)
    m = ImagerTransformation::Concat(m, f->cmap->matrices->items[index]);
  Font cached = f->subFontFonts->items[index];
  if (cached != nullptr && (m == nullptr || ImagerTransformation::Equal(m, cached->charToClient))) return cached;
  if (m == nullptr) m = identity;
  // At a new transformation the cached typeface is used again and just the font is made anew, so
  // MyType1Create runs once for a sub-font as long as its slot stays filled.
  Font font = ImagerTypeface::MakeFont(cached != nullptr ? cached->typeface : MyType1Create(s), m);
  f->subFontFonts->items[index] = font;
  return font;
}

Font SubFontFor(Typeface t, ZChar c) {
  CIDFont f = CIDOf(t);
  // A typeface that is not one of ours is a caller's error and raises; a CID without a glyph is
  // ordinary and gives nil, which the class procedures turn into zero metrics or an empty drawing.
  if (f == nullptr) ZM::Raise(RuntimeError::UnnamedError);
  if (f->data == nullptr || c >= static_cast<ZChar>(f->data->cidCount)) return nullptr;
  // Stays -1 if the action is not called, which marks a CID without a glyph. The index comes from
  // the file, so it is checked against subFonts before use.
  INT fd = -1;
  FindCharString(f, static_cast<INT>(c), [&](INT i, Block) { fd = i; });
  if (fd < 0 || f->data->subFonts == nullptr || fd >= f->data->subFonts->count) return nullptr;
  return GetSubFontInner(t, nullptr, fd);
}

// ---- the container class ----

BOOL Contains0(Typeface t, ZChar c) { return HasGlyph(CIDOf(t), c); }
ZChar NextChar0(Typeface t, ZChar c) { return Next(CIDOf(t), c); }
// The same CID is passed on unchanged, since a sub-typeface is indexed by CID and not by a number
// of its own. The other metric procedures below follow this pattern, each with its own neutral
// result.
VEC Escapement0(Typeface t, ZChar c) {
  Font s = SubFontFor(t, c);
  return s != nullptr ? s->typeface->class_->Escapement(s->typeface, c) : VEC{0, 0};
}
BOOL Amplified0(Typeface t, ZChar c) {
  Font s = SubFontFor(t, c);
  return s != nullptr && s->typeface->class_->Amplified(s->typeface, c);
}
ImagerTypeface::CorrectionType Correction0(Typeface t, ZChar c) {
  Font s = SubFontFor(t, c);
  return s != nullptr ? s->typeface->class_->Correction(s->typeface, c) : ImagerTypeface::CorrectionType::mask;
}
Extents BoundingBox0(Typeface t, ZChar c) {
  Font s = SubFontFor(t, c);
  return s != nullptr ? s->typeface->class_->BoundingBox(s->typeface, c) : Extents{0, 0, 0, 0};
}
// Taken from the font's FontBBox, without looking at any glyph. At the scale of 0.001 the box [0
// -120 1000 880] becomes 0, -0.12, 1, 0.88.
Extents FontBoundingBox0(Typeface t) {
  CIDFont f = CIDOf(t);
  if (f == nullptr) return Extents{0, 0, 0, 0};
  ImagerBox::Box b{f->fontBBox[0], f->fontBBox[1], f->fontBBox[2], f->fontBBox[3]};
  ImagerBox::Rectangle r = ImagerTransformation::TransformRectangle(f->fontMatrix != nullptr ? f->fontMatrix : milli,
                                                                    ImagerBox::RectangleFromBox(b));
  return ImagerBox::ExtentsFromBox(ImagerBox::BoxFromRectangle(r));
}
// The first character selects the sub-font; the second is passed on without asking which FDArray
// entry it belongs to. Kerning works the same way.
ZChar Ligature0(Typeface t, ZChar c, ZChar n) {
  Font s = SubFontFor(t, c);
  return s != nullptr ? s->typeface->class_->Ligature(s->typeface, c, n) : nullChar;
}
ZChar NextLigature0(Typeface t, ZChar c, ZChar n) {
  Font s = SubFontFor(t, c);
  return s != nullptr ? s->typeface->class_->NextLigature(s->typeface, c, n) : nullChar;
}
VEC Kern0(Typeface t, ZChar c, ZChar n) {
  Font s = SubFontFor(t, c);
  return s != nullptr ? s->typeface->class_->Kern(s->typeface, c, n) : VEC{0, 0};
}
ZChar NextKern0(Typeface t, ZChar c, ZChar n) {
  Font s = SubFontFor(t, c);
  return s != nullptr ? s->typeface->class_->NextKern(s->typeface, c, n) : nullChar;
}
void Mask0(Typeface t, ZChar c, Imager::Context context) {
  Font s = SubFontFor(t, c);
  if (s == nullptr) return;
  // The address comparison settles the usual case without comparing elements. Under the identity
  // the glyph is drawn directly, which spares a save and restore of the context.
  if (s->charToClient == identity || ImagerTransformation::Equal(s->charToClient, identity)) {
    s->typeface->class_->Mask(s->typeface, c, context);
    return;
  }
  // DoSave confines the concatenated transformation to this glyph; without it the change would
  // carry over into whatever is drawn next.
  Imager::DoSave(context, [&] {
    Imager::ConcatT(context, s->charToClient);
    s->typeface->class_->Mask(s->typeface, c, context);
  });
}

// The sub-font class: the next CID with a glyph in the whole CIDFont.
ZChar NextChar1(Typeface t, ZChar c) {
  // Makes the cast of t->data below valid: typefaces of subFontClass are made by MyType1Create,
  // which stores Type 1 data there.
  if (t->class_ != subFontClass) return nullChar;
  Type1Data d = static_cast<ImagerType1Typeface::Type1TypefaceData>(t->data)->font;
  SubFont s = SubOf(d);
  return s != nullptr ? Next(s->cidFont, c) : nullChar;
}

void Start() {
  identity = ImagerTransformation::Scale(1.0f);
  milli = ImagerTransformation::Scale(0.001f);
  TypefaceClass k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("CIDContainer"));
  k->Contains = &Contains0;
  k->NextChar = &NextChar0;
  k->Escapement = &Escapement0;
  k->Amplified = &Amplified0;
  k->Correction = &Correction0;
  k->BoundingBox = &BoundingBox0;
  k->FontBoundingBox = &FontBoundingBox0;
  k->Ligature = &Ligature0;
  k->NextLigature = &NextLigature0;
  k->Kern = &Kern0;
  k->NextKern = &NextKern0;
  k->Mask = &Mask0;
  containerClass = k;
  // Takes over the Type 1 behaviour of the Imager and replaces just NextChar, since here
  // characters are CIDs and have to be enumerated through the CIDMap.
  subFontClass = ImagerType1Typeface::MakeType1TypefaceClass(Atom::MakeAtom(Rope::FromCString("CIDSubFont1")));
  subFontClass->NextChar = &NextChar1;
}
// FontFromCID, CIDFromFont, GetSubFont and SubFontDataFromFont call Ensure before they use the
// statics above. A new public procedure that reads a class or transformation must do the same, or
// it may find nil.
ZM::LazyStart start{&Start};
// Made on first use: the start of the program allocates nothing for CID
// fonts, which few jobs use.
void Body() {}

}  // namespace

// The entries follow the header in a single object, so the size depends on count, which must not
// be negative. GetSubFontInner takes a nil entry to mean that no font has been made yet.
FontsRep *NewFonts(INT count) {
  FontsRep *a = static_cast<FontsRep *>(
      ZM_NewObject(sizeof(FontsRep) + sizeof(Font) * static_cast<size_t>(count), ZM::TypeOf<FontsRep>()));
  a->count = count;
  return a;
}

// Must be given the same count as the NewFonts array of the same CIDFont; SetSubFont raises when
// the two differ.
SubFontsRep *NewSubFonts(INT count) {
  SubFontsRep *a = static_cast<SubFontsRep *>(
      ZM_NewObject(sizeof(SubFontsRep) + sizeof(SubFont) * static_cast<size_t>(count), ZM::TypeOf<SubFontsRep>()));
  a->count = count;
  return a;
}

Font FontFromCID(CIDFont cidFont, CMapSupport::CMap cmap) {
  start.Ensure();
  // A shallow copy: the caller's record keeps its own matrix and CMap, while data and the
  // subFontFonts cache are shared with it and with other fonts made from it.
  CIDFont copy = ZM::New<CIDFontRep>();
  *copy = *cidFont;
  // Replaces whatever matrix the given CIDFont had by the scale of 0.001, so glyph units come out
  // at a size of one unit per 1000.
  copy->fontMatrix = ImagerTransformation::Copy(milli);
  copy->cmap = cmap;
  Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = containerClass;
  t->data = copy;
  t->name = cidFont->name;
  t->created = BasicTime::Now();
  return ImagerTypeface::MakeFont(t, copy->fontMatrix);
}

// Gives the copy that FontFromCID made, not the record passed to it, so comparing addresses with
// the original fails.
CIDFont CIDFromFont(Font font) {
  start.Ensure();
  if (font == nullptr || font->typeface == nullptr || font->typeface->class_ != containerClass) return nullptr;
  return CIDOf(font->typeface);
}

// data stays nil: such a font has a name, a CMap and sub-fonts but no charstrings of its own, so
// FindCharString and FindSubr find nothing in it.
CIDFont ComposeFont(ROPE name, CMapSupport::CMap cmap, FontsRep *subFontFonts) {
  CIDFont f = ZM::New<CIDFontRep>();
  f->name = name;
  f->cmap = cmap;
  f->subFontFonts = subFontFonts;
  return f;
}

// Makes the sub-font and its Type 1 record pointing at each other. The caller fills in fdIndex,
// the subroutine map and the hinting values, then enters it with SetSubFont.
SubFont NewSubFont(CIDFont cidFont) {
  SubFont s = ZM::New<SubFontRep>();
  s->cidFont = cidFont;
  s->lenIV = 4;
  Type1Data t = ZM::New<Type1Font::Type1DataRep>();
  t->charStrings = s;
  t->charStringsLength = &CharStringsLength;
  t->charStringsForAll = &CharStringsForAll;
  t->charStringsKnown = &CharStringsKnown;
  t->charStringsGet = &CharStringsGet;
  t->subrsGet = &SubrsGet;
  t->cidKeyed = true;
  // The Type 1 format's defaults for a Private dictionary that lacks these entries.
  t->blueScale = 0.039625f;
  t->blueShift = 7.0f;
  t->blueFuzz = 1.0f;
  t->lenIV = 4;
  s->type1Data = t;
  return s;
}

void SetSubFont(SubFont s) {
  CIDFont f = s->cidFont;
  if (f == nullptr || f->data == nullptr || f->data->subFonts == nullptr || f->subFontFonts == nullptr)
    Oops("missing required field");
  // GetSubFontInner uses one index for both arrays, so they must have the same length.
  if (f->data->subFonts->count != f->subFontFonts->count) Oops("inconsistent subFont lengths");
  if (s->fdIndex < 0 || s->fdIndex >= f->data->subFonts->count) Oops("bad subfont index");
  // Stored in the data record, so fonts already made from this CIDFont see the sub-font too. An
  // earlier one at the same index is replaced.
  f->data->subFonts->items[s->fdIndex] = s;
}

// Passes on the font's own transformation, so the sub-font comes out at the size of the font it
// belongs to. The result is nil for an index without a sub-font.
Font GetSubFont(Font font, INT index) {
  start.Ensure();
  return GetSubFontInner(font->typeface, font->charToClient, index);
}

SubFont SubFontDataFromFont(Font font) {
  start.Ensure();
  if (font == nullptr || font->typeface == nullptr || font->typeface->class_ != subFontClass) return nullptr;
  return SubOf(static_cast<ImagerType1Typeface::Type1TypefaceData>(font->typeface->data)->font);
}

// Calls the action once, or not at all when the CID has no glyph, so callers set their result to
// the absent value beforehand. The block must not be kept after the action returns.
void FindCharString(CIDFont f, INT cid, CharStringAction action) {
  if (!HasFile(f) || cid < 0 || cid >= f->data->cidCount) return;
  FileMapper::WithHandle(f->data->file, [&] {
    INT fd;
    Block b;
    if (LocateCharString(f->data, FileMapper::SpanOf(f->data->file), cid, &fd, &b)) action(fd, b);
  });
}

void FindSubr(CIDFont f, INT fdIndex, INT n, SubrAction action) {
  if (!HasFile(f) || f->data->subFonts == nullptr || fdIndex < 0 || fdIndex >= f->data->subFonts->count) return;
  SubFont s = f->data->subFonts->items[fdIndex];
  // sdBytes comes from the font, so widths outside 1 to 3 are refused before they reach BigEndian.
  if (s == nullptr || n < 0 || n >= s->subrCount || s->sdBytes < 1 || s->sdBytes > 3) return;
  FileMapper::WithHandle(f->data->file, [&] {
    int64_t D = 0;
    FileMapper::Span span = DataSpan(f->data, FileMapper::SpanOf(f->data->file), &D);
    // The map is a plain row of offsets. With sdBytes 2, subroutine 3 has its start at byte 6 and
    // its end at byte 8 of the map, so there must be subrCount + 1 offsets.
    const int64_t entry = D + s->subrMapOffset + int64_t{n} * s->sdBytes;
    int64_t off0 = span.BigEndian(entry, s->sdBytes);
    int64_t off1 = span.BigEndian(entry + s->sdBytes, s->sdBytes);
    // An empty subroutine is accepted, unlike an empty glyph, because off1 may equal off0 here.
    if (off0 < 0 || off1 < off0 || off1 - off0 > kMaxCharString || !span.Has(D + off0, off1 - off0)) return;
    action(Block{span.base, static_cast<INT>(D + off0), static_cast<INT>(off1 - off0)});
  });
}

CharString CharStringFromBlock(Block b, INT lenIV) {
  if (b.count < 0 || b.count > kMaxCharString) return NoCharString();
  // Not encrypted, but still copied: the block lies in the mapping, which may be released once the
  // action returns. The copy is skipped for a count of 0.
  if (lenIV == 255) {
    Rope::REFTEXT t = RefText::New(b.count);
    if (b.count > 0) memcpy(t->text, b.base + b.start, static_cast<size_t>(b.count));
    t->length = static_cast<uint16_t>(b.count);
    return CharString{t, &BlockFromCharString};
  }
  // The first lenIV bytes are filler. A block of exactly lenIV bytes is valid and gives an empty
  // text; a block of 10 with lenIV 4 gives 6.
  if (lenIV < 0 || b.count < lenIV) return NoCharString();
  Rope::REFTEXT t = RefText::New(b.count - lenIV);
  uint16_t key = Type1Cipher::kCharStringKey;
  const uint8_t *p = b.base + b.start;
  // Starts at byte 0 although the first lenIV results are dropped: in Type 1 encryption the key
  // for a byte depends on the cipher bytes before it, so skipping them would garble the rest.
  for (INT i = 0; i < b.count; i++) {
    uint8_t plain = Type1Cipher::Decrypt(key, p[i]);
    if (i >= lenIV) t->text[i - lenIV] = static_cast<char>(plain);
  }
  t->length = static_cast<uint16_t>(b.count - lenIV);
  return CharString{t, &BlockFromCharString};
}

}  // namespace CIDSupport

void ZM_install_CIDSupportImpl() {
  using namespace CIDSupport;
  // Body is empty, so starting the module creates no classes; that waits for the first Ensure.
  ZM::Install m("CIDSupportImpl", &frame, &Body);
  m.Import<ImagerTypeface::Interface>();
  m.Import<ImagerType1Typeface::Interface>();
  m.Exports({"CIDSupport"});
}
void ZM_run_CIDSupportImpl() { ZM_Start(&CIDSupport::frame); }
