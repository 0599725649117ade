// The JPEG decoder adapter (interface PS2DCTFilterPrivate): the decompression
// object of one DCTDecode stream and the error and source managers the
// library calls.  Everything that touches the PostScript world stays with
// the filter, which hands the adapter two procedures.
//
// Every library call runs under a setjmp shim: a library error longjmps
// back to the shim, which answers the failure and its message; callbacks
// never raise through the library's frames.  The library's own allocator
// holds the image's storage, bounded by the memory limit given at the start;
// JpegUnderDestroy (or finalization of a record left behind) releases it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Morva.h"
#include "Rope.h"

namespace PS2DCTFilterPrivate {

struct DCTHandleRefRep;
using DCTHandleRef = DCTHandleRefRep *;

// The image's parameters, filled by JpegGetParms.  Before the start, adobe
// and adobeTransform carry the filter's ColorTransform request.
struct DCTParmsRep {
  INT width, height, components;
  INT colorSpace;  // the library's output colour space: 0 unknown, 1 gray, 2 RGB, 3 YCbCr, 4 CMYK, 5 YCCK
  BOOL densityGiven;
  INT densityUnit, xDensity, yDensity;
  BOOL adobe;
  INT adobeTransform;
  INT dctMethod;  // 0 accurate integer, 1 fast integer, 2 floating point
  static constexpr const char *kTypeString = "PS2DCTFilterPrivate.DCTParms";
};
using DCTParms = DCTParmsRep *;

struct JpegUnderRep;
using JpegUnder = JpegUnderRep *;

// Made and owned by the filter.
struct DCTHandleRep {
  REF state;
  JpegUnder under;       // NIL until JpegUnderInit
  DCTParms parms;
  Rope::REFTEXT input;   // the compressed bytes the source last delivered
  INT consumed;          // bytes of input the library has taken
  REF output;
  static constexpr const char *kTypeString = "PS2DCTFilterPrivate.DCTHandle";
};
using DCTHandle = DCTHandleRep *;

// Refills handle->input (length 0 at the end of the data); false when it
// failed (the filter keeps why).  Runs inside a library call: must not raise.
using SourceProc = bool (*)(DCTHandleRef h);
// level 1 a library warning, 2 a note of the adapter; answers true when the
// warning is to end decoding.  Must not raise.
using FeedbackProc = bool (*)(DCTHandleRef h, INT level, const char *message);

struct DCTProcsRep {
  SourceProc source;
  FeedbackProc feedback;
  static constexpr const char *kTypeString = "PS2DCTFilterPrivate.DCTProcs";
};
using DCTProcs = DCTProcsRep *;

struct DCTHandleRefRep {
  DCTHandle handle;
  DCTProcs procs;
  static constexpr const char *kTypeString = "PS2DCTFilterPrivate.DCTHandleRef";
};

// What a call came to: ok, or the library's (or a callback's) failure.
struct Outcome {
  bool ok = true;
  bool sourceFailed = false;  // the source procedure failed
  ROPE message = nullptr;     // the library's message
};

// Makes the decompression object in handle->under, reads the header and
// starts decompression.  maxMemory bounds the library's storage (bytes).
Outcome JpegUnderInit(DCTHandleRef h, int64_t maxMemory);
// Copies the image's parameters into handle->parms.
void JpegGetParms(JpegUnder under);
// Decodes the next row to dst: its bytes (width x components), 0 after the
// last row.
Outcome JpegUnderGetRow(JpegUnder under, uint8_t *dst, INT *bytes);
// Releases the library's storage (once; later calls do nothing).
void JpegUnderDestroy(JpegUnder under);
// The library objects made and not yet destroyed (all records together).
INT JpegUnderLive();

}  // namespace PS2DCTFilterPrivate

extern "C" void ZM_install_PS2DCTFilterPrivateImpl();
extern "C" void ZM_run_PS2DCTFilterPrivateImpl();
