// The scan converter: a path in device space (s the scan line, f along it;
// a VEC is (s, f)) becomes the set of pixels whose centres it covers.  Each
// segment is clipped to the clip box, curves are flattened, and each straight
// piece that crosses a scan line centre becomes an edge with a 16.16 crossing
// and slope (64-bit, so that clip boxes up to 2^23 pixels keep their
// half-pixel precision).  Read-outs finish the path first; a path may take
// segments again afterwards.  Edge records and paths are recycled.
//
//     DevicePath p = ImagerScanConverter::CreatePath(path, m, clip);
//     ImagerScanConverter::ConvertToBoxes(p, false, clip, [&](SFBox b) { ... });
//     ImagerScanConverter::Destroy(p);
#pragma once

#include "ImagerManhattan.h"
#include "ImagerPath.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "SF.h"
#include "Vector2.h"

namespace ImagerScanConverter {

// Clip boxes are clamped to [-kClipLimit, kClipLimit] both ways: no pixel
// past kClipLimit on either axis is ever inside a path.
constexpr INT kClipLimit = 1 << 23;

struct EdgeRep {
  INT sStart;       // first scan line crossed
  INT count;        // scan lines crossed, at least 1
  int64_t f;        // 16.16 crossing at the centre of line sStart, plus one half
  int64_t df;       // 16.16 change of f per scan line
  // +-32768 for path segments, +-1 for fat-mode outlines; 64-bit, as a
  // line's sum of them passes 2^31 beyond 65535 edges of one direction.
  int64_t weight;
  EdgeRep *link;
  static constexpr const char *kTypeString = "ImagerScanConverter.EdgeRep";
};

struct DevicePathRep {
  SFBox clip;                        // clamped
  REAL sMin, fMin, sMax, fMax;       // the clip box as REALs
  SFBox bounds;                      // of the edges made so far
  INT state;                         // 1 none open, 2 open, 3 finished, 4 finished monotone
  INT trajectories;
  VEC first, cur;                    // (s, f)
  CARD outcode;                      // of cur
  INT crossings;
  EdgeRep *up, *down, *free;
  INT mode;                          // 0 normal, else fat
  REAL tolerance;
  INT budget;
  INT allocatedSinceTrim;
  INT edges;      // records on the up and down lists
  INT ups;        // of them on the up list
  int64_t balance;  // lines crossed by the up edges less those crossed by the down edges
  INT freeCount;  // records on the free list
  // Collected, traced arrays of capacity arrayCapacity: made holds the records
  // on the lists in the order they were made; sorted, after Finish, the up
  // list then the down list in list order (valid while sortedCount == edges).
  EdgeRep **made, **sorted;
  INT arrayCapacity;
  INT sortedCount;
  // Edge records come from pointer-free chunks of 400, held by this traced
  // table; chunkLeft records of the last chunk are not yet handed out.
  EdgeRep **chunks;
  INT chunkCount, chunkCapacity, chunkLeft;
  static constexpr const char *kTypeString = "ImagerScanConverter.DevicePathRep";
};
using DevicePath = DevicePathRep *;

using BoxAction = ImagerManhattan::BoxAction;
using BoxGenerator = ImagerManhattan::BoxGenerator;
using EdgeAction =
    Rope::ProcRef<void(BOOL down, INT sStart, INT count, int64_t f, int64_t df)>;
using ObjectProc = Rope::ProcRef<void(SFBox bounds, BoxGenerator boxes)>;

DevicePath Create();
void Destroy(DevicePath path);
void SetTolerance(DevicePath path, REAL tolerance);
// SetBounds, then the path through m (arcs arrive as conics).
void SetPath(DevicePath path, ImagerPath::PathProc pathProc,
             ImagerTransformation::Transformation m, SFBox clip);
DevicePath CreatePath(ImagerPath::PathProc pathProc, ImagerTransformation::Transformation m,
                      SFBox clip);
// Empties the path and sets its clip box.
void SetBounds(DevicePath path, SFBox clip);
// A coordinate that is not a finite number raises Imager.Error code 9.
void MoveTo(DevicePath path, VEC p);
void LineTo(DevicePath path, VEC p);
void ParTo(DevicePath path, VEC p1, VEC p2);
void CurveTo(DevicePath path, VEC p1, VEC p2, VEC p3);
void ConicTo(DevicePath path, VEC p1, VEC p2, REAL r);
SFBox BoundingBox(DevicePath path, SFBox clip);
INT NumberOfBoxes(DevicePath path);
// Boxes band by band in increasing s, in increasing f within a band.
void ConvertToBoxes(DevicePath path, BOOL oddWrap, SFBox clip, BoxAction action);
ImagerManhattan::Polygon ConvertToManhattanPolygon(DevicePath path, BOOL oddWrap, SFBox clip);
BOOL Monotone(DevicePath path);
void GenerateEdges(DevicePath path, EdgeAction action);
// Every trajectory of the path as an object of its own.
void ObjectsFromPath(ImagerPath::PathProc pathProc, SFBox clip, ObjectProc objectProc,
                     DevicePath path);
// The path through m with curves flattened into lines.
void PathToLines(ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                 ImagerPath::PathProc pathProc, ImagerTransformation::Transformation m,
                 REAL tolerance);

struct Counters {
  INT budgetExhausted;
  INT edgesDropped;
  INT edgesAllocated;  // since the last trim
};
Counters GetCounters();

}  // namespace ImagerScanConverter

namespace ImagerScanConverterExtras {
// 0 normal, any other value fat (the one-pixel neighbourhood of every segment).
void SetScanConversionMode(ImagerScanConverter::DevicePath path, INT mode);
}  // namespace ImagerScanConverterExtras

void ZM_install_ImagerScanConverterImpl();
void ZM_run_ImagerScanConverterImpl();
