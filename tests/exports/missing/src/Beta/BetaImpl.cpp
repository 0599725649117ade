// Exports an interface that the package does not have (no namespace, no header).
#include "Beta.h"
#include "ZMDeclare.h"

namespace {
int Helper() { return 1; }
}  // namespace
int Beta::F() { return Helper(); }

void ZM_install_BetaImpl() { ZM::DeclareProgram("BetaImpl", {"Beta", "BetaGhost"}); }
