// Page orientation: the transformations that place a client's page on the
// device, the media lists and feeder groups of the job's context, the
// orientation options and their command, and the module's debug output.

#include "DecomposerPageOrientation.h"

#include <cmath>

#include "CommanderOps.h"
#include "DecomposerPageOrientationPrivate.h"
#include "IO.h"
#include "ImagerManhattan.h"
#include "ImagerRaster.h"
#include "List.h"
#include "ProcessProps.h"
#include "Prop.h"
#include "Real.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace DecomposerPageOrientationPrivate {

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using DecomposerPageOrientation::Specs;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

Options options;
ZM::MonitorLock lock;  // over the media caches
// The caches are keyed on the identity of the property value, not on its contents: the same list
// object gives the same sequence back, so a list altered in place would still yield the old media.
// To change them, a new list has to be put on the context.
REF cachedLoadedList;
MediaSeq cachedLoaded;
REF cachedRequiredList;
MediaSeq cachedRequired;

ATOM contextAtom, stdOutAtom, loadedMediaAtom, requiredMediaAtom, pageSizeAtom, mediaTypeAtom, mediaColorAtom,
    mediaWeightAtom;

void Start();
ZM::LazyStart start{&Start};

MediaSeq NewMediaSeq(CARD count) {
  MediaSeq s = ZM::New<MediaSeqRep>();
  s->count = count;
  if (count > 0) s->elements = static_cast<Medium *>(ZM_NewObject(sizeof(Medium) * count, 0));
  return s;
}

// Values that are not INT, CARD or REAL read as 0. A medium without a weight therefore has weight
// 0, which FeederGroupForMediaIndex takes to fit whatever weight is asked for.
REAL RefToReal(REF r) {
  if (ZM::IsType<INT>(r)) return REAL(*static_cast<INT *>(r));
  if (ZM::IsType<CARD>(r)) return REAL(*static_cast<CARD *>(r));
  if (ZM::IsType<REAL>(r)) return *static_cast<REAL *>(r);
  return 0.0f;
}
ROPE RefToRope(REF r) { return r != nullptr && Rope::IsRope(r) ? static_cast<ROPE>(r) : nullptr; }

}  // namespace

// ---------------------------------------------------------------- debug output

// Writes with the values when debugging; a failing stream ends debugging.
void Debug(const char *format, std::initializer_list<IO::Value> values = {}) {
  if (!options.debug) return;
  REF s = ProcessProps::GetProp(stdOutAtom);
  // With no stream under StdOut the message is dropped but debugging stays on, so output resumes
  // once the process has one.
  if (!ZM::IsType<IO::StreamRep>(s)) return;
  auto *out = static_cast<IO::STREAM>(s);
  BOOL failed = ZM::Catch(
                    [&] {
                      if (values.size() == 0)
                        IO::PutRope(out, R(format));
                      else
                        IO::PutFL(out, R(format), values);
                    },
                    [](const ZM::Raised &r) {
                      return r.Is(IO::Error) || r.Is(RuntimeError::Uncaught) ? ZM::UnwindWith(0) : ZM::Reject();
                    })
                    .Unwound();
  // This clears the shared option itself, so later messages are dropped at the first test until -d
  // or SetOptions turns debugging on again.
  if (failed) options.debug = false;
}

void DebugT(const char *name, DecomposerPageOrientation::Transformation m) {
  if (!options.debug || m == nullptr) return;
  Debug("  %g: [a: %g, b: %g, c: %g, d: %g, e: %g, f: %g]\n",
        {IO::rope(R(name)), IO::real(m->a), IO::real(m->b), IO::real(m->c), IO::real(m->d), IO::real(m->e),
         IO::real(m->f)});
}
void DebugV(const char *name, REAL x, REAL y) {
  Debug("  %g: [x: %g, y: %g]\n", {IO::rope(R(name)), IO::real(x), IO::real(y)});
}
void DebugRect(ROPE name, ImagerBox::Rectangle r) {
  Debug("  %g: [x: %g, y: %g, w: %g, h: %g]\n",
        {IO::rope(name), IO::real(r.x), IO::real(r.y), IO::real(r.w), IO::real(r.h)});
}
void DebugMedia(const char *name, MediaSeq s) {
  if (!options.debug) return;
  Debug("%g", {IO::rope(R(name))});
  if (s == nullptr) {
    Debug(" = NIL\n");
    return;
  }
  Debug(" (%g)\n", {IO::card(s->count)});
  for (CARD i = 0; i < s->count; i++) {
    Medium m = s->elements[i];
    if (m == nullptr)
      Debug("  %g => ??\n", {IO::card(i)});
    else
      Debug("  %g => %gx%g:%g:%g:%g\n", {IO::card(i), IO::real(m->width), IO::real(m->height),
                                          IO::rope(m->mediaType), IO::rope(m->mediaColor), IO::real(m->weight)});
  }
}

void DebugSpecs(const char *name, const Specs &s) {
  Debug("  %g: [defaultXmm: %g, defaultYmm: %g, adjustXmm: %g, adjustYmm: %g, shiftXmm: %g, shiftYmm: %g, plex: "
        "VAL[%g], side: $%g]\n",
        {IO::rope(R(name)), IO::real(s.defaultXmm), IO::real(s.defaultYmm), IO::real(s.adjustXmm),
         IO::real(s.adjustYmm), IO::real(s.shiftXmm), IO::real(s.shiftYmm), IO::card(s.plex() + 1),
         IO::rope(R(s.side() == 0 ? "front" : "back"))});
}

