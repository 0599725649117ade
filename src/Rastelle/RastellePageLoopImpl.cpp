// The page loop: page buffers and the context of the output mode, the loop
// over the opened job's pages, each page handed to the chosen page writer,
// the feedback line, Bye.

#include "RastellePageLoop.h"
#include "SystemSwitch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "ColorTableSupport.h"
#include "ImagerContone.h"
#include "ImagerError.h"
#include "ImagerMaskCache.h"
#include "ImagerScanConverter.h"
#include "ImagerFourColorContext.h"
#include "ImagerHighlightContext.h"
#include "ImagerPrintContext.h"
#include "PFS.h"
#include "KRT_Sig.h"
#include "Process.h"
#include "ProcessProps.h"
#include "RastelleColor.h"
#include "RastelleGray.h"
#include "RastelleOneBitContext.h"
#include "RastellePageBuffers.h"
#include "RastellePageWriter.h"
#include "SafeStorage.h"
#include "TestRasterContext.h"
#include "DecomposerPageOrientation.h"
#include "VM.h"

namespace RastelleIntercept {

namespace {
struct EntryRep {
  REF key;
  InterceptProc proc;
  REF data;
  static constexpr const char *kTypeString = "RastelleIntercept.EntryRep";
};
List::LIST entries = nullptr;  // LIST OF EntryRep, newest first
}  // namespace

void Register(REF key, InterceptProc proc, REF data) {
  for (List::LIST l = entries; l != nullptr; l = l->rest) {
    auto *e = static_cast<EntryRep *>(l->first);
    if (e->key == key) {
      e->proc = proc;
      e->data = data;
      return;
    }
  }
  EntryRep *e = ZM::New<EntryRep>();
  e->key = key;
  e->proc = proc;
  e->data = data;
  entries = List::Cons(e, entries);
}

void CallRegistered(RastelleMain::PageJob p, INT event, ImagerPixel::PixelMap pm) {
  for (List::LIST l = entries; l != nullptr; l = l->rest) {
    auto *e = static_cast<EntryRep *>(l->first);
    if (e->proc) e->proc(e->data, e->key, pm, event, p->jobProperties);
  }
}

}  // namespace RastelleIntercept

namespace RastelleMain {

namespace {

using DecomposerRegistry::PageStatus;
using ImagerPixel::PixelMap;
using ImagerSample::SampleMap;
using RastelleIntercept::CallRegistered;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

REF RefInt(INT v) { return ZM::New<INT>(v); }
REF RefReal(REAL v) { return ZM::New<REAL>(v); }
REF RefBool(BOOL v) { return ZM::New<BOOL>(v); }

// The most words a page buffer's separation holds.
constexpr int64_t kMaxBufferWords = 0x7FFFFFFF;

constexpr PageStatus kEnds =
    DecomposerRegistry::kNoMorePages | DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted;

JobAttributes AttributesOfJob(PageJob p) {
  DecomposerInstance s = p->sequencer;
  if (s == nullptr || s->job == nullptr || !ZM::IsType<JobAttributesRep>(s->job->data)) return nullptr;
  return static_cast<JobAttributes>(s->job->data);
}

void Defer(PageJob p, ROPE message, BOOL shown = false) {
  if (p->deferredFailure != nullptr) return;
  p->deferredFailure = message;
  p->deferredFailureShown = shown;
}

// A page the document failed on before anything was drawn: every
// separation still holds the value it was erased to.
BOOL Untouched(PixelMap map, const ImagerSample::Word white[4]) {
  for (INT k = 0; k < map->samplesPerPixel && k < 4; k++) {
    SampleMap m = map->layers[k];
    if (m == nullptr || m->kind != ImagerSample::Kind::raster || !ImagerSample::IsAll(m, m->box, white[k]))
      return false;
  }
  return true;
}

// The buffer's lines are whole words: the pixels past the page's in each
// line (first in the line when the fast direction runs up the page or
// leftwards, last otherwise: the page lies at the device's top left) are no
// part of the page and stay as the erase left them, whatever a page drew
// over its edge.
void ClearPadding(PixelMap map, double fastPixels, CARD scanMode, const ImagerSample::Word white[4]) {
  for (INT k = 0; k < map->samplesPerPixel && k < 4; k++) {
    SampleMap m = map->layers[k];
    if (m == nullptr || m->kind != ImagerSample::Kind::raster) continue;
    const double page = std::ceil(fastPixels);
    const INT pad = page < double(SF::SizeF(m->box)) ? SF::SizeF(m->box) - INT(page) : 0;
    if (pad <= 0) continue;
    const SFBox b = m->box;
    ImagerSample::Fill(m, (scanMode & 1u) == 0 ? SFBox{b.min, {b.max.s, b.min.f + pad}} : SFBox{{b.min.s, b.max.f - pad}, b.max},
                       white[k]);
  }
}

REAL MediaInches(PageJob p, BOOL height) {
  REAL given = height ? p->heightInches : p->widthInches;
  if (given != 0.0f) return given;
  if (p->loadedMedia != nullptr) {
    RastelleUtils::SizeMM s = RastelleUtils::MediaListWH(p->loadedMedia, false);
    return (height ? s.height : s.width) / 25.4f;
  }
  if (p->media != nullptr) {
    RastelleUtils::SizeMM s = RastelleUtils::MediaListWH(p->media, true);
    return (height ? s.height : s.width) / 25.4f;
  }
  return height ? 11.0f : 8.5f;
}

// A page buffer of the geometry: one sample map per separation.
PixelMap AllocPixelMap(PageJob p, const PageGeometry &g, INT bitsPerSample, INT separations) {
  const int64_t gap = p->bufferMode == 2   ? int64_t(p->bufferSize)
                      : p->bufferMode == 3 ? g.wordsPerLine * int64_t(p->bufferSize)
                                           : 0;
  const INT bitsPerLine = INT(g.wordsPerLine * 32);
  const INT pixels = bitsPerLine / bitsPerSample;
  SampleMap maps[4] = {};
  for (INT k = 0; k < separations; k++) {
    CountedVM::Handle b = RastelleUtils::AllocBuffer(p->allocBase, g.wordsPerLine * g.lines + k * gap);
    maps[k] = RastelleUtils::MakeSampleMap(b, k * gap, INT(g.lines), pixels, bitsPerSample, bitsPerLine);
    if (p->hash || p->bunt) ImagerSample::Clear(maps[k]);
  }
  return ImagerPixel::MakePixelMap(maps[0], maps[1], maps[2], maps[3]);
}

// The modes drawn in colour.
bool FourColorMode(PageJob p) { return p->contone == 0 && p->cmyk7; }
bool HighlightMode(PageJob p) { return p->contone == 0 && !p->cmyk7 && p->highlightColor != nullptr; }

// The highlight context over the page's two-bit buffer, with the job's
// highlight colour, rendering and gamut correction.
Imager::Context HighlightContextFromSampleMap(PageJob p, SampleMap map) {
  Imager::Context context = ImagerHighlightContext::Create(
      map->box.max.s - map->box.min.s, map->box.max.f - map->box.min.f, INT(p->scanMode & 0xFu),
      VEC{p->xResolution, p->yResolution}, false, A("Print"), p->highlightColor);
  ImagerHighlightContext::SetSampleMap(context, map);
  Imager::PutProp(context, A("HighlightColor"), p->highlightColor);
  static const char *const renderings[5] = {"pictorial", "presentation", "colorToHighlight", "colorTables",
                                            "automatic"};
  if (p->highlightRendering >= 0 && p->highlightRendering <= 4)
    Imager::PutProp(context, A("HighlightRendering"), R(renderings[p->highlightRendering]));
  ImagerHighlightContextBackdoor::SetColorRendering(context, p->highlightRendering);
  ImagerHighlightContextBackdoor::DeviceSetColorGamutCorrection(
      ImagerRaster::GetDevice(context), std::min(p->xResolution, p->yResolution) <= 400.0f ? 4 : 5,
      p->screenFrequency);
  return context;
}

// One plane of a highlight page: byte j of a line of dst takes the table's
// nibbles of bytes 2j and 2j + 1 of src (black for selector 2, highlight
// otherwise); pixels after the last whole byte are left.
void CompactMap(SampleMap dst, SampleMap src, INT selector) {
  if (dst->base.bit != 0 || src->base.bit != 0) ZM::Raise(BadPageBuffer);
  const uint8_t *table =
      (selector == 2 ? RastelleUtils::GetBlackCompressTab() : RastelleUtils::GetHighlightCompressTab())->entries;
  const INT lines = std::min(SF::SizeS(dst->box), SF::SizeS(src->box));
  const INT pixels = std::min(SF::SizeF(dst->box), SF::SizeF(src->box));
  const auto *from = reinterpret_cast<const uint8_t *>(src->base.word);
  auto *to = reinterpret_cast<uint8_t *>(dst->base.word);
  for (INT r = 0; r < lines; r++) {
    const uint8_t *a = from + size_t(r) * size_t(src->bitsPerLine / 8);
    uint8_t *b = to + size_t(r) * size_t(dst->bitsPerLine / 8);
    for (INT j = 0; 8 * (j + 1) <= pixels; j++) b[j] = uint8_t(table[a[2 * j]] << 4 | table[a[2 * j + 1]]);
  }
}

// The map a page goes out as: the buffer, its highlight planes or their
// reduction; reduction gets the factor the resolution is divided by.  With
// shapeOnly, renderMap and planes are shapes (RastelleUtils::MapShape) and
// so is the answer: nothing is read or made but descriptors.
PixelMap WrittenMap(PageJob p, PixelMap renderMap, PixelMap planes, REAL &reduction, BOOL shapeOnly) {
  reduction = 1.0f;
  PixelMap outMap = renderMap;
  if (p->writesOutput && planes != nullptr) {
    // The black and the highlight plane of the two-bit buffer.
    if (!shapeOnly) {
      CompactMap(planes->layers[0], renderMap->layers[0], 2);
      CompactMap(planes->layers[1], renderMap->layers[0], 1);
    }
    outMap = planes;
    if (p->gray && p->pageWriter != nullptr && p->pageWriter->grayHighlightPlanes) {
      outMap = shapeOnly ? ImagerPixel::MakePixelMap(RastelleUtils::GraySampleMap4Shape(planes->layers[0]),
                                                     RastelleUtils::GraySampleMap4Shape(planes->layers[1]))
                         : ImagerPixel::MakePixelMap(RastelleUtils::MakeGraySampleMap4(planes->layers[0]),
                                                     RastelleUtils::MakeGraySampleMap4(planes->layers[1]));
      reduction = 4.0f;
    } else if (p->gray) {
      outMap = shapeOnly ? ImagerPixel::MakePixelMap(RastelleUtils::IndexedPixelMap4Shape(planes->layers[0]))
                         : RastelleUtils::MakeIndexedPixelMap4(planes->layers[0], planes->layers[1]);
      reduction = 4.0f;
    }
  } else if (p->writesOutput && p->gray && p->contone == 0) {
    // Four-bit gray at a quarter of the resolution, over the page's own storage.
    SampleMap m = renderMap->layers[0];
    outMap = ImagerPixel::MakePixelMap(shapeOnly ? RastelleUtils::GraySampleMap4Shape(m)
                                                 : RastelleUtils::MakeGraySampleMap4(m));
    reduction = 4.0f;
  } else if (p->writesOutput && p->antialias > 1) {
    // Each separation averaged down by the antialiasing factor.
    SampleMap l[4] = {};
    for (INT i = 0; i < renderMap->samplesPerPixel && i < 4; i++) {
      SampleMap m = renderMap->layers[i];
      l[i] = shapeOnly ? RastelleUtils::AverageMapShape(m, INT(p->antialias))
                       : RastelleUtils::AverageMap(m, INT(p->antialias));
    }
    outMap = ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3]);
    reduction = REAL(p->antialias);
  }
  return outMap;
}

