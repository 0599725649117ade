// The executor: one loop over the object's type with tail execution, the
// execution stack, name lookup through the dictionary stack, the attention
// check, the inline codes of the frequent operators, the protected executors
// that resume what an error interrupted, and the error road (the catcher's
// mapping of failures to PostScript errors, the note, $error, errordict).

#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "FloatingPointCommon.h"
#include "KRT_GC.h"
#include "KRT_Th.h"
#include "IO.h"
#include "ImagerPatternColor.h"
#include "LangBasics.h"
#include "PFS.h"
#include "PasswordPause.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Operators.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "Process.h"
#include "ProcessProps.h"
#include "Real.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "Type1Font.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Private {

using namespace PS2Prelude;

namespace {

// The inline codes, in the order of their names below.
enum : CARD {
  cExec = 1, cIf, cIfElse, cExch, cPop, cDup, cRoll, cDef, cIndex, cLoad, cGet, cNeg, cAbs, cNot, cAnd, cOr, cXor,
  cEq, cNe, cGt, cGe, cLt, cLe, cAdd, cSub, cMul, cDiv, cIDiv, cMod, cExp, cType, cCvLit, cCvX, cCopy, kCodes
};
const char *const kCodeNames[kCodes] = {
    nullptr, "exec", "if", "ifelse", "exch", "pop", "dup", "roll", "def", "index", "load", "get",
    "neg", "abs", "not", "and", "or", "xor", "eq", "ne", "gt", "ge", "lt", "le",
    "add", "sub", "mul", "div", "idiv", "mod", "exp", "type", "cvlit", "cvx", "copy",
};

constexpr auto Text = &LangBasics::TextFromChars;

}  // namespace

// ---- the execution stack ----

namespace {
constexpr int64_t kNativeReserve = 65536;
}  // namespace

void ExecPushHard(PS2Root root, const PS2Object &o, INT aux) {
  CARD n = root->execCount + 1;
  if (n >= root->execStackSize) CommonError(execstackoverflow);
  // What must stay free is what the error road needs after the failure: the
  // catcher runs on this stack, and a stopped that catches the overflow runs
  // the handler from about this depth.
  if (n > 50 && !ProcessStackCheck::StackPushTest(kNativeReserve)) CommonError(execstackoverflow);
  root->execStack[n] = o;
  root->execAux[n] = aux;
  root->execCount = n;
}

void CalcCurrentFile(PS2Root root) {
  for (CARD i = root->execCount; i > 0; i--) {
    if (TypeOf(root->execStack[i]) == fileType) {
      root->currentFile = root->execStack[i];
      return;
    }
  }
  root->currentFile = root->stdIn;
}

PS2Object ExecStackElem(PS2Root root, CARD i) {
  PS2Object e = root->execStack[i];
  if (IsNil(e)) {
    static const char kInvalid[] = "-- invalid exec stack entry --";
    return PI::StringCreateFromChars(root, kInvalid, sizeof kInvalid - 1);
  }
  if (TypeOf(e) != arrayType) return e;
  INT aux = root->execAux[i];
  if (aux <= 0) return e;
  CARD a = static_cast<CARD>(aux), n = Length(e);
  if (a > n) a = n;
  if (a >= 65536 || n - a >= 65536) PI::RangeCheck();
  PS2Object rest = PI::ArrayGetInterval(e, static_cast<INT>(a), static_cast<INT>(n - a));
  return IsExec(e) ? PI::CvX(rest) : rest;
}

// ---- name lookup ----

namespace {

bool EqName(const PS2Object &name, const PS2Object &key) {
  CARD t = TypeOf(key);
  if (t == nameType) {
    if (key.ref == name.ref) return true;
    NameRep *a = PI::NameRecord(name), *b = PI::NameRecord(key);
    return a->hash == b->hash && PI::StringEq(a->text, b->text);
  }
  if (t == stringType) {
    if (Access(key) < readOnly) PI::AccessCheck();
    return PI::StringEq(PI::NameRecord(name)->text, key);
  }
  return false;
}


PS2Object HardLoad(PS2Root root, const PS2Object &name) {
  PS2Object v = PI::LoadNoError(root, name);
  if (!IsNil(v)) return v;
  ExecPush(root, name, static_cast<INT>(root->opCount));
  ExecError(root, undefined, root->currentFile);
  ExecPop(root);
  return PI::Pop(root);
}

// Where the last lookups of names found their values: the table and slot,
// valid while the dictionaries' shape count is that of the lookup and the
// entry it was found in is still on the stack (the same stamp).  Entries
// begun since (stamps above the top one of the lookup) are probed before the
// answer is taken, so a deep stack of begun dictionaries costs each name only
// the dictionaries begun since its last lookup.  Two lines a set, the last
// filled first; the set by
// a multiplicative hash of the name record's address (records of one size lie
// at the same offsets in every block, so the low bits alone collide).
struct LookupCacheRep {
  static constexpr CARD kSetBits = 9;
  struct Line {
    NameRep *name;
    DictTable table;
    uint64_t epoch;
    uint64_t foundStamp;  // the stamp of the stack entry the name was found in
    uint64_t topStamp;    // the stamp of the top entry when it was found
    CARD index;           // that entry's index
    CARD slot;
  };
  Line lines[2u << kSetBits];
  static constexpr const char *kTypeString = "PS2Private.LookupCacheRep";
};

inline LookupCacheRep::Line *CacheSet(LookupCacheRep *c, NameRep *rec) {
  uint64_t k = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rec)) * 0x9E3779B97F4A7C15ull;
  return &c->lines[2 * static_cast<CARD>(k >> (64 - LookupCacheRep::kSetBits))];
}

void CacheFill(PS2Root root, const LookupCacheRep::Line &line) {
  if (root->lookupCache == nullptr) root->lookupCache = ZM::New<LookupCacheRep>();
  LookupCacheRep::Line *set = CacheSet(static_cast<LookupCacheRep *>(root->lookupCache), line.name);
  if (set[0].name != line.name) set[1] = set[0];
  set[0] = line;
}

