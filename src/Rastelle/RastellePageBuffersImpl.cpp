// Page buffers over counted VM, erasing a page, free space, cache flushing.

#include "RastellePageBuffers.h"

#include <sys/statvfs.h>

#include "FunctionCache.h"
#include "HostLib.h"
#include "ImagerFont.h"
#include "ImagerMaskCache.h"
#include "ImagerTypeface.h"
#include "PFS.h"
#include "RastelleOneBitContext.h"
#include "UXStrings.h"
#include "ZMMonitor.h"

namespace RastelleUtils {

namespace {
// Held while FreeBuffers detaches a base's list and through the whole of FlushCaches.
ZM::MonitorLock buffersLock;
}  // namespace

CountedVM::Handle AllocBuffer(AllocBase base, int64_t words) {
  CountedVM::Handle h = CountedVM::SimpleAllocate(words);
  // A null handle is not recorded, so every entry AllocBuffer puts in the list is a real buffer.
  if (h != nullptr) base->buffers = List::Cons(h, base->buffers);
  return h;
}

void FreeBuffers(AllocBase base) {
  if (base == nullptr) return;
  List::LIST l;
  {
    // The list is detached under the lock and freed after it is released, so two callers cannot
    // both free the same buffers and the lock is not held during the frees.
    ZM::MonitorGuard g(buffersLock);
    l = base->buffers;
    base->buffers = nullptr;
  }
  for (; l != nullptr; l = l->rest) CountedVM::Free(static_cast<CountedVM::Handle>(l->first));
}

ImagerSample::SampleMap MakeSampleMap(CountedVM::Handle buffer, int64_t wordOffset, INT lines, INT width,
                                      INT bitsPerSample, INT bitsPerLine) {
  if (buffer == nullptr || buffer->pointer == nullptr || wordOffset < 0 || lines < 0 || bitsPerLine < 0)
    ZM::Raise(BadSampleMap);
  const int64_t left = buffer->words - wordOffset;
  // The product is taken in 64 bits: 3300 lines of 2560 bits need 80 * 3300 = 264000 words. An
  // offset past the buffer's end makes left negative, which fails even for zero lines. The upper
  // bound on left lets it pass as an INT below.
  if (bitsPerLine % 32 != 0 || int64_t(bitsPerLine / 32) * lines > left || left > 0x7FFFFFFF)
    ZM::Raise(BadSampleMap);
  auto *start = static_cast<ImagerSample::Word *>(buffer->pointer) + wordOffset;
  return ImagerSample::UnsafeNewSampleMap({{0, 0}, {lines, width}}, bitsPerSample, bitsPerLine,
                                          RasterOp::BitAddress{start, 0}, buffer, INT(left));
}

void ErasePage(Imager::Context context) {
  // The save confines the colour change to the erase.
  Imager::DoSave(context, [&] {
    Imager::SetGray(context, 0.0f);
    Imager::MaskRectangle(context, ImagerBackdoor::GetBounds(context));
  });
}

INT GetFreeSpace(ROPE directory) {
  ROPE unixName = nullptr;
  // Only PFS::Error counts as a name that cannot be asked about; other errors pass on to the
  // caller.
  BOOL bad = ZM::Catch([&] { unixName = PFS::PFSNameToUnixName(PFS::PathFromRope(directory)); },
                       [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); })
                 .Unwound();
  if (bad || unixName == nullptr) return INT(0x80000000);
  UXStrings::CString name = UXStrings::Create(unixName);
  struct statvfs st {};
  int rc;
  {
    HostWait wait;
    rc = statvfs(name, &st);
  }
  if (rc != 0) return INT(0x80000000);
  // Blocks of 4096 bytes with 1000 available give 4 * 1000 = 4000.
  REAL x = REAL(st.f_frsize) / 1024.0f * REAL(st.f_bavail);
  // Larger results stick at the greatest INT, since converting an out-of-range float is undefined.
  return x < 2147483648.0f ? INT(x) : 0x7FFFFFFF;
}

void FlushCaches() {
  ZM::MonitorGuard g(buffersLock);
  ImagerMaskCache::MaskCache cache = ImagerMaskCache::GetNamedCache(Atom::MakeAtom(Rope::FromCString("Print")));
  // Without a Print cache nothing at all is flushed.
  if (cache == nullptr) return;
  FunctionCache::Flush(FunctionCache::GlobalCache());
  ImagerTypeface::FlushTypefaceCaches();
  ImagerTypeface::FlushFontCaches();
  auto keep = [](ImagerMaskCache::CharMask mask) -> BOOL {
    auto *font = static_cast<ImagerTypeface::Font>(mask->font);
    if (font == nullptr || ImagerFont::Name(font) == nullptr) return false;
    ImagerTypeface::Typeface t = ImagerTypeface::TypefaceFromFont(font);
    // The mask gets a font made anew from its typeface and transformation, so laundering has to
    // follow the typeface and font flushes.
    mask->font = ImagerTypeface::MakeFont(t, font->charToClient);
    return true;
  };
  ImagerMaskCache::Launder(cache, keep);
  // The one-bit pages' captured masks live beside the page cache.
  ImagerMaskCache::Launder(ImagerMaskCache::GetNamedCache(RastelleOneBitContext::CapturedCacheName()), keep);
}

}  // namespace RastelleUtils
