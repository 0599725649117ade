// Small runtime helpers of the Rope and Atom packages: type indexes by type
// string and the monitor lock that guards their shared tables.
#pragma once

#include <cstring>
#include <mutex>

#include "Morva.h"

namespace RopeSupport {

// Registers a type string (or finds it) and answers its index.
inline ZM_TypeIndex TypeFor(const char *typeString) {
  return ZM_GetTypeIndexN(typeString, std::strlen(typeString));
}

// One mutual-exclusion lock; Guard holds it for a scope and releases it
// when an ERROR unwinds through.  (A host mutex until the kernel's monitor
// locks serve module code.)
class MonitorLock {
 public:
  constexpr MonitorLock() = default;
  void Enter() { m_.lock(); }
  void Exit() { m_.unlock(); }

 private:
  std::mutex m_;
};
class Guard {
 public:
  explicit Guard(MonitorLock &m) : m_(m) { m_.Enter(); }
  ~Guard() { m_.Exit(); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

 private:
  MonitorLock &m_;
};

}  // namespace RopeSupport
