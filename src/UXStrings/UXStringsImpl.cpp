/*
 * Makes NUL-terminated strings from ropes and texts, and ropes from such strings. Scratch strings
 * come from two size classes whose nodes move between a free list and an in-use list under one
 * lock. Borrowing takes a node from the free list, or takes over the oldest borrowed node when
 * none is free; releasing clears the first byte and puts the node back. That zero byte is what the
 * next borrowing checks.
 */
#include "UXStrings.h"

#include "ZMMonitor.h"
#include "ZMDeclare.h"

#include <cstring>

namespace UXStrings {

namespace {

struct HostStringType {
  static constexpr const char *kTypeString = "UXStrings.HostString";
};

struct Node {
  CString string;
  Node *next;
  static constexpr const char *kTypeString = "UXStrings.Node";
};

// One size class: free and in-use lists, each headed by an empty sentinel.
struct SizeClass {
  // Characters a string of this class can hold, not counting the NUL.
  INT size;
  Node *free;
  Node *inUse;
};

SizeClass classes[2] = {{100, nullptr, nullptr}, {512, nullptr, nullptr}};
Counters counters;
ZM::MonitorLock lock;  // the module monitor: the size classes and the counters

Node *NewNode(CString s) {
  Node *n = ZM::New<Node>();
  n->string = s;
  return n;
}

void Start() {
  ZM::MonitorGuard h(lock);
  // The first call builds the lists; later calls, from the module's start or from borrowing and
  // releasing, find the sentinel and leave.
  if (classes[0].free != nullptr) return;
  const INT initial[2] = {8, 2};
  for (int c = 0; c < 2; c++) {
    classes[c].free = NewNode(nullptr);
    classes[c].inUse = NewNode(nullptr);
    for (INT i = 0; i < initial[c]; i++) {
      Node *n = NewNode(CreateSpace(classes[c].size));
      n->next = classes[c].free->next;
      classes[c].free->next = n;
    }
  }
}

// The characters of ref: a rope or a REF TEXT (NIL has none).
INT LengthOf(REF ref) {
  if (Rope::IsRope(ref)) return Rope::Length(static_cast<ROPE>(ref));
  if (ZM::IsType<Rope::TEXT>(ref)) {
    INT n = static_cast<Rope::TEXT *>(ref)->length;
    if (n >= 32768) ZM_RaiseBoundsFault();
    return n;
  }
  ZM_RaiseUnnamedError();
}

void CopyChars(REF ref, INT n, char *dst) {
  if (ref != nullptr && Rope::IsRope(ref)) {
    ROPE r = static_cast<ROPE>(ref);
    for (INT i = 0; i < n; i++) dst[i] = Rope::Fetch(r, i);
  } else if (ref != nullptr) {
    std::memcpy(dst, static_cast<Rope::TEXT *>(ref)->text, size_t(n));
  }
  dst[n] = 0;
}

}  // namespace

CString CreateSpace(INT n) {
  if (n < 0) ZM_RaiseBoundsFault();
  // Rounds the characters and the NUL up to a multiple of 4: n = 3 takes 4 bytes, n = 4 takes 8.
  size_t bytes = (size_t(n) + 1 + 3) & ~size_t(3);
  return static_cast<CString>(ZM_NewUntracedObject(bytes, ZM::TypeOf<HostStringType>()));
}

CString Create(REF ref) {
  INT n = LengthOf(ref);
  CString s = CreateSpace(n);
  CopyChars(ref, n, s);
  return s;
}

void CopyRefToString(REF ref, CString dst) { CopyChars(ref, LengthOf(ref), dst); }

CString CreateScratch(REF ref) {
  INT n = LengthOf(ref);
  CString s = ObtainScratch(n);
  CopyChars(ref, n, s);
  return s;
}

ROPE ToRope(const char *cString, INT maxLen) {
  if (cString == nullptr || cString[0] == 0) return nullptr;
  INT n = 0;
  while (n < maxLen && cString[n] != 0) n++;
  // The string is not empty here, so n is 0 only when maxLen is 0 or less.
  if (n == 0) return nullptr;
  INT i = 0;
  // The procedure ignores position and hands out the next character on each call, so it depends on
  // being called once per character, in order.
  return Rope::FromProc(n, [&]() -> CHAR { return cString[i++]; });
}

CString ViewRefText(Rope::REFTEXT text) { return text == nullptr ? nullptr : text->text; }

CString ObtainScratch(INT n) {
  Start();
  ZM::MonitorGuard h(lock);
  counters.obtains++;
  SizeClass *c = n <= 100 ? &classes[0] : n <= 512 ? &classes[1] : nullptr;
  if (c == nullptr) {
    counters.tooLarge++;
    // A string this large gets no node, so ReleaseScratch will not find it and leaves it alone.
    h.Release();
    return CreateSpace(n);
  }
  Node *node = c->free->next;
  if (node != nullptr) {
    c->free->next = node->next;
  } else {
    // Take over the string borrowed longest ago: its borrower keeps it, but
    // it is no longer pooled.
    Node *prev = c->inUse;
    while (prev->next != nullptr && prev->next->next != nullptr) prev = prev->next;
    // Borrowed nodes go in at the head, so the last one is the oldest. The list cannot be empty
    // here: nodes only move between the two lists, and the free list has none.
    node = prev->next;
    prev->next = nullptr;
    counters.takeovers++;
    node->string = CreateSpace(c->size);
  }
  node->next = c->inUse->next;
  c->inUse->next = node;
  // Both CreateSpace and ReleaseScratch leave a zero here, so anything else was written after
  // release. Only the first byte is tested. The node is already in the in-use list and stays there
  // when the error is raised.
  if (node->string[0] != 0) {
    h.Release();
    ZM::Raise(ScratchInUse, {0});
  }
  return node->string;
}

void ReleaseScratch(CString s) {
  if (s == nullptr) return;
  Start();
  ZM::MonitorGuard h(lock);
  for (SizeClass &c : classes) {
    for (Node *prev = c.inUse; prev->next != nullptr; prev = prev->next) {
      Node *node = prev->next;
      if (node->string == s) {
        prev->next = node->next;
        node->next = c.free->next;
        c.free->next = node;
        s[0] = 0;
        return;
      }
    }
  }
}

Counters GetCounters() {
  ZM::MonitorGuard h(lock);
  return counters;
}

}  // namespace UXStrings

void ZM_install_UXStringsImpl() { ZM::DeclareProgram("UXStringsImpl", {"UXStrings"}); }
void ZM_run_UXStringsImpl() { UXStrings::Start(); }
