// The skeleton of a master, read once before any page runs: the header
// checked, comments left out of the bodies, each body a rope of its own,
// each block's preamble run once, and the pages numbered.
//
//   master = [instructions-body] block
//   block  = BEGIN body node* END | sequenceInsertMaster
//   node   = CONTENTINSTRUCTIONS body node | body | block
//
// Errors are Imager.Error with a code and an explanation; warnings go to
// the log.
#pragma once

#include "IPInstructionsOps.h"
#include "IPInterpreter.h"

namespace IPSkeleton {

using IPInterpreter::LogProc;
using IPInterpreter::Vector;

// The printing-instructions vector in force: the master's for the skeleton,
// merged with each node's CONTENTINSTRUCTIONS for its node.
struct InstructionsRep {
  Vector vector;
  static constexpr const char *kTypeString = "IPSkeleton.InstructionsRep";
};
using Instructions = InstructionsRep *;

// A block's preamble body with the frame and environment it left after it
// ran once (frame NIL when it did not run to its end).
struct PreambleRep {
  ROPE body;
  Vector frame;
  Vector env;
  static constexpr const char *kTypeString = "IPSkeleton.PreambleRep";
};
using Preamble = PreambleRep *;

struct BlockRep;
using Block = BlockRep *;
enum class NodeKind : INT { page = 0, block = 1 };
struct NodeRep {
  Instructions instructions;
  NodeKind kind;
  ROPE body;    // a page's body, `{` through `}`
  Block block;  // a block node's block
  static constexpr const char *kTypeString = "IPSkeleton.NodeRep";
};
using Node = NodeRep *;
struct BlockRep {
  INT start;      // pages of the master before the block's first page
  INT pageCount;  // pages in the block and the blocks inside it
  Preamble preamble;
  INT nodeCount;
  Node *nodes;
  static constexpr const char *kTypeString = "IPSkeleton.BlockRep";
};

struct SkeletonRep {
  Instructions instructions;
  Block topBlock;
  REF info;
  static constexpr const char *kTypeString = "IPSkeleton.SkeletonRep";
};
using Skeleton = SkeletonRep *;

// Blocks nested deeper than this end the read (error 40).
constexpr INT kMaxBlockDepth = 200;

// Inserted files and masters: a name (after TrueName) is looked up in the
// directory of the master's own file and in the insert directory (the host
// directory of kInsertDirectory, set by the decomposer's start); an
// absolute name must lie under one of them once canonical.  Only regular
// files of at most kMaxInsertBytes, kMaxInsertNesting inserts deep and
// kMaxSplicedBytes in all per master are read; any other counts as missing.
constexpr const char *kInsertDirectory = "/var/db/interpress/";
constexpr INT kMaxInsertNesting = 16;
constexpr int64_t kMaxInsertBytes = int64_t{64} << 20;
constexpr int64_t kMaxSplicedBytes = int64_t{256} << 20;

struct Read {
  Skeleton skeleton;
  int64_t next;  // after the top block's END
};
// Reads the master that begins at start.  log takes the warnings (and the
// reports of preambles); external and defaults are the instruction
// providers, info is kept for the executor.  masterFile is the host name of
// the master's file (NIL: inserts come from the insert directory alone).
Read GetSkeleton(ROPE encoding, int64_t start, LogProc log, REF ignored,
                 IPInstructionsOps::InstructionsProvider external, IPInstructionsOps::InstructionsProvider defaults,
                 REF info, ROPE masterFile = nullptr);

// The name an inserted file or master is looked up by: the name mapped
// through the instructions' "contentInsertFileMapping" and then their
// "insertFileMapping" (entries [source, target] of strings, the first whose
// source equals the name ignoring case applies, again until none does).  A
// chain that comes round gives back the name as given.
ROPE TrueName(ROPE name, Vector instructions);

// The host directory of the insert directory (NIL: none).
void SetInsertDirectory(ROPE hostDirectory);

// Runs a block's preamble once in a top action of s, leaving the frame and
// environment it made in s (topFrame, topEnv) and in the record; a record
// whose frame is set only sets topFrame.
void DoPreamble(IPInterpreter::State s, Preamble preamble, Vector frame, Vector env, LogProc log);

}  // namespace IPSkeleton

extern "C" void ZM_install_IPSkeletonImpl();
extern "C" void ZM_run_IPSkeletonImpl();
