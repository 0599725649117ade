// System, user and device parameters: the dictionaries that
// currentsystemparams, currentuserparams and currentdevparams answer, the
// password that guards system and device parameters, the font-cache and
// user-path-cache settings, and the recording of user parameters for restore.

#include <cstring>

#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2Restore.h"
#include "PS2VM.h"
#include "Real.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2Interpreter {

using namespace PS2Prelude;

namespace {

const Rope::TEXT *Key(const char *s) {
  CARD n = static_cast<CARD>(std::strlen(s));
  Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
  std::memcpy(t->text, s, n);
  t->length = static_cast<uint16_t>(n);
  return t;
}

bool EmptyString(const PS2Object &s) { return IsNil(s) || TypeOf(s) != stringType || Length(s) == 0; }

PS2Graphics::GraphicsMaskCache MaskCache(PS2Root root) {
  return static_cast<PS2Graphics::GraphicsMaskCache>(root->maskCache);
}

// The user-path cache limit as a byte count: 4 x the size limit in words.
INT MaxUPathItem(PS2Root root) {
  PS2Graphics::GraphicsMaskCache c = MaskCache(root);
  if (c == nullptr) return 0;
  REAL limit = c->parameters[5];
  if (!(limit < 536870911.0f)) return 2147483647;
  INT words = Real::Fix(limit);
  if (words >= 536870911) return 2147483647;
  return 4 * words;
}

void SetUPathLimit(PS2Root root, INT bytes) {
  PS2Graphics::GraphicsMaskCache c = MaskCache(root);
  if (c == nullptr) return;
  REAL words = static_cast<REAL>((static_cast<int64_t>(bytes) + 3) / 4);
  PS2GraphicsMask::UpdateParameters(c, [&](REAL *p) {
    p[4] = 0.0f;
    p[5] = words;
  });
}

PS2Graphics::CacheParams FontCacheParams(PS2Root root) {
  if (root->gh == nullptr) return {{0, 0, 0, 0, 0}};
  return PS2Graphics::CurrentCacheParams(root->gh);
}

// True when the list of the current save level already holds the user
// parameters as they were when the level was opened.
bool RecordedAtThisLevel(PS2Root root) {
  auto *rs = static_cast<PS2Restore::RestoreStack>(root->restoreStack);
  if (rs == nullptr || root->saveLevel > PS2Restore::kMaxLevel) return false;
  for (PS2Restore::RestoreItem r = rs->lists[root->saveLevel]; r != nullptr; r = r->next)
    if (r->kind == PS2Restore::kParams) return true;
  return false;
}

// The values are recorded once per save level.  userParamsLevel alone would
// miss a level that was restored and opened again by a later save, so the
// level's own list is asked as well.
void SaveOnce(PS2Root root) {
  if (root->userParamsLevel != root->saveLevel || !RecordedAtThisLevel(root)) UserParamsSave(root);
}

// The password check of system and device parameters; a wrong password
// pauses before it is refused, as every password check of the instance does.
void CheckPassword(PS2Root root, PS2Object dict) {
  if (EmptyString(root->password)) return;
  PS2Object given = DictGetTextNoError(dict, Key("Password"));
  if (IsNil(given)) AccessCheck();
  if (TypeOf(given) != stringType) TypeCheck();
  if (Access(given) < readOnly) AccessCheck();
  if (!StringEq(given, root->password)) {
    PS2Private::PasswordRefused(root);
    AccessCheck();
  }
}

// A password value: an integer as its decimal digits in a new string, or a
// readable string as it is.
PS2Object PasswordValue(PS2Root root, PS2Object v) {
  if (TypeOf(v) == integerType) return StringFromInt(root, StringCreate(root, 20), IntValue(v), 10);
  if (TypeOf(v) != stringType) TypeCheck();
  if (Access(v) < readOnly) AccessCheck();
  return v;
}

}  // namespace

void SetSystemParams(PS2Root root, PS2Object dict) {
  CheckPassword(root, dict);
  DictForAll(dict, [&](PS2Object key, PS2Object value) {
    if (EqText(key, Key("SystemParamsPassword"))) {
      root->password = PasswordValue(root, value);
    } else if (EqText(key, Key("StartJobPassword"))) {
      root->startJobPassword = PasswordValue(root, value);
    }
  });
}

