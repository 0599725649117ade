// ICF fonts as PostScript fonts: icffontcreate makes a lazy FontType 73
// font whose 256 bytes map, through a character map or a PostScript
// procedure (run at most once per byte), to characters of several ICF
// typefaces; its "PSICFFont" typeface passes every request on to them.
// jconvert turns a JIS, Shift-JIS or EUC cell of a row into a VELT code for
// such procedures.  ICF files are found only when the font is first used,
// under plain names below the font root.

#include <string>

#include <gc.h>

#include "Atom.h"
#include "BasicTime.h"
#include "CardTab.h"
#include "CharCodeConvert.h"
#include "ICFComposite.h"
#include "ImagerError.h"
#include "ImagerFont.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"
#include "PS2Debug.h"
#include "PS2FontPrivate.h"
#include "PS2GraphicsTypeface.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2ICFFont {

using namespace PS2Prelude;
using ImagerTransformation::Transformation;
using ImagerTypeface::Extents;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;
using PS2OperandHelpers::Text;

namespace {

// Operands pass through three stages. IcffontcreateOp checks their outer types and keeps them in a
// CreateRep, which a lazy font carries as a WORD; IcffontReduce turns that into a DataRep, an
// Imager font, a FID and a FontMatrix; ICFReduce reads the last two back and builds the
// dictionary. When glyphs are wanted, GetICFZChar goes from a code to a component's character
// through the DataRep's map or its procedure. Start has to fill st first, because the matrix, the
// glyph names and the font maker all come from it.
[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }
ROPE R(const char *s) { return Rope::FromCString(s); }

using ICFChar = ICFComposite::Char;
using ICFComposite::VerticalRep;
struct DataRep {
  PS2Root root;
  PS2Object proc;
  // Indexed by the bare byte, 0 to 255, and allocated during creation only when the character map
  // has entries.
  ICFComposite::MapRep *map;
  // Keyed by the full code, unlike map: the metrics of byte 65 are stored under 512 + 65 = 577.
  CardTab::Ref metrics;
  INT count;
  // Holds count entries in the order of fontFiles; a component index from the character map or the
  // procedure selects one of them.
  Typeface *typefaces;
  static constexpr const char *kTypeString = "PS2ICFFont.DataRep";
};
using Data = DataRep *;

// What icffontcreate was given, kept for the first reduction.
struct CreateRep {
  // The context that ran icffontcreate. Its userDict supplies JStandardEncoding even if another
  // context triggers the reduction.
  PS2Root root;
  PS2Object fontName, prefix, fontFiles, proc, charMap, metrics;
  static constexpr const char *kTypeString = "PS2ICFFont.CreateRep";
};

ICFComposite::State st;

std::string TextOf(PS2Object o) {
  if (TypeOf(o) == nameType) {
    ROPE r = PI::RopeFromName(o);
    std::string s;
    // Copied by length, so a NUL inside a name survives to be refused by PlainFontName instead of
    // cutting the name short.
    for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
    return s;
  }
  return PS2OperandHelpers::Chars(o);
}

Data DataOf(Typeface t) {
  // The type test comes before the cast, so a typeface carrying other data gives null rather than
  // a misread DataRep.
  return t != nullptr && t->data != nullptr && ZM::IsType<DataRep>(t->data) ? static_cast<Data>(t->data) : nullptr;
}

// The procedure answers the component's code (16 bits of it count) and, on
// top, the component's index, for the byte of a code (512 + byte).
struct Level {
  [[noreturn]] static void InvalidFont() { Fail(invalidfont); }
  static bool Run(PS2Root root, PS2Object proc, CARD byte, INT *code, INT *index) {
    // Without a procedure nothing is pushed or executed, and code and index stay unset; callers
    // must look at the result first.
    if (IsNil(proc)) return false;
    PI::PushInt(root, static_cast<INT>(byte));
    PI::Execute(root, proc, false);
    *code = PI::PopInt(root);
    *index = PI::PopInt(root);
    return true;
  }
  // The same 16-bit cut is applied to character map entries, so both sources agree: 65536 + 9250
  // becomes 9250.
  static ZChar Code(INT c) { return static_cast<ZChar>(c) & 0xFFFF; }
};

ICFChar GetICFZChar(Typeface t, ZChar code) { return ICFComposite::CharOf<Level>(DataOf(t), code); }

CardTab::Ref MetricsOf(Typeface t) {
  Data d = DataOf(t);
  return d != nullptr ? d->metrics : nullptr;
}
using ICFClass = ICFComposite::Class<&GetICFZChar, &MetricsOf>;

PS2Object ReadableArray(PS2Object o) {
  // Type goes before access: a non-array ends in typecheck, and only an array can reach the access
  // error.
  if (TypeOf(o) != arrayType) PI::TypeCheck();
  if (Access(o) < readOnly) PI::AccessCheck();
  return o;
}
INT IntOf(PS2Object o) {
  // Reals are not converted: 65.0 as a byte is a typecheck, whereas NumberOf takes either kind for
  // metrics.
  if (TypeOf(o) != integerType) PI::TypeCheck();
  return IntValue(o);
}
REAL NumberOf(PS2Object o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) == realType) return RealValue(o);
  PI::TypeCheck();
}
// [a [b c]]: the pair's parts, invalidfont for another shape.
void Pair(PS2Object e, CARD innerLength, PS2Object &first, PS2Object &inner) {
  ReadableArray(e);
  if (Length(e) != 2) Fail(invalidfont);
  first = PI::ArrayGet(e, 0);
  inner = ReadableArray(PI::ArrayGet(e, 1));
  // innerLength is 2 for the character map and 4 for metrics. [65 [1]] in the map ends here with
  // invalidfont, while [65 1] has already failed with typecheck because its second part is no
  // array.
  if (Length(inner) != innerLength) Fail(invalidfont);
}

