// libFuzzer target of the font file readers reached by a document's fonts:
// the first byte chooses the kind (Type 1 programs through the Imager's
// "psf" kind and the scaler's "psf-gq", PFA or PFB, eexec and charstrings;
// the scaler's "icfk"; the bitmap and metric kinds "GF", "CD", "KS" and "FD";
// variable metrics ".vfm"), the rest is the file.  The file is written below
// a font root of its own and found by name, as a document's font is, then
// every class procedure is asked about every character (at most 48), masks
// made at three sizes.  The kinds' named errors (Imager.Error and the
// resumable Imager.Warning, Type1Font.Error, CGlyphar.Error, the bitmap
// kinds' format errors) and the end of the file are the readers' answers; so
// is the bounds fault of the FD kind's metric queries of unusable runs.  Any
// other error, a crash, a hang or growth is a finding.
//
// RASTELLE_FUZZ_SEEDS=DIR makes the target write seeds for the kinds it can
// make itself (from the URW fonts through FreeType, and the GF fixture) into
// DIR before it starts; scripts/fuzz.sh fonts adds t1asm-made Type 1 fonts.
// Built only with RASTELLE_FUZZ (scripts/fuzz.sh fonts SECONDS); runs in the
// thread world.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BitmapFontWriter.h"
#include "CGlyphar.h"
#include "FDWriter.h"
#include "FuzzWorld.h"
#include "ICFWriter.h"
#include "Imager.h"
#include "ImagerCDTypeface.h"
#include "ImagerError.h"
#include "ImagerFDTypeface.h"
#include "ImagerGFTypeface.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerStrikeTypeface.h"
#include "ImagerSwitches.h"
#include "ImagerTypeface.h"
#include "ImagerVariableFontMetrics.h"
#include "RefText.h"
#include "Type1Font.h"

namespace {

namespace BW = BitmapFontWriter;
namespace T = ImagerTransformation;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

const char *const kKinds[] = {"psf", "psf-gq", "icfk", "gf", "cd", "ks", "fd", "vfm"};
constexpr int kKindCount = 8;
const char *const kFont = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

std::string root;
ImagerMaskCache::Parameters params = nullptr;
ImagerSample::SampleMap page = nullptr;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

void WriteBytes(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data),
                                                                  std::streamsize(size));
}
void WriteBytes(const std::string &path, const std::vector<uint8_t> &b) { WriteBytes(path, b.data(), b.size()); }

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string b = s.str();
  return std::vector<uint8_t>(b.begin(), b.end());
}

// A seed: the kind's byte, then the file.
void WriteSeed(const std::string &dir, const char *name, int kind, const std::vector<uint8_t> &file) {
  if (file.empty()) return;
  std::vector<uint8_t> b{static_cast<uint8_t>(kind)};
  b.insert(b.end(), file.begin(), file.end());
  WriteBytes(dir + "/seed-" + name, b);
}

FDWriter::Font SmallFD() {
  FDWriter::Font fd;
  fd.tables[0] = {0.1f}, fd.tables[1] = {0.5f}, fd.tables[2] = {0.1f}, fd.tables[3] = {0.7f}, fd.tables[4] = {0.6f, 0};
  fd.variants = {std::nullopt, FDWriter::Matrix{41.7f, 0, 0, 0, 41.7f, 0}};
  fd.cells = {{0, "Fuzz/Base", "CD"}};
  fd.cellT = {std::nullopt};
  FDWriter::InfoRun info;
  info.entries = {{0, 0, 0, 0, 0, 1}, {255, 0, 0, 0, 0, 0}};
  fd.infoRuns = {info};
  fd.overflow = {{{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.0f}}};
  fd.groups[0] = {{65, 66, {{0, 0}, {0, 0}}}, {103, 103, {{0, 0}, {0, 0}}}};
  return fd;
}

void WriteSeeds(const std::string &dir, const std::vector<BW::Glyph> &glyphs) {
  mkdir(dir.c_str(), 0700);
  WriteSeed(dir, "gf", 3, ReadBytes(std::string(RASTELLE_FIXTURES) + "/gf/cmr10.600gf"));
  if (!glyphs.empty()) {
    WriteSeed(dir, "cd", 4, BW::WriteCD({{"NimbusSans", 2, 353, 3000, 3000, 0, glyphs}}));
    WriteSeed(dir, "ks", 5, BW::WriteKS(glyphs, 32, 126));
  }
  WriteSeed(dir, "fd", 6, FDWriter::Write(SmallFD()));
  ICFTest::Font icf;
  if (ICFTest::FromType1(kFont, {32, 65, 66, 103}, &icf)) WriteSeed(dir, "icfk", 2, ICFTest::Write(icf));
  const char *vfm = "designSize 240 mica 480 mica\n(0|101) 0.5 [0.6,0.1]\n(0|102) 0.25 0.5\n... (0|132)\n";
  WriteSeed(dir, "vfm", 7, std::vector<uint8_t>(vfm, vfm + std::strlen(vfm)));
}

