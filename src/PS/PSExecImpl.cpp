// The level 1 interpreter instance: creation in its fixed order (the
// operator modules' initialisation procedures, the names of systemdict, the
// start-up file, the post-initialisation procedures), the standard files,
// the heap limit, operator registration, the monitor procedures, the similar
// instance with lazyrootexec, and protected execution.

#include <cstring>

#include "Atom.h"
#include "BasicTime.h"
#include "IO.h"
#include "HostFiles.h"
#include "ImagerSys.h"
#include "LangBasics.h"
#include "PS.h"
#include "PSDebug.h"
#include "PSFont.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "PSVM.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSExec {

using namespace PSPrelude;

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }

// The initialisation list, in the order the modules noted their procedures.
struct InitNode {
  PI::InitProc proc;
  InitNode *next;
  static constexpr const char *kTypeString = "PSExec.InitNode";
};
// Guards the initialisation list, and also the writes of a root's monitorProcs and attention in
// AddMonitorProcs, so that the two change as a pair.
ZM::MonitorLock lock;
LangBasics::AppendList<InitNode> inits;

// The lock stays held while the noted procedures run. A procedure that called NoteInitialization
// or AddMonitorProcs would therefore enter the same lock a second time.
void DoInitialization(Root root) {
  ZM::MonitorGuard g(lock);
  for (InitNode *n = inits.head; n != nullptr; n = n->next) n->proc(root);
}

// A limit of 0 still gets one slot, so a stack pointer of the instance refers to real storage even
// when the stack may hold nothing.
PSObject *Slots(CARD n) {
  return static_cast<PSObject *>(ZM_NewObject(sizeof(PSObject) * (n == 0 ? 1 : n), ZM::TypeOf<PSObject>()));
}

// The property counts only when its value is a TEXT; a value of another type is passed over and
// gives the default directory. It is looked up at each call, so a similar instance made later can
// start from another directory than its original.
ROPE InitDirectory() {
  REF v = ProcessProps::GetProp(Atom::MakeAtom(R("PostscriptInitDirectory")));
  if (v != nullptr && ZM::IsType<Rope::TEXT>(v)) return Rope::FromRefText(static_cast<Rope::REFTEXT>(v));
  return R("-compiled:/PostScript/");
}

// Without a StdOut property that is a stream, output collects in a new rope stream, a different
// one at each call.
IO::STREAM OutputStream() {
  REF out = ProcessProps::GetProp(Atom::MakeAtom(R("StdOut")));
  if (out != nullptr && ZM::IsType<IO::StreamRep>(out)) return static_cast<IO::STREAM>(out);
  return IO::ROS();
}

// The number of scale-font cache entries: the property when it is an integer
// from 0 to 2000, else 17.
CARD ScaleFontCacheSize() {
  REF v = ProcessProps::GetProp(Atom::MakeAtom(R("ScaleFontCacheSize")));
  if (v != nullptr && ZM::IsType<INT>(v)) {
    INT n = *static_cast<INT *>(v);
    // An integer out of range is not clamped: 2001 and -5 both drop through to 17, while 0 and
    // 2000 are taken as they are.
    if (n >= 0 && n <= 2000) return static_cast<CARD>(n);
  } else if (v != nullptr && ZM::IsType<CARD>(v)) {
    CARD n = *static_cast<CARD *>(v);
    if (n <= 2000) return n;
  }
  return 17;
}

PSObject StdIOFile(Root root, CARD kind, IO::STREAM s, ROPE name) {
  // Only kinds 0 and 1 are accepted; a larger one raises InternalError before a file object is
  // made.
  if (kind > 1) ZM::Raise(PSTypes::InternalError);
  return PI::FileFromStream(root, kind, s, LangBasics::TextOfRope(name), true);
}

