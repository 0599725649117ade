// RefTab: a monitored hash table from REF keys to REF values.  Keys are
// compared by identity, or by the client's equality and hash procedures
// (both or neither).  Tables are freely shared between processes.
//
//     RefTab::Ref t = RefTab::Create(17, nullptr, nullptr);     // by identity
//     RefTab::Ref names = RefTab::Create(0, RefTab::EqualRope.Value(), RefTab::HashRope.Value());
//     RefTab::Store(t, key, val);
//     if (auto [found, v] = RefTab::Fetch(t, key); found) ...
//     RefTab::Pairs(t, [&](REF k, REF v) { ...; return false; });   // TRUE stops
#pragma once

#include "Rope.h"
#include "ZMInterfaces.h"
#include "ZMMonitor.h"

namespace RefTab {

using EqualProc = ZM::Proc<BOOL(REF k1, REF k2)>;
using HashProc = ZM::Proc<CARD(REF k)>;
// Pairs actions answer TRUE to stop the enumeration.  They run outside the
// table's monitor and may call the table's operations.
using EachPairAction = Rope::ProcRef<BOOL(REF key, REF val)>;
enum class UpdateOperation : INT { none = 0, store = 1, delete_ = 2 };
struct UpdateResult {
  UpdateOperation op;
  REF val;
};
// Update actions run inside the monitor and must not use the same table.
using UpdateAction = Rope::ProcRef<UpdateResult(BOOL found, REF val)>;
struct FetchResult {
  BOOL found;
  REF val;
};

struct RefTabImplRep;
struct RefTabRep {
  ZM::MonitorLock lock;
  RefTabImplRep *impl;
};
using Ref = RefTabRep *;

}  // namespace RefTab

#define ZM_SLOTS_RefTab(P)                                                     \
  P(Create, RefTab::Ref(INT mod, RefTab::EqualProc equal, RefTab::HashProc hash)) \
  P(GetSize, INT(RefTab::Ref table))                                           \
  P(Fetch, RefTab::FetchResult(RefTab::Ref table, REF key))                    \
  P(Replace, BOOL(RefTab::Ref table, REF key, REF val))                        \
  P(Store, BOOL(RefTab::Ref table, REF key, REF val))                          \
  P(Insert, BOOL(RefTab::Ref table, REF key, REF val))                         \
  P(Delete, BOOL(RefTab::Ref table, REF key))                                  \
  P(Erase, void(RefTab::Ref table))                                            \
  P(Pairs, BOOL(RefTab::Ref table, RefTab::EachPairAction action))             \
  P(Update, void(RefTab::Ref table, REF key, RefTab::UpdateAction action))     \
  P(Copy, RefTab::Ref(RefTab::Ref table))                                      \
  P(EqualRope, BOOL(REF k1, REF k2))                                           \
  P(HashRope, CARD(REF k))                                                     \
  P(EqualRopeCaseless, BOOL(REF k1, REF k2))                                   \
  P(HashRopeCaseless, CARD(REF k))
ZM_INTERFACE(RefTab, ZM_SLOTS_RefTab)

// For callers that already serialise all use of a table themselves.
#define ZM_SLOTS_RefTabBackdoor(P)                                      \
  P(UnmonitoredFetch, RefTab::FetchResult(RefTab::Ref table, REF key)) \
  P(UnmonitoredPairs, BOOL(RefTab::Ref table, RefTab::EachPairAction action))
ZM_INTERFACE(RefTabBackdoor, ZM_SLOTS_RefTabBackdoor)

extern "C" void ZM_install_RefTabImpl();
extern "C" void ZM_run_RefTabImpl();
