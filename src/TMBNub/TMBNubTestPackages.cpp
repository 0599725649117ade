// The packages the TMB tests start: the TMB nub and what it builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(TMBNub));
