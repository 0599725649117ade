// The slash syntax: "/" separates components, a leading "/" makes a name
// absolute and a trailing one a directory, and a first component ending in
// ":" names the file system of an absolute name.
#include "PFSCanonicalNames.h"

namespace PFSCanonicalNames {

using PFSNames::ComponentList;

namespace {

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

ROPE Unparse(PATH name) {
  UnparseState st{Rope::AsRope(Rope::NewText(0)), true};
  PFSNames::Map(name, OnComponent, OnSeparator, &st);
  return st.result;
}

PATH Parse(const PFSNameSyntax::Syntax &syntax, ROPE r) {
  INT len = Rope::Size(r);
  BOOL absolute = Rope::Fetch(r, 0) == '/';
  BOOL directory = Rope::Fetch(r, len - 1) == '/';
  ComponentList *list = nullptr;
  if (absolute) list = PFSNames::Cons(PFSNames::ConstructComponent(r, 0, 0), nullptr);
  INT pos = absolute ? 1 : 0;
  BOOL first = true;
  while (pos < len) {
    ComponentResult cr = PFSNameSyntax::ParseComponent(syntax, r, pos);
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
  return PFSNames::ConstructName(list, absolute, directory, true);
}

constexpr PFSNameSyntax::Syntax kSlashes{SyntaxError, " is syntactically invalid as a Unix-style file name",
                                     "/", true, &Parse, &Unparse};

}  // namespace

ROPE UnparseName(PATH name) { return PFSNameSyntax::UnparseName(kSlashes, name); }
ROPE UnparseComponent(const Component &component) {
  return PFSNameSyntax::UnparseComponent(component);
}
ROPE UnparseVersion(Version version) { return PFSNameSyntax::UnparseVersion(version); }
PATH ParseName(ROPE name) { return PFSNameSyntax::ParseName(kSlashes, name); }
ComponentResult ParseComponent(ROPE name, INT start) {
  return PFSNameSyntax::ParseComponent(kSlashes, name, start);
}
VersionResult ParseVersion(ROPE name, INT start) {
  return PFSNameSyntax::ParseVersion(kSlashes, name, start);
}
PATH ParseNameFromStream(IO::STREAM stream) {
  return PFSNameSyntax::ParseNameFromStream(kSlashes, stream);
}

}  // namespace PFSCanonicalNames
