// The REF-literal registry: a list of {type, creator}, newest first, under the
// module monitor.  Creators run with the monitor held, so a creator must not
// make a REF literal itself.
#include "RegisterRefLiteral.h"

#include <cstring>

#include "Atom.h"
#include "AtomPrivate.h"
#include "ConvertUnsafe.h"
#include "RefText.h"
#include "Rope.h"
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

// A literal's counted string as the rope package's counted string (the two
// keep their 16-bit counts in a different order), on the caller's stack.
template <class F>
REF WithStringBody(const ZM_CountedString *literal, F use) {
  size_t n = literal->length;
  alignas(8) char space[sizeof(ConvertUnsafe::StringBody) + 256];
  ConvertUnsafe::StringBody *body = reinterpret_cast<ConvertUnsafe::StringBody *>(space);
  if (n > 256) body = static_cast<ConvertUnsafe::StringBody *>(
                   ZM_NewUntracedObject(sizeof(ConvertUnsafe::StringBody) + n, 0));
  body->length = (uint16_t)n;
  body->maxLength = (uint16_t)n;
  memcpy(body->text, literal->bytes, n);
  return use(body);
}

REF RopeCreator(const ZM_CountedString *literal) {
  if (literal == nullptr) return nullptr;
  return WithStringBody(literal, [](ConvertUnsafe::StringBody *b) -> REF {
    return ConvertUnsafe::ToRope(b);
  });
}

REF TextCreator(const ZM_CountedString *literal) {
  if (literal == nullptr) return nullptr;
  return WithStringBody(literal, [](ConvertUnsafe::StringBody *b) -> REF {
    return ConvertUnsafe::ToRefText(b);
  });
}

REF AtomCreator(const ZM_CountedString *literal) {
  if (literal == nullptr) return nullptr;
  return WithStringBody(literal, [](ConvertUnsafe::StringBody *b) -> REF {
    return AtomPrivate::UnsafeMakeAtomFromString(b);
  });
}

ZM_TypeIndex TypeOf(const char *typeString) {
  return ZM_GetTypeIndexN(typeString, strlen(typeString));
}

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

extern "C" void ZM_run_RegisterRefLiteralImpl() {
  // A flat rope text has the type of REF TEXT here (the two share their
  // layout), so that type takes the TEXT creator; the ROPE type makes ropes.
  RegisterRefLiteral::RegisterType(RopeCreator, TypeOf(Rope::RopeRep::kTypeString));
  RegisterRefLiteral::RegisterType(TextCreator, TypeOf(Rope::TEXT::kTypeString));
  RegisterRefLiteral::RegisterType(AtomCreator, TypeOf(Atom::AtomRec::kTypeString));
}
