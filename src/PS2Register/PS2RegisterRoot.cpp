// The job root: the interpreter instance kept between jobs, its font
// initialisation, the module's operators in it, the font-cache pruning, and
// the intercepts in the graphics class of the job's page.

#include <cmath>
#include <string>

#include "FontInit.h"
#include "ImagerMaskCache.h"
#include "ImagerTypeface.h"
#include "PS2.h"
#include "PS2GraphicsPageDeviceOps.h"
#include "PS2GraphicsState.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2RegisterPrivate.h"
#include "Prop.h"
#include "SafeStorage.h"

namespace PS2Register {

namespace PI = PS2Interpreter;

namespace {

// A one-place store for the interpreter instance between jobs. ObtainRoot takes the root out, or
// creates one and runs the font initialisation programs in it, then stamps its stack depths and
// phase into the job state. ReleaseRoot compares the root with those stamps and either puts it
// back or destroys it. In between, the operators in statusdict find the job through their client
// data, and the graphics intercepts find it through the property list of the graphics handle.
PS2Root keptRoot = nullptr;  // under lock

// Empties the place in the same locked step that reads it, so two jobs can't get the same root.
// The caller owns the result, which is NIL when no root was kept.
PS2Root GetRoot() {
  ZM::MonitorGuard g(lock);
  PS2Root r = keptRoot;
  keptRoot = nullptr;
  return r;
}

// Ownership passes to the store: another job may take the root as soon as the lock is released, so
// the caller must have finished with it.
void SetRoot(PS2Root root) {
  ZM::MonitorGuard g(lock);
  keptRoot = root;
}

std::string Chars(ROPE r) {
  std::string s;
  const INT n = Rope::Length(r);
  s.reserve(size_t(n));
  for (INT i = 0; i < n; i++) s += char(Rope::Fetch(r, i));
  return s;
}

// The string is made executable because a literal one would only be pushed on the operand stack,
// not run as a program.
PS2Object ExecString(PS2Root root, const std::string &text) {
  return PI::CvX(PI::StringCreateFromChars(root, text.data(), CARD(text.size())));
}

// Copies by length, since a PostScript string may hold zero bytes and has no terminator. An object
// that is not a string gives the same "" as an empty one.
std::string StringChars(const PS2Object &s) {
  if (PS2Types::TypeOf(s) != PS2Types::stringType || PS2Types::Length(s) == 0) return "";
  return std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), PS2Types::Length(s));
}

// Takes one object off the stack whatever its type; anything but a boolean counts as false and
// raises no type error here.
BOOL PopTrue(PS2Root root) {
  PS2Object b = PI::Pop(root);
  return PS2Types::TypeOf(b) == PS2Types::booleanType && PS2Types::BoolValue(b);
}

// The interpreter FontInit runs the programs in.
struct InitInterp {
  PS2Root root;
  // Only pushes the executable file; running it is left to a later Exec.
  void PushFile(ROPE text) {
    PI::Push(root, PI::CvX(PI::FileFromStream(root, false, IO::RIS(text), Rope::ToRefText(R("%fontinit")), false)));
  }
  void Exec(const char *text) { PI::Execute(root, ExecString(root, text), false); }
  BOOL ExecBool(const char *text) {
    Exec(text);
    return PopTrue(root);
  }
  std::string ExecChars(const char *text) {
    Exec(text);
    return StringChars(PI::Pop(root));
  }
};

// NIL when every program ran; else the failure of the first that failed
// (the rest are not run).
ROPE DoFontInit(PS2Root root, DecomposerInstance instance, List::LIST programs) {
  Note(instance, "DoFontInit", nullptr);
  InitInterp in{root};
  ROPE failure = FontInit::Run(in, programs);
  Note(instance, "DoneFontInit", nullptr);
  return failure;
}

// The initialisation a root was made with (FontInit::ForJob's), on the
// root's property list.
REF RootInit(PS2Root root) {
  return root->shared != nullptr ? Atom::GetPropFromList(static_cast<Atom::PropList>(root->shared->props), A("FontInit"))
                                 : nullptr;
}

// The record sits on the root's own property list, so it stays with a kept root and lets the next
// ObtainRoot compare it with what its job needs.
void SetRootInit(PS2Root root, REF init) {
  if (root->shared != nullptr)
    root->shared->props = Atom::PutPropOnList(static_cast<Atom::PropList>(root->shared->props), A("FontInit"), init);
}

