// icf_write TYPE1 OUT: writes the ICF Kanji test font (src/CGlyphar/ICFWriter.h)
// made from a Type 1 font's A, B and W, as the VELT codes 0x2422, 0x2421
// (the default character) and 0x2423.  Exit status 2 when FreeType cannot
// read the Type 1 font.
#include <cstdio>
#include <vector>

#include "ICFWriter.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icf_write TYPE1 OUT\n");
    return 1;
  }
  std::vector<uint8_t> image;
  if (!ICFTest::KanjiTestFont(argv[1], &image)) {
    std::fprintf(stderr, "icf_write: cannot read %s\n", argv[1]);
    return 2;
  }
  FILE *f = std::fopen(argv[2], "wb");
  if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "icf_write: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
