// The slash syntax: parsing ropes into PATHs and unparsing PATHs.
#include "PFSCanonicalNames.h"

#include "PFSError.h"
#include "PFSNameSyntaxPrivate.h"

namespace PFSCanonicalNames {

using PFSNames::ComponentList;

namespace {

// The unparsing hint of a name parsed in this syntax.
struct Hint {
  ROPE text;
  static constexpr const char *kTypeString = "PFSCanonicalNames.Hint";
};

ROPE Lit(const char *s) { return Rope::FromCString(s); }

struct UnparseState {
  ROPE result;
  BOOL first;
};

void OnSeparator(BOOL present, REF data) {
  auto *st = static_cast<UnparseState *>(data);
  if (st->first) {
    if (!present) st->first = false;
    return;
  }
  if (present) st->result = Rope::Concat(st->result, Lit("/"));
}

void OnComponent(const Component &c, REF data) {
  auto *st = static_cast<UnparseState *>(data);
  st->result = Rope::Concat(st->result, UnparseComponent(c));
  if (st->first) {
    if (c.length > 0) st->result = Rope::Concat(st->result, Lit(":"));
    st->first = false;
  }
}

PATH ParseOrRaise(ROPE r) {
  INT len = Rope::Size(r);
  BOOL absolute = Rope::Fetch(r, 0) == '/';
  BOOL directory = Rope::Fetch(r, len - 1) == '/';
  ComponentList *list = nullptr;
  if (absolute) list = PFSNames::Cons(PFSNames::ConstructComponent(r, 0, 0), nullptr);
  INT pos = absolute ? 1 : 0;
  BOOL first = true;
  while (pos < len) {
    ComponentResult cr = ParseComponent(r, pos);
    pos = cr.next;
    Component &c = cr.component;
    if (first && !absolute && c.length > 0 && Rope::Fetch(r, c.start + c.length - 1) == ':') {
      absolute = true;
      c.length--;
    }
    first = false;
    list = PFSNames::Cons(c, list);
    if (pos < len) {
      if (Rope::Fetch(r, pos) != '/') ZM::Raise(SyntaxError);
      pos++;
    }
  }
  Hint *hint = ZM::New<Hint>();
  hint->text = r;
  return PFSNames::ConstructName(list, absolute, directory, true, hint);
}

}  // namespace

ROPE UnparseName(PATH name) {
  if (name != nullptr && ZM::IsType<Hint>(name->unparsingHint))
    return static_cast<Hint *>(name->unparsingHint)->text;
  UnparseState st{Rope::AsRope(Rope::NewText(0)), true};
  PFSNames::Map(name, OnComponent, OnSeparator, &st);
  return st.result;
}

ROPE UnparseComponent(const Component &component) {
  return Rope::Concat(PFSNames::ComponentRope(component), UnparseVersion(component.version));
}

ROPE UnparseVersion(Version version) { return PFSNameSyntax::UnparseVersion(version); }

PATH ParseName(ROPE name) {
  if (Rope::Size(name) == 0) return nullptr;
  PATH result = nullptr;
  if (ZM::Catches(SyntaxError, [&] { result = ParseOrRaise(name); }))
    PFSBackdoor::ProduceError(
        PFS::ErrorCode::invalidNameSyntax,
        Rope::Concat(name, Lit(" is syntactically invalid as a Unix-style file name")));
  return result;
}

ComponentResult ParseComponent(ROPE name, INT start) {
  INT len = Rope::Size(name);
  INT pos = start;
  while (pos < len) {
    CHAR c = Rope::Fetch(name, pos);
    if (c == '!' || c == '/') break;
    pos++;
  }
  Component c = PFSNames::ConstructComponent(name, start, pos - start);
  if (pos < len && Rope::Fetch(name, pos) == '!') {
    VersionResult v = ParseVersion(name, pos);
    c.version = v.version;
    pos = v.next;
  }
  return {c, pos};
}

VersionResult ParseVersion(ROPE name, INT start) {
  PFSNameSyntax::VersionResult v = PFSNameSyntax::ParseVersion(name, start, true, SyntaxError);
  return {v.version, v.next};
}

PATH ParseNameFromStream(IO::STREAM stream) {
  return ParseName(PFSNameSyntax::GetNameToken(stream));
}

}  // namespace PFSCanonicalNames
