// The CCITTFaxDecode filter: strips coded by tiffcp (G4, G3, G3 2-D, with
// fill before the end-of-line codes, both
// bit orders) and pbmtog3 output of random and text images decode to the
// images' rows; the parameters' documented cases; the end of the data and
// where the source stands afterwards; the PS2G4opt command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Commander.h"
#include "CommanderOps.h"
#include "G4TestUtil.h"
#include "IO.h"
#include "PFS.h"
#include "PS2Filter.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "RefText.h"

namespace {

using namespace PS2Prelude;
using PS2Test::PsRun;

std::string &sink = PS2Test::SinkBytes();
using PS2Test::SinkOp;
using PS2Test::Text;
PS2Root Instance() { return PS2Test::SinkInstance(); }

void Def(PS2Root root, const char *name, const std::string &bytes) {
  PI::DictPutText(root, root->userDict, Text(name),
                  PI::StringCreateFromChars(root, bytes.data(), static_cast<CARD>(bytes.size())));
}
// Outside tools through popen: in the thread world the exit status of
// system() cannot be read, so success is told by an echoed word.
std::string Sh(const std::string &cmd) { return PSCommonTest::ShellOutput(cmd + " 2>/dev/null"); }
bool Shell(const std::string &cmd) { return Sh("(" + cmd + ") && echo ok") == "ok\n"; }
bool HaveTool(const char *tool) { return !Sh(std::string("command -v ") + tool).empty(); }

std::string Str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// Reads the filter that setup leaves to its end, chunk bytes a read: the
// bytes, or "E" and the error's name.
std::string Drain(PS2Root root, const std::string &setup, int chunk = 1000) {
  sink.clear();
  std::string r = PsRun(root, setup + " /f exch def { f " + std::to_string(chunk) +
                                  " string readstring exch .sink not {exit} if } loop");
  return r.empty() ? sink : r;
}

// The rows as the filter delivers them by default: black as 0 bits.
std::string Complement(const g4test::Bitmap &b) {
  std::string s(b.bits.begin(), b.bits.end());
  for (char &c : s) c = static_cast<char>(~c);
  // Padding bits after the last pixel are delivered white (1).
  return s;
}

g4test::Bitmap TextImage(const g4test::TempDir &dir) {
  g4test::Bitmap b;
  std::string pbm = dir.Path("text.pbm");
  if (!Shell("printf 'The filter decodes fax data\\nrow by row, 0123456789\\n(of every width)\\n' | pbmtext | pamenlarge 2 > " +
                     pbm))
    return b;
  g4test::ParsePbm(g4test::ReadFile(pbm), &b);
  return b;
}

// With the bits behind the last pixel cleared in the expectation and in
// what was decoded (the filter delivers them as the decoder leaves them).
std::string Masked(std::string rows, int w) {
  int stride = (w + 7) / 8;
  if (w % 8 == 0) return rows;
  uint8_t keep = static_cast<uint8_t>(0xFF << (8 - w % 8));
  for (size_t i = stride - 1; i < rows.size(); i += static_cast<size_t>(stride)) rows[i] = static_cast<char>(rows[i] & keep);
  return rows;
}

// "" when equal, else where the rows first differ (images are too large to
// print whole).
std::string Diff(const std::string &want, const std::string &got, int w) {
  size_t stride = static_cast<size_t>((w + 7) / 8);
  if (want == got) return "";
  for (size_t i = 0; i < want.size() && i < got.size(); i++)
    if (want[i] != got[i])
      return "first difference in row " + std::to_string(i / stride) + ": " + PS2Test::Hex(want.substr(i, 8)) + " / " +
             PS2Test::Hex(got.substr(i, 8)) + ", lengths " + std::to_string(want.size()) + " and " +
             std::to_string(got.size());
  return "lengths " + std::to_string(want.size()) + " and " + std::to_string(got.size());
}

TEST(PS2FilterCCITT, TiffcpAndPbmtog3OutputDecodeToTheRows) {
  if (!HaveTool("tiffcp") || !HaveTool("pnmtotiff") || !HaveTool("pbmtog3")) GTEST_SKIP();
  g4test::TempDir dir;
  PS2Root root = Instance();
  std::vector<g4test::Bitmap> images = {g4test::Random(1003, 120, 11, 0.05), g4test::Random(64, 40, 12, 0.3),
                                        TextImage(dir)};
  ASSERT_GT(images.back().w, 0);
  struct Coding {
    const char *tiffcp;
    const char *params;  // besides Columns and Rows
  } codings[] = {
      {"-c g4", "/K -1"},
      {"-c g3", "/K 0"},
      {"-c g3:2d", "/K 1"},
      {"-c g4 -f lsb2msb", "/K -1 /FirstBitLowOrder true"},
      {"-c g3 -f lsb2msb", "/K 0 /FirstBitLowOrder true"},
      {"-c g3:2d -f lsb2msb", "/K 4 /FirstBitLowOrder true"},
      // Fill bits before each end-of-line code, so that it ends on a byte
      // boundary: aligned rows announced with EndOfLine.
      {"-c g3:1d:fill", "/K 0 /EndOfLine true /EncodedByteAlign true"},
      {"-c g3:2d:fill", "/K 1 /EndOfLine true /EncodedByteAlign true"},
      {"-c g3:2d:fill -f lsb2msb", "/K 1 /EndOfLine true /EncodedByteAlign true /FirstBitLowOrder true"},
  };
  for (size_t i = 0; i < images.size(); i++) {
    g4test::Bitmap &b = images[i];
    b.ClearPadding();
    std::string pbm = dir.Path("in.pbm"), tif = dir.Path("in.tif");
    g4test::WriteFile(pbm, g4test::PbmOf(b));
    ASSERT_TRUE(Shell("pnmtotiff -miniswhite " + pbm + " > " + tif));
    std::string want = Masked(Complement(b), b.w);
    std::string dims = " /Columns " + std::to_string(b.w) + " /Rows " + std::to_string(b.h);
    for (const Coding &c : codings) {
      std::string out = dir.Path("out.tif");
      ASSERT_TRUE(Shell(std::string("tiffcp ") + c.tiffcp + " -r 100000 " + tif + " " + out));
      g4test::TiffStrip strip = g4test::ReadTiffStrip(g4test::ReadFile(out));
      ASSERT_TRUE(strip.ok) << c.tiffcp;
      Def(root, "data", Str(strip.data));
      std::string got = Drain(root, std::string("data << ") + c.params + dims + " >> /CCITTFaxDecode filter", 777);
      EXPECT_EQ("", Diff(want, Masked(got, b.w), b.w)) << "image " << i << " " << c.tiffcp;
      // BlackIs1 delivers the image's own bits.
      if (c.params[3] == '1') {
        std::string own = Drain(root, std::string("data << ") + c.params + dims + " /BlackIs1 true >> /CCITTFaxDecode filter");
        EXPECT_EQ("", Diff(Masked(std::string(b.bits.begin(), b.bits.end()), b.w), Masked(own, b.w), b.w)) << "image " << i;
      }
    }
    // pbmtog3: one-dimensional rows after end-of-line codes, and the
    // return-to-control block at the end: no Rows needed.
    std::string g3 = dir.Path("out.g3");
    ASSERT_TRUE(Shell("pbmtog3 -nofixedwidth " + pbm + " > " + g3));
    Def(root, "data", Str(g4test::ReadFile(g3)));
    std::string got = Drain(root, "data << /Columns " + std::to_string(b.w) + " >> /CCITTFaxDecode filter");
    EXPECT_EQ("", Diff(want, Masked(got, b.w), b.w)) << "pbmtog3 image " << i;
  }
}

// Two rows of 8 pixels in G4 with the end-of-block pattern: the first row
// has black pixels 2..5, the second repeats it.
std::vector<uint8_t> TwoRows() {
  g4test::Bitmap b = g4test::Blank(8, 2);
  b.Row(0)[0] = b.Row(1)[0] = 0x3C;
  return g4test::Encode(b, -1);
}

TEST(PS2FilterCCITT, PartCases) {
  PS2Root root = Instance();
  Def(root, "two", Str(TwoRows()));
  EXPECT_EQ("\xC3\xC3", Drain(root, "two << /K -1 /Columns 8 /Rows 2 >> /CCITTFaxDecode filter"));
  // One row a read; the end-of-block pattern goes with the second row.
  EXPECT_EQ("sc3 sc3 s bfalse",
            PsRun(root, "/f two << /K -1 /Columns 8 /Rows 2 >> /CCITTFaxDecode filter def "
                        "f 1 string readstring pop f 1 string readstring pop f 1 string readstring"));
  for (const char *rows : {"/Rows 0", "/Rows -5", ""})
    EXPECT_EQ("\xC3\xC3", Drain(root, std::string("two << /K -1 /Columns 8 ") + rows + " >> /CCITTFaxDecode filter"))
        << rows;
  EXPECT_EQ("<<", Drain(root, "two << /K -1 /Columns 8 /BlackIs1 true >> /CCITTFaxDecode filter"));
  // Nine columns: two bytes a row.
  g4test::Bitmap nine = g4test::Blank(9, 1);
  nine.Row(0)[1] = 0x80;
  Def(root, "nine", Str(g4test::Encode(nine, -1)));
  std::string row9 = Drain(root, "nine << /K -1 /Columns 9 >> /CCITTFaxDecode filter");
  ASSERT_EQ(2u, row9.size());
  EXPECT_EQ('\xFF', row9[0]);
  EXPECT_EQ(0, row9[1] & 0x80);
  // A real Columns is ignored: 1728 columns, 216 bytes a row.
  g4test::Bitmap wide = g4test::Blank(1728, 3);
  Def(root, "wide", Str(g4test::Encode(wide, -1)));
  EXPECT_EQ(std::string(3 * 216, '\xFF'), Drain(root, "wide << /K -1 /Columns 8.0 >> /CCITTFaxDecode filter"));
  // No dictionary at all: the defaults (K 0, 1728 columns).
  Def(root, "wide1d", Str(g4test::Encode(wide, 0)));
  EXPECT_EQ(std::string(3 * 216, '\xFF'), Drain(root, "wide1d /CCITTFaxDecode filter"));
  EXPECT_EQ("Erangecheck", PsRun(root, "two << /Columns 0 >> /CCITTFaxDecode filter"));
  EXPECT_EQ("Elimitcheck", PsRun(root, "two << /Columns 262113 >> /CCITTFaxDecode filter"));
  EXPECT_EQ("", PsRun(root, "two << /Columns 262112 >> /CCITTFaxDecode filter pop"));
  EXPECT_EQ("Einvalidaccess", PsRun(root, "two << /Columns 8 >> noaccess /CCITTFaxDecode filter"));
  EXPECT_EQ("Etypecheck", PsRun(root, "5 << >> /CCITTFaxDecode filter"));
  EXPECT_EQ("Estackunderflow", PsRun(root, "<< >> /CCITTFaxDecode filter"));
  // Damaged data: ioerror on that read, then the end of the data.
  Def(root, "bad", std::string("\x00\x00\x01\xFF\xFF\xFF\x13\x77", 8));
  EXPECT_EQ("Eioerror", PsRun(root, "/f bad << /K -1 /Columns 64 /Rows 9 >> /CCITTFaxDecode filter def "
                                    "f 100 string readstring"));
  EXPECT_EQ("s bfalse", PsRun(root, "f 100 string readstring"));
  // The filter is in FilterDict.
  EXPECT_EQ("", PsRun(root, "/FilterDict where pop /FilterDict get /CCITTFaxDecode get pop"));
}

// In-line data in a file: the reader of the file resumes right after the
// data's padding, with or without Rows, zero bytes skipped after the end
// the decoder found itself.
TEST(PS2FilterCCITT, TheSourceResumesAfterTheData) {
  PS2Root root = Instance();
  g4test::TempDir dir;
  std::string two = Str(TwoRows());
  struct Case {
    std::string params, tail, next;
  } cases[] = {
      {"/K -1 /Columns 8 /Rows 2", "\nabc", "s0a6162"},
      {"/K -1 /Columns 8", "\nabc", "s0a6162"},
      {"/K -1 /Columns 8", std::string("\0\0\0\0\0xyz", 8), "s78797a"},
      {"/K -1 /Columns 8 /Rows 2", "Q", "s51"},
  };
  for (const Case &c : cases) {
    std::string path = dir.Path("inline");
    std::string bytes = two + c.tail;
    g4test::WriteFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(path.c_str())));
    PI::DictPutText(root, root->userDict, Text("src"), PI::FileFromStream(root, false, s, Text(path), false));
    EXPECT_EQ("\xC3\xC3", Drain(root, "src << " + c.params + " >> /CCITTFaxDecode filter")) << c.params;
    EXPECT_EQ(c.next, PsRun(root, "src 3 string readstring pop")) << c.params;
  }
}

