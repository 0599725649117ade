// Procedure recognition: the registry of templates, their parsing per
// instance, structural equality, the pure-function test, and the operators
// slick and checkpure.

#include <algorithm>
#include <cstring>

#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Slick.h"
#include "RefText.h"
#include "SlickShapes.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Slick {

using namespace PS2Prelude;

namespace {

Rope::REFTEXT Txt(const char *t) { return Rope::ToRefText(Rope::FromCString(t)); }

// One caller that may use a template. A cell with a null atom admits every caller, while an empty
// list admits just the null caller.
struct AtomCell {
  Atom::ATOM atom;
  AtomCell *next;
  static constexpr const char *kTypeString = "PS2Slick.AtomCell";
};

// An entry is filled in before Register links it and is not changed afterwards, so a reader that
// has taken the head can walk the list without the lock.
struct SlickTemplateRep {
  SlickShapes::Pattern spec;
  Maker maker;
  AtomCell *allow;
  SlickTemplateRep *next;
  static constexpr const char *kTypeString = "PS2Slick.SlickTemplate";
};

// The address of rep is the key: Install and MatchValue compare pointers and not the template's
// text.
struct ParsedTemplateRep {
  SlickShapes::ValueTemplate rep;
  PS2Object object;
  ParsedTemplateRep *next;
  static constexpr const char *kTypeString = "PS2Slick.ParsedTemplate";
};

// The parsed templates of one instance: the objects a template parses to
// hold that instance's own operator records, so each instance matches
// against its own list.
struct InstanceTemplatesRep {
  // This reference keeps the instance reachable for as long as its entry is listed, so kKeep also
  // bounds how many instances the list holds.
  PS2Root root;
  ParsedTemplateRep *parsed;
  InstanceTemplatesRep *next;
  static constexpr const char *kTypeString = "PS2Slick.InstanceTemplates";
};

// Guards the two list heads below. ParseAll and Remember take it themselves, so callers do not
// hold it around them.
ZM::MonitorLock lock;
SlickTemplateRep *registry;
InstanceTemplatesRep *instances;  // newest first, at most kKeep
constexpr int kKeep = 8;

// The shape of an object that takes no operands and leaves one result. Start sets it, so the
// purity walk must not begin before start.Ensure.
SlickShapes::FunctionShape literalShape;

SlickTemplateRep *GetRegistry() {
  ZM::MonitorGuard g(lock);
  return registry;
}

// A null caller, which is what the slick operator passes, may use every template.
bool Allow(Atom::ATOM caller, AtomCell *allow) {
  if (caller == nullptr) return true;
  for (AtomCell *c = allow; c != nullptr; c = c->next)
    if (c->atom == nullptr || c->atom == caller) return true;
  return false;
}

// Reads one token from the text, so a template has to be a single object, such as a whole
// procedure in braces. The scan resolves // names, so the dictionary stack must be in place
// beforehand.
PS2Object Parse(PS2Root root, SlickShapes::ValueTemplate rep) {
  IO::STREAM s = IO::RIS(Rope::FromRefText(rep->text));
  PS2Object file = PI::FileFromStream(root, false, s, Txt("slick"), false);
  return PI::FileToken(root, file, false);
}

// Returns the head of the list, which is unchanged when rep is already there; a value shared by
// several templates is thus parsed once.
ParsedTemplateRep *Install(PS2Root root, ParsedTemplateRep *list, SlickShapes::ValueTemplate rep) {
  for (ParsedTemplateRep *p = list; p != nullptr; p = p->next)
    if (p->rep == rep) return list;
  ParsedTemplateRep *p = ZM::New<ParsedTemplateRep>();
  p->rep = rep;
  p->object = Parse(root, rep);
  p->next = list;
  return p;
}

// Parses every template in the instance's dictionary stack (// names
// become the values they have there).
ParsedTemplateRep *ParseAll(PS2Root root) {
  ParsedTemplateRep *list = nullptr;
  for (SlickTemplateRep *e = GetRegistry(); e != nullptr; e = e->next) {
    // Procedures and binding values go into the same list, since Match looks both of them up
    // through MatchValue.
    list = Install(root, list, e->spec->procedure);
    for (SlickShapes::Binding b = e->spec->bindings; b != nullptr; b = b->next) list = Install(root, list, b->value);
  }
  return list;
}

void Remember(PS2Root root, ParsedTemplateRep *list) {
  ZM::MonitorGuard g(lock);
  InstanceTemplatesRep *e = ZM::New<InstanceTemplatesRep>();
  e->root = root;
  e->parsed = list;
  InstanceTemplatesRep *kept = nullptr, **tail = &kept;
  // The count starts at 1 for the new entry, so with kKeep at 8 at most seven older ones are
  // copied and the oldest falls out. An earlier entry for the same root is skipped and does not
  // count, so each instance appears once.
  int n = 1;
  for (InstanceTemplatesRep *o = instances; o != nullptr && n < kKeep; o = o->next) {
    if (o->root == root) continue;
    InstanceTemplatesRep *c = ZM::New<InstanceTemplatesRep>();
    *c = *o;
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
    n++;
  }
  e->next = kept;
  instances = e;
}

ParsedTemplateRep *ParsedFor(PS2Root root) {
  {
    // The guard ends with this block, before ParseAll and Remember take the lock again.
    ZM::MonitorGuard g(lock);
    for (InstanceTemplatesRep *e = instances; e != nullptr; e = e->next)
      if (e->root == root) return e->parsed;
  }
  // An instance that was pushed out of the list parses again.
  ParsedTemplateRep *list = ParseAll(root);
  Remember(root, list);
  return list;
}

// An instance that cannot scan yet (one made without its dictionaries)
// parses when it first checks a procedure.
void FixupTemplates(PS2Root root, REF) {
  ParsedTemplateRep *list = nullptr;
  // An unwind in progress is passed on. Any other failure ends the parsing quietly, and ok stays
  // false, so a partly built list is never remembered.
  bool ok = ZM::Catch([&] { list = ParseAll(root); },
                      [&](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(0); })
                .Completed();
  if (ok) Remember(root, list);
}

// Finds the parsed form of rep and compares obj with it. A template registered after the
// instance's list was made is not in that list and so does not match until the instance parses
// again.
bool MatchValue(ParsedTemplateRep *parsed, SlickShapes::ValueTemplate rep, PS2Object obj) {
  for (ParsedTemplateRep *p = parsed; p != nullptr; p = p->next)
    if (p->rep == rep) return Equal(p->object, obj);
  return false;
}

// The procedure must equal the template's, and each name the template binds must have the expected
// value on the current dictionary stack. The answer therefore depends on the dictionaries that
// Check has opened.
bool Match(PS2Root root, ParsedTemplateRep *parsed, SlickShapes::Pattern spec, PS2Object proc) {
  if (!MatchValue(parsed, spec->procedure, proc)) return false;
  for (SlickShapes::Binding b = spec->bindings; b != nullptr; b = b->next) {
    PS2Object value = PI::LoadNoError(root, PI::NameFromText(root, b->name));
    if (IsNil(value) || !MatchValue(parsed, b->value, value)) return false;
  }
  return true;
}

bool IsProc(const PS2Object &o) { return TypeOf(o) == arrayType && IsExec(o); }

// This level's side of the purity walk and of slick and checkpure: an
// operPlus whose client value states its shape, the shapes of the pure
// operators made at each use.
struct SlickLevel {
  using Object = PS2Object;
  using Root = PS2Root;
  static SlickShapes::FunctionShape Literal() { return literalShape; }
  // o must be an operator or an operPlus, since whatever is not an operator is cast to
  // OperPlusRep. A shape stated in the client value takes precedence over the table of pure names;
  // null means the operator is not known to be pure.
  static SlickShapes::FunctionShape Operator(const PS2Object &o) {
    if (TypeOf(o) == operPlusType) {
      REF v = static_cast<OperPlusRep *>(o.ref)->clientData;
      if (v != nullptr && ZM::IsType<PureOperatorValueRep>(v)) return static_cast<PureOperatorValueRep *>(v)->shape;
    }
    Rope::REFTEXT name = TypeOf(o) == operatorType ? static_cast<OperatorRep *>(o.ref)->name
                                                   : static_cast<OperPlusRep *>(o.ref)->name;
    int i = SlickShapes::PureIndex(name);
    return i < 0 ? nullptr : SlickShapes::MakeFunctionShape(SlickShapes::kPure[i].operands, SlickShapes::kPure[i].results);
  }
  static CARD Length(const PS2Object &a) { return PS2Types::Length(a); }
  static PS2Object Element(const PS2Object &a, CARD i) { return PI::ArrayElements(a)[i]; }
  static PS2Object Pop(PS2Root root) { return PI::Pop(root); }
  static void Push(PS2Root root, PS2Object o) { PI::Push(root, o); }
  static PS2Object Check(PS2Root root, PS2Object o) { return PS2Slick::Check(root, o, nullptr); }
  static SlickShapes::FunctionShape CheckPure(PS2Object o) { return PS2Slick::CheckPure(o); }
  // The answer as the language sees it: an empty array when there is no shape, else operands and
  // results, so two operands and one result give [2 1].
  static PS2Object ShapeArray(PS2Root root, SlickShapes::FunctionShape s) {
    if (s == nullptr) return PI::ArrayCreate(root, 0);
    PS2Object a = PI::ArrayCreate(root, 2);
    PI::ArrayElements(a)[0] = PI::ObjectFromInt(s->operands);
    PI::ArrayElements(a)[1] = PI::ObjectFromInt(s->results);
    return a;
  }
};
using Operators = SlickShapes::Operators<SlickLevel>;

void InitializeSlick(PS2Root root) {
  PI::RegisterOperator(root, Txt("slick"), ZM::ProcOf<&Operators::Slick>());
  PI::RegisterOperator(root, Txt("checkpure"), ZM::ProcOf<&Operators::CheckPure>());
}

void Start() {
  literalShape = SlickShapes::MakeFunctionShape(0, 1);
  PS2Plus::PostInitRegister(ZM::ProcOf<&FixupTemplates>(), nullptr);
  PI::NoteInitialization(ZM::ProcOf<&InitializeSlick>());
}
ZM::LazyStart start{&Start};

}  // namespace

