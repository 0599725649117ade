// What the standard works' files share: the device-path maker and filler,
// clipped rounding, the switches they read, and the dash walker.
#pragma once

#include "ImagerDevice.h"
#include "ImagerScanConverter.h"
#include "ImagerSwitches.h"

namespace ImagerDeviceWorksPrivate {

using ImagerDevice::Device;
using ImagerScanConverter::DevicePath;

inline constexpr SFBox kEverything = {{INT(0x80000000), INT(0x80000000)}, {0x7FFFFFFF, 0x7FFFFFFF}};

// The switches: any value but NIL turns them on.
inline BOOL ScanFat() { return ImagerSwitches::values[18] != nullptr; }
inline BOOL KillSpecialClip() { return ImagerSwitches::values[10] != nullptr; }

// Floor of v + 0.5 held within [lo, hi] (a value that is no number gives lo).
INT ClippedRound(REAL v, INT lo, INT hi);

// A device path of path through m within clipBox, fat when scanfat is on.
// The caller destroys it.
DevicePath MakeDevicePath(ImagerPath::PathProc path, ImagerTransformation::Transformation m,
                          SFBox clipBox);
// An empty device path with the clip box as bounds, fat when scanfat is on.
DevicePath NewDevicePath(SFBox clipBox);
// Masks the inside of the device path through the device's class.
void FillDevicePath(Device device, DevicePath devicePath, BOOL oddWrap);
// Destroys a device path when the scope is left.  Destroy enters a monitor,
// where a pending signal's handler may run and unwind: the destructor lets
// that unwinding through instead of ending the program.
struct DevicePathGuard {
  DevicePath path;
  explicit DevicePathGuard(DevicePath p) : path(p) {}
  ~DevicePathGuard() noexcept(false) {
    if (path != nullptr) ImagerScanConverter::Destroy(path);
  }
  DevicePathGuard(const DevicePathGuard &) = delete;
  DevicePathGuard &operator=(const DevicePathGuard &) = delete;
};

// The dash walker over a straight line of the given length (pattern units):
// action(t0, t1) for every dash (in double: t is far from 0 on long lines).  Whole periods of the offset are skipped
// arithmetically, and so are the periods wholly before from; the walk stops
// after to.  A negative element raises Imager.Error illegalArguments; a
// pattern that sums to zero draws nothing.
using DashAction = Rope::ProcRef<void(double t0, double t1)>;
void MapDashSegments(INT n, ImagerStroke::PatternProc pattern, REAL offset, REAL length,
                     DashAction action, double from = 0.0, double to = 1e300);
// Sets the constant-dash switch (while off every dashed stroke takes the
// general route); answers the previous value.
BOOL NewDash(BOOL on);

// The pen of one device pixel: half-extent (0.5, 0.5), four vertices.
ImagerPen::Pen BitPen();
// The outline of the eight pixels of one bitmap byte laid along y (most
// significant bit first) in the device space of m, each grown by half a
// device pixel.
void BitPath(INT byte, ImagerTransformation::Transformation m, ImagerPath::MoveToProc moveTo,
             ImagerPath::LineToProc lineTo);

}  // namespace ImagerDeviceWorksPrivate
