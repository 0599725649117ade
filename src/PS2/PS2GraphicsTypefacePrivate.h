// What the modules of PS2GraphicsTypeface share: the data of the wrapper
// typefaces, the metric queries, the switches and the classes made at start.
#pragma once

#include "CardTab.h"
#include "IO.h"
#include "PS2Graphics.h"
#include "Imager.h"
#include "ImagerBox.h"
#include "ImagerMaskCache.h"
#include "PS2GraphicsTypeface.h"
#include "TypefaceVectors.h"

namespace PS2GraphicsTypeface {

using ImagerTransformation::Transformation;

// One glyph of a Metrics dictionary: escapement, shift of the glyph origin
// and the box after the shift, each NotSet when the entry does not give it.
using MetricsEntryRep = TypefaceVectors::MetricsRep;
// A Metrics2 entry [w1x w1y vx vy].
using Metrics2EntryRep = TypefaceVectors::VerticalRep;
// A malformed Metrics entry, kept in place of one: invalidfont when used.
struct BogusMetricsRep {
  PS2Object key, value;
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.BogusMetricsRep";
};

// The data of a "PSBuiltIn" typeface.
struct BuiltInDataRep {
  CardTab::Ref metrics;   // ZChar -> MetricsEntryRep or BogusMetricsRep; NIL without Metrics
  CardTab::Ref metrics2;  // ZChar -> Metrics2EntryRep; NIL without Metrics2
  PS2Object cDevProc;     // nil when absent
  PS2Root root;
  ImagerFont::Font font;  // the wrapped font, in character space
  PS2Object encoding;
  INT fontType;
  INT paintType;
  REAL strokeWidth;
  BOOL bogusMetrics;  // metrics holds a BogusMetricsRep
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.BuiltInDataRep";
};
using BuiltInData = BuiltInDataRep *;

// The ten values a CDevProc sees and gives back.
struct CDevResult {
  VEC w0, w1, v;
  ImagerBox::Box box;
};

VEC GetEscapement(BuiltInData d, ImagerTypeface::ZChar c);
VEC GetDelta(BuiltInData d, ImagerTypeface::ZChar c);
ImagerTypeface::Extents GetBoundingBox(BuiltInData d, ImagerTypeface::ZChar c);
VEC GetEscapement1(BuiltInData d, ImagerTypeface::ZChar c);
VEC GetVector(BuiltInData d, ImagerTypeface::ZChar c);
CDevResult DoCDevProc(BuiltInData d, ImagerTypeface::ZChar c);
CDevResult PassCDevProc(BuiltInData d, ImagerTypeface::ZChar c, CDevResult in);

// The font drawing glyph c of a PSBuiltIn font with its metric delta: the
// wrapped typeface under the shifted transformation; any other font as is.
ImagerFont::Font FontWithMetrics(ImagerFont::Font font, ImagerTypeface::ZChar c);
ImagerTypeface::TypefaceClass InitPSBuiltInClass(BOOL useMask, BOOL useMap);
// The wrapper a font dictionary needs around font, or font itself.
// The font of fontDict's Metrics, Metrics2, CDevProc or PaintType wrapped
// around font (font itself when it has none of them).  same, when given, is
// the data of a font made this way from a dictionary of the same contents
// around the same font: its metrics tables are taken instead of being read
// again.  made gets the new font's data (unchanged when there is none).
ImagerFont::Font DoMetrics(PS2Object fontDict, PS2Root root, ImagerFont::Font font,
                           const BuiltInDataRep *same = nullptr, BuiltInData *made = nullptr);

// Hybrid fonts: whether a CharStrings dictionary holds a procedure (and
// hybrid fonts are enabled), the typeface font made over base.
BOOL HasHybridStrings(PS2Object charStrings);
ImagerFont::Font Hybridize(PS2Root root, ImagerFont::Font base, Transformation fm, PS2Object fontDict,
                           PS2Object charStrings);
ImagerTypeface::TypefaceClass InitPSHybridClass();
// A readable array (typecheck, invalidaccess otherwise).
PS2Object ReadableArray(PS2Object o);
// The font extents of a dictionary's FontBBox, in glyph space (the character
// space of the typefaces made here; the font matrix comes with the font).
ImagerTypeface::Extents ExtentsFromFontBBox(PS2Object fontDict);

// Made at module start.
ImagerTypeface::TypefaceClass HybridClass();
ImagerTypeface::TypefaceClass BuiltInClass(BOOL useMask, BOOL useMap);
Transformation IdentityTransformation();
// The "Escapement1" (escapement1 TRUE) or "Vector" procedure of a
// typeface's class, NIL when it has none.
VectorProc ClassVectorProc(ImagerTypeface::Typeface t, BOOL escapement1);

// The module's switches (group "PS2").
enum class Switch { enableHybrid, dummyHybrid, debugHybrid, immediateErrorForBogusMetrics, noteCreateTypeface,
                    debugMaskChar, cacheUserDefinedFonts, debugUserDef, debugUserDefPath, debugBasicShowChar,
                    debugSetCharWidth };
BOOL SwitchOn(Switch s);
// The process's "StdOut" stream when switch s is on, else NIL.
IO::STREAM TraceStream(Switch s);
// With debugUserDef on: label, "[", the font's FontName, ", <c / 256,c mod
// 256>]", then ": [x,y]" of extra when given.
void UserDefDebug(UserDefData d, ImagerTypeface::ZChar c, const char *label, const VEC *extra);
// "Path, len N", then one line per segment: its kind and coordinates.
void ShowPath(IO::STREAM s, PS2Graphics::Path path);
// With debugMaskChar on, a line on the process's "StdOut" stream.
// label, the code, the context's position, then extra formatted with value.
void DebugMaskChar(ImagerTypeface::Typeface t, ImagerTypeface::ZChar c, Imager::Context context, const char *label,
                   const char *extra, INT value);

}  // namespace PS2GraphicsTypeface