// Returns the replacement made by the first template that fits, or proc itself when none does, so
// a caller can use the answer without a test.
PS2Object Check(PS2Root root, PS2Object proc, Atom::ATOM caller) {
  start.Ensure();
  PS2Object status = PI::DictGetTextNoError(root->systemDict, Txt("statusdict"));
  if (TypeOf(status) != dictType) return proc;
  SlickTemplateRep *head = GetRegistry();
  if (head == nullptr) return proc;
  // systemdict goes on last and is searched first, then statusdict, and both come before the
  // program's own dictionaries. Parsing and the binding checks in Match rely on this order; the
  // two End calls below undo it.
  PI::Begin(root, status);
  PI::Begin(root, root->systemDict);
  ParsedTemplateRep *parsed = ParsedFor(root);
  PS2Object answer = proc;
  for (SlickTemplateRep *e = head; e != nullptr; e = e->next) {
    if (!Allow(caller, e->allow) || !Match(root, parsed, e->spec, proc)) continue;
    PS2Object r = e->maker(root, e->spec, proc);
    // A maker declines by returning proc unchanged, and the search then goes on to the next
    // template.
    if (!Same(r, proc)) {
      answer = r;
      break;
    }
  }
  PI::End(root);
  PI::End(root);
  return answer;
}

