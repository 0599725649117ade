// Level 1 font dictionaries as Imager fonts (module PSGraphicsTypefaceImpl):
// the typeface data, the Metrics, Metrics2 and CDevProc overrides, the
// PSBuiltIn and PSUserDefined typeface classes, vertical writing, and the
// showing of one character with BuildChar and the cache device.

#include "PSGraphicsTypeface.h"

#include <cmath>

#include "CharCodeConvert.h"
#include "FontPaint.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerError.h"
#include "ImagerFontWorks.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCache.h"
#include "ImagerSample.h"
#include "ImagerState.h"
#include "ImagerType1Typeface.h"
#include "ImagerTypeface.h"
#include "ImagingContextConvert.h"
#include "PSDebug.h"
#include "PSFont.h"
#include "PSGraphicsState.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSType1Font.h"
#include "Scaled.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSGraphicsTypeface {

using namespace PSPrelude;
namespace MC = ImagerMaskCache;
using ImagerTypeface::Font;
using ImagerTypeface::nullChar;
using ImagerTypeface::Typeface;
using ImagerTypeface::TypefaceClass;

namespace {

// Shorthands for literals: T gives the text form the dictionary calls take, R a ROPE for atoms,
// formats and notes.
Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }
ROPE R(const char *s) { return Rope::FromCString(s); }
[[noreturn]] void InvalidFont() { CommonError(invalidfont); }

// ---- module state ----

IT::Transformation identity;
// Create picks among these by adding 1 when the wrapper can make character masks and 2 when it can
// replay outlines, so a stroked wrapper over an ordinary outline class uses entry 2.
TypefaceClass builtInClasses[4];  // by (makeMask, mapChar): (no, no), (yes, no), (no, yes), (yes, yes)
TypefaceClass userDefinedClass;
TypefaceClass downloadedType1;
TypefaceVectors::Keys vectorKeys;
// Class of both the cache devices and the empty device of DrawNowhere; it implements SetColor and
// MaskBoxes and nothing else.
ImagerDevice::DeviceClass captureClass;

// When true, a Metrics value of the wrong form raises invalidfont while the table is built, so the
// whole font is refused; when false, the failure waits until that character is looked up.
BOOL immediateError = false;
BOOL warnUserDefined = false;
// When false, setcachedevice behaves like setcharwidth as far as drawing goes: the page device is
// put back and BuildChar paints on it directly.
BOOL cacheUserDefined = true;
// When true, a character whose recorded width is zero in every bit advances by the hint in its
// metrics record instead.
BOOL escapementHint = false;

// Guards slotA and slotB, the pool of idle cache devices. A device is in a slot only while no
// graphics level is using it.
ZM::MonitorLock poolLock;
GS::DeviceBinding slotA, slotB;
INT cacheDevicesMade = 0;

void Start();
// The entry points that need the classes, keys or identity matrix call start.Ensure() first, so
// nothing here depends on the order in which modules are run.
ZM::LazyStart start{&Start};

// ---- dictionary access ----

PSObject Entry(PSObject dict, const char *key) { return PI::DictGetTextNoError(dict, T(key)); }
// Looks up a required key. A missing one is invalidfont, unlike DictGetText, which the callers use
// where the error should be undefined.
PSObject Validate(PSObject dict, const char *key) {
  PSObject v = Entry(dict, key);
  if (IsNil(v)) InvalidFont();
  return v;
}

bool IsArray(PSObject o) { return TypeOf(o) == arrayType || TypeOf(o) == packedArrayType; }
PSObject Element(PSObject a, CARD i) {
  return TypeOf(a) == arrayType ? PI::ArrayGet(a, i) : PI::PackedArrayGet(a, i);
}
bool IsNumber(PSObject o) { return TypeOf(o) == integerType || TypeOf(o) == realType; }

// Element i as a REAL (an index past the end is rangecheck).
REAL RealArrayGet(PSObject a, CARD i) { return PI::RealFromObject(Element(a, i)); }

// The transformation of a FontMatrix: NIL unless it is an array of six
// numbers.
IT::Transformation MatrixFromArray(PSObject a) {
  // Both array kinds are accepted, but the length must be exactly 6. Failure is answered as
  // nullptr so that the caller chooses the error.
  if (!IsArray(a) || Length(a) != 6) return nullptr;
  REAL v[6];
  for (CARD i = 0; i < 6; i++) {
    PSObject e = Element(a, i);
    if (!IsNumber(e)) return nullptr;
    v[i] = PI::RealFromObject(e);
  }
  // PostScript stores the matrix by columns, [a b c d tx ty], while Create takes the x row and
  // then the y row. So [0.001 0 0.0002 0.001 5 6] is passed as 0.001, 0.0002, 5 and 0, 0.001, 6.
  return IT::Create(v[0], v[2], v[4], v[1], v[3], v[5]);
}

// The font matrix of a dictionary: undefined without one, invalidfont when
// it is not six numbers (Modify would get no transformation).
IT::Transformation FontMatrixOf(PSObject dict) {
  PSObject a = PI::DictGetText(dict, T("FontMatrix"));
  // A value of another type skips both conversions and reaches MatrixFromArray as it is, which
  // answers nullptr; the error is then invalidfont.
  if (TypeOf(a) == arrayType) a = PI::ArrayFromObject(a, readOnly);
  else if (TypeOf(a) == packedArrayType) a = PI::PackedArrayFromObject(a, readOnly);
  IT::Transformation m = MatrixFromArray(a);
  if (m == nullptr) InvalidFont();
  // The result is newly made for each call. NewData keeps it in the typeface data; the other
  // callers must destroy it.
  return m;
}

PSObject EncodingOf(PSObject dict) {
  PSObject e = Validate(dict, "Encoding");
  if (TypeOf(e) == packedArrayType) return PI::PackedArrayFromObject(e, readOnly);
  return PI::ArrayFromObject(e, readOnly);
}

// Encoding index to code: a name first found at index 65 becomes 256 + 65 = 321. If the name
// occurs several times, the lowest index wins, so metrics given for it reach that one code.
ZChar FindUDefZChar(PSObject encoding, PSObject name) {
  for (CARD i = 0, n = Length(encoding); i < n; i++)
    if (PI::Eq(Element(encoding, i), name)) return 256 + i;
  // Names outside the Encoding all get this one code, so their metric entries share a single table
  // key. UserContains refuses the code, since its high byte is not 1.
  return kNotInEncoding;
}

// The first name of the Encoding whose code is c; invalidfont when none
// (a short Encoding is rangecheck once its end is passed).
PSObject NameFromZChar(PSObject fontDict, ZChar c) {
  // Goes from code back to name, for the CDevProc call of a built-in font. Elements that are not
  // names are passed over.
  PSObject encoding = EncodingOf(fontDict);
  for (CARD i = 0; i < 256; i++) {
    PSObject e = Element(encoding, i);
    if (TypeOf(e) == nameType && CharCodeConvert::ZCharFromName(PI::AtomFromName(e)) == c) return e;
  }
  InvalidFont();
}

// Reads the entries that alter painting. A missing PaintType counts as 0 and a missing StrokeWidth
// as 0; a missing CDevProc stays nil, which is what HasCDevProc tests.
void BlessData(PSTypefaceData data) {
  PSObject pt = Entry(data->fontDict, "PaintType");
  data->paintType = IsNil(pt) ? 0 : PI::IntFromObject(pt);
  PSObject sw = Entry(data->fontDict, "StrokeWidth");
  data->strokeWidth = IsNil(sw) ? 0.0f : PI::RealFromObject(sw);
  data->cdevProc = Entry(data->fontDict, "CDevProc");
}

// Builds the data shared by both typeface classes. A nullptr baseFont marks a user-defined font,
// for which the lookups below have nothing to fall back on. The metric tables are filled in later
// by the caller, if the dictionary has them.
PSTypefaceData NewData(PSObject fontDict, Root root, ImagerFont::Font baseFont) {
  PSTypefaceData d = ZM::New<PSTypefaceDataRep>();
  d->fontDict = fontDict;
  d->fontMatrix = FontMatrixOf(fontDict);
  d->root = root;
  d->baseFont = baseFont;
  d->strokeWidth = 0.0f;
  BlessData(d);
  return d;
}

Typeface NewTypeface(TypefaceClass k, REF data) {
  Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = k;
  t->data = data;
  t->created = ImagerTypeface::nullTime;
  return t;
}

// ---- metric tables ----

