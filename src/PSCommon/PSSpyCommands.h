// The shell commands that turn an interpreter's spies on and off, one set
// for both levels: PREFIX "DebugToken", "DebugError", "DebugWarn" and
// "DebugDecryption" set the spy of that name to the command's output, and
// PREFIX "DebugNone" turns them all off.  The level hands in how its spies
// are set, a struct S of static procedures taking the stream (nil: off):
//   S::Token(s), S::Error(s), S::Warn(s), S::Decryption(s)
#pragma once

#include "Atom.h"
#include "Commander.h"
#include "IO.h"
#include "Rope.h"

namespace PSSpyCommands {

template <class S>
Commander::CommandResult SpyCommand(Commander::CommanderHandle cmd) {
  ROPE which = Atom::GetPName(static_cast<ATOM>(cmd->procData->clientData));
  auto is = [&](const char *a) { return Rope::Equal(which, Rope::FromCString(a), true); };
  IO::STREAM out = cmd->out;
  if (is("Token")) {
    S::Token(out);
  } else if (is("Error")) {
    S::Error(out);
  } else if (is("Warn")) {
    S::Warn(out);
  } else if (is("Decryption")) {
    S::Decryption(out);
  } else if (is("None")) {
    S::Token(nullptr);
    S::Error(nullptr);
    S::Warn(nullptr);
    S::Decryption(nullptr);
  }
  return {};
}

// Registers the five commands; prefix is also the name in their help texts
// ("sets PS2 token spy").
template <class S>
void Register(const char *prefix) {
  const char *const kCommands[5][3] = {
      {"DebugToken", "sets %g token spy", "Token"},
      {"DebugError", "sets %g error spy", "Error"},
      {"DebugWarn", "sets %g warning spy", "Warn"},
      {"DebugDecryption", "sets %g decryption spy", "Decryption"},
      {"DebugNone", "clears %g spy streams", "None"},
  };
  ROPE p = Rope::FromCString(prefix);
  for (const auto &c : kCommands)
    Commander::Register(Rope::Concat(p, Rope::FromCString(c[0])), ZM::ProcOf<&SpyCommand<S>>(),
                        IO::PutFR1(Rope::FromCString(c[1]), IO::rope(p)), Atom::MakeAtom(Rope::FromCString(c[2])),
                        true);
}

}  // namespace PSSpyCommands
