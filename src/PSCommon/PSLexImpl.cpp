// The lexer's parts that read the process: the control-character setting.

#include "Atom.h"
#include "PSLex.h"
#include "ProcessProps.h"
#include "Rope.h"

namespace PSLex {

Glitch GlitchSetting() {
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("PSGlitches")));
  if (v == nullptr) return Glitch::white;
  if (v == Atom::MakeAtom(Rope::FromCString("Other"))) return Glitch::other;
  if (v == Atom::MakeAtom(Rope::FromCString("Error"))) return Glitch::error;
  return Glitch::white;
}

}  // namespace PSLex
