// Weak links as the collector's disappearing links.
#include "WeakLinks.h"
#include "ZMDeclare.h"

#include <gc.h>

namespace {
void *ReadLink(void *link) { return static_cast<WeakLinks::LinkRep *>(link)->object; }
}  // namespace

namespace WeakLinks {

Link MakeLink(REF object) {
  if (object == nullptr) return nullptr;
  void *base = GC_base(object);
  if (base == nullptr) ZM_RaiseUnnamedError();  // not a collected object
  Link l = ZM::NewUntraced<LinkRep>();
  l->object = object;
  if (GC_general_register_disappearing_link(reinterpret_cast<void **>(&l->object), base) ==
      GC_NO_MEMORY)
    ZM_RaiseError(&SafeStorage::AllocationFailure, nullptr);
  return l;
}

REF GetLink(Link link) {
  if (link == nullptr) return nullptr;
  // Under the collector's lock, so that a link being cleared is read as NIL.
  return GC_call_with_alloc_lock(&ReadLink, link);
}

Link NarrowLink(REF ref) { return ZM::IsType<LinkRep>(ref) ? static_cast<Link>(ref) : nullptr; }

}  // namespace WeakLinks

void ZM_install_WeakLinksImpl() { ZM::DeclareProgram("WeakLinksImpl", {"WeakLinks"}); }
void ZM_run_WeakLinksImpl() {}
