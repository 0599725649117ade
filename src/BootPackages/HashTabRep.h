// The representations of the three tables (their exported opaque types).
#pragma once

#include "CardTab.h"
#include "HashTabCore.h"
#include "RefTab.h"
#include "SymTab.h"

namespace RefTab {
struct RefTabImplRep {
  HashProc hash;
  EqualProc equal;
  INT size, sizeLimit, inhibitCount;
  HashTab::Seq<REF> *data;
};
}  // namespace RefTab

namespace SymTab {
struct SymTabImplRep {
  BOOL case_;
  INT size, sizeLimit, inhibitCount;
  HashTab::Seq<ROPE> *data;
};
}  // namespace SymTab

namespace CardTab {
struct CardTabImplRep {
  INT size, sizeLimit, inhibitCount;
  HashTab::Seq<CARD> *data;
};
}  // namespace CardTab
