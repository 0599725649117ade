// The FD typeface kind: composite font descriptions ("fd" files).  An FD
// font gives the metrics of its characters and, for each character and each
// of a list of variant transformations, a character of another typeface (a
// cell) to draw, with a transformation and a code offset.
#pragma once

#include "ImagerFontFile.h"
#include "ImagerTypeface.h"
#include "Morva.h"
#include "Rope.h"
#include "RuntimeError.h"

namespace ImagerFDTypeface {

// A format error of an FD file: code (badFileTypeCode, unexpectedEndOfFile,
// rangeError, charsOutOfOrder) and the byte index where it was found.
struct MalformedArgs {
  Atom::ATOM code;
  INT index;
};
inline ZM::ErrorOf<MalformedArgs> Malformed{"ImagerFDTypeface.Malformed"};

ImagerTypeface::Typeface Create(IO::STREAM stream);

// The variant a character-to-device transformation selects (0 when none
// fits); typeface must be of the FD kind.
INT VariantIndex(ImagerTypeface::Typeface typeface, ImagerTransformation::Transformation m);

}  // namespace ImagerFDTypeface

// The file's number encodings, for their tests.
namespace ImagerFDTypefacePrivate {
INT GetCount(ImagerFontFile::Reader &r);
INT GetInteger(ImagerFontFile::Reader &r);
REAL GetREAL(ImagerFontFile::Reader &r);
}  // namespace ImagerFDTypefacePrivate

void ZM_install_ImagerFDTypefaceImpl();
void ZM_run_ImagerFDTypefaceImpl();
