// The recording context: an ambushed device forwards every mask to the
// device under it and mirrors it into a bitmap that starts clear (also
// over a scratch map left dirty); Restore puts the record back exactly and
// is harmless when repeated; the interposed class offers only what the
// real class has; and a context target gives a context.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ExpContext.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "PS2TestRoot.h"

namespace {

using ImagerDevice::Device;
namespace IT = ImagerTransformation;

std::vector<SFBox> received;
void RecMaskBoxes(Device, SFBox, ImagerSample::BoxGenerator boxes) {
  boxes([](SFBox b) { received.push_back(b); });
}
void RecSetColor(Device d, REF, IT::Transformation) { d->state->flags = ImagerDevice::boxesAnyOrder; }

ImagerDevice::DeviceClass RecClass() {
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&RecSetColor>();
  k->MaskBoxes = ZM::ProcOf<&RecMaskBoxes>();
  return k;
}
ImagerDevice::DeviceParm Parm(ImagerDevice::DeviceClass k) {
  return ImagerDevice::MakeDeviceParm(k, 40, 70, 9, {72.0f, 72.0f}, 1, nullptr, nullptr, nullptr);
}

INT Ones(ImagerSample::SampleMap m) {
  INT n = 0;
  for (INT s = m->box.min.s; s < m->box.max.s; s++)
    for (INT f = m->box.min.f; f < m->box.max.f; f++) n += INT(ImagerSample::Get(m, {s, f}));
  return n;
}

TEST(ExpContext, AmbushMirrorsAndRestores) {
  // A scratch map of the same size left full of ones by an earlier user.
  ImagerSample::SampleMap dirty = ImagerSample::ObtainScratchMap({{0, 0}, {40, 70}}, 1, 96);
  ImagerSample::Fill(dirty, {{0, 0}, {40, 70}}, 1);
  ImagerSample::ReleaseScratchMap(dirty);

  ImagerDevice::DeviceClass k = RecClass();
  Device d = ImagerDevice::MakeDevice(k, Parm(k), nullptr, nullptr);
  const ImagerDevice::DeviceRep before = *d;
  ExpContext::Ambush(d);
  ImagerSample::SampleMap bitmap = ExpContext::GetBitmap(d);
  ASSERT_NE(nullptr, bitmap);
  EXPECT_EQ(0, Ones(bitmap)) << "the bitmap starts clear";
  EXPECT_EQ(nullptr, d->klass->MaskChar) << "a slot the real class lacks is absent";
  EXPECT_EQ(nullptr, d->klass->MaskPixelArray);
  d->klass->SetColor(d, nullptr, nullptr);
  EXPECT_EQ(ImagerDevice::boxesAnyOrder, d->state->flags) << "the under device's flags are copied";
  received.clear();
  const SFBox a{{2, 3}, {5, 10}}, b{{30, 60}, {32, 70}};
  d->klass->MaskBoxes(d, {{0, 0}, {40, 70}}, [&](ImagerSample::BoxAction act) {
    act(a);
    act(b);
  });
  ASSERT_EQ(2u, received.size()) << "forwarded to the real class";
  EXPECT_EQ(3 * 7 + 2 * 10, Ones(bitmap));
  EXPECT_EQ(1u, ImagerSample::Get(bitmap, {2, 3}));
  EXPECT_EQ(0u, ImagerSample::Get(bitmap, {5, 3}));
  // Nested: the inner interposer forwards through the outer, which keeps
  // mirroring.
  ExpContext::Ambush(d);
  ImagerSample::SampleMap inner = ExpContext::GetBitmap(d);
  ASSERT_NE(bitmap, inner);
  d->klass->MaskBoxes(d, {{0, 0}, {40, 70}}, [&](ImagerSample::BoxAction act) { act({{20, 20}, {21, 21}}); });
  EXPECT_EQ(1, Ones(inner));
  ExpContext::Restore(d);
  EXPECT_EQ(bitmap, ExpContext::GetBitmap(d));
  EXPECT_EQ(3 * 7 + 2 * 10 + 1, Ones(bitmap));
  ExpContext::Restore(d);
  EXPECT_EQ(0, std::memcmp(&before, d, sizeof before)) << "the record is put back";
  EXPECT_EQ(nullptr, ExpContext::GetBitmap(d));
  ExpContext::Restore(d);
  EXPECT_EQ(0, std::memcmp(&before, d, sizeof before)) << "a second Restore does nothing";
  EXPECT_EQ(nullptr, ExpContext::Create(ZM::New<INT>(3))) << "not a context or device";
}

TEST(ExpContext, ContextTargets) {
  ImagerDevice::DeviceClass k = RecClass();
  Imager::Class cls = ImagerRaster::CreateClass(Atom::MakeAtom(Rope::FromCString("ExpTest")));
  Imager::Context c = ImagerRaster::Create(cls, k, Parm(k), nullptr, true);
  Device real = ImagerRaster::GetDevice(c);
  const ImagerDevice::DeviceRep before = *real;
  REF made = ExpContext::Create(c);
  ASSERT_TRUE(ZM::IsType<Imager::ContextRep>(made));
  EXPECT_NE(REF(c), made);
  EXPECT_EQ(0, std::memcmp(&before, real, sizeof before)) << "Create leaves the target alone";
  Device forward = ImagerRaster::GetDevice(static_cast<Imager::Context>(made));
  received.clear();
  forward->klass->MaskBoxes(forward, {{0, 0}, {40, 70}}, [](ImagerSample::BoxAction act) { act({{1, 1}, {2, 2}}); });
  EXPECT_EQ(1u, received.size());
  EXPECT_EQ(1, Ones(ExpContext::GetBitmap(made)));
  ExpContext::Ambush(c);
  EXPECT_NE(nullptr, ExpContext::GetBitmap(c));
  ExpContext::Restore(c);
  EXPECT_EQ(0, std::memcmp(&before, real, sizeof before));
}

}  // namespace
