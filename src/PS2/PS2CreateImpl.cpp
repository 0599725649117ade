// Instance creation and destruction (interface PS2): the builder, the common
// initialisation, the start-up files, standard files and streams.

#include <cstring>

#include "Atom.h"
#include "BasicTime.h"
#include "IO.h"
#include "ImagerSys.h"
#include "LangBasics.h"
#include "PS2.h"
#include "PS2Debug.h"
#include "PS2FontPrivate.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Restore.h"
#include "PS2VM.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2 {

using namespace PS2Prelude;

namespace {

using LangBasics::TextOfRope;
constexpr auto Text = &LangBasics::TextFromChars;
ROPE R(const char *s) { return Rope::FromCString(s); }

PS2Object *Slots(CARD n) {
  return static_cast<PS2Object *>(ZM_NewObject(sizeof(PS2Object) * n, ZM::TypeOf<PS2Object>()));
}

// The password settings of the installation: system switches "PS2"
// "startJobPassword", "systemParamsPassword", "statusdictPassword".
struct Passwords {
  INT *startJob, *systemParams, *statusdict;
};
Passwords passwords;
void StartSwitches() {
  Atom::ATOM group = Atom::MakeAtom(R("PS2"));
  passwords.startJob = ZM::New<INT>();
  passwords.systemParams = ZM::New<INT>();
  passwords.statusdict = ZM::New<INT>();
  SystemSwitch::Define(group, Atom::MakeAtom(R("startJobPassword")), passwords.startJob,
                       R("the start-job password of new interpreter instances (an integer); the system-parameter "
                         "password guards it: with only this one set, a job changes it using the default "
                         "system-parameter password"));
  SystemSwitch::Define(group, Atom::MakeAtom(R("systemParamsPassword")), passwords.systemParams,
                       R("the system-parameter password of new interpreter instances (an integer), for setsystemparams "
                         "and setdevparams; it guards the start-job password"));
  SystemSwitch::Define(group, Atom::MakeAtom(R("statusdictPassword")), passwords.statusdict,
                       R("the statusdict password of new interpreter instances (an integer)"));
}
ZM::LazyStart switches{&StartSwitches};

ROPE InitDirectory() {
  REF v = ProcessProps::GetProp(Atom::MakeAtom(R("PostscriptInitDirectory")));
  if (v != nullptr && ZM::IsType<Rope::TEXT>(v)) {
    Rope::REFTEXT t = static_cast<Rope::REFTEXT>(v);
    ROPE dir = Rope::FromRefText(t);
    PS2Debug::NoteEvent(R("Create (initDir)"), dir);
    return dir;
  }
  return R("-compiled:/PostScript/");
}

IO::STREAM OutputStream() {
  REF out = ProcessProps::GetProp(Atom::MakeAtom(R("StdOut")));
  if (out != nullptr && ZM::IsType<IO::StreamRep>(out)) return static_cast<IO::STREAM>(out);
  return IO::ROS();
}

void Put(PS2Root root, PS2Object dict, const char *key, PS2Object value) { PI::DictPutText(root, dict, Text(key), value); }

void LazyRootExec(PS2Root root);

// The common initialisation of an instance whose stacks sizes, dictionaries
// and VM are set: stacks, shared record, operator tables, standard objects,
// dictionary stack, resources, and the start-up files.
void CommonInit(PS2Root root) {
  root->shared = ZM::New<PS2RootSharedRep>();
  root->shared->cacheLimit[0] = root->gh != nullptr ? PS2Graphics::CacheStatus(root->gh).values[6] : 2000;
  root->shared->scaleFontCache = nullptr;
  for (CARD &b : root->packingBits) b = 0;
  for (CARD &f : root->objectFormats) f = 0;
  for (CARD &w : root->vmModes) w = 0xAAAAAAAAu;
  root->flags.store(0x10000000u);
  root->opCount = root->dictCount = root->execCount = root->saveLevel = 0;
  root->execStack = Slots(root->execStackSize + 1);
  root->execAux = ZM::NewUntraced<INT>(root->execStackSize + 1);
  root->dictStack = Slots(root->dictStackSize);
  root->opStack = Slots(root->opStackSize);
  if (root->restoreStack == nullptr) root->restoreStack = PS2Restore::NewRestoreStack();
  root->scratchText = RefText::New(256);
  root->currentFile = PS2Object{};
  root->monitorProcs = nullptr;
  root->attention.store(false);
  root->startClock = static_cast<CARD>(BasicTime::GetClockPulses());
  root->randomState = ZM::NewUntraced<INT>(1);
  *root->randomState = static_cast<INT>(root->startClock);
  root->maskCache = PS2GraphicsMask::Create(10);
  root->password = PI::StringCreate(root, 0);
  root->jobFileLimit = PS2Interpreter::kDefaultJobFileLimit;
  root->jobFilesLimit = PS2Interpreter::kDefaultJobFiles;
  root->startJobPassword = PI::StringCreate(root, 0);
  root->realFormat = PI::StringCreateFromChars(root, "IEEE", 4);
  root->byteOrder = PI::HostLowOrderFirst();
  PI::SetGlobal(root, true);
  PI::RegisterOperator(root, Text("lazyrootexec"), ZM::ProcOf<&LazyRootExec>());
  PI::RunInitializations(root);
  Put(root, root->systemDict, "null", nullObject);
  Put(root, root->systemDict, "true", trueObject);
  Put(root, root->systemDict, "false", falseObject);
  Put(root, root->systemDict, "systemdict", root->systemDict);
  Put(root, root->systemDict, "globaldict", root->globalDict);
  Put(root, root->systemDict, "shareddict", root->globalDict);
  Put(root, root->systemDict, "userdict", root->userDict);
  Put(root, root->systemDict, "errordict", root->errorDict);
  PS2Object version = PI::StringCreate(root, 7);
  std::memset(PI::StringBytes(version), ' ', 7);
  PS2Object filled = PI::StringFromReal(root, version, root->version);
  Put(root, root->systemDict, "version", PI::StringSetAccess(filled, readOnly));
  Put(root, root->systemDict, "languagelevel", PI::ObjectFromInt(2));
  Put(root, root->systemDict, "product", PI::StringSetAccess(PI::StringCreateFromChars(root, "Zenth-PS2", 9), readOnly));
  Put(root, root->systemDict, "revision", PI::ObjectFromInt(0));
  Put(root, root->systemDict, "serialnumber", PI::ObjectFromInt(1));
  PI::Begin(root, root->systemDict);
  PI::Begin(root, root->globalDict);
  PI::Begin(root, root->userDict);
  PI::InitResources(root);
  // The start-up file takes the installation's passwords and its own
  // directory from the operand stack.
  switches.Ensure();
  root->passwordSettings[0] = *passwords.statusdict;
  root->passwordSettings[1] = *passwords.startJob;
  root->passwordSettings[2] = *passwords.systemParams;
  PI::PushInt(root, *passwords.statusdict);
  PI::PushInt(root, *passwords.startJob);
  PI::PushInt(root, *passwords.systemParams);
  PS2Object dir = PI::StringCreateFromText(root, TextOfRope(InitDirectory()));
  PI::Push(root, dir);
  ProtectedExecuteText(root, "(Init.ps2) run", "Create");
  PI::SetGlobal(root, false);
  // What the job phases run and protect, as the start-up files made it.
  root->initDir = TextOfRope(InitDirectory());
  PS2Object sd = PI::DictGetTextNoError(root->userDict, Text("serverdict"));
  if (TypeOf(sd) == dictType && !IsNil(sd)) {
    root->serverDict = sd;
    PS2Object exitserver = PI::DictGetTextNoError(sd, Text("exitserver"));
    if (TypeOf(exitserver) == arrayType && Length(exitserver) > 0) {
      PS2Object settings = PI::ArrayGet(exitserver, 0);
      if (TypeOf(settings) == dictType) root->protectedDict = settings;
    }
  }
}

void Build(PS2Root root, INT opStackSize, INT dictStackSize, INT execStackSize, INT userDictSize, INT globalDictSize,
           REAL version, CARD maxHeap) {
  PS2VM::ReserveHeap();
  IO::STREAM out = OutputStream();
  root->stdIn = PS2Object{};
  root->stdOut = StandardFile(root, 1, out, R("%stdout"));
  root->stdErr = StandardFile(root, 2, out, R("%stderr"));
  root->opStackSize = static_cast<CARD>(opStackSize);
  // The size asked for is also the most the stack grows to: a job made with
  // 500 gets stackoverflow at its 501st operand.
  root->opStackLimit = root->opStackSize;
  root->dictStackSize = static_cast<CARD>(dictStackSize < 65531 ? dictStackSize : 65531);
  root->execStackSize = static_cast<CARD>(execStackSize < 65531 ? execStackSize : 65531);
  root->nameCache = reinterpret_cast<REF>(PS2VM::NEWnameCache(root->vm));
  root->version = version;
  root->maxHeap = maxHeap;
  CARD l = root->saveLevel;
  root->vmModes[l / 16] &= ~(3u << (30 - 2 * (l % 16)));
  root->systemDict = PI::DictCreate(root, 500);
  root->systemResourceDict = PI::DictCreate(root, 50);
  PI::SetGlobal(root, true);
  root->globalDict = PI::DictCreate(root, static_cast<CARD>(globalDictSize));
  PI::SetGlobal(root, false);
  root->localResourceDict = PI::DictCreate(root, 50);
  root->userDict = PI::DictCreate(root, static_cast<CARD>(userDictSize));
  root->errorDict = PI::DictCreate(root, 41);
  CommonInit(root);
}

void CopyEntry(PS2Root root, PS2Object from, PS2Object to, const char *key) {
  PS2Object v = PI::DictGetTextNoError(from, Text(key));
  if (TypeOf(v) != nullType) PI::DictPutText(root, to, Text(key), v);
}

CARD Cap(CARD n) { return n < 1024 ? n : 1024; }

void BuildCompanion(PS2Root root, PS2Root c) {
  c->gh = root->gh;
  c->stdIn = root->stdIn;
  c->stdOut = root->stdOut;
  c->stdErr = root->stdErr;
  c->opStackSize = Cap(root->opStackSize);
  c->opStackLimit = root->opStackLimit;
  c->dictStackSize = Cap(root->dictStackSize);
  c->execStackSize = Cap(root->execStackSize);
  c->nameCache = root->nameCache;
  c->version = root->version;
  c->maxHeap = root->maxHeap;
  for (CARD i = 0; i < 256; i++) c->scanInts[i] = root->scanInts[i];
  CARD l = c->saveLevel;
  c->vmModes[l / 16] &= ~(3u << (30 - 2 * (l % 16)));
  c->systemDict = PI::DictCreate(c, 500);
  c->systemResourceDict = PI::DictCreate(c, 50);
  PI::SetGlobal(c, true);
  c->globalDict = PI::DictCreate(c, PI::DictMaxLength(root->globalDict));
  PI::SetGlobal(c, false);
  c->localResourceDict = PI::DictCreate(c, 50);
  c->userDict = PI::DictCreate(c, PI::DictMaxLength(root->userDict));
  c->errorDict = PI::DictCreate(c, PI::DictMaxLength(root->errorDict));
  Put(c, c->systemDict, "normal$systemdict", root->systemDict);
  Put(c, c->systemDict, "normal$userdict", root->userDict);
  CopyEntry(c, root->systemDict, c->systemDict, "FilterDict");
  CommonInit(c);
  for (const char *key : {"StandardEncoding", "findfont", "defineencoding", "findencoding"})
    CopyEntry(c, root->systemDict, c->systemDict, key);
  PS2Object encodings = PI::DictGetTextNoError(c->userDict, Text("EncodingDirectory"));
  if (TypeOf(encodings) == dictType && !IsNil(encodings)) CopyEntry(c, root->systemDict, encodings, "StandardEncoding");
}

void LazyRootExec(PS2Root root) {
  PS2Object proc = PI::PopObjectHard(root);
  PS2Object any = PI::PopObjectHard(root);
  if (root->saveLevel != 0) PI::AccessCheck();
  WithSimilarRoot(root, [&](PS2Root c) {
    PI::Push(c, any);
    PI::Execute(c, proc, false);
    PI::Push(root, PI::Pop(c));
  });
}

}  // namespace

