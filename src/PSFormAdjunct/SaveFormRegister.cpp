// The saved-form decomposers: four capture wrappers that run a document's
// own decomposer page by page into the page buffer and store each page as
// a form (page files for the BC wrappers, G4 TIFF planes for the G4 ones),
// and UnderForm, which lays a stored form under the pages of a document.
// Here: registration, guess and open, the page procedure and the capture
// loop, the form description, form deletion, the file helpers, the page box
// and the command SaveForm.defaults.
#include <cmath>
#include <cstdlib>
#include <string>

#include "CommanderOps.h"
#include "Convert.h"
#include "DecomposerPageOrientation.h"
#include "FormPage.h"
#include "ImagerDevice.h"
#include "ImagerRaster.h"
#include "ImagerTransformation.h"
#include "List.h"
#include "PFS.h"
#include "PosixSysCalls.h"
#include "ProcessProps.h"
#include "Prop.h"
#include "Real.h"
#include "RuntimeError.h"
#include "SaveFormRegisterPrivate.h"
#include "UXStrings.h"
#include "ZMDeclare.h"

namespace SaveFormRegister {

namespace {

namespace DR = DecomposerRegistry;
namespace IT = ImagerTransformation;
using Atom::ATOM;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// Also stands for "no value" in attributes, page counts and free space. As the lowest INT it fails
// any minimum it is compared with.
constexpr INT kIntFirst = INT(0x80000000);
constexpr INT kIntLast = 0x7FFFFFFF;

// WriteDescription lists these in the form's description, and DeleteForm removes page files by
// them. A new kind of page file must be added here or it will be left behind.
const char *const kBCSuffixes[] = {".bc.pg", ".hc.pg", ".and.pg", ".or.pg", ".ps", ".form.ps", nullptr};
const char *const kG4Suffixes[] = {".b.tif", ".h.tif", ".w.tif", ".ps", ".form.ps", nullptr};

struct SettingsRep {
  Settings s;
  static constexpr const char *kTypeString = "SaveFormRegister.SettingsRep";
};
SettingsRep *settings = nullptr;

DR::DecomposerProcs decomposerProcs;
DR::DecomposerInstanceProcs instanceProcs;
ATOM underFormName, saveFormDataKey, contextKey;

// The type test makes an instance with other data give null, which each caller handles.
SaveFormState StateOf(DecomposerInstance self) {
  return self != nullptr && ZM::IsType<SaveFormStateRep>(self->data) ? static_cast<SaveFormState>(self->data)
                                                                     : nullptr;
}

// The erase intercept and DoSavePage get no argument, so they find the state among the process
// properties, where LocalPage puts it for the length of the call.
SaveFormState PropState() {
  REF r = ProcessProps::GetProp(saveFormDataKey);
  return ZM::IsType<SaveFormStateRep>(r) ? static_cast<SaveFormState>(r) : nullptr;
}

// ---- attributes ----

DR::Val FirstVal(DecomposerJob job, ATOM key) {
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return nullptr;
  DR::ValSeq s = job->procs->getAttr(job, key);
  return s != nullptr && s->count > 0 ? s->elements[0] : nullptr;
}

ROPE GetAttrRope(DecomposerJob job, const char *name) {
  DR::Val v = FirstVal(job, A(name));
  return v != nullptr && v->tag == DR::ValTag::text ? v->text : nullptr;
}

// Leaves out unchanged when the value is no number, so callers set their default beforehand.
BOOL IntOf(DR::Val v, INT &out) {
  if (v == nullptr) return false;
  if (v->tag == DR::ValTag::int_) out = v->int_;
  else if (v->tag == DR::ValTag::card) out = INT(v->card);
  else return false;
  return true;
}

INT GetAttrInt(DecomposerJob job, const char *name) {
  INT i = kIntFirst;
  return IntOf(FirstVal(job, A(name)), i) ? i : kIntFirst;
}

void GetAttrRange(DecomposerJob job, const char *name, INT &lo, INT &hi) {
  lo = 0;
  hi = kIntLast;
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return;
  DR::ValSeq s = job->procs->getAttr(job, A(name));
  // Anything but a single value holding a pair leaves the full range standing. Inside a pair, an
  // end that is not a number counts as 0, so (3, text) gives 3 to 0 and the capture stops at page
  // 3 without saving it.
  if (s == nullptr || s->count != 1 || s->elements[0] == nullptr || s->elements[0]->tag != DR::ValTag::seq) return;
  DR::ValSeq pair = s->elements[0]->seq;
  if (pair == nullptr || pair->count != 2) return;
  INT a = 0, b = 0;
  lo = IntOf(pair->elements[0], a) ? a : 0;
  hi = IntOf(pair->elements[1], b) ? b : 0;
}

BOOL Empty(ROPE r) { return r == nullptr || Rope::IsEmpty(r); }

// ---- the decomposers ----

REAL LocalGuess(Decomposer self, DecomposerJob job) {
  // A Disposition that begins with the decomposer's name, in any case, scores just under the 1.0
  // that LocalOpen gives to an exact format match, and just above a BackgroundForm attribute.
  ROPE disposition = GetAttrRope(job, "Disposition");
  if (disposition != nullptr && Rope::Match(Rope::Concat(Atom::GetPName(self->name), R("*")), disposition, false))
    return 0.999f;
  if (self->name == underFormName && !Empty(GetAttrRope(job, "BackgroundForm"))) return 0.998f;
  return 0.0f;
}

// What sets one capture wrapper apart from another. UnderForm has no row, so its savePage stays
// null, and LocalPage takes that as the sign to lay a form under the page.
struct Kind {
  const char *name;
  BOOL mask;
  StateProc savePage, writeForm;
  const char *const *suffixes;
};
const Kind kKinds[] = {
    {"SaveFormBC", false, &SavePageBC, &WriteFormBC, kBCSuffixes},
    {"SaveMaskBC", true, &SavePageBC, &WriteFormBC, kBCSuffixes},
    {"SaveFormG4", false, &SavePageG4, &WriteFormG4, kG4Suffixes},
    {"SaveMaskG4", true, &SavePageG4, &WriteFormG4, kG4Suffixes},
};

// Sets up the state, works out the form's name, then looks for the decomposer that will really
// image the document and opens it on the same job. The returned instance forwards to that one.
DecomposerInstance LocalOpen(Decomposer self, DecomposerJob job) {
  SaveFormState s = ZM::New<SaveFormStateRep>();
  s->lastPage = -1;
  s->cycleForms = kIntFirst;
  s->passes = 1;
  // Prefix and free-space limit are copied here, so a later SaveForm.defaults does not change them
  // for a job already open.
  s->prefix = settings->s.prefix;
  s->minFree = settings->s.minFree;
  s->job = job;
  DecomposerInstance inst = ZM::New<DR::DecomposerInstanceRep>();
  inst->decomposer = self;
  inst->job = job;
  inst->procs = instanceProcs;
  inst->data = s;
  inst->pageCount = -1;

  ROPE disposition = GetAttrRope(job, "Disposition");
  ROPE format = GetAttrRope(job, "DocumentFormat");
  List::LIST decomposers = DR::Enumerate();
  // A guess may read from the stream, so its position is noted here and put back after each one;
  // the next guess and the chosen decomposer then start at the same place.
  const INT mark = job != nullptr && job->stream != nullptr ? IO::GetIndex(job->stream) : 0;
  s->decomposerName = self->name;
  s->openTime = BasicTime::Now();
  s->backgroundForm = GetAttrRope(job, "BackgroundForm");
  if (!Empty(s->backgroundForm)) s->backgroundForm = PruneName(s->backgroundForm);
  // "SaveFormBC/letter" names the form "letter", since PruneName keeps what follows the last
  // slash.
  if (disposition != nullptr && Rope::Match(R("*/*"), disposition, true)) s->formName = PruneName(disposition);
  if (Empty(s->formName)) {
    ROPE name = GetAttrRope(job, "DocumentName");
    if (name == nullptr && job != nullptr) name = job->fileName;
    // PruneName gives "$$$" for a null or empty name, so from here on the form name is not empty.
    s->formName = PruneName(name);
  }
  for (const Kind &k : kKinds) {
    if (self->name != A(k.name)) continue;
    s->savePage = k.savePage;
    s->writeForm = k.writeForm;
    s->suffixes = k.suffixes;
    s->mask = k.mask;
  }
  // Without a BackgroundForm attribute, UnderForm takes the form named by the Disposition or by
  // the document.
  if (self->name == underFormName && Empty(s->backgroundForm)) s->backgroundForm = s->formName;

  Decomposer chosen = nullptr;
  REAL best = 0.0f;
  for (List::LIST l = decomposers; l != nullptr; l = l->rest) {
    auto *d = static_cast<Decomposer>(l->first);
    // Skipping its own name keeps a decomposer from opening itself. The next test leaves out the
    // other capture wrappers, known by the shared procs record, so captures do not nest.
    if (d == nullptr || d->name == self->name) continue;
    if (d->procs == decomposerProcs && d->name != underFormName) continue;
    // A capture with a background form opens UnderForm, which in turn skips itself and finds the
    // document's own decomposer. The stored pages then include the background.
    if (d->name == underFormName && !Empty(s->backgroundForm)) {
      chosen = d;
      break;
    }
    if (format != nullptr && Rope::Equal(format, Atom::GetPName(d->name), false)) {
      // The first decomposer to reach 1.0 keeps its place, whether by guess or by format name.
      if (best < 1.0f) chosen = d;
      best = 1.0f;
    } else if (d->procs != nullptr && d->procs->guess) {
      REAL score = d->procs->guess(d, job);
      if (job != nullptr && job->stream != nullptr) IO::SetIndex(job->stream, mark);
      // Written as a negated test so that a score that is not a number also becomes 0.
      if (!(score >= 0.0f)) score = 0.0f;
      if (score > 1.0f) score = 1.0f;
      // A strict comparison: the earlier of two equal scores wins, and a score of 0 is not chosen.
      if (score > best) {
        best = score;
        chosen = d;
      }
    }
  }
  // With nothing to run, the instance goes back with no inner one, and LocalPage answers that
  // there are no more pages.
  if (chosen == nullptr || chosen->procs == nullptr || !chosen->procs->open) return inst;
  s->inner = chosen->procs->open(chosen, job);
  s->innerDecomposer = chosen;
  // The job reports the document's own decomposer.
  Decomposer shown = ZM::New<DR::DecomposerRep>(*self);
  // The renaming is done on a copy, because self is the registered record that later jobs also
  // use.
  shown->name = chosen->name;
  inst->decomposer = shown;
  Comment(s, R("document opened"));
  return inst;
}

void LocalClean(Decomposer) {}

void LocalAttributes(DecomposerInstance self) {
  SaveFormState s = StateOf(self);
  if (s == nullptr || s->inner == nullptr) return;
  if (s->inner->procs != nullptr && s->inner->procs->attributes) s->inner->procs->attributes(s->inner);
}

void LocalClose(DecomposerInstance self) {
  SaveFormState s = StateOf(self);
  if (s == nullptr) return;
  DecomposerInstance inner = s->inner;
  // Cleared before the inner close is called, so a second close, or a message sent during this
  // one, finds nothing to act on.
  s->inner = nullptr;
  if (inner != nullptr && inner->procs != nullptr && inner->procs->close) inner->procs->close(inner);
}

DecomposerInstance LocalClone(DecomposerInstance) { return nullptr; }
// The inner job answers: its page is the form's.
REF LocalSpecial(DecomposerInstance self, REF request) {
  SaveFormState s = StateOf(self);
  DecomposerInstance in = s != nullptr ? s->inner : nullptr;
  return in != nullptr && in->procs != nullptr && in->procs->special ? in->procs->special(in, request) : nullptr;
}

// ---- the capture ----

PageStatus InnerPage(SaveFormState s, INT page) {
  DecomposerInstance in = s->inner;
  // A missing page procedure reads as the end of the document, which ends the loop in DoSavePage.
  return in->procs != nullptr && in->procs->page ? in->procs->page(in, page, 1) : DR::kNoMorePages;
}

void GetPageSizeProp(Imager::Context c, INT &w, INT &h) {
  // The property is a list of width and height. Zeros mean the size is unknown: GetBox then uses
  // the default size, and WritePlaneG4 leaves the orientation alone.
  w = h = 0;
  REF r = c != nullptr ? Imager::GetProp(c, A("PageSize")) : nullptr;
  if (!ZM::IsType<List::Cell>(r)) return;
  auto *l = static_cast<List::LIST>(r);
  auto val = [](REF v) -> INT {
    if (ZM::IsType<INT>(v)) return *static_cast<INT *>(v);
    if (ZM::IsType<CARD>(v)) return INT(*static_cast<CARD *>(v));
    return 0;
  };
  w = val(l->first);
  if (l->rest != nullptr) h = val(l->rest->first);
}

INT GetFreeSpace(ROPE directory) {
  ROPE unixName = nullptr;
  BOOL bad = ZM::Catch([&] { unixName = PFS::PFSNameToUnixName(PFS::PathFromRope(directory)); },
                       [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); })
                 .Unwound();
  // A directory that cannot be looked up counts as having no room, because kIntFirst is below any
  // limit SetDefaults accepts, and the form is refused.
  if (bad || unixName == nullptr) return kIntFirst;
  StatFS::Statistics st = StatFS::Get(UXStrings::Create(unixName));
  if (st.result != 0 || st.fragmentSize < 1) return kIntFirst;
  // The product is formed in 64 bits and capped: 1,000,000 blocks of 4096 bytes are 4,096,000,000,
  // beyond an INT, and are reported as kIntLast.
  const uint64_t bytes = uint64_t(st.fragmentSize) * uint64_t(st.availableBlocks);
  return bytes > uint64_t(kIntLast) ? kIntLast : INT(bytes);
}

// One fill value per pass, by the buffer's depth.
uint8_t FillFor(SaveFormState s) {
  const INT bits = s->bitsIndex + 1;
  if (bits == 8 && s->pixelMap != nullptr) return s->pixelMap->samplesPerPixel == 3 ? 255 : 0;
  // No G4 plane is made from the value 3, so it marks what the page did not paint; the samples 0,
  // 1 and 2 go to the white, highlight and black planes. A mask stores no white and can start at
  // 0.
  if (bits == 2) return s->mask ? 0 : 3;
  // The first pass starts at 0, so a sample of 1 was painted black. The second starts at 1, so a
  // sample of 0 was painted white. Neither pass alone can tell white paint from bare page.
  if (bits == 1) return s->pass == 0 ? 0 : 1;
  ZM::Raise(RuntimeError::BoundsFault);
}

// The byte whose every sample is the pass's fill value.
uint8_t FillByte(SaveFormState s) {
  const INT bits = s->bitsIndex + 1;
  CARD byte = 0;
  // Two-bit samples with fill 3 go through 0x03, 0x0F and 0x3F to 0xFF. The caller must have set
  // the fill for the current pass.
  for (INT at = 0; at < 8; at += bits) byte = (byte << bits) | s->fill;
  return uint8_t(byte);
}

// ReadDescription takes this apart by lines and blanks, so the order of the fields, the line
// breaks and the word "resolution" must stay the same in both.
void WriteDescription(SaveFormState s) {
  IO::STREAM out = OutputFile(s, s->formName, ".formDesc");
  IO::PutF(out, R("%g  %g  %g"), IO::atom(s->decomposerName), IO::rope(s->formName), IO::int_(s->lastPage));
  IO::PutF(out, R("  %g\n"), IO::time(s->openTime));
  for (const char *const *x = s->suffixes; x != nullptr && *x != nullptr; x++) {
    IO::PutRope(out, R(*x));
    IO::PutChar(out, ' ');
  }
  IO::PutChar(out, '\n');
  // The pages' resolution, so that an overlay at another one is refused.
  if (s->resolutionX > 0.0f && s->resolutionY > 0.0f)
    IO::PutF(out, R("resolution %g %g\n"), IO::real(s->resolutionX), IO::real(s->resolutionY));
  IO::Close(out);
}

// The suffixes that form files of these wrappers have: a description can
// name no other.
const char *OwnSuffix(ROPE x) {
  for (const char *const *list : {kBCSuffixes, kG4Suffixes})
    for (const char *const *p = list; *p != nullptr; p++)
      if (Rope::Equal(x, R(*p), true)) return *p;
  return nullptr;
}

// The blank-separated tokens of a description (blanks: characters up to
// and including " ").
List::LIST Tokens(ROPE text, INT start, INT end) {
  // The tail pointer adds at the end, which keeps the tokens in order. Runs of blanks give no
  // empty tokens: "a  b " yields two.
  List::LIST out = nullptr, *tail = &out;
  INT i = start;
  while (i < end) {
    while (i < end && CARD(uint8_t(Rope::Fetch(text, i))) <= ' ') i++;
    const INT from = i;
    while (i < end && CARD(uint8_t(Rope::Fetch(text, i))) > ' ') i++;
    if (i > from) {
      *tail = List::Cons(Rope::Substr(text, from, i - from), nullptr);
      tail = &(*tail)->rest;
    }
  }
  return out;
}

// A page count of a description: a decimal number 0..kMaxFormPages, else
// kIntFirst.
INT PageCount(ROPE token) {
  const INT n = token != nullptr ? Rope::Length(token) : 0;
  // Nine digits at most keep the sum within an INT. A sign is no digit, so "-1" gives kIntFirst.
  if (n == 0 || n > 9) return kIntFirst;
  INT v = 0;
  for (INT i = 0; i < n; i++) {
    const CHAR c = Rope::Fetch(token, i);
    if (c < '0' || c > '9') return kIntFirst;
    v = v * 10 + (c - '0');
  }
  return v <= kMaxFormPages ? v : kIntFirst;
}

// A resolution of a description: a decimal number in 1..100000, else 0.
REAL Resolution(ROPE token) {
  std::string t;
  for (INT i = 0, n = Rope::Length(token); i < n && i < 32; i++) t += char(Rope::Fetch(token, i));
  char *end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // The whole token must be a number, so "300dpi" gives 0. The range tests also turn away
  // infinities and values that are not numbers.
  return end != t.c_str() && *end == 0 && v >= 1.0 && v <= 100000.0 ? REAL(v) : 0.0f;
}

}  // namespace

