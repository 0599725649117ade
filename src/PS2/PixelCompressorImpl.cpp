// The band pixel compressor (interface PixelCompressor): a single pass over
// a band choosing, at each position, a skip run, a run copied from the line
// above, a run of a cached colour, or new colours (one repeated, a group of
// singles, or a group each repeated the same number of times); expansion
// through the three pixel procedures; the check of a compressed band; the
// pixel-frequency table.

#include "PixelCompressor.h"

#include <cstring>

#include "IO.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"

namespace PixelCompressor {

namespace {

const char *const kOpNames[16] = {"fillC0", "fillC1", "fillC2", "fillC3", "fillC4", "fillC5", "fillC6", "fillC7",
                                  "skip",   "spare",  "fillS",  "copyP",  "copyS",  "repl",   "ext0",   "ext1"};

[[noreturn]] void Error(const char *text) { ZM::Raise(CompressorError, ErrorArgs{Rope::FromCString(text)}); }

// Steps through slots first to last and back to first; once next is inside that window, slots
// below first are left alone. With first 2 and last 7, slot 7 is followed by 2. Compress, Expand
// and CheckBand must all step alike, or a fillC command would name another colour.
void Advance(Compressor c, INT &next) { next = next == c->last ? c->first : (next + 1) % 8; }

struct Encoder {
  Compressor c;
  void Byte(INT b) {
    ByteArray a = c->cmd;
    if (a->length >= a->capacity) ZM::Raise(CompressorFull);
    a->bytes[a->length++] = static_cast<uint8_t>(b);
  }
  // Writes the high part of count - 1, most significant piece first: ext0 carries 4 bits, ext1
  // carries 12 in two bytes. For v = 5000 the recursion writes E1, then F3 88 follow, which read
  // back as (1 * 16 + 3) * 256 + 136 = 5000.
  void Prefix(INT v) {
    if (v < 16) {
      Byte(0xE0 + v);
      return;
    }
    if (v >= 4096) Prefix(v / 4096);
    Byte(0xF0 + (v / 256) % 16);
    Byte(v % 256);
  }
  void Op(INT op, INT n) {
    if (n <= 0) Error("EncodeOp given 0 length");
    // A count of 300 is stored as 299: the prefix takes 18 and the command byte 11, so a skip
    // becomes F0 12 8B.
    if (n > 16) Prefix((n - 1) / 16);
    Byte((op << 4) | ((n - 1) & 15));
  }
  void Pixel(CARD p, const char *what) {
    if (p == c->skip) Error(what);
    PixelArray d = c->dst;
    if (d->count >= d->capacity) ZM::Raise(CompressorFull);
    d->pixels[d->count++] = p;
  }
  void FillS(CARD p, INT n) {
    Pixel(p, "EncodePixel[skippy]");
    Op(fillS, n);
    // Expand does the same update on reading fillS, which keeps both caches equal without sending
    // slot numbers. Pixels sent by copyS do not enter the cache.
    c->cache[c->next] = p;
    Advance(c, c->next);
  }
};

// Searches slots 0 to last, including those below first. A negative last finds nothing, so
// Compress then writes no fillC.
INT CacheIndex(Compressor c, CARD p) {
  for (INT k = 0; k <= c->last && k < 8; k++)
    if (c->cache[k] == p) return k;
  return -1;
}

}  // namespace

PixelArray NewPixelArray(INT capacity) {
  auto *a = static_cast<PixelArray>(
      ZM_NewUntracedObject(sizeof(PixelArrayRep) + sizeof(CARD) * size_t(capacity), ZM::TypeOf<PixelArrayRep>()));
  a->capacity = capacity;
  return a;
}
ByteArray NewByteArray(INT capacity) {
  auto *a = static_cast<ByteArray>(
      ZM_NewUntracedObject(sizeof(ByteArrayRep) + size_t(capacity), ZM::TypeOf<ByteArrayRep>()));
  a->capacity = capacity;
  return a;
}

Atom::ATOM OpName(INT code) { return Atom::MakeAtom(Rope::FromCString(kOpNames[code & 15])); }

Compressor NewCompressor() {
  Compressor c = ZM::New<CompressorRep>();
  c->copyPix = ZM::ProcOf<&DefaultCopyPix>();
  c->fillPix = ZM::ProcOf<&DefaultFillPix>();
  c->linePix = ZM::ProcOf<&DefaultLinePix>();
  return c;
}

// Here src is the band and dst collects the explicit pixels; Expand has them the other way round,
// with src the explicit pixels and dst the band. Output is appended to dst and cmd at their
// present counts, and cache, next and repl carry on from what the compressor holds.
void Compress(Compressor c) {
  const CARD *src = c->src->pixels;
  const INT n = c->src->count, pitch = c->srcPitch;
  const CARD skipValue = c->skip;
  Encoder e{c};
  auto above = [&](INT i) { return pitch > 0 && i >= pitch && src[i] == src[i - pitch]; };
  auto plain = [&](INT i) { return src[i] != skipValue && !above(i) && CacheIndex(c, src[i]) < 0; };
  INT a = c->srcOff;
  while (a < n) {
    const CARD p = src[a];
    INT i = a + 1;
    if (p == skipValue) {
      while (i < n && src[i] == skipValue) i++;
      e.Op(skip, i - a);
      a = i;
      continue;
    }
    // Tested after skip and before the cache: a copyP run may span many colours and needs no
    // explicit pixel. It stops at a skip value even when the line above has one too, since
    // CheckBand refuses skip pixels in copyP.
    if (above(a)) {
      while (i < n && src[i] != skipValue && above(i)) i++;
      e.Op(copyP, i - a);
      a = i;
      continue;
    }
    if (INT k = CacheIndex(c, p); k >= 0) {
      while (i < n && src[i] == p) i++;
      e.Op(fillC0 + k, i - a);
      a = i;
      continue;
    }
    while (i < n && src[i] == p) i++;
    const INT j = i - a;
    // Runs of 8 or more, and a run that ends the band, go out as one pixel with a count; only runs
    // of 1 to 7 are tried as groups.
    if (i >= n || j >= 8) {
      e.FillS(p, j);
      a = i;
      continue;
    }
    if (j == 1) {
      INT stop = n;
      for (i = a + 1; i < n; i++) {
        const CARD q = src[i];
        if (q == skipValue) {
          stop = i;
          break;
        }
        if (q == src[i - 1]) {
          // The equal pair belongs to the next command, so the group stops before its first pixel:
          // for A B C C it holds A and B.
          stop = i - 1;
          break;
        }
        if (above(i) || CacheIndex(c, q) >= 0) {
          stop = i;
          break;
        }
      }
      const INT length = stop - a;
      if (length <= 1) {
        // A lone colour goes through fillS and not copyS, so that it enters the cache.
        e.FillS(p, 1);
        a += 1;
        continue;
      }
      // repl stays in force across commands, so a factor left by an earlier group has to be put
      // back to 1. A repl of 0 already counts as 1 in Expand.
      if (c->repl > 1) {
        e.Op(repl, 1);
        c->repl = 1;
      }
      for (INT k = a; k < stop; k++) e.Pixel(src[k], "EncodeCopy[skippy]");
      e.Op(copyS, length);
      a = stop;
      continue;
    }
    // 2 <= j <= 7: pixels each repeated exactly j times.
    auto runOf = [&](INT at, CARD v) {
      for (INT k = at; k < at + j; k++)
        if (src[k] != v) return false;
      return true;
    };
    BOOL taken = false;
    // A group needs three different colours and one more pixel after them, which also keeps runOf
    // inside the band. With colours A A B B C C D D E, no pitch and no cache search, the output is
    // repl 2, copyS 4 and fillS 1: D1 C3 A0.
    if (a + 3 * j < n) {
      const CARD h = src[a + j], t = src[a + 2 * j];
      taken = plain(a + j) && plain(a + 2 * j) && h != t && t != p && runOf(a + j, h) && runOf(a + 2 * j, t);
    }
    if (!taken) {
      e.FillS(p, j);
      a = i;
      continue;
    }
    e.Pixel(p, "EncodeCopy[skippy]");
    e.Pixel(src[a + j], "EncodeCopy[skippy]");
    e.Pixel(src[a + 2 * j], "EncodeCopy[skippy]");
    INT w = 3;
    CARD previous = src[a + 2 * j];
    i = a + 3 * j;
    while (i + j < n) {
      const CARD d = src[i];
      if (d == skipValue || d == previous || above(i) || !runOf(i, d) || CacheIndex(c, d) >= 0) break;
      e.Pixel(d, "EncodeCopy[skippy]");
      previous = d;
      w++;
      i += j;
    }
    if (c->repl != j) {
      e.Op(repl, j);
      c->repl = j;
    }
    e.Op(copyS, w);
    a = i;
  }
  c->srcOff = n;
  c->dstOff = c->dst->count;
  c->cmdOff = c->cmd->length;
}

void Expand(Compressor c) {
  const ByteArray cmd = c->cmd;
  const INT end = cmd->length;
  INT prefix = 0;
  while (c->cmdOff < end) {
    const INT at = c->cmdOff;
    const INT b = cmd->bytes[at];
    c->cmdOff = at + 1;
    const INT op = b >> 4;
    const INT p = prefix * 16 + (b & 15);
    const INT count = p + 1;
    switch (op) {
      case ext0: prefix = p; continue;
      case ext1:
        if (at + 1 >= end) {
          // The second byte of ext1 is absent: cmdOff goes back to the ext1 byte and pending keeps
          // the prefix gathered before it.
          c->pending = prefix;
          c->cmdOff = at;
          c->flag = true;
          return;
        }
        prefix = p * 256 + cmd->bytes[at + 1];
        c->cmdOff = at + 2;
        continue;
      case skip: c->dstOff += count; break;
      case fillS: {
        if (c->srcOff < 0 || c->srcOff >= c->src->capacity) ZM_RaiseBoundsFault();
        const CARD pixel = c->src->pixels[c->srcOff];
        c->cache[c->next] = pixel;
        Advance(c, c->next);
        c->fillPix(c, pixel, c->dstOff, count);
        c->srcOff += 1;
        c->dstOff += count;
        break;
      }
      case copyP:
        c->linePix(c, c->dstOff, count);
        c->dstOff += count;
        break;
      case copyS: {
        // A new compressor has repl 0, which stands for 1. count is in source pixels: 3 pixels
        // with r = 2 move srcOff by 3 and dstOff by 6.
        const INT r = c->repl == 0 ? 1 : c->repl;
        c->copyPix(c, c->srcOff, c->dstOff, r, count);
        c->srcOff += count;
        c->dstOff += count * r;
        break;
      }
      case repl: c->repl = count; break;
      default:  // fillC0 .. fillC7 and spare
        c->fillPix(c, c->cache[op % 8], c->dstOff, count);
        c->dstOff += count;
        break;
    }
    prefix = 0;
    c->pending = 0;
  }
}

// Replays the commands against the band without writing pixels. j walks the band, k the explicit
// pixels; both start at 0, with the cache and repl now in the compressor and next at first, so
// these must match the state Compress began with.
void CheckBand(Compressor c) {
  const ByteArray cmd = c->cmd;
  const INT cmdLim = cmd->length, srcLim = c->srcOff, dstLim = c->dstOff;
  const CARD *band = c->src->pixels;
  const CARD *explicitPixels = c->dst->pixels;
  CARD cache[8];
  std::memcpy(cache, c->cache, sizeof cache);
  INT next = c->first, localRepl = c->repl;
  INT i = 0, j = 0, k = 0;
  int64_t prefix = 0;
  auto fail = [&](const char *text) {
    IO::STREAM s = IO::ROS();
    IO::PutRope(s, Rope::FromCString(text));
    IO::PutF(s, Rope::FromCString(", cmdOff %g"), IO::int_(i));
    IO::PutF(s, Rope::FromCString(", srcOff %g"), IO::int_(j));
    IO::PutF(s, Rope::FromCString(", dstOff %g"), IO::int_(k));
    ZM::Raise(CompressorError, ErrorArgs{IO::RopeFromROS(s)});
  };
  while (i < cmdLim) {
    c->checkOff = i;
    const INT b = cmd->bytes[i++];
    const INT op = b >> 4;
    prefix = prefix * 16 + (b & 15);
    // Checking after each step keeps the prefix at most srcLim before the next multiplication, so
    // a long chain of prefixes cannot overflow 64 bits.
    if (prefix > srcLim) fail("CheckBand, length beyond buffer length");
    if (op == ext0) continue;
    if (op == ext1) {
      if (i >= cmdLim) fail("CheckBand, ext1 code at end of cmd buffer");
      prefix = prefix * 256 + cmd->bytes[i++];
      if (prefix > srcLim) fail("CheckBand, ext1 length beyond buffer length");
      continue;
    }
    const INT n = static_cast<INT>(prefix) + 1;
    prefix = 0;
    switch (op) {
      case skip:
        if (j + n > srcLim) fail("CheckBand, skip run beyond end of src buffer");
        for (INT q = j; q < j + n; q++)
          if (band[q] != c->skip) fail("CheckBand, skip run contains non-skip");
        j += n;
        break;
      case repl: localRepl = n; break;
      case copyS: {
        const INT r = localRepl == 0 ? 1 : localRepl;
        if (int64_t(j) + int64_t(n) * r > srcLim) fail("CheckBand, copyS run beyond end of src buffer");
        if (k + n > dstLim) fail("CheckBand, copyS run beyond end of dst buffer");
        for (INT q = 0; q < n; q++) {
          const CARD e = explicitPixels[k + q];
          if (e == c->skip) fail("CheckBand, copyS run contains skip pixel");
          for (INT x = 0; x < r; x++)
            if (band[j + q * r + x] != e) fail("CheckBand, copyS run inconsistent");
        }
        j += n * r;
        k += n;
        break;
      }
      case copyP:
        if (j + n > srcLim) fail("CheckBand, copyP run beyond end of src buffer");
        // Keeps band[q - srcPitch] from reaching before the band.
        if (j < c->srcPitch) fail("CheckBand, copyP run starts before pitch");
        for (INT q = j; q < j + n; q++) {
          if (band[q] == c->skip) fail("CheckBand, copyP run contains skip pixel");
          if (band[q] != band[q - c->srcPitch]) fail("CheckBand, copyP run inconsistent");
        }
        j += n;
        break;
      case fillS: {
        if (j + n > srcLim) fail("CheckBand, fillS run beyond end of src buffer");
        if (k + 1 > dstLim) fail("CheckBand, fillS run beyond end of dst buffer");
        const CARD e = explicitPixels[k];
        for (INT q = j; q < j + n; q++) {
          if (band[q] == c->skip) fail("CheckBand, fillS run contains skip pixel");
          if (band[q] != e) fail("CheckBand, fillS run inconsistent");
        }
        cache[next] = e;
        Advance(c, next);
        j += n;
        k += 1;
        break;
      }
      case spare: fail("CheckBand, illegal op"); break;
      default: {  // fillC0 .. fillC7
        if (j + n > srcLim) fail("CheckBand, fillC run beyond end of src buffer");
        for (INT q = j; q < j + n; q++) {
          if (band[q] == c->skip) fail("CheckBand, fillC run contains skip pixel");
          if (band[q] != cache[op]) fail("CheckBand, fillC run inconsistent");
        }
        j += n;
        break;
      }
    }
  }
  if (i != cmdLim) fail("CheckBand, at end, cmdOff # cmdLim");
  // A stream that is consistent but stops early fails here.
  if (j != srcLim) fail("CheckBand, at end, srcOff # srcLim");
  if (k != dstLim) fail("CheckBand, at end, dstOff # dstLim");
}

void DefaultCopyPix(Compressor c, INT srcStart, INT dstStart, INT r, INT count) {
  CARD *d = c->dst->pixels + dstStart;
  const CARD *s = c->src->pixels + srcStart;
  for (INT q = 0; q < count; q++)
    for (INT x = 0; x < r; x++) *d++ = s[q];
}
void DefaultFillPix(Compressor c, CARD pixel, INT dstStart, INT count) {
  CARD *d = c->dst->pixels + dstStart;
  for (INT q = 0; q < count; q++) d[q] = pixel;
}
void DefaultLinePix(Compressor c, INT dstStart, INT count) {
  CARD *d = c->dst->pixels;
  // The forward order matters when count exceeds dstPitch: with pitch 4 and a run of 8, the last
  // four pixels are copied from the four just written, so one line repeats downwards. A block copy
  // would read them too early.
  for (INT q = dstStart; q < dstStart + count; q++) d[q] = d[q - c->dstPitch];
}

// ---- the pixel-frequency table ----

namespace {
CARD Bucket(CARD p) { return ((p >> 19) + 17u * p - (p >> 25)) % 8192u; }
PixelEntryRep *Find(PixelTable t, CARD p) {
  for (PixelEntryRep *e = t->buckets[Bucket(p)]; e != nullptr; e = e->next)
    if (e->pixel == p) return e;
  return nullptr;
}
// Compared as unsigned, so a negative count ranks above every non-negative one.
BOOL Below(const HeapEntry &a, const HeapEntry &b) { return CARD(a.count) < CARD(b.count); }
}  // namespace

PixelTable NewPixelTable() { return ZM::New<PixelTableRep>(); }
void InitPixelTable(PixelTable t) {
  t->entries = 0;
  t->singles = 0;
  for (PixelEntryRep *&b : t->buckets) b = nullptr;
}
void BumpCount(PixelTable t, CARD pixel, INT delta) {
  if (PixelEntryRep *e = Find(t, pixel); e != nullptr) {
    if (e->count == 1 && delta != 0) t->singles--;
    e->count += delta;
    return;
  }
  PixelEntryRep *e = ZM::New<PixelEntryRep>();
  e->pixel = pixel;
  e->count = delta;
  // -1 stands for no code, the same answer LookupCode gives for a pixel not in the table.
  e->code = -1;
  PixelEntryRep **at = &t->buckets[Bucket(pixel)];
  while (*at != nullptr) at = &(*at)->next;
  *at = e;
  t->entries++;
  if (delta == 1) t->singles++;
}
INT LookupCount(PixelTable t, CARD pixel) {
  PixelEntryRep *e = Find(t, pixel);
  return e != nullptr ? e->count : 0;
}
INT LookupCode(PixelTable t, CARD pixel) {
  PixelEntryRep *e = Find(t, pixel);
  return e != nullptr ? e->code : -1;
}
BOOL AssignCode(PixelTable t, CARD pixel, INT code) {
  PixelEntryRep *e = Find(t, pixel);
  if (e == nullptr) return false;
  e->code = code;
  return true;
}
void PrepareSort(PixelTable t, SortHeap heap) {
  // The table's entries also counts pixels whose count is zero, so the array may be larger than
  // needed, never too small. The extra element is there because slot 0 stays unused and the parent
  // of x is x / 2.
  if (heap->entries == nullptr || heap->capacity < t->entries) {
    heap->capacity = t->entries;
    heap->entries = ZM::NewUntraced<HeapEntry>(size_t(t->entries + 1));
  }
  heap->size = 0;
  HeapEntry *h = heap->entries;
  for (PixelEntryRep *b : t->buckets)
    for (PixelEntryRep *e = b; e != nullptr; e = e->next) {
      if (e->count == 0) continue;
      INT x = ++heap->size;
      const HeapEntry moving{e->pixel, e->count, e->code};
      while (x > 1 && Below(h[x / 2], moving)) {
        h[x] = h[x / 2];
        x /= 2;
      }
      h[x] = moving;
    }
}
HeapEntry RemoveNext(SortHeap heap) {
  // An empty heap answers count 0, which no stored entry has because PrepareSort leaves those out.
  if (heap->size <= 0) return {0, 0, 0};
  HeapEntry *h = heap->entries;
  const HeapEntry top = h[1];
  // The last entry fills the hole at the root and sinks past larger or equal children. From counts
  // 9, 5, 7 the call returns 9, 7 moves to the root and 5 stays below.
  const HeapEntry moving = h[heap->size--];
  INT x = 1;
  for (;;) {
    INT child = 2 * x;
    if (child > heap->size) break;
    if (child + 1 <= heap->size && Below(h[child], h[child + 1])) child++;
    if (Below(h[child], moving)) break;
    h[x] = h[child];
    x = child;
  }
  h[x] = moving;
  return top;
}

}  // namespace PixelCompressor

extern "C" void ZM_install_PixelCompressorImpl() { ZM::DeclareProgram("PixelCompressorImpl", {"PixelCompressor"}); }
extern "C" void ZM_run_PixelCompressorImpl() {}