void WithSimilarRoot(PS2Root root, Rope::ProcRef<void(PS2Root companion)> proc) {
  PS2Root c = root->shared->similarRoot;
  if (c == nullptr && TypeOf(PI::DictGetTextNoError(root->systemDict, Text("normal$systemdict"))) == dictType) {
    proc(root);
    return;
  }
  if (c == nullptr) {
    c = ZM::New<PS2RootRep>();
    for (CARD &w : c->vmModes) w = 0xAAAAAAAAu;
    SetMaxHeap(c, root->maxHeap);
    bool built = false;
    ZM::Cleanup drop([&] {
      if (!built) PS2VM::VMdestroy(c->vm);
    });
    ImagerSysExtras::DoInWDir([&] { BuildCompanion(root, c); }, InitDirectory());
    built = true;
    c->confined = root->confined;
    root->shared->similarRoot = c;
  }
  proc(c);
}

PS2Object StandardFile(PS2Root root, INT kind, IO::STREAM stream, ROPE name) {
  if (kind < 0 || kind > 2) ZM::Raise(PS2Types::InternalFailure);
  PS2Object f = PI::FileFromStream(root, kind != 0, stream, TextOfRope(name), true);
  return PI::FileSetAccess(f, kind == 0 ? readOnly : unlimited);
}