// The slot of name in one table body, or -1 (Probe's walk).
inline INT ProbeSlot(DictTable t, const PS2Object &name, CARD h) {
  CARD size = t->tableSize;
  CARD first = (h + (h >> 10)) & (size - 1);
  CARD slot = first;
  do {
    const DictEntry &e = t->entries[slot];
    // The stored hash first: it rules out nearly every other key at once
    // (an entry holding this name has this hash; empty and removed ones are
    // neither names nor strings).
    if (e.hash == h) {
      if (e.key.ref == name.ref && TypeOf(e.key) == nameType) return static_cast<INT>(slot);
      if (TypeOf(e.key) != nullType && EqName(name, e.key)) return static_cast<INT>(slot);
    }
    if (IsNil(e.key)) break;
    slot = (slot + 1) & (size - 1);
  } while (slot != first);
  return -1;
}

// Probes the stack entries from the top down to (not including) the first
// whose stamp is at most floor; answers the found value and fills the cache.
PS2Object ProbeDown(PS2Root root, const PS2Object &name, NameRep *rec, uint64_t epoch, uint64_t floor) {
  CARD h = rec->hash;
  for (CARD i = root->dictCount; i > 0; i--) {
    if (root->dictStamps[i - 1] <= floor) break;
    Dict d = PI::DictOf(root->dictStack[i - 1]);
    DictTable t = (d->word0 & 0x00FFFFFFu) == 0 && d->body != nullptr ? d->body : PI::DictBody(root->dictStack[i - 1]);
    INT slot = ProbeSlot(t, name, h);
    if (slot < 0) continue;
    PS2Object v = t->entries[slot].value;
    if (IsNil(v)) continue;
    CacheFill(root, {rec, t, epoch, root->dictStamps[i - 1], root->dictStamps[root->dictCount - 1], i - 1,
                     static_cast<CARD>(slot)});
    return v;
  }
  return PS2Object{};
}

// The value of name on the dictionary stack through the cache; a name that
// is nowhere is undefined (raise) or nil.
template <bool kRaise>
[[gnu::always_inline]] inline PS2Object LookupThroughCache(PS2Root root, const PS2Object &name) {
  NameRep *rec = PI::NameRecord(name);
  uint64_t epoch = dictShapeEpoch.load(std::memory_order_relaxed);
  if (auto *c = static_cast<LookupCacheRep *>(root->lookupCache); c != nullptr && root->dictCount > 0) {
    LookupCacheRep::Line *set = CacheSet(c, rec);
    for (int w = 0; w < 2; w++) {
      LookupCacheRep::Line &l = set[w];
      if (l.name == rec && l.epoch == epoch && l.index < root->dictCount &&
          root->dictStamps[l.index] == l.foundStamp) {
        const DictEntry &e = l.table->entries[l.slot];
        if (IsNil(e.value)) break;
        uint64_t top = root->dictStamps[root->dictCount - 1];
        if (top == l.topStamp) return e.value;
        if (top < l.topStamp) {
          // Entries above the found one were ended: what is left of them
          // was there at the lookup.
          l.topStamp = top;
          return e.value;
        }
        PS2Object v = ProbeDown(root, name, rec, epoch, l.topStamp);
        if (!IsNil(v)) return v;
        if (set[w].name == rec) set[w].topStamp = top;
        return e.value;
      }
    }
  }
  if (root->dictCount > 0) {
    PS2Object v = ProbeDown(root, name, rec, epoch, 0);
    if (!IsNil(v)) return v;
  }
  return kRaise ? HardLoad(root, name) : PS2Object{};
}

[[gnu::always_inline]] inline PS2Object Lookup(PS2Root root, const PS2Object &name) {
  return LookupThroughCache<true>(root, name);
}

}  // namespace

PS2Object LookupNoError(PS2Root root, const PS2Object &name) {
  if (root->dictStamps == nullptr) return PI::LoadNoError(root, name);
  return LookupThroughCache<false>(root, name);
}

