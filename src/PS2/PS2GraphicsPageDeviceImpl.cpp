// The page device operators setpagedevice and currentpagedevice: a request
// merged into a copy of the current page device, an input medium chosen
// from "InputAttributes" by the requested media attributes, the "Policies"
// applied where none satisfies the request, the copy installed and the page
// device procedures run.

#include <cmath>
#include <cstring>

#include "LangBasics.h"
#include "PS2Graphics.h"
#include "PS2GraphicsPageDeviceOps.h"
#include "PS2GraphicsSupport.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2GraphicsPageDevice {

using namespace PS2Prelude;
using namespace PS2GraphicsPageDeviceOps;

namespace {

// The largest difference that still counts as a match, for a page side and for a media weight
// alike: a requested side of 612 accepts 607 to 617, ends included.
constexpr REAL kTolerance = 5.0f;

// Entry flags: all requested attributes, page size, colour, weight and type
// match; the low 27 bits hold the medium's MatchAll.
constexpr CARD kAll = 1u << 31, kSize = 1u << 30, kColor = 1u << 29, kWeight = 1u << 28, kType = 1u << 27;
constexpr CARD kMatchAllMask = (1u << 27) - 1;
// Request flags: a medium is chosen; its size replaces "PageSize"; run
// "PolicyReport" at the end.
constexpr CARD kSatisfied = 1u << 31, kUseMediumSize = 1u << 30, kReportPolicies = 1u << 29;

// A medium fills the whole record; a "Priority" position uses only position and flags, and its
// sides stay 0.
struct Candidate {
  INT position;
  REAL width, height;
  CARD flags;
};
// A list of one setpagedevice: the media of "InputAttributes" or the
// positions of "Priority".
struct MediaCandidateList {
  CARD count = 0;
  // The two selections mean something only once kSatisfied is set in requestFlags, since their
  // initial 0 is also a valid position and index.
  INT selectedPosition = 0;
  INT selectedIndex = 0;
  CARD requestFlags = 0;
  static constexpr CARD kCapacity = 10;
  Candidate entries[kCapacity] = {};
};

constexpr auto Text = &LangBasics::TextFromChars;

// configurationerror; errorinfo in $error becomes the key's name when the
// index names one (10 .. 50), else stays.
[[noreturn]] void ConfigurationError(PS2Root root, INT index) {
  PS2Object errorDict = PI::DictGetTextNoError(root->systemDict, Text("$error"));
  PS2Object name = NameFromEntryIndex(root, index);
  // Without a usable $error dictionary only the errorinfo entry is lost; the error itself is still
  // raised.
  if (TypeOf(errorDict) == dictType && !IsNil(errorDict) && !IsNil(name))
    PI::DictPutText(root, errorDict, Text("errorinfo"), name);
  PS2InternalErrors::CommonError(configurationerror);
}

// A NIL text counts as empty, so NIL and a text of length 0 are equal. Only the letters A to Z are
// folded.
bool SameText(Rope::REFTEXT a, Rope::REFTEXT b, bool ignoreCase) {
  const CARD na = a != nullptr ? a->length : 0, nb = b != nullptr ? b->length : 0;
  if (na != nb) return false;
  for (CARD i = 0; i < na; i++) {
    char x = a->text[i], y = b->text[i];
    if (ignoreCase) {
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) return false;
  }
  return true;
}

// One request on the merged copy.
struct Request {
  PS2Root root;
  PG::PageDeviceData old;   // installed before the request
  PG::PageDeviceData copy;  // the old one's copy with the request merged
  PS2Object report;         // what "PolicyReport" receives
  MediaCandidateList media;
  MediaCandidateList priority;
  // These four are read from the merged copy, so a value kept from an earlier request constrains
  // the choice as well.
  PairAnswer size;
  Rope::REFTEXT color, type;
  RealAnswer weight;
};

bool MatchAll(const Candidate &c) { return (c.flags & kMatchAllMask) != 0; }

// Chooses the medium: without priority positions the first that matches all;
// with them the first matching position in priority order, else the last
// matching medium.
void Choose(MediaCandidateList &m, MediaCandidateList &p) {
  if (p.count == 0) {
    for (CARD i = 0; i < m.count; i++) {
      if ((m.entries[i].flags & kAll) == 0) continue;
      m.selectedPosition = m.entries[i].position;
      m.selectedIndex = static_cast<INT>(i);
      m.requestFlags |= kSatisfied;
      return;
    }
    return;
  }
  // Each match overwrites the one before, which leaves the last matching medium as the fallback.
  // With media 0 and 1 matching and priority [2 0 1], this loop ends on 1 with positions 0 and 1
  // marked; the next loop passes over 2 and settles on 0.
  for (CARD i = 0; i < m.count; i++) {
    if ((m.entries[i].flags & kAll) == 0) continue;
    m.selectedPosition = m.entries[i].position;
    m.selectedIndex = static_cast<INT>(i);
    m.requestFlags |= kSatisfied;
    for (CARD j = 0; j < p.count; j++)
      if (p.entries[j].position == m.entries[i].position) p.entries[j].flags |= kAll;
  }
  for (CARD j = 0; j < p.count; j++) {
    if ((p.entries[j].flags & kAll) == 0) continue;
    m.selectedPosition = p.entries[j].position;
    // The priority list holds positions only, so the medium's index is looked up again;
    // SetPageDeviceOp needs it to read the medium's size.
    for (CARD i = 0; i < m.count; i++) {
      if (m.entries[i].position == m.selectedPosition) {
        m.selectedIndex = static_cast<INT>(i);
        break;
      }
    }
    return;
  }
}

// Records for each input medium which attributes it meets, then lets Choose pick one. Finding no
// match is not an error here, as the policies may still settle it; having no media at all is.
void SelectMedium(Request &r) {
  MediaCandidateList &m = r.media;
  EnumerateInputAttribute(r.copy, [&](INT position, BOOL sizeKnown, REAL width, REAL height, Rope::REFTEXT color,
                                      Rope::REFTEXT type, BOOL, REAL weight, BOOL, BOOL matchAll) {
    if (m.count >= MediaCandidateList::kCapacity) ConfigurationError(r.root, kNoEntry);
    Candidate &c = m.entries[m.count++];
    c.position = position;
    c.width = width;
    c.height = height;
    // The medium starts as a full match and loses kAll if one test fails. An attribute that was
    // not requested passes its test, so Unsatisfied can later look at the four flags alone.
    c.flags = kAll | (matchAll ? 1u : 0u);
    bool sizeOk = true;
    if (r.size.present) {
      if (!sizeKnown) ConfigurationError(r.root, kPageSize);
      // Either orientation will do: a request of 612 by 792 matches a medium of 792 by 612, but
      // not one of 595 by 842, whose sides are 17 and 50 off.
      sizeOk = (std::fabs(r.size.x - width) <= kTolerance && std::fabs(r.size.y - height) <= kTolerance) ||
               (std::fabs(r.size.x - height) <= kTolerance && std::fabs(r.size.y - width) <= kTolerance);
    }
    const bool colorOk = r.color == nullptr || SameText(r.color, color, false);
    // A weight of 0 or less on either side means no preference, which also covers a medium without
    // a weight, reported as 0. Otherwise 75 matches 80 but not 81.
    const bool weightOk = !(r.weight.present && r.weight.value > 0.0f && weight > 0.0f) ||
                          std::fabs(r.weight.value - weight) <= kTolerance;
    const bool typeOk = r.type == nullptr || SameText(r.type, type, true);
    if (sizeOk) c.flags |= kSize;
    if (colorOk) c.flags |= kColor;
    if (weightOk) c.flags |= kWeight;
    if (typeOk) c.flags |= kType;
    if (!(sizeOk && colorOk && weightOk && typeOk)) c.flags &= ~kAll;
  });
  if (m.count == 0) ConfigurationError(r.root, kNoEntry);
  EnumerateInputPriority(r.copy, [&](INT position) {
    if (r.priority.count >= MediaCandidateList::kCapacity) PI::LimitCheck();
    r.priority.entries[r.priority.count++] = Candidate{position, 0.0f, 0.0f, 0};
  });
  Choose(m, r.priority);
}

// The nearest medium without MatchAll true to the requested size, in list
// order; -1 for none.
INT Nearest(const Request &r) {
  INT best = -1;
  REAL bw = 0.0f, bh = 0.0f;
  for (CARD i = 0; i < r.media.count; i++) {
    const Candidate &c = r.media.entries[i];
    // A MatchAll medium accepts only a request it meets in full, so this search must not offer it
    // as a substitute.
    if (MatchAll(c)) continue;
    const REAL dw = std::fabs(c.width - r.size.x), dh = std::fabs(c.height - r.size.y);
    // Both differences must be no worse for a medium to take over. For 600 by 800, a medium of 612
    // by 792 (12 and 8 off) is kept against a later 595 by 842 (5 and 42 off). On equal
    // differences the later one wins.
    if (best < 0 || (dw <= bw && dh <= bh)) {
      best = static_cast<INT>(i);
      bw = dw;
      bh = dh;
    }
  }
  return best;
}

// The smallest medium at least as large as requested, among all media; -1
// for none.
INT NextLarger(const Request &r) {
  INT best = -1;
  REAL bw = 0.0f, bh = 0.0f;
  for (CARD i = 0; i < r.media.count; i++) {
    const Candidate &c = r.media.entries[i];
    // Sides are compared as given, without trying the rotated medium: for 600 by 800 a medium of
    // 612 by 792 is too short.
    if (c.width < r.size.x || c.height < r.size.y) continue;
    const REAL ew = c.width - r.size.x, eh = c.height - r.size.y;
    if (best < 0 || (ew <= bw && eh <= bh)) {
      best = static_cast<INT>(i);
      bw = ew;
      bh = eh;
    }
  }
  return best;
}

void MarkUnlessMatchAll(Request &r, CARD bit) {
  for (CARD i = 0; i < r.media.count; i++)
    if (!MatchAll(r.media.entries[i])) r.media.entries[i].flags |= bit;
}

// Applies the policy of key index k.
void ApplyPolicy(Request &r, INT k) {
  // A key without a policy of its own falls back to "PolicyNotFound"; with neither, the request
  // fails in the name of the key.
  PolicyAnswer p = GetFromPolicies(r.copy, k);
  if (!p.found) p = GetFromPolicies(r.copy, kPolicyNotFound);
  if (!p.found) ConfigurationError(r.root, k);
  const INT policy = p.value;
  // These two values refuse the request: the old page device is put back before the error leaves
  // the operator.
  if (policy == 0 || policy == 2) {
    PG::SetPageDevice(r.root->gh, r.old);
    ConfigurationError(r.root, k);
  }
  if (policy == 1) {
    if (k == kPageSize) {
      // The medium is not chosen yet, so its size is copied into "PageSize" later, by
      // SetPageDeviceOp.
      r.media.requestFlags |= kUseMediumSize;
      MarkUnlessMatchAll(r, kSize);
    }
  } else if (k == kPageSize && policy >= 3 && policy <= 6) {
    INT chosen = -1;
    // 3 and 5 write the medium's size into the copy, while 4 and 6 leave the requested "PageSize"
    // as it is and try a larger medium before the nearest.
    if (policy == 3 || policy == 5) {
      chosen = Nearest(r);
      if (chosen >= 0) PutPair(r.copy, kPageSize, r.media.entries[chosen].width, r.media.entries[chosen].height);
    } else {
      chosen = NextLarger(r);
      if (chosen < 0) chosen = Nearest(r);
    }
    if (chosen >= 0) r.media.entries[chosen].flags |= kSize;
  } else {
    ConfigurationError(r.root, k);
  }
  PI::DictPut(r.root, r.report, NameFromEntryIndex(r.root, k), PI::ObjectFromInt(policy));
}

// Relaxes the request key by key through the policies and then chooses again. A policy is asked
// only for an attribute that no medium without MatchAll meets. If medium 0 has just the right size
// and medium 1 just the right colour, no policy applies, neither gets all four flags, and the
// caller raises configurationerror.
void Unsatisfied(Request &r) {
  auto noneMatches = [&](CARD bit) {
    for (CARD i = 0; i < r.media.count; i++) {
      const Candidate &c = r.media.entries[i];
      if (!MatchAll(c) && (c.flags & bit) != 0) return false;
    }
    return true;
  };
  if (r.size.present && noneMatches(kSize)) ApplyPolicy(r, kPageSize);
  const struct {
    bool requested;
    CARD bit;
    INT key;
  } others[3] = {{r.color != nullptr, kColor, kMediaColor},
                 {r.weight.present && r.weight.value > 0.0f, kWeight, kMediaWeight},
                 {r.type != nullptr, kType, kMediaType}};
  for (const auto &o : others) {
    if (!o.requested || !noneMatches(o.bit)) continue;
    ApplyPolicy(r, o.key);
    // Reached only when the policy let the request go on; the attribute then counts as met, so it
    // no longer rules out a medium.
    MarkUnlessMatchAll(r, o.bit);
  }
  constexpr CARD kFour = kSize | kColor | kWeight | kType;
  for (CARD i = 0; i < r.media.count; i++) {
    Candidate &c = r.media.entries[i];
    if (!MatchAll(c) && (c.flags & kFour) == kFour) c.flags |= kAll;
  }
  // The first Choose found no match and therefore marked no priority position, so this second run
  // starts from unmarked ones.
  Choose(r.media, r.priority);
}

void SetPageDeviceOp(PS2Root root) {
  PS2Object request = PI::Pop(root);
  if (TypeOf(request) != dictType) PI::TypeCheck();
  if (PI::DictAccess(request) < readOnly) PI::AccessCheck();
  // Inside a form the request is taken off the stack and otherwise ignored.
  if (PS2GraphicsSupport::InExecForm(root)) return;
  PG::GraphicsHandle h = root->gh;
  Request r{};
  r.root = root;
  r.report = PI::DictCreate(root, 20);
  r.old = PG::CurrentPageDevice(h);
  r.copy = Duplicate(r.old);
  if (r.old == nullptr) {
    // The first page device has no predecessor to inherit from, so it must bring both procedures.
    // It is installed directly, without choosing a medium or running a procedure.
    for (INT k : {kBeginPage, kEndPage}) {
      PS2Object v = PI::DictGetTextNoError(request, Text(KeyText(k)));
      if (IsNil(v) || TypeOf(v) == nullType) ConfigurationError(root, k);
    }
    PG::SetPageDevice(h, CreatePageDeviceData(root, request));
    return;
  }
  // This must come before the merge: the copy still equals the old device here, so the old
  // "EndPage" ends the old page. Its answer is not used.
  if (PG::CurrentGDeviceType(h) == 4) (void)ExecuteEndPage(root, r.copy, PG::CurrentShowPageCount(h), 2);
  MergeDict(root, r.copy, request);
  r.size = GetPair(r.copy, kPageSize);
  r.color = GetText(r.copy, kMediaColor);
  r.type = GetText(r.copy, kMediaType);
  r.weight = GetReal(r.copy, kMediaWeight);
  SelectMedium(r);
  if ((r.media.requestFlags & kSatisfied) == 0) {
    r.media.requestFlags |= kReportPolicies;
    Unsatisfied(r);
    if ((r.media.requestFlags & kSatisfied) == 0) ConfigurationError(root, kNoEntry);
  }
  if ((r.media.requestFlags & kUseMediumSize) != 0) {
    const Candidate &c = r.media.entries[r.media.selectedIndex];
    PutPair(r.copy, kPageSize, c.width, c.height);
  }
  // From here the new device is current, so "Install" and "BeginPage" run against it. The page is
  // initialized and erased between them, so what "BeginPage" paints is not wiped out.
  PG::SetPageDevice(h, r.copy);
  ExecuteInstall(root, r.copy);
  Notify(root, r.copy, request);
  PG::InitPage(h);
  PG::ErasePage(h);
  ExecuteBeginPage(root, r.copy, PG::CurrentShowPageCount(h));
  if ((r.media.requestFlags & kReportPolicies) != 0) ExecutePolicyReport(root, r.copy, r.report);
}

void CurrentPageDeviceOp(PS2Root root) {
  // The dictionary is built anew on each call, so a later setpagedevice does not alter one already
  // handed out.
  PS2Object d = MakeDict(root, PG::CurrentPageDevice(root->gh));
  PI::Push(root, PI::DictSetAccess(root, d, readOnly));
}

void InitializePageDeviceOperators(PS2Root root) {
  PI::RegisterOperator(root, Text("setpagedevice"), ZM::ProcOf<&SetPageDeviceOp>());
  PI::RegisterOperator(root, Text("currentpagedevice"), ZM::ProcOf<&CurrentPageDeviceOp>());
}

void Start() { PI::NoteInitialization(ZM::ProcOf<&InitializePageDeviceOperators>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2GraphicsPageDevice

extern "C" void ZM_install_PS2GraphicsPageDeviceImpl() { ZM::DeclareProgram("PS2GraphicsPageDeviceImpl", {}); }
extern "C" void ZM_run_PS2GraphicsPageDeviceImpl() { PS2GraphicsPageDevice::start.Ensure(); }
