#include "SystemSwitch.h"

#include "IdentityTable.h"

namespace SystemSwitch {

namespace {

struct Entry {
  REF value;
  ROPE doc;
  static constexpr const char *kTypeString = "SystemSwitch.Entry";
};

constexpr INT kRegistryBuckets = 53;
constexpr INT kGroupBuckets = 7;

IdentityTable::Table registry = nullptr;
BootSupport::Monitor startLock;

IdentityTable::Table Registry() {
  BootSupport::Guard g(startLock);
  if (registry == nullptr) registry = IdentityTable::Create(kRegistryBuckets);
  return registry;
}

IdentityTable::Table GroupOf(REF stored) {
  return IdentityTable::IsTable(stored) ? static_cast<IdentityTable::Table>(stored) : nullptr;
}

}  // namespace

void Define(ATOM major, ATOM minor, REF value, ROPE doc) {
  IdentityTable::Table reg = Registry();
  IdentityTable::Table group = GroupOf(IdentityTable::Fetch(reg, major).val);
  if (group == nullptr) {
    group = IdentityTable::Create(kGroupBuckets);
    IdentityTable::Store(reg, major, group);
  }
  if (value != nullptr) {
    Entry *e = ZM::New<Entry>();
    e->value = value;
    e->doc = doc;
    IdentityTable::Store(group, minor, e);
  } else {
    IdentityTable::Delete(group, minor);
  }
}

REF Find(ATOM major, ATOM minor) {
  IdentityTable::Table group = GroupOf(IdentityTable::Fetch(Registry(), major).val);
  if (group == nullptr) return nullptr;
  REF stored = IdentityTable::Fetch(group, minor).val;
  if (!ZM::IsType<Entry>(stored)) return nullptr;
  return static_cast<Entry *>(stored)->value;
}

void Match(ROPE majorPattern, ROPE minorPattern, MatchAction action, BOOL case_) {
  IdentityTable::Pairs(Registry(), [&](REF majorKey, REF groupVal) -> BOOL {
    if (!ZM::IsType<Atom::AtomRec>(majorKey)) return false;
    IdentityTable::Table group = GroupOf(groupVal);
    ATOM major = static_cast<ATOM>(majorKey);
    if (group == nullptr || !Rope::Match(majorPattern, BootSupport::AtomName(major), case_))
      return false;
    IdentityTable::Pairs(group, [&](REF minorKey, REF entry) -> BOOL {
      if (!ZM::IsType<Atom::AtomRec>(minorKey) || !ZM::IsType<Entry>(entry)) return false;
      ATOM minor = static_cast<ATOM>(minorKey);
      if (Rope::Match(minorPattern, BootSupport::AtomName(minor), case_)) {
        Entry *e = static_cast<Entry *>(entry);
        action(major, minor, e->value, e->doc);
      }
      return false;
    });
    return false;
  });
}

}  // namespace SystemSwitch

void ZM_install_SystemSwitchImpl() {}
void ZM_run_SystemSwitchImpl() { SystemSwitch::Registry(); }