namespace {

// ---- the attention check ----

// Every 1024 turns of the executor: a safe point, so that the program's
// signal watcher runs beside an endless loop, and the job time-out.
thread_local CARD pollTurns = 0;

// Past the job time-out: the timeout flag and the attention check.
void NoteJobTimeout(PS2Root root) {
  if (root->jobTimeoutArmed && JobPhase(root) == 2 && !KRT_Msec_Later(root->jobDeadline, KRT_Th_MsecSinceBoot())) {
    root->jobTimeoutArmed = false;
    root->flags.fetch_or(kTimeoutFlag, std::memory_order_relaxed);
    root->attention.store(true, std::memory_order_relaxed);
  }
}

[[gnu::noinline]] void Poll(PS2Root root) {
  KRT_Th_SafePoint();
  NoteJobTimeout(root);
}

PS2Object TryHard(PS2Root root, PS2Object obj) {
  CARD f = root->flags.load(std::memory_order_relaxed);
  if (f & kTimeoutFlag) {
    root->flags.fetch_and(~kTimeoutFlag, std::memory_order_relaxed);
    root->attention.store(root->monitorProcs != nullptr, std::memory_order_relaxed);
    CommonError(timeout);
  }
  if (ZM::IsType<MonitorProcsRep>(root->monitorProcs)) {
    MonitorProcsRep *m = static_cast<MonitorProcsRep *>(root->monitorProcs);
    if (m->proc) return m->proc(root, obj);
  }
  return obj;
}

// ---- inline codes ----

inline bool IsNumber(const PS2Object &o) {
  CARD t = TypeOf(o);
  return t == integerType || t == realType;
}
inline bool Small(const PS2Object &o) {  // a number of magnitude at most 2^31
  if (TypeOf(o) == integerType) return true;
  REAL r = RealValue(o);
  return r <= 2147483648.0f && r >= -2147483648.0f;
}
inline bool Finite(const PS2Object &o) { return (o.word & 0x7F800000u) != 0x7F800000u; }
inline bool UnreadableString(const PS2Object &o) { return TypeOf(o) == stringType && Access(o) < readOnly; }

// Runs the operator of a type-5 inline code when its conditions hold; false
// leaves it to the ordinary call.
[[gnu::always_inline]] inline bool InlineHere(PS2Root root, CARD code) {
  CARD n = root->opCount;
  PS2Object *s = root->opStack;
  switch (code) {
    case cExch:
      if (n < 2) return false;
      std::swap(s[n - 1], s[n - 2]);
      return true;
    case cPop:
      if (n < 1) return false;
      root->opCount = n - 1;
      return true;
    case cDup:
      if (n < 1 || n >= root->opStackSize) return false;
      s[n] = s[n - 1];
      root->opCount = n + 1;
      return true;
    case cRoll: {
      if (n < 2 || TypeOf(s[n - 1]) != integerType || TypeOf(s[n - 2]) != integerType) return false;
      INT j = IntValue(s[n - 1]), m = IntValue(s[n - 2]);
      if (m < 0 || static_cast<CARD>(m) > n - 2) return false;
      if (!(m <= 1 || (m >= 2 && m <= 6) || ((j % m) + m) % m == 0)) return false;
      PS2Operators::Roll(root);
      return true;
    }
    case cDef: {
      if (n < 2) return false;
      const PS2Object &cd = root->currentDict;
      if (IsNil(cd) || VMClass(cd) == vmGlobal) return false;
      Dict d = PI::DictOf(cd);
      if ((d->word0 & 0x00FFFFFFu) != 0 || d->body == nullptr) return false;
      if (((d->word0 >> 24) & 3u) != unlimited) return false;
      if ((d->body->stampLength & 0x03FFFFFFu) >= d->body->maxLength) return false;
      if (TypeOf(s[n - 2]) == nullType || UnreadableString(s[n - 2])) return false;
      if (TypeOf(s[n - 2]) == nameType) {
        // A name defined again at the save level it was defined at: its
        // entry takes the value, as the dictionary's put would do it (no
        // undo to record, no change of shape).
        INT slot = ProbeSlot(d->body, s[n - 2], PI::NameRecord(s[n - 2])->hash);
        if (slot >= 0 && d->body->entries[slot].stamp == root->saveLevel) {
          d->body->entries[slot].value = s[n - 1];
          root->opCount = n - 2;
          return true;
        }
      }
      PS2Operators::Def(root);
      return true;
    }
    case cIndex: {
      if (n < 2 || TypeOf(s[n - 1]) != integerType) return false;
      INT k = IntValue(s[n - 1]);
      if (k < 0 || static_cast<CARD>(k) >= n - 1) return false;
      s[n - 1] = s[n - 2 - static_cast<CARD>(k)];
      return true;
    }
    case cLoad: {
      if (n < 1 || UnreadableString(s[n - 1])) return false;
      PS2Object v = PI::LoadNoError(root, s[n - 1]);
      if (IsNil(v)) return false;
      s[n - 1] = v;
      return true;
    }
    case cGet: {
      if (n < 2) return false;
      const PS2Object &c = s[n - 2], &k = s[n - 1];
      switch (TypeOf(c)) {
        case arrayType:
          if (Access(c) < readOnly || TypeOf(k) != integerType || k.word >= Length(c)) return false;
          s[n - 2] = PI::ArrayElements(c)[k.word];
          break;
        case stringType:
          if (Access(c) < readOnly || TypeOf(k) != integerType || k.word >= Length(c)) return false;
          s[n - 2] = PI::ObjectFromInt(PI::StringBytes(c)[k.word]);
          break;
        case dictType: {
          Dict d = PI::DictOf(c);
          if ((d->word0 & 0x00FFFFFFu) != 0 || d->body == nullptr || ((d->word0 >> 24) & 3u) < readOnly) return false;
          if (UnreadableString(k)) return false;
          PS2Object v = PI::DictGetNoError(c, k);
          if (IsNil(v)) return false;
          s[n - 2] = v;
          break;
        }
        default:
          return false;
      }
      root->opCount = n - 1;
      return true;
    }
    case cNeg:
    case cAbs: {
      if (n < 1) return false;
      const PS2Object &a = s[n - 1];
      if (TypeOf(a) == integerType) {
        if (a.word == 0x80000000u) return false;
      } else if (TypeOf(a) != realType || !Finite(a)) {
        return false;
      }
      code == cNeg ? PS2Operators::Neg(root) : PS2Operators::Abs(root);
      return true;
    }
    case cNot: {
      if (n < 1) return false;
      PS2Object &a = s[n - 1];
      if (TypeOf(a) == integerType) {
        a = PI::ObjectFromInt(~IntValue(a));
      } else if (TypeOf(a) == booleanType) {
        a = PI::ObjectFromBool(!BoolValue(a));
      } else {
        return false;
      }
      return true;
    }
    case cAnd:
    case cOr:
    case cXor: {
      if (n < 2) return false;
      const PS2Object &a = s[n - 2], &b = s[n - 1];
      CARD t = TypeOf(b);
      if (TypeOf(a) != t || (t != integerType && t != booleanType)) return false;
      CARD x = a.word, y = b.word;
      CARD r = code == cAnd ? (x & y) : code == cOr ? (x | y) : (x ^ y);
      s[n - 2] = t == integerType ? PI::ObjectFromInt(static_cast<INT>(r)) : PI::ObjectFromBool(r != 0);
      root->opCount = n - 1;
      return true;
    }
    case cEq:
    case cNe: {
      if (n < 2 || UnreadableString(s[n - 1]) || UnreadableString(s[n - 2])) return false;
      const PS2Object &a = s[n - 2], &b = s[n - 1];
      CARD t = TypeOf(a);
      // Two integers, two booleans or one name twice answer at once.
      bool e = t == TypeOf(b) && (t == integerType || t == booleanType) ? a.word == b.word
               : t == nameType && TypeOf(b) == nameType && a.ref == b.ref ? true
                                                                          : PI::Eq(a, b);
      s[n - 2] = PI::ObjectFromBool(code == cEq ? e : !e);
      root->opCount = n - 1;
      return true;
    }
    case cGt:
    case cGe:
    case cLt:
    case cLe: {
      if (n < 2) return false;
      const PS2Object &a = s[n - 2], &b = s[n - 1];
      bool numbers = IsNumber(a) && IsNumber(b);
      bool strings = TypeOf(a) == stringType && TypeOf(b) == stringType && Access(a) >= readOnly &&
                     Access(b) >= readOnly;
      if (!numbers && !strings) return false;
      INT c = PI::Compare(a, b);
      bool r = code == cGt ? c == 2 : code == cGe ? c != 0 : code == cLt ? c == 0 : c != 2;
      s[n - 2] = PI::ObjectFromBool(r);
      root->opCount = n - 1;
      return true;
    }
    case cAdd:
    case cSub: {
      if (n < 2) return false;
      PS2Object &a = s[n - 2];
      const PS2Object &b = s[n - 1];
      if (TypeOf(a) == integerType && TypeOf(b) == integerType) {
        INT x = IntValue(a), y = IntValue(b);
        int64_t r = code == cAdd ? int64_t{x} + y : int64_t{x} - y;
        if (r < INT_MIN || r > INT_MAX) return false;
        a = PI::ObjectFromInt(static_cast<INT>(r));
        root->opCount = n - 1;
        return true;
      }
      if (!IsNumber(a) || !IsNumber(b) || !Small(a) || !Small(b)) return false;
      code == cAdd ? PS2Operators::Add(root) : PS2Operators::Sub(root);
      return true;
    }
    case cMul: {
      if (n < 2) return false;
      PS2Object &a = s[n - 2];
      const PS2Object &b = s[n - 1];
      if (TypeOf(a) == integerType && TypeOf(b) == integerType) {
        // Two factors of 16 bits: the product is an integer (the operator's
        // own first case).
        INT x = IntValue(a), y = IntValue(b);
        if (x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767) {
          a = PI::ObjectFromInt(x * y);
          root->opCount = n - 1;
          return true;
        }
      }
      if (!IsNumber(a) || !IsNumber(b)) return false;
      if ((TypeOf(a) == realType || TypeOf(b) == realType) && (!Small(a) || !Small(b))) return false;
      PS2Operators::Mul(root);
      return true;
    }
    case cDiv: {
      if (n < 2) return false;
      const PS2Object &a = s[n - 2], &b = s[n - 1];
      if (!IsNumber(a) || !IsNumber(b) || !Small(a)) return false;
      if (TypeOf(b) == integerType) {
        if (b.word == 0) return false;
      } else {
        REAL d = RealValue(b);
        REAL m = d < 0 ? -d : d;
        if (!(m >= 4.656612873077392578125e-10f && m <= 2147483648.0f)) return false;
      }
      PS2Operators::Div(root);
      return true;
    }
    case cIDiv:
    case cMod: {
      if (n < 2) return false;
      const PS2Object &a = s[n - 2], &b = s[n - 1];
      if (TypeOf(a) != integerType || TypeOf(b) != integerType || b.word == 0) return false;
      INT x = IntValue(a), y = IntValue(b);
      if (code == cIDiv) {
        if (x == INT_MIN && y == -1) return false;
        s[n - 2] = PI::ObjectFromInt(x / y);
      } else {
        if (x == INT_MIN) return false;
        s[n - 2] = PI::ObjectFromInt(x % y);
      }
      root->opCount = n - 1;
      return true;
    }
    case cType:
      if (n < 1) return false;
      s[n - 1] = PS2Operators::TypeNameOf(root, s[n - 1]);
      return true;
    case cCvLit:
      if (n < 1) return false;
      s[n - 1] = PI::CvLit(s[n - 1]);
      return true;
    case cCvX:
      if (n < 1) return false;
      s[n - 1] = PI::CvX(s[n - 1]);
      return true;
    case cCopy: {
      // n copy with the n objects present and room for their copies.
      if (n < 1 || TypeOf(s[n - 1]) != integerType) return false;
      INT k = IntValue(s[n - 1]);
      CARD c = n - 1;
      if (k < 0 || static_cast<CARD>(k) > c || c + static_cast<CARD>(k) > root->opStackSize) return false;
      for (CARD i = 0; i < static_cast<CARD>(k); i++) s[c + i] = s[c - static_cast<CARD>(k) + i];
      root->opCount = c + static_cast<CARD>(k);
      return true;
    }
    default:
      return false;
  }
}

// The same, called: the places other than the elements of a procedure.
[[gnu::noinline]] bool Inline(PS2Root root, CARD code) { return InlineHere(root, code); }

// The control codes of type-6 operators: the object to run next through
// `next` (nil: nothing), or false for the ordinary call.
[[gnu::always_inline]] inline bool InlineControl(PS2Root root, CARD code, PS2Object &next) {
  CARD n = root->opCount;
  PS2Object *s = root->opStack;
  switch (code) {
    case cExec:
      if (n < 1) return false;
      next = s[n - 1];
      root->opCount = n - 1;
      return true;
    case cIf:
      if (n < 2 || TypeOf(s[n - 1]) != arrayType || Access(s[n - 1]) == noAccess || TypeOf(s[n - 2]) != booleanType)
        return false;
      next = BoolValue(s[n - 2]) ? s[n - 1] : PS2Object{};
      root->opCount = n - 2;
      return true;
    case cIfElse:
      if (n < 3 || TypeOf(s[n - 1]) != arrayType || Access(s[n - 1]) == noAccess || TypeOf(s[n - 2]) != arrayType ||
          Access(s[n - 2]) == noAccess || TypeOf(s[n - 3]) != booleanType)
        return false;
      next = BoolValue(s[n - 3]) ? s[n - 2] : s[n - 1];
      root->opCount = n - 3;
      return true;
    default:
      return false;
  }
}

// Runs a type-6 operator: its inline control code where that applies, else
// the operator; next is the object it hands on (nil: none).  False when an
// exit is pending.
[[gnu::always_inline]] inline bool RunControl(PS2Root root, const PS2Object &obj, PS2Object &next) {
  OperPlusRep *op = static_cast<OperPlusRep *>(obj.ref);
  if (op->code == 0 || op->code > cIfElse || !InlineControl(root, op->code, next)) {
    ExecPush(root, obj, static_cast<INT>(root->opCount));
    next = op->proc(root, op->clientData);
    ExecPop(root);
    if (root->exitPending) return false;
  }
  return true;
}

// What an element of a procedure simply pushes (arrays are pushed whatever
// their attribute, since they come from a procedure).
inline bool PushedAsIs(const PS2Object &o) {
  switch (TypeOf(o)) {
    case nullType:
    case integerType:
    case realType:
    case booleanType:
    case markType:
    case saveType:
    case fontType:
    case dictType:
    case gstateType:
      return !IsNil(o);
    case nameType:
    case operatorType:
    case operPlusType:
    case fileType:
      return !IsExec(o);
    case arrayType:  // a procedure met inside a procedure is pushed too
      return Access(o) != noAccess;
    case stringType:
      return !IsExec(o) && Access(o) != noAccess;
    default:
      return false;
  }
}

}  // namespace