// ---------------------------------------------------------------- media lists

Medium PropToMedia(REF ref) {
  start.Ensure();
  if (!ZM::IsType<Prop::PropRep>(ref)) return nullptr;
  auto *p = static_cast<Prop::PropList>(ref);
  REF size = Prop::Get(p, pageSizeAtom);
  if (!ZM::IsType<List::Cell>(size)) return nullptr;
  auto *l = static_cast<List::LIST>(size);
  // PageSize must be a list of exactly two elements, width then height; another length makes the
  // whole medium NIL. Type, colour and weight are optional and fall back to NIL, NIL and 0.
  if (List::Length(l) != 2) return nullptr;
  Medium m = ZM::New<MediumRep>();
  m->width = RefToReal(l->first);
  m->height = RefToReal(l->rest->first);
  m->mediaType = RefToRope(Prop::Get(p, mediaTypeAtom));
  m->mediaColor = RefToRope(Prop::Get(p, mediaColorAtom));
  m->weight = RefToReal(Prop::Get(p, mediaWeightAtom));
  return m;
}

// Reads both media properties from the process's context; either result is NIL on its own when its
// property is missing or of the wrong type. The lock spans look-up and rebuild, so that a cached
// sequence and the list it was built from change together. The sequences returned are the cached
// ones, shared between callers, and must not be modified.
MediaLists GetMediaLists() {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  REF c = ProcessProps::GetProp(contextAtom);
  if (!ZM::IsType<Imager::ContextRep>(c)) {
    Debug("no ProcessProp for $Context\n");
    return {nullptr, nullptr};
  }
  auto *context = static_cast<Imager::Context>(c);
  MediaLists r{nullptr, nullptr};
  REF loaded = Imager::GetProp(context, loadedMediaAtom);
  if (!ZM::IsType<Prop::PropRep>(loaded)) {
    Debug("no Imager.GetProp for $LoadedMedia\n");
  } else if (loaded == cachedLoadedList) {
    r.loaded = cachedLoaded;
  } else {
    // A first pass finds the highest key from 0 to 255, a second fills the slots. Keys 1 and 4
    // make five slots, of which 0, 2 and 3 hold no medium; without a usable key top stays -1 and
    // the count is 0.
    INT top = -1;
    for (Prop::PropList l = static_cast<Prop::PropList>(loaded); l != nullptr; l = l->next)
      if (ZM::IsType<INT>(l->key)) {
        INT k = *static_cast<INT *>(l->key);
        if (k >= 0 && k <= 255 && k > top) top = k;
      }
    MediaSeq s = NewMediaSeq(CARD(top + 1));
    for (Prop::PropList l = static_cast<Prop::PropList>(loaded); l != nullptr; l = l->next)
      if (ZM::IsType<INT>(l->key)) {
        INT k = *static_cast<INT *>(l->key);
        // The slot number is the feeder group itself, so the entries must not be packed together.
        // When a key occurs twice, the later entry wins.
        if (k >= 0 && k <= 255) s->elements[k] = PropToMedia(l->val);
      }
    DebugMedia("LoadedMedia", s);
    cachedLoadedList = loaded;
    cachedLoaded = r.loaded = s;
  }
  REF required = Imager::GetProp(context, requiredMediaAtom);
  if (!ZM::IsType<List::Cell>(required)) {
    Debug("no Imager.GetProp for $RequiredMedia\n");
  } else if (required == cachedRequiredList) {
    r.required = cachedRequired;
  } else {
    auto *l = static_cast<List::LIST>(required);
    MediaSeq s = NewMediaSeq(CARD(List::Length(l)));
    // An entry that is no valid medium keeps its slot as NIL, because a job's mediaIndex counts
    // positions in this list from 1.
    for (CARD i = 0; l != nullptr; l = l->rest, i++) s->elements[i] = PropToMedia(l->first);
    DebugMedia("RequiredMedia", s);
    cachedRequiredList = required;
    cachedRequired = r.required = s;
  }
  return r;
}

// Finds the feeder group whose loaded medium suits the required medium numbered index. The answer
// is 255 when index is 0 or beyond the list, when a list or the entry is missing, or when nothing
// matches.
CARD FeederGroupForMediaIndex(CARD index) {
  if (index == 0) return 255;
  MediaLists lists = GetMediaLists();
  if (lists.loaded == nullptr || lists.required == nullptr || index > lists.required->count ||
      lists.required->elements[index - 1] == nullptr || lists.loaded->count == 0)
    return 255;
  Medium r = lists.required->elements[index - 1];
  constexpr REAL kSizeTolerance = 2.0f, kWeightTolerance = 10.0f;
  CARD best = 255;
  for (CARD i = 0; i < lists.loaded->count; i++) {
    Medium s = lists.loaded->elements[i];
    if (s == nullptr) continue;
    // Comparing short edge with short edge and long with long lets 216 x 279 match 279 x 216;
    // which way the sheet lies in its feeder is BasicRot's concern.
    BOOL match = std::fabs(std::fmin(r->width, r->height) - std::fmin(s->width, s->height)) <= kSizeTolerance &&
                 std::fabs(std::fmax(r->width, r->height) - std::fmax(s->width, s->height)) <= kSizeTolerance &&
                 Rope::Equal(r->mediaType, s->mediaType, false) && Rope::Equal(r->mediaColor, s->mediaColor, false);
    if (!match) continue;
    // An equal or unknown weight ends the search at once, while one within 10 is merely remembered
    // and may be replaced. For a required 80, feeders of 75, 85 and 80 give 2; feeders of 75 and
    // 85 alone give 1, the last near one.
    if (r->weight == 0.0f || s->weight == 0.0f || r->weight == s->weight) return i;
    if (std::fabs(r->weight - s->weight) <= kWeightTolerance) best = i;
  }
  return best;
}

