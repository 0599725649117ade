// IPRegister: the Interpress decomposer "IP".
#include "IPRegister.h"

#include "IPAttributes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "DecomposerPageOrientation.h"
#include "HostLib.h"
#include "IO.h"
#include "IPInstructionsOps.h"
#include "IPSkeleton.h"
#include "ImagerError.h"
#include "ImagerSys.h"
#include "InterpressInterpreter.h"
#include "PFS.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPRegister {
namespace {

using DecomposerRegistry::Decomposer;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::PageStatus;
using DecomposerRegistry::Val;
using DecomposerRegistry::ValSeq;
using DecomposerRegistry::ValTag;
using ImagerError::ErrorCode;
using InterpressInterpreter::Master;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// kBackwards must be the same bit as DecomposerRegistry::kJobBackwards: Open copies that bit from
// the job's flags unshifted, and PageBody tests it here under this name.
constexpr CARD kOpened = 0x02, kBackwards = 0x04;
constexpr CARD kMaxCopies = 20000;

// These atoms are filled in by Start, so code that reports or asks for attributes relies on the
// module having been started.
ATOM ipAtom, pageKey, fillKey, uncaughtKey, warningKey, errorKey, ipErrorKey, ipWarningKey, ipCommentKey,
    copyCountKey, outputBinKey, maxSecondsKey;
DecomposerRegistry::DecomposerInstanceProcs instanceProcs;
Decomposer decomposer;

// The identity of the document's file: a file rewritten in place is a
// new master.
struct FileIDRep {
  uint64_t device, inode;
  int64_t size, mtimeNs;
  static constexpr const char *kTypeString = "IPRegister.FileIDRep";
};
using FileID = FileIDRep *;

// The private state behind an instance's data field. Close sets that field to null, and DataOf
// then yields null, which is how the other procedures recognise a closed job.
struct IPJobDataRep {
  FileID file;
  // Stays null when the opening failed or ran out of time; Page then draws nothing and Open enters
  // nothing in the cache.
  Master master;
  BOOL generatedFeedback;  // some message went through Feedback: never cached nor cloned
  int64_t openedNs;        // the monotonic clock at the job's open: its time limit counts from there
  BOOL timedOut;           // a time limit ended the job
  static constexpr const char *kTypeString = "IPRegister.IPJobDataRep";
};
using IPJobData = IPJobDataRep *;

// The cache: clones without a job, oldest first.
struct CacheCell {
  CacheCell *next;
  FileID file;
  DecomposerInstance instance;
  static constexpr const char *kTypeString = "IPRegister.CacheCell";
};
// Guards cache, cached and translation. cached must equal the length of the list, so both change
// under one hold of the lock.
ZM::MonitorLock lock;
CacheCell *cache = nullptr;
INT cached = 0;
Translation translation = nullptr;

IPJobData DataOf(DecomposerInstance self) {
  return self != nullptr ? ZM::Narrow<IPJobDataRep>(self->data) : nullptr;
}

// Null means the document has no usable identity: the stream has no file name, stat fails, or the
// name is not a regular file. Such a document is neither looked up in the cache nor entered in it.
FileID FileIDFromStream(IO::STREAM stream) {
  ROPE name = nullptr;
  if (ZM::Catches(IO::Error, [&] { name = ImagerSys::StreamFileName(stream); }) || name == nullptr) return nullptr;
  std::string path(static_cast<size_t>(Rope::Length(name)), '\0');
  if (!path.empty()) Rope::UnsafeMoveChars({path.data(), 0, static_cast<INT>(path.size())}, name, 0);
  struct stat st;
  bool ok;
  {
    // The wait covers just the stat call; the inner block ends it before the new record is
    // allocated.
    HostWait wait;
    ok = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  if (!ok) return nullptr;
  FileID id = ZM::New<FileIDRep>();
  id->device = st.st_dev;
  id->inode = st.st_ino;
  id->size = st.st_size;
  // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns give 2000000005. Two
  // writes within the same second can thus still be told apart.
  id->mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// A null identity equals nothing, not even another null, so two unnamed streams are not taken for
// the same document.
bool FileIDEqual(FileID a, FileID b) {
  return a != nullptr && b != nullptr && a->device == b->device && a->inode == b->inode && a->size == b->size &&
         a->mtimeNs == b->mtimeNs;
}

// Appends at the tail, so the head is the oldest entry. Null arguments are ignored, which lets
// Open pass on Clone's result unchecked.
void EnterInCache(FileID file, DecomposerInstance clone) {
  if (file == nullptr || clone == nullptr) return;
  ZM::MonitorGuard g(lock);
  CacheCell *cell = ZM::New<CacheCell>();
  cell->file = file;
  cell->instance = clone;
  CacheCell **tail = &cache;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = cell;
  // The new cell is already linked here, so the list holds nine for a moment: with kCacheSize 8
  // the ninth entry pushes out the head and the count returns to 8.
  if (++cached > kCacheSize) {
    cache = cache->next;
    --cached;
  }
}

// Takes the entry of the file out of the cache.
DecomposerInstance GetFromCache(FileID file) {
  if (file == nullptr) return nullptr;
  ZM::MonitorGuard g(lock);
  for (CacheCell **link = &cache; *link != nullptr; link = &(*link)->next) {
    if (FileIDEqual((*link)->file, file)) {
      DecomposerInstance found = (*link)->instance;
      *link = (*link)->next;
      --cached;
      return found;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- messages

void JobFeedback(DecomposerInstance self, ATOM key, CARD severity, ROPE text) {
  DecomposerJob job = self != nullptr ? self->job : nullptr;
  if (job != nullptr && job->procs != nullptr && job->procs->feedback) job->procs->feedback(self, key, severity, text);
}

// Marks the job before reporting, and from then on Clone refuses it. A cached master is not read
// again, so messages from its reading would not be repeated for the next job.
void Feedback(DecomposerInstance self, ATOM key, CARD severity, ROPE text) {
  if (IPJobData d = DataOf(self)) d->generatedFeedback = true;
  JobFeedback(self, key, severity, text);
}

// Maps the interpreter's level to a key and severity by ranges: 0 to 9 error, 10 to 49 warning, 50
// to 59 and 60 to 99 warnings under the imager's keys, 100 and up a note. Even a note goes through
// Feedback and so rules out cloning.
void LogReport(DecomposerInstance self, INT level, ErrorCode code, ROPE explanation) {
  ATOM key;
  CARD severity;
  if (level < 10) key = ipErrorKey, severity = DecomposerRegistry::kError;
  else if (level < 50) key = ipWarningKey, severity = DecomposerRegistry::kWarning;
  else if (level < 60) key = errorKey, severity = DecomposerRegistry::kWarning;
  else if (level < 100) key = warningKey, severity = DecomposerRegistry::kWarning;
  else key = ipCommentKey, severity = DecomposerRegistry::kNote;
  IO::STREAM s = IO::ROS();
  // Level 0 and a zero code are left out of the text; level 10 with a code gives "[class: 10]
  // [code: name(number)] " and then the explanation.
  if (level != 0) IO::PutF(s, R("[class: %g] "), IO::int_(level));
  if (code != ErrorCode{}) {
    CARD c = static_cast<CARD>(code);
    IO::PutF(s, R("[code: %g(%g)] "), IO::atom(ImagerError::AtomFromErrorCode(c)), IO::card(c));
  }
  if (explanation != nullptr) IO::PutRope(s, explanation);
  Feedback(self, key, severity, IO::RopeFromROS(s));
}

void ErrorReport(DecomposerInstance self, const ImagerError::ErrorDesc &e, bool warning) {
  IO::STREAM s = IO::ROS();
  if (e.code != ErrorCode{}) IO::PutF(s, R("[code: %g] "), IO::card(static_cast<CARD>(e.code)));
  if (e.explanation != nullptr) IO::PutRope(s, e.explanation);
  Feedback(self, warning ? warningKey : errorKey, warning ? DecomposerRegistry::kWarning : DecomposerRegistry::kError,
           IO::RopeFromROS(s));
}

// Runs action; TRUE when an error abandoned it (reported first).
template <class Body>
bool Protect(DecomposerInstance self, Body action) {
  // A warning is reported and the action resumes where it was raised; an imager error or an
  // uncaught runtime error ends the action. Anything else is rejected and travels outwards, which
  // is how TimeLimitExceeded gets past this handler to WithinTimeLimits around it.
  return ZM::Catch(action,
                   [&](const ZM::Raised &r) {
                     if (const ImagerError::ErrorDesc *w = r.ArgsOf(ImagerError::Warning)) {
                       ErrorReport(self, *w, true);
                       return ZM::Resume();
                     }
                     if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) {
                       ErrorReport(self, *e, false);
                       return ZM::UnwindWith(1);
                     }
                     if (r.Is(RuntimeError::Uncaught)) {
                       JobFeedback(self, uncaughtKey, DecomposerRegistry::kSevere, nullptr);
                       return ZM::UnwindWith(1);
                     }
                     return ZM::Reject();
                   })
      .Unwound();
}

// ---------------------------------------------------------------- the job

CARD GetCopies(DecomposerInstance self) {
  DecomposerJob job = self->job;
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return 0;
  ValSeq s = job->procs->getAttr(job, copyCountKey);
  CARD count = 0;
  if (s != nullptr && s->count >= 1 && s->elements[0] != nullptr) {
    Val v = s->elements[0];
    if (v->tag == ValTag::card) count = v->card;
    else if (v->tag == ValTag::int_) count = v->int_ < 1 ? 0 : static_cast<CARD>(v->int_);
  }
  if (count > kMaxCopies) {
    // A count of 25000 becomes 20000 with a warning. The report goes through Feedback, so a job
    // whose count was cut is not entered in the cache.
    LogReport(self, 10, ErrorCode::bounds, R("Copy count truncated to 20000"));
    count = kMaxCopies;
  }
  return count;
}

// The external instructions of the job: the copy count under copySelect.
void FillInstructionsVector(REF data, BOOL, ROPE key, const IPInstructionsOps::PushProcs &push) {
  // Called back with a key while the instructions are gathered; keys other than copySelect get
  // nothing from here. For 3 copies it pushes the identifier, then 3 and 1, and makeV(2) takes the
  // two integers.
  if (!Rope::Equal(key, R("copySelect"), false)) return;
  DecomposerInstance self = static_cast<DecomposerInstance>(data);
  JobFeedback(self, fillKey, DecomposerRegistry::kNote, IO::PutFR1(R("copies: %g"), IO::card(self->copies)));
  if (self->copies == 0) return;
  push.pIdentifier(R("copySelect"));
  push.pInteger(static_cast<INT>(self->copies));
  push.pInteger(1);
  push.makeV(2);
}

// The provider carries the instance itself as data, so the copy count is read when the callback
// runs. Open must have set copies before the master is read.
IPInstructionsOps::InstructionsProvider MakeInstructions(DecomposerInstance self) {
  auto p = ZM::New<IPInstructionsOps::InstructionsProviderRep>();
  p->data = self;
  p->proc = &FillInstructionsVector;
  return p;
}

// Gives null when there is nothing to clone or when the job has produced feedback. Otherwise the
// instance's fields are copied, but the clone gets its own data record and a master from
// FromMaster, so that closing the original does not clear the clone's data.
DecomposerInstance Clone(DecomposerInstance self, bool forCache) {
  IPJobData d = DataOf(self);
  if (d == nullptr || d->master == nullptr || d->generatedFeedback) return nullptr;
  Master m = InterpressInterpreter::FromMaster(d->master);
  if (m == nullptr) return nullptr;
  DecomposerInstance c = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
  *c = *self;
  IPJobData cd = ZM::New<IPJobDataRep>();
  cd->file = d->file;
  cd->openedNs = d->openedNs;
  cd->master = m;
  c->data = cd;
  // A cached instance outlives the job it came from, so it must not keep that job or its imaging
  // context. Open supplies the next job when it takes the instance out.
  if (forCache) {
    c->job = nullptr;
    c->context = nullptr;
  }
  return c;
}

REAL Guess(Decomposer, DecomposerJob job) {
  if (job == nullptr || job->stream == nullptr) return 0.0f;
  REAL score = 0.0f;
  ZM::Catch(
      [&] {
        IO::STREAM s = job->stream;
        // The stream is put back where it was, because Open later reads the master from the
        // stream's current position. The score is set after that, so an IO error in any of these
        // steps leaves it at 0.
        INT index = IO::GetIndex(s);
        char bytes[26];
        INT n = IO::UnsafeGetBlock(s, {bytes, 0, 26});
        IO::SetIndex(s, index);
        score = ScoreHeader(reinterpret_cast<unsigned char *>(bytes), n);
      },
      [&](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return score;
}

// The job's time limits: MaxSeconds for all of it (the time from its open:
// the opening of the master, all its pages and their output),
// MaxSecondsPerPage (600 when none is set, so that a page that never ends
// is stopped all the same) for each page and for the opening, in processor
// time of the thread that runs the master.  Past one the job ends with "job
// time limit exceeded." or "page time limit exceeded.".
constexpr INT kDefaultSecondsPerPage = 600;

// An integer property of the job's context; 0 when none.
INT IntProp(DecomposerInstance self, const char *key) {
  REF v = self->context != nullptr ? Imager::GetProp(self->context, A(key)) : nullptr;
  // A property of another type counts as absent, because the pointer may be read as an INT just
  // when the type check holds.
  return ZM::IsType<INT>(v) ? *static_cast<INT *>(v) : 0;
}

// An integer attribute of the job (the print command's); 0 when none.
INT AttrInt(DecomposerJob job, ATOM key) {
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return 0;
  ValSeq s = job->procs->getAttr(job, key);
  if (s == nullptr || s->count < 1 || s->elements[0] == nullptr) return 0;
  Val v = s->elements[0];
  if (v->tag == ValTag::int_) return v->int_;
  // A cardinal too large for INT is held at the greatest INT: 3000000000 becomes 2147483647
  // instead of turning negative, which would read as no limit.
  if (v->tag == ValTag::card) return v->card > 0x7FFFFFFFu ? 0x7FFFFFFF : INT(v->card);
  return 0;
}

// Runs body under the job's time limits (perJob, perPage: seconds, 0 for
// none, the default per page); FALSE when a limit ended it (reported).
template <class Body>
bool WithinTimeLimits(DecomposerInstance self, IPJobData d, INT perJob, INT perPage, Body body) {
  const int64_t second = 1000000000;
  IPInterpreter::TimeLimits limits;
  // The job limit is an absolute point on the monotonic clock, counted from the open, so time
  // between pages counts too. Capping at ten days (864000 s) before multiplying keeps the
  // nanoseconds well within 64 bits.
  if (perJob > 0) limits.jobNs = d->openedNs + std::min<int64_t>(perJob, 10 * 86400) * second;
  // The page limit is set against this thread's processor time, starting now: with perPage 0 it
  // lies 600 s ahead of the present reading. Values above one day are cut to 86400 s.
  limits.pageNs =
      IPInterpreter::ThreadCpuNs() + std::min<int64_t>(perPage > 0 ? perPage : kDefaultSecondsPerPage, 86400) * second;
  const IPInterpreter::TimeLimits outer = IPInterpreter::GetTimeLimits();
  // The destructor puts the former limits back on each way out, also when an exception that is not
  // a time limit passes through.
  struct Restore {
    IPInterpreter::TimeLimits outer;
    ~Restore() { IPInterpreter::SetTimeLimits(outer); }
  } restore{outer};
  IPInterpreter::SetTimeLimits(limits);
  // The painting loops of one long mask operator look at them too.
  ImagerSys::WorkCheck paintingCheck([](void *) { IPInterpreter::CheckTimeLimits(); }, nullptr);
  // -1 means no limit was hit; otherwise this holds the argument of the error, which tells the job
  // limit from the page limit.
  INT hit = -1;
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (const INT *which = r.ArgsOf(IPInterpreter::TimeLimitExceeded)) {
      hit = *which;
      return ZM::UnwindWith(1);
    }
    return ZM::Reject();
  });
  if (hit < 0) return true;
  // Set so that later calls of Page end at once instead of starting the interpreter again.
  d->timedOut = true;
  Feedback(self, errorKey, DecomposerRegistry::kError,
           hit == IPInterpreter::kJobTimeLimit ? R("job time limit exceeded.") : R("page time limit exceeded."));
  return false;
}

void OpenMaster(DecomposerInstance inst, DecomposerJob job, IPJobData d, ROPE hostName);

// Takes a cached instance when the file's identity matches and reads the stream just when there is
// none. An instance is returned even if reading fails; its pageCount is then still -1 and its
// master null.
DecomposerInstance Open(Decomposer self, DecomposerJob job) {
  FileID file = FileIDFromStream(job->stream);
  if (DecomposerInstance c = GetFromCache(file)) {
    if (c->decomposer == self && DataOf(c) != nullptr) {
      // The instance comes from an earlier job, so what belongs to a job is renewed: the clock for
      // its time limit, the time-out mark, the job, the copy count and the page order. Page count
      // and master stay. The job must be set before GetCopies, which asks it for the count.
      DataOf(c)->openedNs = IPInterpreter::MonotonicNs();
      DataOf(c)->timedOut = false;
      c->job = job;
      c->copies = GetCopies(c);
      c->flags = (c->flags & ~kBackwards) | (job->flags & DecomposerRegistry::kJobBackwards);
      return c;
    }
  }
  DecomposerInstance inst = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
  inst->decomposer = self;
  inst->job = job;
  inst->pageCount = -1;
  inst->procs = instanceProcs;
  IPJobData d = ZM::New<IPJobDataRep>();
  d->openedNs = IPInterpreter::MonotonicNs();
  d->file = file;
  // The data must be in place before GetCopies: a report about a truncated count marks it through
  // DataOf.
  inst->data = d;
  inst->copies = GetCopies(inst);
  ROPE hostName = nullptr;
  ZM::Catches(IO::Error, [&] { hostName = ImagerSys::StreamFileName(job->stream); });
  // Opening the master runs its preamble, its content instructions, its
  // printing instructions and every block's preamble: the job's time
  // limits hold from here (the context that carries them comes later, so
  // the job limit is the print command's "MaxSeconds" attribute).
  WithinTimeLimits(inst, d, AttrInt(job, maxSecondsKey), 0, [&] { OpenMaster(inst, job, d, hostName); });
  // The cache gets a clone made now, before pages are drawn, while the job keeps the original.
  // Clone gives null if the opening produced feedback, and EnterInCache then does nothing.
  if (d->master != nullptr) EnterInCache(file, Clone(inst, true));
  return inst;
}

// The instance is filled in last, after the whole text has been read and interpreted. An error on
// the way is reported by Protect and leaves master null, pageCount at -1 and kOpened unset.
void OpenMaster(DecomposerInstance inst, DecomposerJob job, IPJobData d, ROPE hostName) {
  Protect(inst, [&] {
    ROPE text = IO::GetRope(job->stream, Rope::MaxLen, false);
    IPInstructionsOps::InstructionsProvider external = MakeInstructions(inst);
    text = ApplyRegisteredTranslations(text, inst);
    auto log = [&](INT level, ErrorCode code, ROPE explanation, Atom::PropList) {
      LogReport(inst, level, code, explanation);
    };
    Master m = InterpressInterpreter::FromRope(text, IPInterpreter::LogProc(log), nullptr, external, nullptr,
                                               hostName);
    if (m == nullptr) return;
    d->master = m;
    inst->pageCount = m->pages;
    inst->flags = kOpened | (job->flags & DecomposerRegistry::kJobBackwards);
  });
}

// The page is placed for the job's medium but clipped by the page's own
// clip, not by that medium: the medium's size is in whole millimetres, and a
// page of another size (A4, a 13.65 in label) would lose the pixels past it,
// which a master written from such a page by -ip holds.
Imager::Context PageContext(DecomposerInstance self) {
  Imager::Context mc =
      DecomposerPageOrientation::ContextForMedium(self->context, {ipAtom, 1000.0f, 0}, 0.0f, 0.0f, nullptr);
  return mc != nullptr ? mc : self->context;
}

bool PageBody(DecomposerInstance self, IPJobData d, Master m, INT page, INT copy, PageStatus &status);

// Adds the outcome to the bits PageBody has set. A time limit gives no more pages, page error and
// job aborted together; an ordinary error gives just the page error, so the caller can go on to
// the next page.
PageStatus Page(DecomposerInstance self, INT page, INT copy) {
  IPJobData d = DataOf(self);
  constexpr PageStatus kEnded =
      DecomposerRegistry::kNoMorePages | DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted;
  // Tested before the null master, since a time limit during the opening leaves both conditions
  // true and the job must then end rather than fail page by page.
  if (d != nullptr && d->timedOut) return kEnded;
  if (d == nullptr || d->master == nullptr) return DecomposerRegistry::kPageError;
  Master m = d->master;
  PageStatus status = DecomposerRegistry::kPageLookedFor;
  bool failed = false;
  // The limits are read from the context's properties for each page, as the context is attached to
  // the instance after Open.
  const INT perJob = IntProp(self, "MaxSeconds"), perPage = IntProp(self, "MaxSecondsPerPage");
  if (!WithinTimeLimits(self, d, perJob, perPage, [&] { failed = PageBody(self, d, m, page, copy, status); }))
    return status | kEnded;
  if (failed) status |= DecomposerRegistry::kPageError;
  return status;
}

// The work of Page; TRUE when an error abandoned it.
bool PageBody(DecomposerInstance self, IPJobData, Master m, INT page, INT copy, PageStatus &status) {
  // status is a reference, so bits set before an error or a time limit survive and Page can add to
  // them.
  return Protect(self, [&] {
    // Also set for the last page itself, so the caller learns there that nothing follows. With
    // three pages, page 2 gives no such bit, pages 3 and 4 do; page 4 returns undrawn, as does
    // page 0.
    if (page >= m->pages) status |= DecomposerRegistry::kNoMorePages;
    if (page < 1 || page > m->pages) return;
    // Backwards with three pages, request 1 draws page 3 and request 3 draws page 1. Requests keep
    // counting upwards, so the test for the last page above is the same in both orders.
    INT drawn = (self->flags & kBackwards) != 0 ? m->pages - page + 1 : page;
    status |= DecomposerRegistry::kPageImaged | DecomposerRegistry::kPageLookedFor;
    JobFeedback(self, pageKey, DecomposerRegistry::kNote,
                IO::PutFR(R("page %g, copy %g"), IO::int_(drawn), IO::int_(copy)));
    // IFCOPY makes the page depend on its copy: no longer one page looked for.
    auto log = [&](INT level, ErrorCode code, ROPE explanation, Atom::PropList) {
      // Swallowed here and turned into a status bit: passed to LogReport it would count as
      // feedback and bar the job from being cloned.
      if (code == ErrorCode::copySensitive) {
        status &= ~DecomposerRegistry::kPageLookedFor;
        return;
      }
      LogReport(self, level, code,
                IO::PutFR(R("(page %g of copy %g) %g"), IO::int_(drawn), IO::int_(copy), IO::rope(explanation)));
    };
    IPInterpreter::LogProc pageLog(log);
    if (copy == 0) {
      InterpressInterpreter::DoPage(m, drawn, PageContext(self), pageLog, 1);
      return;
    }
    // The instructions are decoded first without drawing, so a page that this copy leaves out is
    // found before a context is made for it. It loses the imaged bit but is no error.
    InterpressInterpreter::PageInstructions pi = InterpressInterpreter::DecodedInstructions(m, copy, drawn, pageLog);
    if (!pi.valid || !pi.decoded.printed) {
      status &= ~DecomposerRegistry::kPageImaged;
      JobFeedback(self, pageKey, DecomposerRegistry::kNote, R("not imaged"));
      return;
    }
    pi = InterpressInterpreter::DoPageWithInstructions(m, drawn, PageContext(self), pageLog, copy);
    // Positions from 256 up are handed on through the context as OutputBin, less 256: 258 gives 2.
    // A lower position leaves the property as it was.
    if (pi.valid && pi.decoded.outputPosition >= 256 && self->context != nullptr) {
      INT *bin = ZM::New<INT>(pi.decoded.outputPosition - 256);
      Imager::PutProp(self->context, outputBinKey, bin);
    }
  });
}

void Close(DecomposerInstance self) {
  IPJobData d = DataOf(self);
  if (d == nullptr || d->master == nullptr) return;
  Protect(self, [&] {
    Master m = d->master;
    // Cleared before the master is closed, so the instance counts as closed even if that raises an
    // error, and a second Close returns at once.
    self->data = nullptr;
    InterpressInterpreter::Close(m);
  });
}

void Attributes(DecomposerInstance self) { IPAttributes::IPAttr(self); }
DecomposerInstance CloneProc(DecomposerInstance self) { return Clone(self, false); }
REF Special(DecomposerInstance, REF) { return nullptr; }
void Clean(Decomposer) {}

// Runs once through the LazyStart below. The atoms come first because the decomposer's name uses
// one of them, and registration comes last, when the procedures it offers are complete.
void Start() {
  ipAtom = A("IP");
  pageKey = A("ipPageProc");
  fillKey = A("FillInstructionsVector");
  uncaughtKey = A("Uncaught");
  warningKey = A("ImagerWarning");
  errorKey = A("ImagerError");
  ipErrorKey = A("InterpressError");
  ipWarningKey = A("InterpressWarning");
  ipCommentKey = A("InterpressComment");
  copyCountKey = A("CopyCount");
  outputBinKey = A("OutputBin");
  maxSecondsKey = A("MaxSeconds");
  // Inserts are also looked for in the installation's insert directory.
  ZM::Catch(
      [&] {
        ROPE host = PFS::PFSNameToUnixName(PFS::PathFromRope(R(IPSkeleton::kInsertDirectory)));
        IPSkeleton::SetInsertDirectory(host != nullptr ? host : R(IPSkeleton::kInsertDirectory));
      },
      [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  auto *ip = ZM::New<DecomposerRegistry::DecomposerInstanceProcsRep>();
  ip->attributes = ZM::ProcOf<&Attributes>();
  ip->page = ZM::ProcOf<&Page>();
  ip->close = ZM::ProcOf<&Close>();
  ip->clone = ZM::ProcOf<&CloneProc>();
  ip->special = ZM::ProcOf<&Special>();
  // Open copies this into each new instance, so it must be set before Register makes Open
  // reachable.
  instanceProcs = ip;
  auto *procs = ZM::New<DecomposerRegistry::DecomposerProcsRep>();
  procs->guess = ZM::ProcOf<&Guess>();
  procs->open = ZM::ProcOf<&Open>();
  procs->clean = ZM::ProcOf<&Clean>();
  decomposer = ZM::New<DecomposerRegistry::DecomposerRep>();
  decomposer->name = ipAtom;
  decomposer->description = R("Interpress 3.1");
  decomposer->procs = procs;
  DecomposerRegistry::Register(decomposer);
}
ZM::LazyStart start{&Start};

}  // namespace

void SetRegisteredTranslation(Translation proc) {
  ZM::MonitorGuard g(lock);
  translation = proc;
}
Translation GetRegisteredTranslation() {
  ZM::MonitorGuard g(lock);
  return translation;
}
ROPE ApplyRegisteredTranslations(ROPE master, DecomposerInstance instance) {
  // The procedure is fetched under the lock but called outside it, so a slow translation does not
  // hold up the cache or other jobs.
  Translation t = GetRegisteredTranslation();
  return t != nullptr ? t(master, instance) : master;
}

INT CachedMasters() {
  ZM::MonitorGuard g(lock);
  return cached;
}

// Returns the job's own master, not a clone; once Close has run for the instance the result is
// null.
InterpressInterpreter::Master MasterOf(DecomposerInstance instance) {
  IPJobData d = DataOf(instance);
  return d != nullptr ? d->master : nullptr;
}

// bytes need not end in a zero; n alone bounds the reading. For "Interpress/Zenth/3.0 " the prefix
// takes bytes 0 to 16, the blank is byte 20 and the token bytes 21 and 22, so at least 23 bytes
// are needed.
REAL ScoreHeader(const unsigned char *bytes, INT n) {
  static const char kPrefix[] = "interpress/zenth/";
  const INT prefix = static_cast<INT>(sizeof kPrefix - 1);
  if (n < prefix) return 0.0f;
  for (INT i = 0; i < prefix; ++i) {
    unsigned char c = bytes[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(kPrefix[i])) return 0.0f;
  }
  // A blank after the prefix, then the long operator `{` (0xA0 0x6A).
  for (INT i = prefix; i < n; ++i) {
    if (bytes[i] != ' ') continue;
    // The search starts after the first blank and stops at n - 2, so the second byte of the pair
    // is still inside the buffer. 0xA0 0x4A is accepted as well. Later blanks need no look, as
    // this loop has already passed over them.
    for (INT j = i + 1; j + 1 < n; ++j)
      if (bytes[j] == 0xA0 && (bytes[j + 1] == 0x6A || bytes[j + 1] == 0x4A)) return 0.95f;
    break;
  }
  return 0.0f;
}

}  // namespace IPRegister

extern "C" void ZM_install_IPRegisterImpl() { ZM::DeclareProgram("IPRegisterImpl", {"IPRegister"}); }
// Ensure runs Start if it has not run yet, so calling this again does not register the decomposer
// twice.
extern "C" void ZM_run_IPRegisterImpl() { IPRegister::start.Ensure(); }
