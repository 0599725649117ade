// The feedback package's operations by router name (interface
// SimpleFeedback), on their own so that a client below the package can
// call them when they are bound and do without them when not: an
// interface record (slot 2 is empty).
#pragma once

#include "Atom.h"
#include "IO.h"
#include "Rope.h"
#include "ZMInterfaces.h"

namespace Feedback {
// How a message is made of parts.
enum MsgType : CARD { whole = 0, opening = 1, continuation = 2, closing = 3 };
}  // namespace Feedback

#define ZM_SLOTS_SimpleFeedback(P)                                                                   \
  P(Append, void(Atom::ATOM routerName, Feedback::MsgType msgType, Atom::ATOM msgClass, Rope::ROPE rope)) \
  P(PutFL, void(Atom::ATOM routerName, Feedback::MsgType msgType, Atom::ATOM msgClass, Rope::ROPE format, \
                const IO::Value *list, INT count))                                                    \
  P(Slot2, void())                                                                                   \
  P(Blink, void(Atom::ATOM routerName, Atom::ATOM msgClass))                                         \
  P(ClearHerald, void(Atom::ATOM routerName, Atom::ATOM msgClass))                                   \
  P(SetRouterOn, void(Atom::ATOM routerName, BOOL on))                                               \
  P(GetRouterOn, BOOL(Atom::ATOM routerName))
ZM_INTERFACE(SimpleFeedback, ZM_SLOTS_SimpleFeedback)

namespace SimpleFeedback {
// TRUE when PutFL is bound in the process's record (an importer that runs
// without the feedback package finds it unbound).
inline bool PutFLBound() {
  ZM_InterfaceRecord *r = Interface::record.load(std::memory_order_acquire);
  WORD w = r != nullptr ? r->slots[Interface::PutFL].load(std::memory_order_acquire) : 0;
  return w != 0 && ZM_IsBound(reinterpret_cast<const ZM_ProcDescriptor *>(w));
}
// Declares the importer's use of PutFL.
inline void ImportPutFL() {
  ZM_InterfaceRecord *r =
      ZM::detail::ImportRecord(Interface::kName, Interface::kTypeString, Interface::kSlotCount, false);
  ZM::ImportSlot(r, PutFL);
}
}  // namespace SimpleFeedback
