/*
 * Builds small property lists by hand and checks what code running inside a scope sees, and what
 * is current once that scope ends. Scopes nest as lambdas, so each expectation after an inner call
 * tests the restoring done on the way out. The list hangs off the running thread, so the tests
 * begin and end with it empty, and one test swaps the raw property word directly.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include "ProcessProps.h"

namespace {

List::AListCell *Pair(REF k, REF v, List::AListCell *rest) {
  List::DottedPairNode *p = ZM::New<List::DottedPairNode>();
  p->key = k;
  p->val = v;
  List::AListCell *c = ZM::New<List::AListCell>();
  c->first = p;
  c->rest = rest;
  return c;
}

REF Key(const char *name) { return Atom::MakeAtom(Rope::FromCString(name)); }

TEST(ProcessProps, ScopesShadowAndRestore) {
  REF a = Key("a"), b = Key("b"), v1 = Key("1"), v2 = Key("2"), v3 = Key("3");
  EXPECT_EQ(ProcessProps::GetPropList(), nullptr);
  List::AListCell *outer = Pair(a, v1, Pair(b, v2, nullptr));
  ProcessProps::AddPropList(outer, [&] {
    // With no current list, the list itself becomes current.
    EXPECT_EQ(ProcessProps::GetPropList(), outer);
    EXPECT_EQ(ProcessProps::GetProp(b), v2);
    EXPECT_EQ(ProcessProps::GetProp(Key("none")), nullptr);
    ProcessProps::AddPropList(nullptr, [&] { EXPECT_EQ(ProcessProps::GetPropList(), outer); });
    List::AListCell *inner = Pair(a, v3, nullptr);
    // The current list is now a=v3, a=v1, b=v2: a lookup of a stops at the first pair, while b is
    // still reached through the old cells.
    ProcessProps::AddPropList(inner, [&] {
      EXPECT_EQ(ProcessProps::GetProp(a), v3);  // the nearer pair wins
      EXPECT_EQ(ProcessProps::GetProp(b), v2);
      EXPECT_NE(ProcessProps::GetPropList(), inner);  // copied, the caller's list untouched
      EXPECT_EQ(inner->rest, nullptr);
    });
    // Pushing replaces rather than extends, so a is not found even though outer holds it.
    ProcessProps::PushPropList(Pair(b, v3, nullptr), [&] {
      EXPECT_EQ(ProcessProps::GetProp(a), nullptr);
      EXPECT_EQ(ProcessProps::GetProp(b), v3);
    });
    EXPECT_EQ(ProcessProps::GetPropList(), outer);
  });
  EXPECT_EQ(ProcessProps::GetPropList(), nullptr);
}

TEST(ProcessProps, ErrorUnwindingRestoresTheList) {
  static ZM::Error Boom{"ProcessPropsTest.Boom"};
  List::AListCell *outer = Pair(Key("x"), Key("y"), nullptr);
  ProcessProps::PushPropList(outer, [&] {
    EXPECT_TRUE(ZM::Catches(Boom, [&] {
      ProcessProps::AddPropList(Pair(Key("z"), Key("w"), nullptr), [] { ZM::Raise(Boom); });
    }));
    EXPECT_EQ(ProcessProps::GetPropList(), outer);
  });
  EXPECT_EQ(ProcessProps::GetPropList(), nullptr);
}

TEST(ProcessProps, PropertyWordOfAnotherTypeIsANarrowFault) {
  ZM_ThreadRecord *r = ZM_GetThreadSpecificData();
  uintptr_t saved = r->property;
  // An atom is no list cell, so the checked narrowing of the property word fails before any pair
  // is examined.
  r->property = reinterpret_cast<uintptr_t>(Key("not a list"));
  EXPECT_TRUE(ZM::Catches(SafeStorage::NarrowFault, [] { ProcessProps::GetProp(Key("k")); }));
  r->property = saved;
}

TEST(ProcessProps, NewProcessStartsEmpty) {
  List::AListCell *outer = Pair(Key("p"), Key("q"), nullptr);
  ProcessProps::AddPropList(outer, [&] {
    pthread_t t;
    static REF seen;
    // Starts non-NIL, so that NIL after the join shows the new thread stored its own empty list.
    seen = Key("unset");
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void *) -> void * {
                    seen = ProcessProps::GetPropList();
                    return nullptr;
                  },
                  nullptr),
              0);
    pthread_join(t, nullptr);
    EXPECT_EQ(seen, nullptr);
  });
}

}  // namespace
