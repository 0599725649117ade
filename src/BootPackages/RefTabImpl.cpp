// RefTab and RefTabBackdoor.

#include "HashTabRep.h"
#include "RopeHash.h"
#include "ZMEnvironmentTables.h"

namespace {

using RefTab::Ref;
using RefTab::RefTabImplRep;

// Core gets its hashing and key comparison from here. Keys that Same accepts must also get the
// same Bucket, or a lookup searches a chain that does not hold the stored key.
struct Policy {
  static CARD Bucket(RefTabImplRep *t, REF key, CARD count) {
    // count must not be 0. A hash of 40 with count 17 gives bucket 6.
    if (t->hash) return t->hash(key) % count;
    // A table with no hash procedure spreads its keys by address, which matches the identity test
    // that Same makes first.
    return (CARD)(reinterpret_cast<uintptr_t>(key) % count);
  }
  static bool Same(RefTabImplRep *t, REF key, REF nodeKey) {
    return key == nodeKey || (t->equal && t->equal(key, nodeKey));
  }
};
using Core = HashTab::Core<RefTabImplRep, REF, Policy>;

// A null procedure passes through unchecked, because null has a meaning here: Bucket then uses the
// address and Same uses identity alone.
template <class P>
P Checked(P p) {
  if (p) ZM_CheckProc(p.Descriptor());
  return p;
}

Ref Create(INT mod, RefTab::EqualProc equal, RefTab::HashProc hash) {
  auto *impl = ZM::New<RefTabImplRep>();
  impl->equal = Checked(equal);
  impl->hash = Checked(hash);
  Core::Init(impl, mod);
  Ref t = ZM::New<RefTab::RefTabRep>();
  t->impl = impl;
  return t;
}

INT GetSize(Ref t) {
  ZM::MonitorGuard g(t->lock);
  return t->impl->size;
}
// r starts zeroed, so val is null unless Core::Fetch writes it.
RefTab::FetchResult Fetch(Ref t, REF key) {
  ZM::MonitorGuard g(t->lock);
  RefTab::FetchResult r{};
  r.found = Core::Fetch(t->impl, key, &r.val);
  return r;
}
BOOL Replace(Ref t, REF key, REF val) {
  ZM::MonitorGuard g(t->lock);
  return Core::Replace(t->impl, key, val);
}
BOOL Store(Ref t, REF key, REF val) {
  ZM::MonitorGuard g(t->lock);
  return Core::Store(t->impl, key, val);
}
BOOL Insert(Ref t, REF key, REF val) {
  ZM::MonitorGuard g(t->lock);
  return Core::Insert(t->impl, key, val);
}
BOOL Delete(Ref t, REF key) {
  ZM::MonitorGuard g(t->lock);
  return Core::Delete(t->impl, key);
}
void Erase(Ref t) {
  ZM::MonitorGuard g(t->lock);
  Core::Erase(t->impl);
}
// The lock is passed on instead of being taken here, so how it is held around the action is up to
// Core::Pairs.
BOOL Pairs(Ref t, RefTab::EachPairAction action) { return Core::Pairs(t->lock, t->impl, action); }
// A null action returns before the lock is taken and leaves the table as it was.
void Update(Ref t, REF key, RefTab::UpdateAction action) {
  if (!action) return;
  ZM::MonitorGuard g(t->lock);
  Core::Update(t->impl, key, [&](bool found, REF v) {
    RefTab::UpdateResult r = action(found, v);
    // The cast carries the number over unchanged, so the two operation enumerations must keep the
    // same numbering. The action has already run by now, with the table's lock held.
    return std::pair<HashTab::UpdateOp, REF>(static_cast<HashTab::UpdateOp>(r.op), r.val);
  });
}
Ref Copy(Ref t) {
  ZM::MonitorGuard g(t->lock);
  // This copies equal, hash and size, but also the data pointer. The CopySeq result below must
  // replace that pointer, or both tables would work on the same buckets.
  auto *impl = ZM::New<RefTabImplRep>(*t->impl);
  impl->inhibitCount = 0;
  impl->data = Core::CopySeq(t->impl);
  // The new table has its own lock, so later calls on the copy do not contend with the source.
  Ref c = ZM::New<RefTab::RefTabRep>();
  c->impl = impl;
  return c;
}

BOOL EqualRope(REF a, REF b) { return Rope::Equal(Rope::NarrowRope(a), Rope::NarrowRope(b), true); }
BOOL EqualRopeCaseless(REF a, REF b) {
  return Rope::Equal(Rope::NarrowRope(a), Rope::NarrowRope(b), false);
}
CARD HashRope(REF k) { return RopeHash::FromRope(Rope::NarrowRope(k), true, 0, Rope::MaxLen, 31415); }
// Use this together with EqualRopeCaseless. With HashRope instead, "Foo" and "foo" would be equal
// keys that may land in different buckets.
CARD HashRopeCaseless(REF k) {
  return RopeHash::FromRope(Rope::NarrowRope(k), false, 0, Rope::MaxLen, 31415);
}

// Fetch without the lock: the caller must make sure that nobody changes the table meanwhile.
RefTab::FetchResult UnmonitoredFetch(Ref t, REF key) {
  RefTab::FetchResult r{};
  r.found = Core::Fetch(t->impl, key, &r.val);
  return r;
}
BOOL UnmonitoredPairs(Ref t, RefTab::EachPairAction action) {
  return Core::UnmonitoredPairs(t->impl, action);
}

ZM::ModuleFrame frame;

}  // namespace

