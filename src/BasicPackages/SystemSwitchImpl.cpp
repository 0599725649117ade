// The registry: a RefTab of groups keyed by the group atom; each group a
// RefTab of entries keyed by the switch atom.
#include "SystemSwitch.h"

#include "RefTab.h"
#include "ZMDeclare.h"

namespace SystemSwitch {

namespace {

// What a group stores under a switch atom. The type test on it in Find and Match comes before each
// cast from REF.
struct Entry {
  REF value;
  ROPE doc;
  static constexpr const char *kTypeString = "SystemSwitch.Entry";
};

constexpr INT kRegistryBuckets = 53;
constexpr INT kGroupBuckets = 7;

RefTab::Ref registry = nullptr;
ZM::MonitorLock startLock;

// Creates the table on first use, so callers need not wait for ZM_run_SystemSwitchImpl. The lock
// keeps two first callers from each making a table; it is released on return and does not cover
// later work on the table.
RefTab::Ref Registry() {
  ZM::MonitorGuard g(startLock);
  if (registry == nullptr) registry = RefTab::Create(kRegistryBuckets, nullptr, nullptr);
  return registry;
}

RefTab::Ref GroupOf(REF stored) {
  return ZM::IsType<RefTab::RefTabRep>(stored) ? static_cast<RefTab::Ref>(stored) : nullptr;
}

}  // namespace

void Define(ATOM major, ATOM minor, REF value, ROPE doc) {
  RefTab::Ref reg = Registry();
  RefTab::Ref group = GroupOf(RefTab::Fetch(reg, major).val);
  if (group == nullptr) {
    // A group is made even when value is NIL, so removing a switch from an unknown group leaves an
    // empty group behind.
    group = RefTab::Create(kGroupBuckets, nullptr, nullptr);
    RefTab::Store(reg, major, group);
  }
  if (value != nullptr) {
    // Redefining stores a new entry instead of changing the old one, so whoever already holds the
    // old entry keeps a matching value and doc.
    Entry *e = ZM::New<Entry>();
    e->value = value;
    e->doc = doc;
    RefTab::Store(group, minor, e);
  } else {
    RefTab::Delete(group, minor);
  }
}

REF Find(ATOM major, ATOM minor) {
  RefTab::Ref group = GroupOf(RefTab::Fetch(Registry(), major).val);
  if (group == nullptr) return nullptr;
  REF stored = RefTab::Fetch(group, minor).val;
  if (!ZM::IsType<Entry>(stored)) return nullptr;
  return static_cast<Entry *>(stored)->value;
}

void Match(ROPE majorPattern, ROPE minorPattern, MatchAction action, BOOL case_) {
  // Returning false keeps the enumeration going, so a key or value of another type, or a name that
  // does not match, is just passed over.
  RefTab::Pairs(Registry(), [&](REF majorKey, REF groupVal) -> BOOL {
    if (!ZM::IsType<Atom::AtomRec>(majorKey)) return false;
    RefTab::Ref group = GroupOf(groupVal);
    ATOM major = static_cast<ATOM>(majorKey);
    // The group name is tested first, so the switches of a group that does not match are not
    // visited.
    if (group == nullptr || !Rope::Match(majorPattern, BootSupport::AtomName(major), case_))
      return false;
    RefTab::Pairs(group, [&](REF minorKey, REF entry) -> BOOL {
      if (!ZM::IsType<Atom::AtomRec>(minorKey) || !ZM::IsType<Entry>(entry)) return false;
      ATOM minor = static_cast<ATOM>(minorKey);
      if (Rope::Match(minorPattern, BootSupport::AtomName(minor), case_)) {
        Entry *e = static_cast<Entry *>(entry);
        // action runs inside both enumerations, before the next switch is looked at.
        action(major, minor, e->value, e->doc);
      }
      return false;
    });
    return false;
  });
}

}  // namespace SystemSwitch

void ZM_install_SystemSwitchImpl() { ZM::DeclareProgram("SystemSwitchImpl", {"SystemSwitch"}); }
void ZM_run_SystemSwitchImpl() { SystemSwitch::Registry(); }
