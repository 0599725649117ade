// The print commands' utilities (interface RastelleUtils, module
// RastelleUtilsImpl): the commands PrintParameters, ShowDecomposers and
// ListForms, the switch Rastelle.splitColor, the diagnostics written to a
// command's output (notes, error notes, page hashes and marks, pixel-map
// descriptions, the closing performance line), media lists, and the skipping
// of job tickets and PJL headers in front of a document.
#pragma once

#include "BasicTime.h"
#include "DecomposerRegistry.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerMaskCache.h"
#include "List.h"
#include "Morva.h"
#include "PFS.h"
#include "Prop.h"
#include "Rope.h"

namespace RastelleUtils {

using DecomposerRegistry::ValSeq;
using ImagerPixel::PixelMap;
using ImagerTransformation::Transformation;

// ---------------------------------------------------------------- diagnostics
// "Note: %g\n" / "Complain: %g\n" on the process's StdOut stream (nothing
// when it has none).
void Note(ROPE message);
void Complain(ROPE message);
// "\n** " message "\n", then a stack trace of at most frames frames when
// frames is not 0 and the shell has a StackTrace command.
void NoteError(IO::STREAM stream, ROPE message, INT frames);
// Called with a level 2 interpreter's state after an error: the error note,
// then the top of its execution, operand and dictionary stacks.
void StackTrack(REF state);
void DoHash(PixelMap pm, INT page, IO::STREAM stream);
// Writes the bounds of what is set in each layer and sets a corner mark
// (clipped to the map).
void DoMark(PixelMap pm, INT page, IO::STREAM stream);
void DebugPM(IO::STREAM stream, ROPE title, PixelMap pm, Transformation m);
void PutT(IO::STREAM stream, Transformation m);
REAL ExtendedSeconds(BasicTime::ExtendedGMT start, BasicTime::ExtendedGMT stop);
void PerfLine(IO::STREAM stream, BasicTime::ExtendedGMT start, INT pages);
// The whole file; NIL when it cannot be read.
ROPE ReadRopeFile(ROPE name);
ROPE GetContents(PFSNames::PATH file);
// Every occurrence of old in base replaced by new, left to right; text a
// replacement brought in is not searched again.  An empty old gives base.
ROPE RopeSubst(ROPE base, ROPE old, ROPE new_);
// The print parameters; NIL until PrintParameters first ran.
ImagerMaskCache::Parameters GetDefaultParameters();
// The switch Rastelle.splitColor.
BOOL SplitColor();

// ---------------------------------------------------------------- buffers and colour
// Where a print command's page buffers are taken from (newest first).
struct AllocBaseRep {
  List::LIST buffers;
  static constexpr const char *kTypeString = "RastelleUtils.AllocBaseRep";
};
using AllocBase = AllocBaseRep *;
AllocBase NewAllocBase();
// Components in [0, 1] and not a gray.
BOOL ValidHC(REAL red, REAL green, REAL blue);

// ---------------------------------------------------------------- media
struct MediumRep {
  CARD width;   // mm, 0 when not given
  CARD height;  // mm, 0 when not given
  ROPE type;
  ROPE color;
  CARD weight;  // 0 when not given
  static constexpr const char *kTypeString = "RastelleUtils.MediumRep";
};
using Medium = MediumRep *;
using MediaList = List::LIST;  // LIST OF Medium

// [width "x" height] [":" type [":" colour [":" weight]]]; NIL when not a medium.
Medium ParseMedia(ROPE text);
struct UnitsResult {
  REAL inches;
  List::LIST rest;
};
// Converts by a unit word at the head of args (consumed), else inches.
UnitsResult OptionalUnits(REAL number, List::LIST args);
struct SizeMM {
  REAL width;
  REAL height;
};
SizeMM MediaListWH(MediaList list, BOOL rotate);
SizeMM FudgeUSMedia(REAL width, REAL height);
struct SizePixels {
  INT width;
  INT height;
};
// Raises RastelleUtils.NegativeSize for a negative size.
SizePixels CvtToPixels(REAL width, REAL height, REAL resolution);
inline ZM::Error NegativeSize{"RastelleUtils.NegativeSize"};
MediaList MakeLoadedList(MediaList list, MediaList loaded);
MediaList MediaSeqToMediaList(ValSeq seq);
struct MediaSeqRecord {
  ValSeq seq;            // one medium value per medium
  List::LIST propLists;  // LIST OF Prop::PropList, in order
  List::AList index;     // REF INT j -> property list of medium j
};
void MediaListToMediaSeq(MediaSeqRecord *out, MediaList list, CARD defaultWidth, CARD defaultHeight);
void ShowMediaList(IO::STREAM stream, MediaList list);
void ShowMediaSeq(IO::STREAM stream, ValSeq seq);

// ---------------------------------------------------------------- document headers
// Passes a PJL header that names the document language; answers NIL or
// the property list {PDL: "PCL" | "PS"}.
Prop::PropList SkipPJL(IO::STREAM stream);
// Passes job-ticket lines ("%ZNT", "%%+"); answers the index after them.
INT SkipJobTicket(IO::STREAM stream);
// TRUE when name (case ignored) is the whole hint or the hint's part before a "/".
BOOL MatchToSlash(ROPE hint, ROPE name);

}  // namespace RastelleUtils

extern "C" void ZM_install_RastelleUtilsImpl();
extern "C" void ZM_run_RastelleUtilsImpl();
