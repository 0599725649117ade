// The "PSBuiltIn" typefaces: an Imager font that draws its own glyphs (a
// Type 1 program's, a private font object's) wrapped for a font dictionary
// that replaces its metrics (Metrics, Metrics2, CDevProc) or paints it by
// stroking (PaintType 1 or 2).  Each class procedure answers from the
// dictionary's metrics where they exist and otherwise asks the wrapped
// font; the mask moves the glyph by its metric delta and fills or strokes
// it with StrokeWidth.

#include "PS2GraphicsTypefacePrivate.h"

#include "CardTab.h"
#include "CharCodeConvert.h"
#include "FontPaint.h"
#include "Imager.h"
#include "ImagerFontWorks.h"
#include "ImagerTransformation.h"
#include "PS2FontPrivate.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "RefText.h"
#include "Type1Font.h"

namespace PS2GraphicsTypeface {

using namespace PS2Prelude;
using PS2OperandHelpers::Text;
using ImagerTypeface::Extents;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

namespace {

[[noreturn]] void InvalidFont() { PS2InternalErrors::CommonError(invalidfont); }

// Each side holds the negative-zero pattern rather than 0.0. A box of ordinary zeros counts as
// given, and GetBoundingBox would return it instead of asking the wrapped font.
Extents NotSetBox() { return Extents{NotSet(), NotSet(), NotSet(), NotSet()}; }
bool BoxNotSet(const Extents &e) {
  return IsNotSet(e.leftExtent) && IsNotSet(e.rightExtent) && IsNotSet(e.descent) && IsNotSet(e.ascent);
}

// The class procedures below use the result directly, because DoMetrics puts a BuiltInDataRep in
// each typeface it gives this class. FontWithMetrics tests for NIL, since it is also handed fonts
// of other kinds.
BuiltInData DataOf(Typeface t) {
  return t != nullptr && t->data != nullptr && ZM::IsType<BuiltInDataRep>(t->data) ? static_cast<BuiltInData>(t->data)
                                                                                  : nullptr;
}

// The table's value for c: the entry, NIL when there is none; a bogus
// entry raises invalidfont here, where it is used.
template <class Entry>
Entry *Lookup(CardTab::Ref table, ZChar c) {
  if (table == nullptr) return nullptr;
  CardTab::FetchResult r = CardTab::Fetch(table, c);
  if (!r.found || r.val == nullptr) return nullptr;
  // The type test must come before the cast, because the metrics table holds both MetricsEntryRep
  // and BogusMetricsRep records. Raising the error only here lets a font with one malformed entry
  // still answer for its other glyphs.
  if (ZM::IsType<BogusMetricsRep>(r.val)) InvalidFont();
  return static_cast<Entry *>(r.val);
}

// Integers and reals are both accepted, so 500 and 500.0 give the same metric; any other type is a
// typecheck.
REAL Number(PS2Object o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) == realType) return RealValue(o);
  PI::TypeCheck();
}

}  // namespace

// ---- the metric queries shared by the classes
VEC GetEscapement(BuiltInData d, ZChar c) {
  MetricsEntryRep *e = Lookup<MetricsEntryRep>(d->metrics, c);
  // A width of (0, 0) in an entry is a real value and is returned. Only the not-set pair falls
  // through to the wrapped font.
  if (e != nullptr && !IsNotSet(e->escapement)) return e->escapement;
  return d->font != nullptr ? ImagerFont::Escapement(d->font, c) : NoEscape();
}

// Only an array entry in Metrics carries a delta. For a plain number, or no entry, the result is
// the not-set pair, which BIMask and FontWithMetrics treat as no shift.
VEC GetDelta(BuiltInData d, ZChar c) {
  MetricsEntryRep *e = Lookup<MetricsEntryRep>(d->metrics, c);
  return e != nullptr ? e->delta : NoEscape();
}

Extents GetBoundingBox(BuiltInData d, ZChar c) {
  MetricsEntryRep *e = Lookup<MetricsEntryRep>(d->metrics, c);
  // An entry made from a plain number replaces the width alone; its box is not set, so the wrapped
  // font's box still applies.
  if (e != nullptr && !BoxNotSet(e->extents)) return e->extents;
  return d->font != nullptr ? ImagerFont::BoundingBox(d->font, c) : NotSetBox();
}

VEC GetEscapement1(BuiltInData d, ZChar c) {
  Metrics2EntryRep *e = Lookup<Metrics2EntryRep>(d->metrics2, c);
  if (e != nullptr) return e->w1;
  // The class procedure is asked with the bare typeface, so its vector must still go through the
  // wrapped font's charToClient before it can stand beside values from Metrics2.
  if (d->font != nullptr)
    if (VectorProc p = ClassVectorProc(d->font->typeface, true))
      return IT::TransformVec(d->font->charToClient, p(d->font->typeface, c));
  return NoEscape();
}

