// The JIS code conversion package: installs the unit charconv (the tables
// and the arithmetic) and the module JCharConvertImpl over it, which exports
// JCharConvert.  Nothing to start: the conversions keep no
// state.

#include "JCharConvertPackage.h"

#include "ZMDeclare.h"

extern "C" void ZM_install_JCharConvertPackage() {
  ZM::DeclareProgram("charconv", {"charconv"});
  ZM::DeclareProgram("JCharConvertImpl", {"JCharConvert"});
}
extern "C" void ZM_run_JCharConvertPackage() {}
