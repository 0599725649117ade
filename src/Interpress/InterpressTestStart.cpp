// The packages the Interpress tests start: the Interpress package and what it
// builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(InterpressPackage));
