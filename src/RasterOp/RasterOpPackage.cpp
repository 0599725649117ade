// The RasterOp package: bit-block transfer, tiles, colour-mask stores and
// block rotation.  Seven modules; their tables are constants, so an early
// call finds them filled.
#include "RasterOp.h"
#include "RasterOpModules.h"

extern "C" void ZM_install_RasterOpPackage() {
  ZM_install_RasterOpForwardImpl();
  ZM_install_RasterOpTileImpl();
  ZM_install_RasterOpPackImpl();
  ZM_install_RasterOpCharBltImpl();
  ZM_install_UnsafeTileImpl();
  ZM_install_MaskWithColorImpl();
  ZM_install_BlockRotateImpl();
}

extern "C" void ZM_run_RasterOpPackage() {
  ZM_run_RasterOpTileImpl();
  ZM_run_RasterOpForwardImpl();
  ZM_run_RasterOpPackImpl();
  ZM_run_RasterOpCharBltImpl();
  ZM_run_UnsafeTileImpl();
  ZM_run_MaskWithColorImpl();
  ZM_run_BlockRotateImpl();
}
