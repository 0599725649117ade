// Fonts found outside VM by the level 1 font lookup operators: the Imager's
// font name space ("zenth/ps/" and the name: the font root's typefaces) and
// PostScript font files under the font root.  A font found as an Imager font
// becomes a font dictionary whose FID carries that Imager font.
//
// Names become file names only as plain names: no "/", no "." or ".."
// component, no NUL; so a lookup never leaves the font root.

#include <array>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "Atom.h"
#include "CharCodeConvert.h"
#include "FontDictValues.h"
#include "IO.h"
#include "ImagerError.h"
#include "ImagerFont.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "ImagerTransformation.h"
#include "ImagerType1Typeface.h"
#include "PFS.h"
#include "PSDebug.h"
#include "PSFont.h"
#include "PSGraphicsTypeface.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSType1Font.h"
#include "RefTab.h"
#include "Type1Font.h"
#include "Type1FontFiles.h"

namespace PSFont {

using namespace PSPrelude;

namespace {

Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }
ROPE R(const char *s) { return Rope::FromCString(s); }

std::string Chars(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// A name or a string operand's characters.
std::string PopNameOrString(Root root) {
  PSObject o = PI::Pop(root);
  if (TypeOf(o) == nameType) return Chars(PI::RopeFromName(o));
  if (TypeOf(o) != stringType) PI::TypeCheck();
  if (Access(o) < readOnly) PI::AccessCheck();
  CARD n = Length(o);
  return n == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PI::StringBytes(o)), n);
}

// A name that may be looked up: no "/", NUL, "." or ".." name.
PSObject StandardEncoding(Root root) { return PI::DictGetText(root->systemDict, T("StandardEncoding")); }

