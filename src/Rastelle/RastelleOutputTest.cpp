// Output set-up of the print command: halftone files through "-ht" (a page
// drawn by a test decomposer, read back from its TIFF file), the brick
// language's complaints, the PostScript page writer's text for a padded page,
// the PostScript page writer's data of lines that start inside a byte,
// the Interpress page actions and separations on a recording context.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommanderOps.h"
#include "DecomposerRegistry.h"
#include "Imager.h"
#include "ImagerPixel.h"
#include "ProcessProps.h"
#include "RastelleColor.h"
#include "RastelleMain.h"
#include "RastelleIP.h"
#include "RastellePS.h"
#include "RastelleUtils.h"
#include "Prop.h"
#include "ImagerContextTestSupport.h"
#include "ImagerPixelArray.h"
#include "RastelleTestRegistry.h"
#include "TestTempDir.h"

namespace {

using namespace DecomposerRegistry;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
// Copies by length, not up to a NUL, so the binary image data in the PostScript writer's output
// comes through whole for the searches and comparisons below.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// The directory is made on the first call and its path kept in the static, so the tests share one
// directory. Names passed to File must therefore differ between tests: a second file of the same
// name overwrites the first.
std::string Dir() {
  static std::string dir;
  if (dir.empty()) {
    dir = TestTemp::ProcessDir("rastelleout");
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
// Gives back only what the command wrote to its standard output. The exit status is dropped, so a
// failed command shows as empty or short text, which callers must allow for. The redirection added
// here covers just the last command of a pipeline; an earlier one needs its own.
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
  // The box is taken from the context's own bounds, so it covers the page whatever -w and -h asked
  // for.
  Imager::Context c = self->context;
  Imager::SetGray(c, 0.5f);
  Imager::MaskRectangle(c, ImagerBackdoor::GetBounds(c));
  return kPageImaged | kNoMorePages;
}
// Both arguments are ignored: the document's text plays no part, and the file named on the command
// line only has to be there to be printed.
DecomposerInstance BoxOpen(Decomposer, DecomposerJob) {
  auto *procs = ZM::New<DecomposerInstanceProcsRep>();
  procs->page = ZM::ProcOf<&BoxPage>();
  auto *i = ZM::New<DecomposerInstanceRep>();
  i->pageCount = 1;
  i->procs = procs;
  return i;
}
void RegisterBox() {
  auto *procs = ZM::New<DecomposerProcsRep>();
  procs->open = ZM::ProcOf<&BoxOpen>();
  Register(ZM::New<DecomposerRep>(DecomposerRep{A("GrayBox"), R("GrayBox"), procs, nullptr}));
}

// The raw rows of a one-bit TIFF page as '0'/'1' strings.
std::vector<std::string> Rows(const std::string &tif) {
  // The raw orientation keeps the rows as the file stores them, line padding included. The plain
  // form gives one character a pixel, with 1 for black.
  std::string pbm = Sh("tifftopnm -orientraw " + tif + " 2>/dev/null | pnmtopnm -plain");
  std::vector<std::string> rows;
  size_t i = 0;
  // Steps over the three header fields, so that their digits are not taken for pixels. For "P1 160
  // 150 0101..." the index ends just after 150, and the next digit found is the first pixel.
  for (INT field = 0; field < 3 && i < pbm.size(); ) {  // "P1", width, height
    while (i < pbm.size() && isspace(static_cast<unsigned char>(pbm[i]))) i++;
    while (i < pbm.size() && !isspace(static_cast<unsigned char>(pbm[i]))) i++;
    field++;
  }
  // Both stay 0 when the tools gave no output; no rows are returned then, and the size check in
  // the caller fails instead of the parse.
  int w = 0, h = 0;
  sscanf(pbm.c_str(), "P1 %d %d", &w, &h);
  std::string bits;
  // Plain PBM breaks its text into short lines that need not match the rows, so white space is
  // dropped here and the rows are cut again by width.
  for (; i < pbm.size(); i++)
    if (pbm[i] == '0' || pbm[i] == '1') bits += pbm[i];
  // Only complete rows are returned: with a width of 160 and 400 pixels read, rows 0 and 1 end at
  // 160 and 320, and row 2 would need 480.
  for (int r = 0; r < h && size_t((r + 1) * w) <= bits.size(); r++) rows.push_back(bits.substr(size_t(r * w), size_t(w)));
  return rows;
}

// Runs the command inside the process, so a decomposer registered by the test can be found by its
// -disp name. A failed command adds FAILED to the text instead of stopping the test.
std::string Print(const std::string &args) {
  CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(R("DummyPrint " + args), nullptr, nullptr);
  return S(r.out) + (r.result == Commander::Failure() ? "FAILED" : "");
}

TEST(RastelleHalftones, HalftoneFileScreensGrayWithItsBlackBrick) {
  RastelleTest::KeepDecomposers keep;
  if (access("/usr/bin/tifftopnm", X_OK) != 0) GTEST_SKIP() << "tifftopnm missing";
  RegisterBox();
  // At level 128 the black brick's first row, 0 and 128, gives black then white, and its second,
  // 192 and 64, white then black: the checkerboard expected below. In the cyan brick no threshold
  // lies below 128, so using it by mistake would leave the page white.
  const std::string ht =
      File("screens", "[ [0 128] [192 64] ] 0 255 black brick\n[ [255 255] [255 255] ] 0 255 cyan brick\n");
  const std::string doc = File("box.doc", "box\n");
  const std::string prefix = Dir() + "/ht";
  Print("-ht " + ht + " -w 0.5 -h 0.5 -disp GrayBox -tiff " + prefix + " " + doc + " -nht");
  std::vector<std::string> rows = Rows(prefix + ".p0001.tif");
  ASSERT_GE(rows.size(), 100u);
  // Level 128 of 255 is black where the threshold lies below it.  The page
  // is the last 150 pixels of a raw row (the line's padding comes first in
  // scan mode RU, and stays white).
  const char pattern[2][3] = {"10", "01"};
  INT wrong = 0;
  // The padding is what the raw row has beyond the page's 150 pixels: a row of 160 gives 10, and
  // the page starts at column 10.
  const size_t pad = rows[0].size() - 150;
  for (size_t s = 0; s < 150; s++) {
    // A row without any black gives npos, which is not below pad, so it is not counted here; the
    // pixel loop counts its missing blacks.
    if (rows[s].find('1') < pad) wrong++;
    // The brick's phase runs from the start of the raw row, not of the page, hence pad + f in the
    // index: with a pad of 11, the page's first pixel would take the pattern's second column.
    for (size_t f = 0; f < 150; f++)
      if (rows[s][pad + f] != pattern[s % 2][(pad + f) % 2]) wrong++;
  }
  EXPECT_EQ(wrong, 0) << rows[0].substr(0, 16) << "\n" << rows[1].substr(0, 16);

  // Without -ht the page has no such pattern (the default context).
  Print("-w 0.5 -h 0.5 -disp GrayBox -tiff " + Dir() + "/plain " + doc);
  // The pad found above is used again, as both pages are printed with the same width and height.
  rows = Rows(Dir() + "/plain.p0001.tif");
  ASSERT_GE(rows.size(), 100u);
  EXPECT_NE(rows[0].substr(pad, 8) + rows[1].substr(pad, 8), "1010101001010101");
}

TEST(RastelleHalftones, ReadHalftonesKeepsBlackOnlyAndUnreadableFilesGiveNil) {
  const std::string ht =
      File("two", "[ [1 2] [3 4] ] 0 255 cyan brick [ [9 8] [7 6] ] 0 255 black brick");
  // The cyan brick comes first in the file, so a reader that simply took the first one would give
  // separation 1 or the sample 1 at the origin; the 9 is the first threshold of the black brick.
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
  // The stream is put on the property list just for the call, and the parser finds it there under
  // StdOut; it is not passed as an argument.
  ProcessProps::AddPropList(List::PutAssoc(A("StdOut"), out, nullptr), [&] {
    h = RastelleUtils::HalftonePropertiesFromRope(R("[ [1 2] ] 0 255 black Round brick"), 0xF000);
  });
  // "Round" stands where the keyword should be. The whole text is compared, so there is exactly
  // one complaint, and the checks after it show that the brick is kept while the word does not
  // become its dot shape.
  EXPECT_EQ(S(IO::RopeFromROS(out)), "Complain: Missing \"brick\" Keyword\n");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->separation, 0);
  EXPECT_EQ(h->dotShape, nullptr);
  EXPECT_EQ(h->next, nullptr);
  // Without a StdOut stream the complaint goes nowhere and the parse goes on.
  EXPECT_NE(RastelleUtils::HalftonePropertiesFromRope(R("[ [1 2] ] 0 255 black x brick"), 0x8000), nullptr);
}

TEST(RastellePS, PaddedOneBitPageInRU) {
  RastelleMain::WriterJobRep job;
  RastelleMain::PSOutputRep output;
  IO::STREAM out = IO::ROS();
  output.stream = out;
  // Lines of 3300 pixels are stored in 3328 bits, the next multiple of 32. The writer must report
  // the 3300 as Width and leave the 28 bits of padding out of the picture.
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {2550, 3300}}, 1, 3328);
  ImagerSample::Fill(map, {{100, 100}, {120, 200}}, 1);
  RastelleMain::InitPS(job, output);
  RastelleMain::WritePS(job, output, ImagerPixel::MakePixelMap(map), RastelleUtils::MakePixelFormat(0, 1, 1), 1, {300, 300});
  std::string ps = S(IO::RopeFromROS(out));
  // The text is checked in pieces because binary image data lies between them. The scale is the
  // page in points: 2550 / 300 * 72 = 612 and 3300 / 300 * 72 = 792.
  for (const char *want :
       {"%%Page: 1 1\n% res = 300\n% bps = 1\n% bpl = 3328\n% size = [s: 2550, f: 3300]\n{ gsave mark\n0 setgray\n",
        "  /Width 3300\n  /Height 2550\n  /BitsPerComponent 1\n  /Decode [0 1]\n",
        "<</K -1 /Columns 3300 /Rows 2550 /BlackIs1 false /EndOfBlock true>> /CCITTFaxDecode filter\n",
        "/ImageMatrix [0 Height Width 0 0 0] def\n612 792 scale\n{imagemask} stopped cleartomark end findPercs",
        "\n%%%%%%%%\n\nshowpage\n\n"})
    EXPECT_NE(ps.find(want), std::string::npos) << want;
  // The sought text is 10 characters long, so finding it at size - 10 means that nothing follows
  // the page's end.
  EXPECT_EQ(ps.rfind("showpage\n\n"), ps.size() - 10);

  // A new stream keeps the first page's text out of the next checks. With 600 pixels to the inch
  // along the line, 3300 pixels come to 396 points, while the other direction stays at 612.
  output.stream = out = IO::ROS();
  RastelleMain::WritePS(job, output, ImagerPixel::MakePixelMap(map), RastelleUtils::MakePixelFormat(0, 1, 1), 2, {300, 600});
  ps = S(IO::RopeFromROS(out));
  EXPECT_NE(ps.find("% res = [300, 600]\n"), std::string::npos);
  EXPECT_NE(ps.find("612 396 scale\n"), std::string::npos);
}

