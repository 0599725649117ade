// The bracket syntax: parsing ropes into PATHs and unparsing PATHs.  The
// file-system name (the first component of an absolute name) has no place in
// this syntax: parsed names get the empty one, unparsing drops it.
#include "PFSMFSNames.h"

#include "PFSError.h"
#include "PFSNameSyntaxPrivate.h"

namespace PFSMFSNames {

using PFSNames::ComponentList;

namespace {

// The unparsing hint of a name parsed in this syntax.
struct Hint {
  ROPE text;
  static constexpr const char *kTypeString = "PFSMFSNames.Hint";
};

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

PATH ParseOrRaise(ROPE r) {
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
    ComponentResult cr = ParseComponent(r, pos);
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
  Hint *hint = ZM::New<Hint>();
  hint->text = r;
  return PFSNames::ConstructName(list, absolute, directory, true, hint);
}

}  // namespace

ROPE UnparseName(PATH name) {
  if (name != nullptr && ZM::IsType<Hint>(name->unparsingHint))
    return static_cast<Hint *>(name->unparsingHint)->text;
  UnparseState st{Rope::AsRope(Rope::NewText(0)), true, 0, nullptr};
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
        Rope::Concat(name, Lit(" is syntactically invalid as a Morva-style file name")));
  return result;
}

ComponentResult ParseComponent(ROPE name, INT start) {
  INT len = Rope::Size(name);
  INT pos = start;
  while (pos < len) {
    CHAR c = Rope::Fetch(name, pos);
    if (c == '!' || c == '>' || c == ']') break;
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
  PFSNameSyntax::VersionResult v = PFSNameSyntax::ParseVersion(name, start, false, SyntaxError);
  return {v.version, v.next};
}

PATH ParseNameFromStream(IO::STREAM stream) {
  return ParseName(PFSNameSyntax::GetNameToken(stream));
}

}  // namespace PFSMFSNames
