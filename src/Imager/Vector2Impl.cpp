// The install and run steps of Vector2; the vector operations are inline in its header.

#include "Vector2.h"
#include "ZMDeclare.h"

void ZM_install_Vector2Impl() { ZM::DeclareProgram("Vector2Impl", {"Vector2"}); }
void ZM_run_Vector2Impl() {}
