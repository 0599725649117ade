// IPInterpreter's operand stack: elements in one block, bottom first,
// numbers unboxed in place; marks that fence off what a body may reach; the
// advisory length limit; the out-of-line halves of the typed pushes and
// pops (the inline ones are in IPInterpreter.h).
#include <algorithm>
#include <cstring>

#include "IO.h"
#include "IPInterpreter.h"
#include "ZMDeclare.h"

namespace IPInterpreter {
namespace {

using ImagerError::ErrorCode;

// Holds no data: it is the type under which Grow allocates the array of elements.
struct StackBlock {
  static constexpr const char *kTypeString = "IPInterpreter.StackBlock";
};

[[noreturn]] void StackUnderflow() { MasterErrorC(ErrorCode::stackUnderflow, "Stack underflow"); }
[[noreturn]] void MarkMismatch() {
  MasterErrorC(ErrorCode::markMismatch, "Mark on stack does not match current context.");
}

// The limit is reached: a warning, and the limit doubles; past the element
// limit of the whole stack the push is a master error.
void StackOverflow(State s, INT n) {
  // The message is built before the limit changes, so it names the limit that was hit.
  ROPE message = IO::PutFR1(Rope::FromCString("Stack overflow (maxStackLength=%g)"),
                            IO::int_(s->maxStackLength));
  int64_t total = StackElements(s);
  if (total + n > kStackElementLimit) MasterError(ErrorCode::stackOverflow, message);
  MasterWarning(ErrorCode::stackOverflow, message);
  int64_t hidden = total - s->depth;
  int64_t doubled = int64_t{s->maxStackLength} * 2;
  // The limit covers just the elements above the newest mark, so those hidden below marks are
  // taken off the cap. The sums are 64-bit because doubling an INT could overflow.
  if (doubled > kStackElementLimit - hidden) doubled = kStackElementLimit - hidden;
  s->maxStackLength = static_cast<INT>(doubled);
}

// Room starts at 16 or the present size and doubles until need fits: from 16, a need of 17 gives
// 32. The block is replaced, so a pointer into s->stack must be taken after this call.
void Grow(State s, int64_t need) {
  int64_t room = s->stackRoom < 16 ? 16 : int64_t{s->stackRoom};
  while (room < need) room *= 2;
  auto block = static_cast<Any *>(ZM_NewObject(sizeof(Any) * static_cast<size_t>(room),
                                               ZM::TypeOf<StackBlock>()));
  for (int64_t i = 0; i < room; ++i) new (&block[i]) Any();
  if (s->stackCount > 0)
    std::memcpy(static_cast<void *>(block), s->stack, sizeof(Any) * static_cast<size_t>(s->stackCount));
  s->stack = block;
  s->stackRoom = static_cast<INT>(room);
}

// The checks of a push that the inline half did not take: the limit, then
// room in the block.
void MakeRoom(State s) {
  if (s->depth >= s->maxStackLength) StackOverflow(s, 1);
  // The limit is compared with depth but the room with stackCount, because elements hidden below
  // marks still occupy the block. stackCount equals depth plus the hidden counts of all marks.
  if (s->stackCount >= s->stackRoom) Grow(s, int64_t{s->stackCount} + 1);
}

// A reused mark still has its old contents, so Mark has to set hidden, id and next.
StackMark AllocStackMark(State s) {
  StackMark m = s->freeMarks;
  if (m == nullptr) return ZM::New<StackMarkRep>();
  s->freeMarks = m->next;
  --s->freeMarkCount;
  return m;
}

// Keeps at most 8 spare marks. It overwrites m->next, so callers must unlink the mark first.
void FreeStackMark(State s, StackMark m) {
  if (s->freeMarkCount >= 8) return;
  m->next = s->freeMarks;
  s->freeMarks = m;
  ++s->freeMarkCount;
}

inline INT CurrentId(State s) { return s->activation != nullptr ? s->activation->id : 0; }

}  // namespace

namespace StackSlow {

void PushAny(State s, const Any &x) {
  MakeRoom(s);
  s->stack[s->stackCount++] = x;
  ++s->depth;
}

void PushNum(State s, Number n) { StackSlow::PushAny(s, Any::Of(n)); }

Any PopAny(State s) {
  if (s->depth < 1) StackUnderflow();
  // The qualifier is needed: a plain PopAny would find this function again and recurse without
  // end.
  return IPInterpreter::PopAny(s);
}

Number PopNum(State s) { return NumberFromAny(IPInterpreter::PopAny(s)); }
CARD PopCardinal(State s) { return CardinalFromAny(IPInterpreter::PopAny(s)); }
REAL PopReal(State s) { return RealFromAny(IPInterpreter::PopAny(s)); }

}  // namespace StackSlow

// A null value is refused before the push, so the stack is unchanged by the error. PushVector and
// PushOperator do the same.
void PushIdentifier(State s, Identifier id) {
  if (id == nullptr) MasterErrorC(ErrorCode::nilFault, "Identifier value is NIL");
  PushAny(s, Any::Of(id));
}
void PushVector(State s, Vector v) {
  if (v == nullptr) MasterErrorC(ErrorCode::nilFault, "Vector value is NIL");
  PushAny(s, Any::Of(v));
}
void PushOperator(State s, Operator op) {
  if (op == nullptr) MasterErrorC(ErrorCode::nilFault, "Operator value is NIL");
  PushAny(s, Any::Of(op));
}

Identifier PopIdentifier(State s) { return IdentifierFromAny(PopAny(s)); }
Vector PopVector(State s) {
  // The element is off the stack before its kind is looked at, so it is gone even if the
  // conversion then fails.
  Any x = PopAny(s);
  if (x.kind == Kind::vector) return static_cast<Vector>(x.ref);
  return VectorFromAny(x);
}
Operator PopOperator(State s) {
  Any x = PopAny(s);
  if (x.kind == Kind::op) return static_cast<Operator>(x.ref);
  return OperatorFromAny(x);
}

INT TopType(State s) {
  // Testing depth rather than stackCount keeps an element hidden below a mark from being seen.
  if (s->depth <= 0) StackUnderflow();
  return Type(s->stack[s->stackCount - 1]);
}

// Pushes the top n elements again in the same order: a b c with n = 2 becomes a b c b c.
void Copy(State s, INT n) {
  if (n < 0 || s->depth < n) StackUnderflow();
  if (s->maxStackLength - s->depth < n) StackOverflow(s, n);
  if (n == 0) return;
  if (int64_t{s->stackCount} + n > s->stackRoom) Grow(s, int64_t{s->stackCount} + n);
  Any *top = s->stack + s->stackCount;
  if (n == 1) top[0] = top[-1];
  else std::memcpy(static_cast<void *>(top), top - n, sizeof(Any) * static_cast<size_t>(n));
  s->stackCount += n;
  s->depth += n;
}

// Moves the first m of the top n elements to the top: a b c d with n = 3 and m = 1 becomes a c d
// b.
void Roll(State s, INT n, INT m) {
  if (static_cast<CARD>(m) > static_cast<CARD>(n))
    MasterErrorC(ErrorCode::illegalArguments, "ROLL: moveFirst exceeds depth");
  if (s->depth < n) StackUnderflow();
  if (n == 0 || m == 0 || m == n) return;
  Any *end = s->stack + s->stackCount;
  // Here m can only be 1, since 0 and 2 have returned above, so the roll is a swap.
  if (n == 2) std::swap(end[-1], end[-2]);
  else std::rotate(end - n, end - n + m, end);
}

// Leaves the top n elements in reach and hides the rest. With depth 5, limit 100 and n = 2, hidden
// is 3, depth 2 and the limit 97. The mark carries the current activation's id, which Unmark and
// Count compare.
void Mark(State s, INT n) {
  INT id = CurrentId(s);
  if (n < 0 || s->depth < n) StackUnderflow();
  StackMark mark = AllocStackMark(s);
  mark->hidden = s->depth - n;
  mark->id = id;
  s->depth = n;
  s->maxStackLength -= mark->hidden;
  mark->next = s->marks;
  s->marks = mark;
}

// Undoes Mark once exactly n elements remain. All checks come before any change, so a failed call
// leaves the stack and the mark as they were. The hidden count is added back to the limit, so a
// doubling made under the mark is kept: 97 doubled to 194 ends as 197.
void Unmark(State s, INT n) {
  StackMark mark = s->marks;
  if (mark == nullptr || mark->id != CurrentId(s)) MarkMismatch();
  if (n < 0 || s->depth < n) StackUnderflow();
  if (s->depth != n)
    MasterErrorC(ErrorCode::unmarkFailed, "UNMARK found no mark at the specified depth");
  s->depth += mark->hidden;
  s->maxStackLength += mark->hidden;
  s->marks = mark->next;
  FreeStackMark(s, mark);
}

INT Count(State s) {
  if (s->marks == nullptr || s->marks->id != CurrentId(s)) MarkMismatch();
  return s->depth;
}

// Empties the stack down to the newest mark whose activation is still on the chain and returns its
// id, leaving that mark in place. Marks of ended activations are removed and the elements they hid
// are popped on the next round. With marks 7 over 3 and only 3 active, 7 is dropped and 3
// returned. The result is 0 when no mark is left or the mark was set outside any activation.
INT PopToActiveMark(State s) {
  for (;;) {
    while (s->depth > 0) Pop(s);
    StackMark mark = s->marks;
    if (mark == nullptr || mark->id == 0) return 0;
    for (Activation a = s->activation; a != nullptr; a = a->next)
      if (a->id == mark->id) return mark->id;
    s->depth = mark->hidden;
    s->maxStackLength += mark->hidden;
    s->marks = mark->next;
    FreeStackMark(s, mark);
  }
}

}  // namespace IPInterpreter

extern "C" void ZM_install_IPStackImpl() { ZM::DeclareProgram("IPStackImpl", {"IPInterpreter"}); }
// Nothing needs setting up, as the stack functions keep what they know in the State they are
// given.
extern "C" void ZM_run_IPStackImpl() {}