// ---- the executor ----

void InnerExecute(PS2Root root, PS2Object obj, bool fromProc) {
  for (;;) {
    if ((++pollTurns & 1023u) == 0) Poll(root);
    if (root->attention.load(std::memory_order_relaxed)) obj = TryHard(root, obj);
    switch (TypeOf(obj)) {
      case nameType: {
        if (!IsExec(obj)) break;
        PS2Object v = Lookup(root, obj);
        if (!IsExec(v)) {
          PI::Push(root, v);
          return;
        }
        if (TypeOf(v) == operatorType && !root->attention.load(std::memory_order_relaxed)) {
          // The operator case below, without another turn of the loop.
          OperatorRep *op = static_cast<OperatorRep *>(v.ref);
          if (op->code >= cExch && Inline(root, op->code)) return;
          ExecPush(root, v, static_cast<INT>(root->opCount));
          op->proc(root);
          ExecPop(root);
          return;
        }
        obj = v;
        fromProc = false;
        continue;
      }
      case operatorType: {
        if (!IsExec(obj)) break;
        OperatorRep *op = static_cast<OperatorRep *>(obj.ref);
        if (op->code >= cExch && Inline(root, op->code)) return;
        ExecPush(root, obj, static_cast<INT>(root->opCount));
        op->proc(root);
        ExecPop(root);
        return;
      }
      case operPlusType: {
        if (!IsExec(obj)) break;
        PS2Object next{};
        if (!RunControl(root, obj, next)) return;
        if (IsNil(next)) return;
        obj = next;
        fromProc = false;
        continue;
      }
      case fileType: {
        if (!IsExec(obj)) break;
        ExecPush(root, obj, fromProc ? 1 : 0);
        root->currentFile = obj;
        for (;;) {
          bool sequence;
          PS2Object t = PI::FileToken(root, obj, true, &sequence);
          if (IsNil(t)) break;
          InnerExecute(root, t, !sequence);  // a binary object sequence runs at once
          if (root->exitPending) return;
        }
        ExecPop(root);
        CalcCurrentFile(root);
        return;
      }
      case arrayType: {
        if (Access(obj) == noAccess) PI::AccessCheck();
        if (fromProc || !IsExec(obj)) break;
        CARD n = Length(obj);
        if (n == 0) return;
        if (n == 1) {
          obj = PI::ArrayElements(obj)[0];
          fromProc = true;
          continue;
        }
        ExecPush(root, obj, 0);
        CARD slot = root->execCount;
        // The elements are read through the view's first slot, fixed while the
        // procedure runs (a put changes what the slots hold, not where).
        const PS2Object *elements = PI::ArrayElements(obj);
        for (CARD k = 0; k + 1 < n; k++) {
          PS2Object e = elements[k];
          if (root->attention.load(std::memory_order_relaxed)) {
            root->execAux[slot] = static_cast<INT>(k + 1);
            InnerExecute(root, e, true);
            if (root->exitPending) return;
            continue;
          }
          if (TypeOf(e) == operatorType && IsExec(e) && ((pollTurns + 1) & 1023u) != 0) {
            // An operator met in a procedure (a bound one's), as the nested
            // call would run it on a turn that does not poll.  An inline code
            // that answers neither fails nor reads the position in this
            // procedure, so the position is set only for the operator's call.
            ++pollTurns;
            OperatorRep *op = static_cast<OperatorRep *>(e.ref);
            if (op->code >= cExch && InlineHere(root, op->code)) continue;
            root->execAux[slot] = static_cast<INT>(k + 1);
            ExecPush(root, e, static_cast<INT>(root->opCount));
            op->proc(root);
            ExecPop(root);
            if (root->exitPending) return;
            continue;
          }
          if (TypeOf(e) == nameType && IsExec(e)) {
            // A name met in a procedure, as the nested call would run it.
            root->execAux[slot] = static_cast<INT>(k + 1);
            PS2Object v = Lookup(root, e);
            if (!IsExec(v)) {
              PI::Push(root, v);
            } else if (TypeOf(v) == operatorType && !root->attention.load(std::memory_order_relaxed)) {
              OperatorRep *op = static_cast<OperatorRep *>(v.ref);
              if (op->code >= cExch && InlineHere(root, op->code)) continue;
              ExecPush(root, v, static_cast<INT>(root->opCount));
              op->proc(root);
              ExecPop(root);
            } else {
              InnerExecute(root, v, false);
            }
            if (root->exitPending) return;
            continue;
          }
          if (PushedAsIs(e)) {
            PI::Push(root, e);
            continue;
          }
          root->execAux[slot] = static_cast<INT>(k + 1);
          if (TypeOf(e) == operPlusType && IsExec(e) && ((pollTurns + 1) & 1023u) != 0) {
            // A control operator (if, ifelse, ...) likewise; the object it
            // hands on runs as the next turn would run it.
            ++pollTurns;
            PS2Object next{};
            if (!RunControl(root, e, next)) return;
            if (!IsNil(next)) {
              InnerExecute(root, next, false);
              if (root->exitPending) return;
            }
            continue;
          }
          InnerExecute(root, e, true);
          if (root->exitPending) return;
        }
        ExecPop(root);
        obj = PI::ArrayElements(obj)[n - 1];
        fromProc = true;
        continue;
      }
      case stringType: {
        if (Access(obj) == noAccess) PI::AccessCheck();
        if (!IsExec(obj)) break;
        ExecPush(root, obj, fromProc ? 1 : 0);
        CARD slot = root->execCount;
        PI::StringTokenResult r = PI::StringToken(root, obj);
        while (r.found && Length(r.post) != 0) {
          root->execStack[slot] = r.post;
          InnerExecute(root, r.token, !r.sequence);  // a binary object sequence runs at once
          if (root->exitPending) return;
          r = PI::StringToken(root, r.post);
        }
        ExecPop(root);
        if (!r.found) return;
        obj = r.token;
        fromProc = !r.sequence;
        continue;
      }
      default:
        break;
    }
    PI::Push(root, obj);
    return;
  }
}