using GetZChar = Rope::ProcRef<ZChar(PSObject name)>;
using GetExtents = Rope::ProcRef<Extents(ZChar c)>;

// Builds the code-to-entry table for a Metrics dictionary. The two callers differ in how a name
// becomes a code and in where the unmodified extents come from, so both are passed in as
// procedures.
CardTab::Ref ComputeMetrics(PSObject dict, GetZChar getZChar, GetExtents getExtents) {
  CardTab::Ref table = CardTab::Create(257);
  PI::DictForAll(dict, [&](PSObject key, PSObject value) {
    ZChar c = getZChar(PI::NameFromObject(key));
    REF entry;
    MetricsEntryRep *m = ZM::New<MetricsEntryRep>();
    // Everything starts absent, so that a form which gives just a width leaves the shift and the
    // extents to the base font.
    m->escapement = m->delta = AbsentVec();
    m->extents = AbsentExtents();
    // A plain number is a new horizontal width; the glyph is neither moved nor re-measured.
    if (IsNumber(value)) {
      m->escapement = VEC{PI::RealFromObject(value), 0.0f};
      entry = m;
    } else if (IsArray(value) && (Length(value) == 2 || Length(value) == 4)) {
      // The two-element form is [sbx wx] and the four-element form [sbx sby wx wy]. Both need the
      // glyph's own extents to know how far it must move.
      Extents e = getExtents(c);
      REAL sbx = PI::RealFromObject(Element(value, 0)), sby = 0.0f;
      if (Length(value) == 2) {
        m->escapement = VEC{PI::RealFromObject(Element(value, 1)), 0.0f};
      } else {
        sby = PI::RealFromObject(Element(value, 1));
        m->escapement = VEC{PI::RealFromObject(Element(value, 2)), PI::RealFromObject(Element(value, 3))};
      }
      // The leftExtent is the distance the glyph reaches to the left of its origin, so its present
      // left edge is at -leftExtent. With a left edge at 50 (leftExtent -50) and a requested sbx
      // of 70, the shift is 70 - 50 = 20.
      m->delta = VEC{sbx + e.leftExtent, sby};
      // Moving right shrinks the left extent and grows the right one. Continuing the numbers above
      // with a rightExtent of 450, the new extents are -70 and 470. Vertically, sby is used as the
      // shift itself.
      m->extents = Extents{e.leftExtent - m->delta.x, e.rightExtent + m->delta.x, e.descent - m->delta.y,
                           e.ascent + m->delta.y};
      entry = m;
    } else {
      // The bad entry is stored with its key and value, so the other characters of the font remain
      // usable.
      if (immediateError) InvalidFont();
      BadMetricsEntryRep *b = ZM::New<BadMetricsEntryRep>();
      b->key = key;
      b->value = value;
      entry = b;
    }
    (void)CardTab::Store(table, c, entry);
  });
  return table;
}

// Builds the vertical table from values of the form [w1x w1y vx vy]. There is no deferred failure
// here: a wrong length is invalidfont at once, whatever immediateError says.
CardTab::Ref ComputeMetrics2(PSObject dict, GetZChar getZChar) {
  CardTab::Ref table = CardTab::Create(257);
  PI::DictForAll(dict, [&](PSObject key, PSObject value) {
    ZChar c = getZChar(PI::NameFromObject(key));
    if (TypeOf(value) == packedArrayType) value = PI::PackedArrayFromObject(value, noAccess);
    else value = PI::ArrayFromObject(value, noAccess);
    if (Length(value) != 4) InvalidFont();
    Metrics2EntryRep *m = ZM::New<Metrics2EntryRep>();
    m->w1 = VEC{RealArrayGet(value, 0), RealArrayGet(value, 1)};
    m->v = VEC{RealArrayGet(value, 2), RealArrayGet(value, 3)};
    (void)CardTab::Store(table, c, m);
  });
  return table;
}

ZChar BuiltInZChar(PSObject name) { return CharCodeConvert::ZCharFromName(PI::AtomFromName(name)); }

// The FontBBox extents of a user-defined font (every character's), in glyph
// space, which is the typeface's character space: the font matrix comes with
// the font.
Extents UserExtents(PSTypefaceData data) {
  PSObject box = PI::DictGetText(data->fontDict, T("FontBBox"));
  if (TypeOf(box) == packedArrayType) box = PI::PackedArrayFromObject(box, readOnly);
  else box = PI::ArrayFromObject(box, readOnly);
  // Extents are measured outwards from the origin, so the lower left corner changes sign: a
  // FontBBox of [-100 -200 900 800] gives left 100, right 900, descent 200 and ascent 800.
  return Extents{-RealArrayGet(box, 0), RealArrayGet(box, 2), -RealArrayGet(box, 1), RealArrayGet(box, 3)};
}

// Extents are asked of the base font, not its typeface, so they come in the base font's client
// space. That is the wrapper's character space, where the Metrics numbers are meant.
void ComputeAlternateMetrics(PSTypefaceData data, PSObject dict) {
  data->metrics = ComputeMetrics(dict, GetZChar([](PSObject n) { return BuiltInZChar(n); }),
                                 GetExtents([&](ZChar c) { return ImagerFont::BoundingBox(data->baseFont, c); }));
}
void ComputeAlternateMetrics2(PSTypefaceData data, PSObject dict) {
  data->metrics2 = ComputeMetrics2(dict, GetZChar([](PSObject n) { return BuiltInZChar(n); }));
}
// The Encoding is fetched once here and searched for every key. A sidebearing is applied against
// the FontBBox, since the true outline of a user-defined character is unknown until BuildChar
// runs.
void ComputeUserMetrics(PSTypefaceData data, PSObject dict) {
  PSObject encoding = EncodingOf(data->fontDict);
  data->metrics = ComputeMetrics(dict, GetZChar([&](PSObject n) { return FindUDefZChar(encoding, n); }),
                                 GetExtents([&](ZChar) { return UserExtents(data); }));
}
void ComputeUserMetrics2(PSTypefaceData data, PSObject dict) {
  PSObject encoding = EncodingOf(data->fontDict);
  data->metrics2 = ComputeMetrics2(dict, GetZChar([&](PSObject n) { return FindUDefZChar(encoding, n); }));
}

// ---- lookups ----

REF Lookup(CardTab::Ref table, ZChar c) {
  // A font without the dictionary has no table; that is treated the same as a table without the
  // code.
  if (table == nullptr) return nullptr;
  CardTab::FetchResult r = CardTab::Fetch(table, c);
  return r.found ? r.val : nullptr;
}
MetricsEntryRep *MetricsOf(PSTypefaceData d, ZChar c) {
  REF e = Lookup(d->metrics, c);
  if (e == nullptr) return nullptr;
  // This is where a malformed entry kept by ComputeMetrics finally fails, for the one character
  // that uses it.
  if (ZM::IsType<BadMetricsEntryRep>(e)) InvalidFont();
  return static_cast<MetricsEntryRep *>(e);
}
Metrics2EntryRep *Metrics2Of(PSTypefaceData d, ZChar c) {
  REF e = Lookup(d->metrics2, c);
  if (e == nullptr) return nullptr;
  if (ZM::IsType<BadMetricsEntryRep>(e)) InvalidFont();
  return static_cast<Metrics2EntryRep *>(e);
}

// The order of precedence is the Metrics entry, then the base font, then absent. A user-defined
// font without an entry therefore answers absent, and the real width is learned from BuildChar.
VEC GetEscapement(PSTypefaceData d, ZChar c) {
  MetricsEntryRep *m = MetricsOf(d, c);
  if (m != nullptr && !IsAbsent(m->escapement)) return m->escapement;
  return d->baseFont != nullptr ? ImagerFont::Escapement(d->baseFont, c) : AbsentVec();
}
// There is no base font fallback here: absent means that the glyph is drawn where the base font
// puts it.
VEC GetDelta(PSTypefaceData d, ZChar c) {
  MetricsEntryRep *m = MetricsOf(d, c);
  return m != nullptr ? m->delta : AbsentVec();
}
// An entry given as a plain number has absent extents, so the box still comes from the base font
// although the width does not.
Extents GetBoundingBox(PSTypefaceData d, ZChar c) {
  MetricsEntryRep *m = MetricsOf(d, c);
  if (m != nullptr && !IsAbsent(m->extents)) return m->extents;
  return d->baseFont != nullptr ? ImagerFont::BoundingBox(d->baseFont, c) : AbsentExtents();
}
VEC GetEscapement1(PSTypefaceData d, ZChar c) {
  Metrics2EntryRep *m = Metrics2Of(d, c);
  if (m != nullptr) return m->w1;
  // The namespace-level Escapement1 is used because it goes through the base font's class. A base
  // that is itself a wrapper is thus asked for its own override, and a class without vertical
  // metrics yields its horizontal escapement.
  return d->baseFont != nullptr ? Escapement1(d->baseFont, c) : AbsentVec();
}
VEC GetVector(PSTypefaceData d, ZChar c) {
  Metrics2EntryRep *m = Metrics2Of(d, c);
  if (m != nullptr) return m->v;
  return d->baseFont != nullptr ? Vector(d->baseFont, c) : AbsentVec();
}

