// The decomposer PS1, the page handshake between the page loop and the job
// thread, the protection of a pass, and the prescan of the structuring
// comments that gives the job's attributes.

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ImagerError.h"
#include "ImagerRaster.h"
#include "ImagerSys.h"
#include "ImagingContextConvert.h"
#include "PS.h"
#include "PSGraphicsState.h"
#include "PSHeader.h"
#include "PSInterpreter.h"
#include "PSInternalErrors.h"
#include "PSRegisterPrivate.h"
#include "ProcessProps.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace PSRegister {

// One monitor serves the whole module rather than one per job. The page loop and the job thread
// take it around job->status, job->ejected and job->pageStart, and hand it to the PageHandshake
// calls.
ZM::MonitorLock lock;

namespace {

using DecomposerRegistry::ValTag;

// Both are nil until Start fills them in. Close stores closedAtom in instance->data, and that is
// how JobOf tells a closed instance from a live one.
ATOM ps1Atom = nullptr, closedAtom = nullptr;
DecomposerRegistry::DecomposerInstanceProcs instanceProcs = nullptr;
// RefBool hands out these two cells, so a boolean page property needs no allocation of its own.
// They are nil until Start has run.
BOOL *sharedTrue = nullptr, *sharedFalse = nullptr;
SettingsRep settings;

struct MediaEntry {
  const char *name;
  INT width, height;  // points
};
// The prescan looks up a *PageSize value here without regard to case, and addMedium turns the
// points into millimetres: A4 at 595 by 842 becomes 210 by 297. Width comes first, so Ledger is
// Tabloid with its sides exchanged.
const MediaEntry kMedia[] = {
    {"Letter", 612, 792},   {"Legal", 612, 1008},   {"Statement", 396, 612}, {"Tabloid", 792, 1224},
    {"Ledger", 1224, 792},  {"7x9", 504, 648},      {"8.5x13", 612, 936},    {"9x11", 648, 792},
    {"9x12", 648, 864},     {"10x13", 720, 936},    {"10x14", 720, 1008},    {"A0", 2384, 3370},
    {"A1", 1684, 2384},     {"A2", 1191, 1684},     {"A3", 842, 1191},       {"A4", 595, 842},
    {"A5", 420, 595},       {"A6", 297, 420},       {"A7", 210, 297},        {"A8", 148, 210},
    {"A9", 105, 148},       {"A10", 73, 105},       {"B0", 2920, 4127},      {"B1", 2064, 2920},
    {"B2", 1460, 2064},     {"B3", 1032, 1460},     {"B4", 729, 1032},       {"B5", 516, 729},
    {"B6", 363, 516},       {"B7", 258, 363},       {"B8", 181, 258},        {"B9", 127, 181},
    {"B10", 91, 127},       {"ISOB0", 2835, 4008},  {"ISOB1", 2004, 2835},   {"ISOB2", 1417, 2004},
    {"ISOB3", 1001, 1417},  {"ISOB4", 709, 1001},   {"ISOB5", 499, 709},     {"ISOB6", 354, 499},
    {"ISOB7", 249, 354},    {"ISOB8", 176, 249},    {"ISOB9", 125, 176},     {"ISOB10", 88, 125},
    {"C0", 2599, 3676},     {"C1", 1837, 2599},     {"C2", 1298, 1837},      {"C3", 918, 1298},
    {"C4", 649, 918},       {"C5", 459, 649},       {"C6", 323, 459},        {"C7", 230, 323},
    {"DL", 312, 624},
};
static_assert(sizeof kMedia / sizeof kMedia[0] == 53, "the media table");

// A nil rope gives an empty string, so callers can compare the result without a test for nil.
std::string Chars(ROPE r) {
  std::string s;
  if (r == nullptr) return s;
  const INT n = Rope::Length(r);
  s.reserve(size_t(n));
  for (INT i = 0; i < n; i++) s += char(Rope::Fetch(r, i));
  return s;
}

// How often a waiting page loop wakes to look at the job's time limits.
constexpr INT kLimitCheckMsec = 200;

}  // namespace

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
SettingsRep &Settings() { return settings; }

// The type test has to come before the cast, because after Close the data field holds an atom and
// not a job. Callers take nil to mean that there is no job to work on.
PSJobData JobOf(DecomposerInstance instance) {
  if (instance == nullptr || !ZM::IsType<PSJobDataRep>(instance->data)) return nullptr;
  return static_cast<PSJobData>(instance->data);
}

// A message is dropped silently when the instance has no job or the job has no feedback procedure,
// so callers may report at any stage.
void Feedback(DecomposerInstance instance, ATOM key, CARD severity, ROPE message) {
  if (instance == nullptr || instance->job == nullptr) return;
  DecomposerJob job = instance->job;
  if (job->procs != nullptr && job->procs->feedback) job->procs->feedback(instance, key, severity, message);
}

void Note(DecomposerInstance instance, const char *key, ROPE message) {
  Feedback(instance, A(key), DecomposerRegistry::kNote, message != nullptr ? message : R(""));
}

ValSeq GetAttr(DecomposerJob job, ATOM key) {
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return nullptr;
  return job->procs->getAttr(job, key);
}

