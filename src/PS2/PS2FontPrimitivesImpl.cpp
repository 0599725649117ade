// The font module's spine: the Font resource category (the five category
// procedures behind definefont, undefinefont and findfont), the font
// directories of every instance, the checks and completion of font
// dictionaries before they are defined (FID, $SELF$, defaults, FontType of
// CIDFonts), the same-font rule, and the tracking of fonts defined in local
// VM, which dies with the save level they were defined at.
//
// The lazy dictionaries and scaled fonts are PS2FontLazy.cpp, composite
// fonts PS2FontComposite.cpp; the three files make one module.

#include <cstring>
#include <string>
#include <vector>

#include "Atom.h"
#include "IO.h"
#include "ImagerTypeface.h"
#include "PS2Debug.h"
#include "PS2FontPrivate.h"
#include "PS2GraphicsTypeface.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2Resource.h"
#include "PS2Restore.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SystemSwitch.h"
#include "WeakLinks.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2FontPrivate {

using namespace PS2Prelude;
using PS2OperandHelpers::Chars;
using PS2OperandHelpers::Text;

const char *const fontNamePrefix = "zenth/ps/";

namespace {

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }
ROPE R(const char *s) { return Rope::FromCString(s); }

struct State {
  Atom::ATOM group, noteSuspectFont, noteDestroyFont;
  Atom::ATOM substDict, trackList, definedCount;
  Atom::ATOM execJob, cleanup;
};
State st;

bool SwitchOn(Atom::ATOM name) {
  REF v = SystemSwitch::Find(st.group, name);
  return v != nullptr && *static_cast<const BOOL *>(v);
}

