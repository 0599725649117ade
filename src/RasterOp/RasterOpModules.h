// The modules of the RasterOp package, their install and run steps, and the
// declaration every module makes of the interfaces it exports.
#pragma once

#include "ZMInterfaces.h"

namespace RasterOpModules {
// Names an interface (procedures called directly, no record) that the
// module being installed exports.
void DeclareExport(const char *name);
}  // namespace RasterOpModules

#define RASTEROP_MODULE(X)             \
  extern "C" void ZM_install_##X();    \
  extern "C" void ZM_run_##X();
RASTEROP_MODULE(RasterOpForwardImpl)
RASTEROP_MODULE(RasterOpTileImpl)
RASTEROP_MODULE(RasterOpPackImpl)
RASTEROP_MODULE(RasterOpCharBltImpl)
RASTEROP_MODULE(UnsafeTileImpl)
RASTEROP_MODULE(MaskWithColorImpl)
RASTEROP_MODULE(BlockRotateImpl)
#undef RASTEROP_MODULE