Settings &CurrentSettings() { return settings->s; }

// ---- descriptions ----

BOOL ReadDescription(SaveFormState s, ROPE name, Description &d) {
  // False means no file, an unreadable one or an empty first line. After true the other fields can
  // still be absent: a null form name, kIntFirst pages, or resolution 0, so callers must check the
  // ones they use.
  IO::STREAM in = InputFile(s, name, ".formDesc");
  if (in == nullptr) return false;
  ROPE text = nullptr;
  // At most 65536 characters are read. The listed errors end in a false result after the stream is
  // closed; others are passed on.
  BOOL ok = !ZM::Catch([&] { text = IO::GetRope(in, 65536); },
                       [](const ZM::Raised &r) {
                         return r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(PFS::Error) ? ZM::UnwindWith(0)
                                                                                              : ZM::Reject();
                       })
                  .Unwound();
  IO::Close(in);
  if (!ok || text == nullptr) return false;
  const INT len = Rope::Length(text);
  INT eol = 0;
  while (eol < len && Rope::Fetch(text, eol) != '\n') eol++;
  List::LIST first = Tokens(text, 0, eol);
  d.decomposer = first != nullptr ? static_cast<ROPE>(first->first) : nullptr;
  List::LIST rest = first != nullptr ? first->rest : nullptr;
  // The stored name is pruned again, so directory parts in the file's text do not become part of a
  // path.
  d.formName = rest != nullptr ? PruneName(static_cast<ROPE>(rest->first)) : nullptr;
  d.pages = rest != nullptr && rest->rest != nullptr ? PageCount(static_cast<ROPE>(rest->rest->first)) : kIntFirst;
  // Line 2: the suffixes; line 3, when there: "resolution X Y".
  const INT second = eol < len ? eol + 1 : len;
  INT eol2 = second;
  while (eol2 < len && Rope::Fetch(text, eol2) != '\n') eol2++;
  d.suffixes = Tokens(text, second, eol2);
  d.resolutionX = d.resolutionY = 0.0f;
  List::LIST third = Tokens(text, eol2 < len ? eol2 + 1 : len, len);
  if (List::Length(third) >= 3 && Rope::Equal(static_cast<ROPE>(third->first), R("resolution"), true)) {
    const REAL x = Resolution(static_cast<ROPE>(third->rest->first));
    const REAL y = Resolution(static_cast<ROPE>(third->rest->rest->first));
    // Both numbers must be valid, or both stay 0, which stands for a resolution not given.
    if (x > 0.0f && y > 0.0f) {
      d.resolutionX = x;
      d.resolutionY = y;
    }
  }
  return d.decomposer != nullptr;
}

