// The executor of the level 1 interpreter: one loop over the object's type
// with tail execution, the execution stack, name lookup through the
// dictionary stack, the attention check, the inline codes of the frequent
// operators, the executors that resume what an error interrupted, and the
// error road (the catcher's mapping of failures to PostScript errors and the
// errordict procedures).

#include <climits>
#include <cstring>
#include <type_traits>

#include "FloatingPointCommon.h"
#include "IO.h"
#include "KRT_Th.h"
#include "PFS.h"
#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "Process.h"
#include "Real.h"
#include "Type1Font.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSPrivate {

using namespace PSPrelude;

namespace {

// The inline codes, in the order of their names below.
enum : CARD {
  cExec = 1, cIf, cIfElse, cExch, cPop, cDup, cRoll, cDef, cIndex, cLoad, cGet, cNeg, cAbs, cNot, cAnd, cOr, cXor,
  cEq, cNe, cGt, cGe, cLt, cLe, cAdd, cSub, cMul, cDiv, cIDiv, cMod, kCodes
};
const char *const kCodeNames[kCodes] = {
    nullptr, "exec", "if", "ifelse", "exch", "pop", "dup", "roll", "def", "index", "load", "get", "neg", "abs", "not",
    "and", "or", "xor", "eq", "ne", "gt", "ge", "lt", "le", "add", "sub", "mul", "div", "idiv", "mod",
};

// What must stay free of the native stack above 50 entries: the catcher runs
// on this stack, and a stopped that catches the overflow runs the handler from
// about this depth.
constexpr int64_t kNativeReserve = 65536;

}  // namespace

// ---- the execution stack ----

void ExecPushHard(Root root, const PSObject &o, INT word) {
  CARD n = root->execCount + 1;
  if (n >= root->execLimit) CommonError(execstackoverflow);
  if (n > 50 && !ProcessStackCheck::StackPushTest(kNativeReserve)) CommonError(execstackoverflow);
  root->execItems[n] = o;
  root->execAux[n] = word;
  root->execCount = n;
}

void CalcCurrentFile(Root root) {
  for (CARD i = root->execCount; i > 0; i--) {
    if (TypeOf(root->execItems[i]) == fileType) {
      root->currentFile = root->execItems[i];
      return;
    }
  }
  root->currentFile = root->stdIn;
}

PSObject ExecStackElem(Root root, CARD i) {
  PSObject e = root->execItems[i];
  if (IsNil(e)) {
    static const char kInvalid[] = "-- invalid exec stack entry --";
    return PI::StringLitFromText(root, PI::TextFromChars(kInvalid));
  }
  CARD t = TypeOf(e);
  if (t != arrayType && t != packedArrayType) return e;
  INT w = root->execAux[i];
  if (w <= 0) return e;
  CARD a = static_cast<CARD>(w), n = Length(e);
  if (a > n) a = n;
  PSObject rest = t == arrayType ? PI::ArrayGetInterval(e, static_cast<INT>(a), static_cast<INT>(n - a))
                                 : PI::PackedArrayGetInterval(e, static_cast<INT>(a), static_cast<INT>(n - a));
  return IsExec(e) ? PI::CvX(rest) : rest;
}

// ---- name lookup ----

namespace {

bool EqName(const PSObject &name, const PSObject &key) {
  if (IsNil(key)) return false;
  CARD t = TypeOf(key);
  NameRep *a = PI::NameRecord(name);
  if (t == stringType) {
    if (Access(key) < readOnly) PI::AccessCheck();
    return Length(key) == Length(a->text) && PI::StringEq(a->text, key);
  }
  if (t == nameType) {
    if (key.ref == name.ref) return true;
    NameRep *b = PI::NameRecord(key);
    return a->hash == b->hash && Length(a->text) == Length(b->text) && PI::StringEq(a->text, b->text);
  }
  return false;
}

[[gnu::noinline]] PSObject HardLoad(Root root, const PSObject &name) {
  ExecPush(root, name, static_cast<INT>(root->opCount));
  PSObject v = PI::Load(root, name);
  ExecPop(root);
  return v;
}

// Where the last lookups of names found their values: the table and slot,
// valid while the dictionaries' shape count is that of the lookup and the
// entry it was found in is still on the stack (the same stamp).  Entries
// begun since (stamps above the top one of the lookup) are probed before the
// answer is taken, so a deep stack of begun dictionaries costs each name only
// the dictionaries begun since its last lookup.  Two lines a set, the last
// filled first; the set by a multiplicative hash of the name record's
// address (records of one size lie at the same offsets in every block, so
// the low bits alone collide).
struct LookupCacheRep {
  static constexpr CARD kSetBits = 9;
  struct Line {
    NameRep *name;
    DictTableRep *table;
    uint64_t epoch;
    uint64_t foundStamp;  // the stamp of the stack entry the name was found in
    uint64_t topStamp;    // the stamp of the top entry when it was found
    CARD index;           // that entry's index
    CARD slot;
  };
  Line lines[2u << kSetBits];
  static constexpr const char *kTypeString = "PSPrivate.LookupCacheRep";
};

inline LookupCacheRep::Line *CacheSet(LookupCacheRep *c, NameRep *rec) {
  uint64_t k = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rec)) * 0x9E3779B97F4A7C15ull;
  return &c->lines[2 * static_cast<CARD>(k >> (64 - LookupCacheRep::kSetBits))];
}

