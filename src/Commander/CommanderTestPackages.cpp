// The packages the shell's tests start: the shell's package and what it builds
// on (the basic packages with the registry, the greeting, feedback).
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(CommanderPackage));
