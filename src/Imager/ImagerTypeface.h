// Typefaces: the glyphs of one font file (or of a font built in memory) seen
// through a class record of procedure slots, and the registry that finds a
// typeface by name.
//
// Every typeface kind builds one TypefaceClassRep when it starts (copying a
// record and replacing slots is the usual way) and hands out TypefaceRep
// records pointing to it.  A NIL slot has a meaning: see the slot comments.
// The registry keeps the creators that the kinds register from their run
// steps, a case-insensitive table of the typefaces already found, and a
// substitution scheme for names no creator can make.
//
//     ImagerTypeface::Creator c =
//         ImagerTypeface::CreatorFromFileExtension(Rope::FromCString("fd"), &FromStream);
//     ImagerTypeface::RegisterCreator(c, false);
//     Typeface t = ImagerTypeface::FindTypeface(name, 1, nullptr);  // 1: substitute, warn
#pragma once

#include "Atom.h"
#include "IO.h"
#include "ImagerBox.h"
#include "ImagerPath.h"
#include "ImagerTransformation.h"
#include "List.h"
#include "Morva.h"
#include "Rope.h"
#include "Vector2.h"
#include "ZMInterfaces.h"

// Types of the modules that draw and cache characters; only their names are
// needed here.
namespace Imager {
struct ContextRep;
using Context = ContextRep *;
}  // namespace Imager
namespace ImagerMaskCache {
struct CharMaskRep;
using CharMask = CharMaskRep *;
struct ParametersRep;
using Parameters = ParametersRep *;
}  // namespace ImagerMaskCache

namespace ImagerTypeface {

// A character code: set * 256 + code for the codes made from byte strings.
using ZChar = CARD;
// No character; starts and ends the enumerations of a typeface.
constexpr ZChar nullChar = 0xFFFFFFFFu;

enum class CorrectionType : INT { mask = 0, space = 1, none = 2 };

using Extents = ImagerBox::Extents;
using Transformation = ImagerTransformation::Transformation;

// The date of a typeface whose font file's date is not known.
constexpr INT nullTime = 2147483647;

struct TypefaceRep;
using Typeface = TypefaceRep *;
struct FontRep;
using Font = FontRep *;
struct FontNodeRep;
struct TypefaceClassRep;
using TypefaceClass = TypefaceClassRep *;

// The class contract, slot by slot in this order.  Slots 1-12 are present
// except that a NIL AlternateMetrics answers NIL; every class has Mask or
// MapChar or both; MakeCharMask NIL means "make the mask the general way".
struct TypefaceClassRep {
  Atom::ATOM flavor;
  Typeface (*AlternateMetrics)(Typeface self, ROPE key);
  BOOL (*Contains)(Typeface self, ZChar c);
  // The next code after c (from nullChar: the first); nullChar ends.
  ZChar (*NextChar)(Typeface self, ZChar c);
  VEC (*Escapement)(Typeface self, ZChar c);
  BOOL (*Amplified)(Typeface self, ZChar c);
  CorrectionType (*Correction)(Typeface self, ZChar c);
  Extents (*BoundingBox)(Typeface self, ZChar c);
  Extents (*FontBoundingBox)(Typeface self);
  ZChar (*Ligature)(Typeface self, ZChar c, ZChar successor);
  ZChar (*NextLigature)(Typeface self, ZChar c, ZChar successor);
  VEC (*Kern)(Typeface self, ZChar c, ZChar successor);
  ZChar (*NextKern)(Typeface self, ZChar c, ZChar successor);
  // Draws the character in character space at the origin of the context,
  // onto which the caller has concatenated the font's transformation.
  void (*Mask)(Typeface self, ZChar c, Imager::Context context);
  ImagerMaskCache::CharMask (*MakeCharMask)(ImagerMaskCache::Parameters parameters, Font font,
                                           ZChar c);
  // The outline in the font's client space; note arcTo before conicTo.
  // FALSE when the kind cannot give one for this character.
  BOOL (*MapChar)(Font font, ZChar c, ImagerMaskCache::Parameters parameters,
                  ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                  ImagerPath::CurveToProc curveTo, ImagerPath::ArcToProc arcTo,
                  ImagerPath::ConicToProc conicTo);
  Atom::PropList propList;
  static constexpr const char *kTypeString = "ImagerTypeface.TypefaceClassRep";
};

// charBits: one word per code 0..255, filled by the first MakeFont.
constexpr CARD kContainsBit = 0x80000000u;
constexpr CARD kAmplifiedBit = 0x40000000u;
constexpr INT kCorrectionShift = 28;
struct CharBitsRep {
  CARD bits[256];
  static constexpr const char *kTypeString = "ImagerTypeface.CharBitsRep";
};

// A kind fills class_, data and created; the other fields belong to the
// registry and the font module.
struct TypefaceRep {
  TypefaceClass class_;
  REF data;              // NIL after Destroy
  ROPE name;             // the name it was created under; NIL when made in memory
  ROPE metricsKey;       // the key of an alternate-metrics typeface, else NIL
  INT created;           // the font file's date, or nullTime
  CharBitsRep *charBits;
  Extents *fontBox;      // the class FontBoundingBox, once computed
  FontNodeRep *fontTree; // the fonts made from this typeface
  List::LIST aliases;    // names in the registry's table, newest first
  Atom::PropList propList;
  static constexpr const char *kTypeString = "ImagerTypeface.TypefaceRep";
};

// A typeface under a transformation from character space to client space.
// Both fields are fixed once made; equal requests give the identical Font.
struct FontRep {
  Transformation charToClient;
  Typeface typeface;
  static constexpr const char *kTypeString = "ImagerFont.FontRep";
};

struct FontNodeRep {
  FontNodeRep *left;
  CARD hash;
  Font font;
  FontNodeRep *right;
  static constexpr const char *kTypeString = "ImagerTypeface.FontNodeRep";
};

// A creator answers the typeface of a name, or NIL when it cannot make it;
// it raises when it finds a file it cannot read.  flag is always FALSE.
struct CreatorRep;
using Creator = CreatorRep *;
using CreateProc = Typeface (*)(Creator self, ROPE name, BOOL flag);
// Takes over the stream and answers the typeface read from it.
using CreateFromStreamProc = Typeface (*)(IO::STREAM stream);
struct CreatorRep {
  CreateProc proc;
  REF data;
  static constexpr const char *kTypeString = "ImagerTypeface.CreatorRep";
};
// The data of the creators CreatorFromFileExtension makes.
struct FileExtensionRep {
  ROPE extension;
  CreateFromStreamProc createFromStream;
  static constexpr const char *kTypeString = "ImagerTypeface.FileExtensionRep";
};

// What the typeface found must carry (the FD kind asks for exactly the
// typeface its file was built against).
struct KeyRep {
  INT created;
  Atom::ATOM flavor;
  static constexpr const char *kTypeString = "ImagerTypeface.KeyRep";
};
using Key = KeyRep *;

// Substitution modes of FindTypeface: 0 none, 1 substitute and warn,
// anything else substitute silently.
constexpr INT kNoSubstitution = 0;
constexpr INT kSubstituteAndWarn = 1;
constexpr INT kSubstituteQuietly = 2;

}  // namespace ImagerTypeface