// ---- CDevProc ----

struct CDev {
  VEC w0, w1, v;
  ImagerBox::Box box;
};

// Runs the font's CDevProc on the ten numbers and the character; answers
// the ten it leaves.  Without a CDevProc the numbers come back unchanged.
CDev PassCDevProc(PSTypefaceData d, ZChar c, CDev in) {
  if (IsNil(d->cdevProc)) return in;
  Root root = d->root;
  for (REAL x : {in.w0.x, in.w0.y, in.box.xmin, in.box.ymin, in.box.xmax, in.box.ymax, in.w1.x, in.w1.y, in.v.x, in.v.y})
    PI::PushReal(root, x);
  // Codes 256 to 511 are Encoding indices of a user-defined font and are passed as integers, 0x141
  // as 65. Other codes are passed as the glyph name found by searching the Encoding.
  if ((c >> 8) == 1) PI::PushInt(root, static_cast<INT>(c & 0xFF));
  else PI::Push(root, NameFromZChar(d->fontDict, c));
  PI::Execute(root, d->cdevProc, false);
  CDev out;
  // Results are popped in the reverse of the order in which the operands were pushed, with v.y on
  // top and w0.x at the bottom. Changing one order without the other would silently mix up the
  // numbers.
  out.v.y = PI::PopReal(root);
  out.v.x = PI::PopReal(root);
  out.w1.y = PI::PopReal(root);
  out.w1.x = PI::PopReal(root);
  out.box.ymax = PI::PopReal(root);
  out.box.xmax = PI::PopReal(root);
  out.box.ymin = PI::PopReal(root);
  out.box.xmin = PI::PopReal(root);
  out.w0.y = PI::PopReal(root);
  out.w0.x = PI::PopReal(root);
  return out;
}

CDev DoCDevProc(PSTypefaceData d, ZChar c) {
  // An absent value goes in as negative zero, which arithmetic in the procedure treats as 0. What
  // comes back may therefore no longer carry the absent marker.
  CDev in{GetEscapement(d, c), GetEscapement1(d, c), GetVector(d, c), ImagerBox::BoxFromExtents(GetBoundingBox(d, c))};
  return PassCDevProc(d, c, in);
}
bool HasCDevProc(PSTypefaceData d) { return !IsNil(d->cdevProc); }

// Casts without a check, so it may be used only on typefaces of the two classes made in Start.
// DataOf is the checked form for an arbitrary typeface.
PSTypefaceData Data(Typeface t) { return static_cast<PSTypefaceData>(t->data); }

// ---- the class procedures shared by both classes ----

VEC ClassEscapement(Typeface t, ZChar c) {
  PSTypefaceData d = Data(t);
  // The four measuring procedures follow one pattern. With a CDevProc, the whole procedure is run
  // and one part of its result taken; nothing is remembered, so asking for width and box runs the
  // PostScript code twice.
  return HasCDevProc(d) ? DoCDevProc(d, c).w0 : GetEscapement(d, c);
}
Extents ClassBoundingBox(Typeface t, ZChar c) {
  PSTypefaceData d = Data(t);
  return HasCDevProc(d) ? ImagerBox::ExtentsFromBox(DoCDevProc(d, c).box) : GetBoundingBox(d, c);
}
VEC ClassEscapement1(Typeface t, ZChar c) {
  PSTypefaceData d = Data(t);
  return HasCDevProc(d) ? DoCDevProc(d, c).w1 : GetEscapement1(d, c);
}
VEC ClassVector(Typeface t, ZChar c) {
  PSTypefaceData d = Data(t);
  return HasCDevProc(d) ? DoCDevProc(d, c).v : GetVector(d, c);
}
// Neutral answers for features that neither class offers: no amplifying, ligatures, kerning or
// alternate metrics.
BOOL NotAmplified(Typeface, ZChar) { return false; }
ZChar NoLigature(Typeface, ZChar, ZChar) { return nullChar; }
VEC NoKern(Typeface, ZChar, ZChar) { return VEC{0.0f, 0.0f}; }
Typeface NoAlternate(Typeface, ROPE) { return nullptr; }

// ---- PSBuiltIn ----

BOOL BuiltInContains(Typeface t, ZChar c) { return ImagerFont::Contains(Data(t)->baseFont, c); }
ZChar BuiltInNextChar(Typeface t, ZChar c) { return ImagerFont::NextChar(Data(t)->baseFont, c); }
ImagerTypeface::CorrectionType BuiltInCorrection(Typeface, ZChar c) {
  // Code 32 is corrected as a space, the rest as marks on the page.
  return c == 32 ? ImagerTypeface::CorrectionType::space : ImagerTypeface::CorrectionType::mask;
}
Extents Max(Extents a, Extents b) {
  return Extents{std::fmax(a.leftExtent, b.leftExtent), std::fmax(a.rightExtent, b.rightExtent),
                 std::fmax(a.descent, b.descent), std::fmax(a.ascent, b.ascent)};
}
Extents BuiltInFontBoundingBox(Typeface t) {
  PSTypefaceData d = Data(t);
  Extents e = ImagerFont::FontBoundingBox(d->baseFont);
  // Moved or resized glyphs may stick out of the base font's box, so each character is measured
  // again through the wrapper's class, CDevProc included. The result starts from the base box and
  // can only grow.
  if (d->metrics != nullptr)
    ImagerTypefacePrivate::EachChar(d->baseFont->typeface, [&](ZChar c) { e = Max(e, t->class_->BoundingBox(t, c)); });
  return e;
}

// The base font's typeface under: the base font's charToClient, the
// character's delta, then font's charToClient.
Font FontWithMetrics(Font font, ZChar c) {
  PSTypefaceData d = Data(font->typeface);
  // The delta is in the wrapper's character space, the base font's client
  // space: it follows the base font's charToClient.
  VEC delta = GetDelta(d, c);
  // Both branches make a new transformation, so the changes below never touch the base font's own
  // matrix.
  IT::Transformation m = IsAbsent(delta) ? IT::Copy(d->baseFont->charToClient)
                                         : IT::PostTranslate(d->baseFont->charToClient, delta);
  // The order matters: with a base matrix of 1, a delta of 20 and a font scale of 0.01, x = 100
  // goes to (100 + 20) * 0.01 = 1.2. Adding the delta after the scale would give 21.
  IT::ApplyPostConcat(m, font->charToClient);
  Font f = ImagerTypeface::MakeFont(d->baseFont->typeface, m);
  IT::Destroy(m);
  return f;
}

void BuiltInMask(Typeface t, ZChar c, Imager::Context ctx) {
  PSTypefaceData d = Data(t);
  VEC delta = GetDelta(d, c);
  // The current point is moved by the delta and then made the origin, so the base glyph is drawn
  // shifted while its own coordinates stay as they were.
  if (!IsAbsent(delta)) {
    Imager::SetXYRel(ctx, delta);
    Imager::Trans(ctx);
  }
  if (!FontPaint::MaskChar(d->baseFont, c, ctx, d->paintType, d->strokeWidth)) InvalidFont();
}
// The glyph is captured from the base typeface under the combined matrix, which shows its filled
// shape. For that reason DoMetrics does not choose a class with this procedure for PaintType 1 or
// 2.
MC::CharMask BuiltInMakeCharMask(MC::Parameters parameters, Font font, ZChar c) {
  return ImagerFontWorks::CaptureChar(FontWithMetrics(font, c), c, parameters, false);
}
BOOL BuiltInMapChar(Font font, ZChar c, MC::Parameters parameters, ImagerPath::MoveToProc moveTo,
                    ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo, ImagerPath::ArcToProc arcTo,
                    ImagerPath::ConicToProc conicTo) {
  // Replays the base outline with the metric shift applied, without any stroking, so the path is
  // the same for every PaintType.
  return ImagerFontWorks::MapChar(FontWithMetrics(font, c), c, parameters, moveTo, lineTo, curveTo, arcTo, conicTo);
}

