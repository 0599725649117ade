// Defines both interfaces, declares only one: AlphaExtras is defined and exported nowhere.
#include "Alpha.h"
#include "ZMDeclare.h"

namespace Alpha {
int F() { return 1; }
}  // namespace Alpha
int AlphaExtras::G() { return 2; }

void ZM_install_AlphaImpl() { ZM::DeclareProgram("AlphaImpl", {"Alpha"}); }