PSObject NameFromAtom(Root root, Atom::ATOM a) {
  std::string s = Chars(Atom::GetPName(a));
  return PI::NameFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

PSObject StringFromRope(Root root, ROPE r) {
  std::string s = r != nullptr ? Chars(r) : std::string();
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

PSObject EncodingFromType1Data(Root root, Type1Font::Type1Data d) {
  if (d->encoding == nullptr || d->encoding == Type1Font::StandardEncoding) return StandardEncoding(root);
  PSObject a = PI::ArrayCreate(root, 256);
  for (CARD i = 0; i < 256; i++) PI::ArrayPut(root, a, i, NameFromAtom(root, FontDictValues::EncodingName(d->encoding, i)));
  return a;
}

PSObject FontInfoFromType1Data(Root root, Type1Font::Type1Data d) {
  PSObject dict = PI::DictCreate(root, 10);
  PI::DictPutText(root, dict, T("version"), StringFromRope(root, d->version));
  PI::DictPutText(root, dict, T("Notice"), StringFromRope(root, d->notice));
  PI::DictPutText(root, dict, T("FullName"), StringFromRope(root, d->fullName));
  PI::DictPutText(root, dict, T("FamilyName"), StringFromRope(root, d->familyName));
  PI::DictPutText(root, dict, T("Weight"), StringFromRope(root, d->weight));
  PI::DictPutText(root, dict, T("ItalicAngle"), PI::ObjectFromReal(d->italicAngle));
  PI::DictPutText(root, dict, T("isFixedPitch"), PI::ObjectFromBool(d->isFixedPitch));
  PI::DictPutText(root, dict, T("UnderlinePosition"), PI::ObjectFromReal(d->underlinePosition));
  PI::DictPutText(root, dict, T("UnderlineThickness"), PI::ObjectFromReal(d->underlineThickness));
  return dict;
}

PSObject CharStringsFromType1Data(Root root, Type1Font::Type1Data d) {
  INT n = d->charStringsLength != nullptr ? d->charStringsLength(d) : 0;
  if (n > 65535) n = 65535;
  PSObject dict = PI::DictCreate(root, static_cast<CARD>(n < 1 ? 1 : n));
  if (d->charStringsForAll != nullptr)
    d->charStringsForAll(d, [&](Atom::ATOM name, INT, Type1Font::CharString cs) {
      if (name != nullptr && PI::DictLength(dict) < PI::DictMaxLength(dict))
        PI::DictPut(root, dict, NameFromAtom(root, name), PSType1Font::ObjectFromCharString(cs));
    });
  return dict;
}

template <size_t N>
PSObject RealArray(Root root, const std::array<REAL, N> &v) {
  PSObject a = PI::ArrayCreate(root, N);
  for (CARD i = 0; i < N; i++) PI::ArrayPut(root, a, i, PI::ObjectFromReal(v[i]));
  return a;
}

// FontInfo and CharStrings of a Type 1 typeface's dictionary, read only as
// their lazy bodies are.
PSObject FontInfoEval(Root root, REF data) {
  return PI::DictSetAccess(root, FontInfoFromType1Data(root, static_cast<Type1Font::Type1Data>(data)), readOnly);
}
PSObject CharStringsEval(Root root, REF data) {
  return PI::DictSetAccess(root, CharStringsFromType1Data(root, static_cast<Type1Font::Type1Data>(data)), readOnly);
}

// The dictionary of an Imager font: Type 1 typefaces with their data's
// entries (FontInfo and CharStrings built when first looked into), others
// as FontType 88; the FID in Private is the font object over the Imager font
// under the inverse of the FontMatrix.  Left writable, without the top-level
// FID.
PSObject FontDictFromImagerFont(Root root, PSObject fontName, ImagerFont::Font font) {
  PSObject dict = PI::DictCreate(root, 14);
  PSObject priv = PI::DictCreate(root, 1);
  Type1Font::Type1Data d = Type1FontFiles::DataOfFont(font);
  IT::Transformation m = nullptr;
  PSObject encoding;
  if (d != nullptr) {
    PI::DictPutText(root, dict, T("FontType"), PI::ObjectFromInt(1));
    PI::DictPutText(root, dict, T("PaintType"), PI::ObjectFromInt(d->paintType));
    if (d->paintType != 0) PI::DictPutText(root, dict, T("StrokeWidth"), PI::ObjectFromReal(d->strokeWidth));
    PI::DictPutText(root, dict, T("UniqueID"), PI::ObjectFromInt(d->uniqueID));
    encoding = EncodingFromType1Data(root, d);
    PI::DictPutText(root, dict, T("Encoding"), encoding);
    PI::DictPutText(root, dict, T("FontInfo"), CreateLazyDictFromRef(root, &FontInfoEval, d));
    PI::DictPutText(root, dict, T("CharStrings"), CreateLazyDictFromRef(root, &CharStringsEval, d));
    m = d->fontMatrix != nullptr ? IT::Copy(d->fontMatrix) : IT::Scale(0.001f);
  } else {
    PI::DictPutText(root, dict, T("FontType"), PI::ObjectFromInt(88));
    PI::DictPutText(root, dict, T("PaintType"), PI::ObjectFromInt(0));
    encoding = StandardEncoding(root);
    PI::DictPutText(root, dict, T("Encoding"), encoding);
    PI::DictPutText(root, dict, T("UniqueID"),
                    PI::ObjectFromInt(static_cast<INT>(static_cast<CARD>(font->typeface->created) & 0xFFFFFFu)));
    m = IT::Scale(0.001f);
  }
  PI::DictPutText(root, dict, T("FontName"), PI::NameFromString(root, fontName));
  PI::DictPutText(root, dict, T("FontBBox"), PI::CvX(RealArray(root, FontDictValues::BBox(font, m))));
  PI::DictPutText(root, dict, T("FontMatrix"), RealArray(root, FontDictValues::Matrix(m)));
  IT::Transformation inverse = IT::Invert(m);
  PI::DictPutText(root, priv, T("FID"), FontCreate(root, ImagerFont::Modify(font, inverse), dict));
  IT::Destroy(inverse);
  IT::Destroy(m);
  PI::DictPutText(root, dict, T("Private"), priv);
  return dict;
}

// prefix name substitute zenthfontlookup dict | false
void ZenthFontLookup(Root root) {
  bool substitute = PI::PopBool(root);
  std::string name = PopNameOrString(root);
  std::string prefix = PopNameOrString(root);
  std::string full = prefix + name;
  if (!Type1FontFiles::Plain(name) || full.empty() || full.back() == '/') {
    PI::PushBool(root, false);
    return;
  }
  ImagerFont::Font font = nullptr;
  ZM::Catch([&] { font = ImagerFont::Find(R(full.c_str()), substitute ? 2 : 0); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              if (e != nullptr && e->code == ImagerError::ErrorCode::fontNotFound) return ZM::UnwindWith(1);
              if (r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(Type1Font::Error)) return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  if (font == nullptr) {
    PSDebug::NoteEvent(R("ZenthFontLookup failed"), R(full.c_str()));
    PI::PushBool(root, false);
    return;
  }
  PSObject fontName = PI::StringCreateFromChars(root, name.data(), static_cast<CARD>(name.size()));
  PSObject standard = StandardEncoding(root);
  if (Type1Font::Type1Data d = Type1FontFiles::DataOfFont(font)) {
    // A Type 1 typeface: a lazy base font, its dictionary built when first
    // looked into.
    PSObject encoding = EncodingFromType1Data(root, d);
    PSObject fid = NewFont(PI::Eq(encoding, standard) ? 1 : 0, encoding, font);
    PSDebug::NoteEvent(R("ZenthFontLookup+"), R(name.c_str()));
    PI::Push(root, CreateLazyBaseFont(root, fontName, &FontDictFromImagerFont, fid, 1, d->paintType));
    return;
  }
  // Any other kind: the dictionary at once, its FID over the found font and
  // read only (definefont leaves a dictionary with FID as it is).
  PSDebug::NoteEvent(R("ZenthFontLookup"), R(name.c_str()));
  PSObject dict = FontDictFromImagerFont(root, fontName, font);
  PSObject encoding = PI::DictGetText(dict, T("Encoding"));
  PI::DictPutText(root, dict, T("FID"), NewFont(PI::Eq(encoding, standard) ? 1 : 0, encoding, font));
  PI::Push(root, PI::DictSetAccess(root, dict, readOnly));
}

std::string FontDirectoryText() {
  REF v = ImagerSwitches::values[5];
  if (v == nullptr || !Rope::IsRope(v)) return std::string();
  return Chars(static_cast<ROPE>(v));
}

// The host path of a file name with its links resolved, "" when it has none.
std::string ResolvedHostPath(const std::string &name) {
  std::string host;
  ZM::Catch(
      [&] {
        ROPE h = PFS::PFSNameToUnixName(PFS::PathFromRope(R(name.c_str())));
        if (h != nullptr) host = Chars(h);
      },
      [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (host.empty()) return host;
  char resolved[PATH_MAX];
  if (realpath(host.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

// ---- the creator of "zenth/ps/" typefaces from Type 1 font files ----

ImagerTypeface::TypefaceClass type1Class = nullptr;

}  // namespace

VEC PSType1Escapement1(ImagerTypeface::Typeface t, ImagerTypeface::ZChar c) {
  return Type1FontFiles::Escapement1(t, c);
}
VEC PSType1Vector(ImagerTypeface::Typeface t, ImagerTypeface::ZChar c) { return Type1FontFiles::Vector(t, c); }

namespace {

// The Type 1 program of the name under the font root (no extension); NIL
// when the name is not of the prefix, the file is absent, lies outside the
// root once its links are resolved, or does not parse (the next creator is
// then asked).
ImagerTypeface::Typeface Type1Create(ImagerTypeface::Creator self, ROPE name, BOOL) {
  ROPE prefix = self != nullptr && Rope::IsRope(self->data) ? static_cast<ROPE>(self->data) : R("zenth/ps/");
  std::string rest = Type1FontFiles::PlainFontName(prefix, name);
  std::string dir = FontDirectoryText();
  if (rest.empty() || dir.empty()) return nullptr;
  std::string path = dir + Chars(prefix) + rest;
  std::string rootPath = ResolvedHostPath(dir), host = ResolvedHostPath(path);
  if (rootPath.empty() || host.compare(0, rootPath.size() + 1, rootPath + "/") != 0) return nullptr;
  return Type1FontFiles::FromFile(path, type1Class, name);
}

// prefix name psfontlookup dict | false: the font root's PostScript font
// file prefix name ".ps" (then its name in lower case) run on the instance.
void PSFontLookup(Root root) {
  std::string name = PopNameOrString(root);
  std::string prefix = PopNameOrString(root);
  std::string dir = FontDirectoryText();
  if (!Type1FontFiles::Plain(name) || dir.empty()) {
    PI::PushBool(root, false);
    return;
  }
  std::string rootPath = ResolvedHostPath(dir);
  auto open = [&](const std::string &path) {
    PSObject f{};
    // The file must lie under the font root once its links are resolved.
    std::string host = ResolvedHostPath(path);
    if (rootPath.empty() || host.compare(0, rootPath.size() + 1, rootPath + "/") != 0) return f;
    ZM::Catch([&] { f = PI::FileCreate(root, PI::StringCreateFromChars(root, path.data(), static_cast<CARD>(path.size())), 0); },
              [](const ZM::Raised &r) { return r.ArgsOf(PSTypes::Error) != nullptr ? ZM::UnwindWith(1) : ZM::Reject(); });
    return f;
  };
  std::string rest = prefix + name + ".ps";
  PSDebug::NoteEvent(R("PSFontLookup, before FileCreate"), R((dir + rest).c_str()));
  PSObject file = open(dir + rest);
  if (IsNil(file)) {
    for (char &c : rest)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    file = open(dir + rest);
  }
  if (IsNil(file)) {
    PSDebug::NoteEvent(R("PSFontLookup, font not found"), R((dir + rest).c_str()));
    PI::PushBool(root, false);
    return;
  }
  CARD depth = root->opCount;
  {
    ZM::Cleanup close([&] { PI::CloseFile(file); });
    PI::Execute(root, PI::CvX(file), false);
  }
  if (root->opCount > depth && TypeOf(root->opItems[root->opCount - 1]) == dictType) return;
  PSObject f = PI::DictGetNoError(FindFontDir(root), PI::NameFromChars(root, name.data(), static_cast<CARD>(name.size())));
  if (TypeOf(f) == dictType && !IsNil(f)) {
    PI::Push(root, f);
    return;
  }
  PI::PushBool(root, false);
}

}  // namespace

void RegisterType1Creator() {
  type1Class = ImagerType1Typeface::MakeType1TypefaceClass(Atom::MakeAtom(R("PSType1Font")));
  type1Class->propList = PSGraphicsTypeface::VerticalEscapement(&PSType1Escapement1, &PSType1Vector);
  ImagerTypeface::Creator c = ZM::New<ImagerTypeface::CreatorRep>();
  c->proc = &Type1Create;
  c->data = R("zenth/ps/");
  ImagerTypeface::RegisterCreator(c, true);
}

void RegisterLookups(Root root) {
  PI::RegisterOperator(root, T("zenthfontlookup"), ZM::ProcOf<&ZenthFontLookup>());
  PI::RegisterOperator(root, T("psfontlookup"), ZM::ProcOf<&PSFontLookup>());
}

}  // namespace PSFont
