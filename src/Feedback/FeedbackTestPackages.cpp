// The packages the feedback tests start, in the package order.
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "Feedback.h"
#include "IOPackage.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RopePackage), ZM_TEST_PACKAGE(AtomPackage),
                 ZM_TEST_PACKAGE(MorvaPreBasicsOther), ZM_TEST_PACKAGE(RefTabImpl),
                 ZM_TEST_PACKAGE(BasicTimePackage), ZM_TEST_PACKAGE(ProcessPropsImpl),
                 ZM_TEST_PACKAGE(SysCallsPackage), ZM_TEST_PACKAGE(IOPackage),
                 ZM_TEST_PACKAGE(PXIOImpl), ZM_TEST_PACKAGE(FeedbackPackage));
