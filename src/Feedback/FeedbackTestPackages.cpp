// The packages the feedback tests start: the feedback package and what it
// builds on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(FeedbackPackage));
