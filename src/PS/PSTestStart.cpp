// The packages the level 1 tests and psrun start: what the interpreter builds
// on, then its modules and the null graphics class (the package that
// installs them comes later).
#include "PSInterpreter.h"
#include "ZM_TestPackages.h"

extern "C" void ZM_install_PSLanguageAImpl();
extern "C" void ZM_run_PSLanguageAImpl();
extern "C" void ZM_install_PSVMImpl();
extern "C" void ZM_run_PSVMImpl();
extern "C" void ZM_install_PSLanguageBImpl();
extern "C" void ZM_run_PSLanguageBImpl();
extern "C" void ZM_install_PSPlusImpl();
extern "C" void ZM_run_PSPlusImpl();
extern "C" void ZM_install_PSScannerImpl();
extern "C" void ZM_install_PSLanguageCImpl();
extern "C" void ZM_run_PSLanguageCImpl();
extern "C" void ZM_install_PSExecImpl();
extern "C" void ZM_run_PSExecImpl();
extern "C" void ZM_install_PSLanguagePrimitivesAImpl();
extern "C" void ZM_run_PSLanguagePrimitivesAImpl();
extern "C" void ZM_install_PSDebugCommands();
extern "C" void ZM_run_PSDebugCommands();
extern "C" void ZM_run_PSScannerImpl();
extern "C" void ZM_install_G4FilterImpl();
extern "C" void ZM_run_G4FilterImpl();
extern "C" void ZM_install_DSCScannerImpl();
extern "C" void ZM_run_DSCScannerImpl();
extern "C" void ZM_install_PSSlickImpl();
extern "C" void ZM_run_PSSlickImpl();
extern "C" void ZM_install_PSGraphicsImpl();
extern "C" void ZM_run_PSGraphicsImpl();
extern "C" void ZM_install_PSGraphicsPrivateImpl();
extern "C" void ZM_run_PSGraphicsPrivateImpl();
extern "C" void ZM_install_PSGraphicsPrimitivesImpl();
extern "C" void ZM_run_PSGraphicsPrimitivesImpl();
extern "C" void ZM_install_PSGraphicsColorPrimitivesImpl();
extern "C" void ZM_run_PSGraphicsColorPrimitivesImpl();
extern "C" void ZM_install_PSGraphicsNullImpl();
extern "C" void ZM_run_PSGraphicsNullImpl();

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerPackage), ZM_TEST_PACKAGE(PixelArrayCCITTG4Impl), ZM_TEST_PACKAGE(CommanderPackage),
                 ZM_TestPackage{"PSVMImpl", &ZM_install_PSVMImpl, &ZM_run_PSVMImpl},
                 ZM_TestPackage{"PSLanguageAImpl", &ZM_install_PSLanguageAImpl, &ZM_run_PSLanguageAImpl},
                 ZM_TestPackage{"PSLanguageBImpl", &ZM_install_PSLanguageBImpl, &ZM_run_PSLanguageBImpl},
                 ZM_TestPackage{"PSScannerImpl", &ZM_install_PSScannerImpl, &ZM_run_PSScannerImpl},
                 ZM_TestPackage{"PSSlickImpl", &ZM_install_PSSlickImpl, &ZM_run_PSSlickImpl},
                 ZM_TestPackage{"PSPlusImpl", &ZM_install_PSPlusImpl, &ZM_run_PSPlusImpl},
                 ZM_TestPackage{"DSCScannerImpl", &ZM_install_DSCScannerImpl, &ZM_run_DSCScannerImpl},
                 ZM_TestPackage{"PSExecImpl", &ZM_install_PSExecImpl, &ZM_run_PSExecImpl},
                 ZM_TestPackage{"PSLanguageCImpl", &ZM_install_PSLanguageCImpl, &ZM_run_PSLanguageCImpl},
                 ZM_TestPackage{"PSLanguagePrimitivesAImpl", &ZM_install_PSLanguagePrimitivesAImpl,
                                &ZM_run_PSLanguagePrimitivesAImpl},
                 ZM_TestPackage{"PSGraphicsImpl", &ZM_install_PSGraphicsImpl, &ZM_run_PSGraphicsImpl},
                 ZM_TestPackage{"PSGraphicsPrivateImpl", &ZM_install_PSGraphicsPrivateImpl,
                                &ZM_run_PSGraphicsPrivateImpl},
                 ZM_TestPackage{"PSGraphicsPrimitivesImpl", &ZM_install_PSGraphicsPrimitivesImpl,
                                &ZM_run_PSGraphicsPrimitivesImpl},
                 ZM_TestPackage{"PSGraphicsColorPrimitivesImpl", &ZM_install_PSGraphicsColorPrimitivesImpl,
                                &ZM_run_PSGraphicsColorPrimitivesImpl},
                 ZM_TestPackage{"PSGraphicsNullImpl", &ZM_install_PSGraphicsNullImpl, &ZM_run_PSGraphicsNullImpl},
                 ZM_TestPackage{"PSDebugCommands", &ZM_install_PSDebugCommands, &ZM_run_PSDebugCommands},
                 ZM_TestPackage{"G4FilterImpl", &ZM_install_G4FilterImpl, &ZM_run_G4FilterImpl});
