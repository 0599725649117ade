// The raster context: the Imager context kind that draws onto a Device.
// Every raster kind (bitmaps, mask capture, the print devices) makes its
// class with CreateClass (a copy of the template, a few words replaced as
// it needs) and its contexts with Create.
//
// Beside the graphics state the context keeps a RasterDataRep, shared by
// every saved state of one context: the device, the surface-to-device
// transformation, the view clipper, the device font and the show caches.
// State setters only raise change flags; the raster side brings the device
// up to date (colour, priority, clipper, font, in that order) when an
// operation needs it.
//
//     Imager::Class k = ImagerRaster::CreateClass(Atom::MakeAtom(Rope::FromCString("Mine")));
//     Imager::Context c = ImagerRaster::Create(k, &myDeviceClass, parm, data, true);
//     Imager::MaskRectangleI(c, 10, 10, 100, 20);   // -> the device's MaskBoxes
#pragma once

#include "Imager.h"
#include "ImagerDevice.h"
#include "ImagerMaskCache.h"
#include "List.h"
#include "Scaled.h"

namespace ImagerRaster {

using Imager::Context;
using ImagerDevice::Device;
using ImagerDevice::DeviceClass;
using ImagerDevice::DeviceClipper;
using ImagerDevice::DeviceParm;
using ImagerTransformation::Transformation;

// Validity flags of RasterDataRep.valid, from the most significant bit.
enum ValidFlag : CARD {
  clipperValid = 0x80000000u,
  fontValid = 0x40000000u,
  colorValid = 0x20000000u,
  priorityValid = 0x10000000u,
};
constexpr CARD kAllValid = clipperValid | fontValid | colorValid | priorityValid;

struct ScaledPair {
  Scaled::Value x, y;
};

struct RasterDataRep {
  Device device;                      // the wrapper while an interceptor is set
  CARD valid;                         // ValidFlags
  Transformation surfaceToDevice;
  DeviceClipper *viewClipper;         // device space; the whole device at first
  ImagerTypeface::Font deviceFont;    // while fontValid
  BOOL fastShow;
  INT showMode;                       // 0..2
  ScaledPair scaledCorrectSum;
  ScaledPair scaledCorrectMask;
  ImagerMaskCache::CharMask lastAmplified;
  ScaledPair amplifiedEscapement;
  ScaledPair lastSpaceEscapement;
  ScaledPair correctedSpaceEscapement;
  Transformation fontT;               // the charToClient charToDevice was made for
  Transformation charToDevice;        // without translation; one record, reused
  Transformation colorViewToDevice;   // for sampled blacks; made on first use
  static constexpr const char *kTypeString = "ImagerRaster.RasterDataRep";
};
using RasterData = RasterDataRep *;

// The client's interceptor: a record whose first field is its procedure.
// intercept is handed the device box the operation may touch and an action
// that performs it; it calls the action (once) if the change is to happen.
// flag is FALSE except for the switch to an alternate buffer.
struct InterceptorRep;
using Interceptor = InterceptorRep *;
using InterceptAction = Rope::ProcRef<void()>;
using InterceptProc = void (*)(Interceptor self, SFBox box, InterceptAction action, BOOL flag);
struct InterceptorRep {
  InterceptProc intercept;
  REF data;  // the client's
  static constexpr const char *kTypeString = "ImagerRaster.InterceptorRep";
};

using DeviceAction = Rope::ProcRef<void(Device device, DeviceClipper *clipper)>;

// A copy of the template with word 0 replaced by type.
Imager::Class CreateClass(ATOM type);
// The template itself (class "RasterTemplate").
Imager::Class Template();
// A context over a new device of the class: one client unit a metre, or one
// device pixel with pixelUnits.  A NIL class is stored as NIL.
Context Create(Imager::Class klass, DeviceClass deviceClass, DeviceParm parm, REF data,
               BOOL pixelUnits);
// The real device beneath an interceptor; NIL without a state or raster data.
Device GetDevice(Context c);
// The raster data of a raster context, NIL for any other context.
RasterData GetRasterData(Context c);
// Validates clipper, colour and priority, then action(device, its clipper).
void DoWithDevice(Context c, SFBox bounds, DeviceAction action);
// The clip box that contains p, or the empty box.
SFBox GetContainingBox(Context c, SFVec p);
DeviceClipper *GetClipper(Context c);
SFBox GetDeviceClipBox(Context c);
// Clears clipperValid: the next operation rebuilds the clipper within box.
void SetDeviceClipBox(Context c, SFBox box);
// Answers the interceptor in effect before (NIL: none); NIL removes it.
Interceptor SetInterceptor(Context c, Interceptor interceptor);
BOOL InterceptorInEffect(Context c);
ImagerDeviceInterchange::InterchangeState GetInterchangeState(Context c);
Context ContextFromInterchangeState(ImagerDeviceInterchange::InterchangeState is, Context old);
// The device font, after validating it.
ImagerTypeface::Font GetFontAtom(Context c);

// The streamed-image works (ImagerImageWorks::StreamImage unless replaced):
// device, sSize, fSize, bitsPerSample, samplesPerPixel, line alignment in
// bits, sample-to-view, view-to-device, colour operator, one input stream
// per layer.  NIL: large sampled colours take the general path.
using StreamImageProc = void (*)(Device device, INT sSize, INT fSize, INT bitsPerSample,
                                 INT samplesPerPixel, INT lineAlign, Transformation sampleToView,
                                 Transformation viewToDevice, ImagerColor::ColorOperator op,
                                 List::LIST streams);
extern StreamImageProc streamImage;

// ScaleSnap(size, tolerance): the factor k / size for the first k in 1..4
// that is within tolerance of 1, else 1.0 (also for sizes up to 0.5).
REAL ScaleSnap(REAL size, REAL tolerance);

}  // namespace ImagerRaster

void ZM_install_ImagerRasterImpl();
void ZM_run_ImagerRasterImpl();
