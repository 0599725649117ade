// The packages the DCTDecode tests start: the filter and everything below it.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PS2DCTFilterImpl));
