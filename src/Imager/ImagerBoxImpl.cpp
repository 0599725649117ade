// The install and run steps of ImagerBox; the rectangle conversions are inline in its header.

#include "ImagerBox.h"
#include "ImagerModule.h"

namespace {
ZM::ModuleFrame frame;
}

void ZM_install_ImagerBoxImpl() { ImagerModule::Declare("ImagerBoxImpl", &frame, nullptr, {"ImagerBox"}); }
void ZM_run_ImagerBoxImpl() { ZM_Start(&frame); }