// New entries go to the front, so the template registered last is tried first.
void Register(SlickShapes::Pattern spec, Maker maker, std::initializer_list<Atom::ATOM> allow) {
  start.Ensure();
  SlickTemplateRep *e = ZM::New<SlickTemplateRep>();
  e->spec = spec;
  e->maker = maker;
  // The tail pointer keeps the callers in the order given; an empty allow leaves the list null.
  AtomCell **tail = &e->allow;
  for (Atom::ATOM a : allow) {
    AtomCell *c = ZM::New<AtomCell>();
    c->atom = a;
    *tail = c;
    tail = &c->next;
  }
  ZM::MonitorGuard g(lock);
  e->next = registry;
  registry = e;
}

// t is the template and c the candidate. Procedures are compared element by element and nested
// ones by recursion: {1 add} and {1 sub} agree in length and in the 1, then fail at the name. A
// literal array in a template matches nothing.
bool Equal(PS2Object t, PS2Object c) {
  if (IsNil(c)) return false;
  if (TypeOf(t) == arrayType) {
    if (!IsProc(t) || !IsProc(c)) return false;
    // A procedure that starts inside another array is refused, even if its elements are the same.
    if (ArrayStart(t) != 0 || ArrayStart(c) != 0 || Length(t) != Length(c)) return false;
    if (Length(t) == 0) return true;
    const PS2Object *a = PI::ArrayElements(t), *b = PI::ArrayElements(c);
    for (CARD i = 0; i < Length(t); i++)
      if (!Equal(a[i], b[i])) return false;
    return true;
  }
  // The executable attribute is compared separately, so the literal /add does not pass for the
  // executable add.
  return IsExec(t) == IsExec(c) && PI::Eq(t, c);
}

SlickShapes::FunctionShape CheckPure(PS2Object obj) {
  // Start has to run before the walk because it makes literalShape, which would otherwise still be
  // null and read as not pure.
  start.Ensure();
  if (IsNil(obj)) return nullptr;
  return SlickShapes::PureShape<SlickLevel>(obj, 0);
}

}  // namespace PS2Slick

extern "C" void ZM_install_PS2SlickImpl() { ZM::DeclareProgram("PS2SlickImpl", {"PS2Slick"}); }
extern "C" void ZM_run_PS2SlickImpl() { PS2Slick::start.Ensure(); }
