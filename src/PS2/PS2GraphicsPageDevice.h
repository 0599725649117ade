// The page device record that a graphics state carries (interface
// PS2GraphicsPageDevice: the type alone), with the immutable value records,
// media attributes and policies it refers to.  Read and changed only through
// PS2GraphicsPageDeviceOps.
#pragma once

#include "CardTab.h"
#include "PS2Graphics.h"
#include "PS2Types.h"
#include "Rope.h"

namespace PS2GraphicsPageDevice {

// The kinds of values, as tagged in a value record.
enum PageDeviceValueKind : CARD {
  kNoKind = 0,
  kObjectKind = 1,
  kIntegerKind = 2,
  kBooleanKind = 3,
  kRealKind = 4,
  kPairKind = 5,
  kTextKind = 6,
  kBoxKind = 7,
  kProcedureKind = 8,
};

// One value: its tag and the payload of that kind.  Never changed once made;
// a new value replaces the record.
struct PageDeviceValueRep {
  CARD tag;
  INT integer;      // integer
  BOOL boolean;     // boolean
  REAL reals[4];    // real: [0]; pair: x, y; box: the four in the request's order
  Rope::REFTEXT text;         // text: its own copy of the characters
  PS2Types::PS2Object object; // object and procedure: stored as given
  static constexpr const char *kTypeString = "PS2GraphicsPageDevice.PageDeviceValueRep";
};
using PageDeviceValue = const PageDeviceValueRep *;

// A counted sequence of media positions.
struct PrioritySeqRep {
  CARD count;
  INT positions[];
  static constexpr const char *kTypeString = "PS2GraphicsPageDevice.PrioritySeqRep";
};
using PrioritySeq = PrioritySeqRep *;

// One media position of "InputAttributes" or "OutputAttributes": slots 1 to
// 16 indexed like the page device keys of those indices.
struct MediaEntryRep {
  INT position;
  PageDeviceValue slots[17];  // [0] unused
  PageDeviceValue matchAll;
  static constexpr const char *kTypeString = "PS2GraphicsPageDevice.MediaEntryRep";
};
using MediaEntry = MediaEntryRep *;

struct MediaAttributesRep {
  PrioritySeq priority;  // NIL only before the first merge
  CardTab::Ref table;    // position -> MediaEntry; NIL until a position is merged
  static constexpr const char *kTypeString = "PS2GraphicsPageDevice.MediaAttributesRep";
};
using MediaAttributes = MediaAttributesRep *;

struct PoliciesRep {
  PageDeviceValue policies[51];  // [1 .. 50] integer values or NIL; [0] unused
  PageDeviceValue policyReport;  // procedure value or NIL
  static constexpr const char *kTypeString = "PS2GraphicsPageDevice.PoliciesRep";
};
using Policies = PoliciesRep *;

}  // namespace PS2GraphicsPageDevice

namespace PS2Graphics {

// The page device: the input and output media attributes, the policies and
// the values of keys 1 to 48 (NIL when unset).  A new record is all NIL.
struct PageDeviceDataRep {
  PS2GraphicsPageDevice::MediaAttributes inputAttributes;
  PS2GraphicsPageDevice::MediaAttributes outputAttributes;
  PS2GraphicsPageDevice::Policies policies;
  PS2GraphicsPageDevice::PageDeviceValue entries[49];  // [1 .. 48]; [0] unused
  static constexpr const char *kTypeString = "PS2Graphics.PageDeviceDataRep";
};

}  // namespace PS2Graphics

namespace PS2GraphicsPageDevice {
using PS2Graphics::PageDeviceDataRep;
using PS2Graphics::PageDeviceData;
}  // namespace PS2GraphicsPageDevice
