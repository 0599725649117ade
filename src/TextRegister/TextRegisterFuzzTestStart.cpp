// The packages the text decomposer's fuzz target starts, in the package
// order: what the shell and the Imager use, the shell, the Imager, page
// orientation, the registry and the text decomposer.
#include "Arpa.h"
#include "AtomPackage.h"
#include "BasicPackages.h"
#include "BasicTimePackage.h"
#include "CardTab.h"
#include "CommanderPackage.h"
#include "DecomposerPageOrientation.h"
#include "DecomposerRegistry.h"
#include "SimpleTextRegister.h"
#include "Feedback.h"
#include "Finalize.h"
#include "FinalizeOps.h"
#include "IOPackage.h"
#include "ImagerPackage.h"
#include "PFSPackage.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "SystemVersion.h"
#include "UXStrings.h"
#include "VMPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RopePackage), ZM_TEST_PACKAGE(AtomPackage),
                 ZM_TEST_PACKAGE(MorvaPreBasicsOther), ZM_TEST_PACKAGE(RefTabImpl),
                 ZM_TEST_PACKAGE(SymTabImpl), ZM_TEST_PACKAGE(CardTabImpl), ZM_TEST_PACKAGE(UXStringsImpl),
                 ZM_TEST_PACKAGE(BasicTimePackage), ZM_TEST_PACKAGE(ProcessPropsImpl),
                 ZM_TEST_PACKAGE(SysCallsPackage), ZM_TEST_PACKAGE(FinalizeImpl),
                 ZM_TEST_PACKAGE(FinalizeOpsImpl), ZM_TEST_PACKAGE(VMPackage), ZM_TEST_PACKAGE(IOPackage),
                 ZM_TEST_PACKAGE(PXIOImpl), ZM_TEST_PACKAGE(BasicPackages), ZM_TEST_PACKAGE(Greet),
                 ZM_TEST_PACKAGE(ArpaImpl), ZM_TEST_PACKAGE(PFSPackage), ZM_TEST_PACKAGE(PFSPrefixMapInit),
                 ZM_TEST_PACKAGE(CommanderSysPImpl), ZM_TEST_PACKAGE(FeedbackPackage),
                 ZM_TEST_PACKAGE(CommanderPackage), ZM_TEST_PACKAGE(ImagerPackage),
                 ZM_TEST_PACKAGE(DecomposerPageOrientationImpl),
                 ZM_TEST_PACKAGE(DecomposerRegistryImpl), ZM_TEST_PACKAGE(SimpleTextRegister));