// FindTypeface's name is a ROPE or a REF TEXT.  Slots 5 and 6 belong to the
// font works and stay unbound until they are part of the program.
#define ZM_SLOTS_ImagerTypeface(P)                                                         \
  P(FindTypeface, ImagerTypeface::Typeface(REF name, INT substitute, ImagerTypeface::Key key)) \
  P(SelectAlternateTypefaceMetrics,                                                        \
    ImagerTypeface::Typeface(ImagerTypeface::Typeface typeface, ROPE key))                 \
  P(ReverseMetrics, ImagerTypeface::Typeface(ImagerTypeface::Typeface typeface))           \
  P(TypefaceFromFont, ImagerTypeface::Typeface(ImagerTypeface::Font font))                 \
  P(MakeFont, ImagerTypeface::Font(ImagerTypeface::Typeface typeface,                       \
                                   ImagerTypeface::Transformation m))                       \
  P(MaskChar, void(ImagerTypeface::Font font, ImagerTypeface::ZChar c,                     \
                   Imager::Context context))                                               \
  P(GeneralCaptureCharMask,                                                                \
    ImagerMaskCache::CharMask(ImagerMaskCache::Parameters parameters,                      \
                              ImagerTypeface::Font font, ImagerTypeface::ZChar c))         \
  P(RegisterCreator, void(ImagerTypeface::Creator creator, BOOL before))                   \
  P(CreatorFromFileExtension,                                                              \
    ImagerTypeface::Creator(ROPE extension, ImagerTypeface::CreateFromStreamProc create))  \
  P(FlushTypefaceCaches, void())                                                           \
  P(FlushFontCaches, void())                                                               \
  P(SetSubstitutionFont, void(ROPE name))                                                  \
  P(Destroy, void(ImagerTypeface::Typeface typeface))
ZM_INTERFACE(ImagerTypeface, ZM_SLOTS_ImagerTypeface)

// For the typeface kinds and the font module.
namespace ImagerTypefacePrivate {

// Calls action for each code the class's NextChar enumerates, in order.
// Stops as well when the class answers a code not above the one given, so
// that a faulty kind or font file cannot loop the caller.
template <class F>
void EachChar(ImagerTypeface::Typeface t, F action) {
  using ImagerTypeface::nullChar;
  for (ImagerTypeface::ZChar c = t->class_->NextChar(t, nullChar); c != nullChar;) {
    action(c);
    ImagerTypeface::ZChar next = t->class_->NextChar(t, c);
    if (next != nullChar && next <= c) return;
    c = next;
  }
}

// The typeface a name is registered under now, NIL when none (no creation).
ImagerTypeface::Typeface Lookup(ROPE name);
// For tests that register creators or substitution fonts: SaveRegistry keeps
// the creators and substitution fonts as they are, RestoreRegistry puts them
// back and empties the name and failed-candidate tables.
void SaveRegistry();
void RestoreRegistry();
// Filled by the variable-metrics module: given the typeface and the open
// ".vfm" stream beside its font file, attaches the metrics (it must not
// close the stream).  NIL: ".vfm" files are not looked at.
extern void (*imposeVariableMetrics)(ImagerTypeface::Typeface typeface, IO::STREAM vfm);
// Filled by the variable-metrics module: the typeface to show at the size the
// transformations give (the raster context calls it when it validates its
// font).  NIL: typefaces are shown as they are.
extern ImagerTypeface::Typeface (*selectVariableMetrics)(ImagerTypeface::Typeface typeface,
                                                         ImagerTransformation::Transformation charToDevice,
                                                         ImagerTransformation::Transformation surfaceToDevice,
                                                         VEC surfaceUnitsPerInch);

}  // namespace ImagerTypefacePrivate

void ZM_install_ImagerTypefaceImpl();
void ZM_run_ImagerTypefaceImpl();
