// TIFF page files and page buffers: hand-made pages written by the page
// writers and read back by libtiff's tools (tiffinfo, tiffdump, tiffcp);
// PackBits cases and a decoder round trip; the buffer and sample-map rules.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "IO.h"
#include "ImagerPixel.h"
#include "RastelleGray.h"
#include "RastellePageBuffers.h"
#include "RastelleTiff.h"
#include "Rope.h"
#include "TestTempDir.h"
#include "VM.h"

namespace {

using ImagerSample::SampleMap;
namespace RU = RastelleUtils;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// Standard output of a shell command (the tools' exit codes are not read
// inside the thread world).
std::string Sh(const std::string &cmd) {
  // Error output is merged in, which lets the tests look for the tools' warnings in the text. A
  // shell that cannot be started gives an empty string.
  std::string out;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
// Where the tools are missing, the tests that read files back are skipped and do not fail.
bool HaveTools() {
  return access("/usr/bin/tiffinfo", X_OK) == 0 && access("/usr/bin/tiffcp", X_OK) == 0;
}

// Made on the first call and kept for the process. The tests share it, so each must use file
// prefixes of its own.
std::string TempDir() {
  static std::string dir;
  if (dir.empty()) {
    dir = TestTemp::ProcessDir("rastellepages");
  }
  return dir;
}

// A file that cannot be opened gives an empty vector, from which Parse makes a Tiff without tags.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The tags of the first directory and the single strip of a TIFF file.
struct Tiff {
  std::vector<std::pair<unsigned, unsigned>> tags;  // tag, value (first value for counts > 1)
  std::vector<uint8_t> strip;
  unsigned Tag(unsigned t) const {
    for (auto &e : tags)
      if (e.first == t) return e.second;
    // All ones stands for a tag that is not in the directory; Parse tests for it before cutting
    // out the strip.
    return ~0u;
  }
};
Tiff Parse(const std::vector<uint8_t> &b) {
  Tiff t;
  if (b.size() < 8) return t;
  // The first byte gives the byte order, M for big-endian. The tests need both orders, as the
  // tools may write files in another order than the page writer.
  const bool be = b[0] == 'M';
  auto u16 = [&](size_t o) { return be ? unsigned(b[o] << 8 | b[o + 1]) : unsigned(b[o + 1] << 8 | b[o]); };
  auto u32 = [&](size_t o) { return be ? (u16(o) << 16 | u16(o + 2)) : (u16(o + 2) << 16 | u16(o)); };
  const size_t off = u32(4);
  const unsigned n = u16(off);
  for (unsigned i = 0; i < n; i++) {
    const size_t e = off + 2 + 12 * i;
    const unsigned type = u16(e + 2), count = u32(e + 4);
    // One or two SHORTs stand in the entry's value field itself; with more, the field is the
    // offset of the values. Three SHORTs at 208 are thus read by fetching 208 and then the SHORT
    // there. For other types the field is returned as it is, even when it is an offset.
    unsigned v = type == 3 ? (count <= 2 ? u16(e + 8) : u16(u32(e + 8))) : u32(e + 8);
    t.tags.push_back({u16(e), v});
  }
  const unsigned so = t.Tag(273), sc = t.Tag(279);
  // The strip is cut only when it lies wholly inside the file; otherwise it stays empty and the
  // tests' size checks fail.
  if (so != ~0u && sc != ~0u && so + size_t(sc) <= b.size()) t.strip.assign(b.begin() + so, b.begin() + so + sc);
  return t;
}

// A page buffer of lines x pixels with b bits a sample.
SampleMap PageMap(RU::AllocBase base, INT lines, INT pixels, INT b) {
  // Lines are padded to whole 32-bit words: 3300 one-bit pixels take 104 words, or 3328 bits,
  // which is the width the G4 test expects in the file.
  const INT bpl = (pixels * b + 31) / 32 * 32;
  CountedVM::Handle h = RU::AllocBuffer(base, int64_t(bpl / 32) * lines);
  SampleMap m = RU::MakeSampleMap(h, 0, lines, pixels, b, bpl);
  ImagerSample::Clear(m);
  return m;
}
// Counts from the first word of the buffer, which is right for PageMap's maps because they start
// at word 0. Pixels are then addressed from the high bit of each byte down.
uint8_t *Line(SampleMap m, INT s) {
  return reinterpret_cast<uint8_t *>(m->base.word) + size_t(s) * size_t(m->bitsPerLine / 8);
}

ROPE Packed(const std::vector<uint8_t> &in) {
  IO::STREAM s = IO::ROS();
  RU::WriteRLEData(s, in.data(), 0, INT(in.size()));
  return IO::RopeFromROS(s);
}
std::vector<uint8_t> Bytes(ROPE r) {
  std::string s = S(r);
  return std::vector<uint8_t>(s.begin(), s.end());
}
// An independent PackBits decoder.
std::vector<uint8_t> Unpack(const std::vector<uint8_t> &p) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < p.size();) {
    // The count byte is signed: 0 to 127 copies the next n + 1 bytes, and -1 to -127 repeats the
    // next byte 1 - n times. So 254 is -2 and gives three copies; -128 takes no data and is passed
    // over.
    const int n = int8_t(p[i++]);
    if (n >= 0) {
      out.insert(out.end(), p.begin() + i, p.begin() + i + n + 1);
      i += n + 1;
    } else if (n != -128) {
      out.insert(out.end(), size_t(1 - n), p[i++]);
    }
  }
  return out;
}

