// File streams and the per-thread standard streams.
#include "KRT_EmuData.h"

void KRT_EmuAstdlib_AtexitCleanup();

void KRT_EmuStdio_InstallHooks() { KRT_EmuData_atexitCleanup = KRT_EmuAstdlib_AtexitCleanup; }