TEST(RastellePS, MediaCommentsPageSetupAndHighlightPalette) {
  RastelleMain::WriterJobRep job;
  RastelleMain::PSOutputRep output;
  output.includeMedia = true;
  job.media = List::Cons(RastelleUtils::ParseMedia(R("216x279:plain:white:75")),
                         List::Cons(RastelleUtils::ParseMedia(R("297x420:glossy:blue:90")), nullptr));
  job.highlightColor = ImagerColor::ColorFromRGB({1.0f, 0.0f, 0.0f});
  job.gray = true;
  IO::STREAM out = IO::ROS();
  output.stream = out;
  RastelleMain::InitPS(job, output);
  std::string head = S(IO::RopeFromROS(out));
  // The expected sizes come from the same conversion at 72 to the inch, so they follow its
  // rounding.
  auto pt = [](INT w, INT h) {
    RastelleUtils::SizePixels s = RastelleUtils::CvtToPixels(REAL(w), REAL(h), 72.0f);
    return std::to_string(s.width) + " " + std::to_string(s.height);
  };
  EXPECT_NE(head.find("%%DocumentData: Binary\n%%DocumentMedia: media1 " + pt(216, 279) + " 75 (white) (plain)\n%%+ media2 " +
                      pt(297, 420) + " 90 (blue) (glossy)\n%%EndComments\n%%BeginSetup\n/spaceHC8 [/Indexed /DeviceRGB 255 <\n"),
            std::string::npos)
      << head;
  // The 6 is the length of the text searched for. Each palette entry then takes 7 characters, a
  // separator and six hex digits, so entry 1 has its digits at at + 8, and the closing text
  // follows after 7 * 256.
  size_t at = head.find("255 <\n") + 6;
  std::vector<std::string> entries;
  for (size_t i = 0; i < 256; i++) entries.push_back(head.substr(at + 7 * i + 1, 6));
  // The index holds two four-bit amounts: 0 is paper white, the low half full (0x0F) gives the
  // highlight colour, and the high half full (0xF0) gives black.
  EXPECT_EQ(entries[0], "ffffff");
  EXPECT_EQ(entries[0x0F], "ff0000");
  EXPECT_EQ(entries[0xF0], "000000");
  EXPECT_EQ(head.substr(at + 7 * 256, 8), " >] def\n");

  // Page set-up from the job properties: once per medium, plex changes alone.
  job.highlightColor = nullptr;
  job.gray = false;
  job.jobProperties = Prop::Put(job.jobProperties, A("PageSize"),
                                List::Cons(ZM::New<INT>(216), List::Cons(ZM::New<INT>(279), nullptr)));
  job.jobProperties = Prop::Put(job.jobProperties, A("MediaType"), R("plain"));
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(ImagerSample::NewSampleMap({{0, 0}, {8, 32}}, 1));
  std::string setups;
  // One job and one output serve all three pages, since the test is about what changes from page
  // to page: page 1 states the medium, page 2 nothing, and page 3 only the new plex.
  for (INT page = 1; page <= 3; page++) {
    if (page == 3) job.plex = 2;
    output.stream = out = IO::ROS();
    RastelleMain::WritePS(job, output, pm, RastelleUtils::MakePixelFormat(0, 1, 1), page, {300, 300});
    std::string text = S(IO::RopeFromROS(out));
    // The filter's dictionary in the image text also opens with "<<", so the piece counts only if
    // setpagedevice follows. On page 2 that is not found, b is npos and the entry stays empty. The
    // 14 takes in the operator and its newline.
    size_t a = text.find("<<"), b = text.find("setpagedevice\n");
    setups += std::to_string(page) + ":" + (a < b && b != std::string::npos ? text.substr(a, b + 14 - a) : "") + "|";
  }
  // The job properties name no colour or weight, so these come out as () and 0, although the job's
  // media list still has white and 75 in its first entry.
  EXPECT_EQ(setups, "1:<< /PageSize [" + pt(216, 279).replace(pt(216, 279).find(' '), 1, " ") +
                        "] /MediaType (plain) /MediaColor () /MediaWeight 0 >> setpagedevice\n|2:|"
                        "3:<< /Duplex true /Tumble false >> setpagedevice\n|");
}

