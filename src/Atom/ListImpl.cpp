// Lists of REF ANY.
#include "Atom.h"
#include "AtomPackage.h"
#include "List.h"
#include "ZMDeclare.h"

namespace List {

namespace {

// Builds a list in order: cells are appended at the tail.
struct Builder {
  // Both pointers stay null until the first Add, so a builder that received nothing yields the
  // empty list. Code that writes through tail must first know that something was added.
  LIST head = nullptr;
  LIST tail = nullptr;
  void Add(REF x) {
    LIST c = Cons(x, nullptr);
    if (tail == nullptr)
      head = c;
    else
      tail->rest = c;
    tail = c;
  }
};

}  // namespace

LIST Cons(REF first, LIST rest) {
  LIST c = ZM::New<Cell>();
  c->first = first;
  c->rest = rest;
  return c;
}

BOOL EqLists(LIST l1, LIST l2) {
  if (l1 == l2) return true;
  if (l1 == nullptr || l2 == nullptr) return false;
  for (; l1 != nullptr && l2 != nullptr; l1 = l1->rest, l2 = l2->rest)
    if (l1->first != l2->first) return false;
  // The loop stops when either list runs out, so a common prefix is not enough: (a b) against (a b
  // c) ends with l2 left over and answers false.
  return l1 == nullptr && l2 == nullptr;
}

BOOL Memb(REF ref, LIST list) {
  for (; list != nullptr; list = list->rest)
    if (list->first == ref) return true;
  return false;
}

LIST Append(LIST l1, LIST l2) {
  if (l1 == nullptr) return l2;
  Builder b;
  for (; l1 != nullptr; l1 = l1->rest) b.Add(l1->first);
  // The cells of l1 are copied but l2 is attached as it is, so a later change to the cells of l2
  // shows in the result. The early return for an empty l1 guarantees that tail is set here.
  b.tail->rest = l2;
  return b.head;
}

LIST Remove(REF ref, LIST list) {
  Builder b;
  for (; list != nullptr; list = list->rest)
    if (list->first != ref) b.Add(list->first);
  return b.head;
}

LIST Reverse(LIST list) {
  LIST r = nullptr;
  for (; list != nullptr; list = list->rest) r = Cons(list->first, r);
  return r;
}

LIST Union(LIST l1, LIST l2) {
  // Membership is tested against the growing result, so an element repeated in l1 is added once:
  // (0 1 0) with (2) gives (0 2), then (1 0 2). Repeats already inside l2 remain.
  LIST r = l2;
  for (; l1 != nullptr; l1 = l1->rest)
    if (!Memb(l1->first, r)) r = Cons(l1->first, r);
  return r;
}

LIST Intersection(LIST l1, LIST l2) {
  // Consing at the front reverses the order of l1, and repeats in l1 are kept: (0 1 0) with (0)
  // gives (0 0).
  LIST r = nullptr;
  for (; l1 != nullptr; l1 = l1->rest)
    if (Memb(l1->first, l2)) r = Cons(l1->first, r);
  return r;
}

LIST ListDifference(LIST l1, LIST l2) {
  // With nothing to take away the answer is l1 itself, not a copy, so a caller that relinks the
  // result also changes l1.
  if (l2 == nullptr) return l1;
  Builder b;
  for (; l1 != nullptr; l1 = l1->rest)
    if (!Memb(l1->first, l2)) b.Add(l1->first);
  return b.head;
}

LIST LDiff(LIST list, LIST tail) {
  if (tail == nullptr) return list;
  if (tail == list) return nullptr;
  Builder b;
  // The tail is recognised by cell identity, so a list with equal elements in other cells does not
  // match. Since tail is not null here, reaching the end means that it was not found.
  for (LIST l = list; l != tail; l = l->rest) {
    if (l == nullptr) {
      TailNotFoundArgs args{nullptr, tail};
      return ZM::RaiseSignal<LIST>(TailNotFound, nullptr, &args);
    }
    b.Add(l->first);
  }
  return b.head;
}

LIST Nconc(LIST l1, LIST l2) {
  if (l1 == nullptr) return l2;
  LIST last = l1;
  while (last->rest != nullptr) last = last->rest;
  // If l2 is l1 or one of its tails, this link closes a ring, and loops that run to the end of the
  // list would not finish. Callers need the returned head, because an empty l1 has no cell to link
  // from.
  last->rest = l2;
  return l1;
}

LIST Nconc1(LIST list, REF x) { return Nconc(list, Cons(x, nullptr)); }

// Unlinks the first match only, where Remove leaves out all of them: (0 1 0) without 0 becomes (1
// 0). The head itself may go, so the result must replace the caller's pointer.
LIST DRemove(REF ref, LIST list) {
  LIST prev = nullptr;
  for (LIST l = list; l != nullptr; prev = l, l = l->rest) {
    if (l->first == ref) {
      if (prev == nullptr) return l->rest;
      prev->rest = l->rest;
      return list;
    }
  }
  return list;
}

LIST DReverse(LIST list) {
  LIST r = nullptr;
  while (list != nullptr) {
    // The successor is saved first because the next statement overwrites the only link to it.
    LIST next = list->rest;
    list->rest = r;
    r = list;
    list = next;
  }
  return r;
}

LIST DSubst(REF newRef, REF old, LIST list) {
  for (LIST l = list; l != nullptr; l = l->rest)
    if (l->first == old) l->first = newRef;
  // The second pass goes into elements that are lists themselves, which Subst does not do. It runs
  // after the replacement, so a newRef that is a list is searched as well.
  for (LIST l = list; l != nullptr; l = l->rest)
    if (ZM::IsType<Cell>(l->first)) DSubst(newRef, old, static_cast<LIST>(l->first));
  return list;
}

LIST Subst(REF newRef, REF old, LIST list) {
  Builder b;
  for (; list != nullptr; list = list->rest) b.Add(list->first == old ? newRef : list->first);
  return b.head;
}

LIST NthTail(LIST list, INT n) {
  if (n == 0 || list == nullptr) return list;
  if (n > 0) {
    for (; n > 0 && list != nullptr; n--) list = list->rest;
    return list;
  }
  // The last -n cells: a lead pointer -n cells ahead.
  LIST lead = list;
  // For -2 on (0 1 2) lead moves to the third cell; one joint step then takes it off the end and
  // leaves trail on the second, giving (1 2). Counting n up to zero avoids negating it, which
  // would overflow for the smallest INT.
  for (; n < 0 && lead != nullptr; n++) lead = lead->rest;
  if (n < 0) return list;  // shorter than that: the whole list
  LIST trail = list;
  while (lead != nullptr) {
    lead = lead->rest;
    trail = trail->rest;
  }
  return trail;
}

REF NthElement(LIST list, INT n) {
  if (n == 0 || list == nullptr) ZM_RaiseUnnamedError();
  // Positive positions count from 1, negative ones from the end, -1 being the last. The two ends
  // differ: for three elements 4 raises an error, while -7 answers the first element because
  // NthTail then gives the whole list.
  LIST tail = n > 0 ? NthTail(list, n - 1) : NthTail(list, n);
  if (tail == nullptr) ZM_RaiseUnnamedError();
  return tail->first;
}

DottedPair DotCons(REF key, REF val) {
  DottedPair p = ZM::New<DottedPairNode>();
  p->key = key;
  p->val = val;
  return p;
}

REF Assoc(REF key, AList aList) {
  for (; aList != nullptr; aList = aList->rest)
    if (aList->first != nullptr && aList->first->key == key) return aList->first->val;
  return nullptr;
}

AList PutAssoc(REF key, REF val, AList aList) {
  AList last = nullptr;
  for (AList l = aList; l != nullptr; last = l, l = l->rest) {
    if (l->first != nullptr && l->first->key == key) {
      // The pair is changed in place, so another list that shares it sees the new value too. Only
      // the first pair with the key is changed, the one Assoc finds.
      l->first->val = val;
      return aList;
    }
  }
  AList c = ZM::New<AListCell>();
  c->first = DotCons(key, val);
  if (last == nullptr) return c;
  last->rest = c;
  return aList;
}

INT Length(LIST list) {
  INT n = 0;
  for (; list != nullptr; list = list->rest) n++;
  return n;
}

void Map(LIST list, MapProc proc) {
  // The link is read after proc returns, so a proc that changes the rest of the cell it is given
  // decides where the walk continues.
  for (; list != nullptr; list = list->rest) proc(list->first, list);
}

void Kill(LIST list) {
  while (list != nullptr) {
    // Saved before the cell is cleared, or the walk would stop after one cell. The clearing runs
    // to the very end, so another list sharing a tail with this one loses its contents too.
    LIST next = list->rest;
    list->first = nullptr;
    list->rest = nullptr;
    list = next;
  }
}

LIST Merge(LIST l1, LIST l2, CompareProc compareProc) {
  if (l1 == nullptr) return l2;
  if (l2 == nullptr) return l1;
  LIST head, cur, other;
  if (compareProc(l1->first, l2->first) == Comparison::greater) {
    head = cur = l2;
    other = l1;
  } else {
    head = cur = l1;
    other = l2;
  }
  // cur: the last cell taken; other: the first cell not yet taken of the
  // other list.  Equal elements keep coming from the list being taken from.
  for (;;) {
    LIST next = cur->rest;
    if (next == nullptr) {
      cur->rest = other;
      return head;
    }
    // Only a strictly greater element switches lists, so ties can reorder. Comparing tens only,
    // (10 21 30) and (12 22 40) give 10, switch to 12, stay for 22 since it ties with 21, then
    // switch back for 21 and 30, and end with 40.
    if (compareProc(next->first, other->first) == Comparison::greater) {
      cur->rest = other;
      cur = other;
      other = next;
    } else {
      cur = next;
    }
  }
}

namespace {

// Orders a list of one or two cells taken from the front of list; answers
// the ordered cells and the remainder in *rest.
LIST SortPair(LIST list, LIST *rest, CompareProc compareProc) {
  LIST a = list, b = list->rest;
  if (b == nullptr) {
    *rest = nullptr;
    return a;
  }
  *rest = b->rest;
  // The remainder has been stored by now; both outcomes below overwrite b->rest, the only link to
  // it.
  if (compareProc(a->first, b->first) == Comparison::greater) {
    b->rest = a;
    a->rest = nullptr;
    return b;
  }
  b->rest = nullptr;
  return a;
}

// Sorts the first 2^k cells of list (k >= 2); the unsorted remainder in *rest.
LIST Inner(LIST list, int k, LIST *rest, CompareProc compareProc) {
  LIST remainder;
  LIST result = SortPair(list, &remainder, compareProc);
  if (remainder != nullptr) {
    // The list goes in by value, so the call can store the new remainder in the same variable it
    // was started from.
    LIST second = SortPair(remainder, &remainder, compareProc);
    result = Merge(result, second, compareProc);
  }
  // The two pairs above make 4 sorted cells, and pass i merges in up to 2^i more, doubling the
  // total. For k = 4 that is 4, then 8, then 16 cells. The loop ends early once the input is used
  // up.
  for (int i = 2; i < k && remainder != nullptr; i++) {
    LIST more = Inner(remainder, i, &remainder, compareProc);
    result = Merge(result, more, compareProc);
  }
  *rest = remainder;
  return result;
}

}  // namespace

LIST Sort(LIST list, CompareProc compareProc) {
  if (list == nullptr || list->rest == nullptr) return list;
  LIST rest;
  // 32 allows for 2^32 cells, so for lists up to that length rest comes back null and needs no
  // look.
  return Inner(list, 32, &rest, compareProc);
}

LIST UniqueSort(LIST list, CompareProc compareProc) {
  list = Sort(list, compareProc);
  for (LIST l = list; l != nullptr && l->rest != nullptr;) {
    // After dropping a cell l stays where it is, so a run of three or more equal elements shrinks
    // to its first one.
    if (compareProc(l->first, l->rest->first) == Comparison::equal)
      l->rest = l->rest->rest;
    else
      l = l->rest;
  }
  return list;
}

Comparison Compare(REF ref1, REF ref2) {
  if (ref1 == nullptr || ZM::IsType<Rope::RopeRep>(ref1))
    return Rope::Compare(static_cast<ROPE>(ref1), Rope::NarrowRope(ref2), true);
  if (ZM::IsType<INT>(ref1)) {
    INT *pb = ZM::Narrow<INT>(ref2);
    // Unlike a rope, a number has no value that NIL could stand for, so NIL as the second operand
    // raises NilFault before it would be read.
    if (pb == nullptr) ZM::Raise(RuntimeError::NilFault);
    INT a = *static_cast<INT *>(ref1), b = *pb;
    return a < b ? Comparison::less : a == b ? Comparison::equal : Comparison::greater;
  }
  if (ZM::IsType<Atom::AtomRec>(ref1)) {
    Atom::ATOM b = ZM::Narrow<Atom::AtomRec>(ref2);
    return Rope::Compare(static_cast<Atom::ATOM>(ref1)->pName, Atom::GetPName(b), true);
  }
  ZM_RaiseUnnamedError();
}

}  // namespace List

void ZM_install_ListImpl() { ZM::DeclareProgram("ListImpl", {"List"}); }
// Nothing to start: the list procedures keep no state between calls.
void ZM_run_ListImpl() {}
