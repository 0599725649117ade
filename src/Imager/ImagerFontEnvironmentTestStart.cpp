// The packages the font environment tests start: the font environment's own
// unit and what it builds on (the file system, the Imager).
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerFontEnvironmentImpl));