// Two hundred sevens need two runs, since one holds at most 128: 129 is -127 and gives 128 bytes,
// 185 is -71 and gives the other 72. The case {1, 2, 2, 3} shows that even a pair between literals
// is coded as a run.
TEST(RastellePages, PackBitsCases) {
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{1, 2, 2, 3}, {0, 1, 255, 2, 0, 3}},
      {std::vector<uint8_t>(200, 7), {129, 7, 185, 7}},
      {{}, {128}},
      {{5}, {0, 5}},
      {{1, 2, 3, 3, 3, 4}, {1, 1, 2, 254, 3, 0, 4}},
      {{9, 9}, {255, 9}},
  };
  for (const Case &c : cases) {
    // A ROS of an empty block gives NIL; the block of no bytes is 128.
    std::vector<uint8_t> got = Bytes(Packed(c.in));
    EXPECT_EQ(got, c.out);
  }
}

TEST(RastellePages, PackBitsRoundTripsAndKeepsLiteralsShort) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; trial++) {
    std::vector<uint8_t> in(rng() % 1000);
    // One to four distinct byte values make both long runs and mixed stretches likely, so the
    // trials reach runs and literals alike.
    const unsigned alphabet = 1 + rng() % 4;
    for (auto &b : in) b = uint8_t(rng() % alphabet * 60);
    // Empty input is coded as the single byte 128, which the check for -128 below would reject;
    // PackBitsCases covers it.
    if (in.empty()) continue;
    std::vector<uint8_t> p = Bytes(Packed(in));
    ASSERT_EQ(Unpack(p), in) << trial;
    for (size_t i = 0; i < p.size();) {
      const int n = int8_t(p[i++]);
      ASSERT_NE(n, -128);
      if (n >= 0) {
        // A count of 126 means 127 literal bytes, one fewer than PackBits itself allows in a
        // block.
        ASSERT_LE(n, 126);
        i += n + 1;
      } else {
        i++;
      }
    }
  }
}

TEST(RastellePages, ResolutionRationals) {
  EXPECT_EQ(RU::TiffRatFromReal(300.0f).numerator, 300u);
  EXPECT_EQ(RU::TiffRatFromReal(300.0f).denominator, 1u);
  // A fraction comes out in lowest terms, 72.5 as 145/2, while a resolution of zero raises
  // BadResolution.
  EXPECT_EQ(RU::TiffRatFromReal(72.5f).numerator, 145u);
  EXPECT_EQ(RU::TiffRatFromReal(72.5f).denominator, 2u);
  EXPECT_TRUE(ZM::Catches(RU::BadResolution, [] { RU::TiffRatFromReal(0.0f); }));
}