void CacheFill(Root root, const LookupCacheRep::Line &line) {
  if (root->lookupCache == nullptr) root->lookupCache = ZM::New<LookupCacheRep>();
  LookupCacheRep::Line *set = CacheSet(static_cast<LookupCacheRep *>(root->lookupCache), line.name);
  if (set[0].name != line.name) set[1] = set[0];
  set[0] = line;
}

// The slot of name in one table, or -1.
inline INT ProbeSlot(DictTableRep *t, const PSObject &name, CARD h) {
  CARD size = t->count;
  CARD first = (h + (h >> 10)) & (size - 1);
  CARD s = first;
  do {
    const DictEntry &e = t->entries[s];
    if (IsNil(e.key) || TypeOf(e.key) == nullType) break;
    if (Same(e.key, name) || (e.hash == h && EqName(name, e.key))) return static_cast<INT>(s);
    s = (s + 1) & (size - 1);
  } while (s != first);
  return -1;
}

// Probes the stack entries from the top down to (not including) the first
// whose stamp is at most floor; answers the found value (nil: none) and,
// with stamps kept, fills the cache.
PSObject ProbeDown(Root root, const PSObject &name, NameRep *rec, uint64_t epoch, uint64_t floor) {
  CARD h = rec->hash;
  const uint64_t *stamps = root->dictStamps;
  for (CARD i = root->dictCount; i > 0; i--) {
    if (stamps != nullptr && stamps[i - 1] <= floor) break;
    const PSObject &d = root->dictItems[i - 1];
    Dict rep = PI::DictOf(d);
    DictTableRep *t = (rep->body != nullptr ? rep->body : PI::DictBodyOf(d))->table;
    INT slot = ProbeSlot(t, name, h);
    if (slot < 0) continue;
    PSObject v = t->entries[slot].value;
    if (stamps != nullptr)
      CacheFill(root, {rec, t, epoch, stamps[i - 1], stamps[root->dictCount - 1], i - 1, static_cast<CARD>(slot)});
    return v;
  }
  return PSObject{};
}

[[gnu::always_inline]] inline PSObject Lookup(Root root, const PSObject &name) {
  NameRep *rec = PI::NameRecord(name);
  uint64_t epoch = dictShapeEpoch.load(std::memory_order_relaxed);
  CARD count = root->dictCount;
  if (auto *c = static_cast<LookupCacheRep *>(root->lookupCache); c != nullptr && count > 0) {
    const uint64_t *stamps = root->dictStamps;
    LookupCacheRep::Line *set = CacheSet(c, rec);
    for (int w = 0; w < 2; w++) {
      LookupCacheRep::Line &l = set[w];
      if (l.name == rec && l.epoch == epoch && l.index < count && stamps[l.index] == l.foundStamp) {
        const PSObject &v = l.table->entries[l.slot].value;
        uint64_t top = stamps[count - 1];
        if (top <= l.topStamp) {
          // Entries above the found one were ended: what is left of them
          // was there at the lookup.
          l.topStamp = top;
          return v;
        }
        PSObject found = v;
        PSObject above = ProbeDown(root, name, rec, epoch, l.topStamp);
        if (!IsNil(above)) return above;
        if (set[w].name == rec) set[w].topStamp = top;
        return found;
      }
    }
  }
  if (count > 0) {
    PSObject v = ProbeDown(root, name, rec, epoch, 0);
    if (!IsNil(v)) return v;
  }
  return HardLoad(root, name);
}

// ---- the attention check ----

