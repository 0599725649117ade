// The modules of the RasterOp package and their install and run steps.
#pragma once

#include "ZMDeclare.h"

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
