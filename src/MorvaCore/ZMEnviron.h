// The runtime's view of the process environment, and the processor identity.
#pragma once

#include <cstddef>

#include "MorvaTypes.h"

// The host environment (NAME=value strings), taken by ZM_run_MorvaPreBasicsOther;
// nullptr until then.
extern char **ZM_environ;

// The name ends at its first "=" or at its end; the first entry that begins
// with exactly those characters and "=" matches: its index is stored and the
// value (after the "=") returned.  nullptr when none matches.
const char *ZM_findenv(const char *name, INT *index);
const char *ZM_getenv(const char *name);
// The runtime's environment is read-only: these change nothing.
INT ZM_setenv(const char *name, const char *value, INT overwrite);
void ZM_unsetenv(const char *name);

extern "C" void ZM_install_MorvaPreBasicsOther();
extern "C" void ZM_run_MorvaPreBasicsOther();

// Processor identity: a fixed identifier and the processor type names.
struct ProcessorFace_Identifier {
  uint8_t bytes[8];  // the first six are the host identifier
};
namespace ProcessorFace {
extern ProcessorFace_Identifier processorID;
INT GetProcessorType();  // 1
// 0 "sun3", 1 "sun4", 2 "rs6000", 3 "decstation", any other "unknown".
const char *GetProcessorTypeName(INT type);
// The type of a name, or -1.
INT ProcessorTypeFromName(const char *name);
INT LastProcessorType();  // 3
}  // namespace ProcessorFace
INT ZM_GetProcessorType();
extern "C" void ZM_run_ProcessorFaceImpl();