IO::STREAM StdOutStream() {
  REF v = ProcessProps::GetProp(Atom::MakeAtom(R("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}

// ---- the instance property list ----
REF GetProp(PS2Root root, Atom::ATOM key) {
  return root->shared != nullptr ? Atom::GetPropFromList(static_cast<Atom::PropList>(root->shared->props), key) : nullptr;
}
void PutProp(PS2Root root, Atom::ATOM key, REF value) {
  if (root->shared == nullptr) return;
  auto list = static_cast<Atom::PropList>(root->shared->props);
  root->shared->props = value == nullptr ? Atom::RemPropFromList(list, key) : Atom::PutPropOnList(list, key, value);
}

struct DictBoxRep {
  PS2Object dict;
  static constexpr const char *kTypeString = "PS2FontPrivate.DictBoxRep";
};

struct CountRep {
  CARD count;
  static constexpr const char *kTypeString = "PS2FontPrivate.CountRep";
};

// ---- checks ----
PS2Object WritableDict(PS2Object d) {
  if (TypeOf(d) != dictType) PI::TypeCheck();
  if (PI::DictAccess(d) != unlimited) PI::AccessCheck();
  return d;
}
PS2Object ReadableDict(PS2Object d) {
  if (TypeOf(d) != dictType) PI::TypeCheck();
  if (PI::DictAccess(d) < readOnly) PI::AccessCheck();
  return d;
}
bool GlobalMode(PS2Root root) { return CurrentVMMode(root) == vmGlobal; }

PS2Object FontName(PS2Root root) { return PI::CvLit(PI::NameFromChars(root, "Font", 4)); }
PS2Object LocalInstances(PS2Root root) { return WritableDict(PI::DictGetNoError(root->localResourceDict, FontName(root))); }
PS2Object GlobalInstances(PS2Root root) { return WritableDict(PI::DictGetNoError(root->systemResourceDict, FontName(root))); }

PS2Object Directory(PS2Root root, const char *name) {
  PS2Object d = PI::DictGetTextNoError(root->systemDict, Text(name));
  if (IsNil(d)) Fail(invalidfont);
  return ReadableDict(d);
}

ROPE TextOf(PS2Object o) {
  if (TypeOf(o) == nameType) return PI::RopeFromName(o);
  if (TypeOf(o) == stringType) return PI::RopeFromString(o);
  return nullptr;
}

// The font's name for notes: CIDFontName, else FontName.
ROPE GetFontName(PS2Object dict) {
  ROPE n = TextOf(Get(dict, PS2_KEY_TEXT("CIDFontName")));
  return n != nullptr ? n : TextOf(Get(dict, PS2_KEY_TEXT("FontName")));
}

void SuspectFont(PS2Object dict, ROPE message) {
  if (SwitchOn(st.noteSuspectFont)) {
    if (IO::STREAM out = StdOutStream()) {
      ROPE n = GetFontName(dict);
      IO::PutF(out, R("** SuspectFont: %g, %g\n"), IO::rope(n != nullptr ? n : R("??")), IO::rope(message));
    }
  }
  if (TraceFonts()) Message(dict, message);
}

INT IntOrTypecheck(PS2Object o) {
  if (TypeOf(o) != integerType) PI::TypeCheck();
  return IntValue(o);
}

void DefaultInt(PS2Root root, PS2Object dict, const char *key, INT value) {
  if (IsNil(PI::DictGetTextNoError(dict, Text(key)))) PI::DictPutText(root, dict, Text(key), PI::ObjectFromInt(value));
}

bool ValidUID(PS2Object dict) {
  PS2Object u = Get(dict, PS2_KEY_TEXT("UniqueID"));
  return TypeOf(u) == integerType && IntValue(u) != 0;
}

bool EqualVal(PS2Object a, PS2Object b, const char *key, bool elements) {
  PS2Object va = Get(a, Text(key)), vb = Get(b, Text(key));
  if (Same(va, vb)) return true;
  if (IsNil(va) || IsNil(vb) || TypeOf(va) != TypeOf(vb)) return false;
  if (PI::Eq(va, vb)) return true;
  if (!elements || TypeOf(va) != arrayType) return false;
  if (Length(va) != Length(vb)) return false;
  for (CARD i = 0; i < Length(va); i++)
    if (!PI::Eq(PI::ArrayGet(va, i), PI::ArrayGet(vb, i))) return false;
  return true;
}

bool IsUserDefinedFont(PS2Object dict) {
  PS2Object t = Get(dict, PS2_KEY_TEXT("FontType"));
  return TypeOf(t) == integerType && IntValue(t) == 3;
}

// ---- tracking ----
struct TrackNodeRep {
  WeakLinks::Link link;
  INT id;
  TrackNodeRep *next;
  static constexpr const char *kTypeString = "PS2FontPrivate.TrackNodeRep";
};
struct TrackListRep {
  INT nextId;
  INT count;
  TrackNodeRep *head;
  static constexpr const char *kTypeString = "PS2FontPrivate.TrackListRep";
};

void NoteTrack(const char *format, INT value) {
  PS2Debug::NoteEvent(R("TrackNewFont"), IO::PutFR1(R(format), IO::int_(value)));
}

void TrackFontRestore(PS2Root root, PS2Object object, REF) {
  FontRecord r = RecordOf(object);
  if (r == nullptr || r->font == nullptr) return;
  ImagerTypeface::Typeface t = r->font->typeface;
  if (t != nullptr && t->name == nullptr && PS2GraphicsTypeface::Destroying(root, t)) {
    if (SwitchOn(st.noteDestroyFont) && TypeOf(root->stdOut) == fileType && PI::FileRecord(root->stdOut)->stream != nullptr)
      IO::PutF1(PI::FileRecord(root->stdOut)->stream, R("** Note: Destroy font %g\n"), IO::rope(R("")));
    ImagerTypeface::Destroy(t);
  }
  r->font = nullptr;
  PruneScaleFontCache(root);
}

// ---- the category procedures ----
PS2Object LookupFontArray(PS2Root root, PS2Object key) {
  PS2Object entry{};
  if (!GlobalMode(root)) entry = PI::DictGetNoError(LocalInstances(root), key);
  if (IsNil(entry)) entry = PI::DictGetNoError(GlobalInstances(root), key);
  if (IsNil(entry)) return entry;
  if (TypeOf(entry) != arrayType) PI::TypeCheck();
  if (Access(entry) != unlimited) PI::AccessCheck();
  return entry;
}

void FontDefineResource(PS2Root root) {
  PS2Object font = ReadableDict(PI::Pop(root));
  PS2Object key = PI::Pop(root);
  (void)LookupFont(root, key);
  TranslateFontType(root, font);
  PS2Object existing = LookupFont(root, key);
  PS2Object result{};
  if (DefinedFontDict(existing) && SameFont(existing, font)) {
    result = existing;
    if (TraceFonts()) Message(font, R("SameFont"));
  } else {
    result = AddNewFont(root, key, font, true);
    if (PI::DictAccess(result) != readOnly) result = PI::DictSetAccess(root, result, readOnly);
  }
  PI::Push(root, result);
}

void FontUndefineResource(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object local = Directory(root, "LocalFontDirectory");
  PS2Object global = Directory(root, "GlobalFontDirectory");
  PS2Object globalInstances = GlobalInstances(root);
  if (GlobalMode(root)) PI::DictRemove(root, globalInstances, key);
  PI::DictRemove(root, LocalInstances(root), key);
  PI::DictRemove(root, local, key);
  PI::DictRemove(root, global, key);
}

void FontFindResource(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object font = LookupFont(root, key);
  if (!IsNil(font)) {
    PI::Push(root, font);
    return;
  }
  font = ZenthFontLookup(root, fontNamePrefix, key, false);
  if (IsNil(font)) font = PSFontLookup(root, fontNamePrefix, key);
  if (!IsNil(font)) {
    ReadableDict(font);
    PI::Push(root, AddNewFont(root, key, font, false));
    return;
  }
  PS2Object courier = PI::CvLit(PI::NameFromChars(root, "Courier", 7));
  font = LookupFont(root, courier);
  if (IsNil(font)) font = ZenthFontLookup(root, fontNamePrefix, courier, true);
  REF r = GetProp(root, st.substDict);
  PS2Object record{};
  bool due = true;
  if (r != nullptr && ZM::IsType<DictBoxRep>(r) && TypeOf(static_cast<DictBoxRep *>(r)->dict) == dictType) {
    record = static_cast<DictBoxRep *>(r)->dict;
    due = !Same(PI::DictGetNoError(record, key), trueObject);
  } else {
    PS2Resource::InMode(root, true, [&] { record = PI::DictCreate(root, 10); });
    record.header &= ~(3u << 29);
    auto *box = ZM::New<DictBoxRep>();
    box->dict = record;
    PutProp(root, st.substDict, box);
  }
  if (due) {
    IO::STREAM s = IO::ROS();
    IO::PutRope(s, R("Note, substituting Courier for "));
    PS2Plus::PutObj(s, key, 0x1000080u);
    IO::PutRope(s, R("\n"));
    ROPE text = IO::RopeFromROS(s, true);
    std::string chars;
    for (INT i = 0, n = Rope::Size(text); i < n; i++) chars += Rope::Fetch(text, i);
    PS2Object note = PI::StringSetAccess(
        PI::StringCreateFromChars(root, chars.data(), static_cast<CARD>(chars.size())), readOnly);
    if (TypeOf(root->stdErr) == fileType) {
      PI::WriteString(root->stdErr, note);
      PI::FlushFile(root->stdErr);
    }
    PI::DictPut(root, record, key, trueObject);
  }
  ReadableDict(font);
  PI::Push(root, AddNewFont(root, key, font, false));
}

void FontResourceStatus(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object entry = LookupFontArray(root, key);
  if (IsNil(entry)) {
    bool found = ZenthFontExists(root, fontNamePrefix, key) ||
                 !IsNil(PSFontLookup(root, fontNamePrefix, key));
    if (found) {
      PI::PushInt(root, 2);
      PI::PushInt(root, -1);
    }
    PI::PushBool(root, found);
    return;
  }
  PS2Object defined = PI::ArrayGet(entry, 0);
  if (TypeOf(defined) != booleanType) PI::TypeCheck();
  PI::PushInt(root, BoolValue(defined) ? 0 : 1);
  PI::PushInt(root, -1);
  PI::PushBool(root, true);
}

void FontResourceForAll(PS2Root root) {
  PS2Object scratch = PI::PopString(root);
  if (Access(scratch) != unlimited) PI::AccessCheck();
  PS2Object proc = PI::PopProc(root);
  PS2Object tmpl = PI::PopString(root);
  if (Access(tmpl) < readOnly) PI::AccessCheck();
  PS2Object local = LocalInstances(root);
  PS2Object global = GlobalInstances(root);
  PS2Object impl = root->currentDict;
  PI::End(root);
  std::string pattern = Chars(tmpl);
  // The keys are taken first (defined fonts before loaded ones, local VM
  // before global), then handed to the procedure.
  std::vector<std::string> texts;
  for (int pass = 0; pass < 4; pass++) {
    bool definedPass = pass < 2, globalPass = (pass & 1) != 0;
    PI::DictForAll(globalPass ? global : local, [&](PS2Object key, PS2Object entry) {
      if (TypeOf(entry) != arrayType) PI::TypeCheck();
      if (Access(entry) < readOnly) PI::AccessCheck();
      PS2Object defined = PI::ArrayGet(entry, 0);
      if (TypeOf(defined) != booleanType) PI::TypeCheck();
      if (BoolValue(defined) != definedPass) return;
      if (globalPass && !IsNil(PI::DictGetNoError(local, key))) return;
      std::string t;
      if (TypeOf(key) == nameType) t = Chars(PI::NameRecord(key)->text);
      else if (TypeOf(key) == stringType) t = Chars(key);
      else return;
      if (PI::MatchChars(pattern.data(), pattern.size(), t.data(), t.size())) texts.push_back(t);
    });
  }
  size_t next = 0;
  PS2Private::ExecuteProtect(
      root,
      [&] {
        while (next < texts.size()) {
          const std::string &t = texts[next++];
          if (t.size() > Length(scratch)) PI::RangeCheck();
          PS2Object part = PI::StringGetInterval(scratch, 0, static_cast<INT>(t.size()));
          for (size_t i = 0; i < t.size(); i++) PI::StringPut(root, part, static_cast<CARD>(i), static_cast<uint8_t>(t[i]));
          PI::Push(root, part);
          PS2Private::InnerExecute(root, proc, false);
        }
      },
      true);
  PI::Begin(root, impl);
}

// ---- instances ----
void UpdateFontDirectory(PS2Root root) {
  if (TypeOf(root->systemDict) != dictType) return;
  PS2Object d = PI::DictGetTextNoError(root->systemDict, Text(GlobalMode(root) ? "GlobalFontDirectory" : "LocalFontDirectory"));
  if (!IsNil(d)) PI::Register(root, Text("FontDirectory"), d);
}

void InitializeFontPrimitives(PS2Root root) {
  PS2Object local{}, global{};
  PS2Resource::InMode(root, false, [&] { local = PI::DictSetAccess(root, PI::DictCreate(root, 2000), readOnly); });
  PS2Resource::InMode(root, true, [&] { global = PI::DictSetAccess(root, PI::DictCreate(root, 2000), readOnly); });
  PI::Register(root, Text("FontDirectory"), GlobalMode(root) ? global : local);
  PI::Register(root, Text("LocalFontDirectory"), local);
  PI::Register(root, Text("GlobalFontDirectory"), global);
  PI::Register(root, Text("SharedFontDirectory"), global);
  NewScaleFontCache(root);
}

PS2Object InitFontResource(PS2Root root) {
  PS2Object d{};
  PS2Resource::InMode(root, true, [&] {
    d = PI::DictCreate(root, 10);
    struct Row {
      const char *key, *name;
      PS2Types::OperatorProc proc;
    };
    const Row rows[] = {
        {"DefineResource", "FontDefineResource", ZM::ProcOf<&FontDefineResource>()},
        {"UndefineResource", "FontUndefineResource", ZM::ProcOf<&FontUndefineResource>()},
        {"FindResource", "FontFindResource", ZM::ProcOf<&FontFindResource>()},
        {"ResourceStatus", "FontResourceStatus", ZM::ProcOf<&FontResourceStatus>()},
        {"ResourceForAll", "FontResourceForAll", ZM::ProcOf<&FontResourceForAll>()},
    };
    for (const Row &r : rows) PI::DictPutText(root, d, Text(r.key), PI::CvX(PI::MakeOperator(Text(r.name), r.proc)));
    PI::DictPutText(root, d, PS2_KEY_TEXT("InstanceType"), PI::NameFromType(root, dictType));
  });
  return d;
}

void Observer(PS2Root root, Atom::ATOM event, REF) {
  if (event != st.execJob && event != st.cleanup) return;
  PutProp(root, st.substDict, nullptr);
  PutProp(root, st.trackList, nullptr);
}

void Start() {
  st.group = Atom::MakeAtom(R("PS2"));
  st.noteSuspectFont = Atom::MakeAtom(R("noteSuspectFont"));
  st.noteDestroyFont = Atom::MakeAtom(R("noteDestroyFont"));
  st.substDict = Atom::MakeAtom(R("FontSubstDict"));
  st.trackList = Atom::MakeAtom(R("FontTrackList"));
  st.definedCount = Atom::MakeAtom(R("DefinedFontCount"));
  st.execJob = Atom::MakeAtom(R("ExecJob"));
  st.cleanup = Atom::MakeAtom(R("Cleanup"));
  SystemSwitch::Define(st.group, st.noteSuspectFont, ZM::New<BOOL>(), R("notes suspect fonts"));
  SystemSwitch::Define(st.group, st.noteDestroyFont, ZM::New<BOOL>(), R("notes when a font is destroyed"));
  PI::NoteInitialization(ZM::ProcOf<&InitializeFontPrimitives>());
  PI::NoteInitialization(ZM::ProcOf<&InitializeFontPrivate>());
  PS2Plus::EventRegister(ZM::ProcOf<&Observer>(), nullptr);
  PI::SetInitFontResourceProc(ZM::ProcOf<&InitFontResource>());
  PI::SetFontDirectoryProc(ZM::ProcOf<&UpdateFontDirectory>());
  RegisterType1Creator();
}
ZM::LazyStart start{&Start};

}  // namespace

// ---- validation and definition ----
PS2Object Validate(PS2Object dict, const char *key) {
  PS2Object v = Get(dict, Text(key));
  if (!IsNil(v)) return v;
  SuspectFont(dict, Rope::Concat(R("no value for "), R(key)));
  Fail(invalidfont);
}

bool ValidFontDict(PS2Root root, PS2Object dict) {
  PS2Object cid = Get(dict, PS2_KEY_TEXT("CIDFontType"));
  if (!IsNil(cid)) {
    if (TypeOf(cid) != integerType || IntValue(cid) != 1) Fail(invalidfont);
    (void)Validate(dict, "CIDSystemInfo");
    return true;
  }
  INT ft = IntOrTypecheck(Validate(dict, "FontType"));
  (void)Validate(dict, "FontMatrix");
  (void)Validate(dict, "Encoding");
  if (ft != 0) (void)Validate(dict, "FontBBox");
  switch (ft) {
    case 0: {
      if (TypeOf(Validate(dict, "FDepVector")) != arrayType) PI::TypeCheck();
      if (IsNil(PI::DictGetTextNoError(dict, PS2_KEY_TEXT("PrefEnc")))) PI::DictPutText(root, dict, PS2_KEY_TEXT("PrefEnc"), nullObject);
      INT fmap = IntOrTypecheck(Validate(dict, "FMapType"));
      if (fmap == 3 || fmap == 7) DefaultInt(root, dict, "EscChar", 255);
      if (fmap == 6) (void)Validate(dict, "SubsVector");
      if (fmap == 8) {
        DefaultInt(root, dict, "ShiftOut", 14);
        DefaultInt(root, dict, "ShiftIn", 15);
      }
      break;
    }
    case 1:
    case 4:
    case 73:
      if (TypeOf(Validate(dict, "CharStrings")) != dictType) PI::TypeCheck();
      break;
    case 3:
    case 9:
    case 88:
      break;
    default:
      SuspectFont(dict, IO::PutFR1(R("unsupported FontType %g"), IO::int_(ft)));
      PS2Debug::GlobalErrorNote(R("definefont:  Unsupported FontType"), ft);
      Fail(invalidfont);
  }
  PS2Object uid = Get(dict, PS2_KEY_TEXT("UniqueID"));
  if (!IsNil(uid)) {
    INT u = IntOrTypecheck(uid);
    if (u < 0 || u > 16777215) Fail(rangecheck);
  }
  PS2Object xuid = Get(dict, PS2_KEY_TEXT("XUID"));
  if (!IsNil(xuid)) {
    if (TypeOf(xuid) != arrayType) PI::TypeCheck();
    for (CARD i = 0; i < Length(xuid); i++) (void)IntOrTypecheck(PI::ArrayGet(xuid, i));
  }
  return true;
}

bool DefinedFontDict(PS2Object dict) {
  if (IsNil(dict) || TypeOf(dict) != dictType) return false;
  if (IsLazy(dict)) return true;
  PS2Object self = PI::DictGetTextNoError(dict, PS2_KEY_TEXT("$SELF$"));
  if (TypeOf(self) != dictType) return false;
  PS2Object fid = PI::DictGetTextNoError(dict, PS2_KEY_TEXT("FID"));
  return !IsNil(fid) && Same(Get(self, PS2_KEY_TEXT("FID")), fid);
}

void TranslateFontType(PS2Root root, PS2Object dict) {
  if (IsLazy(dict)) return;
  if (TypeOf(PI::DictGetTextNoError(dict, PS2_KEY_TEXT("FontType"))) == integerType) return;
  PS2Object cid = PI::DictGetTextNoError(dict, PS2_KEY_TEXT("CIDFontType"));
  if (TypeOf(cid) != integerType) return;
  INT t = 255;
  switch (IntValue(cid)) {
    case 0: t = 9; break;
    case 1: t = 10; break;
    case 2: t = 11; break;
    case 4: t = 32; break;
    default: break;
  }
  PI::DictPutText(root, dict, PS2_KEY_TEXT("FontType"), PI::ObjectFromInt(t));
}

PS2Object MakeDefinedFont(PS2Root root, PS2Object dict) {
  TranslateFontType(root, dict);
  PS2Object ft = Get(dict, PS2_KEY_TEXT("FontType"));
  if (TypeOf(ft) == integerType && IntValue(ft) == 0) dict = CreateType0Font(root, dict);
  ImagerFont::Font font = PS2GraphicsTypeface::Create(dict, root);
  PI::DictPutText(root, dict, PS2_KEY_TEXT("FID"), FontCreate(root, font, dict));
  PI::DictPutText(root, dict, PS2_KEY_TEXT("$SELF$"), dict);
  dict = PI::DictSetAccess(root, dict, readOnly);
  CountDefinedFont(root);
  return dict;
}

void CountDefinedFont(PS2Root root) {
  start.Ensure();
  auto *c = static_cast<CountRep *>(GetProp(root, st.definedCount));
  if (c == nullptr) {
    c = ZM::New<CountRep>();
    PutProp(root, st.definedCount, c);
  }
  c->count++;
}

CARD DefinedFontCount(PS2Root root) {
  start.Ensure();
  auto *c = static_cast<CountRep *>(GetProp(root, st.definedCount));
  return c != nullptr ? c->count : 0;
}

PS2Object FontCreate(PS2Root root, ImagerFont::Font font, PS2Object dict) {
  PS2Object encoding = Get(dict, PS2_KEY_TEXT("Encoding"));
  CARD kind = 2;
  if (!IsNil(encoding) && !IsUserDefinedFont(dict))
    kind = PI::Eq(encoding, PI::DictGetTextNoError(root->systemDict, PS2_KEY_TEXT("StandardEncoding"))) ? 1 : 0;
  return NewFont(kind, encoding, font);
}

bool SameFont(PS2Object a, PS2Object b) {
  if (Same(a, b)) return true;
  if (IsNil(a) || IsNil(b) || !ValidUID(a) || !ValidUID(b)) return false;
  for (const char *key : {"XUID", "FontName", "FontInfo", "FontMatrix", "UniqueID", "Encoding"})
    if (!EqualVal(a, b, key, true)) return false;
  return EqualVal(a, b, "CharStrings", false);
}

// ---- registration ----
PS2Object LookupFont(PS2Root root, PS2Object key) {
  start.Ensure();
  PS2Object entry = LookupFontArray(root, key);
  if (IsNil(entry) || Length(entry) <= 1) return PS2Object{};
  return ReadableDict(PI::ArrayGet(entry, 1));
}

PS2Object AddNewFont(PS2Root root, PS2Object key, PS2Object font, bool defined) {
  start.Ensure();
  if (TypeOf(root->currentDict) == dictType) {
    PS2Object type = PI::DictGetTextNoError(root->currentDict, PS2_KEY_TEXT("InstanceType"));
    if (TypeOf(type) == nameType && !PI::Eq(type, PI::NameFromType(root, TypeOf(font)))) PI::TypeCheck();
  }
  bool madeHere = false;
  if (!DefinedFontDict(font) && ValidFontDict(root, font)) {
    font = MakeDefinedFont(root, font);
    madeHere = true;
  }
  if (TraceFonts()) Message(font, R(madeHere ? "AddNewFont+" : "AddNewFont"));
  PS2Object entry = PI::ArrayCreate(root, 2);
  PS2Object instances = LocalInstances(root);
  bool global = GlobalMode(root);
  if (global) {
    if (VMClass(font) == vmLocal) PI::AccessCheck();
    PI::DictRemove(root, instances, key);
    instances = GlobalInstances(root);
  }
  PI::ArrayPut(root, entry, 0, PI::ObjectFromBool(defined));
  PI::ArrayPut(root, entry, 1, font);
  PI::DictPut(root, instances, key, entry);
  PI::DictPut(root, Directory(root, "LocalFontDirectory"), key, font);
  if (global) {
    PI::DictPut(root, Directory(root, "GlobalFontDirectory"), key, font);
  } else if (madeHere) {
    TrackNewFont(root, font);
  }
  return font;
}

void TrackNewFont(PS2Root root, PS2Object font) {
  start.Ensure();
  PS2Object fid = Get(font, PS2_KEY_TEXT("FID"));
  FontRecord rec = RecordOf(fid);
  if (rec == nullptr) return;
  REF p = GetProp(root, st.trackList);
  TrackListRep *list = p != nullptr && ZM::IsType<TrackListRep>(p) ? static_cast<TrackListRep *>(p) : nullptr;
  if (list == nullptr) {
    list = ZM::New<TrackListRep>();
    list->nextId = 1;
    PutProp(root, st.trackList, list);
  }
  INT id = list->nextId;
  auto *node = ZM::New<TrackNodeRep>();
  node->link = WeakLinks::MakeLink(rec);
  node->id = id;
  node->next = list->head;
  NoteTrack("add %g", id);
  PS2Restore::AddOther(root, fid, nullptr, ZM::ProcOf<&TrackFontRestore>());
  list->nextId = id + 1;
  list->count++;
  list->head = node;
  for (TrackNodeRep **q = &list->head; *q != nullptr;) {
    if (WeakLinks::GetLink((*q)->link) == nullptr) {
      TrackNodeRep *dead = *q;
      *q = dead->next;
      dead->link = nullptr;
      list->count--;
      NoteTrack("rem %g", dead->id);
    } else {
      q = &(*q)->next;
    }
  }
  NoteTrack("current %g", list->count);
}

}  // namespace PS2FontPrivate

extern "C" void ZM_install_PS2FontPrimitivesImpl() {
  ZM::DeclareProgram("PS2FontPrimitivesImpl", {"PS2FontPrivate"});
}
extern "C" void ZM_run_PS2FontPrimitivesImpl() { PS2FontPrivate::start.Ensure(); }
