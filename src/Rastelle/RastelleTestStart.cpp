// The packages the main program's tests start, in the package order: what
// the shell and the Imager use, the shell, the Imager, the decomposer
// registry, the level 2 interpreter, and the main program's own modules.
#include "Arpa.h"
#include "AtomPackage.h"
#include "BasicPackages.h"
#include "BasicTimePackage.h"
#include "CardTab.h"
#include "CommanderPackage.h"
#include "DecomposerRegistry.h"
#include "Feedback.h"
#include "Finalize.h"
#include "FinalizeOps.h"
#include "IOPackage.h"
#include "ImagerPackage.h"
#include "PFSPackage.h"
#include "PXIO.h"
#include "PS2Package.h"
#include "ProcessProps.h"
#include "RastelleMain.h"
#include "RastelleUtils.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "TestRasterContext.h"
#include "SystemVersion.h"
#include "UXStrings.h"
#include "VMPackage.h"
#include "ZMEnviron.h"
#include "ImagerContone.h"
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
                 ZM_TEST_PACKAGE(DecomposerRegistryImpl), ZM_TEST_PACKAGE(PS2Package), ZM_TEST_PACKAGE(TestRasterContextImpl),
                 ZM_TEST_PACKAGE(TestRasterContextDefaultImpl), ZM_TEST_PACKAGE(RastelleUtilsImpl),
                 ZM_TEST_PACKAGE(RastelleMain), ZM_TEST_PACKAGE(ImagerContoneImpl));
