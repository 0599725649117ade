// The message output and the end of the world, from the process runtime.
#include "BootSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PreDebug.h"
#include "Process.h"

namespace BootSupport {

ATOM MakeAtom(const char *chars, size_t n) {
  Rope::TEXT *t = Rope::NewText(INT(n));
  if (n > 0) std::memcpy(t->text, chars, n);
  return Atom::MakeAtom(Rope::AsRope(t));
}

void DebugPutChar(char c) { ZM_DebugPutChar(c); }

void ExitWorld(INT code) { ZM_ExitWorld(code); }

}  // namespace BootSupport