// Removes a stored form by following its description. DoSavePage calls it before a capture, to
// clear the previous form of that name, and after a failed one, to clear what was written. File
// errors end it quietly.
void DeleteForm(SaveFormState s) {
  (void)ZM::Catch(
      [&] {
        Description d{};
        if (!ReadDescription(s, s->formName, d)) return;
        // A count that is not a page count leaves the description as it is.
        if (d.pages == kIntFirst) return;
        DeleteFile(s, s->formName, ".formDesc");
        ROPE stored = Empty(d.formName) ? s->formName : d.formName;
        // The count is the last page's number in the document, while MakeKey numbers from the
        // start of the range. Pages 5 to 7 were stored as p0001 to p0003, yet n runs to 7;
        // deleting the names that do not exist merely gives a comment.
        for (INT n = 1; n <= d.pages; n++) {
          ROPE page = IO::PutFR(R("%g.p%04g"), IO::rope(stored), IO::int_(n));
          for (List::LIST l = d.suffixes; l != nullptr; l = l->rest) {
            ROPE x = static_cast<ROPE>(l->first);
            // The suffix passed on is the program's own constant, not the text read from the file,
            // and unknown suffixes are ignored.
            if (const char *own = OwnSuffix(x)) DeleteFile(s, page, own);
          }
        }
      },
      [](const ZM::Raised &r) {
        return r.Is(PFS::Error) || r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(0) : ZM::Reject();
      });
}