// A monotonic clock is used because a change of the system's date must not lengthen or shorten a
// job's time. The nanoseconds are cut, not rounded, to whole milliseconds.
int64_t MonotonicMsec() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// Reads the processor clock of the job thread, which also works from the page loop's thread. The
// result is 0 when no clock is held or the reading fails.
int64_t JobMsec(PSJobData job) {
  if (!job->hasClock) return 0;
  timespec t{};
  if (clock_gettime(job->cpuClock, &t) != 0) return 0;
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// ---- protection ----

namespace {

// A code other than zero goes in front of the text, so code 3 with "bad font" reads "[code: 3] bad
// font". The message replaces an earlier job->failure, whereas Stop keeps the first one.
void NoteError(DecomposerInstance instance, const ImagerError::ErrorDesc &e, BOOL warning) {
  ROPE m = CARD(e.code) != 0 ? IO::PutFR(R("[code: %g] "), IO::int_(INT(e.code))) : R("");
  m = Rope::Concat(m, e.explanation != nullptr ? e.explanation : R(""));
  Feedback(instance, A(warning ? "ImagerWarning" : "ImagerError"),
           warning ? DecomposerRegistry::kWarning : DecomposerRegistry::kError, m);
  // A warning too keeps the root from the next job.
  if (PSJobData job = JobOf(instance)) job->failure = m;
}

// Runs body; TRUE when it failed.
BOOL Protect(DecomposerInstance instance, Rope::ProcRef<void()> body) {
  // The handler below answers in three ways: UnwindWith leaves body and lets Protect return,
  // Resume goes on after the point of the raise, and Reject passes the condition to an outer
  // handler. Paths that count as an error set this flag before they unwind.
  BOOL failed = false;
  (void)ZM::Catch([&] { body(); },
                  [&](const ZM::Raised &r) {
                    if (r.IsUnwind()) return ZM::Reject();
                    // The signal and its arguments are reported as plain numbers made from their
                    // addresses, cut to the width of a CARD.
                    if (const RuntimeError::UncaughtArgs *u = r.ArgsOf(RuntimeError::Uncaught)) {
                      Feedback(instance, A("Uncaught"), DecomposerRegistry::kSevere,
                               IO::PutFR(R("[%g, %g]"), IO::card(CARD(reinterpret_cast<uintptr_t>(u->signal))),
                                         IO::card(CARD(reinterpret_cast<uintptr_t>(u->args)))));
                      failed = true;
                      return ZM::UnwindWith(1);
                    }
                    // No text comes with this one. Unless a failure is already noted, the job gets
                    // the general "PS job failed." after the catch.
                    if (r.Is(PS::Failure)) {
                      Feedback(instance, A("PostScriptJobError"), DecomposerRegistry::kError, R(""));
                      failed = true;
                      return ZM::UnwindWith(1);
                    }
                    if (r.Is(PS::JobAborted) || r.Is(JobInterrupted)) {
                      PSJobData job = JobOf(instance);
                      // A job that its own error ended has no other message,
                      // but for one of its limits: its error names the limit.
                      if (job != nullptr && job->failure == nullptr && job->root != nullptr)
                        job->failure = job->root->lastErrorCause;
                      Feedback(instance, A("PostScriptJobAborted"), DecomposerRegistry::kError,
                               job != nullptr && job->failure != nullptr ? job->failure : R("PS job failed."));
                      failed = true;
                      return ZM::UnwindWith(1);
                    }
                    // Resume returns to the code that raised the warning, so the page goes on
                    // being drawn and the flag stays FALSE.
                    if (const ImagerError::ErrorDesc *w = r.ArgsOf(ImagerError::Warning)) {
                      NoteError(instance, *w, true);
                      return ZM::Resume();
                    }
                    if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) {
                      NoteError(instance, *e, false);
                      failed = true;
                      return ZM::UnwindWith(1);
                    }
                    // PageEject raises this when the pass is no longer wanted. It is an orderly
                    // end, so body is left but the flag stays FALSE and no page error results.
                    if (r.Is(JobTerminated)) return ZM::UnwindWith(2);
                    return ZM::Reject();
                  });
  // Gives a failed job some reason when none was recorded. The job can be nil here, for instance
  // when InitInstance failed before it had stored its data.
  if (failed) {
    PSJobData job = JobOf(instance);
    if (job != nullptr && job->failure == nullptr) job->failure = R("PS job failed.");
  }
  return failed;
}

// ---- the handshake ----

void ProcessBase(DecomposerInstance instance, Atom::PropList props);

// The closure that starts a job thread reads the property list before the fork, so the new thread
// gets the requester's properties and not its own. The status is cleared at the same point, before
// the thread can report anything.
void NotePageRequest(PSJobData job, INT page, DecomposerInstance instance) {
  PageHandshake::NoteRequest(lock, job->hs, page, instance != nullptr, [&] {
    Atom::PropList props = ProcessProps::GetPropList();
    job->status = 0;
    return ZM::Fork([instance, props] { ProcessBase(instance, props); });
  });
}

// Why the job is to stop now; NIL when it may go on.  Under the lock.  The
// job's limit counts all its time from its open (its pages, their output,
// pauses and waits); a page's, the job thread's processor time in ms since
// the page began.  A limit of -1 never trips.  The page loop looks at every
// wake of its wait (kLimitCheckMsec), so a job ends within a fraction of a
// second past its limit.
ROPE LimitHit(PSJobData job) {
  // The flag belongs to someone else and is read afresh at each look. A nil pointer means that
  // this way of cancelling is not in use.
  if (job->cancel != nullptr && *job->cancel != 0) return R("job cancelled.");
  // The product is formed in 64 bits, since a limit of 3000000 seconds would overflow 32 bits once
  // in milliseconds. The comparison is strict: with a limit of 60 and an opening at 10000, the
  // limit trips from 70001 on.
  if (job->maxSeconds >= 0 && MonotonicMsec() - job->jobOpened > int64_t{job->maxSeconds} * 1000)
    return R("job time limit exceeded.");
  // This is processor time, so a job thread asleep in WaitForPageRequest uses up none of its
  // page's allowance.
  const int64_t now = JobMsec(job);
  if (job->maxSecondsPerPage >= 0 && now - job->pageStart > int64_t{job->maxSecondsPerPage} * 1000)
    return R("page time limit exceeded.");
  return nullptr;
}

// The first reason is kept, because a later one would hide the real cause. Setting terminating
// keeps the page loop from stopping the same pass again at its next wake. LimitHit's caller
// already holds the lock.
void Stop(PSJobData job, ROPE why) {
  if (job->failure == nullptr) job->failure = why;
  job->terminating = true;
  InterruptRoot(job->root);
}

void WaitForPageFinish(PSJobData job) {
  PageHandshake::WaitForFinish(
      lock, job->hs, false,
      [&] {
        // Once a stop is under way the limits are no longer looked at, so the reason already noted
        // stands and the root is not interrupted at each wake.
        if (job->root != nullptr && !job->terminating)
          if (ROPE why = LimitHit(job)) Stop(job, why);
      },
      [&] {
        if (job->root != nullptr) InterruptRoot(job->root);
      });
}

// Ends the running pass, if any, and joins its thread.
void RequestTermination(PSJobData job) {
  // A job that sits in PageEject needs no interrupt, since it raises JobTerminated by itself when
  // it wakes to a request of -1. The interrupt is for a thread that is still interpreting.
  PageHandshake::EndRun(
      lock, job->hs, [&] { return job->hs.hasProcess; },
      [&] {
        // A job busy in the interpreter never reaches its next page eject.
        if (job->hs.hasProcess && !job->hs.waiting && job->root != nullptr && !job->terminating) {
          // Also turns off the limit check in WaitForPageFinish, which runs next while the thread
          // winds down.
          job->terminating = true;
          InterruptRoot(job->root);
        }
      },
      [&] { WaitForPageFinish(job); });
}

}  // namespace

