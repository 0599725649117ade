// The page device of a level 1 job: the job handler's showpage, copypage,
// setpagedevice and currentpagedevice in the root, the state that follows
// gsave and grestore through the intercepted graphics class, the exitserver
// mark, the page placement, and the set-up of a pass: the job's limits, its
// file prefixes and statusdict's printer settings.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PS.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsState.h"
#include "PSInterpreter.h"
#include "PSRegisterPrivate.h"
#include "DecomposerPageOrientation.h"
#include "ImagerColor.h"
#include "ImagerDevice.h"
#include "ImagerError.h"
#include "ImagerRaster.h"
#include "Prop.h"

namespace PSRegister {

namespace PI = PSInterpreter;

namespace {

// Keeps a job's page device state in step with the interpreter's graphics state and places each
// page on its medium. AmbushRoot puts the job's own page operators into the root, and
// InterceptGClass wraps the graphics class so that gsave and grestore push and pop a linked stack
// of page device states. GetPageDevice makes the bottom state on first use, SetDeviceFromDict
// changes the top one and DictFromPageDevice reports it. TrackContext recomputes matrix, map box
// and medium size after a page or a device change, and on its first run calls InitialTrack to set
// the job's limits, file prefixes and statusdict entries.
std::string Chars(ROPE r) {
  std::string s;
  if (r == nullptr) return s;
  const INT n = Rope::Length(r);
  for (INT i = 0; i < n; i++) s += char(Rope::Fetch(r, i));
  return s;
}

PSObject StringOf(Root root, const std::string &s) { return PI::StringCreateFromChars(root, s.data(), CARD(s.size())); }

// Gives a nil object when statusdict is missing or is no dictionary, so callers test the type
// before they put anything into it.
PSObject StatusDict(Root root) {
  PSObject sd = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars("statusdict"));
  return PSTypes::TypeOf(sd) == PSTypes::dictType ? sd : PSObject{};
}

// Leaves the mark in the root's spare property list and hands back the saved restore operator
// instead of doing the restore itself.
PSObject RestoreMarked(Root root, REF value) {
  root->spare0 = Atom::PutPropOnList(static_cast<Atom::PropList>(root->spare0), A("ExitServer"), A("ExitServer"));
  return *static_cast<PSObject *>(value);
}

// exitserver's restore to the permanent state marks the root, which then
// never serves another job.
void HookExitServer(Root root) {
  // Looks for serverdict's exitserver procedure and searches the procedures directly inside it,
  // one level deep. If anything on the way is missing or of another type, the root stays as it
  // was.
  PSObject sd = PI::DictGetTextNoError(root->userDict, PI::TextFromChars("serverdict"));
  if (PSTypes::TypeOf(sd) != PSTypes::dictType) return;
  PSObject es = PI::DictGetTextNoError(sd, PI::TextFromChars("exitserver"));
  auto isArray = [](const PSObject &o) { return PSTypes::TypeOf(o) == PSTypes::arrayType; };
  if (!isArray(es)) return;
  for (CARD i = 0; i < PSTypes::Length(es); i++) {
    PSObject branch = PI::ArrayGetHard(es, i);
    if (!isArray(branch)) continue;
    for (CARD j = 0; j < PSTypes::Length(branch); j++) {
      PSObject e = PI::ArrayGetHard(branch, j);
      // Only a bound operator object matches; an executable name that merely reads restore is
      // passed over.
      if (PSTypes::TypeOf(e) != PSTypes::operatorType) continue;
      auto *op = static_cast<PSTypes::OperatorRep *>(e.ref);
      if (op == nullptr || op->name == nullptr || std::strcmp(op->name->text, "restore") != 0) continue;
      // The operator is copied to the heap first, because the slot it came from is overwritten
      // below and RestoreMarked needs it later.
      auto *saved = ZM::New<PSObject>(e);
      auto *rep = ZM::New<PSTypes::OperPlusRep>();
      rep->proc = ZM::ProcOf<&RestoreMarked>();
      rep->name = PI::TextFromChars("restore!?");
      rep->value = saved;
      PI::ArrayPutHard(root, branch, j, PSTypes::MakeObject(PSTypes::MakeHeader(PSTypes::operPlusType, true), 0, rep));
      // The first restore found is the only one replaced.
      return;
    }
  }
}

}  // namespace

// Converts millimetres to points and snaps three results that whole millimetres miss by one: 279
// mm gives 790.9, rounded to 791, and becomes 792; 356 mm gives 1009 and becomes 1008; 432 mm
// gives 1225 and becomes 1224.
INT Cvt2Pts(REAL mm) {
  INT p = INT(std::lround(mm * 72.0f / 25.4f));
  if (p == 791) return 792;
  if (p == 1009) return 1008;
  if (p == 1225) return 1224;
  return p;
}

// ---- the page device state ----

