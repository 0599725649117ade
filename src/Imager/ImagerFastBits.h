// Mask bitmaps: the standard works' MaskBitmap, the special-scale list
// through which fast one-bit scalers offer themselves to it, ready-made
// MaskBitmap and MaskRawBitmaps procedures for device kinds that only have
// MaskBoxes, the per-device adjustment value of the fast scalers, and the
// bit typeface (a character is one byte of a bitmap row).
#pragma once

#include "ImagerDevice.h"
#include "ImagerTypeface.h"

namespace ImagerFastBits {

// Answers TRUE when it has masked the bitmap.
using SpecialScaleProc = BOOL (*)(ImagerDevice::Device device, ImagerSample::SampleMap bitmap,
                                  ImagerTransformation::Transformation m, REF data);
struct SpecialScaleRep {
  REF key;
  SpecialScaleProc proc;
  REF data;
  SpecialScaleRep *next;
  static constexpr const char *kTypeString = "ImagerFastBits.SpecialScaleRep";
};
using SpecialScale = SpecialScaleRep *;

// NIL key empties the list; otherwise the entry with that key goes, and a
// non-NIL proc puts a new one at the front.
void AddSpecialScale(REF key, SpecialScaleProc proc, REF data);
SpecialScale GetSpecialScale();

}  // namespace ImagerFastBits

namespace ImagerMaskBitmapAdjust {
// The fast scalers' adjustment: called with itself, the finished
// device-space bitmap and the device, before the bitmap is masked.
struct AdjustRep;
using Adjust = AdjustRep *;
struct AdjustRep {
  ZM::Proc<void(Adjust self, ImagerSample::SampleMap bitmap, ImagerDevice::Device device)> proc;
  REF data;
  static constexpr const char *kTypeString = "ImagerMaskBitmapAdjust.AdjustRep";
};
// Kept under "MaskBitmapAdjust" on the property list of the device's
// mask-cache parameters; nothing is kept (NIL answered) without them.  Only
// values of the adjustment type are answered.
void SetMaskBitmapAdjust(ImagerDevice::Device device, REF adjust);
Adjust GetMaskBitmapAdjust(ImagerDevice::Device device);
}  // namespace ImagerMaskBitmapAdjust

namespace ImagerDeviceProcs {
// A DeviceClass MaskBitmap and MaskRawBitmaps made of the class's MaskBoxes.
void DMaskBitmap(ImagerDevice::Device device, ImagerSample::SampleMap bitmap, SFVec delta,
                 SFBox bounds, ImagerSample::BoxGenerator boxes);
void DMaskRawBitmaps(ImagerDevice::Device device, ImagerSample::RawBitmaps list);
}  // namespace ImagerDeviceProcs

namespace ImagerDeviceWorks {
// The 1 samples of a one-bit map whose (s, f) are the (x, y) of m.
void StandardMaskBitmap(ImagerDevice::Device device, ImagerSample::SampleMap bitmap,
                        ImagerTransformation::Transformation m);
// p and q ordered per coordinate and cut to box; the empty box at box's min
// corner when nothing is left.
SFBox ClippedBounds(SFBox box, SFVec p, SFVec q);
// The bit typeface: character c is byte c of a bitmap row (bit 7 at y in
// [0, 1)), escapement (0, 8); and its font at scale 1.
ImagerTypeface::Typeface BitTypeface();
ImagerTypeface::Font BitFont();
}  // namespace ImagerDeviceWorks
