// Lazy font dictionaries of the level 1 interpreter: a dictionary whose body
// is made when an operation first looks into it, on the similar instance of
// the instance that made it, and lazyfindfont, whose font is found only then.

#include <string>

#include "PSDebug.h"
#include "PSFont.h"
#include "PSInterpreter.h"
#include "PSPlus.h"

namespace PSFont {

using namespace PSTypes;
namespace PI = PSInterpreter;

namespace {

Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }

struct LazyDataRep {
  Root root;
  CreateProc create;
  PSObject data;
  static constexpr const char *kTypeString = "PSFont.LazyDataRep";
};

// The realize procedure: the body that create makes on the similar instance.
DictBody Realize(PSObject dict) {
  Dict d = PI::DictOf(dict);
  if (d == nullptr || !ZM::IsType<LazyDataRep>(d->lazyData)) ZM::Raise(PSTypes::InternalError);
  LazyDataRep *l = static_cast<LazyDataRep *>(d->lazyData);
  DictBody body = nullptr;
  PSPlus::WithSimilarRoot(l->root, [&](Root similar) { body = PI::DictBodyOf(l->create(similar, l->data)); });
  return body;
}

bool IsBackDoorRoot(Root root) {
  PSObject v = PI::DictGetTextNoError(root->systemDict, T("normal$systemdict"));
  return TypeOf(v) == dictType && !IsNil(v);
}

// The similar instance's own findfont of the name.
PSObject FindFontEval(Root root, PSObject name) {
  PSDebug::NoteEvent(Rope::FromCString("really lazy eval"), Rope::FromCString("findfont"));
  PI::Push(root, name);
  PI::Execute(root, PI::CvX(PI::StringCreateFromText(root, T("findfont"))), false);
  PSObject found = PI::PopDict(root, 0);
  (void)PI::DictBodyOf(found);
  return found;
}

// key lazyfindfont dict
void LazyFindFont(Root root) {
  PSObject o = PI::Pop(root);
  PSObject name;
  if (TypeOf(o) == nameType) {
    name = o;
  } else if (TypeOf(o) == stringType) {
    name = PI::NameFromString(root, o);
  } else {
    PI::TypeCheck();
  }
  PSObject dir = FindFontDir(root);
  if (IsBackDoorRoot(root)) PI::AccessCheck();
  PSObject f = PI::DictGetNoError(dir, name);
  if (TypeOf(f) != dictType || IsNil(f)) f = CreateLazyDict(root, &FindFontEval, PI::CvLit(name));
  PI::DictPut(root, dir, name, f);
  PI::Push(root, f);
}

}  // namespace

PSObject CreateLazyDict(Root root, CreateProc create, PSObject data) {
  PSObject d = PI::DictCreateLazy(ZM::ProcOf<&Realize>());
  LazyDataRep *l = ZM::New<LazyDataRep>();
  l->root = root;
  l->create = create;
  l->data = data;
  PI::DictOf(d)->lazyData = l;
  return d;
}

void RegisterLazy(Root root) { PI::RegisterOperator(root, T("lazyfindfont"), ZM::ProcOf<&LazyFindFont>()); }

}  // namespace PSFont
