// The packages the level 1 fuzz targets start (no thread world), then the
// interpreter's modules that they use (their run steps are lazy or need more
// than the targets have), the CCITT decoder with its level 1 filter, and the
// report of an uncaught error.
#include "FuzzUncaught.h"
#include "IOPackage.h"
#include "ProcessProps.h"
#include "CCITTFaxTables.h"
#include "PixelArrayCCITTG4Private.h"
#include "ZM_TestPackages.h"

extern "C" void ZM_install_PSVMImpl();
extern "C" void ZM_install_PSLanguageAImpl();
extern "C" void ZM_install_PSLanguageBImpl();
extern "C" void ZM_install_PSScannerImpl();
extern "C" void ZM_install_PSPlusImpl();
extern "C" void ZM_install_PSExecImpl();
extern "C" void ZM_install_PSLanguageCImpl();
extern "C" void ZM_install_PSLanguagePrimitivesAImpl();
extern "C" void ZM_install_DSCScannerImpl();
extern "C" void ZM_install_G4FilterImpl();
extern "C" void ZM_run_G4FilterImpl();

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IOPackage),
                 ZM_TestPackage{"ProcessPropsImpl", &ZM_install_ProcessPropsImpl, &ZM_run_ProcessPropsImpl},
                 ZM_TestPackage{"PSVMImpl", &ZM_install_PSVMImpl, nullptr},
                 ZM_TestPackage{"PSLanguageAImpl", &ZM_install_PSLanguageAImpl, nullptr},
                 ZM_TestPackage{"PSLanguageBImpl", &ZM_install_PSLanguageBImpl, nullptr},
                 ZM_TestPackage{"PSScannerImpl", &ZM_install_PSScannerImpl, nullptr},
                 ZM_TestPackage{"PSPlusImpl", &ZM_install_PSPlusImpl, nullptr},
                 ZM_TestPackage{"PSExecImpl", &ZM_install_PSExecImpl, nullptr},
                 ZM_TestPackage{"PSLanguageCImpl", &ZM_install_PSLanguageCImpl, nullptr},
                 ZM_TestPackage{"PSLanguagePrimitivesAImpl", &ZM_install_PSLanguagePrimitivesAImpl, nullptr},
                 ZM_TestPackage{"DSCScannerImpl", &ZM_install_DSCScannerImpl, nullptr},
                 ZM_TestPackage{"CCITTFaxTablesImpl", &ZM_install_CCITTFaxTablesImpl, &ZM_run_CCITTFaxTablesImpl},
                 ZM_TestPackage{"PixelArrayCCITTG4Impl", &ZM_install_PixelArrayCCITTG4Impl, &ZM_run_PixelArrayCCITTG4Impl},
                 ZM_TestPackage{"G4FilterImpl", &ZM_install_G4FilterImpl, &ZM_run_G4FilterImpl},
                 ZM_TestPackage{"FuzzUncaught", nullptr, &FuzzUncaught::Start});
