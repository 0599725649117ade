// File ropes over byte sources: the buffer cache, the list of live file
// ropes with its activation limit, and their finalization.

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Commander.h"
#include "Finalize.h"
#include "FinalizeOps.h"
#include "PosixSysCalls.h"
#include "RopeFile.h"
#include "VM.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace RopeFile {

namespace {

// Also the alignment of buffers within a source, so a position belongs to exactly one possible
// buffer range.
constexpr INT kBufferBytes = 8192;
// Serves twice: as the largest source that is always copied, and as the longest single text within
// a flat copy.
constexpr INT kFlatLimit = 32756;

// A buffer is either on the free list or held by one caller, who took it off and must release it.
// While it has an owner, data holds that source's bytes from start up to, but not including, end.
struct Buffer {
  ByteSequenceObject owner;  // NIL: holds nobody's bytes
  INT start, end;            // start is a multiple of 8192
  char *data;                // 8192 bytes in pages of the page allocator
  VM::Interval pages;
  Buffer *next;
  static constexpr const char *kTypeString = "RopeFile.Buffer";
};

// The list refers to its rope through the finalization handle, so a node can outlast the usable
// life of its rope and has to be read through LiveRope.
struct RopeNode {
  Finalize::Handle handle;  // of a file rope
  RopeNode *next;
  static constexpr const char *kTypeString = "RopeFile.RopeNode";
};

// The sources' move, equal and deactivate procedures are called without this monitor held;
// LimitActive does call describe under it.
ZM::MonitorLock lock;  // the module monitor: the two lists
RopeNode ropeList{};   // sentinel; most recently used first
Buffer freeList{};     // sentinel; most recently released first
INT activationLimit = 1, bufferLimit = 1;
FinalizeOps::CallQueue callQueue;

void RaiseBadMove() {
  ZM::Raise(Error, ErrorArgs{Atom::MakeAtom(Rope::FromCString("BadMove")),
                             Rope::FromCString("RopeFileImpl: Failed to get expected amount of data")});
}

CHAR Fetch(void *data, INT index);
BOOL Map(void *data, INT start, INT len, Rope::ActionType action);
INT Move(Rope::UnsafeBlock block, void *data, INT start);

// The rope of a list node while it is alive, else NIL.
ROPE LiveRope(RopeNode *n) {
  if (Finalize::GetFinalizationState(n->handle) != Finalize::kEnabled) return nullptr;
  return static_cast<ROPE>(Finalize::HandleToObject(n->handle));
}
// A file rope is recognized by its fetch procedure being this module's Fetch. Other object ropes,
// flat ropes and NIL answer NIL, so the result of LiveRope can be passed in unchecked.
ByteSequenceObject SourceOf(ROPE r) {
  if (r == nullptr || !Rope::IsNode(r) || Rope::KindOf(r) != Rope::NodeKind::object) return nullptr;
  auto *o = reinterpret_cast<Rope::ObjectNode *>(r);
  if (o->fetch != &Fetch) return nullptr;
  return static_cast<ByteSequenceObject>(o->base);
}

bool IsActive(ByteSequenceObject obj) { return obj->describe(obj).active; }

// --- buffers ----------------------------------------------------------------------

Buffer *FindBuffer(ByteSequenceObject obj, INT pos, bool onlyExisting) {
  ZM::MonitorGuard g(lock);
  Buffer *unowned = nullptr, *unownedPrev = nullptr, *last = nullptr, *lastPrev = nullptr;
  INT n = 0;
  // A buffer already holding pos wins at once. Otherwise the scan remembers the last unowned
  // buffer and the last buffer of all, which is the least recently released one.
  for (Buffer *prev = &freeList, *b = freeList.next; b != nullptr; prev = b, b = b->next) {
    if (b->owner == obj && b->start <= pos && pos < b->end) {
      prev->next = b->next;
      b->next = nullptr;
      return b;
    }
    if (b->owner == nullptr) {
      unowned = b;
      unownedPrev = prev;
    }
    last = b;
    lastPrev = prev;
    n++;
  }
  // Move uses this to profit from cached bytes without claiming a buffer it would have to fill.
  if (onlyExisting) return nullptr;
  Buffer *take = nullptr, *prev = nullptr;
  if (unowned != nullptr) {
    take = unowned;
    prev = unownedPrev;
  } else if (n >= bufferLimit && last != nullptr) {
    take = last;
    prev = lastPrev;
  }
  if (take == nullptr) return nullptr;
  prev->next = take->next;
  take->next = nullptr;
  return take;
}

Buffer *NewBuffer() {
  auto *b = ZM::New<Buffer>();
  INT perPage = VM::BytesPerPage();
  // Rounds up to whole pages: with 4096-byte pages this asks for 2, with 16384-byte pages for 1.
  b->pages = VM::SimpleAllocate((kBufferBytes + perPage - 1) / perPage);
  b->data = static_cast<char *>(VM::AddressOf(b->pages.page));
  FinalizeOps::EnableFinalization(b, callQueue);
  return b;
}

// Moves the source's rope to the front of the list, which is what makes LimitActive spare it. The
// unlinking comes first, so a node that already leads the list is simply put back.
void Touch(ByteSequenceObject obj) {
  ZM::MonitorGuard g(lock);
  for (RopeNode *prev = &ropeList, *n = ropeList.next; n != nullptr; prev = n, n = n->next) {
    if (SourceOf(LiveRope(n)) == obj) {
      prev->next = n->next;
      n->next = ropeList.next;
      ropeList.next = n;
      return;
    }
  }
}

// Answers a buffer holding pos, off the free list and owned by obj; the caller must hand it to
// ReleaseBuffer. It is filled from the source unless FindBuffer already found the bytes.
Buffer *ObtainBuffer(ByteSequenceObject obj, INT pos) {
  Buffer *b = FindBuffer(obj, pos, false);
  if (b == nullptr) b = NewBuffer();
  if (b->owner == obj && b->start <= pos && pos < b->end) return b;
  // Asked before the move, because reading may activate the source; afterwards the change could no
  // longer be seen.
  bool wasActive = IsActive(obj);
  b->owner = obj;
  // For pos 32800 in a source of 33000 bytes, start is 32768 and end is cut to 33000, so 232 bytes
  // are wanted.
  b->start = pos - pos % kBufferBytes;
  b->end = b->start + kBufferBytes < obj->length ? b->start + kBufferBytes : obj->length;
  INT want = b->end - b->start;
  INT got = obj->move(obj, Rope::UnsafeBlock{b->data, 0, want}, b->start);
  if (got != want) {
    b->owner = nullptr;  // the bytes are not the source's; the buffer is dropped
    RaiseBadMove();
  }
  // Touch has to precede LimitActive: the source just read is then first in the list and is not
  // the one deactivated.
  Touch(obj);
  if (!wasActive) LimitActive(activationLimit);
  return b;
}

void ReleaseBuffer(ByteSequenceObject obj, Buffer *b) {
  ZM::MonitorGuard g(lock);
  // A buffer still linked to a successor, or owned by another source, was not properly obtained
  // for obj; linking it would damage the list.
  if (b->next != nullptr || b->owner != obj) ZM_RaiseUnnamedError();
  b->next = freeList.next;
  freeList.next = b;
}

void KillBuffers(ByteSequenceObject obj) {
  ZM::MonitorGuard g(lock);
  // Clearing the owner is enough: the buffer stays on the list, can no longer match a source, and
  // is preferred for reuse by FindBuffer.
  for (Buffer *b = freeList.next; b != nullptr; b = b->next)
    if (b->owner == obj) b->owner = nullptr;
}

// --- the rope's procedures --------------------------------------------------------

CHAR Fetch(void *data, INT index) {
  auto obj = static_cast<ByteSequenceObject>(data);
  Buffer *b = ObtainBuffer(obj, index);
  CHAR c = b->data[index - b->start];
  ReleaseBuffer(obj, b);
  return c;
}

BOOL Map(void *data, INT start, INT len, Rope::ActionType action) {
  auto obj = static_cast<ByteSequenceObject>(data);
  INT end = start + len;
  INT i = start;
  while (i < end) {
    Buffer *b = ObtainBuffer(obj, i);
    // Runs at the end of each pass, and also when the action stops the map early or raises, so the
    // buffer gets back to the list.
    ZM::Cleanup release([&] { ReleaseBuffer(obj, b); });
    // Mapping 500 characters from 8000 takes 192 from the first buffer, up to 8192, and 308 from
    // the second.
    INT stopAt = b->end < end ? b->end : end;
    for (; i < stopAt; i++)
      if (action(b->data[i - b->start])) return true;
  }
  return false;
}

INT Move(Rope::UnsafeBlock block, void *data, INT start) {
  auto obj = static_cast<ByteSequenceObject>(data);
  INT count = block.count;
  if (count > obj->length - start) count = obj->length - start;
  if (count <= 0) return 0;
  INT done = 0;
  // Large requests bypass the cache. For 20000 bytes from 10000 with the range 8192 to 16384
  // buffered, 6384 bytes are copied from the buffer and the other 13616 are read straight into the
  // caller's block.
  if (count >= kBufferBytes) {
    bool wasActive = IsActive(obj);
    if (Buffer *b = FindBuffer(obj, start, true)) {
      INT n = b->end - start < count ? b->end - start : count;
      std::memcpy(block.base + block.startIndex, b->data + (start - b->start), (size_t)n);
      done = n;
      ReleaseBuffer(obj, b);
    }
    if (done < count) {
      INT got = obj->move(obj, Rope::UnsafeBlock{block.base, block.startIndex + done, count - done},
                          start + done);
      // A short answer is not an error yet: the loop below fetches the rest through buffers, where
      // ObtainBuffer raises if bytes are still missing.
      if (got > 0) done += got < count - done ? got : count - done;
    }
    Touch(obj);
    if (!wasActive) LimitActive(activationLimit);
  }
  while (done < count) {
    INT pos = start + done;
    Buffer *b = ObtainBuffer(obj, pos);
    INT n = b->end - pos < count - done ? b->end - pos : count - done;
    std::memcpy(block.base + block.startIndex + done, b->data + (pos - b->start), (size_t)n);
    done += n;
    ReleaseBuffer(obj, b);
  }
  return done;
}

// A flat copy of len bytes from start, split in halves above the flat limit.
ROPE FlattenCopy(ByteSequenceObject obj, INT start, INT len) {
  if (len > kFlatLimit) {
    // Taking off the remainder makes the first half a multiple of 8. A length of 32760 gives 32752
    // / 2 = 16376, leaving 16384 for the second part.
    INT c = (len - len % 16) / 2;
    return Rope::Concat(FlattenCopy(obj, start, c), FlattenCopy(obj, start + c, len - c));
  }
  if (len <= 0) return nullptr;
  Rope::TEXT *t = Rope::NewText(len);
  // A short answer would leave the text's stale bytes in the rope.
  if (obj->move(obj, Rope::UnsafeBlock{t->text, 0, len}, start) != len) RaiseBadMove();
  return Rope::AsRope(t);
}

// Serves the three kinds of object put on the call queue: buffers give back their pages, sources
// are deactivated for good, and file ropes are taken off the list.
void Finalizer(Finalize::Handle handle, REF object) {
  if (ZM::IsType<Buffer>(object)) {
    auto *b = static_cast<Buffer *>(object);
    b->data = nullptr;
    VM::Free(b->pages);
    return;
  }
  if (ZM::IsType<ByteSequenceObjectRep>(object)) {
    auto obj = static_cast<ByteSequenceObject>(object);
    obj->deactivate(obj, true);
    return;
  }
  // A file rope: it leaves the list, and its source's buffers are forgotten.
  auto r = static_cast<ROPE>(object);
  {
    ZM::MonitorGuard g(lock);
    for (RopeNode *prev = &ropeList, *n = ropeList.next; n != nullptr; prev = n, n = n->next) {
      if (n->handle == handle) {
        prev->next = n->next;
        break;
      }
    }
  }
  if (ByteSequenceObject src = SourceOf(r)) {
    // KillBuffers takes the monitor itself, so it is called after the block above has released it.
    KillBuffers(src);
    // Not final, because the source has its own finalization, which makes the final call.
    src->deactivate(src, false);
  }
}

// Walks down to the object leaves of the rope. Leaves that are not file ropes have no source and
// are passed over.
void DeactivateTree(ROPE r) {
  if (r == nullptr || !Rope::IsNode(r)) return;
  switch (Rope::KindOf(r)) {
    case Rope::NodeKind::substr:
      DeactivateTree(reinterpret_cast<Rope::SubstrNode *>(r)->base);
      break;
    case Rope::NodeKind::concat:
      DeactivateTree(reinterpret_cast<Rope::ConcatNode *>(r)->base);
      DeactivateTree(reinterpret_cast<Rope::ConcatNode *>(r)->rest);
      break;
    case Rope::NodeKind::replace:
      DeactivateTree(reinterpret_cast<Rope::ReplaceNode *>(r)->base);
      DeactivateTree(reinterpret_cast<Rope::ReplaceNode *>(r)->replace);
      break;
    case Rope::NodeKind::object:
      if (ByteSequenceObject src = SourceOf(r)) src->deactivate(src, false);
      break;
  }
}

}  // namespace

