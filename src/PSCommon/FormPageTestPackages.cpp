// The packages the form page tests start: the form page files and what they
// build on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(FormPageImpl));
