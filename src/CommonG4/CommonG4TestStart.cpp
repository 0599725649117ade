// The packages the CCITT tests start: the CCITT modules and what they build on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PixelArrayCCITTG4Impl));
