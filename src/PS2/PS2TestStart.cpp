// The packages the PostScript tests start: the interpreter, its unpacking
// unit, the printer's procedures and rendering operators, and what they
// build on.
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PS2LyreCRD));