TEST(RastellePS, HighlightPlanesHighlightFirst) {
  RastelleMain::WriterJobRep job;
  RastelleMain::PSOutputRep output;
  job.highlightColor = ImagerColor::ColorFromRGB({1.0f, 0.0f, 0.0f});
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(ImagerSample::NewSampleMap({{0, 0}, {8, 32}}, 1),
                                                       ImagerSample::NewSampleMap({{0, 0}, {8, 32}}, 1));
  // Collects the line after each "mark" that ends a line, which is where a plane sets its colour.
  // The "cleartomark" at a plane's end is followed by a space and does not match.
  auto colours = [&] {
    IO::STREAM out = IO::ROS();
    output.stream = out;
    RastelleMain::WritePS(job, output, pm, RastelleUtils::MakePixelFormat(1, 2, 1), 1, {300, 300});
    std::string ps = S(IO::RopeFromROS(out)), lines;
    for (size_t at = 0; (at = ps.find("mark\n", at)) != std::string::npos; at += 5)
      lines += ps.substr(at + 5, ps.find('\n', at + 5) - at - 5) + "|";
    return lines;
  };
  EXPECT_EQ(colours(), "1.000 0.000 0.000 setrgbcolor|0 0 0 setrgbcolor|");
  output.highlightOutputColor = ImagerColor::ColorFromRGB({0.0f, 0.0f, 1.0f});
  EXPECT_EQ(colours(), "0.000 0.000 1.000 setrgbcolor|0 0 0 setrgbcolor|");
  // The blue output colour is still set, so this also shows that the automatic choice goes before
  // it.
  output.highlightOutputAuto = true;
  EXPECT_EQ(colours().substr(0, 39), "statusdict /highlightcolor known { stat");
}