PS2Object CurrentSystemParams(PS2Root root) {
  PS2Object d = DictCreate(root, 20);
  PS2Graphics::CacheStatusResult cache{};
  if (root->gh != nullptr) cache = PS2Graphics::CacheStatus(root->gh);
  PS2Object format = root->realFormat;
  if (TypeOf(format) != stringType) format = StringCreateFromChars(root, "IEEE", 4);
  DictPutText(root, d, Key("BuildTime"), ObjectFromInt(root->buildTime));
  DictPutText(root, d, Key("ByteOrder"), ObjectFromBool(root->byteOrder));
  DictPutText(root, d, Key("RealFormat"), format);
  DictPutText(root, d, Key("MaxFontCache"), ObjectFromInt(cache.values[1]));
  DictPutText(root, d, Key("CurFontCache"), ObjectFromInt(cache.values[0]));
  for (const char *k : {"MaxOutlineCache", "CurOutlineCache", "MaxUPathCache", "CurUPathCache", "MaxFormCache",
                        "CurFormCache", "MaxPatternCache", "CurPatternCache", "MaxScreenStorage", "CurScreenStorage",
                        "MaxDisplayList", "CurDisplayList"})
    DictPutText(root, d, Key(k), ObjectFromInt(17));
  return d;
}

void UserParamsSave(PS2Root root) {
  PS2Graphics::CacheParams p = FontCacheParams(root);
  PS2Restore::UserParamsRep r{p.values[1], p.values[0], MaxUPathItem(root)};
  PS2Restore::AddParams(root, r);
  root->userParamsLevel = root->saveLevel;
}

void SetUserParams(PS2Root root, PS2Object dict) {
  PS2Graphics::CacheParams p = FontCacheParams(root);
  SaveOnce(root);
  DictForAll(dict, [&](PS2Object key, PS2Object value) {
    if (EqText(key, Key("MaxFontItem")) || EqText(key, Key("MinFontCompress"))) {
      if (TypeOf(value) != integerType) TypeCheck();
      p.values[EqText(key, Key("MaxFontItem")) ? 1 : 0] = IntValue(value);
      if (root->gh != nullptr) PS2Graphics::SetCacheParams(root->gh, p);
    } else if (EqText(key, Key("MaxUPathItem"))) {
      if (TypeOf(value) != integerType) TypeCheck();
      SetUPathLimit(root, IntValue(value));
    }
  });
}

PS2Object CurrentUserParams(PS2Root root) {
  PS2Object d = DictCreate(root, 20);
  PS2Graphics::CacheParams p = FontCacheParams(root);
  DictPutText(root, d, Key("MaxFontItem"), ObjectFromInt(p.values[1]));
  DictPutText(root, d, Key("MinFontCompress"), ObjectFromInt(p.values[0]));
  DictPutText(root, d, Key("MaxUPathItem"), ObjectFromInt(MaxUPathItem(root)));
  for (const char *k : {"MaxFormItem", "MaxPatternItem", "MaxScreenItem"}) DictPutText(root, d, Key(k), ObjectFromInt(17));
  DictPutText(root, d, Key("MaxOpStack"), ObjectFromInt(static_cast<INT>(root->opStackSize) - 1));
  DictPutText(root, d, Key("MaxDictStack"), ObjectFromInt(static_cast<INT>(root->dictStackSize) - 1));
  // The execution stack has execStackSize + 1 slots (slot 0 unused).
  DictPutText(root, d, Key("MaxExecStack"), ObjectFromInt(static_cast<INT>(root->execStackSize)));
  DictPutText(root, d, Key("MaxLocalVM"), ObjectFromInt(static_cast<INT>(PS2VM::VMused(root->vm).maximum)));
  DictPutText(root, d, Key("VMReclaim"), ObjectFromInt(0));
  DictPutText(root, d, Key("VMThreshold"), ObjectFromInt(17000));
  return d;
}

void UCacheStatus(PS2Root root) {
  PS2Graphics::GraphicsMaskCache c = MaskCache(root);
  INT stored = c != nullptr ? c->stored : 0, slots = c != nullptr ? c->slots : 0;
  if (stored < 0 || slots < 0) ZM::Raise(RuntimeError::ArithmeticFault);
  Push(root, markObject);
  PushInt(root, 65535);
  PushInt(root, 65535);
  PushInt(root, stored);
  PushInt(root, slots);
  PushInt(root, MaxUPathItem(root));
}

void SetUCacheParams(PS2Root root) {
  INT n = CountToMark(root);
  SaveOnce(root);
  if (n > 0) SetUPathLimit(root, PopInt(root));
  ClearToMark(root);
}

void SetDevParams(PS2Root root, PS2Object device, PS2Object dict) {
  CheckPassword(root, dict);
  // "%os%", the only device, has no parameters: every key is accepted and
  // ignored; other devices take nothing.
  (void)device;
}

PS2Object CurrentDevParams(PS2Root root, PS2Object) { return DictCreate(root, 1); }

}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2ParamsImpl() { ZM::DeclareProgram("PS2ParamsImpl", {"PS2Interpreter"}); }
extern "C" void ZM_run_PS2ParamsImpl() {}
