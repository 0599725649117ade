// The packages the font environment tests start: the file system with what
// its views use, the Imager package, then the font environment's own unit.
#include "Arpa.h"
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "CardTab.h"
#include "EnvironmentVariables.h"
#include "Finalize.h"
#include "FinalizeOps.h"
#include "IOPackage.h"
#include "ImagerFontEnvironment.h"
#include "ImagerPackage.h"
#include "PFSPackage.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "Random.h"
#include "RefTab.h"
#include "RopeFile.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "UXStrings.h"
#include "VMPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RopePackage), ZM_TEST_PACKAGE(AtomPackage),
                 ZM_TEST_PACKAGE(MorvaPreBasicsOther), ZM_TEST_PACKAGE(RefTabImpl),
                 ZM_TEST_PACKAGE(SymTabImpl), ZM_TEST_PACKAGE(CardTabImpl), ZM_TEST_PACKAGE(RandomImpl),
                 ZM_TEST_PACKAGE(UXStringsImpl), ZM_TEST_PACKAGE(BasicTimePackage),
                 ZM_TEST_PACKAGE(ProcessPropsImpl), ZM_TEST_PACKAGE(SysCallsPackage),
                 ZM_TEST_PACKAGE(FinalizeImpl), ZM_TEST_PACKAGE(FinalizeOpsImpl), ZM_TEST_PACKAGE(VMPackage),
                 ZM_TEST_PACKAGE(IOPackage), ZM_TEST_PACKAGE(PXIOImpl),
                 ZM_TEST_PACKAGE(EnvironmentVariablesImpl), ZM_TEST_PACKAGE(RopeFileImpl),
                 ZM_TEST_PACKAGE(ArpaImpl), ZM_TEST_PACKAGE(PFSPackage), ZM_TEST_PACKAGE(PFSPrefixMapInit),
                 ZM_TEST_PACKAGE(ImagerPackage), ZM_TEST_PACKAGE(ImagerFontEnvironmentImpl));
