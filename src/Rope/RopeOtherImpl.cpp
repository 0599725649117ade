// REF TEXT operations, the scratch-text pools and the rope hash.
#include <cstring>
#include <new>

#include "Checksum.h"
#include "RefTextExtras.h"
#include "RopeHash.h"
#include "RopeImplPrivate.h"
#include "RopePackage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {
// Declared ahead because ObtainScratch needs it before the definition.
extern ZM::LazyStart moduleStart;  // the module's start, at the end of this file
}  // namespace

namespace RefText {

using namespace RopeImplPrivate;

namespace {
constexpr INT kMaxText = 32767;
}  // namespace

// Rounds up to a multiple of 4, so 5 gives 8; above 32764 the capacity is 32767. The pool sizes
// are multiples of 4 and come out unchanged, which ReleaseScratch relies on when it matches
// maxLength.
REFTEXT New(INT nChars) {
  if (nChars < 0) ZM_RaiseBoundsFault();
  INT capacity = nChars > kMaxText - 3 ? kMaxText : (nChars + 3) & ~3;
  return NewRefText(capacity);
}

// Returns the same text if it has room, otherwise a larger copy, so callers must go on with the
// result and not with the argument.
REFTEXT ReserveChars(REFTEXT to, INT nChars) {
  INT length = to->length, maxLength = to->maxLength;
  if (nChars < 0) nChars = 0;
  if (maxLength >= length + nChars) return to;
  if (length + nChars > kMaxText || length > maxLength) ZM_RaiseBoundsFault();
  // Grows by the largest of the request, the old capacity and 16, so repeated appends do not copy
  // each time: capacity 20, length 18 and a request for 5 give 40.
  INT grow = nChars;
  if (maxLength > grow) grow = maxLength;
  if (16 > grow) grow = 16;
  INT capacity = maxLength + grow > kMaxText ? kMaxText : maxLength + grow;
  REFTEXT t = NewRefText(capacity);
  std::memcpy(t->text, to->text, static_cast<size_t>(length));
  t->length = static_cast<uint16_t>(length);
  return t;
}

REFTEXT AppendChar(REFTEXT to, Rope::CHAR c) {
  if (to->length >= to->maxLength) to = ReserveChars(to, 1);
  to->text[to->length] = c;
  to->length = static_cast<uint16_t>(to->length + 1);
  return to;
}

REFTEXT AppendRope(REFTEXT to, ROPE from, INT start, INT len) {
  INT size = Rope::Size(from);
  if (start < 0 || start > size) ZM_RaiseBoundsFault();
  INT n = len < size - start ? len : size - start;
  if (n < 1) return to;
  if (n > kMaxText) ZM_RaiseBoundsFault();
  // Once n characters are reserved, the single AppendChars call below copies all of them, so its
  // count needs no check.
  to = ReserveChars(to, n);
  Rope::AppendChars(to, from, start, n);
  return to;
}

REFTEXT Append(REFTEXT to, const TEXT *from, INT start, INT len) {
  return AppendRope(to, Rope::AsRope(from), start, len);
}

// The module is started first because the pools are null until then. Requests up to 100, even tiny
// ones, use pool100.
REFTEXT ObtainScratch(INT nChars) {
  moduleStart.Ensure();
  using namespace RefTextExtras;
  if (nChars <= 100) return ObtainInternal(pool100);
  if (nChars <= 512) return ObtainInternal(pool512);
  if (nChars <= 8192) return ObtainInternal(pool8192);
  return New(nChars);
}

void ReleaseScratch(REFTEXT text) {
  using namespace RefTextExtras;
  if (text == nullptr) return;
  // The pool is chosen by present capacity: a text from pool100 that ReserveChars enlarged to 200
  // is simply dropped.
  switch (text->maxLength) {
    case 16: ReleaseInternal(pool16, text); break;
    case 100: ReleaseInternal(pool100, text); break;
    case 512: ReleaseInternal(pool512, text); break;
    case 8192: ReleaseInternal(pool8192, text); break;
    default: break;  // not a pooled size: the collector takes it
  }
}

}  // namespace RefText