// ---- messages ----

namespace {
void Feedback(SaveFormState s, CARD severity, ROPE text) {
  // Messages travel through the inner instance, so those sent before it is open or after
  // LocalClose are dropped.
  if (s == nullptr || s->inner == nullptr) return;
  DecomposerJob job = s->inner->job;
  if (job == nullptr || job->procs == nullptr || !job->procs->feedback) return;
  job->procs->feedback(s->inner, s->decomposerName, severity, text);
}
}  // namespace

void Comment(SaveFormState s, ROPE text) { Feedback(s, DR::kNote, text); }
void Warning(SaveFormState s, ROPE text) { Feedback(s, DR::kWarning, text); }
void Error(SaveFormState s, ROPE text) { Feedback(s, DR::kError, text); }

// ---- files ----

ROPE FullName(SaveFormState s, ROPE name, const char *suffix) {
  ROPE full = name;
  // A name that starts with a slash is taken as a full path. Otherwise the prefix is put in front
  // with nothing between, so it must end in a slash itself, as the default does.
  if (Rope::Length(name) == 0 || Rope::Fetch(name, 0) != '/') full = Rope::Concat(s->prefix, name);
  return suffix != nullptr ? Rope::Concat(full, R(suffix)) : full;
}

IO::STREAM OutputFile(SaveFormState s, ROPE name, const char *suffix) {
  ROPE full = FullName(s, name, nullptr);
  ROPE x = R(suffix != nullptr ? suffix : "");
  IO::STREAM out = nullptr;
  PFS::CreateOptions create;
  create.keep = 1;  // no backup of an earlier version
  ZM::Catch(
      [&] {
        out = PFS::StreamOpen(PFS::PathFromRope(Rope::Concat(full, x)), PFS::AccessOptions::create, PFS::nullUniqueID,
                              false, 0, create, {}, {4096, 2});
      },
      [&](const ZM::Raised &r) {
        // A failure to create is reported and then raised again, so the caller does not go on
        // without a stream. InputFile differs: it returns null.
        if (r.Is(PFS::Error)) Error(s, IO::PutFR(R("OutputFile %g%g failed"), IO::rope(full), IO::rope(x)));
        return ZM::Reject();
      });
  Comment(s, IO::PutFR(R("OutputFile %g%g ok"), IO::rope(full), IO::rope(x)));
  return out;
}

