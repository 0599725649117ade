// The service web registry: the network services this process offers, as
// links on an HTML page in the user's home directory.  Each process writes
// its own part file ($HOME/.morva/web/.parts/A.B.C.D.pNNNNN); a cleanup
// process rebuilds index.html from every part file (and the header,
// preamble and postamble files there), deleting the part files of this
// host's processes that have ended.
//
// Without an address of its own (no route out) or without HOME the
// registry writes and deletes nothing: part files are named after this
// host's address, and only those naming it are ever deleted.
#pragma once

#include "Arpa.h"
#include "Atom.h"
#include "List.h"
#include "Morva.h"
#include "Rope.h"

namespace WebRegistry {

// A REF to a ROPE holding one HTML line.
struct RegistrationRep {
  ROPE line;
  static constexpr const char *kTypeString = "WebRegistry.RegistrationRep";
};
using Registration = RegistrationRep *;

Registration RegisterURL(ROPE url, ROPE text, ROPE trailer);
// "kind://address:port/path".
Registration RegisterService(Atom::ATOM kind, ROPE port, ROPE path, ROPE text, ROPE trailer);
void Unregister(Registration registration);
// Both return once the part file and the index page are rewritten.
void UnregisterAll();
void Synchronize();
List::LIST GetServices();

// Settings: the host address used in names and URLs (0: none; at start
// Arpa::MyAddress), and the home directory in place of $HOME (NIL: none).
void SetHostAddress(Arpa::Address address);
void SetHomeDirectory(ROPE home);
// The text escapes.
ROPE EscURL(ROPE url);
ROPE EscText(ROPE text);

}  // namespace WebRegistry

extern "C" void ZM_install_WebRegistryImpl();
extern "C" void ZM_run_WebRegistryImpl();