TEST(RastellePages, G4PageReadByLibtiff) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff tools missing";
  RU::AllocBase base = RU::NewAllocBase();
  // A Letter page in "RU": 2550 lines of 3300 pixels, with boxes, a diagonal
  // and a ragged edge.
  SampleMap m = PageMap(base, 2550, 3300, 1);
  for (INT s = 0; s < 2550; s++) {
    uint8_t *l = Line(m, s);
    // Bars 40 lines high recur every 97 lines. Their width goes from 1 to 50 bytes with the line
    // number, which makes the ragged edge.
    if (s % 97 < 40) std::memset(l + 10, 0xFF, size_t(s % 50) + 1);
    // The diagonal moves 13 pixels a line and wraps at 3300, so each line has at least one black
    // pixel.
    const INT f = (s * 13) % 3300;
    l[f / 8] |= uint8_t(0x80 >> (f % 8));
    if (s > 2000) l[400 + s % 7] = 0xA5;
  }
  const std::string prefix = TempDir() + "/g4";
  ROPE msg = RU::WriteTiffPage(ImagerPixel::MakePixelMap(m), RU::MakePixelFormat(0, 1, 1), 7, {300, 300}, 8,
                               R(prefix), 0, {0, 0, 0});
  ASSERT_EQ(msg, nullptr) << S(msg);
  const std::string file = prefix + ".p0007.tif";
  const std::string info = Sh("tiffinfo " + file);
  // Leaving out the first letter matches the word with a capital or a small w.
  EXPECT_EQ(info.find("arning"), std::string::npos) << info;
  EXPECT_NE(info.find("Image Width: 3328 Image Length: 2550"), std::string::npos) << info;
  EXPECT_NE(info.find("Compression Scheme: CCITT Group 4"), std::string::npos) << info;
  EXPECT_NE(info.find("row 0 lhs, col 0 bottom"), std::string::npos) << info;
  Tiff t = Parse(ReadFile(file));
  ASSERT_EQ(t.tags.size(), 16u);
  // Pairs of tag and value: 259 is the compression, 4 for Group 4; 262 at 0 makes set bits black;
  // 274 at 8 is the orientation tiffinfo words as row 0 lhs, col 0 bottom.
  const unsigned want[][2] = {{256, 3328}, {257, 2550}, {258, 1}, {259, 4}, {262, 0}, {266, 1}, {273, 300},
                              {274, 8},    {277, 1},    {278, 2550}, {284, 1}, {293, 0}, {296, 2}};
  for (auto &w : want) EXPECT_EQ(t.Tag(w[0]), w[1]) << w[0];
  // The strip starts at 300 and must run to the end of the file, so its byte count is the file
  // size less 300.
  EXPECT_EQ(t.Tag(279), ReadFile(file).size() - 300);
  // libtiff's decoding is the page, bit for bit.
  Sh("tiffcp -c none -r 100000 " + file + " " + prefix + ".raw.tif");
  // The copy was made with more rows a strip than the page has, which puts the whole page in the
  // one strip Parse reads.
  Tiff raw = Parse(ReadFile(prefix + ".raw.tif"));
  ASSERT_EQ(raw.strip.size(), size_t(3328 / 8) * 2550);
  // One comparison covers the page because the buffer's lines follow each other without a gap and
  // the file keeps their padding, 416 bytes a line in both.
  EXPECT_EQ(0, std::memcmp(raw.strip.data(), Line(m, 0), raw.strip.size()));
  RU::FreeBuffers(base);
}