// ---- PSUserDefined ----

CARD EncodingLength(Typeface t) { return Length(EncodingOf(Data(t)->fontDict)); }
// The high byte must be 1, and the low byte must lie within the Encoding, which may be shorter
// than 256.
BOOL UserContains(Typeface t, ZChar c) { return (c >> 8) == 1 && (c & 0xFF) < EncodingLength(t); }
ZChar UserNextChar(Typeface t, ZChar c) {
  CARD n = EncodingLength(t);
  // A longer Encoding is cut off here, since codes stop at 0x1FF.
  if (n > 256) n = 256;
  // nullChar asks for the first character and is also the answer after the last. With three
  // Encoding elements the sequence is 256, 257, 258, nullChar.
  if (c == nullChar) return n == 0 ? nullChar : 256;
  if (c < 256 || c >= 0x1FF) return nullChar;
  CARD i = c - 256;
  return i + 1 >= n ? nullChar : 257 + i;
}
ImagerTypeface::CorrectionType UserCorrection(Typeface, ZChar) { return ImagerTypeface::CorrectionType::none; }
Extents UserFontBoundingBox(Typeface t) { return UserExtents(Data(t)); }
// Drawing needs the interpreter and a graphics state, neither of which this procedure is given, so
// an attempt to mask the character through the Imager is invalidfont.
void UserMask(Typeface, ZChar, Imager::Context) { InvalidFont(); }

// Sets the procedures common to both classes. Start must still add Contains, NextChar, Correction,
// FontBoundingBox and Mask.
TypefaceClass MakeClass(const char *flavor) {
  TypefaceClass k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(R(flavor));
  k->AlternateMetrics = &NoAlternate;
  k->Escapement = &ClassEscapement;
  k->Amplified = &NotAmplified;
  k->BoundingBox = &ClassBoundingBox;
  k->Ligature = &NoLigature;
  k->NextLigature = &NoLigature;
  k->Kern = &NoKern;
  k->NextKern = &NoLigature;
  // Vertical metrics have no field in the class record; they travel on the property list, where
  // ClassProc finds them again by vectorKeys.
  k->propList = VerticalEscapement(&ClassEscapement1, &ClassVector);
  return k;
}

// ---- the capture device ----

struct CaptureDataRep {
  // The union of all that has been painted, in device coordinates; nullptr while nothing has been.
  // The record owns it until RunBuildChar or FreeCacheDevice takes it away.
  ImagerManhattan::Polygon polygon;
  SFBox bounds;
  static constexpr const char *kTypeString = "PSGraphicsTypeface.CaptureDataRep";
};

// The colour is dropped, since a character mask holds shape alone. The colour current when the
// mask is shown is the one that appears.
void CaptureSetColor(ImagerDevice::Device device, REF, IT::Transformation) { device->state->flags = 0x80; }
void CaptureMaskBoxes(ImagerDevice::Device device, SFBox bounds, ImagerSample::BoxGenerator boxes) {
  CaptureDataRep *c = static_cast<CaptureDataRep *>(device->data);
  c->bounds = SFBox{SF::Min(c->bounds.min, bounds.min), SF::Max(c->bounds.max, bounds.max)};
  ImagerManhattan::Polygon p = ImagerManhattan::CreateFromBoxes(boxes);
  ImagerManhattan::Polygon old = c->polygon;
  // Union merges overlapping strokes into one region and gives a new polygon, so both inputs are
  // released afterwards.
  c->polygon = ImagerManhattan::Union(p, old);
  ImagerManhattan::Destroy(p);
  ImagerManhattan::Destroy(old);
}

CaptureDataRep *CaptureOf(GS::DeviceBinding b) {
  // The kind is tested before the data's type because the empty device of DrawNowhere also carries
  // a CaptureDataRep. Its binding has kind 0, which keeps it from being taken for a cache device.
  if (b == nullptr || b->kind != 1 || b->rasterData == nullptr) return nullptr;
  ImagerDevice::Device d = static_cast<GR::RasterData>(b->rasterData)->device;
  return d != nullptr && ZM::IsType<CaptureDataRep>(d->data) ? static_cast<CaptureDataRep *>(d->data) : nullptr;
}

void CacheEjectProc(BOOL, REF) {}

// The cleanup hook of a cache device binding, run when a graphics level gives the device up. It
// moves the captured boxes to the level's metrics record and returns the device to the pool, so
// RunBuildChar can still collect the character after the device has gone.
void FreeCacheDevice(GS::GStateRep *level) {
  ZM::MonitorGuard g(poolLock);
  GS::DeviceBinding b = level->device;
  CaptureDataRep *c = CaptureOf(b);
  GS::CharMetricsRep *cm = level->charMetrics;
  if (c == nullptr) {
    if (cm != nullptr) cm->capturedValid = 0;
    return;
  }
  if (cm != nullptr) {
    // An earlier polygon that nobody collected is released before its place is taken.
    if (cm->capturedValid && cm->captured != nullptr) ImagerManhattan::Destroy(cm->captured);
    cm->captured = c->polygon;
    cm->capturedValid = 1;
  } else {
    ImagerManhattan::Destroy(c->polygon);
  }
  // Ownership has passed on or ended; without this the next GetCacheDevice would destroy a polygon
  // that the metrics record still holds.
  c->polygon = nullptr;
  // Fills slotA first. If that is taken, slotB receives the binding, replacing what was there, so
  // at most two idle devices are kept.
  if (slotA != nullptr) slotB = b;
  else slotA = b;
  // An idle device gets an empty clip box, so a late operation through it has nowhere to paint.
  static_cast<GR::RasterData>(b->rasterData)->device->state->clipBox = SFBox{{0, 0}, {0, 0}};
}

GS::DeviceBinding CreateCacheDevice() {
  // The size and clip are as large as the type allows; the real limits are set for each character
  // by TypefaceSetCacheDevice2.
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(captureClass, 2147483647, 2147483647,
                                                               static_cast<IT::ScanMode>(6), VEC{1000.0f, 1000.0f}, 1,
                                                               nullptr, nullptr, nullptr);
  ImagerDevice::DeviceState state = ZM::New<ImagerDevice::DeviceStateRep>();
  state->flags = 0x80;
  state->clipBox = SFBox{{0, 0}, {2147483647, 2147483647}};
  CaptureDataRep *data = ZM::New<CaptureDataRep>();
  ImagerDevice::Device device = ImagerDevice::MakeDevice(captureClass, parm, state, data);
  GS::DeviceBinding b = ZM::New<GS::DeviceBindingRep>();
  b->kind = 1;
  b->rasterData = GR::CreateRasterData(device, nullptr, nullptr);
  b->pageEjectAction = PG::EjectAction{&CacheEjectProc, nullptr};
  b->cleanup = &FreeCacheDevice;
  cacheDevicesMade++;
  return b;
}

GS::DeviceBinding GetCacheDevice() {
  GS::DeviceBinding b = nullptr;
  {
    // The lock covers just the slots. Once taken out, a device belongs to this caller, so it is
    // reset after the lock is released.
    ZM::MonitorGuard g(poolLock);
    if (slotA != nullptr) {
      b = slotA;
      slotA = nullptr;
    } else if (slotB != nullptr) {
      b = slotB;
      slotB = nullptr;
    }
  }
  if (b == nullptr) b = CreateCacheDevice();
  CaptureDataRep *c = CaptureOf(b);
  ImagerManhattan::Destroy(c->polygon);
  c->polygon = nullptr;
  // An inside-out box: the first bounds to arrive win both comparisons. Bounds of 10 to 20 give
  // min(2147483647, 10) = 10 and max(-2147483648, 20) = 20. The subtraction spells the smallest
  // INT without a literal that is out of range.
  c->bounds = SFBox{{2147483647, 2147483647}, {-2147483647 - 1, -2147483647 - 1}};
  return b;
}

// ---- diagnostics ----

void Warn(ROPE text) {
  if (warnUserDefined && PSDebug::GetWarningSpy()) PSDebug::NoteEvent(R("PSGraphicsTypeface"), text);
}
ROPE Printed(const char *format, std::initializer_list<IO::Value> values) {
  IO::STREAM s = IO::ROS();
  IO::PutFL(s, R(format), values);
  return IO::RopeFromROS(s);
}

