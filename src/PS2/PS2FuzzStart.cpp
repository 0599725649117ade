// The packages the scanner's fuzz target starts (no thread world: nothing
// that runs processes of its own).
#include "AtomPackage.h"
#include "IOPackage.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IOPackage),
                 ZM_TestPackage{"ProcessPropsImpl", &ZM_install_ProcessPropsImpl, &ZM_run_ProcessPropsImpl});
