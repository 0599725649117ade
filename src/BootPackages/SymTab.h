// SymTab: a monitored hash table from rope keys to REF values, compared with
// case or folding A..Z (chosen at creation).
#pragma once

#include "RefTab.h"

namespace SymTab {

using EachPairAction = Rope::ProcRef<BOOL(ROPE key, REF val)>;
using RefTab::FetchResult;
using RefTab::UpdateAction;
using RefTab::UpdateOperation;
using RefTab::UpdateResult;

// Only declared here: code that includes just this header can pass the pointer along but cannot
// reach the fields.
struct SymTabImplRep;
struct SymTabRep {
  // Guards what impl points to. It sits in the outer record, which is the one that clients hold.
  ZM::MonitorLock lock;
  SymTabImplRep *impl;
};
using Ref = SymTabRep *;

}  // namespace SymTab

// P is applied to each name and signature. A procedure added here also needs its own Proc line in
// ZM_install_SymTabImpl. The underscore in case_ is there because case is a C++ keyword.
#define ZM_SLOTS_SymTab(P)                                               \
  P(Create, SymTab::Ref(INT mod, BOOL case_))                            \
  P(GetSize, INT(SymTab::Ref table))                                     \
  P(Fetch, SymTab::FetchResult(SymTab::Ref table, ROPE key))             \
  P(FetchText, SymTab::FetchResult(SymTab::Ref table, const Rope::TEXT *key)) \
  P(Replace, BOOL(SymTab::Ref table, ROPE key, REF val))                 \
  P(Store, BOOL(SymTab::Ref table, ROPE key, REF val))                   \
  P(Insert, BOOL(SymTab::Ref table, ROPE key, REF val))                  \
  P(Delete, BOOL(SymTab::Ref table, ROPE key))                           \
  P(Erase, void(SymTab::Ref table))                                      \
  P(Pairs, BOOL(SymTab::Ref table, SymTab::EachPairAction action))       \
  P(Update, void(SymTab::Ref table, ROPE key, SymTab::UpdateAction action)) \
  P(Copy, SymTab::Ref(SymTab::Ref table))
ZM_INTERFACE(SymTab, ZM_SLOTS_SymTab)

extern "C" void ZM_install_SymTabImpl();
extern "C" void ZM_run_SymTabImpl();
