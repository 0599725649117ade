// SymTab.

#include "HashTabRep.h"
#include "RopeHash.h"

namespace {

using SymTab::Ref;
using SymTab::SymTabImplRep;

// Both procedures take the case rule from t->case_, so keys that compare equal also hash alike.
// With case_ false, "Foo" and "foo" share a bucket and count as one key.
struct Policy {
  static CARD Bucket(SymTabImplRep *t, ROPE key, CARD count) {
    return RopeHash::FromRope(key, t->case_, 0, Rope::MaxLen, 31415) % count;
  }
  static bool Same(SymTabImplRep *t, ROPE key, ROPE nodeKey) {
    // The pointer test saves comparing characters when both are the same rope.
    return key == nodeKey || Rope::Equal(key, nodeKey, t->case_);
  }
};
using Core = HashTab::Core<SymTabImplRep, ROPE, Policy>;

Ref Create(INT mod, BOOL case_) {
  auto *impl = ZM::New<SymTabImplRep>();
  // Must not change once keys are stored: their buckets were chosen under this rule, and later
  // lookups would search other chains.
  impl->case_ = case_;
  Core::Init(impl, mod);
  Ref t = ZM::New<SymTab::SymTabRep>();
  t->impl = impl;
  return t;
}
INT GetSize(Ref t) {
  ZM::MonitorGuard g(t->lock);
  return t->impl->size;
}
SymTab::FetchResult Fetch(Ref t, ROPE key) {
  ZM::MonitorGuard g(t->lock);
  SymTab::FetchResult r{};
  r.found = Core::Fetch(t->impl, key, &r.val);
  return r;
}
// A REF TEXT key: hashed as the rope of the same characters would be, and
// compared with the table's case.
SymTab::FetchResult FetchText(Ref t, const Rope::TEXT *key) {
  ZM::MonitorGuard g(t->lock);
  SymTabImplRep *impl = t->impl;
  // A null text and an empty one both become the null rope, so they look up the same key.
  ROPE k = key == nullptr || key->length == 0 ? nullptr : Rope::AsRope(key);
  // Only the hash that respects case is taken straight from the text; the folding one goes through
  // the rope. Either must equal what Policy::Bucket computes for k, or a key put in by Store is
  // not found here.
  CARD h = impl->case_ ? RopeHash::FromRefText(key, 31415)
                       : RopeHash::FromRope(k, false, 0, Rope::MaxLen, 31415);
  HashTab::Seq<ROPE> *s = impl->data;
  // Walks the chain itself instead of calling Core::Fetch, so a change to the choice of bucket in
  // Policy has to be made here too.
  for (auto *n = s->heads[h % s->count]; n != nullptr; n = n->next)
    if (Rope::Equal(k, n->key, impl->case_)) return {true, n->val};
  return {false, nullptr};
}
BOOL Replace(Ref t, ROPE key, REF val) {
  ZM::MonitorGuard g(t->lock);
  return Core::Replace(t->impl, key, val);
}
BOOL Store(Ref t, ROPE key, REF val) {
  ZM::MonitorGuard g(t->lock);
  return Core::Store(t->impl, key, val);
}
BOOL Insert(Ref t, ROPE key, REF val) {
  ZM::MonitorGuard g(t->lock);
  return Core::Insert(t->impl, key, val);
}
BOOL Delete(Ref t, ROPE key) {
  ZM::MonitorGuard g(t->lock);
  return Core::Delete(t->impl, key);
}
void Erase(Ref t) {
  ZM::MonitorGuard g(t->lock);
  Core::Erase(t->impl);
}
BOOL Pairs(Ref t, SymTab::EachPairAction action) { return Core::Pairs(t->lock, t->impl, action); }
void Update(Ref t, ROPE key, SymTab::UpdateAction action) {
  // Without an action there is nothing to decide, so not even the lock is taken.
  if (!action) return;
  ZM::MonitorGuard g(t->lock);
  Core::Update(t->impl, key, [&](bool found, REF v) {
    // Runs under the lock, so a slow action holds up the other users of this table.
    SymTab::UpdateResult r = action(found, v);
    return std::pair<HashTab::UpdateOp, REF>(static_cast<HashTab::UpdateOp>(r.op), r.val);
  });
}
Ref Copy(Ref t) {
  ZM::MonitorGuard g(t->lock);
  // Brings along case_ and size, which must match the copied chains; data is then replaced so that
  // the two tables do not share buckets.
  auto *impl = ZM::New<SymTabImplRep>(*t->impl);
  impl->inhibitCount = 0;
  impl->data = Core::CopySeq(t->impl);
  Ref c = ZM::New<SymTab::SymTabRep>();
  c->impl = impl;
  return c;
}

ZM::ModuleFrame frame;

}  // namespace

extern "C" void ZM_install_SymTabImpl() {
  ZM::Install m("SymTabImpl", &frame, nullptr);
  m.Export<SymTab::Interface>()
      .Proc<&Create>(SymTab::Create)
      .Proc<&GetSize>(SymTab::GetSize)
      .Proc<&Fetch>(SymTab::Fetch)
      .Proc<&FetchText>(SymTab::FetchText)
      .Proc<&Replace>(SymTab::Replace)
      .Proc<&Store>(SymTab::Store)
      .Proc<&Insert>(SymTab::Insert)
      .Proc<&Delete>(SymTab::Delete)
      .Proc<&Erase>(SymTab::Erase)
      .Proc<&Pairs>(SymTab::Pairs)
      .Proc<&Update>(SymTab::Update)
      .Proc<&Copy>(SymTab::Copy);
}
extern "C" void ZM_run_SymTabImpl() { ZM_Start(&frame); }