// ---- the module's operators ----

JobState ClientState(REF data) {
  if (!ZM::IsType<JobStateRep>(data)) PI::Undefined();
  return static_cast<JobState>(data);
}

// The mark makes ReleaseRoot destroy the root, because what a job does after exitserver outlives
// its save level and would reach later jobs. The object returned is the wrapped operator that
// AmbushRoot saved in data.
PS2Object AmbushExitServer(PS2Root root, REF data) {
  if (root->shared != nullptr)
    root->shared->props = Atom::PutPropOnList(static_cast<Atom::PropList>(root->shared->props), A("ExitServer"), A("ExitServer"));
  return *static_cast<PS2Object *>(data);
}

PS2Object OperGC(PS2Root root, REF) {
  PS2Object o = PI::Pop(root);
  INT n = 0;
  if (PS2Types::TypeOf(o) != PS2Types::integerType) PI::TypeCheck();
  n = PS2Types::IntValue(o);
  if (n < 0) {
    PI::PushInt(root, 0);
    return PS2Object{};
  }
  // The operand packs two requests in decimal: the last two digits choose the value, the two
  // before them ask for a collection when they are 01. So 104 collects and then pushes the heap
  // size (4), while 10 pushes the mask cache size without collecting.
  if ((n / 100) % 100 == 1) SafeStorage::ReclaimCollectibleObjects();
  INT value = 0;
  ImagerMaskCache::MaskCache cache = ImagerMaskCache::GetNamedCache(A("Print"));
  switch (n % 100) {
    // Capped so that a large heap does not turn negative in the INT pushed.
    case 4: value = INT(SafeStorage::HeapSize() > 0x7FFFFFFF ? 0x7FFFFFFF : SafeStorage::HeapSize()); break;
    case 10: value = cache != nullptr ? ImagerMaskCache::Size(cache) : 0; break;
    case 11: value = cache != nullptr ? INT(ImagerMaskCache::GetParameters(cache)->sizeLimit) : 0; break;
    default: value = 0; break;
  }
  PI::PushInt(root, value);
  return PS2Object{};
}

PS2Object PrintAny(PS2Root root, REF) {
  PS2Object o = PI::Pop(root);
  PS2Types::FileRep *f = PI::FileRecord(root->stdOut);
  // With no open standard output the object is still popped, but nothing is written.
  if (f != nullptr && f->stream != nullptr) PS2Plus::PutObj(f->stream, o, 0x2000020u);
  return PS2Object{};
}

PS2Object PageCount(PS2Root root, REF data) {
  PI::PushInt(root, ClientState(data)->pagesEjected);
  return PS2Object{};
}

// statusdict's currentpagedevice: the page device with the size of the
// medium the page is placed on.
PS2Object AmbushCurrentPageDevice(PS2Root root, REF data) {
  JobState state = ClientState(data);
  PageDeviceData pd = state->gh != nullptr ? PS2Graphics::CurrentPageDevice(state->gh) : nullptr;
  if (pd == nullptr) PI::Undefined();
  PS2Object d = PS2GraphicsPageDeviceOps::MakeDict(root, pd);
  // The medium is held in millimetres and a point is 25.4/72 mm, so 210 by 297 becomes 595 by 842
  // after rounding. Unless both sides are positive, the dictionary goes out as MakeDict built it.
  if (state->mediumWidth > 0.0f && state->mediumHeight > 0.0f) {
    PS2Object size = PI::ArrayCreate(root, 2);
    PI::ArrayPutHard(root, size, 0, PI::ObjectFromInt(INT(std::lround(state->mediumWidth / (25.4f / 72.0f)))));
    PI::ArrayPutHard(root, size, 1, PI::ObjectFromInt(INT(std::lround(state->mediumHeight / (25.4f / 72.0f)))));
    PI::DictPutText(root, d, Rope::ToRefText(R("PageSize")), size);
  }
  PI::Push(root, PI::DictSetAccess(root, d, PS2Types::readOnly));
  return PS2Object{};
}

void StoreOperPlus(PS2Root root, PS2Object dict, const char *name, PS2Types::OperPlusProc proc, REF data) {
  PI::DictPut(root, dict, PI::NameFromChars(root, name, CARD(std::strlen(name))),
              PI::MakeOperPlus(Rope::ToRefText(R(name)), proc, data));
}

