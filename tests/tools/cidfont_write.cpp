// cidfont_write OUT NAME COUNT [-hex] [-bare]: writes a CIDFontType 0 file
// named NAME with CIDs 0 .. COUNT-1 (tests/support/CIDFontWriter.h): CID 0
// has no glyph, every other CID the glyph of NimbusSans-Regular (Debian's
// fonts-urw-base35) at index CID mod the font's glyph count, and two
// FDArray entries (even CIDs in the first, odd ones in the second, both
// the same font's charstrings).  -hex writes the data as (Hex) text; -bare
// leaves out the DSC comments after the data, so that the file can be
// followed by more PostScript.  Exit status 2 when the font is missing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CIDFontWriter.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: cidfont_write OUT NAME COUNT [-hex] [-bare]\n");
    return 1;
  }
  CIDFontWriter::Options o;
  bool bare = false;
  for (int i = 4; i < argc; i++) {
    if (std::strcmp(argv[i], "-hex") == 0) o.hex = true;
    if (std::strcmp(argv[i], "-bare") == 0) bare = true;
  }
  CIDFontWriter::Type1Glyphs a;
  if (!CIDFontWriter::ReadType1("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", &a)) return 2;
  // The glyphs with an outline (not .notdef, not space).
  std::vector<std::string> drawn;
  for (const auto &c : a.chars)
    if (c.first != ".notdef" && c.first != "space") drawn.push_back(c.second);
  int count = std::atoi(argv[3]);
  std::vector<CIDFontWriter::Glyph> cids;
  cids.push_back({0, ""});
  for (int cid = 1; cid < count; cid++) cids.push_back({cid % 2, drawn[static_cast<size_t>(cid) % drawn.size()]});
  std::string file = CIDFontWriter::Write(argv[2], {a, a}, cids, o);
  if (bare) file.resize(file.rfind("%%EndData"));
  FILE *f = std::fopen(argv[1], "wb");
  if (f == nullptr) return 1;
  std::fwrite(file.data(), 1, file.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}
