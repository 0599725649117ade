// IPInstructions: the instruction names and the decoding of a page's
// printing instructions.
#include "IPInstructions.h"

#include <cmath>

#include "ImagerError.h"
#include "InterpressInterpreter.h"
#include "ZMDeclare.h"

namespace IPInstructions {
namespace {

using namespace IPInterpreter;
using ImagerError::ErrorCode;

// Turns a page's instructions, a property vector keyed by name, into plain structs and ropes. The
// overloads that take a master find the vector in force through the skeleton and hand it to the
// overloads that take a vector, where the decoding is done. There, Find leaves a missing key to
// the caller, while Need and RunAt raise a master error for a missing entry or a short run. Keys
// that start with "content" or "page" often override a more general entry, which is read first and
// must still be valid. Messages and break-page texts are read inside Reporting, which turns
// reports into this interface's Error.
constexpr const char *kNames[kNameCount] = {
    "media", "MediumDescription", "mediumName", "mediumXSize", "mediumYSize", "color", "weight", "opacity",
    "preFinish", "inlineHoleCount", "orderedCount", "orderedPosition", "finishEdge", "labelsPerRow",
    "labelsPerColumn", "cluster", "mediumMessage", "plex", "simplex", "duplex", "tumbleDuplex", "xImageShift",
    "yImageShift", "copySelect", "copyName", "mediaSelect", "onSimplex", "pageSelect", "contentInsertFileMapping",
    "contentPageSelect", "contentPlex", "pageMediaSelect", "pageOnSimplex", "breakPageFont", "breakPageType", "none",
    "terse", "verbose", "docComment", "docCreationDate", "docCreator", "docName", "docEndMessage",
    "docStartMessage", "finishing", "none", "cornerStaple", "outputPosition", "set", "professionalGraphics",
    "publication", "commercial", "environmentNames", "insertFileNames", "pixelArrayTransformationUses",
    "contentOutputPosition", "standard/jobAttributes", "jobName", "jobAccountName", "jobRecipient", "jobSender",
    "jobCreateDate", "jobStartMessage", "jobEndMessage", "jobStartWait", "jobEndWait", "jobPageCount",
    "jobTotalSize", "jobComment", "jobPriority", "jobDisposition", "normal", "printAndSave", "securityHold", "save",
    "jobErrorReporting", "jobPolicy", "standard/primarySets", "standard/primarySetSelect",
    "standard/pagePrimarySetSelect", "Zenth/covers", "Zenth/simplePamphletSignature", "impositionsPerSurface",
    "twoPage", "fourPage", "maximumShift", "bindingEdgeFold", "parallelX", "parallelY", "sourcePageDims",
    "resultSheetSize", "standard/binderyFinishing", "BinderyFinishingDescription", "referenceXSize",
    "referenceYSize", "referenceEdge", "bottom", "right", "top", "left", "trimmedSize", "trimXSize", "trimYSize",
    "referenceEdgeOffset", "inserts", "insertSheet", "insertName", "insertSize", "insertEdge", "bottom", "right",
    "top", "left", "insertTopSurface", "insertBin", "insertAfter", "dieCutName", "dieCutPosition", "locations",
    "finishingLocations", "headCount", "processOffset", "headLocations", "bindingType", "bindingColor",
    "binderyOperation", "edgeStitching", "binding", "saddleStitching", "punching", "perforating", "slitting",
    "trimming", "folding", "inserting", "dieCutting", "finishingMessage", "standard/binderyFinishingSelect",
    "standard/pageBinderyFinishingSelect", "standard/stacking", "collated", "slipSheet", "offset",
    "insertFileMapping", "defaultMedium", "a4", "usLegal", "usLetter", "other"};

// Rope versions of kNames at the same indices, filled when the program runs; until then
// NameRopeFromName has nothing to give.
ROPE names[kNameCount];

// Carries no data: it only supplies the type under which GetMedia allocates its array of Medium.
struct MediaList {
  static constexpr const char *kTypeString = "IPInstructions.MediaList";
};

// Sizes in metres and the prompt for media known by name. The first entry must stay first, since
// GetMedia starts from it and keeps it when no name matches.
struct Known {
  const char *name;
  REAL x, y;
  const char *message;
} const kKnown[] = {{"defaultMedium", 0.0, 0.0, nullptr},
                    {"a4", 0.21, 0.297, "Please mount A4 paper"},
                    {"usLegal", 0.216, 0.356, "Please mount US legal paper"},
                    {"usLetter", 0.216, 0.279, "Please mount US letter paper"}};

[[noreturn]] void Fail(ROPE explanation) { MasterError(ErrorCode::invalidInstructionProperty, explanation); }
[[noreturn]] void FailC(const char *explanation) { Fail(Rope::FromCString(explanation)); }

PropFound Find(Vector v, const char *key) { return GetPropR(v, Rope::FromCString(key)); }

// For entries that must be present; the error names the missing key. Optional entries go through
// Find, whose found flag the caller tests.
Any Need(Vector v, const char *key) {
  PropFound f = Find(v, key);
  if (!f.found) Fail(Rope::Concat(Rope::FromCString(key), Rope::FromCString(" entry not found")));
  return f.value;
}

// RunGet (v, i), reported as "not enough elements in vector for what" when
// the run is shorter than i.
Any RunAt(const Any &v, INT i, const char *what) {
  Vector run = VectorFromAny(v);
  // Runs are counted from 1, so index 0 is refused as well as one past the end. The check comes
  // before RunGet so that the error can say which instruction was too short.
  if (i < 1 || static_cast<int64_t>(RunSize(run)) < i)
    Fail(Rope::Concat(Rope::FromCString("not enough elements in vector for "), Rope::FromCString(what)));
  return RunGet(run, i);
}

// Selection entries are numbers, not booleans: anything other than 0 counts as selected, and a
// value that is no number fails in RealFromAny.
bool NonZero(const Any &x) { return RealFromAny(x) != 0; }

bool IsPlex(ROPE id, const char *name) { return Rope::Equal(id, Rope::FromCString(name), false); }

// True means two-sided, and the kinds of duplex are not told apart. A missing key is an error when
// mustExist is set and gives fallback otherwise; a key with an unknown value is an error in both
// cases.
BOOL DecodePlex(Vector instructions, const char *key, bool mustExist, BOOL fallback) {
  PropFound f = Find(instructions, key);
  if (!f.found) {
    if (mustExist) Fail(Rope::Concat(Rope::FromCString(key), Rope::FromCString(" entry not found")));
    return fallback;
  }
  ROPE id = IdentifierFromAny(f.value);
  if (IsPlex(id, "simplex")) return false;
  if (IsPlex(id, "duplex") || IsPlex(id, "tumbleDuplex") || IsPlex(id, "duplexHeadToToe")) return true;
  Fail(Rope::Concat(Rope::FromCString(key), Rope::FromCString(" value not simplex, duplex, or tumbleDuplex")));
}

// A name: an identifier, or a vector of identifiers.
ROPE NameOf(const Any &x) {
  if (x.kind == Kind::rope) return static_cast<ROPE>(x.ref);
  return NameFromVector(VectorFromAny(x));
}

// A missing key gives null. An entry that is present but reads as a null rope is replaced, so that
// it does not look like a missing one.
ROPE TextOf(Vector v, const char *key) {
  PropFound f = Find(v, key);
  if (!f.found) return nullptr;
  ROPE r = RopeFromVector(VectorFromAny(f.value));
  return r != nullptr ? r : Rope::FromCString("");
}

// Reports raised while reading become Error with their explanation.
template <typename F>
void Reporting(F read) {
  ROPE explanation = nullptr;
  bool reported = false;
  ZM::Catch(read, [&](const ZM::Raised &r) {
    const ErrorReport *e = r.ArgsOf(ErrorSignal);
    // Signals other than ErrorSignal are passed on to outer handlers unchanged.
    if (e == nullptr) return ZM::Reject();
    reported = true;
    // The explanation is kept in a local because the report is handled before the unwind, while
    // Error is raised only after Catch has finished. Raising it there keeps it outside this
    // handler.
    explanation = e->explanation;
    return ZM::UnwindWith(1);
  });
  if (reported) ZM::Raise(Error, {explanation});
}

}  // namespace

// The number is the position in kNames, so entries there must not be reordered or removed. Some
// names, such as "none" and "bottom", occur at more than one number, so a name does not always
// lead back to a single number.
ROPE NameRopeFromName(INT n) { return n >= 0 && n < kNameCount ? names[n] : nullptr; }

Media GetMedia(Vector instructions) {
  if (instructions == nullptr) return {0, nullptr};
  PropFound f = Find(instructions, "media");
  if (!f.found) return {0, nullptr};
  Vector list = VectorFromAny(f.value);
  VectorShape sh = Shape(list);
  // At least one element is allocated even for an empty list, so index 0, which GetMediumIndex
  // substitutes, stays inside the allocation.
  auto media = static_cast<Medium *>(
      ZM_NewObject(sizeof(Medium) * static_cast<size_t>(sh.size > 0 ? sh.size : 1), ZM::TypeOf<MediaList>()));
  for (INT i = 0; i < sh.size; ++i) {
    // Reads from the list's own lower bound but stores from 0, so positions in the result match
    // what GetMediumIndex returns.
    Vector d = VectorFromAny(Get(list, sh.lowerBound + i));
    Medium m{nullptr, 0.0, 0.0, nullptr};
    PropFound p = Find(d, "mediumName");
    if (p.found) {
      ROPE name = NameOf(p.value);
      // An unrecognised name becomes defaultMedium, with zero sizes and no prompt, and the name
      // given in the master is not kept.
      const Known *k = &kKnown[0];
      for (const Known &known : kKnown)
        if (Rope::Equal(name, Rope::FromCString(known.name), false)) k = &known;
      m = {Rope::FromCString(k->name), k->x, k->y, k->message ? Rope::FromCString(k->message) : nullptr};
    }
    // Explicit properties are read after the named defaults and so override them one by one: "a4"
    // with a mediumXSize of 0.2 gives 0.2 x 0.297 and keeps the A4 prompt.
    if ((p = Find(d, "mediumXSize")).found) m.xSize = RealFromNum(NumberFromAny(p.value));
    if ((p = Find(d, "mediumYSize")).found) m.ySize = RealFromNum(NumberFromAny(p.value));
    if ((p = Find(d, "mediumMessage")).found) m.message = RopeFromVector(VectorFromAny(p.value));
    media[i] = m;
  }
  return {sh.size, media};
}

// Returns a zero-based index whatever the lower bound of the media list. Missing media or
// mediaSelect is a master error, but an index out of range only draws an appearance error and
// becomes 0.
INT GetMediumIndex(Vector instructions, INT copy, INT page) {
  PropFound media = Find(instructions, "media");
  if (!media.found) FailC("media entry not found");
  VectorShape sh = Shape(VectorFromAny(media.value));
  PropFound select = Find(instructions, "mediaSelect");
  if (!select.found) FailC("mediaSelect entry not found");
  // mediaSelect is a run with one entry per copy, each of them a run with one entry per page;
  // hence copy is applied first and page second.
  Any m = RunAt(select.value, copy, "mediaSelect (copy number)");
  int64_t t = IntegerFromAny(RunAt(m, page, "mediaSelect (page number)"));
  PropFound pageMedia = Find(instructions, "pageMediaSelect");
  // pageMediaSelect is a single number for the page and wins over mediaSelect, which has already
  // been read and must be long enough even so.
  if (pageMedia.found) t = IntegerFromAny(pageMedia.value);
  // With a lower bound of 1 and 3 media, t = 3 gives 2, while t = 4 is out of range. The upper
  // limit is formed in 64 bits so that it cannot overflow.
  if (t >= sh.lowerBound && t < int64_t{sh.lowerBound} + sh.size) return static_cast<INT>(t - sh.lowerBound);
  AppearanceError(ErrorCode::invalidInstructionProperty,
                  Rope::FromCString("mediaSelect/pageMediaSelect index out of range.  Substituted first media index."));
  return 0;
}

Medium GetMedium(Vector instructions, INT copy, INT page) {
  if (instructions == nullptr) return {nullptr, 0.0, 0.0, nullptr};
  // The index is found first because GetMediumIndex fails when there is no "media" entry; GetMedia
  // would return a null array in that case.
  INT index = GetMediumIndex(instructions, copy, page);
  Media media = GetMedia(instructions);
  return media.media[index];
}

BOOL GetPlex(Vector instructions) {
  if (instructions == nullptr) return false;
  // contentPlex overrides plex when present. The inner call is evaluated first as the fallback
  // argument, so plex must exist and be valid even when contentPlex decides the result.
  return DecodePlex(instructions, "contentPlex", false, DecodePlex(instructions, "plex", true, false));
}

// No instructions or no entry means no shift. An entry of another kind is an error and is not
// taken as 0.
REAL GetxImageShift(Vector instructions) {
  if (instructions == nullptr) return 0.0;
  PropFound f = Find(instructions, "xImageShift");
  if (!f.found) return 0.0;
  if (f.value.kind != Kind::number) FailC("xImageShift is not a number");
  return RealFromAny(f.value);
}

// Copy and page count from 1, and the range test comes before any lookup, so numbers outside the
// master give the empty result and no error. Inside the range, required entries are read even for
// a copy that is not selected, and a missing one raises a master error.
DecodedInstructions GetDecodedInstructions(Vector instructions, INT copy, INT page, INT pages, INT copies) {
  if (instructions == nullptr || page < 1 || page > pages || copy < 1 || copy > copies) return {false, 0, 0};
  DecodedInstructions d{false, GetMediumIndex(instructions, copy, page), 0};
  d.outputPosition = static_cast<INT>(CardinalFromAny(RunAt(Need(instructions, "outputPosition"), copy, "outputPosition")));
  // contentOutputPosition replaces the general position for the copy, but outputPosition has
  // already been required above.
  PropFound content = Find(instructions, "contentOutputPosition");
  if (content.found)
    d.outputPosition = static_cast<INT>(CardinalFromAny(RunAt(content.value, copy, "contentOutputPosition")));
  bool selected = false;
  // The page runs are consulted only for a selected copy. A copy with copySelect 0 stays
  // unselected whatever contentPageSelect says.
  if (NonZero(RunAt(Need(instructions, "copySelect"), copy, "copySelect"))) {
    Any p = RunAt(Need(instructions, "pageSelect"), copy, "pageSelect");
    selected = NonZero(RunAt(p, page, "pageSelect"));
    PropFound cps = Find(instructions, "contentPageSelect");
    // Indexed by copy, not by page, since it belongs to the instructions of this page. It replaces
    // the pageSelect result and is not combined with it.
    if (cps.found) selected = NonZero(RunAt(cps.value, copy, "contentPageSelect"));
  }
  bool twoSided = GetPlex(instructions);
  // onSimplex is indexed by page, while pageOnSimplex is one value for the page in hand and takes
  // its place.
  bool onSimplex = NonZero(RunAt(Need(instructions, "onSimplex"), page, "onSimplex"));
  PropFound pos = Find(instructions, "pageOnSimplex");
  if (pos.found) onSimplex = NonZero(pos.value);
  d.printed = twoSided || (onSimplex && selected);
  return d;
}

// The entry is required once there are instructions. It may be a vector of characters or a rope
// already; a value of another kind gives null without an error.
ROPE GetFinishing(Vector instructions) {
  if (instructions == nullptr) return nullptr;
  Any f = Need(instructions, "finishing");
  if (f.kind == Kind::vector) return RopeFromVector(static_cast<Vector>(f.ref));
  if (f.kind == Kind::rope) return static_cast<ROPE>(f.ref);
  return nullptr;
}

// Each message is optional and stays null when its entry is missing. A report raised while reading
// either one ends in Error, so a caller does not get half a result.
Messages GetMessages(Vector instructions) {
  Messages m{nullptr, nullptr};
  if (instructions == nullptr) return m;
  Reporting([&] {
    PropFound f = Find(instructions, "docStartMessage");
    if (f.found) m.start = RopeFromVector(VectorFromAny(f.value));
    f = Find(instructions, "docEndMessage");
    if (f.found) m.end = RopeFromVector(VectorFromAny(f.value));
  });
  return m;
}

BreakPageInfo GetBreakPageInfo(Vector instructions, INT pages, INT copies) {
  // The result without instructions or pages: no texts or font, type 1 (terse) and zero counts.
  BreakPageInfo b{{nullptr, nullptr, nullptr, nullptr}, nullptr, 1, 0, 0};
  if (instructions == nullptr || pages < 1) return b;
  Reporting([&] {
    b.texts = {TextOf(instructions, "docComment"), TextOf(instructions, "docCreationDate"),
               TextOf(instructions, "docCreator"), TextOf(instructions, "docName")};
    PropFound f = Find(instructions, "breakPageFont");
    b.font = f.found ? NameOf(f.value) : nullptr;
    // With instructions but no breakPageType the type is verbose, unlike the terse default used
    // when there are no instructions at all.
    b.type = 2;
    f = Find(instructions, "breakPageType");
    if (f.found) {
      ROPE type = NameOf(f.value);
      // 3 stands until a name matches. The position in kTypes is the number reported, so "terse"
      // gives 1 and "default" gives 4. Slot 3 is null to hold the place of "another name", and the
      // null test keeps it out of the comparison.
      b.type = 3;
      const char *const kTypes[] = {"none", "terse", "verbose", nullptr, "default"};
      for (INT i = 0; i < 5; ++i)
        if (kTypes[i] != nullptr && Rope::Equal(type, Rope::FromCString(kTypes[i]), false)) b.type = i;
    }
    b.pages = pages;
    b.copies = copies;
  });
  return b;
}

// ---- on a master ----

IPSkeleton::Skeleton GetMasterSkeleton(Master master) {
  if (master == nullptr || master->impl == nullptr) return nullptr;
  return master->impl->skeleton;
}

Vector GetInstruction(Master master, INT page) {
  IPSkeleton::Skeleton skeleton = GetMasterSkeleton(master);
  // The page is checked against the master's count before the skeleton is searched, so
  // BlockForPage and NodeForPage are called only with a page the master has.
  if (skeleton == nullptr || page < 1 || page > master->pages) return nullptr;
  IPSkeleton::Node node =
      InterpressInterpreter::NodeForPage(InterpressInterpreter::BlockForPage(skeleton, page), page);
  return node != nullptr && node->instructions != nullptr ? node->instructions->vector : nullptr;
}

Media GetMediaForMaster(Master master) { return GetMedia(GetInstruction(master, 1)); }

DecodedInstructions GetDecodedInstructions(Master master, INT copy, INT page) {
  // GetInstruction accepts a null master, but the call below also reads pages and copies from it,
  // so null has to be caught here.
  if (master == nullptr) return {false, 0, 0};
  return GetDecodedInstructions(GetInstruction(master, page), copy, page, master->pages, master->copies);
}

BOOL GetPlex(Master master, INT, INT page) { return GetPlex(GetInstruction(master, page)); }

REAL GetxImageShift(Master master, INT, INT page) { return GetxImageShift(GetInstruction(master, page)); }

// A null vector from GetInstruction, as for a page outside the master, passes through and gives
// the empty Medium.
Medium GetMedium(Master master, INT copy, INT page) { return GetMedium(GetInstruction(master, page), copy, page); }

ROPE GetFinishing(Master master) { return GetFinishing(GetInstruction(master, 1)); }

void RegisterMessageCallBack(Master master, MessageProc proc) {
  // Keeps one procedure per master: a later registration replaces the earlier one.
  if (master != nullptr && master->impl != nullptr) master->impl->messageProc = proc;
}

BreakPageInfo GetBreakPageInfo(Master master) {
  // Three arguments select the vector overload, whose null test returns its defaults.
  if (master == nullptr) return GetBreakPageInfo(nullptr, 0, 0);
  return GetBreakPageInfo(GetInstruction(master, 1), master->pages, master->copies);
}

// Master-wide messages are read from page 1's instructions, as the finishing, media and break-page
// information are.
Messages GetMessages(Master master) { return GetMessages(GetInstruction(master, 1)); }

}  // namespace IPInstructions

extern "C" void ZM_install_IPInstructionsImpl() { ZM::DeclareProgram("IPInstructionsImpl", {"IPInstructions"}); }
extern "C" void ZM_run_IPInstructionsImpl() {
  // Copies the whole table into names, so NameRopeFromName can return the same rope at each call
  // without building one.
  for (INT i = 0; i < IPInstructions::kNameCount; ++i)
    IPInstructions::names[i] = Rope::FromCString(IPInstructions::kNames[i]);
}