// ---- catching ----

namespace {

struct Caught {
  PS2ErrorCode code = undefined;
  PS2Object file{};
};

// The PostScript error a failure stands for, or -1 for one that passes.
INT MappedCode(const ZM::Raised &r) {
  if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) return static_cast<INT>(*c);
  if (r.Is(Type1Font::Error)) return invalidfont;
  if (r.Is(IO::Error)) return ioerror;
  // A pattern fill that needs more tiles or scratch pixels than the tiling takes.
  if (r.Is(ImagerPatternColor::Limit)) return limitcheck;
  // The heap (the collector's or the host's) is exhausted: the job's VMerror.
  if (r.Is(SafeStorage::AllocationFailure)) return VMerror;
  if (const FloatingPointCommon::ErrorArgs *f = r.ArgsOf(FloatingPointCommon::Error))
    return f->code == 1 || f->code == 3 ? rangecheck : undefinedresult;
  if (r.Is(Real::RangeSignal)) {
    CARD flags = r.Args<Real::RangeArgs>()->flags;
    return (flags & 3u) != 0 ? rangecheck : undefinedresult;
  }
  return -1;
}

INT PositionOf(const PS2Object &file) {
  if (TypeOf(file) != fileType || file.ref == nullptr) return -1;
  IO::STREAM s = PI::FileRecord(file)->stream;
  if (s == nullptr) return -1;
  INT pos = -1;
  ZM::Catch([&] { pos = IO::GetIndex(s); },
            [&](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return pos;
}

// A write that the job's file budget refused is the job's ioerror, caused
// by the job's limit.
void NoteBudgetRefusal(PS2Root root, const ZM::Raised &r) {
  const IO::ErrorArgs *e = r.ArgsOf(IO::Error);
  auto *budget = static_cast<PFSExtras::WriteBudget>(root->jobBudget);
  if (e != nullptr && budget != nullptr && e->msg != nullptr && e->msg == budget->why) root->errorCause = e->msg;
}

// Records the error and makes its note, on the raiser's stack.
void HandleError(PS2Root root, PS2ErrorCode code, Caught &c) {
  c.code = code;
  if (code == VMerror) {
    root->heapExhausted = true;
    ReleaseHeapReserve();
  }
  c.file = root->currentFile;
  IO::STREAM text = IO::ROS();
  IO::PutRope(text, Rope::FromCString(ErrorName(code)));
  INT pos = PositionOf(c.file);
  if (pos >= 0) {
    Rope::REFTEXT name = PI::FileRecord(c.file)->name;
    IO::PutF1(text, Rope::FromCString(" near position %g"), IO::int_(pos));
    IO::PutF1(text, Rope::FromCString(" in %g"), IO::rope(name != nullptr ? Rope::FromRefText(name) : nullptr));
  }
  REF brk = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("PS2ErrorBreak")));
  if (ZM::IsType<ErrorBreakRep>(brk)) {
    ErrorBreakRep *b = static_cast<ErrorBreakRep *>(brk);
    if (b->proc) b->proc(root);
  }
  ROPE note = IO::RopeFromROS(text);
  PS2Debug::NoteEvent(Rope::FromCString("Execute(error)"), note);
  PS2Debug::GlobalErrorNote(Rope::FromCString(ErrorName(code)), static_cast<INT>(code));
}

