// PATH: the parsed form of a file name (interface PFSNames).
//
// A PATH is an immutable value on the collected heap; NIL is a valid PATH and
// stands for the empty name everywhere.  Every operation returns a new PATH
// (or one of its arguments) and never alters its arguments; only Parent (which
// caches the parent it computed) and SetUnparsingHint change a path in place.
//
// A component is a piece [start, start+length) of a base rope plus a version;
// parsers make components that point into the text they parsed, so a parsed
// name shares its characters with that text.
#pragma once

#include "Morva.h"
#include "Rope.h"

namespace PFSNames {

using Rope::ROPE;

enum class VersionKind : CARD { numeric = 0, none = 1, lowest = 2, highest = 3, next = 4, all = 5 };

struct Version {
  VersionKind kind = VersionKind::none;
  CARD number = 0;  // meaningful only for kind numeric
};

struct Component {
  ROPE base = nullptr;
  INT start = 0;
  INT length = 0;
  Version version;
};

// The directory components: a count, then the components, first to last.
struct ComponentSequence {
  INT count;
  Component c[1];  // count entries (allocated to size)
  static constexpr const char *kTypeString = "PFSNames.ComponentSequence";
};

struct PrivatePathObject;
using PATH = PrivatePathObject *;

struct PrivatePathObject {
  ComponentSequence *directoryComponents;  // NIL when fewer than two components
  Component shortName;                     // the last component
  BOOL absolute;
  BOOL directory;
  REF unparsingHint;  // the parsed text, in a syntax-private wrapper
  PATH parent;        // cached parent directory, or NIL
  static constexpr const char *kTypeString = "PFSNames.PrivatePathObject";
};

enum class Comparison : uint8_t { less = 0, equal = 1, greater = 2, incomparable = 3 };

// A list of components for ConstructName (collected cells).
struct ComponentList {
  Component first;
  ComponentList *rest;
  static constexpr const char *kTypeString = "PFSNames.ComponentList";
};
ComponentList *Cons(const Component &c, ComponentList *rest);

// Raised by Parent for the empty relative name.
inline ZM::Error Error{"PFSNames.Error"};

// The shared empty name: no components, relative, not a directory.
PATH EmptyPath();

PATH NarrowPath(REF ref);
BOOL IsPath(REF ref);
PATH ConstructName(ComponentList *components, BOOL absolute = false, BOOL directory = false,
                   BOOL reverse = false, REF unparsingHint = nullptr);
PATH ExpandName(PATH name, PATH wDir);
INT ComponentCount(PATH name);
Comparison Compare(PATH a, PATH b, BOOL case_ = true);
PATH SubName(PATH name, INT start = 0, INT count = Rope::MaxLen, BOOL absolute = false,
             BOOL directory = false);
Component ShortName(PATH name);
ROPE ShortNameRope(PATH name);
PATH Cat(PATH a, PATH b);
Component Fetch(PATH name, INT index);
struct PrefixResult {
  BOOL isa;
  PATH suffix;
};
PrefixResult IsAPrefix(PATH prefix, PATH name);
BOOL IsADirectory(PATH name);
BOOL IsAbsolute(PATH name);
PATH EnsureDirectory(PATH name);
PATH EnsureAbsolute(PATH name);
PATH StripVersionNumber(PATH name);
PATH SetVersionNumber(PATH name, Version version);
PATH ReplaceShortName(PATH name, Component component);
PATH ReplaceComponent(PATH name, INT index, Component component);
BOOL InASubdirectory(PATH prefix, PATH name);
PATH FirstSubdirectory(PATH prefix, PATH name);
PATH Directory(PATH name);
PATH Parent(PATH name);
Component ConstructComponent(ROPE base, INT start, INT length, Version version = {});
ROPE VersionToRope(Version version);
PATH Replace(PATH name, INT start, INT length, PATH with);
using ComponentProc = void (*)(const Component &component, REF clientData);
using SeparatorProc = void (*)(BOOL present, REF clientData);
void Map(PATH name, ComponentProc componentProc, SeparatorProc separatorProc, REF clientData);
Comparison CompareComponents(const Component &a, const Component &b, BOOL case_ = true);
Comparison CompareVersions(Version a, Version b);
// Both take a non-NIL PATH.
REF GetUnparsingHint(PATH name);
REF SetUnparsingHint(PATH name, REF hint);

// Host convenience: the text of a component without its version.
ROPE ComponentRope(const Component &c);

}  // namespace PFSNames

using PFSNames::PATH;
