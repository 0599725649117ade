// A recording device for the device works' tests: its MaskBoxes and
// MaskRegion paint a one-bit page, and every class call is logged.  Without
// boxesAnyOrder it paints by XOR and checks that boxes arrive in canonical
// order, so a box given twice shows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImagerDevice.h"
#include "ImagerManhattan.h"
#include "ImagerSample.h"

namespace DeviceTest {

using namespace ImagerDevice;

struct Call {
  std::string what;
  SFBox bounds;
  INT boxes;
};

// The state of the one recording device of a test (static storage is
// scanned by the collector).
inline SampleMap page = nullptr;
inline std::vector<Call> calls;
inline std::vector<SFBox> bitmapBands;  // the maps given to works MaskBitmap
inline BOOL misordered = false;

inline BOOL Before(SFBox a, SFBox b) {
  return a.min.s < b.min.s || (a.min.s == b.min.s && a.min.f <= b.min.f);
}

inline void RecMaskBoxes(Device d, SFBox bounds, BoxGenerator boxes) {
  const BOOL any = (d->state->flags & boxesAnyOrder) != 0;
  INT n = 0;
  SFBox last{{INT(0x80000000), INT(0x80000000)}, {INT(0x80000000), INT(0x80000000)}};
  boxes([&](SFBox b) {
    ++n;
    if (!SF::Inside(b, bounds)) misordered = true;
    if (!any && !Before(last, b)) misordered = true;
    last = b;
    ImagerSample::Fill(page, b, 1, any ? 4 : 6);
  });
  calls.push_back({"MaskBoxes", bounds, n});
}

inline void RecMaskRegion(Device, SFBox bounds, EdgeGenerator edges) {
  ImagerSample::RegionFill(page, edges, 1, 4);
  calls.push_back({"MaskRegion", bounds, 0});
}

inline void RecWorksMaskBitmap(Device, SampleMap bitmap, Transformation) {
  bitmapBands.push_back(bitmap->box);
  calls.push_back({"MaskBitmap", bitmap->box, 0});
}

// A device of sSize x fSize with the given flags; its clipper shows the
// whole device.
inline Device Make(INT sSize, INT fSize, uint8_t flags) {
  DeviceClass c = ZM::New<DeviceClassRep>();
  c->MaskBoxes = ZM::ProcOf<&RecMaskBoxes>();
  c->MaskRegion = ZM::ProcOf<&RecMaskRegion>();
  DeviceParm parm = MakeDeviceParm(c, sSize, fSize, 9, {600, 600}, 1, nullptr, nullptr, nullptr);
  Device d = MakeDevice(c, parm, nullptr, nullptr);
  d->state->flags = flags;
  WorksClass w = ZM::New<WorksClassRep>();
  *w = *d->works;
  w->MaskBitmap = ZM::ProcOf<&RecWorksMaskBitmap>();
  d->works = w;
  const SFBox all{{0, 0}, {sSize, fSize}};
  d->clipper->clipBox = all;
  d->clipper->clipMask = ImagerManhattan::CreateFromBox(all);
  page = ImagerSample::NewSampleMap(all, 1);
  ImagerSample::Clear(page);  // new storage need not be zero
  calls.clear();
  bitmapBands.clear();
  misordered = false;
  return d;
}

inline void Reset() {
  ImagerSample::Clear(page);
  calls.clear();
  misordered = false;
}

inline INT Count(SampleMap m) {
  INT n = 0;
  for (INT s = m->box.min.s; s < m->box.max.s; ++s)
    for (INT f = m->box.min.f; f < m->box.max.f; ++f) n += INT(ImagerSample::Get(m, {s, f}));
  return n;
}

}  // namespace DeviceTest