ByteSequenceObject CreateByteSequenceObject(INT length, REF data, EqualProc equal,
                                            DeactivateProc deactivate, DescribeProc describe,
                                            MoveProc move) {
  for (ZM_ProcDescriptor *d : {equal.Descriptor(), deactivate.Descriptor(), describe.Descriptor(),
                               move.Descriptor()})
    ZM_CheckProc(d);
  auto obj = ZM::New<ByteSequenceObjectRep>();
  obj->length = length;
  obj->data = data;
  obj->equal = equal;
  obj->deactivate = deactivate;
  obj->describe = describe;
  obj->move = move;
  FinalizeOps::EnableFinalization(obj, callQueue);
  return obj;
}

ROPE FromByteSequenceObject(ByteSequenceObject obj, BOOL flatten) {
  if (flatten || obj->length <= kFlatLimit) {
    ROPE r = FlattenCopy(obj, 0, obj->length);
    // The characters now live in flat texts, so the source's outside resources are no longer
    // needed for this rope.
    obj->deactivate(obj, false);
    return r;
  }
  // Candidates are taken under the module monitor, most recently used
  // first; the source's equal procedure runs outside it.
  struct Candidate {
    ROPE rope;
    Candidate *next;
  };
  Candidate *first = nullptr, **tail = &first;
  {
    ZM::MonitorGuard g(lock);
    for (RopeNode *n = ropeList.next; n != nullptr; n = n->next) {
      ROPE r = LiveRope(n);
      ByteSequenceObject src = SourceOf(r);
      // The cheap tests come first: a rope of another size, or whose source has a different equal
      // procedure, cannot match and is never handed to equal.
      if (src == nullptr || Rope::Size(r) != obj->length || !(src->equal == obj->equal)) continue;
      auto *c = ZM::New<Candidate>();
      c->rope = r;
      *tail = c;
      tail = &c->next;
    }
  }
  for (Candidate *c = first; c != nullptr; c = c->next)
    if (obj->equal(obj, SourceOf(c->rope))) return c->rope;
  ROPE r = Rope::MakeRope(obj, obj->length, &Fetch, &Map, &Move);
  auto *node = ZM::New<RopeNode>();
  // The handle is set before the node is linked, since LiveRope reads it for nodes in the list.
  node->handle = FinalizeOps::EnableFinalization(r, callQueue);
  ZM::MonitorGuard g(lock);
  node->next = ropeList.next;
  ropeList.next = node;
  return r;
}

