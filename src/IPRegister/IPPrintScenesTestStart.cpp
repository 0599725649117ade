// The print command's tests of Interpress masters: the Interpress decomposer
// and the main program's modules.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IPRegisterImpl), ZM_TEST_PACKAGE(RastelleMain));
