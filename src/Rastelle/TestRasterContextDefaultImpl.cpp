// The test raster context's Create of this system: it has no test device to
// offer, so the print contexts are used.

#include "TestRasterContext.h"

namespace {

ZM::ModuleFrame frame;

Imager::Context DefaultCreate(ImagerPixel::PixelMap, INT, TestRasterContext::Resolution) { return nullptr; }

}  // namespace

extern "C" void ZM_install_TestRasterContextDefaultImpl() {
  ZM::Install m("TestRasterContextDefaultImpl", &frame, nullptr);
  m.Export<TestRasterContext::Interface>().Proc<&DefaultCreate>(TestRasterContext::Create);
}
extern "C" void ZM_run_TestRasterContextDefaultImpl() { ZM_Start(&frame); }
