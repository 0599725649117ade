// The outline-font scaler core: records shared by every stage, the raster
// core's entry points and the procedures of each stage.
//
// The core is plain procedures over its own records.  Every procedure answers
// 0 (or a byte count) on success and a negative result code on failure; none
// raises, none locks, and memory comes only from the procedures GQ_Init
// installs.  Its process-wide state is one object (GQ::State()); the scaler
// interface guards it and every font and context with its one monitor.
//
// Coordinates: font units are signed 16-bit values of the font's design grid;
// device units are 24.8 fixed point (256 to the pixel); positions of the
// character scratch record carry the bias 0x7FFFFF00 and are compared as
// unsigned numbers.  Rasters are rows x words-per-line 32-bit words stored
// big-endian, most significant bit leftmost, row 0 at ymin: a one-bit map.
#pragma once

#include <cstddef>
#include <cstdint>

namespace GQ {

// ---- result codes ----
constexpr int32_t kNoProcs = -1;          // GQ_Init without alloc or release
constexpr int32_t kNoMemory = -101;       // an allocation failed
constexpr int32_t kBadFont = -102;        // wrong or missing font, unread version, missing argument
constexpr int32_t kTooSmall = -103;       // raster buffer or hints record too small; size past 2^31 - 1
constexpr int32_t kBadChar = -104;        // character not there, bad element, counts that disagree
constexpr int32_t kNoMetrics = -105;      // no metrics, malformed charstring
constexpr int32_t kLargeChar = -107;      // TransformLargeCharBBox, always
constexpr int32_t kZeroMatrix = -108;     // an all-zero (or singular) transformation
constexpr int32_t kPrepFailed = -1004;    // a Type 1 preparation procedure failed
constexpr int32_t kStepBadType = -301;    // Step: unknown segment type
constexpr int32_t kLineTooLong = -302;    // GQLineTo: extent of 2^31 eighths or more
constexpr int32_t kLineNoOp = -303;       // GQLineTo: transition without operation
constexpr int32_t kCurveNoOp = -304;      // GQBezier3To: transition without operation

constexpr uint32_t kBias = 0x7FFFFF00u;   // position bias of device values
constexpr int32_t kFontHintsSize = 276;   // the smallest font-hints record offered
constexpr int32_t kMaxCompositeDepth = 8; // composites nested deeper answer kBadChar

using AllocProc = void *(*)(size_t bytes);  // NIL on failure
using ReleaseProc = void (*)(void *block);

struct Font;
struct OutlineElement;
struct CharHints;

// ---- transformations ----

// x' = m[0]·x + m[1]·y + m[2], y' = m[3]·x + m[4]·y + m[5] (font units to pixels).
struct Matrix {
  double m[6];
  uint8_t xKind, xFlip, yKind, yFlip;  // kind 1: on its own axis only, 2: on the other only, 0: both
};
// The per-character record of the stages: translations as 24.8.
struct Xform {
  double m0, m1, m3, m4;
  int32_t m2, m5;
  uint8_t xKind, xFlip, yKind, yFlip;
};

// Flags of RasterParams::flags (its most significant byte).
constexpr uint32_t kXHalfBox = 0x80000000u;
constexpr uint32_t kYHalfBox = 0x40000000u;
constexpr uint32_t kXHalfThicken = 0x20000000u;
constexpr uint32_t kYHalfThicken = 0x10000000u;
constexpr uint32_t kNoSnapping = 0x08000000u;
constexpr uint32_t kNoThickening = 0x04000000u;

struct RasterParams {
  double xThicken, yThicken;  // pixels
  double strokeLimit1, strokeLimit2;  // minimum thickness, x and y; raised to at least 1.0
  int32_t xEscRound, yEscRound;  // 0 keep, 1 round, other: truncate to a whole pixel
  int32_t spare;
  uint32_t flags;
};

// ---- what fonts deliver ----

// A component of a composite: offsets in font units.
struct Component {
  uint32_t code;
  uint32_t spare;
  double xScale, zero1, xOffset, zero2, yScale, yOffset;
};
enum ElementType : uint8_t {
  kGroup = 0, kStart = 1, kLine = 2, kCurve = 3, kComponent = 4, kEnd5 = 5, kEnd = 6
};
struct OutlineElement {
  uint8_t type;
  uint8_t spare[7];
  union {
    int16_t pts[6];  // up to three (x, y) pairs
    Component comp;
  };
};
// What PutContours hands to a host: points in pixels.
struct DeviceElement {
  uint8_t type;
  double pts[6];
};

struct CharDesc {
  uint16_t segments, points, third;  // third: points again (ICF), normals (Type 1)
  uint16_t xEdges, xEdges2, yEdges, yEdges2;
  uint8_t glyphClass, hintGroups, amplified, correction, composite, components;
};
struct CharMetrics {
  int16_t escX, escY, ymax, ymin, xmin, xmax;
};

// Font-wide hints.  Field order follows the record the font managers fill.
struct FontHints {
  int16_t lead, upem, hint1, hint2;
  int16_t nZones[4];          // alignment zones, overshoots, family zones, overshoots
  int16_t zones[4][12];
  int16_t bbox[4];            // xmin, xmax, ymin, ymax
  int16_t hint3, hint4;       // hint4: the dropout threshold, -1 for none
  int16_t reserved[2];
  int16_t stems1[3];          // vertical stem widths per glyph class (2, 1, 3)
  int16_t stems1x[9];         // stems1x[0]: the glyph class 4 value
  int16_t stems2[3];          // horizontal stem widths likewise
  int16_t stems2x[9];
  int16_t nStdH, nStdV;
  int32_t stdH[12], stdV[12];
};

// A character's hints as a font hands them to the hints sink.  Arrays are
// 16-bit values, big-endian in place when bigEndian is set.
struct CharHints {
  const uint8_t *normals;
  const void *xPos, *yPos, *xFlags, *yFlags;
  uint16_t nNormals, nX, nY;  // 0xFFFF means 0
  bool bigEndian;
};

using ElementSink = int32_t (*)(Font *font, const OutlineElement *e, void *data);
using HintsSink = int32_t (*)(Font *font, const CharHints *h, void *data);

struct FontProps {
  char *name;                  // 101 bytes, or NIL
  char *strings;               // 101 bytes per property string
  char *metricNames;           // 101 bytes per metric-set name
  uint8_t prop1, prop2;
  double matrix[6];            // font units to the em square
  uint32_t defaultChar;
  int16_t bbox[4];             // xmin, xmax, ymin, ymax
};

struct Font {
  int32_t kind;  // 0 ICF, 1 an old ICF version, 2 Type 1
  int32_t (*mask)(Font *f, uint32_t code, ElementSink sink, void *data);
  int32_t (*charDesc)(Font *f, uint32_t code, CharDesc *out);
  // out[0]: metric sets + 1, out[1]: property strings (each 0 .. 255).
  int32_t (*numFontProps)(Font *f, int32_t out[2]);
  int32_t (*metrics)(Font *f, uint32_t code, CharMetrics *out, int32_t metricSet);
  int32_t (*charCount)(Font *f);
  int32_t (*enumChars)(Font *f, uint32_t *out);
  int32_t (*fontProps)(Font *f, FontProps *out, const int32_t *counts);
  int32_t (*fontHints)(Font *f, FontHints *out, int32_t size, int32_t *upem);
  int32_t (*charHints)(Font *f, uint32_t code, HintsSink sink, void *data);
  int32_t (*unitsPerEm)(Font *f, int32_t *out);
  int32_t (*privateData)(Font *f, const uint8_t **out);
  int32_t (*freeFont)(Font *f);
  uint8_t *data;       // the ICF file image (kind 0)
  size_t dataSize;
  void *client;        // the client font handle (kind 2)
  intptr_t word15;     // cleared at creation
  int64_t lastEntry;   // kind 0: offset of the last directory entry found
  int64_t lastData;    // kind 0: offset of its character data
  void *t1Word, *t1Cache;  // kind 2: words of the Type 1 manager
  AllocProc alloc;
  ReleaseProc release;
  int32_t (*encode)(Font *f, const char *glyphName, uint32_t *code);  // kind 2
  Font *piFamily;
  void *spare;
};

struct FontSpec {
  int32_t kind;
  uint8_t options[3];  // options[2] non-zero for ICF fonts
  int32_t (*prep1)(Font *f);
  int32_t (*prep2)(Font *f);
  int32_t spare;
  uint8_t *data;       // ICF file image
  size_t dataSize;
  void *client;        // Type 1 client font handle
};

// ---- results for the host ----

struct RasterInfo {
  uint32_t code;
  uint8_t amplified, correction, spare[2];
  int32_t wordsPerLine, rows, width;
  int32_t xmin, ymin;   // device pixel of the first column and the first row
  int32_t escX, escY;   // 24.8
  uint32_t *raster;     // set by the caller
};

// ---- per-context and per-character records ----

struct FontEdgeTable {
  int32_t count;
  uint32_t pos[12];
  uint32_t kind[12];
};
struct StemWidthTable {
  int32_t count;
  int32_t w[12];
};

struct Context {
  Font *font;
  FontHints hints;
  FontEdgeTable fontEdges[3];  // zone positions (font units), device x, device y
  Matrix matrix;
  int16_t metricSet;
  RasterParams params;
  int32_t nominal[5][2];       // per glyph class: nominal stroke x, y (999999: none)
  int32_t halfThick[5][2];     // half-thickening x, y
  int32_t overflow;            // CheckForFixedOverflow
  // work space of the thickening and transformation stages
  double unit[60][2];
  int32_t thickOffset[5][2];
  int32_t thickTable[5][120][2];
  uint8_t tableBuilt[5];
  StemWidthTable stemWidths[2];  // device x, device y
};

// Point record: seven 32-bit words.
struct Point {
  uint32_t x, y;       // font units, then biased device units
  uint32_t dir;        // outward normal in 120ths of a turn; 0x80 a reserved slot
  int32_t group;
  int32_t kind;        // 0 ordinary, 1 before a duplicate or loop point, 2 duplicate or loop
  int32_t loop;        // loop measure
  int32_t partner;     // loop partner: point index, -1 none
};
static_assert(sizeof(Point) == 28);

struct Scratch {
  uint32_t code;
  int16_t groups;
  int16_t glyphClass;
  uint8_t outlineNotNeeded, pi, always1, spare;
  int32_t escX, escY;
  uint32_t xmin, xmax, ymin, ymax;
  int32_t nY, nX, nSpecial;  // y edges: vertical stems, by x; x edges: horizontal stems, by y
  uint32_t *yPos, *xPos;
  int32_t *yWid, *xWid;
  uint32_t *yKind, *xKind;
  FontEdgeTable fe[2];       // device x, device y
  StemWidthTable sw[2];      // device x, device y
  int32_t nSeg;
  int32_t *seg;
  int32_t nPts;
  Point *pts;
  // per hint group: counts and start indices into the edge arrays
  int32_t *yCnt, *xCnt;
  int32_t *yPosI, *xPosI, *xWidI, *yWidI, *yKindI, *xKindI;
};

// The raster core's own constants of the build.
struct BuildState {
  Scratch *scratch;
  void *work;
  int32_t segCursor, ptCursor;
  int32_t startGroup, group;
  uint32_t lastX, lastY;
  int32_t lastType;
  uint32_t lastBox[4];     // xmin, ymin, xmax, ymax of the last component (biased)
  Component *compCursor;
  Component *compEnd;
  const Matrix *matrix;
  int32_t expected, written;
  int32_t loopThreshold;
  bool composite, hintsIncomplete, noSnap, boxOnly, contours, loopFound, piChar, owedBoundary;
  int32_t depth;           // nesting of composites
  int32_t (*sink)(void *data, const DeviceElement *e);
  void *sinkData;
};

// ---- process-wide state ----

struct BltRecord;
using BltProc = int32_t (*)(int32_t op, const BltRecord *r);

struct ProcessState {
  AllocProc alloc;
  ReleaseProc release;
  BltProc blt, blt2;
  Font *piFont;
  Font *currentPiFamily;
  Font *family[4];
  Font *patchFont;
  void (*mathError)();  // called for a domain error of sqrt, acos or atan2; NIL: clamp
};
ProcessState &State();

// ---- the raster core ----

int32_t GQ_Init(Font *piFont, BltProc blt, BltProc blt2, AllocProc alloc, ReleaseProc release);
int32_t CreateFont(Font *font, FontSpec *spec, AllocProc alloc, ReleaseProc release);
int32_t UpdateFont(Font *font, uint8_t *data, size_t size);
int32_t UpdateRasterContext(void **slot, void *value);
int32_t InitRasterize(Font *font, const Matrix *matrix, RasterParams *params, Context *ctx, int32_t metricSet);
int32_t GetRasterSize(Context *ctx, uint32_t code);
int32_t Rasterize(Context *ctx, RasterInfo *info, int64_t bytes);
int32_t GetXformedMetrics(Context *ctx, RasterInfo *info);
int32_t GetHintedMask(Context *ctx, RasterInfo *info, int32_t (*sink)(void *data, const DeviceElement *e),
                      void *data);
int32_t CompareXforms(const Context *ctx, const Matrix *matrix);
int32_t TransformLargeCharBBox(Context *ctx, RasterInfo *info, Font *font);

struct BltRecord {
  const uint32_t *src;
  uint32_t *dst;
  uint16_t srcWidth, srcRows;   // width in 16-bit units, even
  uint16_t dstWidth, dstRows;
  BltProc blt2;                 // carried along
  int16_t x, y;                 // offset in pixels and rows
};
int32_t bitblt(int32_t op, const BltRecord *r);

// Internal steps of the core, exposed for the stages and their tests.
void UpdateEscVec(const Context *ctx, int32_t *x, int32_t *y);
void UpdateHBinfo(const Context *ctx, RasterInfo *info, uint32_t xmin, uint32_t ymin, uint32_t xmax, uint32_t ymax);
int32_t CheckForFixedOverflow(const Matrix *m, const FontHints *h);
int32_t CalculateCharacterBBox(Font *font, uint32_t code, CharMetrics *out);
int32_t CalcBBoxPutPoint(Font *font, const OutlineElement *e, void *data);
// The outline sink that builds the scratch record (data: the BuildState).
int32_t PutPoint(Font *font, const OutlineElement *e, void *data);
// Loop measures and partners of zero-length lines that reverse direction.
void ProcessLoopArtifacts(Scratch *s);
// The Type 1 manager's entries; NIL until it is built.
extern int32_t (*CreateType1Font)(Font *font, FontSpec *spec, AllocProc alloc, ReleaseProc release);
extern int32_t (*UpdateType1Font)(Font *font, void *data);
void MakeXform(const Matrix *m, Xform *x);
void SetKinds(Matrix *m);
// Edge kind word and width of a font's 16-bit flag word.
uint32_t EdgeKind(uint16_t flag, bool specialCase, bool zeroBit14, int32_t *width, bool *special);

// ---- the ICF manager (file image read in place through checked reads) ----

int32_t CreateNewICFFont(Font *font, FontSpec *spec, AllocProc alloc, ReleaseProc release);
int32_t UpdateNewICFFont(Font *font, uint8_t *data, size_t size);
int32_t GetNewICFMask(Font *f, uint32_t code, ElementSink sink, void *data);
int32_t GetNewICFCharDesc(Font *f, uint32_t code, CharDesc *out);
int32_t GetNewICFNumFontProps(Font *f, int32_t out[2]);
int32_t GetNewICFMetrics(Font *f, uint32_t code, CharMetrics *out, int32_t k);
int32_t GetNewICFCharCount(Font *f);
int32_t EnumerateNewICFChars(Font *f, uint32_t *out);
int32_t GetNewICFFontHints(Font *f, FontHints *out, int32_t size, int32_t *upem);
int32_t GetNewICFCharHints(Font *f, uint32_t code, HintsSink sink, void *data);
int32_t GetNewICFFontProps(Font *f, FontProps *out, const int32_t *counts);
int32_t GetNewICFUnitsPerEm(Font *f, int32_t *out);
int32_t GetNewICFPrivateData(Font *f, const uint8_t **out);
// The outline decompressor of compressed fonts (compression kind 3): count
// opcodes and a data area of dataBytes bytes, decoded into elements for the
// sink, then the end element.  kBadFont for a font that is not an accepted
// ICF version of kind 3; kNoMetrics for an invalid opcode or a segment that
// reads beyond its length or the data area; a sink's non-zero answer ends it.
int32_t DecmprssChar(Font *f, const uint8_t *ops, const uint8_t *data, int32_t count, int64_t dataBytes,
                     ElementSink sink, void *procData);

// A looked-up ICF character: offsets into the image and its parts.
struct ICFLookup {
  int64_t entry;        // directory entry
  int64_t data;         // character data
  uint16_t flags;
  int64_t part[9];      // parts 1..8 (simple); part[1] the components (composite)
  int64_t end;          // end of the character's record as far as it is read
};
bool ICFIsCurrent(const Font *f);  // kind 0 with "ICF" and 'k', or version '!'
int32_t FindChar(Font *f, uint32_t code, ICFLookup *out);  // 0 or kBadChar
uint8_t ICFByte(const Font *f, int64_t off);
uint16_t ICF16(const Font *f, int64_t off);
uint32_t ICF32(const Font *f, int64_t off);
void ICFPut16(Font *f, int64_t off, uint16_t v);

// Pi manager: the font, its Pi family font, the process-wide Pi font.
int32_t GetMask(Font *f, uint32_t code, ElementSink sink, void *data);
int32_t GetCharDesc(Font *f, uint32_t code, CharDesc *out);
int32_t GetMetrics(Font *f, uint32_t code, CharMetrics *out, int32_t k);
int32_t GetCharHints(Font *f, uint32_t code, HintsSink sink, void *data);

// Fill: turns the transitions into spans (rows drop by one); closes holes.
void GQFill(RasterInfo *info);
void FillOnePixelHoles(RasterInfo *info);

// ---- transformation and utilities ----

void TransformContextFontEdges(Context *ctx);
void TransformContextStemWidths(Context *ctx);
void TransformFontEdges(const Xform *r, int32_t direction, const FontEdgeTable *src, FontEdgeTable *out);
void FilterFontEdges(const Context *ctx, const Scratch *s, const FontEdgeTable *table, FontEdgeTable *out);
void TransformCharacter(const Context *ctx, Scratch *s, const Xform *r, const BuildState *job);
void TransformEdges(Scratch *s, const Xform *r);
void TransformNormals(Scratch *s, const Xform *r, const Matrix *ctxMatrix);
void Pix_XformBBox(uint32_t box[4], const Xform *r);  // in: font units xmin, xmax, ymin, ymax
void SwapEdges(uint32_t *kinds, int32_t count);
void BezMinMax(int32_t p0, int32_t p1, int32_t p2, int32_t p3, double *min, double *max);
void MetricsTransformBoundingBox(double box[4], const Matrix *m);
void ScaleMatrix(Matrix *out, double factor, const Matrix *m);
double toDecFract(uint8_t b);
uint8_t toBinFract(double f);
void InitSuppFonts(Font *f0, Font *f1, Font *f2, Font *f3, Font *patch);
Font *GetPiFamilyFont(int32_t i);
void Multiply3x3Matrices(const Matrix *a, const Matrix *b, Matrix *out);
int32_t RSHFT(int32_t v, int32_t n);
// Checked host mathematics: arguments outside the domain are clamped.
double CheckedSqrt(double v);
double CheckedAcos(double v);
double CheckedAtan2(double y, double x);

// ---- thickening ----

void InitUnitVectors(Context *ctx, bool negativeDet);
void CalculateThickening(Context *ctx, int32_t cls, double det);
void InitThickeningTable(Context *ctx, int32_t cls);
void ThickenCharacter(Context *ctx, Scratch *s);
extern const double SinTable[31];
extern const int32_t LoopGain[31];

// ---- snapping and stepping ----

struct SnapEntry {
  uint32_t orig, snapped;
  int32_t stem;
  uint32_t kind;
  uint32_t slope;
};
int32_t SnapCharacter(Scratch *s, const Context *ctx, AllocProc alloc, ReleaseProc release);
int32_t BuildSnapTable(int32_t axis, const Scratch *s, const Context *ctx, SnapEntry *table, int32_t group);
void BoundEdgeMovement(const SnapEntry *t, int32_t n, int32_t *min, int32_t *max);
uint32_t SnapCoordinate(const SnapEntry *t, int32_t n, uint32_t v);
int32_t Step(Scratch *s, RasterInfo *info, const RasterParams *p, int32_t pass);

// ---- sampling ----

struct SamplerState {
  int32_t x0, y0, x1, y1, x2, y2, x3, y3;  // eighths of a pixel from the raster's corner
  uint32_t mask;       // the current bit (most significant: leftmost)
  int64_t word;        // index of the current raster word
  uint32_t *base;      // the raster
  int64_t words;       // its size in words; toggles outside it are dropped and counted
  int32_t scanlen;     // words per line
  int32_t outside;     // toggles dropped
};
int32_t GQLineTo(SamplerState *s, uint32_t flags);
int32_t GQBezier3To(SamplerState *s, uint32_t flags);

// The generated tables (GQSamplerTables.inc).
extern const uint8_t NoState[64], XState[64], YState[64];
extern const uint8_t NoSampler[4][4][4];
extern const uint8_t XSampler[4][8][8];
extern const uint8_t YSampler[4][8][8];

}  // namespace GQ
