// The install and run steps of ImagerBox; the rectangle conversions are inline in its header.

#include "ImagerBox.h"
#include "ZMDeclare.h"

void ZM_install_ImagerBoxImpl() { ZM::DeclareProgram("ImagerBoxImpl", {"ImagerBox"}); }
void ZM_run_ImagerBoxImpl() {}
