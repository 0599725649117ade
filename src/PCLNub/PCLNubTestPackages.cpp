// The packages the PCL nub's stream tests start: the descriptor streams and
// what they build on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(StreamFromPosixFDImpl));
