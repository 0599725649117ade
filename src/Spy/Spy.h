// The call-tree profiler (interface Spy, module SpyImpl of SpyPackage): at
// every tick of the profiling timer, at every allocation (or for every word
// allocated), or at every raise of a signal or error, the running thread's
// frame-pointer chain is walked and its return addresses are added into a
// call tree whose root has one child per thread.  Counts are inclusive.
//
//     if (Spy::Start(true, 0, false, 10000, INT32_MAX)) { Work(); }
//     Spy::SpyRef tree = Spy::Stop();          // NIL when it was not running
//     if (tree != nullptr) Spy::WriteTree(out, tree);
#pragma once

#include <cstdint>

#include "BasicTime.h"
#include "IO.h"
#include "Morva.h"

namespace Spy {

// A tree record: its children (the root of a splay tree of nodes keyed by
// unsigned address), key and inclusive count; left and right link it among
// its siblings.  The key is a code address, or for the level below the root
// the sampled thread's process value plus 3.
struct NodeRep {
  NodeRep *left;
  NodeRep *right;
  NodeRep *children;
  uintptr_t key;
  uint64_t count;
};

constexpr INT kStackSlots = 1024;
// Node counts from this on are refused: the area would reach 2^28 bytes.
constexpr INT kNodeLimit = 11184809;

// One sampling area, in untraced memory (samples write it from the signal
// handler); its nodes follow it.
struct SpyRep {
  uint64_t missed;        // both areas busy when a sample came
  uint64_t skipped;       // no free tree node
  uint64_t skippedUnits;
  BasicTime::GMT start;
  BasicTime::GMT stop;    // INT32_MAX until stopped
  INT kind;               // allocation watching: 0 none, 1 allocations, 2 words allocated
  INT depth;              // frame limit, INT32_MAX for none
  NodeRep *root;
  INT used;
  INT available;          // the node count minus one
  INT next;               // next free node
  uintptr_t stack[kStackSlots];
  INT nodeCount;          // the requested count plus one
  static constexpr const char *kTypeString = "Spy.SpyRep";
};
using SpyRef = SpyRep *;
inline NodeRep *Nodes(SpyRef s) { return reinterpret_cast<NodeRep *>(s + 1); }

// Start refuses a node count of kNodeLimit or more, and reports a profiling
// timer the host would not start, with this error.
struct CannotStartArgs {
  ROPE msg;
};
inline ZM::ErrorOf<CannotStartArgs> CannotStart{"Spy.CannotStart"};

// FALSE when the spy is running already.  kind: 0, 1 allocations, 2 words
// allocated; nodes: tree nodes per area; depth: the hottest frames kept.
BOOL Start(BOOL watchTime, INT kind, BOOL watchSignals, INT nodes, INT depth);
// Samples the caller's stack, leaving out the skip innermost return addresses.
void SampleMyStack(INT skip, INT units);
// The merged measurement, NIL when not running.
SpyRef Stop();
// The statistics (";" lines) and the tree, as a spy log.
void WriteTree(IO::STREAM out, SpyRef spy);

// For tests: samples a frame chain starting at frame pointer fp (on the
// current thread's stack) with pc as the interrupted program counter.
void SampleFramesForTest(uintptr_t fp, uintptr_t pc, INT units);

}  // namespace Spy

extern "C" void ZM_install_SpyPackage();
extern "C" void ZM_run_SpyPackage();