TEST(RastellePages, GrayPagesArePackBitsWithFifteenEntries) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff tools missing";
  RU::AllocBase base = RU::NewAllocBase();
  for (INT b : {4, 8}) {
    SampleMap m = PageMap(base, 40, 300, b);
    for (INT s = 0; s < 40; s++)
      for (INT i = 0; i < 300 * b / 8; i++) Line(m, s)[i] = uint8_t(i < 100 ? s * 5 + i : 0x33);
    // Each depth is written both uncompressed and as PackBits. The lines start with a ramp of 100
    // bytes and go on with a constant, so the coder meets literals and a long run.
    for (BOOL raw : {false, true}) {
      const std::string prefix = TempDir() + "/gray" + std::to_string(b) + (raw ? "r" : "");
      ROPE msg = RU::WriteTiffPage(ImagerPixel::MakePixelMap(m), RU::MakePixelFormat(0, 1, CARD(b)), 1,
                                   {75, 75}, 1, R(prefix), RU::MakeTiffFlags(raw, true), {0, 0, 0});
      ASSERT_EQ(msg, nullptr) << S(msg);
      const std::string file = prefix + ".p0001.tif";
      std::vector<uint8_t> bytes = ReadFile(file);
      Tiff t = Parse(bytes);
      ASSERT_EQ(t.tags.size(), 15u);
      // Reads the file's bytes directly as big-endian, which pins the entry's place as well as its
      // presence.
      EXPECT_EQ(bytes[180] << 8 | bytes[181], 296);  // ResolutionUnit moved up
      EXPECT_EQ(t.Tag(259), raw ? 1u : 32773u);
      EXPECT_EQ(t.Tag(258), unsigned(b));  // gray header also with rgbOut
      EXPECT_EQ(t.Tag(262), 0u);
      // The width is the page's own 300 pixels, not a padded one as on the G4 page.
      EXPECT_EQ(t.Tag(256), 300u);
      const std::string info = Sh("tiffinfo " + file);
      EXPECT_EQ(info.find("arning"), std::string::npos) << info;
      Sh("tiffcp -c none -r 100000 " + file + " " + prefix + ".raw.tif");
      Tiff r = Parse(ReadFile(prefix + ".raw.tif"));
      const size_t row = size_t(300 * b / 8);
      ASSERT_EQ(r.strip.size(), row * 40) << b << raw;
      // Compared line by line because the file's rows carry no padding: at 4 bits a row is 150
      // bytes, while the buffer's lines are 152 bytes apart.
      for (INT s = 0; s < 40; s++) EXPECT_EQ(0, std::memcmp(r.strip.data() + s * row, Line(m, s), row)) << s;
    }
  }
  RU::FreeBuffers(base);
}

TEST(RastellePages, ColourPages) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff tools missing";
  RU::AllocBase base = RU::NewAllocBase();
  SampleMap sep[4];
  for (INT k = 0; k < 4; k++) {
    // Four 8-bit samples fill one 32-bit word, so these lines have no padding.
    sep[k] = PageMap(base, 3, 4, 8);
    for (INT s = 0; s < 3; s++)
      for (INT f = 0; f < 4; f++) Line(sep[k], s)[f] = uint8_t(40 * k + 10 * s + f + (k == 3 && f == 3 ? 200 : 0));
  }
  // CMYK as RGB: 255 - (c + k), clamped; the header says RGB with three 8-bit samples.
  const std::string prefix = TempDir() + "/cmyk";
  ROPE msg = RU::WriteTiffPage(ImagerPixel::MakePixelMap(sep[0], sep[1], sep[2], sep[3]),
                               RU::MakePixelFormat(3, 4, 8), 2, {300, 300}, 8, R(prefix), RU::MakeTiffFlags(false, true),
                               {0, 0, 0});
  ASSERT_EQ(msg, nullptr) << S(msg);
  const std::vector<uint8_t> bytes = ReadFile(prefix + ".p0002.tif");
  Tiff t = Parse(bytes);
  EXPECT_EQ(t.Tag(262), 2u);
  EXPECT_EQ(t.Tag(277), 3u);
  EXPECT_EQ(t.Tag(258), 8u);  // three SHORTs at 208
  // Parse returns only the first of the three SHORTs; this reads the third, four bytes after 208.
  EXPECT_EQ(bytes[212] << 8 | bytes[213], 8);
  Sh("tiffcp -c none -r 100000 " + prefix + ".p0002.tif " + prefix + ".raw.tif");
  Tiff r = Parse(ReadFile(prefix + ".raw.tif"));
  // Three lines of four pixels with three samples each make 36 bytes.
  ASSERT_EQ(r.strip.size(), 36u) << Sh("tiffinfo " + prefix + ".p0002.tif");
  for (INT s = 0; s < 3; s++)
    for (INT f = 0; f < 4; f++)
      for (INT k = 0; k < 3; k++) {
        INT v = Line(sep[k], s)[f] + Line(sep[3], s)[f];
        EXPECT_EQ(r.strip[size_t(s * 12 + f * 3 + k)], 255 - (v > 255 ? 255 : v)) << s << f << k;
      }
  RU::FreeBuffers(base);
}

