// The byte coders' package: two modules of plain procedures with nothing to
// start (the LZW record cache is a word under a lock that needs no set-up).
#include "ByteCodersPackage.h"

#include "ZMDeclare.h"

extern "C" void ZM_install_ByteCodersPackage() {
  ZM::DeclareProgram("ByteCodersImpl", {"ByteCoders"});
  ZM::DeclareProgram("ByteCodersLZWImpl", {"ByteCoders"});
}

extern "C" void ZM_run_ByteCodersPackage() {}
