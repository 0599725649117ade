// Install-step and start helpers shared by the Imager's modules.
#pragma once

#include <atomic>
#include <initializer_list>

#include "ZMInterfaces.h"
#include "ZMLock.h"

namespace ImagerModule {

// Declares a module's program (frame and body) and the interfaces it exports.
inline void Declare(const char *name, ZM::ModuleFrame *frame, void (*body)(),
                    std::initializer_list<const char *> exports) {
  ZM::Install m(name, frame, body);
  for (const char *e : exports) ZM_ExportInterface(e, 0, 0);
}

// A module's set-up run at most once, by its body or by the first entry
// that needs it, whichever comes first.
class Once {
 public:
  constexpr Once() = default;
  template <class F>
  void Run(F &&init) {
    if (done_.load(std::memory_order_acquire)) return;
    ZM_TableGuard g(lock_);
    if (done_.load(std::memory_order_relaxed)) return;
    init();
    done_.store(true, std::memory_order_release);
  }
  bool Done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> done_{false};
  ZM_TableLock lock_;
};

}  // namespace ImagerModule