VEC GetVector(BuiltInData d, ZChar c) {
  Metrics2EntryRep *e = Lookup<Metrics2EntryRep>(d->metrics2, c);
  if (e != nullptr && !IsNotSet(e->v)) return e->v;
  return d->font != nullptr ? Vector(d->font, c) : NoEscape();
}

// Without a CDevProc the input comes back unchanged. Otherwise the procedure finds ten numbers and
// the glyph on the operand stack and must leave ten numbers there in the same order: w0, the box
// corners, w1, v.
CDevResult PassCDevProc(BuiltInData d, ZChar c, CDevResult in) {
  if (IsNil(d->cDevProc)) return in;
  PS2Root root = d->root;
  const REAL values[10] = {in.w0.x,   in.w0.y,   in.box.xmin, in.box.ymin, in.box.xmax,
                           in.box.ymax, in.w1.x, in.w1.y,     in.v.x,      in.v.y};
  for (REAL v : values) PI::PushReal(root, v);
  // GetZChar gives FontType 3 glyphs the codes 256 + Encoding index, so code 321 is passed as the
  // integer 65. A code outside 256 to 511 is turned back into its glyph name and pushed as a name
  // object.
  if (c >= 256 && c <= 511) {
    PI::PushInt(root, static_cast<INT>(c - 256));
  } else {
    Rope::ROPE name = Atom::GetPName(CharCodeConvert::NameFromZChar(c));
    PI::Push(root, PI::NameFromText(root, Rope::ToRefText(name)));
  }
  PI::Execute(root, d->cDevProc, false);
  REAL out[10];
  // The last number pushed is on top, so the array fills from out[9] (v.y) down to out[0] (w0.x).
  // A result that is not a number raises typecheck in Number.
  for (INT i = 9; i >= 0; i--) out[i] = Number(PI::PopObjectHard(root));
  return CDevResult{VEC{out[0], out[1]}, VEC{out[6], out[7]}, VEC{out[8], out[9]},
                    ImagerBox::Box{out[2], out[3], out[4], out[5]}};
}

// Gathers the metrics as they stand without the procedure, then lets the procedure replace them.
// The Get functions are used rather than the BI ones, which would call back into this function
// without end. If a Type1Font::Error stops the work, r keeps its first values: vectors not set and
// an all-zero box.
CDevResult DoCDevProc(BuiltInData d, ZChar c) {
  CDevResult r{NoEscape(), NoEscape(), NoEscape(), ImagerBox::Box{0, 0, 0, 0}};
  (void)ZM::Catches(Type1Font::Error, [&] {
    CDevResult in;
    in.w0 = GetEscapement(d, c);
    in.w1 = GetEscapement1(d, c);
    // The procedure needs ordinary numbers for w1, so a glyph without vertical metrics offers its
    // horizontal width instead. A w0 of (600, 0) then goes in as w1 as well.
    if (IsNotSet(in.w1)) in.w1 = in.w0;
    in.v = GetVector(d, c);
    in.box = ImagerBox::BoxFromExtents(GetBoundingBox(d, c));
    r = PassCDevProc(d, c, in);
  });
  return r;
}

