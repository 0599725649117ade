// The packages the file-system tests start: the file-system package, its
// prefix map and what they build on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PFSPrefixMapInit));
