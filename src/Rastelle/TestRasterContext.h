// The test raster context (interface TestRasterContext): the hook through
// which a test rendering device stands in for the print contexts.  The
// print command's "-wizard" asks Create for a context over its page buffer;
// this system's own module (TestRasterContextDefaultImpl) answers NIL, and a
// module that supplies a test device exports Create instead.
//
// The four other operations look in the context's class property list
// (word 69 of the class record) for a procedure record under their key and
// call it; on any other context they do nothing, so the page loop may call
// them on every context it made:
//
//     Prop::Put(klass->classProps, TestRasterContext::SyncKey(),
//               ZM::New<TestRasterContext::SyncRep>(TestRasterContext::SyncRep{ZM::ProcOf<&MySync>()}));
#pragma once

#include "Imager.h"
#include "ZMInterfaces.h"

namespace TestRasterContext {

using Imager::Context;
using ImagerPixel::PixelMap;

// The procedure records kept in a class's property list.
struct SetBufferRep {
  ZM::Proc<void(Context context, PixelMap buffer)> proc;
  static constexpr const char *kTypeString = "TestRasterContext.SetBufferRep";
};
struct SyncBufferRep {
  ZM::Proc<void(Context context, PixelMap buffer, BOOL abort)> proc;
  static constexpr const char *kTypeString = "TestRasterContext.SyncBufferRep";
};
struct SyncRep {
  ZM::Proc<void(Context context)> proc;
  static constexpr const char *kTypeString = "TestRasterContext.SyncRep";
};
struct DestroyRep {
  ZM::Proc<void(Context context)> proc;
  static constexpr const char *kTypeString = "TestRasterContext.DestroyRep";
};

// The keys: the ATOMs SetBuffer, SyncBuffer, Sync and Destroy.
ATOM SetBufferKey();
ATOM SyncBufferKey();
ATOM SyncKey();
ATOM DestroyKey();

// The class property list of a context's class (NIL when it has none).
Prop::PropList ClassProps(Imager::Class klass);
void SetClassProps(Imager::Class klass, Prop::PropList props);

struct Resolution {
  REAL x, y;
};

}  // namespace TestRasterContext

#define ZM_SLOTS_TestRasterContext(P)                                                              \
  P(Create, Imager::Context(ImagerPixel::PixelMap pm, INT scanMode, TestRasterContext::Resolution r)) \
  P(Destroy, void(Imager::Context context))                                                        \
  P(SetBuffer, BOOL(Imager::Context context, ImagerPixel::PixelMap buffer))                        \
  P(SyncBuffer, void(Imager::Context context, ImagerPixel::PixelMap buffer, BOOL abort))           \
  P(Sync, void(Imager::Context context))
ZM_INTERFACE(TestRasterContext, ZM_SLOTS_TestRasterContext)

extern "C" void ZM_install_TestRasterContextImpl();
extern "C" void ZM_run_TestRasterContextImpl();
extern "C" void ZM_install_TestRasterContextDefaultImpl();
extern "C" void ZM_run_TestRasterContextDefaultImpl();
