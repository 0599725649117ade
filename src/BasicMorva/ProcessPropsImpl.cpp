// The current list lives in the process's thread property word.
#include "ProcessProps.h"

#include "Process.h"
#include "ZMDeclare.h"

namespace ProcessProps {

namespace {

PropList Current() {
  REF r = reinterpret_cast<REF>(ZM_GetThreadProperty());
  return ZM::Narrow<List::AListCell>(r);
}

void SetCurrent(PropList l) {
  ZM_SetThreadProperty(reinterpret_cast<uintptr_t>(l));
}

// Runs inner with list current; the old list comes back however inner ends.
// The thread property word need not be traced by the collector: a list is
// current only while this frame, which holds it, is active.
void RunWith(PropList list, PropList old, Inner inner) {
  PropList volatile held = list;
  SetCurrent(list);
  ZM::Cleanup restore([&] { SetCurrent(old); });
  inner();
  (void)held;
}

}  // namespace

void AddPropList(PropList propList, Inner inner) {
  PropList old = Current();
  PropList list;
  if (old == nullptr) {
    list = propList;
  } else if (propList == nullptr) {
    list = old;
  } else {
    // Fresh cells holding the same pairs, the last one linked to old.
    list = nullptr;
    List::AListCell **tail = &list;
    for (PropList p = propList; p != nullptr; p = p->rest) {
      List::AListCell *c = ZM::New<List::AListCell>();
      c->first = p->first;
      *tail = c;
      tail = &c->rest;
    }
    *tail = old;
  }
  RunWith(list, old, inner);
}

void PushPropList(PropList propList, Inner inner) { RunWith(propList, Current(), inner); }

PropList GetPropList() { return Current(); }

REF GetProp(REF key) {
  for (PropList p = Current(); p != nullptr; p = p->rest)
    if (p->first != nullptr && p->first->key == key) return p->first->val;
  return nullptr;
}

}  // namespace ProcessProps

void ZM_install_ProcessPropsImpl() { ZM::DeclareProgram("ProcessPropsImpl", {"ProcessProps"}); }
void ZM_run_ProcessPropsImpl() {}
