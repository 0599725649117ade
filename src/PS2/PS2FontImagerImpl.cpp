// Fonts found outside VM: the Imager's font name space ("zenth/ps/" and the
// key, which the Type 1 kind serves from the font root) and PostScript font
// files under the font root.  A font found as an Imager font becomes a lazy
// font dictionary holding only what show needs (FID, FontMatrix, PaintType,
// WMode); the full dictionary (FontInfo, Encoding, CharStrings, FontBBox)
// is built from the Type 1 data the first time a program looks into it.
//
// Keys become file names only as plain names: no "/", no "." or ".."
// segment, no NUL, under 256 bytes; so a lookup never leaves the font root.

#include <array>
#include <cstring>
#include <string>

#include "CharCodeConvert.h"
#include "FontDictValues.h"
#include "IO.h"
#include "ImagerError.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "ImagerType1Typeface.h"
#include "PS2Debug.h"
#include "PS2FontPrivate.h"
#include "PS2GraphicsTypeface.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2Resource.h"
#include "PS2Type1Font.h"
#include "RefTab.h"
#include "Type1Font.h"
#include "Type1FontFiles.h"
#include "ZMDeclare.h"

namespace PS2FontPrivate {

using namespace PS2Prelude;
using PS2OperandHelpers::Text;

namespace {

// Turns a font key into a PostScript font by two routes. FindType1Font asks the Imager for the
// prefix joined to the key and gives what it finds to a make procedure; with CreateImagerFont that
// yields a lazy font whose reduce procedure, ImagerReduce, later calls FontDictFromImagerFont.
// PSFontLookup runs a font file in the interpreter instead and takes the dictionary it leaves or
// defines. The Imager reaches Type 1 files through Type1Create, which depends on
// RegisterType1Creator having set the class first.
ROPE R(const char *s) { return Rope::FromCString(s); }

// The flag chooses the error for a missing entry only: typecheck or undefined. The array itself is
// returned, not a copy, so callers can recognise it by identity.
PS2Object SystemStandardEncoding(PS2Root root, bool typeError) {
  PS2Object e = PI::DictGetTextNoError(root->systemDict, PS2_KEY_TEXT("StandardEncoding"));
  if (IsNil(e)) {
    if (typeError) PI::TypeCheck();
    PS2InternalErrors::CommonError(undefined);
  }
  if (TypeOf(e) != arrayType) PI::TypeCheck();
  if (Access(e) < readOnly) PI::AccessCheck();
  return e;
}

// The length is passed on explicitly, so the name does not depend on a closing NUL.
PS2Object NameFromAtom(PS2Root root, Atom::ATOM a) {
  ROPE p = Atom::GetPName(a);
  std::string s;
  for (INT i = 0, n = Rope::Size(p); i < n; i++) s += Rope::Fetch(p, i);
  return PI::NameFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

PS2Object StringFromRope(PS2Root root, ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

// Valid only for a rep made by the Freeze calls of FontDictFromImagerFont, which put the Type 1
// data pointer in the data word.
Type1Font::Type1Data DataOfRep(LazyFont rep) { return reinterpret_cast<Type1Font::Type1Data>(rep->data); }

// Empty or null texts leave their key out, so a program sees the key as absent, not as an empty
// string. Ten places suffice for the nine possible entries.
PS2Object FontInfoFromType1Data(LazyFont rep) {
  PS2Root root = rep->root;
  Type1Font::Type1Data d = DataOfRep(rep);
  PS2Object dict = PI::DictCreate(root, 10);
  auto text = [&](const char *key, ROPE value) {
    if (value != nullptr && Rope::Size(value) > 0) PI::DictPutText(root, dict, Text(key), StringFromRope(root, value));
  };
  text("version", d->version);
  text("Notice", d->notice);
  text("FullName", d->fullName);
  text("FamilyName", d->familyName);
  text("Weight", d->weight);
  PI::DictPutText(root, dict, PS2_KEY_TEXT("ItalicAngle"), PI::ObjectFromReal(d->italicAngle));
  PI::DictPutText(root, dict, PS2_KEY_TEXT("isFixedPitch"), PI::ObjectFromBool(d->isFixedPitch));
  PI::DictPutText(root, dict, PS2_KEY_TEXT("UnderlinePosition"), PI::ObjectFromReal(d->underlinePosition));
  PI::DictPutText(root, dict, PS2_KEY_TEXT("UnderlineThickness"), PI::ObjectFromReal(d->underlineThickness));
  PS2Debug::NoteEvent(R("ReduceProc"), R("FontInfoFromType1Data"));
  return dict;
}

PS2Object CharStringsFromType1Data(LazyFont rep) {
  PS2Root root = rep->root;
  Type1Font::Type1Data d = DataOfRep(rep);
  INT n = d->charStringsLength != nullptr ? d->charStringsLength(d) : 0;
  // Held between 1 and 65536 for the size of the dictionary. With no length procedure the count is
  // 0 and the dictionary is made for one entry.
  if (n > 65536) n = 65536;
  PS2Object dict = PI::DictCreate(root, static_cast<CARD>(n < 1 ? 1 : n));
  if (d->charStringsForAll != nullptr) {
    auto each = [&](Atom::ATOM name, INT, Type1Font::CharString cs) {
      // Entries without a name cannot be keys and are passed over.
      if (name == nullptr) return;
      PI::DictPut(root, dict, NameFromAtom(root, name), PS2Type1Font::ObjectFromCharString(cs));
    };
    d->charStringsForAll(d, Type1Font::CharStringAction(each));
  }
  PS2Debug::NoteEvent(R("ReduceProc"), R("CharStringsFromType1Data"));
  return dict;
}

// Works from the entries that ImagerState left in the lazy form, and raises if they no longer have
// the right types. The FID is handed on unchanged, so the full dictionary keeps the identity of
// the lazy font.
PS2Object ImagerReduce(LazyFont rep) {
  PS2Object fid = LocalGet(rep, PS2_KEY_TEXT("FID"));
  if (TypeOf(fid) != fontType) PI::TypeCheck();
  PS2Object fm = LocalGet(rep, PS2_KEY_TEXT("FontMatrix"));
  if (TypeOf(fm) != arrayType) PI::TypeCheck();
  Transformation m = MatrixFromArray(fm);
  if (m == nullptr) PI::TypeCheck();
  FontRecord r = RecordOf(fid);
  if (r == nullptr || r->font == nullptr) PS2InternalErrors::CommonError(invalidfont);
  // The result has no FontMatrix yet, which is why it is put in afterwards.
  PS2Object dict = FontDictFromImagerFont(rep->root, r->font, m, fid);
  // The entries of the lazy form stay what the reduced dictionary says.
  PI::DictPutText(rep->root, dict, PS2_KEY_TEXT("FontMatrix"), fm);
  PS2Object name = LocalGet(rep, PS2_KEY_TEXT("FontName"));
  if (!IsNil(name)) PI::DictPutText(rep->root, dict, PS2_KEY_TEXT("FontName"), name);
  PI::DictPutText(rep->root, dict, PS2_KEY_TEXT("WMode"), PI::ObjectFromInt(0));
  PS2Debug::NoteEvent(R("*imagerReduce"), rep->name);
  return dict;
}

// Puts the new entry in front of next, so a list is built from its last entry to its first.
LocalEntry LocalEntryOf(const char *key, PS2Object value, LocalEntry next) {
  LocalEntry e = ZM::New<LocalEntryRep>();
  e->key = Text(key);
  e->kind = kPlain;
  e->value = value;
  e->next = next;
  return e;
}

}  // namespace

// Answers nil after giving rep the entries of an Imager font, or a real
// dictionary for a font that has no Type 1 data.
PS2Object ReduceToImagerState(LazyFont rep, PS2Object name, ImagerFont::Font font) {
  PS2Root root = rep->root;
  if (Type1Font::Type1Data d = Type1FontFiles::DataOfFont(font)) {
    PS2Object fm = ArrayFromMatrix(root, d->fontMatrix);
    PS2Object encoding = EncodingFromType1Data(root, d);
    // Arrays are equal only when they are the same array, so kind 1 means the system's own
    // StandardEncoding, and a private array with the same names gives kind 0.
    CARD kind = PI::Eq(encoding, PI::DictGetTextNoError(root->systemDict, PS2_KEY_TEXT("StandardEncoding"))) ? 1 : 0;
    PS2Object fid = NewFont(kind, encoding, font);
    ImagerState(rep, fid, fm, PI::ObjectFromInt(d->paintType), &ImagerReduce);
    return PS2Object{};
  }
  // Such a font always gets the standard encoding, hence kind 1.
  PS2Object fid = NewFont(1, SystemStandardEncoding(root, false), font);
  // Stands in for the matrix that Type 1 data would have given: a thousand character units to one
  // unit of user space.
  Transformation milli = IT::Scale(0.001f);
  PS2Object dict = FontDictFromImagerFont(root, font, milli, fid);
  PI::DictPutText(root, dict, PS2_KEY_TEXT("FontMatrix"), ArrayFromMatrix(root, milli));
  PS2Debug::NoteEvent(R("found. but, unknown imagerFont type."), TypeOf(name) == nameType ? PI::RopeFromName(name) : R("??"));
  // A non-nil answer tells CreateImagerFont to use this dictionary and not the lazy one.
  return dict;
}

namespace {

// The text of a key that may become a file name, empty when it may not.
std::string PlainKeyText(PS2Object key) {
  std::string s;
  if (TypeOf(key) == nameType) {
    ROPE r = PI::RopeFromName(key);
    for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  } else if (TypeOf(key) == stringType) {
    // An unreadable string counts as a key that names no file, so the lookup answers nil and does
    // not raise invalidaccess.
    if (Access(key) < readOnly) return std::string();
    s = PS2OperandHelpers::Chars(key);
  } else {
    return std::string();
  }
  // A text of 255 bytes passes and one of 256 does not.
  if (s.empty() || s.size() >= 256 || s == "." || s == "..") return std::string();
  for (char c : s)
    if (c == '/' || c == '\0') return std::string();
  return s;
}

// Empty when the switch is unset or holds something other than a rope.
std::string FontDirectoryText() {
  REF v = ImagerSwitches::values[5];
  if (v == nullptr || !Rope::IsRope(v)) return std::string();
  ROPE r = static_cast<ROPE>(v);
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

}  // namespace

// A font in the standard encoding shares the system's array. Any other gets a new array with all
// 256 codes filled from the names in its data.
PS2Object EncodingFromType1Data(PS2Root root, Type1Font::Type1Data data) {
  if (data->encoding == nullptr || data->encoding == Type1Font::StandardEncoding) return SystemStandardEncoding(root, true);
  PS2Object a = PI::ArrayCreate(root, 256);
  for (CARD i = 0; i < 256; i++)
    PI::ArrayPut(root, a, i, NameFromAtom(root, FontDictValues::EncodingName(data->encoding, i)));
  return a;
}

void SetFontBBoxFromImagerFont(PS2Root root, PS2Object dict, ImagerFont::Font font, Transformation m) {
  std::array<REAL, 4> v = FontDictValues::BBox(font, m);
  PS2Object a = PI::ArrayCreate(root, 4);
  for (CARD i = 0; i < 4; i++) PI::ArrayPut(root, a, i, PI::ObjectFromReal(v[i]));
  // Made executable, the form in which font programs usually write FontBBox.
  PI::DictPutText(root, dict, PS2_KEY_TEXT("FontBBox"), PI::CvX(a));
}

// Used for both the reduced form of a lazy font and the immediate dictionary of a font without
// Type 1 data. It leaves FontMatrix to the caller, who must put in the one that belongs to m.
PS2Object FontDictFromImagerFont(PS2Root root, ImagerFont::Font font, Transformation m, PS2Object fid) {
  PS2Object dict = PI::DictCreate(root, 12);
  PS2Object priv = PI::DictCreate(root, 1);
  if (Type1Font::Type1Data d = Type1FontFiles::DataOfFont(font)) {
    PI::DictPutText(root, dict, PS2_KEY_TEXT("FontType"), PI::ObjectFromInt(1));
    if (d->strokeWidth != 0.0f) PI::DictPutText(root, dict, PS2_KEY_TEXT("StrokeWidth"), PI::ObjectFromReal(d->strokeWidth));
    PI::DictPutText(root, dict, PS2_KEY_TEXT("UniqueID"), PI::ObjectFromInt(d->uniqueID));
    PI::DictPutText(root, dict, PS2_KEY_TEXT("Encoding"), EncodingFromType1Data(root, d));
    // FontInfo and CharStrings are costly to build and seldom read, so they are frozen: the
    // procedure and data pointer are stored, and each is built from them when needed.
    PI::DictPutText(root, dict, PS2_KEY_TEXT("FontInfo"), Freeze(root, R("FontInfo"), &FontInfoFromType1Data, reinterpret_cast<WORD>(d)));
    PI::DictPutText(root, dict, PS2_KEY_TEXT("CharStrings"),
                    Freeze(root, R("CharStrings"), &CharStringsFromType1Data, reinterpret_cast<WORD>(d)));
  } else {
    PI::DictPutText(root, dict, PS2_KEY_TEXT("FontType"), PI::ObjectFromInt(88));
    PI::DictPutText(root, dict, PS2_KEY_TEXT("PaintType"), PI::ObjectFromInt(0));
    PI::DictPutText(root, dict, PS2_KEY_TEXT("Encoding"), SystemStandardEncoding(root, false));
    // Keeps the low 24 bits, the range a UniqueID may have: 0x12345678 becomes 0x345678.
    PI::DictPutText(root, dict, PS2_KEY_TEXT("UniqueID"),
                    PI::ObjectFromInt(static_cast<INT>(static_cast<CARD>(font->typeface->created) & 0xFFFFFFu)));
  }
  SetFontBBoxFromImagerFont(root, dict, font, m);
  // Takes m back out of the font, so the FID kept in Private is that of the font before its
  // FontMatrix: for a scale of 0.001 this enlarges by 1000.
  ImagerFont::Font base = ImagerFont::Modify(font, IT::Invert(m));
  PI::DictPutText(root, priv, PS2_KEY_TEXT("FID"), FontCreate(root, base, dict));
  PI::DictPutText(root, dict, PS2_KEY_TEXT("Private"), priv);
  PI::DictPutText(root, dict, PS2_KEY_TEXT("FID"), fid);
  // The dictionary contains itself, so code that walks its values has to expect a cycle.
  PI::DictPutText(root, dict, PS2_KEY_TEXT("$SELF$"), dict);
  return dict;
}

// Allowed only while the font is still in its primary state; a font already given its entries or
// reduced raises InternalFailure. The entries are put in together, before the reduce procedure
// that reads them is set.
void ImagerState(LazyFont rep, PS2Object fid, PS2Object fontMatrix, PS2Object paintType, ReduceProc reduce) {
  if (rep->state != kPrimary) ZM::Raise(PS2Types::InternalFailure);
  LocalEntry e = LocalEntryOf("FontMatrix", fontMatrix, nullptr);
  e = LocalEntryOf("PaintType", paintType, e);
  e = LocalEntryOf("Metrics", PS2Object{}, e);
  e = LocalEntryOf("WMode", PI::ObjectFromInt(0), e);
  e = LocalEntryOf("FID", fid, e);
  LocalPutAll(rep, e);
  rep->reduce = reduce;
}

// The lazy font is made in the back-door root and at first without a reduce procedure, which
// ImagerState supplies.
PS2Object CreateImagerFont(PS2Root root, PS2Object name, ImagerFont::Font font) {
  PS2Root k = GetBackDoorRoot(root);
  PS2Object lazy = CreateFont(k, name, 1, nullptr, 0);
  PS2Object real = ReduceToImagerState(LazyRepOf(lazy), name, font);
  return IsNil(real) ? lazy : real;
}

// Answers nil for a key that is not a plain name and for a font that is not found, so callers can
// try elsewhere. What a found font becomes is left to make.
PS2Object FindType1Font(PS2Root root, const char *prefix, PS2Object key, MakeDictProc make, bool substitute) {
  std::string text = PlainKeyText(key);
  if (text.empty()) return PS2Object{};
  PS2Object name = NameFromStringOrName(root, key);
  ROPE full = Rope::Concat(R(prefix), R(text.c_str()));
  ImagerFont::Font font = nullptr;
  // A font file that is found but cannot be read as a font (cut short, not a
  // font program, a directory, a read error) is the job's invalidfont.
  BOOL broken = false;
  ZM::Catch([&] { font = ImagerFont::Find(full, substitute ? 2 : 0); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              // Not finding the font is an ordinary answer: font stays null and nil is returned.
              if (e != nullptr && e->code == ImagerError::ErrorCode::fontNotFound) return ZM::UnwindWith(1);
              if (e != nullptr || r.Is(IO::EndOfStream) || r.Is(IO::Error) || r.Is(Type1Font::Error)) {
                broken = true;
                return ZM::UnwindWith(1);
              }
              // Errors of other kinds are not about this file and go on to the outer handlers.
              return ZM::Reject();
            });
  if (broken) PS2InternalErrors::CommonError(invalidfont);
  if (font == nullptr) return PS2Object{};
  return make(root, name, font);
}

PS2Object NameFromStringOrName(PS2Root root, PS2Object key) {
  if (TypeOf(key) == nameType) return key;
  if (TypeOf(key) == stringType) return PI::NameFromString(root, key);
  return PS2Object{};
}

// Recognised by an entry that holds a dictionary in its systemdict.
bool IsBackDoorRoot(PS2Root root) {
  return TypeOf(root->systemDict) == dictType &&
         TypeOf(PI::DictGetTextNoError(root->systemDict, PS2_KEY_TEXT("normal$systemdict"))) == dictType;
}

// Takes the font name from the operand stack and leaves the font there. A font already known is
// returned as it is; otherwise one is created, checked and entered by AddNewFont, and the object
// pushed is the one AddNewFont returns.
void FontLookup(PS2Root root, ReduceProc reduce, INT fontType, const char *message) {
  PS2Object name = PI::Pop(root);
  if (TypeOf(name) != nameType) PI::TypeCheck();
  // Lazy fonts are reduced in the back-door root; none is made there.
  if (IsBackDoorRoot(root)) PI::AccessCheck();
  PS2Object font = LookupFont(root, name);
  if (!IsNil(font)) {
    PI::Push(root, font);
    return;
  }
  font = CreateFont(root, name, fontType, reduce, 0);
  if (TraceFonts()) Message(font, R(message));
  if (TypeOf(font) != dictType) PI::TypeCheck();
  // A lazy font is excused from the access test, which applies to real dictionaries.
  if (!IsLazy(font) && PI::DictAccess(font) < readOnly) PI::AccessCheck();
  PI::Push(root, AddNewFont(root, name, font, true));
}

PS2Object ZenthFontLookup(PS2Root root, const char *prefix, PS2Object key, bool substitute) {
  return FindType1Font(root, prefix, key, &CreateImagerFont, substitute);
}

namespace {
// A make procedure that builds nothing: any non-nil result shows that the font was found.
PS2Object NameOnly(PS2Root, PS2Object name, ImagerFont::Font) { return name; }
}  // namespace

bool ZenthFontExists(PS2Root root, const char *prefix, PS2Object key) {
  return !IsNil(FindType1Font(root, prefix, key, &NameOnly, false));
}

PS2Object PSFontLookup(PS2Root root, const char *prefix, PS2Object key) {
  std::string text = PlainKeyText(key);
  if (text.empty()) return PS2Object{};
  PS2Object name = TypeOf(key) == nameType ? key : PI::NameFromString(root, key);
  // Font files are run only from under a font root that is set.
  std::string dir = FontDirectoryText();
  if (dir.empty()) return PS2Object{};
  std::string rest = std::string(prefix) + text + ".ps";
  bool wasGlobal = CurrentVMMode(root) == vmGlobal;
  INT opDepth = static_cast<INT>(root->opCount);
  INT dictDepth = static_cast<INT>(root->dictCount);
  PS2Object file{};
  PS2Object result{};
  // Restores the VM mode, closes the file and cuts both stacks back to the depths noted above, so
  // nothing the font program leaves behind reaches the caller.
  ZM::Cleanup cleanUp([&] {
    PI::SetGlobal(root, wasGlobal);
    if (!IsNil(file)) PI::CloseFile(file);
    while (static_cast<INT>(root->dictCount) > dictDepth) PI::End(root);
    while (static_cast<INT>(root->opCount) > opDepth) (void)PI::Pop(root);
  });
  // Set before the file and its dictionary are made, so that the font is created in global VM and
  // can be entered in GlobalFontDirectory.
  PI::SetGlobal(root, true);
  auto open = [&](const std::string &path) {
    PS2Object f{};
    ZM::Catch([&] { f = PI::FileCreate(root, PI::StringCreateFromChars(root, path.data(), static_cast<CARD>(path.size())), 0); },
              [&](const ZM::Raised &r) {
                // A PostScript error on opening means that there is no such file and gives nil.
                // Other failures are passed on.
                if (r.ArgsOf(PS2Types::Error) != nullptr) return ZM::UnwindWith(1);
                return ZM::Reject();
              });
    return f;
  };
  file = open(dir + rest);
  if (IsNil(file)) {
    // A second try in lower case, so Times-Roman also finds times-roman.ps. The font root itself
    // keeps its case.
    for (char &c : rest)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    file = open(dir + rest);
  }
  if (IsNil(file)) return PS2Object{};
  // With systemdict above the user's dictionaries, the font program sees the standard operators
  // even if a job has redefined them. The small dictionary on top catches its own definitions.
  PI::Begin(root, root->systemDict);
  PI::Begin(root, PI::DictCreate(root, 7));
  PI::Execute(root, PI::CvX(file), false);
  // A dictionary left on top of the stack is taken as the font. Otherwise the program is expected
  // to have defined it under the key, and nil is returned if it did not.
  if (static_cast<INT>(root->opCount) > opDepth && TypeOf(PI::Index(root, 0)) == dictType) {
    result = PI::Pop(root);
  } else {
    PS2Object gfd = PI::DictGetTextNoError(root->systemDict, PS2_KEY_TEXT("GlobalFontDirectory"));
    if (TypeOf(gfd) != dictType) PS2InternalErrors::CommonError(invalidfont);
    PS2Object f = PI::DictGetNoError(gfd, name);
    if (TypeOf(f) == dictType) result = f;
  }
  return result;
}

// ---- the Imager side of the name space: "zenth/ps/" typefaces ----
namespace {

// Null until RegisterType1Creator has run.
ImagerTypeface::TypefaceClass type1Class = nullptr;

ImagerTypeface::TypefaceClass InitPSType1Class() {
  ImagerTypeface::TypefaceClass k = ImagerType1Typeface::MakeType1TypefaceClass(Atom::MakeAtom(R("PS2Type1Font")));
  k->propList = PS2GraphicsTypeface::VerticalEscapement(&Type1FontFiles::Escapement1,
                                                         &Type1FontFiles::Vector);
  return k;
}

// The Type 1 program of the name under the font root; nil when the name is
// not of the prefix, the file is absent or unreadable, or its data is not a
// Type 1 font (the next creator is then asked).
ImagerTypeface::Typeface Type1Create(ImagerTypeface::Creator self, ROPE name, BOOL) {
  // The prefix to match comes from the creator's data, with the constant as a fallback. The path
  // below uses the constant, so the two have to stay the same, as RegisterType1Creator makes them.
  ROPE prefix = self != nullptr && Rope::IsRope(self->data) ? static_cast<ROPE>(self->data) : R(fontNamePrefix);
  std::string rest = Type1FontFiles::PlainFontName(prefix, name);
  if (rest.empty()) return nullptr;
  std::string dir = FontDirectoryText();
  std::string path = dir + fontNamePrefix + rest;
  return Type1FontFiles::FromFile(path, type1Class, name);
}

}  // namespace

// The class is made before the creator is registered, because Type1Create hands it to each
// typeface it reads.
void RegisterType1Creator() {
  type1Class = InitPSType1Class();
  ImagerTypeface::Creator c = ZM::New<ImagerTypeface::CreatorRep>();
  c->proc = &Type1Create;
  c->data = R(fontNamePrefix);
  ImagerTypeface::RegisterCreator(c, true);
}

}  // namespace PS2FontPrivate
