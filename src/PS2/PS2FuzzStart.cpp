// The packages the fuzz targets without the thread world start (nothing
// that runs processes of its own), and the report of an uncaught error.
#include "AtomPackage.h"
#include "FuzzUncaught.h"
#include "IOPackage.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IOPackage),
                 ZM_TestPackage{"ProcessPropsImpl", &ZM_install_ProcessPropsImpl, &ZM_run_ProcessPropsImpl},
                 ZM_TestPackage{"FuzzUncaught", nullptr, &FuzzUncaught::Start});
