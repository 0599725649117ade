// Glyph names and character codes: a built-in table of glyph names for the
// codes of the standard character sets, definitions that extend it, and
// fresh codes (from 0xFE00 on, no code ending in 0xFF) for names it does not
// know.  A code may carry several names; its primary name is the last of its
// list (the first defined, unless that one was only a "funny" name such as
// "a82", which a later proper name replaces as primary).
//
//     ZChar a = CharCodeConvert::ZCharFromName(Atom::MakeAtom(Rope::FromCString("A")));  // 0x41
//     Atom::ATOM n = CharCodeConvert::NameFromZChar(0x7C);                                 // bar
#pragma once

#include "Atom.h"
#include "ImagerTypeface.h"
#include "List.h"

namespace CharCodeConvert {

using ImagerTypeface::ZChar;

// No free code was found for an unknown name.
inline ZM::Error CodesExhausted{"CharCodeConvert.CodesExhausted"};
struct ConflictArgs {
  ZChar code;
  Atom::ATOM name;
};
// The definition conflicts with an existing one (the name belongs to
// another code, or the code or name is unusable).
inline ZM::ErrorOf<ConflictArgs> Conflict{"CharCodeConvert.Conflict"};

// Called once per defined code with the code's names; cannot be stopped.
using EnumerateAction = Rope::ProcRef<void(ZChar code, List::LIST names)>;

}  // namespace CharCodeConvert

// Slots 3 and 7 stand for the two errors: they answer the error raised.
#define ZM_SLOTS_CharCodeConvert(P)                                             \
  P(NameFromZChar, Atom::ATOM(CharCodeConvert::ZChar code))                     \
  P(NamesFromZChar, List::LIST(CharCodeConvert::ZChar code))                    \
  P(ZCharFromName, CharCodeConvert::ZChar(Atom::ATOM name))                     \
  P(CodesExhaustedError, const ZM::Error *())                                   \
  P(Enumerate, void(CharCodeConvert::EnumerateAction action))                   \
  P(Define, void(CharCodeConvert::ZChar code, Atom::ATOM name))                 \
  P(Redefine, void(CharCodeConvert::ZChar code, List::LIST names))              \
  P(ConflictError, const ZM::ErrorOf<CharCodeConvert::ConflictArgs> *())
ZM_INTERFACE(CharCodeConvert, ZM_SLOTS_CharCodeConvert)

void ZM_install_CharCodeConvertImpl();
void ZM_run_CharCodeConvertImpl();
