// The packages the page-file and page-buffer tests start: the main program's
// utilities and what they build on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RastelleUtilsImpl));
