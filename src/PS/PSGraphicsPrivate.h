// Procedures a graphics class can store in its class record for words that
// other words of the same class express (interface PSGraphicsPrivate):
// relative path construction, showpage, ashow and widthshow, and refusals
// for the band and frame devices and the cache parameters.  Each one works
// only through the class record of the handle it is given, so it follows
// whatever the class, or a copy of it with replaced words, does.
#pragma once

#include "PSGraphics.h"

namespace PSGraphicsPrivate {

using PSGraphics::Graphics;
using PSTypes::PSObject;

// MoveTo, LineTo or CurveTo of the current point plus each displacement
// (the current point read once).
void DefaultRMoveTo(Graphics h, VEC d);
void DefaultRLineTo(Graphics h, VEC d);
void DefaultRCurveTo(Graphics h, VEC d1, VEC d2, VEC d3);
// CopyPage (copies, erase TRUE), then ErasePage, then InitGraphics.
void DefaultShowPage(Graphics h, INT copies);
// undefined.
void DefaultFrameDevice(Graphics h, ImagerTransformation::Transformation m, INT width, INT height,
                        PSGraphics::DeviceAction action);
void DefaultBandDevice(Graphics h, ImagerTransformation::Transformation m, INT width, INT height,
                       PSGraphics::DeviceAction action);
void DefaultRenderBands(Graphics h, PSGraphics::DeviceAction action);
// AWidthShow with c (0, 0) and character 32, or with a (0, 0).
void DefaultAShow(Graphics h, VEC a, PSObject string);
void DefaultWidthShow(Graphics h, VEC c, INT character, PSObject string);
// undefined.
void DefaultSetCacheParams(Graphics h, PSGraphics::CacheParams params);
PSGraphics::CacheParams DefaultCurrentCacheParams(Graphics h);
// Every character shown by a Show of its own, then moved by a, and by c too
// when its full code (the run's base plus the byte) is the character.
void DefaultAWidthShow(Graphics h, VEC c, INT character, VEC a, PSObject string);
// Each character shown as a one-character view of the string, between two
// the action with their codes (composite fonts are not looked at).
void DefaultKShow(Graphics h, PSGraphics::KernAction between, PSObject string);
// For each character of each run its code in the base font and its width,
// with that base font current; nothing shown.
void DefaultCShow(Graphics h, PSGraphics::CharAction each, PSObject string);

// A run of a string shown in a composite font: its characters as codes of
// the run's base font, which is the handle's current font during the call,
// and the code base (the base font's number times the mapping's code space).
// The run string is one buffer, refilled after the action returns.
using RunAction = Rope::ProcRef<void(PSObject run, INT base)>;
// The string in runs of one base font (FMapType 2 to 6, nested up to four
// levels); the action once with the string itself and base 0 when the
// current font is not composite.  The current and root font are the
// composite font again afterwards.
void ScanString(Graphics h, PSObject string, RunAction action);

}  // namespace PSGraphicsPrivate
