// Environment lookup over the environment taken at start, and the processor
// identity.
#include <cstring>

#include "HostSupport.h"
#include "ZMEnviron.h"
#include "ZMDeclare.h"

extern char **environ;

char **ZM_environ;

const char *ZM_findenv(const char *name, INT *index) {
  if (!name || !ZM_environ) return nullptr;
  size_t n = 0;
  while (name[n] && name[n] != '=') n++;
  for (INT i = 0; ZM_environ[i]; i++) {
    const char *e = ZM_environ[i];
    if (std::strncmp(e, name, n) == 0 && e[n] == '=') {
      if (index) *index = i;
      return e + n + 1;
    }
  }
  return nullptr;
}

const char *ZM_getenv(const char *name) { return ZM_findenv(name, nullptr); }
INT ZM_setenv(const char *, const char *, INT) { return 0; }
void ZM_unsetenv(const char *) {}

void ZM_install_MorvaPreBasicsOther() {
  ZM::DeclareProgram("MorvaPreBasicsOther", {"ZMEnviron"});
  ZM::DeclareProgram("ProcessorFaceImpl", {"ProcessorFace"});
}
void ZM_run_MorvaPreBasicsOther() { ZM_environ = environ; }

namespace {
const char *const kTypeNames[] = {"sun3", "sun4", "rs6000", "decstation"};
}

namespace ProcessorFace {
ProcessorFace_Identifier processorID;
INT GetProcessorType() { return 1; }
const char *GetProcessorTypeName(INT type) {
  return type >= 0 && type <= 3 ? kTypeNames[type] : "unknown";
}
INT ProcessorTypeFromName(const char *name) {
  for (INT t = 0; name && t <= 3; t++)
    if (std::strcmp(name, kTypeNames[t]) == 0) return t;
  return -1;
}
INT LastProcessorType() { return 3; }
}  // namespace ProcessorFace

INT ZM_GetProcessorType() { return 1; }

void ZM_run_ProcessorFaceImpl() { ZM_getquernhostid(ProcessorFace::processorID.bytes); }
