// The Imager fonts of PostScript font dictionaries: composite fonts get a
// typeface holding their decoding tree, Type 1 programs a "DownloadedType1"
// typeface over the dictionary's own data (in character space, the font
// matrix applied last), fonts carrying a private font object that object's
// Imager font.  Fonts that change their metrics or paint by stroking, and
// fonts built by procedures, are refused (invalidfont) for now.

#include "PS2GraphicsTypeface.h"

#include "Atom.h"
#include "CharCodeConvert.h"
#include "ImagerType1Typeface.h"
#include "PS2FontPrivate.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Resource.h"
#include "PS2Type1Font.h"
#include "RefText.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2GraphicsTypeface {

using namespace PS2Types;
namespace PI = PS2Interpreter;
namespace FP = PS2FontPrivate;
using PS2OperandHelpers::Text;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

using ImagerTransformation::Transformation;

namespace {

struct State {
  ImagerTypeface::TypefaceClass downloaded;
  Transformation identity;
  Atom::ATOM escapement1, vector;
  Atom::ATOM group;
  Atom::ATOM noteCreateTypeface;
};
State st;

void Start() {
  st.identity = ImagerTransformation::Scale(1.0f);
  st.downloaded = ImagerType1Typeface::MakeType1TypefaceClass(Atom::MakeAtom(Rope::FromCString("DownloadedType1")));
  st.escapement1 = Atom::MakeAtom(Rope::FromCString("Escapement1"));
  st.vector = Atom::MakeAtom(Rope::FromCString("Vector"));
  st.group = Atom::MakeAtom(Rope::FromCString("PS2"));
  st.noteCreateTypeface = Atom::MakeAtom(Rope::FromCString("noteCreateTypeface"));
  SystemSwitch::Define(st.group, st.noteCreateTypeface, ZM::New<BOOL>(), Rope::FromCString("noteCreateTypeface"));
}
ZM::LazyStart start{&Start};

// A typeface's vertical-metrics procedure boxed for a property list.
struct VectorProcRep {
  VectorProc proc;
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.VectorProcRep";
};

PS2Object ReadableArray(PS2Object o) {
  if (TypeOf(o) != arrayType) PI::TypeCheck();
  if (Access(o) < readOnly) PI::AccessCheck();
  return o;
}

// The font object of a font's Private FID, nil when there is none.
PS2Object PrivateFID(PS2Object fontDict) {
  PS2Object priv = PI::DictGetTextNoError(fontDict, Text("Private"));
  if (TypeOf(priv) != dictType) return PS2Object{};
  PS2Object fid = PI::DictGetTextNoError(priv, Text("FID"));
  return TypeOf(fid) == fontType ? fid : PS2Object{};
}

ImagerFont::Font FontOf(PS2Object fid) {
  FP::FontRecord r = FP::RecordOf(fid);
  return r != nullptr ? r->font : nullptr;
}

// Fonts whose dictionaries change what their typeface draws need a wrapper
// of their own; until it exists they are refused.
ImagerFont::Font DoMetrics(PS2Object fontDict, ImagerFont::Font font) {
  PS2Object fm = ReadableArray(PI::DictGetText(fontDict, Text("FontMatrix")));
  (void)FP::MatrixFromArray(fm);
  bool metrics = TypeOf(PI::DictGetTextNoError(fontDict, Text("Metrics"))) == dictType;
  bool metrics2 = TypeOf(PI::DictGetTextNoError(fontDict, Text("Metrics2"))) == dictType;
  bool cdev = !IsNil(PI::DictGetTextNoError(fontDict, Text("CDevProc")));
  INT paintType = 0;
  PS2Object pt = PI::DictGetTextNoError(fontDict, Text("PaintType"));
  if (!IsNil(pt)) {
    if (TypeOf(pt) != integerType) PI::TypeCheck();
    paintType = IntValue(pt);
  }
  ImagerTypeface::TypefaceClass k = font != nullptr ? font->typeface->class_ : nullptr;
  bool hasMask = k != nullptr && k->MakeCharMask != nullptr;
  bool useMask = hasMask && paintType != 1 && paintType != 2;
  if (!metrics && !metrics2 && !cdev && (useMask || !hasMask)) return font;
  PS2InternalErrors::CommonError(invalidfont);
}

// The Imager Type 1 font of a dictionary's own data, in character space,
// made in global mode.
ImagerFont::Font DownloadedFont(PS2Root root, PS2Object fontDict) {
  ImagerFont::Font f = nullptr;
  PS2Resource::InMode(root, true, [&] {
    Type1Font::Type1Data t1 = PS2Type1Font::PSInitType1Data(fontDict);
    Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
    t->class_ = st.downloaded;
    t->data = ImagerType1Typeface::DataFromType1Data(t1);
    t->created = ImagerTypeface::nullTime;
    f = ImagerTypeface::MakeFont(t, ImagerTransformation::Invert(t1->fontMatrix));
  });
  return f;
}

bool NoteCreate() {
  REF v = SystemSwitch::Find(st.group, st.noteCreateTypeface);
  return v != nullptr && *static_cast<const BOOL *>(v);
}

}  // namespace

