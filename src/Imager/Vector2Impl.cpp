// The install and run steps of Vector2; the vector operations are inline in its header.

#include "Vector2.h"
#include "ImagerModule.h"

namespace {
ZM::ModuleFrame frame;
}

void ZM_install_Vector2Impl() { ImagerModule::Declare("Vector2Impl", &frame, nullptr, {"Vector2"}); }
void ZM_run_Vector2Impl() { ZM_Start(&frame); }