void LazyRootExec(Root root);

}  // namespace
void RegisterStartupOperators(Root root);
void EndStartupOperators(Root root);
void DefinePasswordSwitch();
namespace {

// Finishes a root that Create or CopyInto has half filled. The vm, the three limits, the version,
// the name cache, the standard files and the three dictionaries must be set before the call, since
// the stacks are sized from the limits and the dictionaries are registered here.
void CommonInit(Root root) {
  InstanceRep *inst = ZM::New<InstanceRep>();
  inst->jobFileLimit = PS::kDefaultJobFileLimit;
  inst->jobFilesLimit = PS::kDefaultJobFiles;
  inst->cacheLimit[0] = 2000;
  CARD n = ScaleFontCacheSize();
  inst->scaleFontCache = PSFont::NewScaleFontCache(n);
  root->instance = inst;
  root->flags.store(CARD{1} << kPhaseShift);
  root->packing[0] = root->packing[1] = 0;
  root->fontCount = 0;
  root->opCount = root->dictCount = root->execCount = root->saveLevel = 0;
  root->execItems = Slots(root->execLimit);
  // One INT for each place in execItems, with the same minimum of one as Slots.
  root->execAux = ZM::NewUntraced<INT>(root->execLimit == 0 ? 1 : root->execLimit);
  root->dictItems = Slots(root->dictLimit);
  root->opItems = Slots(root->opLimit);
  root->restoreLists = ZM::New<RestoreListsRep>();
  root->scratchText = RefText::New(1000);
  root->currentFile = PSObject{};
  // A null monitorProcs goes with attention false, the same pairing that AddMonitorProcs keeps.
  root->monitorProcs = nullptr;
  root->attention.store(false);
  root->startTime = static_cast<CARD>(BasicTime::GetClockPulses());
  root->seed = ZM::NewUntraced<INT>(1);
  *root->seed = static_cast<INT>(root->startTime);
  // The stacks above must exist before the modules' procedures run. The names registered below
  // come later, so they replace an entry of the same name that a module put into systemdict.
  DoInitialization(root);
  PI::RegisterOperator(root, T("lazyrootexec"), ZM::ProcOf<&LazyRootExec>());
  PI::Register(root, T("null"), nullObject);
  PI::Register(root, T("true"), trueObject);
  PI::Register(root, T("false"), falseObject);
  PI::Register(root, T("systemdict"), root->systemDict);
  PI::Register(root, T("userdict"), root->userDict);
  PI::Register(root, T("errordict"), root->errorDict);
  // A version such as 47.0 takes four of the five characters. The object entered is the one
  // StringFromReal returns, made read-only, so a program can read version but not write it.
  PSObject version = PI::StringCreate(root, 5);
  PI::Register(root, T("version"), PI::StringSetAccess(PI::StringFromReal(root, version, root->version), readOnly));
  PI::Register(root, T("languagelevel"), PI::ObjectFromInt(1));
  // systemdict goes under userdict, so a plain def in the start-up file lands in userdict and can
  // shadow an operator without changing systemdict.
  PI::Begin(root, root->systemDict);
  PI::Begin(root, root->userDict);
  RegisterStartupOperators(root);
  // The file name is relative: the callers run this inside DoInWDir with the start-up directory,
  // which is where Init.ps is looked for.
  PSObject command = PI::CvX(PI::StringCreateFromText(root, T("(Init.ps) run")));
  // With mayFail false an abnormal end raises PS::Failure, so the steps after this one, here and
  // in the caller, are not reached.
  PS::ProtectedExecute(root, command, "Create", false);
  EndStartupOperators(root);
}

// A key that is missing in the source leaves the target as it was.
void CopyEntry(Root root, PSObject from, PSObject to, const char *key) {
  PSObject v = PI::DictGetTextNoError(from, T(key));
  if (!IsNil(v)) PI::DictPutText(root, to, T(key), v);
}

// Makes n resemble o: the standard files, name cache, limits and small integers are taken over,
// while the dictionaries and stacks are n's own. The vm of n must exist already, which
// WithSimilarRoot sees to by calling SetMaxHeap first.
void CopyInto(Root o, Root n) {
  n->gh = o->gh;
  n->stdIn = o->stdIn;
  n->stdOut = o->stdOut;
  n->stdErr = o->stdErr;
  n->opLimit = o->opLimit;
  n->dictLimit = o->dictLimit;
  n->execLimit = o->execLimit;
  n->nameCache = o->nameCache;
  n->version = o->version;
  n->maxHeap = o->maxHeap;
  for (CARD i = 0; i < 256; i++) n->smallInts[i] = o->smallInts[i];
  n->systemDict = PI::DictCreate(n, 320);
  n->userDict = PI::DictCreate(n, PI::DictMaxLength(o->userDict));
  n->errorDict = PI::DictCreate(n, PI::DictMaxLength(o->errorDict));
  // These two entries lead back to the original's dictionaries. normal$systemdict is also the mark
  // by which WithSimilarRoot recognises a similar instance, so removing it would let a similar
  // instance make another one.
  PI::DictPutText(n, n->systemDict, T("normal$systemdict"), o->systemDict);
  PI::DictPutText(n, n->systemDict, T("normal$userdict"), o->userDict);
  // Entered before CommonInit, so the start-up file of the similar instance already finds it. The
  // copies after CommonInit have to wait, because they are meant to stand over whatever the
  // initialisation entered under those names.
  CopyEntry(n, o->systemDict, n->systemDict, "FilterDict");
  CommonInit(n);
  for (const char *key : {"StandardEncoding", "findfont", "defineencoding", "findencoding"})
    CopyEntry(n, o->systemDict, n->systemDict, key);
  // The directory is there only if the initialisation of n defined it in userdict; otherwise this
  // step is left out.
  PSObject encodings = PI::DictGetTextNoError(n->userDict, T("EncodingDirectory"));
  if (TypeOf(encodings) == dictType && !IsNil(encodings)) CopyEntry(n, o->systemDict, encodings, "StandardEncoding");
}

// Runs a procedure on the similar instance with one operand and brings one result back. For 5 { 1
// add } the procedure is popped first, then 5; the 5 is pushed on the similar instance, and its 6
// is popped there and pushed here.
void LazyRootExec(Root root) {
  PSObject proc = PI::Pop(root);
  PSObject any = PI::Pop(root);
  // The test comes after both pops, so a call inside a save fails with its two operands already
  // gone.
  if (root->saveLevel != 0) PI::AccessCheck();
  PSPlus::WithSimilarRoot(root, [&](Root s) {
    PI::Push(s, any);
    PSPlus::HardExecute(s, proc, false);
    PI::Push(root, PI::Pop(s));
  });
}

void Note(const char *label, const char *what) { PSDebug::NoteEvent(R(label), R(what)); }

}  // namespace
}  // namespace PSExec

