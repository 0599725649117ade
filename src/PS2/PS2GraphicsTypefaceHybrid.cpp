// The "PSHybridined" typefaces: Type 1 fonts whose CharStrings dictionary
// holds procedures among its charstrings.  Charstring glyphs come from the
// base font (the Type 1 font or its PSBuiltIn wrapper); a procedure glyph
// runs as a Type 3 glyph does, with systemdict and the font dictionary on
// the dictionary stack and its Encoding index on the operand stack (the
// show path runs and caches it; this class learns its width and outline
// by running it in charpath mode).  Codes are those of the glyph names,
// found through a 64-bucket list built from the Encoding.

#include "PS2GraphicsTypefacePrivate.h"

#include "CharCodeConvert.h"
#include "Imager.h"
#include "ImagerFontWorks.h"
#include "ImagerTransformation.h"
#include "PS2FontPrivate.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"

namespace PS2GraphicsTypeface {

using namespace PS2Prelude;
using ImagerTypeface::Extents;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;
using PS2OperandHelpers::Text;

// The type test lets a typeface of any kind be asked. LookupZChar accepts the NIL answer and then
// finds no entry.
HybridData HybridDataOf(Typeface t) {
  return t != nullptr && t->data != nullptr && ZM::IsType<HybridDataRep>(t->data) ? static_cast<HybridData>(t->data)
                                                                                : nullptr;
}

namespace {

// ---- traces (debugHybrid, on the "StdOut" stream) ----
const char *KindOfValue(PS2Object v) {
  switch (TypeOf(v)) {
    case nameType: return "name";
    case operatorType: return "op";
    case operPlusType: return "op+";
    case arrayType: return "array";
    case stringType: return "string";
    default: return "??";
  }
}
// For the traces: "string" marks a charstring, "array" a procedure, and "none" a code without an
// entry.
const char *KindFromZCharList(ZCharEntryRep *e) { return e == nullptr ? "none" : KindOfValue(e->value); }

void PutObject(IO::STREAM out, PS2Object o) { PS2Plus::PutObj(out, o, PS2Plus::MakeLimits(1, 1, 32)); }

// label[FontName, kind<hi,lo>, index, element, base]: extra
void HybridDebug(IO::STREAM out, HybridData d, ZChar c, const char *label, ROPE extra) {
  // The lookup may build the list, so on first use the InitZCharList trace lines come out before
  // this one.
  ZCharEntryRep *e = LookupZChar(d, c);
  IO::PutF(out, Rope::FromCString("%g["), IO::rope(Rope::FromCString(label)));
  PutObject(out, PI::DictGetTextNoError(d->fontDict, PS2_KEY_TEXT("FontName")));
  // The code is printed as its high and low bytes: 0x0141 shows as <1,65>.
  IO::PutF(out, Rope::FromCString(", %g<%g"), IO::rope(Rope::FromCString(KindFromZCharList(e))), IO::card((c >> 8) & 0xFF));
  IO::PutF1(out, Rope::FromCString(",%g>"), IO::card(c & 0xFF));
  if (e != nullptr) {
    IO::PutF1(out, Rope::FromCString(", %g, "), IO::int_(e->index));
    PutObject(out, PI::ArrayGet(d->encoding, static_cast<CARD>(e->index)));
    if (e->base) IO::PutRope(out, Rope::FromCString(", base"));
  }
  IO::PutRope(out, Rope::FromCString("]"));
  if (extra != nullptr) {
    IO::PutRope(out, Rope::FromCString(": "));
    IO::PutRope(out, extra);
  }
  IO::PutRope(out, Rope::FromCString("\n"));
}

// label: text
void LocalDebug(IO::STREAM out, const char *label, ROPE text) {
  IO::PutF(out, Rope::FromCString("%g: %g\n"), IO::rope(Rope::FromCString(label)), IO::rope(text));
}

// [a, b, c, d, e, f]
void PutTransform(IO::STREAM out, Transformation t) {
  IO::PutFL(out, Rope::FromCString("[%g, %g, %g, %g, %g, %g]"),
            {IO::real(t->a), IO::real(t->b), IO::real(t->c), IO::real(t->d), IO::real(t->e), IO::real(t->f)});
}

ROPE VecText(VEC w) {
  return IO::PutFLR(Rope::FromCString("[%g,%g]"), {IO::real(w.x), IO::real(w.y)});
}

// The list, made once.  An Encoding index must fit the entry's 8 bits:
// indexes past 255 are left out.
void InitZCharList(HybridData d) {
  if (d->list != nullptr) return;
  auto *list = ZM::New<ZCharListRep>();
  CARD n = Length(d->encoding);
  // The cap also keeps each index inside the 256-element paths, widths and vertical tables.
  if (n > 256) n = 256;
  BOOL dummy = SwitchOn(Switch::dummyHybrid);
  IO::STREAM trace = TraceStream(Switch::debugHybrid);
  for (CARD i = 0; i < n; i++) {
    PS2Object r = PI::ArrayGet(d->encoding, i);
    Atom::ATOM name = nullptr;
    // An Encoding element may be a string or a name. Both become an atom for the code, and a
    // string is made into a name object for the CharStrings lookup. Elements of other types are
    // skipped.
    if (TypeOf(r) == stringType) name = PI::AtomFromString(r);
    else if (TypeOf(r) == nameType) name = PI::AtomFromName(r);
    if (name == nullptr) continue;
    PS2Object value = PI::DictGetNoError(d->charStrings, TypeOf(r) == nameType ? r : PI::NameFromString(d->root, r));
    // A name without a CharStrings value gets no entry, so the typeface reports that it does not
    // contain the glyph.
    if (IsNil(value)) continue;
    BOOL proc = TypeOf(value) == arrayType;
    // With this switch on, procedure glyphs are left out and behave like missing ones.
    if (proc && dummy) continue;
    auto *e = ZM::New<ZCharEntryRep>();
    e->code = CharCodeConvert::ZCharFromName(name);
    e->name = name;
    e->index = static_cast<INT>(i);
    e->base = !proc;
    e->value = value;
    ZCharEntryRep *&head = list->heads[e->code % kZCharBuckets];
    // New entries go to the front of the bucket, so when a name occurs twice in the Encoding the
    // later index is found first. If one name stands at 32 and 160, LookupZChar returns the entry
    // for 160, and that is the index its procedure receives.
    e->next = head;
    head = e;
    if (trace != nullptr) {
      IO::STREAM t = IO::ROS();
      IO::PutF1(t, Rope::FromCString("%g, "), IO::card(i));
      PutObject(t, r);
      IO::PutF(t, Rope::FromCString(", %g <%g"), IO::rope(Rope::FromCString(KindOfValue(value))),
               IO::card((e->code >> 8) & 0xFF));
      IO::PutF1(t, Rope::FromCString(",%g>"), IO::card(e->code & 0xFF));
      // LocalDebug is used here because HybridDebug calls LookupZChar, which would start this
      // function again while d->list is still NIL.
      LocalDebug(trace, "InitZCharList", IO::RopeFromROS(t, true));
    }
  }
  // Set last, so an error raised during the walk leaves the list NIL and the next lookup starts
  // over rather than using part of it.
  d->list = list;
}

Extents NotSetBox() { return Extents{NotSet(), NotSet(), NotSet(), NotSet()}; }

}  // namespace

ZCharEntryRep *LookupZChar(HybridData d, ZChar code) {
  // The bucket must be chosen as in InitZCharList, by code modulo 64: codes 65 and 129 share
  // bucket 1, so the full code is compared on the way down the chain.
  if (d == nullptr || code > 0xFFFF) return nullptr;
  InitZCharList(d);
  for (ZCharEntryRep *e = d->list->heads[code % kZCharBuckets]; e != nullptr; e = e->next)
    if (e->code == code) return e;
  return nullptr;
}

// One array among the values is enough to make the font a hybrid. With enableHybrid off the answer
// is false whatever the dictionary holds.
BOOL HasHybridStrings(PS2Object charStrings) {
  if (!SwitchOn(Switch::enableHybrid)) return false;
  BOOL found = false;
  PI::DictForAll(charStrings, [&](PS2Object, PS2Object value) {
    if (TypeOf(value) == arrayType) found = true;
  });
  return found;
}

namespace {

// The glyph procedure of a procedure entry run for its width and outline:
// the outline comes back in character space.  Both are kept, so that the
// procedure runs once whatever sizes the glyph is shown at.
struct GlyphPathRep {
  // May be NIL, in which case MapGlyphPath draws nothing.
  PS2Graphics::Path path;
  // NIL means that the points need no conversion.
  Transformation toGlyph;  // from the path's coordinates to character space
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.GlyphPathRep";
};

// Runs the procedure at most once to completion for each Encoding index and keeps the result in
// d->paths. The run also lets the width and vertical metrics be recorded in d->metrics, which is
// why HEscapement and HVertical call it and ignore the path. wantPath affects only the trace; the
// outline is collected either way.
GlyphPathRep *BuildGlyph(HybridData d, ZCharEntryRep *e, BOOL wantPath) {
  REF &kept = d->paths[e->index & 0xFF];
  if (kept != nullptr) return static_cast<GlyphPathRep *>(kept);
  IO::STREAM trace = TraceStream(Switch::debugHybrid);
  if (trace != nullptr) HybridDebug(trace, d, e->code, "HybridBuildGlyph", wantPath ? Rope::FromCString("needPath") : nullptr);
  auto *g = ZM::New<GlyphPathRep>();
  g->path = PS2GraphicsRaster::RunGlyphForPath(
      d->root, e->code, true, [&] {
        PS2Root root = d->root;
        // The font dictionary goes on top of systemdict so that its own definitions are found
        // first. The procedure takes the index from the operand stack, and the two End calls match
        // the two Begin calls.
        PI::Begin(root, root->systemDict);
        PI::Begin(root, d->fontDict);
        PI::PushInt(root, e->index);
        PI::Execute(root, e->value, false);
        PI::End(root);
        PI::End(root);
      },
      &g->toGlyph);
  if (trace != nullptr && wantPath) ShowPath(trace, g->path);
  // Stored only after the run has returned, so a procedure that raised an error leaves no entry
  // and is run again at the next request.
  kept = g;
  return g;
}

// Gives the not-set pair when no width is recorded, which callers can tell apart from a recorded
// width of (0, 0).
VEC ProbeWidth(HybridData d, ZCharEntryRep *e) {
  const VEC *w = HybridProbeMetrics1(d, e->index & 0xFF);
  return w != nullptr ? *w : NoEscape();
}

BOOL HContains(Typeface t, ZChar c) { return LookupZChar(HybridDataOf(t), c) != nullptr; }

// Gives the codes in ascending order although the buckets are not sorted: each call scans the
// whole list for the smallest code above c. With codes 65, 66 and 97, nullChar leads to 65, 66
// leads to 97, and 97 leads to nullChar, which ends the walk. A code entered twice is visited once
// because the comparison is strict.
ZChar HNextChar(Typeface t, ZChar c) {
  HybridData d = HybridDataOf(t);
  // Needed here because the loop reads d->list directly instead of going through LookupZChar.
  InitZCharList(d);
  ZChar best = ImagerTypeface::nullChar;
  for (INT b = 0; b < kZCharBuckets; b++)
    for (ZCharEntryRep *e = d->list->heads[b]; e != nullptr; e = e->next)
      if ((c == ImagerTypeface::nullChar || e->code > c) && (best == ImagerTypeface::nullChar || e->code < best))
        best = e->code;
  return best;
}

VEC HEscapement(Typeface t, ZChar c) {
  HybridData d = HybridDataOf(t);
  ZCharEntryRep *e = LookupZChar(d, c);
  if (e == nullptr) return VEC{0, 0};
  if (e->base) return ImagerFont::Escapement(d->base, c);
  VEC w = ProbeWidth(d, e);
  // The width may already be known from showing the glyph, and then nothing is run. The test on
  // paths stops a procedure that ran without setting a width from being run at each query.
  if (IsNotSet(w) && d->paths[e->index & 0xFF] == nullptr) {
    (void)BuildGlyph(d, e, false);
    w = ProbeWidth(d, e);
  }
  // Callers get an ordinary zero width, not the not-set pattern, when the procedure gave none.
  if (IsNotSet(w)) w = VEC{0, 0};
  if (IO::STREAM trace = TraceStream(Switch::debugHybrid)) HybridDebug(trace, d, c, "PSHybridEscapement", VecText(w));
  return w;
}

BOOL HAmplified(Typeface, ZChar) { return false; }
ImagerTypeface::CorrectionType HCorrection(Typeface, ZChar) { return ImagerTypeface::CorrectionType::none; }

// A procedure glyph answers with the FontBBox of the whole font, so asking for its box never runs
// PostScript. A code without an entry gives a box that is not set.
Extents HBoundingBox(Typeface t, ZChar c) {
  HybridData d = HybridDataOf(t);
  ZCharEntryRep *e = LookupZChar(d, c);
  if (e == nullptr) return NotSetBox();
  return e->base ? ImagerFont::BoundingBox(d->base, c) : d->extents;
}
Extents HFontBoundingBox(Typeface t) { return HybridDataOf(t)->extents; }
ZChar HLigature(Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
VEC HKern(Typeface, ZChar, ZChar) { return VEC{0, 0}; }

// The outline of a procedure glyph to the caller's procedures, through m.
void MapGlyphPath(GlyphPathRep *g, Transformation m, ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                  ImagerPath::CurveToProc curveTo) {
  if (g == nullptr || g->path == nullptr) return;
  // toGlyph comes first, taking the point to character space, and m then takes it to the caller's
  // space. If toGlyph gives (500, 0) and m scales by 0.01, the caller receives (5, 0).
  auto at = [&](VEC p) {
    if (g->toGlyph != nullptr) p = IT::Transform(g->toGlyph, p);
    return m != nullptr ? IT::Transform(m, p) : p;
  };
  PS2GraphicsState::MapPath(
      g->path, [&](VEC p) { moveTo(at(p)); }, [&](VEC p) { lineTo(at(p)); },
      [&](VEC p1, VEC p2, VEC p3) { curveTo(at(p1), at(p2), at(p3)); }, nullptr);
}

void HMask(Typeface t, ZChar c, Imager::Context context) {
  HybridData d = HybridDataOf(t);
  ZCharEntryRep *e = LookupZChar(d, c);
  if (IO::STREAM trace = TraceStream(Switch::debugHybrid)) HybridDebug(trace, d, c, "PSHybridMask", nullptr);
  DebugMaskChar(t, c, context, "PSHybridMask", nullptr, 0);
  if (e == nullptr) return;
  if (e->base) {
    // Drawing through the base font keeps the metric shift and stroking of a PSBuiltIn wrapper
    // when the base is one.
    ImagerFontWorks::MaskChar(d->base, c, context);
    return;
  }
  // The procedure runs before MaskFill is entered, so the path callback only replays a finished
  // outline. The matrix passed on is NIL because the context is already in character space.
  GlyphPathRep *path = BuildGlyph(d, e, true);
  Imager::MaskFill(
      context,
      [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo,
          ImagerPath::ConicToProc, ImagerPath::ArcToProc) { MapGlyphPath(path, nullptr, moveTo, lineTo, curveTo); },
      false);
}

BOOL HMapChar(ImagerFont::Font font, ZChar c, ImagerMaskCache::Parameters parameters, ImagerPath::MoveToProc moveTo,
              ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo, ImagerPath::ArcToProc arcTo,
              ImagerPath::ConicToProc conicTo) {
  HybridData d = HybridDataOf(font->typeface);
  ZCharEntryRep *e = LookupZChar(d, c);
  IO::STREAM trace = TraceStream(Switch::debugHybrid);
  if (trace != nullptr) HybridDebug(trace, d, c, "PSHybridMapChar", nullptr);
  if (e == nullptr) return false;
  if (!e->base) {
    // The kept outline is in character space, so only the font's charToClient is left to apply,
    // and one run serves each size.
    MapGlyphPath(BuildGlyph(d, e, true), font->charToClient, moveTo, lineTo, curveTo);
    return true;
  }
  // The base font's matrix applies first and the hybrid font's second, so the base typeface can be
  // used directly under the combined matrix.
  Transformation m = IT::Concat(d->base->charToClient, font->charToClient);
  if (trace != nullptr) {
    const char *labels[3] = {"  base: ", "  font: ", "  both: "};
    Transformation ts[3] = {d->base->charToClient, font->charToClient, m};
    for (INT i = 0; i < 3; i++) {
      IO::PutRope(trace, Rope::FromCString(labels[i]));
      PutTransform(trace, ts[i]);
      IO::PutRope(trace, Rope::FromCString("\n"));
    }
    VEC w = ProbeWidth(d, e);
    LocalDebug(trace, "  width", IsNotSet(w) ? Rope::FromCString("NIL") : VecText(w));
    const SharedMetrics2 *m2 = ProbeVertical(d->metrics, e->index & 0xFF);
    LocalDebug(trace, "  vertical", m2 == nullptr ? Rope::FromCString("NIL")
                                                  : Rope::Concat(VecText(m2->w1), VecText(m2->v)));
  }
  ImagerFont::Font f = ImagerTypeface::MakeFont(d->base->typeface, m);
  // For a PSBuiltIn base, FontWithMetrics adds the glyph's metric delta and steps down to the
  // wrapped typeface. For a plain Type 1 base it returns f unchanged.
  return ImagerFontWorks::MapChar(FontWithMetrics(f, c), c, parameters, moveTo, lineTo, curveTo, arcTo, conicTo);
}

// Vertical metrics: a base glyph's from the base typeface's class; a
// procedure glyph's as its setcachedevice2 recorded them (Vector runs it
// first when it has not run; Escapement1 does not).
VEC HVertical(Typeface t, ZChar c, BOOL escapement1) {
  HybridData d = HybridDataOf(t);
  ZCharEntryRep *e = LookupZChar(d, c);
  if (e == nullptr) return NoEscape();
  if (!e->base) {
    // A known width shows that the procedure has already run, perhaps while being shown, so its
    // vertical metrics are recorded if it gave any. Only when there is neither a width nor a kept
    // path is it run here.
    if (!escapement1 && IsNotSet(ProbeWidth(d, e)) && d->paths[e->index & 0xFF] == nullptr) (void)BuildGlyph(d, e, false);
    const SharedMetrics2 *m = ProbeVertical(d->metrics, e->index & 0xFF);
    return m == nullptr ? NoEscape() : escapement1 ? m->w1 : m->v;
  }
  // Charstring glyphs pass the question to the base typeface's own class, so Metrics2 and CDevProc
  // of a PSBuiltIn base still count. A class without such a procedure gives the not-set pair.
  VectorProc p = ClassVectorProc(d->base->typeface, escapement1);
  return p != nullptr ? p(d->base->typeface, c) : NoEscape();
}
VEC HEscapement1(Typeface t, ZChar c) { return HVertical(t, c, true); }
VEC HVector(Typeface t, ZChar c) { return HVertical(t, c, false); }

}  // namespace

// Ligatures and kerning are answered with nothing: HLigature also serves as NextKern, since its
// nullChar ends that enumeration as well. The vertical procedures go on the property list, as for
// the PSBuiltIn class.
ImagerTypeface::TypefaceClass InitPSHybridClass() {
  auto k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("PSHybridined"));
  k->Contains = &HContains;
  k->NextChar = &HNextChar;
  k->Escapement = &HEscapement;
  k->Amplified = &HAmplified;
  k->Correction = &HCorrection;
  k->BoundingBox = &HBoundingBox;
  k->FontBoundingBox = &HFontBoundingBox;
  k->Ligature = &HLigature;
  k->NextLigature = &HLigature;
  k->Kern = &HKern;
  k->NextKern = &HLigature;
  k->Mask = &HMask;
  k->MapChar = &HMapChar;
  k->propList = VerticalEscapement(&HEscapement1, &HVector);
  return k;
}

// Puts a hybrid typeface over base, which should already carry any metrics wrapper, because
// charstring glyphs are answered by it alone. Only the Encoding and FontBBox are read here; the
// glyph list waits for the first lookup, and no glyph procedure is run.
ImagerFont::Font Hybridize(PS2Root root, ImagerFont::Font base, Transformation fm, PS2Object fontDict,
                           PS2Object charStrings) {
  PS2Object encoding = ReadableArray(PS2FontPrivate::Validate(fontDict, "Encoding"));
  auto *d = ZM::New<HybridDataRep>();
  d->root = root;
  d->base = base;
  d->fontDict = fontDict;
  d->fontMatrix = fm;
  d->encoding = encoding;
  d->charStrings = charStrings;
  // FontBBox is in glyph space, which is this typeface's character space.
  d->extents = ExtentsFromFontBBox(fontDict);
  Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = HybridClass();
  t->data = d;
  t->created = 2147483647;
  // The font is made under the identity, so its client space is character space; fm is only stored
  // in the data.
  return ImagerTypeface::MakeFont(t, IdentityTransformation());
}

}  // namespace PS2GraphicsTypeface
