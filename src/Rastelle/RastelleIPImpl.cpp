// Interpress page output: the five page actions and WriteIP.

#include "RastelleIP.h"
#include "RastellePageWriter.h"

#include <atomic>

#include "DecomposerPageOrientation.h"
#include "ImagerColor.h"
#include "ImagerError.h"
#include "ImagerInterpress.h"
#include "ImagerSys.h"
#include "PXIO.h"
#include "PosixSysCalls.h"
#include "RastelleColor.h"
#include "UXStrings.h"
#include "VM.h"
#include "ZenthCompress.h"

namespace RastelleMain {

namespace {

using ImagerSample::SampleMap;

constexpr ImagerTransformation::ScanMode kRU = 6;  // the transformation carries the page's own scan mode

std::atomic<DoPageProc> writer{nullptr};

SampleMap Raster(SampleMap m) {
  if (m == nullptr || m->kind != ImagerSample::Kind::raster) ZM::Raise(BadPageBuffer);
  return m;
}

void Begin(Imager::Context c, IPPage page, BOOL priorityImportant) {
  Imager::ConcatT(c, page->m);
  Imager::SetPriorityImportant(c, priorityImportant);
}

void Pixels(Imager::Context c, IPPage page, ImagerColor::ColorOperator op) {
  Imager::DrawPixels(c, page->pixelMap, op, {0, 0}, kRU, {0.0f, 0.0f});
}

}  // namespace

void PageActionB(Imager::Context c, IPPage page) {
  Begin(c, page, false);
  RastelleUtils::MaskSeparation(c, Raster(page->pixelMap->layers[0]), kRU, Imager::black);
}

void PageActionG(Imager::Context c, IPPage page) {
  Begin(c, page, false);
  Pixels(c, page, RastelleUtils::GetColorOp(0));
}

void PageActionH(Imager::Context c, IPPage page) {
  const WriterJobRep &job = *page->job;
  const IPOutputRep &ip = *page->output;
  ImagerPixel::PixelMap pm = page->pixelMap;
  if (pm->samplesPerPixel == 1) {
    Begin(c, page, false);
    // An indexed highlight page: black and highlight levels in one byte.
    Pixels(c, page, RastelleUtils::GetColorOp(2));
  } else if (pm->samplesPerPixel == 2) {
    Begin(c, page, true);
    ImagerColor::Color hc = ip.highlightOutputColor;
    if (hc == nullptr) hc = ip.highlightOutputAuto ? ImagerColor::ColorFromHighlight({0.0f, 1.0f}) : job.highlightColor;
    RastelleUtils::MaskSeparation(c, Raster(pm->layers[1]), kRU, hc);
    RastelleUtils::MaskSeparation(c, Raster(pm->layers[0]), kRU, Imager::black);
  } else {
    ZM::Raise(BadPageBuffer);
  }
}

void PageActionCMYK(Imager::Context c, IPPage page) {
  ImagerPixel::PixelMap pm = page->pixelMap;
  if (pm->samplesPerPixel < 4) ZM::Raise(BadPageBuffer);
  Begin(c, page, true);
  RastelleUtils::ImageSeparations(c, Raster(pm->layers[0]), Raster(pm->layers[1]), Raster(pm->layers[2]),
                                  Raster(pm->layers[3]), kRU);
}

void PageActionContone(Imager::Context c, IPPage page) {
  Begin(c, page, false);
  Pixels(c, page, page->job->colorOperator);
}

PageAction ChoosePageAction(const WriterJobRep &job) {
  if (job.highlightColor != nullptr) return &PageActionH;
  if (job.contone != 0) return &PageActionContone;
  if (job.cmyk7) return &PageActionCMYK;
  if (job.gray) return &PageActionG;
  return &PageActionB;
}

void SetInterpressWriter(DoPageProc doPage) { writer.store(doPage, std::memory_order_release); }

void WriteIP(const WriterJobRep &job, const IPOutputRep &ip, ImagerPixel::PixelMap pm,
             ImagerTransformation::Transformation m) {
  DoPageProc doPage = writer.load(std::memory_order_acquire);
  if (doPage == nullptr) ZM::Raise(NoInterpressWriter);
  IPPage page = ZM::New<IPPageRep>();
  page->job = &job;
  page->output = &ip;
  page->pixelMap = pm;
  page->m = m;
  const PageAction action = ChoosePageAction(job);
  doPage(ip.master, [&](Imager::Context c) { action(c, page); }, 1.0f);
}

namespace {

// The page is placed by the map's slow and fast pixels in metres at the
// resolution of the map: the inverse of where the Interpress decomposer puts
// a page's metres on this device (its medium, registration and scan mode),
// so the master read back on the same device lands on the same pixels.
ImagerTransformation::Transformation PlaceOnDevice(const WriterJobRep &job, REAL reduction) {
  Imager::Context c = job.context;
  if (c == nullptr) return nullptr;
  Imager::Context placed = DecomposerPageOrientation::ContextForMedium(
      c, {Atom::MakeAtom(Rope::FromCString("Interpress")), 1000.0f, 1}, 0.0f, 0.0f, nullptr);
  if (placed == nullptr) return nullptr;
  ImagerTransformation::Transformation toDevice =
      ImagerBackdoor::GetTransformation(placed, ImagerBackdoor::CoordSys::client, ImagerBackdoor::CoordSys::device);
  ImagerTransformation::Transformation m = ImagerTransformation::Invert(toDevice);
  if (reduction != 1.0f) ImagerTransformation::ApplyPreScale(m, reduction);
  return m;
}

// The line that fails the job when the master's file could not be written.
ROPE WriteFailure(ROPE name, ROPE why) {
  return IO::PutFR(Rope::FromCString("** Error, IP write, %g: %g\n"), IO::rope(name), IO::rope(why));
}

// Runs write, answering NIL or why the master could not take the page: a
// file error, or the writer's own refusal.
ROPE WriteErrors(Rope::ProcRef<void()> write) {
  ROPE refused = nullptr;
  ROPE why = nullptr;
  ZM::Catch([&] { why = RastelleUtils::FileErrors(write); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              if (e == nullptr) return ZM::Reject();
              refused = e->explanation != nullptr ? e->explanation : Rope::FromCString("Imager.Error");
              return ZM::UnwindWith(0);
            });
  return refused != nullptr ? refused : why;
}

// NIL, or why the master cannot hold the page: a line of its pixel arrays
// (a mask a separation, a sampled page all the samples of a pixel) is
// longer than a packed pixel vector's, the one form that holds lines longer
// than a compressed one's.  Said before the page's first token, so the
// master stays whole without it.  Blank separations take no mask: a blank
// page of masks goes in (when blankFits; pages still to be drawn are not
// known to be blank).
ROPE TooWide(const WriterJobRep &job, ImagerPixel::PixelMap pm, BOOL blankFits) {
  const PageAction action = ChoosePageAction(job);
  const BOOL masks = action == &PageActionB || action == &PageActionCMYK ||
                     (action == &PageActionH && pm->samplesPerPixel != 1);
  int64_t samples = 0;
  for (INT i = 0; i < pm->samplesPerPixel; ++i)
    if (SampleMap m = pm->layers[i]; m != nullptr) samples = std::max<int64_t>(samples, SF::SizeF(m->box));
  if (!masks) samples *= pm->samplesPerPixel;
  if (samples <= ImagerInterpress::kMaxPackedScanLength) return nullptr;
  if (masks && blankFits) {
    BOOL blank = true;
    for (INT i = 0; i < pm->samplesPerPixel && blank; ++i)
      blank = pm->layers[i] == nullptr || ZenthCompress::IsBlank(pm->layers[i]);
    if (blank) return nullptr;
  }
  return IO::PutFR(Rope::FromCString("page too wide for Interpress (%g %g a line, at most %g)"),
                   IO::int_(INT(samples)), IO::rope(Rope::FromCString(masks ? "pixels" : "samples")),
                   IO::int_(ImagerInterpress::kMaxPackedScanLength));
}

// A one-bit page whose raster is being coded into its mask while the next
// page is drawn; it goes into the master before the next page, or at the
// close.  The raster is the page buffer itself when the loop takes another
// (the map written last), else a copy; either map is kept for the next page.
// A page buffer is zeroed by its coding as it is read: cleared tells, once
// the page is written, that the map went all zero.
struct HeldPageRep {
  ImagerPixel::PixelMap map;
  ImagerTransformation::Transformation m;
  BOOL held;
  BOOL cleared;
  static constexpr const char *kTypeString = "RastelleMain.HeldPageRep";
};

HeldPageRep *HeldOf(const IPOutputRep &ip) {
  return ZM::IsType<HeldPageRep>(ip.page) ? static_cast<HeldPageRep *>(ip.page) : nullptr;
}

// Writes the held page, if there is one; NIL or the failure line.  Its
// coding has ended when this returns, also by an error: the map may be the
// loop's buffer, which the job's end frees.
ROPE WriteHeld(const WriterJobRep &job, const IPOutputRep &ip) {
  HeldPageRep *h = HeldOf(ip);
  if (h == nullptr || !h->held) return nullptr;
  h->held = false;
  ImagerSample::SampleMap coded = h->map->layers[0];
  // A blank page takes no mask: ended all the same.
  ZM::Cleanup ended([&] { h->cleared = ZenthCompress::EndCompressing(coded); });
  ROPE why = WriteErrors([&] { WriteIP(job, ip, h->map, h->m); });
  return why != nullptr ? WriteFailure(ip.name, why) : nullptr;
}

BOOL SameShape(SampleMap a, SampleMap b) {
  return a->kind == b->kind && a->bitsPerSample == b->bitsPerSample && a->bitsPerLine == b->bitsPerLine &&
         a->base.bit == b->base.bit && SF::Eq(a->box.min, b->box.min) && SF::Eq(a->box.max, b->box.max);
}

// Holds a one-bit page drawn by PageActionB and starts coding its raster:
// the buffer itself when the loop takes the map held last in its place
// (next; *nextErased when that map's coding zeroed it), else a copy.
// FALSE: the page is written now.
BOOL HoldPage(const WriterJobRep &job, IPOutputRep &ip, ImagerPixel::PixelMap pm,
              ImagerTransformation::Transformation m, ImagerPixel::PixelMap *next, BOOL *nextErased) {
  if (ip.master == nullptr || ChoosePageAction(job) != &PageActionB || pm->samplesPerPixel != 1) return false;
  SampleMap raster = pm->layers[0];
  if (raster == nullptr || raster->kind != ImagerSample::Kind::raster || raster->bitsPerSample != 1 ||
      raster->box.min.s != 0 || raster->box.min.f != 0)
    return false;
  HeldPageRep *h = HeldOf(ip);
  if (h == nullptr) {
    h = ZM::New<HeldPageRep>();
    ip.page = h;
  }
  const BOOL cleared = h->cleared;
  h->cleared = false;
  if (h->map == nullptr || !SF::Eq(h->map->layers[0]->box.max, raster->box.max)) {
    // No room for a copy of the page: it is written now instead.
    h->map = nullptr;
    if (ZM::Catches(VM::CantAllocate,
                    [&] { h->map = ImagerPixel::MakePixelMap(ImagerSample::NewSampleMap(raster->box, 1)); }))
      return false;
  }
  if (next != nullptr && SameShape(h->map->layers[0], raster)) {
    if (!ZenthCompress::StartCompressing(raster, true)) return false;
    *next = h->map;
    if (nextErased != nullptr) *nextErased = cleared;
    h->map = pm;
  } else {
    ImagerSample::Transfer(h->map->layers[0], raster);
    if (!ZenthCompress::StartCompressing(h->map->layers[0])) return false;
  }
  h->m = m;
  h->held = true;
  return true;
}

ROPE PageIP(const WriterJobRep &job, IPOutputRep &ip, const WriterPage &page) {
  if (ROPE failed = WriteHeld(job, ip)) return failed;
  ImagerPixel::PixelMap pm = page.map;
  if (RastelleUtils::ColorKindOf(page.format) == RastelleUtils::kCMYK && pm->samplesPerPixel == 4 &&
      RastelleUtils::BitsPerSampleOf(page.format) == 1) {
    // The separations go into the master black first (PageActionCMYK).
    const INT *k = page.cmykLayer;
    pm = ImagerPixel::MakePixelMap(pm->layers[k[3]], pm->layers[k[0]], pm->layers[k[1]], pm->layers[k[2]]);
  }
  if (ROPE wide = TooWide(job, pm, true)) return WriteFailure(ip.name, wide);
  ImagerTransformation::Transformation m = PlaceOnDevice(job, page.reduction);
  if (m == nullptr) {
    SampleMap s0 = pm->layers[0];
    m = ImagerTransformation::PostScale2(
        ImagerTransformation::SFToXY(INT(job.scanMode & 0xFu), s0->box.max.s - s0->box.min.s,
                                     s0->box.max.f - s0->box.min.f),
        VEC{page.reduction * 0.0254f / job.xResolution, page.reduction * 0.0254f / job.yResolution});
  }
  if (HoldPage(job, ip, pm, m, pm == page.map ? page.next : nullptr, page.nextErased)) return nullptr;
  ROPE why = WriteErrors([&] { WriteIP(job, ip, pm, m); });
  return why != nullptr ? WriteFailure(ip.name, why) : nullptr;
}

// A page too wide for the master is refused before the buffers are made,
// and before the master is created.
ROPE FitsIP(const WriterJobRep &job, const IPOutputRep &ip, const WriterPage &page) {
  ROPE wide = TooWide(job, page.map, false);
  return wide != nullptr ? WriteFailure(ip.name, wide) : nullptr;
}

// TRUE when the file named is the host file the document is read from: a
// master created there would put the document aside as its "~" copy.
BOOL IsTheDocument(IO::STREAM input, ROPE name) {
  if (input == nullptr || !ZM::IsType<PXIO::StreamData>(input->streamData)) return false;
  ROPE host = ImagerSysExtras::HostFileName(name);
  if (host == nullptr) return false;
  PosixSysCalls::StatBuf a{}, b{};
  return PosixSysCalls::FStat(static_cast<PXIO::StreamData *>(input->streamData)->fd, &a) >= 0 &&
         PosixSysCalls::Stat(UXStrings::Create(host), &b) >= 0 && a.dev == b.dev && a.ino == b.ino;
}

// Creates the master on the -ip file (the standard version-3 header, which
// the IP decomposer takes) and declares the buffer's colour operator in it.
ROPE OpenIP(const WriterJobRep &job, IPOutputRep &ip, const PageGeometry &) {
  if (ip.master != nullptr) return nullptr;
  ip.page = nullptr;  // (a job that ended without its close held one)
  ROPE failure = nullptr;
  if (IsTheDocument(job.input, ip.name))
    failure = Rope::FromCString("it is the document being printed");
  else
    ZM::Catch([&] { ip.master = ImagerInterpress::Create(ip.name); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) {
                failure = e->explanation != nullptr ? e->explanation : ip.name;
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
  if (failure != nullptr)
    return Rope::Concat(Rope::Concat(Rope::FromCString("cannot write an Interpress master on "), ip.name),
                        Rope::Concat(Rope::FromCString(": "), failure));
  if (job.colorOperator != nullptr)
    ImagerInterpress::DeclareColorOperator(static_cast<ImagerInterpress::Ref>(ip.master), job.colorOperator);
  return nullptr;
}

// TRUE when a page is in the open master or held for it.
BOOL HasPage(const IPOutputRep &ip) {
  const HeldPageRep *held = HeldOf(ip);
  auto *master = static_cast<ImagerInterpress::Ref>(ip.master);
  return (held != nullptr && held->held) || (master != nullptr && master->pageCount != 0);
}

ROPE CloseIP(const WriterJobRep &job, IPOutputRep &ip, WriterEnd end) {
  // The last page first; the master is closed even when it fails.
  const BOOL hadPage = HasPage(ip);
  ROPE failed = WriteHeld(job, ip);
  ip.page = nullptr;
  auto *master = static_cast<ImagerInterpress::Ref>(ip.master);
  ROPE name = ip.name;
  ip.master = nullptr;
  ip.name = nullptr;
  if (master == nullptr) return failed;
  // A document that failed before its first page went in leaves no master
  // (an old file stays as it was), not an empty one.
  if (end == kWriterDocumentFailed && !hadPage) {
    RastelleUtils::FileErrors([&] { ImagerInterpress::Abandon(master); });
    return failed;
  }
  ROPE why = RastelleUtils::FileErrors([&] { ImagerInterpress::Close(master); });
  return failed != nullptr ? failed : why != nullptr ? WriteFailure(name, why) : nullptr;
}

BOOL WantsIP(const WriterJobRep &, const IPOutputRep &ip) { return ip.name != nullptr; }
// Another output takes the document, or it printed no page: the master is
// not made, or given up before its first page.
ROPE DropIP(const WriterJobRep &, IPOutputRep &ip) {
  if (HasPage(ip)) return nullptr;
  auto *master = static_cast<ImagerInterpress::Ref>(ip.master);
  ROPE name = ip.name;
  ip.name = nullptr;
  ip.master = nullptr;
  ip.page = nullptr;
  if (master != nullptr) RastelleUtils::FileErrors([&] { ImagerInterpress::Abandon(master); });
  return name;
}

void DoPageOfWriter(REF master, Rope::ProcRef<void(Imager::Context)> action, REAL scale) {
  ImagerInterpress::DoPage(static_cast<ImagerInterpress::Ref>(master), action, scale);
}

}  // namespace

void RegisterInterpressWriter() {
  SetInterpressWriter(&DoPageOfWriter);
  RegisterPageWriter(CreatePageWriter(
      {.open = OwnSlot<&OutputsRep::ip, &OpenIP>,
       .page = OwnSlot<&OutputsRep::ip, &PageIP>,
       .close = OwnSlot<&OutputsRep::ip, &CloseIP>,
       .wants = OwnSlot<&OutputsRep::ip, &WantsIP>,
       .drop = OwnSlot<&OutputsRep::ip, &DropIP>,
       .fits = OwnSlot<&OutputsRep::ip, &FitsIP>,
       .name = "Interpress",
       .endsWithDocument = true}));
}

}  // namespace RastelleMain