void AmbushRoot(PS2Root root, JobState state, DecomposerInstance) {
  PS2Object sd = root->serverDict;
  if (PS2Types::TypeOf(sd) == PS2Types::dictType) {
    PS2Object es = PI::DictGetTextNoError(sd, Rope::ToRefText(R("exitserver")));
    if (PS2Types::TypeOf(es) == PS2Types::arrayType && PS2Types::Length(es) > 1) {
      // The first operator of the procedure is wrapped: it marks the root,
      // then runs as before.
      for (CARD i = 0; i < PS2Types::Length(es); i++) {
        PS2Object e = PI::ArrayGet(es, i);
        CARD t = PS2Types::TypeOf(e);
        // A procedure holds operator objects where its names have been bound; plain names and
        // literals are passed over. If no operator is found, exitserver stays as it is.
        if (t != PS2Types::operatorType && t != PS2Types::operPlusType) continue;
        // The copy lives on the heap because the new operator keeps using it as client data long
        // after this loop has ended.
        auto *saved = ZM::New<PS2Object>(e);
        PI::ArrayPutHard(root, es, i, PI::MakeOperPlus(Rope::ToRefText(R("begin!?")), ZM::ProcOf<&AmbushExitServer>(), saved));
        break;
      }
    }
  }
  PS2Object status = PI::DictGetTextNoError(root->systemDict, Rope::ToRefText(R("statusdict")));
  if (PS2Types::TypeOf(status) == PS2Types::dictType) {
    // These are stored again for each job, as their client data is the job's state. A kept root
    // would otherwise go on answering from the state of the job before.
    StoreOperPlus(root, status, "currentpagedevice", ZM::ProcOf<&AmbushCurrentPageDevice>(), state);
    StoreOperPlus(root, status, "profileOp", ZM::ProcOf<&AmbushProfileOper>(), state);
    StoreOperPlus(root, status, "operGC", ZM::ProcOf<&OperGC>(), state);
    StoreOperPlus(root, status, "printany", ZM::ProcOf<&PrintAny>(), state);
    StoreOperPlus(root, status, "pagecount", ZM::ProcOf<&PageCount>(), state);
  }
}

// ObtainRoot and ReleaseRoot call this straight after destroying a root. The mask cache is flushed
// whenever it exists, the font and typeface caches only when the flushCode switch is set.
void FlushCaches() {
  if (Switches().flushCode != 0) {
    ImagerTypeface::FlushFontCaches();
    ImagerTypeface::FlushTypefaceCaches();
  }
  if (ImagerMaskCache::MaskCache c = ImagerMaskCache::GetNamedCache(A("Print"))) ImagerMaskCache::Flush(c);
}

// ---- the graphics class intercepts ----

JobState HandleState(GraphicsHandle h) {
  // A class procedure receives only the graphics handle, so the job state is looked up on the
  // handle's properties, where InterceptGClass put it.
  REF s = Atom::GetPropFromList(static_cast<Atom::PropList>(h->props), Atoms().ps2Private);
  if (!ZM::IsType<JobStateRep>(s)) PI::Undefined();
  return static_cast<JobState>(s);
}

Transformation InterceptDefaultMatrix(PS2Graphics::GraphicsHandleRep *h) {
  JobState state = HandleState(h);
  // A copy is handed out, so a caller that alters its matrix leaves the job's default
  // transformation intact.
  return ImagerTransformation::Copy(state->defaultTransformation);
}

void InterceptSetShowPageCount(PS2Graphics::GraphicsHandleRep *h, INT count) {
  JobState state = HandleState(h);
  // On the EPS page the count is neither stored nor tracked.
  if (state->eps) return;
  h->state->showPageCount = count;
  TrackContext(state->instance, state, A("SetShowPageCount"));
}

void InterceptInitPage(PS2Graphics::GraphicsHandleRep *h) {
  JobState state = HandleState(h);
  // The context is tracked before the original procedure initialises the page. That procedure is
  // reached through originalClass, since h->klass now leads back to this one.
  TrackContext(state->instance, state, A("InitPage"));
  state->originalClass->InitPage(h);
  PS2GraphicsState::Changed(h->state, 0xFF800000u);
}

}  // namespace

void ExecText(PS2Root root, const char *text) { PI::Execute(root, ExecString(root, text), false); }