ROPE FromStream(IO::STREAM stream, INT start, INT len, BOOL flatten) {
  ROPE r = FromByteSequenceObject(ByteSequenceObjectFromStream(stream), flatten);
  INT size = Rope::Size(r);
  // The whole rope is answered as it is when nothing is cut off, which the default arguments
  // ensure.
  if (start == 0 && len >= size) return r;
  return Rope::Substr(r, start, len);
}

void Deactivate(ROPE rope) { DeactivateTree(rope); }

void LimitActive(INT n) {
  // The sources to deactivate are collected under the monitor and
  // deactivated outside it.
  struct Cell {
    ByteSequenceObject obj;
    Cell *next;
  };
  Cell *victims = nullptr;
  {
    ZM::MonitorGuard g(lock);
    INT kept = 0;
    for (RopeNode *node = ropeList.next; node != nullptr; node = node->next) {
      ByteSequenceObject src = SourceOf(LiveRope(node));
      // Inactive sources do not use up the allowance. With n = 2 and sources A active, B inactive,
      // C and D active, A and C are kept and D is deactivated.
      if (src == nullptr || !IsActive(src)) continue;
      if (kept < n) {
        kept++;
        continue;
      }
      auto *c = ZM::New<Cell>();
      c->obj = src;
      c->next = victims;
      victims = c;
    }
  }
  // A request the source may decline: stream sources stay open until the final call.
  for (Cell *c = victims; c != nullptr; c = c->next) c->obj->deactivate(c->obj, false);
}

