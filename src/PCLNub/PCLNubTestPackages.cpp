// The packages the PCL nub's tests start, in the package order.
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "IOPackage.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RopePackage.h"
#include "StreamFromPosixFD.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RopePackage), ZM_TEST_PACKAGE(AtomPackage), ZM_TEST_PACKAGE(MorvaPreBasicsOther),
                 ZM_TEST_PACKAGE(BasicTimePackage), ZM_TEST_PACKAGE(ProcessPropsImpl),
                 ZM_TEST_PACKAGE(SysCallsPackage), ZM_TEST_PACKAGE(IOPackage), ZM_TEST_PACKAGE(PXIOImpl),
                 ZM_TEST_PACKAGE(StreamFromPosixFDImpl));
