// The relational operators both interpreters have alike (eq, ne, ge, gt, le,
// lt): two operands popped, a boolean pushed.  Over the level's pop and push
// and its two comparisons, given as the template's arguments:
//   Equal(a, b)     eq's test
//   Compare(a, b)   0 less, 1 equal, 2 greater (the level raises for operands it cannot order)
//
//     using Relations = CompareOperators::Relations<PSObject, Root, &PI::Pop, &PI::PushBool, &Equal, &PI::Compare>;
//     R("eq", Relations::Eq);
// Header only, so that each level's operators inline the level's calls.
#pragma once

namespace CompareOperators {

template <class Object, class Root, Object (*Pop)(Root), void (*PushBool)(Root, bool), bool (*Equal)(Object, Object),
          auto Compare>
struct Relations {
  static bool Equals(Root root) {
    Object b = Pop(root);
    Object a = Pop(root);
    return Equal(a, b);
  }
  static auto Compared(Root root) {
    Object b = Pop(root);
    Object a = Pop(root);
    return Compare(a, b);
  }
  static void Eq(Root root) { PushBool(root, Equals(root)); }
  static void Ne(Root root) { PushBool(root, !Equals(root)); }
  static void Ge(Root root) { PushBool(root, Compared(root) != 0); }
  static void Gt(Root root) { PushBool(root, Compared(root) == 2); }
  static void Le(Root root) { PushBool(root, Compared(root) != 2); }
  static void Lt(Root root) { PushBool(root, Compared(root) == 0); }
};

}  // namespace CompareOperators
