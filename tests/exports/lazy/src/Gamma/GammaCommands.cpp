// A lazy program exports nothing, yet this module defines Gamma.
#include "Gamma.h"
#include "ZMMonitor.h"

namespace Gamma {
int F() { return 1; }
}  // namespace Gamma

namespace {
void Start() {}
}  // namespace

ZM_LAZY_PROGRAM(GammaCommands, &Start)
