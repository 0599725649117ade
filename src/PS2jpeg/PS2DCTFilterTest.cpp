// The DCTDecode filter: cjpeg output (gray, RGB, progressive, restart
// markers, widths 1 to 9000) decodes as `djpeg -pnm -dct int` does; long
// rows come in pieces; where the source stands after the data; empty,
// corrupt and truncated data; conversion to the current colour space; the
// options command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CommanderOps.h"
#include "IO.h"
#include "PFS.h"
#include "PS2DCTFilterPrivate.h"
#include "PXIO.h"
#include "PS2Interpreter.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "StorageTestUtil.h"
#include "SystemSwitch.h"
#include "TestTempDir.h"

namespace {

using namespace PS2Types;
namespace PI = PS2Interpreter;
using PS2Test::PsRun;

std::string &sink = PS2Test::SinkBytes();
using PS2Test::SinkOp;
using PS2Test::Text;
PS2Root Instance() { return PS2Test::SinkInstance(); }

void Def(PS2Root root, const char *name, const std::string &bytes) {
  PI::DictPutText(root, root->userDict, Text(name),
                  PI::StringCreateFromChars(root, bytes.data(), static_cast<CARD>(bytes.size())));
}

std::string Drain(PS2Root root, const std::string &setup, int chunk = 5000) {
  sink.clear();
  std::string r = PsRun(root, setup + " /f exch def { f " + std::to_string(chunk) +
                                  " string readstring exch .sink not {exit} if } loop");
  return r.empty() ? sink : r;
}

// Outside tools through popen (the exit status of system() cannot be read in
// the thread world).
std::string Sh(const std::string &cmd) {
  std::string out;
  FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}
bool Have(const char *tool) { return !Sh(std::string("command -v ") + tool).empty(); }

std::string dir;
std::string Tmp(const std::string &name) {
  if (dir.empty()) {
    dir = TestTemp::ProcessDir("ps2dct");
  }
  return dir + "/" + name;
}
void Write(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }
// A PNM image of smooth gradients with noise: P5 (gray) or P6 (RGB).
std::string Pnm(int w, int h, bool gray, unsigned seed) {
  std::mt19937 g(seed);
  std::string s = std::string(gray ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < (gray ? 1 : 3); c++)
        s += static_cast<char>((x * 7 + y * 3 + c * 80 + static_cast<int>(g() % 40)) & 0xFF);
  return s;
}
// The samples of a binary PNM (after its header of three numbers).
std::string Samples(const std::string &pnm) {
  size_t i = 2;
  for (int fields = 0; fields < 3; fields++) {
    while (i < pnm.size() && isspace(static_cast<unsigned char>(pnm[i]))) i++;
    while (i < pnm.size() && !isspace(static_cast<unsigned char>(pnm[i]))) i++;
  }
  return pnm.substr(i + 1);
}

std::string Cjpeg(const std::string &pnm, const std::string &flags) {
  Write(Tmp("in.pnm"), pnm);
  return Sh("cjpeg " + flags + " " + Tmp("in.pnm"));
}
std::string Djpeg(const std::string &jpeg) {
  Write(Tmp("in.jpg"), jpeg);
  return Samples(Sh("djpeg -pnm -dct int " + Tmp("in.jpg")));
}

TEST(PS2DCTFilter, CjpegOutputDecodesAsDjpeg) {
  if (!Have("cjpeg") || !Have("djpeg")) GTEST_SKIP() << "libjpeg-turbo-progs missing";
  PS2Root root = Instance();
  struct Case {
    int w, h;
    bool gray;
    const char *flags;
  } cases[] = {
      {1, 1, false, "-quality 90"},      {7, 5, true, "-grayscale"},         {9, 9, false, "-quality 75"},
      {333, 41, false, "-progressive"},  {120, 64, false, "-restart 1"},     {64, 33, true, "-progressive -restart 2"},
      {9000, 3, false, "-quality 60"},   {250, 17, false, "-sample 1x1"},
  };
  for (const Case &c : cases) {
    std::string jpeg = Cjpeg(Pnm(c.w, c.h, c.gray, static_cast<unsigned>(c.w)), c.flags);
    ASSERT_FALSE(jpeg.empty()) << c.flags;
    std::string want = Djpeg(jpeg);
    ASSERT_EQ(static_cast<size_t>(c.w) * c.h * (c.gray ? 1 : 3), want.size()) << c.flags;
    Def(root, "data", jpeg);
    std::string got = Drain(root, "data /DCTDecode filter");
    EXPECT_TRUE(want == got) << c.w << "x" << c.h << " " << c.flags << ": " << got.size() << " bytes, "
                             << (got.size() < 40 ? got : std::string());
  }
  // File and procedure sources.
  std::string jpeg = Cjpeg(Pnm(200, 30, false, 5), "-progressive");
  std::string want = Djpeg(jpeg);
  Def(root, "data", jpeg);
  Write(Tmp("f.jpg"), jpeg);
  IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(Tmp("f.jpg").c_str())));
  PI::DictPutText(root, root->userDict, Text("src"), PI::FileFromStream(root, false, s, Text("f.jpg"), false));
  EXPECT_TRUE(want == Drain(root, "src /DCTDecode filter"));
  PsRun(root, "/pos 0 def /srcp { data length pos sub dup 777 gt { pop 777 } if "
              "data pos 3 -1 roll getinterval dup length pos add /pos exch def } def");
  EXPECT_TRUE(want == Drain(root, "/srcp load /DCTDecode filter"));
}

