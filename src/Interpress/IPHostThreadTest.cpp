// These tests run on the host's main thread, with no thread world: what
// needs a new process (finalization of the counted VM behind large sample
// maps) fails with an error there instead of faulting in the kernel.
#include <gtest/gtest.h>

#include "ImagerSample.h"
#include "Process.h"

namespace {

TEST(HostThread, LargeSampleMapRaisesForkFailed) {
  // 100 x 1000 bytes: above the heap's limit, so counted VM with finalization.
  EXPECT_TRUE(ZM::Catches(Process::ForkFailed, [] { ImagerSample::NewSampleMap({{0, 0}, {100, 1000}}, 8); }));
  // Again (the finalization start failed, so it is tried again), and a small
  // map on the heap still works.
  EXPECT_TRUE(ZM::Catches(Process::ForkFailed, [] { ImagerSample::NewSampleMap({{0, 0}, {100, 1000}}, 8); }));
  ImagerSample::SampleMap small = ImagerSample::NewSampleMap({{0, 0}, {10, 100}}, 8);
  ImagerSample::Put(small, {9, 99}, 7);
  EXPECT_EQ(ImagerSample::Get(small, {9, 99}), 7u);
  EXPECT_TRUE(ZM::Catches(Process::ForkFailed, [] { ZM::Fork([] {}); }));
}

}  // namespace
