// The job phases of a level 1 instance: setup, job and cleanup, each
// serverdict's procedure run under protected execution, for a whole stream
// or the parts of a structured document; the start-up files' private
// operators; each job's private file directory.

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Atom.h"
#include "BasicTime.h"
#include "HostFiles.h"
#include "HostLib.h"
#include "IO.h"
#include "LangBasics.h"
#include "PFS.h"
#include "PS.h"
#include "PSDebug.h"
#include "PSGraphics.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "PSVM.h"
#include "PasswordPause.h"
#include "RefText.h"
#include "SubStream.h"
#include "SystemSwitch.h"
#include "ZMMonitor.h"

namespace PSExec {

using namespace PSPrelude;

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }
Atom::ATOM Switch(const char *minor) { return Atom::MakeAtom(R(minor)); }

// The exitserver password: the switch "PS" "exitserverPassword", an
// integer (0 unless the installation sets it).
INT *exitserverPassword = nullptr;
void DefineSwitch() {
  exitserverPassword = ZM::New<INT>();
  SystemSwitch::Define(Switch("PS"), Switch("exitserverPassword"), exitserverPassword,
                       R("the exitserver password of new level 1 interpreter instances (an integer)"));
}
ZM::LazyStart passwordSwitch{&DefineSwitch};

INT ExitServerPassword() {
  passwordSwitch.Ensure();
  REF v = SystemSwitch::Find(Switch("PS"), Switch("exitserverPassword"));
  if (v != nullptr && ZM::IsType<INT>(v)) return *static_cast<INT *>(v);
  return 0;
}

void PasswordOp(Root root) {
  root->instance->exitserverPassword = ExitServerPassword();
  PI::PushInt(root, root->instance->exitserverPassword);
}

// save .setsvlv0: stores the save object as serverdict's svlv0 (serverdict
// is read only; only the sealed phase procedures hold this operator).  It
// never raises, so that no error report can hand it to a job: anything but
// a save object on top is left alone.
void SetSvlv0Op(Root root) {
  if (root->opCount == 0 || TypeOf(root->opItems[root->opCount - 1]) != saveType) return;
  PSObject sd = root->instance->serverDict;
  if (IsNil(sd)) sd = PI::DictGetTextNoError(root->userDict, T("serverdict"));
  if (TypeOf(sd) != dictType || IsNil(sd)) return;
  PSObject key = PI::NameFromChars(root, "svlv0", 5);
  if (IsNil(PI::DictGetNoError(sd, key)) && PI::DictLength(sd) >= PI::DictMaxLength(sd)) return;
  PSObject save = PI::Pop(root);
  PI::DictPut(root, sd, key, save);
}

void Gone(Root) { PSInternalErrors::CommonError(undefined); }

}  // namespace

void DefinePasswordSwitch() { passwordSwitch.Ensure(); }

BOOL PasswordSettingCurrent(Root root) {
  return root != nullptr && root->instance != nullptr && root->instance->exitserverPassword == ExitServerPassword();
}

// .passwordrefused: the pause after a wrong password (exitserver,
// checkpassword, setpassword).
void PasswordRefusedOp(Root root) { PasswordPause::AfterWrongPassword(root->attention); }

// Before the start-up files: their private operators.
void RegisterStartupOperators(Root root) {
  PI::RegisterOperator(root, T(".exitserverpassword"), ZM::ProcOf<&PasswordOp>());
  PI::RegisterOperator(root, T(".setsvlv0"), ZM::ProcOf<&SetSvlv0Op>());
  PI::RegisterOperator(root, T(".passwordrefused"), ZM::ProcOf<&PasswordRefusedOp>());
}

// After them: the names no longer reach the operators (the sealed
// procedures keep the operators themselves); serverdict is remembered.
void EndStartupOperators(Root root) {
  for (const char *n : {".exitserverpassword", ".setsvlv0", ".passwordrefused"})
    PI::RegisterOperator(root, T(n), ZM::ProcOf<&Gone>());
  PSObject sd = PI::DictGetTextNoError(root->userDict, T("serverdict"));
  if (TypeOf(sd) == dictType && !IsNil(sd)) root->instance->serverDict = sd;
}

}  // namespace PSExec