PS2Root Create(REAL version, INT opStackSize, INT dictStackSize, INT execStackSize, INT userDictSize,
               INT globalDictSize, INT allocLimit, CARD maxHeap) {
  PS2Root root = ZM::New<PS2RootRep>();
  for (CARD &w : root->vmModes) w = 0xAAAAAAAAu;
  ROPE dir = InitDirectory();
  SetMaxHeap(root, maxHeap);
  root->gh = nullptr;
  bool built = false;
  ZM::Cleanup drop([&] {
    if (!built) PS2VM::VMdestroy(root->vm);
  });
  ImagerSysExtras::DoInWDir(
      [&] { Build(root, opStackSize, dictStackSize, execStackSize, userDictSize, globalDictSize, version, maxHeap); },
      dir);
  built = true;
  // Documents run here: the names they give are confined in every phase.
  root->confined = true;
  PS2Object filters = PI::DictCreate(root, 20);
  PI::DictSetAccess(root, filters, readOnly);
  PI::Register(root, Text("FilterDict"), filters);
  PS2Plus::PostInitVisit(root);
  PS2Plus::EventVisit(root, Atom::MakeAtom(R("Create")));
  if (allocLimit > 0) PS2VM::SetAllocLimit(root->vm, static_cast<CARD>(allocLimit));
  return root;
}

