// The Interpress decomposer (module IPRegisterImpl): recognises a master by
// its header, reads it once into an interpreter master with the job's
// external printing instructions, keeps clean masters in a small cache by
// file identity so that a master printed again is not read again, and draws
// one page per page request, plainly (copy 0) or under the instructions of
// a copy.  Every report goes to the job's feedback procedure.
#pragma once

#include "DecomposerRegistry.h"
#include "InterpressInterpreter.h"
#include "Rope.h"

namespace IPRegister {

// A translation of a master's text before it is read (NIL: none).
using Translation = ROPE (*)(ROPE master, DecomposerRegistry::DecomposerInstance instance);
void SetRegisteredTranslation(Translation proc);
Translation GetRegisteredTranslation();
ROPE ApplyRegisteredTranslations(ROPE master, DecomposerRegistry::DecomposerInstance instance);

// The cache holds at most this many masters, the least recently entered
// leaving first.
constexpr INT kCacheSize = 8;
// The masters the cache holds now (tests).
INT CachedMasters();

// The master an opened Interpress job reads (NIL for another instance or
// after close).
InterpressInterpreter::Master MasterOf(DecomposerRegistry::DecomposerInstance instance);

// The score of a document's first bytes: 0.95 for the header
// "Interpress/Zenth/... " (any case) with the token `{` after it within the
// first 26 bytes, else 0.0.
REAL ScoreHeader(const unsigned char *bytes, INT n);

}  // namespace IPRegister

extern "C" void ZM_install_IPRegisterImpl();
extern "C" void ZM_run_IPRegisterImpl();