namespace {

// Takes a state from the job's free list or allocates one, with its fields at their defaults apart
// from the output bin. The caller sets the link.
PageDeviceState NewState(PSJobData job) {
  PageDeviceState s = job->freeStates;
  if (s != nullptr) {
    // The list head must move on before the state is reset, since the reset clears the link.
    job->freeStates = s->link;
    *s = PageDeviceStateRep{};
  } else {
    s = ZM::New<PageDeviceStateRep>();
  }
  s->outputBin = -1;
  return s;
}

// The intercepted class procedures receive only the graphics handle, so the job is found through
// the property InterceptGClass stored there. A handle without it is an internal error.
PSJobData HandleJob(PSGraphics::Graphics h) {
  REF j = PSGraphics::GetProp(h, A("PSPrivate"));
  if (!ZM::IsType<PSJobDataRep>(j)) PI::InternalError();
  return static_cast<PSJobData>(j);
}

// Puts a copy of the given state on top with a new save level and without the default media mark.
// It does not store the result in the job; the caller does.
PageDeviceState Push(PSJobData job, INT level, PageDeviceState from) {
  PageDeviceState s = NewState(job);
  if (from != nullptr) *s = *from;
  s->flags = WithLevel(s->flags & ~kFromDefaultMedia, CARD(level));
  // Set after the copy, which also brought over the link of the state below.
  s->link = from;
  return s;
}

void InterceptGSave(PSGraphics::Graphics h, INT level) {
  PSJobData job = HandleJob(h);
  job->savedClass->GSave(h, level);
  // GetPageDevice rather than the field itself, so that a gsave before any page device use still
  // has a bottom state to copy.
  job->pageDevice = Push(job, level, GetPageDevice(job->instance));
}

// The state's link is reused for the free list, so callers read the state below before they call
// this.
void Free(PSJobData job, PageDeviceState s) {
  s->link = job->freeStates;
  job->freeStates = s;
}

// The page device follows the graphics state: a grestore goes back to the
// state of the matching gsave; one saved at a lower save level than the
// current stays and a copy of it takes the current level.
void InterceptGRestore(PSGraphics::Graphics h, INT level) {
  PSJobData job = HandleJob(h);
  job->savedClass->GRestore(h, level);
  PageDeviceState r = job->pageDevice;
  // The bottom state has no link and is never popped, so surplus grestores leave it in place.
  if (r == nullptr || r->link == nullptr) return;
  PageDeviceState d = r->link;
  Free(job, r);
  // With the saved state at level 1 and the current level 2, a level 2 copy goes on top and the
  // level 1 original stays for a later restore. At equal levels the saved state itself becomes the
  // top.
  job->pageDevice = CARD(level) > LevelOf(d->flags) ? Push(job, level, d) : d;
}

void InterceptGRestoreAll(PSGraphics::Graphics h, INT level) {
  PSJobData job = HandleJob(h);
  job->savedClass->GRestoreAll(h, level);
  // Pops until a state of a lower save level turns up, then puts a copy of it on top. From levels
  // 2, 2, 1, 0 at level 2 this leaves a level 2 copy of the third state above levels 1 and 0.
  // Without a lower level it stops at the bottom state.
  for (PageDeviceState r = job->pageDevice; r != nullptr && r->link != nullptr; r = job->pageDevice) {
    PageDeviceState d = r->link;
    Free(job, r);
    if (LevelOf(d->flags) < CARD(level)) {
      job->pageDevice = Push(job, level, d);
      return;
    }
    job->pageDevice = d;
  }
}

// Returns the page placement found by TrackContext, or the original class's matrix before there is
// one. The job's matrix goes out as a copy, so the job goes on owning its own.
Transformation InterceptDefaultMatrix(PSGraphics::Graphics h) {
  PSJobData job = HandleJob(h);
  Transformation m =
      job->defaultMatrix == nullptr ? job->savedClass->DefaultMatrix(h) : ImagerTransformation::Copy(job->defaultMatrix);
  if (job->verbose && Settings().showMatrix) {
    // In PostScript's order: [a b c d tx ty].
    IO::STREAM t = IO::ROS();
    IO::PutF(t, R("[ %g"), IO::real(m->a));
    // The fields hold x' = a x + b y + c and y' = d x + e y + f, hence the order a, d, b, e, c, f.
    for (REAL v : {m->d, m->b, m->e, m->c}) IO::PutF(t, R(", %g"), IO::real(v));
    IO::PutF(t, R(", %g]"), IO::real(m->f));
    Note(job->instance, "DefaultMatrix", IO::RopeFromROS(t));
  }
  return m;
}

}  // namespace

// Can be called again at every page: a class that already has the intercepted procedures is left
// alone, which also keeps savedClass from pointing at the wrapper and calling itself without end.
void InterceptGClass(PSJobData job) {
  PSGraphics::Graphics h = job->graphics;
  if (h == nullptr || h->klass->DefaultMatrix == &InterceptDefaultMatrix) return;
  // The class record is copied before it is changed, so other handles that use the same class keep
  // their own behaviour.
  PSGraphics::GClass k = PSGraphics::CopyClass(h->klass);
  k->DefaultMatrix = &InterceptDefaultMatrix;
  k->GSave = &InterceptGSave;
  k->GRestore = &InterceptGRestore;
  k->GRestoreAll = &InterceptGRestoreAll;
  job->savedClass = h->klass;
  PSGraphics::PutProp(h, A("PSPrivate"), job);
  if (Settings().bitsPerChunk != 0) PSGraphics::PutProp(h, A("DoImageBitsPerChunk"), ZM::New<INT>(Settings().bitsPerChunk));
  // Installed last, when savedClass and the property that the new procedures depend on are in
  // place.
  h->klass = k;
}

namespace {

BOOL IsNumber(const PSObject &o) {
  return PSTypes::TypeOf(o) == PSTypes::integerType || PSTypes::TypeOf(o) == PSTypes::realType;
}

// Accepts an integer or a real, rounding the real. The limit lies just under 2^31, so the
// conversion to INT cannot overflow; infinities and NaN raise a range check.
INT RoundedInt(const PSObject &o) {
  if (PSTypes::TypeOf(o) == PSTypes::integerType) return PSTypes::IntValue(o);
  if (PSTypes::TypeOf(o) != PSTypes::realType) PI::TypeCheck();
  const REAL x = PSTypes::RealValue(o);
  if (!std::isfinite(x) || std::fabs(x) > 2147483000.0f) PI::RangeCheck();
  return INT(std::lround(x));
}

std::string StringChars(const PSObject &s) {
  return std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), PSTypes::Length(s));
}

}  // namespace

