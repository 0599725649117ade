// ICF Kanji fonts for level 1 jobs: icffontcreate composes one FontType 73
// font out of several ICF Imager fonts, addressed through the 256 names of
// the J standard encoding (c00 .. cFF, the codes 0x0200 .. 0x02FF); its
// "PSICFFont" typeface passes every request for a code on to the component
// character that a map entry or one run of the mapping procedure chose.
// jconvert turns a JIS, Shift-JIS or EUC code into the fonts' VELT code.

#include <array>
#include <algorithm>
#include <cstring>
#include <string>

#include <gc.h>

#include "Atom.h"
#include "BasicTime.h"
#include "CardTab.h"
#include "CharCodeConvert.h"
#include "FontDictValues.h"
#include "ICFComposite.h"
#include "ImagerError.h"
#include "ImagerFont.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"
#include "PSDebug.h"
#include "PSFont.h"
#include "PSGraphicsTypeface.h"
#include "PSICFFont.h"
#include "PSInternalErrors.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "ZMDeclare.h"

namespace PSICFFont {

using namespace PSPrelude;
using ImagerTransformation::Transformation;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

namespace {

[[noreturn]] void InvalidFont() { PSInternalErrors::CommonError(invalidfont); }
ROPE R(const char *s) { return Rope::FromCString(s); }
Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }

using ICFComposite::kFirst;
using ICFComposite::kLast;

using ICFCharRef = ICFComposite::Char;
using ICFComposite::MapRep;
using Metrics2EntryRep = ICFComposite::VerticalRep;

struct PSICFTypefaceDataRep {
  Root root;       // runs proc
  PSObject proc;   // the mapping procedure; null: none
  MapRep *map;     // NIL until a map entry or the procedure fills one
  CardTab::Ref metrics;
  INT count;
  Typeface *typefaces;  // count of them, collected
  PSObject encoding;    // JStandardEncoding of the creating instance's userdict
  static constexpr const char *kTypeString = "PSICFFont.PSICFTypefaceDataRep";
};
using PSICFTypefaceData = PSICFTypefaceDataRep *;

ICFComposite::State st;

PSICFTypefaceData DataOf(Typeface t) {
  return t != nullptr && t->data != nullptr && ZM::IsType<PSICFTypefaceDataRep>(t->data)
             ? static_cast<PSICFTypefaceData>(t->data)
             : nullptr;
}

// How a J code's component character is asked of the mapping procedure:
// the code's byte pushed, the procedure run, its component code and index
// (on top) popped.  A null procedure is none.
struct Level {
  [[noreturn]] static void InvalidFont() { PSICFFont::InvalidFont(); }
  static bool Run(Root root, PSObject proc, CARD byte, INT *code, INT *index) {
    if (IsNil(proc) || TypeOf(proc) == nullType) return false;
    PI::PushInt(root, static_cast<INT>(byte));
    PI::Execute(root, proc, false);
    *code = PI::PopInt(root);
    *index = PI::PopInt(root);
    return true;
  }
  static ZChar Code(INT c) { return static_cast<ZChar>(c); }
};

ICFCharRef GetICFZChar(Typeface t, ZChar code) { return ICFComposite::CharOf<Level>(DataOf(t), code); }

CardTab::Ref MetricsOf(Typeface t) {
  PSICFTypefaceData d = DataOf(t);
  return d != nullptr ? d->metrics : nullptr;
}
using ICFClass = ICFComposite::Class<&GetICFZChar, &MetricsOf>;

// ---- operands ----

// The characters of a name or string operand; typecheck for anything else.
std::string TextOf(PSObject o) {
  ROPE r = nullptr;
  if (TypeOf(o) == nameType) r = PI::RopeFromName(o);
  else if (TypeOf(o) == stringType) r = PI::RopeFromString(o);
  else PI::TypeCheck();
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// [a [b ...]] with an inner array of innerLength elements: invalidfont for
// another shape.
void Pair(PSObject e, CARD innerLength, PSObject &first, PSObject &inner) {
  PSObject outer = PI::ArrayFromObject(e, readOnly);
  if (Length(outer) != 2) InvalidFont();
  first = PI::ArrayGet(outer, 0);
  inner = PI::ArrayFromObject(PI::ArrayGet(outer, 1), readOnly);
  if (Length(inner) != innerLength) InvalidFont();
}

INT ByteIndex(PSObject o) {
  INT j = PI::IntFromObject(o);
  if (j < 0 || j > 255) InvalidFont();
  return j;
}

// The component's Imager font by its full name, without substitution.
Typeface FindComponent(ROPE name) {
  ImagerFont::Font font = nullptr;
  bool uncaught = false;
  ZM::Catch([&] { font = ImagerFont::Find(name, 0); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error))
                return e->code == ImagerError::ErrorCode::fontNotFound ? ZM::UnwindWith(0) : ZM::Reject();
              if (r.signal == ZM_Uncaught) {
                uncaught = true;
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
  // The note on the error spy; its signal is resumed at once (nothing
  // above an operator resumes it).
  if (uncaught)
    (void)ZM::Catch([&] { PSDebug::GlobalErrorNote(R("UNCAUGHT in finding icffile"), 0); },
                    [](const ZM::Raised &r) { return r.Is(PSDebug::GlobalError) ? ZM::Resume() : ZM::Reject(); });
  if (font == nullptr) PSInternalErrors::CommonError(undefinedfilename);
  return ImagerTypeface::TypefaceFromFont(font);
}

PSICFTypefaceData CreateData(Root root, const std::string &prefix, PSObject fontNames, PSObject mapArray,
                             PSObject metricsArray, PSObject proc) {
  CARD n = Length(fontNames);
  if (n == 0) InvalidFont();
  PSICFTypefaceData d = ZM::New<PSICFTypefaceDataRep>();
  d->root = root;
  d->proc = proc;
  d->count = static_cast<INT>(n);
  d->typefaces = static_cast<Typeface *>(GC_MALLOC(sizeof(Typeface) * n));
  for (CARD i = 0; i < n; i++)
    d->typefaces[i] = FindComponent(R((prefix + TextOf(PI::ArrayGet(fontNames, i))).c_str()));
  if (Length(mapArray) > 0) {
    d->map = ZM::New<MapRep>();
    PI::ArrayForAll(mapArray, [&](PSObject e) {
      PSObject first, inner;
      Pair(e, 2, first, inner);
      INT j = ByteIndex(first);
      INT code = PI::IntFromObject(PI::ArrayGet(inner, 0));
      INT k = PI::IntFromObject(PI::ArrayGet(inner, 1));
      if (k < 0 || k >= d->count) InvalidFont();
      d->map->chars[j] = ICFComposite::NewChar(d->typefaces[k], static_cast<ZChar>(code));
    });
  }
  if (Length(metricsArray) > 0) {
    d->metrics = CardTab::Create(17);
    PI::ArrayForAll(metricsArray, [&](PSObject e) {
      PSObject first, inner;
      Pair(e, 4, first, inner);
      INT j = ByteIndex(first);
      Metrics2EntryRep *m = ZM::New<Metrics2EntryRep>();
      m->w1 = IT::TransformVec(st.milli, VEC{PI::RealFromObject(PI::ArrayGet(inner, 0)),
                                             PI::RealFromObject(PI::ArrayGet(inner, 1))});
      m->v = IT::TransformVec(st.milli, VEC{PI::RealFromObject(PI::ArrayGet(inner, 2)),
                                            PI::RealFromObject(PI::ArrayGet(inner, 3))});
      (void)CardTab::Store(d->metrics, CharCodeConvert::ZCharFromName(st.names[j]), m);
    });
  }
  return d;
}

PSObject JStandardEncoding(Root root) {
  return PI::ArrayFromObject(PI::DictGetText(root->userDict, T("JStandardEncoding")), readOnly);
}

PSObject StringOf(Root root, const char *s) { return PI::StringCreateFromChars(root, s, std::strlen(s)); }

PSObject FontInfoOfPSICF(Root root, PSObject) {
  PSObject dict = PI::DictCreate(root, 10);
  PSDebug::NoteEvent(R("lazy eval"), R("FontInfoOfPSICF"));
  PI::DictPutText(root, dict, T("version"), StringOf(root, "1.0"));
  PI::DictPutText(root, dict, T("Notice"), StringOf(root, "ICF Kanji outline font"));
  PI::DictPutText(root, dict, T("FullName"), StringOf(root, ""));
  PI::DictPutText(root, dict, T("FamilyName"), StringOf(root, ""));
  PI::DictPutText(root, dict, T("Weight"), StringOf(root, ""));
  PI::DictPutText(root, dict, T("ItalicAngle"), PI::ObjectFromReal(0.0f));
  PI::DictPutText(root, dict, T("isFixedPitch"), PI::ObjectFromBool(true));
  PI::DictPutText(root, dict, T("UnderlinePosition"), PI::ObjectFromReal(0.0f));
  PI::DictPutText(root, dict, T("UnderlineThickness"), PI::ObjectFromReal(0.0f));
  return dict;
}

PSObject CharStringsOfPSICF(Root root, PSObject) {
  PSObject dict = PI::DictCreate(root, 256);
  PSDebug::NoteEvent(R("lazy eval"), R("CharStringsOfPSICF"));
  for (INT i = 0; i < 256; i++) {
    ROPE p = Atom::GetPName(st.names[i]);
    char name[4] = {Rope::Fetch(p, 0), Rope::Fetch(p, 1), Rope::Fetch(p, 2), 0};
    PI::DictPut(root, dict, PI::NameFromChars(root, name, 3), PI::ObjectFromInt(static_cast<INT>(kFirst) + i));
  }
  return dict;
}

template <size_t N>
PSObject RealArray(Root root, const std::array<REAL, N> &v) {
  PSObject a = PI::ArrayCreate(root, N);
  for (CARD i = 0; i < N; i++) PI::ArrayPut(root, a, i, PI::ObjectFromReal(v[i]));
  return a;
}

// The font dictionary of an ICF font: built when a program first looks
// into the font, FontInfo and CharStrings only when it looks into them.
// The encoding is the one icffontcreate took from its instance's userdict
// (the dictionary is built on the similar instance).
PSObject ICFFontDictFromImagerFont(Root root, PSObject fontName, ImagerFont::Font font) {
  PSICFTypefaceData d = DataOf(font->typeface);
  if (d == nullptr) PSInternalErrors::CommonError(invalidfont);
  PSObject encoding = d->encoding;
  PSObject dict = PI::DictCreate(root, 13);
  PSObject priv = PI::DictCreate(root, 1);
  Transformation fontMatrix = IT::Concat(st.milli, font->charToClient);
  PI::DictPutText(root, dict, T("FontType"), PI::ObjectFromInt(73));
  PI::DictPutText(root, dict, T("PaintType"), PI::ObjectFromInt(0));
  PI::DictPutText(root, dict, T("UniqueID"),
                  PI::ObjectFromInt(static_cast<INT>(static_cast<CARD>(font->typeface->created) & 0xFFFFFFu)));
  PI::DictPutText(root, dict, T("Encoding"), encoding);
  PI::DictPutText(root, dict, T("FontName"), fontName);
  PI::DictPutText(root, dict, T("FontInfo"), PSFont::CreateLazyDict(root, &FontInfoOfPSICF, nullObject));
  PI::DictPutText(root, dict, T("CharStrings"), PSFont::CreateLazyDict(root, &CharStringsOfPSICF, nullObject));
  // FontBBox: the font's extents in its client space, as the 1000-unit
  // character space of the dictionary.
  PI::DictPutText(root, dict, T("FontBBox"), PI::CvX(RealArray(root, FontDictValues::BBox(font, fontMatrix))));
  PI::DictPutText(root, dict, T("FontMatrix"), RealArray(root, FontDictValues::Matrix(fontMatrix)));
  PI::DictPutText(root, priv, T("FID"), PSFont::NewFont(0, encoding, ImagerFont::Modify(font, IT::Invert(fontMatrix))));
  PI::DictPutText(root, dict, T("Private"), priv);
  return dict;
}

// prefix fontName metricsArray mapArray proc fontNames icffontcreate font
void IcffontcreateOp(Root root) {
  PSObject fontNames = PI::PopArray(root, readOnly);
  PSObject proc = PI::CvX(PI::Pop(root));
  PSObject mapArray = PI::PopArray(root, readOnly);
  PSObject metricsArray = PI::PopArray(root, readOnly);
  std::string fontName = TextOf(PI::Pop(root));
  std::string prefix = TextOf(PI::Pop(root));
  PSICFTypefaceData d = CreateData(root, prefix, fontNames, mapArray, metricsArray, proc);
  ImagerFont::Font font = st.NewFont(d, R(fontName.c_str()), static_cast<INT>(BasicTime::Now()));
  d->encoding = JStandardEncoding(root);
  PSObject fid = PSFont::NewFont(0, d->encoding, font);
  PSObject name = PI::StringCreateFromChars(root, fontName.data(), static_cast<CARD>(fontName.size()));
  PI::Push(root, PSFont::CreateLazyBaseFont(root, name, &ICFFontDictFromImagerFont, fid, 73, 0));
}

// low high kind jconvert 0 code
void JconvertOp(Root root) {
  std::string kind = TextOf(PI::Pop(root));
  INT high = PI::PopInt(root);
  INT low = PI::PopInt(root);
  CARD c = 0;
  if (!ICFComposite::JConvert(kind, high, low, c)) PI::RangeCheck();
  PI::PushInt(root, 0);
  PI::PushInt(root, static_cast<INT>(c));
}

void Initialize(Root root) {
  PI::RegisterOperator(root, T("icffontcreate"), ZM::ProcOf<&IcffontcreateOp>());
  PI::RegisterOperator(root, T("jconvert"), ZM::ProcOf<&JconvertOp>());
}

void Start() {
  if (!st.Start<ICFClass>(&PSGraphicsTypeface::VerticalEscapement)) ZM::Raise(PSTypes::InternalError);
  PI::NoteInitialization(ZM::ProcOf<&Initialize>());
}
ZM::LazyStart start{&Start};

}  // namespace

Atom::ATOM JStandardName(INT i) {
  start.Ensure();
  return i >= 0 && i < 256 ? st.names[i] : nullptr;
}

}  // namespace PSICFFont

extern "C" void ZM_install_PSICFFontImpl() { ZM::DeclareProgram("PSICFFontImpl", {"PSICFFont"}); }
extern "C" void ZM_run_PSICFFontImpl() { PSICFFont::start.Ensure(); }
