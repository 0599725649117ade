// The packages the Interpress tests start: the Interpress package, what it
// builds on, and the CCITT-4 pixel vectors (the unit after the package).
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IPCCITTG4Stub));
