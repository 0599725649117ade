// Damaged font files of the GF, CD, strike and FD kinds: a few bytes of good
// files changed at random (seeded), then every class procedure asked about
// every character.  Each file either works or raises one of the kinds' named
// errors; nothing else is raised and nothing hangs.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BitmapFontWriter.h"
#include "FDWriter.h"
#include "Imager.h"
#include "ImagerCDTypeface.h"
#include "ImagerFDTypeface.h"
#include "ImagerFontTestSupport.h"
#include "ImagerGFTypeface.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerStrikeTypeface.h"

namespace {

using namespace fonttest;
namespace BW = BitmapFontWriter;
namespace T = ImagerTransformation;

const char *const kFont = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

// A path that can't be opened gives an empty vector rather than an error; the test's check on
// k.good catches that.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string b = s.str();
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Uses every class procedure on every character the typeface enumerates.
void Exercise(Typeface t) {
  ImagerSample::SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {64, 64}}, 1);
  auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  // The second scale is 353 * 300 / 2540, about 41.69, close to the 41.7 matrix of the FD variant
  // below; the third is a quarter turn without scaling.
  ImagerTypeface::Font fonts[] = {ImagerTypeface::MakeFont(t, T::Scale(1)),
                                  ImagerTypeface::MakeFont(t, T::Scale(353 * 300.0f / 2540)),
                                  ImagerTypeface::MakeFont(t, T::Create(0, -1, 0, 1, 0, 0))};
  t->class_->FontBoundingBox(t);
  int steps = 0;
  // nullChar both starts and ends the enumeration. The cap turns a NextChar that cycles into a
  // failed expectation instead of a hang, so a file that enumerates 400 or more characters fails
  // too.
  for (ZChar c = t->class_->NextChar(t, nullChar); c != nullChar && steps < 400; c = t->class_->NextChar(t, c)) {
    steps++;
    t->class_->Contains(t, c);
    t->class_->Escapement(t, c);
    t->class_->BoundingBox(t, c);
    t->class_->Amplified(t, c);
    t->class_->Correction(t, c);
    // A new context for each character keeps the translation from adding up; the page is shared
    // and its pixels are never checked.
    Imager::Context ctx = ImagerRasterOneBit::Create(page, {72, 72}, true, nullptr);
    Imager::TranslateT(ctx, {20, 20});
    t->class_->Mask(t, c, ctx);
    // A class may leave this procedure null, unlike the ones called above.
    if (t->class_->MakeCharMask)
      for (ImagerTypeface::Font f : fonts) t->class_->MakeCharMask(params, f, c);
  }
  EXPECT_LT(steps, 400) << "NextChar does not end";
}

// One kind's undamaged bytes, copied afresh each round; ext is both the file extension and the
// test for which errors are allowed.
struct Damage {
  std::string ext;
  std::vector<uint8_t> good;
};

TEST(FontFilesFuzz, DamagedFilesWorkOrRaiseNamedErrors) {
  const std::vector<BW::Glyph> glyphs = BW::Render(kFont, 10, 300, {32, 65, 66, 103, 126});
  if (glyphs.empty()) GTEST_SKIP() << "no URW fonts installed";
  FDWriter::Font fd;
  fd.tables[0] = {0.1f}, fd.tables[1] = {0.5f}, fd.tables[2] = {0.1f}, fd.tables[3] = {0.7f}, fd.tables[4] = {0.6f, 0};
  fd.variants = {std::nullopt, FDWriter::Matrix{41.7f, 0, 0, 0, 41.7f, 0}};
  // The FD names this CD font as its cell, so base.cd is written undamaged under the root before
  // any typeface is looked up.
  fd.cells = {{0, "Test/Fuzz/Base", "CD"}};
  fd.cellT = {std::nullopt};
  FDWriter::InfoRun info;
  info.entries = {{0, 0, 0, 0, 0, 1}, {255, 0, 0, 0, 0, 0}};
  fd.infoRuns = {info};
  fd.overflow = {{{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.0f}}};
  fd.groups[0] = {{65, 66, {{0, 0}, {0, 0}}}, {103, 103, {{0, 0}, {0, 0}}}};
  const std::string root = MakeRoot();
  const std::vector<uint8_t> cd = BW::WriteCD({{"NimbusSans", 2, 353, 3000, 3000, 0, glyphs}});
  WriteFile(root + "test/fuzz/base.cd", "");
  // An ofstream creates no directories, so test/fuzz must exist by now, for this file and the
  // damaged ones.
  std::ofstream(root + "test/fuzz/base.cd", std::ios::binary).write(reinterpret_cast<const char *>(cd.data()),
                                                                      std::streamsize(cd.size()));
  const std::vector<Damage> kinds = {{"gf", ReadFile(std::string(RASTELLE_FIXTURES) + "/gf/cmr10.600gf")},
                                     {"cd", cd},
                                     {"ks", BW::WriteKS(glyphs, 32, 126)},
                                     {"fd", FDWriter::Write(fd)}};
  SetFontRoot(root);
  // The fixed seed makes rounds repeatable, but all kinds draw from one sequence: adding a kind,
  // round or draw changes the damage in everything after it.
  std::mt19937 random(46);
  int made = 0, refused = 0, n = 0;
  for (const Damage &k : kinds) {
    // An empty file would also make the modulus below zero.
    ASSERT_FALSE(k.good.empty()) << k.ext;
    for (int round = 0; round < 150; round++) {
      std::vector<uint8_t> b = k.good;
      const int changes = 1 + int(random() % 4);
      for (int i = 0; i < changes; i++) b[random() % b.size()] = uint8_t(random());
      // Truncation comes after the byte changes because it may leave length 0, and the index above
      // is taken modulo the size.
      if (random() % 8 == 0) b.resize(random() % b.size());
      const std::string name = "f" + std::to_string(n++);
      const std::string path = root + "test/fuzz/" + name + "." + k.ext;
      // The temporary stream closes at the end of this statement, so the bytes are on file before
      // FindTypeface looks for them.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
      std::string other;
      bool named = false;
      ZM::Catch(
          [&] {
            Typeface t = ImagerTypeface::FindTypeface(R("Test/Fuzz/" + name), 0, nullptr);
            if (!t) return;
            // Counted before Exercise, so a file that raises there is in both totals, while one
            // that yields no typeface is in neither.
            made++;
            Exercise(t);
          },
          [&](const ZM::Raised &r) {
            // An unwind already under way is passed on, not judged as an error.
            if (r.IsUnwind()) return ZM::Reject();
            named = r.ArgsOf(Imager::Error) || r.ArgsOf(ImagerGFTypeface::Error) ||
                    r.ArgsOf(ImagerStrikeTypeface::FormatError) || r.ArgsOf(IO::EndOfStream) ||
                    (k.ext == "fd" && r.Is(RuntimeError::BoundsFault));  // metric queries of unusable runs
            if (!named) other = r.signal && r.signal->name ? r.signal->name : "?";
            return ZM::UnwindWith(1);
          });
      // This failure does not end the test, so the remaining rounds still run.
      if (!other.empty()) ADD_FAILURE() << k.ext << " round " << round << ": " << other;
      refused += named;
    }
  }
  printf("%d damaged files made typefaces, %d raised the kinds' errors\n", made, refused);
}

}  // namespace