namespace {

// ---- the class procedures
BOOL BIContains(Typeface t, ZChar c) { return ImagerFont::Contains(DataOf(t)->font, c); }
ZChar BINextChar(Typeface t, ZChar c) { return ImagerFont::NextChar(DataOf(t)->font, c); }
VEC BIEscapement(Typeface t, ZChar c) {
  BuiltInData d = DataOf(t);
  // With a CDevProc, each query for a width, box, w1 or v runs the whole procedure and keeps one
  // part of the result. Nothing is remembered between queries.
  return !IsNil(d->cDevProc) ? DoCDevProc(d, c).w0 : GetEscapement(d, c);
}
BOOL BIAmplified(Typeface, ZChar) { return false; }
ImagerTypeface::CorrectionType BICorrection(Typeface, ZChar c) {
  return c == 32 ? ImagerTypeface::CorrectionType::space : ImagerTypeface::CorrectionType::mask;
}
Extents BIBoundingBox(Typeface t, ZChar c) {
  BuiltInData d = DataOf(t);
  return !IsNil(d->cDevProc) ? ImagerBox::ExtentsFromBox(DoCDevProc(d, c).box) : GetBoundingBox(d, c);
}
// Starts from the wrapped font's box and, when there is a Metrics table, grows it to cover each
// glyph's replaced box. A font with only a CDevProc or Metrics2 keeps the wrapped box.
Extents BIFontBoundingBox(Typeface t) {
  BuiltInData d = DataOf(t);
  Extents e = ImagerFont::FontBoundingBox(d->font);
  if (d->metrics != nullptr) {
    for (ZChar c = ImagerFont::NextChar(d->font, ImagerTypeface::nullChar); c != ImagerTypeface::nullChar;
         c = ImagerFont::NextChar(d->font, c)) {
      Extents b = BIBoundingBox(t, c);
      // A not-set side is negative zero and would take part in the max as a number: against a
      // leftExtent of -50 it would win and stretch the box to the origin.
      if (BoxNotSet(b)) continue;
      e.leftExtent = std::max(e.leftExtent, b.leftExtent);
      e.rightExtent = std::max(e.rightExtent, b.rightExtent);
      e.descent = std::max(e.descent, b.descent);
      e.ascent = std::max(e.ascent, b.ascent);
    }
  }
  return e;
}
ZChar BILigature(Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
VEC BIKern(Typeface, ZChar, ZChar) { return VEC{0, 0}; }

VEC BIEscapement1(Typeface t, ZChar c) {
  BuiltInData d = DataOf(t);
  return !IsNil(d->cDevProc) ? DoCDevProc(d, c).w1 : GetEscapement1(d, c);
}
VEC BIVector(Typeface t, ZChar c) {
  BuiltInData d = DataOf(t);
  return !IsNil(d->cDevProc) ? DoCDevProc(d, c).v : GetVector(d, c);
}

void BIMask(Typeface t, ZChar c, Imager::Context context) {
  BuiltInData d = DataOf(t);
  VEC delta = GetDelta(d, c);
  if (!IsNotSet(delta)) {
    // The two components are tested separately, so a delta with one side not set still moves the
    // glyph along the other axis. The move must precede MaskChar, which draws at the context's
    // origin.
    Imager::SetXYRel(context, VEC{IsNotSet(delta.x) ? 0.0f : delta.x, IsNotSet(delta.y) ? 0.0f : delta.y});
    Imager::Trans(context);
  }
  DebugMaskChar(t, c, context, "PSBuiltInMask", "paintType %g", d->paintType);
  // The wrapped font draws the glyph by paintType and strokeWidth; a false result means it could
  // not, and is reported as invalidfont.
  if (!FontPaint::MaskChar(d->font, c, context, d->paintType, d->strokeWidth)) InvalidFont();
}

// Captures from the unwrapped font that FontWithMetrics builds, so the metric delta is already in
// the mask. The stroke settings are not passed on, which is why DoMetrics leaves this procedure
// out for PaintType 1 and 2.
ImagerMaskCache::CharMask BIMakeCharMask(ImagerMaskCache::Parameters parameters, ImagerFont::Font font, ZChar c) {
  return ImagerFontWorks::CaptureChar(FontWithMetrics(font, c), c, parameters, false);
}

BOOL BIMapChar(ImagerFont::Font font, ZChar c, ImagerMaskCache::Parameters parameters, ImagerPath::MoveToProc moveTo,
               ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo, ImagerPath::ArcToProc arcTo,
               ImagerPath::ConicToProc conicTo) {
  return ImagerFontWorks::MapChar(FontWithMetrics(font, c), c, parameters, moveTo, lineTo, curveTo, arcTo, conicTo);
}

}  // namespace

// Gives the wrapped typeface under one matrix that does the work of three steps: the wrapped
// font's charToClient, then the metric delta, then the outer font's charToClient. The delta
// depends on c, so the result is good for that glyph only. A font that is not PSBuiltIn is
// returned as it is, which HMapChar relies on.
ImagerFont::Font FontWithMetrics(ImagerFont::Font font, ZChar c) {
  BuiltInData d = DataOf(font->typeface);
  if (d == nullptr) return font;
  VEC delta = GetDelta(d, c);
  if (IsNotSet(delta)) delta = VEC{0.0f, 0.0f};
  Transformation t = IT::PreTranslate(font->charToClient, delta);
  IT::ApplyPreConcat(t, d->font->charToClient);
  ImagerFont::Font r = ImagerTypeface::MakeFont(d->font->typeface, t);
  IT::Destroy(t);
  return r;
}

// The two flags choose between variants of the class: a NIL MakeCharMask or MapChar tells callers
// that the typeface lacks that way of drawing. The vertical metrics go on the property list, where
// ClassVectorProc looks for them.
ImagerTypeface::TypefaceClass InitPSBuiltInClass(BOOL useMask, BOOL useMap) {
  auto k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("PSBuiltIn"));
  k->Contains = &BIContains;
  k->NextChar = &BINextChar;
  k->Escapement = &BIEscapement;
  k->Amplified = &BIAmplified;
  k->Correction = &BICorrection;
  k->BoundingBox = &BIBoundingBox;
  k->FontBoundingBox = &BIFontBoundingBox;
  k->Ligature = &BILigature;
  k->NextLigature = &BILigature;
  k->Kern = &BIKern;
  k->NextKern = &BILigature;
  k->Mask = &BIMask;
  k->MakeCharMask = useMask ? &BIMakeCharMask : nullptr;
  k->MapChar = useMap ? &BIMapChar : nullptr;
  k->propList = VerticalEscapement(&BIEscapement1, &BIVector);
  return k;
}

