// The install and run steps of SF; the device vector and box operations are inline in its header.

#include "SF.h"
#include "ZMDeclare.h"

void ZM_install_SFImpl() { ZM::DeclareProgram("SFImpl", {"SF"}); }
void ZM_run_SFImpl() {}
