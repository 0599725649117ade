// The packages the saved-form tests start: the TIFF header writer, the
// saved-form decomposers and what they build on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(SimpleTiffWriterImpl), ZM_TEST_PACKAGE(SaveFormRegister));