IO::STREAM InputFile(SaveFormState s, ROPE name, const char *suffix) {
  IO::STREAM in = nullptr;
  (void)ZM::Catch(
      [&] {
        in = PFS::StreamOpen(PFS::PathFromRope(FullName(s, name, suffix)), PFS::AccessOptions::read,
                             PFS::nullUniqueID, false, 0, {}, {}, {4096, 2});
      },
      [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return in;
}

void DeleteFile(SaveFormState s, ROPE name, const char *suffix) {
  ROPE full = FullName(s, name, nullptr);
  ROPE x = R(suffix != nullptr ? suffix : "");
  // A file that cannot be deleted is no error, since callers also ask for files that may not
  // exist; the outcome goes into the comment.
  BOOL failed = ZM::Catch([&] { PFS::Delete(PFS::PathFromRope(Rope::Concat(full, x))); },
                          [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); })
                    .Unwound();
  Comment(s, IO::PutFR(failed ? R("DeleteFile %g%g failed") : R("DeleteFile %g%g ok"), IO::rope(full), IO::rope(x)));
}

INT FileSize(SaveFormState s, ROPE name, const char *suffix) {
  // Keeps the value -1 when the file cannot be looked up, so a test for more than 0 bytes covers
  // missing and empty files alike.
  INT bytes = -1;
  (void)ZM::Catch([&] { bytes = PFS::FileInfo(PFS::PathFromRope(FullName(s, name, suffix))).bytes; },
                  [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return bytes;
}

// ---- the page ----

SFBox GetBox(SaveFormState s, BOOL ignoreAdjust) {
  // The sources are tried in turn: the job's map box, cut to the raster where they overlap, then a
  // box worked out from the page size and the device. Whenever something needed is missing, the
  // raster's own box is the answer.
  SFBox box = s->sampleMap != nullptr ? s->sampleMap->box : SFBox{};
  Imager::Context c = s->context;
  if (c == nullptr) return box;
  // The job's page box, within the raster.
  if (SFBox mapBox; DecomposerPageOrientation::GetMapBox(c, mapBox))
    return s->sampleMap != nullptr && SF::Nonempty(SF::Intersect(mapBox, box)) ? SF::Intersect(mapBox, box) : mapBox;
  ImagerDevice::Device d = ImagerRaster::GetDevice(c);
  if (d == nullptr || d->parm == nullptr) return box;
  DecomposerPageOrientation::Specs specs = DecomposerPageOrientation::GetSpecs(c);
  // The captures ask for the box this way, so that shifts set for the device do not move what is
  // stored.
  if (ignoreAdjust) specs.adjustXmm = specs.adjustYmm = specs.shiftXmm = specs.shiftYmm = 0.0f;
  REAL w = specs.defaultXmm, h = specs.defaultYmm;
  // The document's own size replaces the default when both numbers are known. DoSavePage reads
  // them while the page is imaged, so a box asked for before the first page rests on the default.
  if (s->pageWidth != 0 && s->pageHeight != 0) {
    w = REAL(s->pageWidth);
    h = REAL(s->pageHeight);
  }
  const ImagerDevice::DeviceParm p = d->parm;
  IT::Transformation scan = IT::XYToSF(p->scanMode, p->sSize, p->fSize);
  DecomposerPageOrientation::PageTransforms t =
      DecomposerPageOrientation::CalcTransforms(p, scan, specs, {A("SaveForm"), 1.0f, 0}, w, h);
  IT::Destroy(scan);
  if (t.clientToView == nullptr || t.viewToDevice == nullptr) return box;
  IT::Transformation all = IT::Concat(t.clientToView, t.viewToDevice);
  IT::Rectangle r = IT::TransformRectangle(all, t.rect);
  IT::Destroy(all);
  IT::Destroy(t.clientToView);
  IT::Destroy(t.viewToDevice);
  // The limits keep the rounding within an INT: with each part at most 1e9 in size, x + w is at
  // most 2e9, below 2147483647.
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h) ||
      std::fabs(r.x) > 1e9f || std::fabs(r.y) > 1e9f || std::fabs(r.w) > 1e9f || std::fabs(r.h) > 1e9f)
    return box;
  return SFBox{{Real::Round(r.x), Real::Round(r.y)}, {Real::Round(r.x + r.w), Real::Round(r.y + r.h)}};
}

void MapAccess(SaveFormState s, SFBox box, Rope::ProcRef<void()> action) {
  ImagerDevice::Device d = s->context != nullptr ? ImagerRaster::GetDevice(s->context) : nullptr;
  // Where the device wants to know about access to its buffer, the action runs inside
  // AccessBuffer; otherwise it is simply called. The pixel map passed in is not needed, as the
  // actions use the one in the state.
  if (d != nullptr && d->klass != nullptr && d->parm != nullptr && d->parm->canAccessBuffer && d->klass->AccessBuffer) {
    d->klass->AccessBuffer(d, box, [&](ImagerPixel::PixelMap) { action(); });
    return;
  }
  action();
}

ROPE PruneName(ROPE r) {
  IO::STREAM out = IO::ROS();
  const INT n = r != nullptr ? Rope::Length(r) : 0;
  for (INT i = 0; i < n; i++) {
    const CHAR c = Rope::Fetch(r, i);
    const CARD u = CARD(uint8_t(c));
    // Cuts a version off: "/a/b/letter!3" becomes "letter". Each slash or bracket in the next test
    // drops what was collected so far.
    if (c == '!') break;
    if (c == '/' || c == '>' || c == '\\' || c == ']') {
      out = IO::ROS();
      continue;
    }
    // The name goes into PostScript strings and names, where blanks, parentheses and braces would
    // end or unbalance them.
    if (u < 33 || u > 126 || c == '(' || c == ')' || c == '{' || c == '}' || c == '~') continue;
    IO::PutChar(out, c);
  }
  ROPE kept = IO::RopeFromROS(out);
  return Empty(kept) ? R("$$$") : kept;
}

namespace {

// Refills the page as a pass began it: the page eraser of the document's
// decomposer calls this in place of clearing the page.
void InterceptErasePage() {
  SaveFormState s = PropState();
  if (s == nullptr || s->target == nullptr) return;
  // A plain clear would put its own value in place of the pass's fill. In the second one-bit pass
  // the whole page could then look like white paint.
  MapAccess(s, GetBox(s, true), [&] { FormPage::InitPage(s->target, FillByte(s)); });
}

void DoSavePage() {
  SaveFormState s = PropState();
  if (s == nullptr || s->inner == nullptr) return;
  DeleteForm(s);
  // Only a one-bit form that is no mask needs the whole document run twice, once over each fill
  // value.
  s->passes = s->bitsIndex == 0 && !s->mask ? 2 : 1;
  REF ctx = ProcessProps::GetProp(contextKey);
  Imager::Context context = ZM::IsType<Imager::ContextRep>(ctx) ? static_cast<Imager::Context>(ctx) : s->context;
  BOOL stop = false;
  for (INT i = 1; i <= s->passes && !stop; i++) {
    s->pass = i - 1;
    const BOOL writeForms = s->pass == s->passes - 1;  // the white plane of a BC page exists by then
    for (INT page = s->loPage;; page++) {
      s->pageNumber = page;
      PageStatus status = 0;
      // Set before InitPage, because both the filling here and the erase intercept during the page
      // read it.
      s->fill = FillFor(s);
      MapAccess(s, GetBox(s, true), [&] { FormPage::InitPage(s->target, FillByte(s)); });
      // The page size and box are read before DoSaveAll ends, while the context is still as the
      // page left it.
      Imager::DoSaveAll(context, [&] {
        status = InnerPage(s, page);
        GetPageSizeProp(context, s->pageWidth, s->pageHeight);
        s->pageBox = GetBox(s, true);
      });
      if ((status & DR::kPageImaged) != 0 && s->loPage <= page && page <= s->hiPage) {
        // Checked before each page, since the pages before it have used up space. Nothing of this
        // page has been written yet.
        ROPE refused = GetFreeSpace(s->prefix) < s->minFree
                           ? R("Insufficient free space to save form, form not saved")
                           : G4PlaneRefusal(s);
        if (refused != nullptr) {
          Error(s, refused);
          s->status = DR::kJobAborted | DR::kPageError | DR::kNoMorePages;
          // Recorded so that the description written below covers the pages already stored, and
          // DeleteForm can find them.
          s->lastPage = page;
          // The break leaves just the page loop; this flag keeps the second pass from starting.
          stop = true;
          break;
        }
        MapAccess(s, s->pageBox, [&] { s->savePage(s); });
        // Comes after savePage, because WriteProcBC looks at the plane files to decide what to
        // name.
        if (writeForms) s->writeForm(s);
      }
      if (page >= s->hiPage || (status & (DR::kNoMorePages | DR::kJobAborted | DR::kPageError)) != 0) {
        // A call that imaged nothing is not counted. If a document of two pages reports its end on
        // the call for page 3, the last page is 2.
        if ((status & DR::kPageImaged) == 0) s->pageNumber = page - 1;
        s->status |= status & DR::kPageError;
        s->lastPage = s->pageNumber;
        break;
      }
    }
    if ((s->status & DR::kPageError) != 0) stop = true;
  }
  s->status |= DR::kNoMorePages;
  WriteDescription(s);
  // The order matters: DeleteForm works from the description, so after an error it is written
  // first and then used to remove the page files and itself.
  if ((s->status & DR::kPageError) != 0) DeleteForm(s);
  // The passes leave the buffer as the last one filled it, and the job ends
  // without a page: the page loop gets it back erased, as it erases it (what
  // is on it is no page's marks).
  Imager::DoSave(context, [&] {
    Imager::SetGray(context, 0.0f);
    Imager::MaskRectangle(context, ImagerBackdoor::GetBounds(context));
  });
}

BOOL RasterLayer(REF r) {
  return ZM::IsType<ImagerSample::SampleMapRep>(r) &&
         static_cast<SampleMap>(r)->kind == ImagerSample::Kind::raster;
}

// For a capture wrapper the first call runs the whole document and answers that there are no more
// pages, whichever page was asked for. For UnderForm each call handles the one page.
PageStatus LocalPage(DecomposerInstance self, INT page, INT) {
  SaveFormState s = StateOf(self);
  if (s == nullptr || s->inner == nullptr) return DR::kNoMorePages;
  // Zero means the attributes have not been read. The last step here makes loPage at least 1, so
  // they are read once for each job.
  if (s->loPage == 0) {
    s->cycleForms = GetAttrInt(s->job, "CycleForms");
    GetAttrRange(s->job, "PageRange", s->loPage, s->hiPage);
    Comment(s, IO::PutFR(R("cycle %g, loPage %g hiPage %g"), IO::int_(s->cycleForms), IO::int_(s->loPage),
                         IO::int_(s->hiPage)));
    if (s->loPage < 1) s->loPage = 1;
  }
  Imager::Context c = self->context;
  if (c == nullptr) return DR::kNoMorePages;
  SampleMap sampleMap = nullptr;
  PixelMap pixelMap = nullptr;
  REF pm = Imager::GetProp(c, A("PixelMap"));
  // The pixel map is preferred, provided its first layer is a raster; otherwise the single sample
  // map is tried. Without either there is no buffer to store from.
  if (ZM::IsType<ImagerPixel::PixelMapRep>(pm)) {
    auto *m = static_cast<PixelMap>(pm);
    if (m->samplesPerPixel < 1) ZM::Raise(RuntimeError::BoundsFault);
    if (RasterLayer(m->layers[0])) {
      sampleMap = m->layers[0];
      pixelMap = m;
    }
  }
  if (sampleMap == nullptr) {
    REF rs = Imager::GetProp(c, A("RasterSampleMap"));
    if (RasterLayer(rs)) sampleMap = static_cast<SampleMap>(rs);
  }
  if (sampleMap == nullptr) return DR::kNoMorePages;
  if (sampleMap->bitsPerSample > 8 || sampleMap->bitsPerSample < 1) ZM::Raise(RuntimeError::BoundsFault);
  ImagerDevice::Device d = ImagerRaster::GetDevice(c);
  if (d != nullptr && d->parm != nullptr) {
    // The divisor is at least 1. A device with 1200 surface units an inch and 4 to a pixel gives
    // 300.
    const REAL units = REAL(d->parm->surfaceUnitsPerPixel > 0 ? d->parm->surfaceUnitsPerPixel : 1);
    s->resolutionX = d->parm->surfaceUnitsPerInch.x / units;
    s->resolutionY = d->parm->surfaceUnitsPerInch.y / units;
    s->orientation = ScanModeToOrientation(d->parm->scanMode);
  }
  s->inner->context = c;
  s->context = c;
  s->sampleMap = sampleMap;
  s->pixelMap = pixelMap;
  // A one-layer page is its sample map: its form page files are those the
  // page operators of the PostScript decomposer write and read.
  s->target = pixelMap != nullptr && pixelMap->samplesPerPixel > 1 ? static_cast<REF>(pixelMap) : sampleMap;
  // One less than the depth: 0, 1 and 7 stand for samples of one, two and eight bits, and select
  // the planes throughout.
  s->bitsIndex = sampleMap->bitsPerSample - 1;
  s->status = DR::kNoMorePages;
  // These properties hold while AddPropList runs its action. PropState and DoSavePage depend on
  // them, so the page work must stay inside that call.
  Atom::PropList props = Atom::PutPropOnList(nullptr, contextKey, c);
  props = Atom::PutPropOnList(props, saveFormDataKey, s);
  if (s->savePage != nullptr) {
    props = DR::AddErasePageIntercept(props, ZM::ProcOf<&InterceptErasePage>());
    s->status = 0;
    ProcessProps::AddPropList(props, [&] { DoSavePage(); });
  } else {
    s->pageNumber = page;
    ProcessProps::AddPropList(props, [&] { DoUnderPage(); });
  }
  return s->status & 0x7Fu;
}

// ---- SaveForm.defaults ----

constexpr const char *kDefaultsHelp =
    "Set SaveForm defaults\n-debug    debug level\n-version  version number for compatibility\n-prefix   prefix "
    "directory for forms\n-minFree  required free disk bytes for form saving\n";

// Changes are gathered in a copy and take effect together at the end, so one bad argument leaves
// every setting as it was. Without arguments the command just prints the current values.
Commander::CommandResult SetDefaults(Commander::CommanderHandle cmd) {
  List::LIST args = nullptr;
  ROPE syntax = nullptr;
  BOOL parsed = !ZM::Catch([&] { args = CommanderOps::ParseToList(cmd).list; },
                           [&](const ZM::Raised &r) {
                             if (auto *a = r.ArgsOf(CommanderOps::CommandError)) {
                               syntax = a->msg;
                               return ZM::UnwindWith(0);
                             }
                             return ZM::Reject();
                           })
                      .Unwound();
  if (!parsed) return {Commander::Failure(), syntax};
  Settings next = settings->s;
  for (List::LIST l = args; l != nullptr; l = l->rest->rest) {
    ROPE sw = static_cast<ROPE>(l->first);
    // Must come before the value is used, and before the loop's step, which goes two cells on and
    // would follow a null rest.
    if (l->rest == nullptr) return {Commander::Failure(), R("missing argument")};
    ROPE value = static_cast<ROPE>(l->rest->first);
    const BOOL isDebug = Rope::Equal(sw, R("-debug"), false), isVersion = Rope::Equal(sw, R("-version"), false),
               isMinFree = Rope::Equal(sw, R("-minFree"), false);
    if (Rope::Equal(sw, R("-prefix"), false)) {
      next.prefix = value;
    } else if (isDebug || isVersion || isMinFree) {
      INT v = 0;
      BOOL bad = ZM::Catch([&] { v = Convert::IntFromRope(value); },
                           [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); })
                     .Unwound();
      if (bad) return {Commander::Failure(), R("invalid argument")};
      if (isDebug) next.debug = v;
      if (isVersion) next.version = v < 0 ? 0 : v > 1000 ? 1000 : v;
      // A negative limit becomes 0, which is still above the kIntFirst that GetFreeSpace returns
      // on failure, so such a failure keeps refusing the form.
      if (isMinFree) next.minFree = v < 0 ? 0 : v;
    } else {
      return {Commander::Failure(), R("invalid key")};
    }
  }
  settings->s = next;
  IO::PutRope(cmd->out, R("SaveForm.defaults"));
  IO::PutF(cmd->out, R(" -debug %g"), IO::int_(next.debug));
  IO::PutF(cmd->out, R(" -version %g"), IO::int_(next.version));
  IO::PutF(cmd->out, R(" -prefix %g"), IO::rope(next.prefix));
  IO::PutF(cmd->out, R(" -minFree %g"), IO::int_(next.minFree));
  IO::PutRope(cmd->out, R("\n"));
  return {};
}

void Start() {
  // Made first, because CurrentSettings and LocalOpen use it without a test for null.
  settings = ZM::New<SettingsRep>();
  settings->s.prefix = R("/var/db/forms/");
  underFormName = A("UnderForm");
  saveFormDataKey = A("SaveFormData");
  contextKey = A("Context");
  StartFiles();
  // All five decomposers share this one record. LocalOpen compares its address to recognise them,
  // so separate records would let captures nest.
  decomposerProcs = ZM::New<DR::DecomposerProcsRep>();
  decomposerProcs->guess = ZM::ProcOf<&LocalGuess>();
  decomposerProcs->open = ZM::ProcOf<&LocalOpen>();
  decomposerProcs->clean = ZM::ProcOf<&LocalClean>();
  instanceProcs = ZM::New<DR::DecomposerInstanceProcsRep>();
  instanceProcs->attributes = ZM::ProcOf<&LocalAttributes>();
  instanceProcs->page = ZM::ProcOf<&LocalPage>();
  instanceProcs->close = ZM::ProcOf<&LocalClose>();
  instanceProcs->clone = ZM::ProcOf<&LocalClone>();
  instanceProcs->special = ZM::ProcOf<&LocalSpecial>();
  Commander::Register(R("SaveForm.defaults"), ZM::ProcOf<&SetDefaults>(), R(kDefaultsHelp), nullptr, true);
  const struct {
    const char *name, *description;
  } kRecords[] = {{"SaveFormBC", "Save form"},
                  {"SaveMaskBC", "Save mask"},
                  {"SaveFormG4", "Save form"},
                  {"SaveMaskG4", "Save mask"},
                  {"UnderForm", "UnderForm"}};
  // Registration comes last, when the atoms, tables and procedures that a call would need are in
  // place.
  for (const auto &r : kRecords)
    DR::Register(ZM::New<DR::DecomposerRep>(DR::DecomposerRep{A(r.name), R(r.description), decomposerProcs, nullptr}));
}
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace SaveFormRegister

extern "C" void ZM_install_SaveFormRegister() { ZM::DeclareProgram("SaveFormRegister", {"SaveFormRegister"}); }
extern "C" void ZM_run_SaveFormRegister() { SaveFormRegister::start.Ensure(); }
