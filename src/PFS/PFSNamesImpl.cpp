// PATH values: construction, comparison and the component operations.
#include "PFSNames.h"

#include <string>

#include "ZMMonitor.h"

namespace PFSNames {

namespace {

ROPE EmptyRope() { return Rope::AsRope(Rope::NewText(0)); }

BOOL IsEmptyComponent(const Component &c) {
  return c.base == nullptr && c.version.kind == VersionKind::none;
}

// A NIL base becomes the empty rope, so that the component counts.
Component Normalized(Component c) {
  if (c.base == nullptr) {
    c.base = EmptyRope();
    c.start = 0;
    c.length = 0;
  }
  return c;
}

PATH NewObject() { return ZM::New<PrivatePathObject>(); }

ComponentSequence *NewSequence(INT n) {
  size_t size = offsetof(ComponentSequence, c) + sizeof(Component) * static_cast<size_t>(n);
  auto *s = static_cast<ComponentSequence *>(ZM_NewObject(size, ZM::TypeOf<ComponentSequence>()));
  s->count = n;
  return s;
}

const Component &At(PATH p, INT i) {
  if (p->directoryComponents != nullptr && i < p->directoryComponents->count)
    return p->directoryComponents->c[i];
  return p->shortName;
}

// A new path of n components with the given flags, no hint, no parent; the
// caller fills every component with Put.  No root rule here.
PATH NewPath(INT n, BOOL absolute, BOOL directory) {
  PATH p = NewObject();
  if (n >= 2) p->directoryComponents = NewSequence(n - 1);
  p->absolute = absolute;
  p->directory = directory;
  return p;
}

void Put(PATH p, INT i, const Component &c) {
  if (p->directoryComponents != nullptr && i < p->directoryComponents->count)
    p->directoryComponents->c[i] = c;
  else
    p->shortName = Normalized(c);
}

// Components [start, start+count) of src into dst from position at.
void CopyRange(PATH dst, INT at, PATH src, INT start, INT count) {
  for (INT i = 0; i < count; i++) Put(dst, at + i, At(src, start + i));
}

// The root rule: no components and either flag means both.
void RootRule(INT n, BOOL &absolute, BOOL &directory) {
  if (n == 0 && (absolute || directory)) absolute = directory = true;
}

PATH Copy(PATH name) {
  PATH p = NewObject();
  if (name != nullptr) *p = *name;
  return p;
}

Comparison FromRope(Rope::Comparison c) {
  switch (c) {
    case Rope::Comparison::less: return Comparison::less;
    case Rope::Comparison::equal: return Comparison::equal;
    default: return Comparison::greater;
  }
}

}  // namespace

ComponentList *Cons(const Component &c, ComponentList *rest) {
  ComponentList *l = ZM::New<ComponentList>();
  l->first = c;
  l->rest = rest;
  return l;
}

// The one empty path, made on first use through a lazy start: its allocation
// may wait on a monitor, which a function-local static's host guard must not
// hold other threads behind.
namespace {
PATH emptyPath = nullptr;
void MakeEmptyPath() { emptyPath = NewObject(); }
ZM::LazyStart emptyPathStart{&MakeEmptyPath};
}  // namespace

PATH EmptyPath() {
  emptyPathStart.Ensure();
  return emptyPath;
}

PATH NarrowPath(REF ref) { return ZM::Narrow<PrivatePathObject>(ref); }

BOOL IsPath(REF ref) { return ref == nullptr || ZM::IsType<PrivatePathObject>(ref); }

PATH ConstructName(ComponentList *components, BOOL absolute, BOOL directory, BOOL reverse,
                   REF unparsingHint) {
  INT n = 0;
  for (ComponentList *l = components; l != nullptr; l = l->rest) n++;
  RootRule(n, absolute, directory);
  PATH p = NewPath(n, absolute, directory);
  INT i = 0;
  for (ComponentList *l = components; l != nullptr; l = l->rest, i++)
    Put(p, reverse ? n - 1 - i : i, l->first);
  p->unparsingHint = unparsingHint;
  return p;
}

PATH ExpandName(PATH name, PATH wDir) {
  if (IsAbsolute(name) || !IsAbsolute(wDir)) return name;
  INT w = ComponentCount(wDir), k = ComponentCount(name);
  PATH p = NewPath(w + k, true, IsADirectory(name));
  CopyRange(p, 0, wDir, 0, w);
  CopyRange(p, w, name, 0, k);
  return p;
}

INT ComponentCount(PATH name) {
  if (name == nullptr) return 0;
  if (name->directoryComponents != nullptr) return name->directoryComponents->count + 1;
  return IsEmptyComponent(name->shortName) ? 0 : 1;
}

Comparison Compare(PATH a, PATH b, BOOL case_) {
  BOOL aa = IsAbsolute(a), ba = IsAbsolute(b);
  if (aa != ba) return aa ? Comparison::greater : Comparison::less;
  INT na = ComponentCount(a), nb = ComponentCount(b);
  for (INT i = 0; i < na && i < nb; i++) {
    Comparison c = CompareComponents(At(a, i), At(b, i), case_);
    if (c != Comparison::equal) return c;
  }
  if (na != nb) return na < nb ? Comparison::less : Comparison::greater;
  BOOL ad = IsADirectory(a), bd = IsADirectory(b);
  if (ad == bd) return Comparison::equal;
  return ad ? Comparison::greater : Comparison::less;
}

PATH SubName(PATH name, INT start, INT count, BOOL absolute, BOOL directory) {
  INT n = ComponentCount(name);
  if (start < 0 || start > n || count < 0) ZM_RaiseBoundsFault();
  INT k = count < n - start ? count : n - start;
  RootRule(k, absolute, directory);
  PATH p = NewPath(k, absolute, directory);
  CopyRange(p, 0, name, start, k);
  return p;
}

Component ShortName(PATH name) { return name == nullptr ? Component{} : name->shortName; }

ROPE ShortNameRope(PATH name) { return ComponentRope(ShortName(name)); }

ROPE ComponentRope(const Component &c) { return Rope::Substr(c.base, c.start, c.length); }

PATH Cat(PATH a, PATH b) {
  INT na = ComponentCount(a), nb = ComponentCount(b);
  BOOL absolute = na > 0 ? IsAbsolute(a) : IsAbsolute(b);
  BOOL directory = nb > 0 ? IsADirectory(b) : IsADirectory(a);
  PATH p = NewPath(na + nb, absolute, directory);
  CopyRange(p, 0, a, 0, na);
  CopyRange(p, na, b, 0, nb);
  // a's directory form is the parent, except when an absolute b of one
  // component follows an empty a: the result is absolute, a's form is not.
  if (nb == 1 && (na > 0 || !IsAbsolute(b))) p->parent = EnsureDirectory(a);
  return p;
}

Component Fetch(PATH name, INT index) {
  if (index < 0 || index >= ComponentCount(name)) ZM_RaiseBoundsFault();
  return At(name, index);
}

PrefixResult IsAPrefix(PATH prefix, PATH name) {
  INT p = ComponentCount(prefix), n = ComponentCount(name);
  if (p == 0 && !IsAbsolute(prefix)) return {true, name};
  if (p >= n || IsAbsolute(prefix) != IsAbsolute(name)) return {false, nullptr};
  for (INT i = 0; i < p; i++)
    if (CompareComponents(At(prefix, i), At(name, i), false) != Comparison::equal)
      return {false, nullptr};
  PATH s = NewPath(n - p, !IsADirectory(prefix), IsADirectory(name));
  CopyRange(s, 0, name, p, n - p);
  return {true, s};
}

BOOL IsADirectory(PATH name) { return name != nullptr && name->directory; }

BOOL IsAbsolute(PATH name) { return name != nullptr && name->absolute; }

PATH EnsureDirectory(PATH name) {
  if (IsADirectory(name)) return name;
  PATH p = Copy(name);
  p->directory = true;
  p->unparsingHint = nullptr;
  return p;
}

PATH EnsureAbsolute(PATH name) {
  if (IsAbsolute(name)) return name;
  PATH p = Copy(name);
  p->absolute = true;
  p->unparsingHint = nullptr;
  p->parent = nullptr;
  return p;
}

PATH StripVersionNumber(PATH name) { return SetVersionNumber(name, Version{}); }

PATH SetVersionNumber(PATH name, Version version) {
  PATH p = Copy(name);
  p->shortName.version = version;
  if (p->directoryComponents != nullptr || version.kind != VersionKind::none)
    p->shortName = Normalized(p->shortName);
  p->unparsingHint = nullptr;
  return p;
}

PATH ReplaceShortName(PATH name, Component component) {
  PATH p = Copy(name);
  p->shortName = Normalized(component);
  p->unparsingHint = nullptr;
  return p;
}

PATH ReplaceComponent(PATH name, INT index, Component component) {
  INT n = ComponentCount(name);
  if (index < 0 || index >= n) ZM_RaiseBoundsFault();
  if (index == n - 1) return ReplaceShortName(name, component);
  PATH p = Copy(name);
  ComponentSequence *s = NewSequence(n - 1);
  for (INT i = 0; i < n - 1; i++) s->c[i] = name->directoryComponents->c[i];
  s->c[index] = Normalized(component);
  p->directoryComponents = s;
  p->unparsingHint = nullptr;
  p->parent = nullptr;
  return p;
}

BOOL InASubdirectory(PATH prefix, PATH name) {
  PrefixResult r = IsAPrefix(prefix, name);
  return r.isa && ComponentCount(r.suffix) >= 2;
}

PATH FirstSubdirectory(PATH prefix, PATH name) {
  if (!InASubdirectory(prefix, name)) return nullptr;
  INT k = ComponentCount(prefix) + 1;
  PATH p = NewPath(k, IsAbsolute(prefix), IsADirectory(prefix));
  CopyRange(p, 0, name, 0, k);
  return p;
}

PATH Directory(PATH name) { return IsADirectory(name) ? name : Parent(name); }

PATH Parent(PATH name) {
  if (name != nullptr && name->parent != nullptr) return name->parent;
  INT n = ComponentCount(name);
  if (n == 0 && !IsAbsolute(name)) ZM::Raise(Error);
  INT k = n > 0 ? n - 1 : 0;
  PATH p = NewPath(k, IsAbsolute(name), true);
  CopyRange(p, 0, name, 0, k);
  if (name != nullptr) name->parent = p;
  return p;
}

Component ConstructComponent(ROPE base, INT start, INT length, Version version) {
  return Component{base, start, length, version};
}

ROPE VersionToRope(Version version) {
  switch (version.kind) {
    case VersionKind::numeric:
      return Rope::FromCString(("!" + std::to_string(version.number)).c_str());
    case VersionKind::lowest: return Rope::FromCString("!L");
    case VersionKind::highest: return Rope::FromCString("!H");
    case VersionKind::all: return Rope::FromCString("!*");
    default: return EmptyRope();
  }
}

PATH Replace(PATH name, INT start, INT length, PATH with) {
  INT b = ComponentCount(name), k = ComponentCount(with);
  if (start < 0 || start > b || length < 0) ZM_RaiseBoundsFault();
  INT c = length < b - start ? length : b - start;
  if (start == 0 && c == b) return with;
  if (c == 0 && k == 0) return name;
  ComponentList *list = nullptr;  // built last first
  for (INT i = 0; i < start; i++) list = Cons(At(name, i), list);
  for (INT i = 0; i < k; i++) list = Cons(At(with, i), list);
  for (INT i = start + c; i < b; i++) list = Cons(At(name, i), list);
  return ConstructName(list, IsAbsolute(name), IsADirectory(name), true, nullptr);
}

void Map(PATH name, ComponentProc componentProc, SeparatorProc separatorProc, REF clientData) {
  separatorProc(IsAbsolute(name), clientData);
  INT n = ComponentCount(name);
  for (INT i = 0; i < n; i++) {
    componentProc(At(name, i), clientData);
    separatorProc(i < n - 1 ? true : IsADirectory(name), clientData);
  }
}

Comparison CompareComponents(const Component &a, const Component &b, BOOL case_) {
  Comparison c = FromRope(
      Rope::CompareSubstrs(a.base, a.start, a.length, b.base, b.start, b.length, case_));
  if (c != Comparison::equal) return c;
  return CompareVersions(a.version, b.version);
}

Comparison CompareVersions(Version a, Version b) {
  if (a.kind != b.kind) return Comparison::incomparable;
  if (a.kind != VersionKind::numeric || a.number == b.number) return Comparison::equal;
  return a.number < b.number ? Comparison::less : Comparison::greater;
}

REF GetUnparsingHint(PATH name) {
  if (name == nullptr) ZM::Raise(RuntimeError::NilFault);
  return name->unparsingHint;
}

REF SetUnparsingHint(PATH name, REF hint) {
  if (name == nullptr) ZM::Raise(RuntimeError::NilFault);
  REF old = name->unparsingHint;
  name->unparsingHint = hint;
  return old;
}

}  // namespace PFSNames