PS2Object ExecTextPop(PS2Root root, ROPE text) {
  PI::Execute(root, ExecString(root, Chars(text)), false);
  return PI::Pop(root);
}

void InterceptGClass(JobState state) {
  GraphicsHandle h = state->gh;
  // The test makes a second call harmless. Without it originalClass would become the intercepting
  // class, and InterceptInitPage would call itself without end.
  if (h == nullptr || h->klass->DefaultMatrix == &InterceptDefaultMatrix) return;
  state->originalClass = h->klass;
  // The class record is copied rather than changed in place, so other handles that share it keep
  // their own behaviour.
  PS2Graphics::GClass k = ZM::New<PS2Graphics::GClassRep>();
  *k = *h->klass;
  k->DefaultMatrix = &InterceptDefaultMatrix;
  k->SetShowPageCount = &InterceptSetShowPageCount;
  k->InitPage = &InterceptInitPage;
  // The state goes on the property list before the class is switched, because the intercepts raise
  // an error when they don't find it there.
  h->props = Atom::PutPropOnList(static_cast<Atom::PropList>(h->props), Atoms().ps2Private, state);
  h->klass = k;
  Note(state->instance, "PS2", R("InterceptGClass new"));
}

void ObtainRoot(DecomposerInstance instance) {
  JobState state = StateOf(instance);
  Note(instance, "ObtainRoot", nullptr);
  Imager::Context c = state->context;
  INT vmBytes = 16777216;
  CARD maxHeap = 0;
  if (c != nullptr) {
    REF v = Imager::GetProp(c, A("VMbytes"));
    if (ZM::IsType<INT>(v)) vmBytes = *static_cast<INT *>(v);
    REF m = Imager::GetProp(c, A("MaxHeap"));
    if (ZM::IsType<INT>(m)) maxHeap = CARD(*static_cast<INT *>(m));
    REF cancel = Imager::GetProp(c, A("CancelRequest"));
    // The pointer is kept, not the value, so a request made while the job runs can still be seen.
    state->cancelRequest = ZM::IsType<BOOL>(cancel) ? static_cast<BOOL *>(cancel) : nullptr;
  }
  // A given limit is widened by one and a half times the VM size: 1000000 with the default
  // 16777216 becomes 26165824. Zero stays zero and means that no limit is set further down.
  if (maxHeap != 0) maxHeap = maxHeap + CARD(vmBytes) + CARD(vmBytes) / 2u;
  // A root the job already holds is used again. The two checks below may discard only a root that
  // came from the store.
  PS2Root root = state->root != nullptr ? state->root : GetRoot();
  // An instance made before the installation changed its passwords keeps
  // the old ones: the next job gets a new instance.
  if (root != nullptr && root != state->root && !PS2::PasswordSettingsCurrent(root)) {
    PS2::Destroy(root);
    FlushCaches();
    root = nullptr;
    Note(instance, "DestroyRoot", R("the password settings changed"));
  }
  // A kept root made with another initialisation (another -init) is no
  // root for this job.
  ValSeq diag = GetAttr(instance->job, A("Diagnostic"));
  // Only a single boolean value of true counts; a missing, empty or longer attribute leaves the
  // job non-diagnostic.
  const BOOL diagnostic = diag != nullptr && diag->count == 1 && diag->elements[0] != nullptr &&
                          diag->elements[0]->tag == DecomposerRegistry::ValTag::bool_ && diag->elements[0]->bool_;
  // The programs are the open's: a later pass runs without its properties.
  if (!state->initTaken) {
    state->initPrograms = FontInit::Programs({"/imagerfonts/zenth/ps/InitRomanFonts.ps",
                                              "/imagerfonts/zenth/ps/InitCompositeFonts.ps"},
                                             false);
    state->initTaken = true;
  }
  REF init = FontInit::ForJob(diagnostic, state->initPrograms);
  if (root != nullptr && root != state->root && !FontInit::Same(RootInit(root), init)) {
    PS2::Destroy(root);
    FlushCaches();
    root = nullptr;
    Note(instance, "DestroyRoot", R("made with another font initialisation"));
  }
  if (root == nullptr) {
    Note(instance, "RootCreate", nullptr);
    SwitchesRep &sw = Switches();
    INT userSize = sw.defaultUSize > 65536 ? 65536 : sw.defaultUSize;
    root = PS2::Create(2015.0f, sw.defaultOSize, sw.defaultDSize, sw.defaultESize, userSize, 100, vmBytes, maxHeap);
    // An initialisation that fails ends the job with its error: the job
    // runs nothing.
    if (ROPE failure = diagnostic ? nullptr : DoFontInit(root, instance, state->initPrograms)) {
      PS2::Destroy(root);
      FlushCaches();
      {
        // The error is stored before the raise, so that it is there for whoever handles
        // JobAborted. As state->root is still NIL, a later ReleaseRoot finds nothing to destroy a
        // second time.
        ZM::MonitorGuard g(lock);
        state->initFailure = failure;
      }
      ZM::Raise(PS2::JobAborted);
    }
    // Reached only when the programs succeeded or were skipped, so a root whose initialisation
    // failed never carries the record.
    SetRootInit(root, init);
  }
  // The causes of errors are the job's own.
  root->errorCause = root->lastErrorCause = nullptr;
  DecomposerJob job = instance->job;
  if (job != nullptr && job->procs != nullptr && job->procs->getAttr) {
    auto one = [&](const char *key) -> Val {
      ValSeq s = GetAttr(job, A(key));
      return s != nullptr && s->count >= 1 ? s->elements[0] : nullptr;
    };
    if (Val v = one("DocumentName"); v != nullptr && v->tag == DecomposerRegistry::ValTag::text) state->documentName = v->text;
    if (ValSeq s = GetAttr(job, A("Plex")); s != nullptr) {
      // An attribute that is present but unusable gives 1: a card of 2 sets 2, a card of 7 sets 1.
      // Without the attribute plex keeps its value.
      state->plex = 1;
      Val v = s->count >= 1 ? s->elements[0] : nullptr;
      if (v != nullptr && v->tag == DecomposerRegistry::ValTag::card && v->card >= 1 && v->card <= 3) state->plex = INT(v->card);
    }
    if (Val v = one("PlexChangesDynamic"); v != nullptr && v->tag == DecomposerRegistry::ValTag::bool_) {
      if (v->bool_) state->pageFlags |= kPlexDynamic;
      else state->pageFlags &= ~kPlexDynamic;
    }
    state->media = GetAttr(job, A("Media"));
    if (Val v = one("AutoTabShift"); v != nullptr && v->tag == DecomposerRegistry::ValTag::bool_) {
      if (v->bool_) state->pageFlags |= kAutoTabShift;
      else state->pageFlags &= ~kAutoTabShift;
    }
    auto text = [&](const char *key) -> ROPE {
      Val v = one(key);
      return v != nullptr && v->tag == DecomposerRegistry::ValTag::text ? v->text : nullptr;
    };
    state->undefCMYK = text("UndefCMYK");
    state->undefGray = text("UndefGray");
    state->undefRGB = text("UndefRGB");
  }
  if (maxHeap != 0) PS2::SetMaxHeap(root, maxHeap);
  MarkTime(state->pageStart);
  state->pageStarted = true;
  state->root = root;
  // The stamps are taken after the font initialisation, so whatever that left on the stacks
  // belongs to the state ReleaseRoot expects to find again.
  state->stamps[0] = root->saveLevel;
  state->stamps[1] = root->dictCount;
  state->stamps[2] = root->execCount;
  state->stamps[3] = root->opCount;
  state->phaseStamp = root->flags.load(std::memory_order_relaxed) & PS2Types::kPhaseMask;
  // CheckFontUsage counts the fonts defined from here on, leaving out those of the initialisation.
  state->fontMark = INT(PS2::DefinedFontCount(root));
  if (Switches().plexSim) state->pageFlags |= kPlexSim;
  else state->pageFlags &= ~kPlexSim;
  state->pageDevice = nullptr;
  PS2::SetStdIO(root, job != nullptr ? job->out : nullptr, job != nullptr ? job->err : nullptr);
  // The numbers are the lengths of the names and must change with them.
  state->copiesNames[0] = PI::NameFromChars(root, "NumCopies", 9);
  state->copiesNames[1] = PI::NameFromChars(root, "#copies", 7);
  AmbushRoot(root, state, instance);
}

