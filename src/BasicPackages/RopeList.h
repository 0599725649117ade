// List operations for lists of ropes, with rope equality in place of REF
// identity, and a stable merge sort with a client comparison.
#pragma once

#include "Morva.h"
#include "Rope.h"

namespace RopeList {

using Rope::Comparison;

// A LIST OF ROPE cell: the system's list cell with a rope as its element.
struct Cell {
  ROPE first;
  Cell *rest;
  static constexpr const char *kTypeString = "List.Cell";
};
using LORA = Cell *;

using CompareProc = Rope::ProcRef<Comparison(ROPE r1, ROPE r2)>;
using MapAction = Rope::ProcRef<void(ROPE r)>;

BOOL EqualLists(LORA l1, LORA l2, BOOL case_ = true);
BOOL Memb(LORA list, ROPE r, BOOL case_ = true);
LORA Cons(LORA list, ROPE r);
// A copy of l1's cells followed by l2 itself.
LORA Append(LORA l1, LORA l2 = nullptr);
LORA CopyTopList(LORA list);
// A new list without any element equal to r.
LORA Remove(LORA list, ROPE r, BOOL case_ = true);
LORA Reverse(LORA list);
// D...: relink the given cells.
LORA DAppend(LORA l1, LORA l2);
// Unlinks the first element equal to r only.
LORA DRemove(LORA list, ROPE r, BOOL case_ = true);
LORA DReverse(LORA list);
INT Length(LORA list);
void Map(LORA list, MapAction action);
// Relinks the cells of list into order (the input is consumed).
LORA Sort(LORA list, CompareProc compareProc);
Comparison Compare(ROPE r1, ROPE r2);
Comparison IgnoreCase(ROPE r1, ROPE r2);

}  // namespace RopeList

void ZM_install_RopeListImpl();
void ZM_run_RopeListImpl();
