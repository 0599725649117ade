// The job phases (interface PS2): setup, job (with startjob and exitserver),
// cleanup with its cache pruning, each under a protected execution that
// turns failures into a normal or abnormal end.

#include <cstring>
#include <string>

#include "Atom.h"
#include "IO.h"
#include "LangBasics.h"
#include "PS2.h"
#include "PS2DSC.h"
#include "PS2Debug.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2Restore.h"
#include "PS2VM.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "SubStream.h"

namespace PS2 {

using namespace PS2Prelude;

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

constexpr auto Text = &LangBasics::TextFromChars;

void Note(const char *label, const char *what) { PS2Debug::NoteEvent(R(label), R(what)); }

CARD Min(CARD a, CARD b) { return a < b ? a : b; }

// An interpreter error escaping a phase becomes JobError.
template <class F>
void AsJobError(F f) {
  if (ZM::Catches(PS2Types::Error, f)) ZM::Raise(JobError);
}

// serverdict as the start-up files made it (a job may define another under
// that name in userdict: the phases never look it up by name).  It is
// read-only but while a job runs that may change the permanent state.
PS2Object ServerDict(PS2Root root) {
  PS2Object sd = root->serverDict;
  if (IsNil(sd)) sd = PI::DictGetText(root->userDict, Text("serverdict"));
  if (TypeOf(sd) != dictType) PI::TypeCheck();
  return sd;
}

// Runs serverdict's procedure key, protected.
ProtectedResult RunServerProc(PS2Root root, const char *key, const char *label, bool absorb) {
  PS2Object proc = PI::DictGetText(ServerDict(root), Text(key));
  return ProtectedExecute(root, proc, label, absorb);
}

void PruneCaches(PS2Root root) {
  PS2Root companion = root->shared != nullptr ? root->shared->similarRoot : nullptr;
  if (companion != nullptr) PruneCaches(companion);
  for (WORD &w : root->spareAfterMonitor) w = 0;
  if (root->maskCache != nullptr) PS2GraphicsMask::Flush(static_cast<PS2Graphics::GraphicsMaskCache>(root->maskCache));
  if (root->shared != nullptr) root->shared->scaleFontCache = ZM::New<PS2Restore::ScaleFontCacheRep>();
  // The name lookup cache holds table bodies of the job's dictionaries,
  // perhaps of everything it made: the collector gets them back.
  root->lookupCache = nullptr;
  root->downloadedFaces = nullptr;
  if (JobPhase(root) == 0) PI::Clear(root);
}

void ExecSetup(PS2Root root) {
  PS2Private::RefillHeapReserve();
  root->jobAbandoned = false;
  INT limit = root->gh != nullptr ? PS2Graphics::CacheStatus(root->gh).values[6] : 2000;
  SetJobPhase(root, 1);
  if (root->vm != nullptr) PS2VM::SetAlloc(root->vm, 0);
  for (CARD i = 0; i <= root->saveLevel && i < 64; i++) root->shared->cacheLimit[i] = static_cast<CARD>(limit);
  PS2Plus::EventVisit(root, Atom::MakeAtom(R("ExecSetup")));
  if (RunServerProc(root, "execSetup", "ExecSetup", true).abnormal) {
    ExecCleanup(root, true);
    ZM::Raise(JobAborted);
  }
}

void ExecStartjobSetup(PS2Root root) {
  if (RunServerProc(root, "execStartjobSetup", "ExecStartjobSetup", true).abnormal) {
    ExecCleanup(root, true);
    ZM::Raise(JobAborted);
  }
}

void ExecJob(PS2Root root) {
  PS2Object sd = ServerDict(root);
  PS2Plus::EventVisit(root, Atom::MakeAtom(R("ExecJob")));
  SetJobPhase(root, 2);
  PS2Private::ArmJobTimeout(root, root->defaultJobTimeout);
  ProtectedResult r{};
  for (;;) {
    r = RunServerProc(root, "execJob", "ExecJob", true);
    if (!r.startJob) break;
    PS2Object f = PI::DictGetText(sd, Text("fromexitserver"));
    if (TypeOf(f) != booleanType) PI::TypeCheck();
    ExecCleanup(root, false);
    SetJobPhase(root, 2);
    PI::DictPutText(root, sd, Text("startnewjob"), PI::ObjectFromBool(r.startJobArg));
    // A job that may change the permanent state may change serverdict.
    if (r.startJobArg) PI::DictSetAccess(root, sd, unlimited);
    ExecStartjobSetup(root);
    PS2Private::ArmJobTimeout(root, root->defaultJobTimeout);
    if (BoolValue(f)) {
      PI::DictPutText(root, sd, Text("fromexitserver"), falseObject);
    } else {
      PI::PushBool(root, true);
    }
  }
  if (r.abnormal) {
    ExecCleanup(root, true);
    ZM::Raise(JobAborted);
  }
}

}  // namespace

