// The post-initialisation and event registries.

#include <atomic>

#include "PS2Plus.h"
#include "PS2RegistryBackdoor.h"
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

namespace PS2RegistryBackdoor {
namespace {
// Unlinks under the lock; a visit that holds a removed entry still reaches
// the rest of the list through it.
void Forget(PS2Plus::List &list, REF proc) {
  ZM::MonitorGuard g(PS2Plus::lock);
  PS2Plus::Entry *kept = nullptr;
  std::atomic<PS2Plus::Entry *> *p = &list.head;
  for (PS2Plus::Entry *e = p->load(); e != nullptr; e = p->load()) {
    if (e->proc == proc) {
      p->store(e->next.load(), std::memory_order_release);
    } else {
      kept = e;
      p = &e->next;
    }
  }
  list.tail = kept;
}
}  // namespace

void ForgetPostInit(PS2Plus::PostInitProc proc) { Forget(PS2Plus::postInit, reinterpret_cast<REF>(proc.Descriptor())); }
void ForgetEvent(PS2Plus::EventProc proc) { Forget(PS2Plus::events, reinterpret_cast<REF>(proc.Descriptor())); }
}  // namespace PS2RegistryBackdoor

extern "C" void ZM_install_PS2PlusImpl() { ZM::DeclareProgram("PS2PlusImpl", {"PS2Plus", "PS2RegistryBackdoor"}); }
extern "C" void ZM_run_PS2PlusImpl() {}

// ---- the object printer ----

#include "ObjectPrinter.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"

namespace PS2Plus {

using namespace PS2Prelude;

namespace {

using ObjectPrinter::Put;

// The level 2 objects for the printer.
struct Printed {
  static const uint8_t *StringBytes(const PS2Object &o) { return PS2Interpreter::StringBytes(o); }
  static PS2Object NameText(const PS2Object &o) { return PS2Interpreter::NameRecord(o)->text; }
  static PS2Object Element(const PS2Object &o, CARD i) { return PS2Interpreter::ArrayElements(o)[i]; }
  static void PutFile(IO::STREAM s, const PS2Object &o) {
    if (o.ref == nullptr) {
      Put(s, "?");
    } else if (o.word < readOnly) {
      Put(s, "??");
    }
  }
  static void PutDict(IO::STREAM s, const PS2Object &o, CARD limits) {
    CARD width = ObjectPrinter::Width(limits);
    Dict d = PS2Interpreter::DictOf(o);
    if (d == nullptr || d->body == nullptr || (d->word0 & 0x00FFFFFFu) != 0) {
      Put(s, "<<...lazy...>>");
      return;
    }
    Put(s, "<<");
    if (PS2Interpreter::DictLength(o) > 0) {
      if (ObjectPrinter::DictDepth(limits) == 0 || width == 0) {
        Put(s, "...");
      } else if (PS2Interpreter::DictAccess(o) < readOnly) {
        Put(s, "??");
      } else {
        CARD inner = ObjectPrinter::Nested(limits);
        CARD printed = 0;
        bool stopped = false;
        PS2Interpreter::DictForAll(o, [&](PS2Object k, PS2Object v) {
          if (stopped) return;
          IO::PutChar(s, ' ');
          if (printed + 2 > width) {
            Put(s, "...");
            stopped = true;
            return;
          }
          PutObj(s, k, inner);
          IO::PutChar(s, ' ');
          PutObj(s, v, inner);
          printed += 2;
        });
        IO::PutChar(s, ' ');
      }
    }
    Put(s, ">>");
  }
};

}  // namespace

void PutStringInnards(IO::STREAM s, PS2Object string, INT budget) {
  ObjectPrinter::PutStringInnards<Printed>(s, string, budget);
}

void PutObj(IO::STREAM s, PS2Object o, CARD limits) { ObjectPrinter::PutObj<Printed, OperatorRep, OperPlusRep>(s, o, limits); }

}  // namespace PS2Plus
