// The packages the fast one-bit bitmap tests start: the fast bitmap module,
// which the client run starts after the Imager package, and what it builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerFastBits1Impl));