// Called on the job thread, with the page number at an eject and with -1 when the thread has
// nothing more to give.
void NotePageFinish(PSJobData job, INT page) {
  PageHandshake::NoteFinish(lock, job->hs, page, [&] {
    job->status |= DecomposerRegistry::kNoMorePages;
    // The processor clock belongs to the job thread and goes away with it, so JobMsec must stop
    // reading it.
    job->hasClock = false;
  });
}

void WaitForPageRequest(PSJobData job) {
  PageHandshake::WaitForRequest(lock, job->hs, [] {});
}

// Runs on the job thread when the document ends a page. It settles what the page needs, hands the
// page to the page loop, and sleeps until the next request. Then it either returns to the
// interpreter, which goes on with the following page, or raises JobTerminated to end the pass. The
// data argument is the instance that DoDoc put beside this procedure.
void PageEject(BOOL erase, REF data) {
  auto instance = static_cast<DecomposerInstance>(data);
  PSJobData job = JobOf(instance);
  if (job == nullptr) return;
  // The number of the page now ending, counted from 1. With maxPages at 5, pages 1 to 5 pass and
  // the sixth raises limitcheck; zero or a negative value sets no limit.
  const INT n = job->ejected + 1;
  // A page past the job's page limit is the job's limitcheck.
  if (job->maxPages > 0 && n > job->maxPages) {
    Note(instance, "PageEject", IO::PutFR1(R("page limit %g reached"), IO::int_(job->maxPages)));
    // The document sees its limitcheck; a job that this error ends names the limit.
    if (job->root != nullptr)
      job->root->errorCause = job->maxPagesWhy != nullptr ? job->maxPagesWhy
                                                          : IO::PutFR1(R("more than %g pages"), IO::int_(job->maxPages));
    PSInternalErrors::CommonError(PSTypes::limitcheck);
  }
  PageDeviceState s = GetPageDevice(instance);
  {
    ZM::MonitorGuard g(lock);
    job->pageStart = JobMsec(job);
  }
  // jogPage holds for one page and is worked out afresh at each eject, while jogSet stays on once
  // a page has asked for it.
  job->jogPage = false;
  if (s->jog == 1) job->jogPage = true;
  if (s->jog == 3) job->jogSet = true;
  Root root = job->root;
  // Done at the first eject of a job, as the flag is cleared at once and InitInstance alone sets
  // it. A count of 1 or more already in instance->copies wins over what the document says.
  if (job->copiesPending) {
    INT c = job->copies;
    job->copies = s->numCopies;
    job->copiesPending = false;
    if (INT(instance->copies) < 1) {
      // The job's own count is out of range, so the listed names are looked up in the interpreter.
      // The first integer found ends the search even if it is itself out of range: 70000 is taken,
      // then refused below, and instance->copies stays as it was.
      if (c < 1 || c > 65535) {
        c = 0;
        for (const PSObject &name : job->copiesNames) {
          PSObject v = PSInterpreter::LoadNoError(root, name);
          if (PSTypes::TypeOf(v) == PSTypes::integerType) {
            c = PSTypes::IntValue(v);
            break;
          }
        }
      }
      if (c >= 1 && c <= 65535) {
        instance->copies = CARD(c);
        Note(instance, "PageEject", IO::PutFR(R("NumCopies: %g"), IO::int_(c)));
      }
    }
  }
  // The lookups here do not raise when a name is absent, so a document without this dictionary
  // still ejects its page, with thicken off.
  PSObject sd = PSInterpreter::DictGetTextNoError(root->systemDict, PSInterpreter::TextFromChars("statusdict"));
  job->thicken = false;
  if (PSTypes::TypeOf(sd) == PSTypes::dictType) {
    PSInterpreter::DictPutText(root, sd, PSInterpreter::TextFromChars("pagecount"), PSInterpreter::ObjectFromInt(n));
    PSObject t = PSInterpreter::DictGetTextNoError(sd, PSInterpreter::TextFromChars("thicken"));
    job->thicken = PSTypes::TypeOf(t) == PSTypes::booleanType && PSTypes::BoolValue(t);
  }
  INT requested;
  {
    ZM::MonitorGuard g(lock);
    // The low seven bits are replaced and the higher ones kept; Page reads the status through the
    // same 0x7F mask. The two values differ in bits 0x04 and 0x08, chosen by whether the page is
    // erased.
    job->status = (job->status & ~0x7Fu) | (erase ? 0x16u : 0x1Au);
    job->ejected = n;
    requested = job->hs.requested;
  }
  Note(instance, "PageEject",
       IO::PutFR(R("page eject, request: %g, done: %g"), IO::int_(requested), IO::int_(n)));
  (void)CheckFontUsage(instance, job, false);
  // Status, ejected count and thicken must be settled before this call, because it lets the page
  // loop go on and Page reads them next. From here until the wait ends, the page belongs to the
  // page loop.
  NotePageFinish(job, n);
  WaitForPageRequest(job);
  // The page's colour and screens are made again for the next page.
  if (job->graphics != nullptr && job->graphics->state != nullptr)
    PSGraphicsState::Changed(job->graphics->state, PSGraphicsState::kColorChanged | PSGraphicsState::kScreenChanged);
  {
    // The new page's time starts after the wait, so the work of the eject is not charged to it.
    ZM::MonitorGuard g(lock);
    job->pageStart = JobMsec(job);
    requested = job->hs.requested;
  }
  // A pass can only move forward. After page 3 a request for page 4 goes on, while a request for 3
  // or 2 ends this pass, and Page then asks again so that a new one draws from the start. A
  // request of -1 ends it for good.
  if (requested == -1 || n >= requested) ZM::Raise(JobTerminated);
}