RastelleUtils::PixelFormat FormatOf(PageJob p, PixelMap outMap) {
  return RastelleUtils::MakePixelFormat(p->cmyk || p->cmyk7             ? RastelleUtils::kCMYK
                                        : p->rgb                         ? RastelleUtils::kRGB
                                        : p->highlightColor != nullptr ? RastelleUtils::kHighlight
                                                                       : RastelleUtils::kMonochrome,
                                        CARD(outMap->samplesPerPixel), CARD(outMap->layers[0]->bitsPerSample));
}

// The page's "nonK" flag: set while drawing when anything but black ink may
// have reached a contone CMYK page.  NIL when the map carries none.
BOOL *NonKOf(PixelMap map) {
  REF flag = map != nullptr ? Atom::GetPropFromList(map->propList, A("nonK")) : nullptr;
  return ZM::IsType<BOOL>(flag) ? static_cast<BOOL *>(flag) : nullptr;
}

// The page's extent in the pixels of the map to write: the buffer's lines
// are padded to whole words, the padding is not part of the page.
INT PagePart(double pagePixels, PixelMap map, PixelMap buffer, BOOL slow) {
  const SampleMap m = map->layers[0], b = buffer->layers[0];
  const INT mapSize = slow ? SF::SizeS(m->box) : SF::SizeF(m->box);
  const INT bufferSize = slow ? SF::SizeS(b->box) : SF::SizeF(b->box);
  if (bufferSize <= 0) return mapSize;
  const double part = std::ceil(pagePixels * double(mapSize) / double(bufferSize));
  return part < double(mapSize) ? INT(part) : mapSize;
}

// The page as the writer is handed it (its number, the map and what the
// map was made with).
WriterPage PageToWrite(PageJob p, const PageGeometry &g, PixelMap outMap, PixelMap buffer, REAL reduction,
                       INT number) {
  if (p->pvpt) reduction = reduction * 75.0f / 72.0f;
  WriterPage written{outMap,
                     FormatOf(p, outMap),
                     reduction,
                     {p->xResolution / reduction, p->yResolution / reduction},
                     number,
                     1,
                     PagePart(g.slowPixels, outMap, buffer, true),
                     PagePart(g.fastPixels, outMap, buffer, false),
                     {0, 1, 2, 3},
                     nullptr,
                     nullptr};
  if (FourColorMode(p)) {
    // The four-colour context draws black, cyan, magenta, yellow.
    const INT kcmy[4] = {1, 2, 3, 0};
    std::copy(kcmy, kcmy + 4, written.cmykLayer);
  }
  return written;
}

