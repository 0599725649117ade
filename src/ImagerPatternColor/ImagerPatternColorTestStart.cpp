// The packages the interposer's tests start: the interposer and the Imager
// below it.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerPatternColorImpl));
