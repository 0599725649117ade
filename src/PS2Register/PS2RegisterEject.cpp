// Page eject: the page's status, copies and finishing values taken from the
// page device at every showpage and copypage, the page handed to the page
// loop, and the side of the next sheet; the table of named media sizes.

#include <cstring>

#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2RegisterPrivate.h"
#include "SymTab.h"

namespace PS2Register {

namespace PI = PS2Interpreter;

namespace {

struct MediaEntryRep {
  ROPE name;
  uint16_t width, height;
  static constexpr const char *kTypeString = "PS2Register.MediaEntryRep";
};

SymTab::Ref mediaSizes = nullptr;

void MakeMediaSizeTab() {
  struct Row {
    const char *name;
    uint16_t w, h;
  };
  static const Row rows[] = {
      {"Letter", 612, 792}, {"Legal", 612, 1008}, {"Statement", 396, 612}, {"Tabloid", 792, 1224},
      {"Ledger", 1224, 792}, {"7x9", 504, 648}, {"8.5x13", 612, 936}, {"9x11", 648, 792}, {"9x12", 648, 864},
      {"10x13", 720, 936}, {"10x14", 720, 1008},
      {"A0", 2384, 3370}, {"A1", 1684, 2384}, {"A2", 1191, 1684}, {"A3", 842, 1191}, {"A4", 595, 842},
      {"A5", 420, 595}, {"A6", 297, 420}, {"A7", 210, 297}, {"A8", 148, 210}, {"A9", 105, 148}, {"A10", 73, 105},
      {"B0", 2920, 4127}, {"B1", 2064, 2920}, {"B2", 1460, 2064}, {"B3", 1032, 1460}, {"B4", 729, 1032},
      {"B5", 516, 729}, {"B6", 363, 516}, {"B7", 258, 363}, {"B8", 181, 258}, {"B9", 127, 181}, {"B10", 91, 127},
      {"ISOB0", 2835, 4008}, {"ISOB1", 2004, 2835}, {"ISOB2", 1417, 2004}, {"ISOB3", 1001, 1417},
      {"ISOB4", 709, 1001}, {"ISOB5", 499, 709}, {"ISOB6", 354, 499}, {"ISOB7", 249, 354}, {"ISOB8", 176, 249},
      {"ISOB9", 125, 176}, {"ISOB10", 88, 125},
      {"C0", 2599, 3676}, {"C1", 1837, 2599}, {"C2", 1298, 1837}, {"C3", 918, 1298}, {"C4", 649, 918},
      {"C5", 459, 649}, {"C6", 323, 459}, {"C7", 230, 323},
      {"DL", 312, 624}, {"16Kai", 550, 757}, {"8Kai", 757, 1100}, {"SRA3", 907, 1276}};
  mediaSizes = SymTab::Create(101, true);
  for (const Row &r : rows) {
    for (int turned = 0; turned < 2; turned++) {
      MediaEntryRep *e = ZM::New<MediaEntryRep>();
      e->name = turned != 0 ? Rope::Concat(R(r.name), R("Rotated")) : R(r.name);
      e->width = turned != 0 ? r.h : r.w;
      e->height = turned != 0 ? r.w : r.h;
      SymTab::Store(mediaSizes, e->name, e);
    }
  }
}
ZM::LazyStart mediaStart{&MakeMediaSizeTab};

}  // namespace

BOOL FindMediaSize(ROPE name, MediaSize &size) {
  mediaStart.Ensure();
  SymTab::FetchResult r = SymTab::Fetch(mediaSizes, name);
  if (!r.found) return false;
  auto *e = static_cast<MediaEntryRep *>(r.val);
  size = {e->name, e->width, e->height};
  return true;
}

PageDeviceData GetPageDevice(DecomposerInstance instance) {
  JobState state = StateOf(instance);
  if (state == nullptr || state->gh == nullptr) return nullptr;
  state->pageDevice = PS2Graphics::CurrentPageDevice(state->gh);
  return state->pageDevice;
}

VEC PageSizePoints(PageDeviceData) { return VEC{612.0f, 792.0f}; }

namespace {

// The entries the page eject reads; a graphics state without a page device
// answers the defaults of the job's page device.
struct PageValues {
  BOOL collate = true;
  INT numCopies = -1;  // null
  INT startRun = 0, endOfSet = 0, endOfRun = 0;
  INT jog = 0;
  INT staple = 0;
  BOOL finishing1 = false, finishing2 = false;
  INT barCodeAction = 0, barCodeData = 0;
};

PageValues ReadPageValues(PageDeviceData) { return PageValues{}; }

}  // namespace

void NoPageEject(BOOL, REF, INT, BOOL) {}

void PageEject(BOOL fromShowPage, REF data, INT, BOOL) {
  auto instance = static_cast<DecomposerInstance>(data);
  JobState state = StateOf(instance);
  if (state == nullptr) return;
  const INT kind = fromShowPage ? 0 : 1;
  const INT n = state->pagesEjected + 1;
  const INT plex = state->plexException != 0 ? state->plexException : state->plex;
  ROPE text = IO::PutFR(R("page eject, request: %g, done: %g"), IO::int_(state->requestedPage), IO::int_(n));
  const CARD bits = kind == 0 ? 0x1Au : kind == 1 ? 0x16u : 0x12u;
  PageDeviceData pd = GetPageDevice(instance);
  PageValues v = ReadPageValues(pd);
  GraphicsHandle h = state->gh;
  if (h != nullptr && h->state->colorSpaceFamily == PS2Graphics::kPattern) {
    Note(instance, "PageEject", R("initgraphics due to pattern color"));
    PS2Graphics::InitGraphics(h);
  }
  state->pageFlags &= ~(kJogSet | kJogPage | kUncollated);
  CARD side = SideOf(state->pageFlags);
  if (v.collate || (state->pageFlags & kStapled) != 0) {
    state->startRun = v.startRun;
    state->endSet = v.endOfSet;
    state->endRun = v.endOfRun;
    if ((state->pageFlags & kCopiesUnread) != 0) {
      INT copies = v.numCopies;
      state->pageFlags &= ~kCopiesUnread;
      for (const PS2Object &name : state->copiesNames) {
        if (state->root == nullptr || PS2Types::IsNil(name)) continue;
        PS2Object o = PI::LoadNoError(state->root, name);
        if (PS2Types::TypeOf(o) == PS2Types::integerType) {
          if (PS2Types::IntValue(o) > copies) copies = PS2Types::IntValue(o);
          break;
        }
      }
      if (copies >= 1 && copies <= 100000) state->copies = copies;
    }
  } else {
    INT c = v.numCopies > 1 ? v.numCopies : 1;
    if (INT(instance->copies) > c) c = INT(instance->copies);
    state->pageFlags |= kUncollated | kMultiSet;
    state->pageFlags &= ~kCopiesUnread;
    state->startRun = state->endSet = state->endRun = 0;
    // Uncollated simplex pages each end a run; duplex sheets end on the back.
    if (plex <= 1 || side == kBack) state->endRun = c;
    else state->startRun = c;
  }
  if (v.jog == 1) state->pageFlags |= kJogPage;
  if (v.jog == 3) state->pageFlags |= kJogSet;
  state->staple = v.staple > 0 ? v.staple : 0;
  if (state->staple == 4 && state->endRun == 0) state->endRun = 1;
  const BOOL forceNextFront = (state->endRun > 0 || state->endSet > 0) && plex > 1;
  if (v.finishing1) state->pageFlags |= kFinishing1;
  else state->pageFlags &= ~kFinishing1;
  if (v.finishing2) state->pageFlags |= kFinishing2;
  else state->pageFlags &= ~kFinishing2;
  state->barCodeAction = v.barCodeAction;
  state->barCodeData = v.barCodeData;
  if (state->root != nullptr) {
    PS2Object sd = PI::DictGetTextNoError(state->root->systemDict, Rope::ToRefText(R("statusdict")));
    PS2Object thicken = PS2Types::TypeOf(sd) == PS2Types::dictType
                            ? PI::DictGetTextNoError(sd, Rope::ToRefText(R("thicken")))
                            : PS2Object{};
    if (PS2Types::TypeOf(thicken) == PS2Types::booleanType && PS2Types::BoolValue(thicken))
      state->pageFlags |= kThicken;
    else
      state->pageFlags &= ~kThicken;
  }
  CheckFontUsage(instance, state, false);
  {
    ZM::MonitorGuard g(lock);
    state->status = bits;
    state->pagesEjected = n;
    if (state->pageStarted) {
      BasicTime::ExtendedGMT now;
      MarkTime(now);
      state->jobSeconds += DeltaTime(now, state->pageStart);
      state->pageStarted = false;
    }
  }
  if (forceNextFront && side == kFront) {
    side = kForcedFront;
    state->pageFlags = WithSide(state->pageFlags, side);
    Note(instance, "PageEject", R("force next front"));
  }
  Note(instance, "PageEject", text);
  NotePageFinish(state, n);
  WaitForPageRequest(state);
  INT requested;
  {
    ZM::MonitorGuard g(lock);
    requested = state->requestedPage;
  }
  state->previousStaple = state->staple;
  state->pageFlags = WithPreviousSide(state->pageFlags, side);
  const CARD next = plex == 1 ? kSimplexSide : side != kFront ? kFront : kBack;
  state->pageFlags = WithSide(state->pageFlags, next);
  if (requested == -1 || CARD(requested) <= CARD(n)) ZM::Raise(StopJob);
  if ((state->pageFlags & kPlexSim) != 0 && next == kBack) {
    Note(instance, "PageEject", R("simplex padding page"));
    state->pageFlags = WithSide(state->pageFlags, kFront);
    PS2Graphics::ErasePage(h);
    h->state->showPageCount++;
    {
      ZM::MonitorGuard g(lock);
      state->pagesEjected = n + 1;
    }
    NotePageFinish(state, n + 1);
    WaitForPageRequest(state);
    {
      ZM::MonitorGuard g(lock);
      requested = state->requestedPage;
    }
    if (requested == -1 || CARD(requested) <= CARD(n)) ZM::Raise(StopJob);
  }
}

}  // namespace PS2Register