namespace {

// The four numbers of a Metrics array entry, its escapement and delta
// against the glyph's box as the wrapped font draws it.
void ComputeAlternateMetrics(BuiltInData d, PS2Object metricsDict) {
  d->metrics = CardTab::Create(257);
  PI::DictForAll(metricsDict, [&](PS2Object key, PS2Object value) {
    if (TypeOf(key) != nameType) PI::TypeCheck();
    ZChar code = GetZChar(d->fontType, d->encoding, key);
    auto *e = ZM::New<MetricsEntryRep>();
    // Each field starts as not set, because a zero would count as a value from the dictionary and
    // hide the wrapped font's own metric.
    e->escapement = NoEscape();
    e->delta = NoEscape();
    e->extents = NotSetBox();
    bool bogus = false;
    switch (TypeOf(value)) {
      case integerType:
      case realType:
        e->escapement = VEC{Number(value), 0.0f};
        break;
      case arrayType: {
        CARD n = Length(value);
        // Two numbers are [sbx wx] with both y parts zero; four are [sbx sby wx wy]. Another
        // length marks the entry as bogus, while a non-number inside a valid length raises
        // typecheck at once.
        if (n != 2 && n != 4) {
          bogus = true;
          break;
        }
        Extents b = d->font != nullptr ? ImagerFont::BoundingBox(d->font, code) : Extents{0, 0, 0, 0};
        REAL sbx = 0, sby = 0, wx = 0, wy = 0;
        if (n == 4) {
          sbx = Number(PI::ArrayGet(value, 0));
          sby = Number(PI::ArrayGet(value, 1));
          wx = Number(PI::ArrayGet(value, 2));
          wy = Number(PI::ArrayGet(value, 3));
        } else {
          sbx = Number(PI::ArrayGet(value, 0));
          wx = Number(PI::ArrayGet(value, 1));
        }
        // leftExtent is the box's left edge negated, so dx is the distance from the drawn edge to
        // the wanted side bearing. With a glyph from x = 50 to 450 and [80 600], dx = 80 + (-50) =
        // 30, and the new extents are -80 and 480: the glyph now spans 80 to 480.
        REAL dx = sbx + b.leftExtent, dy = sby;
        e->escapement = VEC{wx, wy};
        e->delta = VEC{dx, dy};
        e->extents = Extents{b.leftExtent - dx, b.rightExtent + dx, b.descent - dy, b.ascent + dy};
        break;
      }
      default:
        bogus = true;
    }
    if (bogus) {
      if (SwitchOn(Switch::immediateErrorForBogusMetrics)) InvalidFont();
      // The flag keeps DoMetrics from sharing this table with another font, since the record below
      // holds this dictionary's own key and value objects.
      d->bogusMetrics = true;
      auto *b = ZM::New<BogusMetricsRep>();
      b->key = key;
      b->value = value;
      (void)CardTab::Store(d->metrics, code, b);
      return;
    }
    (void)CardTab::Store(d->metrics, code, e);
  });
}

// Unlike Metrics, a malformed value here raises its error while the table is built, so the table
// holds nothing but complete entries and needs no bogus flag when it is shared.
void ComputeAlternateMetrics2(BuiltInData d, PS2Object metrics2Dict) {
  d->metrics2 = CardTab::Create(257);
  PI::DictForAll(metrics2Dict, [&](PS2Object key, PS2Object value) {
    if (TypeOf(key) != nameType) PI::TypeCheck();
    ZChar code = GetZChar(d->fontType, d->encoding, key);
    if (TypeOf(value) != arrayType) PI::TypeCheck();
    if (Length(value) != 4) InvalidFont();
    auto *e = ZM::New<Metrics2EntryRep>();
    e->w1 = VEC{Number(PI::ArrayGet(value, 0)), Number(PI::ArrayGet(value, 1))};
    e->v = VEC{Number(PI::ArrayGet(value, 2)), Number(PI::ArrayGet(value, 3))};
    (void)CardTab::Store(d->metrics2, code, e);
  });
}

INT IntegerOr(PS2Object dict, const char *key, INT absent) {
  PS2Object o = PI::DictGetTextNoError(dict, Text(key));
  if (IsNil(o)) return absent;
  if (TypeOf(o) != integerType) PI::TypeCheck();
  return IntValue(o);
}

// Must run before the metric tables are built: GetZChar needs fontType and encoding to turn their
// glyph names into codes. FontType and Encoding are required; PaintType, StrokeWidth and CDevProc
// may be absent.
void BlessData(PS2Object fontDict, BuiltInData d) {
  PS2Object ft = PI::DictGetText(fontDict, PS2_KEY_TEXT("FontType"));
  if (TypeOf(ft) != integerType) PI::TypeCheck();
  d->fontType = IntValue(ft);
  PS2Object enc = PI::DictGetText(fontDict, PS2_KEY_TEXT("Encoding"));
  if (TypeOf(enc) != arrayType) PI::TypeCheck();
  if (Access(enc) < readOnly) PI::AccessCheck();
  d->encoding = enc;
  d->paintType = IntegerOr(fontDict, "PaintType", 0);
  PS2Object sw = PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("StrokeWidth"));
  d->strokeWidth = IsNil(sw) ? 0.0f : Number(sw);
  d->cDevProc = PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("CDevProc"));
}

}  // namespace

