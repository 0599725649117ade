// The packages the text decomposer's fuzz target starts: the text decomposer
// and what it builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(SimpleTextRegister));