ROPE ListRopeFiles() {
  ROPE out = nullptr;
  RopeNode *n;
  {
    ZM::MonitorGuard g(lock);
    n = ropeList.next;
  }
  for (; n != nullptr; n = n->next) {
    ByteSequenceObject src = SourceOf(LiveRope(n));
    if (src == nullptr) continue;
    Description d = src->describe(src);
    char len[16];
    // Right-aligned to at least 9 places, so 40000 gets four leading spaces.
    std::snprintf(len, sizeof len, "%9d", src->length);
    out = Rope::Cat(out, d.name, Rope::FromCString("\n "), Rope::FromCString(d.active ? "O" : "X"));
    out = Rope::Cat(out, Rope::FromCString(" "), Rope::FromCString(len), Rope::FromCString("  "));
    out = Rope::Cat(out, d.info, Rope::FromCString("\n"));
  }
  return out;
}

}  // namespace RopeFile

namespace RopeFilePrivate {
INT ActivationLimit() { return RopeFile::activationLimit; }
INT BufferLimit() { return RopeFile::bufferLimit; }
INT FreeBuffers() {
  ZM::MonitorGuard g(RopeFile::lock);
  INT n = 0;
  for (auto *b = RopeFile::freeList.next; b != nullptr; b = b->next) n++;
  return n;
}
}  // namespace RopeFilePrivate

