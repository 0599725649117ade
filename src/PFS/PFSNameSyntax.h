// The one parser and unparser behind both file-name syntaxes: the slash
// syntax (PFSCanonicalNames) and the bracket syntax (PFSMFSNames).  A syntax
// is a record of what sets it apart: the characters that end a component,
// whether "!N" is admitted, its error and message, and how its separators
// build and show a name.  Everything else (the version suffix, components,
// the unparsing hint, NIL and empty names, names read from a stream) is here.
#pragma once

#include "IO.h"
#include "PFSNames.h"

namespace PFSNameSyntax {

using PFSNames::Component;
using PFSNames::ComponentList;
using PFSNames::Version;
using PFSNames::VersionKind;
using Rope::ROPE;

struct ComponentResult {
  Component component;
  INT next;
};
struct VersionResult {
  Version version;
  INT next;
};

struct Syntax {
  // Raised by the parse procedures below; ParseName turns it into PFS::Error
  // invalidNameSyntax with the name followed by invalidText.
  const ZM::Error &syntaxError;
  const char *invalidText;
  // Characters besides "!" that end a component.
  const char *componentEnds;
  BOOL allowNext;
  // The structure of a non-empty name: its separators, the absolute and the
  // directory marks.  Raises syntaxError; the result carries no hint yet.
  PATH (*parse)(const Syntax &syntax, ROPE text);
  // The text of a name that carries no hint of this syntax.
  ROPE (*unparse)(PATH name);
};

// The hint's text when the name was parsed in this syntax, else
// syntax.unparse; the empty rope for NIL.
ROPE UnparseName(const Syntax &syntax, PATH name);
// The component's text and its version.
ROPE UnparseComponent(const Component &component);
// "!" and the number, "!L", "!H", "!*"; empty for none and next.
ROPE UnparseVersion(Version version);

// NIL for NIL and the empty rope; a syntax error is PFS::Error
// invalidNameSyntax.  The result remembers the text as its unparsing hint.
PATH ParseName(const Syntax &syntax, ROPE text);
ComponentResult ParseComponent(const Syntax &syntax, ROPE text, INT start);
// The version beginning at start (a "!" or the end of the rope).  A number
// beyond 32 bits raises Convert::Error overflow.
VersionResult ParseVersion(const Syntax &syntax, ROPE text, INT start);
// The next token of a stream whose only separators are NUL, TAB and SPACE,
// parsed; IO::EndOfStream when no token is left.
PATH ParseNameFromStream(const Syntax &syntax, IO::STREAM stream);

}  // namespace PFSNameSyntax