// Callers get a copy, so a later command does not alter options already taken. Debug reads the
// shared record instead.
Options CurrentOptions() { return options; }
void SetOptions(Options o) { options = o; }

namespace {

// The codes are looked for anywhere in the argument, so "fxby" yields fx | by. An argument that
// holds none of them yields 0, which clears negations set before.
CARD NegationSet(ROPE arg) {
  static constexpr struct {
    const char *pattern;
    CARD flag;
  } flags[] = {{"*fx*", fx}, {"*fy*", fy}, {"*bx*", bx}, {"*by*", by}, {"*tx*", tx}, {"*ty*", ty}};
  CARD set = 0;
  for (const auto &f : flags)
    if (Rope::Match(R(f.pattern), arg, false)) set |= f.flag;
  return set;
}

// Applies the switches from left to right, directly to the shared options. A bad switch fails the
// command, yet those before it have already taken effect.
CommandResult OptionsCommand(CommanderHandle cmd) {
  List::LIST args = nullptr;
  ROPE syntax = nullptr;
  BOOL parsed = !ZM::Catch([&] { args = CommanderOps::ParseToList(cmd).list; },
                           [&](const ZM::Raised &r) {
                             // A CommandError becomes a failure result carrying its message; other
                             // errors travel on to the caller.
                             if (auto *a = r.ArgsOf(CommanderOps::CommandError)) {
                               syntax = a->msg;
                               return ZM::UnwindWith(0);
                             }
                             return ZM::Reject();
                           })
                      .Unwound();
  if (!parsed) return {Commander::Failure(), syntax};
  for (List::LIST l = args; l != nullptr; l = l->rest) {
    ROPE a = static_cast<ROPE>(l->first);
    auto is = [&](const char *s) { return Rope::Equal(a, R(s), false); };
    if (is("-d")) options.debug = true;
    else if (is("-nd")) options.debug = false;
    else if (is("-momShift")) options.momShift = true;
    else if (is("-altTab")) options.altTab = true;
    else if (is("-normTab")) options.altTab = false;
    else if (is("-altR")) options.altR = true;
    else if (is("-normR")) options.altR = false;
    else if (is("-noLeft")) options.noLeft = true;
    else if (is("-regTop")) options.regTop = true;
    else if (is("-regBot")) options.regTop = false;
    else if (is("-regLeft")) options.regLeft = true;
    else if (is("-regRight")) options.regLeft = false;
    else if (is("-imNegSEF") || is("-imNegLEF")) {
      // The two negation switches take the next argument as their value. Without one the loop
      // ends, the option keeps its old value and the command still succeeds.
      if (l->rest == nullptr) break;
      l = l->rest;
      (is("-imNegSEF") ? options.imNegSEF : options.imNegLEF) = NegationSet(static_cast<ROPE>(l->first));
    } else {
      return {Commander::Failure(), Rope::Concat(a, R(" is not a valid switch"))};
    }
  }
  return {};
}

// Makes the atoms used as property keys above, which is why PropToMedia and GetMediaLists call
// start.Ensure before they look anything up.
void Start() {
  contextAtom = A("Context");
  stdOutAtom = A("StdOut");
  loadedMediaAtom = A("LoadedMedia");
  requiredMediaAtom = A("RequiredMedia");
  pageSizeAtom = A("PageSize");
  mediaTypeAtom = A("MediaType");
  mediaColorAtom = A("MediaColor");
  mediaWeightAtom = A("MediaWeight");
  Commander::Register(R("PageOrientation.Options"), ZM::ProcOf<&OptionsCommand>(), nullptr, nullptr, true);
}

}  // namespace

void Ensure() { start.Ensure(); }

}  // namespace DecomposerPageOrientationPrivate