// ---- showing ----

GS::CharMetricsRep *MetricsRecord(GS::GStateRep *s) {
  // The record is made on first need, so callers never have to test for nullptr.
  if (s->charMetrics == nullptr) s->charMetrics = ZM::New<GS::CharMetricsRep>();
  return s->charMetrics;
}

// Compares bits, so negative zero, the absent marker, does not count as a zero width.
bool IsZeroBits(VEC v) {
  CARD x, y;
  std::memcpy(&x, &v.x, sizeof x);
  std::memcpy(&y, &v.y, sizeof y);
  return x == 0 && y == 0;
}

VEC Realify(GR::CPRep *cp) {
  // Converts a scaled position to REALs once and clears the flag, after which x and y are the
  // values that count.
  if (cp->useScaled) {
    cp->x = Scaled::Float(cp->sx);
    cp->y = Scaled::Float(cp->sy);
    cp->useScaled = false;
  }
  return VEC{cp->x, cp->y};
}

// The NullDevice procedure of a class that defines nothing. A graphics class holding this same
// procedure has no null device of its own.
PG::Proc::NullDevice undefinedNullDevice;

// Until setcachedevice or setcharwidth, BuildChar draws nowhere: the
// class's null device, else a device whose clip is empty.
void DrawNowhere(Graphics g) {
  if (g->klass->NullDevice != undefinedNullDevice) {
    PG::NullDevice(g);
    return;
  }
  GS::DeviceBinding b = ZM::New<GS::DeviceBindingRep>();
  b->kind = 0;
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(captureClass, 1, 1, static_cast<IT::ScanMode>(6),
                                                               VEC{1000.0f, 1000.0f}, 1, nullptr, nullptr, nullptr);
  ImagerDevice::DeviceState state = ZM::New<ImagerDevice::DeviceStateRep>();
  state->flags = 0x80;
  // With an empty clip, marks made before setcachedevice or setcharwidth leave no trace.
  state->clipBox = SFBox{{0, 0}, {0, 0}};
  ImagerDevice::Device device = ImagerDevice::MakeDevice(captureClass, parm, state, ZM::New<CaptureDataRep>());
  b->rasterData = GR::CreateRasterData(device, nullptr, nullptr);
  b->pageEjectAction = PG::EjectAction{&CacheEjectProc, nullptr};
  GS::GStateRep *s = g->state;
  s->device = b;
  GS::Changed(s, GS::kAllChanged);
}

// What the BuildChar runner leaves to draw once the state is back: a stored
// mask, or the captured boxes when no mask could be made.
struct Captured {
  // At most one of mask and polygon is set. When device is nullptr the character was not cached,
  // and BuildChar has already painted it on the page device.
  MC::CharMask mask = nullptr;
  ImagerManhattan::Polygon polygon = nullptr;  // relative to the rounded point
  ImagerDevice::Device device = nullptr;
};

// Runs BuildChar and turns what was captured into a mask. The result is the character's escapement
// in device space. The caller must have done a gsave, since the device, matrix and path of the
// current level are replaced here.
VEC RunBuildChar(Graphics g, PSTypefaceData data, Font font, Font deviceFont, ZChar ch, GR::CPRep *cp, Captured *out) {
  VEC p = Realify(cp);
  // The character is built at a whole-pixel origin, so that its boxes can be shifted to and from
  // the origin by whole pixels and the stored mask serves at other positions.
  VEC r = IT::DRound(p);
  GS::GStateRep *s = g->state;
  GS::CharMetricsRep *cm = MetricsRecord(s);
  // Lets setcachedevice and setcharwidth through; InBuildChar raises undefined when the flag is
  // off.
  s->flags |= GS::kInBuildCharFlag;
  cm->ch = ch;
  // Must come before DrawNowhere replaces the device: this is the one that NotCaching puts back
  // and whose mask cache is used.
  cm->savedDevice = s->device;
  cm->caching = 0;
  // Glyph space to device space: the current matrix with its origin moved to the rounded point,
  // preceded by the font's own matrix. It is computed before DrawNowhere, because installing a
  // null device may change the matrix, and put in place afterwards.
  IT::Transformation t = IT::Copy(s->clientToDevice);
  IT::ApplyTranslateTo(t, r);
  IT::ApplyPreConcat(t, font->charToClient);
  Warn(Printed("userdef char: font=<%08x>, char=<%04x>, \n",
               {IO::card(static_cast<CARD>(reinterpret_cast<uintptr_t>(deviceFont))), IO::card(ch)}));
  DrawNowhere(g);
  s = g->state;
  *s->clientToDevice = *t;
  IT::Destroy(t);
  GS::Changed(s, GS::kMatrixChanged);
  PG::NewPath(g);
  Root root = data->root;
  PSObject buildChar = PI::DictGetText(data->fontDict, T("BuildChar"));
  // BuildChar expects the font dictionary and then the character code, so 321 is pushed as 65.
  PI::Push(root, data->fontDict);
  PI::PushInt(root, static_cast<INT>(ch & 0xFF));
  PI::Execute(root, buildChar, false);
  // BuildChar may have left extra gsaves, so the state and its metrics record are fetched afresh.
  s = g->state;
  cm = MetricsRecord(s);
  if (cm->caching != 0 && cm->savedDevice != nullptr && cm->savedDevice->rasterData != nullptr) {
    ImagerDevice::Device realDevice = GR::GetDeviceFromRasterData(static_cast<GR::RasterData>(cm->savedDevice->rasterData));
    MC::MaskCache cache = realDevice->parm != nullptr ? static_cast<MC::MaskCache>(realDevice->parm->fontCache) : nullptr;
    CaptureDataRep *c = CaptureOf(s->device);
    Warn(R(c != nullptr ? "state.gDevice.type = cache\n" : "state.gDevice.type # cache\n"));
    ImagerManhattan::Polygon polygon = nullptr;
    // If the cache device is still current, its polygon is taken directly. If the level holding it
    // has been given up, FreeCacheDevice has left the polygon in the metrics record. Either way
    // the source is cleared, so that there is one owner.
    if (c != nullptr) {
      polygon = c->polygon;
      c->polygon = nullptr;
    } else if (cm->capturedValid) {
      polygon = cm->captured;
      cm->captured = nullptr;
      cm->capturedValid = 0;
    }
    // Makes the boxes relative to the origin: with r.x at 300, a box from 305 to 310 becomes 5 to
    // 10. DrawCaptured relies on this.
    ImagerManhattan::Shift(polygon, SFVec{-static_cast<INT>(r.x), -static_cast<INT>(r.y)});
    MC::CharMask mask = nullptr;
    if (cache != nullptr) {
      SFBox box = ImagerManhattan::BoundingBox(polygon);
      REAL words = static_cast<REAL>(ImagerSample::WordsForMap(SF::Size(box), 1, 0));
      // The runs mask's own count: a blank line between two bands takes a
      // word too (a glyph thinner than a pixel can leave some).
      INT runs = MC::CountRuns(polygon);
      MC::Parameters params = MC::GetParameters(cache);
      REAL rasterCost = params->rasterCost[0] * words + params->rasterCost[1];
      REAL runsCost = params->runsCost[0] * static_cast<REAL>(runs) * 4.0f + params->runsCost[1];
      REAL limit = params->uncacheableCost[1];
      // The cheapest of three costs decides. With raster 50, runs 90 and limit 70, a raster mask
      // is made; with a limit of 40, neither cost equals best and the mask stays nullptr. On a
      // tie, raster is tried before runs.
      REAL best = runsCost < rasterCost ? runsCost : rasterCost;
      if (limit < best) best = limit;
      // When not caching is cheapest, or the maker refuses the size, no
      // mask is made: the boxes are drawn as they are and nothing stored.
      if (rasterCost == best) mask = MC::RasterCharMaskFromManhattan(polygon, box);
      else if (runsCost == best && runs > 0 && SF::SizeF(box) <= MC::kMaxRunsWidth)
        mask = MC::RunsCharMaskFromManhattan(polygon, box, runs);
    }
    if (mask != nullptr) {
      ImagerManhattan::Destroy(polygon);
      // The device font and the code identify the mask in the cache; the escapement is kept with
      // it in device space, since w0 was already transformed.
      mask->font = deviceFont;
      mask->ch = ch;
      mask->escapementX = Scaled::FromReal(cm->w0.x);
      mask->escapementY = Scaled::FromReal(cm->w0.y);
      mask->flags = 4;
      Warn(Printed("caching char=<%04x>, box=[%g %g %g %g]\n",
                   {IO::card(ch), IO::int_(mask->box.min.s), IO::int_(mask->box.min.f), IO::int_(mask->box.max.s),
                    IO::int_(mask->box.max.f)}));
      MC::Store(cache, mask);
      out->mask = mask;
    } else {
      // The caller now owns the polygon and must draw it or destroy it.
      out->polygon = polygon;
    }
    out->device = realDevice;
  }
  VEC e = cm->w0;
  // An exact zero width is the sole case in which the hint is used; a negative zero is kept.
  if (escapementHint && IsZeroBits(e)) e = cm->hint;
  return e;
}

}  // namespace