[[gnu::noinline]] PSObject Attend(Root root, PSObject obj) {
  CARD f = root->flags.load(std::memory_order_relaxed);
  if (f & kTimeoutFlag) {
    root->flags.fetch_and(~kTimeoutFlag, std::memory_order_relaxed);
    CommonError(timeout);
  }
  if (ZM::IsType<MonitorProcsRep>(root->monitorProcs)) {
    MonitorProcsRep *m = static_cast<MonitorProcsRep *>(root->monitorProcs);
    if (m->proc) return m->proc(root, obj);
  }
  return obj;
}

// ---- inline codes ----

inline bool IsNumber(const PSObject &o) {
  CARD t = TypeOf(o);
  return t == integerType || t == realType;
}
inline bool IsProc(const PSObject &o) {
  CARD t = TypeOf(o);
  return (t == arrayType || t == packedArrayType) && Access(o) != noAccess;
}
// A real fast-path operand: an integer, or a real of magnitude at most 2^31
// (not NaN or infinite).
inline bool Small(const PSObject &o) {
  if (TypeOf(o) == integerType) return true;
  REAL r = RealValue(o);
  return r <= 2147483648.0f && r >= -2147483648.0f;
}
inline REAL AsReal(const PSObject &o) {
  return TypeOf(o) == integerType ? static_cast<REAL>(IntValue(o)) : RealValue(o);
}
inline bool Finite(const PSObject &o) { return (o.word & 0x7F800000u) != 0x7F800000u; }

inline void PopOne(Root root, const PSObject &result) {
  root->opItems[root->opCount - 2] = result;
  root->opCount--;
}

// Loops of a few moves, kept as loops (not library calls).
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void RotateSmall(PSObject *top, INT m, INT j) {
  // Rotates the m objects ending at top upward by j (0 < j < m <= 8): the
  // last j become the first.  Raw copies: objects are plain words.
  static_assert(std::is_trivially_copyable_v<PSObject>);
  alignas(PSObject) unsigned char tmp[8 * sizeof(PSObject)];
  PSObject *base = top - m + 1;
  CARD k = static_cast<CARD>(j), rest = static_cast<CARD>(m - j);
  constexpr size_t w = sizeof(PSObject);
  for (CARD i = 0; i < k; i++) std::memcpy(tmp + i * w, static_cast<const void *>(base + rest + i), w);
  for (CARD i = rest; i-- > 0;) base[i + k] = base[i];
  for (CARD i = 0; i < k; i++) std::memcpy(static_cast<void *>(base + i), tmp + i * w, w);
}

