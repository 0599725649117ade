// CardTab: a monitored hash table from 32-bit unsigned numbers to REF values.
#pragma once

#include "RefTab.h"

namespace CardTab {

using EachPairAction = Rope::ProcRef<BOOL(CARD key, REF val)>;
using RefTab::FetchResult;
using RefTab::UpdateAction;
using RefTab::UpdateOperation;
using RefTab::UpdateResult;

struct CardTabImplRep;
// The lock lives in the handle, apart from the buckets in impl, so a table keeps one lock while
// its buckets are replaced by growth.
struct CardTabRep {
  ZM::MonitorLock lock;
  CardTabImplRep *impl;
};
using Ref = CardTabRep *;

}  // namespace CardTab

// One row per operation, giving name and signature. CardTabImpl binds a procedure to each, so a
// row added here needs a matching binding there. Store and Insert answer TRUE when the key was
// new, but only Store overwrites an existing value; Replace and Delete answer TRUE when the key
// was present.
#define ZM_SLOTS_CardTab(P)                                              \
  P(Create, CardTab::Ref(INT mod))                                       \
  P(GetSize, INT(CardTab::Ref table))                                    \
  P(Fetch, CardTab::FetchResult(CardTab::Ref table, CARD key))           \
  P(Replace, BOOL(CardTab::Ref table, CARD key, REF val))                \
  P(Store, BOOL(CardTab::Ref table, CARD key, REF val))                  \
  P(Insert, BOOL(CardTab::Ref table, CARD key, REF val))                 \
  P(Delete, BOOL(CardTab::Ref table, CARD key))                          \
  P(Erase, void(CardTab::Ref table))                                     \
  P(Pairs, BOOL(CardTab::Ref table, CardTab::EachPairAction action))     \
  P(Update, void(CardTab::Ref table, CARD key, CardTab::UpdateAction action)) \
  P(Copy, CardTab::Ref(CardTab::Ref table))
ZM_INTERFACE(CardTab, ZM_SLOTS_CardTab)

#define ZM_SLOTS_CardTabBackdoor(P) \
  P(UnmonitoredFetch, CardTab::FetchResult(CardTab::Ref table, CARD key))
ZM_INTERFACE(CardTabBackdoor, ZM_SLOTS_CardTabBackdoor)

extern "C" void ZM_install_CardTabImpl();
extern "C" void ZM_run_CardTabImpl();
