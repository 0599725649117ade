// The packages the main program's tests start: the main program's own modules
// and what they build on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RastelleMain));