void ReleaseRoot(DecomposerInstance instance, BOOL failed) {
  JobState state = StateOf(instance);
  if (state == nullptr) {
    Note(instance, "ReleaseRoot", R("private data not set"));
    return;
  }
  PS2Root root = state->root;
  // An ordinary failure while resetting the graphics is swallowed so that the root is still dealt
  // with below; an unwind already under way is let through.
  if (state->gh != nullptr) {
    (void)ZM::Catch([&] { PS2Graphics::InitGraphics(state->gh); },
                    [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(1); });
  }
  state->root = nullptr;
  state->pageDevice = nullptr;
  // The notify procedure is removed, and the graphics link cleared below, so that a kept root no
  // longer refers to the finished job.
  if (root != nullptr) (void)PS2GraphicsPageDeviceOps::SetPageDeviceNotifyProc(root, {});
  if (root == nullptr) {
    Note(instance, "ReleaseRoot", R("root = NIL"));
    return;
  }
  root->gh = nullptr;
  const CARD flags = root->flags.load(std::memory_order_relaxed);
  // The root counts as unchanged only if nothing failed or timed out, the phase is clear or as
  // stamped, and all four depths match. One operand left on the stack is enough to have it
  // destroyed.
  const BOOL initial = !failed &&
                       (flags & PS2Types::kTimeoutFlag) == 0 && ((flags & PS2Types::kPhaseMask) == 0 || (flags & PS2Types::kPhaseMask) == state->phaseStamp) &&
                       root->saveLevel == state->stamps[0] && root->dictCount == state->stamps[1] &&
                       root->execCount == state->stamps[2] && root->opCount == state->stamps[3];
  const BOOL exitServer =
      root->shared != nullptr && Atom::GetPropFromList(static_cast<Atom::PropList>(root->shared->props), A("ExitServer")) != nullptr;
  if (initial && state->abortReason == nullptr && !exitServer) {
    SetRoot(root);
    Note(instance, "ReleaseRoot", R("root returned"));
    return;
  }
  PS2::Destroy(root);
  FlushCaches();
  // The first reason that holds is logged: the abort, then the changed state, and exitserver only
  // when neither applies.
  Note(instance, "DestroyRoot",
       state->abortReason != nullptr ? state->abortReason : !initial ? R("not in initial state") : R("due to exitserver"));
}

