// Output set-up of the print command: halftone files through "-ht" (a page
// drawn by a test decomposer, read back from its TIFF file), the brick
// language's complaints, the PostScript page writer's text for a padded page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CommanderOps.h"
#include "DecomposerRegistry.h"
#include "Imager.h"
#include "ImagerPixel.h"
#include "ProcessProps.h"
#include "RastelleColor.h"
#include "RastelleMain.h"
#include "RastellePS.h"

namespace {

using namespace DecomposerRegistry;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

std::string Dir() {
  static std::string dir;
  if (dir.empty()) {
    char d[] = "/tmp/rastelleoutXXXXXX";
    dir = mkdtemp(d);
  }
  return dir;
}
std::string File(const std::string &name, const std::string &bytes) {
  std::string path = Dir() + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}
std::string Sh(const std::string &cmd) {
  std::string out;
  FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A decomposer of one page: a gray 0.5 box over the whole page.
PageStatus BoxPage(DecomposerInstance self, INT, INT) {
  Imager::Context c = self->context;
  Imager::SetGray(c, 0.5f);
  Imager::MaskRectangle(c, ImagerBackdoor::GetBounds(c));
  return kPageImaged | kNoMorePages;
}
DecomposerInstance BoxOpen(Decomposer, DecomposerJob) {
  auto *procs = ZM::New<DecomposerInstanceProcsRep>();
  procs->page = ZM::ProcOf<&BoxPage>();
  auto *i = ZM::New<DecomposerInstanceRep>();
  i->pageCount = 1;
  i->procs = procs;
  return i;
}
void RegisterBox() {
  static bool done = false;
  if (done) return;
  done = true;
  auto *procs = ZM::New<DecomposerProcsRep>();
  procs->open = ZM::ProcOf<&BoxOpen>();
  Register(ZM::New<DecomposerRep>(DecomposerRep{A("GrayBox"), R("GrayBox"), procs, nullptr}));
}

// The raw rows of a one-bit TIFF page as '0'/'1' strings.
std::vector<std::string> Rows(const std::string &tif) {
  std::string pbm = Sh("tifftopnm -orientraw " + tif + " 2>/dev/null | pnmtopnm -plain");
  std::vector<std::string> rows;
  size_t i = 0;
  for (INT field = 0; field < 3 && i < pbm.size(); ) {  // "P1", width, height
    while (i < pbm.size() && isspace(static_cast<unsigned char>(pbm[i]))) i++;
    while (i < pbm.size() && !isspace(static_cast<unsigned char>(pbm[i]))) i++;
    field++;
  }
  int w = 0, h = 0;
  sscanf(pbm.c_str(), "P1 %d %d", &w, &h);
  std::string bits;
  for (; i < pbm.size(); i++)
    if (pbm[i] == '0' || pbm[i] == '1') bits += pbm[i];
  for (int r = 0; r < h && size_t((r + 1) * w) <= bits.size(); r++) rows.push_back(bits.substr(size_t(r * w), size_t(w)));
  return rows;
}

std::string Print(const std::string &args) {
  CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(R("DummyPrint " + args), nullptr, nullptr);
  return S(r.out) + (r.result == Commander::Failure() ? "FAILED" : "");
}

TEST(RastelleHalftones, HalftoneFileScreensGrayWithItsBlackBrick) {
  if (access("/usr/bin/tifftopnm", X_OK) != 0) GTEST_SKIP() << "tifftopnm missing";
  RegisterBox();
  const std::string ht =
      File("screens", "[ [0 128] [192 64] ] 0 255 black brick\n[ [255 255] [255 255] ] 0 255 cyan brick\n");
  const std::string doc = File("box.doc", "box\n");
  const std::string prefix = Dir() + "/ht";
  Print("-ht " + ht + " -w 0.5 -h 0.5 -disp GrayBox -tiff " + prefix + " " + doc + " -nht");
  std::vector<std::string> rows = Rows(prefix + ".p0001.tif");
  ASSERT_GE(rows.size(), 100u);
  // Level 128 of 255 is black where the threshold lies below it.
  const char pattern[2][3] = {"10", "01"};
  INT wrong = 0;
  for (size_t s = 0; s < 150; s++)
    for (size_t f = 0; f < 150; f++)
      if (rows[s][f] != pattern[s % 2][f % 2]) wrong++;
  EXPECT_EQ(wrong, 0) << rows[0].substr(0, 16) << "\n" << rows[1].substr(0, 16);

  // Without -ht the page has no such pattern (the default context).
  Print("-w 0.5 -h 0.5 -disp GrayBox -tiff " + Dir() + "/plain " + doc);
  rows = Rows(Dir() + "/plain.p0001.tif");
  ASSERT_GE(rows.size(), 100u);
  EXPECT_NE(rows[0].substr(0, 8) + rows[1].substr(0, 8), "1010101001010101");
}

TEST(RastelleHalftones, ReadHalftonesKeepsBlackOnlyAndUnreadableFilesGiveNil) {
  const std::string ht =
      File("two", "[ [1 2] [3 4] ] 0 255 cyan brick [ [9 8] [7 6] ] 0 255 black brick");
  ImagerBrickUtils::HalftoneProperties h = RastelleUtils::ReadHalftones(R(ht));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->separation, 0);
  EXPECT_EQ(h->next, nullptr);
  EXPECT_EQ(ImagerSample::Get(h->brick->sampleMap, {0, 0}), 9u);
  EXPECT_EQ(RastelleUtils::ReadHalftones(R(Dir() + "/no such file")), nullptr);
}

TEST(RastelleHalftones, ComplaintsGoToStdOut) {
  IO::STREAM out = IO::ROS();
  ImagerBrickUtils::HalftoneProperties h = nullptr;
  ProcessProps::AddPropList(List::PutAssoc(A("StdOut"), out, nullptr), [&] {
    h = RastelleUtils::HalftonePropertiesFromRope(R("[ [1 2] ] 0 255 black Round brick"), 0xF000);
  });
  EXPECT_EQ(S(IO::RopeFromROS(out)), "Complain: Missing \"brick\" Keyword\n");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->separation, 0);
  EXPECT_EQ(h->dotShape, nullptr);
  EXPECT_EQ(h->next, nullptr);
  // Without a StdOut stream the complaint goes nowhere and the parse goes on.
  EXPECT_NE(RastelleUtils::HalftonePropertiesFromRope(R("[ [1 2] ] 0 255 black x brick"), 0x8000), nullptr);
}

