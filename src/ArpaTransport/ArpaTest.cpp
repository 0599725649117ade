// IPv4 address arithmetic: classes, masks, network and host parts, the
// subnetted network, and this machine's address.
#include <gtest/gtest.h>

#include "Arpa.h"
#include "ZM_TestPackages.h"

// Checks the address arithmetic against a table of worked addresses, and the host's own address
// only against itself, since its value depends on the machine. The subnetted network is one
// setting shared by the whole process, so the first test puts back what it changes.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ArpaImpl));

namespace {

constexpr Arpa::Address Ip(CARD a, CARD b, CARD c, CARD d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(Arpa, ClassesAndMasks) {
  struct Row {
    Arpa::Address a;
    INT cls;
    Arpa::Address mask, net, host, subnetMask;
  } rows[] = {
      {Ip(10, 1, 2, 3), 0, 0xFF000000, Ip(10, 0, 0, 0), 0x00010203, 0xFFFFFC00},
      {Ip(11, 1, 2, 3), 0, 0xFF000000, Ip(11, 0, 0, 0), 0x00010203, 0xFF000000},
      {Ip(172, 16, 0, 1), 1, 0xFFFF0000, Ip(172, 16, 0, 0), 0x00000001, 0xFFFF0000},
      {Ip(192, 168, 1, 1), 2, 0xFFFFFF00, Ip(192, 168, 1, 0), 0x00000001, 0xFFFFFF00},
      {Ip(224, 0, 0, 1), 2, 0xFFFFFF00, Ip(224, 0, 0, 0), 0x00000001, 0xFFFFFF00},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.cls, Arpa::NetClass(r.a)) << std::hex << r.a;
    EXPECT_EQ(r.cls, Arpa::NetType(r.a));
    EXPECT_EQ(r.mask, Arpa::NetMask(r.a)) << std::hex << r.a;
    EXPECT_EQ(r.net, Arpa::NetNumber(r.a)) << std::hex << r.a;
    EXPECT_EQ(r.host, Arpa::SubnetAndHostNumber(r.a)) << std::hex << r.a;
    EXPECT_EQ(r.subnetMask, Arpa::NetAndSubnetMask(r.a)) << std::hex << r.a;
  }
  Arpa::SetSubnettedNetwork(Ip(11, 0, 0, 0));
  EXPECT_EQ(0xFFFFFC00u, Arpa::NetAndSubnetMask(Ip(11, 9, 9, 9)));
  EXPECT_EQ(0xFF000000u, Arpa::NetAndSubnetMask(Ip(10, 9, 9, 9)));
  Arpa::SetSubnettedNetwork(Ip(10, 0, 0, 0));
}

TEST(Arpa, MyAddress) {
  EXPECT_FALSE(Arpa::IsMyAddress(0));
  Arpa::Address me = Arpa::MyAddress();
  // Holds without a route too: me is then 0, which IsMyAddress refuses.
  EXPECT_EQ(me != 0, Arpa::IsMyAddress(me));
  List::LIST l = Arpa::MyAddresses();
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(nullptr, l->rest);
  EXPECT_EQ(me, static_cast<Arpa::AddressRep *>(l->first)->address);
}

}  // namespace
