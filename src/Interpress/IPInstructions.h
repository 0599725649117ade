// Reading a page's merged printing instructions back as plain values: the
// media list, the medium, output position and plex of a page of a copy,
// whether it is printed, the finishing, messages and break-page texts.
// The interface takes a master: a page's procedures read the instructions
// in force for that page (its node's), the master-wide ones page 1's.  The
// same decoding over one instructions vector serves the executor, which
// has the vector at hand.  Missing or short vectors are master errors (47).
//
//     IPInstructions::Medium m = IPInstructions::GetMedium(master, copy, page);
#pragma once

#include "IPInterpreter.h"
#include "IPSkeleton.h"
#include "ZMInterfaces.h"

namespace InterpressInterpreter {
struct MasterRep;
}

namespace IPInstructions {

using IPInterpreter::Vector;
using Master = InterpressInterpreter::MasterRep *;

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

// A procedure a client leaves with a master (RegisterMessageCallBack) for
// the master's messages.
using MessageProc = ZM::Proc<void(ROPE message)>;

// ---- on a master ----

// The instructions vector in force for page (1 .. the master's pages): its
// node's in the skeleton; NIL for any other page and for a closed master.
Vector GetInstruction(Master master, INT page);
// The master's skeleton; NIL when master or its implementation is NIL.
IPSkeleton::Skeleton GetMasterSkeleton(Master master);
// The media of page 1's instructions; size 0 when it has none.
Media GetMediaForMaster(Master master);
// Nothing printed (FALSE, 0, 0) for a copy or page outside the master's.
DecodedInstructions GetDecodedInstructions(Master master, INT copy, INT page);
// copy is not used by these two.
BOOL GetPlex(Master master, INT copy, INT page);
REAL GetxImageShift(Master master, INT copy, INT page);
// {NIL, 0, 0, NIL} for a page without instructions.
Medium GetMedium(Master master, INT copy, INT page);
ROPE GetFinishing(Master master);
// Stores proc in the master's implementation record (nothing for a NIL or
// closed master).
void RegisterMessageCallBack(Master master, MessageProc proc);
BreakPageInfo GetBreakPageInfo(Master master);
Messages GetMessages(Master master);

// ---- on one instructions vector ----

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