void SetJobPhase(PS2Root root, CARD phase) {
  CARD f = root->flags.load(std::memory_order_relaxed);
  root->flags.store((f & ~kPhaseMask) | ((phase << kPhaseShift) & kPhaseMask), std::memory_order_relaxed);
}

PS2Object MakeExecString(PS2Root root, const char *text) {
  return PI::CvX(PI::StringCreateFromText(root, Text(text)));
}

namespace {
// The report of a VMerror whose error handling found no room, made once the
// job's clean-up has given its data back: a line as the error handler's.
void ReportVMerror(PS2Root root, const PS2Object &command) {
  if (TypeOf(root->stdOut) != fileType || root->stdOut.ref == nullptr) return;
  std::string line = "%%[ Error: VMerror; OffendingCommand: ";
  Rope::REFTEXT name = TypeOf(command) == operatorType && command.ref != nullptr
                           ? static_cast<OperatorRep *>(command.ref)->name
                           : nullptr;
  line += name != nullptr ? std::string(name->text, name->length) : std::string("--nostringval--");
  line += " ]%%\n";
  PI::WriteString(root->stdOut, PI::StringLitFromText(root, Text(line.c_str())));
  PI::FlushFile(root->stdOut);
}
}  // namespace

ProtectedResult ProtectedExecute(PS2Root root, PS2Object obj, const char *label, bool absorb) {
  ProtectedResult result{false, false, false};
  CARD saved = root->execCount;
  Note(label, "entry");
  bool inOverflowHandler = false;
  bool vmError = false;
  PS2Object offending{};
  // An outer failure unwinding the execution: the final cleanup of a job.
  // Its own failure is dropped: the outer one goes on.
  ZM::Cleanup unwound([&] {
    root->execCount = Min(root->execCount, saved);
    Note(label, "UNWIND");
    if (JobPhase(root) == 2)
      (void)ZM::Catch([&] { ExecCleanup(root, true); },
                      [](const ZM::Raised &r) {
                        return r.Is(JobError) || r.Is(PS2Types::Error) ? ZM::UnwindWith(0) : ZM::Reject();
                      });
    SetJobPhase(root, 0);
  });
  // The job level catches exit: while it runs, exit raises the signal
  // instead of invalidexit.
  root->exitCatchers++;
  ZM::Cleanup counted([&] { root->exitCatchers--; });
  ZM::Outcome<void> outer = ZM::Catch(
      [&] {
        PS2Object run = obj;
        for (;;) {
          ZM::Outcome<void> o = ZM::Catch(
              [&] { PI::Execute(root, run, false); },
              [&](const ZM::Raised &r) {
                if (r.Is(PS2Types::Error)) return (Note(label, "Error"), ZM::UnwindWith(1));
                if (r.Is(PI::Exit)) return (Note(label, "Exit"), ZM::UnwindWith(1));
                if (r.Is(PI::Stop)) return (Note(label, "Stop"), ZM::UnwindWith(1));
                if (r.Is(PI::Quit)) return (Note(label, "Quit"), ZM::UnwindWith(1));
                if (r.Is(PI::ExecStackOverflow)) {
                  // A second overflow while the handler of the first one runs
                  // ends the phase instead of retrying for ever.
                  root->execCount = Min(root->execCount, saved);
                  Note(label, "ExecStackOverflow");
                  return ZM::UnwindWith(inOverflowHandler ? 1 : 2);
                }
                if (const PS2Object *b = r.ArgsOf(StartJobRequest)) {
                  result.startJob = true;
                  result.startJobArg = BoolValue(*b);
                  root->execCount = Min(root->execCount, saved);
                  return ZM::UnwindWith(3);
                }
                return ZM::Reject();
              });
          if (o.Completed()) return;
          if (o.Code() == 2) {
            run = PI::Pop(root);
            inOverflowHandler = true;
            continue;
          }
          if (o.Code() == 3) return;
          result.abnormal = true;
          return;
        }
      },
      [&](const ZM::Raised &r) {
        if (r.Is(SafeStorage::AllocationFailure)) {
          vmError = true;
          // The command that failed, on top of the execution stack: kept
          // for the report made after the clean-up (no room to make it now).
          if (root->execCount > 0 && root->execCount <= root->execStackSize) offending = root->execStack[root->execCount];
          root->heapExhausted = true;
          PS2Private::ReleaseHeapReserve();
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  root->exitCatchers--;
  counted.Dismiss();
  unwound.Dismiss();
  if (outer.Unwound() && vmError) {
    // Even the error's report found no room: the job still ends with its
    // final cleanup, so that the next one starts from the permanent state.
    // The execution stack still holds the job's entries above ours, which
    // its restore would take as newer than the save.
    root->execCount = Min(root->execCount, saved);
    if (JobPhase(root) == 2) {
      (void)ZM::Catch([&] { ExecCleanup(root, true); },
                      [](const ZM::Raised &r) {
                        return r.Is(JobError) || r.Is(PS2Types::Error) || r.Is(SafeStorage::AllocationFailure)
                                   ? ZM::UnwindWith(0)
                                   : ZM::Reject();
                      });
      (void)ZM::Catch([&] { ReportVMerror(root, offending); },
                      [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(0); });
    }
    ZM::Raise(PS2Types::Error, VMerror);
  }
  if (root->execCount != saved) {
    Note(label, "ecount not properly restored, plunging on");
    root->execCount = Min(root->execCount, saved);
  }
  Note(label, result.abnormal ? "abnormal exit" : "normal exit");
  if (result.abnormal && !absorb) ZM::Raise(JobError);
  return result;
}

void ProtectedExecuteText(PS2Root root, const char *text, const char *label) {
  (void)ProtectedExecute(root, MakeExecString(root, text), label, false);
}

void ExecCleanup(PS2Root root, bool final) {
  // Nothing a job wrote is seen by the next, however its clean-up ends.
  ZM::Cleanup directory([&] {
    if (final) PI::EndJobDirectory(root);
  });
  AsJobError([&] {
    SetJobPhase(root, 3);
    if (final) {
      PS2Object old = root->stdIn;
      root->stdIn = PS2Object{};
      if (TypeOf(old) == fileType && old.ref != nullptr) PI::CloseFile(old);
    }
    PS2Private::DisarmJobTimeout(root);
    // After a job that exhausted the heap, its clean-up procedure may find no
    // room to run: what it does (the stacks cleared, the VM restored below)
    // is then done here, without allocating, so that the restore and the
    // collection give the job's data back all the same.  The clean-up still
    // ends as failed.
    bool procFailed = false;
    if (final && root->heapExhausted) {
      ZM::Outcome<void> o = ZM::Catch([&] { (void)RunServerProc(root, "execCleanup", "ExecCleanup", false); },
                                      [](const ZM::Raised &r) {
                                        return r.Is(JobError) || r.Is(PS2Types::Error) ||
                                                       r.Is(SafeStorage::AllocationFailure)
                                                   ? ZM::UnwindWith(0)
                                                   : ZM::Reject();
                                      });
      if (o.Unwound()) {
        procFailed = true;
        PI::Clear(root);
        PI::ClearDictStack(root);
      }
    } else {
      (void)RunServerProc(root, "execCleanup", "ExecCleanup", false);
    }
    PS2Root companion = root->shared != nullptr ? root->shared->similarRoot : nullptr;
    if (companion != nullptr && companion->saveLevel != 0) {
      PS2Restore::Restore(companion, 0);
      companion->execCount = 0;
    }
    if (root->saveLevel != 0) {
      PS2Restore::Restore(root, 0);
      root->execCount = 0;
    }
    // After a job that exhausted the heap, what it made is garbage once
    // restored: collected now, before the steps below allocate (a new font
    // cache), which in a heap still full raised the storage error here.
    if (final && root->heapExhausted) SafeStorage::ReclaimCollectibleObjects();
    if (procFailed && TypeOf(root->protectedDict) == dictType && !IsNil(root->protectedDict))
      PI::DictPutText(root, root->protectedDict, Text("EXITSERVER"), falseObject);
    PS2Object sd = ServerDict(root);
    PI::DictPutText(root, sd, Text("startnewjob"), falseObject);
    PI::DictPutText(root, sd, Text("fromexitserver"), falseObject);
    if (!IsNil(root->serverDict)) PI::DictSetAccess(root, sd, readOnly);
    // Nothing a job wrote is seen by the next.
    if (final) PI::EndJobDirectory(root);
    PS2Plus::EventVisit(root, Atom::MakeAtom(R("Cleanup")));
    SetJobPhase(root, 0);
    PruneCaches(root);
    PS2Restore::Check(root);
    if (companion != nullptr) PS2Restore::Check(companion);
    // Again once the caches that held the job's tables are dropped, before
    // the next job allocates.
    if (final && root->heapExhausted) {
      root->heapExhausted = false;
      SafeStorage::ReclaimCollectibleObjects();
    }
    PS2Private::RefillHeapReserve();
    if (procFailed) ZM::Raise(JobError);
  });
}

namespace {
// Sets gh and a new stdin on the stream (a part of it when length >= 0).
void Begin(PS2Root root, IO::STREAM stream, INT start, INT length, PS2Graphics::GraphicsHandle gh) {
  root->gh = gh;
  ROPE name = LangBasics::StreamNameOr(stream, "%stdin");
  if (length >= 0) {
    if (start < 0) ZM_RaiseArithmeticFault();
    stream = SubStream::FromStream(stream, start, length);
  }
  root->stdIn = StandardFile(root, 0, stream, name);
}
}  // namespace

void DoStream(PS2Root root, IO::STREAM stream, PS2Graphics::GraphicsHandle gh) {
  if (root == nullptr || gh == nullptr || stream == nullptr) return;
  Begin(root, stream, 0, -1, gh);
  AsJobError([&] { ExecSetup(root); });
  AsJobError([&] { ExecJob(root); });
  ExecCleanup(root, true);
}

void DoProgram(PS2Root root, DSCDocumentRep *doc, PS2Graphics::GraphicsHandle gh) {
  if (root == nullptr || gh == nullptr || doc == nullptr) return;
  // The scanner has read the stream: the job reads it from its start.
  Begin(root, doc->stream, 0, IO::GetLength(doc->stream), gh);
  AsJobError([&] { ExecSetup(root); });
  AsJobError([&] { ExecJob(root); });
  ExecCleanup(root, true);
}

void DoPrologue(PS2Root root, DSCDocumentRep *doc, PS2Graphics::GraphicsHandle gh) {
  if (root == nullptr || gh == nullptr || doc == nullptr || !(doc->version > 0.0f) || doc->prologueLength == 0) return;
  Begin(root, doc->stream, static_cast<INT>(doc->prologueStart), static_cast<INT>(doc->prologueLength), gh);
  AsJobError([&] { ExecSetup(root); });
  AsJobError([&] { ExecJob(root); });
}

void DoPage(PS2Root root, DSCDocumentRep *doc, CARD n, PS2Graphics::GraphicsHandle gh) {
  if (root == nullptr || gh == nullptr || doc == nullptr || doc->pages == nullptr || n < 1 || n > doc->pages->count) return;
  const DSCStructure::PageRange &p = doc->pages->range[n];
  Begin(root, doc->stream, static_cast<INT>(p.start), static_cast<INT>(p.length), gh);
  AsJobError([&] { ExecJob(root); });
}

void DoTrailer(PS2Root root, DSCDocumentRep *doc, PS2Graphics::GraphicsHandle gh) {
  if (root == nullptr || gh == nullptr || doc == nullptr || !(doc->version > 0.0f) || doc->trailerLength == 0) return;
  Begin(root, doc->stream, static_cast<INT>(doc->trailerStart), static_cast<INT>(doc->trailerLength), gh);
  AsJobError([&] { ExecJob(root); });
  ExecCleanup(root, true);
}

}  // namespace PS2

extern "C" void ZM_install_PS2JobImpl() { ZM::DeclareProgram("PS2JobImpl", {"PS2"}); }
extern "C" void ZM_run_PS2JobImpl() {}
