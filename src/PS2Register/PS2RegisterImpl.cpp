// The decomposers PS2, PS and EPS, the page handshake between the page loop
// and the job thread, and the protection of a job's run.

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "CommanderOps.h"
#include "ImagerError.h"
#include "ImagerRaster.h"
#include "ImagerSys.h"
#include "PS2.h"
#include "PS2GraphicsPageDeviceOps.h"
#include "PS2GraphicsState.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Interpreter.h"
#include "PS2Private.h"
#include "PS2RegisterPrivate.h"
#include "ProcessProps.h"
#include "Prop.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace PS2Register {

ZM::MonitorLock lock;

namespace {

using DecomposerRegistry::ValTag;

AtomsRep *atoms = nullptr;
SwitchesRep switches;
DecomposerRegistry::DecomposerInstanceProcs psInstanceProcs = nullptr, epsInstanceProcs = nullptr;
BOOL *sharedTrue = nullptr, *sharedFalse = nullptr;

}  // namespace

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
AtomsRep &Atoms() { return *atoms; }
SwitchesRep &Switches() {
  RefreshSwitches(switches);
  return switches;
}

JobState StateOf(DecomposerInstance instance) {
  if (instance == nullptr || !ZM::IsType<JobStateRep>(instance->data)) return nullptr;
  return static_cast<JobState>(instance->data);
}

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

void MarkTime(BasicTime::ExtendedGMT &mark) { mark = BasicTime::ExtendedNow(); }

REAL DeltaTime(BasicTime::ExtendedGMT later, BasicTime::ExtendedGMT earlier) {
  return REAL(BasicTime::Period(earlier.seconds, later.seconds)) +
         1e-6f * REAL(later.microseconds - earlier.microseconds);
}

INT Cvt2mm(REAL points) { return INT(std::lround(points * 25.4f / 72.0f)); }

INT Cvt2PtsInt(REAL mm) {
  INT p = INT(std::lround(mm * 72.0f / 25.4f));
  // A medium under half a millimetre (the print command gives media in
  // whole millimetres, so 0) is the smallest page a page device takes.
  if (p < 1 && mm >= 0.0f) return 1;
  if (p == 791) return 792;
  if (p == 1009) return 1008;
  if (p == 1225) return 1224;
  return p;
}

// ---- protection ----

namespace {

void NoteError(DecomposerInstance instance, const ImagerError::ErrorDesc &e, BOOL isWarning) {
  ROPE m = CARD(e.code) != 0 ? IO::PutFR(R("[code: %g] "), IO::int_(INT(e.code))) : R("");
  m = Rope::Concat(m, e.explanation != nullptr ? e.explanation : R(""));
  Feedback(instance, isWarning ? atoms->imagerWarning : atoms->imagerError,
           isWarning ? DecomposerRegistry::kWarning : DecomposerRegistry::kError, m);
}

}  // namespace

