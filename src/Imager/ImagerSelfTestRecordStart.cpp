// The packages of the colour tests, with the self test put in record mode
// before the Imager package starts: the table then holds this build's
// checksums, whatever was committed.
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "CardTab.h"
#include "IOPackage.h"
#include "ImagerPackage.h"
#include "ImagerSelfTest.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

namespace {
void RecordSelfTest() { ImagerSelfTest::SetRecordMode(true); }
}  // namespace

ZM_TEST_PACKAGES(ZM_TestPackage{"RecordSelfTest", nullptr, &RecordSelfTest}, ZM_TEST_PACKAGE(ImagerPackage));