// Applies a setpagedevice request to s. The work is done on the copy v, so an error raised on a
// bad type or range leaves s as it was. A null value takes the setting of the state below, or of s
// itself at the bottom of the stack.
void SetDeviceFromDict(PSJobData job, PSObject dict, PageDeviceState s) {
  Root root = job->root;
  PageDeviceState parent = s->link != nullptr ? s->link : s;
  PageDeviceStateRep v = *s;
  BOOL finishingKey = false;
  // The value of a present key (a null takes the parent's value); NIL object
  // when absent.
  auto get = [&](const char *key, BOOL &present, BOOL &null) {
    PSObject o = PI::DictGetTextNoError(dict, PI::TextFromChars(key));
    // A stored null must be told apart from an absent key: a null object with a nonzero header
    // word counts as present, and otherwise the nil test decides.
    present = PSTypes::TypeOf(o) != PSTypes::nullType || o.word == 0 ? !PSTypes::IsNil(o) : true;
    null = present && PSTypes::TypeOf(o) == PSTypes::nullType;
    return o;
  };
  // Answers whether the key was present, null included. With boolToo a boolean is stored as 1 or
  // 0.
  auto intKey = [&](const char *key, INT &field, INT parentValue, BOOL boolToo) {
    BOOL present, null;
    PSObject o = get(key, present, null);
    if (!present) return false;
    if (null) field = parentValue;
    else if (PSTypes::TypeOf(o) == PSTypes::integerType) field = PSTypes::IntValue(o);
    else if (boolToo && PSTypes::TypeOf(o) == PSTypes::booleanType) field = PSTypes::BoolValue(o) ? 1 : 0;
    else PI::TypeCheck();
    return true;
  };
  // Setting ORs in the one bit, clearing removes the whole mask. The two differ for Finishing2,
  // whose field is wider than one bit, and there any bit in the parent's field counts as true.
  auto boolKey = [&](const char *key, CARD bit, CARD mask) {
    BOOL present, null;
    PSObject o = get(key, present, null);
    if (!present) return;
    BOOL b;
    if (null) b = (parent->flags & mask) != 0;
    else if (PSTypes::TypeOf(o) == PSTypes::booleanType) b = PSTypes::BoolValue(o);
    else PI::TypeCheck();
    v.flags = b ? (v.flags | bit) : (v.flags & ~mask);
  };
  auto textKey = [&](const char *key, ROPE &field, ROPE parentValue) {
    BOOL present, null;
    PSObject o = get(key, present, null);
    if (!present) return;
    if (null) field = parentValue;
    else if (PSTypes::TypeOf(o) == PSTypes::stringType) field = R(StringChars(o).c_str());
    else PI::TypeCheck();
  };
  (void)intKey("NumCopies", v.numCopies, parent->numCopies, false);
  // The compound assignment calls intKey every time, where a short-circuit || would skip the later
  // keys once one had been found.
  finishingKey |= intKey("Staple", v.staple, parent->staple, false);
  boolKey("Finishing1", kFinishing1, kFinishing1);
  boolKey("Finishing2", 1u, kFinishing2Mask);
  finishingKey |= intKey("EndOfRun", v.endOfRun, parent->endOfRun, true);
  finishingKey |= intKey("EndOfSet", v.endOfSet, parent->endOfSet, true);
  boolKey("Collate", kCollate, kCollate);
  (void)intKey("Jog", v.jog, parent->jog, false);
  textKey("MediaType", v.mediaType, parent->mediaType);
  textKey("MediaColor", v.mediaColor, parent->mediaColor);
  {
    BOOL present, null;
    PSObject o = get("MediaWeight", present, null);
    // Reals are allowed here and rounded, so 75.4 is stored as 75.
    if (present) v.mediaWeight = null ? parent->mediaWeight : RoundedInt(o);
  }
  (void)intKey("OutputBin", v.outputBin, parent->outputBin, false);
  {
    BOOL present, null;
    PSObject o = get("PageSize", present, null);
    if (present) {
      if (null) {
        v.pageWidth = parent->pageWidth;
        v.pageHeight = parent->pageHeight;
      } else {
        const CARD t = PSTypes::TypeOf(o);
        if (t != PSTypes::arrayType && t != PSTypes::packedArrayType) PI::TypeCheck();
        // PageSize must have exactly two elements, while HWResolution below accepts more and looks
        // at the first two.
        if (PSTypes::Length(o) != 2) PI::RangeCheck();
        PSObject w = t == PSTypes::arrayType ? PI::ArrayGetHard(o, 0) : PI::PackedArrayGetHard(o, 0);
        PSObject h = t == PSTypes::arrayType ? PI::ArrayGetHard(o, 1) : PI::PackedArrayGetHard(o, 1);
        if (!IsNumber(w) || !IsNumber(h)) PI::TypeCheck();
        v.pageWidth = RoundedInt(w);
        v.pageHeight = RoundedInt(h);
      }
    }
  }
  {
    // The device keeps the print command's resolution; a request may name
    // only one a device can have (1 to 2400 dots per inch).
    BOOL present, null;
    PSObject o = get("HWResolution", present, null);
    if (present && !null) {
      const CARD t = PSTypes::TypeOf(o);
      if (t != PSTypes::arrayType && t != PSTypes::packedArrayType) PI::TypeCheck();
      if (PSTypes::Length(o) < 2) PI::RangeCheck();
      for (CARD i = 0; i < 2; i++) {
        PSObject e = t == PSTypes::arrayType ? PI::ArrayGetHard(o, i) : PI::PackedArrayGetHard(o, i);
        if (!IsNumber(e)) PI::TypeCheck();
        const REAL r = PSTypes::TypeOf(e) == PSTypes::integerType ? REAL(PSTypes::IntValue(e)) : PSTypes::RealValue(e);
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(r >= 1.0f && r <= 2400.0f)) PI::RangeCheck();
      }
    }
  }
  // The ranges are checked on the merged state, so values carried over from before are tested
  // along with the new ones.
  if (v.numCopies < 0 || v.staple < 0 || v.staple > 4 || v.jog < 0 || v.jog > 4 || v.mediaWeight < 0 ||
      v.mediaWeight > 1000)
    PI::RangeCheck();
  // Both sides must lie between 288 and 2880 points, which is 4 to 40 inches.
  if (v.pageWidth < 288 || v.pageWidth > 2880 || v.pageHeight < 288 || v.pageHeight > 2880) PI::RangeCheck();
  // A finishing request counts for the job only before its first page has been ejected and while
  // its copies are still pending.
  if (finishingKey && job->ejected == 0 && job->copiesPending) job->finishing = true;
  (void)root;
  // From here on nothing raises, and the finished copy replaces the state in one step with its
  // place in the stack kept.
  PageDeviceState link = s->link;
  *s = v;
  s->link = link;
}

