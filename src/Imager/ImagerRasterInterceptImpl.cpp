// Device interceptors: a wrapper device between the raster context and its
// device, whose class hands every drawing operation, with the device box it
// may touch, to the client's intercept procedure first.
#include "ImagerRasterPrivate.h"

namespace ImagerRasterPrivate {

namespace {

// Per-wrapper state, kept in the wrapper's data field. ISwitchBuffer writes bypass after each
// buffer switch, and Intercepted and IMaskRawBitmaps read it.
struct InterceptDeviceData {
  BOOL bypass;  // drawing goes straight to the wrapped device
  Interceptor interceptor;
  Device wrapped;
  static constexpr const char *kTypeString = "ImagerRaster.InterceptDeviceData";
};

// Precondition: d is a wrapper, since its data field is read as InterceptDeviceData without
// testing the class. IsWrapper is that test.
inline InterceptDeviceData *DataOf(Device d) {
  return ZM::Narrow<InterceptDeviceData>(d->data);
}

// Calls the operation through the interceptor unless bypassed.
template <class F>
void Intercepted(Device d, SFBox box, F &&op) {
  InterceptDeviceData *data = DataOf(d);
  if (data->bypass) {
    op(data->wrapped);
    return;
  }
  Device w = data->wrapped;
  // The action refers to op and w on this stack frame, so it may run only until intercept returns;
  // an interceptor that kept it for later would use dead locals.
  auto action = [&] { op(w); };
  data->interceptor->intercept(data->interceptor, box, InterceptAction(action), false);
}

using ImagerSample::BoxGenerator;
using ImagerSample::EdgeGenerator;
using ImagerSample::SampleMap;

// Setting a colour touches no pixels, so it goes to the wrapped device without a call to the
// interceptor.
void ISetColor(Device d, REF color, Transformation viewToDevice) {
  Device w = DataOf(d)->wrapped;
  w->klass->SetColor(w, color, viewToDevice);
}
void ISetPriority(Device d, BOOL priorityImportant) {
  Device w = DataOf(d)->wrapped;
  // This method is optional in a device class; a wrapped device without it ignores the request.
  if (w->klass->SetPriority) w->klass->SetPriority(w, priorityImportant);
}
void ISetHalftoneProperties(Device d, REF properties) {
  Device w = DataOf(d)->wrapped;
  if (w->klass->SetHalftoneProperties) w->klass->SetHalftoneProperties(w, properties);
}
void IMaskBoxes(Device d, SFBox bounds, BoxGenerator boxes) {
  Intercepted(d, bounds, [&](Device w) { w->klass->MaskBoxes(w, bounds, boxes); });
}
void IMaskRegion(Device d, SFBox bounds, EdgeGenerator edges) {
  Intercepted(d, bounds, [&](Device w) { w->klass->MaskRegion(w, bounds, edges); });
}
void IMaskBitmap(Device d, SampleMap bitmap, SFVec delta, SFBox bounds, BoxGenerator boxes) {
  Intercepted(d, bounds, [&](Device w) { w->klass->MaskBitmap(w, bitmap, delta, bounds, boxes); });
}
void IMaskPixelArray(Device d, ImagerDevice::PixelArray pa, Transformation m, SFBox bounds,
                     BoxGenerator boxes) {
  Intercepted(d, bounds, [&](Device w) { w->klass->MaskPixelArray(w, pa, m, bounds, boxes); });
}
void IMaskRawBitmaps(Device d, ImagerSample::RawBitmaps list) {
  // Starts inside out so that the first box replaces both corners. Boxes {10,20}-{30,40} and
  // {5,25}-{15,60} give {5,20}-{30,60}; an empty list leaves the box inverted.
  SFBox u{{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
  for (ImagerSample::RawBitmaps b = list; b != nullptr; b = b->next) {
    u.min = SF::Min(u.min, b->box.min);
    u.max = SF::Max(u.max, b->box.max);
  }
  InterceptDeviceData *data = DataOf(d);
  // With nothing to paint the client is not called. Under bypass the list is passed on whatever
  // its box.
  if (!data->bypass && SF::Empty(u)) return;
  Intercepted(d, u, [&](Device w) { w->klass->MaskRawBitmaps(w, list); });
}
void IDrawBitmap(Device d, SampleMap bitmap, SFVec delta, SFBox bounds, BoxGenerator boxes) {
  Intercepted(d, bounds, [&](Device w) { w->klass->DrawBitmap(w, bitmap, delta, bounds, boxes); });
}
void IMaskChar(Device d, SFVec delta, ImagerDevice::CharMask mask) {
  // The mask's box is relative to the character's origin, so delta moves it to the device box
  // reported to the client.
  Intercepted(d, SF::Displace(mask->box, delta),
              [&](Device w) { w->klass->MaskChar(w, delta, mask); });
}
void IMoveBox(Device d, SFVec dst, SFVec src, SFVec size) {
  const SFVec lo = SF::Min(dst, src);
  // Covers both source and destination, as dst + src - lo is the larger corner in each coordinate.
  // With dst {10,5}, src {4,8} and size {20,10}, lo is {4,5}, the larger corner {10,8}, and the
  // box {4,5}-{30,18}.
  const SFBox box{lo, SF::Add(SF::Sub(SF::Add(dst, src), lo), size)};
  Intercepted(d, box, [&](Device w) { w->klass->MoveBox(w, dst, src, size); });
}
void ISwitchBuffer(Device d, SFBox bounds, BOOL copy, BOOL toAlternate) {
  InterceptDeviceData *data = DataOf(d);
  Device w = data->wrapped;
  // A copying switch calls the interceptor directly, not through Intercepted: on the way back to
  // the main buffer bypass is still set and would hide the copy from the client. Without a copy
  // only the wrapped device is told.
  if (copy) {
    auto action = [&] { w->klass->SwitchBuffer(w, bounds, copy, toAlternate); };
    data->interceptor->intercept(data->interceptor, bounds, InterceptAction(action), toAlternate);
  } else {
    w->klass->SwitchBuffer(w, bounds, copy, toAlternate);
  }
  // Set after the switch, so drawing into the alternate buffer skips the client and drawing after
  // the return is intercepted again.
  data->bypass = toAlternate;
}
REF IGetBufferColorOperator(Device d) {
  Device w = DataOf(d)->wrapped;
  return w->klass->GetBufferColorOperator ? w->klass->GetBufferColorOperator(w) : nullptr;
}
void IAccessBuffer(Device d, SFBox box, ImagerDevice::AccessAction action) {
  Intercepted(d, box, [&](Device w) { w->klass->AccessBuffer(w, box, action); });
}

}  // namespace

// The optional methods are filled in here even when the wrapped class lacks them, so a null test
// on the wrapper's class says nothing about the wrapped device; the forwarding procedures make
// that test.
DeviceClass MakeInterceptorClass() {
  DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&ISetColor>();
  k->SetPriority = ZM::ProcOf<&ISetPriority>();
  k->SetHalftoneProperties = ZM::ProcOf<&ISetHalftoneProperties>();
  k->MaskBoxes = ZM::ProcOf<&IMaskBoxes>();
  k->MaskRegion = ZM::ProcOf<&IMaskRegion>();
  k->MaskBitmap = ZM::ProcOf<&IMaskBitmap>();
  k->MaskPixelArray = ZM::ProcOf<&IMaskPixelArray>();
  k->MaskRawBitmaps = ZM::ProcOf<&IMaskRawBitmaps>();
  k->DrawBitmap = ZM::ProcOf<&IDrawBitmap>();
  k->MaskChar = ZM::ProcOf<&IMaskChar>();
  k->MoveBox = ZM::ProcOf<&IMoveBox>();
  k->SwitchBuffer = ZM::ProcOf<&ISwitchBuffer>();
  k->GetBufferColorOperator = ZM::ProcOf<&IGetBufferColorOperator>();
  k->AccessBuffer = ZM::ProcOf<&IAccessBuffer>();
  return k;
}

// Wrappers are recognised by class identity, so each must be made with the one class object in
// V().
BOOL IsWrapper(Device d) { return d != nullptr && d->klass == V().interceptorClass; }

Device Unwrapped(Device d) { return IsWrapper(d) ? DataOf(d)->wrapped : d; }

void InterceptedDoWithDevice(Device wrapper, SFBox bounds, DeviceAction action) {
  InterceptDeviceData *data = DataOf(wrapper);
  Device w = data->wrapped;
  // The wrapped device has its own clipper, so the wrapper's clip is lent to it while the action
  // runs and cleared on leaving the scope, leaving no stale box or mask behind.
  auto act = [&] {
    w->clipper->clipBox = wrapper->clipper->clipBox;
    w->clipper->clipMask = wrapper->clipper->clipMask;
    ZM::Cleanup clear([&] {
      w->clipper->clipBox = SFBox{};
      w->clipper->clipMask = nullptr;
    });
    action(w, w->clipper);
  };
  data->interceptor->intercept(data->interceptor, bounds, InterceptAction(act), false);
}

}  // namespace ImagerRasterPrivate

namespace ImagerRaster {

using namespace ImagerRasterPrivate;

// Any existing wrapper comes off before a new one goes on, so wrappers put on here never stack. A
// null interceptor just removes; the result is the previous interceptor, or null if there was none
// or the context has no raster data.
Interceptor SetInterceptor(Context c, Interceptor interceptor) {
  RasterData r = GetRasterData(c);
  if (r == nullptr) return nullptr;
  Interceptor old = nullptr;
  if (IsWrapper(r->device)) {
    old = ZM::Narrow<InterceptDeviceData>(r->device->data)->interceptor;
    r->device = Unwrapped(r->device);
    // The device in use changes: its clipper is rebuilt on the next operation.
    r->valid &= ~clipperValid;
  }
  if (interceptor != nullptr) {
    Device w = r->device;
    InterceptDeviceData *data = ZM::New<InterceptDeviceData>();
    data->interceptor = interceptor;
    data->wrapped = w;
    // The wrapper is made with the wrapped device's own parm and state; only the class and data
    // differ.
    Device wrapper = ImagerDevice::MakeDevice(V().interceptorClass, w->parm, w->state, data);
    // A device that replaced works procedures keeps them under the wrapper.
    wrapper->works = w->works;
    r->device = wrapper;
    r->valid &= ~clipperValid;
  }
  return old;
}

// Tells whether a wrapper is installed, which stays true while bypass is set.
BOOL InterceptorInEffect(Context c) {
  RasterData r = GetRasterData(c);
  return r != nullptr && IsWrapper(r->device);
}

}  // namespace ImagerRaster
