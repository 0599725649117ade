// Procedure recognition: the registry of templates, matching, the purity
// check and the operators slick and checkpure.

#include <algorithm>
#include <cstring>

#include "IO.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSSlick.h"
#include "SlickShapes.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSSlick {

namespace {

using namespace PSPrelude;

// Entries form a singly linked list, newest first, that only grows. Register fills an entry before
// linking it at the head; Check takes the head once and follows next, testing allow, then pattern,
// then calling maker, and stops at the first entry that yields a different object.
struct SlickTemplateRep {
  SlickShapes::Pattern pattern;
  MakerProc maker;
  List::LIST allow;
  SlickTemplateRep *next;
  static constexpr const char *kTypeString = "PSSlick.SlickTemplateRep";
};
using SlickTemplate = SlickTemplateRep *;

// Guards the head pointer alone. An entry is not changed once linked, so the walk in Check needs
// no lock.
ZM::MonitorLock lock;
SlickTemplate registry;

SlickTemplate GetRegistry() {
  ZM::MonitorGuard g(lock);
  return registry;
}

// Atoms are compared by address. An empty list admits only callers of kind NIL.
bool Allow(Atom::ATOM kind, List::LIST list) {
  if (kind == nullptr) return true;
  for (List::LIST l = list; l != nullptr; l = l->rest)
    if (l->first == nullptr || l->first == reinterpret_cast<REF>(kind)) return true;
  return false;
}

// Reads one token from the text, so a template's value has to be a single token, such as one
// braced procedure. Any //name in it resolves through the dictionaries that Check has begun.
bool MatchValue(Root root, SlickShapes::ValueTemplate t, PSObject object) {
  IO::STREAM s = IO::TIS(t->text);
  PSObject file = PI::FileFromStream(root, 0, s, PI::TextFromChars("slick"), false);
  PSObject token = PI::FileToken(root, file, false);
  return Equal(token, object);
}

bool Match(Root root, SlickShapes::Pattern pattern, PSObject procedure) {
  if (!MatchValue(root, pattern->procedure, procedure)) return false;
  for (SlickShapes::Binding b = pattern->bindings; b != nullptr; b = b->next) {
    // Check has left systemdict on top of the dictionary stack, so a definition there hides the
    // job's own definition of the same name.
    PSObject value = PI::LoadNoError(root, PI::NameFromText(root, b->name));
    if (IsNil(value) || !MatchValue(root, b->value, value)) return false;
  }
  return true;
}

// The pure operators' shapes, made once.
SlickShapes::FunctionShape pureShapes[SlickShapes::kPureCount];
// A literal takes no operands and leaves one result, itself.
SlickShapes::FunctionShape numberShape;

// A null shape means the name is not in the table of pure operators.
SlickShapes::FunctionShape OperatorShape(Rope::REFTEXT name) {
  int i = SlickShapes::PureIndex(name);
  return i < 0 ? nullptr : pureShapes[i];
}

// This level's side of the purity walk and of slick and checkpure: the
// shapes made once, an operPlus that holds its own shape, packed arrays, the
// operand stack's hard pops and pushes.
struct SlickLevel {
  using Object = PSObject;
  using Root = PSTypes::Root;
  static SlickShapes::FunctionShape Literal() { return numberShape; }
  static SlickShapes::FunctionShape Operator(const PSObject &o) {
    if (TypeOf(o) == operatorType) return OperatorShape(static_cast<OperatorRep *>(o.ref)->name);
    OperPlusRep *op = static_cast<OperPlusRep *>(o.ref);
    // The value may hold some other record, as slick-unpack's does, so its type is tested before
    // the cast. A shape held there wins over the name's.
    if (ZM::IsType<SlickShapes::FunctionShapeRep>(op->value)) return static_cast<SlickShapes::FunctionShape>(op->value);
    return OperatorShape(op->name);
  }
  static CARD Length(const PSObject &a) { return PSTypes::Length(a); }
  static PSObject Element(const PSObject &a, CARD i) {
    return TypeOf(a) == arrayType ? PI::ArrayElements(a)[i] : PI::PackedElements(a)[i];
  }
  static PSObject Pop(Root root) { return PI::PopObjectHard(root); }
  static void Push(Root root, PSObject o) { PI::PushObjectHard(root, o); }
  static PSObject Check(Root root, PSObject o) { return PSSlick::Check(root, o, nullptr); }
  static SlickShapes::FunctionShape CheckPure(PSObject o) { return PSSlick::CheckPure(o); }
  // A pure object gives [operands results], so a lone literal gives [0 1]; a null shape gives an
  // empty array.
  static PSObject ShapeArray(Root root, SlickShapes::FunctionShape s) {
    PSObject a = PI::ArrayCreate(root, s == nullptr ? 0 : 2);
    if (s != nullptr) {
      PI::ArrayPut(root, a, 0, PI::ObjectFromInt(s->operands));
      PI::ArrayPut(root, a, 1, PI::ObjectFromInt(s->results));
    }
    return a;
  }
};
using Operators = SlickShapes::Operators<SlickLevel>;

void Initialize(Root root) {
  PI::RegisterOperator(root, PI::TextFromChars("slick"), ZM::ProcOf<&Operators::Slick>());
  PI::RegisterOperator(root, PI::TextFromChars("checkpure"), ZM::ProcOf<&Operators::CheckPure>());
}

void Start() {
  // OperatorShape indexes this array with PureIndex's result, so slot i has to hold the shape of
  // kPure[i].
  for (int i = 0; i < SlickShapes::kPureCount; i++)
    pureShapes[i] = SlickShapes::MakeFunctionShape(SlickShapes::kPure[i].operands, SlickShapes::kPure[i].results);
  numberShape = SlickShapes::MakeFunctionShape(0, 1);
  PI::NoteInitialization(ZM::ProcOf<&Initialize>());
}
ZM::LazyStart start{&Start};

}  // namespace

