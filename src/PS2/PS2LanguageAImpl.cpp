// The object layer of the level 2 interpreter: objects and narrowing, the
// error raisers, operator registration and the initialisation list, the
// operand stack, and the cache commands.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "IO.h"
#include "LangBasics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2RegistryBackdoor.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Types {

// Codes index the table directly, so its entries must stand in the order of the error codes. A
// code of kErrorCount or more gives nullptr instead of reading past the end.
const char *ErrorName(CARD code) {
  static const char *const kNames[kErrorCount] = {
      "configurationerror", PS_ERRORS_DICTFULL_TO_UNDEFINEDFILENAME(PS_ERROR_NAME) "undefinedresource",
      PS_ERRORS_UNDEFINEDRESULT_TO_VMERROR(PS_ERROR_NAME)
  };
  return code < kErrorCount ? kNames[code] : nullptr;
}

}  // namespace PS2Types

namespace PS2InternalErrors {
// The raisers below all end here or in ZM::Raise. Their callers put no return after a failed
// check, so the code depends on control not coming back.
void CommonError(PS2Types::PS2ErrorCode code) { ZM::Raise(PS2Types::Error, code); }
}  // namespace PS2InternalErrors

namespace PS2Interpreter {

using namespace PS2Prelude;

void AccessCheck() { CommonError(invalidaccess); }
void IOError() { CommonError(ioerror); }
void InvalidFileAccess() { CommonError(invalidfileaccess); }
void InvalidFont() { CommonError(invalidfont); }
void LimitCheck() { CommonError(limitcheck); }
void RangeCheck() { CommonError(rangecheck); }
void StackUnderflow() { CommonError(stackunderflow); }
void Undefined() { CommonError(undefined); }
void UndefinedFileName() { CommonError(undefinedfilename); }
void UndefinedResult() { CommonError(undefinedresult); }
void TypeCheck() { CommonError(typecheck); }
void InternalFailure() { ZM::Raise(PS2Types::InternalFailure); }

// ---- objects ----

PS2Object ObjectFromReal(REAL value) {
  CARD bits;
  std::memcpy(&bits, &value, sizeof bits);
  // An exponent field of all ones marks an infinity or a NaN, and neither may become an object.
  // 1.0 has the bits 0x3F800000 and passes; infinity has 0x7F800000 and raises undefinedresult.
  if ((bits & 0x7F800000u) == 0x7F800000u) UndefinedResult();
  return MakeObject(MakeHeader(realType, vmGlobal), bits);
}

// Mode 0 takes any file object. Mode 1 accepts an access word of 1 or 2, while modes 2 and 3 need
// exactly their own number, so a file with word 3 fails for mode 1. A mode outside 0 to 3 is an
// error of the calling code and raises InternalFailure, not a language error.
PS2Object FileFromObject(PS2Object o, INT mode) {
  if (mode < 0 || mode > 3) InternalFailure();
  if (TypeOf(o) != fileType) TypeCheck();
  CARD a = o.word;
  switch (mode) {
    case 1:
      if (a != 1 && a != 2) AccessCheck();
      break;
    case 2:
    case 3:
      if (a != static_cast<CARD>(mode)) AccessCheck();
      break;
    default:
      break;
  }
  return o;
}

PS2Object FontFromObject(PS2Object o) {
  if (TypeOf(o) != fontType) TypeCheck();
  return o;
}

PS2Object GStateFromObject(PS2Object o) {
  if (TypeOf(o) != gstateType) TypeCheck();
  return o;
}

// The position in the table is the type code. Codes 5 and 6 share one name, so the two kinds of
// operator object cannot be told apart by it; codes from 16 up give nullptr.
const char *TypeName(CARD code) {
  static const char *const kTypeNames[16] = {
      "nulltype", "integertype", "realtype", "booleantype", "nametype", "operatortype",
      "operatortype", "marktype", "savetype", "fonttype", "filetype", "arraytype",
      "packedarraytype", "stringtype", "dicttype", "gstatetype",
  };
  return code < 16 ? kTypeNames[code] : nullptr;
}

// ---- registration ----

namespace {

ZM::MonitorLock lock;  // the initialisation list and AddMonitorProcs

struct InitEntry {
  ZM::Proc<void(PS2Root root)> proc;
  InitEntry *next;
  static constexpr const char *kTypeString = "PS2LanguageAImpl.InitEntry";
};
LangBasics::AppendList<InitEntry> inits;

// Filled by the font machinery.
struct Hooks {
  ZM::Proc<void(PS2Root root)> fontDirectoryProc;
};
Hooks hooks;

}  // namespace

// Hands back the previous procedure so that a caller can chain to it or put it back.
ZM::Proc<void(PS2Root root)> SetFontDirectoryProc(ZM::Proc<void(PS2Root root)> proc) {
  ZM::Proc<void(PS2Root root)> old = hooks.fontDirectoryProc;
  hooks.fontDirectoryProc = proc;
  return old;
}
// Does nothing until a procedure has been set. SetGlobal calls this after each change of the
// allocation mode.
void UpdateFontDirectory(PS2Root root) {
  if (hooks.fontDirectoryProc) hooks.fontDirectoryProc(root);
}

void Register(PS2Root root, Rope::REFTEXT name, PS2Object value) {
  DictPutText(root, root->systemDict, name, value);
}

// Each call allocates a new record, so two operators made from the same name and procedure still
// have different bodies.
PS2Object MakeOperator(Rope::REFTEXT name, OperatorProc proc) {
  OperatorRep *op = ZM::New<OperatorRep>();
  op->proc = proc;
  op->name = name;
  op->code = 0;
  return MakeObject(kOperatorHeader, 0, op);
}

// Differs from MakeOperator in its header and in carrying clientData, which stays in the record
// for the procedure's use.
PS2Object MakeOperPlus(Rope::REFTEXT name, OperPlusProc proc, REF clientData) {
  OperPlusRep *op = ZM::New<OperPlusRep>();
  op->proc = proc;
  op->name = name;
  op->code = 0;
  op->clientData = clientData;
  return MakeObject(kOperPlusHeader, 0, op);
}

void RegisterOperator(PS2Root root, Rope::REFTEXT name, OperatorProc proc) {
  Register(root, name, MakeOperator(name, proc));
}

void RegisterOperPlus(PS2Root root, Rope::REFTEXT name, OperPlusProc proc, REF clientData) {
  Register(root, name, MakeOperPlus(name, proc, clientData));
}

// The entry is built before the lock is taken, so the lock covers only the linking. Duplicates are
// not filtered: a procedure noted twice runs twice, until ForgetInitialization drops both entries.
void NoteInitialization(ZM::Proc<void(PS2Root root)> proc) {
  InitEntry *e = ZM::New<InitEntry>();
  e->proc = proc;
  ZM::MonitorGuard g(lock);
  inits.Append(e);
}

// Runs the procedures in the order they were noted. The lock is held throughout, so no other
// thread can relink the list during the walk.
void RunInitializations(PS2Root root) {
  ZM::MonitorGuard g(lock);
  for (InitEntry *e = inits.head; e != nullptr; e = e->next) e->proc(root);
}

}  // namespace PS2Interpreter