// ---- the interface ----

PSTypefaceData DataOf(Typeface t) {
  // Tests the type of the data rather than the class, so a typeface made elsewhere gives nullptr.
  return t != nullptr && ZM::IsType<PSTypefaceDataRep>(t->data) ? static_cast<PSTypefaceData>(t->data) : nullptr;
}

namespace {

// The Type 1 data of a FontType 1 dictionary the job defined (its
// CharStrings stay in the dictionary).
Type1Font::Type1Data Type1DataFromDict(PSObject fontDict, Root) { return PSType1Font::PSInitType1Data(fontDict); }

// A font object's Imager font: the record's third word.
Font FontOfObject(PSObject fid) { return PSFont::FontBodyOf(fid)->imagerFont; }

// The cached font object of a dictionary: Private's FID.
PSObject CachedFontObject(PSObject fontDict) {
  // Answers nil unless Private is a dictionary whose FID is a font object; Create then builds the
  // font itself or refuses it, depending on the FontType.
  PSObject priv = Entry(fontDict, "Private");
  if (TypeOf(priv) != dictType) return PSObject{};
  PSObject fid = Entry(priv, "FID");
  return TypeOf(fid) == fontType ? fid : PSObject{};
}

Font DoMetrics(PSObject fontDict, Root root, Font baseFont) {
  if (baseFont == nullptr) return nullptr;
  IT::Transformation fm = FontMatrixOf(fontDict);
  IT::Destroy(fm);
  PSObject metrics = Entry(fontDict, "Metrics");
  PSObject metrics2 = Entry(fontDict, "Metrics2");
  // A Metrics or Metrics2 entry that is not a dictionary is ignored, not refused.
  bool hasMetrics = TypeOf(metrics) == dictType, hasMetrics2 = TypeOf(metrics2) == dictType;
  PSObject cdev = Entry(fontDict, "CDevProc");
  PSObject pt = Entry(fontDict, "PaintType");
  INT paintType = IsNil(pt) ? 0 : PI::IntFromObject(pt);
  TypefaceClass k = baseFont->typeface->class_;
  // A mask made from the base typeface would be filled, so stroked PaintTypes give up MakeCharMask
  // and are drawn through BuiltInMask, which passes on the paint type and stroke width.
  bool makeMask = k->MakeCharMask != nullptr && paintType != 1 && paintType != 2;
  // The wrapper replays the base glyph's outline (charpath) whenever the
  // works can get one from the base font: through its MapChar, or by
  // capturing its Mask.  Without this a stroked wrapper (PaintType 1 or 2)
  // over a class that only masks gave no outline, its own Mask stroking.
  bool mapChar = k->MapChar != nullptr || k->Mask != nullptr;
  // With nothing to override, the base font itself is returned, which spares a level of
  // indirection on each character. A PaintType that takes away an existing MakeCharMask also calls
  // for the wrapper.
  if (!hasMetrics && !hasMetrics2 && IsNil(cdev) && (makeMask || k->MakeCharMask == nullptr)) return baseFont;
  PSTypefaceData data = NewData(fontDict, root, baseFont);
  if (hasMetrics) ComputeAlternateMetrics(data, metrics);
  if (hasMetrics2) ComputeAlternateMetrics2(data, metrics2);
  TypefaceClass c = builtInClasses[(makeMask ? 1 : 0) + (mapChar ? 2 : 0)];
  // The identity matrix makes the wrapper's client space the same as its character space; Create
  // adds the FontMatrix later.
  return ImagerTypeface::MakeFont(NewTypeface(c, data), identity);
}

}  // namespace

Font Create(PSObject fontDict, Root root) {
  start.Ensure();
  // Checked before the FontType is read, so a bad matrix is reported first. The cleanup frees it
  // on the normal return and on each error raised below.
  IT::Transformation fontMatrix = FontMatrixOf(fontDict);
  ZM::Cleanup drop([&] { IT::Destroy(fontMatrix); });
  PSObject type = PI::DictGetText(fontDict, T("FontType"));
  INT fontType = PI::IntFromObject(type);
  PSObject cached = CachedFontObject(fontDict);
  Font font = nullptr;
  switch (fontType) {
    case 0: {
      // A FontType 0 font gets a typeface without class or data, just character bits filled with
      // one pattern, and still takes the font matrix at the end.
      Typeface t = NewTypeface(nullptr, nullptr);
      ImagerTypeface::CharBitsRep *bits = ZM::NewUntraced<ImagerTypeface::CharBitsRep>();
      for (CARD &w : bits->bits) w = 0x20000000u;
      t->charBits = bits;
      font = ImagerTypeface::MakeFont(t, identity);
      break;
    }
    case 1: {
      Font base = nullptr;
      // A font object already held under Private is reused; otherwise the Type 1 data is read from
      // the dictionary.
      if (!IsNil(cached)) {
        base = FontOfObject(cached);
      } else {
        Type1Font::Type1Data d = Type1DataFromDict(fontDict, root);
        if (d != nullptr) {
          Typeface t = NewTypeface(downloadedType1, ImagerType1Typeface::DataFromType1Data(d));
          // Cancels the matrix held in the Type 1 data, so that the base font measures in glyph
          // units. With a scale of 0.001 in the data, the inverse is 1000; the Modify at the end
          // then applies the dictionary's matrix once, not twice.
          IT::Transformation inverse = IT::Invert(d->fontMatrix != nullptr ? d->fontMatrix : identity);
          base = ImagerTypeface::MakeFont(t, inverse);
          IT::Destroy(inverse);
          (void)EncodingOf(fontDict);
        }
      }
      font = DoMetrics(fontDict, root, base);
      break;
    }
    case 3: {
      // There is no base font: widths and boxes come from the metric tables, or are absent until
      // BuildChar supplies them.
      PSTypefaceData data = NewData(fontDict, root, nullptr);
      PSObject metrics = Entry(fontDict, "Metrics");
      PSObject metrics2 = Entry(fontDict, "Metrics2");
      if (TypeOf(metrics) == dictType) ComputeUserMetrics(data, metrics);
      if (TypeOf(metrics2) == dictType) ComputeUserMetrics2(data, metrics2);
      font = ImagerTypeface::MakeFont(NewTypeface(userDefinedClass, data), identity);
      break;
    }
    case 73:
    case 88:
      // These types cannot be built from the dictionary, so a missing font object is invalidfont.
      if (IsNil(cached)) InvalidFont();
      font = DoMetrics(fontDict, root, FontOfObject(cached));
      break;
    default:
      InvalidFont();
  }
  // The font matrix goes on last, outside any wrapper, because Metrics values are in character
  // space. The result is nullptr when no Type 1 data could be had, which BasicShowChar turns into
  // invalidfont.
  return font != nullptr ? ImagerFont::Modify(font, fontMatrix) : nullptr;
}

Atom::PropList VerticalEscapement(VectorProc escapement1, VectorProc vector) {
  start.Ensure();
  return TypefaceVectors::PropList(vectorKeys, escapement1, vector);
}

namespace {
VectorProc ClassProc(Font font, bool escapement1) {
  start.Ensure();
  if (font == nullptr || font->typeface == nullptr) return nullptr;
  return TypefaceVectors::ClassProc(vectorKeys, font->typeface->class_, escapement1);
}
}  // namespace

VEC Escapement1(Font font, ZChar c) {
  // The class answers in character space, so the vector is brought to client space; being a
  // vector, it takes no translation.
  if (VectorProc p = ClassProc(font, true)) return IT::TransformVec(font->charToClient, p(font->typeface, c));
  return ImagerFont::Escapement(font, c);
}
VEC Vector(Font font, ZChar c) {
  if (VectorProc p = ClassProc(font, false)) {
    VEC v = p(font->typeface, c);
    // The marker must be tested before the transformation: scaling by -1 turns negative zero into
    // plain zero, and an absent origin vector would then look like one given as 0 0.
    return IsAbsent(v) ? v : IT::TransformVec(font->charToClient, v);
  }
  return AbsentVec();
}