// Runs a plain operator's inline code when its conditions hold; false leaves
// it to the operator's procedure, with the stack untouched.
inline bool Inline(Root root, CARD code) {
  CARD n = root->opCount;
  PSObject *s = root->opItems;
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
      if (n < 1 || n >= root->opLimit) return false;
      s[n] = s[n - 1];
      root->opCount = n + 1;
      return true;
    case cRoll: {
      if (n < 2 || TypeOf(s[n - 1]) != integerType || TypeOf(s[n - 2]) != integerType) return false;
      INT j = IntValue(s[n - 1]), m = IntValue(s[n - 2]);
      if (m < 0 || static_cast<CARD>(m) > n - 2) return false;
      INT k = m <= 1 ? 0 : ((j % m) + m) % m;
      if (k != 0 && m > 8) return false;
      root->opCount = n - 2;
      if (k != 0) RotateSmall(s + n - 3, m, k);
      return true;
    }
    case cDef: {
      if (n < 2) return false;
      const PSObject &cd = root->currentDict;
      Dict d = PI::DictOf(cd);
      if (d == nullptr || d->body == nullptr) return false;
      DictBody b = d->body;
      if (DictBodyAccess(b) != unlimited || DictBodyLength(b) >= DictBodyMaxLength(b)) return false;
      PI::DictPut(root, cd, s[n - 2], s[n - 1]);
      root->opCount = n - 2;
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
      if (n < 1) return false;
      PSObject v = PI::LoadNoError(root, s[n - 1]);
      if (IsNil(v)) return false;
      s[n - 1] = v;
      return true;
    }
    case cGet: {
      if (n < 2) return false;
      const PSObject &c = s[n - 2], &k = s[n - 1];
      switch (TypeOf(c)) {
        case arrayType:
        case packedArrayType:
          if (Access(c) < readOnly || TypeOf(k) != integerType || k.word >= Length(c)) return false;
          PopOne(root, TypeOf(c) == arrayType ? PI::ArrayElements(c)[k.word] : PI::PackedElements(c)[k.word]);
          return true;
        case stringType:
          if (Access(c) < readOnly || TypeOf(k) != integerType || k.word >= Length(c)) return false;
          PopOne(root, PI::ObjectFromInt(PI::StringBytes(c)[k.word]));
          return true;
        case dictType: {
          Dict d = PI::DictOf(c);
          if (d == nullptr || d->body == nullptr || DictBodyAccess(d->body) < readOnly) return false;
          PSObject v = PI::DictGetNoError(c, k);
          if (IsNil(v)) return false;
          PopOne(root, v);
          return true;
        }
        default:
          return false;
      }
    }
    case cNeg:
    case cAbs: {
      if (n < 1) return false;
      PSObject &a = s[n - 1];
      if (TypeOf(a) == integerType) {
        if (a.word == 0x80000000u) return false;
        INT v = IntValue(a);
        if (code == cNeg) {
          if (v != 0) a = PI::ObjectFromInt(-v);
        } else if (v < 0) {
          a = PI::ObjectFromInt(-v);
        }
        return true;
      }
      if (TypeOf(a) != realType || !Finite(a)) return false;
      // -0.0 abs is 0.0 here too, as the operator gives it.
      a.word = code == cNeg ? a.word ^ 0x80000000u : a.word & 0x7FFFFFFFu;
      return true;
    }
    case cNot: {
      if (n < 1) return false;
      PSObject &a = s[n - 1];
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
      const PSObject &a = s[n - 2], &b = s[n - 1];
      CARD t = TypeOf(a);
      if (TypeOf(b) != t || (t != integerType && t != booleanType)) return false;
      CARD x = a.word, y = b.word;
      if (t == booleanType) {
        x = x != 0;
        y = y != 0;
      }
      CARD r = code == cAnd ? (x & y) : code == cOr ? (x | y) : (x ^ y);
      if (t == integerType) {
        if (r != x) PopOne(root, PI::ObjectFromInt(static_cast<INT>(r)));
        else root->opCount = n - 1;
      } else {
        PopOne(root, PI::ObjectFromBool(r != 0));
      }
      return true;
    }
    case cEq:
    case cNe: {
      if (n < 2) return false;
      bool e = Same(s[n - 2], s[n - 1]) || PI::Eq(s[n - 2], s[n - 1]);
      PopOne(root, PI::ObjectFromBool(code == cEq ? e : !e));
      return true;
    }
    case cGt:
    case cGe:
    case cLt:
    case cLe: {
      if (n < 2) return false;
      bool r;
      if (Same(s[n - 2], s[n - 1])) {
        r = code == cGe || code == cLe;
      } else {
        CARD c = PI::Compare(s[n - 2], s[n - 1]);
        r = code == cGt ? c == 2 : code == cGe ? c != 0 : code == cLt ? c == 0 : c != 2;
      }
      PopOne(root, PI::ObjectFromBool(r));
      return true;
    }
    case cAdd:
    case cSub: {
      if (n < 2) return false;
      const PSObject &a = s[n - 2], &b = s[n - 1];
      if (!IsNumber(a) || !IsNumber(b)) return false;
      if (TypeOf(a) == integerType && TypeOf(b) == integerType) {
        int64_t r = code == cAdd ? int64_t{IntValue(a)} + IntValue(b) : int64_t{IntValue(a)} - IntValue(b);
        if (r < INT_MIN || r > INT_MAX) return false;
        PopOne(root, PI::ObjectFromInt(static_cast<INT>(r)));
        return true;
      }
      if (!Small(a) || !Small(b)) return false;
      REAL x = AsReal(a), y = AsReal(b);
      PopOne(root, PI::ObjectFromReal(code == cAdd ? x + y : x - y));
      return true;
    }
    case cMul: {
      if (n < 2) return false;
      const PSObject &a = s[n - 2], &b = s[n - 1];
      if (!IsNumber(a) || !IsNumber(b)) return false;
      if (TypeOf(a) == integerType && TypeOf(b) == integerType) {
        INT x = IntValue(a), y = IntValue(b);
        int64_t p = int64_t{x} * y;
        if (p >= INT_MIN && p <= INT_MAX) {
          PopOne(root, PI::ObjectFromInt(static_cast<INT>(p)));
        } else {
          PopOne(root, PI::ObjectFromReal(static_cast<REAL>(x) * static_cast<REAL>(y)));
        }
        return true;
      }
      if (!Small(a) || !Small(b)) return false;
      PopOne(root, PI::ObjectFromReal(AsReal(a) * AsReal(b)));
      return true;
    }
    case cDiv: {
      if (n < 2) return false;
      const PSObject &a = s[n - 2], &b = s[n - 1];
      if (!IsNumber(a) || !IsNumber(b) || !Small(a)) return false;
      if (TypeOf(b) == integerType) {
        if (b.word == 0) return false;
      } else {
        REAL d = RealValue(b);
        REAL m = d < 0 ? -d : d;
        if (!(m >= 4.656612873077392578125e-10f && m <= 2147483648.0f)) return false;
      }
      // 0 divided by a negative number is -0.0, as the operator gives it.
      PopOne(root, PI::ObjectFromReal(AsReal(a) / AsReal(b)));
      return true;
    }
    case cIDiv:
    case cMod: {
      if (n < 2) return false;
      const PSObject &a = s[n - 2], &b = s[n - 1];
      if (TypeOf(a) != integerType || TypeOf(b) != integerType || b.word == 0) return false;
      INT x = IntValue(a), y = IntValue(b);
      if (code == cIDiv) {
        if (x == INT_MIN && y == -1) return false;
        PopOne(root, PI::ObjectFromInt(x / y));
      } else {
        if (x == INT_MIN) return false;
        PopOne(root, PI::ObjectFromInt(y == -1 ? 0 : x % y));
      }
      return true;
    }
    default:
      return false;
  }
}