namespace PS2RegistryBackdoor {
// Unlinks every entry with this procedure. Walking by the address of the link means that removing
// the head needs no special case, and after a removal p stays put because *p is already the next
// entry. From A, B, A, forgetting A leaves head and tail both at B.
void ForgetInitialization(ZM::Proc<void(PS2Types::PS2Root root)> proc) {
  using namespace PS2Interpreter;
  ZM::MonitorGuard g(lock);
  InitEntry *kept = nullptr;
  for (InitEntry **p = &inits.head; *p != nullptr;) {
    if ((*p)->proc == proc) {
      *p = (*p)->next;
    } else {
      kept = *p;
      p = &(*p)->next;
    }
  }
  // The last surviving entry becomes the tail, or nullptr when the list is now empty; otherwise
  // the next Append would link onto a dropped entry.
  inits.tail = kept;
}
}  // namespace PS2RegistryBackdoor

namespace PS2Interpreter {

// Replaces the current procs, despite the name, and returns the old ones. Passing nullptr also
// clears the attention flag.
REF AddMonitorProcs(PS2Root root, REF procs) {
  ZM::MonitorGuard g(lock);
  REF previous = root->monitorProcs;
  root->monitorProcs = procs;
  // The flag is stored after monitorProcs and with release order, so a thread that reads it as
  // true with acquire order also sees the new procs.
  root->attention.store(procs != nullptr, std::memory_order_release);
  return previous;
}

// ---- the operand stack ----

namespace {
constexpr CARD kMaxOpStack = 65534;

PS2Object *NewSlots(CARD n) {
  return static_cast<PS2Object *>(ZM_NewObject(sizeof(PS2Object) * n, ZM::TypeOf<PS2Object>()));
}

// The instance's limit: the size it was created with, never above 65534.
CARD Limit(PS2Root root) { return std::min(root->opStackLimit, kMaxOpStack); }

// Grows the item array by half and 100 slots, up to the limit; stackoverflow
// when it is already there.
void Grow(PS2Root root) {
  CARD cap = root->opStackSize;
  const CARD limit = Limit(root);
  if (cap >= limit) CommonError(stackoverflow);
  // A stack of 200 slots becomes 400. As cap is below the limit of at most 65534, the product
  // cannot overflow, and the clamped result still exceeds cap, so each call gains at least one
  // slot.
  CARD next = cap * 3 / 2 + 100;
  if (next > limit) next = limit;
  PS2Object *slots = NewSlots(next);
  // Only the opCount slots in use are copied. Pointers into the old array do not follow the stack,
  // so they must be fetched again after Grow.
  std::memcpy(static_cast<void *>(slots), root->opStack, sizeof(PS2Object) * root->opCount);
  root->opStack = slots;
  root->opStackSize = next;
}

}  // namespace

void PushObjectHard(PS2Root root, PS2Object o) {
  if (root->opCount >= root->opStackSize) Grow(root);
  root->opStack[root->opCount++] = o;
}

PS2Object PopObjectHard(PS2Root root) {
  if (root->opCount == 0) StackUnderflow();
  return root->opStack[--root->opCount];
}

// An infinity or NaN raises undefinedresult before anything is pushed.
void PushReal(PS2Root root, REAL r) { Push(root, ObjectFromReal(r)); }

PS2Object PopFile(PS2Root root, INT mode) { return FileFromObject(Pop(root), mode); }

PS2Object PopGState(PS2Root root) { return PopTyped(root, gstateType); }

// Packed arrays have arrayType too and are accepted. The executable flag is not tested, so a
// literal array also passes.
PS2Object PopProc(PS2Root root) {
  PS2Object o = PopTyped(root, arrayType);
  if (Access(o) == noAccess) AccessCheck();
  return o;
}

void PopMark(PS2Root root) { PopTyped(root, markType); }

void Copy(PS2Root root, INT n) {
  if (n < 0) RangeCheck();
  CARD k = static_cast<CARD>(n);
  if (root->opCount < k) StackUnderflow();
  // Copy grows the item array as push does (up to the stack's limit).
  while (root->opStackSize - root->opCount < k) {
    // One Grow may not be enough: copying 1000 items on a full stack of 1000 needs 2000 slots, and
    // the first step reaches only 1600.
    if (root->opStackSize >= Limit(root)) CommonError(stackoverflow);
    Grow(root);
  }
  // Read after the loop, because Grow replaces the array. With n = 2, the stack a b c becomes a b
  // c b c.
  PS2Object *s = root->opStack;
  CARD c = root->opCount;
  std::memmove(static_cast<void *>(s + c), s + c - k, sizeof(PS2Object) * k);
  root->opCount = c + k;
}

void Roll(PS2Root root, INT n, INT j) {
  if (n < 0) RangeCheck();
  CARD k = static_cast<CARD>(n);
  if (root->opCount < k) StackUnderflow();
  // Leaving here for 0 and 1 also keeps the remainder below from dividing by zero. The underflow
  // check comes first, so n = 1 on an empty stack still raises.
  if (n < 2) return;
  // Brings j into 0 to n-1. The remainder takes the sign of j, so n = 3 with j = -1 gives -1 and
  // then 2, and j = 7 gives 1.
  INT e = j % n;
  if (e < 0) e += n;
  if (e == 0) return;
  OperandStack::Rotate(root->opStack, root->opCount, k, static_cast<CARD>(e));
}

// ---- bind ----

namespace {
// Returns what should stand in place of obj: the operator for an executable name bound to one, or
// obj itself in other cases. Arrays are rewritten in place, element by element, by recursion.
PS2Object BindStep(PS2Root root, const PS2Object &obj, CARD depth) {
  CARD t = TypeOf(obj);
  if (t == nameType) {
    if (!IsExec(obj)) return obj;
    // A name without a definition must not raise here; it simply stays a name and is looked up
    // when executed.
    PS2Object v = PS2Private::LookupNoError(root, obj);
    CARD vt = TypeOf(v);
    return (vt == operatorType || vt == operPlusType) && !IsNil(v) ? v : obj;
  }
  if (t != arrayType) return obj;
  // Leaves alone an unpacked array without unlimited access and, below the top level, a literal
  // array. The depth bound also ends the recursion when an array contains itself.
  if (depth > 31 || (Access(obj) != unlimited && !IsPacked(obj)) || (!IsExec(obj) && depth != 0)) return obj;
  CARD n = Length(obj);
  for (CARD i = 0; i < n; i++) {
    PS2Object e = ArrayElements(obj)[i];
    if (!IsExec(e)) continue;
    PS2Object r = BindStep(root, e, depth + 1);
    // A direct store is enough for a packed array or a body stamped at the current save level. An
    // older body goes through ArrayPutHard, which records the old contents for undo.
    if (IsPacked(obj) || SaveStamp(ArrayBodyOf(obj)->header) >= root->saveLevel) {
      ArrayElements(obj)[i] = r;
    } else {
      if (VMClass(obj) == vmGlobal && VMClass(r) == vmLocal) AccessCheck();
      ArrayPutHard(root, obj, i, r);
    }
  }
  // Nested procedures become read-only. The access lives in the cell and not in the body, so the
  // change takes effect when the caller stores the returned cell; the outermost array keeps its
  // access.
  return depth > 0 ? ArraySetAccess(obj, readOnly) : obj;
}

// The state is allocated on first use. It is viewed as unsigned so that the arithmetic in Rand
// wraps instead of overflowing.
CARD &Seed(PS2Root root) {
  if (root->randomState == nullptr) root->randomState = ZM::NewUntraced<INT>();
  return *reinterpret_cast<CARD *>(root->randomState);
}
}  // namespace

PS2Object Bind(PS2Root root, PS2Object proc) {
  if (TypeOf(proc) != arrayType) TypeCheck();
  BindStep(root, proc, 0);
  return proc;
}

// ---- random numbers ----

INT Rand(PS2Root root) {
  // A congruential step modulo 2^32, followed by two shifts that mix high bits into low ones. From
  // seed 0, x goes through 907633129 and 914724012 to 914724121, which is kept as the next state.
  // Dropping the low bit makes the result 457362060, and in general never negative.
  CARD &s = Seed(root);
  CARD x = 1103515245u * s + 907633129u;
  x = x + (x >> 7);
  x = x + (x >> 23);
  s = x;
  return static_cast<INT>(x >> 1);
}
void SRand(PS2Root root, INT seed) { Seed(root) = static_cast<CARD>(seed); }
// Gives the whole state, which can be negative as an INT. Passing it to SRand later resumes the
// same sequence.
INT RRand(PS2Root root) { return static_cast<INT>(Seed(root)); }

}  // namespace PS2Interpreter

namespace {

void Start() { LangBasics::RegisterCacheCommands("PS2."); }
// Holds back the registration of the cache commands until ZM_run_PS2LanguageAImpl calls Ensure.
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_PS2LanguageAImpl() {
  ZM::DeclareProgram("PS2LanguageAImpl", {"PS2Interpreter", "PS2Types", "PS2InternalErrors", "PS2RegistryBackdoor"});
}
extern "C" void ZM_run_PS2LanguageAImpl() { start.Ensure(); }