// A page whose lines start inside a byte, as the writer gets it when the
// padding of the buffer's lines comes first, and whose last line ends where
// its memory does (an unreadable page behind it): written in G4 and
// uncompressed, it gives the text of the same page in a map of its own.
// (The last line was read a byte past its end, and a page buffer that ended
// at its mapping's end ended the job in an address fault.)
TEST(RastellePS, LinesInsideBytesEndWithTheirMemory) {
  // Protection works on whole memory pages, so the unreadable area must start at a multiple of
  // this size.
  const long pageBytes = sysconf(_SC_PAGESIZE);
  // pixels a line, the buffer's line, lines
  const struct { INT f, bitsPerLine, lines; } rows[] = {
      {32757, 32768, 3}, {32756, 32768, 3}, {32753, 32768, 2}, {1001, 1024, 4}, {33, 64, 5}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.f);
    // The pads are 11, 12, 15, 23 and 31: none is a multiple of 8, so in each case the page's
    // lines start inside a byte.
    const INT pad = row.bitsPerLine - row.f;
    const size_t bytes = size_t(row.bitsPerLine / 8) * size_t(row.lines);
    // Rounded up to whole memory pages, with one more added behind as the guard. Five lines of 8
    // bytes make 40 bytes, which take one page of 4096.
    const size_t mapped = (bytes + size_t(pageBytes) - 1) / size_t(pageBytes) * size_t(pageBytes);
    void *area = mmap(nullptr, mapped + size_t(pageBytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<uint8_t *>(area) + mapped, size_t(pageBytes), PROT_NONE), 0);
    // Pushes the lines against the guard, so that reading one byte past the last line faults at
    // once. In the 40-byte case they start at offset 4056. Lines are multiples of 32 bits, which
    // keeps the start aligned for words.
    uint8_t *lines = static_cast<uint8_t *>(area) + (mapped - bytes);
    // The page: lines black, white, black at each end, and a few runs.
    ImagerSample::SampleMap own = ImagerSample::NewSampleMap({{0, 0}, {row.lines, row.f}}, 1, row.bitsPerLine);
    ImagerSample::Fill(own, {{0, 0}, {row.lines, row.f}}, 0);
    ImagerSample::Fill(own, {{0, 0}, {1, row.f}}, 1);
    for (INT s = 2; s < row.lines; s++) {
      ImagerSample::Fill(own, {{s, 0}, {s + 1, 3}}, 1);
      ImagerSample::Fill(own, {{s, row.f / 3}, {s + 1, row.f / 2 + s}}, 1);
      ImagerSample::Fill(own, {{s, row.f - 5 + s % 3}, {s + 1, row.f}}, 1);
    }
    // The buffer: black padding, then the page.
    std::memset(lines, 0, bytes);
    for (INT s = 0; s < row.lines; s++)
      for (INT f = 0; f < row.bitsPerLine; f++)
        if (f < pad || ImagerSample::Get(own, {s, f - pad}) != 0) {
          // The leftmost pixel is a byte's highest bit: bit 11 falls in byte 1 under the mask 0x80
          // >> 3, that is 0x10. As the padding is black, a writer that starts too far left picks
          // up pixels the other map does not have.
          const size_t bit = size_t(s) * size_t(row.bitsPerLine) + size_t(f);
          lines[bit / 8] |= uint8_t(0x80u >> (bit % 8));
        }
    // The map is laid over the mapped memory itself, so neither it nor the page cut from it may be
    // used after the munmap at the end of the loop.
    ImagerSample::SampleMap buffer = ImagerSample::UnsafeNewSampleMap(
        {{0, 0}, {row.lines, row.bitsPerLine}}, 1, row.bitsPerLine, {reinterpret_cast<ImagerSample::Word *>(lines), 0},
        nullptr, INT(bytes / 4));
    // Cutting off the padding leaves columns that start at pad; moving the origin to zero gives
    // the page the same box as the map of its own.
    ImagerSample::SampleMap page =
        ImagerSample::ZeroOrigin(ImagerSample::Clip(buffer, {{0, pad}, {row.lines, row.bitsPerLine}}));
    for (BOOL raw : {false, true}) {
      RastelleMain::WriterJobRep job;
      RastelleMain::PSOutputRep output;
      output.raw = raw;
      auto text = [&](ImagerSample::SampleMap m) {
        IO::STREAM out = IO::ROS();
        output.stream = out;
        RastelleMain::WritePS(job, output, ImagerPixel::MakePixelMap(m), RastelleUtils::MakePixelFormat(0, 1, 1), 1,
                              {1200, 1200});
        return S(IO::RopeFromROS(out));
      };
      const std::string want = text(own), got = text(page);
      // Equal texts could both be wrong in the same way, so the size is checked on its own: it
      // must be the page's width, not the buffer's line.
      EXPECT_NE(want.find("% size = [s: " + std::to_string(row.lines) + ", f: " + std::to_string(row.f) + "]"),
                std::string::npos);
      // Compared inside EXPECT_TRUE so that a failure prints the two lengths and not the binary
      // text.
      EXPECT_TRUE(got == want) << (raw ? "raw" : "G4") << ": " << got.size() << " bytes, " << want.size() << " wanted";
    }
    munmap(area, mapped + size_t(pageBytes));
  }
}