namespace {

// PostScript text that is executed to build the answer of currentpagedevice. DictFromPageDevice
// writes some entries only when they differ from these defaults, so the page size, resolution and
// collate values here must agree with its comparisons.
const char *const kPageDeviceText =
    "<<\n/BeginPage { pop }\n/Duplex false\n/Collate true\n/EndOfRun false\n/EndOfSet false\n"
    "/EndPage { exch pop 2 ne }\n/Finishing1 false\n/Finishing2 false\n/HWResolution [ 300 300 ]\n"
    "/ImagingBBox null\n/InputAttributes << >>\n/Install { }\n/Jog 0\n/ManualFeed false\n/ManualFeedTimeout 0\n"
    "/MediaColor null\n/MediaType null\n/MediaWeight null\n/NumCopies null\n/Orientation 0\n/OutputBin null\n"
    "/OutputDevice (Printer)\n/OutputPage true\n/OutputAttributes << >>\n/OutputType null\n/PageSize [ 612 792 ]\n"
    "/Policies << /PolicyNotFound 1 /PolicyReport { pop } >>\n/SeparationColorNames [ ]\n/SeparationOrder [ ]\n"
    "/Separations false\n/Staple 0\n/StapleDetails << /Type 1 /StapleLocation (SinglePortrait) >>\n/Tumble null\n>>";

void DictPutInt(Root root, PSObject d, const char *key, INT v) {
  PI::DictPutText(root, d, PI::TextFromChars(key), PI::ObjectFromInt(v));
}
void DictPutBool(Root root, PSObject d, const char *key, BOOL v) {
  PI::DictPutText(root, d, PI::TextFromChars(key), PI::ObjectFromBool(v));
}

PSObject Pair(Root root, INT a, INT b) {
  PSObject arr = PI::ArrayCreate(root, 2);
  PI::ArrayPutHard(root, arr, 0, PI::ObjectFromInt(a));
  PI::ArrayPutHard(root, arr, 1, PI::ObjectFromInt(b));
  return arr;
}

}  // namespace

// Starts from a dictionary made anew by the default text and overwrites what the current state
// says otherwise. Entries the state does not track keep the text's values.
PSObject DictFromPageDevice(Root root, PSJobData job) {
  PageDeviceState s = GetPageDevice(job->instance);
  PSObject d = ExecTextPop(root, kPageDeviceText);
  if (s->staple != 0) DictPutInt(root, d, "Staple", s->staple);
  if ((s->flags & kFinishing1) != 0) DictPutBool(root, d, "Finishing1", true);
  if ((s->flags & kFinishing2Mask) != 0) DictPutBool(root, d, "Finishing2", true);
  // The default is the boolean false and a set value is an integer; SetDeviceFromDict takes both
  // forms, so the dictionary can be handed back to setpagedevice.
  if (s->endOfRun != 0) DictPutInt(root, d, "EndOfRun", s->endOfRun);
  if (s->endOfSet != 0) DictPutInt(root, d, "EndOfSet", s->endOfSet);
  DictPutInt(root, d, "Jog", s->jog);
  // With no count set the entry stays null, which setpagedevice reads as the parent's value.
  if (s->numCopies > 0) DictPutInt(root, d, "NumCopies", s->numCopies);
  if ((s->flags & kCollate) == 0) DictPutBool(root, d, "Collate", false);
  // Plex 2 and 3 are both two-sided, and 3 is the tumbled one. Tumble stays null for one-sided
  // pages.
  DictPutBool(root, d, "Duplex", s->plex == 2 || s->plex == 3);
  if (s->plex == 2 || s->plex == 3) DictPutBool(root, d, "Tumble", s->plex == 3);
  auto text = [&](const char *key, ROPE r) {
    PI::DictPutText(root, d, PI::TextFromChars(key),
                    r != nullptr ? PI::StringSetAccess(StringOf(root, Chars(r)), PSTypes::readOnly) : PSTypes::nullObject);
  };
  text("MediaType", s->mediaType);
  text("MediaColor", s->mediaColor);
  DictPutInt(root, d, "MediaWeight", s->mediaWeight);
  if (s->pageWidth != 612 || s->pageHeight != 792) PI::DictPutText(root, d, PI::TextFromChars("PageSize"), Pair(root, s->pageWidth, s->pageHeight));
  if (s->resolutionX != 300 || s->resolutionY != 300)
    PI::DictPutText(root, d, PI::TextFromChars("HWResolution"), Pair(root, s->resolutionX, s->resolutionY));
  return d;
}

