// LIST OF REF ANY: the system's singly linked list, with association lists
// (lists of key/value pairs) and a merge sort.  Elements are compared by
// identity except in the sorting procedures.  Procedures whose names begin
// with D, and Nconc, Nconc1, Kill, Sort, UniqueSort and Merge, relink the
// cells they are given; the others build new cells (and may share a tail).
#pragma once

#include "Morva.h"
#include "Rope.h"

namespace List {

using Rope::Comparison;

struct Cell {
  REF first;
  Cell *rest;
  static constexpr const char *kTypeString = "List.Cell";
};
using LIST = Cell *;

struct DottedPairNode {
  REF key;
  REF val;
  static constexpr const char *kTypeString = "List.DottedPairNode";
};
using DottedPair = DottedPairNode *;

// Association lists (and property lists) have a cell type of their own.
struct AListCell {
  DottedPair first;
  AListCell *rest;
  static constexpr const char *kTypeString = "List.AListCell";
};
using AList = AListCell *;

using CompareProc = Rope::ProcRef<Comparison(REF ref1, REF ref2)>;
using MapProc = Rope::ProcRef<void(REF element, LIST cell)>;

// Raised by LDiff with {NIL, tail} when tail is not a tail of the list; the
// value a handler resumes with is LDiff's answer.
struct TailNotFoundArgs {
  LIST list;
  LIST tail;
};
inline ZM::SignalOf<TailNotFoundArgs> TailNotFound{"List.TailNotFound"};

// A new cell [first, rest].
LIST Cons(REF first, LIST rest);

BOOL EqLists(LIST l1, LIST l2);
BOOL Memb(REF ref, LIST list);
LIST Append(LIST l1, LIST l2 = nullptr);
LIST Remove(REF ref, LIST list);
LIST Reverse(LIST list);
LIST Union(LIST l1, LIST l2);
LIST Intersection(LIST l1, LIST l2);
LIST ListDifference(LIST l1, LIST l2);
LIST LDiff(LIST list, LIST tail);
LIST Nconc(LIST l1, LIST l2);
LIST Nconc1(LIST list, REF x);
LIST DRemove(REF ref, LIST list);
LIST DReverse(LIST list);
LIST DSubst(REF newRef, REF old, LIST list);
LIST NthTail(LIST list, INT n);
REF NthElement(LIST list, INT n);
REF Assoc(REF key, AList aList);
DottedPair DotCons(REF key, REF val);
AList PutAssoc(REF key, REF val, AList aList);
INT Length(LIST list);
void Map(LIST list, MapProc proc);
LIST Subst(REF newRef, REF old, LIST list);
void Kill(LIST list);
LIST Sort(LIST list, CompareProc compareProc);
LIST UniqueSort(LIST list, CompareProc compareProc);
LIST Merge(LIST l1, LIST l2, CompareProc compareProc);
// The standard comparison: ropes (case-sensitive), REF INTs (objects made by
// ZM::New<INT>), atoms by print name; NIL as the empty rope.
Comparison Compare(REF ref1, REF ref2);

}  // namespace List
