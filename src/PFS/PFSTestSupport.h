// Helpers of the file-name tests: names from C strings, a structural
// description of a PATH, and catching PFS::Error.
#pragma once

#include <string>

#include "PFSCanonicalNames.h"
#include "PFSError.h"
#include "PFSMFSNames.h"
#include "PFSNameFormats.h"
#include "PFSNames.h"

namespace PFSTest {

// Turns names, versions and raised errors into plain strings and records that tests can compare
// with EXPECT_EQ. Describe builds its text from Str and VersionText, and CatchPFSError runs a body
// and hands back what it raised as a Failure.
inline Rope::ROPE R(const char *s) { return Rope::FromCString(s); }

inline std::string Str(Rope::ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

inline std::string VersionText(PFSNames::Version v) {
  using K = PFSNames::VersionKind;
  switch (v.kind) {
    case K::numeric: return "!" + std::to_string(v.number);
    case K::none: return "";
    case K::lowest: return "!L";
    case K::highest: return "!H";
    case K::next: return "!N";
    case K::all: return "!*";
  }
  // Reached only by a kind outside those listed, since each case returns.
  return "?";
}

// "A" or "R", "D" or "F", then the components in brackets, e.g. "AD[|a|b!3]".
inline std::string Describe(PATH p) {
  std::string s = PFSNames::IsAbsolute(p) ? "A" : "R";
  s += PFSNames::IsADirectory(p) ? "D[" : "F[";
  for (INT i = 0; i < PFSNames::ComponentCount(p); i++) {
    PFSNames::Component c = PFSNames::Fetch(p, i);
    if (i > 0) s += "|";
    s += Str(PFSNames::ComponentRope(c)) + VersionText(c.version);
  }
  return s + "]";
}

inline PATH Slash(const char *s) { return PFSCanonicalNames::ParseName(R(s)); }
inline PATH Bracket(const char *s) { return PFSMFSNames::ParseName(R(s)); }

// When raised is false the other fields hold only their defaults, so an empty code means that no
// PFS::Error came.
struct Failure {
  bool raised = false;
  PFS::ErrorGroup group{};
  std::string code, explanation;
  REF info = nullptr;
};

template <class Body>
Failure CatchPFSError(Body &&body) {
  Failure f;
  ZM::Catch([&] { body(); return 0; },
             [&](const ZM::Raised &r) {
               // ArgsOf gives null for any other error, which is then rejected and passes on to an
               // outer handler.
               if (const PFS::ErrorDesc *d = r.ArgsOf(PFS::Error)) {
                 f.raised = true;
                 f.group = d->group;
                 f.code = Str(Atom::GetPName(d->code));
                 f.explanation = Str(d->explanation);
                 f.info = d->info;
                 // The fields are copied first; this then ends the body where it raised, and its
                 // remaining statements do not run.
                 return ZM::UnwindWith(1);
               }
               return ZM::Reject();
             });
  return f;
}

}  // namespace PFSTest