// The control codes of operators with value: the object to run next
// through next (nil: nothing), or false for the ordinary call.
inline bool InlineControl(Root root, CARD code, PSObject &next) {
  CARD n = root->opCount;
  PSObject *s = root->opItems;
  switch (code) {
    case cExec:
      if (n < 1) return false;
      next = s[n - 1];
      root->opCount = n - 1;
      return true;
    case cIf:
      if (n < 2 || !IsProc(s[n - 1]) || TypeOf(s[n - 2]) != booleanType) return false;
      next = BoolValue(s[n - 2]) ? s[n - 1] : PSObject{};
      root->opCount = n - 2;
      return true;
    case cIfElse:
      if (n < 3 || !IsProc(s[n - 1]) || !IsProc(s[n - 2]) || TypeOf(s[n - 3]) != booleanType) return false;
      next = BoolValue(s[n - 3]) ? s[n - 2] : s[n - 1];
      root->opCount = n - 3;
      return true;
    default:
      return false;
  }
}

inline void CallOperator(Root root, const PSObject &op) {
  OperatorRep *rep = static_cast<OperatorRep *>(op.ref);
  CARD code = rep->code;
  if (code >= cExch && Inline(root, code)) return;
  ExecPush(root, op, static_cast<INT>(root->opCount));
  rep->proc(root);
  ExecPop(root);
}

}  // namespace

// ---- the executor ----

// Every 1024 turns of the executor: a safe point, so that other threads
// (the page loop's time limits, the signal watcher) run beside an endless
// loop.
thread_local CARD pollTurns = 0;

