// The Interpress decomposer in-process: the header score, and the cache of
// masters over many different files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "IPRegister.h"
#include "TestTempDir.h"
#include "Imager.h"
#include "ImagerSys.h"
#include "Rope.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IPRegisterImpl));

namespace {

using namespace DecomposerRegistry;

TEST(IPRegister, HeaderScores) {
  struct Case {
    std::string bytes;
    REAL score;
  } cases[] = {
      {"Interpress/Zenth/3.0 \xA0\x6A", 0.95f},
      {"interpress/zenth/3.0 \xA0\x6A\xA0\x6B", 0.95f},
      {"Interpress/Zenth/3.0 \xA0\x66", 0.0f},
      {"Interpress/Zenth/3.0.123456 \xA0\x6A", 0.0f},  // the token lies beyond byte 26
      {"Interpress/Xerox/3.0 \xA0\x6A", 0.0f},
      {"%!PS-Adobe-3.0", 0.0f},
      {"", 0.0f},
  };
  for (const Case &c : cases) {
    INT n = static_cast<INT>(std::min<size_t>(c.bytes.size(), 26));
    EXPECT_EQ(IPRegister::ScoreHeader(reinterpret_cast<const unsigned char *>(c.bytes.data()), n), c.score)
        << c.bytes;
  }
}

// Each open of a new master file enters a clone; the cache keeps the 8
// entered last, and a file opened again leaves it.
TEST(IPRegister, CacheHoldsEight) {
  Decomposer ip = Lookup(Atom::MakeAtom(Rope::FromCString("IP")));
  ASSERT_NE(ip, nullptr);
  TestTemp::Dir temp("ipcache");
  std::string dir = temp.path();
  // BEGIN { } { } END
  const std::string master = "Interpress/Zenth/3.0 \xA0\x66\xA0\x6A\xA0\x6B\xA0\x6A\xA0\x6B\xA0\x67";
  for (int i = 0; i < 20; ++i) {
    FILE *f = std::fopen((dir + "/m" + std::to_string(i) + ".ip").c_str(), "wb");
    std::fwrite(master.data(), 1, master.size(), f);
    std::fclose(f);
  }
  auto open = [&](int i) {
    std::string name = dir + "/m" + std::to_string(i) + ".ip";
    DecomposerJob job = ZM::New<DecomposerJobRep>();
    job->stream = ImagerSys::OpenInputFile(Rope::FromCString(name.c_str()));
    job->flags = kJobPrepare;
    EXPECT_EQ(ip->procs->guess(ip, job), 0.95f);
    DecomposerInstance inst = ip->procs->open(ip, job);
    EXPECT_EQ(inst->pageCount, 1);
    IO::Close(job->stream);
    return inst;
  };
  INT before = IPRegister::CachedMasters();
  for (int i = 0; i < 20; ++i) open(i);
  EXPECT_EQ(IPRegister::CachedMasters(), IPRegister::kCacheSize);
  EXPECT_GE(before, 0);
  // The last one is in the cache and leaves it; the first is long gone.
  open(19);
  EXPECT_EQ(IPRegister::CachedMasters(), IPRegister::kCacheSize - 1);
  open(0);
  EXPECT_EQ(IPRegister::CachedMasters(), IPRegister::kCacheSize);
}

std::vector<std::string> &Notes() {
  static std::vector<std::string> notes;
  return notes;
}
void Note(DecomposerInstance, ATOM, CARD, REF message) {
  ROPE r = static_cast<ROPE>(message);
  std::string s(static_cast<size_t>(Rope::Length(r)), '\0');
  if (!s.empty()) Rope::UnsafeMoveChars({s.data(), 0, static_cast<INT>(s.size())}, r, 0);
  Notes().push_back(s);
}

std::string FromHex(const char *hex) {
  std::string out;
  for (const char *h = hex; h[0] != 0 && h[1] != 0; h += 2) out.push_back(static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16)));
  return out;
}

// What the page procedure answers for the pages around a master of four
// of three (the last one with IFCOPY), in order and backwards.
TEST(IPRegister, PageStatus) {
  Decomposer ip = Lookup(Atom::MakeAtom(Rope::FromCString("IP")));
  ASSERT_NE(ip, nullptr);
  TestTemp::Dir temp("ippages");
  std::string name = temp / "m.ip";
  // BEGIN { } { } { } { MAKESIMPLECO { POP POP 1 } IFCOPY { } } END
  std::string master = "Interpress/Zenth/3.0 " +
                       FromHex("a066a06aa06ba06aa06ba06aa06ba06aa072a06aa0b4a0b40fa1a06ba0f0a06aa06ba06ba067");
  FILE *f = std::fopen(name.c_str(), "wb");
  std::fwrite(master.data(), 1, master.size(), f);
  std::fclose(f);
  std::vector<std::string> &notes = Notes();
  DecomposerJobProcs procs = ZM::New<DecomposerJobProcsRep>();
  procs->feedback = ZM::ProcOf<&Note>();
  for (CARD flags : {CARD{kJobPrepare}, CARD{kJobPrepare | kJobBackwards}}) {
    DecomposerJob job = ZM::New<DecomposerJobRep>();
    job->stream = ImagerSys::OpenInputFile(Rope::FromCString(name.c_str()));
    job->flags = flags;
    job->procs = procs;
    DecomposerInstance inst = ip->procs->open(ip, job);
    ASSERT_EQ(inst->pageCount, 3);
    inst->context = ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(16, 16));
    std::vector<PageStatus> got;
    notes.clear();
    for (INT page = 0; page <= 4; ++page) got.push_back(inst->procs->page(inst, page, 1));
    // Forwards the third page runs IFCOPY; backwards it is the first.
    bool back = (flags & kJobBackwards) != 0;
    std::vector<PageStatus> want = {0x02, 0x12, 0x12, 0x13, 0x03};
    (back ? want[1] : want[3]) &= ~0x02u;
    EXPECT_EQ(got, want) << flags;
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), back ? "page 3, copy 1" : "page 1, copy 1");
    inst->procs->close(inst);
    EXPECT_EQ(inst->procs->page(inst, 1, 1), kPageError);
    IO::Close(job->stream);
  }
}

}  // namespace