// Returns the font itself when the dictionary changes nothing about it, otherwise a PSBuiltIn font
// around it. made is written only in the second case, so the caller must give it a value
// beforehand. same may be NIL; if not, its tables must come from equal contents.
ImagerFont::Font DoMetrics(PS2Object fontDict, PS2Root root, ImagerFont::Font font, const BuiltInDataRep *same,
                           BuiltInData *made) {
  // FontMatrix is read here only so that a bad one raises its error; the matrix is not applied,
  // and the wrapper is made under the identity.
  PS2Object fm = PI::DictGetText(fontDict, PS2_KEY_TEXT("FontMatrix"));
  if (TypeOf(fm) != arrayType) PI::TypeCheck();
  if (Access(fm) < readOnly) PI::AccessCheck();
  if (Length(fm) == 6)
    for (CARD i = 0; i < 6; i++) (void)Number(PI::ArrayGet(fm, i));
  PS2Object metrics = PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("Metrics"));
  PS2Object metrics2 = PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("Metrics2"));
  // Only a dictionary counts; a Metrics or Metrics2 value of another type is treated as absent.
  bool hasMetrics = TypeOf(metrics) == dictType, hasMetrics2 = TypeOf(metrics2) == dictType;
  bool cdev = !IsNil(PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("CDevProc")));
  INT paintType = IntegerOr(fontDict, "PaintType", 0);
  ImagerTypeface::TypefaceClass k = font != nullptr ? font->typeface->class_ : nullptr;
  bool hasMask = k != nullptr && k->MakeCharMask != nullptr;
  bool useMask = hasMask && paintType != 1 && paintType != 2;
  bool useMap = k != nullptr && k->MapChar != nullptr;
  // PaintType alone forces a wrapper only if the font can make character masks, since those would
  // show it filled. PaintType 2 with MakeCharMask gives useMask false and hasMask true, so the
  // font is wrapped; PaintType 0 without metrics returns it unchanged. A NIL font also returns
  // here unless there are metrics to apply.
  if (!hasMetrics && !hasMetrics2 && !cdev && (useMask || !hasMask)) return font;
  if (font == nullptr) InvalidFont();
  auto *d = ZM::New<BuiltInDataRep>();
  d->root = root;
  d->font = font;
  d->fontType = 1;
  d->strokeWidth = 0.0f;
  BlessData(fontDict, d);
  // Tables made from equal contents are equal; one holding a malformed entry
  // (its objects) is made anew.
  if (hasMetrics) {
    if (same != nullptr && same->metrics != nullptr && !same->bogusMetrics) d->metrics = same->metrics;
    else ComputeAlternateMetrics(d, metrics);
  }
  if (hasMetrics2) {
    if (same != nullptr && same->metrics2 != nullptr) d->metrics2 = same->metrics2;
    else ComputeAlternateMetrics2(d, metrics2);
  }
  if (made != nullptr) *made = d;
  Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = BuiltInClass(useMask, useMap);
  t->data = d;
  t->created = 2147483647;
  return ImagerTypeface::MakeFont(t, IdentityTransformation());
}

}  // namespace PS2GraphicsTypeface