// The page a writer will be handed, in shapes (WrittenMap): for its fits
// slot, before the buffers are made.
WriterPage PageToCome(PageJob p, const PageGeometry &g, INT bitsPerSample, INT separations) {
  const INT lines = INT(g.lines), bitsPerLine = INT(g.wordsPerLine * 32);
  SampleMap l[4] = {};
  for (INT k = 0; k < separations && k < 4; k++)
    l[k] = RastelleUtils::MapShape(lines, bitsPerLine / bitsPerSample, bitsPerSample, bitsPerLine);
  PixelMap buffer = ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3]), planes = nullptr;
  if (HighlightMode(p) && p->writesOutput) {
    // The planes the set-up makes of the two-bit buffer.
    const INT pixels = bitsPerLine / 2, planeBits = (pixels + 31) / 32 * 32;
    planes = ImagerPixel::MakePixelMap(RastelleUtils::MapShape(lines, pixels, 1, planeBits),
                                       RastelleUtils::MapShape(lines, pixels, 1, planeBits));
  }
  REAL reduction = 1.0f;
  PixelMap out = WrittenMap(p, buffer, planes, reduction, true);
  return PageToWrite(p, g, out, buffer, reduction, 1);
}

// NIL when every pixel of the buffer can be drawn, else why not: the scan
// converter clips every path at kClipLimit pixels along a line and across
// the lines, in every mode, so a larger page would lose what lies past it.
ROPE DrawableRefusal(const PageGeometry &g, INT bitsPerSample) {
  const int64_t limit = ImagerScanConverter::kClipLimit;
  if (g.wordsPerLine * 32 / bitsPerSample <= limit && g.lines <= limit) return nullptr;
  char size[80];
  std::snprintf(size, sizeof size, "%.15g pixels a line, %.15g lines", std::ceil(g.fastPixels),
                std::ceil(g.slowPixels));
  return IO::PutFR(R("page too large for the imager (%g; at most %g pixels each way)"), IO::rope(R(size)),
                   IO::int_(INT(limit)));
}

