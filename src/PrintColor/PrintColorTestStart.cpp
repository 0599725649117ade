// The packages the print colour tests start: the print colour package and
// what it builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PrintColorPackage));
