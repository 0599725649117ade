// For the libFuzzer targets over a PostScript interpreter instance of either
// level in the test packages' world (no thread world): the world started
// once, the instance made again every so many inputs, and the budget of
// executed objects of the program targets.
//
//     FuzzInstance::Fresh<PS2Root> instance{&NewRoot, 20000};
//     LLVMFuzzerInitialize:   instance.Start(&ZM_run_PS2ExecImpl, ...);
//     LLVMFuzzerTestOneInput: PS2Root root = instance.Next();
#pragma once

#include <atomic>

#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMInterfaces.h"
#include "ZM_TestPackages.h"

namespace FuzzInstance {

// The instance a target runs its inputs in, made by make() when the target
// starts and again every `every` inputs: the names the inputs make stay
// interned in the instance that made them, so one instance for all grows.
template <class Root>
struct Fresh {
  Root (*make)();
  long every;
  Root root = nullptr;
  long inputs = 0;

  // Starts the collector and the test packages, runs the modules' run
  // steps given (those the packages leave lazy), then makes the instance.
  template <class... Run>
  void Start(Run... runs) {
    ZM_StartCollector();
    ZM_StartTestPackages();
    (runs(), ...);
    root = make();
  }
  // The instance for the next input.
  Root Next() {
    if (++inputs % every == 0) root = make();
    return root;
  }
};

// Raised by Budget's count when a program goes on past twice its budget.
inline ZM::Error OverBudget{"FuzzInstance.OverBudget"};

// A program target's budget of executed objects over the level's root and
// object types: at kBudget the attention check is asked to raise timeout
// (kTimeout, the root's flag), and a program that goes on regardless
// (catching timeout) is cut off at twice the budget.  Watch installs the
// count as the instance's monitor procedure.
template <class Root, class Object, auto kTimeout, long kBudget = 100000>
struct Budget {
  static inline long executed = 0;

  static Object Count(Root r, Object obj) {
    executed++;
    if (executed == kBudget) r->flags.fetch_or(kTimeout, std::memory_order_relaxed);
    if (executed > 2 * kBudget) ZM::Raise(OverBudget);
    return obj;
  }
  // Monitor: the level's record of monitor procedures; add(root, record)
  // puts it on the instance.
  template <class Monitor, class Add>
  static void Watch(Root r, Add add) {
    auto *m = ZM::New<Monitor>();
    m->proc = ZM::ProcOf<&Count>();
    add(r, m);
  }
  // Runs body with a fresh count and the timeout flag clear; running over
  // the budget and whatever answer(raised) accepts are the program's answers
  // and end it quietly, anything else goes on up (a finding).
  template <class B, class A>
  static void Run(Root r, B body, A answer) {
    executed = 0;
    r->flags.fetch_and(~kTimeout, std::memory_order_relaxed);
    ZM::Catch(body, [&](const ZM::Raised &raised) {
      if (raised.Is(OverBudget) || answer(raised)) return ZM::UnwindWith(1);
      return ZM::Reject();
    });
  }
};

}  // namespace FuzzInstance
