// Lazy font dictionaries of the level 1 interpreter: a dictionary whose body
// is made when an operation first looks into it, on the similar instance of
// the instance that made it; lazy base fonts and their copies, whose font
// object exists before their dictionary; and lazyfindfont, whose font is
// found only when it is looked into.

#include <string>

#include "ImagerTransformation.h"
#include "PSDebug.h"
#include "PSFont.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"

namespace PSFont {

using namespace PSPrelude;

namespace {

Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }

// What a lazy dictionary is made from: create of data, or createFromRef of
// ref (a lazy base font's record among others).
struct LazyDataRep {
  Root root;
  CreateProc create;
  PSObject data;
  CreateFromRefProc createFromRef;
  REF ref;
  static constexpr const char *kTypeString = "PSFont.LazyDataRep";
};

// The realize procedure: the body that create makes on the similar instance.
DictBody Realize(PSObject dict) {
  Dict d = PI::DictOf(dict);
  if (d == nullptr || !ZM::IsType<LazyDataRep>(d->lazyData)) ZM::Raise(PSTypes::InternalError);
  LazyDataRep *l = static_cast<LazyDataRep *>(d->lazyData);
  DictBody body = nullptr;
  PSPlus::WithSimilarRoot(l->root, [&](Root similar) {
    body = PI::DictBodyOf(l->createFromRef != nullptr ? l->createFromRef(similar, l->ref) : l->create(similar, l->data));
  });
  return body;
}

bool IsBackDoorRoot(Root root) {
  PSObject v = PI::DictGetTextNoError(root->systemDict, T("normal$systemdict"));
  return TypeOf(v) == dictType && !IsNil(v);
}

LazyBaseFontRep *BaseFontRecord(REF r) {
  if (!ZM::IsType<LazyBaseFontRep>(r)) ZM::Raise(PSTypes::InternalError);
  return static_cast<LazyBaseFontRep *>(r);
}

// A base font's dictionary: source's, with FID the record's font object,
// read only.
PSObject CreateEval(Root root, REF data) {
  LazyBaseFontRep *f = BaseFontRecord(data);
  if (f->isCopy) ZM::Raise(PSTypes::InternalError);
  PSDebug::NoteEvent(Rope::FromCString("lazy fontdict eval"), f->nameRope);
  PSObject dict = f->create(root, f->fontName, FontBodyOf(f->fid)->imagerFont);
  PI::DictPutText(root, dict, T("FID"), f->fid);
  return PI::DictSetAccess(root, dict, readOnly);
}

// A copy's dictionary: the copy of its source (built on the way when that
// is lazy too) under the copy's matrix, read only.
PSObject MakeEval(Root root, REF data) {
  LazyBaseFontRep *f = BaseFontRecord(data);
  if (!f->isCopy) ZM::Raise(PSTypes::InternalError);
  PSDebug::NoteEvent(Rope::FromCString("lazy fontCopy eval"), f->nameRope);
  ImagerTransformation::TransformationRep m = f->matrix;
  return PI::DictSetAccess(root, MakeBaseFont(root, f->source, &m), readOnly);
}

void CheckBackDoor(Root root) {
  if (IsBackDoorRoot(root) && root->saveLevel != 0) PI::AccessCheck();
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

PSObject CreateLazyDictFromRef(Root root, CreateFromRefProc create, REF data) {
  PSObject d = PI::DictCreateLazy(ZM::ProcOf<&Realize>());
  LazyDataRep *l = ZM::New<LazyDataRep>();
  l->root = root;
  l->createFromRef = create;
  l->ref = data;
  PI::DictOf(d)->lazyData = l;
  return d;
}

PSObject CreateLazyBaseFont(Root root, PSObject fontName, BaseFontProc create, PSObject fid, INT fontType,
                            INT paintType) {
  CheckBackDoor(root);
  LazyBaseFontRep *f = ZM::New<LazyBaseFontRep>();
  f->fontName = fontName;
  f->nameRope = PI::RopeFromString(fontName);
  f->fontType = fontType;
  f->paintType = paintType;
  f->fid = fid;
  f->isCopy = false;
  f->create = create;
  return CreateLazyDictFromRef(root, &CreateEval, f);
}

PSObject MakeLazyBaseFont(Root root, PSObject dict, PSObject fid, ImagerTransformation::Transformation m) {
  LazyBaseFontRep *from = GetLazyBaseFont(dict);
  if (from == nullptr) ZM::Raise(PSTypes::InternalError);
  CheckBackDoor(root);
  LazyBaseFontRep *f = ZM::New<LazyBaseFontRep>();
  f->fontName = from->fontName;
  f->nameRope = from->nameRope;
  f->fontType = from->fontType;
  f->paintType = from->paintType;
  f->fid = fid;
  f->isCopy = true;
  f->source = dict;
  f->matrix = *m;
  PSDebug::NoteEvent(Rope::FromCString("MakeLazyBaseFont"), f->nameRope);
  return CreateLazyDictFromRef(root, &MakeEval, f);
}

LazyBaseFontRep *GetLazyBaseFont(PSObject dict) {
  if (TypeOf(dict) != dictType) return nullptr;
  Dict d = PI::DictOf(dict);
  if (d == nullptr || d->body != nullptr || !ZM::IsType<LazyDataRep>(d->lazyData)) return nullptr;
  REF r = static_cast<LazyDataRep *>(d->lazyData)->ref;
  return ZM::IsType<LazyBaseFontRep>(r) ? static_cast<LazyBaseFontRep *>(r) : nullptr;
}

void RegisterLazy(Root root) { PI::RegisterOperator(root, T("lazyfindfont"), ZM::ProcOf<&LazyFindFont>()); }

}  // namespace PSFont