// ---- Interpress page actions on a recording context

std::string Fmt(double v) {
  char b[32];
  // Adding 0.0 turns a negative zero into a plain one, which would otherwise print as -0.00 and
  // spoil the comparison.
  snprintf(b, sizeof b, "%.2f", v + 0.0);
  return b;
}
void RecSetColor(Imager::Context, ImagerColor::Color color) {
  // The question mark stays when the colour cannot be narrowed to a constant one or turned into
  // RGB: the error is caught, and the call is still recorded in its place.
  std::string what = "?";
  ZM::Catch(
      [&] {
        ImagerColor::RGB c = ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(color));
        what = Fmt(c.r) + " " + Fmt(c.g) + " " + Fmt(c.b);
      },
      [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(0); });
  ctxtest::calls += (ctxtest::calls.empty() ? "" : ";") + std::string("SetColor(") + what + ")";
}
void RecMaskPixel(Imager::Context, ImagerPixelArray::PixelArray pa) {
  // The number of ones stands for the plane's contents in the record, so the tests give planes
  // different counts where the order matters.
  INT ones = 0;
  for (INT s = 0; s < pa->sSize; s++)
    for (INT f = 0; f < pa->fSize; f++) ones += INT(ImagerPixelArray::Get(pa, 0, s, f));
  ctxtest::calls += (ctxtest::calls.empty() ? "" : ";") + std::string("MaskPixel(") + std::to_string(pa->sSize) +
                    "x" + std::to_string(pa->fSize) + " " + std::to_string(ones) + ")";
}
void RecDrawPixels(Imager::Context, ImagerPixel::PixelMap pm, ImagerColor::ColorOperator op, SFVec ref,
                   ImagerTransformation::ScanMode scanMode, VEC position) {
  // An operator is known by comparing it with those GetColorOp gives for 0 to 4; one that matches
  // none of them is recorded as "other".
  std::string which = "other";
  for (INT i = 0; i < 5; i++)
    if (op == RastelleUtils::GetColorOp(i)) which = "op" + std::to_string(i);
  ctxtest::calls += (ctxtest::calls.empty() ? "" : ";") + std::string("DrawPixels(") +
                    std::to_string(pm->samplesPerPixel) + " " + which + " " + ctxtest::Args(ref, scanMode, position) +
                    ")";
}

