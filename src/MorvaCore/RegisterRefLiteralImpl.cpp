// The REF-literal registry: a list of {type, creator}, newest first, under the
// module monitor.  Creators run with the monitor held, so a creator must not
// make a REF literal itself.  The creators of ropes, REF TEXT and atoms are
// registered by the run steps of the rope and atom packages, which start
// before this module.
#include "RegisterRefLiteral.h"

#include "ZMMonitor.h"
#include "ZMDeclare.h"

namespace {

struct Entry {
  ZM_TypeIndex type;
  RegisterRefLiteral::Creator creator;
  Entry *next;
  static constexpr const char *kTypeString = "RegisterRefLiteralImpl.Entry";
};

// The list head is in static storage, so the collector sees the entries.
Entry *registry = nullptr;
ZM::MonitorLock registryLock;

}  // namespace

namespace RegisterRefLiteral {

void RegisterType(Creator creator, ZM_TypeIndex type) {
  creator = reinterpret_cast<Creator>(const_cast<void *>(ZM_CheckProc((const void *)creator)));
  ZM::MonitorGuard g(registryLock);
  for (Entry *e = registry; e != nullptr; e = e->next) {
    if (e->type == type) {
      e->creator = creator;
      return;
    }
  }
  Entry *e = ZM::New<Entry>();
  e->type = type;
  e->creator = creator;
  e->next = registry;
  registry = e;
}

REF Create(ZM_TypeIndex type, const ZM_CountedString *literal) {
  {
    ZM::MonitorGuard g(registryLock);
    for (Entry *e = registry; e != nullptr; e = e->next)
      if (e->type == type) return e->creator(literal);
  }
  ZM::Raise(Error, {type, literal});
}

}  // namespace RegisterRefLiteral

REF ZM_GetRefLiteral(ZM_TypeIndex type, const ZM_CountedString *literal) {
  return RegisterRefLiteral::Create(type, literal);
}

void ZM_RegisterRefLiteralCreator(RegisterRefLiteral::Creator creator, ZM_TypeIndex type) {
  RegisterRefLiteral::RegisterType(creator, type);
}

extern "C" void ZM_install_RegisterRefLiteralImpl() {
  ZM::DeclareProgram("RegisterRefLiteralImpl", {"RegisterRefLiteral"});
}

extern "C" void ZM_run_RegisterRefLiteralImpl() {}
