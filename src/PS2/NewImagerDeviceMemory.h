// Recording of device operations (interface NewImagerDeviceMemory).  A
// recorder is an Imager device that writes what a raster context sends it
// (colours, priorities, halftone properties, clips, masks as device boxes,
// vectors, bitmaps, pixel arrays and cached character masks) into a compact
// byte stream, the icicle's code, and collects the objects the stream refers
// to into an array of referents; they are made canonical (private copies of
// what may still change, shared by equality) and the whole recording stays
// within a word budget, beyond which Capture answers NIL.  IciclePlay
// replays an icicle onto any device at a whole-pixel offset, checking every
// prefix, bound and kind as it reads.  The switches of group
// "ImagerDeviceMemory" (forceCanonDebug, forcePutOpDebug, forcePlayDebug,
// debugReleasePixelArray, tryImmutablePixelArray) trace and tune it.
#pragma once

#include "IO.h"
#include "ImagerDevice.h"
#include "ImagerTransformation.h"

namespace NewImagerDeviceMemory {

using ImagerDevice::Device;
using ImagerTransformation::Transformation;

struct RefArrayRep {
  INT count;
  REF items[];
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.RefArrayRep";
};
using RefArray = RefArrayRep *;

struct IcicleRep {
  INT words;      // code words plus referenced-object words
  REF debug;      // the trace stream of replays and destruction, or NIL
  INT length;     // bytes of code
  uint8_t *code;  // untraced bytes
  INT position;   // read position of the replay in progress
  REF scratch;    // the raw-bitmap descriptor replays fill for character masks
  RefArray refs;  // entry i: the object of reference number i; NIL after IcicleDestroy
  REF maps;       // the one-bit maps of its dense MaskBoxes runs, made by replays
  REF owners;     // the counts of the canonical copies its recorder's icicles share, or NIL
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.IcicleRep";
};
using Icicle = IcicleRep *;

// Op codes and number prefixes of the code.
enum : uint8_t {
  opNull = 0, opSetState, opSetColor, opSetPriority, opSetHalftoneProperties, opMaskBoxes, opBox, opRunOn,
  opRunOn2, opRun, opRun2, opEnd, opEndPage, opClip, opMaskBitmap, opMaskPixelArray, opMaskVector, opSetCP,
  opSetCPs, opSetCPf, opMaskCharMask, opMaskCharMaska, opMaskCharMaskz,
  preReal4 = 128, preReal2 = 129, preInt4 = 130, preInt3 = 131, preInt2 = 132, preInt1 = 133,
  preRef3 = 134, preRef2 = 135, preRef1 = 136, preRefNil = 137,
};

// A new recorder over the geometry of parm.
Device Create(ImagerDevice::DeviceParm parm);
// Runs action with device turned into a recorder clipped to box (in the
// space m maps to device space); the recording, or NIL beyond maxWords.
// The device's own record is put back however action ends.
Icicle Capture(Device device, Transformation m, ImagerTransformation::Rectangle box, INT maxWords,
               Rope::ProcRef<void()> action);
// The same, recording the clips relative to base when relative is TRUE:
// clip lists that end in base (the caller's clip when the capture begins)
// are recorded without it, so replay clips by the caller's clip in force
// then and by what was clipped during the capture.
Icicle Capture(Device device, Transformation m, ImagerTransformation::Rectangle box, INT maxWords, BOOL relative,
               ImagerDevice::ClipList base, Rope::ProcRef<void()> action);
// Ends the recording of a recorder made by Create and starts a new one;
// the canonical copies made so far are shared with the later recordings.
Icicle GetIcicle(Device recorder);
// The word limit of a recorder made by Create (0 until set).
void SetWordLimit(Device recorder, INT maxWords);
INT IcicleWords(Icicle icicle);
// The trace stream of the icicle's later replays and destruction (NIL: none).
void SetPageDebug(Icicle icicle, IO::STREAM stream);
// Replays icicle onto device at offset (s, f) pixels; a NIL device reads and
// checks the whole code and draws nothing.  Malformed code raises the
// runtime's unnamed error, bounds fault or narrow fault.  Runs of MaskBoxes
// ops dense enough are painted from a one-bit map of their boxes from their
// second play on, when the device takes masks as bitmaps (useMaskBitmap).
void IciclePlay(Icicle icicle, Device device, SFVec offset);
// Gives back the storage of the icicle's referenced objects (copies of
// transformations, polygons, pixel arrays, sampled colours and sample maps)
// that no other icicle of its recorder holds; NIL.  Twice is harmless.
Icicle IcicleDestroy(Icicle icicle);

// The canonical form of r in the recorder's tables (NIL once its budget has
// failed), and the size in words the budget charges for an object.
REF Canonical(Device recorder, REF r);
INT WordsForRef(REF r);

// The number writers (for tests): an integer, a REAL.
void PutIntTo(std::string &out, INT n);
void PutRealTo(std::string &out, REAL x);

}  // namespace NewImagerDeviceMemory

extern "C" void ZM_install_NewImagerDeviceMemoryImpl();
extern "C" void ZM_run_NewImagerDeviceMemoryImpl();