TEST(PS2FilterCCITT, G4optWords) {
  PS2Root root = Instance();
  (void)root;
  auto run = [](const char *line) {
    return PS2Test::S(CommanderOps::DoCommandRope(Rope::FromCString(line), nullptr, nullptr).out);
  };
  EXPECT_EQ("Options are: debug = FALSE, fast = FALSE, pure = FALSE\n", run("PS2G4opt ~fast"));
  EXPECT_EQ("Options are: debug = FALSE, fast = TRUE, pure = FALSE\n", run("PS2G4opt init"));
  EXPECT_EQ("Options are: debug = FALSE, fast = TRUE, pure = FALSE\n", run("PS2G4opt ~init"));
  EXPECT_EQ("Options are: debug = FALSE, fast = FALSE, pure = FALSE\n", run("PS2G4opt ~FAST nonsense"));
  EXPECT_EQ("Options are: debug = FALSE, fast = TRUE, pure = TRUE\n", run("PS2G4opt ~~fa pure"));
  // With pure on, the data is decoded at once; rows still come one a read.
  Def(root, "two", Str(TwoRows()));
  EXPECT_EQ("\xC3\xC3", Drain(root, "two << /K -1 /Columns 8 /Rows 2 >> /CCITTFaxDecode filter"));
  EXPECT_EQ("\xC3\xC3", Drain(root, "two << /K -1 /Columns 8 >> /CCITTFaxDecode filter"));
  run("PS2G4opt init");
}

}  // namespace
