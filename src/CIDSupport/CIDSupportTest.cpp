// CID-keyed typefaces: a CIDFont written from URW Type 1 charstrings (two
// source fonts, two FDArray entries, glyphless CIDs between) against
// FreeType's CID driver, charstring decryption, and hostile files (cut
// short, counts beyond the maps, widths the record cannot take), none of
// which may read outside the mapping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "CIDFontWriter.h"
#include "CIDParser.h"
#include "CIDSupport.h"
#include "FreeTypeOutlineTestSupport.h"
#include "ImagerError.h"
#include "ImagerType1Typeface.h"
#include "TestTempDir.h"

namespace {

using CIDSupport::CIDFont;
using ImagerTypeface::Font;

// The trailing slash matters because file names are appended to this directly.
const char *const kUrw = "/usr/share/fonts/type1/urw-base35/";

using FreeTypeOutline::Diff;
using FreeTypeOutline::Outline;
using FreeTypeOutline::Round;

// A glyph's outline from the Type 1 charstring interpreter of the Imager.
struct Collector : FreeTypeOutline::Builder {
  // Each outline is collected in a fresh Collector, so no path state carries over from one glyph
  // to the next.
  Outline Run(REF data, ImagerTypeface::ZChar c) {
    ImagerType1TypefacePrivate::CharOutline(
        data, c, [&](VEC p) { MoveTo(p); }, [&](VEC p) { LineTo(p); },
        [&](VEC a, VEC b, VEC q) { CurveTo(a, b, q); });
    return Finish();
  }
};

bool Theirs(FT_Face face, unsigned cid, Outline *out, long *advance) {
  return FreeTypeOutline::Load(face, cid, out, advance);
}

// The two source fonts and the CIDs made of them: CID 0 the first font's
// .notdef, every seventh CID without a glyph.
struct Source {
  std::vector<CIDFontWriter::Type1Glyphs> fds;
  // The position in this vector is the CID, and the fd in an entry is an index into fds. An empty
  // charstring marks a CID without a glyph.
  std::vector<CIDFontWriter::Glyph> cids;
  bool ok = false;
};
const Source &TheSource() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. A failed read is kept too: ok stays false and later calls do not try again.
  static Source *s = nullptr;
  if (s != nullptr) return *s;
  s = new Source;
  s->fds.resize(2);
  if (!CIDFontWriter::ReadType1(std::string(kUrw) + "NimbusSans-Regular.t1", &s->fds[0]) ||
      !CIDFontWriter::ReadType1(std::string(kUrw) + "NimbusRoman-Italic.t1", &s->fds[1]))
    return *s;
  for (const auto &c : s->fds[0].chars)
    if (c.first == ".notdef") s->cids.push_back({0, c.second});
  for (int f = 0; f < 2; f++)
    for (const auto &c : s->fds[static_cast<size_t>(f)].chars) {
      // The .notdef of either font is passed over here, since the first font's was already placed
      // at CID 0.
      if (c.first == ".notdef") continue;
      // The gap takes the CID that the next glyph would have had. At size 3 the empty entry
      // becomes CID 3 and the glyph CID 4; the next gaps are CIDs 10, 17 and so on.
      if (s->cids.size() % 7 == 3) s->cids.push_back({f, ""});
      s->cids.push_back({f, c.second});
    }
  s->ok = true;
  return *s;
}

struct Written {
  TestTemp::Dir dir{"cidfont"};
  std::string path;
  CIDFont font = nullptr;
  std::string error;
  // Stays -1 unless Parse returns, so a test for 1 also fails when the file could not be opened or
  // an error was raised.
  INT result = -1;
};