void InnerExecute(Root root, PSObject obj, bool direct) {
  for (;;) {
    if ((++pollTurns & 1023u) == 0) KRT_Th_SafePoint();
    if (root->attention.load(std::memory_order_relaxed)) obj = Attend(root, obj);
    switch (TypeOf(obj)) {
      case nameType: {
        if (!IsExec(obj)) break;
        PSObject v = Lookup(root, obj);
        if (!IsExec(v)) {
          PI::Push(root, v);
          return;
        }
        obj = v;
        direct = false;
        continue;
      }
      case operatorType:
        if (IsNil(obj) || !IsExec(obj)) break;
        CallOperator(root, obj);
        return;
      case operPlusType: {
        if (!IsExec(obj)) break;
        OperPlusRep *op = static_cast<OperPlusRep *>(obj.ref);
        PSObject next{};
        if (op->code == 0 || op->code > cIfElse || !InlineControl(root, op->code, next)) {
          ExecPush(root, obj, static_cast<INT>(root->opCount));
          next = op->proc(root, op->value);
          ExecPop(root);
        }
        if (IsNil(next)) return;
        obj = next;
        direct = false;
        continue;
      }
      case fileType: {
        PI::FileFromObject(obj, executeOnly);
        if (!IsExec(obj)) break;
        ExecPush(root, obj, direct ? 1 : 0);
        root->currentFile = obj;
        for (;;) {
          PSObject t = PI::FileToken(root, obj, true);
          if (Same(t, nullObject)) break;
          InnerExecute(root, t, true);
        }
        ExecPop(root);
        CalcCurrentFile(root);
        return;
      }
      case arrayType:
      case packedArrayType: {
        if (Access(obj) == noAccess) PI::AccessCheck();
        if (direct || !IsExec(obj)) break;
        CARD n = Length(obj);
        if (n == 0) return;
        const PSObject *elems = TypeOf(obj) == arrayType ? PI::ArrayElements(obj) : PI::PackedElements(obj);
        if (n > 1) {
          ExecPush(root, obj, 0);
          CARD slot = root->execCount;
          for (CARD k = 0; k + 1 < n; k++) {
            root->execAux[slot] = static_cast<INT>(k + 1);
            const PSObject &e = elems[k];
            if (!root->attention.load(std::memory_order_relaxed)) {
              CARD t = TypeOf(e);
              if (t == integerType || t == realType || t == booleanType || (t == nameType && !IsExec(e)) ||
                  ((t == arrayType || t == packedArrayType) && Access(e) != noAccess)) {
                PI::Push(root, e);
                continue;
              }
              if (t == nameType) {
                PSObject v = Lookup(root, e);
                if (!IsExec(v)) {
                  PI::Push(root, v);
                } else if (TypeOf(v) == operatorType) {
                  CallOperator(root, v);
                } else {
                  InnerExecute(root, v, false);
                }
                continue;
              }
            }
            InnerExecute(root, e, true);
          }
          ExecPop(root);
        }
        obj = elems[n - 1];
        direct = true;
        continue;
      }
      case stringType: {
        if (Access(obj) == noAccess) PI::AccessCheck();
        if (!IsExec(obj)) break;
        ExecPush(root, obj, direct ? 1 : 0);
        CARD slot = root->execCount;
        PI::StringTokenResult r = PI::StringToken(root, obj);
        if (!r.found) {
          ExecPop(root);
          return;
        }
        while (Length(r.rest) != 0) {
          root->execItems[slot] = r.rest;
          InnerExecute(root, r.token, true);
          r = PI::StringToken(root, r.rest);
          if (!r.found) {
            ExecPop(root);
            return;
          }
        }
        ExecPop(root);
        obj = r.token;
        direct = true;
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
  ErrorCode code = undefined;
  PSObject file{};
};

// The PostScript error a failure stands for, or -1 for one that passes.
INT MappedCode(const ZM::Raised &r) {
  if (const ErrorCode *c = r.ArgsOf(PSTypes::Error)) return static_cast<INT>(*c);
  // A malformed charstring (a subroutine or seac that calls itself, an
  // operand stack overflow) is the font's fault, as in level 2.
  if (r.Is(Type1Font::Error)) return invalidfont;
  if (r.Is(IO::Error)) return ioerror;
  if (const FloatingPointCommon::ErrorArgs *f = r.ArgsOf(FloatingPointCommon::Error))
    return f->code == 1 || f->code == 3 ? rangecheck : undefinedresult;
  if (r.Is(Real::RangeSignal)) return undefinedresult;
  return -1;
}

// A write that the job's file budget refused is the job's ioerror, caused
// by the job's limit.
void NoteBudgetRefusal(Root root, const ZM::Raised &r) {
  const IO::ErrorArgs *e = r.ArgsOf(IO::Error);
  auto *budget = root->instance != nullptr ? static_cast<PFSExtras::WriteBudget>(root->instance->jobBudget) : nullptr;
  if (e != nullptr && budget != nullptr && e->msg != nullptr && e->msg == budget->why) root->errorCause = e->msg;
}

// Records the error and makes its notes, on the raiser's stack.  With the
// error spy set the note raises PSDebug.GlobalError; it is resumed here, so
// that a diagnostic never ends the job.
void HandleError(Root root, ErrorCode code, Caught &c) {
  c.code = code;
  c.file = root->currentFile;
  ROPE name = Rope::FromCString(ErrorName(code));
  PSDebug::NoteEvent(Rope::FromCString("Execute(error)"), name);
  (void)ZM::Catch([&] { PSDebug::GlobalErrorNote(name, 0); },
                  [](const ZM::Raised &r) { return r.Is(PSDebug::GlobalError) ? ZM::Resume() : ZM::Reject(); });
}

// Runs body under the executor's catcher.  0: completed; 1: a PostScript
// error, recorded in c; 2: the exit signal (only with catchExit).
template <typename F>
INT Protected(Root root, F body, bool catchExit, Caught &c) {
  ZM::Outcome<void> o = ZM::Catch(body, [&](const ZM::Raised &r) {
    if (r.IsUnwind()) return ZM::Reject();
    INT code = MappedCode(r);
    if (code >= 0) {
      if (code == ioerror) NoteBudgetRefusal(root, r);
      HandleError(root, static_cast<ErrorCode>(code), c);
      return ZM::UnwindWith(1);
    }
    if (catchExit && r.Is(PI::Exit)) return ZM::UnwindWith(2);
    return ZM::Reject();
  });
  return o.Completed() ? 0 : static_cast<INT>(o.Code());
}

// Pops the topmost resumable entry above base: a file or string (with its
// direct flag) or an array (the rest of it); other entries are dropped.
bool TakeResumable(Root root, CARD base, PSObject &obj, bool &direct) {
  while (root->execCount > base) {
    CARD i = root->execCount;
    INT w = root->execAux[i];
    PSObject e = ExecStackElem(root, i);
    root->execCount = i - 1;
    CARD t = TypeOf(e);
    if (t == fileType || t == stringType) {
      obj = e;
      direct = (w & 1) != 0;
      return true;
    }
    if (t == arrayType || t == packedArrayType) {
      obj = e;
      direct = false;
      return true;
    }
  }
  return false;
}

}  // namespace

void ExecuteProtect(Root root, Rope::ProcRef<void()> body, bool catchExit) {
  CARD base = root->execCount;
  if (catchExit) root->exitCatchers++;
  ZM::Cleanup done([&] {
    if (catchExit) root->exitCatchers--;
  });
  for (;;) {
    Caught c;
    INT how = Protected(root, [&] { body(); }, catchExit, c);
    if (how == 0) return;
    if (how == 2) {
      if (root->execCount > base) root->execCount = base;
      CalcCurrentFile(root);
      return;
    }
    ExecError(root, c.code, c.file);
    PSObject obj;
    bool direct;
    while (TakeResumable(root, base, obj, direct)) PI::Execute(root, obj, direct);
  }
}

// ---- the error road ----

void ExecError(Root root, ErrorCode code, PSObject file) {
  PSObject errordict = root->errorDict;
  PSObject name = PI::CvLit(PI::NameFromText(root, PI::TextFromChars(ErrorName(code))));
  PSObject handler = PI::DictGet(errordict, name);
  CARD restoreCount = root->opCount;
  CARD top = root->execCount;
  PSObject offender{};
  if (top < root->execLimit) {
    offender = ExecStackElem(root, top);
    CARD t = TypeOf(offender);
    if (top > 0 && (t == operatorType || t == operPlusType)) restoreCount = static_cast<CARD>(root->execAux[top]);
  }
  PI::DictPut(root, errordict, PI::CvLit(PI::NameFromText(root, PI::TextFromChars("errorname"))), name);
  root->lastErrorCause = root->errorCause;
  root->errorCause = nullptr;
  // What the raiser left for errorinfo is this error's only: the next error
  // finds errorinfo as it was before.
  PSObject infoKey = PI::CvLit(PI::NameFromText(root, PI::TextFromChars("errorinfo")));
  if (root->errorInfoPut) {
    root->errorInfoPut = false;
    PI::DictPut(root, errordict, infoKey, IsNil(root->errorInfoBefore) ? nullObject : root->errorInfoBefore);
    root->errorInfoBefore = PSObject{};
  }
  if (root->errorInfo != nullptr) {
    root->errorInfoBefore = PI::DictGetNoError(errordict, infoKey);
    root->errorInfoPut = true;
    PI::DictPut(root, errordict, infoKey, PI::StringLitFromText(root, Rope::ToRefText(root->errorInfo)));
    root->errorInfo = nullptr;
  }
  PSObject position = nullObject, source = nullObject;
  if (IsNil(file)) file = root->currentFile;
  if (TypeOf(file) == fileType && file.ref != nullptr) {
    FileRep *rec = PI::FileBodyOf(file);
    (void)ZM::Catch(
        [&] {
          if (rec->name != nullptr) source = PI::StringLitFromText(root, rec->name);
          if (rec->stream != nullptr) position = PI::ObjectFromInt(IO::GetIndex(rec->stream));
        },
        [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  }
  PI::DictPut(root, errordict, PI::CvLit(PI::NameFromText(root, PI::TextFromChars("errorposition"))), position);
  PI::DictPut(root, errordict, PI::CvLit(PI::NameFromText(root, PI::TextFromChars("errorsource"))), source);
  switch (code) {
    case stackoverflow: {
      PSObject a = PI::ArrayCreate(root, root->opCount);
      PI::AStore(root, a);
      PI::Push(root, a);
      break;
    }
    case undefined: {
      bool getOrLoad = false;
      if (TypeOf(offender) == operatorType) {
        Rope::REFTEXT n = static_cast<OperatorRep *>(offender.ref)->name;
        getOrLoad = n != nullptr && ((n->length == 3 && std::memcmp(n->text, "get", 3) == 0) ||
                                     (n->length == 4 && std::memcmp(n->text, "load", 4) == 0));
      }
      if (getOrLoad && restoreCount > 0) {
        offender = root->opItems[restoreCount - 1];
      } else {
        root->opCount = restoreCount;
      }
      break;
    }
    case dictstackoverflow: {
      PSObject a = PI::ArrayCreate(root, root->dictCount);
      PI::Push(root, PI::DictStack(root, a));
      root->dictCount = 2;
      root->currentDict = root->dictItems[1];
      break;
    }
    case execstackoverflow: {
      PSObject a = PI::ArrayCreate(root, root->execCount);
      PI::Push(root, PI::ExecStack(root, a));
      PI::Push(root, offender);
      PI::Push(root, handler);
      ZM::Raise(PI::ExecStackOverflow);
    }
    default:
      root->opCount = restoreCount;
      break;
  }
  PI::Push(root, offender);
  PI::Execute(root, handler, false);
}

// ---- the inline codes ----

void SetCodes(Root root, REF) {
  for (CARD code = 1; code < kCodes; code++) {
    PSObject v = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars(kCodeNames[code]));
    if (TypeOf(v) == operatorType && !IsNil(v)) {
      static_cast<OperatorRep *>(v.ref)->code = code;
    } else if (TypeOf(v) == operPlusType) {
      static_cast<OperPlusRep *>(v.ref)->code = code;
    } else {
      ZM::Raise(PSTypes::InternalError);
    }
  }
}

}  // namespace PSPrivate

namespace PSInterpreter {

using namespace PSPrelude;
using namespace PSPrivate;

void Execute(Root root, PSObject obj, bool direct) {
  // A run nested in an operator (a BuildChar, an image's data procedure)
  // that calls itself adds few execution-stack entries but kilobytes of native
  // stack a level: the operator that started it gets the overflow.
  if (root->execCount > 0 && !ProcessStackCheck::StackPushTest(kNativeReserve)) CommonError(execstackoverflow);
  CARD base = root->execCount;
  for (;;) {
    if (!IsNil(obj)) {
      Caught c;
      if (Protected(root, [&] { InnerExecute(root, obj, direct); }, false, c) != 0) ExecError(root, c.code, c.file);
    }
    obj = PSObject{};
    if (!TakeResumable(root, base, obj, direct)) return;
  }
}

INT CountExecStack(Root root) { return static_cast<INT>(root->execCount); }

PSObject ExecStack(Root root, PSObject array) {
  CARD n = root->execCount;
  PSObject sub = ArrayGetInterval(array, 0, static_cast<INT>(n));
  PSDebug::NoteEvent(Rope::FromCString("ExecStack"), Rope::FromCString("starting"));
  for (CARD i = 1; i <= n; i++) ArrayPut(root, sub, i - 1, ExecStackElem(root, i));
  PSDebug::NoteEvent(Rope::FromCString("ExecStack"), Rope::FromCString("finishing"));
  return sub;
}

}  // namespace PSInterpreter

namespace PSPlus {
void HardExecute(PSTypes::Root root, PSTypes::PSObject obj, bool direct) { PSInterpreter::Execute(root, obj, direct); }
}  // namespace PSPlus

namespace {
void Start() { PSPlus::PostInitRegister(ZM::ProcOf<&PSPrivate::SetCodes>(), nullptr); }
ZM::LazyStart start{&Start};
}  // namespace

void PSControlStart();
void PSFilterStart();

extern "C" void ZM_install_PSLanguageCImpl() { ZM::DeclareProgram("PSLanguageCImpl", {"PSInterpreter", "PSPlus", "PSPrivate", "PSFilter"}); }
extern "C" void ZM_run_PSLanguageCImpl() {
  start.Ensure();
  PSControlStart();
  PSFilterStart();
}