// Every class procedure on every character the typeface enumerates (at
// most 48), masks at three sizes.
void Exercise(Typeface t) {
  ImagerTypeface::Font fonts[] = {ImagerTypeface::MakeFont(t, T::Scale(1)),
                                  ImagerTypeface::MakeFont(t, T::Scale(353 * 300.0f / 2540)),
                                  ImagerTypeface::MakeFont(t, T::Create(0, -40, 0, 40, 0, 0))};
  t->class_->FontBoundingBox(t);
  int steps = 0;
  ImagerTypefacePrivate::EachChar(t, [&](ZChar c) {
    if (++steps > 48) return;
    t->class_->Contains(t, c);
    t->class_->Escapement(t, c);
    t->class_->BoundingBox(t, c);
    t->class_->Amplified(t, c);
    t->class_->Correction(t, c);
    if (steps <= 12) {
      Imager::Context ctx = ImagerRasterOneBit::Create(page, {72, 72}, true, nullptr);
      Imager::TranslateT(ctx, {20, 20});
      t->class_->Mask(t, c, ctx);
    }
    if (t->class_->MakeCharMask)
      for (ImagerTypeface::Font f : fonts) t->class_->MakeCharMask(params, f, c);
  });
}

FuzzWorld::Answer Answer(const ZM::Raised &r, int kind) {
  if (r.Is(ImagerError::Warning)) return FuzzWorld::kResume;
  if (r.Is(ImagerError::Error) || r.Is(Type1Font::Error) || r.Is(CGlyphar::Error) ||
      r.Is(ImagerGFTypeface::Error) || r.Is(ImagerCDTypeface::FormatError) ||
      r.Is(ImagerStrikeTypeface::FormatError) || r.Is(ImagerFDTypeface::Malformed) || r.Is(IO::EndOfStream))
    return FuzzWorld::kUnwind;
  if (kind == 6 && r.Is(RuntimeError::BoundsFault)) return FuzzWorld::kUnwind;
  return FuzzWorld::kFinding;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::abort();
  root = std::string(cwd) + "/fonts-root/";
  mkdir(root.c_str(), 0700);
  for (int k = 0; k < kKindCount; k++) mkdir((root + "k" + std::to_string(k)).c_str(), 0700);
  mkdir((root + "fuzz").c_str(), 0700);
  // The FD kind's cells are found by name: a base CD font of a few characters.
  const std::vector<BW::Glyph> glyphs = BW::Render(kFont, 10, 300, {32, 65, 66, 103, 126});
  if (!glyphs.empty()) WriteBytes(root + "fuzz/base.cd", BW::WriteCD({{"NimbusSans", 2, 353, 3000, 3000, 0, glyphs}}));
  if (const char *seeds = std::getenv("RASTELLE_FUZZ_SEEDS")) WriteSeeds(seeds, glyphs);
  ImagerSwitches::Set(5, Atom::MakeAtom(R("fontdirectory")), R(root));
  params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  page = ImagerSample::NewSampleMap({{0, 0}, {64, 64}}, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % kKindCount;
  FuzzWorld::Run(
      [&] {
        if (kind == 7) {
          const INT n = static_cast<INT>(size - 1 < 32767 ? size - 1 : 32767);
          Rope::REFTEXT t = RefText::New(n);
          for (INT i = 0; i < n; i++) t->text[i] = static_cast<char>(data[1 + i]);
          t->length = static_cast<uint16_t>(n);
          ImagerVariableFontMetrics::GetMetricsForSize(IO::TIS(t));
          return;
        }
        const std::string dir = "k" + std::to_string(kind);
        WriteBytes(root + dir + "/t." + kKinds[kind], data + 1, size - 1);
        ImagerTypeface::FlushTypefaceCaches();
        ImagerTypeface::FlushFontCaches();
        Typeface t = ImagerTypeface::FindTypeface(R(dir + "/t"), ImagerTypeface::kNoSubstitution, nullptr);
        if (t != nullptr) Exercise(t);
      },
      [&](const ZM::Raised &r) { return Answer(r, kind); });
  return 0;
}
