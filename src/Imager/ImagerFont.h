// Fonts: a typeface under a transformation from character space to client
// space, made and shared by ImagerTypeface::MakeFont (equal requests give the
// identical Font), and asked for its characters and metrics here.
//
// Character codes come from byte strings through a small escape code: 255 s
// selects character set s for the following single bytes; 255 255 0 switches
// to pairs (set, code), inside which 255 s returns to single bytes in set s.
//
//     Font f = ImagerFont::Scale(ImagerFont::Find(name, 1), 12.0f);
//     VEC w = ImagerFont::RopeEscapement(f, text, 0, Rope::MaxLen, 1.0f);
#pragma once

#include "ImagerTypeface.h"

namespace ImagerFont {

using ImagerTypeface::CorrectionType;
using ImagerTypeface::Extents;
using ImagerTypeface::Font;
using ImagerTypeface::Transformation;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

using CharAction = Rope::ProcRef<void(ZChar c)>;
// Calls its action once per character code, in order.
using StringProc = Rope::ProcRef<void(CharAction action)>;

// Coordinates of character boxes are clipped to this range where they are
// made into device boxes.
inline REAL RangeClip(REAL x) { return x < -10000.0f ? -10000.0f : x > 22767.0f ? 22767.0f : x; }

}  // namespace ImagerFont

// Slot 2 stands for the typeface record type: it answers its type index.
#define ZM_SLOTS_ImagerFont(P)                                                               \
  P(MapRope, void(ROPE rope, INT start, INT len, ImagerFont::CharAction action))             \
  P(MapText, void(Rope::TEXT * text, CARD start, CARD len, ImagerFont::CharAction action))    \
  P(TypefaceRep, ZM_TypeIndex())                                                             \
  P(Find, ImagerFont::Font(ROPE name, INT substitute))                                       \
  P(Modify, ImagerFont::Font(ImagerFont::Font font, ImagerFont::Transformation m))           \
  P(Scale, ImagerFont::Font(ImagerFont::Font font, REAL s))                                  \
  P(FindScaled, ImagerFont::Font(ROPE name, REAL s))                                         \
  P(SelectAlternateMetrics, ImagerFont::Font(ImagerFont::Font font, ROPE key))               \
  P(Contains, BOOL(ImagerFont::Font font, ImagerFont::ZChar c))                              \
  P(NextChar, ImagerFont::ZChar(ImagerFont::Font font, ImagerFont::ZChar c))                 \
  P(Escapement, VEC(ImagerFont::Font font, ImagerFont::ZChar c))                             \
  P(Amplified, BOOL(ImagerFont::Font font, ImagerFont::ZChar c))                             \
  P(Correction, ImagerFont::CorrectionType(ImagerFont::Font font, ImagerFont::ZChar c))      \
  P(BoundingBox, ImagerFont::Extents(ImagerFont::Font font, ImagerFont::ZChar c))            \
  P(FontBoundingBox, ImagerFont::Extents(ImagerFont::Font font))                             \
  P(Name, ROPE(ImagerFont::Font font))                                                       \
  P(Kern, VEC(ImagerFont::Font font, ImagerFont::ZChar c, ImagerFont::ZChar successor))      \
  P(NextKern,                                                                                \
    ImagerFont::ZChar(ImagerFont::Font font, ImagerFont::ZChar c, ImagerFont::ZChar successor)) \
  P(Ligature,                                                                                \
    ImagerFont::ZChar(ImagerFont::Font font, ImagerFont::ZChar c, ImagerFont::ZChar successor)) \
  P(NextLigature,                                                                            \
    ImagerFont::ZChar(ImagerFont::Font font, ImagerFont::ZChar c, ImagerFont::ZChar successor)) \
  P(StringEscapement,                                                                        \
    VEC(ImagerFont::Font font, ImagerFont::StringProc string, REAL amplifySpace))            \
  P(RopeEscapement,                                                                          \
    VEC(ImagerFont::Font font, ROPE rope, INT start, INT len, REAL amplifySpace))            \
  P(TextEscapement,                                                                          \
    VEC(ImagerFont::Font font, Rope::TEXT * text, CARD start, CARD len, REAL amplifySpace))  \
  P(StringBoundingBox,                                                                       \
    ImagerFont::Extents(ImagerFont::Font font, ImagerFont::StringProc string, REAL amplifySpace)) \
  P(RopeBoundingBox, ImagerFont::Extents(ImagerFont::Font font, ROPE rope, INT start, INT len, \
                                         REAL amplifySpace))                                 \
  P(TextBoundingBox, ImagerFont::Extents(ImagerFont::Font font, Rope::TEXT * text,           \
                                         CARD start, CARD len, REAL amplifySpace))
ZM_INTERFACE(ImagerFont, ZM_SLOTS_ImagerFont)

void ZM_install_ImagerFontImpl();
void ZM_run_ImagerFontImpl();
