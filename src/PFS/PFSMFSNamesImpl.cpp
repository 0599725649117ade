// The bracket syntax: "[server]" begins an absolute name, "<" opens its
// first directory, ">" separates the rest, and a trailing "]" or ">" makes a
// directory.  The file-system name (the first component of an absolute name)
// has no place in this syntax: parsed names get the empty one, unparsing
// drops it.
#include "PFSMFSNames.h"

namespace PFSMFSNames {

using PFSNames::ComponentList;

namespace {

ROPE Lit(const char *s) { return Rope::FromCString(s); }

// States of the unparser: 0 nothing written, 1 in the server, 2 after the
// server, 3 holding the first directory, 4 in the rest of the name.
struct UnparseState {
  ROPE result;
  BOOL first;
  INT state;
  ROPE saved;
};

void Append(UnparseState *st, ROPE r) { st->result = Rope::Concat(st->result, r); }

void OnSeparator(BOOL present, REF data) {
  auto *st = static_cast<UnparseState *>(data);
  if (st->first) {
    if (present) return;
    st->first = false;
  }
  switch (st->state) {
    case 0:
      if (present) {
        Append(st, Lit("["));
        st->state = 1;
      } else {
        st->state = 4;
      }
      break;
    case 1:
      Append(st, Lit("]"));
      st->state = 2;
      break;
    case 3:
      if (present)
        Append(st, Rope::Cat(Lit("<"), st->saved, Lit(">")));
      else
        Append(st, st->saved);
      st->state = 4;
      break;
    case 4:
      if (present) Append(st, Lit(">"));
      break;
    default: break;
  }
}

void OnComponent(const Component &c, REF data) {
  auto *st = static_cast<UnparseState *>(data);
  if (st->first) {
    st->first = false;
    return;
  }
  if (st->state == 2) {
    st->saved = UnparseComponent(c);
    st->state = 3;
  } else {
    Append(st, UnparseComponent(c));
  }
}

PATH Parse(const PFSNameSyntax::Syntax &syntax, ROPE r) {
  INT len = Rope::Size(r);
  BOOL absolute = Rope::Fetch(r, 0) == '[';
  CHAR last = Rope::Fetch(r, len - 1);
  BOOL directory = last == ']' || last == '>';
  ComponentList *list = nullptr;
  if (absolute) list = PFSNames::Cons(PFSNames::ConstructComponent(r, 0, 0), nullptr);
  INT pos = absolute ? 1 : 0;
  INT end = directory ? len - 1 : len;
  BOOL inServer = absolute;
  while (pos < end) {
    ComponentResult cr = PFSNameSyntax::ParseComponent(syntax, r, pos);
    pos = cr.next;
    list = PFSNames::Cons(cr.component, list);
    if (pos < end) {
      if (inServer) {
        if (Rope::Fetch(r, pos) != ']') ZM::Raise(SyntaxError);
        pos++;
        if (pos < end && Rope::Fetch(r, pos) == '<') pos++;
        inServer = false;
      } else {
        if (Rope::Fetch(r, pos) != '>') ZM::Raise(SyntaxError);
        pos++;
      }
    }
  }
  return PFSNames::ConstructName(list, absolute, directory, true);
}

ROPE Unparse(PATH name) {
  UnparseState st{Rope::AsRope(Rope::NewText(0)), true, 0, nullptr};
  PFSNames::Map(name, OnComponent, OnSeparator, &st);
  return st.result;
}

constexpr PFSNameSyntax::Syntax kBrackets{SyntaxError,
                                      " is syntactically invalid as a Morva-style file name", ">]",
                                      false, &Parse, &Unparse};

}  // namespace

ROPE UnparseName(PATH name) { return PFSNameSyntax::UnparseName(kBrackets, name); }
ROPE UnparseComponent(const Component &component) {
  return PFSNameSyntax::UnparseComponent(component);
}
ROPE UnparseVersion(Version version) { return PFSNameSyntax::UnparseVersion(version); }
PATH ParseName(ROPE name) { return PFSNameSyntax::ParseName(kBrackets, name); }
ComponentResult ParseComponent(ROPE name, INT start) {
  return PFSNameSyntax::ParseComponent(kBrackets, name, start);
}
VersionResult ParseVersion(ROPE name, INT start) {
  return PFSNameSyntax::ParseVersion(kBrackets, name, start);
}
PATH ParseNameFromStream(IO::STREAM stream) {
  return PFSNameSyntax::ParseNameFromStream(kBrackets, stream);
}

}  // namespace PFSMFSNames
