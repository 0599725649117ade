// The packages the decomposer registry's tests start: the registry (after page
// orientation) and what it builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(DecomposerRegistryImpl));
