// Page eject: the page's status, copies and finishing values taken from the
// page device at every showpage and copypage, the page handed to the page
// loop, and the side of the next sheet; the table of named media sizes.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "DecomposerPageOrientation.h"
#include "List.h"
#include "PS2.h"
#include "PS2Graphics.h"
#include "PS2GraphicsPageDeviceOps.h"
#include "PS2GraphicsState.h"
#include "PS2Plus.h"
#include "Prop.h"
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

namespace PDO = PS2GraphicsPageDeviceOps;

namespace {

// The job's page device before the document's requests.
constexpr const char *kDefaultPageDevice =
    "<< /BeginPage { pop } /Duplex false /Collate true /StartRun null /EndOfRun null /EndOfSet null "
    "/Finishing1 false /Finishing2 false /EndPage { exch pop 2 ne } /HWResolution [ 300 300 ] /ImagingBBox null "
    "/InputAttributes << >> /Install { } /Jog 0 /ManualFeed false /ManualFeedTimeout 0 /MediaColor null "
    "/MediaType null /MediaWeight null /NumCopies null /MediaPosition -1 /Orientation 0 /OutputBin -1 "
    "/OutputDevice (Printer) /OutputPage true /OutputAttributes << >> /OutputType null /PageSize [ 612 792 ] "
    "/Policies << /PolicyNotFound 1 /PolicyReport { pop } >> /SeparationColorNames [ ] /SeparationOrder [ ] "
    "/Separations false /Staple 0 /StapleDetails << /Type 1 /StapleLocation (SinglePortrait) >> /Tumble null >>";
constexpr const char *kDefaultInputAttributes = "<< /Priority [0] 0 << /PageSize [ 612 792 ] >> >>";

// A PostScript string literal's body: backslash and parentheses escaped,
// bytes outside 32..126 as octal escapes, so that no text closes the string.
std::string Escaped(ROPE r) {
  std::string out;
  for (INT i = 0; r != nullptr && i < Rope::Length(r); i++) {
    const uint8_t c = uint8_t(Rope::Fetch(r, i));
    if (c == '\\' || c == '(' || c == ')') {
      out += '\\';
      out += char(c);
    } else if (c < 32 || c > 126) {
      char b[5];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out;
}

INT NumberOf(Val v, BOOL &ok) {
  ok = v != nullptr;
  if (!ok) return 0;
  switch (v->tag) {
    case DecomposerRegistry::ValTag::card: return INT(v->card);
    case DecomposerRegistry::ValTag::int_: return v->int_;
    case DecomposerRegistry::ValTag::real: return INT(std::lround(v->real));
    default: ok = false; return 0;
  }
}

REAL MMOf(Val v, BOOL &ok) {
  ok = v != nullptr;
  if (!ok) return 0.0f;
  switch (v->tag) {
    case DecomposerRegistry::ValTag::card: return REAL(v->card);
    case DecomposerRegistry::ValTag::int_: return REAL(v->int_);
    case DecomposerRegistry::ValTag::real: return v->real;
    default: ok = false; return 0.0f;
  }
}

// TRUE when a medium of w by h millimetres has a side past the largest page
// a page device takes, in the points it goes in as (Cvt2PtsInt).
BOOL PastLargestPage(REAL w, REAL h) {
  return !(w * 72.0f / 25.4f < kMaxMediaPoints + 0.5f && h * 72.0f / 25.4f < kMaxMediaPoints + 0.5f);
}

}  // namespace

ROPE MediaTooLarge(ValSeq media) {
  if (media == nullptr || media->count == 0) return nullptr;
  Val m = media->elements[0];
  if (m == nullptr || m->tag != DecomposerRegistry::ValTag::seq || m->seq == nullptr || m->seq->count != 5) return nullptr;
  BOOL okW, okH;
  const REAL w = MMOf(m->seq->elements[0], okW), h = MMOf(m->seq->elements[1], okH);
  if (!okW || !okH || !PastLargestPage(w, h)) return nullptr;
  char size[64];
  std::snprintf(size, sizeof size, "%.0f x %.0f", double(w) * 72.0 / 25.4, double(h) * 72.0 / 25.4);
  return IO::PutFR(R("page too large for PostScript (%g points, at most %g a side)"), IO::rope(R(size)),
                   IO::int_(INT(kMaxMediaPoints)));
}

namespace {

std::string InputAttributesText(JobState state) {
  ValSeq media = state->media;
  if (media == nullptr || media->count == 0) return kDefaultInputAttributes;
  std::string t = "<< ";
  for (CARD i = 0; i < media->count; i++) {
    Val m = media->elements[i];
    if (m == nullptr || m->tag != DecomposerRegistry::ValTag::seq || m->seq == nullptr || m->seq->count != 5) continue;
    Val *e = m->seq->elements;
    BOOL okW, okH, okWeight;
    REAL w = MMOf(e[0], okW), h = MMOf(e[1], okH);
    INT weight = NumberOf(e[4], okWeight);
    if (!okW || !okH || !std::isfinite(w) || !std::isfinite(h) || PastLargestPage(w, h)) continue;
    if (e[4] == nullptr || e[4]->tag == DecomposerRegistry::ValTag::real) weight = 0;
    auto text = [](Val v) { return v != nullptr && v->tag == DecomposerRegistry::ValTag::text ? Escaped(v->text) : std::string(); };
    t += std::to_string(i) + " << /PageSize [ " + std::to_string(Cvt2PtsInt(w)) + " " + std::to_string(Cvt2PtsInt(h)) +
         " ] /MediaType (" + text(e[2]) + ") /MediaColor (" + text(e[3]) + ") /MediaWeight " + std::to_string(weight) +
         " >> ";
  }
  t += " /Priority [ ";
  for (CARD i = 0; i < media->count; i++) t += std::to_string(i) + " ";
  t += "] >>";
  return t;
}

// An integer entry, or a boolean as 0 or 1; else 0.  StartRun, EndOfRun and
// EndOfSet are object entries (null, an integer or a boolean), so their value
// is read from the object.
INT Count(PageDeviceData pd, INT index) {
  PDO::IntAnswer i = PDO::GetInt(pd, index);
  if (i.present) return i.value;
  PDO::BoolAnswer b = PDO::GetBool(pd, index);
  if (b.present) return b.value ? 1 : 0;
  if (pd == nullptr) return 0;
  const PS2Object o = PDO::GetObject(pd, index);
  if (PS2Types::TypeOf(o) == PS2Types::integerType) return PS2Types::IntValue(o);
  if (PS2Types::TypeOf(o) == PS2Types::booleanType) return PS2Types::BoolValue(o) ? 1 : 0;
  return 0;
}

// Two positive numbers of an array (points).
BOOL PointPair(const PS2Object &a, VEC &v) {
  if (PS2Types::TypeOf(a) != PS2Types::arrayType || PS2Types::Length(a) != 2) return false;
  REAL xy[2];
  for (CARD i = 0; i < 2; i++) {
    const PS2Object e = PI::ArrayGet(a, i);
    const CARD t = PS2Types::TypeOf(e);
    if (t == PS2Types::integerType) xy[i] = REAL(PS2Types::IntValue(e));
    else if (t == PS2Types::realType) xy[i] = PS2Types::RealValue(e);
    else return false;
    if (!(xy[i] > 0.0f && xy[i] <= REAL(kMaxMediaPoints))) return false;
  }
  v = VEC{xy[0], xy[1]};
  return true;
}

// A PageSize request that no medium has, under policy 1: the page device
// takes the chosen medium's size while the document lays its page out for
// the size it asked for, which TrackContext places on the medium as it
// places every page (an A4 page on letter paper keeps its head, as it does
// when the job's media name A4).  A page turned the other way from the
// medium (a wide page on portrait paper) is laid on the medium at the
// medium's size, its origin at the medium's bottom left, as the medium's
// own size is used under policy 1: placed at its own size it would be
// turned, and its marks the medium could show would fall off.  A request
// with a PageSize the page device keeps ends it.
void NotePageSizeRequest(JobState state, PageDeviceData pd, PS2Object request) {
  if (PS2Types::TypeOf(request) != PS2Types::dictType) return;
  VEC asked{};
  if (!PointPair(PI::DictGetTextNoError(request, Rope::ToRefText(R("PageSize"))), asked)) return;
  const VEC given = PageSizePoints(pd);
  PDO::PolicyAnswer policy = PDO::GetFromPolicies(pd, PDO::kPageSize);
  if (!policy.found) policy = PDO::GetFromPolicies(pd, PDO::kPolicyNotFound);
  const BOOL sameWay = (asked.x > asked.y) == (given.x > given.y);
  const BOOL replaced =
      policy.found && policy.value == 1 && (asked.x != given.x || asked.y != given.y) && sameWay;
  state->askedPageSize = replaced ? asked : VEC{0.0f, 0.0f};
  state->givenPageSize = replaced ? given : VEC{0.0f, 0.0f};
}

void NotePageDevice(PageDeviceData pd, PS2Object request, REF data) {
  if (!ZM::IsType<JobStateRep>(data) || PS2Types::IsNil(request)) return;
  JobState state = static_cast<JobState>(data);
  NotePageSizeRequest(state, pd, request);
  if ((state->pageFlags & kPlexDynamic) != 0) {
    PDO::BoolAnswer duplex = PDO::GetBool(pd, PDO::kDuplex), tumble = PDO::GetBool(pd, PDO::kTumble);
    const BOOL d = duplex.present && duplex.value, tu = tumble.present && tumble.value;
    const INT old = state->plexException != 0 ? state->plexException : state->plex;
    ROPE message = nullptr;
    if (d != (old >= 2)) message = R("plexChange");
    if (Count(pd, PDO::kStartRun) >= 1) message = R("StartRun");
    PDO::IntAnswer staple = PDO::GetInt(pd, PDO::kStaple);
    if (staple.present) state->staple = staple.value > 0 ? staple.value : 0;
    if (message == nullptr && ((state->previousStaple >= 1) != (state->staple >= 1)))
      message = IO::PutFR(R("Staple change, this: %g, last: %g"), IO::int_(state->staple), IO::int_(state->previousStaple));
    if (message != nullptr) {
      Note(state->instance, "NotePageDevice", message);
      state->pageFlags = WithSide(state->pageFlags, d ? kFront : kSimplexSide);
    }
    state->plex = !d ? 1 : tu ? 3 : 2;
  }
  if ((state->pageFlags & kMultiSet) == 0 && PS2Types::TypeOf(request) == PS2Types::dictType) {
    for (const char *k : {"StartRun", "EndOfRun", "EndOfSet"}) {
      PS2Object v = PI::DictGetTextNoError(request, Rope::ToRefText(R(k)));
      const CARD t = PS2Types::TypeOf(v);
      if (!PS2Types::IsNil(v) && (t == PS2Types::integerType || t == PS2Types::booleanType)) {
        Note(state->instance, "NotePageDevice", R("multiset used"));
        state->pageFlags |= kMultiSet;
        break;
      }
    }
  }
}

BOOL initializing = false;  // on the job thread that sets the first page device up

// The PageSize of the job's own medium when the print command gives it at
// the page's exact size (DecomposerPageOrientation::DefaultMedium: a page of
// inches that its whole millimetres would misplace): the page's own points,
// whole where they are (a 0.5 x 27.3 inch page is 36 x 1965.6, not the 37 x
// 1964 of 13 x 693 mm).  NIL for a medium of whole millimetres or another
// medium than the page (a document's own).
PS2Object ExactPageSize(PS2Root root, Prop::PropList medium, Imager::Context c) {
  namespace DPO = DecomposerPageOrientation;
  const DPO::Specs specs = DPO::GetSpecs(c);
  if (!DPO::IsExactDefault(specs, specs.defaultXmm, specs.defaultYmm)) return PS2Types::nullObject;
  REF size = Prop::Get(medium, A("PageSize"));
  if (!ZM::IsType<List::Cell>(size)) return PS2Types::nullObject;
  auto *l = static_cast<List::LIST>(size);
  if (List::Length(l) != 2 || !ZM::IsType<INT>(l->first) || !ZM::IsType<INT>(l->rest->first))
    return PS2Types::nullObject;
  const double page[2] = {specs.defaultXmm, specs.defaultYmm};
  if (std::lround(page[0]) != *static_cast<INT *>(l->first) ||
      std::lround(page[1]) != *static_cast<INT *>(l->rest->first))
    return PS2Types::nullObject;
  PS2Object a = PI::ArrayCreate(root, 2);
  for (CARD i = 0; i < 2; i++) {
    const double points = page[i] * 72.0 / 25.4, whole = std::round(points);
    PI::ArrayPut(root, a, i,
                 std::fabs(points - whole) < 1e-3 ? PI::ObjectFromInt(INT(whole)) : PI::ObjectFromReal(REAL(points)));
  }
  return a;
}

void InitPageDevice(DecomposerInstance instance, JobState state) {
  PS2Root root = state->root;
  if (root == nullptr || state->gh == nullptr) return;
  // A page the device cannot take ends the job before it begins.
  if (ROPE why = MediaTooLarge(state->media)) {
    {
      ZM::MonitorGuard g(lock);
      state->abortReason = why;
    }
    ZM::Raise(PS2::JobAborted);
  }
  PS2Object dict = ExecTextPop(root, R(kDefaultPageDevice));
  if (PS2Types::TypeOf(dict) != PS2Types::dictType) PI::TypeCheck();
  auto put = [&](const char *key, PS2Object value) { PI::DictPutText(root, dict, Rope::ToRefText(R(key)), value); };
  if (instance->copies > 0) put("NumCopies", PI::ObjectFromInt(INT(instance->copies)));
  // The medium the print command chose (millimetres).
  Imager::Context c = state->context;
  REF defaults = c != nullptr ? Imager::GetProp(c, A("DefaultMedia")) : nullptr;
  if (ZM::IsType<Prop::PropRep>(defaults)) {
    PutPropsToDict(root, dict, static_cast<Prop::PropList>(defaults));
    if (PS2Object exact = ExactPageSize(root, static_cast<Prop::PropList>(defaults), c);
        PS2Types::TypeOf(exact) == PS2Types::arrayType)
      put("PageSize", exact);
  }
  std::string input = InputAttributesText(state);
  Note(instance, "InputAttributes", R(input.c_str()));
  PS2Object attributes = ExecTextPop(root, R(input.c_str()));
  if (PS2Types::TypeOf(attributes) != PS2Types::dictType) PI::TypeCheck();
  put("InputAttributes", attributes);
  // The job's resolution, when it has one a device can have (the default's
  // otherwise).
  DecomposerRegistry::JobSettings settings = DecomposerRegistry::GetJobSettings(c);
  auto deviceResolution = [](REAL r) { return r >= 1.0f && r <= 2400.0f; };
  if (settings != nullptr && deviceResolution(REAL(settings->xResolution)) &&
      deviceResolution(REAL(settings->yResolution))) {
    PS2Object resolution = PI::ArrayCreate(root, 2);
    PI::ArrayPut(root, resolution, 0, PI::ObjectFromInt(settings->xResolution));
    PI::ArrayPut(root, resolution, 1, PI::ObjectFromInt(settings->yResolution));
    put("HWResolution", PI::ArraySetAccess(resolution, PS2Types::readOnly));
  }
  REF stapled = c != nullptr ? Imager::GetProp(c, A("Stapled")) : nullptr;
  if (ZM::IsType<INT>(stapled) && *static_cast<INT *>(stapled) == 1) {
    state->pageFlags |= kStapled;
    state->staple = state->previousStaple = 1;
    put("Staple", PI::ObjectFromInt(1));
  }
  state->pageFlags = WithSide(state->pageFlags, kSimplexSide);
  if (state->plex > 1) {
    state->pageFlags = WithSide(state->pageFlags, kFront);
    put("Duplex", PI::ObjectFromBool(true));
    put("Tumble", PI::ObjectFromBool(state->plex == 3));
  }
  REF uncollated = c != nullptr ? Imager::GetProp(c, A("Uncollated")) : nullptr;
  if (ZM::IsType<BOOL>(uncollated) && *static_cast<BOOL *>(uncollated)) put("Collate", PI::ObjectFromBool(false));
  PS2Graphics::SetPageDevice(state->gh, nullptr);
  state->askedPageSize = state->givenPageSize = VEC{0.0f, 0.0f};
  PI::SetPageDevice(root, dict);
  state->pageDevice = PS2Graphics::CurrentPageDevice(state->gh);
  PDO::SetPageDeviceNotifyProc(root, {ZM::ProcOf<&NotePageDevice>(), state});
  Note(instance, "InitPageDevice", nullptr);
}

}  // namespace

PageDeviceData GetPageDevice(DecomposerInstance instance) {
  JobState state = StateOf(instance);
  if (state == nullptr || state->gh == nullptr) return nullptr;
  if (state->pageDevice == nullptr && !initializing) {
    initializing = true;
    ZM::Cleanup done([&] { initializing = false; });
    InitPageDevice(instance, state);
  }
  state->pageDevice = PS2Graphics::CurrentPageDevice(state->gh);
  return state->pageDevice;
}

VEC PageSizePoints(PageDeviceData pd) {
  if (pd != nullptr) {
    PDO::PairAnswer p = PDO::GetPair(pd, PDO::kPageSize);
    if (p.present && p.x > 0.0f && p.y > 0.0f) return VEC{p.x, p.y};
  }
  return VEC{612.0f, 792.0f};
}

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


PageValues ReadPageValues(PageDeviceData pd) {
  PageValues v;
  if (pd == nullptr) return v;
  PDO::BoolAnswer collate = PDO::GetBool(pd, PDO::kCollate);
  if (collate.present) v.collate = collate.value;
  PDO::IntAnswer copies = PDO::GetInt(pd, PDO::kNumCopies);
  if (copies.present) v.numCopies = copies.value;
  v.startRun = Count(pd, PDO::kStartRun);
  v.endOfSet = Count(pd, PDO::kEndOfSet);
  v.endOfRun = Count(pd, PDO::kEndOfRun);
  PDO::IntAnswer jog = PDO::GetInt(pd, PDO::kJog);
  if (jog.present) v.jog = jog.value;
  PDO::IntAnswer staple = PDO::GetInt(pd, PDO::kStaple);
  if (staple.present) v.staple = staple.value;
  PDO::BoolAnswer f1 = PDO::GetBool(pd, PDO::kFinishing1), f2 = PDO::GetBool(pd, PDO::kFinishing2);
  v.finishing1 = f1.present && f1.value;
  v.finishing2 = f2.present && f2.value;
  PDO::IntAnswer bca = PDO::GetInt(pd, PDO::kBarCodeAction), bcd = PDO::GetInt(pd, PDO::kBarCodeData);
  if (bca.present) v.barCodeAction = bca.value;
  if (bcd.present) v.barCodeData = bcd.value;
  return v;
}

}  // namespace

void NoPageEject(BOOL, REF, INT, BOOL) {}

// TRUE when the page device names one input tray and it is another one
// than the single tray of the last page.
BOOL PriorityChanged(JobState state, PageDeviceData pd) {
  if (pd == nullptr) return false;
  INT count = 0, last = 0;
  PDO::EnumerateInputPriority(pd, [&](INT position) {
    count++;
    last = position;
  });
  const BOOL changed = count == 1 && state->lastPriorityCount == 1 && state->lastPriority != last;
  if (count != 0) {
    state->lastPriorityCount = count;
    state->lastPriority = last;
  }
  return changed;
}

void PageEject(BOOL fromShowPage, REF data, INT, BOOL) {
  auto instance = static_cast<DecomposerInstance>(data);
  JobState state = StateOf(instance);
  if (state == nullptr) return;
  const INT kind = fromShowPage ? 0 : 1;
  const INT n = state->pagesEjected + 1;
  // A page past the job's page limit is the job's limitcheck.
  if (state->pageLimit > 0 && n > state->pageLimit) {
    Note(instance, "PageEject", IO::PutFR1(R("page limit %g reached"), IO::int_(state->pageLimit)));
    // The document sees its limitcheck; a job that this error ends names the limit.
    if (state->root != nullptr)
      state->root->errorCause = state->pageLimitWhy != nullptr ? state->pageLimitWhy
                                                               : IO::PutFR1(R("more than %g pages"), IO::int_(state->pageLimit));
    PI::LimitCheck();
  }
  const INT plex = state->plexException != 0 ? state->plexException : state->plex;
  ROPE text = IO::PutFR(R("page eject, request: %g, done: %g"), IO::int_(state->hs.requested), IO::int_(n));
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
  BOOL priorityChanged = false;
  if (Switches().testPriorityChanged && PriorityChanged(state, pd)) {
    priorityChanged = true;
    Note(instance, "PageEject", R("priority changed"));
  }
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
    state->pageStarted = false;
  }
  // A sheet from another tray starts on a front.
  if (priorityChanged && side == kBack) {
    side = kFront;
    state->pageFlags = WithSide(state->pageFlags, side);
    Note(instance, "PageEject", R("force this front"));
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
    requested = state->hs.requested;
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
      requested = state->hs.requested;
    }
    if (requested == -1 || CARD(requested) <= CARD(n)) ZM::Raise(StopJob);
  }
}

}  // namespace PS2Register
