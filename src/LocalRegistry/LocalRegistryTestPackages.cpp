#include "ZM_TestPackages.h"
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(FeedbackPackage), ZM_TEST_PACKAGE(LocalRegistryAgentImpl));