BOOL Protect(DecomposerInstance instance, Rope::ProcRef<void()> closure) {
  BOOL failed = false;
  (void)ZM::Catch([&] { closure(); },
                  [&](const ZM::Raised &r) {
                    if (r.IsUnwind()) return ZM::Reject();
                    if (const RuntimeError::UncaughtArgs *u = r.ArgsOf(RuntimeError::Uncaught)) {
                      ValSeq pair = DecomposerRegistry::NewValSeq(2);
                      pair->elements[0] = DecomposerRegistry::MakeCardVal(CARD(reinterpret_cast<uintptr_t>(u->signal)));
                      pair->elements[1] = DecomposerRegistry::MakeCardVal(CARD(reinterpret_cast<uintptr_t>(u->args)));
                      Feedback(instance, atoms->uncaught, DecomposerRegistry::kError,
                               IO::PutFR(R("[%g, %g]"), IO::card(pair->elements[0]->card), IO::card(pair->elements[1]->card)));
                      // The stack of the failure (the handler runs on it).
                      ROPE trace = nullptr;
                      (void)ZM::Catch([&] { trace = CommanderOps::DoCommandRope(R("StackTrace"), nullptr, nullptr).out; },
                                      [](const ZM::Raised &x) { return x.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(1); });
                      ROPE m = IO::PutFR(R("UNCAUGHT[signal: 0%08xH, parameters: 0%08xH]\n%g"),
                                         IO::card(pair->elements[0]->card), IO::card(pair->elements[1]->card),
                                         IO::rope(trace != nullptr ? trace : R("")));
                      Feedback(instance, atoms->uncaughtReport, DecomposerRegistry::kSevere, m);
                      failed = true;
                      return ZM::UnwindWith(1);
                    }
                    if (r.Is(PS2::JobError)) {
                      Feedback(instance, atoms->jobError, DecomposerRegistry::kError, R(""));
                      failed = true;
                      return ZM::UnwindWith(1);
                    }
                    if (r.Is(PS2::JobAborted)) {
                      // A job the page loop interrupted says why, and so does
                      // a job whose font initialisation failed, or whose last
                      // error one of its limits raised (the limit is named);
                      // otherwise the job's own error (reported above) ended it.
                      ROPE why = nullptr;
                      if (JobState state = StateOf(instance)) {
                        ZM::MonitorGuard g(lock);
                        why = state->abortReason;
                        if (why == nullptr) why = state->initFailure;
                        if (why == nullptr && state->root != nullptr) why = state->root->lastErrorCause;
                      }
                      Feedback(instance, atoms->jobAborted, DecomposerRegistry::kError,
                               why != nullptr ? why : R("PS job failed."));
                      failed = true;
                      return ZM::UnwindWith(1);
                    }
                    if (const ImagerError::ErrorDesc *w = r.ArgsOf(ImagerError::Warning)) {
                      NoteError(instance, *w, true);
                      return ZM::Resume();
                    }
                    if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) {
                      NoteError(instance, *e, false);
                      failed = true;
                      return ZM::UnwindWith(1);
                    }
                    if (r.Is(StopJob)) return ZM::UnwindWith(2);
                    return ZM::Reject();
                  });
  return failed;
}

// ---- the handshake ----