namespace PS {
void CleanupUnwound(PSTypes::Root root);

using namespace PSPrelude;
using namespace PSExec;

// Runs obj and turns the interpreter's signals into a result: false for a normal end, true for an
// abnormal one if mayFail is set, and PS::Failure otherwise. Entries that the run left above the
// starting depth of the execution stack are dropped on each way out.
bool ProtectedExecute(Root root, PSObject obj, const char *label, bool mayFail) {
  CARD base = root->execCount;
  Note(label, "entry");
  bool abnormal = false;
  PSObject run = obj;
  bool inOverflowHandler = false;
  // An error that a caller further out catches unwinds through here: a job
  // phase then ends with its cleanup.
  ZM::Cleanup unwound([&] {
    if (root->execCount > base) root->execCount = base;
    if (JobPhase(root) == 2) CleanupUnwound(root);
    SetJobPhase(root, 0);
  });
  for (;;) {
    bool exhausted = false;
    ZM::Outcome<void> o = ZM::Catch([&] { PI::Execute(root, run, false); },
                                    [&](const ZM::Raised &r) {
                                      // An unwind already under way belongs to a catcher further
                                      // out and must pass; the cleanup above then does its work.
                                      if (r.IsUnwind()) return ZM::Reject();
                                      if (r.Is(PSTypes::Error)) return ZM::UnwindWith(1);
                                      if (r.Is(PI::Exit)) return ZM::UnwindWith(2);
                                      if (r.Is(PI::Stop)) return ZM::UnwindWith(3);
                                      if (r.Is(PI::Quit)) return ZM::UnwindWith(4);
                                      if (r.Is(PI::ExecStackOverflow)) return ZM::UnwindWith(5);
                                      if (r.Is(SafeStorage::AllocationFailure)) {
                                        exhausted = true;
                                        return ZM::UnwindWith(6);
                                      }
                                      return ZM::Reject();
                                    });
    if (o.Completed()) break;
    if (exhausted) {
      // The heap is exhausted: the caller gets VMerror.
      if (root->execCount > base) root->execCount = base;
      // Dismissed before CommonError, so the cleanup does not run and the job phase stays as it
      // was for the caller that handles the VMerror.
      unwound.Dismiss();
      PSInternalErrors::CommonError(VMerror);
    }
    // Indexed by the codes 1 to 5 given above. Code 6 needs no name, because an exhausted heap has
    // left the loop before this point.
    static const char *const kEvents[6] = {"", "Error", "Exit", "Stop", "Quit", "ExecStackOverflow"};
    Note(label, kEvents[o.Code()]);
    // The cut comes before CalcCurrentFile, so the current file is worked out without the entries
    // of the failed run.
    if (root->execCount > base) root->execCount = base;
    PSPrivate::CalcCurrentFile(root);
    // After an execution stack overflow the top operand is the handler still to be run, and the
    // loop runs it from the base depth. The flag allows this once: a second overflow, inside the
    // handler, ends as an abnormal exit.
    if (o.Code() == 5 && !inOverflowHandler && root->opCount > 0) {
      // The handler runs with room on the execution stack.
      inOverflowHandler = true;
      run = PI::Pop(root);
      continue;
    }
    abnormal = true;
    break;
  }
  unwound.Dismiss();
  // Entries above base can be dropped, but if the count is below base the caller's entries are
  // gone and the difference is only noted.
  if (root->execCount != base) {
    Note(label, "ecount not properly restored, plunging on");
    if (root->execCount > base) root->execCount = base;
  }
  Note(label, abnormal ? "abnormal exit" : "normal exit");
  if (abnormal && !mayFail) ZM::Raise(PS::Failure);
  return abnormal;
}

Root Create(REAL version, INT opLimit, INT dictLimit, INT execLimit, INT userDictSize, INT allocLimit, INT maxHeap) {
  Root root = ZM::New<RootRep>();
  ROPE dir = InitDirectory();
  // This makes the vm, so it must come before the dictionaries, which are created in it.
  SetMaxHeap(root, maxHeap);
  // Stays false until the whole start-up has succeeded, so a failure anywhere inside DoInWDir
  // destroys the vm.
  bool built = false;
  ZM::Cleanup drop([&] {
    if (!built) PSVM::VMdestroy(root->vm);
  });
  ImagerSysExtras::DoInWDir(
      [&] {
        IO::STREAM out = OutputStream();
        root->stdIn = PSObject{};
        root->stdOut = StdIOFile(root, 1, out, R("%stdout"));
        root->stdErr = StdIOFile(root, 1, out, R("%stderr"));
        root->opLimit = static_cast<CARD>(opLimit);
        root->dictLimit = static_cast<CARD>(dictLimit);
        root->execLimit = static_cast<CARD>(execLimit);
        root->version = version;
        root->maxHeap = maxHeap;
        root->systemDict = PI::DictCreate(root, 320);
        root->userDict = PI::DictCreate(root, static_cast<CARD>(userDictSize));
        root->errorDict = PI::DictCreate(root, 41);
        root->nameCache = PSVM::NEWnameCache(root->vm);
        CommonInit(root);
        PSObject filters = PI::DictCreate(root, 20);
        PI::Register(root, T("FilterDict"), PI::DictSetAccess(root, filters, readOnly));
        PSPlus::PostInitVisit(root);
        // Set last, so the limit does not apply while the instance is being built; 0 or less sets
        // none.
        if (allocLimit > 0) PSVM::SetAllocLimit(root->vm, static_cast<CARD>(allocLimit));
      },
      dir);
  built = true;
  return root;
}

void Destroy(Root root) {
  if (root == nullptr) return;
  PSVM::VMdestroy(root->vm);
}

// A null out leaves the instance without a standard output, and a null err makes standard error
// the same file object as standard output.
void SetStdIO(Root root, IO::STREAM out, IO::STREAM err) {
  if (root == nullptr) return;
  if (!IsNil(root->stdErr) && !Same(root->stdErr, root->stdOut)) root->stdErr = PSObject{};
  root->stdOut = PSObject{};
  if (out != nullptr) root->stdOut = StdIOFile(root, 1, out, LangBasics::StreamNameOr(out, "%stdout"));
  root->stdErr = err != nullptr ? StdIOFile(root, 1, err, LangBasics::StreamNameOr(err, "%stderr")) : root->stdOut;
  // The similar instance took its files over when it was made, so it has to be told of the change
  // separately.
  if (root->instance != nullptr && root->instance->similarRoot != nullptr) {
    root->instance->similarRoot->stdOut = root->stdOut;
    root->instance->similarRoot->stdErr = root->stdErr;
  }
}

void SetMaxHeap(Root root, INT maxHeap) {
  if (root == nullptr) return;
  // There is no vm yet when an instance is being made, and the carried maximum is then 0.
  CARD previous = root->vm != nullptr ? PSVM::VMused(root->vm).maximum : 0;
  CARD m = static_cast<CARD>(maxHeap);
  uint64_t heap = SafeStorage::HeapSize();
  // A limit below the present heap size is raised to that size plus 4194304: with a heap of
  // 50000000, a request for 1 becomes 54194304. Zero is passed on unchanged.
  if (m != 0 && m < heap) m = static_cast<CARD>(heap + 4194304u);
  root->vm = PSVM::VMcreate(previous, m);
}

}  // namespace PS

