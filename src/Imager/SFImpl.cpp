// The install and run steps of SF; the device vector and box operations are inline in its header.

#include "SF.h"
#include "ImagerModule.h"

namespace {
ZM::ModuleFrame frame;
}

void ZM_install_SFImpl() { ImagerModule::Declare("SFImpl", &frame, nullptr, {"SF"}); }
void ZM_run_SFImpl() { ZM_Start(&frame); }