ImagerFont::Font Create(PS2Object fontDict, PS2Root root) {
  start.Ensure();
  PS2Object fmArray = ReadableArray(PI::DictGetText(fontDict, Text("FontMatrix")));
  Transformation fm = FP::MatrixFromArray(fmArray);
  // The font is shown under its matrix: one that is not six numbers is no font.
  if (fm == nullptr) PS2InternalErrors::CommonError(invalidfont);
  PS2Object ft = PI::DictGetText(fontDict, Text("FontType"));
  if (TypeOf(ft) != integerType) PI::TypeCheck();
  PS2Object privateFID = PrivateFID(fontDict);
  ImagerFont::Font f = nullptr;
  switch (IntValue(ft)) {
    case 0: {
      FP::Type0Data data = FP::DataOfType0Font(root, fontDict);
      Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
      t->class_ = nullptr;
      t->data = data;
      t->created = ImagerTypeface::nullTime;
      t->charBits = ZM::New<ImagerTypeface::CharBitsRep>();
      for (CARD &b : t->charBits->bits) b = 0x20000000u;
      f = ImagerTypeface::MakeFont(t, st.identity);
      break;
    }
    case 1:
    case 4: {
      PS2Object encoding = ReadableArray(FP::Validate(fontDict, "Encoding"));
      (void)encoding;
      // A copy of a font (a re-encoded one) draws with the font of its
      // Private FID; only a font without one is read from its own data.
      FP::FontRecord r = FP::RecordOf(privateFID);
      ImagerFont::Font base = r != nullptr ? r->font : nullptr;
      if (base == nullptr) base = DownloadedFont(root, fontDict);
      f = DoMetrics(fontDict, base);
      break;
    }
    case 73:
    case 88: {
      if (IsNil(privateFID) || FontOf(privateFID) == nullptr) PS2InternalErrors::CommonError(invalidfont);
      f = DoMetrics(fontDict, FontOf(privateFID));
      break;
    }
    default:
      // FontType 3 and the CID-keyed kinds have no typeface here yet.
      PS2InternalErrors::CommonError(invalidfont);
  }
  if (NoteCreate()) FP::Message(fontDict, Rope::FromCString("Create typeface"));
  return ImagerFont::Modify(f, fm);
}

Atom::PropList VerticalEscapement(VectorProc escapement1, VectorProc vector) {
  start.Ensure();
  auto *e = ZM::New<VectorProcRep>();
  e->proc = escapement1;
  auto *v = ZM::New<VectorProcRep>();
  v->proc = vector;
  Atom::PropList l = Atom::PutPropOnList(nullptr, st.escapement1, e);
  return Atom::PutPropOnList(l, st.vector, v);
}

namespace {
VectorProc ClassProc(ImagerFont::Font font, Atom::ATOM key) {
  if (font == nullptr || font->typeface == nullptr || font->typeface->class_ == nullptr) return nullptr;
  REF r = Atom::GetPropFromList(font->typeface->class_->propList, key);
  return r != nullptr && ZM::IsType<VectorProcRep>(r) ? static_cast<VectorProcRep *>(r)->proc : nullptr;
}
}  // namespace

VEC Escapement1(ImagerFont::Font font, ZChar c) {
  start.Ensure();
  if (VectorProc p = ClassProc(font, st.escapement1))
    return ImagerTransformation::TransformVec(font->charToClient, p(font->typeface, c));
  return ImagerFont::Escapement(font, c);
}

VEC Vector(ImagerFont::Font font, ZChar c) {
  start.Ensure();
  if (VectorProc p = ClassProc(font, st.vector))
    return ImagerTransformation::TransformVec(font->charToClient, p(font->typeface, c));
  return NoEscape();
}

ZChar GetZChar(INT fontType, PS2Object encoding, PS2Object name) {
  if (fontType == 3) {
    CARD n = Length(encoding);
    CARD found = n;
    for (CARD i = 0; i < n && found == n; i++)
      if (PI::Eq(PI::ArrayGet(encoding, i), name)) found = i;
    for (CARD i = 0; i < n && found == n; i++) {
      PS2Object e = PI::ArrayGet(encoding, i);
      if ((TypeOf(e) == nameType || TypeOf(e) == stringType) && PI::EqText(e, Text(".notdef"))) found = i;
    }
    if (found == n) PS2InternalErrors::CommonError(invalidfont);
    // Codes 256 to 511 hold the first 256 indexes; the others have none.
    if (found > 255) PS2InternalErrors::CommonError(rangecheck);
    return 256 + found;
  }
  return CharCodeConvert::ZCharFromName(PI::AtomFromName(name));
}

}  // namespace PS2GraphicsTypeface

extern "C" void ZM_install_PS2GraphicsTypefaceImpl() {
  ZM::DeclareProgram("PS2GraphicsTypefaceImpl", {"PS2GraphicsTypeface"});
}
extern "C" void ZM_run_PS2GraphicsTypefaceImpl() { PS2GraphicsTypeface::start.Ensure(); }