// The class is made once, and the record is cleared for each new context. The calls must therefore
// be read before the next Recorder, or they are gone.
Imager::Context Recorder() {
  static Imager::Class klass = nullptr;
  if (klass == nullptr) {
    Imager::ClassRep k = ctxtest::Recording();
    k.SetColor = &RecSetColor;
    k.MaskPixel = &RecMaskPixel;
    k.DrawPixels = &RecDrawPixels;
    klass = Imager::CreateClass(&k, A("RastelleRecording"));
  }
  ctxtest::calls.clear();
  return ctxtest::NewContext(klass);
}

ImagerSample::SampleMap Bits(std::initializer_list<SFVec> ones, INT lines = 4, INT width = 32) {
  ImagerSample::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines, width}}, 1);
  for (SFVec v : ones) ImagerSample::Put(m, v, 1);
  return m;
}

// Builds the expected entry from the key itself with the recorder's own formatting, so no key
// number is written into the tests.
std::string Priority(BOOL b) { return "SetInt(" + ctxtest::Args(Imager::IntKey(ImagerBackdoor::priorityImportant), INT(b)) + ")"; }

std::string Draw(RastelleMain::PageAction action, const RastelleMain::WriterJobRep &job,
                 const RastelleMain::IPOutputRep &ip, ImagerPixel::PixelMap pm) {
  Imager::Context c = Recorder();
  // The page record lives on the stack and is handed over by address, which is enough because the
  // action runs to its end before Draw returns.
  RastelleMain::IPPageRep page{&job, &ip, pm, ImagerTransformation::Scale2(VEC{2.0f, 2.0f})};
  action(c, &page);
  return ctxtest::calls;
}

