// The page-orientation module's own half, for its tests and debugging: the
// media lists read from the job's context, feeder groups, and the options
// that the command "PageOrientation.Options" sets.
#pragma once

#include "DecomposerPageOrientation.h"
#include "Rope.h"

namespace DecomposerPageOrientationPrivate {

struct MediumRep {
  REAL width, height;  // mm, in the order of the medium's "PageSize"
  ROPE mediaType;
  ROPE mediaColor;
  REAL weight;  // 0: unspecified
  static constexpr const char *kTypeString = "DecomposerPageOrientation.MediumRep";
};
using Medium = MediumRep *;
// A counted sequence; elements may be NIL.
struct MediaSeqRep {
  CARD count;
  Medium *elements;
  static constexpr const char *kTypeString = "DecomposerPageOrientation.MediaSeqRep";
};
using MediaSeq = MediaSeqRep *;

struct MediaLists {
  MediaSeq loaded;
  MediaSeq required;
};
// From the context in the process property "Context": "LoadedMedia" (feeder
// number -> medium property list) and "RequiredMedia" (a LIST of them).
MediaLists GetMediaLists();
// The feeder that holds required medium number index (from 1); 255 none.
CARD FeederGroupForMediaIndex(CARD index);
Medium PropToMedia(REF ref);

// Margin negation flags.
enum NegFlag : CARD { fx = 32, fy = 16, bx = 8, by = 4, tx = 2, ty = 1 };
struct Options {
  BOOL debug = false;
  BOOL altTab = false;
  BOOL altR = false;
  BOOL noLeft = false;
  BOOL momShift = false;
  BOOL regTop = true;
  BOOL regLeft = true;
  CARD imNegSEF = 0;
  CARD imNegLEF = 0;
};
Options CurrentOptions();
void SetOptions(Options options);

}  // namespace DecomposerPageOrientationPrivate