// Runs body under the executor's catcher.  0: completed; 1: a PostScript
// error, recorded in c; 2: the exit signal (only with exitEnds).
template <typename F>
INT Protected(PS2Root root, F body, bool exitEnds, Caught &c) {
  ZM::Outcome<void> o = ZM::Catch(body, [&](const ZM::Raised &r) {
    if (r.IsUnwind()) return ZM::Reject();
    INT code = MappedCode(r);
    if (code >= 0) {
      if (code == ioerror) NoteBudgetRefusal(root, r);
      HandleError(root, static_cast<PS2ErrorCode>(code), c);
      return ZM::UnwindWith(1);
    }
    if (exitEnds && r.Is(PI::Exit)) return ZM::UnwindWith(2);
    return ZM::Reject();
  });
  return o.Completed() ? 0 : static_cast<INT>(o.Code());
}

// Pops the topmost resumable entry above base: a file or string (with its
// flag) or an array (the rest of it); other entries are dropped.
bool TakeResumable(PS2Root root, CARD base, PS2Object &obj, bool &fromProc) {
  while (root->execCount > base) {
    CARD i = root->execCount;
    PS2Object e = ExecStackElem(root, i);
    INT aux = root->execAux[i];
    root->execCount = i - 1;
    CARD t = TypeOf(e);
    if (t == fileType || t == stringType) {
      obj = e;
      fromProc = (aux & 1) != 0;
      return true;
    }
    if (t == arrayType) {
      obj = e;
      fromProc = false;
      return true;
    }
  }
  return false;
}

}  // namespace

void ExecuteProtect(PS2Root root, Rope::ProcRef<void()> closure, bool exitEnds) {
  CARD base = root->execCount;
  bool resuming = false;
  for (;;) {
    Caught c;
    INT how = Protected(
        root,
        [&] {
          // While the body runs, this loop catches exit.
          if (exitEnds) root->exitCatchers++;
          ZM::Cleanup done([&] {
            if (exitEnds) root->exitCatchers--;
          });
          if (resuming) {
            PS2Object obj;
            bool fromProc;
            while (!root->exitPending && TakeResumable(root, base, obj, fromProc)) PI::Execute(root, obj, fromProc);
            if (root->exitPending) return;  // the loop ends below
          }
          closure();
        },
        exitEnds, c);
    if (how == 0 && exitEnds && root->exitPending) {
      root->exitPending = false;
      how = 2;
    }
    if (how == 0) return;
    if (how == 2) {
      if (root->execCount > base) root->execCount = base;
      CalcCurrentFile(root);
      return;
    }
    ExecError(root, c.code, c.file);
    resuming = true;
  }
}

bool QuickExitLoop::Ended() {
  root->exitPending = false;
  if (root->execCount > slot) root->execCount = slot;
  CalcCurrentFile(root);
  return true;
}

