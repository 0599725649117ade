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

// ---- the user-defined class: the device never draws these glyphs
// through the class (the glyph procedure runs instead); it answers the
// metrics the procedure recorded.
UserDefData DataOfTypeface(Typeface t) {
  return t != nullptr && t->data != nullptr && ZM::IsType<UserDefDataRep>(t->data) ? static_cast<UserDefData>(t->data)
                                                                                  : nullptr;
}
CARD EncodingLength(Typeface t) {
  UserDefData d = DataOfTypeface(t);
  return d == nullptr ? 0 : Length(d->encoding);
}
BOOL UDContains(Typeface t, ZChar c) { return c >= 256 && c <= 511 && c - 256 < EncodingLength(t); }
ZChar UDNextChar(Typeface t, ZChar c) {
  // An Encoding of length 0 or above 256 ends at index min(length, 256) - 1.
  CARD n = EncodingLength(t);
  CARD last = n < 256 ? n : 256;
  if (c == ImagerTypeface::nullChar) return last == 0 ? ImagerTypeface::nullChar : 256;
  CARD i = c % 256;
  if (c < 256 || i + 1 >= last) return ImagerTypeface::nullChar;
  return 256 + i + 1;
}
VEC UDEscapement(Typeface t, ZChar c) {
  UserDefData d = DataOfTypeface(t);
  if (d == nullptr) return VEC{0, 0};
  VEC w = d->widths[c % 256];
  return IsNotSet(w) ? VEC{0, 0} : w;
}
BOOL UDAmplified(Typeface, ZChar) { return false; }
ImagerTypeface::CorrectionType UDCorrection(Typeface, ZChar) { return ImagerTypeface::CorrectionType::none; }
ImagerTypeface::Extents UDBoundingBox(Typeface, ZChar) {
  return ImagerTypeface::Extents{NotSet(), NotSet(), NotSet(), NotSet()};
}
ImagerTypeface::Extents UDFontBoundingBox(Typeface t) {
  UserDefData d = DataOfTypeface(t);
  return d != nullptr ? d->extents : ImagerTypeface::Extents{0, 0, 0, 0};
}
ZChar UDLigature(Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
VEC UDKern(Typeface, ZChar, ZChar) { return VEC{0, 0}; }
void UDMask(Typeface, ZChar, Imager::Context) { ZM::Raise(PS2Types::InternalFailure); }

ImagerTypeface::TypefaceClass MakeUserDefinedClass() {
  auto k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("PSUserDefined"));
  k->Contains = &UDContains;
  k->NextChar = &UDNextChar;
  k->Escapement = &UDEscapement;
  k->Amplified = &UDAmplified;
  k->Correction = &UDCorrection;
  k->BoundingBox = &UDBoundingBox;
  k->FontBoundingBox = &UDFontBoundingBox;
  k->Ligature = &UDLigature;
  k->NextLigature = &UDLigature;
  k->Kern = &UDKern;
  k->NextKern = &UDLigature;
  k->Mask = &UDMask;
  return k;
}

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

UserDefData UserDefDataOf(Typeface typeface) { return DataOfTypeface(typeface); }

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
    case 3: {
      PS2Object encoding = ReadableArray(FP::Validate(fontDict, "Encoding"));
      PS2Object bbox = ReadableArray(PI::DictGetText(fontDict, Text("FontBBox")));
      REAL b[4] = {0, 0, 0, 0};
      for (CARD i = 0; i < 4 && i < Length(bbox); i++) {
        PS2Object e = PI::ArrayGet(bbox, i);
        if (TypeOf(e) == integerType) b[i] = static_cast<REAL>(IntValue(e));
        else if (TypeOf(e) == realType) b[i] = RealValue(e);
        else PI::TypeCheck();
      }
      VEC p = ImagerTransformation::InverseTransformVec(fm, VEC{b[0], b[1]});
      VEC q = ImagerTransformation::InverseTransformVec(fm, VEC{b[2], b[3]});
      auto *data = ZM::New<UserDefDataRep>();
      data->root = root;
      data->fontDict = fontDict;
      data->encoding = encoding;
      data->extents = ImagerTypeface::Extents{-p.x, q.x, -p.y, q.y};
      for (VEC &w : data->widths) w = NoEscape();
      Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
      static const ImagerTypeface::TypefaceClass userDefined = MakeUserDefinedClass();
      t->class_ = userDefined;
      t->data = data;
      t->created = 2147483647;
      f = ImagerTypeface::MakeFont(t, st.identity);
      break;
    }
    default:
      // The CID-keyed kinds have no typeface here yet.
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