// ---- context values as objects ----

PSObject PropToObject(Root root, REF value, BOOL readOnly) {
  // Tests the value's type case by case; a NIL and any type not listed become the null object, so
  // one odd property does not stop the conversion.
  if (value == nullptr) return PSTypes::nullObject;
  if (ZM::IsType<BOOL>(value)) return PI::ObjectFromBool(*static_cast<BOOL *>(value));
  if (ZM::IsType<INT>(value)) return PI::ObjectFromInt(*static_cast<INT *>(value));
  if (ZM::IsType<REAL>(value)) return PI::ObjectFromReal(*static_cast<REAL *>(value));
  if (ZM::IsType<Atom::AtomRec>(value))
    return PI::NameFromChars(root, Chars(Atom::GetPName(static_cast<ATOM>(value))).c_str(),
                             CARD(Chars(Atom::GetPName(static_cast<ATOM>(value))).size()));
  if (ZM::IsType<Rope::TEXT>(value) || Rope::IsRope(value)) {
    ROPE r = ZM::IsType<Rope::TEXT>(value) ? Rope::FromRefText(static_cast<Rope::TEXT *>(value)) : static_cast<ROPE>(value);
    PSObject s = StringOf(root, Chars(r));
    return readOnly ? PI::StringSetAccess(s, PSTypes::readOnly) : s;
  }
  if (ZM::IsType<List::Cell>(value)) {
    const INT n = List::Length(static_cast<List::LIST>(value));
    // A PostScript array holds at most 65535 elements, so a longer list becomes null instead of a
    // cut array.
    if (n >= 65536) return PSTypes::nullObject;
    PSObject a = PI::ArrayCreate(root, CARD(n));
    CARD i = 0;
    // Elements are converted recursively and are read-only even when the outer array is not.
    for (List::LIST l = static_cast<List::LIST>(value); l != nullptr; l = l->rest)
      PI::ArrayPutHard(root, a, i++, PropToObject(root, l->first, true));
    return readOnly ? PI::ArraySetAccess(a, PSTypes::readOnly) : a;
  }
  if (ZM::IsType<Prop::PropRep>(value)) {
    auto props = static_cast<Prop::PropList>(value);
    // The properties are counted first because the dictionary is created with its size; an empty
    // list still gets room for one entry.
    INT n = 0;
    Prop::Map(props, [&](REF, REF) -> BOOL {
      n++;
      return false;
    });
    PSObject d = PI::DictCreate(root, CARD(n < 1 ? 1 : n));
    PutPropsToDict(root, d, props);
    // Access is reduced only after the entries are in.
    return readOnly ? PI::DictSetAccess(root, d, PSTypes::readOnly) : d;
  }
  return PSTypes::nullObject;
}

// Fills the dictionary from a property list. It and PropToObject call each other, so nested lists
// become nested dictionaries.
void PutPropsToDict(Root root, PSObject dict, Prop::PropList props) {
  Prop::Map(props, [&](REF key, REF value) -> BOOL {
    PSObject k = PropToObject(root, key, true);
    PSObject v = PropToObject(root, value, true);
    // A size of 216 by 279 mm becomes 612 by 792 points. Only a two-element array is converted.
    if (key == A("PageSize") && PSTypes::TypeOf(v) == PSTypes::arrayType && PSTypes::Length(v) == 2) {
      // Given in millimetres.
      PSObject pts = PI::ArrayCreate(root, 2);
      for (CARD i = 0; i < 2; i++) {
        PSObject e = PI::ArrayGetHard(v, i);
        const REAL mm = PSTypes::TypeOf(e) == PSTypes::integerType ? REAL(PSTypes::IntValue(e))
                        : PSTypes::TypeOf(e) == PSTypes::realType  ? PSTypes::RealValue(e)
                                                                   : -1.0f;
        // An element that is no number, is negative or is far too large is passed on unconverted,
        // and the bound keeps Cvt2Pts within INT.
        PI::ArrayPutHard(root, pts, i, mm >= 0.0f && mm < 100000.0f ? PI::ObjectFromInt(Cvt2Pts(mm)) : e);
      }
      v = PI::ArraySetAccess(pts, PSTypes::readOnly);
    }
    // Null cannot be a dictionary key in PostScript, so a property whose key has no object form is
    // left out.
    if (PSTypes::TypeOf(k) != PSTypes::nullType) PI::DictPut(root, dict, k, v);
    return false;
  });
}

// ---- the operators of the job handler ----

