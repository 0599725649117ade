// The post-initialisation and event registries.

#include <atomic>

#include "PS2Plus.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Plus {

namespace {

struct Entry {
  REF proc;  // a PostInitProc or an EventProc, by list
  REF data;
  std::atomic<Entry *> next;
  static constexpr const char *kTypeString = "PS2PlusImpl.Entry";
};
struct List {
  std::atomic<Entry *> head{nullptr};
  Entry *tail = nullptr;
};

ZM::MonitorLock lock;
// Static storage is a root of the collector, so the entries stay alive.
List postInit;
List events;

// Appends under the lock; the link is published last, so a visit that runs
// meanwhile sees the list with or without the new entry, never half of it.
void Append(List &list, REF proc, REF data) {
  Entry *e = ZM::New<Entry>();
  e->proc = proc;
  e->data = data;
  ZM::MonitorGuard g(lock);
  if (list.tail == nullptr) {
    list.head.store(e, std::memory_order_release);
  } else {
    list.tail->next.store(e, std::memory_order_release);
  }
  list.tail = e;
}

}  // namespace

void PostInitRegister(PostInitProc proc, REF data) {
  Append(postInit, reinterpret_cast<REF>(proc.Descriptor()), data);
}

void PostInitVisit(PS2Root root) {
  for (Entry *e = postInit.head.load(std::memory_order_acquire); e != nullptr;
       e = e->next.load(std::memory_order_acquire)) {
    PostInitProc p(static_cast<ZM_ProcDescriptor *>(e->proc));
    if (p) p(root, e->data);
  }
}

void EventRegister(EventProc proc, REF data) { Append(events, reinterpret_cast<REF>(proc.Descriptor()), data); }

void EventVisit(PS2Root root, Atom::ATOM event) {
  for (Entry *e = events.head.load(std::memory_order_acquire); e != nullptr;
       e = e->next.load(std::memory_order_acquire)) {
    EventProc p(static_cast<ZM_ProcDescriptor *>(e->proc));
    if (p) p(root, event, e->data);
  }
}

}  // namespace PS2Plus

extern "C" void ZM_install_PS2PlusImpl() { ZM::DeclareProgram("PS2PlusImpl", {"PS2Plus"}); }
extern "C" void ZM_run_PS2PlusImpl() {}