TEST(RastellePages, HighlightPlanes) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff tools missing";
  RU::AllocBase base = RU::NewAllocBase();
  SampleMap m = PageMap(base, 2, 32, 2);
  // Samples 0 1 2 3 repeated (bytes of 0x1B): black where 2 or 3, highlight
  // where 1 or 3.
  for (INT s = 0; s < 2; s++) std::memset(Line(m, s), 0x1B, 8);
  const std::string prefix = TempDir() + "/hl";
  ROPE msg = RU::WriteTiffPage(ImagerPixel::MakePixelMap(m), RU::MakePixelFormat(1, 1, 2), 3, {300, 300}, 8,
                               R(prefix), 0, {1, 0, 0});
  ASSERT_EQ(msg, nullptr) << S(msg);
  // The byte 0x1B holds the samples 0, 1, 2, 3. Black is set for the last two, bits 0011, and
  // highlight for the second and fourth, bits 0101; repeated, these make 0x33 and 0x55.
  for (auto [suffix, byte] : {std::pair<const char *, int>{".b.tif", 0x33}, {".h.tif", 0x55}}) {
    const std::string file = prefix + ".p0003" + suffix;
    Sh("tiffcp -c none -r 100000 " + file + " " + file + ".raw");
    Tiff r = Parse(ReadFile(file + ".raw"));
    // At one bit a pixel, 32 pixels are 4 bytes a line, so the two lines make 8.
    ASSERT_EQ(r.strip.size(), 8u) << suffix;
    for (INT i = 0; i < 8; i++) EXPECT_EQ(r.strip[size_t(i)], byte) << suffix << i;
  }
  RU::FreeBuffers(base);
}

TEST(RastellePages, FailuresWriteNothing) {
  RU::AllocBase base = RU::NewAllocBase();
  const std::string dir = TempDir() + "/fail";
  mkdir(dir.c_str(), 0700);
  // Lines wider than the coder takes are refused before any file is made.
  SampleMap wide = PageMap(base, 2, 40000, 1);
  ROPE msg = RU::WriteTiffPage(ImagerPixel::MakePixelMap(wide), RU::MakePixelFormat(0, 1, 1), 1, {300, 300}, 8,
                               R(dir + "/w"), 0, {0, 0, 0});
  EXPECT_NE(S(msg).find("too wide"), std::string::npos) << S(msg);
  SampleMap two = PageMap(base, 2, 64, 2);
  msg = RU::WriteTiffPage(ImagerPixel::MakePixelMap(two), RU::MakePixelFormat(2, 1, 2), 1, {300, 300}, 8,
                          R(dir + "/u"), 0, {0, 0, 0});
  EXPECT_EQ(S(msg), "unsupported mode for TIFF");
  // Empty output shows that neither refusal left a file behind. An ls that failed would print its
  // error here and so fail the test too.
  EXPECT_EQ(Sh("ls " + dir), "");
  // A missing directory: the file system's explanation.
  SampleMap small = PageMap(base, 2, 64, 1);
  msg = RU::WriteTiffPage(ImagerPixel::MakePixelMap(small), RU::MakePixelFormat(0, 1, 1), 1, {300, 300}, 8,
                          R(dir + "/none/p"), 0, {0, 0, 0});
  EXPECT_NE(S(msg).find("ENOENT"), std::string::npos) << S(msg);
  RU::FreeBuffers(base);
}

TEST(RastellePages, BuffersAndSampleMaps) {
  RU::AllocBase base = RU::NewAllocBase();
  // The second buffer is one word larger, so that the same map can be tried from word 1 in both.
  CountedVM::Handle a = RU::AllocBuffer(base, 8000), b = RU::AllocBuffer(base, 8001);
  // 100 lines of 2560 bits need 8000 words.
  SampleMap m = RU::MakeSampleMap(a, 0, 100, 2560, 1, 2560);
  EXPECT_EQ(m->box.max.s, 100);
  EXPECT_EQ(m->box.max.f, 2560);
  // From word 1 the map would need 8001 words and this buffer has 8000. The next line is refused
  // for another reason: 100 bits a line are not whole words.
  EXPECT_TRUE(ZM::Catches(RU::BadSampleMap, [&] { RU::MakeSampleMap(a, 1, 100, 2560, 1, 2560); }));
  EXPECT_TRUE(ZM::Catches(RU::BadSampleMap, [&] { RU::MakeSampleMap(a, 0, 10, 100, 1, 100); }));
  EXPECT_NE(RU::MakeSampleMap(b, 1, 100, 2560, 1, 2560), nullptr);
  EXPECT_EQ(List::Length(base->buffers), 2);
  RU::FreeBuffers(base);
  // Freeing empties the base's list and clears the pointer in each handle, so handles still held
  // by a caller show that their storage is gone.
  EXPECT_EQ(base->buffers, nullptr);
  EXPECT_EQ(a->pointer, nullptr);
  EXPECT_EQ(b->pointer, nullptr);
  RU::FreeBuffers(base);  // nothing left to free
  EXPECT_GT(RU::GetFreeSpace(R("/tmp/")), 0);
  EXPECT_EQ(RU::GetFreeSpace(R("/no/such/directory/")), INT(0x80000000));
}

