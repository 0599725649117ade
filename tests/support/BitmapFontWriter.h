// Test support: bitmap font files of the system's own formats written from
// FreeType's one-bit renderings of real fonts.  Glyph pixels are (x, y) unit
// squares, y up, x from the origin.
//
//   std::vector<BitmapFontWriter::Glyph> g = BitmapFontWriter::Render(path, 10, 300, codes);
//   std::vector<uint8_t> ks = BitmapFontWriter::WriteKS(g, 32, 126);
//   std::vector<uint8_t> cd = BitmapFontWriter::WriteCD({{"NimbusSans", 2, 353, 3000, 3000, 0, g}});
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace BitmapFontWriter {

// Turns outline fonts into bitmap font files held in byte vectors. Render has FreeType draw the
// wanted codes and returns a Glyph for each, holding its box, black pixels and advance. WriteKS
// packs such glyphs side by side into one strike, while WriteCD takes them in groups and writes a
// segment per group behind a shared index. Both build their bytes through Out and look pixels up
// in the same coordinates, where y 0 is the row just above the baseline.
struct Glyph {
  int code = 0;
  int left = 0, bottom = 0, width = 0, rows = 0;  // the bitmap's box
  std::set<std::pair<int, int>> pixels;          // (x, y)
  int advance = 0;                               // whole pixels
  int32_t xWidth = 0;                            // 16.16 pixels
  bool Black(int x, int y) const { return pixels.count({x, y}) != 0; }
};

// The glyphs of the codes the font maps, rendered one bit per pixel
// (hinted) at points and dpi.
inline std::vector<Glyph> Render(const std::string &path, double points, int dpi, const std::vector<int> &codes) {
  // Stays empty when the library or the font cannot be opened. Codes that are unmapped or fail to
  // render are left out, so the result can be shorter than codes.
  std::vector<Glyph> out;
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return out;
  FT_Face face;
  if (FT_New_Face(lib, path.c_str(), 0, &face) == 0) {
    // FreeType takes the size in 64ths of a point: 10 points become 640, with 0.5 added to round.
    // The width of 0 means the same as the height.
    FT_Set_Char_Size(face, 0, FT_F26Dot6(points * 64 + 0.5), FT_UInt(dpi), FT_UInt(dpi));
    for (int code : codes) {
      const FT_UInt gi = FT_Get_Char_Index(face, FT_ULong(code));
      if (!gi || FT_Load_Glyph(face, gi, FT_LOAD_TARGET_MONO) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO))
        continue;
      const FT_Bitmap &b = face->glyph->bitmap;
      Glyph g;
      g.code = code;
      g.left = face->glyph->bitmap_left;
      g.rows = int(b.rows), g.width = int(b.width);
      // bitmap_top counts rows from the baseline up to the top edge. With a top of 7 and 9 rows,
      // bottom is -2 and the pixels run from y 6 down to y -2.
      g.bottom = face->glyph->bitmap_top - g.rows;
      // FreeType stores the top row first and the leftmost pixel in the highest bit of a byte,
      // with pitch bytes from row to row.
      for (unsigned r = 0; r < b.rows; r++)
        for (unsigned c = 0; c < b.width; c++)
          if (b.buffer[r * b.pitch + c / 8] & (0x80 >> (c % 8)))
            g.pixels.insert({g.left + int(c), face->glyph->bitmap_top - 1 - int(r)});
      // The advance comes in 64ths of a pixel. 1000 is 15.625 pixels: it rounds to 16 here, and
      // the shift by 10 below keeps the fraction in 16.16.
      g.advance = int((face->glyph->advance.x + 32) >> 6);
      g.xWidth = int32_t(face->glyph->advance.x << 10);
      out.push_back(std::move(g));
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

// Appends numbers with the high byte first. Higher bits are cut off, so a negative value cast to
// uint32_t is stored as two's complement. Put16 and Put32 overwrite bytes that were appended
// earlier and do not grow the vector.
struct Out {
  std::vector<uint8_t> b;
  void U8(uint32_t v) { b.push_back(uint8_t(v)); }
  void U16(uint32_t v) { U8(v >> 8), U8(v); }
  void U32(uint32_t v) { U16(v >> 16), U16(v); }
  void Put16(size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
  void Put32(size_t at, uint32_t v) { Put16(at, v >> 16), Put16(at + 2, v); }
};

// A kerned strike ("KS") of the codes min..max; glyphs the list lacks are
// missing, and the substitute is empty.
inline std::vector<uint8_t> WriteKS(const std::vector<Glyph> &glyphs, int min, int max) {
  // One place per code, in code order, with null for a missing glyph. If a code occurs twice, the
  // last one wins. max must not be below min.
  std::vector<const Glyph *> at(size_t(max - min + 1), nullptr);
  for (const Glyph &g : glyphs)
    if (g.code >= min && g.code <= max) at[size_t(g.code - min)] = &g;
  // The starting values keep the box at least one pixel wide and high, even without glyphs.
  int ascent = 1, descent = 0, boxX = 0, boxRight = 1, width = 0;
  for (const Glyph *g : at)
    if (g) {
      ascent = std::max(ascent, g->bottom + g->rows), descent = std::max(descent, -g->bottom);
      boxX = std::min(boxX, g->left), boxRight = std::max(boxRight, g->left + g->width);
      width += g->width;
    }
  // Each line is padded to whole 16-bit words: a total width of 33 takes 3 words.
  const int height = ascent + descent, raster = (width + 15) / 16;
  std::vector<std::vector<bool>> bits(size_t(height), std::vector<bool>(size_t(raster) * 16));
  std::vector<int> xs;
  std::vector<uint32_t> kerns;
  int x = 0;
  for (const Glyph *g : at) {
    xs.push_back(x);
    if (!g) {
      // A missing glyph has no width, so the next one starts at the same x, and 0xFFFF marks it.
      kerns.push_back(0xFFFF);
      continue;
    }
    // Row 0 is the top line, y = ascent - 1. Subtracting left packs the glyphs without their side
    // bearing, which the kern entry keeps.
    for (auto [px, py] : g->pixels) bits[size_t(ascent - 1 - py)][size_t(x + px - g->left)] = true;
    // The high byte is the offset from boxX, which is never negative as boxX is the minimum. With
    // boxX -1, left 1 and advance 16 the entry is 0x0210.
    kerns.push_back(uint32_t(((g->left - boxX) << 8) | (g->advance & 0xFF)));
    x += g->width;
  }
  xs.push_back(x), xs.push_back(x);  // the substitute: empty
  kerns.push_back(0);
  Out o;
  o.U16(0x9000), o.U16(uint32_t(min)), o.U16(uint32_t(max)), o.U16(uint32_t(boxRight));
  o.U16(uint32_t(boxX)), o.U16(uint32_t(-descent)), o.U16(uint32_t(boxRight - boxX)), o.U16(uint32_t(height));
  // The length in words from this word on: itself and the four after it, the raster, the x table
  // and the kern table. For codes 32 to 126 the tables have 97 and 96 entries.
  o.U16(uint32_t(raster * height + (max - min + 3) + 5 + (max - min + 2)));
  o.U16(uint32_t(ascent)), o.U16(uint32_t(descent)), o.U16(0), o.U16(uint32_t(raster));
  for (const auto &line : bits)
    for (int w = 0; w < raster; w++) {
      uint32_t v = 0;
      for (int k = 0; k < 16; k++) v = (v << 1) | (line[size_t(16 * w + k)] ? 1 : 0);
      o.U16(v);
    }
  for (int v : xs) o.U16(uint32_t(v));
  for (uint32_t k : kerns) o.U16(k);
  return o.b;
}

struct Group {
  std::string family;  // as stored (octal set digits included)
  int face = 2;
  int sizeMicas = 353;
  int xres = 3000, yres = 3000;  // tenths of pixels per inch
  int rotationMinutes = 0;
  std::vector<Glyph> glyphs;      // codes of one set, low bytes
};

// A CD file: the names, one character index entry per group, the segments.
inline std::vector<uint8_t> WriteCD(const std::vector<Group> &groups) {
  std::vector<std::string> names;
  for (const Group &g : groups)
    if (std::find(names.begin(), names.end(), g.family) == names.end()) names.push_back(g.family);
  Out o;
  for (size_t i = 0; i < names.size(); i++) {
    // The low 12 bits give the entry's length in words: this one, the index and 20 bytes of name.
    o.U16((1u << 12) | 12), o.U16(uint32_t(i));
    o.U8(uint32_t(names[i].size()));
    for (size_t k = 0; k < 19; k++) o.U8(k < names[i].size() ? uint8_t(names[i][k]) : 0);
  }
  // Index entries are reserved as 11 zero words each, since the segment positions are known only
  // after writing; they are filled in at the end of the loop below.
  std::vector<size_t> entries;
  for (size_t gi = 0; gi < groups.size(); gi++) {
    entries.push_back(o.b.size());
    for (int k = 0; k < 11; k++) o.U16(0);
  }
  o.U16(0);
  for (size_t gi = 0; gi < groups.size(); gi++) {
    const Group &g = groups[gi];
    // Positions are stored in words, so each segment must start at an even byte.
    if (o.b.size() & 1) o.U8(0);
    // The code range comes from the glyphs themselves, so a group needs at least one.
    int bc = 255, ec = 0;
    for (const Glyph &c : g.glyphs) bc = std::min(bc, c.code & 0xFF), ec = std::max(ec, c.code & 0xFF);
    const int n = ec - bc + 1;
    const size_t start = o.b.size();
    std::vector<const Glyph *> at(size_t(n), nullptr);
    for (const Glyph &c : g.glyphs) at[size_t((c.code & 0xFF) - bc)] = &c;
    for (const Glyph *c : at) {
      if (!c) {
        // Same 16 bytes as a present glyph, so that entries can be indexed by code; 0xFFFF in the
        // place of the rows marks the gap.
        o.U32(0), o.U32(0), o.U16(0), o.U16(0), o.U16(0), o.U16(0xFFFF);
        continue;
      }
      o.U32(uint32_t(c->xWidth)), o.U32(0);
      o.U16(uint32_t(c->left)), o.U16(uint32_t(c->bottom)), o.U16(uint32_t(c->width)), o.U16(uint32_t(c->rows));
    }
    const size_t dir = o.b.size();
    for (int i = 0; i < n; i++) o.U32(0);
    for (int i = 0; i < n; i++) {
      const Glyph *c = at[size_t(i)];
      if (!c || c->width == 0 || c->rows == 0) {
        // Missing glyphs and blank ones such as a space have no raster to point at.
        o.Put32(dir + 4 * size_t(i), 0x7FFFFFFF);
        continue;
      }
      // Counted in words from the start of the directory. With 95 codes the directory takes 380
      // bytes, so the first raster is at 190.
      o.Put32(dir + 4 * size_t(i), uint32_t((o.b.size() - dir) / 2));
      const int height = (c->rows + 15) / 16;
      // Rasters go column by column, height being the words per column. 20 rows and a width of 12
      // give (2 << 10) | 12 = 2060; the width has to stay below 1024.
      o.U16(uint32_t((height << 10) | c->width));
      for (int x = 0; x < c->width; x++)
        for (int w = 0; w < height; w++) {
          uint32_t v = 0;
          // The lowest pixel goes into the highest bit. Places above the box are not in pixels and
          // become zero padding.
          for (int k = 0; k < 16; k++) v = (v << 1) | (c->Black(c->left + x, c->bottom + 16 * w + k) ? 1 : 0);
          o.U16(v);
        }
    }
    const size_t end = o.b.size();
    const size_t e = entries[gi];
    o.Put16(e, (3u << 12) | 11);
    const size_t nameCode = size_t(std::find(names.begin(), names.end(), g.family) - names.begin());
    o.b[e + 2] = uint8_t(nameCode), o.b[e + 3] = uint8_t(g.face), o.b[e + 4] = uint8_t(bc), o.b[e + 5] = uint8_t(ec);
    o.Put16(e + 6, uint32_t(g.sizeMicas)), o.Put16(e + 8, uint32_t(g.rotationMinutes));
    o.Put32(e + 10, uint32_t(start / 2)), o.Put32(e + 14, uint32_t((end - start + 1) / 2));
    o.Put16(e + 18, uint32_t(g.xres)), o.Put16(e + 20, uint32_t(g.yres));
  }
  if (o.b.size() & 1) o.U8(0);
  return o.b;
}

}  // namespace BitmapFontWriter
