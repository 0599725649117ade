// The graphics dispatch of the level 1 interpreter: the word names, classes
// of undefined words, the handle's properties, and the graphics calls that
// save and restore make.

#include "Atom.h"
#include "PSGraphics.h"
#include "PSInterpreter.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSGraphics {

namespace {

// A procedure of the word's own type that raises undefined.
template <class F>
struct Undefined;
template <class R, class... A>
struct Undefined<R (*)(A...)> {
  // CommonError raises and does not return, so no value of type R is needed and the arguments go
  // unused.
  static R Proc(A...) { PSInternalErrors::CommonError(PSTypes::undefined); }
};

// Word numbers index this table and start at 1, so entry 0 is a filler and the word list must stay
// in number order.
const char *const kWordNames[kClassWords] = {
    nullptr,
#define PS_GCLASS_NAME(n, name, R, P) #name,
    PS_GCLASS_WORDS(PS_GCLASS_NAME)
#undef PS_GCLASS_NAME
};

// The interpreter's hooks carry the handle as a plain REF and the level as a CARD; these adapters
// cast both before calling the dispatch.
void SaveGSave(REF gh, CARD level) { GSave(static_cast<Graphics>(gh), static_cast<INT>(level)); }
void SaveGRestoreAll(REF gh, CARD level) { GRestoreAll(static_cast<Graphics>(gh), static_cast<INT>(level)); }
void SaveSetCacheLimit(REF gh, INT limit) { SetCacheLimit(static_cast<Graphics>(gh), limit); }

void Start() {
  PSInterpreter::SetGraphicsSaveProcs(
      {.gsave = &SaveGSave, .grestoreAll = &SaveGRestoreAll, .setCacheLimit = &SaveSetCacheLimit});
}
ZM::LazyStart start{&Start};

}  // namespace

const char *WordName(CARD n) { return n >= 1 && n < kClassWords ? kWordNames[n] : nullptr; }

GClass UndefinedClass(const char *name) {
  GClass c = ZM::New<GClassRep>();
  c->tag = PSInterpreter::TextFromChars(name);
// No word is left without a procedure: a class overwrites the words it implements and the rest
// raise undefined.
#define PS_GCLASS_UNDEFINED(n, name, R, P) c->name = &Undefined<Proc::name>::Proc;
  PS_GCLASS_WORDS(PS_GCLASS_UNDEFINED)
#undef PS_GCLASS_UNDEFINED
  return c;
}

// The copy has its own procedure fields, so replacing one does not affect handles that use c.
GClass CopyClass(GClass c) {
  GClass n = ZM::New<GClassRep>();
  *n = *c;
  return n;
}

Graphics GraphicsOf(Root root) {
  if (root->gh == nullptr) PSInternalErrors::CommonError(PSTypes::undefined);
  return static_cast<Graphics>(root->gh);
}

INT CheckedInt(INT v) {
  if (v < 0 || v > 2) ZM::Raise(PSTypes::InternalError);
  return v;
}

REF GetProp(Graphics h, REF key) {
  // Keys match by identity. A missing key and a key stored with a null value both answer nullptr.
  for (List::AList l = h->props; l != nullptr; l = l->rest)
    if (l->first != nullptr && l->first->key == key) return l->first->val;
  return nullptr;
}

void PutProp(Graphics h, REF key, REF value) { h->props = List::PutAssoc(key, value, h->props); }

}  // namespace PSGraphics

extern "C" void ZM_install_PSGraphicsImpl() { ZM::DeclareProgram("PSGraphicsImpl", {"PSGraphics"}); }
extern "C" void ZM_run_PSGraphicsImpl() { PSGraphics::start.Ensure(); }