// ---- the job thread ----

namespace {

// Interprets the document from its start for one pass. It returns normally when the stream runs
// out and leaves by JobTerminated when no later page is wanted.
void DoDoc(DecomposerInstance instance) {
  PSJobData job = JobOf(instance);
  Imager::Context context = instance->context;
  if (context != nullptr) Imager::SetGray(context, 1.0f);
  job->context = context;
  if (job->root == nullptr) ObtainRoot(instance);
  // The page's graphics: the raster class over the page context's device
  // (the null class when the context has none); page ejects come here.
  auto run = [&](PSGraphics::Graphics h) {
    job->graphics = h;
    job->savedClass = nullptr;
    TrackContext(instance, job);
    // An earlier pass may have left the stream anywhere, so each pass goes back to where the job
    // began. Without this a second pass would miss the pages already read.
    IO::SetIndex(instance->job->stream, job->streamStart);
    PSGraphics::ErasePage(h);
    PS::DoStream(job->root, instance->job->stream, h);
  };
  // Stays nil when there is no context or when asking for its device raises an Imager error. The
  // document then runs against the null graphics, and its page ejects still reach PageEject.
  ImagerDevice::Device device = nullptr;
  if (context != nullptr)
    (void)ZM::Catch([&] { device = ImagerRaster::GetDevice(context); },
                    [](const ZM::Raised &r) { return !r.IsUnwind() && r.Is(Imager::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (device != nullptr)
    ImagingContextConvert::WithPSGraphicsForImager(context, run, {&PageEject, instance});
  else
    run(PSGraphics::CreateNullHandle({&PageEject, instance}));
  // Reached when the document ended by itself. What follows the last eject is not a page, so the
  // imaged bit is taken away and the page loop learns that no more will come.
  ZM::MonitorGuard g(lock);
  job->status &= ~DecomposerRegistry::kPageImaged;
  job->status |= DecomposerRegistry::kNoMorePages;
}

// The whole life of one pass on the job thread: reset the job's state, run the document under
// Protect, release the root and report the end.
void WithProps(DecomposerInstance instance) {
  PSJobData job = JobOf(instance);
  // One long operation of the job (a stroke, a fill, an image) ends on an
  // interrupt as the executor ends the job at its next object.
  ImagerSys::WorkCheck check([](void *data) { CheckInterrupted((*static_cast<PSJobData *>(data))->root); }, &job);
  Note(instance, "PageProcessBegin", nullptr);
  {
    ZM::MonitorGuard g(lock);
    // The clock id is taken here because pthread_self must name the job thread; the page loop
    // later reads that clock from its own thread. If this fails, JobMsec gives 0.
    job->hasClock = pthread_getcpuclockid(pthread_self(), &job->cpuClock) == 0;
    job->jobStart = job->pageStart = JobMsec(job);
    // The count begins again because the pass rereads the document from page 1. Page compares it
    // with the page it asked for.
    job->ejected = 0;
    job->status = 0;
    job->terminating = false;
    // Each pass starts from the page device the context gives.
    job->pageDevice = nullptr;
    job->finishing = false;
  }
  const BOOL failed = Protect(instance, [&] { DoDoc(instance); });
  {
    ZM::MonitorGuard g(lock);
    if (failed) job->status |= DecomposerRegistry::kPageError;
  }
  Note(instance, "PageProcessEnd", nullptr);
  // The root goes back before the end is reported. In the other order the page loop could wake and
  // start on the job while this thread still used the root.
  ReleaseRoot(instance, failed);
  NotePageFinish(job, -1);
}

// The second procedure is for a failure that WithProps did not deal with itself. It marks the page
// as failed and still reports the end, as the page loop would otherwise go on waiting for a thread
// that is gone.
void ProcessBase(DecomposerInstance instance, Atom::PropList props) {
  PSJobData job = JobOf(instance);
  if (job == nullptr) return;
  PageHandshake::RunWithProps(props, [&] { WithProps(instance); }, [&] {
    {
      ZM::MonitorGuard g(lock);
      job->status |= DecomposerRegistry::kPageError;
    }
    NotePageFinish(job, -1);
  });
}

// Writes the device's clip box back as it was read, once the job thread has drawn. Errors other
// than an unwind are swallowed, so a context that cannot do this does not fail the page.
void ResetClipBox(Imager::Context context) {
  if (context == nullptr) return;
  (void)ZM::Catch([&] { ImagerRaster::SetDeviceClipBox(context, ImagerRaster::GetDeviceClipBox(context)); },
                  [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(1); });
}

// ---- the decomposer procedures ----

REAL Guess(DecomposerRegistry::Decomposer, DecomposerJob job) {
  // Scores how likely the stream is to be PostScript, from 0 to 0.9, by looking at its first
  // characters. An input error or an early end of the stream leaves the score at 0.
  if (job == nullptr || job->stream == nullptr) return 0.0f;
  REAL score = 0.0f;
  (void)ZM::Catch(
      [&] {
        IO::STREAM s = job->stream;
        const INT index = IO::GetIndex(s);
        // Puts the stream back on every way out, including an exception, because the job is still
        // to be read from the same position.
        ZM::Cleanup back([&] { IO::SetIndex(s, index); });
        CHAR c = 0;
        for (;;) {
          if (IO::EndOf(s)) return;
          c = IO::GetChar(s);
          // Control-D, line feed, carriage return and control-Z may stand before the first real
          // character, so they are skipped.
          if (c != 4 && c != 10 && c != 13 && c != 26) break;
        }
        if (c != '%') return;
        std::string t;
        while (t.size() < 10 && !IO::EndOf(s)) t += char(IO::GetChar(s));
        // The first percent sign is already consumed, so the text begins after it.
        // "%!PS-Adobe-3.0" scores 0.9, a bare "%!" 0.85, "%%Title" 0.8 and "% note" 0.75.
        score = t.compare(0, 9, "!PS-Adobe") == 0 ? 0.9f : !t.empty() && t[0] == '!' ? 0.85f
                : !t.empty() && t[0] == '%'                                         ? 0.8f
                                                                                      : 0.75f;
      },
      [](const ZM::Raised &r) { return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return score;
}

// Builds the job's state. Open calls it when the job asks for preparation, otherwise Page does so
// at its first call.
void InitInstance(DecomposerInstance instance) {
  PSJobData job = ZM::New<PSJobDataRep>();
  // A value of -1 means no limit, for the two times and for the number of pages.
  job->maxSecondsPerPage = job->maxSeconds = job->maxPages = -1;
  job->jobStart = job->pageStart = -1;
  job->jobOpened = MonotonicMsec();
  job->setupPending = job->copiesPending = true;
  job->instance = instance;
  // Stored before the root is obtained, so that JobOf finds the job and an error raised there is
  // recorded in its failure.
  instance->data = job;
  job->streamStart = IO::GetIndex(instance->job->stream);
  job->verbose = (instance->job->flags & DecomposerRegistry::kJobDebug) != 0;
  // The timeout makes a waiting page loop wake regularly; without it the job's limits and its
  // cancel flag would go unread while the thread is busy.
  job->hs.cond.SetTimeoutMsec(kLimitCheckMsec);
  job->hs.cond.EnableAborts();
  // Obtained and given back at once, so that trouble in setting up the interpreter shows now and
  // not in the middle of a page.
  ObtainRoot(instance);
  ReleaseRoot(instance, false);
}

// An instance comes back even when its preparation fails, since Protect reports the error and its
// result is dropped.
DecomposerInstance Open(DecomposerRegistry::Decomposer self, DecomposerJob job) {
  DecomposerInstance instance = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
  instance->decomposer = self;
  instance->job = job;
  instance->pageCount = -1;
  instance->procs = instanceProcs;
  (void)Protect(instance, [&] {
    instance->flags &= ~7u;
    if (job != nullptr && (job->flags & DecomposerRegistry::kJobPrepare) != 0) InitInstance(instance);
  });
  return instance;
}

void Clean(DecomposerRegistry::Decomposer) { DestroyKeptRoot(); }

// ---- the prescan ----

CARD ClipVal(REAL x) { return x > 0.0f && x < 2147483648.0f ? CARD(std::lround(x)) : 0u; }

// The casts matter: tolower is undefined for negative values, which a plain char above 127 can
// have.
bool EqualNoCase(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

// $ and the currency sign swap places.
ROPE ZCCFromAscii(ROPE r) {
  auto swap = [](CHAR c) -> CHAR { return uint8_t(c) == 36 ? CHAR(164) : uint8_t(c) == 164 ? CHAR(36) : c; };
  return Rope::Translate(r, 0, Rope::MaxLen, swap);
}

// Collects what the structuring comments say about the job, then sets it as job attributes in one
// go at the end. It needs no PSJobData, so it works before the job is prepared.
void PreScan(DecomposerInstance instance) {
  DecomposerJob dj = instance->job;
  if (dj == nullptr || dj->stream == nullptr) return;
  List::LIST comments = nullptr;
  {
    // The scan moves through the stream, and the interpreter must later find it where it was.
    const INT index = IO::GetIndex(dj->stream);
    ZM::Cleanup back([&] { IO::SetIndex(dj->stream, index); });
    comments = PSHeader::Scan(dj->stream);
  }
  ROPE documentName = nullptr;
  // Zero means not given yet. For order, plex and resolution the first usable value stands; for
  // copies the last requirement does.
  INT order = 0, plex = 0, copies = 0, resolution = 0;
  BOOL staple = false, documentMedia = false, featurePending = false;
  ROPE highlight = nullptr, mapColor = nullptr, mismatch = nullptr, rendering = nullptr;
  ROPE featureColour = R(""), featureType = R("");
  INT featureWidth = 0, featureHeight = 0;
  List::LIST media = nullptr, last = nullptr;
  // Appends one medium as five values: width and height in millimetres, type, colour, weight.
  // Letter, 612 by 792 points, gives 216 and 279. The last pointer keeps the media in document
  // order without walking the list.
  auto addMedium = [&](REAL width, REAL height, REAL weight, ROPE colour, ROPE type) {
    List::LIST vals = List::Cons(DecomposerRegistry::MakeCardVal(ClipVal(width * 25.4f / 72.0f)),
                                 List::Cons(DecomposerRegistry::MakeCardVal(ClipVal(height * 25.4f / 72.0f)),
                                            List::Cons(DecomposerRegistry::MakeTextVal(type != nullptr ? type : R("")),
                                                       List::Cons(DecomposerRegistry::MakeTextVal(colour != nullptr ? colour : R("")),
                                                                  List::Cons(DecomposerRegistry::MakeCardVal(ClipVal(weight)), nullptr)))));
    List::LIST cell = List::Cons(DecomposerRegistry::MakeSeqValList(vals), nullptr);
    if (last == nullptr) media = cell;
    else last->rest = cell;
    last = cell;
  };
  // A value of "none" turns into nil, so a later feature can take back a colour that an earlier
  // one set.
  auto noneOr = [](const std::string &v) -> ROPE { return EqualNoCase(v, "none") ? nullptr : R(v.c_str()); };
  for (List::LIST l = comments; l != nullptr; l = l->rest) {
    auto *c = static_cast<PSHeader::Comment>(l->first);
    switch (c->kind) {
      case PSHeader::kTitle:
        if (documentName == nullptr) documentName = ZCCFromAscii(PSHeader::GetTextLine(c->val));
        break;
      case PSHeader::kPageOrder:
        if (order == 0) {
          std::string v = Chars(PSHeader::GetTextLine(c->val));
          // "special" counts as ascending. An unknown word leaves order at 0, so a later comment
          // can still decide it.
          if (EqualNoCase(v, "ascend") || EqualNoCase(v, "special")) order = 1;
          else if (EqualNoCase(v, "descend")) order = 2;
        }
        break;
      case PSHeader::kDocumentMedia:
        if (!documentMedia) {
          // Media that features gave give way to the document's list.
          media = last = nullptr;
        }
        documentMedia = true;
        // The document's list replaces a medium put together from features, and while
        // documentMedia is set later features cannot make one pending again. A second list adds to
        // the first.
        featurePending = false;
        PSHeader::GetDocumentMedia(c->val, [&](ROPE, REAL w, REAL h, REAL weight, ROPE colour, ROPE type) -> BOOL {
          addMedium(w, h, weight, colour, type);
          return false;
        });
        break;
      case PSHeader::kRequirements:
        PSHeader::GetRequirements(c->val, [&](INT type, ATOM, ROPE option) -> BOOL {
          std::string o = Chars(option);
          switch (type) {
            case PSHeader::kDuplex:
              if (plex == 0) plex = o == "tumble" ? 3 : 2;
              break;
            case PSHeader::kSimplex:
              if (plex == 0) plex = 1;
              break;
            case PSHeader::kNumCopies:
              // Text without leading digits gives 0, and a count of 0 is not set as an attribute.
              copies = std::atoi(o.c_str());
              break;
            case PSHeader::kResolution:
              if (resolution == 0) resolution = std::atoi(o.c_str());
              break;
            case PSHeader::kStaple: staple = true; break;
            default: break;
          }
          return false;
        });
        break;
      case PSHeader::kBeginFeature: {
        // Splits the text at blanks into a key and a value: "*PageSize A4" gives "*PageSize" and
        // "A4". Further words are ignored, and a feature without a value gives an empty one.
        std::string v = Chars(c->val);
        size_t b = v.find_first_not_of(" \t");
        if (b == std::string::npos) break;
        size_t e = v.find_first_of(" \t", b);
        std::string key = v.substr(b, e == std::string::npos ? std::string::npos : e - b);
        std::string value;
        if (e != std::string::npos) {
          size_t b2 = v.find_first_not_of(" \t", e);
          if (b2 != std::string::npos) {
            size_t e2 = v.find_first_of(" \t", b2);
            value = v.substr(b2, e2 == std::string::npos ? std::string::npos : e2 - b2);
          }
        }
        if (EqualNoCase(key, "*HighlightPrintingColor")) highlight = noneOr(value);
        else if (EqualNoCase(key, "*HighlightMappingColor")) mapColor = noneOr(value);
        else if (EqualNoCase(key, "*MismatchedHighlightPrintingColor")) mismatch = noneOr(value);
        else if (EqualNoCase(key, "*HighlightMappingAlgorithm")) rendering = noneOr(value);
        else if (EqualNoCase(key, "*StapleWhen")) {
          // Keys are compared without regard to case, but these values must match exactly; another
          // spelling changes nothing.
          if (value == "None") staple = false;
          else if (value == "EndOfJob" || value == "EndOfSet") staple = true;
        } else if (EqualNoCase(key, "*Duplex")) {
          if (plex == 0) {
            if (value == "None") plex = 1;
            else if (value == "DuplexNoTumble" || value == "Duplex") plex = 2;
            else if (value == "DuplexTumble") plex = 3;
          }
        } else if (EqualNoCase(key, "*MediaColor")) {
          featureColour = R(value.c_str());
          if (!documentMedia) featurePending = true;
        } else if (EqualNoCase(key, "*MediaType")) {
          featureType = value == "Plain" ? R("") : R(value.c_str());
          if (!documentMedia) featurePending = true;
        } else if (EqualNoCase(key, "*PageSize")) {
          // A name that is not in the table leaves both sides at 0, and the medium still becomes
          // pending with that size.
          featureWidth = featureHeight = 0;
          for (const MediaEntry &m : kMedia)
            if (EqualNoCase(value, m.name)) {
              featureWidth = m.width;
              featureHeight = m.height;
              break;
            }
          if (!documentMedia) featurePending = true;
        } else if (EqualNoCase(key, "*Resolution")) {
          // Takes the leading digits only, so "600x300" gives 600. The loop stops once the value
          // has six digits, which keeps it far from overflow.
          if (resolution == 0)
            for (size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9' && resolution < 100000; i++)
              resolution = resolution * 10 + (value[i] - '0');
        }
        break;
      }
      default: break;
    }
  }
  // Size, colour and type come from separate features but describe one medium, so they are joined
  // here after the loop. A4 with a blue colour gives one entry, not two.
  if (featurePending) addMedium(REAL(featureWidth), REAL(featureHeight), 0.0f, featureColour, featureType);
  if (dj->procs == nullptr || !dj->procs->setAttr) return;
  auto set = [&](const char *key, Val v) {
    ValSeq s = DecomposerRegistry::NewValSeq(1);
    s->elements[0] = v;
    dj->procs->setAttr(dj, A(key), s);
  };
  auto card = [](INT v) { return DecomposerRegistry::MakeCardVal(CARD(v)); };
  if (documentName != nullptr) set("DocumentName", DecomposerRegistry::MakeTextVal(documentName));
  if (plex > 0) set("Plex", card(plex));
  if (staple) set("Staple", card(1));
  if (order > 0) set("PageOrder", card(order));
  if (resolution > 0) set("Resolution", card(resolution));
  if (copies > 0) set("CopyCount", card(copies));
  // Here the sequence has one element for each medium, each itself a sequence of five values,
  // unlike the single-valued attributes around it.
  if (media != nullptr) {
    const CARD n = CARD(List::Length(media));
    ValSeq s = DecomposerRegistry::NewValSeq(n);
    CARD i = 0;
    for (List::LIST l = media; l != nullptr; l = l->rest) s->elements[i++] = static_cast<Val>(l->first);
    dj->procs->setAttr(dj, A("Media"), s);
  }
  if (rendering != nullptr) set("HighlightColorRendering", DecomposerRegistry::MakeTextVal(rendering));
  if (highlight != nullptr) set("HighlightColor", DecomposerRegistry::MakeTextVal(highlight));
  if (mapColor != nullptr) set("MapColor", DecomposerRegistry::MakeTextVal(mapColor));
  if (mismatch != nullptr) set("HighlightColorMismatchAction", DecomposerRegistry::MakeTextVal(mismatch));
}

// A failed prescan is reported but does not stop the job, which then goes on with whatever
// attributes it already has.
void Attributes(DecomposerInstance instance) {
  (void)Protect(instance, [&] { PreScan(instance); });
}

REF RefInt(INT v) { return ZM::New<INT>(v); }
REF RefBool(BOOL b) { return b ? sharedTrue : sharedFalse; }

// Hands the page's settings to the output side as properties of the imaging context. It runs on
// the page loop's thread, while the job thread waits or has ended.
void PutPageProps(DecomposerInstance instance, PSJobData job) {
  Imager::Context c = instance->context;
  if (c == nullptr) return;
  auto put = [&](const char *key, REF value) { Imager::PutProp(c, A(key), value); };
  PageDeviceState s = GetPageDevice(instance);
  if (job->copies > 0) put("NumCopies", RefInt(job->copies));
  put("MediaType", s->mediaType);
  put("MediaColor", s->mediaColor);
  put("MediaWeight", RefInt(s->mediaWeight));
  put("MediaSizeX", RefInt(INT(std::lround(REAL(s->pageWidth) * 25.4f / 72.0f))));
  put("MediaSizeY", RefInt(INT(std::lround(REAL(s->pageHeight) * 25.4f / 72.0f))));
  put("JogPage", RefBool(job->jogPage));
  put("JogSet", RefBool(job->jogSet));
  put("Finishing1", RefBool((s->flags & kFinishing1) != 0));
  put("Finishing2", RefBool((s->flags & kFinishing2Mask) != 0));
  // These go out only for a page with finishing; WithProps clears the flag at the start of a pass.
  if (job->finishing) {
    put("DoStaple", RefBool(s->staple > 0));
    INT endRun = s->endOfRun;
    // An end of set, or a staple value of 4, also ends the run when the page device did not say so
    // itself.
    if (endRun <= 0 && (s->endOfSet > 0 || s->staple == 4)) endRun = 1;
    put("EndRun", RefInt(endRun));
    put("EndSet", RefInt(s->endOfSet));
    put("MultiSet", RefBool(true));
  }
  if (s->outputBin >= 0) put("OutputBin", RefInt(s->outputBin));
  if (job->thicken) put("Thicken", RefBool(true));
}

PageStatus Page(DecomposerInstance instance, INT page, INT) {
  // The interpreter works in points and the context in metres: 612 points become 0.2159.
  if (instance->context != nullptr) Imager::ScaleT(instance->context, 0.0254f / 72.0f);
  // Tests for nil and not for a missing job, so a closed instance, whose data is an atom, is not
  // set up again and gets the error status below.
  if (instance->data == nullptr) (void)Protect(instance, [&] { InitInstance(instance); });
  PSJobData job = JobOf(instance);
  if (job == nullptr) return 0x22u;
  // A job whose font initialisation failed (reported at its open) has no page.
  if (job->initFailed) return DecomposerRegistry::kPageError | DecomposerRegistry::kNoMorePages;
  CARD s = 0;
  // One request may take two turns. If the job waits after page 3 and page 2 is asked for, the
  // first turn ends that pass and the second starts a new one, which runs through page 1 to page
  // 2.
  for (;;) {
    job->thicken = false;
    NotePageRequest(job, page, instance);
    WaitForPageFinish(job);
    ResetClipBox(instance->context);
    INT done, ejected;
    {
      ZM::MonitorGuard g(lock);
      // The three values are copied in one hold of the lock, so that they describe the same
      // moment.
      s = job->status & 0x7Fu;
      done = job->hs.finished;
      ejected = job->ejected;
    }
    if ((s & (DecomposerRegistry::kJobAborted | DecomposerRegistry::kPageError)) != 0) {
      // The job ended on an earlier page than the one asked for (a page
      // range past it): what it drew is no part of this page.
      if (page > ejected + 1) s &= ~DecomposerRegistry::kPageImaged;
      return s;
    }
    if (done != 0 && done == page) break;
    // The document is shorter than the page asked for: with three pages ejected, a request for
    // page 4 returns here. When the page lies within what was ejected, the loop turns once more
    // for a new pass.
    if ((s & DecomposerRegistry::kNoMorePages) != 0 && page > ejected) return s;
  }
  (void)Protect(instance, [&] { PutPageProps(instance, job); });
  return s;
}

// The job thread must be joined first, because the steps after it use the root and the status
// without the lock.
void Close(DecomposerInstance instance) {
  PSJobData job = JobOf(instance);
  if (job == nullptr) return;
  RequestTermination(job);
  (void)CheckFontUsage(instance, job, true);
  ReleaseRoot(instance, (job->status & DecomposerRegistry::kPageError) != 0);
  job->instance = nullptr;
  // From now on JobOf gives nil for this instance, so a second Close does nothing.
  instance->data = closedAtom;
}

DecomposerInstance Clone(DecomposerInstance) { return nullptr; }
REF Special(DecomposerInstance, REF) { return nullptr; }

// Fills in the atoms, shared cells and procedure tables, and registers the decomposer after that,
// since a registered decomposer may be called at once and Open copies instanceProcs.
void Start() {
  ps1Atom = A("PS1");
  closedAtom = A("Closed");
  sharedTrue = ZM::New<BOOL>(true);
  sharedFalse = ZM::New<BOOL>(false);
  auto *ip = ZM::New<DecomposerRegistry::DecomposerInstanceProcsRep>();
  ip->attributes = ZM::ProcOf<&Attributes>();
  ip->page = ZM::ProcOf<&Page>();
  ip->close = ZM::ProcOf<&Close>();
  ip->clone = ZM::ProcOf<&Clone>();
  ip->special = ZM::ProcOf<&Special>();
  instanceProcs = ip;
  auto *procs = ZM::New<DecomposerRegistry::DecomposerProcsRep>();
  procs->guess = ZM::ProcOf<&Guess>();
  procs->open = ZM::ProcOf<&Open>();
  procs->clean = ZM::ProcOf<&Clean>();
  auto *d = ZM::New<DecomposerRegistry::DecomposerRep>();
  d->name = ps1Atom;
  d->description = R("PostScript level 1");
  d->procs = procs;
  DecomposerRegistry::Register(d);
  RegisterCommands();
}
// Start does not run during static initialisation but when ZM_run_PSRegister calls Ensure.
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace PSRegister

// Installing only declares the program by name; the run entry below does the registration.
extern "C" void ZM_install_PSRegister() { ZM::DeclareProgram("PSRegister", {"PSRegister"}); }
extern "C" void ZM_run_PSRegister() { PSRegister::start.Ensure(); }
