// The packages the interpreter tests start: the PCL nub and what it builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PCLNub));