namespace PSPrivate {
void DoInitialization(PSTypes::Root root) { PSExec::DoInitialization(root); }
}  // namespace PSPrivate

namespace PSPlus {

using namespace PSPrelude;

// The action runs on the similar instance, which is made at the first call and kept for later
// ones. A root that is itself a similar instance gets the action on itself.
void WithSimilarRoot(Root root, Rope::ProcRef<void(Root similar)> action) {
  Root similar = root->instance != nullptr ? root->instance->similarRoot : nullptr;
  if (similar == nullptr) {
    PSObject normal = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars("normal$systemdict"));
    if (TypeOf(normal) == dictType && !IsNil(normal)) {
      action(root);
      return;
    }
    ROPE dir = PSExec::InitDirectory();
    Root n = ZM::New<RootRep>();
    PS::SetMaxHeap(n, root->maxHeap);
    bool built = false;
    ZM::Cleanup drop([&] {
      if (!built) PSVM::VMdestroy(n->vm);
    });
    ImagerSysExtras::DoInWDir([&] { PSExec::CopyInto(root, n); }, dir);
    built = true;
    // Stored only after the build has succeeded, so a failed start-up leaves no half-made instance
    // behind and the next call tries again.
    root->instance->similarRoot = n;
    similar = n;
  }
  action(similar);
}

}  // namespace PSPlus

