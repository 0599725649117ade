#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include "GQTestSupport.h"
#include <cstdio>
TEST(Dbg, Bias) {
  GQTest::Init();
  std::string path = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
  std::vector<uint32_t> codes; for (uint32_t c = 33; c < 127; c++) codes.push_back(c);
  ICFTest::Font desc; ASSERT_TRUE(ICFTest::FromType1(path, codes, &desc));
  GQTest::TestFont tf(ICFTest::Write(desc));
  FT_Library lib; FT_Init_FreeType(&lib); FT_Face face; FT_New_Face(lib, path.c_str(), 0, &face);
  int ppem = atoi(getenv("PPEM"));
  FT_Set_Char_Size(face, 0, ppem*64, 72, 72);
  GQ::Context ctx{}; GQ::Matrix m = GQTest::Scale(ppem, 1000); GQ::RasterParams p = GQTest::Params();
  GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0);
  long ours=0, refo=0; long dxo[3]={0},dyo[3]={0};
  for (uint32_t code : codes) {
    GQTest::Raster r = GQTest::Draw(&ctx, code);
    FT_Load_Char(face, code, FT_LOAD_NO_HINTING|FT_LOAD_TARGET_MONO);
    face->glyph->outline.flags |= FT_OUTLINE_IGNORE_DROPOUTS;
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
    GQTest::Pixels ref; const FT_Bitmap &bm = face->glyph->bitmap;
    for (unsigned rr = 0; rr < bm.rows; rr++) for (unsigned c = 0; c < bm.width; c++)
      if (bm.buffer[rr*bm.pitch+c/8] & (0x80>>(c%8))) ref.insert({face->glyph->bitmap_left+int(c), face->glyph->bitmap_top-1-int(rr)});
    for (auto q : r.pixels) if (!ref.count(q)) { ours++; dxo[ (ref.count({q.first-1,q.second})?0:ref.count({q.first+1,q.second})?2:1)]++; }
    for (auto q : ref) if (!r.pixels.count(q)) refo++;
    if (code==(uint32_t)atoi(getenv("CH"))) { for (int y = r.info.ymin+r.info.rows; y>= r.info.ymin-1; y--) { for (int x=r.info.xmin-1; x< r.info.xmin+r.info.width+1; x++) putchar(r.pixels.count({x,y})? (ref.count({x,y})?'#':'o') : (ref.count({x,y})?'r':'.')); putchar('\n'); } }
  }
  printf("ours-only %ld ref-only %ld  left %ld mid %ld right %ld\n", ours, refo, dxo[0],dxo[1],dxo[2]); (void)dyo;
}
