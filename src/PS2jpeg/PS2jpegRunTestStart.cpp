// The packages ps2run starts, in the package order: those of the PostScript
// tests and DCTDecode.
#include "Arpa.h"
#include "AtomPackage.h"
#include "BasicPackages.h"
#include "BasicTimePackage.h"
#include "CommanderPackage.h"
#include "CompiledView.h"
#include "Feedback.h"
#include "Finalize.h"
#include "FinalizeOps.h"
#include "IOPackage.h"
#include "CCITTFaxCompress.h"
#include "CCITTFaxTables.h"
#include "ImagerPackage.h"
#include "PixelArrayCCITTG4Private.h"
#include "PFSPackage.h"
#include "PS2Package.h"
#include "PS2Slick.h"
#include "PS2jpegPackage.h"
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
                 ZM_TEST_PACKAGE(SymTabImpl), ZM_TEST_PACKAGE(UXStringsImpl),
                 ZM_TEST_PACKAGE(BasicTimePackage), ZM_TEST_PACKAGE(ProcessPropsImpl),
                 ZM_TEST_PACKAGE(SysCallsPackage), ZM_TEST_PACKAGE(FinalizeImpl),
                 ZM_TEST_PACKAGE(FinalizeOpsImpl), ZM_TEST_PACKAGE(VMPackage), ZM_TEST_PACKAGE(IOPackage),
                 ZM_TEST_PACKAGE(PXIOImpl), ZM_TEST_PACKAGE(BasicPackages), ZM_TEST_PACKAGE(Greet),
                 ZM_TEST_PACKAGE(ArpaImpl), ZM_TEST_PACKAGE(PFSPackage), ZM_TEST_PACKAGE(PFSPrefixMapInit),
                 ZM_TEST_PACKAGE(CommanderSysPImpl), ZM_TEST_PACKAGE(FeedbackPackage),
                 ZM_TEST_PACKAGE(CommanderPackage), ZM_TEST_PACKAGE(ImagerPackage), ZM_TEST_PACKAGE(CompiledViewImpl), ZM_TEST_PACKAGE(CCITTFaxTablesImpl),
                 ZM_TEST_PACKAGE(CCITTFaxCompressImpl), ZM_TEST_PACKAGE(PixelArrayCCITTG4Impl),
                 ZM_TEST_PACKAGE(PS2Package), ZM_TEST_PACKAGE(PS2SlickUnpackImpl),
                 ZM_TEST_PACKAGE(PS2jpegPackage), ZM_TEST_PACKAGE(PS2DCTFilterImpl));