// An ICF font name from the operands must be a plain relative name below
// the font root: no empty, "." or ".." component, no NUL or backslash.
bool PlainFontName(const std::string &s) {
  if (s.empty() || s.size() >= 256 || s[0] == '/') return false;
  size_t start = 0;
  // The test is <= so that a trailing slash is caught: after "kanji" in "kanji/", start is 6,
  // equal to the size, and the empty last part is refused.
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  for (char c : s)
    if (c == '\0' || c == '\\') return false;
  return true;
}

Typeface FindICF(const std::string &name) {
  // Checked on the joined prefix and file name, before any lookup, so a ".." in either operand is
  // seen.
  if (!PlainFontName(name)) Fail(undefinedfilename);
  ImagerFont::Font font = nullptr;
  ZM::Catch([&] { font = ImagerFont::Find(R(name.c_str()), 0); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              // Only fontNotFound is absorbed, leaving font null for the undefinedfilename below;
              // other errors travel on unchanged.
              if (e != nullptr && e->code == ImagerError::ErrorCode::fontNotFound) return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  if (font == nullptr) Fail(undefinedfilename);
  return font->typeface;
}

Data CreatePSICFTypefaceData(const std::string &prefix, PS2Object fontFiles, PS2Object charMap, PS2Object metrics,
                             PS2Object proc, PS2Root root) {
  CARD n = Length(fontFiles);
  // Without a component no index could be valid, so an empty file list is refused before anything
  // is allocated.
  if (n == 0) Fail(invalidfont);
  auto *d = ZM::New<DataRep>();
  d->root = root;
  d->proc = proc;
  d->count = static_cast<INT>(n);
  // Collected and scanned: it holds the typefaces.
  d->typefaces = static_cast<Typeface *>(GC_MALLOC(sizeof(Typeface) * n));
  for (CARD i = 0; i < n; i++) {
    PS2Object e = PI::ArrayGet(fontFiles, i);
    if (TypeOf(e) != nameType && TypeOf(e) != stringType) PI::TypeCheck();
    // Prefix and name are joined with nothing between them: "Test/ICF/" and "kanji" give
    // "Test/ICF/kanji", so the prefix must bring its own slash. The loop must finish before the
    // map is read, whose entries point to these typefaces.
    d->typefaces[i] = FindICF(prefix + TextOf(e));
  }
  if (Length(charMap) > 0) {
    d->map = ZM::New<ICFComposite::MapRep>();
    for (CARD i = 0, m = Length(charMap); i < m; i++) {
      PS2Object byteObj, inner;
      Pair(PI::ArrayGet(charMap, i), 2, byteObj, inner);
      INT byte = IntOf(byteObj), code = IntOf(PI::ArrayGet(inner, 0)), font = IntOf(PI::ArrayGet(inner, 1));
      // With one file only font 0 passes: [65 [9250 0]] is accepted, [65 [1 5]] is invalidfont.
      // The byte is checked too, since it indexes chars directly.
      if (byte < 0 || byte > 255 || font < 0 || font >= d->count) Fail(invalidfont);
      // A byte listed twice keeps its last entry.
      d->map->chars[byte] = ICFComposite::NewChar(d->typefaces[font], static_cast<ZChar>(code) & 0xFFFF);
    }
  }
  if (Length(metrics) > 0) {
    d->metrics = CardTab::Create(static_cast<INT>(Length(metrics)));
    for (CARD i = 0, m = Length(metrics); i < m; i++) {
      PS2Object byteObj, inner;
      Pair(PI::ArrayGet(metrics, i), 4, byteObj, inner);
      INT byte = IntOf(byteObj);
      if (byte < 0 || byte > 255) Fail(invalidfont);
      auto *v = ZM::New<VerticalRep>();
      // The four numbers are w1x w1y vx vy. st.milli, also the font's FontMatrix, brings them to
      // the scale of the typeface.
      v->w1 = IT::TransformVec(st.milli, VEC{NumberOf(PI::ArrayGet(inner, 0)), NumberOf(PI::ArrayGet(inner, 1))});
      v->v = IT::TransformVec(st.milli, VEC{NumberOf(PI::ArrayGet(inner, 2)), NumberOf(PI::ArrayGet(inner, 3))});
      (void)CardTab::Store(d->metrics, 512 + static_cast<CARD>(byte), v);
    }
  }
  return d;
}

PS2Object JStandardEncoding(PS2Root root, PS2Root user) {
  // Looked up during a reduction, so the array must be in userDict by the first use of the font,
  // not yet at icffontcreate.
  PS2Object e = PI::DictGetText(user->userDict, Text("JStandardEncoding"));
  (void)root;
  return ReadableArray(e);
}

PS2Object NameOf(PS2Root root, Atom::ATOM a) {
  ROPE p = Atom::GetPName(a);
  std::string s;
  for (INT i = 0, n = Rope::Size(p); i < n; i++) s += Rope::Fetch(p, i);
  return PI::NameFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

PS2Object FontInfoOfPSICF(FP::LazyFont rep) {
  PS2Root root = rep->root;
  PS2Object dict = PI::DictCreate(root, 10);
  auto str = [&](const char *key, const char *value) {
    PI::DictPutText(root, dict, Text(key), PI::StringCreateFromChars(root, value, static_cast<CARD>(strlen(value))));
  };
  str("version", "1.0");
  str("Notice", "ICF outline font");
  str("FullName", "");
  str("FamilyName", "");
  str("Weight", "");
  PI::DictPutText(root, dict, Text("ItalicAngle"), PI::ObjectFromReal(0.0f));
  PI::DictPutText(root, dict, Text("isFixedPitch"), PI::ObjectFromBool(true));
  PI::DictPutText(root, dict, Text("UnderlinePosition"), PI::ObjectFromReal(0.0f));
  PI::DictPutText(root, dict, Text("UnderlineThickness"), PI::ObjectFromReal(0.0f));
  PS2Debug::NoteEvent(R("ReduceProc"), R("FontInfoOfPSICF"));
  return dict;
}

PS2Object CharStringsOfPSICF(FP::LazyFont rep) {
  PS2Root root = rep->root;
  PS2Object dict = PI::DictCreate(root, 256);
  // The values are character codes, not outlines: names[0] gets 512, names[65] gets 577 and
  // names[255] gets 767.
  for (INT i = 0; i < 256; i++) PI::DictPut(root, dict, NameOf(root, st.names[i]), PI::ObjectFromInt(512 + i));
  PS2Debug::NoteEvent(R("ReduceProc"), R("CharStringsOfPSICF"));
  return dict;
}

// The second reduction: the whole dictionary.
PS2Object ICFReduce(FP::LazyFont rep) {
  PS2Root root = rep->root;
  auto *c = reinterpret_cast<CreateRep *>(rep->data);
  // FID and FontMatrix were put there by IcffontReduce through ImagerState, so this reduction can
  // only follow that one.
  PS2Object fid = FP::LocalGet(rep, Text("FID"));
  if (TypeOf(fid) != fontType) PI::TypeCheck();
  FP::FontRecord r = FP::RecordOf(fid);
  if (r == nullptr || r->font == nullptr) Fail(invalidfont);
  ImagerFont::Font font = r->font;
  PS2Object name = FP::LocalGet(rep, Text("FontName"));
  if (TypeOf(name) != nameType) PI::TypeCheck();
  PS2Object fm = FP::LocalGet(rep, Text("FontMatrix"));
  if (TypeOf(fm) != arrayType) PI::TypeCheck();
  Transformation m = FP::MatrixFromArray(fm);
  if (m == nullptr) PI::TypeCheck();
  PS2Object dict = PI::DictCreate(root, 12);
  PI::DictPutText(root, dict, Text("FontType"), PI::ObjectFromInt(73));
  // Only the low 24 bits of the typeface's creation stamp are kept, the range of a UniqueID:
  // 0x12345678 becomes 0x345678.
  PI::DictPutText(root, dict, Text("UniqueID"),
                  PI::ObjectFromInt(static_cast<INT>(static_cast<CARD>(font->typeface->created) & 0xFFFFFFu)));
  PI::DictPutText(root, dict, Text("Encoding"), JStandardEncoding(root, c->root));
  PI::DictPutText(root, dict, Text("FontName"), name);
  PI::DictPutText(root, dict, Text("FontInfo"), FP::Freeze(root, R("FontInfo"), &FontInfoOfPSICF, 0));
  PI::DictPutText(root, dict, Text("CharStrings"), FP::Freeze(root, R("CharStrings"), &CharStringsOfPSICF, 0));
  // Finding the box measures the codes 512 to 767, so the PostScript procedure runs here for bytes
  // that neither the map nor an earlier request has settled.
  FP::SetFontBBoxFromImagerFont(root, dict, font, m);
  PS2Object priv = PI::DictCreate(root, 1);
  // Private holds a second FID whose font has FontMatrix taken out again by the inverse, leaving
  // it in character space.
  PI::DictPutText(root, priv, Text("FID"), FP::FontCreate(root, ImagerFont::Modify(font, IT::Invert(m)), dict));
  PI::DictPutText(root, dict, Text("Private"), priv);
  PI::DictPutText(root, dict, Text("FontMatrix"), fm);
  PI::DictPutText(root, dict, Text("FID"), fid);
  PI::DictPutText(root, dict, Text("$SELF$"), dict);
  if (FP::TraceFonts()) FP::Message(dict, R("ICFReduce"));
  return dict;
}

// The first reduction: the ICF files found, the typeface and its Imager
// font made; the lazy font gets FID and FontMatrix.
PS2Object IcffontReduce(FP::LazyFont rep) {
  auto *c = reinterpret_cast<CreateRep *>(rep->data);
  // Bad files, map entries and metrics surface here, at first use, and not in icffontcreate.
  Data d = CreatePSICFTypefaceData(TextOf(c->prefix), c->fontFiles, c->charMap, c->metrics, c->proc, c->root);
  ImagerFont::Font font = st.NewFont(d, R(TextOf(c->fontName).c_str()), static_cast<INT>(BasicTime::Now()));
  PS2Object encoding = JStandardEncoding(rep->root, c->root);
  PS2Object fid = FP::NewFont(0, encoding, font);
  PS2Object fm = FP::ArrayFromMatrix(rep->root, st.milli);
  // Names ICFReduce as the next step, to run when more than FID and FontMatrix is needed.
  FP::ImagerState(rep, fid, fm, PI::ObjectFromInt(0), &ICFReduce);
  PS2Debug::NoteEvent(R("*icffontReduce"), R(TextOf(c->fontName).c_str()));
  // The empty object stands for no dictionary yet; ICFReduce supplies it.
  return PS2Object{};
}

PS2Object NameOperand(PS2Root root, PS2Object o) {
  if (TypeOf(o) == nameType) return o;
  if (TypeOf(o) == stringType) return PI::NameFromString(root, o);
  // Other types give invalidfont here, not the typecheck that the array operands give.
  Fail(invalidfont);
}

void IcffontcreateOp(PS2Root root) {
  auto *c = ZM::New<CreateRep>();
  c->root = root;
  // Operands come off in reverse of the written order: prefix, name, metrics, map, procedure,
  // files. With several bad ones, the error is that of the one nearest the top.
  c->fontFiles = ReadableArray(PI::Pop(root));
  // Made executable, so a literal array given as the procedure is run too.
  c->proc = PI::CvX(PI::Pop(root));
  c->charMap = ReadableArray(PI::Pop(root));
  c->metrics = ReadableArray(PI::Pop(root));
  c->fontName = NameOperand(root, PI::Pop(root));
  c->prefix = NameOperand(root, PI::Pop(root));
  PS2Object font = FP::CreateFont(root, c->fontName, 73, &IcffontReduce, reinterpret_cast<WORD>(c));
  if (FP::TraceFonts()) FP::Message(font, R("^icffontcreate"));
  PI::Push(root, font);
}

void JconvertOp(PS2Root root) {
  PS2Object conv = PI::Pop(root);
  if (TypeOf(conv) != nameType && TypeOf(conv) != stringType) Fail(invalidfont);
  INT row = PI::PopInt(root);
  INT byte = PI::PopInt(root);
  CARD c = 0;
  // Encoding names are exact: (jis) works, (JIS) is a rangecheck, as is a byte of 256.
  if (!ICFComposite::JConvert(TextOf(conv), row, byte, c)) PI::RangeCheck();
  // Component index first, code on top, the order Level::Run pops. For 33 36 (jis) the results are
  // 0 and 36 * 256 + 33 = 9249, so a procedure can end with jconvert when its glyphs lie in the
  // first file.
  PI::PushInt(root, 0);
  PI::PushInt(root, static_cast<INT>(c));
}

void Initialize(PS2Root root) {
  PI::RegisterOperator(root, Text("icffontcreate"), ZM::ProcOf<&IcffontcreateOp>());
  PI::RegisterOperator(root, Text("jconvert"), ZM::ProcOf<&JconvertOp>());
}

void Start() {
  // Filling st precedes the registration below, so the operators cannot run with an empty st.
  if (!st.Start<ICFClass>(&PS2GraphicsTypeface::VerticalEscapement)) ZM::Raise(PS2Types::InternalFailure);
  PI::NoteInitialization(ZM::ProcOf<&Initialize>());
}
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2ICFFont

extern "C" void ZM_install_PS2ICFFontImpl() { ZM::DeclareProgram("PS2ICFFontImpl", {}); }
// Ensure runs Start through the lazy start object; declaring the program above does not.
extern "C" void ZM_run_PS2ICFFontImpl() { PS2ICFFont::start.Ensure(); }