bool TakeExitQuickly(PS2Root root) {
  const CARD slot = root->fastExitSlot, top = root->execCount;
  if (slot == 0 || top <= slot || root->exitCatchers == 0) return false;
  // The exit operator's own entry is on top; below it down to the loop's,
  // only what the executor itself runs.
  const PS2Object &self = root->execStack[top];
  if (TypeOf(self) != operatorType) return false;
  const Rope::REFTEXT name = static_cast<OperatorRep *>(self.ref)->name;
  if (name == nullptr || name->length != 4 || std::memcmp(name->text, "exit", 4) != 0) return false;
  for (CARD i = top - 1; i > slot; i--) {
    const CARD t = TypeOf(root->execStack[i]);
    if (t != arrayType && t != fileType && t != stringType) return false;
  }
  root->exitPending = true;
  return true;
}

// ---- the error road ----

namespace {
// The protected settings never reach an error handler (a job's, perhaps) or
// $error's copies of the stacks: off the dictionary stack, null on the
// operand stack up to depth.
void ScrubProtected(PS2Root root, CARD depth) {
  const PS2Object p = root->protectedDict;
  if (TypeOf(p) != dictType || IsNil(p)) return;
  CARD k = 0;
  for (CARD i = 0; i < root->dictCount; i++) {
    if (Same(root->dictStack[i], p)) continue;
    root->dictStack[k] = root->dictStack[i];
    if (root->dictStamps != nullptr) root->dictStamps[k] = root->dictStamps[i];
    k++;
  }
  if (k != root->dictCount && k > 0) {
    root->dictCount = k;
    root->currentDict = root->dictStack[k - 1];
    DictShapeChanged();
  }
  CARD n = depth > root->opCount ? depth : root->opCount;
  if (n > root->opStackSize) n = root->opStackSize;
  for (CARD i = 0; i < n; i++)
    if (Same(root->opStack[i], p)) root->opStack[i] = nullObject;
}
}  // namespace

namespace {
// What a job's VMerror report and clean-up may still take once the address
// space is what ran out: address space held as an inaccessible mapping and
// given back when an allocation fails, so that the collector can grow its
// heap by that much.  Held outside the collected heap, it takes no room
// there: a block of the heap would leave the collector 4 MB less before its
// first collection and make it grow the heap sooner.
constexpr size_t kHeapReserve = 4u << 20;
// The host heap's share: where the address space is what ran out, the
// collector's free blocks are no use to the host's allocations.
constexpr size_t kHostReserve = 2u << 20;
// Two such reserves, each let go by one VMerror: a job that stops its first
// VMerror and goes on allocating spends the first one, and its next VMerror
// still finds room for its report and the job's clean-up.
constexpr int kReserves = 2;
void *heapReserve[kReserves] = {};
void *hostReserve[kReserves] = {};
}  // namespace

// Where the collected heap is capped (an address-space limit), the cap is
// measured from what the host holds, the reserves' mappings included: it is
// measured again when they are made and when one is let go, so that the
// collector can take the address space a reserve gave back.
void RefillHeapReserve() {
  bool mapped = false;
  for (int i = 0; i < kReserves; i++) {
    if (hostReserve[i] == nullptr) hostReserve[i] = std::malloc(kHostReserve);
    if (heapReserve[i] != nullptr) continue;
    void *m = mmap(nullptr, kHeapReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    heapReserve[i] = m != MAP_FAILED ? m : nullptr;
    mapped = mapped || heapReserve[i] != nullptr;
  }
  if (mapped) KRT_GC_MeasureHeapCap();
}
void ReleaseHeapReserve() {
  for (int i = 0; i < kReserves; i++) {
    if (heapReserve[i] == nullptr && hostReserve[i] == nullptr) continue;
    if (heapReserve[i] != nullptr) {
      munmap(heapReserve[i], kHeapReserve);
      heapReserve[i] = nullptr;
      // Measured before the host reserve is freed: that room is the host's.
      KRT_GC_MeasureHeapCap();
    }
    std::free(hostReserve[i]);
    hostReserve[i] = nullptr;
    return;
  }
}

void ArmJobTimeout(PS2Root root, INT seconds) {
  if (seconds <= 0) {
    root->jobTimeoutArmed = false;
    return;
  }
  INT ms = seconds > 2000000 ? 2000000000 : seconds * 1000;
  root->jobDeadline = static_cast<int32_t>(static_cast<uint32_t>(KRT_Th_MsecSinceBoot()) + static_cast<uint32_t>(ms));
  root->jobTimeoutArmed = true;
}
void DisarmJobTimeout(PS2Root root) {
  root->jobTimeoutArmed = false;
  root->flags.fetch_and(~kTimeoutFlag, std::memory_order_relaxed);
}

void PasswordRefused(PS2Root root) {
  PasswordPause::AfterWrongPassword(root->attention, [root] { NoteJobTimeout(root); });
}

void ExecError(PS2Root root, PS2ErrorCode code, PS2Object file) {
  PS2Object key = PI::CvLit(PI::NameFromText(root, Text(ErrorName(code))));
  PS2Object handler = PI::DictGet(root->errorDict, key);
  CARD depth = root->opCount;
  CARD top = root->execCount;
  PS2Object errdict = PI::DictGetTextNoError(root->systemDict, Text("$error"));
  if (TypeOf(errdict) != dictType || IsNil(errdict)) ZM::Raise(PS2Types::InternalFailure);
  if (IsNil(file)) file = root->currentFile;
  PS2Object command{};
  if (top > 0 && top <= root->execStackSize) {
    command = ExecStackElem(root, top);
    CARD t = TypeOf(command);
    INT aux = root->execAux[top];
    if ((t == operatorType || t == operPlusType) && aux >= 0 && aux < (1 << 29)) depth = static_cast<CARD>(aux);
  }
  ScrubProtected(root, depth);
  PI::DictPutText(root, errdict, Text("errorname"), key);
  root->lastErrorCause = root->errorCause;
  root->errorCause = nullptr;
  // What the raiser left for errorinfo is this error's only: the next error
  // finds errorinfo as it was before.
  if (root->errorInfoPut) {
    root->errorInfoPut = false;
    PI::DictPutText(root, errdict, Text("errorinfo"), IsNil(root->errorInfoBefore) ? nullObject : root->errorInfoBefore);
    root->errorInfoBefore = PS2Object{};
  }
  if (root->errorInfo != nullptr) {
    root->errorInfoBefore = PI::DictGetTextNoError(errdict, Text("errorinfo"));
    root->errorInfoPut = true;
    PI::DictPutText(root, errdict, Text("errorinfo"), PI::StringLitFromText(root, Rope::ToRefText(root->errorInfo)));
    root->errorInfo = nullptr;
  }
  PS2Object position = nullObject, source = nullObject;
  if (TypeOf(file) == fileType && file.ref != nullptr) {
    FileRep *rec = PI::FileRecord(file);
    if (rec->name != nullptr) source = PI::StringLitFromText(root, rec->name);
    INT pos = PositionOf(file);
    if (pos >= 0) position = PI::ObjectFromInt(pos);
  }
  PI::DictPutText(root, errdict, Text("errorposition"), position);
  PI::DictPutText(root, errdict, Text("errorsource"), source);
  switch (code) {
    case dictstackoverflow: {
      PS2Object a = PI::ArrayCreate(root, root->dictCount);
      PI::Push(root, PI::DictStack(root, a));
      root->dictCount = 3;
      root->currentDict = root->dictStack[2];
      break;
    }
    case stackoverflow: {
      CARD m = root->opCount < 1000 ? root->opCount : 1000;
      PS2Object a = PI::ArrayCreate(root, m);
      PI::AStore(root, a);
      root->opCount = 0;
      PI::Push(root, a);
      break;
    }
    case execstackoverflow: {
      PS2Object a = PI::ArrayCreate(root, root->execCount);
      PI::Push(root, PI::ExecStack(root, a));
      PI::Push(root, command);
      PI::Push(root, handler);
      ZM::Raise(PI::ExecStackOverflow);
    }
    case undefined: {
      bool getOrLoad = false;
      if (TypeOf(command) == operatorType) {
        Rope::REFTEXT n = static_cast<OperatorRep *>(command.ref)->name;
        getOrLoad = n != nullptr && ((n->length == 3 && std::memcmp(n->text, "get", 3) == 0) ||
                                     (n->length == 4 && std::memcmp(n->text, "load", 4) == 0));
      }
      if (getOrLoad && depth > 0 && depth <= root->opStackSize) {
        command = root->opStack[depth - 1];
      } else if (depth <= root->opStackSize) {
        root->opCount = depth;
      }
      break;
    }
    default:
      // The operands the operator had popped are back: pops leave the slots.
      if (depth <= root->opStackSize) root->opCount = depth;
      break;
  }
  PI::Push(root, command);
  PI::Execute(root, handler, false);
}

// ---- the inline codes ----

void SetCodes(PS2Root root, REF) {
  for (CARD code = 1; code < kCodes; code++) {
    PS2Object v = PI::DictGetTextNoError(root->systemDict, Text(kCodeNames[code]));
    if (TypeOf(v) == operatorType) {
      static_cast<OperatorRep *>(v.ref)->code = code;
    } else if (TypeOf(v) == operPlusType) {
      static_cast<OperPlusRep *>(v.ref)->code = code;
    } else {
      ZM::Raise(PS2Types::InternalFailure);
    }
  }
}

void ClearCodes(PS2Root root) {
  for (CARD code = 1; code < kCodes; code++) {
    PS2Object v = PI::DictGetTextNoError(root->systemDict, Text(kCodeNames[code]));
    if (TypeOf(v) == operatorType) static_cast<OperatorRep *>(v.ref)->code = 0;
    if (TypeOf(v) == operPlusType) static_cast<OperPlusRep *>(v.ref)->code = 0;
  }
}

}  // namespace PS2Private