void Destroy(PS2Root root) {
  if (root == nullptr) return;
  PS2VM::VMdestroy(root->vm);
  if (root->shared != nullptr && root->shared->similarRoot != nullptr) {
    Destroy(root->shared->similarRoot);
    root->shared->similarRoot = nullptr;
  }
  PS2Plus::EventVisit(root, Atom::MakeAtom(R("Destroy")));
  for (PS2Object *d : {&root->systemDict, &root->globalDict, &root->userDict, &root->errorDict, &root->currentDict,
                       &root->categoryDict, &root->systemResourceDict, &root->localResourceDict})
    *d = PS2Object{};
  if (root->restoreStack != nullptr) PS2Restore::ClearRestoreStack(static_cast<PS2Restore::RestoreStack>(root->restoreStack));
  root->restoreStack = nullptr;
  root->vm = nullptr;
  root->shared = nullptr;
  root->opStack = root->dictStack = root->execStack = nullptr;
  root->opCount = root->dictCount = root->execCount = root->saveLevel = 0;
  root->stdIn = root->stdOut = root->stdErr = root->currentFile = PS2Object{};
  root->gh = nullptr;
  PS2Debug::NoteEvent(R("Destroy"), nullptr);
}

void SetStdIO(PS2Root root, IO::STREAM out, IO::STREAM err) {
  if (root == nullptr) return;
  if (!PS2Types::IsNil(root->stdErr) && root->stdErr.ref != root->stdOut.ref) root->stdErr = PS2Object{};
  root->stdOut = PS2Object{};
  if (out != nullptr) root->stdOut = StandardFile(root, 1, out, LangBasics::StreamNameOr(out, "%stdout"));
  root->stdErr = err != nullptr ? StandardFile(root, 2, err, LangBasics::StreamNameOr(err, "%stderr")) : root->stdOut;
  PS2Root companion = root->shared != nullptr ? root->shared->similarRoot : nullptr;
  if (companion != nullptr) {
    companion->stdOut = root->stdOut;
    companion->stdErr = root->stdErr;
  }
}

void SetMaxHeap(PS2Root root, CARD maxHeap) {
  if (root == nullptr) return;
  CARD previous = root->vm != nullptr ? PS2VM::VMused(root->vm).maximum : 0;
  CARD heap = static_cast<CARD>(SafeStorage::HeapSize());
  if (maxHeap != 0 && maxHeap < heap) maxHeap = heap + 4194304u;
  root->vm = PS2VM::VMcreate(previous, maxHeap);
}

CARD DefinedFontCount(PS2Root root) { return root != nullptr ? PS2FontPrivate::DefinedFontCount(root) : 0; }

BOOL PasswordSettingsCurrent(PS2Root root) {
  switches.Ensure();
  return root != nullptr && root->passwordSettings[0] == *passwords.statusdict &&
         root->passwordSettings[1] == *passwords.startJob && root->passwordSettings[2] == *passwords.systemParams;
}

}  // namespace PS2

extern "C" void ZM_install_PS2CreateImpl() { ZM::DeclareProgram("PS2CreateImpl", {"PS2"}); }
// The password switches exist from the start, so that an installation sets
// them before the first job makes the instance.
extern "C" void ZM_run_PS2CreateImpl() { PS2::switches.Ensure(); }