// Sets up the buffers and the context; NIL, or why the document's page is
// refused (what the decomposer, the output or the page buffers cannot take):
// reported is set when the decomposer has said why in its own words.
// planes gets the one-bit black and highlight planes of highlight pages.
ROPE SetUp(PageJob p, PixelMap &renderMap, PixelMap &spareMap, PixelMap &planes, PageGeometry &g,
           BOOL &printContext, BOOL &reported) {
  planes = nullptr;
  printContext = false;
  reported = false;
  p->contonePixelMap = nullptr;
  SettleOutputMode(p);
  if (p->colorOperator == nullptr && p->contone != 0)
    p->colorOperator = RastelleUtils::GetColorOp(p->cmyk ? 4 : p->rgb ? 3 : 1);
  const INT bitsPerSample = p->contone != 0 ? 8 : HighlightMode(p) ? 2 : 1;
  const INT separations = p->cmyk || FourColorMode(p) ? 4 : p->rgb && p->contone != 0 ? 3 : 1;
  g = ComputeGeometry(p, CARD(bitsPerSample));
  p->scanMode = g.scanMode | (p->scanMode & ~0xFu);
  // Sample maps count the bits of a line and the words of a separation in 32 bits.
  if (g.wordsPerLine > kMaxBufferWords / 32 || g.lines > kMaxBufferWords ||
      g.wordsPerLine * g.lines > kMaxBufferWords) {
    char size[80];
    std::snprintf(size, sizeof size, "%.15g pixels a line, %.15g lines", std::ceil(g.fastPixels),
                  std::ceil(g.slowPixels));
    return IO::PutFR(R("page too large for the page buffers (%g; at most %g bits a line and %g words a separation)"),
                     IO::rope(R(size)), IO::int_(INT(kMaxBufferWords / 32 * 32)), IO::int_(INT(kMaxBufferWords)));
  }
  // The job's media, in whole millimetres.
  JobAttributes attrs = AttributesOfJob(p);
  if (attrs != nullptr && attrs->requiredMedia != nullptr && p->media == nullptr)
    p->media = RastelleUtils::MediaSeqToMediaList(attrs->requiredMedia);
  const CARD heightMM = CARD(std::lround(g.heightInches * 25.4f));
  const CARD widthMM = CARD(std::lround(g.widthInches * 25.4f));
  RastelleUtils::MediaList loaded = RastelleUtils::MakeLoadedList(p->media, p->loadedMedia);
  if (p->debug) {
    IO::PutRope(p->out, R("Media list: "));
    RastelleUtils::ShowMediaList(p->out, p->media);
    IO::PutRope(p->out, R("\nLoaded list: "));
    RastelleUtils::ShowMediaList(p->out, loaded);
    IO::PutRope(p->out, R("\n"));
  }
  RastelleUtils::MediaSeqRecord required{}, loadedSeq{};
  RastelleUtils::MediaListToMediaSeq(&required, p->media, widthMM, heightMM);
  RastelleUtils::MediaListToMediaSeq(&loadedSeq, loaded, widthMM, heightMM);
  if (attrs != nullptr) {
    attrs->requiredMedia = required.seq;
    attrs->requiredMediaList = required.propLists;
    attrs->loadedMediaSeq = loadedSeq.seq;
    attrs->loadedMediaList = loadedSeq.propLists;
    if (p->debug) {
      IO::PutRope(p->out, R("Required media: "));
      RastelleUtils::ShowMediaSeq(p->out, attrs->requiredMedia);
      IO::PutRope(p->out, R("\nLoaded media: "));
      RastelleUtils::ShowMediaSeq(p->out, attrs->loadedMediaSeq);
      IO::PutRope(p->out, R("\n"));
    }
  }
  // A page the decomposer or the output cannot take is refused now, in
  // their words, before anything is allocated or drawn: the decomposer (a
  // page past the PostScript page device's largest) reports its own.
  if (DecomposerInstance seq = p->sequencer; seq != nullptr && seq->procs != nullptr && seq->procs->special) {
    REF refused = seq->procs->special(seq, A(DecomposerRegistry::kCheckPageSizeRequest));
    if (Rope::IsRope(refused) && refused != nullptr) {
      reported = true;
      return IO::PutFR(R("%g: the document ended with an error"), IO::rope(p->fileName));
    }
  }
  if (p->pageWriter != nullptr) {
    const WriterPage coming = PageToCome(p, g, bitsPerSample, separations);
    // A quarter of a page under four pixels is no pixel at all: no page file
    // holds it.
    for (INT k = 0; k < coming.map->samplesPerPixel; k++)
      if (SF::SizeS(coming.map->layers[k]->box) <= 0 || SF::SizeF(coming.map->layers[k]->box) <= 0) {
        char size[80];
        std::snprintf(size, sizeof size, "%.15g pixels a line, %.15g lines", std::ceil(g.fastPixels),
                      std::ceil(g.slowPixels));
        return IO::PutFR(R("page too small for four-bit gray (%g; at least 4 each way)"), IO::rope(R(size)));
      }
    if (ROPE why = p->pageWriter->fits(*p, p->outputs, coming)) {
      const INT n = Rope::Length(why);
      return n > 0 && Rope::Fetch(why, n - 1) == '\n' ? Rope::Substr(why, 0, n - 1) : why;
    }
  }
  if (ROPE why = DrawableRefusal(g, bitsPerSample)) return why;
  ROPE failure = nullptr;
  ZM::Catch([&] { renderMap = AllocPixelMap(p, g, bitsPerSample, separations); },
            [&](const ZM::Raised &r) {
              if (r.Is(VM::CantAllocate)) {
                failure = IO::PutFR(R("VM.CantAllocate: no room for a page buffer of %g words"),
                                    IO::real(REAL(double(g.wordsPerLine) * double(g.lines))));
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
  if (failure != nullptr) return failure;
  ImagerMaskCache::Parameters defaults = RastelleUtils::GetDefaultParameters();
  p->screenFrequency = CalcDefaultFreq(p->xResolution, p->yResolution, HighlightMode(p), p->halftoneQuality);
  Imager::Context context = nullptr;
  if (p->wizard) {
    if (p->debug) IO::PutRope(p->out, R("Using test context\n"));
    context = TestRasterContext::Create(renderMap, INT(p->scanMode & 0xFu), {p->xResolution, p->yResolution});
    if (context == nullptr) IO::PutRope(p->out, R("Not wizardly\n"));
    else if (p->doubleBuffer && !p->writesOutput && !p->hash) spareMap = AllocPixelMap(p, g, 1, 1);
  }
  SampleMap first = renderMap->layers[0];
  if (context == nullptr && p->contone != 0) {
    List::LIST names = p->cmyk  ? List::Cons(A("Cyan"), List::Cons(A("Magenta"), List::Cons(A("Yellow"),
                                                                                        List::Cons(A("Black"), nullptr))))
                       : p->rgb ? List::Cons(A("Red"), List::Cons(A("Green"), List::Cons(A("Blue"), nullptr)))
                                : List::Cons(A("Black"), nullptr);
    if (p->colorTableReader == nullptr) p->colorTableReader = ColorTableSupport::NewReader();
    // The buffer holds the page at the resolution whatever the contone level
    // (bit 1 of which asks for interpolated images), so the device's surface
    // units and the client's metres are scaled to that resolution: units of
    // resolution x level would draw the page at the wrong size, 1/level for
    // metres and level times for callers that place by units per inch.
    context = ImagerContone::Create({first->box.max.s - first->box.min.s, first->box.max.f - first->box.min.f},
                                    INT(p->scanMode & 0xFu), VEC{p->xResolution, p->yResolution}, true,
                                    (p->contone & 2u) != 0, A("Print"), true, nullptr);
    p->contonePixelMap = renderMap;
    p->separationNames = names;
    // "nonK" says the page used black ink alone: a gray page does, a CMYK
    // page is tracked while drawing, and an RGB page has no black ink.
    if (p->cmyk || !p->rgb)
      renderMap->propList = Atom::PutPropOnList(renderMap->propList, A("nonK"), ZM::New<BOOL>(false));
    ImagerContone::SetOutputBuffer(context, renderMap, names);
    Imager::Scale2T(context, VEC{p->xResolution / 0.0254f, p->yResolution / 0.0254f});
    auto *reader = static_cast<ColorTableSupport::Reader>(p->colorTableReader);
    reader->complement = !p->rgb;
    reader->tableName = p->colorTablesName;
    RastelleUtils::SetupColorTables(context, reader, p->out);
  }
  if (context == nullptr && FourColorMode(p)) {
    ImagerBrickUtils::HalftoneProperties halftones =
        RastelleUtils::MakeHalftoneProperties(p->pph, 0xF000, ImagerTransformation::Scale2({1.0f, 1.0f}));
    context = ImagerFourColorContext::Create(
        first->box.max.s - first->box.min.s, first->box.max.f - first->box.min.f, INT(p->scanMode & 0xFu),
        VEC{p->xResolution, p->yResolution}, 0, halftones, 0, false,
        {{renderMap->layers[0], renderMap->layers[1], renderMap->layers[2], renderMap->layers[3]}});
  }
  if (context == nullptr && HighlightMode(p)) {
    p->colorOperator = RastelleUtils::GetColorOp(2);
    if (p->writesOutput) {
      const INT pixels = INT(g.wordsPerLine * 32) / 2, bitsPerLine = (pixels + 31) / 32 * 32;
      SampleMap plane[2];
      // Cleared once: CompactMap never writes the pixels after a line's last
      // whole byte, which would otherwise show an earlier job's memory.
      for (SampleMap &m : plane) {
        m = RastelleUtils::MakeSampleMap(RastelleUtils::AllocBuffer(p->allocBase, g.wordsPerLine * g.lines), 0,
                                         INT(g.lines), pixels, 1, bitsPerLine);
        ImagerSample::Clear(m);
      }
      planes = ImagerPixel::MakePixelMap(plane[0], plane[1]);
    }
    context = HighlightContextFromSampleMap(p, first);
    // Its black plane is a one-bit page: the same characters as one.
    RastelleOneBitContext::UseCapturedMasks(context);
  }
  if (context == nullptr) {
    const INT sSize = first->box.max.s - first->box.min.s, fSize = first->box.max.f - first->box.min.f;
    const VEC resolution{p->xResolution, p->yResolution};
    if (auto *halftones = static_cast<ImagerBrickUtils::HalftoneProperties>(ModuleHalftoneProperties())) {
      // Halftones given with -ht: the one-bit print context screens with them.
      context = ImagerPrintContext::Create(sSize, fSize, INT(p->scanMode & 0xFu), resolution, 0, halftones, 0, false,
                                           A("Print"), defaults);
    } else {
      // Dot screens for toner 0; characters from captured outlines (RastelleOneBitContext.h).
      context = ImagerPrintContext::SimpleCreate(sSize, fSize, INT(p->scanMode & 0xFu), resolution, 0, p->pph, 0x8000);
      RastelleOneBitContext::UseCapturedMasks(context);
    }
    ImagerPrintContext::SetBitmap(context, first);
    ImagerPrintContext::SetSeparation(context, 0);
    printContext = true;
  }
  if (ModuleHalftoneProperties() == nullptr && p->contone == 0) {
    if (p->writesOutput && p->gray && planes == nullptr && !FourColorMode(p)) {
      // A four-bit gray page counts the black pixels of each 4 x 4 block: it
      // is screened with that block, calibrated to the gray operator's
      // transfer, so its samples drawn again come out as themselves.
      ImagerBrickUtils::HalftoneProperties cell = RastelleUtils::GrayCellHalftoneProperties();
      ImagerBrickUtils::NoteScreenFrequency(cell, p->xResolution / 4.0f);
      ImagerBrickUtils::SetHalftoneProperties(context, cell, p->halftoneQuality != 0);
    } else {
      ImagerBrickUtils::SetDefaultHalftoneProperties(context, p->screenFrequency, p->halftoneQuality != 0);
    }
  }
  if (separations > 1) Imager::PutProp(context, A("ProcessColors"), RefInt(separations));
  p->sequencer->context = context;
  p->context = context;
  if (defaults != nullptr && p->contone == 0) {
    if (ImagerDevice::Device device = ImagerRaster::GetDevice(context)) device->parm->parameters = defaults;
    ImagerMaskCache::SetNamedCacheParameters(A("Print"), *defaults);
  }
  Imager::SetWarn(context, true);
  Imager::ClipRectangle(context, ImagerBackdoor::GetBounds(context));
  if (renderMap->samplesPerPixel == 1 && first->kind == ImagerSample::Kind::raster)
    Imager::PutProp(context, A("RasterSampleMap"), first);
  Imager::PutProp(context, A("PixelMap"), renderMap);
  if (p->plex >= 1 && p->plex <= 3) Imager::PutProp(context, A("Plex"), RefInt(p->plex));
  if (p->plexPolicy <= 255) Imager::PutProp(context, A("PlexPolicy"), RefInt(INT(p->plexPolicy)));
  if (required.propLists != nullptr) Imager::PutProp(context, A("DefaultMedia"), required.propLists->first);
  Imager::PutProp(context, A("LoadedMedia"), loadedSeq.propLists);
  Imager::PutProp(context, A("RequiredMedia"), required.propLists);
  // The decomposer's settings: the device, its screens and set-up, and the
  // installation's limits (a PostScript job's page past the limit is its
  // limitcheck, its files past theirs its ioerror; a job that error ends
  // names the limit in these words).
  ROPE setup = p->iotSetupText != nullptr ? p->iotSetupText
                                          : RastelleUtils::ReadRopeFile(R("/usr/printing/morva/IOTSetup.ps"));
  const JobLimits limits = CurrentJobLimits();
  if (limits.seconds > 0) Imager::PutProp(context, A("MaxSeconds"), RefInt(limits.seconds));
  DecomposerRegistry::SetJobSettings(
      context, {.xResolution = INT(std::lround(p->xResolution)),
                .yResolution = INT(std::lround(p->yResolution)),
                .screenFrequency = p->screenFrequency > 0.0f ? p->screenFrequency : 0.0f,
                .deviceSetup = RastelleUtils::RopeSubst(setup, R("(CommonSetup.ps)"),
                                                        R("(/usr/printing/morva/CommonSetup.ps)")),
                .maxPages = limits.pages > 0 ? limits.pages : 0,
                .maxFileBytes = limits.fileBytes,
                .maxFiles = limits.files,
                .pagesWhy = IO::PutFR1(R("more than %g pages (the limit of Rastelle.maxJobPages)"),
                                       IO::int_(limits.pages)),
                .fileBytesWhy = IO::PutFR1(R("more than %g bytes written in the job's directory (the limit of "
                                             "Rastelle.maxJobFileBytes)"),
                                           IO::int_(limits.fileBytes)),
                .filesWhy = IO::PutFR1(R("more than %g files made in the job's directory (the limit of "
                                         "Rastelle.maxJobFiles)"),
                                       IO::int_(limits.files))});
  DecomposerPageOrientation::Specs specs;
  // The page orientation's default medium: the page's whole millimetres
  // where they place it at its own size, else its exact size.
  const VEC medium = DecomposerPageOrientation::DefaultMedium(double(g.widthInches) * 25.4,
                                                              double(g.heightInches) * 25.4, widthMM, heightMM);
  specs.defaultXmm = medium.x;
  specs.defaultYmm = medium.y;
  specs.shiftXmm = p->xShift * 25.4f;
  specs.shiftYmm = p->yShift * 25.4f;
  specs.setPlex(p->plex == 2 ? 1 : p->plex == 3 ? 2 : 0);
  DecomposerPageOrientation::SetSpecs(context, specs);
  return nullptr;
}

// Every property of the context whose key is an ATOM goes into the job's
// properties, replacing an earlier value of the same key.
void CopyContextProperties(PageJob p, Imager::Context context) {
  Prop::Map(context->propList, [&](REF key, REF val) -> BOOL {
    if (ZM::IsType<Atom::AtomRec>(key)) p->jobProperties = Prop::Put(p->jobProperties, key, val);
    return false;
  });
}

// The job limits of the installation: system switches "Rastelle"
// "maxJobPages" (pages a document may write, 0: any), "maxJobFileBytes"
// (bytes a PostScript job may write into its private directory, 0: any),
// "maxJobSeconds" (the document's elapsed time, which the job clock holds
// and the decomposers read as the context's MaxSeconds, 0: none) and
// "maxJobFiles" (files it may make in its private directory, 0: any).
INT *maxJobPages = nullptr, *maxJobFileBytes = nullptr, *maxJobSeconds = nullptr, *maxJobFiles = nullptr;
void DefineLimits() {
  maxJobPages = ZM::New<INT>(0);
  maxJobFileBytes = ZM::New<INT>(1 << 30);
  maxJobSeconds = ZM::New<INT>(0);
  maxJobFiles = ZM::New<INT>(10000);
  SystemSwitch::Define(A("Rastelle"), A("maxJobSeconds"), maxJobSeconds,
                       R("the most seconds a document may take, counted from its start: its pages, their output, every "
                         "pause and wait (0: no limit)"));
  SystemSwitch::Define(A("Rastelle"), A("maxJobPages"), maxJobPages,
                       R("the most pages a document may write (0: no limit)"));
  SystemSwitch::Define(A("Rastelle"), A("maxJobFileBytes"), maxJobFileBytes,
                       R("the most bytes a PostScript job may write into its private directory (0: no limit)"));
  SystemSwitch::Define(A("Rastelle"), A("maxJobFiles"), maxJobFiles,
                       R("the most files a PostScript job may make in its private directory (0: no limit)"));
}
ZM::LazyStart limitsDefined{&DefineLimits};

void PutJobProperties(PageJob p) {
  JobAttributes attrs = AttributesOfJob(p);
  auto put = [&](const char *key, REF value) { p->jobProperties = Prop::Put(p->jobProperties, A(key), value); };
  if (attrs != nullptr) {
    if (p->title == nullptr) p->title = p->fileName;
    put("Title", attrs->title != nullptr ? attrs->title : p->title);
    put("Format", attrs->format);
    put("PDLInternal", attrs->internal);
    if (attrs->disposition != nullptr) put("Disposition", attrs->disposition);
    if (attrs->backgroundForm != nullptr) put("BackgroundForm", attrs->backgroundForm);
    put("LoadedMedia", attrs->loadedMediaList);
    put("RequiredMedia", attrs->requiredMediaList);
  }
  put("ScanMode", RefInt(INT(p->scanMode & 0xFu)));
  put("Resolution", List::Cons(RefReal(p->xResolution), List::Cons(RefReal(p->yResolution), nullptr)));
}

INT RoundUpMB(double bytes) { return INT(std::ceil(bytes / 1048576.0)); }

// ---- the job clock ----

// A page that runs this long past the limit is aborted: the decomposers'
// own checks (the PostScript and Interpress job limits) end theirs sooner,
// with their own error.
constexpr int64_t kClockGraceMsec = 1000;
// While an aborted page goes on (it caught the abort), it is aborted again
// this often.
constexpr uint32_t kClockRepeatMsec = 200;

// The host's monotonic clock, not the kernel's tick clock: a tick late, a
// document of a 1 s limit would end before its second.
int64_t MonotonicMsec() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

struct JobClockRep {
  INT seconds;
  int64_t deadline;        // the monotonic clock (ms) past which the document's time is up
  PROCESS printer;         // the process that runs the page loop
  BOOL inPage = false;     // it runs a decomposer's page procedure
  BOOL aborted = false;    // the watcher aborted that page
  BOOL stopped = false;    // the document ended: the watcher ends
  ZM::Condition changed;
  static constexpr const char *kTypeString = "RastelleMain.JobClockRep";
};
using JobClock = JobClockRep *;
ZM::MonitorLock clockLock;

JobClock ClockOf(PageJob p) { return ZM::IsType<JobClockRep>(p->jobClock) ? static_cast<JobClock>(p->jobClock) : nullptr; }

BOOL TimeIsUp(JobClock c) { return c != nullptr && MonotonicMsec() >= c->deadline; }

// The watcher of one document: past the grace it aborts a page that is
// still running, and again while it runs on.
void WatchClock(JobClock c) {
  ZM::MonitorGuard g(clockLock);
  while (!c->stopped) {
    const int64_t left = c->deadline + kClockGraceMsec - MonotonicMsec();
    if (left <= 0 && c->inPage) {
      c->aborted = true;
      (void)ZM::Catch([&] { Process::Abort(c->printer); },
                      [](const ZM::Raised &r) { return r.Is(RuntimeError::InvalidProcess) ? ZM::UnwindWith(1) : ZM::Reject(); });
    }
    c->changed.SetTimeoutMsec(left > 0 ? uint32_t(std::min<int64_t>(left, 3600000)) : kClockRepeatMsec);
    c->changed.Wait(clockLock);
  }
}

// The page procedure ended: no abort of the watcher's outlives it, and the
// thread's signal mask is as before.
void LeavePage(JobClock c, const KRT_sigset_t &mask) {
  BOOL aborted;
  {
    ZM::MonitorGuard g(clockLock);
    c->inPage = false;
    aborted = c->aborted;
  }
  if (aborted) Process::CancelAbort(c->printer);
  KRT_Th_SetSigMask(&mask, nullptr);
}

// Runs a page procedure under the clock; TRUE when the clock aborted it.
// The watcher's abort reaches the page only where it waits abortably,
// pauses or checks for an abort (the PostScript page handshake, the
// Interpress executor, the PCL nub), as in every forked process: a print
// command run by a thread the runtime did not fork holds aborts off
// meanwhile as well.
template <class Body>
BOOL ClockedPage(JobClock c, Body body) {
  if (c == nullptr) {
    body();
    return false;
  }
  KRT_sigset_t mask = 0;
  KRT_Th_SetSigMask(nullptr, &mask);
  const KRT_sigset_t held = mask | (KRT_sigset_t(1) << ZM_ABORT_SIGNAL);
  KRT_Th_SetSigMask(&held, nullptr);
  {
    ZM::MonitorGuard g(clockLock);
    c->inPage = true;
  }
  ZM::Cleanup leave([&] { LeavePage(c, mask); });
  return ZM::Catch(body, [&](const ZM::Raised &r) {
           if (!r.Is(RuntimeError::Aborted)) return ZM::Reject();
           ZM::MonitorGuard g(clockLock);
           return c->aborted ? ZM::UnwindWith(1) : ZM::Reject();
         })
      .Unwound();
}

// The document's time is up: it ends with the limit's error.
void TimeLimitFailure(PageJob p, JobClock c) {
  ROPE why = IO::PutFR(R("** Error, %g: job time limit exceeded: more than %g seconds (the limit of Rastelle.maxJobSeconds)\n"),
                       IO::rope(p->fileName), IO::int_(c->seconds));
  IO::PutRope(p->out, why);
  IO::Flush(p->out);
  Defer(p, Rope::Substr(why, 0, Rope::Length(why) - 1), true);
}

}  // namespace

void StartJobClock(PageJob p) {
  p->jobClock = nullptr;
  const INT seconds = CurrentJobLimits().seconds;
  if (seconds <= 0) return;
  JobClock c = ZM::New<JobClockRep>();
  c->seconds = seconds;
  c->deadline = MonotonicMsec() + int64_t{std::min<INT>(seconds, 10 * 86400)} * 1000;
  c->printer = Process::GetCurrent();
  p->jobClock = c;
  Process::Detach(ZM::Fork([c] { WatchClock(c); }));
}

void StopJobClock(PageJob p) {
  JobClock c = ClockOf(p);
  p->jobClock = nullptr;
  if (c == nullptr) return;
  ZM::MonitorGuard g(clockLock);
  c->stopped = true;
  c->changed.Broadcast();
}

PageGeometry ComputeGeometry(PageJob p, CARD bitsPerSample) {
  PageGeometry g{};
  g.heightInches = MediaInches(p, true);
  g.widthInches = MediaInches(p, false);
  const double x = double(p->xResolution) * g.widthInches, y = double(p->yResolution) * g.heightInches;
  switch (p->orientPolicy) {
    case 0: g.scanMode = 6; break;
    case 1: g.scanMode = x < y ? 13 : 6; break;
    case 2: g.scanMode = x < y ? 6 : 13; break;
    default: g.scanMode = p->scanMode & 0xFu; break;
  }
  if ((g.scanMode & 3u) >= 2) {
    g.fastPixels = y;
    g.slowPixels = x;
  } else {
    g.fastPixels = x;
    g.slowPixels = y;
  }
  // Counts past any buffer stay past it in 64 bits (the set-up refuses them).
  constexpr double kPast = 0x1p40;
  const double bits = std::min(g.fastPixels, kPast) * bitsPerSample;
  if (p->bufferMode == 1) g.wordsPerLine = (int64_t(std::floor(bits)) + 16) / 32;
  else g.wordsPerLine = int64_t(std::ceil(bits / 32.0));
  if (g.wordsPerLine < 1) g.wordsPerLine = 1;
  g.lines = int64_t(std::ceil(std::min(g.slowPixels, kPast)));
  if (g.lines < 1) g.lines = 1;
  return g;
}

REAL CalcDefaultFreq(REAL xResolution, REAL yResolution, BOOL highlight, INT q) {
  static const REAL table[4][5] = {
      {4, 5, 4, 3, 2.5f}, {5, 8, 6, 5, 4}, {4, 6, 5, 4, 3}, {6, 8, 6, 5, 4}};
  const REAL r = xResolution < yResolution ? xResolution : yResolution;
  if (q < 0 || q > 4) q = 0;
  const INT row = r <= 400.0f ? 0 : highlight ? 1 : r <= 800.0f ? 2 : 3;
  return r / std::sqrt(2.0f) / table[row][q];
}

JobLimits CurrentJobLimits() {
  limitsDefined.Ensure();
  return {*maxJobPages, *maxJobFileBytes, *maxJobSeconds, *maxJobFiles};
}

ROPE DoPages(PageJob p) {
  BasicTime::ExtendedGMT startTime = BasicTime::ExtendedNow(), pageTime = startTime;
  if (p->allocBase == nullptr) p->allocBase = RastelleUtils::NewAllocBase();
  PixelMap renderMap = nullptr, spareMap = nullptr;
  p->writerEnd = kWriterDocumentFailed;
  if (p->outputConsumed && p->pageWriter == nullptr)
    IO::PutF(p->out,
             R("** Warning, %g is drawn but written nowhere: the -ps or -ip output ended with the document "
               "before it (give each document its own switch)\n"),
             IO::rope(p->fileName));
  PixelMap planes = nullptr;
  PageGeometry geometry{};
  BOOL printContext = false;  // one-bit pages drawn on a bitmap the loop may change between pages
  BOOL reported = false;
  if (ROPE refusal = SetUp(p, renderMap, spareMap, planes, geometry, printContext, reported)) {
    // A refused page ends its document before anything is drawn, as a page
    // that cannot be written ends it after: the next document on the line
    // prints, and the command fails at its end.
    if (!reported) {
      IO::PutRope(p->out, refusal);
      IO::PutRope(p->out, R("\n"));
      IO::Flush(p->out);
    }
    Defer(p, refusal, !reported);
    return nullptr;
  }
  // An output that cannot be made ends the command.
  if (p->pageWriter != nullptr)
    if (ROPE failure = p->pageWriter->open(*p, p->outputs, geometry)) return failure;
  if (p->bunt) startTime = pageTime = BasicTime::ExtendedNow();
  Imager::Context context = p->sequencer->context;
  // A page past the installation's limit ends the document.
  const JobLimits limits = CurrentJobLimits();
  PutJobProperties(p);
  CallRegistered(p, 0, nullptr);
  const ATOM stdOut = A("StdOut"), stdErr = A("StdErr"), contextKey = A("Context"), profile = A("ProfileDecomp");
  const ATOM sideKey = A("Side"), mediaKey = A("Media");
  INT pagesOut = 0;
  BOOL documentFailed = false, erased = false;
  ImagerSample::Word white[4] = {};
  PageStatus status = 0, previousStatus = 0;
  INT lag = 0;
  BOOL keepBuffer = false;
  // The buffer a writer handed back is all zero, and the loop's erase is
  // known to give zeros: that erase is not done again.
  BOOL handedErased = false, erasesToZero = false;
  DecomposerInstance seq = p->sequencer;
  const JobClock clock = ClockOf(p);
  for (INT page = p->firstPage; page <= p->lastPage; page++) {
    // The document's time is up: no further page is asked for.
    if (TimeIsUp(clock)) {
      TimeLimitFailure(p, clock);
      documentFailed = true;
      break;
    }
    INT side = -1;
    BOOL timedOut = false;
    Atom::PropList props = nullptr;
    props = Atom::PutPropOnList(props, stdOut, p->out);
    props = Atom::PutPropOnList(props, stdErr, p->command != nullptr ? p->command->err : p->out);
    props = Atom::PutPropOnList(props, contextKey, context);
    if (p->profile) props = Atom::PutPropOnList(props, profile, RefBool(true));
    if (p->debug) IO::PutF(p->out, R("Page %g start\n"), IO::int_(page));
    if (p->plex == 2 || p->plex == 3) DecomposerPageOrientation::SetSide(context, page % 2 == 1 ? 0 : 1);
    ProcessProps::AddPropList(props, [&] {
      if (spareMap != nullptr && TestRasterContext::SetBuffer(context, renderMap)) {
        std::swap(renderMap, spareMap);
        lag = 1;
      }
      if ((previousStatus & kEnds) != 0) {
        status = previousStatus;
        return;
      }
      if (BOOL *nonK = NonKOf(renderMap)) {
        *nonK = false;
        ImagerContone::SetOutputBuffer(context, renderMap, p->separationNames);
      }
      erased = !keepBuffer;
      if (erased) {
        if (!(handedErased && erasesToZero)) {
          RastelleUtils::ErasePage(context);
          erasesToZero = renderMap->samplesPerPixel == 1 &&
                         ImagerSample::Get(renderMap->layers[0], renderMap->layers[0]->box.min) == 0;
        }
        for (INT k = 0; k < renderMap->samplesPerPixel && k < 4; k++)
          white[k] = ImagerSample::Get(renderMap->layers[k], renderMap->layers[k]->box.min);
      }
      handedErased = false;
      status = 0;
      timedOut = ClockedPage(clock, [&] {
        ZM::Catch(
            [&] {
              Imager::DoSaveAll(context, [&] {
                status = seq->procs != nullptr && seq->procs->page ? seq->procs->page(seq, page, 1)
                                                                   : DecomposerRegistry::kNoMorePages;
                // The page's properties (Side, Plex, the media a decomposer
                // chose) are taken before the restore puts the saved list back.
                CopyContextProperties(p, context);
              });
            },
            [&](const ZM::Raised &r) {
              if (auto *w = r.ArgsOf(ImagerError::Warning)) {
                IO::PutF(p->out, R("%g\n"), IO::rope(w->explanation));
                RastelleUtils::NoteError(p->out, w->explanation,
                                         w->code == ImagerError::ErrorCode(10) ? 24 : 0);
                return ZM::Resume();
              }
              return ZM::Reject();
            });
      });
      REF s = Prop::Get(p->jobProperties, sideKey);
      if (s != nullptr && ZM::IsType<INT>(s)) side = *static_cast<INT *>(s);
      keepBuffer = (status & DecomposerRegistry::kSelfErasing) != 0;
    });
    TestRasterContext::SyncBuffer(context, renderMap, false);
    // A page that ran on past the time: the clock aborted it, and the
    // document ends (what it drew is no finished page).
    if (timedOut) {
      TimeLimitFailure(p, clock);
      documentFailed = true;
      break;
    }
    if (lag == 1) std::swap(status, previousStatus);
    if (lag == 0) ClearPadding(renderMap, geometry.fastPixels, p->scanMode, white);
    // A document that failed before it drew anything on the page leaves no
    // page behind.
    if ((status & DecomposerRegistry::kPageImaged) != 0 &&
        (status & (DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted)) != 0 && erased && lag == 0 &&
        Untouched(renderMap, white))
      status &= ~DecomposerRegistry::kPageImaged;
    // A page past the limit is not written and ends the document (with the
    // language's own error when the decomposer gave one).
    if ((status & DecomposerRegistry::kPageImaged) != 0 && limits.pages > 0 && pagesOut >= limits.pages) {
      if ((status & (DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted)) != 0) {
        Defer(p, IO::PutFR(R("%g: the document ended with an error"), IO::rope(p->fileName)));
      } else {
        ROPE why = IO::PutFR(R("** Error, %g: more than %g pages (the limit of Rastelle.maxJobPages)\n"),
                             IO::rope(p->fileName), IO::int_(limits.pages));
        IO::PutRope(p->out, why);
        Defer(p, Rope::Substr(why, 0, Rope::Length(why) - 1), true);
      }
      documentFailed = true;
      break;
    }
    if ((status & DecomposerRegistry::kPageImaged) != 0) {
      REAL reduction = 1.0f;
      JobAttributes attrs = AttributesOfJob(p);
      p->jobProperties = Prop::Put(p->jobProperties, mediaKey, attrs != nullptr ? attrs->requiredMedia : nullptr);
      CallRegistered(p, 1, renderMap);
      if (p->thicken && renderMap->layers[0]->bitsPerSample == 1) {
        RastelleUtils::MakeThick(renderMap->layers[0]);
        if (lag == 0) ClearPadding(renderMap, geometry.fastPixels, p->scanMode, white);
      }
      PixelMap outMap = WrittenMap(p, renderMap, planes, reduction, false);
      CallRegistered(p, 2, outMap);
      if (p->hash) RastelleUtils::DoHash(outMap, page - lag, p->out);
      if (p->mark) RastelleUtils::DoMark(outMap, page - lag, p->out);
      WriterPage written = PageToWrite(p, geometry, outMap, renderMap, reduction, page - lag);
      // A writer that keeps the buffer gives another for the next page.
      PixelMap next = nullptr;
      BOOL nextErased = false;
      if (printContext && outMap == renderMap && !keepBuffer) {
        written.next = &next;
        written.nextErased = &nextErased;
      }
      ROPE failed = p->pageWriter != nullptr ? p->pageWriter->page(*p, p->outputs, written) : nullptr;
      if (next != nullptr) {
        renderMap = next;
        ImagerPrintContext::SetBitmap(context, renderMap->layers[0], nextErased);
        handedErased = nextErased;
      }
      if (failed != nullptr) {
        IO::PutRope(p->out, failed);
        IO::Flush(p->out);
        Defer(p, Rope::Substr(failed, 0, Rope::Length(failed) - 1), true);
        documentFailed = true;
        break;
      }
      pagesOut++;
      if (p->debug || p->progress >= 1) {
        BasicTime::ExtendedGMT now = BasicTime::ExtendedNow();
        IO::PutF(p->out, R("  page %g"), IO::int_(page));
        static const char *sides[] = {"F", "F+", "B", "+B", "S"};
        if (side >= 0 && side <= 4) IO::PutF(p->out, R(" %g"), IO::rope(R(sides[side])));
        IO::PutF(p->out, R(", %4.3f"), IO::real(RastelleUtils::ExtendedSeconds(pageTime, now)));
        IO::PutF(p->out, R(", %4.3f"), IO::real(RastelleUtils::ExtendedSeconds(startTime, now)));
        IO::PutF(p->out, R(", heap %gM"), IO::int_(RoundUpMB(double(SafeStorage::HeapSize()))));
        IO::PutF(p->out, R(", free %gM"),
                 IO::int_(INT(std::ceil(double(RastelleUtils::GetFreeSpace(R("/tmp/"))) / 1024.0))));
        if (BOOL *nonK = NonKOf(renderMap); nonK != nullptr && !*nonK) IO::PutRope(p->out, R(" K"));
        IO::PutRope(p->out, R("\n"));
        pageTime = now;
        if (p->progress == 2) {
          for (List::LIST l = CountedVMSidedoor::GetStats(); l != nullptr; l = l->rest) {
            REF v = l->first;
            if (ZM::IsType<Atom::AtomRec>(v)) IO::PutF(p->out, R("%g "), IO::atom(static_cast<ATOM>(v)));
            else if (v != nullptr && ZM::IsType<INT>(v)) IO::PutF(p->out, R("%g "), IO::int_(*static_cast<INT *>(v)));
            else IO::PutF(p->out, R("%g "), IO::int_(0));
          }
          IO::PutRope(p->out, R("\n"));
        }
      }
    }
    IO::Flush(p->out);
    // The last page ended past the time (before the watcher's abort, or in
    // work that never looked): the pages stand, and the document fails as
    // when the time runs out between pages.
    if ((status & kEnds) != 0 && (status & (DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted)) == 0 &&
        TimeIsUp(clock)) {
      TimeLimitFailure(p, clock);
      documentFailed = true;
      break;
    }
    if ((status & kEnds) != 0) {
      if ((status & (DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted)) != 0) {
        Defer(p, IO::PutFR(R("%g: the document ended with an error"), IO::rope(p->fileName)));
        documentFailed = true;
      } else if ((status & DecomposerRegistry::kPageImaged) == 0 && erased && lag == 0 && !Untouched(renderMap, white)) {
        // What the document drew after its last page (an EPS file has no
        // showpage) is on no page.
        IO::PutF(p->out,
                 R("** Warning, %g ended with marks that no page showed (no showpage after them; an EPS file "
                   "prints with -format EPS)\n"),
                 IO::rope(p->fileName));
      }
      break;
    }
  }
  if (p->debug) IO::PutRope(p->out, R("\n"));
  if (!documentFailed) p->writerEnd = kWriterDocumentDone;
  // A document that ended printing no page leaves the output's file as it
  // was, not an empty one.
  if (!documentFailed && pagesOut == 0 && p->pageWriter != nullptr && p->pageWriter->drop != nullptr)
    if (ROPE file = p->pageWriter->drop(*p, p->outputs))
      WarnNotWritten(p->out, p->pageWriter->name, file, "the document printed no page");
  TestRasterContext::SyncBuffer(context, nullptr, false);
  TestRasterContext::Destroy(context);
  if (!p->bunt) Bye(p);
  RastelleUtils::PerfLine(p->out, startTime, pagesOut);
  return nullptr;
}

void Bye(PageJob p) {
  if (!p->jobActive) return;
  p->jobActive = false;
  if (PageWriter w = p->pageWriter) {
    if (w->endsWithDocument) {
      p->pageWriter = nullptr;
      p->outputConsumed = true;
    }
    ROPE failed = w->close(*p, p->outputs, WriterEnd(p->writerEnd));
    p->writerEnd = kWriterDocumentFailed;
    // The document's first failure (a page that could not be written) is
    // the one reported; the close that fails after it is the same fault.
    if (failed != nullptr && p->deferredFailure == nullptr) {
      IO::PutRope(p->out, failed);
      IO::Flush(p->out);
      Defer(p, Rope::Substr(failed, 0, Rope::Length(failed) - 1), true);
    }
  }
  // The page files are whole: their syncs run while the job ends.
  PFSExtras::StartSyncs();
  if (DecomposerInstance s = p->sequencer) {
    p->sequencer = nullptr;
    if (s->procs != nullptr && s->procs->close) s->procs->close(s);
  }
  p->context = nullptr;
  RastelleUtils::FreeBuffers(p->allocBase);
  if (IO::STREAM in = p->input) {
    p->input = nullptr;
    IO::Close(in);
  }
  CallRegistered(p, 3, nullptr);
  SafeStorage::ReclaimCollectibleObjects();
}

}  // namespace RastelleMain
