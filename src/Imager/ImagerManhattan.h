// Manhattan polygons: areas of device space made of pixel-aligned boxes, kept
// as a list of SFBoxes in canonical order (bands in increasing s, boxes of a
// band in increasing f, nothing empty or overlapping), so that set operations
// merge two sorted streams of runs.  List nodes are recycled through the
// module's free list; operations named Destructive, and Destroy, take over
// the nodes of their first argument.
#pragma once

#include "Morva.h"
#include "Rope.h"
#include "SF.h"

namespace ImagerManhattan {

struct PolygonRep {
  SFBox box;
  PolygonRep *link;
  static constexpr const char *kTypeString = "ImagerManhattan.PolygonRep";
};
// NIL is the empty polygon.
using ManhattanPolygon = PolygonRep *;
using Polygon = ManhattanPolygon;

inline ZM::Error NotCanonical{"ImagerManhattan.NotCanonical"};

using BoxAction = Rope::ProcRef<void(SFBox box)>;
using BoxGenerator = Rope::ProcRef<void(BoxAction boxAction)>;
// run(s, fMin, fLength): one scan line of a box; repeat(count): the row of
// runs just given for the last line occurs again on the next count lines.
using RunProc = Rope::ProcRef<void(INT s, INT fMin, INT fLength)>;
using RepeatProc = Rope::ProcRef<void(INT count)>;
using RunProducer = Rope::ProcRef<void(RunProc run, RepeatProc repeat)>;

Polygon Validate(Polygon polygon);
// Runs in increasing s and, on one line, increasing f.
Polygon CreateFromRuns(RunProducer producer);
Polygon CreateFromBox(SFBox box);
// Boxes in any order, overlapping allowed.
Polygon CreateFromBoxes(BoxGenerator boxes);
void Destroy(Polygon polygon);
Polygon Copy(Polygon polygon);
Polygon Union(Polygon a, Polygon b);
Polygon Intersection(Polygon a, Polygon b);
Polygon Difference(Polygon a, Polygon b);
void Shift(Polygon polygon, SFVec delta);
// A list of boxes in any order becomes canonical; its nodes are taken over.
Polygon Canonicalize(Polygon boxes);
SFBox BoundingBox(Polygon polygon);
INT CountBoxes(Polygon polygon);
// The scan lines of every box; the blank lines between bands are not counted
// (a runs mask's count is ImagerMaskCache::CountRuns).
INT CountRuns(Polygon polygon);
// Every box, or with runs every scan line of every box in scan order.
void Map(Polygon polygon, BoxAction boxAction, BOOL runs);
void Clip(Polygon polygon, SFBox box, BoxAction boxAction, BOOL runs);
BOOL Equal(Polygon a, Polygon b);
// 0: the mask lies inside the clipper; 1: partly; 2: not at all.
INT IsVisible(Polygon mask, Polygon clipper);
void ClipBoxToMask(SFBox box, Polygon mask, BoxAction boxAction);
Polygon DestructiveUnion(Polygon a, Polygon b);
Polygon DestructiveIntersection(Polygon a, Polygon b);
Polygon DestructiveClip(Polygon a, SFBox box);
Polygon DestructiveDifference(Polygon a, Polygon b);

// For tests: the number of nodes on the free list.
INT FreeNodes();

}  // namespace ImagerManhattan

void ZM_install_ImagerManhattanImpl();
void ZM_run_ImagerManhattanImpl();
