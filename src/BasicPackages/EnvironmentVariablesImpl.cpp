/*
 * Looks a variable up through ZM_getenv, converting the rope name to a host string first and the
 * answer back to a rope afterwards.
 */
#include "EnvironmentVariables.h"

#include <cstring>

#include "BasicSupport.h"
#include "ZMEnviron.h"
#include "ZMDeclare.h"

namespace EnvironmentVariables {

ROPE Get(ROPE name) {
  const char *v = ZM_getenv(BasicSupport::HostString(name));
  return BasicSupport::RopeFromHostString(v);
}

}  // namespace EnvironmentVariables

void ZM_install_EnvironmentVariablesImpl() {
  ZM::DeclareProgram("EnvironmentVariablesImpl", {"EnvironmentVariables"});
}
void ZM_run_EnvironmentVariablesImpl() {}
