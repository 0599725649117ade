// The CIDFont dictionary reader (a file of the module CIDParserImpl): the
// dictionary current at StartData turned into a CIDFont record with one
// sub-font per FDArray dictionary, and the entry readers the CMap reading
// shares.
#include "CIDParser.h"

#include "Atom.h"

namespace CIDParser {

using SimplePSParser::Kind;

namespace {

// The key travels as the message with the composed flag false, and Parse then puts the name of the
// code in front: a dictionary without FDArray is reported as "missing: FDArray".
[[noreturn]] void KeyError(INT code, const char *key) {
  ZM::Raise(Error, {code, key != nullptr ? Rope::FromCString(key) : nullptr, false});
}

// How many arrays deep "an array stands for its first element" goes.
constexpr INT kMaxFirstElement = 8;

// The number an entry stands for: integer, real or the first element of a
// non-empty array (at most kMaxFirstElement levels); typeCheck otherwise.
Object Number(Object o, const char *key) {
  // depth counts the arrays opened so far. [[[5]]] yields 5 after three openings; an array still
  // met at depth 8 raises typeCheck, so an array that contains itself, which the put operator can
  // build, does not loop forever.
  for (INT depth = 0;; depth++) {
    if (SimplePSParser::Is(o, Kind::integer) || SimplePSParser::Is(o, Kind::real)) return o;
    if (!SimplePSParser::Is(o, Kind::array) || SimplePSParser::Length(o) == 0 || depth >= kMaxFirstElement)
      KeyError(typeCheck, key);
    o = SimplePSParser::Elements(o)[0];
  }
}

// Anything that is not an integer is read through the real field unchecked, so callers establish
// integer or real first, by Number or by their own test.
REAL AsReal(Object n) { return SimplePSParser::Is(n, Kind::integer) ? static_cast<REAL>(n->i) : n->r; }

Object Get(Object dict, const char *key) { return SimplePSParser::DictGetChars(dict, key); }

}  // namespace

// The default covers an absent key only; a present entry of the wrong type raises. [4] counts as
// 4, but the real 4.0 is a typeCheck, since nothing is rounded here.
INT IntFromEntry(Object dict, const char *key, INT dflt) {
  Object o = Get(dict, key);
  if (o == nullptr) return dflt;
  Object n = Number(o, key);
  if (!SimplePSParser::Is(n, Kind::integer)) KeyError(typeCheck, key);
  return n->i;
}

REAL RealFromEntry(Object dict, const char *key, REAL dflt) {
  Object o = Get(dict, key);
  return o == nullptr ? dflt : AsReal(Number(o, key));
}

REAL RealFromObject(Object o, const char *key) { return AsReal(Number(o, key)); }

// An absent key returns dflt itself, while an empty array returns a new record with count 0, so
// callers can tell the two apart. Header and values share one allocation sized by n, which is why
// count must be that same n.
Type1Font::RealArray RealArrayFromEntry(Object dict, const char *key, Type1Font::RealArray dflt) {
  Object o = Get(dict, key);
  if (o == nullptr) return dflt;
  if (!SimplePSParser::Is(o, Kind::array)) KeyError(typeCheck, key);
  CARD n = SimplePSParser::Length(o);
  Type1Font::RealArray a = static_cast<Type1Font::RealArray>(ZM_NewUntracedObject(
      sizeof(Type1Font::RealArrayRep) + sizeof(REAL) * n, ZM::TypeOf<Type1Font::RealArrayRep>()));
  a->count = static_cast<INT>(n);
  for (CARD i = 0; i < n; i++) a->values[i] = RealFromObject(SimplePSParser::Elements(o)[i], key);
  return a;
}

// Checks the length but not the kind: callers must already know that the object is an array. key
// may be null, as it is for endusematrix.
ImagerTransformation::Transformation MatrixFromArray(Object array, const char *key) {
  if (SimplePSParser::Length(array) != 6) KeyError(rangeCheck, key);
  // Create takes the three coefficients of x' and then those of y', so the values go in as 0 2 4 1
  // 3 5. [1 0 0 1 10 20] therefore moves x by 10 and y by 20.
  REAL v[6];
  for (INT i = 0; i < 6; i++) v[i] = RealFromObject(SimplePSParser::Elements(array)[i], key);
  // [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
  return ImagerTransformation::Create(v[0], v[2], v[4], v[1], v[3], v[5]);
}

// Stricter than IntFromEntry: an element must itself be an integer, and a nested array is not
// opened. A wrong container is a typeCheck, a wrong element a rangeCheck, and an absent key gives
// nullptr.
CMapSupport::IntsRep *GetXUID(Object dict, const char *key) {
  Object o = Get(dict, key);
  if (o == nullptr) return nullptr;
  if (!SimplePSParser::Is(o, Kind::array)) KeyError(typeCheck, key);
  CARD n = SimplePSParser::Length(o);
  CMapSupport::IntsRep *x = CMapSupport::NewInts(static_cast<INT>(n));
  for (CARD i = 0; i < n; i++) {
    Object e = SimplePSParser::Elements(o)[i];
    if (!SimplePSParser::Is(e, Kind::integer)) KeyError(rangeCheck, key);
    x->items[i] = e->i;
  }
  return x;
}

ROPE RopeFromString(Object s) { return SimplePSParser::RopeOf(s); }

namespace {

ROPE RequiredString(Object dict, const char *key) {
  Object o = Get(dict, key);
  if (o == nullptr) KeyError(missing, key);
  if (!SimplePSParser::Is(o, Kind::string)) KeyError(typeCheck, key);
  return RopeFromString(o);
}

// Fills the record entry by entry and hands it to SetSubFont last, so a bad entry raises before
// the sub-font is set. index is the position in FDArray.
void ReadSubFont(CIDSupport::CIDFont f, Object fd, INT index) {
  CIDSupport::SubFont s = CIDSupport::NewSubFont(f);
  s->fdIndex = index;
  s->cidFont = f;
  Type1Font::Type1Data t = s->type1Data;
  Object name = Get(fd, "FontName");
  if (name != nullptr) {
    if (!SimplePSParser::Is(name, Kind::name) && !SimplePSParser::Is(name, Kind::string))
      KeyError(typeCheck, "FontName");
    t->fontName = Atom::MakeAtom(RopeFromString(name));
  }
  t->fontType = IntFromEntry(fd, "FontType", 1);
  t->paintType = IntFromEntry(fd, "PaintType", 0);
  Object m = Get(fd, "FontMatrix");
  // Without a FontMatrix the 0.001 set here and the factor 1000 below cancel to about the
  // identity, the same result as a written [0.001 0 0 0.001 0 0].
  ImagerTransformation::Transformation matrix;
  if (m == nullptr) {
    matrix = ImagerTransformation::Scale(0.001f);
  } else {
    if (!SimplePSParser::Is(m, Kind::array)) KeyError(typeCheck, "FontMatrix");
    matrix = MatrixFromArray(m, "FontMatrix");
  }
  // The container font applies the usual 0.001.
  t->fontMatrix = ImagerTransformation::PostScale(matrix, 1000.0f);
  Object p = Get(fd, "Private");
  if (p == nullptr) KeyError(missing, "Private");
  if (!SimplePSParser::Is(p, Kind::dict)) KeyError(typeCheck, "Private");
  s->subrMapOffset = IntFromEntry(p, "SubrMapOffset", 0);
  s->sdBytes = IntFromEntry(p, "SDBytes", 0);
  s->subrCount = IntFromEntry(p, "SubrCount", 0);
  INT lenIV = IntFromEntry(p, "lenIV", 4);
  s->lenIV = lenIV < 0 || lenIV > 255 ? 4 : lenIV;
  t->blueValues = RealArrayFromEntry(p, "BlueValues", nullptr);
  t->blueScale = RealFromEntry(p, "BlueScale", 0.039625f);
  t->blueFuzz = RealFromEntry(p, "BlueFuzz", 1.0f);
  t->blueShift = RealFromEntry(p, "BlueShift", 7.0f);
  t->stdHW = RealFromEntry(p, "StdHW", 0.0f);
  // StdHW serves as the default for StdVW, so it has to be read first.
  t->stdVW = RealFromEntry(p, "StdVW", t->stdHW);
  t->stemSnapH = RealArrayFromEntry(p, "StemSnapH", nullptr);
  t->stemSnapV = RealArrayFromEntry(p, "StemSnapV", nullptr);
  CIDSupport::SetSubFont(s);
}

}  // namespace

// Raises at the first bad entry, so the caller gets either a completely read font or none; the
// result is not null.
CIDSupport::CIDFont CIDFromDictAt(Object dict, INT dataOffset) {
  CIDSupport::CIDFont f = ZM::New<CIDSupport::CIDFontRep>();
  CIDSupport::CIDData d = ZM::New<CIDSupport::CIDDataRep>();
  f->data = d;
  d->fontDict = dict;
  d->dataOffset = dataOffset;
  Object o = Get(dict, "CDevproc");
  if (o != nullptr && !SimplePSParser::Is(o, Kind::array)) KeyError(typeCheck, "CDevproc");
  d->cdevProc = o;
  // Read by hand rather than through IntFromEntry because the entry is required and must be a
  // plain integer; zero is accepted.
  o = Get(dict, "CIDCount");
  if (o == nullptr) KeyError(missing, "CIDCount");
  if (!SimplePSParser::Is(o, Kind::integer)) KeyError(typeCheck, "CIDCount");
  if (o->i < 0) KeyError(rangeCheck, "CIDCount");
  d->cidCount = o->i;
  o = Get(dict, "CIDFontName");
  if (o == nullptr) KeyError(missing, "CIDFontName");
  if (!SimplePSParser::Is(o, Kind::name)) KeyError(typeCheck, "CIDFontName");
  f->name = RopeFromString(o);
  d->cidFontType = IntFromEntry(dict, "CIDFontType", 0);
  d->cidFontVersion = RealFromEntry(dict, "CIDFontVersion", 0.0f);
  d->cidMapOffset = IntFromEntry(dict, "CIDMapOffset", 0);
  o = Get(dict, "CIDSystemInfo");
  // The system info may be absent as a whole, but once present it must hold Registry, Ordering and
  // Supplement.
  if (o != nullptr) {
    if (!SimplePSParser::Is(o, Kind::dict)) KeyError(typeCheck, "CIDSystemInfo");
    d->registry = RequiredString(o, "Registry");
    d->ordering = RequiredString(o, "Ordering");
    Object sup = Get(o, "Supplement");
    if (sup == nullptr) KeyError(missing, "Supplement");
    if (!SimplePSParser::Is(sup, Kind::integer)) KeyError(typeCheck, "Supplement");
    d->supplement = sup->i;
  }
  Object fdArray = Get(dict, "FDArray");
  if (fdArray == nullptr) KeyError(missing, "FDArray");
  if (!SimplePSParser::Is(fdArray, Kind::array)) KeyError(typeCheck, "FDArray");
  // In the CIDFont format an entry of the CID map is FDBytes plus GDBytes wide, with these
  // defaults 1 + 3 = 4 bytes.
  d->fdBytes = IntFromEntry(dict, "FDBytes", 1);
  if (d->fdBytes < 0 || d->fdBytes > 4) KeyError(rangeCheck, "FDBytes");
  d->gdBytes = IntFromEntry(dict, "GDBytes", 3);
  if (d->gdBytes < 0 || d->gdBytes > 4) KeyError(rangeCheck, "GDBytes");
  d->uidBase = IntFromEntry(dict, "UIDBase", 0);
  o = Get(dict, "FontBBox");
  if (o == nullptr) KeyError(missing, "FontBBox");
  if (!SimplePSParser::Is(o, Kind::array)) KeyError(typeCheck, "FontBBox");
  if (SimplePSParser::Length(o) != 4) KeyError(rangeCheck, "FontBBox");
  for (INT i = 0; i < 4; i++) {
    Object e = SimplePSParser::Elements(o)[i];
    if (!SimplePSParser::Is(e, Kind::integer) && !SimplePSParser::Is(e, Kind::real)) KeyError(rangeCheck, "FontBBox");
    f->fontBBox[i] = AsReal(e);
  }
  // Only the kind is checked; the dictionary itself stays reachable through fontDict.
  o = Get(dict, "FontInfo");
  if (o != nullptr && !SimplePSParser::Is(o, Kind::dict)) KeyError(typeCheck, "FontInfo");
  d->xuid = GetXUID(dict, "XUID");
  INT n = static_cast<INT>(SimplePSParser::Length(fdArray));
  // Tested before the two arrays are allocated by this size; exactly 65536 sub-fonts still pass.
  if (n > 65536) KeyError(rangeCheck, "FDArray");
  f->subFontFonts = CIDSupport::NewFonts(n);
  d->subFonts = CIDSupport::NewSubFonts(n);
  for (INT i = 0; i < n; i++) {
    Object fd = SimplePSParser::Elements(fdArray)[i];
    // An element that is no dictionary is passed over without an error and without shifting the
    // others: a dictionary in slot 1 gets index 1 even if slot 0 was skipped.
    if (SimplePSParser::Is(fd, Kind::dict)) ReadSubFont(f, fd, i);
  }
  return f;
}

}  // namespace CIDParser