namespace PS2Interpreter {

using namespace PS2Prelude;
using namespace PS2Private;

void Execute(PS2Root root, PS2Object obj, bool fromProc) {
  // A run nested in an operator (a BuildChar, an image's data procedure)
  // that calls itself adds few execution-stack entries but kilobytes of native
  // stack a level: the operator that started it gets the overflow.
  if (root->execCount > 0 && !ProcessStackCheck::StackPushTest(kNativeReserve)) CommonError(execstackoverflow);
  CARD base = root->execCount;
  for (;;) {
    if (!IsNil(obj)) {
      Caught c;
      if (Protected(root, [&] { InnerExecute(root, obj, fromProc); }, false, c) != 0) ExecError(root, c.code, c.file);
    }
    if (root->exitPending) return;  // a loop of the caller's takes it
    obj = PS2Object{};
    if (!TakeResumable(root, base, obj, fromProc)) return;
  }
}

void AttendWithinOperator(PS2Root root) {
  NoteJobTimeout(root);
  if ((root->flags.load(std::memory_order_relaxed) & kTimeoutFlag) == 0) return;
  root->flags.fetch_and(~kTimeoutFlag, std::memory_order_relaxed);
  root->attention.store(root->monitorProcs != nullptr, std::memory_order_relaxed);
  CommonError(timeout);
}

INT CountExecStack(PS2Root root) { return static_cast<INT>(root->execCount); }

PS2Object ExecStack(PS2Root root, PS2Object array) {
  CARD n = root->execCount;
  if (n >= 65536) RangeCheck();
  PS2Object sub = ArrayGetInterval(array, 0, static_cast<INT>(n));
  PS2Debug::NoteEvent(Rope::FromCString("ExecStack"), Rope::FromCString("starting"));
  for (CARD i = 1; i <= n; i++) ArrayPutHard(root, sub, i - 1, ExecStackElem(root, i));
  PS2Debug::NoteEvent(Rope::FromCString("ExecStack"), Rope::FromCString("finishing"));
  return sub;
}

void SetPageDevice(PS2Root root, PS2Object dict) {
  Push(root, dict);
  Execute(root, DictGetText(root->systemDict, Text("setpagedevice")), false);
}

PS2Object CurrentPageDevice(PS2Root root) {
  Execute(root, DictGetText(root->systemDict, Text("currentpagedevice")), false);
  PS2Object d = Pop(root);
  if (TypeOf(d) != dictType) TypeCheck();
  if (DictAccess(d) < readOnly) AccessCheck();
  return d;
}

}  // namespace PS2Interpreter

namespace {
void Start() { PS2Plus::PostInitRegister(ZM::ProcOf<&PS2Private::SetCodes>(), nullptr); }
ZM::LazyStart start{&Start};
}  // namespace

extern "C" void ZM_install_PS2ExecImpl() { ZM::DeclareProgram("PS2ExecImpl", {"PS2Interpreter", "PS2Private"}); }
extern "C" void ZM_run_PS2ExecImpl() { start.Ensure(); }
