// The packages the page-file and page-buffer tests start, in the package
// order: the Imager's, the CCITT coder's and the main program's utilities.
#include "AtomPackage.h"
#include "BasicPackages.h"
#include "BasicTimePackage.h"
#include "CCITTFaxCompress.h"
#include "CCITTFaxTables.h"
#include "CardTab.h"
#include "Finalize.h"
#include "FinalizeOps.h"
#include "IOPackage.h"
#include "ImagerPackage.h"
#include "PFSPackage.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RastelleUtils.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "SystemVersion.h"
#include "UXStrings.h"
#include "VMPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"
#include "Arpa.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RopePackage), ZM_TEST_PACKAGE(AtomPackage),
                 ZM_TEST_PACKAGE(MorvaPreBasicsOther), ZM_TEST_PACKAGE(RefTabImpl),
                 ZM_TEST_PACKAGE(SymTabImpl), ZM_TEST_PACKAGE(CardTabImpl), ZM_TEST_PACKAGE(UXStringsImpl),
                 ZM_TEST_PACKAGE(BasicTimePackage), ZM_TEST_PACKAGE(ProcessPropsImpl),
                 ZM_TEST_PACKAGE(SysCallsPackage), ZM_TEST_PACKAGE(FinalizeImpl),
                 ZM_TEST_PACKAGE(FinalizeOpsImpl), ZM_TEST_PACKAGE(VMPackage), ZM_TEST_PACKAGE(IOPackage),
                 ZM_TEST_PACKAGE(PXIOImpl), ZM_TEST_PACKAGE(BasicPackages), ZM_TEST_PACKAGE(Greet),
                 ZM_TEST_PACKAGE(ArpaImpl), ZM_TEST_PACKAGE(PFSPackage), ZM_TEST_PACKAGE(PFSPrefixMapInit),
                 ZM_TEST_PACKAGE(ImagerPackage), ZM_TEST_PACKAGE(CCITTFaxTablesImpl),
                 ZM_TEST_PACKAGE(CCITTFaxCompressImpl), ZM_TEST_PACKAGE(RastelleUtilsImpl));