TEST(RastelleIP, PageActions) {
  using namespace RastelleMain;
  WriterJobRep job;
  IPOutputRep ip;
  const std::string black = "SetColor(0.00 0.00 0.00)";
  EXPECT_EQ(Draw(&PageActionB, job, ip, ImagerPixel::MakePixelMap(Bits({{0, 1}, {3, 31}}))),
            "ConcatT(p);" + Priority(false) + ";" + black + ";MaskPixel(4x32 2)");
  // A plane without a single one is left out altogether, its colour included.
  EXPECT_EQ(Draw(&PageActionB, job, ip, ImagerPixel::MakePixelMap(Bits({}))), "ConcatT(p);" + Priority(false));
  ImagerSample::SampleMap gray = ImagerSample::NewSampleMap({{0, 0}, {2, 8}}, 4);
  EXPECT_EQ(Draw(&PageActionG, job, ip, ImagerPixel::MakePixelMap(gray)),
            "ConcatT(p);" + Priority(false) + ";DrawPixels(1 op0 [0 0] 6 (0 0))");
  job.colorOperator = RastelleUtils::GetColorOp(3);
  EXPECT_EQ(Draw(&PageActionContone, job, ip, ImagerPixel::MakePixelMap(gray)),
            "ConcatT(p);" + Priority(false) + ";DrawPixels(1 op3 [0 0] 6 (0 0))");
  // The job's operator is still number 3, but the highlight action does not use it: a single plane
  // is drawn with number 2.
  EXPECT_EQ(Draw(&PageActionH, job, ip, ImagerPixel::MakePixelMap(gray)),
            "ConcatT(p);" + Priority(false) + ";DrawPixels(1 op2 [0 0] 6 (0 0))");

  // Two planes: the highlight plane first in its colour, then black.
  job.highlightColor = ImagerColor::ColorFromRGB({0.0f, 0.0f, 1.0f});
  // The black plane comes first in the map with one pixel, the highlight plane second with two, so
  // the counts in the record show that the drawing order is reversed.
  ImagerPixel::PixelMap two = ImagerPixel::MakePixelMap(Bits({{1, 1}}), Bits({{2, 2}, {2, 3}}));
  EXPECT_EQ(Draw(&PageActionH, job, ip, two), "ConcatT(p);" + Priority(true) +
                                           ";SetColor(0.00 0.00 1.00);MaskPixel(4x32 2);" + black + ";MaskPixel(4x32 1)");
  ip.highlightOutputColor = ImagerColor::ColorFromRGB({0.0f, 1.0f, 0.0f});  // -hco with a colour
  // Comparing the position with the length of the opening entries shows that the output colour
  // comes first, directly after them.
  EXPECT_EQ(Draw(&PageActionH, job, ip, two).find("SetColor(0.00 1.00 0.00);MaskPixel(4x32 2)"),
            ("ConcatT(p);" + Priority(true) + ";").size());
  ip.highlightOutputColor = nullptr;
  ip.highlightOutputAuto = true;  // -hco auto: the full highlight colour, not -hc's
  EXPECT_EQ(Draw(&PageActionH, job, ip, two).find("SetColor(0.00 0.00 1.00)"), std::string::npos);
  EXPECT_TRUE(ZM::Catches(BadPageBuffer, [&] {
    Draw(&PageActionH, job, ip, ImagerPixel::MakePixelMap(Bits({}), Bits({}), Bits({})));
  }));

  // The fields set from here on are not cleared again, so the later checks show the order of
  // choice: contone goes before cmyk7, and cmyk7 before gray.
  EXPECT_EQ(ChoosePageAction(job), &PageActionH);
  job.highlightColor = nullptr;
  EXPECT_EQ(ChoosePageAction(job), &PageActionB);
  job.gray = true;
  EXPECT_EQ(ChoosePageAction(job), &PageActionG);
  job.cmyk7 = true;
  EXPECT_EQ(ChoosePageAction(job), &PageActionCMYK);
  job.contone = 1;
  EXPECT_EQ(ChoosePageAction(job), &PageActionContone);
}