// CMYK data coded by gs's DCTEncode decodes as gs decodes it.
TEST(PS2DCTFilter, GhostscriptCmykDecodesAsGhostscriptDoes) {
  if (!Have("gs")) GTEST_SKIP();
  PS2Root root = Instance();
  std::string jpg = Tmp("cmyk.jpg"), raw = Tmp("cmyk.raw");
  Sh("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -c \"/f (" + jpg +
     ") (w) file << /Columns 40 /Rows 24 /Colors 4 /CloseTarget true >> /DCTEncode filter def 0 1 3839 { dup 37 mul exch 5 idiv add "
     "255 and f exch write } for f closefile (" + jpg + ") (r) file /DCTDecode filter 3840 string readstring pop (" +
     raw + ") (w) file exch writestring\"");
  std::string jpeg = Sh("cat " + jpg), want = Sh("cat " + raw);
  ASSERT_EQ(3840u, want.size());
  Def(root, "data", jpeg);
  EXPECT_TRUE(want == Drain(root, "data /DCTDecode filter"));
}

TEST(PS2DCTFilter, RowsAndPieces) {
  if (!Have("cjpeg")) GTEST_SKIP();
  PS2Root root = Instance();
  Def(root, "small", Cjpeg(Pnm(10, 2, false, 1), ""));
  // One row a fill: 30 bytes twice, then the end.
  EXPECT_EQ("i29 i29 i0", PsRun(root, "/f small /DCTDecode filter def f read pop pop f bytesavailable "
                                      "f 29 string readstring pop pop f read pop pop f bytesavailable "
                                      "f 29 string readstring pop pop f bytesavailable"));
  // 9000 RGB pixels: 24000 bytes, then 3000.
  Def(root, "wide", Cjpeg(Pnm(9000, 2, false, 2), ""));
  EXPECT_EQ("i23999 i2999", PsRun(root, "/f wide /DCTDecode filter def f read pop pop f bytesavailable "
                                        "f 23999 string readstring pop pop f read pop pop f bytesavailable"));
  // passThru off with DeviceGray current: one gray byte a pixel.
  SystemSwitch::Define(Atom::MakeAtom(Rope::FromCString("PS2jpeg")), Atom::MakeAtom(Rope::FromCString("passThru")),
                       ZM::New<INT>(), Rope::FromCString("passThru"));
  EXPECT_EQ("i9", PsRun(root, "/f small /DCTDecode filter def f read pop pop f bytesavailable"));
  EXPECT_EQ(20u, Drain(root, "small /DCTDecode filter").size());
  INT *on = ZM::New<INT>();
  *on = 1;
  SystemSwitch::Define(Atom::MakeAtom(Rope::FromCString("PS2jpeg")), Atom::MakeAtom(Rope::FromCString("passThru")),
                       on, Rope::FromCString("passThru"));
  // Parameters that are ignored, and no dictionary at all.
  EXPECT_EQ(60u, Drain(root, "small << /ColorTransform 2 /Relax 1 >> /DCTDecode filter").size());
}

TEST(PS2DCTFilter, TheSourceStandsAfterTheData) {
  if (!Have("cjpeg")) GTEST_SKIP();
  PS2Root root = Instance();
  std::string jpeg = Cjpeg(Pnm(40, 20, false, 3), "-progressive");
  ASSERT_EQ("\xFF\xD9", jpeg.substr(jpeg.size() - 2));
  // A buffered file, and one without an inline buffer (the source then
  // cannot take bytes back).
  for (bool buffered : {true, false})
    for (const std::string &tail : {std::string("\n(after)"), std::string("xyz"), std::string("\r\nq")}) {
      Write(Tmp("inline"), jpeg + tail);
      ROPE name = Rope::FromCString(Tmp("inline").c_str());
      IO::STREAM s = buffered ? PFS::StreamOpen(PFS::PathFromRope(name)) : PXIO::CreateFileStream(name, 0);
      PI::DictPutText(root, root->userDict, Text("src"), PI::FileFromStream(root, false, s, Text("inline"), false));
      EXPECT_EQ(40u * 20 * 3, Drain(root, "src /DCTDecode filter").size()) << buffered;
      EXPECT_EQ("s" + PS2Test::Hex(tail.substr(0, 3)), PsRun(root, "src 3 string readstring pop")) << buffered;
    }
}