BOOL SetImmediateError(BOOL on) {
  BOOL old = immediateError;
  immediateError = on;
  return old;
}
BOOL WarnUserDefinedFonts(BOOL on) {
  BOOL old = warnUserDefined;
  warnUserDefined = on;
  return old;
}
BOOL CacheUserDefinedFonts(BOOL on) {
  BOOL old = cacheUserDefined;
  cacheUserDefined = on;
  return old;
}
BOOL UseEscapementHint(BOOL on) {
  BOOL old = escapementHint;
  escapementHint = on;
  return old;
}
INT CacheDevicesMade() { return cacheDevicesMade; }

// ---- one character ----

namespace {

// The range in which a position is also handed on in scaled form. A NaN fails both comparisons and
// so stays a REAL.
bool Fits(VEC p) { return std::fabs(p.x) < 16382.0f && std::fabs(p.y) < 16382.0f; }

// Draws what the BuildChar runner captured on the real device, now that the
// page's state is current again (its clip and colour validated).
void DrawCaptured(Graphics g, const Captured &c, VEC p, VEC r, GR::CPRep *cp) {
  // Must run after the graphics state has been restored, so that the page's clip and colour are
  // validated and not those BuildChar set.
  GR::RasterData d = GR::Validate(g->state, GR::kClipValid | GR::kColorValid | GR::kHalftoneValid);
  if (d == nullptr || d->device != c.device) return;
  ImagerDevice::Device device = c.device;
  if (c.mask != nullptr) {
    ImagerState::CPRep at{false, 0, 0, p.x, p.y};
    // The scaled form is written to cp as well, but its useScaled flag stays false, so x and y
    // remain the values that count.
    if (Fits(p)) {
      cp->sx = at.scaledX = Scaled::FromReal(p.x);
      cp->sy = at.scaledY = Scaled::FromReal(p.y);
      at.scaledValid = true;
    }
    (void)device->works->MaskCharMask(device, c.mask, &at);
    return;
  }
  // Uncached boxes are clipped here by hand, which needs the clipper's mask.
  if (c.polygon == nullptr || device->clipper == nullptr || device->clipper->clipMask == nullptr) return;
  ImagerManhattan::Polygon poly = c.polygon;
  // Undoes the shift made in RunBuildChar, using the same rounded point.
  ImagerManhattan::Shift(poly, SFVec{static_cast<INT>(r.x), static_cast<INT>(r.y)});
  // The intersection consumes its arguments, so it gets a copy of the clip mask; the device still
  // needs the original.
  poly = ImagerManhattan::DestructiveIntersection(poly, ImagerManhattan::Copy(device->clipper->clipMask));
  if (poly != nullptr) {
    SFBox bounds = ImagerManhattan::BoundingBox(poly);
    auto boxes = [&](ImagerSample::BoxAction action) { ImagerManhattan::Map(poly, action, false); };
    device->works->MaskBoxes(device, bounds, ImagerSample::BoxGenerator(boxes));
  }
  ImagerManhattan::Destroy(poly);
}

}  // namespace

// Shows one character by one of two routes: FontType 3 runs BuildChar, the other types mask
// through the Imager. Both end with an escapement in device space, which moves cp and the current
// point.
void BasicShowChar(Graphics g, ZChar ch, GR::CPRep *cp, BOOL noDraw) {
  start.Ensure();
  GS::GStateRep *state = g->state;
  Font font = GR::GetDeviceFont(g);
  Font deviceFont = static_cast<Font>(GR::GetFontAtom(g));
  INT fontType = PSFont::DictGetFontType(state->font);
  if (font == nullptr || deviceFont == nullptr) InvalidFont();
  VEC p = Realify(cp);
  VEC e{0.0f, 0.0f};
  if (fontType != 3) {
    bool failed = false;
    ZM::Catch(
        [&] {
          if (!noDraw)
            ImagingContextConvert::WithImagerForPSGraphics(g, [&](Imager::Context ctx) {
              IT::Transformation m =
                  ImagerBackdoor::GetTransformation(ctx, ImagerBackdoor::CoordSys::device, ImagerBackdoor::CoordSys::client);
              // Cancels the context's client transformation, so that coordinates are device
              // coordinates, the space of both p and deviceFont.
              Imager::ConcatT(ctx, m);
              IT::Destroy(m);
              Imager::SetXY(ctx, p);
              Imager::Trans(ctx);
              ImagerFontWorks::MaskChar(deviceFont, ch, ctx);
            });
          // Computed with noDraw too, since measuring still has to move the current point.
          e = ImagerFont::Escapement(deviceFont, ch);
        },
        [&](const ZM::Raised &r) {
          // Imager and conversion errors are noted here and become the PostScript error
          // invalidfont once the unwinding is over; other errors pass on untouched.
          if (r.ArgsOf(ImagerError::Error) != nullptr || r.Is(ImagingContextConvert::Error)) {
            failed = true;
            return ZM::UnwindWith(1);
          }
          return ZM::Reject();
        });
    if (failed) InvalidFont();
  } else {
    PSTypefaceData data = DataOf(font->typeface);
    if (data == nullptr) InvalidFont();
    GS::CharMetricsRep *cm = MetricsRecord(state);
    // BuildChar may itself show characters, which would overwrite the record of the character
    // being built around them. The copy brings the outer values back afterwards.
    const GS::CharMetricsRep saved = *cm;
    const INT level = static_cast<INT>(data->root->saveLevel);
    const CARD depth = state->depth;
    // Back to the level show was at, also past gsaves BuildChar left.
    auto restore = [&] {
      // If show was at depth 3, the gsave below makes 4, and a gsave left open by BuildChar makes
      // 5; two restores lead back to 3. The test inside ends the loop when a restore does not
      // lower the depth, which would otherwise repeat forever.
      for (CARD d = g->state->depth; d > depth;) {
        PG::GRestore(g, level);
        if (g->state->depth >= d) break;
        d = g->state->depth;
      }
      *cm = saved;
    };
    Captured captured;
    PG::GSave(g, level);
    {
      bool done = false;
      // If BuildChar raises an error, the graphics state and metrics are still put back. The flag
      // prevents a second restore after a normal return.
      ZM::Cleanup guard([&] {
        if (!done) restore();
      });
      e = RunBuildChar(g, data, font, deviceFont, ch, cp, &captured);
      done = true;
    }
    // Has to precede DrawCaptured: until now the current device is the cache device, not the page.
    restore();
    if (captured.device != nullptr) {
      if (!noDraw) DrawCaptured(g, captured, p, IT::DRound(p), cp);
      else ImagerManhattan::Destroy(captured.polygon);
    }
  }
  // Both p and e are in device space, so they add directly. The flag is cleared because sx and sy,
  // if set, hold the position before the move.
  cp->useScaled = false;
  cp->x = p.x + e.x;
  cp->y = p.y + e.y;
  GS::DeviceMoveTo(g, VEC{cp->x, cp->y});
}

namespace {

GS::CharMetricsRep *InBuildChar(Graphics g) {
  if ((g->state->flags & GS::kInBuildCharFlag) == 0) CommonError(undefined);
  return MetricsRecord(g->state);
}

// Puts the page device back: the character is drawn directly.
void NotCaching(Graphics g, GS::CharMetricsRep *cm) {
  GS::GStateRep *s = g->state;
  // The level's own device is given up first; for a cache device this runs FreeCacheDevice, which
  // returns it to the pool. The hook reads the level's device field, so it must run before that
  // field changes.
  if ((s->changes & GS::kDeviceOwned) && s->device != nullptr && s->device->cleanup != nullptr) s->device->cleanup(s);
  s->device = cm->savedDevice;
  // The page device belongs to an outer level, so this one must not run its cleanup later.
  s->changes &= ~GS::kDeviceOwned;
  if (s->device != nullptr) s->device->changes |= GS::kAllChanged & ~GS::kDeviceOwned;
  cm->caching = 0;
}

}  // namespace

