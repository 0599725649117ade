/*
 * Checks host numbers through hand-made byte lists and through the processor identity. The
 * group-bit cases need no runtime, while the identity test starts the collector and runs
 * ProcessorFaceImpl before it reads, and the package test installs, commits and runs Communication
 * in that order.
 */
#include <gtest/gtest.h>

#include "Communication.h"
#include "SafeStorage.h"
#include "VaskLoadState.h"
#include "ZMEnviron.h"

namespace {

Quern::Host HostOf(std::initializer_list<uint8_t> b) {
  Quern::Host h{};
  size_t i = 0;
  for (uint8_t v : b) h.bytes[i++] = v;
  return h;
}

TEST(Quern, GroupBitOfTheFirstByteMakesAMulticastHost) {
  EXPECT_TRUE(Quern::IsMulticastHost(HostOf({0x01, 0, 0, 0, 0, 0})));
  EXPECT_TRUE(Quern::IsMulticastHost(HostOf({0xFF, 0, 0, 0, 0, 0})));
  // 0x02 sets the bit next to the group bit, which must not count.
  EXPECT_FALSE(Quern::IsMulticastHost(HostOf({0x02, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(Quern::IsMulticastHost(HostOf({0x00, 1, 1, 1, 1, 1})));
}

TEST(Quern, ThisHostIsTheProcessorIdentity) {
  ZM_StartCollector();
  ZM_run_ProcessorFaceImpl();
  Quern::Host a = Quern::GetThisHost(), b = Quern::GetThisHost();
  EXPECT_TRUE(a == b);
  EXPECT_EQ(0, std::memcmp(a.bytes, ProcessorFace::processorID.bytes, 6));
  EXPECT_EQ(0, a.bytes[6]);
  EXPECT_EQ(0, a.bytes[7]);
}

TEST(Quern, PackageInstallsAndStarts) {
  ZM_StartCollector();
  ZM_BeginInstallation();
  ZM_install_Communication();
  ZM_CommitInstallation();
  ZM_run_Communication();
  EXPECT_FALSE(Quern::IsMulticastHost(Quern::GetThisHost()));
}

}  // namespace
