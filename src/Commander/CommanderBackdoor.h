// The commander's tool data and the privileged operations on commanders
// (interface CommanderBackdoor).
#pragma once

#include "CommanderOps.h"
#include "Process.h"

namespace CommanderBackdoor {

using Commander::CommanderHandle;

using CmdHook = ZM::Proc<void(CommanderHandle cmd)>;

// One line of a commander: reused for every line; history cells are copies.
struct EventRep {
  INT number;
  ROPE line;
  REF result;
  ROPE msg;
  INT start;  // seconds, BasicTime GMT
  REAL elapsed;
  WORD reserved1;
  WORD reserved2;
  List::LIST subEvents;  // of EventRep, newest first
  static constexpr const char *kTypeString = "CommanderBackdoor.EventRep";
};
using Event = EventRep *;

struct ProcessCell {
  PROCESS process;
  static constexpr const char *kTypeString = "CommanderBackdoor.ProcessCell";
};

struct TokenCell;
struct ParseRecord {
  ROPE commandLine;  // the rope the list was made from (identity)
  TokenCell *head;
  TokenCell *cursor;
  INT count;
  static constexpr const char *kTypeString = "CommanderBackdoor.ParseRecord";
};
struct PrivateRecord {
  ParseRecord *lastParse;
  ROPE lastMsg;
  static constexpr const char *kTypeString = "CommanderBackdoor.PrivateRecord";
};

struct PrivateDataRep {
  CmdHook prompter;
  CmdHook inheritedProc;
  CmdHook before;
  CmdHook after;
  CmdHook onCreate;
  ProcessCell *process;  // shared by the commanders of one process
  BOOL verbose;          // echo each command before running it
  BOOL statistics;       // print the time after each line
  BOOL historyLog;       // keep the history
  CARD stopOnFailure;    // nonzero: the loop ends after a failed line
  CommanderHandle parent;
  Event event;
  List::LIST history;     // of EventRep copies, newest first
  List::LIST subHistory;  // nested commanders' lines during the current line
  PrivateRecord *private_;
  INT depth;  // of nesting: 0 for a commander without a parent
  BOOL streamsBroke;   // its last loop ended because its input or error stream failed
  BOOL lineAbandoned;  // a line of its last loop was unwound (an uncaught error, an abort)
  INT redoDepth;       // Redos running on this handle, one inside another
  INT aliasDepth;      // aliases of replaced commands running on this handle, one inside another
  // A commander, Redo or alias under this top-level one went too deep during
  // its current command: nothing nests again until that command ends.
  BOOL nestingFailed;
  INT executing;  // ExecuteCommand calls running on this handle (";" and Redo run one inside another)
  static constexpr const char *kTypeString = "CommanderBackdoor.PrivateDataRep";
};
using PrivateData = PrivateDataRep *;

PrivateData GetCommandToolData(CommanderHandle cmd);
// The outermost enclosing commander.
CommanderHandle AdamOrEve(CommanderHandle cmd);
// Aborts the process running cmd's loop.
void AbortCommander(CommanderHandle cmd);
void SetProcess(CommanderHandle cmd, PROCESS process);

// The prompt of a top-level commander.
void DefaultPrompter(CommanderHandle cmd);

}  // namespace CommanderBackdoor