namespace PSInterpreter {

using namespace PSPrelude;

namespace {
// The operator keeps its own copy of the name, independent of the caller's text.
Rope::REFTEXT TextOfCopy(const Rope::TEXT *t) {
  Rope::REFTEXT x = RefText::New(t->length);
  std::memcpy(x->text, t->text, t->length);
  x->length = t->length;
  return x;
}
}  // namespace

// An existing entry of the same name is replaced. Procedures bound earlier hold the old operator
// object and go on using it.
void Register(Root root, const Rope::TEXT *name, PSObject object) {
  DictPut(root, root->systemDict, CvX(NameFromText(root, name)), object);
}

void RegisterOperator(Root root, const Rope::TEXT *name, OperatorProc proc) {
  OperatorRep *rep = ZM::New<OperatorRep>();
  rep->proc = proc;
  rep->name = TextOfCopy(name);
  rep->code = 0;
  Register(root, name, MakeObject(MakeHeader(operatorType, true), 0, rep));
}

void RegisterOperPlus(Root root, const Rope::TEXT *name, OperPlusProc proc, REF value) {
  OperPlusRep *rep = ZM::New<OperPlusRep>();
  rep->proc = proc;
  rep->name = TextOfCopy(name);
  rep->code = 0;
  rep->value = value;
  Register(root, name, MakeObject(MakeHeader(operPlusType, true), 0, rep));
}

// Procedures run in the order they were noted. One noted after an instance was made runs only for
// instances made later.
void NoteInitialization(InitProc proc) {
  ZM::MonitorGuard g(PSExec::lock);
  PSExec::InitNode *n = ZM::New<PSExec::InitNode>();
  n->proc = proc;
  n->next = nullptr;
  PSExec::inits.Append(n);
}

// Replaces the value rather than adding to it, and returns the earlier one so that the caller can
// put it back. Passing null also clears attention.
REF AddMonitorProcs(Root root, REF procs) {
  ZM::MonitorGuard g(PSExec::lock);
  REF previous = root->monitorProcs;
  root->monitorProcs = procs;
  root->attention.store(procs != nullptr, std::memory_order_relaxed);
  return previous;
}

}  // namespace PSInterpreter

extern "C" void ZM_install_PSExecImpl() { ZM::DeclareProgram("PSExecImpl", {"PS", "PSInterpreter", "PSPlus", "PSPrivate"}); }
// The password switch exists from the start, so that an installation sets
// it before the first job makes the instance; and a start removes the
// private directories of earlier runs that were killed before their jobs
// ended.
extern "C" void ZM_run_PSExecImpl() {
  PSExec::DefinePasswordSwitch();
  HostFiles::RemoveLeftoverDirectories("ps1files.");
}
