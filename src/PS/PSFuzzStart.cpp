// The packages the level 1 fuzz target starts (no thread world), then the
// interpreter's modules that it uses (their run steps are lazy or need more
// than the target has).
#include "IOPackage.h"
#include "ProcessProps.h"
#include "ZM_TestPackages.h"

extern "C" void ZM_install_PSVMImpl();
extern "C" void ZM_install_PSLanguageAImpl();
extern "C" void ZM_install_PSLanguageBImpl();
extern "C" void ZM_install_PSScannerImpl();

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IOPackage),
                 ZM_TestPackage{"ProcessPropsImpl", &ZM_install_ProcessPropsImpl, &ZM_run_ProcessPropsImpl},
                 ZM_TestPackage{"PSVMImpl", &ZM_install_PSVMImpl, nullptr},
                 ZM_TestPackage{"PSLanguageAImpl", &ZM_install_PSLanguageAImpl, nullptr},
                 ZM_TestPackage{"PSLanguageBImpl", &ZM_install_PSLanguageBImpl, nullptr},
                 ZM_TestPackage{"PSScannerImpl", &ZM_install_PSScannerImpl, nullptr});