void Register(SlickShapes::Pattern pattern, MakerProc maker, List::LIST allow) {
  SlickTemplate t = ZM::New<SlickTemplateRep>();
  t->pattern = pattern;
  t->maker = maker;
  t->allow = allow;
  ZM::MonitorGuard g(lock);
  // Duplicates are not looked for: a pattern registered twice has two entries, and the newer is
  // tried first.
  t->next = registry;
  registry = t;
}

PSObject Check(Root root, PSObject procedure, Atom::ATOM kind) {
  PSObject statusdict = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars("statusdict"));
  if (TypeOf(statusdict) != dictType) return procedure;
  PI::Begin(root, statusdict);
  // The cleanups run in reverse order on both returns below, which takes systemdict off before
  // statusdict.
  ZM::Cleanup endStatus([&] { PI::End(root); });
  PI::Begin(root, root->systemDict);
  ZM::Cleanup endSystem([&] { PI::End(root); });
  for (SlickTemplate t = GetRegistry(); t != nullptr; t = t->next) {
    if (!Allow(kind, t->allow) || !Match(root, t->pattern, procedure)) continue;
    PSObject r = t->maker(root, t->pattern, procedure);
    // A maker declines by answering the procedure itself; the walk then goes on to older entries.
    if (!Same(r, procedure)) return r;
  }
  return procedure;
}

bool Equal(PSObject templ, PSObject object) {
  CARD tt = TypeOf(templ);
  if (tt == arrayType || tt == packedArrayType) {
    // A literal array in a template matches nothing, not even an equal literal array.
    if (!IsExec(templ)) return false;
    CARD to = TypeOf(object);
    if ((to != arrayType && to != packedArrayType) || !IsExec(object)) return false;
    // An array and a packed array may match each other, but neither may have a non-zero Start,
    // even when the elements agree.
    if (Start(templ) != 0 || Start(object) != 0 || Length(templ) != Length(object)) return false;
    for (CARD i = 0; i < Length(templ); i++) {
      PSObject a = tt == arrayType ? PI::ArrayElements(templ)[i] : PI::PackedElements(templ)[i];
      PSObject b = to == arrayType ? PI::ArrayElements(object)[i] : PI::PackedElements(object)[i];
      if (!Equal(a, b)) return false;
    }
    return true;
  }
  // The executable attribute is compared separately because PostScript's eq ignores it: /DC and DC
  // are equal to eq but differ here.
  return IsExec(templ) == IsExec(object) && PI::Eq(templ, object);
}

SlickShapes::FunctionShape CheckPure(PSObject object) {
  // Without this the shapes could still be null, and pure operators would be taken for impure
  // ones.
  start.Ensure();
  return SlickShapes::PureShape<SlickLevel>(object, 0);
}

}  // namespace PSSlick

extern "C" void ZM_install_PSSlickImpl() { ZM::DeclareProgram("PSSlickImpl", {"PSSlick"}); }
extern "C" void ZM_run_PSSlickImpl() { PSSlick::start.Ensure(); }
