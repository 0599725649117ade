// The packages the scaler interface's tests start: the scaler and what it
// builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(CGlypharPackage));