// The installation's environment tables: RefTabs called through the RefTab
// interface record, usable as soon as its Create slot is bound (a start
// trap starts this module).
namespace {
REF EnvCreate(ZM::Proc<BOOL(REF, REF)> equal, ZM::Proc<CARD(REF)> hash) {
  return RefTab::Create(17, equal, hash);
}
// found is dropped, so the caller gets no flag to tell an absent key from one stored with a null
// value.
REF EnvFetch(REF table, REF key) { return RefTab::Fetch(static_cast<RefTab::Ref>(table), key).val; }
void EnvStore(REF table, REF key, REF value) { RefTab::Store(static_cast<RefTab::Ref>(table), key, value); }
void EnvValues(REF table, void (*each)(REF value, void *datum), void *datum) {
  RefTab::Pairs(static_cast<RefTab::Ref>(table), [&](REF, REF v) {
    each(v, datum);
    // each returns nothing, so it has no way to stop the enumeration early.
    return false;
  });
}
// Takes no lock on the way, so the table must stay unchanged until this returns.
void EnvUnmonitoredValues(REF table, void (*each)(REF value, void *datum), void *datum) {
  RefTabBackdoor::UnmonitoredPairs(static_cast<RefTab::Ref>(table), [&](REF, REF v) {
    each(v, datum);
    return false;
  });
}
BOOL EnvAvailable() {
  ZM_InterfaceRecord *r = RefTab::Interface::record.load();
  // The null test must come first, as the record is dereferenced next. Only Create is examined,
  // standing for the whole interface.
  return r != nullptr && r->slots[RefTab::Interface::Create].load(std::memory_order_acquire) != 0 &&
         ZM_SlotState(r, RefTab::Interface::Create) != ZM_SLOT_UNBOUND;
}
constexpr ZM_EnvironmentTables kEnvironmentTables{&EnvCreate, &EnvFetch, &EnvStore, &EnvValues,
                                                  &EnvUnmonitoredValues, &EnvAvailable};
}  // namespace

extern "C" void ZM_install_RefTabImpl() {
  ZM::Install m("RefTabImpl", &frame, nullptr);
  m.Exports({"BootSupport"});
  // The tables are offered before the RefTab procedures are exported below, so a user has to ask
  // EnvAvailable before calling the others. The record is a constant with static lifetime, so its
  // address stays valid.
  ZM_OfferEnvironmentTables(&kEnvironmentTables);
  m.Export<RefTab::Interface>()
      .Proc<&Create>(RefTab::Create)
      .Proc<&GetSize>(RefTab::GetSize)
      .Proc<&Fetch>(RefTab::Fetch)
      .Proc<&Replace>(RefTab::Replace)
      .Proc<&Store>(RefTab::Store)
      .Proc<&Insert>(RefTab::Insert)
      .Proc<&Delete>(RefTab::Delete)
      .Proc<&Erase>(RefTab::Erase)
      .Proc<&Pairs>(RefTab::Pairs)
      .Proc<&Update>(RefTab::Update)
      .Proc<&Copy>(RefTab::Copy)
      .Proc<&EqualRope>(RefTab::EqualRope)
      .Proc<&HashRope>(RefTab::HashRope)
      .Proc<&EqualRopeCaseless>(RefTab::EqualRopeCaseless)
      .Proc<&HashRopeCaseless>(RefTab::HashRopeCaseless);
  m.Export<RefTabBackdoor::Interface>()
      .Proc<&UnmonitoredFetch>(RefTabBackdoor::UnmonitoredFetch)
      .Proc<&UnmonitoredPairs>(RefTabBackdoor::UnmonitoredPairs);
}
extern "C" void ZM_run_RefTabImpl() { ZM_Start(&frame); }
