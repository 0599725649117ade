// libFuzzer target of the CIDFont and CMap resource file reader: the input
// is written to a file and read as a resource file; a CMap that comes out
// is asked for codes of every length, a CIDFont for every CID's metrics and
// outline in each sub-font (its data read through the file's mapping).
// The reader's own error ends an input quietly, and so do the Imager's
// malformedFont and the charstring interpreter's error; any other error, a
// crash, a read outside the mapping or a hang is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh cid SECONDS); runs in the thread world.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CIDFontWriter.h"
#include "CIDParser.h"
#include "CIDSupport.h"
#include "FuzzWorld.h"
#include "ImagerError.h"
#include "ImagerType1Typeface.h"
#include "TestTempDir.h"
#include "Type1Font.h"

namespace {

std::string path;

void Exercise(CIDSupport::CIDFont f) {
  ImagerTypeface::Font font = CIDSupport::FontFromCID(f, nullptr);
  ImagerTypeface::Typeface t = font->typeface;
  INT count = f->data->cidCount < 300 ? f->data->cidCount : 300;
  for (INT c = 0; c < count + 2; c++) {
    ImagerTypeface::ZChar z = static_cast<ImagerTypeface::ZChar>(c);
    t->class_->Contains(t, z);
    t->class_->Escapement(t, z);
    t->class_->BoundingBox(t, z);
    for (INT fd = 0; f->data->subFonts != nullptr && fd < f->data->subFonts->count && fd < 4; fd++)
      if (ImagerTypeface::Font sub = CIDSupport::GetSubFont(font, fd))
        ImagerType1TypefacePrivate::CharOutline(sub->typeface->data, z, [](VEC) {}, [](VEC) {},
                                                [](VEC, VEC, VEC) {});
  }
  ImagerTypeface::ZChar z = t->class_->NextChar(t, ImagerTypeface::nullChar);
  for (int i = 0; i < 1000 && z != ImagerTypeface::nullChar; i++) z = t->class_->NextChar(t, z);
  t->class_->FontBoundingBox(t);
}

void Ask(CMapSupport::CMap m) {
  for (INT length = 1; length <= 4; length++)
    for (CARD b = 0; b < 256; b += 5) CMapSupport::Lookup(m, {length, (b << 24) | (b << 8) | 0x41});
}

}  // namespace

// Seeds, when scripts/fuzz.sh asks (RASTELLE_FUZZ_SEEDS names the empty
// corpus): CIDFonts of a few URW glyphs, binary with lenIV 4 and 255, and two
// small CMaps of poppler-data.
void WriteSeeds(const std::string &corpus) {
  auto put = [&](const std::string &name, const std::string &bytes) {
    FILE *f = fopen((corpus + "/" + name).c_str(), "wb");
    if (f == nullptr) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  CIDFontWriter::Type1Glyphs a;
  if (CIDFontWriter::ReadType1("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", &a)) {
    std::vector<CIDFontWriter::Glyph> glyphs;
    for (size_t i = 0; i < a.chars.size() && glyphs.size() < 8; i += 7) glyphs.push_back({0, a.chars[i].second});
    glyphs.push_back({0, ""});
    put("seed-font", CIDFontWriter::Write("Seed", {a}, glyphs, {}));
    CIDFontWriter::Options plain;
    plain.lenIV = 255;
    put("seed-font-plain", CIDFontWriter::Write("Seed", {a}, glyphs, plain));
  }
  for (const char *c : {"Adobe-Japan1/Hankaku", "Adobe-Japan1/78-RKSJ-V"})
    put(std::string("seed-cmap-") + (strchr(c, '/') + 1),
        CIDFontWriter::ReadFile(std::string("/usr/share/poppler/cMap/") + c));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  path = TestTemp::ProcessDir("fuzzcid") + "/input.cid";
  if (const char *seeds = getenv("RASTELLE_FUZZ_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  FuzzWorld::Run(
      [&] {
        CIDParser::Handle h = CIDParser::FromFile(Rope::FromCString(path.c_str()));
        ZM::Cleanup close([&] { CIDParser::Close(h); });
        INT kind = CIDParser::Parse(h);
        if (kind == 1) Exercise(h->cidFont);
        if (kind == 2) Ask(h->cmap);
      },
      [](const ZM::Raised &r) {
        if (r.Is(CIDParser::Error) || r.Is(Type1Font::Error)) return FuzzWorld::kUnwind;
        if (const ImagerError::ErrorDesc *d = r.ArgsOf(ImagerError::Error))
          if (d->code == ImagerError::ErrorCode::malformedFont) return FuzzWorld::kUnwind;
        return FuzzWorld::kFinding;
      });
  return 0;
}
