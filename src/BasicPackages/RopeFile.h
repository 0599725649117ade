// File ropes: ropes whose characters stay in a byte source (a file or a
// stream) until they are read, through a cache of 8192-byte buffers.  Only
// the sources of the most recently used ropes are kept active (for a file:
// its descriptor open); sources, buffers and ropes are released by
// finalization.  Small sources are copied into flat texts.
#pragma once

#include "IO.h"
#include "Morva.h"
#include "Rope.h"
#include "ZMInterfaces.h"
#include "ZMMonitor.h"

namespace RopeFile {

struct ByteSequenceObjectRep;
using ByteSequenceObject = ByteSequenceObjectRep *;

struct Description {
  ROPE name;
  ROPE info;
  BOOL active;  // whether outside resources are held
};

// Whether two sources denote the same bytes.
using EqualProc = ZM::Proc<BOOL(ByteSequenceObject a, ByteSequenceObject b)>;
// Releases outside resources; final only when the object itself is finalized.
using DeactivateProc = ZM::Proc<INT(ByteSequenceObject obj, BOOL final)>;
using DescribeProc = ZM::Proc<Description(ByteSequenceObject obj)>;
// Copies bytes from position start into the block; answers how many.
using MoveProc = ZM::Proc<INT(ByteSequenceObject obj, Rope::UnsafeBlock block, INT start)>;

struct ByteSequenceObjectRep {
  ZM::MonitorLock lock;  // for the source's own procedures
  INT length;
  REF data;  // the source's own state
  EqualProc equal;
  DeactivateProc deactivate;
  DescribeProc describe;
  MoveProc move;
  static constexpr const char *kTypeString = "RopeFile.ByteSequenceObjectRep";
};

struct ErrorArgs {
  Atom::ATOM code;
  ROPE explanation;
};
// [BadMove, "RopeFileImpl: Failed to get expected amount of data"] when a
// source answers fewer bytes than asked for.
inline ZM::ErrorOf<ErrorArgs> Error{"RopeFile.Error"};

// Each procedure must not be nested (SafeStorage.UnsafeProcedure).
ByteSequenceObject CreateByteSequenceObject(INT length, REF data, EqualProc equal,
                                            DeactivateProc deactivate, DescribeProc describe,
                                            MoveProc move);
// A flat copy when flatten or when the source is small (at most 32756
// bytes); else an existing file rope over an equal source, or a new one.
ROPE FromByteSequenceObject(ByteSequenceObject obj, BOOL flatten);
ROPE FromStream(IO::STREAM stream, INT start = 0, INT len = Rope::MaxLen, BOOL flatten = false);
ByteSequenceObject ByteSequenceObjectFromStream(IO::STREAM stream);
// Deactivates the sources of the file ropes inside rope.
void Deactivate(ROPE rope);
// Keeps at most n sources active, the most recently used ones.
void LimitActive(INT n);

// The listing of the "RopeFiles" command: per source of a live file rope,
// its name, "O" (active) or "X", its length and its info.
ROPE ListRopeFiles();

}  // namespace RopeFile

namespace RopeFilePrivate {
// The activation limit and the buffer limit.
INT ActivationLimit();
INT BufferLimit();
INT FreeBuffers();
}  // namespace RopeFilePrivate

void ZM_install_RopeFileImpl();
void ZM_run_RopeFileImpl();
void ZM_install_RopeFileStreamImpl();
void ZM_run_RopeFileStreamImpl();
