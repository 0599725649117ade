// CardTab and CardTabBackdoor.

#include "HashTabRep.h"

namespace {

using CardTab::CardTabImplRep;
using CardTab::Ref;

// The key serves as its own hash: with 23 buckets, 5 and 28 share bucket 5 and Same tells them
// apart. Init allows no fewer than 2 buckets, so count is never zero.
struct Policy {
  static CARD Bucket(CardTabImplRep *, CARD key, CARD count) { return key % count; }
  static bool Same(CardTabImplRep *, CARD key, CARD nodeKey) { return key == nodeKey; }
};
using Core = HashTab::Core<CardTabImplRep, CARD, Policy>;

Ref Create(INT mod) {
  auto *impl = ZM::New<CardTabImplRep>();
  // Raises a bounds fault for a negative or too large mod; 0 and 1 give 2 buckets.
  Core::Init(impl, mod);
  Ref t = ZM::New<CardTab::CardTabRep>();
  t->impl = impl;
  return t;
}
INT GetSize(Ref t) {
  ZM::MonitorGuard g(t->lock);
  return t->impl->size;
}
CardTab::FetchResult Fetch(Ref t, CARD key) {
  ZM::MonitorGuard g(t->lock);
  CardTab::FetchResult r{};
  // val is NIL for a missing key, and found tells that from a stored NIL.
  r.found = Core::Fetch(t->impl, key, &r.val);
  return r;
}
BOOL Replace(Ref t, CARD key, REF val) {
  ZM::MonitorGuard g(t->lock);
  return Core::Replace(t->impl, key, val);
}
BOOL Store(Ref t, CARD key, REF val) {
  ZM::MonitorGuard g(t->lock);
  return Core::Store(t->impl, key, val);
}
BOOL Insert(Ref t, CARD key, REF val) {
  ZM::MonitorGuard g(t->lock);
  return Core::Insert(t->impl, key, val);
}
BOOL Delete(Ref t, CARD key) {
  ZM::MonitorGuard g(t->lock);
  return Core::Delete(t->impl, key);
}
void Erase(Ref t) {
  ZM::MonitorGuard g(t->lock);
  Core::Erase(t->impl);
}
// Takes no guard here, because Core::Pairs locks for each step and calls the action with the lock
// released.
BOOL Pairs(Ref t, CardTab::EachPairAction action) { return Core::Pairs(t->lock, t->impl, action); }
void Update(Ref t, CARD key, CardTab::UpdateAction action) {
  if (!action) return;
  ZM::MonitorGuard g(t->lock);
  // Unlike in Pairs, the action runs while the table's lock is held.
  Core::Update(t->impl, key, [&](bool found, REF v) {
    CardTab::UpdateResult r = action(found, v);
    // The cast relies on both enumerations using the same numbers for none, store and delete.
    return std::pair<HashTab::UpdateOp, REF>(static_cast<HashTab::UpdateOp>(r.op), r.val);
  });
}
Ref Copy(Ref t) {
  ZM::MonitorGuard g(t->lock);
  auto *impl = ZM::New<CardTabImplRep>(*t->impl);
  // An enumeration running on the source will never lower the copy's count, so a copied one would
  // block growth for good.
  impl->inhibitCount = 0;
  // Nodes are new, but the values are the same references.
  impl->data = Core::CopySeq(t->impl);
  Ref c = ZM::New<CardTab::CardTabRep>();
  c->impl = impl;
  return c;
}
CardTab::FetchResult UnmonitoredFetch(Ref t, CARD key) {
  CardTab::FetchResult r{};
  // Reads the chains without the lock, so the caller must keep updates away.
  r.found = Core::Fetch(t->impl, key, &r.val);
  return r;
}

ZM::ModuleFrame frame;

}  // namespace

extern "C" void ZM_install_CardTabImpl() {
  ZM::Install m("CardTabImpl", &frame, nullptr);
  m.Export<CardTab::Interface>()
      .Proc<&Create>(CardTab::Create)
      .Proc<&GetSize>(CardTab::GetSize)
      .Proc<&Fetch>(CardTab::Fetch)
      .Proc<&Replace>(CardTab::Replace)
      .Proc<&Store>(CardTab::Store)
      .Proc<&Insert>(CardTab::Insert)
      .Proc<&Delete>(CardTab::Delete)
      .Proc<&Erase>(CardTab::Erase)
      .Proc<&Pairs>(CardTab::Pairs)
      .Proc<&Update>(CardTab::Update)
      .Proc<&Copy>(CardTab::Copy);
  m.Export<CardTabBackdoor::Interface>().Proc<&UnmonitoredFetch>(CardTabBackdoor::UnmonitoredFetch);
}
extern "C" void ZM_run_CardTabImpl() { ZM_Start(&frame); }