void CheckFontUsage(DecomposerInstance instance, JobState state, BOOL force) {
  const INT trigger = Switches().userFontsTrigger;
  INT delta = 0;
  if (state->root != nullptr) {
    const INT count = INT(PS2::DefinedFontCount(state->root));
    delta = count - state->fontMark;
    // With a trigger of 20 and a mark of 35, a count of 57 gives 22: the prune is forced and the
    // mark moves to 57. A later count of 60 gives only 3.
    if (delta >= trigger) {
      force = true;
      state->fontMark = count;
    }
  }
  ImagerMaskCache::MaskCache cache = ImagerMaskCache::GetNamedCache(A("Print"));
  ROPE m = nullptr;
  // A trigger of zero or less turns pruning off, even when the caller passes force.
  if (cache != nullptr && force && trigger > 0) {
    // The job's own fonts go with their masks; a mask of a named font is
    // kept under the shared font of its typeface, which holds nothing of
    // the job.
    ImagerTypeface::FlushFontCaches();
    const ImagerMaskCache::Laundered n = ImagerMaskCache::KeepNamedFonts(cache);
    m = IO::PutFR(R("font prune (delta: %g, kept: %g, lost: %g)"), IO::int_(delta), IO::int_(n.kept), IO::int_(n.lost));
  } else {
    m = IO::PutFR(R("no prune (delta: %g)"), IO::int_(delta));
  }
  if (cache != nullptr) {
    m = Rope::Concat(m, IO::PutFR(R(", size: %g"), IO::int_(ImagerMaskCache::Size(cache))));
    m = Rope::Concat(m, IO::PutFR(R(", limit: %g"), IO::int_(INT(ImagerMaskCache::GetParameters(cache)->sizeLimit))));
  }
  m = Rope::Concat(m, IO::PutFR(R(", heap: %gM"), IO::int_(INT(SafeStorage::HeapSize() >> 20))));
  Note(instance, "CheckFontUsage", m);
}

// Reaches only a root waiting in the store; one in use by a job has been taken out and is not
// touched. The destruction itself runs after the lock is released.
void DestroyKeptRoot() {
  PS2Root r = GetRoot();
  if (r != nullptr) PS2::Destroy(r);
}

}  // namespace PS2Register
