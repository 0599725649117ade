// The scaler core's Type 1 side: the glyph builder (the scaler's own
// charstring interpreter), the font manager that fills a kind-2 font's
// procedure slots, and the contour normals.  The font's data comes from the
// client kind through the procedures it installs with SetType1Client; every
// one receives the font's client handle.
#pragma once

#include "GQCore.h"

namespace GQ {

struct Type1Client {
  // The charstring of a character: its first byte and lenIV (255: not
  // encrypted); answers its length or a negative code (-104: unknown).
  int32_t (*charData)(void *h, uint32_t code, const uint8_t **bytes, int32_t *lenIV);
  int32_t (*subr)(void *h, uint32_t index, const uint8_t **bytes);
  // The handle of a glyph name; -104 when the font lacks it.
  int32_t (*charHandle)(void *h, const char *name, uint32_t *out);
  // Metrics of the character's own; -105: use the charstring's.
  int32_t (*metrics)(void *h, uint32_t code, CharMetrics *out);
  void (*fontName)(void *h, char *buffer101);
  int32_t (*numChars)(void *h);
  // Calls each(d, name) for every glyph name; answers the count.
  int32_t (*forAllNames)(void *h, void (*each)(void *d, const char *name), void *d);
  void (*fontBBox)(void *h, int16_t out[4]);    // xmin, xmax, ymin, ymax
  void (*fontMatrix)(void *h, double out[6]);
  // Pair counts of BlueValues, OtherBlues, FamilyBlues, FamilyOtherBlues.
  void (*numBlues)(void *h, int32_t out[4]);
  // Fills the four arrays (2 x count values each), BlueShift, BlueFuzz, BlueScale.
  int32_t (*blueInfo)(void *h, int16_t *arrays[4], int16_t *shift, int16_t *fuzz, float *scale);
  void (*numStems)(void *h, int32_t out[2]);    // StemSnapH, StemSnapV counts
  int32_t (*stemInfo)(void *h, double *arrays[2], double *stdHW, double *stdVW);
  void (*weightVector)(void *h, int32_t *count, float values[16]);
  int32_t (*putNormals)(void *h, uint32_t code, const uint8_t *bytes, int32_t count);
  // Answers the count of the stored normals, 0xFFFF (out NIL) when none.
  int32_t (*getNormals)(void *h, uint32_t code, const uint8_t **out);
};
void SetType1Client(const Type1Client *c);
const Type1Client *GetType1Client();

// The Type 1 manager's entries (installed into CreateType1Font and
// UpdateType1Font by SetType1Client).
int32_t CreateT1Font(Font *font, FontSpec *spec, AllocProc alloc, ReleaseProc release);
int32_t UpdateT1Font(Font *font, void *handle);
// The glyph name's 16-bit code; reset restarts the codes of unknown names at 0xFE00.
uint32_t Type1ToVELTEncode(const char *name, bool reset);

// A built glyph as the builder leaves it (tests read it).
struct Type1Glyph {
  int32_t nTypes, nPts;
  const uint8_t *types;
  const int16_t *pts;
  const CharDesc *desc;
  const CharMetrics *metrics;
  int32_t nH, nV;
  const int16_t *hPos, *vPos;
  const uint16_t *hW, *vW;
  bool composite;
  const Component *comp;
};
int32_t BuildType1Glyph(Font *font, uint32_t code, Type1Glyph *out);
// Diagnostics of the builder: the charstring error count.
int32_t psmgr_EINTRN(int32_t n);

// Contour normals of an outline in font units: two bytes per point at most.
struct NormalsInput {
  int32_t nTypes, nPts;
  const int16_t *pts;
  const uint8_t *types;
  uint8_t *out;
  int32_t outBytes;
  uint8_t groups, glyphClass;
};
int32_t ComputeNormals(NormalsInput *in, int32_t unitsPerEm);
int32_t BisectNormal(int32_t a, int32_t b);
int32_t NormalizeDirection(double dy, double dx, int32_t rotation, int32_t previous);

}  // namespace GQ
