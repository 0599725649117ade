// Reading a page's merged printing instructions back as plain values: the
// media list, the medium, output position and plex of a page of a copy,
// whether it is printed, the finishing, messages and break-page texts.
// Each procedure reads one instructions vector (a page's, or page 1's for
// the master-wide ones).  Missing or short vectors are master errors (47).
#pragma once

#include "IPInterpreter.h"

namespace IPInstructions {

using IPInterpreter::Vector;

// Instruction name number n (0 .. 148); NIL outside.
ROPE NameRopeFromName(INT n);
constexpr INT kNameCount = 149;

struct Medium {
  ROPE name;
  REAL xSize, ySize;  // metres
  ROPE message;       // the operator prompt
};
struct Media {
  INT size;
  Medium *media;
};

struct DecodedInstructions {
  BOOL printed;
  INT mediumIndex;
  INT outputPosition;
};

struct BreakPageTexts {
  ROPE docComment, docCreationDate, docCreator, docName;
};
struct BreakPageInfo {
  BreakPageTexts texts;
  ROPE font;
  INT type;  // 0 none, 1 terse, 2 verbose, 3 another name, 4 default
  INT pages, copies;
};

struct Messages {
  ROPE start, end;
};

// The media the instructions describe; size 0 without "media".
Media GetMedia(Vector instructions);
// The index into the media of page of copy (1-based both).
INT GetMediumIndex(Vector instructions, INT copy, INT page);
Medium GetMedium(Vector instructions, INT copy, INT page);
BOOL GetPlex(Vector instructions);
REAL GetxImageShift(Vector instructions);
// pages and copies bound page and copy; outside them (or without
// instructions) nothing is printed.
DecodedInstructions GetDecodedInstructions(Vector instructions, INT copy, INT page, INT pages, INT copies);
ROPE GetFinishing(Vector instructions);
// These two report what goes wrong while they read as Error.
Messages GetMessages(Vector instructions);
BreakPageInfo GetBreakPageInfo(Vector instructions, INT pages, INT copies);

struct ErrorDesc {
  ROPE explanation;
};
inline ZM::ErrorOf<ErrorDesc> Error{"IPInstructions.Error"};

}  // namespace IPInstructions

extern "C" void ZM_install_IPInstructionsImpl();
extern "C" void ZM_run_IPInstructionsImpl();