namespace DecomposerPageOrientation {

namespace {

namespace P = DecomposerPageOrientationPrivate;
namespace T = ImagerTransformation;
using P::Debug;
using P::DebugRect;
using P::DebugT;
using P::DebugV;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// The type string gives the record a runtime type, by which GetSpecs and SetSide tell it from
// another value stored under the same property.
struct SpecsBox {
  Specs specs;
  static constexpr const char *kTypeString = "DecomposerPageOrientation.Specs";
};

ATOM specsAtom, contextAtom, mediaMarginsAtom, regTopAtom, regLeftAtom, savedPropListAtom, mapBoxAtom;
ATOM frontX, frontY, backX, backY;

void Start() {
  // The private half starts first, so that the StdOut atom exists before Debug is called from
  // here; this also registers the options command.
  P::Ensure();
  specsAtom = A("PageOrientationSpecs");
  contextAtom = A("Context");
  mediaMarginsAtom = A("MediaMargins");
  regTopAtom = A("RegTop");
  regLeftAtom = A("RegLeft");
  savedPropListAtom = A("SavedPropList");
  mapBoxAtom = A("MapBox");
  frontX = A("frontXMargin");
  frontY = A("frontYMargin");
  backX = A("backXMargin");
  backY = A("backYMargin");
}
ZM::LazyStart start{&Start};

INT Nearest(REAL x) { return Real::Round(x); }

// Quarter turns for a page of w x h mm: 0, 1 or 3.
INT BasicRot(REAL w, REAL h) {
  P::Options o = P::CurrentOptions();
  BOOL landscape = w > h;
  REAL shortEdge = std::fmin(w, h), longEdge = std::fmax(w, h);
  // Without a matching loaded medium, a page whose short edge is at most 241.3 mm is expected
  // upright and a larger one lying. So 216 x 279 and 420 x 297 get 0, while 279 x 216 gets 1 and
  // 297 x 420 gets 3, or the opposite quarter turn under altR or altTab.
  BOOL matches = (shortEdge <= 241.3f) == !landscape;
  P::MediaSeq loaded = P::GetMediaLists().loaded;
  if (loaded != nullptr)
    for (CARD i = 0; i < loaded->count; i++) {
      P::Medium m = loaded->elements[i];
      if (m == nullptr) continue;
      if (std::fabs(shortEdge - std::fmin(m->width, m->height)) <= 2.0f &&
          std::fabs(longEdge - std::fmax(m->width, m->height)) <= 2.0f) {
        // The first loaded medium of the same size, whichever way round, overrules the rule by
        // edge length: its own width and height say how it is fed. With 279 x 216 loaded, a 216 x
        // 279 page no longer matches and is turned.
        matches = (m->width <= m->height) == !landscape;
        break;
      }
    }
  if (matches) return 0;
  if (landscape) return o.altR ? 3 : 1;
  return o.altTab ? 1 : 3;
}

void RealProp(Prop::PropList p, ATOM key, REAL *into) {
  // A value of another type, an INT included, leaves the target as it is, so a margin that is not
  // given stays 0.
  REF v = Prop::Get(p, key);
  if (ZM::IsType<REAL>(v)) *into = *static_cast<REAL *>(v);
}

const char *kDirections[] = {"left", "right", "up", "down"};

void RoundTranslation(Transformation m) { T::ApplyTranslateTo(m, {REAL(Nearest(m->c)), REAL(Nearest(m->f))}); }

// Builds clientToView (cv) and viewToDevice (vd) step by step, and the order matters: turns and
// image size must be settled before the translations computed from them, margins must be signed
// before they join a shift or adjustment, and rounding comes last. The two results are either both
// NIL or both set.
PageTransforms CalcTransformsWithContext(Imager::Context context, ImagerDevice::DeviceParm parm,
                                         Transformation surfaceToDevice, Specs specs, ClientSpec client,
                                         REAL mediaXmm, REAL mediaYmm) {
  start.Ensure();
  P::Options o = P::CurrentOptions();
  BOOL back = specs.side() == kBack;
  // Margins of the feeder group that holds the page's medium.
  REAL marginX = 0.0f, marginY = 0.0f;
  if (context != nullptr && specs.mediaIndex() != 0) {
    REF margins = Imager::GetProp(context, mediaMarginsAtom);
    if (ZM::IsType<Prop::PropRep>(margins)) {
      // The group is 255 when no feeder matches. An entry of MediaMargins keyed 255 then supplies
      // the margins; without one both stay 0.
      CARD g = P::FeederGroupForMediaIndex(specs.mediaIndex());
      for (Prop::PropList l = static_cast<Prop::PropList>(margins); l != nullptr; l = l->next) {
        if (!ZM::IsType<INT>(l->key) || CARD(*static_cast<INT *>(l->key)) != g) continue;
        if (ZM::IsType<Prop::PropRep>(l->val)) {
          auto *m = static_cast<Prop::PropList>(l->val);
          RealProp(m, back ? backX : frontX, &marginX);
          RealProp(m, back ? backY : frontY, &marginY);
        }
        break;
      }
    }
  }
  // Sizes.
  REAL reqX = mediaXmm > 0.0f ? mediaXmm : specs.defaultXmm, reqY = mediaYmm > 0.0f ? mediaYmm : specs.defaultYmm;
  // The requested side already fell back to the default, and here the default falls back to the
  // request, so a side remains unknown just when neither gives it.
  REAL defX = specs.defaultXmm > 0.0f ? specs.defaultXmm : reqX;
  REAL defY = specs.defaultYmm > 0.0f ? specs.defaultYmm : reqY;
  REAL u = reqX, v = reqY;
  // The job's own page given at its exact size is placed at that size.
  if (!IsExactDefault(specs, reqX, reqY)) {
    const VEC t = InchTweak(reqX, reqY);
    u = t.x;
    v = t.y;
  }
  // The rectangle is filled in before the size test, so it is returned even with NIL
  // transformations. At 25.4 / 72 mm per unit, 215.9 x 279.4 mm becomes 612 x 792. As a divisor,
  // mmPerUnit must not be 0.
  PageTransforms result{nullptr, nullptr, {0.0f, 0.0f, u / client.mmPerUnit, v / client.mmPerUnit}};
  if (defX <= 0.0f || defY <= 0.0f || u <= 0.0f || v <= 0.0f) return result;
  BOOL regTop = o.regTop, regLeft = o.regLeft;
  VEC ppi = T::TransformVec(surfaceToDevice, parm->surfaceUnitsPerInch);
  REAL pxPerMmX = std::fabs(ppi.x) / 25.4f, pxPerMmY = std::fabs(ppi.y) / 25.4f;
  Transformation toXY = T::SFToXY(parm->scanMode, parm->sSize, parm->fSize);
  Transformation toSF = T::XYToSF(parm->scanMode, parm->sSize, parm->fSize);
  // Passing the scan sizes through toXY gives the device's width and height in x and y whatever
  // the scan mode; the absolute value drops the sign of a reversed direction.
  VEC dev = T::TransformVec(toXY, {REAL(parm->sSize), REAL(parm->fSize)});
  INT devPixX = Nearest(std::fabs(dev.x)), devPixY = Nearest(std::fabs(dev.y));
  // The medium's turn is the one that fits the device area: the natural feed
  // assumes a device as tall as a fed sheet, which a device made wider than
  // tall (or a tall sheet not turned) is not.
  auto fitTurn = [&](INT turn, REAL w, REAL h) {
    // A quarter turn lays the page's height along the device's x, so the sides swap. Up to 2 mm of
    // excess is accepted, so that a slight difference in size does not force another turn.
    auto fits = [&](INT r) {
      const REAL tolX = 2.0f * pxPerMmX, tolY = 2.0f * pxPerMmY;
      return pxPerMmX * (r == 0 ? w : h) <= REAL(devPixX) + tolX && pxPerMmY * (r == 0 ? h : w) <= REAL(devPixY) + tolY;
    };
    if (fits(turn)) return turn;
    // The alternative to a turned page is no turn, and to an unturned one the quarter turn
    // BasicRot would use. By default 279 x 432 gets turn 3, which needs 432 mm across; a device of
    // 279 x 432 mm cannot hold that, so the answer becomes 0. When neither fits, the natural turn
    // stands.
    const INT other = turn != 0 ? 0 : w > h ? (o.altR ? 3 : 1) : (o.altTab ? 1 : 3);
    return fits(other) ? other : turn;
  };
  // rot turns the image of this page, while defRot is the turn of the job's default medium and
  // later decides tumbling and the direction of shifts.
  INT rot = fitTurn(BasicRot(u, v), u, v), defRot = fitTurn(BasicRot(defX, defY), defX, defY);
  // Must be computed before flipShort changes rot: a half turn makes 0 into 2, and the test for 0
  // would then swap the sides although a half turn leaves them as they are.
  INT imagePixX = Nearest(pxPerMmX * (rot == 0 ? u : v)), imagePixY = Nearest(pxPerMmY * (rot == 0 ? v : u));
  // A BOOL on the device's own property list overrules the module option; a property of another
  // type is ignored.
  REF rt = Atom::GetPropFromList(parm->propList, regTopAtom), rl = Atom::GetPropFromList(parm->propList, regLeftAtom);
  if (ZM::IsType<BOOL>(rt)) regTop = *static_cast<BOOL *>(rt);
  if (ZM::IsType<BOOL>(rl)) regLeft = *static_cast<BOOL *>(rl);
  BOOL flipShort = (client.flags & kFlipShort) != 0;
  if (flipShort && devPixX > devPixY) rot = (rot + 2) % 4;
  Transformation cv = T::Scale2({pxPerMmX * client.mmPerUnit, pxPerMmY * client.mmPerUnit});
  T::ApplyPostConcat(cv, toSF);
  if (o.debug) {
    Debug("enter CalcTransforms - scan = [s: %g, f: %g], dev pix = [x: %g, y: %g], image pix = [x: %g, y: %g], "
          "media request mm = [x: %g, y: %g], media default mm = [x: %g, y: %g], adjust mm = [x: %g, y: %g], rot = "
          "%g, defRot = %g\n",
          {IO::rope(R(kDirections[(parm->scanMode >> 2) & 3])), IO::rope(R(kDirections[parm->scanMode & 3])),
           IO::int_(devPixX), IO::int_(devPixY), IO::int_(imagePixX), IO::int_(imagePixY), IO::real(u), IO::real(v),
           IO::real(defX), IO::real(defY), IO::real(specs.adjustXmm), IO::real(specs.adjustYmm),
           IO::int_(90 * rot), IO::int_(90 * defRot)});
    DebugT("surfaceToDevice", surfaceToDevice);
    DebugT("toXY", toXY);
    DebugT("toSF", toSF);
    DebugT("cv", cv);
  }
  if (rot != 0) {
    T::ApplyPostRotate(cv, REAL(90 * rot));
    // Turning about the origin leaves negative coordinates, which this translation makes up for.
    // Turn 1 takes (x, y) to (-y, x) and so needs the image width added to x; turn 2 needs both
    // extents, and turn 3 the height.
    VEC t = rot == 1 ? VEC{REAL(imagePixX), 0.0f}
                     : rot == 2 ? VEC{REAL(imagePixX), REAL(imagePixY)} : VEC{0.0f, REAL(imagePixY)};
    T::ApplyPostTranslate(cv, t);
    Debug("CalcTransforms - rotating\n");
    DebugT("cv", cv);
  }
  // A back side needs a half turn for tumble when the default medium is unturned, but for duplex
  // when it is turned, because a quarter turn exchanges the sheet's edges.
  BOOL tumble = back && (defRot != 0 ? specs.plex() == kDuplex : specs.plex() == kTumble);
  Transformation vd = T::Scale(1.0f);
  if ((client.flags & kLeftHandedView) != 0 && !o.noLeft) {
    T::ApplyPostScale2(cv, {1.0f, -1.0f});
    T::ApplyPostTranslate(cv, {0.0f, REAL(imagePixY)});
    // The mirroring added to cv is undone at the front of vd, so the view becomes left-handed
    // while client to device stays the same. With an image height of 100, y = 30 becomes 70 in cv
    // and 30 again in vd. The old vd is destroyed once its value is in flip.
    Transformation flip = T::Translate({0.0f, -REAL(imagePixY)});
    T::ApplyPostScale2(flip, {1.0f, -1.0f});
    T::ApplyPostConcat(flip, vd);
    T::Destroy(vd);
    vd = flip;
    Debug("CalcTransforms - leftHandedView\n");
    DebugT("vd", vd);
  }
  if (tumble) {
    VEC c = T::TransformVec(toSF, {REAL(imagePixX), REAL(imagePixY)});
    T::ApplyPostRotate(vd, 180.0f);
    T::ApplyPostTranslate(vd, c);
    Debug("CalcTransforms - tumble\n");
    DebugV("compXY", REAL(imagePixX), REAL(imagePixY));
    DebugV("compSF", c.x, c.y);
    DebugT("vd", vd);
  }
  REAL shiftX = specs.shiftXmm, shiftY = specs.shiftYmm, adjustX = specs.adjustXmm, adjustY = specs.adjustYmm;
  if (marginX != 0.0f || marginY != 0.0f) {
    if (flipShort) {
      // Negation concerns kFlipShort clients alone: the device's shape picks the option, and the
      // side picks the bits, fx and fy for a front, tx and ty for a tumbled back, bx and by for
      // another back. With fx set in imNegLEF, a front margin of 3 on a tall device becomes -3.
      CARD flags = devPixX > devPixY ? o.imNegSEF : o.imNegLEF;
      CARD nx = !back ? P::fx : tumble ? P::tx : P::bx, ny = !back ? P::fy : tumble ? P::ty : P::by;
      if (flags & nx) marginX = -marginX;
      if (flags & ny) marginY = -marginY;
    }
    // As part of the shift, the margins follow the sheet's turn and side below; as part of the
    // adjustment, they stay in device x and y.
    if (o.momShift) {
      shiftX += marginX;
      shiftY += marginY;
    } else {
      adjustX += marginX;
      adjustY += marginY;
    }
  }
  if (shiftX != 0.0f || shiftY != 0.0f) {
    REAL sx = shiftX, sy = shiftY;
    // The back mirrors one component of the shift, y on a turned medium and x otherwise, before
    // the quarter turn is applied. With defRot 1 a shift of (5, 2) adds (-2, 5) on the front and
    // (2, 5) on the back.
    if (back) {
      if (defRot != 0)
        sy = -sy;
      else
        sx = -sx;
    }
    if (defRot == 1) {
      adjustX -= sy;
      adjustY += sx;
    } else if (defRot == 3) {
      adjustX += sy;
      adjustY -= sx;
    } else {
      adjustX += sx;
      adjustY += sy;
    }
  }
  if (adjustX != 0.0f || adjustY != 0.0f) {
    VEC a = T::TransformVec(toSF, {adjustX * pxPerMmX, adjustY * pxPerMmY});
    T::ApplyPostTranslate(vd, a);
    Debug("CalcTransforms - adjust\n");
    DebugV("adjustXY", adjustX * pxPerMmX, adjustY * pxPerMmY);
    DebugV("adjustSF", a.x, a.y);
    DebugT("vd", vd);
  }
  // Bottom left is where the image already lies, so the other three corners are the ones that need
  // a move. Registered right, an image 4960 pixels wide on a device of 5100 moves by 140.
  if (!(!regTop && regLeft)) {
    REAL x = regLeft ? 0.0f : REAL(devPixX - imagePixX), y = regTop ? REAL(devPixY - imagePixY) : 0.0f;
    VEC r = T::TransformVec(toSF, {x, y});
    T::ApplyPostTranslate(vd, r);
    Debug("CalcTransforms - register\n");
    DebugV("regXY", x, y);
    DebugV("regSF", r.x, r.y);
    DebugT("vd", vd);
  }
  // Rounding waits until the translations are complete, so that the fractions of the single steps
  // add up before they are dropped. The two are rounded separately, leaving each with whole
  // offsets.
  RoundTranslation(cv);
  RoundTranslation(vd);
  if (o.debug) {
    Debug("exit CalcTransforms - plex: %g, side: %g, rot: %g, tumble: %g, flipShort: %g\n",
          {IO::card(specs.plex() + 1), IO::card(specs.side()), IO::int_(90 * rot), IO::boolean(tumble),
           IO::boolean(flipShort)});
    DebugRect(client.kind != nullptr ? Atom::GetPName(client.kind) : nullptr, result.rect);
    DebugT("cv", cv);
    DebugT("vd", vd);
    Transformation m = T::Concat(cv, vd);
    DebugT("m", m);
    T::Destroy(m);
  }
  // The helpers end here, whereas cv and vd pass to the caller, who must destroy them.
  T::Destroy(toXY);
  T::Destroy(toSF);
  result.clientToView = cv;
  result.viewToDevice = vd;
  return result;
}

}  // namespace

// A side is compared with its nearest multiple of 12.7 mm, and one failing side keeps both as
// given. For 210 x 297 the multiples are 215.9 and 292.1, both too far off, so the size is
// unchanged.
VEC InchTweak(REAL w, REAL h) {
  INT nx = Nearest(w / 12.7f), ny = Nearest(h / 12.7f);
  REAL sx = 12.7f * REAL(nx), sy = 12.7f * REAL(ny);
  if (std::fabs(sx - w) <= 0.5f && std::fabs(sy - h) <= 0.5f && sx != 0.0f && sy != 0.0f) return VEC{sx, sy};
  return VEC{w, h};
}

namespace {

// 0 counts as whole here, so callers that need a real size test for it themselves.
BOOL WholeMM(double mm) { return std::fabs(mm - std::round(mm)) < kWholeMMTolerance; }

}  // namespace

// For Letter, 216 x 279 is placed at 215.9 x 279.4, equal to the exact size, so the whole
// millimetres are returned. A page of 595 x 842 points is 209.903 x 297.039 mm; its 210 x 297 is
// placed as it is, which differs, so the exact size is returned.
VEC DefaultMedium(double exactX, double exactY, CARD wholeX, CARD wholeY) {
  const VEC placed = InchTweak(REAL(wholeX), REAL(wholeY));
  // (A side under half a millimetre keeps its 0: no medium, as before.)
  if (wholeX == 0 || wholeY == 0 ||
      (std::fabs(double(placed.x) - exactX) < kWholeMMTolerance &&
       std::fabs(double(placed.y) - exactY) < kWholeMMTolerance))
    return VEC{REAL(wholeX), REAL(wholeY)};
  // The sides are settled separately: 210 x 693.42 keeps a clean 210 next to the exact length.
  return VEC{WholeMM(exactX) ? REAL(std::round(exactX)) : REAL(exactX),
             WholeMM(exactY) ? REAL(std::round(exactY)) : REAL(exactY)};
}

BOOL IsExactDefault(const Specs &specs, REAL w, REAL h) {
  const double x = specs.defaultXmm, y = specs.defaultYmm;
  // Written as a negated test so that a NaN side is refused along with 0 and negative ones.
  if (!(x > 0.0 && y > 0.0) || (WholeMM(x) && WholeMM(y))) return false;
  // Points of REALs and back: a few units in the last place.
  auto near = [](double a, double b) { return std::fabs(a - b) <= kWholeMMTolerance + 1e-6 * b; };
  return near(w, x) && near(h, y);
}

void SetSpecs(Imager::Context context, Specs specs) {
  start.Ensure();
  if (context == nullptr) return;
  // A new box is made for each call instead of overwriting the stored one, because
  // ContextForMedium hands the same box on to the context it makes, and that context must keep its
  // own specs.
  SpecsBox *box = ZM::New<SpecsBox>();
  box->specs = specs;
  Imager::PutProp(context, specsAtom, box);
  P::DebugSpecs("SetSpecs", specs);
}

Specs GetSpecs(Imager::Context context) {
  start.Ensure();
  REF v = context != nullptr ? Imager::GetProp(context, specsAtom) : nullptr;
  Specs s = ZM::IsType<SpecsBox>(v) ? static_cast<SpecsBox *>(v)->specs : Specs{};
  P::DebugSpecs("GetSpecs", s);
  return s;
}

void PutMapBox(Imager::Context context, ImagerBox::Rectangle r) {
  start.Ensure();
  // A box that is not finite or has a value beyond 1e9 is ignored, and one stored earlier stays in
  // place. The limit keeps x + w within 2e9, which still fits a signed 32-bit integer.
  if (context == nullptr || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h) ||
      std::fabs(r.x) > 1e9f || std::fabs(r.y) > 1e9f || std::fabs(r.w) > 1e9f || std::fabs(r.h) > 1e9f)
    return;
  SFBox *box = ZM::NewUntraced<SFBox>();
  // Corners are rounded, not sizes, so that boxes sharing an edge still meet. With x = 10.4 and w
  // = 5.3 the box runs from 10 to 16.
  auto round = [](REAL v) { return INT(std::lround(v)); };
  *box = SFBox{{round(r.x), round(r.y)}, {round(r.x + r.w), round(r.y + r.h)}};
  Imager::PutProp(context, mapBoxAtom, box);
}