// Writes the file and reads it through the reader (result, or the error).
void WriteAndRead(const std::string &bytes, Written *w) {
  w->path = w->dir / "test.cid";
  FILE *f = fopen(w->path.c_str(), "wb");
  // A fatal assertion leaves just this function, which must return void for it to compile; results
  // therefore go back through w.
  ASSERT_NE(nullptr, f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  ZM::Catch(
      [&] {
        CIDParser::Handle h = CIDParser::FromFile(Rope::FromCString(w->path.c_str()));
        ZM::Cleanup close([&] { CIDParser::Close(h); });
        w->result = CIDParser::Parse(h);
        // Taken out before the handle is closed. The tests go on using the font and its glyph data
        // after that.
        w->font = h->cidFont;
      },
      [&](const ZM::Raised &r) {
        // A parser error becomes text in w->error, with a null message giving an empty string. Any
        // other error is rejected and goes on to the caller.
        if (const CIDParser::ErrorArgs *a = r.ArgsOf(CIDParser::Error)) {
          for (INT i = 0; a->message != nullptr && i < Rope::Length(a->message); i++)
            w->error += Rope::Fetch(a->message, i);
          return ZM::UnwindWith(1);
        }
        return ZM::Reject();
      });
}

// Everything a client may ask of every CID (and some beyond), outlines
// included; the answers are not checked, only that they come.
int Exercise(CIDFont cid) {
  Font font = CIDSupport::FontFromCID(cid, nullptr);
  ImagerTypeface::Typeface t = font->typeface;
  int glyphs = 0;
  INT count = cid->data != nullptr ? cid->data->cidCount : 0;
  // Asks three CIDs past the count, so a count of 60 covers CIDs 0 to 62. The limit of 5000 keeps
  // the run short when a file claims a huge count.
  for (INT c = 0; c < count + 3 && c < 5000; c++) {
    ImagerTypeface::ZChar z = static_cast<ImagerTypeface::ZChar>(c);
    if (!t->class_->Contains(t, z)) continue;
    // Counted before the outlines are run, so a CID whose charstring raises an error still counts
    // and the total can match the NextChar walk below.
    glyphs++;
    // A glyph made of bytes that are no charstring is the interpreter's
    // error, and only that.
    ZM::Catch(
        [&] {
          t->class_->Escapement(t, z);
          t->class_->BoundingBox(t, z);
          // The CID is asked of every sub-font, not just the one it belongs to, so the interpreter
          // also meets pairs of glyph and sub-font that do not fit together.
          for (INT fd = 0; cid->data->subFonts != nullptr && fd < cid->data->subFonts->count; fd++) {
            Font sub = CIDSupport::GetSubFont(font, fd);
            if (sub != nullptr) Collector().Run(sub->typeface->data, z);
          }
        },
        [](const ZM::Raised &r) { return r.Is(Type1Font::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  }
  int steps = 0;
  // nullChar both starts the walk and ends it. The step limit turns a NextChar that never gets to
  // the end into a failed comparison instead of a hang. The walk has no 5000 limit, so the counts
  // agree only if no glyph lies at or beyond that CID.
  for (ImagerTypeface::ZChar z = t->class_->NextChar(t, ImagerTypeface::nullChar);
       z != ImagerTypeface::nullChar && steps < 100000; z = t->class_->NextChar(t, z))
    steps++;
  EXPECT_EQ(glyphs, steps);
  return glyphs;
}

class CIDFontFile : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so bodies may take TheSource() as
  // complete. The plain CIDSupport tests do not need the fonts.
  void SetUp() override {
    if (!TheSource().ok) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  }
};

TEST_F(CIDFontFile, EveryCIDAgreesWithFreeType) {
  const Source &src = TheSource();
  Written w;
  WriteAndRead(CIDFontWriter::Write("Test-CID", src.fds, src.cids, {}), &w);
  ASSERT_EQ(1, w.result) << w.error;
  ASSERT_NE(nullptr, w.font->data->file);
  EXPECT_TRUE(Rope::Equal(Rope::FromCString("Test-CID"), w.font->name));
  Font font = CIDSupport::FontFromCID(w.font, nullptr);
  EXPECT_EQ(w.font->data, CIDSupport::CIDFromFont(font)->data);
  ImagerTypeface::Typeface t = font->typeface;
  FT_Face face = nullptr;
  // FreeType opens the very file the reader parsed, so a difference comes from the two readers and
  // not from their input.
  ASSERT_EQ(0, FT_New_Face(FreeTypeOutline::Library(), w.path.c_str(), 0, &face));
  EXPECT_EQ(static_cast<long>(src.cids.size()), face->num_glyphs);
  int bad = 0, drawn = 0;
  std::vector<ImagerTypeface::ZChar> existing;
  for (size_t c = 0; c < src.cids.size(); c++) {
    ImagerTypeface::ZChar z = static_cast<ImagerTypeface::ZChar>(c);
    bool exists = !src.cids[c].charstring.empty();
    if (exists) existing.push_back(z);
    EXPECT_EQ(exists, t->class_->Contains(t, z)) << c;
    Outline theirs;
    long advance = 0;
    bool loaded = Theirs(face, static_cast<unsigned>(c), &theirs, &advance);
    if (!exists) {
      // For a CID without a glyph FreeType may either refuse to load it or give an empty outline;
      // both are accepted.
      EXPECT_TRUE(!loaded || theirs.empty()) << c;
      continue;
    }
    ASSERT_TRUE(loaded) << c;
    Font sub = CIDSupport::GetSubFont(font, src.cids[c].fd);
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ(src.cids[c].fd, CIDSupport::SubFontDataFromFont(sub)->fdIndex);
    Outline ours = Collector().Run(sub->typeface->data, z);
    // The advance is asked of the whole CID font, while the outline comes from the sub-font.
    VEC e = t->class_->Escapement(t, z);
    std::string d = Diff(ours, theirs);
    // bad goes up for every mismatch, but just the first five are printed: with 12 bad glyphs
    // there are five messages, and the check after the loop reports 12.
    if ((!d.empty() || Round(e.x) != advance) && bad++ < 5)
      ADD_FAILURE() << "CID " << c << ": " << d << " advance " << e.x << " vs " << advance;
    if (!ours.empty()) drawn++;
  }
  EXPECT_EQ(0, bad);
  // Two empty outlines agree as well, so this makes sure that a good number of real shapes were
  // compared.
  EXPECT_GT(drawn, 500);
  // NextChar goes through exactly the CIDs with glyphs.
  std::vector<ImagerTypeface::ZChar> listed;
  ImagerTypeface::ZChar z = t->class_->NextChar(t, ImagerTypeface::nullChar);
  for (; z != ImagerTypeface::nullChar; z = t->class_->NextChar(t, z)) listed.push_back(z);
  // Comparing the vectors checks the order too: CIDs must come ascending and without repeats.
  EXPECT_EQ(existing, listed);
  // The font's box: FontBBox scaled by 0.001.
  ImagerTypeface::Extents x = t->class_->FontBoundingBox(t);
  // The extents are distances from the origin, so left and descent are positive: a box of -200
  // -300 1300 1000 gives 0.2, 1.3, 0.3 and 1.0.
  EXPECT_NEAR(0.2, x.leftExtent, 1e-6);
  EXPECT_NEAR(1.3, x.rightExtent, 1e-6);
  EXPECT_NEAR(0.3, x.descent, 1e-6);
  EXPECT_NEAR(1.0, x.ascent, 1e-6);
  FT_Done_Face(face);
}

// Unencrypted charstrings (lenIV 255) and (Hex) data draw what the binary
// lenIV 4 file draws; FreeType reads the hexadecimal file the same.
TEST_F(CIDFontFile, UnencryptedAndHexDataDrawTheSame) {
  const Source &src = TheSource();
  Written a, b, x;
  WriteAndRead(CIDFontWriter::Write("Test-CID", src.fds, src.cids, {}), &a);
  CIDFontWriter::Options plain, hex;
  plain.lenIV = 255;
  hex.hex = true;
  WriteAndRead(CIDFontWriter::Write("Test-CID", src.fds, src.cids, plain), &b);
  WriteAndRead(CIDFontWriter::Write("Test-CID", src.fds, src.cids, hex), &x);
  ASSERT_EQ(1, a.result);
  ASSERT_EQ(1, b.result);
  ASSERT_EQ(1, x.result);
  // Confirms that the options reached the files; otherwise three identical files would pass the
  // comparisons below.
  EXPECT_EQ(255, b.font->data->subFonts->items[0]->lenIV);
  EXPECT_TRUE(x.font->data->hexData);
  FT_Face face = nullptr;
  ASSERT_EQ(0, FT_New_Face(FreeTypeOutline::Library(), x.path.c_str(), 0, &face));
  Font fa = CIDSupport::FontFromCID(a.font, nullptr), fb = CIDSupport::FontFromCID(b.font, nullptr),
       fx = CIDSupport::FontFromCID(x.font, nullptr);
  int compared = 0;
  // Steps of 5 still meet the gaps, which lie 7 apart: CIDs 10, 45 and 80 are visited and have no
  // glyph.
  for (size_t c = 0; c < src.cids.size(); c += 5) {
    ImagerTypeface::ZChar z = static_cast<ImagerTypeface::ZChar>(c);
    EXPECT_EQ(!src.cids[c].charstring.empty(), fx->typeface->class_->Contains(fx->typeface, z)) << c;
    if (src.cids[c].charstring.empty()) continue;
    Outline oa = Collector().Run(CIDSupport::GetSubFont(fa, src.cids[c].fd)->typeface->data, z);
    Outline ob = Collector().Run(CIDSupport::GetSubFont(fb, src.cids[c].fd)->typeface->data, z);
    Outline ox = Collector().Run(CIDSupport::GetSubFont(fx, src.cids[c].fd)->typeface->data, z);
    Outline theirs;
    long advance = 0;
    ASSERT_TRUE(Theirs(face, static_cast<unsigned>(c), &theirs, &advance)) << c;
    // The outlines are compared as a chain: unencrypted against binary, binary against
    // hexadecimal, hexadecimal against FreeType. One FreeType face thus covers the three files.
    ASSERT_EQ("", Diff(oa, ob)) << c;
    ASSERT_EQ("", Diff(oa, ox)) << c;
    ASSERT_EQ("", Diff(ox, theirs)) << c;
    compared++;
  }
  EXPECT_GT(compared, 200);
  FT_Done_Face(face);
}

TEST(CIDSupport, CharStringFromBlock) {
  // Four lead bytes, then the text, 9 bytes in all. The escape \x04 ends before the h because that
  // is no hexadecimal digit; a text starting with a to f would be drawn into it.
  std::string plain = "\x01\x02\x03\x04hello";
  std::string cipher = plain;
  CIDFontWriter::Encrypt(cipher, 4330);
  // Gives the bytes a charstring yields through its proc, or NIL when it has no data.
  auto text = [](Type1Font::CharString cs) {
    if (cs.data == nullptr) return std::string("NIL");
    Type1Font::CharStringBlock b = cs.proc(cs.data);
    return std::string(reinterpret_cast<const char *>(b.base + b.start), static_cast<size_t>(b.count));
  };
  const uint8_t *c = reinterpret_cast<const uint8_t *>(cipher.data());
  // With lenIV 4 the block is decrypted and its four lead bytes dropped: 9 - 4 leaves the 5 bytes
  // of hello. With 255 the bytes come back untouched, and 3 bytes are too few to hold the lead.
  EXPECT_EQ("hello", text(CIDSupport::CharStringFromBlock({c, 0, 9}, 4)));
  EXPECT_EQ(cipher, text(CIDSupport::CharStringFromBlock({c, 0, 9}, 255)));
  EXPECT_EQ("NIL", text(CIDSupport::CharStringFromBlock({c, 0, 3}, 4)));
  // 32767 bytes is the longest charstring accepted; one more gives NIL.
  std::string big(32768, 'x');
  EXPECT_EQ("NIL", text(CIDSupport::CharStringFromBlock({reinterpret_cast<const uint8_t *>(big.data()), 0, 32768}, 255)));
  EXPECT_EQ(32767u, text(CIDSupport::CharStringFromBlock({reinterpret_cast<const uint8_t *>(big.data()), 0, 32767}, 255)).size());
}

TEST(CIDSupport, SubFontRecordChecks) {
  // Turns the outcome into one string: the error code and explanation, or none when nothing was
  // raised. Other kinds of error are passed on.
  auto code = [](const std::function<void()> &body) -> std::string {
    std::string why = "none";
    ZM::Catch(body, [&](const ZM::Raised &r) {
      if (const ImagerError::ErrorDesc *d = r.ArgsOf(ImagerError::Error)) {
        why = std::to_string(static_cast<int>(d->code)) + " ";
        for (INT i = 0; i < Rope::Length(d->explanation); i++) why += Rope::Fetch(d->explanation, i);
        return ZM::UnwindWith(1);
      }
      return ZM::Reject();
    });
    return why;
  };
  CIDFont f = CIDSupport::ComposeFont(Rope::FromCString("X"), nullptr, CIDSupport::NewFonts(2));
  CIDSupport::SubFont s = CIDSupport::NewSubFont(f);
  // The steps that follow repair one fault at a time, so each call gets as far as the next check.
  // Here the font has no data record yet.
  EXPECT_EQ("43 missing required field", code([&] { CIDSupport::SetSubFont(s); }));
  f->data = ZM::New<CIDSupport::CIDDataRep>();
  f->data->subFonts = CIDSupport::NewSubFonts(3);
  EXPECT_EQ("43 inconsistent subFont lengths", code([&] { CIDSupport::SetSubFont(s); }));
  f->data->subFonts = CIDSupport::NewSubFonts(2);
  // With two sub-fonts the valid indices are 0 and 1, so 2 is the first one refused.
  s->fdIndex = 2;
  EXPECT_EQ("43 bad subfont index", code([&] { CIDSupport::SetSubFont(s); }));
  s->fdIndex = 1;
  EXPECT_EQ("none", code([&] { CIDSupport::SetSubFont(s); }));
  // The record holds the sub-font itself, not a copy.
  EXPECT_EQ(s, f->data->subFonts->items[1]);
  // Without a file, a font of the record has no glyphs, and sub-fonts are
  // made once per transformation.
  Font font = CIDSupport::FontFromCID(f, nullptr);
  EXPECT_FALSE(font->typeface->class_->Contains(font->typeface, 0));
  Font a = CIDSupport::GetSubFont(font, 1);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, CIDSupport::GetSubFont(font, 1));
  EXPECT_EQ(nullptr, CIDSupport::GetSubFont(font, 0));  // unset entry
  EXPECT_EQ(nullptr, CIDSupport::GetSubFont(font, 2));
  Font scaled = CIDSupport::GetSubFont(ImagerTypeface::MakeFont(font->typeface, ImagerTransformation::Scale(2)), 1);
  EXPECT_NE(a, scaled);
  // Scaling gives a new font over the same typeface, so sub-font typefaces are shared between
  // transformations.
  EXPECT_EQ(a->typeface, scaled->typeface);
}

// Files cut short at every part, counts beyond the maps and widths the
// record cannot take: errors or absent glyphs, never a read outside.
TEST_F(CIDFontFile, HostileFiles) {
  const Source &src = TheSource();
  std::vector<CIDFontWriter::Glyph> few(src.cids.begin(), src.cids.begin() + 60);
  std::string whole = CIDFontWriter::Write("Test-CID", src.fds, few, {});
  // StartData and its space are 10 characters, so this is the offset of the first data byte.
  // Cutting at data - 3 ends the file inside the word, at StartDa, and cutting at data leaves no
  // data byte.
  size_t data = whole.find("StartData ") + 10;
  std::vector<size_t> cuts = {100, data - 3, data, data + 1, data + 30, data + 200, whole.size() / 2,
                              whole.size() - 300, whole.size() - 40};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    Written w;
    WriteAndRead(whole.substr(0, cut), &w);
    // A cut file may be refused or accepted; if accepted, its CIDs must still be answerable.
    if (w.result == 1) Exercise(w.font);
  }
  const struct {
    const char *what;
    CIDFontWriter::Options o;
    // The whole message expected; empty means that no parser error may be raised.
    const char *error;
    int glyphs;  // -1: some
  } cases[] = {
      {"CIDCount beyond the map", {false, 4, 1, 3, 3, 100000, 0, ""}, "", -1},
      {"SubrCount beyond the map", {false, 4, 1, 3, 3, 0, 100000, ""}, "", -1},
      {"FDBytes 5", {false, 4, 1, 3, 3, 0, 0, "/FDBytes 5 def"}, "rangeCheck: FDBytes", 0},
      {"FDBytes 3", {false, 4, 3, 3, 3, 0, 0, ""}, "", 0},
      {"GDBytes 4", {false, 4, 1, 4, 3, 0, 0, ""}, "", 0},
      {"a CIDMap beyond the file", {false, 4, 1, 3, 3, 0, 0, "/CIDMapOffset 2000000000 def"}, "", 0},
      {"a CIDMap before the file", {false, 4, 1, 3, 3, 0, 0, "/CIDMapOffset -2000000000 def"}, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Written w;
    WriteAndRead(CIDFontWriter::Write("Test-CID", src.fds, few, c.o), &w);
    EXPECT_EQ(c.error, w.error);
    if (w.result != 1) continue;
    int glyphs = Exercise(w.font);
    // Zero means that the file is read but no CID has a glyph. For -1 the bound is 40: the 60 CIDs
    // hold 9 gaps (3, 10, up to 59), which leaves 51 glyphs.
    if (c.glyphs >= 0) EXPECT_EQ(c.glyphs, glyphs);
    else EXPECT_GT(glyphs, 40);
  }
}

}  // namespace
