// The packages ps2run starts: DCTDecode and everything below it, the
// PostScript packages included.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PS2DCTFilterImpl), ZM_TEST_PACKAGE(ImagerContoneImpl));