namespace {

// How often a waiting page loop wakes to look at the job's time limits.
constexpr INT kLimitCheckMsec = 200;

void InterruptRoot(PS2Root root) {
  if (root == nullptr) return;
  root->flags.fetch_or(PS2Types::kTimeoutFlag, std::memory_order_relaxed);
  root->attention.store(true, std::memory_order_relaxed);
}

void ProcessBase(DecomposerInstance instance, Atom::PropList props);

void NotePageRequest(JobState state, INT page, DecomposerInstance instance) {
  PageHandshake::NoteRequest(lock, state->hs, page, instance != nullptr, [&] {
    Atom::PropList props = ProcessProps::GetPropList();
    return ZM::Fork([instance, props] { ProcessBase(instance, props); });
  });
}

// Why the job is to be interrupted now; NIL when not.  The page loop looks
// at every wake of its wait (kLimitCheckMsec), so a job ends within a
// fraction of a second past its limit.  The job's limit counts all its time
// from its open (its pages, their output, the waits for the page loop); a
// page's, the time since the page began.
ROPE AbortReason(JobState state) {
  if (state->cancelRequest != nullptr && *state->cancelRequest) return R("job cancelled.");
  BasicTime::ExtendedGMT now;
  MarkTime(now);
  if (state->secondsPerJob >= 0 && DeltaTime(now, state->jobStart) > REAL(state->secondsPerJob))
    return R("job time limit exceeded.");
  if (!state->pageStarted) return nullptr;
  if (state->secondsPerPage >= 0 && DeltaTime(now, state->pageStart) > REAL(state->secondsPerPage))
    return R("page time limit exceeded.");
  return nullptr;
}

// The job went on after the interrupt (it caught its timeout error in a
// stopped, or in its EndPage): it is abandoned.  While it runs (its setup
// or job phase) every object ends it with JobAborted, no PostScript error,
// which nothing in the job can catch; its clean-up runs none of its page
// device procedures (the restore's EndPage), and there the monitor takes
// itself away, so that the clean-up ends the job.  An end that comes while
// the clean-up itself runs on (an EndPage of the job's normal end that never
// returns) ends the clean-up once.
PS2Object EndAbortedJob(PS2Root root, PS2Object obj) {
  const BOOL first = !root->jobAbandoned;
  root->jobAbandoned = true;
  const CARD phase = PS2Types::JobPhase(root);
  if (phase == 1 || phase == 2) ZM::Raise(PS2::JobAborted);
  (void)PS2Interpreter::AddMonitorProcs(root, nullptr);
  if (first) ZM::Raise(PS2::JobAborted);
  return obj;
}

// The one monitor of a forced end, so that the painting loops know it
// (made under the lock, read by the job processes).
std::atomic<PS2Private::MonitorProcsRep *> forcedEnd{nullptr};

void ForceEnd(PS2Root root) {
  if (forcedEnd.load(std::memory_order_relaxed) == nullptr) {
    auto *m = ZM::New<PS2Private::MonitorProcsRep>();
    m->proc = ZM::ProcOf<&EndAbortedJob>();
    forcedEnd.store(m, std::memory_order_release);
  }
  (void)PS2Interpreter::AddMonitorProcs(root, forcedEnd.load(std::memory_order_relaxed));
}

// The job process's check within one long operation (a stroke, a fill, an
// image: the painting loops' poll): the job time-out and the interrupt end
// it with the timeout error, a forced end with JobAborted, as the executor
// ends the job at its next object.
void CheckWithinOperator(void *data) {
  PS2Root root = (*static_cast<JobState *>(data))->root;
  if (root == nullptr) return;
  PS2Interpreter::AttendWithinOperator(root);
  if (root->attention.load(std::memory_order_relaxed) && root->monitorProcs == forcedEnd.load(std::memory_order_acquire))
    (void)EndAbortedJob(root, PS2Object{});
}

// How long a job interrupted for a limit or a cancel may take to end.
constexpr REAL kAbortGraceSeconds = 0.5f;

// Under the lock: interrupts the running job once, for reason.
void Interrupt(JobState state, ROPE reason) {
  if (state->interrupted || state->root == nullptr) return;
  state->interrupted = true;
  state->abortReason = reason;
  MarkTime(state->abortTime);
  InterruptRoot(state->root);
}

void WaitForPageFinish(JobState state) {
  PageHandshake::WaitForFinish(
      lock, state->hs, true,
      [&] {
        if (state->root == nullptr) return;
        if (!state->interrupted) {
          if (ROPE reason = AbortReason(state)) Interrupt(state, reason);
        } else if (!state->abortForced) {
          BasicTime::ExtendedGMT now;
          MarkTime(now);
          if (DeltaTime(now, state->abortTime) > kAbortGraceSeconds) {
            state->abortForced = true;
            ForceEnd(state->root);
          }
        }
      },
      [&] { InterruptRoot(state->root); });
}

// Ends the running pass, if any, and joins its thread.  A job busy in the
// interpreter (the page loop stopped waiting for its page: its time ran
// out) never reaches its next page eject: it is interrupted, and ended by
// force when it goes on.
void RequestTermination(JobState state) {
  PageHandshake::EndRun(
      lock, state->hs, [&] { return state->root != nullptr; },
      [&] {
        if (state->hs.hasProcess && !state->hs.waiting) Interrupt(state, AbortReason(state));
      },
      [&] { WaitForPageFinish(state); });
}

}  // namespace

void NotePageFinish(JobState state, INT page) {
  PageHandshake::NoteFinish(lock, state->hs, page, [&] { state->status |= DecomposerRegistry::kNoMorePages; });
}

void WaitForPageRequest(JobState state) {
  PageHandshake::WaitForRequest(lock, state->hs, [&] {
    MarkTime(state->pageStart);
    state->pageStarted = true;
  });
}

// ---- the job thread ----

void ResetRun(JobState state) {
  state->pagesEjected = 0;
  state->pageFlags |= kPlexDynamic;
  state->pageFlags = WithPreviousSide(WithSide(state->pageFlags, kSimplexSide), kSimplexSide);
  state->startRun = state->endRun = state->endSet = state->staple = state->previousStaple = 0;
  state->status = 0;
}