INT Bit(SampleMap m, INT s, INT f) { return (Line(m, s)[f / 8] >> (7 - f % 8)) & 1; }
// Of the two samples in a byte, the even one is in the high four bits.
INT Nibble(SampleMap m, INT s, INT f) { return (Line(m, s)[f / 2] >> (f % 2 == 0 ? 4 : 0)) & 15; }

TEST(RastellePages, GrayCountsBlackOfEachBlock) {
  RU::AllocBase base = RU::NewAllocBase();
  // Ten lines of 64 pixels: blocks of 16, 15, 1 and 0 black pixels, then a
  // pattern; lines 8 and 9 are left out of the two gray lines.
  SampleMap m = PageMap(base, 10, 64, 1);
  auto set = [&](INT s, INT f) { Line(m, s)[f / 8] |= uint8_t(0x80 >> (f % 8)); };
  for (INT s = 0; s < 4; s++)
    for (INT f = 0; f < 8; f++)
      if (!(f >= 4 && s == 3 && f == 7)) set(s, f);
  set(2, 9);
  // The step between black pixels is 1, 2 or 3 depending on the line, which gives the second gray
  // line uneven counts.
  for (INT s = 4; s < 10; s++)
    for (INT f = 0; f < 64; f += 1 + s % 3) set(s, f);
  std::vector<INT> want(2 * 16);
  for (INT r = 0; r < 2; r++)
    for (INT j = 0; j < 16; j++) {
      INT n = 0;
      for (INT s = 4 * r; s < 4 * r + 4; s++)
        for (INT f = 4 * j; f < 4 * j + 4; f++) n += Bit(m, s, f);
      // Four bits hold at most 15, so a block of 16 black pixels gets the same value as one of 15.
      want[size_t(r * 16 + j)] = n == 16 ? 15 : n;
    }
  // These four are known by hand from the pixels set above, so the reference counts are checked
  // before the result is compared with them.
  EXPECT_EQ(want[0], 15);
  EXPECT_EQ(want[1], 15);
  EXPECT_EQ(want[2], 1);
  EXPECT_EQ(want[3], 0);
  SampleMap g = RU::MakeGraySampleMap4(m);
  // Ten lines give two gray lines of four each, and 64 pixels give 16 samples.
  EXPECT_EQ(g->box.max.s, 2);
  EXPECT_EQ(g->box.max.f, 16);
  EXPECT_EQ(g->bitsPerSample, 4);
  for (INT r = 0; r < 2; r++)
    for (INT j = 0; j < 16; j++) EXPECT_EQ(Nibble(g, r, j), want[size_t(r * 16 + j)]) << r << " " << j;
  RU::FreeBuffers(base);
}

TEST(RastellePages, ThickenGrowsLeftAndUp) {
  RU::AllocBase base = RU::NewAllocBase();
  SampleMap m = PageMap(base, 3, 64, 1);
  Line(m, 1)[0] = 0x04;  // pixel 5 of line 1
  Line(m, 0)[4] = 0x80;  // pixel 32 of line 0: crosses into the word before
  RU::MakeThick(m);
  std::string got;
  for (INT s = 0; s < 3; s++) {
    for (INT f = 0; f < 40; f++) got += Bit(m, s, f) ? '#' : '.';
    got += '\n';
  }
  EXPECT_EQ(got,
            "....##.........................##.......\n"
            "....##..................................\n"
            "........................................\n");
  RU::FreeBuffers(base);
}

}  // namespace
