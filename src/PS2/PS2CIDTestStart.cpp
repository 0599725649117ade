// The packages the CID tests start: the interpreter with its CID-keyed
// fonts unit, and what they build on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PS2CIDParserImpl));
