// The decomposer registry: a list of decomposers, newest first, under one
// monitor, and the makers of attribute values.

#include "DecomposerRegistry.h"
#include "ProcessProps.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace DecomposerRegistry {

namespace {
// Keeps the process's one list of decomposers and holds the same lock for each whole walk or
// change of it. Register puts a new name at the front, Lookup finds by name and Enumerate hands
// out a copy. Apart from the list, the makers build tagged values, job settings travel on an
// imager context as a property, and an erase-page procedure travels on a property list until
// ErasePageIntercepted finds it in the process properties.
ZM::MonitorLock lock;
List::LIST registry;  // LIST OF Decomposer
}  // namespace

ValSeq NewValSeq(CARD count) {
  ValSeq s = ZM::New<ValSeqRep>();
  s->count = count;
  if (count > 0) s->elements = static_cast<Val *>(ZM_NewObject(sizeof(Val) * count, 0));
  return s;
}

void Register(Decomposer decomposer) {
  if (decomposer == nullptr) return;
  ZM::MonitorGuard g(lock);
  for (List::LIST l = registry; l != nullptr; l = l->rest) {
    auto *d = static_cast<Decomposer>(l->first);
    if (d != nullptr && d->name == decomposer->name) {
      // Replacing inside the cell keeps one entry per name and its place: with c, b, a registered,
      // a new b leaves the order c, b, a.
      l->first = decomposer;
      return;
    }
  }
  registry = List::Cons(decomposer, registry);
}

void UnRegister(Decomposer decomposer) {
  if (decomposer == nullptr) return;
  ZM::MonitorGuard g(lock);
  // link addresses the pointer that leads to the cell, so the first cell is unlinked like a later
  // one. The match is by reference, not by name: a decomposer that Register has since replaced is
  // not found, and its successor stays.
  for (List::LIST *link = &registry; *link != nullptr; link = &(*link)->rest) {
    if ((*link)->first == decomposer) {
      *link = (*link)->rest;
      return;
    }
  }
}

Decomposer Lookup(ATOM name) {
  ZM::MonitorGuard g(lock);
  for (List::LIST l = registry; l != nullptr; l = l->rest) {
    auto *d = static_cast<Decomposer>(l->first);
    if (d != nullptr && d->name == name) return d;
  }
  return nullptr;
}

List::LIST Enumerate() {
  ZM::MonitorGuard g(lock);
  // Fresh cells in the same order let the caller walk the result without the lock while others
  // register; the decomposers themselves are shared.
  List::LIST head = nullptr, *link = &head;
  for (List::LIST l = registry; l != nullptr; l = l->rest) {
    *link = List::Cons(l->first, nullptr);
    link = &(*link)->rest;
  }
  return head;
}

namespace {
Val NewVal(ValTag tag) {
  Val v = ZM::New<ValRep>();
  v->tag = tag;
  return v;
}
}  // namespace

Val MakeBoolVal(BOOL b) {
  Val v = NewVal(ValTag::bool_);
  v->bool_ = b;
  return v;
}
Val MakeCardVal(CARD c) {
  Val v = NewVal(ValTag::card);
  v->card = c;
  return v;
}
Val MakeIntVal(INT i) {
  Val v = NewVal(ValTag::int_);
  v->int_ = i;
  return v;
}
Val MakeTimeVal(BasicTime::GMT t) {
  Val v = NewVal(ValTag::time);
  v->time = t;
  return v;
}
Val MakeTextVal(ROPE r) {
  Val v = NewVal(ValTag::text);
  v->text = r;
  return v;
}
Val MakeSeqVal1(Val v1) {
  Val v = NewVal(ValTag::seq);
  v->seq = NewValSeq(1);
  v->seq->elements[0] = v1;
  return v;
}
Val MakeSeqVal2(Val v1, Val v2) {
  Val v = NewVal(ValTag::seq);
  v->seq = NewValSeq(2);
  v->seq->elements[0] = v1;
  v->seq->elements[1] = v2;
  return v;
}
Val MakeSeqValList(List::LIST list) {
  Val v = NewVal(ValTag::seq);
  // The length is taken first to size the array; an empty list gives count 0 and the loop stores
  // nothing.
  v->seq = NewValSeq(static_cast<CARD>(List::Length(list)));
  CARD i = 0;
  for (List::LIST l = list; l != nullptr; l = l->rest) v->seq->elements[i++] = static_cast<Val>(l->first);
  return v;
}

namespace {
ATOM SettingsKey() { return Atom::MakeAtom(Rope::FromCString("JobSettings")); }
}  // namespace

void SetJobSettings(Imager::Context context, const JobSettingsRep &settings) {
  if (context == nullptr) return;
  // The context gets its own copy, so the caller may change or drop its settings afterwards.
  JobSettingsRep *copy = ZM::New<JobSettingsRep>();
  *copy = settings;
  Imager::PutProp(context, SettingsKey(), copy);
}

JobSettings GetJobSettings(Imager::Context context) {
  REF v = context != nullptr ? Imager::GetProp(context, SettingsKey()) : nullptr;
  // A value of another type under the key answers nullptr instead of being miscast.
  return ZM::IsType<JobSettingsRep>(v) ? static_cast<JobSettings>(v) : nullptr;
}

namespace {
ATOM InterceptKey() { return Atom::MakeAtom(Rope::FromCString("InterceptErasePage")); }
}  // namespace

// The procedure is boxed because a property value is a REF; the type test in ErasePageIntercepted
// relies on exactly this box.
Atom::PropList AddErasePageIntercept(Atom::PropList propList, ErasePageProc proc) {
  return Atom::PutPropOnList(propList, InterceptKey(), ZM::New<ErasePageProc>(proc));
}

BOOL ErasePageIntercepted() {
  REF p = ProcessProps::GetProp(InterceptKey());
  if (p == nullptr || !ZM::IsType<ErasePageProc>(p)) return false;
  ErasePageProc proc = *static_cast<ErasePageProc *>(p);
  if (!proc) return false;
  proc();
  return true;
}

}  // namespace DecomposerRegistry

extern "C" void ZM_install_DecomposerRegistryImpl() {
  ZM::DeclareProgram("DecomposerRegistryImpl", {"DecomposerRegistry"});
}
extern "C" void ZM_run_DecomposerRegistryImpl() {}
