// The scaler interface: counted memory, firewall memory, the monitor and the
// statistics command, in a module world with the shell and the Imager.

#include "CGlyphar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Atom.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "Rope.h"

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
std::string S(ROPE r) {
  std::string out;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) out += Rope::Fetch(r, i);
  return out;
}

// Compares differences and not totals, because the counters belong to the whole process and
// earlier tests have moved them.
TEST(CGlypharMemory, BlocksAreZeroedMarkedAndCounted) {
  CGlyphar::Stats before = CGlyphar::GetStats();
  void *zero = CGlyphar::Alloc(0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(CGlyphar::MemObjectBytes(zero), 0);
  // The mark is two words in front of the address, even for a block of 0 bytes.
  EXPECT_EQ(static_cast<CARD *>(zero)[-2], 0x0F047501u);
  auto *b = static_cast<uint8_t *>(CGlyphar::Alloc(37));
  EXPECT_EQ(CGlyphar::MemObjectBytes(b), 37);
  for (int i = 0; i < 37; i++) EXPECT_EQ(b[i], 0) << i;
  // Free must work on a block its user has filled, since the mark and the size lie in front of the
  // 37 bytes.
  std::memset(b, 0xAB, 37);
  CGlyphar::Stats mid = CGlyphar::GetStats();
  EXPECT_EQ(mid.numReq, before.numReq + 2);
  EXPECT_EQ(mid.bytesReq, before.bytesReq + 37);
  EXPECT_GE(mid.maxSize, 37u);
  EXPECT_GE(mid.hwm, mid.bytesReq - mid.bytesFre);
  CGlyphar::Free(b);
  CGlyphar::Free(zero);
  CGlyphar::Stats after = CGlyphar::GetStats();
  EXPECT_EQ(after.numFre, before.numFre + 2);
  EXPECT_EQ(after.bytesFre, before.bytesFre + 37);
  EXPECT_EQ(after.badFre, before.badFre);
  EXPECT_EQ(after.bytesReq - after.bytesFre, before.bytesReq - before.bytesFre);
}

TEST(CGlypharMemory, BadReleasesAreCountedNotFollowed) {
  void *b = CGlyphar::Alloc(16);
  CGlyphar::Stats before = CGlyphar::GetStats();
  // A foreign address that carries the mark in front of it, an address inside
  // a block, NIL, and a second release of one block.
  alignas(8) CARD fake[4] = {0x0F047501u, 8, 0, 0};
  CGlyphar::Free(&fake[2]);
  CGlyphar::Free(static_cast<uint8_t *>(b) + 4);
  CGlyphar::Free(nullptr);
  EXPECT_EQ(CGlyphar::MemObjectBytes(&fake[2]), 0);
  EXPECT_EQ(CGlyphar::MemObjectBytes(nullptr), 0);
  CGlyphar::Free(b);
  CGlyphar::Free(b);
  CGlyphar::Stats after = CGlyphar::GetStats();
  // Three count as bad: the foreign address, the address inside the block and the second release.
  // NIL counts as nothing, and only the first release of b is a real one.
  EXPECT_EQ(after.badFre, before.badFre + 3);
  EXPECT_EQ(after.numFre, before.numFre + 1);
  EXPECT_EQ(CGlyphar::MemObjectBytes(b), 0);
}

// 10000 live blocks need at least 20000 slots, so the live set has to grow several times to 32768
// or more, keeping its entries each time.
TEST(CGlypharMemory, ManyBlocksComeAndGo) {
  CGlyphar::Stats before = CGlyphar::GetStats();
  static void *blocks[10000];
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 10000; i++) blocks[i] = CGlyphar::Alloc(size_t(i % 97));
    // Releasing every other block leaves tombstones among the live entries, and the lookups that
    // follow must still find the odd blocks past them.
    for (int i = 0; i < 10000; i += 2) CGlyphar::Free(blocks[i]);
    for (int i = 1; i < 10000; i += 2) {
      EXPECT_EQ(CGlyphar::MemObjectBytes(blocks[i]), i % 97);
      CGlyphar::Free(blocks[i]);
    }
  }
  CGlyphar::Stats after = CGlyphar::GetStats();
  EXPECT_EQ(after.bytesReq - after.bytesFre, before.bytesReq - before.bytesFre);
  EXPECT_EQ(after.badFre, before.badFre);
}

TEST(CGlypharMemory, FirewallMemoryIsZeroedAndSized) {
  // Covers the smallest request, the largest that the stack buffer holds, and two that need pages:
  // 20000 gives (20000 + 4095) / 4096 = 5 pages, or 20480 bytes.
  const struct {
    INT asked, given;
  } cases[] = {{0, 4096}, {4096, 4096}, {4097, 8192}, {20000, 20480}};
  for (const auto &c : cases) {
    INT got = -1;
    bool zero = true;
    CGlyphar::WithFirewallMemory(c.asked, [&](void *address, INT bytes) {
      got = bytes;
      auto *p = static_cast<uint8_t *>(address);
      for (INT i = 0; i < bytes; i++) zero = zero && p[i] == 0;
      std::memset(p, 0xFF, size_t(bytes));  // dirty it for the next lender
    });
    EXPECT_EQ(got, c.given) << c.asked;
    EXPECT_TRUE(zero) << c.asked;
  }
}

