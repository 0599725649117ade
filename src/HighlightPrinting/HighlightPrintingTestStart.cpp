// The packages the highlight context's tests start: the highlight module and
// what it builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerHighlightContextImpl));
