// The one lock wrapper of the installation world and of the boot tables.
//
// Until kernel monitors exist these are host mutexes and condition
// variables; every monitor of this package and of BootPackages goes through
// here, so moving them onto kernel monitor locks is a change of this file.
// Both are constant-initialised (no start-up work), hold no collected
// pointers and need no destruction, so they may sit in static storage or
// inside collected objects.
#pragma once

#include <pthread.h>

namespace ZM {

class MonitorLock {
 public:
  constexpr MonitorLock() = default;
  void Enter() { pthread_mutex_lock(&m_); }
  void Exit() { pthread_mutex_unlock(&m_); }
  pthread_mutex_t *Host() { return &m_; }

 private:
  pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds a monitor for a scope; an unwinding ERROR passes through and releases it.
class MonitorGuard {
 public:
  explicit MonitorGuard(MonitorLock &l) : l_(l) { l_.Enter(); }
  ~MonitorGuard() { l_.Exit(); }
  MonitorGuard(const MonitorGuard &) = delete;
  MonitorGuard &operator=(const MonitorGuard &) = delete;

 private:
  MonitorLock &l_;
};

// A condition of a monitor; Wait must be called with the monitor held.
class Condition {
 public:
  constexpr Condition() = default;
  void Wait(MonitorLock &l) { pthread_cond_wait(&c_, l.Host()); }
  void Broadcast() { pthread_cond_broadcast(&c_); }
  void Notify() { pthread_cond_signal(&c_); }

 private:
  pthread_cond_t c_ = PTHREAD_COND_INITIALIZER;
};

}  // namespace ZM