TEST(CGlypharInterface, AtomOfALongNameIsItsFirst100Characters) {
  std::string name(150, 'x');
  // The letters follow a cycle, so the expected atom depends on the cut coming after exactly 100
  // characters.
  for (int i = 0; i < 150; i++) name[i] = char('a' + i % 26);
  EXPECT_EQ(CGlyphar::AtomFromUnixString(name.c_str()), Atom::MakeAtom(R(name.substr(0, 100).c_str())));
  EXPECT_EQ(CGlyphar::AtomFromUnixString("A"), Atom::MakeAtom(R("A")));
}

TEST(CGlypharInterface, MemStatsPrintsSevenLines) {
  CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(R("CGlypharMemStats"), nullptr, nullptr);
  std::string out = S(r.out);
  const char *labels[] = {"numReq", "bytesReq", "numFre", "bytesFre", "maxSize", "hwm", "badFre"};
  size_t at = 0;
  for (const char *l : labels) {
    // Each search starts where the line before ended, so the labels must also come in this order.
    size_t p = out.find(std::string(l) + ": ", at);
    ASSERT_NE(p, std::string::npos) << out;
    at = out.find('\n', p);
    ASSERT_NE(at, std::string::npos);
  }
  int lines = 0;
  for (char ch : out) lines += ch == '\n';
  EXPECT_EQ(lines, 7) << out;
}

// A font whose procedures enumerate a fixed count and write fewer, or raise.
INT gCount = 3, gWrite = 3;
int32_t CountProc(GQ::Font *) { return gCount; }
// Writes the codes 10, 11, 12 and so on. A negative gWrite writes nothing and is returned as the
// error.
int32_t EnumProc(GQ::Font *, uint32_t *out) {
  for (int i = 0; i < gWrite; i++) out[i] = uint32_t(10 + i);
  return gWrite;
}
// Runs inside Entry, so InUse must be TRUE here. The raise leaves through Entry, and the return is
// not reached.
int32_t RaisingMetrics(GQ::Font *, uint32_t, GQ::CharMetrics *, int32_t) {
  EXPECT_TRUE(CGlyphar::InUse());
  SVID_libm_err();
  return 0;
}

TEST(CGlypharInterface, EnumerateCharsTakesWhatTheFontWrites) {
  GQ::Font f{};
  f.charCount = &CountProc;
  f.enumChars = &EnumProc;
  gCount = 3;
  gWrite = 3;
  CGlyphar::CharsResult r = CGlyphar::EnumerateChars(&f);
  ASSERT_EQ(r.err, 0);
  ASSERT_EQ(r.count, 3);
  EXPECT_EQ(r.chars[0], 10u);
  EXPECT_EQ(r.chars[2], 12u);
  // The count still says 3, so this error comes from the enumeration and not from the counting.
  gWrite = -104;  // an error of the enumeration is the result's
  r = CGlyphar::EnumerateChars(&f);
  EXPECT_EQ(r.err, -104);
  EXPECT_EQ(r.chars, nullptr);
  for (INT written : {2, 0}) {  // fewer than counted: an error raised
    gWrite = written;
    EXPECT_TRUE(ZM::Catches(CGlyphar::Error, [&] { CGlyphar::EnumerateChars(&f); }));
  }
  // The raises above passed through Entry, which must have cleared the flag each time.
  EXPECT_FALSE(CGlyphar::InUse());
  // A negative count is answered at once, without calling the enumeration.
  gCount = -102;
  EXPECT_EQ(CGlyphar::EnumerateChars(&f).err, -102);
  gCount = 0;
  r = CGlyphar::EnumerateChars(&f);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.count, 0);
}

TEST(CGlypharInterface, AnErrorInsideACoreCallLeavesTheMonitor) {
  GQ::Font f{};
  f.metrics = &RaisingMetrics;
  GQ::CharMetrics m{};
  // The error must reach the caller unchanged through the monitor's guard and the cleanup.
  EXPECT_TRUE(ZM::Catches(CGlyphar::Error, [&] { CGlyphar::GetMetrics(&f, 65, &m, 0); }));
  EXPECT_FALSE(CGlyphar::InUse());
  // The monitor is free again: a second call goes in and raises again.
  EXPECT_TRUE(ZM::Catches(CGlyphar::Error, [&] { CGlyphar::GetMetrics(&f, 65, &m, 0); }));
  // A font without procedures answers kBadFont before the result pointer is used, so NIL will do
  // here.
  GQ::Font none{};
  EXPECT_EQ(CGlyphar::GetCharDesc(&none, 1, nullptr), GQ::kBadFont);
}

TEST(CGlypharInterface, TheCachedContextMovesBetweenSlotAndUser) {
  // The slot is the process's: a mask made before left its context there,
  // taken out first and put back at the end.
  REF earlier = CGlyphar::ObtainRasterizeContext();
  // Taking the context out empties the slot, so a second request finds nothing.
  EXPECT_EQ(CGlyphar::ObtainRasterizeContext(), nullptr);
  // Any reference will do, since the slot hands back what it was given without looking into it.
  REF c = ZM::NewUntraced<char>(8);
  CGlyphar::ReleaseRasterizeContext(c);
  EXPECT_EQ(CGlyphar::ObtainRasterizeContext(), c);
  EXPECT_EQ(CGlyphar::ObtainRasterizeContext(), nullptr);
  // Only a real context is put back; the slot is already empty, because c was taken out above.
  if (earlier != nullptr) CGlyphar::ReleaseRasterizeContext(earlier);
}

}  // namespace
