// Host strings: NUL-terminated byte strings in the collected heap (fresh, or
// borrowed from a small pool of scratch strings) made from ropes and REF
// TEXTs, and ropes made from host strings.
#pragma once

#include "Morva.h"
#include "Rope.h"

namespace UXStrings {

using CString = char *;

struct ScratchInUseArgs {
  INT code;
};
// A released scratch string was written after its release.
inline ZM::ErrorOf<ScratchInUseArgs> ScratchInUse{"UXStrings.ScratchInUse"};

// ref is a ROPE, a REF TEXT or NIL; anything else raises UnnamedError.
CString Create(REF ref);
// Room for n characters and the NUL (cleared).
CString CreateSpace(INT n);
// NIL for NIL or an empty string; at most maxLen characters.
ROPE ToRope(const char *cString, INT maxLen = Rope::MaxLen);
// The text's characters themselves: no copy and no NUL added.
CString ViewRefText(Rope::REFTEXT text);
CString CreateScratch(REF ref);
CString ObtainScratch(INT n);
// Strings not from the pool are ignored.
void ReleaseScratch(CString s);
// dst must have room for the characters and the NUL.
void CopyRefToString(REF ref, CString dst);

struct Counters {
  INT obtains, tooLarge, takeovers;
};
Counters GetCounters();

}  // namespace UXStrings

extern "C" void ZM_install_UXStringsImpl();
extern "C" void ZM_run_UXStringsImpl();
