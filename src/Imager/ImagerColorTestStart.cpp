// The packages the colour tests start: the Imager package and what it builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerPackage));
