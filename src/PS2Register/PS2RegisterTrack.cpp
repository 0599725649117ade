// Keeping the PostScript side in step with the page context: the page
// transformation and medium size, the job settings a context carries
// (statusdict entries, time limits, file directories), and the device's
// colour tables as transfer procedures.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <cmath>
#include <string>
#include <vector>

#include "DecomposerPageOrientation.h"
#include "Imager.h"
#include "ImagerDeviceColor.h"
#include "ImagerError.h"
#include "PS2Plus.h"
#include "ImagerRaster.h"
#include "PS2GraphicsPageDeviceOps.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Interpreter.h"
#include "PS2RegisterPrivate.h"
#include "Prop.h"

namespace PS2Register {

namespace PI = PS2Interpreter;
namespace IT = ImagerTransformation;

namespace {

// A state without a context reads every property as null, which the typed readers below turn into
// their default.
REF Prop(JobState state, const char *key) {
  return state->context != nullptr ? Imager::GetProp(state->context, A(key)) : nullptr;
}

// The type must match exactly: a property held as a REAL or as text gives dflt and is not
// converted. Ranges are left to the callers, which clamp or reject the number themselves.
INT IntProp(JobState state, const char *key, INT dflt) {
  REF v = Prop(state, key);
  return ZM::IsType<INT>(v) ? *static_cast<INT *>(v) : dflt;
}

// This does not choose the VM itself. InitialTrack and ExtractColorTransfers switch to global
// allocation before they call it, and a new caller has to do the same.
PS2Object GlobalString(PS2Root root, const std::string &s) {
  return PI::StringSetAccess(PI::StringCreateFromChars(root, s.data(), CARD(s.size())), PS2Types::readOnly);
}

// Works by length and not by a terminator, so a zero character inside the rope is kept.
std::string Chars(ROPE r) {
  std::string s;
  const INT n = Rope::Length(r);
  for (INT i = 0; i < n; i++) s += char(Rope::Fetch(r, i));
  return s;
}

// The RGB of a constant colour; FALSE for anything else.
BOOL RGBOfColor(REF color, ImagerColor::RGB &rgb) {
  if (color == nullptr ||
      !(ZM::IsType<ImagerColor::OpConstantColorRep>(color) || ZM::IsType<ImagerColor::SpecialColorRep>(color)))
    return false;
  // An ImagerError::Error unwinds and makes the result false, with rgb left as the caller had it.
  // Any other raise is rejected here and goes on to the outer handlers.
  return ZM::Catch([&] { rgb = ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(static_cast<ImagerColor::Color>(color))); },
                   [](const ZM::Raised &r) { return r.Is(ImagerError::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
      .Completed();
}

// Removes from dict the entries named by names.  The dictionary itself stays:
// the job set-up holds statusdict itself, not its name.
void PruneDict(PS2Root root, PS2Object dict, std::initializer_list<const char *> names) {
  for (const char *n : names) PI::DictRemove(root, dict, PI::NameFromChars(root, n, CARD(std::strlen(n))));
}

// A read-only array of strings in global VM.
PS2Object StringArray(PS2Root root, const std::string *items, CARD n) {
  // The array is filled first and made read-only last. Like its strings, it lands in whichever VM
  // the caller has selected.
  PS2Object a = PI::ArrayCreate(root, n);
  for (CARD i = 0; i < n; i++) PI::ArrayPutHard(root, a, i, GlobalString(root, items[i]));
  return PI::ArraySetAccess(a, PS2Types::readOnly);
}

}  // namespace

// Recomputes medium size, side and transformations from the context's present properties and
// stores them in the state. The steps depend on their order: size and media type decide the plex,
// the plex decides the side, the side picks the shifts, and all of them feed the transformations.
// reason serves only the trace note, and without a graphics handle nothing is done.
void TrackContext(DecomposerInstance instance, JobState state, ATOM reason) {
  GraphicsHandle h = state->gh;
  if (h == nullptr) return;
  if (Switches().showTrack) Feedback(instance, A("TrackContext"), DecomposerRegistry::kNote, Atom::GetPName(reason));
  PageDeviceData pd = GetPageDevice(instance);
  VEC size = PageSizePoints(pd);
  // A page laid out for a size setpagedevice gave the medium's in its place
  // is placed at the size it was laid out for.
  if (state->askedPageSize.x > 0.0f && size.x == state->givenPageSize.x && size.y == state->givenPageSize.y)
    size = state->askedPageSize;
  // The page device speaks in points and the placement code in millimetres: 612 by 792 points
  // becomes 215.9 by 279.4 mm. size itself stays in points for the image box further down.
  REAL width = size.x * 25.4f / 72.0f, height = size.y * 25.4f / 72.0f;
  Rope::REFTEXT typeText = pd != nullptr ? PS2GraphicsPageDeviceOps::GetText(pd, PS2GraphicsPageDeviceOps::kMediaType) : nullptr;
  ROPE mediaType = typeText != nullptr ? Rope::FromRefText(typeText) : R("");
  // A medium of the job's media chosen for this page.
  const INT exception = IntProp(state, "PageException", 0);
  // PageException counts from one, so 1 picks elements[0]. Zero, a negative number or one past the
  // count leaves the page device's own size and media type in force.
  if (state->media != nullptr && exception >= 1 && CARD(exception) <= state->media->count) {
    DecomposerRegistry::Val m = state->media->elements[exception - 1];
    // An entry is used only if it is a sequence of at least three values, read as width, height
    // and type name.
    if (m != nullptr && m->tag == DecomposerRegistry::ValTag::seq && m->seq != nullptr && m->seq->count >= 3) {
      // Takes any of the three number forms and accepts only finite values above 0 and below 5000
      // mm. out may already be written when the answer is false, so the caller works on
      // temporaries and copies them only after both pass.
      auto mm = [](DecomposerRegistry::Val v, REAL &out) {
        if (v == nullptr) return false;
        if (v->tag == DecomposerRegistry::ValTag::card) out = REAL(v->card);
        else if (v->tag == DecomposerRegistry::ValTag::int_) out = REAL(v->int_);
        else if (v->tag == DecomposerRegistry::ValTag::real) out = v->real;
        else return false;
        return std::isfinite(out) && out > 0.0f && out < 5000.0f;
      };
      REAL w = 0.0f, h = 0.0f;
      if (mm(m->seq->elements[0], w) && mm(m->seq->elements[1], h)) {
        // Turns the medium to lie the way the page does. For a page of 279.4 by 215.9 and a medium
        // listed as 210 by 297, w < h is true and width < height is false, so the medium becomes
        // 297 by 210.
        if ((w < h) != (width < height)) std::swap(w, h);
        width = w;
        height = h;
      }
      // The type name is taken even when the two sizes were refused; a value that is not text
      // leaves the earlier name.
      DecomposerRegistry::Val t = m->seq->elements[2];
      if (t != nullptr && t->tag == DecomposerRegistry::ValTag::text) mediaType = t->text;
    }
  }
  const BOOL simplexMedia = Rope::Match(R("*simplex*"), mediaType, false);
  const INT plexException = IntProp(state, "PlexException", 0);
  // Anything outside 0 to 3 is stored as 0, which means no exception and lets the state's own plex
  // apply.
  state->plexException = plexException >= 0 && plexException <= 3 ? plexException : 0;
  // The flag is set or cleared on each call, so a page without the property does not inherit the
  // bit from the page before.
  REF uncollated = Prop(state, "UncollatedException");
  if (ZM::IsType<BOOL>(uncollated) && *static_cast<BOOL *>(uncollated)) state->pageFlags |= kUncollatedException;
  else state->pageFlags &= ~kUncollatedException;
  // Simplex stock wins over PlexException, and PlexException wins over the plex of the state.
  const INT plex = simplexMedia ? 1 : state->plexException != 0 ? state->plexException : state->plex;
  CARD side = SideOf(state->pageFlags);
  // Plex 1 or less forces the simplex side. Otherwise a page that was simplex starts again at the
  // front, while a front or back already reached is kept.
  if (plex <= 1) side = kSimplexSide;
  else if (side == kSimplexSide) side = kFront;
  state->pageFlags = WithSide(state->pageFlags, side);
  state->mediumWidth = width;
  state->mediumHeight = height;
  // The page's client space: points from the bottom left of the medium,
  // placed on the device as the page context places a medium.
  DecomposerPageOrientation::Specs specs = DecomposerPageOrientation::GetSpecs(state->context);
  // The specs count plex from zero: 2 becomes 1, 3 becomes 2, and all else 0. The report below
  // adds the one back.
  specs.setPlex(plex == 2 ? 1u : plex == 3 ? 2u : 0u);
  // Side 3 is placed like kBack, with the back's shifts.
  const BOOL back = side == kBack || side == 3;
  specs.setSide(back ? 1u : 0u);
  // Overwrites out only when the property is a finite REAL or an INT; otherwise the value from
  // GetSpecs stands.
  auto shift = [&](const char *key, REAL &out) {
    REF v = Prop(state, key);
    if (ZM::IsType<REAL>(v) && std::isfinite(*static_cast<REAL *>(v))) out = *static_cast<REAL *>(v);
    else if (ZM::IsType<INT>(v)) out = REAL(*static_cast<INT *>(v));
  };
  shift(back ? "ShiftXBack" : "ShiftXFront", specs.shiftXmm);
  shift(back ? "ShiftYBack" : "ShiftYFront", specs.shiftYmm);
  // Tab stock: the tab's width beyond the medium moves the image.
  if ((state->pageFlags & kAutoTabShift) != 0 && !back && Rope::Match(R("*tab*"), mediaType, false)) {
    // This has to follow the shifts above, which would overwrite the excess added here. With
    // defaultXmm at 215.9 and a width of 228.6, the excess of 12.7 mm is added to shiftXmm; a
    // difference of 2 mm or less is ignored. The page's size in points decides which axis is the
    // long one.
    if (size.x < size.y) {
      const REAL excess = width - specs.defaultXmm;
      if (excess > 2.0f) specs.shiftXmm += excess;
    } else {
      const REAL excess = height - specs.defaultYmm;
      if (excess > 2.0f) specs.shiftYmm += excess;
    }
  }
  // The report of the debug bit and showTrack: what the transformations
  // were before this call.
  const BOOL report = (state->pageFlags & kDebug) != 0 && Switches().showTrack;
  // These are copies because the code below writes viewToDevice in place and replaces
  // defaultTransformation, so plain pointers would show the new values as the old ones.
  Transformation oldCtm = nullptr, oldVD = nullptr, oldCD = nullptr;
  if (report) {
    oldCtm = IT::Copy(h->state->ctm);
    oldVD = IT::Copy(h->state->viewToDevice);
    if (state->defaultTransformation != nullptr) oldCD = IT::Concat(state->defaultTransformation, oldVD);
  }
  // t stays empty when there is no context or no device, and a null clientToView is what marks the
  // page as not tracked.
  DecomposerPageOrientation::PageTransforms t{};
  if (state->context != nullptr) {
    ImagerDeviceInterchange::InterchangeState is = ImagerRaster::GetInterchangeState(state->context);
    if (is != nullptr && is->device != nullptr)
      t = DecomposerPageOrientation::CalcTransforms(is->device->parm, is->surfaceToDevice, specs,
                                                    {A("PS2"), 25.4f / 72.0f, DecomposerPageOrientation::kLeftHandedView},
                                                    width, height);
  }
  InterceptGClass(state);
  const BOOL tracked = t.clientToView != nullptr;
  if (tracked) {
    *h->state->viewToDevice = *t.viewToDevice;
    // The state takes over clientToView, so the transformation it held before is destroyed first.
    // viewToDevice was copied by value into the graphics state, so its own record can be released.
    if (state->defaultTransformation != nullptr) IT::Destroy(state->defaultTransformation);
    state->defaultTransformation = t.clientToView;
    IT::Destroy(t.viewToDevice);
  } else {
    auto *ctm = static_cast<Transformation>(
        Atom::GetPropFromList(static_cast<Atom::PropList>(h->props), PS2ImagingContextConvert::DefaultCTMAtom()));
    // Without a placement from the device, the default matrix in the handle's properties is used,
    // but only if the state has none yet. It is copied because a later call destroys whatever the
    // state holds.
    if (ctm != nullptr && state->defaultTransformation == nullptr) state->defaultTransformation = IT::Copy(ctm);
  }
  if (state->defaultTransformation != nullptr) PS2Graphics::SetMatrix(h, state->defaultTransformation);
  PS2GraphicsState::Changed(h->state, 0xEC000000u);
  // The image box on the device, in whole pixels.
  if (state->defaultTransformation != nullptr && state->context != nullptr) {
    // The box spans size in points, which is the unit of the client space, and not the width and
    // height in millimetres of a medium chosen by PageException.
    Transformation cd = IT::Concat(state->defaultTransformation, h->state->viewToDevice);
    Imager::Rectangle r = IT::TransformRectangle(cd, Imager::Rectangle{0.0f, 0.0f, size.x, size.y});
    IT::Destroy(cd);
    DecomposerPageOrientation::PutMapBox(state->context, r);
  }
  // The font the device's mask cache is keyed by, made for the new matrix
  // now (a job with no font yet has none).
  (void)ZM::Catch([&] { (void)PS2GraphicsRaster::GetFontAtom(h); },
                  [](const ZM::Raised &r) { return r.Is(PS2Types::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (report) {
    IO::STREAM text = IO::ROS();
    IO::PutF(text, R("debug specs.plex: %g, specs.side: %g"), IO::card(specs.plex() + 1), IO::card(specs.side()));
    IO::PutF(text, R(", thisSide: %g, x: %g, y: %g"), IO::card(side), IO::real(width), IO::real(height));
    if (specs.shiftXmm != 0.0f || specs.shiftYmm != 0.0f)
      IO::PutF(text, R("\n  dx: %g, dy: %g"), IO::real(specs.shiftXmm), IO::real(specs.shiftYmm));
    IO::PutRope(text, R("\n"));
    Transformation cv = state->defaultTransformation, vd = h->state->viewToDevice;
    Transformation cd = cv != nullptr ? IT::Concat(cv, vd) : nullptr;
    // When tracked is true, cv is the clientToView just stored, so cd is not null here.
    if (tracked) {
      PutRLine(text, "  bounds: ", t.rect);
      PutRLine(text, "  trans: ", IT::TransformRectangle(cd, t.rect));
    }
    PutTLine(text, "  cv: ", cv);
    PutTLine(text, "  vd: ", vd);
    PutTLine(text, "  cd: ", cd);
    if (cd != nullptr) {
      const VEC o = IT::Transform(cd, VEC{0.0f, 0.0f});
      IO::PutF(text, R("  <0,0> --> <%g,%g>\n"), IO::real(o.x), IO::real(o.y));
    }
    // An old transformation is printed only if it has changed. One that was absent before never
    // counts as changed, and one that has no successor always does.
    auto differs = [](Transformation a, Transformation b) { return a != nullptr && (b == nullptr || !IT::Equal(a, b)); };
    if (differs(oldCtm, cv)) PutTLine(text, "  ctm: ", oldCtm);
    if (differs(oldCD, cd)) PutTLine(text, "  state.cd: ", oldCD);
    if (differs(oldVD, vd)) PutTLine(text, "  state.vd: ", oldVD);
    Feedback(instance, A("TrackContext"), DecomposerRegistry::kNote, IO::RopeFromROS(text));
    // Only the copies and the concatenation made for the report are destroyed; cv and vd still
    // belong to the state and the graphics state.
    for (Transformation x : {oldCtm, oldVD, oldCD, cd})
      if (x != nullptr) IT::Destroy(x);
  }
}

void PutRLine(IO::STREAM s, const char *label, Imager::Rectangle r) {
  IO::PutRope(s, R(label));
  IO::PutF(s, R("[%g, %g"), IO::real(r.x), IO::real(r.y));
  IO::PutF(s, R(", %g, %g]\n"), IO::real(r.w), IO::real(r.h));
}

// The coefficients come out in the order a, d, b, e, c, f, which matters when comparing the output
// with the fields. A null transformation prints as NIL.
void PutT(IO::STREAM s, Transformation t) {
  if (t == nullptr) {
    IO::PutRope(s, R("NIL"));
    return;
  }
  IO::PutF1(s, R("[ %g"), IO::real(t->a));
  for (REAL v : {t->d, t->b, t->e, t->c}) IO::PutF1(s, R(" %g"), IO::real(v));
  IO::PutF1(s, R(" %g ]"), IO::real(t->f));
}

void PutTLine(IO::STREAM s, const char *label, Transformation t) {
  IO::PutRope(s, R(label));
  PutT(s, t);
  IO::PutRope(s, R("\n"));
}

// Keys that are not atoms are skipped. first changes only after a name is printed, so skipped keys
// at the front leave no stray space, and an empty list prints as ().
void ShowPropKeys(IO::STREAM s, Prop::PropList list) {
  IO::PutRope(s, R("("));
  BOOL first = true;
  for (Prop::PropList p = list; p != nullptr; p = p->next) {
    if (!ZM::IsType<Atom::AtomRec>(p->key)) continue;
    if (!first) IO::PutRope(s, R(" "));
    IO::PutRope(s, Atom::GetPName(static_cast<ATOM>(p->key)));
    first = false;
  }
  IO::PutRope(s, R(")"));
}

// Moves the job's settings to where they take effect: statusdict and systemdict for PostScript
// code, the state and the root for the limits. What was taken is gathered in text and sent as one
// note at the end.
void InitialTrack(JobState state) {
  PS2Root root = state->root;
  if (root == nullptr) return;
  IO::STREAM text = IO::ROS();
  IO::PutRope(text, R("InitialTrack"));
  const DecomposerRegistry::JobSettings settings = DecomposerRegistry::GetJobSettings(state->context);
  // What is stored in systemdict and statusdict lives in global VM.
  PI::SetGlobal(root, true);
  // Runs on each way out, a raise included, so local allocation returns. Until then everything
  // made here is global, the prefix arrays at the end among them.
  ZM::Cleanup local([&] { PI::SetGlobal(root, false); });
  PS2Object sd = PI::DictGetTextNoError(root->systemDict, Rope::ToRefText(R("statusdict")));
  // Without a statusdict only this block is skipped; the limits and file prefixes below are still
  // set.
  if (PS2Types::TypeOf(sd) == PS2Types::dictType) {
    // A kept root keeps no screen or highlight colour of an earlier job.
    PruneDict(root, sd, {"defaultscreenfrequency", "highlightcolor"});
    if (settings != nullptr && settings->screenFrequency > 0.0f) {
      state->screenFrequency = settings->screenFrequency;
      PI::DictPutText(root, sd, Rope::ToRefText(R("defaultscreenfrequency")), PI::ObjectFromReal(state->screenFrequency));
      IO::PutF(text, R(", screenFreq %g"), IO::real(state->screenFrequency));
    }
    INT defaultColors = 1;
    ImagerColor::RGB rgb{};
    if (RGBOfColor(Prop(state, "HighlightColor"), rgb)) {
      char hc[80];
      // A pure red gives " 1.000 0.000 0.000 ". The string is stored as executable, so running
      // highlightcolor pushes the three numbers.
      std::snprintf(hc, sizeof hc, " %4.3f %4.3f %4.3f ", double(rgb.r), double(rgb.g), double(rgb.b));
      PI::DictPutText(root, sd, Rope::ToRefText(R("highlightcolor")), PI::CvX(GlobalString(root, hc)));
      defaultColors = 3;
      IO::PutF(text, R(", hc%g"), IO::rope(R(hc)));
    }
    const INT processColors = IntProp(state, "ProcessColors", 0);
    // ProcessColors counts only from 1 to 9. A value of 4 gives 4, while 12 falls back to 3 if
    // there is a highlight colour and to 1 if not.
    const INT colors = processColors >= 1 && processColors <= 9 ? processColors : defaultColors;
    // The entry is a procedure such as {4}, so PostScript code that runs processcolors gets the
    // number on its stack.
    PI::DictPutText(root, sd, Rope::ToRefText(R("processcolors")),
                    ExecTextPop(root, R(("{" + std::to_string(colors) + "}").c_str())));
    IO::PutF(text, R(", processcolors %g"), IO::int_(colors));
    REF mt = Prop(state, "MultiThread");
    if (ZM::IsType<INT>(mt)) {
      PI::DictPutText(root, sd, Rope::ToRefText(R("MultiThread")), PI::ObjectFromInt(*static_cast<INT *>(mt)));
      IO::PutF(text, R(", mt %g"), IO::int_(*static_cast<INT *>(mt)));
    }
    // The printer's own set-up, run by every job's set-up.
    ROPE setup = settings != nullptr ? settings->deviceSetup : nullptr;
    const BOOL hasSetup = setup != nullptr;
    // Written whether or not there is a set-up, so the name can be found and an entry from an
    // earlier job in a kept root is replaced.
    PI::DictPutText(root, sd, Rope::ToRefText(R("IOTSpecificPSSetup")),
                    PI::CvX(PropToObject(root, hasSetup ? setup : R(""), true)));
    IO::PutRope(text, R(hasSetup ? ", psSetup" : ", no psSetup"));
  }
  const INT perPage = IntProp(state, "MaxSecondsPerPage", 0);
  if (perPage > 0) {
    // At most one day: 100000 seconds becomes 86400.
    state->secondsPerPage = perPage < 86400 ? perPage : 86400;
    IO::PutF(text, R(", maxSecondsPerPage %g"), IO::int_(state->secondsPerPage));
  } else {
    // A page that never ends (an endless loop) is stopped all the same.
    state->secondsPerPage = Switches().defaultSecondsPerPage;
  }
  const INT perJob = IntProp(state, "MaxSeconds", 0);
  // The job's time is capped at ten days. Zero or less leaves secondsPerJob as it was, unlike the
  // page time, which then takes the default from the switches.
  if (perJob > 0) {
    state->secondsPerJob = perJob < 10 * 86400 ? perJob : 10 * 86400;
    IO::PutF(text, R(", maxSeconds %g"), IO::int_(state->secondsPerJob));
  }
  const INT pages = settings != nullptr ? settings->maxPages : 0;
  if (pages > 0) {
    state->pageLimit = pages < 1000000 ? pages : 1000000;
    IO::PutF(text, R(", maxPages %g"), IO::int_(state->pageLimit));
  }
  state->pageLimitWhy = settings != nullptr ? settings->pagesWhy : nullptr;
  // The bytes the job may write into its private directory (0: any).
  root->jobFileLimit = settings != nullptr ? settings->maxFileBytes : PI::kDefaultJobFileLimit;
  // The root's limits are assigned even without settings, so a kept root does not carry over those
  // of the job before.
  root->jobFilesLimit = settings != nullptr ? settings->maxFiles : PI::kDefaultJobFiles;
  root->jobFileLimitWhy = settings != nullptr ? settings->fileBytesWhy : nullptr;
  root->jobFilesLimitWhy = settings != nullptr ? settings->filesWhy : nullptr;
  // The directories the job's files may be read from and written to.
  std::string jobDir = Chars(PI::PrivateFileDirectory(root));
  std::vector<std::string> reads, writes;
  SwitchesRep &sw = Switches();
  // A list in the switches replaces the defaults as a whole, and the job's own directory is not
  // added to it. An empty list is a null pointer and so means the defaults.
  if (sw.readPrefixes != nullptr) {
    for (List::LIST l = sw.readPrefixes; l != nullptr; l = l->rest) reads.push_back(Chars(static_cast<ROPE>(l->first)));
  } else {
    reads = {jobDir, "/var/db/forms/", "/imagerfonts/"};
  }
  if (sw.writePrefixes != nullptr) {
    for (List::LIST l = sw.writePrefixes; l != nullptr; l = l->rest) writes.push_back(Chars(static_cast<ROPE>(l->first)));
  } else {
    writes = {jobDir};
  }
  PI::DictPutText(root, root->systemDict, Rope::ToRefText(R("readPrefixes")),
                  StringArray(root, reads.data(), CARD(reads.size())));
  PI::DictPutText(root, root->systemDict, Rope::ToRefText(R("writePrefixes")),
                  StringArray(root, writes.data(), CARD(writes.size())));
  if (state->gh != nullptr) PS2GraphicsState::Changed(state->gh->state, 0x68000000u);
  Note(state->instance, "PS2", IO::RopeFromROS(text));
}

namespace {

// A number looked up in one of the device's colour tables.
PS2Object TransferLookup(PS2Root root, REF data) {
  // The operand may be an integer or a real, but the result is pushed as a real. When data is not
  // a table, as for a null one, the number goes through unchanged: 1 comes back as 1.0.
  PS2Object o = PI::Pop(root);
  REAL x = 0.0f;
  if (PS2Types::TypeOf(o) == PS2Types::integerType) x = REAL(PS2Types::IntValue(o));
  else if (PS2Types::TypeOf(o) == PS2Types::realType) x = PS2Types::RealValue(o);
  else PI::TypeCheck();
  if (ZM::IsType<ImagerColor::SampleEncodingRep>(data))
    x = ImagerDeviceColor::LookupReal(static_cast<ImagerDeviceColor::LookupTable>(data), x);
  PI::PushReal(root, x);
  return PS2Object{};
}

PS2Object FeedbackPS(PS2Root root, REF data) {
  // The operand is popped before data is tested, so the stack ends up the same whether or not a
  // note is written.
  PS2Object o = PI::Pop(root);
  if (!ZM::IsType<JobStateRep>(data)) return PS2Object{};
  IO::STREAM s = IO::ROS();
  PS2Plus::PutObj(s, o, 0x2010050u);
  Note(static_cast<JobState>(data)->instance, "FeedbackPS", IO::RopeFromROS(s));
  return PS2Object{};
}

}  // namespace

Rope::REFTEXT GetTextProp(JobState state, const char *key, Rope::REFTEXT dflt) {
  REF v = Prop(state, key);
  if (ZM::IsType<Rope::TEXT>(v)) return static_cast<Rope::TEXT *>(v);
  // The null test lets a missing property go on to dflt instead of being converted as if it were a
  // rope.
  if (Rope::IsRope(v) && v != nullptr) return Rope::ToRefText(static_cast<ROPE>(v));
  if (ZM::IsType<Atom::AtomRec>(v)) return Rope::ToRefText(Atom::GetPName(static_cast<ATOM>(v)));
  return dflt;
}

// Builds one global dictionary with the six transfer procedures, the procedure that installs them,
// descriptive strings and a feedback operator, then enters it in systemdict. If the device, its
// colour control or a table is unusable, only a note is written and systemdict is not touched.
void ExtractColorTransfers(JobState state) {
  PS2Root root = state->root;
  if (root == nullptr) return;
  ImagerDevice::Device device = nullptr;
  if (state->context != nullptr)
    (void)ZM::Catch([&] { device = ImagerRaster::GetDevice(state->context); },
                    [](const ZM::Raised &r) { return r.Is(Imager::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  ImagerDeviceColor::DeviceColorControl control =
      device != nullptr ? ImagerDeviceColor::GetDeviceColorControl(device) : nullptr;
  // The first problem found wins. With a null device or control, message is already set, so the
  // loop below ends before it dereferences control.
  const char *message = device == nullptr ? "device = NIL" : control == nullptr ? "control = NIL" : nullptr;
  // A null table is accepted, but one of fewer than 2 or more than 1024 entries rejects the whole
  // set.
  for (INT i = 0; message == nullptr && i < 6; i++)
    if (control->table[i] != nullptr && (control->table[i]->n < 2 || control->table[i]->n > 1024)) message = "tab.size bad";
  if (message != nullptr) {
    // A device without colour tables (one-bit pages) has nothing to offer.
    Note(state->instance, "ExtractColorTransfers", R(message));
    return;
  }
  PI::SetGlobal(root, true);
  ZM::Cleanup local([&] { PI::SetGlobal(root, false); });
  // Room for 17 entries; at most 15 are put: six procedures, initTransfers, seven strings and
  // feedback.
  PS2Object d = PI::DictCreate(root, 17);
  auto put = [&](const char *key, PS2Object v) { PI::DictPutText(root, d, Rope::ToRefText(R(key)), v); };
  static const char *const names[6] = {"redTransfer", "greenTransfer", "blueTransfer",
                                       "grayTransfer", "blackGeneration", "undercolorRemoval"};
  // Name and table are paired by index alone, so this list must keep the order of control->table.
  for (INT i = 0; i < 6; i++) {
    // Each procedure is a one-element array whose operator carries its table as data, which
    // reaches TransferLookup as its second argument.
    PS2Object proc = PI::ArrayCreate(root, 1);
    // A NIL table is the identity.
    PI::ArrayPutHard(root, proc, 0, PI::MakeOperPlus(Rope::ToRefText(R("$lookup")), ZM::ProcOf<&TransferLookup>(), control->table[i]));
    put(names[i], PI::CvX(proc));
  }
  // The dictionary is fetched by name when the procedure runs, so this can be defined before the
  // dictionary is entered in systemdict. load pushes the transfer procedures without running them,
  // and setcolortransfer takes its four in the order red, green, blue, gray.
  put("initTransfers",
      ExecTextPop(root, R("{systemdict /$ColorTablesDict get begin false settransferrelative /redTransfer load "
                          "/greenTransfer load /blueTransfer load /grayTransfer load setcolortransfer /blackGeneration "
                          "load setblackgeneration /undercolorRemoval load setundercolorremoval true "
                          "settransferrelative end} bind")));
  // A null rope leaves its key out altogether, so PostScript code must test for such keys before
  // using them.
  auto str = [&](const char *key, ROPE v) {
    if (v != nullptr) put(key, GlobalString(root, Chars(v)));
  };
  // With a null dflt a missing property gives null, which is how RenderingIntent can be absent
  // while ColorInfo falls back to "unknown".
  auto text = [&](const char *key, const char *dflt) -> ROPE {
    Rope::REFTEXT t = GetTextProp(state, key, dflt != nullptr ? Rope::ToRefText(R(dflt)) : nullptr);
    return t != nullptr ? Rope::FromRefText(t) : nullptr;
  };
  ROPE info = text("ColorInfo", "unknown");
  str("INFO", info);
  str("ColorTablesDir", text("ColorTablesDir", ""));
  str("UserTablesDir", text("UserTablesDir", ""));
  str("RenderingIntent", text("RenderingIntent", nullptr));
  str("UndefCMYK", state->undefCMYK);
  str("UndefGray", state->undefGray);
  str("UndefRGB", state->undefRGB);
  // The operator carries the state as its data, from which FeedbackPS finds the instance to send
  // its note to.
  put("feedback", PI::MakeOperPlus(Rope::ToRefText(R("feedback")), ZM::ProcOf<&FeedbackPS>(), state));
  // Entered only once it is filled, so PostScript code cannot find a half-built dictionary under
  // this name.
  PI::DictPutText(root, root->systemDict, Rope::ToRefText(R("$ColorTablesDict")), d);
  Note(state->instance, "ExtractColorTransfers", info);
}

}  // namespace PS2Register