TEST(PS2DCTFilter, BadData) {
  if (!Have("cjpeg")) GTEST_SKIP();
  PS2Root root = Instance();
  Def(root, "empty", "");
  EXPECT_EQ("Eioerror", PsRun(root, "/f empty /DCTDecode filter def f read"));
  EXPECT_EQ("bfalse", PsRun(root, "f read"));
  Def(root, "junk", "this is no JPEG data at all, not even close");
  EXPECT_EQ("Eioerror", PsRun(root, "/f junk /DCTDecode filter def f read"));
  std::string jpeg = Cjpeg(Pnm(64, 64, false, 4), "");
  // Cut short: the library warns and completes the image; Picky makes it fatal.
  Def(root, "cut", jpeg.substr(0, jpeg.size() / 2));
  EXPECT_EQ(64u * 64 * 3, Drain(root, "cut /DCTDecode filter").size());
  EXPECT_EQ("Eioerror", Drain(root, "cut << /Picky 1 >> /DCTDecode filter"));
  // A progressive header asking for more memory than allowed.
  std::string prog = Cjpeg(Pnm(16, 16, false, 4), "-progressive");
  size_t sof = prog.find("\xFF\xC2");
  ASSERT_NE(std::string::npos, sof);
  prog[sof + 5] = prog[sof + 7] = '\xFF';  // 65xxx lines of 65xxx pixels
  prog[sof + 6] = prog[sof + 8] = '\x00';
  Def(root, "huge", prog);
  EXPECT_EQ("Eioerror", PsRun(root, "/f huge /DCTDecode filter def f read"));
  // A marker whose length reaches far past the end of the data.
  Def(root, "long", std::string("\xFF\xD8\xFF\xE1\xFF\xFF" "abc", 9));
  EXPECT_EQ("Eioerror", PsRun(root, "/f long /DCTDecode filter def f read"));
  Def(root, "longer", jpeg.substr(0, jpeg.size() - 2) + std::string("\xFF\xE1\xFF\xFE" "abc", 7));
  EXPECT_EQ(64u * 64 * 3, Drain(root, "longer /DCTDecode filter").size());
  // A procedure source's own error passes through.
  EXPECT_EQ("Eundefined", PsRun(root, "/f { nosuchname } /DCTDecode filter def f read"));
}

// A filter left unread: finalization destroys its library object.
TEST(PS2DCTFilter, AbandonedFiltersAreDestroyed) {
  if (!Have("cjpeg")) GTEST_SKIP();
  PS2Root root = Instance();
  Def(root, "small", Cjpeg(Pnm(10, 2, false, 1), ""));
  INT before = PS2DCTFilterPrivate::JpegUnderLive();
  EXPECT_EQ("", PsRun(root, "50 { small /DCTDecode filter read pop pop } repeat"));
  // A few may stay reachable from stale words on a stack.
  EXPECT_TRUE(StorageTest::CollectUntil([&] { return PS2DCTFilterPrivate::JpegUnderLive() <= before + 5; }))
      << PS2DCTFilterPrivate::JpegUnderLive() - before << " of 50 left";
}

TEST(PS2DCTFilter, DCToptWords) {
  PS2Root root = Instance();
  (void)root;
  auto run = [](const char *line) {
    return PS2Test::S(CommanderOps::DoCommandRope(Rope::FromCString(line), nullptr, nullptr).out);
  };
  EXPECT_EQ("PS2.DCTopt debug ~picky ~lines ~source ~data ~cieHack\n", run("PS2.DCTopt debug ~picky"));
  EXPECT_EQ("PS2.DCTopt ~debug ~picky ~lines ~source ~data ~cieHack\n", run("PS2.DCTopt ~-DEBUG"));
  EXPECT_EQ("PS2.DCTopt debug ~picky ~lines ~source ~data ~cieHack\n", run("PS2.DCTopt -DEBUG nonsense"));
  EXPECT_EQ("PS2.DCTopt ~debug ~picky ~lines ~source ~data ~cieHack\n", run("PS2.DCTopt ~debug"));
}

}  // namespace
