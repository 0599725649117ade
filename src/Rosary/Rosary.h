// Rosaries (interface Rosary): immutable sequences of REF ANY items built the
// way ropes are built from characters, as balanced trees of runs (one item
// repeated), concatenations and client objects.  Long runs of one item cost
// one node, so a sequence of two thousand million items that holds a few
// values in long stretches stays small.
//
//     ROSARY r = Rosary::FromItem(nil, 1000);                 // 1000 NILs
//     r = Rosary::CatSegments({r, 0, 10}, {Rosary::FromItem(x, 5), 0, 5}, {r, 15, 2147483647});
//     REF v = Rosary::Fetch(r, 12);                           // x
//
// Indexes past the end raise the runtime's bounds fault (Fetch checks only
// the upper bound: a negative index answers for the first run); a malformed
// node or an object answering with the wrong length raises Rosary::Error.
#pragma once

#include "List.h"
#include "Morva.h"
#include "Rope.h"

namespace Rosary {

struct RosaryRep;
using ROSARY = RosaryRep *;  // NIL is the empty rosary

enum class Kind : INT { run = 0, concat = 1, object = 2 };

// A range of a rosary; clipped before use to what the base holds.
struct Segment {
  ROSARY base = nullptr;
  INT start = 0;
  INT size = 2147483647;
};

struct RunInfo {
  REF item;
  INT runStart, runEnd;  // [runStart, runEnd)
};
// Answers TRUE to stop.
using ActionProc = Rope::ProcRef<BOOL(REF item)>;
using RunActionProc = Rope::ProcRef<BOOL(REF item, INT repeat)>;
// The three procedures of an object node (positions relative to the node).
using FetchContainingRunProc = RunInfo (*)(ROSARY node, INT index);
using MapRunsProc = BOOL (*)(Segment segment, RunActionProc action);
using SubstrProc = ROSARY (*)(ROSARY node, INT start, INT length);

struct RosaryRep {
  INT size;    // 0..2147483647
  INT height;  // 1 for runs and objects, 1 + the larger child's for concatenations
  Kind kind;
  REF item;           // run
  ROSARY base, rest;  // concatenation
  REF data;           // object
  FetchContainingRunProc fetchContainingRun;
  MapRunsProc mapRuns;
  SubstrProc substr;
  static constexpr const char *kTypeString = "Rosary.RosaryRep";
};

constexpr INT kBufferSize = 32;
struct BufferRep {
  INT count;
  REF items[kBufferSize];
  static constexpr const char *kTypeString = "Rosary.BufferRep";
};
using Buffer = BufferRep *;

struct FetchRunResult {
  REF item;
  INT repeat;  // positions from the index to the end of its run
};

inline ZM::Error Error{"Rosary.Error"};

constexpr INT kMaxHeight = 48;

INT Size(ROSARY r);
REF Fetch(ROSARY r, INT index);
ROSARY FromItem(REF item, INT repeat = 1);
ROSARY Substr(ROSARY r, INT start = 0, INT length = 2147483647);
ROSARY Concat(ROSARY r1, ROSARY r2);
ROSARY Cat(ROSARY r1 = nullptr, ROSARY r2 = nullptr, ROSARY r3 = nullptr, ROSARY r4 = nullptr,
           ROSARY r5 = nullptr);
ROSARY CatSegments(Segment s1 = {}, Segment s2 = {}, Segment s3 = {});
ROSARY FromProc(INT size, Rope::ProcRef<REF()> proc);
// generator calls its argument once per run, in order.
ROSARY FromRuns(Rope::ProcRef<void(Rope::ProcRef<void(REF item, INT repeat)> q)> generator);
BOOL Map(Segment segment, ActionProc action);
BOOL MapRuns(Segment segment, RunActionProc action);
FetchRunResult FetchRun(ROSARY r, INT index);
RunInfo FetchContainingRun(ROSARY r, INT index);
Buffer FetchBuffer(ROSARY r, INT index, INT maxCount);
ROSARY FromList(List::LIST list);
List::LIST ToList(ROSARY r);
// NIL mapRuns or substr take the defaults (through fetchContainingRun).
ROSARY FromObject(INT size, REF data, FetchContainingRunProc fetchContainingRun, MapRunsProc mapRuns = nullptr,
                  SubstrProc substr = nullptr);

// The smallest size a balanced tree of that height has (0 for height 0).
INT MinSizeForHeight(INT height);

}  // namespace Rosary

extern "C" void ZM_install_RosaryImpl();
extern "C" void ZM_run_RosaryImpl();
