/*
 * Implements rope lists on singly linked cells, with nullptr as the empty list. The copying
 * operations allocate through NewCell and leave their input unchanged; DAppend, DRemove, DReverse
 * and Sort rewrite the rest links they are given, so a caller must go on with the returned list.
 * Sort collects sorted runs like a binary counter and joins them with Merge.
 */
#include "RopeList.h"
#include "ZMDeclare.h"

namespace RopeList {

namespace {

// Slot i holds a sorted run of 2^(i+1) cells, so all slots together take at most 2^23 - 2
// elements.
constexpr int kRunSlots = 22;

LORA NewCell(ROPE r, LORA rest) {
  LORA c = ZM::New<Cell>();
  c->first = r;
  c->rest = rest;
  return c;
}

// Merges the later run y into the earlier run x; on equal heads x's goes
// first, so equal elements keep their order.
LORA Merge(LORA x, LORA y, CompareProc cmp) {
  LORA head = nullptr;
  // tail is the address of the link to fill next, so the first cell needs no special case.
  LORA *tail = &head;
  while (x != nullptr && y != nullptr) {
    if (cmp(y->first, x->first) == Comparison::less) {
      *tail = y;
      y = y->rest;
    } else {
      *tail = x;
      x = x->rest;
    }
    tail = &(*tail)->rest;
  }
  *tail = x != nullptr ? x : y;
  return head;
}

}  // namespace

BOOL EqualLists(LORA l1, LORA l2, BOOL case_) {
  if (l1 == l2) return true;
  if (l1 == nullptr || l2 == nullptr) return false;
  for (; l1 != nullptr && l2 != nullptr; l1 = l1->rest, l2 = l2->rest)
    if (!Rope::Equal(l1->first, l2->first, case_)) return false;
  return l1 == nullptr && l2 == nullptr;
}

BOOL Memb(LORA list, ROPE r, BOOL case_) {
  for (; list != nullptr; list = list->rest)
    if (Rope::Equal(list->first, r, case_)) return true;
  return false;
}

LORA Cons(LORA list, ROPE r) { return NewCell(r, list); }

LORA Append(LORA l1, LORA l2) {
  LORA head = nullptr;
  LORA *tail = &head;
  for (; l1 != nullptr; l1 = l1->rest) {
    *tail = NewCell(l1->first, nullptr);
    tail = &(*tail)->rest;
  }
  *tail = l2;
  return head;
}

LORA CopyTopList(LORA list) { return Append(list, nullptr); }

LORA Remove(LORA list, ROPE r, BOOL case_) {
  LORA head = nullptr;
  LORA *tail = &head;
  for (; list != nullptr; list = list->rest) {
    if (Rope::Equal(list->first, r, case_)) continue;
    *tail = NewCell(list->first, nullptr);
    tail = &(*tail)->rest;
  }
  return head;
}

LORA Reverse(LORA list) {
  LORA out = nullptr;
  for (; list != nullptr; list = list->rest) out = NewCell(list->first, out);
  return out;
}

// The two lists must not share cells: linking the last cell of l1 back into its own list would
// close a cycle.
LORA DAppend(LORA l1, LORA l2) {
  if (l1 == nullptr) return l2;
  if (l2 != nullptr) {
    LORA last = l1;
    while (last->rest != nullptr) last = last->rest;
    last->rest = l2;
  }
  return l1;
}

LORA DRemove(LORA list, ROPE r, BOOL case_) {
  // p is the address of the link to the current cell, so unlinking the head simply changes list.
  for (LORA *p = &list; *p != nullptr; p = &(*p)->rest)
    if (Rope::Equal((*p)->first, r, case_)) {
      *p = (*p)->rest;
      break;
    }
  return list;
}

LORA DReverse(LORA list) {
  LORA out = nullptr;
  while (list != nullptr) {
    LORA next = list->rest;
    list->rest = out;
    out = list;
    list = next;
  }
  return out;
}

INT Length(LORA list) {
  INT n = 0;
  for (; list != nullptr; list = list->rest) n++;
  return n;
}

void Map(LORA list, MapAction action) {
  for (; list != nullptr; list = list->rest) action(list->first);
}

LORA Sort(LORA list, CompareProc cmp) {
  LORA runs[kRunSlots] = {};
  while (list != nullptr && list->rest != nullptr) {
    LORA a = list, b = list->rest;
    list = b->rest;
    LORA run;
    if (cmp(a->first, b->first) == Comparison::less) {
      a->rest = b;
      b->rest = nullptr;
      run = a;
    } else {
      b->rest = a;
      a->rest = nullptr;
      run = b;
    }
    int i = 0;
    // Adds one to the binary counter: each full slot met is merged, emptied and carried upwards.
    // After three pairs, slot 1 holds four cells and slot 0 two.
    while (runs[i] != nullptr) {
      run = Merge(runs[i], run, cmp);
      runs[i] = nullptr;
      if (++i == kRunSlots) ZM_RaiseUnnamedError();
    }
    runs[i] = run;
  }
  LORA run = list;  // the last element of an odd-length list, or NIL
  // Higher slots hold earlier input, so runs[i] goes first to Merge. With seven elements the
  // single last cell joins slot 0's two, then slot 1's four.
  for (int i = 0; i < kRunSlots; i++)
    if (runs[i] != nullptr) run = run == nullptr ? runs[i] : Merge(runs[i], run, cmp);
  return run;
}

Comparison Compare(ROPE r1, ROPE r2) { return Rope::Compare(r1, r2, true); }
Comparison IgnoreCase(ROPE r1, ROPE r2) { return Rope::Compare(r1, r2, false); }

}  // namespace RopeList

void ZM_install_RopeListImpl() { ZM::DeclareProgram("RopeListImpl", {"RopeList"}); }
void ZM_run_RopeListImpl() {}
