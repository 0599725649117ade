// Test support: writes ICF font images (version 'k', plain or with
// compressed outlines) from a description, and builds descriptions from Type 1 fonts through FreeType's
// unscaled outlines (stems found on the outline, normals from the tangents).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ICFTest {

struct Seg {
  uint8_t type;       // 0 group boundary, 1 start, 2 line, 3 curve
  int16_t pts[6];
};
struct Edge {
  int16_t pos;        // 0x8000 (as -32768) ends a hint group
  uint16_t flags;     // width in bits 0..13; bit 15: other edge below/left; 0x3FFF: special
};
struct Comp {
  uint16_t code;
  int16_t dx, dy;
  int8_t xs, ys;      // whole parts of the scales
  uint8_t xf, yf;     // fractions in 256ths
};
struct Glyph {
  uint16_t code = 0;
  uint8_t glyphClass = 0, hintGroups = 1, amplified = 0, correction = 0;
  uint16_t escX = 0, escY = 0;
  int16_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  std::vector<Seg> segs;
  std::vector<uint8_t> normals;  // one per point slot; 0x80 marks a reserved slot
  std::vector<Edge> xEdges, yEdges;  // x edges: horizontal stems (by y); y edges: vertical stems (by x)
  std::vector<std::pair<uint16_t, uint16_t>> alt;
  bool composite = false;
  std::vector<Comp> comps;
};
struct Font {
  std::string name = "Test";
  char version = 'k';
  uint16_t upem = 1000;
  int16_t hint1 = 0, hint2 = 0, hint3 = 0, hint4 = 0;
  std::vector<int16_t> zones[4];  // references, overshoots, family references, family overshoots
  int16_t bbox[4] = {0, 0, 0, 0};  // xmin, xmax, ymin, ymax
  int16_t stems1[3] = {0, 0, 0}, stems2[3] = {0, 0, 0};
  std::vector<int32_t> stdH, stdV;
  uint16_t defaultChar = 32;
  uint8_t altSets = 0;
  std::vector<std::string> props, metricNames;
  bool hasMatrix = false;
  int32_t matrix[6] = {0, 0, 0, 0, 0, 0};
  uint8_t prop1 = 0, prop2 = 0;
  bool sorted = true;
  bool compress = false;  // outlines in the compressed form (kind 3)
  std::vector<uint8_t> privateData;
  std::vector<Glyph> glyphs;
};

// The compressed form of a glyph's segments: one opcode per segment and the
// data area.  Every opcode family is used: the coordinate rules by the
// signs and sizes of the values, the curve predictors by the shortest
// encoding, the alternative code groups and attribute bytes by position.
void Compress(const std::vector<Seg> &segs, std::vector<uint8_t> *ops, std::vector<uint8_t> *data);

// The file image; a sorted font's glyphs are written in code order, others
// in the order given.
std::vector<uint8_t> Write(const Font &f);

// Reads a Type 1 font and describes the glyphs of the given character codes
// (those the font maps); answers false when FreeType cannot read it.
bool FromType1(const std::string &path, const std::vector<uint32_t> &codes, Font *out);

// The Kanji font of the level 1 and level 2 ICF tests: the Type 1 font's A,
// B and W as the VELT codes 0x2422, 0x2421 and 0x2423 (B the default
// character), without stem edges; false when FreeType cannot read the font.
bool KanjiTestFont(const std::string &type1Path, std::vector<uint8_t> *image);

// The outward normal direction (120ths of a turn) of a tangent, for a
// contour whose ink lies on the left (fillLeft) or on the right.
uint8_t NormalOf(double tx, double ty, bool fillLeft);

// Builds the segments and per-point normals of one closed contour given as
// segments after its start (fills the glyph's segs and normals).
void AddContour(Glyph *g, int16_t x0, int16_t y0, const std::vector<Seg> &segs, bool fillLeft);

}  // namespace ICFTest
