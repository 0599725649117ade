// Halftone properties of a context: the default screens made from its
// device, and attaching properties to a context and its device.  Belongs to
// the module ImagerBrickUtilsImpl.
#include "Imager.h"
#include "ImagerBrickUtils.h"
#include "ImagerRaster.h"
#include "SafeStorage.h"

namespace ImagerBrickUtils {

namespace {

// Equal names must give the same atom here, because the class tests below compare atoms with ==.
Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// Degrees, indexed by separation; a context with a single separation uses the first entry alone.
constexpr REAL kAngles[4] = {45.0f, -15.0f, 30.0f, -15.0f};

}  // namespace

// A maker stored on the context wins, but only if the property holds a DefaultMakerRep; a value of
// another type is passed over and the built-in screens are made.
HalftoneProperties DefaultHalftonePropertiesForContext(Imager::Context context, REAL screenFrequency) {
  REF maker = Imager::GetProp(context, A("DefaultHalftonePropertiesForContext"));
  if (maker != nullptr && ZM_GetReferentType(maker) == ZM::TypeOf<DefaultMakerRep>())
    return static_cast<DefaultMakerRep *>(maker)->proc(context, screenFrequency);
  BOOL highlight = false;
  // Filled inside the device callback and read after it; an entry still null gets no brick.
  ImagerTransformation::Transformation T[4] = {nullptr, nullptr, nullptr, nullptr};
  ImagerRaster::DoWithDevice(context, {{0, 0}, {0, 0}}, [&](ImagerDevice::Device device, ImagerDevice::DeviceClipper *) {
    ImagerTransformation::Transformation m = ImagerBackdoor::GetTransformation(
        context, Imager::CoordSys::surface, Imager::CoordSys::device);
    const Atom::ATOM type = Imager::GetClass(context);
    INT separations = 1;
    if (type == A("Highlight")) highlight = true;
    else if (type == A("FourColor")) separations = 4;
    for (INT i = 0; i < separations; ++i)
      T[i] = ImagerBrickUtilsPrivate::CalcScreenToDevice(m, device->parm->surfaceUnitsPerInch,
                                                         screenFrequency, kAngles[i]);
    ImagerTransformation::Destroy(m);
  });
  HalftoneProperties result = nullptr;
  // Counts down because each element is put at the front: four separations end up listed as 0, 1,
  // 2, 3.
  for (INT i = 3; i >= 0; --i) {
    if (T[i] == nullptr) continue;
    // The 2 by 2 rectangle is the side of the spot functions' cell, which T[i] takes to device
    // pixels.
    const ImagerBrick::BrickSpec spec = ImagerBrick::BrickSpecFromTransformedRectangle(2.0f, 2.0f, T[i], 0.5f, 60);
    ImagerBrick::Brick brick = highlight ? ImagerBrick::BrickFromFilter(spec, &ZenthHCSpot, 255)
                                         : ImagerBrick::BrickFromFilter(spec, &Zenth300Spot, 255);
    HalftoneProperties e = ZM::New<HalftonePropertiesRep>();
    e->separation = i;
    e->brick = brick;
    e->next = result;
    result = e;
  }
  // Tags the first element only, which is where GetScreenFrequency looks.
  NoteScreenFrequency(result, screenFrequency);
  return result;
}

// Calls the device class directly, because SetDeviceHalftoneProperties would be stopped by the
// lock just set. With lock false an earlier lock is removed. Null props still change the context's
// property and the lock, but are not passed to the device.
void SetHalftoneProperties(Imager::Context context, HalftoneProperties props, BOOL lock) {
  Imager::PutProp(context, A("HalftoneProperties"), props);
  ImagerRaster::DoWithDevice(context, {{0, 0}, {0, 0}}, [&](ImagerDevice::Device device, ImagerDevice::DeviceClipper *) {
    const Atom::ATOM key = ImagerBrickUtilsPrivate::LockAtom();
    device->parm->propList = lock ? Atom::PutPropOnList(device->parm->propList, key,
                                                        ImagerBrickUtilsPrivate::TrueAtom())
                                  : Atom::RemPropFromList(device->parm->propList, key);
    if (device->klass->SetHalftoneProperties && props != nullptr)
      device->klass->SetHalftoneProperties(device, props);
  });
}

void SetDefaultHalftoneProperties(Imager::Context context, REAL screenFrequency, BOOL lock) {
  SetHalftoneProperties(context, DefaultHalftonePropertiesForContext(context, screenFrequency), lock);
}

}  // namespace ImagerBrickUtils
