// The packages the CID fuzz target starts: the CID package and what it
// builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(CIDParserImpl));