BOOL GetMapBox(Imager::Context context, SFBox &box) {
  start.Ensure();
  REF v = context != nullptr ? Imager::GetProp(context, mapBoxAtom) : nullptr;
  // On failure the caller's box is left untouched.
  if (!ZM::IsType<SFBox>(v)) return false;
  box = *static_cast<SFBox *>(v);
  return true;
}

void SetSide(Imager::Context context, CARD side) {
  start.Ensure();
  REF v = context != nullptr ? Imager::GetProp(context, specsAtom) : nullptr;
  if (!ZM::IsType<SpecsBox>(v)) {
    Debug("DecomposerPageOrientation.SetSide called on unititialized context\n");
    ZM::Raise(Uninitialized);
  }
  auto *box = static_cast<SpecsBox *>(v);
  // The record is changed in place, so a context that shares this box through ContextForMedium
  // sees the new side too.
  box->specs.setSide(side);
  P::DebugSpecs("SetSide", box->specs);
}

PageTransforms CalcTransforms(ImagerDevice::DeviceParm parm, Transformation surfaceToDevice, Specs specs,
                              ClientSpec client, REAL mediaXmm, REAL mediaYmm) {
  start.Ensure();
  REF c = ProcessProps::GetProp(contextAtom);
  // Without a context under the process property the placement still goes ahead, but with no
  // feeder margins.
  Imager::Context context = ZM::IsType<Imager::ContextRep>(c) ? static_cast<Imager::Context>(c) : nullptr;
  return CalcTransformsWithContext(context, parm, surfaceToDevice, specs, client, mediaXmm, mediaYmm);
}

