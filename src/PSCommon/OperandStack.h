// The operand stack routines both interpreters share, over a small traits
// struct L of the level's object model:
//   L::Object, L::Root                      the object and instance types
//   L::Items(root)                          the operand slots (root->opCount of them in use)
//   L::Errors, L::Raise(code)               the level's error codes and their raiser
//   L::ScrubAbove(root)                     sets every stack's slots above its count to nil
// TypeOf and JobPhase are found beside L::Object and L::Root.  Header-only,
// so that each level's operators inline them.
#pragma once

#include <cstring>

#include "PSTypeCodes.h"

namespace OperandStack {

// Swaps the slots lo .. hi from both ends inward.
template <class Object>
inline void Reverse(Object *s, CARD lo, CARD hi) {
  while (lo < hi) {
    Object t = s[lo];
    s[lo] = s[hi];
    s[hi] = t;
    lo++;
    hi--;
  }
}

// Rotates the k slots ending below t upward by e (0 < e < k): the last e
// become the first.
template <class Object>
inline void Rotate(Object *s, CARD t, CARD k, CARD e) {
  if (k == 2) {
    Reverse(s, t - 2, t - 1);
    return;
  }
  if (k == 3) {
    Object a = s[t - 3], b = s[t - 2], d = s[t - 1];
    if (e == 1) {
      s[t - 3] = d;
      s[t - 2] = a;
      s[t - 1] = b;
    } else {
      s[t - 3] = b;
      s[t - 2] = d;
      s[t - 1] = a;
    }
    return;
  }
  if (k - e > 1) Reverse(s, t - k, t - e - 1);
  if (e > 1) Reverse(s, t - e, t - 1);
  Reverse(s, t - k, t - 1);
}

// Sets the slots from .. size - 1 to nil (zero), so that nothing popped
// stays reachable.
template <class Object>
inline void ScrubAbove(Object *s, CARD from, CARD size) {
  if (s != nullptr && from < size) std::memset(static_cast<void *>(s + from), 0, sizeof(Object) * (size - from));
}

template <class L>
struct Routines {
  using Object = typename L::Object;
  using Root = typename L::Root;

  // The object n below the top (0: the top); rangecheck past the bottom.
  static Object Index(Root root, INT n) {
    CARD k = static_cast<CARD>(n);
    if (k >= root->opCount) L::Raise(L::Errors::rangecheck);
    return L::Items(root)[root->opCount - 1 - k];
  }
  // The type of the object n below the top; stackunderflow past the bottom.
  static CARD TypeIndex(Root root, INT n) {
    CARD k = static_cast<CARD>(n);
    if (k >= root->opCount) L::Raise(L::Errors::stackunderflow);
    return TypeOf(L::Items(root)[root->opCount - 1 - k]);
  }
  // Empties the operand stack; between jobs (phase 0) the counts stay and
  // the slots above them are set to nil, so that nothing popped stays
  // reachable.
  static void Clear(Root root) {
    if (JobPhase(root) != 0) {
      root->opCount = 0;
      return;
    }
    L::ScrubAbove(root);
  }
  // The slot of the topmost mark, or -1.
  static INT FindMark(Root root) {
    const Object *s = L::Items(root);
    for (CARD i = root->opCount; i > 0; i--)
      if (TypeOf(s[i - 1]) == PSTypeCodes::markType) return static_cast<INT>(i - 1);
    return -1;
  }
  static void ClearToMark(Root root) {
    INT k = FindMark(root);
    if (k < 0) L::Raise(L::Errors::unmatchedmark);
    root->opCount = static_cast<CARD>(k);
  }
  static INT CountToMark(Root root) {
    INT k = FindMark(root);
    if (k < 0) L::Raise(L::Errors::unmatchedmark);
    return static_cast<INT>(root->opCount) - 1 - k;
  }
  // "]": the k objects above the topmost mark (CountToMark's count, k > 0)
  // moved into to, and the mark replaced by the array o they were moved into.
  static void CollapseToMark(Root root, Object *to, CARD k, const Object &o) {
    Object *s = L::Items(root);
    std::memcpy(static_cast<void *>(to), s + root->opCount - k, sizeof(Object) * k);
    root->opCount -= k;
    s[root->opCount - 1] = o;
  }
};

}  // namespace OperandStack
