// The packages the registry tests start: the colour registry and what it
// builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ColorRegistryImpl));