TEST(RastellePS, PaddedOneBitPageInRU) {
  RastelleMain::JobParameters p = RastelleMain::NewJobParameters(nullptr);
  IO::STREAM out = IO::ROS();
  p->psStream = out;
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {2550, 3300}}, 1, 3328);
  ImagerSample::Fill(map, {{100, 100}, {120, 200}}, 1);
  RastelleMain::InitPS(p);
  RastelleMain::WritePS(p, ImagerPixel::MakePixelMap(map), RastelleUtils::MakePixelFormat(0, 1, 1), 1, {300, 300});
  std::string ps = S(IO::RopeFromROS(out));
  for (const char *want :
       {"%%Page: 1 1\n% res = 300\n% bps = 1\n% bpl = 3328\n% size = [s: 2550, f: 3300]\n{ gsave mark\n0 setgray\n",
        "  /Width 3300\n  /Height 2550\n  /BitsPerComponent 1\n  /Decode [0 1]\n",
        "<</K -1 /Columns 3300 /Rows 2550 /BlackIs1 false /EndOfBlock true>> /CCITTFaxDecode filter\n",
        "/ImageMatrix [0 Height Width 0 0 0] def\n612 792 scale\n{imagemask} stopped cleartomark end findPercs",
        "\n%%%%%%%%\n\nshowpage\n\n"})
    EXPECT_NE(ps.find(want), std::string::npos) << want;
  EXPECT_EQ(ps.rfind("showpage\n\n"), ps.size() - 10);

  p->psStream = out = IO::ROS();
  RastelleMain::WritePS(p, ImagerPixel::MakePixelMap(map), RastelleUtils::MakePixelFormat(0, 1, 1), 2, {300, 600});
  ps = S(IO::RopeFromROS(out));
  EXPECT_NE(ps.find("% res = [300, 600]\n"), std::string::npos);
  EXPECT_NE(ps.find("612 396 scale\n"), std::string::npos);
}

}  // namespace
