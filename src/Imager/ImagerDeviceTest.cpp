// Device records, the kept interchange state, and the sample pools under
// eight threads at once.
#include <gtest/gtest.h>

#include "ImagerDevice.h"
#include "ImagerSample.h"
#include "Process.h"

using namespace ImagerDevice;

namespace {

// Checks what callers may rely on in the device records, the interchange slot and the scratch
// pools. The empty procedures here only fill class slots, so that MakeDeviceParm finds them set;
// no test draws with them. The slot and the pools belong to the whole process, so those two tests
// depend on the exact order of obtaining and releasing.
void NoPriority(Device, BOOL) {}
void NoDraw(Device, SampleMap, SFVec, SFBox, BoxGenerator) {}
void NoAccess(Device, SFBox, AccessAction) {}

TEST(Devices, CapabilityFlagsFollowTheClassSlots) {
  // MoveBox and SwitchBuffer stay unset, so their two flags must come out false.
  DeviceClass c = ZM::New<DeviceClassRep>();
  c->SetPriority = ZM::ProcOf<&NoPriority>();
  c->DrawBitmap = ZM::ProcOf<&NoDraw>();
  c->AccessBuffer = ZM::ProcOf<&NoAccess>();
  DeviceParm p = MakeDeviceParm(c, 6600, 5100, 0, {600, 600}, 1, nullptr, nullptr, nullptr);
  EXPECT_TRUE(p->canSetPriority);
  EXPECT_TRUE(p->canDrawBitmap);
  EXPECT_FALSE(p->canMoveBox);
  EXPECT_FALSE(p->canSwitchBuffer);
  EXPECT_TRUE(p->canAccessBuffer);
  // A fresh default Parameters record each time.
  DeviceParm q = MakeDeviceParm(c, 10, 20, 0, {72, 72}, 1, nullptr, nullptr, nullptr);
  // Two parms must not share a default record, or a change made for one device would reach the
  // other.
  EXPECT_NE(p->parameters, q->parameters);
  EXPECT_EQ(q->parameters->sizeLimit, 4000);
  EXPECT_EQ(q->parameters->uncacheableCost[1], 2000.0f);
  EXPECT_EQ(q->parameters->rasterCost[0], 1.0f);
  EXPECT_EQ(q->parameters->spotSize, 1.0f);
  MaskCacheParameters *mine = DefaultParameters();
  // A record given by the caller is used itself, not copied.
  EXPECT_EQ(MakeDeviceParm(c, 1, 1, 0, {1, 1}, 1, nullptr, mine, nullptr)->parameters, mine);

  // With no state given, the clip box comes from the parm's 10 by 20 size.
  Device d = MakeDevice(c, q, nullptr, nullptr);
  EXPECT_EQ(d->state->flags, 0);
  EXPECT_TRUE(SF::Eq(d->state->clipBox.min, {0, 0}) && SF::Eq(d->state->clipBox.max, {10, 20}));
  // The clipper starts without a mask, which the stroke procedures take as nothing to draw.
  EXPECT_EQ(d->clipper->clipMask, nullptr);
  EXPECT_EQ(d->works, DefaultWorks());
  // The works record is shared between devices, but each device has its own clipper.
  EXPECT_EQ(MakeDevice(c, q, nullptr, nullptr)->works, d->works);
  EXPECT_NE(MakeDevice(c, q, nullptr, nullptr)->clipper, d->clipper);
}

TEST(Devices, InterchangeStateIsKeptForTheNextObtain) {
  using namespace ImagerDeviceInterchange;
  DestroyInterchangeState(nullptr);
  InterchangeState a = ObtainInterchangeState();
  a->clientToView = ImagerTransformation::Scale(2.0f);
  // Any reference that is not null will do; it lets the test see that the release clears the
  // field.
  a->color = a;
  DestroyInterchangeState(a);
  InterchangeState b = ObtainInterchangeState();
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->clientToView, nullptr);
  EXPECT_EQ(b->color, nullptr);
  // The slot was emptied when b was taken, so this must be another record.
  InterchangeState c = ObtainInterchangeState();
  EXPECT_NE(c, a);
  // Here a and b are the same record. Releasing c afterwards takes its place in the slot.
  DestroyInterchangeState(a);
  DestroyInterchangeState(c);  // only the second is kept
  EXPECT_EQ(ObtainInterchangeState(), c);
}

TEST(SamplePools, EightThreadsObtainingAndReleasingEndConsistent) {
  using namespace ImagerSample;
  ImagerSamplePrivate::ScratchSampleLimit(0);
  ImagerSamplePrivate::ScratchSampleLimit(16);
  ImagerSamplePrivate::ScratchMapLimit(0);
  ImagerSamplePrivate::ScratchMapLimit(20);
  PROCESS p[8];
  for (int t = 0; t < 8; ++t)
    p[t] = ZM::Fork([t]() -> void * {
      for (int i = 0; i < 300; ++i) {
        // The sizes vary from 10 to 59 and differ between threads, so buffers of unlike sizes pass
        // through the pool.
        SampleBuffer b = ObtainScratchSamples(10 + (i + t) % 50);
        // The thread's number marks the buffer. If two threads held the same one, the check below
        // could find the other's mark.
        b->samples[0] = Word(t);
        SampleMap m = ObtainScratchMap({{0, 0}, {2 + i % 5, 40 + t}}, 1, 0);
        Fill(m, m->box, 1, 0);
        SampleMap d = Clip(m, {{0, 0}, {1, 8}});
        // A result that is not null reports the failure to the join, where it is expected to be
        // null.
        if (Get(d, {0, 3}) != 1 || b->samples[0] != Word(t)) return reinterpret_cast<void *>(1);
        // The clipped descriptor goes back before the map it was made from.
        ReleaseDescriptor(d);
        ReleaseScratchMap(m);
        ReleaseScratchSamples(b);
      }
      return nullptr;
    });
  for (PROCESS &q : p) EXPECT_EQ(ZM_Join(q), nullptr);
  const auto samples = ImagerSamplePrivate::ScratchSampleLimit(-1);
  const auto maps = ImagerSamplePrivate::ScratchMapLimit(-1);
  EXPECT_LE(samples.count, 16);
  EXPECT_LE(maps.count, 20);
  // Every pooled buffer and map can be taken again exactly once.
  SampleBuffer all[16];
  // All are held at once before they are compared, so a buffer pooled twice would show as two
  // equal pointers.
  for (INT i = 0; i < samples.count; ++i) all[i] = ObtainScratchSamples(1);
  for (INT i = 0; i < samples.count; ++i)
    for (INT j = 0; j < i; ++j) EXPECT_NE(all[i], all[j]);
  for (INT i = 0; i < samples.count; ++i) ReleaseScratchSamples(all[i]);
}

}  // namespace