namespace RefTextExtras {

Pool pool16, pool100, pool512, pool8192;

namespace {
ZM_TypeIndex poolType;
}

// texts works as a stack: index is the top filled slot, and -1 means empty. The array lies
// directly behind the object, hence the computed size.
Pool CreatePool(INT size, INT count) {
  if (size > 32767 || size < 0 || count < 0) ZM_RaiseBoundsFault();
  size_t bytes = sizeof(PoolObj) + sizeof(REFTEXT) * static_cast<size_t>(count);
  auto *p = static_cast<Pool>(ZM_NewObject(bytes, poolType));
  // The object comes as raw memory, so the lock has to be constructed in place before use.
  new (&p->lock) ZM::MonitorLock();
  p->size = size;
  p->count = count;
  for (INT i = 0; i < count; i++) p->texts[i] = RefText::New(size);
  p->index = count - 1;
  return p;
}

REFTEXT ObtainInternal(Pool pool) {
  REFTEXT t;
  {
    ZM::MonitorGuard g(pool->lock);
    // An empty pool allocates instead of waiting; the extra text may enter the pool later if a
    // slot is free.
    if (pool->index == -1) return RefText::New(pool->size);
    t = pool->texts[pool->index];
    pool->index--;
  }
  // Pooled texts must be empty. A non-zero length means someone wrote to the text after releasing
  // it. The lock is already released when this raises.
  if (t->length != 0) {
    ZM::Raise(RefText::Error, RefText::ErrorArgs{0});
  }
  return t;
}

void ReleaseInternal(Pool pool, REFTEXT text) {
  if (text == nullptr) return;
  ZM::MonitorGuard g(pool->lock);
  text->length = 0;
  // A full pool lets the text go.
  if (pool->index + 1 == pool->count) return;
  pool->index++;
  pool->texts[pool->index] = text;
}

}  // namespace RefTextExtras

namespace RopeHash {

// Hashes 16-bit pairs and pads an odd last character with 0: "abc" is taken as "ab", then 'c' and
// 0. The seed must be below 65536 unless the text is empty, in which case it comes back unchanged.
CARD FromRefText(const Rope::TEXT *text, CARD seed) {
  INT n = text == nullptr ? 0 : text->length;
  INT e = n & ~1;
  auto *bytes = reinterpret_cast<const unsigned char *>(text->text);
  CARD h = seed;
  if (e >= 2) {
    if (h >= 65536) ZM_RaiseBoundsFault();
    h = Checksum::ComputeChecksum(h, static_cast<uint32_t>(e / 2), bytes, 0);
  }
  if (n & 1) {
    if (h >= 65536) ZM_RaiseBoundsFault();
    unsigned char last[2] = {bytes[n - 1], 0};
    h = Checksum::ComputeChecksum(h, 1, last, 0);
  }
  return h;
}

CARD FromRope(Rope::ROPE rope, Rope::BOOL case_, INT start, INT len, CARD seed) {
  INT size = Rope::Size(rope);
  if (start < 0 || start > size) ZM_RaiseArithmeticFault();
  if (len > size - start) len = size - start;
  if (case_ && start == 0 && len == size && rope != nullptr && !Rope::IsNode(rope))
    return FromRefText(RopeImplPrivate::AsText(rope), seed);
  // 256 yields a 512-character text. Its even capacity means only the last chunk can be odd, so
  // pairs fall as they do in the flat path: 1025 characters go as 512, 512 and 1.
  Rope::REFTEXT scratch = RefText::ObtainScratch(256);
  while (len > 0) {
    scratch->length = 0;
    INT n = Rope::AppendChars(scratch, rope, start, len);
    // Folding happens in the scratch copy, so the rope itself is not altered.
    if (!case_)
      for (INT i = 0; i < n; i++) scratch->text[i] = Rope::Lower(scratch->text[i]);
    seed = FromRefText(scratch, seed);
    start += n;
    len -= n;
  }
  scratch->length = 0;
  RefText::ReleaseScratch(scratch);
  return seed;
}

}  // namespace RopeHash

void ZM_install_RopeOtherImpl() {
  ZM::DeclareProgram("RopeOtherImpl", {"RefText", "RefTextExtras", "RopeHash"});
}

namespace {
// The module's start work, once (its run step, or a test's second run).
void StartModule() {
  using namespace RefTextExtras;
  // Must come before the CreatePool calls, which allocate with this type.
  poolType = RopeSupport::TypeFor("RefTextExtras.PoolObj");
  // These four sizes must stay in step with the cases in ReleaseScratch, or returned texts would
  // miss their pool.
  pool16 = CreatePool(16, 10);
  pool100 = CreatePool(100, 4);
  pool512 = CreatePool(512, 4);
  pool8192 = CreatePool(8192, 4);
}
ZM::LazyStart moduleStart{&StartModule};
}  // namespace

void ZM_run_RopeOtherImpl() { moduleStart.Ensure(); }