namespace {

// Checks the type of the value the operator was registered with; the operators do nothing when it
// is no job.
PSJobData OperJob(REF value) { return ZM::IsType<PSJobDataRep>(value) ? static_cast<PSJobData>(value) : nullptr; }

// Hands the page over and returns when the next one is asked for. Only then is the placement
// worked out, because the new request can bring another context, and InitGraphics must come after
// it to start from the new default matrix.
PSObject AmbushShowPage(Root root, REF value) {
  PSJobData job = OperJob(value);
  if (root == nullptr || job == nullptr || job->graphics == nullptr) return PSObject{};
  PSGraphics::CopyPage(job->graphics, 1, true);
  TrackContext(job->instance, job);
  PSGraphics::ErasePage(job->graphics);
  PSGraphics::InitGraphics(job->graphics);
  return PSObject{};
}

// Differs from showpage in that the page contents and the graphics state stay, so the next page is
// drawn over this one.
PSObject AmbushCopyPage(Root root, REF value) {
  PSJobData job = OperJob(value);
  if (root == nullptr || job == nullptr || job->graphics == nullptr) return PSObject{};
  PSGraphics::CopyPage(job->graphics, 1, false);
  TrackContext(job->instance, job);
  return PSObject{};
}

PSObject AmbushSetPageDevice(Root root, REF value) {
  PSJobData job = OperJob(value);
  if (root == nullptr || job == nullptr) return PSObject{};
  // The dictionary is applied to the top state before any drawing state is touched, so a refused
  // request leaves the current page as it is.
  PSObject d = PI::PopDict(root, PSTypes::readOnly);
  SetDeviceFromDict(job, d, GetPageDevice(job->instance));
  if (job->graphics != nullptr) {
    // A new page size moves the default matrix, so the placement comes first and the page is then
    // cleared and its graphics state started again.
    TrackContext(job->instance, job);
    PSGraphics::ErasePage(job->graphics);
    PSGraphics::InitGraphics(job->graphics);
  }
  if (job->verbose) {
    PageDeviceState s = job->pageDevice;
    IO::STREAM m = IO::ROS();
    if (s->staple != 0) IO::PutF(m, R("stap %g "), IO::int_(s->staple));
    if (s->endOfRun != 0) IO::PutF(m, R("eor %g "), IO::int_(s->endOfRun));
    if (s->endOfSet != 0) IO::PutF(m, R("eos %g "), IO::int_(s->endOfSet));
    if (s->jog != 0) IO::PutF(m, R("jog %g "), IO::int_(s->jog));
    Note(job->instance, "setpagedevice", IO::RopeFromROS(m));
  }
  return PSObject{};
}

PSObject AmbushCurrentPageDevice(Root root, REF value) {
  PSJobData job = OperJob(value);
  if (root == nullptr || job == nullptr) return PSObject{};
  PI::Push(root, DictFromPageDevice(root, job));
  return PSObject{};
}

// Registers an operator under the given name with the job as its value, which is how the procedure
// gets from the root back to its job.
void AmbushOper(const char *name, PSTypes::OperPlusProc proc, Root root, PSJobData job) {
  auto *rep = ZM::New<PSTypes::OperPlusRep>();
  rep->proc = proc;
  rep->name = PI::TextFromChars(name);
  rep->value = job;
  PI::Register(root, PI::TextFromChars(name), PSTypes::MakeObject(PSTypes::MakeHeader(PSTypes::operPlusType, true), 0, rep));
}

}  // namespace

// Prepares a root for this job. The operators are registered even when statusdict is missing; only
// the profile and the job name need it.
void AmbushRoot(Root root, PSJobData job, DecomposerInstance) {
  HookExitServer(root);
  PSObject sd = StatusDict(root);
  if (PSTypes::TypeOf(sd) == PSTypes::dictType) AmbushProfile(root, job, sd);
  if (PSTypes::TypeOf(sd) == PSTypes::dictType && job->documentName != nullptr && Rope::Length(job->documentName) > 0)
    PI::DictPutText(root, sd, PI::TextFromChars("jobName"), StringOf(root, Chars(job->documentName)));
  AmbushOper("showpage", ZM::ProcOf<&AmbushShowPage>(), root, job);
  AmbushOper("copypage", ZM::ProcOf<&AmbushCopyPage>(), root, job);
  AmbushOper("setpagedevice", ZM::ProcOf<&AmbushSetPageDevice>(), root, job);
  AmbushOper("currentpagedevice", ZM::ProcOf<&AmbushCurrentPageDevice>(), root, job);
}