namespace PS {

using namespace PSPrelude;

BOOL PasswordSettingCurrent(Root root) { return PSExec::PasswordSettingCurrent(root); }

namespace {

Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }

// A PostScript error escaping a phase outside its protected execution.
template <class F>
void AsFailure(F f) {
  if (ZM::Catches(PSTypes::Error, f)) ZM::Raise(Failure);
}

// serverdict as the start-up files made it: a job may define another under
// the name in userdict, which the phases never look at.
PSObject ServerDict(Root root) {
  PSObject sd = root->instance->serverDict;
  if (IsNil(sd)) sd = PI::DictGetText(root->userDict, T("serverdict"));
  if (TypeOf(sd) != dictType) PI::TypeCheck();
  return sd;
}

bool RunServerProc(Root root, const char *key, const char *label, bool mayFail) {
  return ProtectedExecute(root, PI::DictGetText(ServerDict(root), T(key)), label, mayFail);
}

void PruneCaches(Root root) {
  for (DictBody &d : root->spareDicts) d = nullptr;
  // The name lookup cache holds table bodies of the job's dictionaries: the
  // collector gets them back.
  root->lookupCache = nullptr;
  if (JobPhase(root) == 0) PI::Clear(root);
}

void ExecCleanup(Root root);

void ExecSetup(Root root) {
  AsFailure([&] {
    INT limit = root->gh != nullptr ? PSGraphics::CacheStatus(static_cast<PSGraphics::Graphics>(root->gh)).values[6] : 2000;
    SetJobPhase(root, 1);
    if (root->vm != nullptr) PSVM::SetAlloc(root->vm, 0);
    for (CARD i = 0; i <= root->saveLevel && i < 64; i++) root->instance->cacheLimit[i] = limit;
    if (RunServerProc(root, "execSetup", "ExecSetup", true)) {
      ExecCleanup(root);
      ZM::Raise(JobAborted);
    }
  });
}

void ExecJob(Root root) {
  AsFailure([&] {
    SetJobPhase(root, 2);
    if (RunServerProc(root, "execJob", "ExecJob", true)) {
      ExecCleanup(root);
      ZM::Raise(JobAborted);
    }
  });
}

void ExecCleanup(Root root) {
  // Nothing a job wrote is seen by the next, however its clean-up ends.
  ZM::Cleanup directory([&] { EndJobDirectory(root); });
  AsFailure([&] {
    SetJobPhase(root, 3);
    PSObject in = root->stdIn;
    root->stdIn = PSObject{};
    if (TypeOf(in) == fileType && !IsNil(in)) {
      IO::STREAM s = PI::FileBodyOf(in)->stream;
      if (s != nullptr && SubStream::GetBase(s) != nullptr) PI::CloseFile(in);
    }
    RunServerProc(root, "execCleanup", "ExecCleanup", false);
    // Whatever the job did to serverdict's save object, the next job starts
    // from the permanent state.
    if (root->saveLevel != 0) {
      root->opCount = 0;
      root->execCount = 0;
      root->dictCount = 2;
      root->currentDict = root->userDict;
      PI::Restore(root, 0);
    }
    EndJobDirectory(root);
    SetJobPhase(root, 0);
    PruneCaches(root);
  });
}

// Sets the graphics handle and a standard input over the stream, or over a
// part of it when length >= 0.
void Begin(Root root, IO::STREAM stream, INT start, INT length, PSGraphics::Graphics gh) {
  root->gh = gh;
  ROPE name = LangBasics::StreamNameOr(stream, "%stdin");
  if (length >= 0) stream = SubStream::FromStream(stream, start, length);
  if (Rope::Size(name) > 32767) name = Rope::Substr(name, 0, 32767);
  root->stdIn = PI::FileFromStream(root, 0, stream, Rope::ToRefText(name), length < 0);
}

}  // namespace

void CleanupUnwound(Root root) {
  (void)ZM::Catch([&] { ExecCleanup(root); },
                  [](const ZM::Raised &r) { return r.Is(Failure) || r.Is(PSTypes::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
}

PSObject MakeExecString(Root root, const char *text) { return PI::CvX(PI::StringCreateFromText(root, T(text))); }

void ProtectedExecuteText(Root root, const char *text, const char *label) {
  (void)ProtectedExecute(root, MakeExecString(root, text), label, false);
}

void DoStream(Root root, IO::STREAM stream, PSGraphics::Graphics gh) {
  if (root == nullptr || gh == nullptr || stream == nullptr) return;
  Begin(root, stream, 0, -1, gh);
  ExecSetup(root);
  ExecJob(root);
  ExecCleanup(root);
}

void DoProgram(Root root, DSCProgram program, PSGraphics::Graphics gh) {
  if (root == nullptr || gh == nullptr || program == nullptr || program->stream == nullptr) return;
  // The scanner read the stream: the job reads it from where the scan began.
  INT start = static_cast<INT>(program->prologueStart);
  if (program->version == 0.0f) start = 0;
  IO::SetIndex(program->stream, start);
  Begin(root, program->stream, 0, -1, gh);
  ExecSetup(root);
  ExecJob(root);
  ExecCleanup(root);
}

void DoPrologue(Root root, DSCProgram program, PSGraphics::Graphics gh) {
  if (root == nullptr || gh == nullptr || program == nullptr || !(program->version > 0.0f) || program->prologueLength == 0)
    return;
  Begin(root, program->stream, static_cast<INT>(program->prologueStart), static_cast<INT>(program->prologueLength), gh);
  ExecSetup(root);
  ExecJob(root);
}

void DoPage(Root root, DSCProgram program, CARD page, PSGraphics::Graphics gh) {
  if (root == nullptr || gh == nullptr || program == nullptr || page < 1 || page > program->pages->count) return;
  const DSCStructure::PageRange &p = program->pages->range[page];
  Begin(root, program->stream, static_cast<INT>(p.start), static_cast<INT>(p.length), gh);
  ExecJob(root);
}

void DoTrailer(Root root, DSCProgram program, PSGraphics::Graphics gh) {
  if (root == nullptr || gh == nullptr || program == nullptr || !(program->version > 0.0f) || program->trailerLength == 0)
    return;
  Begin(root, program->stream, static_cast<INT>(program->trailerStart), static_cast<INT>(program->trailerLength), gh);
  ExecJob(root);
  ExecCleanup(root);
}

// ---- the job's private directory ----

namespace {

std::string Chars(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

}  // namespace

ROPE PrivateFileDirectory(Root root) {
  Instance inst = root->instance;
  if (inst->jobDir != nullptr) return inst->jobDir;
  std::string d = HostFiles::MakeJobDirectory("ps1files.");
  if (d.empty()) PSInternalErrors::CommonError(ioerror);
  inst->jobDir = Rope::FromCString(d.c_str());
  inst->jobBudget = nullptr;
  return inst->jobDir;
}

void EndJobDirectory(Root root) {
  Instance inst = root->instance;
  ROPE d = inst->jobDir;
  if (d == nullptr) return;
  inst->jobDir = nullptr;
  inst->jobBudget = nullptr;
  HostFiles::RemoveJobDirectory(Chars(d));
}

}  // namespace PS
