// The packages the highlight context's tests start: those of the Imager
// tests and the highlight module.
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "CardTab.h"
#include "IOPackage.h"
#include "ImagerFastBits1.h"
#include "ImagerHighlightContext.h"
#include "ImagerPackage.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RopePackage), ZM_TEST_PACKAGE(AtomPackage),
                 ZM_TEST_PACKAGE(MorvaPreBasicsOther), ZM_TEST_PACKAGE(BasicTimePackage),
                 ZM_TEST_PACKAGE(ProcessPropsImpl), ZM_TEST_PACKAGE(SysCallsPackage),
                 ZM_TEST_PACKAGE(RefTabImpl), ZM_TEST_PACKAGE(SymTabImpl), ZM_TEST_PACKAGE(CardTabImpl),
                 ZM_TEST_PACKAGE(IOPackage), ZM_TEST_PACKAGE(PXIOImpl), ZM_TEST_PACKAGE(ImagerPackage),
                 ZM_TEST_PACKAGE(ImagerFastBits1Impl), ZM_TEST_PACKAGE(ImagerHighlightContextImpl));