// Makes its new context from the interchange state of the old one: the clip is reset, both
// transformations are replaced, and the properties are carried over. The state is destroyed here
// if no placement results, and otherwise handed to ContextFromInterchangeState.
Imager::Context ContextForMedium(Imager::Context context, ClientSpec client, REAL mediaXmm, REAL mediaYmm,
                                 Imager::Context reuse) {
  start.Ensure();
  ImagerDeviceInterchange::InterchangeState is = ImagerRaster::GetInterchangeState(context);
  if (is == nullptr) return nullptr;
  ImagerDevice::Device device = is->device;
  // Back to the clip box of the device state, before the new view's clipping.
  auto *clipper = ZM::New<ImagerDevice::DeviceClipper>();
  clipper->clipBox = device->state->clipBox;
  clipper->clipMask = ImagerManhattan::CreateFromBox(device->state->clipBox);
  Transformation identity = T::Scale(1.0f);
  device->works->Clip(device, clipper, identity, nullptr);
  T::Destroy(identity);
  Specs specs = GetSpecs(context);
  PageTransforms t =
      CalcTransformsWithContext(context, device->parm, is->surfaceToDevice, specs, client, mediaXmm, mediaYmm);
  if (t.clientToView == nullptr) {
    // No size to place: the caller keeps its own context.
    ImagerDeviceInterchange::DestroyInterchangeState(is);
    return nullptr;
  }
  Transformation deviceToSurface = T::Invert(is->surfaceToDevice);
  T::Destroy(is->viewToSurface);
  // The state holds view to surface while the calculation gives view to device, so the inverse of
  // surfaceToDevice is appended. The old transformation is destroyed first, since the assignment
  // drops the last use of it here.
  is->viewToSurface = T::Concat(t.viewToDevice, deviceToSurface);
  T::Destroy(deviceToSurface);
  T::Destroy(is->clientToView);
  // A copy, because the state keeps this transformation while both calculated ones are destroyed
  // below.
  is->clientToView = T::Copy(t.clientToView);
  Debug("ContextForMedium.\n");
  DebugT("surfaceToDevice", is->surfaceToDevice);
  DebugT("viewToSurface", is->viewToSurface);
  DebugT("clientToView", is->clientToView);
  T::Destroy(t.clientToView);
  T::Destroy(t.viewToDevice);
  // Taken before the new context is made, so that the old properties are still at hand if reuse is
  // the same context.
  Prop::PropList old = context->propList;
  Imager::Context fresh = ImagerRaster::ContextFromInterchangeState(is, reuse);
  // The clip uses t.rect, which is in client units, and so has to wait until the new context
  // carries clientToView.
  if ((client.flags & kClipMask) != 0) Imager::ClipRectangle(fresh, t.rect, false);
  Prop::Map(old, [&](REF key, REF val) -> BOOL {
    // Values are passed on by reference, and a key already present in the new context is replaced.
    // SavedPropList is left out; returning false lets the walk go on.
    if (key != savedPropListAtom) fresh->propList = Prop::Put(fresh->propList, key, val);
    return false;
  });
  return fresh;
}

}  // namespace DecomposerPageOrientation

extern "C" void ZM_install_DecomposerPageOrientationImpl() {
  ZM::DeclareProgram("DecomposerPageOrientationImpl", {"DecomposerPageOrientation", "DecomposerPageOrientationPrivate"});
}
// Starting here rather than at first use makes the options command available as soon as the module
// runs.
extern "C" void ZM_run_DecomposerPageOrientationImpl() { DecomposerPageOrientation::start.Ensure(); }