namespace {

// Makes the bottom state: one-sided letter size at 300 dpi, then whatever the job settings, the
// context's properties and its default media say.
void InitPageDevice(DecomposerInstance instance, PSJobData job, Imager::Context c) {
  PageDeviceState s = NewState(job);
  s->plex = 1;
  s->resolutionX = s->resolutionY = 300;
  s->pageWidth = 612;
  s->pageHeight = 792;
  if (instance->copies > 0 && instance->copies <= 65535) s->numCopies = INT(instance->copies);
  // Stored before the context is looked at, so without a context the defaults above stand.
  job->pageDevice = s;
  if (c == nullptr) return;
  if (DecomposerRegistry::JobSettings settings = DecomposerRegistry::GetJobSettings(c)) {
    s->resolutionX = settings->xResolution;
    s->resolutionY = settings->yResolution;
  }
  REF stapled = Imager::GetProp(c, A("Stapled"));
  if (ZM::IsType<INT>(stapled) && *static_cast<INT *>(stapled) == 1) s->staple = 1;
  const CARD plex = DecomposerPageOrientation::GetSpecs(c).plex();
  // The specs count plex from 0 and the page device from 1: 1 becomes 2, 2 becomes 3, and all else
  // is one-sided.
  s->plex = plex == 1 ? 2 : plex == 2 ? 3 : 1;
  REF media = Imager::GetProp(c, A("DefaultMedia"));
  // Media properties are turned into PostScript objects first so that SetDeviceFromDict can check
  // them like a program's request, and this needs a root.
  if (ZM::IsType<Prop::PropRep>(media) && job->root != nullptr) {
    PSObject d = PropToObject(job->root, media, true);
    if (PSTypes::TypeOf(d) == PSTypes::dictType) {
      // A bad entry leaves the default page.
      (void)ZM::Catch([&] { SetDeviceFromDict(job, d, s); },
                      [](const ZM::Raised &r) { return r.Is(PSTypes::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
      s->flags |= kFromDefaultMedia;
      job->defaultMedia = media;
    }
  }
}

}  // namespace

// Creates the state on first use, preferring the job's current context to the instance's, and so
// never returns null.
PageDeviceState GetPageDevice(DecomposerInstance instance) {
  PSJobData job = JobOf(instance);
  if (job->pageDevice == nullptr) InitPageDevice(instance, job, job->context != nullptr ? job->context : instance->context);
  return job->pageDevice;
}

void TrackContext(DecomposerInstance instance, PSJobData job) {
  PageDeviceState s = GetPageDevice(instance);
  // Points to millimetres: 612 by 792 becomes 215.9 by 279.4.
  REAL width = REAL(s->pageWidth) * 25.4f / 72.0f, height = REAL(s->pageHeight) * 25.4f / 72.0f;
  Imager::Context c = job->context;
  REF exception = c != nullptr ? Imager::GetProp(c, A("PageException")) : nullptr;
  // A page exception is an index into the job's media list, and its size overrides the page
  // device's. An index out of range or an entry without two leading numbers leaves the size from
  // above.
  if (job->media != nullptr && ZM::IsType<INT>(exception)) {
    const INT i = *static_cast<INT *>(exception);
    if (i >= 0 && CARD(i) < job->media->count) {
      Val m = job->media->elements[i];
      auto number = [](Val v, REAL &out) {
        if (v == nullptr) return false;
        if (v->tag == DecomposerRegistry::ValTag::card) out = REAL(v->card);
        else if (v->tag == DecomposerRegistry::ValTag::int_) out = REAL(v->int_);
        else if (v->tag == DecomposerRegistry::ValTag::real) out = v->real;
        else return false;
        return true;
      };
      // Read into separate variables, so a width without a readable height changes nothing.
      REAL w = 0.0f, h = 0.0f;
      if (m != nullptr && m->tag == DecomposerRegistry::ValTag::seq && m->seq != nullptr && m->seq->count >= 2 &&
          number(m->seq->elements[0], w) && number(m->seq->elements[1], h)) {
        width = w;
        height = h;
      }
    }
  }
  job->mediumWidth = width;
  job->mediumHeight = height;
  // Must come before the matrix work: the fallback further down calls through savedClass, which is
  // set here.
  InterceptGClass(job);
  DecomposerPageOrientation::PageTransforms t{};
  BOOL deviceChanged = false;
  if (c != nullptr) {
    // Without raster state, or when asking for it raises, this stays null and the page is placed
    // by the fallback; only an unwind passes through.
    ImagerDeviceInterchange::InterchangeState is = nullptr;
    (void)ZM::Catch([&] { is = ImagerRaster::GetInterchangeState(c); },
                    [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(1); });
    if (is != nullptr && is->device != nullptr)
      t = DecomposerPageOrientation::CalcTransforms(is->device->parm, is->surfaceToDevice,
                                                    DecomposerPageOrientation::GetSpecs(c),
                                                    {A("PS1"), 25.4f / 72.0f, 0x80000000u}, width, height);
  }
  if (t.clientToView != nullptr) {
    // The job takes over the new client matrix and gives up the previous one. The view matrix is
    // copied into the graphics state and destroyed at the end of this branch.
    if (job->defaultMatrix != nullptr) ImagerTransformation::Destroy(job->defaultMatrix);
    job->defaultMatrix = t.clientToView;
    // Client to view to device in one step, used to turn the page rectangle into the device box
    // for the context.
    Transformation cd = ImagerTransformation::Concat(t.clientToView, t.viewToDevice);
    auto r = ImagerTransformation::TransformRectangle(cd, t.rect);
    ImagerTransformation::Destroy(cd);
    DecomposerPageOrientation::PutMapBox(c, r);
    // The page's view: user space is the page's client space only over
    // the view the orientation was worked out for (its left-handed view
    // undoes the client's flip).
    if (job->graphics != nullptr && job->graphics->state != nullptr) {
      // Compared before it is overwritten, since afterwards the two would be equal and the font
      // would not be made again.
      deviceChanged = !ImagerTransformation::Equal(job->graphics->state->viewToDevice, t.viewToDevice);
      *job->graphics->state->viewToDevice = *t.viewToDevice;
      // Tells the graphics state that what it derived from the old matrix and clip no longer
      // holds.
      PSGraphicsState::Changed(job->graphics->state, PSGraphicsState::kMatrixChanged | PSGraphicsState::kClipChanged);
    }
    ImagerTransformation::Destroy(t.viewToDevice);
  } else if (job->defaultMatrix == nullptr && job->graphics != nullptr) {
    // With no device to ask, the class's own default matrix is taken, and only if no earlier page
    // left one.
    job->defaultMatrix = job->savedClass->DefaultMatrix(job->graphics);
  }
  if (job->graphics != nullptr && job->defaultMatrix != nullptr) PSGraphics::SetMatrix(job->graphics, job->defaultMatrix);
  // The current font made again for the new device transformation; a job
  // without a font yet has nothing to make.
  if (deviceChanged)
    (void)ZM::Catch([&] { (void)PSGraphicsRaster::GetFontAtom(job->graphics); },
                    [](const ZM::Raised &r) { return r.Is(PSTypes::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  // The rest of the job's set-up waits for the first placement, when the context is at hand.
  if (job->setupPending) InitialTrack(job);
}

void InitialTrack(PSJobData job) {
  // Cleared first, so the set-up is not run a second time even if something below raises.
  job->setupPending = false;
  Root root = job->root;
  Imager::Context c = job->context;
  auto intProp = [&](const char *key) -> INT {
    REF v = c != nullptr ? Imager::GetProp(c, A(key)) : nullptr;
    // A property that is missing or is not an INT reads as 0, which the limits below take as not
    // set.
    return ZM::IsType<INT>(v) ? *static_cast<INT *>(v) : 0;
  };
  const DecomposerRegistry::JobSettings settings = DecomposerRegistry::GetJobSettings(c);
  PSObject sd = root != nullptr ? StatusDict(root) : PSObject{};
  if (PSTypes::TypeOf(sd) == PSTypes::dictType) {
    if (settings != nullptr && settings->screenFrequency > 0.0f) {
      job->screenFrequency = settings->screenFrequency;
      PI::DictPutText(root, sd, PI::TextFromChars("defaultscreenfrequency"), PI::ObjectFromReal(job->screenFrequency));
    }
    // A highlight page: the highlight colour as an executable string of
    // its red, green and blue, and three process colours.
    const char *processColors = "{1}";
    REF hc = c != nullptr ? Imager::GetProp(c, A("HighlightColor")) : nullptr;
    ImagerColor::RGB rgb{};
    if (hc != nullptr &&
        (ZM::IsType<ImagerColor::OpConstantColorRep>(hc) || ZM::IsType<ImagerColor::SpecialColorRep>(hc)) &&
        ZM::Catch([&] { rgb = ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(static_cast<ImagerColor::Color>(hc))); },
                  [](const ZM::Raised &r) { return r.Is(ImagerError::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
            .Completed()) {
      char text[80];
      // For pure red the text is " 1.000 0.000 0.000 ". Made executable, it leaves the three
      // numbers on the stack when run.
      std::snprintf(text, sizeof text, " %4.3f %4.3f %4.3f ", double(rgb.r), double(rgb.g), double(rgb.b));
      PI::DictPutText(root, sd, PI::TextFromChars("highlightcolor"), PI::CvX(StringOf(root, text)));
      processColors = "{3}";
    }
    // The text is a procedure, so running the entry pushes the number of process colours, 1 or 3.
    PI::DictPutText(root, sd, PI::TextFromChars("processcolors"), ExecTextPop(root, processColors));
  }
  const INT perPage = intProp("MaxSecondsPerPage"), perJob = intProp("MaxSeconds");
  const INT pages = settings != nullptr ? settings->maxPages : 0;
  // A page that never ends (an endless loop) is stopped all the same.
  job->maxSecondsPerPage = perPage > 0 ? (perPage < 86400 ? perPage : 86400) : Settings().defaultSecondsPerPage;
  // The limit for the whole job is capped at ten days, and without one the job keeps what it had.
  if (perJob > 0) job->maxSeconds = perJob < 10 * 86400 ? perJob : 10 * 86400;
  if (pages > 0) job->maxPages = pages < 1000000 ? pages : 1000000;
  job->maxPagesWhy = settings != nullptr ? settings->pagesWhy : nullptr;
  Note(job->instance, "InitialTrack",
       IO::PutFR(R("maxSecondsPerPage %g, maxSeconds %g, maxPages %g"), IO::int_(job->maxSecondsPerPage),
                 IO::int_(job->maxSeconds), IO::int_(job->maxPages)));
  if (root == nullptr) return;
  // The directories the job's files may be read from and written to.
  std::vector<std::string> reads, writes;
  SettingsRep &s = Settings();
  // The private directory and its byte and file limits apply only when neither prefix setting is
  // given.
  const BOOL own = s.readPrefixes == nullptr && s.writePrefixes == nullptr;
  if (own) {
    // The bytes the job may write into its private directory (0: any).
    root->instance->jobFileLimit = settings != nullptr ? settings->maxFileBytes : PS::kDefaultJobFileLimit;
    root->instance->jobFilesLimit = settings != nullptr ? settings->maxFiles : PS::kDefaultJobFiles;
    root->instance->jobFileLimitWhy = settings != nullptr ? settings->fileBytesWhy : nullptr;
    root->instance->jobFilesLimitWhy = settings != nullptr ? settings->filesWhy : nullptr;
    std::string dir = Chars(PS::PrivateFileDirectory(root));
    // Reading also covers the forms and the fonts, while writing stays within the private
    // directory.
    reads = {dir, "/var/db/forms/", "/imagerfonts/"};
    writes = {dir};
  } else {
    for (List::LIST l = s.readPrefixes; l != nullptr; l = l->rest) reads.push_back(Chars(static_cast<ROPE>(l->first)));
    for (List::LIST l = s.writePrefixes; l != nullptr; l = l->rest) writes.push_back(Chars(static_cast<ROPE>(l->first)));
  }
  // Both the array and its strings are read-only, so a program cannot change the prefixes in
  // place.
  auto strings = [&](const std::vector<std::string> &v) {
    PSObject a = PI::ArrayCreate(root, CARD(v.size()));
    for (CARD i = 0; i < v.size(); i++) PI::ArrayPutHard(root, a, i, PI::StringSetAccess(StringOf(root, v[i]), PSTypes::readOnly));
    return PI::ArraySetAccess(a, PSTypes::readOnly);
  };
  // Made literal so that looking up the name pushes the array.
  PI::Register(root, PI::TextFromChars("readPrefixes"), PI::CvLit(strings(reads)));
  PI::Register(root, PI::TextFromChars("writePrefixes"), PI::CvLit(strings(writes)));
  if (PSTypes::TypeOf(sd) == PSTypes::dictType) {
    ROPE setup = settings != nullptr ? settings->deviceSetup : nullptr;
    std::string code = setup != nullptr ? Chars(setup) : std::string();
    // Put even when the settings hold no set-up text, so a program that runs the entry finds an
    // executable string and no undefined name.
    PI::DictPutText(root, sd, PI::TextFromChars("IOTSpecificPSSetup"), PI::CvX(StringOf(root, code)));
  }
}

}  // namespace PSRegister