void TypefaceSetCacheDevice(Graphics g, VEC w0, PG::Box bbox) {
  // Without vertical metrics, w1 and v are passed as plain zeros.
  TypefaceSetCacheDevice2(g, w0, VEC{0.0f, 0.0f}, VEC{0.0f, 0.0f}, bbox);
}

void TypefaceSetCacheDevice2(Graphics g, VEC w0, VEC w1, VEC v, PG::Box bbox) {
  start.Ensure();
  GS::CharMetricsRep *cm = InBuildChar(g);
  Font font = GR::GetDeviceFont(g);
  PSTypefaceData data = font != nullptr ? DataOf(font->typeface) : nullptr;
  if (data != nullptr) {
    // CDevProc works on user-space numbers, so it runs before the transformation to device space
    // below.
    CDev out = PassCDevProc(data, cm->ch, CDev{w0, w1, v, ImagerBox::Box{bbox.llx, bbox.lly, bbox.urx, bbox.ury}});
    w0 = out.w0;
    w1 = out.w1;
    v = out.v;
    bbox = PG::Box{out.box.xmin, out.box.ymin, out.box.xmax, out.box.ymax};
  }
  GS::GStateRep *s = g->state;
  IT::Transformation ctm = s->clientToDevice;
  VEC dw0 = IT::TransformVec(ctm, w0), dw1 = IT::TransformVec(ctm, w1), dv = IT::TransformVec(ctm, v);
  IT::Rectangle rect = IT::TransformRectangle(ctm, IT::Rectangle{bbox.llx, bbox.lly, bbox.urx - bbox.llx, bbox.ury - bbox.lly});
  // A mirrored matrix can give a negative width, hence the minimum and maximum: x = 100 with w =
  // -20 gives 78.5 to 101.5, including the margin of 1.5 on either side.
  REAL xmin = std::fmin(rect.x, rect.x + rect.w) - 1.5f, xmax = std::fmax(rect.x, rect.x + rect.w) + 1.5f;
  REAL ymin = std::fmin(rect.y, rect.y + rect.h) - 1.5f, ymax = std::fmax(rect.y, rect.y + rect.h) + 1.5f;
  GR::RasterData real = cm->savedDevice != nullptr ? static_cast<GR::RasterData>(cm->savedDevice->rasterData) : nullptr;
  ImagerDevice::Device realDevice = real != nullptr ? real->device : nullptr;
  MC::MaskCache cache = realDevice != nullptr && realDevice->parm != nullptr
                            ? static_cast<MC::MaskCache>(realDevice->parm->fontCache)
                            : nullptr;
  bool cacheable = cache != nullptr && cacheUserDefined;
  // Written as a negated comparison so that a NaN also rules out caching. The box test below works
  // the same way.
  for (REAL x : {dw0.x, dw0.y, dw1.x, dw1.y, dv.x, dv.y})
    if (!(std::fabs(x) <= 16383.0f)) cacheable = false;
  if (!(xmin >= 0.0f && ymin >= 0.0f && xmax <= 32767.0f && ymax <= 32767.0f)) cacheable = false;
  SFBox ibox{{0, 0}, {0, 0}};
  if (cacheable) {
    // Rounds outwards to whole pixels, 78.5 to 78 and 101.5 to 102, so that the clip cuts off
    // nothing inside the box.
    ibox = SFBox{{static_cast<INT>(std::floor(xmin)), static_cast<INT>(std::floor(ymin))},
                 {static_cast<INT>(std::ceil(xmax)), static_cast<INT>(std::ceil(ymax))}};
    REAL words = static_cast<REAL>(ImagerSample::WordsForMap(SF::Size(ibox), 1, 0));
    // Measured by the declared box, before anything is drawn; RunBuildChar compares costs again
    // with the box actually painted.
    if (words > MC::GetParameters(cache)->uncacheableCost[1]) cacheable = false;
  }
  if (cacheable) {
    GS::DeviceBinding b = GetCacheDevice();
    ImagerDevice::Device capture = static_cast<GR::RasterData>(b->rasterData)->device;
    *capture->parm = *realDevice->parm;
    // The capture class has only SetColor and MaskBoxes: every other
    // operation must go the works' standard way.
    capture->parm->canSetPriority = capture->parm->canDrawBitmap = capture->parm->canMoveBox = false;
    capture->parm->canSwitchBuffer = capture->parm->canAccessBuffer = false;
    // The device being replaced is cleaned up while it is still the level's device, as its hook
    // reads that field. The new one was fetched earlier, so a second setcachedevice in one
    // BuildChar cannot be handed the device it is giving up.
    if ((s->changes & GS::kDeviceOwned) && s->device != nullptr && s->device->cleanup != nullptr) s->device->cleanup(s);
    s->device = b;
    // The clip follows the declared box, so marks outside it are not captured.
    GR::SetDeviceClipBox(g, ibox);
    PG::InitClip(g);
    GS::Changed(s, GS::kAllChanged);
    // Tells RunBuildChar to collect the boxes and try to make a mask.
    cm->caching = 1;
    Warn(Printed("setting cache device; box = [%g %g %g %g], escapement = [%g %g]\n",
                 {IO::real(xmin), IO::real(ymin), IO::real(xmax), IO::real(ymax), IO::real(dw0.x), IO::real(dw0.y)}));
  } else {
    NotCaching(g, cm);
  }
  // The metrics are recorded whether or not the character is cached, since RunBuildChar takes the
  // escapement from w0 in both cases.
  cm->w0 = dw0;
  cm->w1 = dw1;
  cm->v = dv;
  cm->box[0] = xmin;
  cm->box[1] = ymin;
  cm->box[2] = xmax;
  cm->box[3] = ymax;
  s->flags = (s->flags & 0xF0000000u) | 1u;
}

void TypefaceSetCharWidth(Graphics g, VEC w) {
  start.Ensure();
  GS::CharMetricsRep *cm = InBuildChar(g);
  // A character that declares just its width is never turned into a mask; what follows in
  // BuildChar paints on the page device.
  NotCaching(g, cm);
  cm->w0 = IT::TransformVec(g->state->clientToDevice, w);
}

namespace {

void Start() {
  identity = IT::Scale(1.0f);
  // The keys must exist before the first MakeClass, which stores the vertical procedures under
  // them. MakeClass reaches start.Ensure() again through VerticalEscapement, so that call has to
  // return while Start is still running.
  vectorKeys = TypefaceVectors::MakeKeys();
  for (INT i = 0; i < 4; i++) {
    TypefaceClass k = MakeClass("PSBuiltIn");
    k->Contains = &BuiltInContains;
    k->NextChar = &BuiltInNextChar;
    k->Correction = &BuiltInCorrection;
    k->FontBoundingBox = &BuiltInFontBoundingBox;
    k->Mask = &BuiltInMask;
    // The bits of i match the index computed in DoMetrics: bit 0 is the mask maker and bit 1 the
    // outline. For i = 2, the class replays outlines but makes no masks.
    k->MakeCharMask = (i & 1) ? &BuiltInMakeCharMask : nullptr;
    k->MapChar = (i & 2) ? &BuiltInMapChar : nullptr;
    builtInClasses[i] = k;
  }
  TypefaceClass u = MakeClass("PSUserDefined");
  u->Contains = &UserContains;
  u->NextChar = &UserNextChar;
  u->Correction = &UserCorrection;
  u->FontBoundingBox = &UserFontBoundingBox;
  // MakeCharMask and MapChar are left unset, because a user-defined character has no shape until
  // BuildChar runs.
  u->Mask = &UserMask;
  userDefinedClass = u;
  downloadedType1 = ImagerType1Typeface::MakeType1TypefaceClass(Atom::MakeAtom(R("DownloadedType1")));
  ImagerDevice::DeviceClass c = ZM::New<ImagerDevice::DeviceClassRep>();
  c->SetColor = ZM::ProcOf<&CaptureSetColor>();
  c->MaskBoxes = ZM::ProcOf<&CaptureMaskBoxes>();
  captureClass = c;
  undefinedNullDevice = PG::UndefinedClass("PSGraphicsTypeface")->NullDevice;
}

}  // namespace
}  // namespace PSGraphicsTypeface

extern "C" void ZM_install_PSGraphicsTypefaceImpl() {
  ZM::DeclareProgram("PSGraphicsTypefaceImpl", {"PSGraphicsTypeface"});
}
// Running the module and calling an entry point lead to the same Ensure, so either may come first.
extern "C" void ZM_run_PSGraphicsTypefaceImpl() { PSGraphicsTypeface::start.Ensure(); }