TEST(RastelleIP, SeparationsInTheColoursOfTheirInks) {
  using namespace RastelleMain;
  WriterJobRep job;
  IPOutputRep ip;
  // Pixel (0, 0) in cyan and yellow, (1, 0) in all three, (2, 0) in black.
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(Bits({{2, 0}}), Bits({{0, 0}, {1, 0}}), Bits({{1, 0}}),
                                                       Bits({{0, 0}, {1, 0}}));
  const std::string cyan = "SetColor(0.00 1.00 1.00)", magenta = "SetColor(1.00 0.00 1.00)",
                    yellow = "SetColor(1.00 1.00 0.00)", red = "SetColor(1.00 0.00 0.00)",
                    green = "SetColor(0.00 1.00 0.00)", blue = "SetColor(0.00 0.00 1.00)";
  // The overlaps are drawn after the single inks, each where both of its inks have a pixel: blue
  // (cyan and magenta) has one, red (magenta and yellow) one, green (cyan and yellow) two. The
  // first black is where all three meet, at (1, 0); the second is the black plane itself.
  std::string got = Draw(&PageActionCMYK, job, ip, pm);
  EXPECT_EQ(got, "ConcatT(p);" + Priority(true) + ";" + cyan + ";MaskPixel(4x32 2);" + magenta +
                     ";MaskPixel(4x32 1);" + yellow + ";MaskPixel(4x32 2);" + blue + ";MaskPixel(4x32 1);" + red +
                     ";MaskPixel(4x32 1);" + green + ";MaskPixel(4x32 2);SetColor(0.00 0.00 0.00);MaskPixel(4x32 1);"
                     "SetColor(0.00 0.00 0.00);MaskPixel(4x32 1)");
}

std::string pages;
void FakeDoPage(REF master, Rope::ProcRef<void(Imager::Context)> action, REAL scale) {
  pages += std::string(master != nullptr ? "master" : "nil") + " " + Fmt(scale);
  // Runs the action at once on a new recording context, so after WriteIP returns the record holds
  // this page's calls alone.
  action(Recorder());
}

TEST(RastelleIP, WriteIPDrawsTheChosenActionOnTheWritersPage) {
  using namespace RastelleMain;
  WriterJobRep job;
  IPOutputRep ip;
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(Bits({{1, 1}}));
  SetInterpressWriter(nullptr);  // the master writer's DoPage is registered at start
  EXPECT_TRUE(ZM::Catches(NoInterpressWriter, [&] { WriteIP(job, ip, pm, ImagerTransformation::Scale2(VEC{1.0f, 1.0f})); }));
  SetInterpressWriter(&FakeDoPage);
  ip.master = ZM::New<INT>(1);
  pages.clear();
  WriteIP(job, ip, pm, ImagerTransformation::Scale2(VEC{1.0f, 1.0f}));
  SetInterpressWriter(nullptr);
  EXPECT_EQ(pages, "master 1.00");
  EXPECT_EQ(ctxtest::calls, "ConcatT(p);" + Priority(false) + ";SetColor(0.00 0.00 0.00);MaskPixel(4x32 1)");
}

}  // namespace