namespace {
Commander::CommandResult RopeFilesCommand(Commander::CommanderHandle cmd) {
  IO::PutRope(cmd->out, RopeFile::ListRopeFiles());
  return {};
}
}  // namespace

void ZM_install_RopeFileImpl() {
  ZM::DeclareProgram("RopeFileImpl", {"RopeFile", "RopeFilePrivate"});
}

namespace {
// The module's start work, once (its run step, or a test's second run).
void StartModule() {
  using namespace RopeFile;
  INT open = PosixSysCalls::SysConf(_SC_OPEN_MAX);
  // A quarter of the descriptor limit: 1024 gives 256 and 8 gives 2, while 7 or less, including a
  // negative answer, gives 1.
  activationLimit = bufferLimit = open > 7 ? open / 4 : 1;
  // Must exist before a source, buffer or file rope is made, since each of them is registered with
  // this queue.
  callQueue = FinalizeOps::CreateCallQueue(&Finalizer, 3);
  Commander::Register(Rope::FromCString("RopeFiles"), ZM::ProcOf<&RopeFilesCommand>(),
                      Rope::FromCString("Lists the files currently in use as RopeFiles"), nullptr,
                      true);
}
ZM::LazyStart moduleStart{&StartModule};
}  // namespace

void ZM_run_RopeFileImpl() { moduleStart.Ensure(); }
