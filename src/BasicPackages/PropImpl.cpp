/*
 * Put and Rem build new lists around Without, which copies the cells ahead of a key and shares the
 * rest, so lists already handed out keep their contents. A NIL result from Get stands for an
 * absent key throughout.
 */
#include "Prop.h"
#include "ZMDeclare.h"

namespace Prop {

namespace {

PropList Cell(REF key, REF val, PropList next) {
  PropList c = ZM::New<PropRep>();
  c->key = key;
  c->val = val;
  c->next = next;
  return c;
}

// The list without its cell for key: the cells before it copied, the cells
// after it shared.
PropList Without(PropList list, REF key) {
  // tail addresses the link to fill next, which keeps the copied cells in their order. Callers
  // have found the key beforehand; reaching the end raises an error.
  PropList head = nullptr;
  PropList *tail = &head;
  for (PropList p = list;; p = p->next) {
    if (p == nullptr) ZM_RaiseUnnamedError();
    if (p->key == key) {
      *tail = p->next;
      return head;
    }
    PropList c = Cell(p->key, p->val, nullptr);
    *tail = c;
    tail = &c->next;
  }
}

}  // namespace

REF Get(PropList propList, REF key) {
  for (PropList p = propList; p != nullptr; p = p->next)
    if (p->key == key) return p->val;
  return nullptr;
}

PropList Put(PropList propList, REF key, REF val) {
  REF old = Get(propList, key);
  // Also covers deleting an absent key, where both are NIL.
  if (val == old) return propList;
  PropList list = old != nullptr ? Without(propList, key) : propList;
  if (val == nullptr) return list;
  // The new cell goes to the front: updating b in a, b, c gives b, a, c.
  return Cell(key, val, list);
}

PropList Rem(PropList propList, REF key) {
  return Get(propList, key) != nullptr ? Without(propList, key) : propList;
}

BOOL Map(PropList propList, MapAction action) {
  for (PropList p = propList; p != nullptr; p = p->next)
    if (action(p->key, p->val)) return true;
  return false;
}

}  // namespace Prop

void ZM_install_PropImpl() { ZM::DeclareProgram("PropImpl", {"Prop", "BasicSupport"}); }
void ZM_run_PropImpl() {}
