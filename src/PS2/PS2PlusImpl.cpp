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

#include "PS2Interpreter.h"

namespace PS2Plus {

using namespace PS2Types;

namespace {
void Put(IO::STREAM s, const char *t) { IO::PutRope(s, Rope::FromCString(t)); }
CARD Derived(CARD limits) {
  CARD a = limits >> 24, d = (limits >> 16) & 0xFFu, w = limits & 0xFFFFu;
  a = (a > 1 ? a : 1) - 1;
  d = (d > 1 ? d : 1) - 1;
  return MakeLimits(a, d, w / 2);
}
}  // namespace

void PutStringInnards(IO::STREAM s, PS2Object string, INT budget) {
  CARD n = Length(string);
  const uint8_t *b = n == 0 ? nullptr : PS2Interpreter::StringBytes(string);
  CARD i = 0;
  for (; i < n && budget > 0; i++) {
    uint8_t c = b[i];
    if (c < 32 || c > 126) {
      char esc[5] = {'\\', static_cast<char>('0' + c / 64), static_cast<char>('0' + (c / 8) % 8),
                     static_cast<char>('0' + c % 8), 0};
      Put(s, esc);
      budget -= 4;
    } else if (c == '(' || c == ')' || c == '\\') {
      IO::PutChar(s, '\\');
      IO::PutChar(s, static_cast<CHAR>(c));
      budget -= 2;
    } else {
      IO::PutChar(s, static_cast<CHAR>(c));
      budget -= 1;
    }
  }
  if (i < n) Put(s, "...");
}

void PutObj(IO::STREAM s, PS2Object o, CARD limits) {
  CARD width = limits & 0xFFFFu;
  INT budget = static_cast<INT>(width > 32 ? width : 32);
  if (IsNil(o)) {
    Put(s, "NIL??");
    return;
  }
  switch (TypeOf(o)) {
    case nullType:
      Put(s, "null");
      break;
    case integerType:
      IO::PutF1(s, Rope::FromCString("%g"), IO::int_(IntValue(o)));
      break;
    case realType:
      IO::PutF1(s, Rope::FromCString("%g"), IO::real(RealValue(o)));
      break;
    case booleanType:
      Put(s, BoolValue(o) ? "true" : "false");
      break;
    case nameType:
      if (!IsExec(o)) IO::PutChar(s, '/');
      PutStringInnards(s, PS2Interpreter::NameRecord(o)->text, budget);
      break;
    case operatorType:
    case operPlusType: {
      Rope::REFTEXT name = TypeOf(o) == operatorType ? static_cast<OperatorRep *>(o.ref)->name
                                                     : static_cast<OperPlusRep *>(o.ref)->name;
      Put(s, "//");
      if (name != nullptr) IO::PutRope(s, Rope::FromRefText(name));
      break;
    }
    case markType:
      Put(s, "--mark--");
      break;
    case saveType:
      IO::PutF1(s, Rope::FromCString("--save#%g--"), IO::card(o.word));
      break;
    case fontType:
      // The font record's text is the font layer's; until it exists nothing
      // stands between the marks.
      Put(s, "--font#--");
      break;
    case fileType:
      Put(s, "--file");
      if (o.ref == nullptr) {
        Put(s, "?");
      } else if (o.word < readOnly) {
        Put(s, "??");
      }
      Put(s, "--");
      break;
    case stringType:
      IO::PutChar(s, '(');
      if (Access(o) < readOnly) {
        Put(s, "??");
      } else {
        PutStringInnards(s, o, budget);
      }
      IO::PutChar(s, ')');
      break;
    case arrayType: {
      bool exec = IsExec(o);
      Put(s, exec ? "{" : "[");
      CARD n = Length(o);
      if (Access(o) < readOnly) {
        Put(s, " ??");
      } else if (n > 0) {
        if ((limits >> 24) == 0 || width == 0) {
          Put(s, " ...");
        } else {
          CARD inner = Derived(limits);
          for (CARD i = 0; i < n; i++) {
            IO::PutChar(s, ' ');
            if (i >= width) {
              Put(s, "...");
              break;
            }
            PutObj(s, PS2Interpreter::ArrayElements(o)[i], inner);
          }
        }
      }
      Put(s, exec ? " }" : " ]");
      break;
    }
    case dictType: {
      Dict d = PS2Interpreter::DictOf(o);
      if (d == nullptr || d->body == nullptr || (d->word0 & 0x00FFFFFFu) != 0) {
        Put(s, "<<...lazy...>>");
        break;
      }
      Put(s, "<<");
      if (PS2Interpreter::DictLength(o) > 0) {
        if (((limits >> 16) & 0xFFu) == 0 || width == 0) {
          Put(s, "...");
        } else if (PS2Interpreter::DictAccess(o) < readOnly) {
          Put(s, "??");
        } else {
          CARD inner = Derived(limits);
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
      break;
    }
    default:
      Put(s, "??");
      break;
  }
}

}  // namespace PS2Plus