namespace {

void WithProps(DecomposerInstance instance) {
  JobState state = StateOf(instance);
  ImagerSys::WorkCheck check(&CheckWithinOperator, &state);
  Note(instance, "PageProcessBegin", nullptr);
  ResetRun(state);
  BOOL failed = Protect(instance, [&] { DoDoc(instance, false); });
  if (failed) state->status |= DecomposerRegistry::kPageError;
  Note(instance, "PageProcessEnd", nullptr);
  ReleaseRoot(instance, (state->status & DecomposerRegistry::kPageError) != 0);
  NotePageFinish(state, -1);
}

void ProcessBase(DecomposerInstance instance, Atom::PropList props) {
  JobState state = StateOf(instance);
  if (state == nullptr) return;
  PageHandshake::RunWithProps(props, [&] { WithProps(instance); }, [&] {
    {
      ZM::MonitorGuard g(lock);
      state->status |= DecomposerRegistry::kPageError;
    }
    NotePageFinish(state, -1);
  });
}

// The reinstalled clip box of the page after the interpreter's changes.
void ResetClipBox(Imager::Context context) {
  (void)ZM::Catch([&] { ImagerRaster::SetDeviceClipBox(context, ImagerRaster::GetDeviceClipBox(context)); },
                  [](const ZM::Raised &r) { return r.Is(ImagerError::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
}

}  // namespace

void DoDoc(DecomposerInstance instance, BOOL eps) {
  JobState state = StateOf(instance);
  Imager::Context context = instance->context;
  Imager::SetGray(context, 1.0f);
  state->context = context;
  if (state->root == nullptr) ObtainRoot(instance);
  PS2Root root = state->root;
  // ProfileDecomp (the print command's -profile): the whole document runs
  // under the operator profile, which is printed at its end and removed, so
  // the next job on this root runs without it.
  REF profileProp = ProcessProps::GetProp(atoms->profileDecomp);
  const BOOL profile = ZM::IsType<BOOL>(profileProp) && *static_cast<BOOL *>(profileProp);
  if (profile) StartJobProfile(root);
  ZM::Cleanup endProfile([&] {
    if (profile) AlterProfileOf(root, 3);
  });
  PS2ImagingContextConvert::PageEject eject{eps ? &NoPageEject : &PageEject, instance};
  PS2ImagingContextConvert::WithPSGraphicsForImager(
      context,
      [&](GraphicsHandle h) {
        state->gh = h;
        root->gh = h;
        state->savedClipBox = ImagerRaster::GetDeviceClipBox(context);
        ZM::Cleanup restore([&] { ImagerRaster::SetDeviceClipBox(context, state->savedClipBox); });
        ExtractColorTransfers(state);
        if (eps) {
          // The context was placed by the bounding box: its client space is
          // the file's.
          auto *ctm = static_cast<Transformation>(
              Atom::GetPropFromList(static_cast<Atom::PropList>(h->props), PS2ImagingContextConvert::DefaultCTMAtom()));
          if (ctm != nullptr) state->defaultTransformation = ImagerTransformation::Copy(ctm);
          InterceptGClass(state);
          PS2Graphics::SetMatrix(h, state->defaultTransformation);
          InitialTrack(state);
        } else {
          TrackContext(instance, state, A("initial"));
          InitialTrack(state);
          IO::SetIndex(instance->job->stream, state->startIndex);
          PS2Graphics::ErasePage(h);
        }
        PS2::DoStream(root, instance->job->stream, h);
      },
      eject);
  if (profile) AlterProfileOf(root, 2);
  {
    ZM::MonitorGuard g(lock);
    state->status &= ~DecomposerRegistry::kPageImaged;
    state->status |= DecomposerRegistry::kNoMorePages;
  }
  if (state->root == nullptr || state->root->saveLevel != state->stamps[0]) state->status |= DecomposerRegistry::kPageError;
}

// ---- the decomposer procedures ----

namespace {

REAL Guess(DecomposerRegistry::Decomposer self, DecomposerJob job) {
  if (self->name != atoms->ps2 || job == nullptr || job->stream == nullptr) return 0.0f;
  REAL score = 0.0f;
  (void)ZM::Catch(
      [&] {
        IO::STREAM s = job->stream;
        const INT index = IO::GetIndex(s);
        ZM::Cleanup back([&] { IO::SetIndex(s, index); });
        CHAR c = 0;
        for (;;) {
          if (IO::EndOf(s)) return;
          c = IO::GetChar(s);
          if (c != 4 && c != 10 && c != 13 && c != 26) break;
        }
        if (c != '%') return;
        char text[21];
        INT n = 0;
        while (n < 20 && !IO::EndOf(s)) text[n++] = IO::GetChar(s);
        ROPE t = Rope::FromRefText([&] {
          Rope::TEXT *x = Rope::NewText(n);
          std::memcpy(x->text, text, size_t(n));
          return x;
        }());
        score = Rope::Match(R("!PS-Adobe*"), t) ? 0.9f : Rope::Match(R("!*"), t) ? 0.85f
                : Rope::Match(R("%*"), t)       ? 0.8f
                                                : 0.75f;
      },
      [](const ZM::Raised &r) { return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return score > 0.95f ? 0.95f : score;
}

void InitInstance(DecomposerInstance instance) {
  JobState state = ZM::New<JobStateRep>();
  state->secondsPerPage = state->secondsPerJob = state->pageLimit = -1;
  MarkTime(state->jobStart);
  state->barCodeAction = -1;
  state->plex = 1;
  state->instance = instance;
  state->eps = instance->decomposer->name == atoms->eps;
  instance->data = state;
  state->startIndex = IO::GetIndex(instance->job->stream);
  if ((instance->job->flags & DecomposerRegistry::kJobDebug) != 0) state->pageFlags |= kDebug;
  state->pageFlags |= kCopiesUnread | kPlexDynamic;
  state->pageFlags = WithPreviousSide(WithSide(state->pageFlags, kSimplexSide), kSimplexSide);
  state->hs.cond.SetTimeoutMsec(kLimitCheckMsec);
  state->hs.cond.EnableAborts();
  ObtainRoot(instance);
  ReleaseRoot(instance, false);
}

DecomposerInstance Open(DecomposerRegistry::Decomposer self, DecomposerJob job) {
  DecomposerInstance instance = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
  instance->decomposer = self;
  instance->job = job;
  instance->pageCount = -1;
  instance->procs = self->name == atoms->eps ? epsInstanceProcs : psInstanceProcs;
  (void)Protect(instance, [&] {
    instance->flags &= ~7u;
    if (job != nullptr && (job->flags & DecomposerRegistry::kJobPrepare) != 0) InitInstance(instance);
  });
  return instance;
}

void Clean(DecomposerRegistry::Decomposer) { DestroyKeptRoot(); }

void Attributes(DecomposerInstance instance) {
  DecomposerJob job = instance->job;
  if (job == nullptr || job->procs == nullptr || !job->procs->setAttr) {
    (void)Protect(instance, [&] { DoPreScan(instance, nullptr); });
    return;
  }
  auto call = [&](ATOM key, ValSeq value) { job->procs->setAttr(job, key, value); };
  Rope::ProcRef<void(ATOM, ValSeq)> set = call;
  (void)Protect(instance, [&] { DoPreScan(instance, &set); });
}

REF RefInt(INT v) { return ZM::New<INT>(v); }
REF RefBool(BOOL b) { return b ? sharedTrue : sharedFalse; }

void PutPageProps(DecomposerInstance instance, JobState state) {
  Imager::Context c = instance->context;
  Prop::PropList shown = nullptr;
  auto put = [&](const char *key, REF value) {
    Imager::PutProp(c, A(key), value);
    if (Switches().showPutProp) shown = Prop::Put(shown, A(key), value);
  };
  PageDeviceData pd = GetPageDevice(instance);
  if (state->copies > 0) put("NumCopies", RefInt(state->copies));
  VEC size = PageSizePoints(pd);
  INT w = Cvt2mm(size.x), h = Cvt2mm(size.y);
  if (w > 0 && h > 0) put("PageSize", List::Cons(RefInt(w), List::Cons(RefInt(h), nullptr)));
  auto text = [&](INT index) -> REF {
    Rope::REFTEXT t = pd != nullptr ? PS2GraphicsPageDeviceOps::GetText(pd, index) : nullptr;
    return t != nullptr ? Rope::FromRefText(t) : nullptr;
  };
  put("MediaType", text(PS2GraphicsPageDeviceOps::kMediaType));
  put("MediaColor", text(PS2GraphicsPageDeviceOps::kMediaColor));
  const CARD f = state->pageFlags;
  put("JogPage", RefBool((f & kJogPage) != 0));
  put("JogSet", RefBool((f & kJogSet) != 0));
  put("Finishing1", RefBool((f & kFinishing1) != 0));
  put("Finishing2", RefBool((f & kFinishing2) != 0));
  if (state->barCodeAction >= 0) {
    put("BarCodeAction", RefInt(state->barCodeAction));
    put("BarCodeData", RefInt(state->barCodeData));
  }
  if ((f & kStapled) != 0) put("DoStaple", RefBool(state->staple > 0));
  if ((f & kMultiSet) != 0 || state->startRun > 0) {
    put("StartRun", RefInt(state->startRun));
    INT endRun = state->endRun;
    if (endRun < 1 && (state->endSet > 0 || state->staple == 4)) endRun = 1;
    put("EndRun", RefInt(endRun));
    put("EndSet", RefInt(state->endSet));
  }
  put("Uncollated", RefBool((f & kUncollated) != 0));
  put("MultiSet", RefBool((f & kMultiSet) != 0));
  if (pd != nullptr) {
    PS2GraphicsPageDeviceOps::RealAnswer weight = PS2GraphicsPageDeviceOps::GetReal(pd, PS2GraphicsPageDeviceOps::kMediaWeight);
    if (weight.present && weight.value > 0.0f && weight.value <= 10000.0f)
      put("MediaWeight", RefInt(INT(std::lround(weight.value))));
    for (auto [key, index] : {std::pair{"OutputBin", INT(PS2GraphicsPageDeviceOps::kOutputBin)},
                              std::pair{"MediaPosition", INT(PS2GraphicsPageDeviceOps::kMediaPosition)}}) {
      PS2GraphicsPageDeviceOps::IntAnswer v = PS2GraphicsPageDeviceOps::GetInt(pd, index);
      if (v.present && v.value >= 0) put(key, RefInt(v.value));
    }
  }
  if ((f & kThicken) != 0) put("Thicken", RefBool(true));
  put("Plex", RefInt(state->plexException != 0 ? state->plexException : state->plex));
  put("Side", RefInt(INT(SideOf(f))));
  if (shown != nullptr) {
    IO::STREAM s = IO::ROS();
    Prop::Map(shown, [&](REF key, REF) -> BOOL {
      if (ZM::IsType<Atom::AtomRec>(key)) IO::PutF(s, R("%g "), IO::atom(static_cast<ATOM>(key)));
      return false;
    });
    Note(instance, "PS2Props", IO::RopeFromROS(s));
  }
}

PageStatus Page(DecomposerInstance instance, INT page, INT) {
  Imager::ScaleT(instance->context, 0.0254f / 72.0f);
  JobState state = StateOf(instance);
  if (state == nullptr) return DecomposerRegistry::kPageError | DecomposerRegistry::kPageLookedFor;
  // A job whose font initialisation failed (reported at its open) has no page.
  if (state->initFailure != nullptr) return DecomposerRegistry::kPageError | DecomposerRegistry::kNoMorePages;
  CARD s = 0;
  for (;;) {
    {
      ZM::MonitorGuard g(lock);
      state->pageFlags &= ~kThicken;
      state->startRun = state->endRun = state->endSet = 0;
    }
    NotePageRequest(state, page, instance);
    WaitForPageFinish(state);
    ResetClipBox(instance->context);
    INT finished, ejected;
    {
      ZM::MonitorGuard g(lock);
      s = state->status & 0x7Fu;
      finished = state->hs.finished;
      ejected = state->pagesEjected;
    }
    if ((s & (DecomposerRegistry::kJobAborted | DecomposerRegistry::kPageError)) != 0) {
      // The job ended on an earlier page than the one asked for (a page
      // range past it): what it drew is no part of this page.
      if (CARD(page) > CARD(ejected) + 1) s &= ~DecomposerRegistry::kPageImaged;
      return s;
    }
    if (finished != 0 && finished == page) break;
    if ((s & DecomposerRegistry::kNoMorePages) != 0 && CARD(page) > CARD(ejected)) {
      if (instance->pageCount < 0) instance->pageCount = ejected;
      return s;
    }
  }
  (void)Protect(instance, [&] { PutPageProps(instance, state); });
  return s;
}

void Close(DecomposerInstance instance) {
  JobState state = StateOf(instance);
  if (state == nullptr) return;
  RequestTermination(state);
  CheckFontUsage(instance, state, true);
  ReleaseRoot(instance, (state->status & DecomposerRegistry::kPageError) != 0);
  state->instance = nullptr;
  instance->data = atoms->closed;
}

DecomposerInstance Clone(DecomposerInstance) { return nullptr; }
REF NoSpecial(DecomposerInstance, REF) { return nullptr; }
// Before the page buffers are made: a page past the largest a page device
// takes ends the job, as it would before its first page.
REF Special(DecomposerInstance instance, REF request) {
  if (request != atoms->checkPageSize || instance == nullptr) return nullptr;
  ROPE why = MediaTooLarge(GetAttr(instance->job, A("Media")));
  if (why != nullptr) Feedback(instance, atoms->jobAborted, DecomposerRegistry::kError, why);
  return why;
}

void Start() {
  atoms = ZM::New<AtomsRep>();
  atoms->ps2 = A("PS2");
  atoms->ps = A("PS");
  atoms->eps = A("EPS");
  atoms->closed = A("Closed");
  atoms->stdOut = A("StdOut");
  atoms->context = A("Context");
  atoms->profileDecomp = A("ProfileDecomp");
  atoms->uncaught = A("Uncaught");
  atoms->uncaughtReport = A("UNCAUGHT");
  atoms->jobError = A("PostScriptJobError");
  atoms->jobAborted = A("PostScriptJobAborted");
  atoms->imagerWarning = A("ImagerWarning");
  atoms->imagerError = A("ImagerError");
  atoms->ps2Private = A("PS2Private");
  atoms->checkPageSize = A(DecomposerRegistry::kCheckPageSizeRequest);
  sharedTrue = ZM::New<BOOL>(true);
  sharedFalse = ZM::New<BOOL>(false);
  auto procsFor = [](BOOL eps) {
    auto *ip = ZM::New<DecomposerRegistry::DecomposerInstanceProcsRep>();
    ip->attributes = ZM::ProcOf<&Attributes>();
    ip->page = eps ? ZM::ProcOf<&EPSPage>() : ZM::ProcOf<&Page>();
    ip->close = ZM::ProcOf<&Close>();
    ip->clone = ZM::ProcOf<&Clone>();
    // An EPS page has no page device to refuse a medium.
    ip->special = eps ? ZM::ProcOf<&NoSpecial>() : ZM::ProcOf<&Special>();
    return ip;
  };
  psInstanceProcs = procsFor(false);
  epsInstanceProcs = procsFor(true);
  auto *procs = ZM::New<DecomposerRegistry::DecomposerProcsRep>();
  procs->guess = ZM::ProcOf<&Guess>();
  procs->open = ZM::ProcOf<&Open>();
  procs->clean = ZM::ProcOf<&Clean>();
  auto make = [&](ATOM name, const char *description) {
    auto *d = ZM::New<DecomposerRegistry::DecomposerRep>();
    d->name = name;
    d->description = R(description);
    d->procs = procs;
    DecomposerRegistry::Register(d);
  };
  make(atoms->ps2, "PostScript level 2");
  make(atoms->ps, "PostScript");
  make(atoms->eps, "Encapsulated PostScript level 2");
  DefineSwitchesAndCommands();
}
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace PS2Register

extern "C" void ZM_install_PS2Register() { ZM::DeclareProgram("PS2Register", {"PS2Register"}); }
extern "C" void ZM_run_PS2Register() { PS2Register::start.Ensure(); }
