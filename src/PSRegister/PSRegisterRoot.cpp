// The job root: the interpreter instance kept between jobs, its font
// initialisation, and the interruption that ends a job from outside.

#include <atomic>
#include <string>

#include "FontInit.h"
#include "ImagerMaskCache.h"
#include "ImagerRaster.h"
#include "ImagerTypeface.h"
#include "PS.h"
#include "PSInterpreter.h"
#include "PSPrivate.h"
#include "PSRegisterPrivate.h"

namespace PSRegister {

namespace PI = PSInterpreter;

namespace {

Root keptRoot = nullptr;  // under lock

// The kept root, taken out of the cache: two jobs never share one.
Root GetRoot() {
  ZM::MonitorGuard g(lock);
  Root r = keptRoot;
  keptRoot = nullptr;
  return r;
}

void SetRoot(Root root) {
  ZM::MonitorGuard g(lock);
  keptRoot = root;
}

std::string StringChars(const PSObject &s) {
  if (PSTypes::TypeOf(s) != PSTypes::stringType || PSTypes::Length(s) == 0) return "";
  return std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), PSTypes::Length(s));
}

BOOL PopTrue(Root root) {
  PSObject b = PI::Pop(root);
  return PSTypes::TypeOf(b) == PSTypes::booleanType && PI::BoolFromObject(b);
}

// The interpreter FontInit runs the programs in.
struct InitInterp {
  Root root;
  void PushFile(ROPE text) {
    PI::Push(root, PI::CvX(PI::FileFromStream(root, 0, IO::RIS(text), PI::TextFromChars("%fontinit"), false)));
  }
  void Exec(const char *text) { ExecText(root, text); }
  BOOL ExecBool(const char *text) {
    Exec(text);
    return PopTrue(root);
  }
  std::string ExecChars(const char *text) { return StringChars(ExecTextPop(root, text)); }
};

// NIL when every program ran; else the failure of the first that failed
// (the rest are not run).
ROPE DoFontInit(Root root, DecomposerInstance instance, List::LIST programs) {
  Note(instance, "DoFontInit", nullptr);
  InitInterp in{root};
  return FontInit::Run(in, programs);
}

// The initialisation a root was made with (FontInit::ForJob's), on the
// root's property list.
REF RootInit(Root root) { return Atom::GetPropFromList(static_cast<Atom::PropList>(root->spare0), A("FontInit")); }

void SetRootInit(Root root, REF init) {
  root->spare0 = Atom::PutPropOnList(static_cast<Atom::PropList>(root->spare0), A("FontInit"), init);
}

// The names the root's name cache holds, counted up to limit + 1.
CARD NameCount(Root root, CARD limit) {
  if (root->nameCache == nullptr) return 0;
  CARD n = 0;
  for (PSTypes::NameCacheEntryRep *b : root->nameCache->buckets)
    for (PSTypes::NameCacheEntryRep *e = b; e != nullptr; e = e->next)
      if (++n > limit) return n;
  return n;
}

constexpr CARD kMaxKeptNames = 65536;

PSObject Interrupted(Root, PSObject) { ZM::Raise(JobInterrupted); }

// The one monitor of an interrupt, so that the painting loops know it
// (made under the lock, read by the job processes).
std::atomic<PSPrivate::MonitorProcsRep *> interrupt{nullptr};

}  // namespace

void InterruptRoot(Root root) {
  if (root == nullptr) return;
  // The executor's attention step runs the monitor at the next object; its
  // error is no PostScript error, so no stopped context keeps the job alive.
  if (interrupt.load(std::memory_order_relaxed) == nullptr) {
    auto *m = ZM::New<PSPrivate::MonitorProcsRep>();
    m->proc = ZM::ProcOf<&Interrupted>();
    interrupt.store(m, std::memory_order_release);
  }
  (void)PI::AddMonitorProcs(root, interrupt.load(std::memory_order_relaxed));
}

void CheckInterrupted(Root root) {
  if (root != nullptr && root->attention.load(std::memory_order_relaxed) &&
      root->monitorProcs == interrupt.load(std::memory_order_acquire))
    ZM::Raise(JobInterrupted);
}

void ExecText(Root root, const char *text) { PI::Execute(root, PS::MakeExecString(root, text), false); }

PSObject ExecTextPop(Root root, const char *text) {
  ExecText(root, text);
  return PI::Pop(root);
}

void ObtainRoot(DecomposerInstance instance) {
  PSJobData job = JobOf(instance);
  Note(instance, "ObtainRoot", nullptr);
  Imager::Context c = job->context;
  INT vmBytes = 16777216, maxHeap = 0;
  if (c != nullptr) {
    REF v = Imager::GetProp(c, A("VMbytes"));
    if (ZM::IsType<INT>(v)) vmBytes = *static_cast<INT *>(v);
    REF m = Imager::GetProp(c, A("MaxHeap"));
    if (ZM::IsType<INT>(m)) maxHeap = *static_cast<INT *>(m);
    REF cancel = Imager::GetProp(c, A("CancelRequest"));
    job->cancel = ZM::IsType<INT>(cancel) ? static_cast<INT *>(cancel) : nullptr;
  }
  const INT heapLimit = maxHeap != 0 ? maxHeap + vmBytes + vmBytes / 2 : 0;
  Root root = job->root != nullptr ? job->root : GetRoot();
  // An instance made before the installation changed its password keeps
  // the old one: the next job gets a new instance.
  if (root != nullptr && root != job->root && !PS::PasswordSettingCurrent(root)) {
    PS::Destroy(root);
    root = nullptr;
    Note(instance, "DestroyRoot", R("the password setting changed"));
  }
  // A kept root made with another initialisation (another -init) is no
  // root for this job.  The programs are the open's: a later pass runs
  // without its properties.
  ValSeq diag = GetAttr(instance->job, A("Diagnostic"));
  const BOOL diagnostic = diag != nullptr && diag->count == 1 && diag->elements[0] != nullptr &&
                          diag->elements[0]->tag == DecomposerRegistry::ValTag::bool_ && diag->elements[0]->bool_;
  if (!job->initTaken) {
    job->initPrograms = FontInit::Programs({"/imagerfonts/zenth/ps/InitRomanFonts.ps",
                                            "/imagerfonts/zenth/ps/InitCompositeFonts.ps",
                                            "/imagerfonts/zenth/ps/InitChineseFonts.ps"},
                                           true);
    job->initTaken = true;
  }
  REF init = FontInit::ForJob(diagnostic, job->initPrograms);
  if (root != nullptr && root != job->root && !FontInit::Same(RootInit(root), init)) {
    PS::Destroy(root);
    root = nullptr;
    Note(instance, "DestroyRoot", R("made with another font initialisation"));
  }
  if (root == nullptr) {
    Note(instance, "RootCreate", nullptr);
    SettingsRep &s = Settings();
    root = PS::Create(47.0f, s.opSize, s.dictSize, s.execSize, s.userDictSize & 0xFFFF, vmBytes, heapLimit);
    // An initialisation that fails ends the job with its error: the job
    // runs nothing.
    if (ROPE failure = diagnostic ? nullptr : DoFontInit(root, instance, job->initPrograms)) {
      PS::Destroy(root);
      {
        ZM::MonitorGuard g(lock);
        job->failure = failure;
        job->initFailed = true;
      }
      ZM::Raise(PS::JobAborted);
    }
    SetRootInit(root, init);
  }
  // The causes of errors are the job's own.
  root->errorCause = root->lastErrorCause = nullptr;
  if (ValSeq name = GetAttr(instance->job, A("DocumentName"));
      name != nullptr && name->count == 1 && name->elements[0] != nullptr &&
      name->elements[0]->tag == DecomposerRegistry::ValTag::text)
    job->documentName = name->elements[0]->text;
  if (heapLimit != 0) PS::SetMaxHeap(root, heapLimit);
  {
    ZM::MonitorGuard g(lock);
    job->jobStart = job->pageStart = JobMsec(job);
    job->root = root;
  }
  job->savedLevel = root->saveLevel;
  job->savedDictCount = root->dictCount;
  job->savedExecCount = root->execCount;
  job->savedOpCount = root->opCount;
  // A new root is still in the phase its start-up left it in.
  job->savedPhase = PSTypes::JobPhase(root);
  job->fontCount = root->fontCount;
  job->media = GetAttr(instance->job, A("Media"));
  DecomposerJob dj = instance->job;
  PS::SetStdIO(root, dj != nullptr ? dj->out : nullptr, dj != nullptr ? dj->err : nullptr);
  job->copiesNames[0] = PI::NameFromChars(root, "NumCopies", 9);
  job->copiesNames[1] = PI::NameFromChars(root, "#copies", 7);
  AmbushRoot(root, job, instance);
}

namespace {
// A cached mask of a font the job made holds the font and all it holds,
// the instance's objects among them, until the cache drops the mask.  The
// page may keep its masks in a cache of its own (the four-colour page's
// "FourColorPrint"): that one is laundered beside the print cache, or a
// process running many jobs keeps every job's fonts.
void KeepNamedFonts(ImagerMaskCache::MaskCache print, Imager::Context page) {
  (void)ImagerMaskCache::KeepNamedFonts(print);
  ImagerDevice::Device d = page != nullptr ? ImagerRaster::GetDevice(page) : nullptr;
  REF own = d != nullptr && d->parm != nullptr ? d->parm->fontCache : nullptr;
  if (own != print && ZM::IsType<ImagerMaskCache::MaskCacheRep>(own))
    (void)ImagerMaskCache::KeepNamedFonts(static_cast<ImagerMaskCache::MaskCache>(own));
}
}  // namespace

ImagerMaskCache::MaskCache CheckFontUsage(DecomposerInstance instance, PSJobData job, BOOL force) {
  ImagerMaskCache::MaskCache cache = ImagerMaskCache::GetNamedCache(A("Print"));
  Root root = job->root;
  if (root != nullptr && root->fontCount - job->fontCount >= 40) force = true;
  if (force && root != nullptr) job->fontCount = root->fontCount;
  if (cache != nullptr && force) {
    Note(instance, "CheckFontUsage", R("pruning user-defined PS fonts"));
    ImagerTypeface::FlushFontCaches();
    KeepNamedFonts(cache, instance->context);
  }
  return cache;
}

void ReleaseRoot(DecomposerInstance instance, BOOL failed) {
  PSJobData job = JobOf(instance);
  if (job == nullptr) {
    Note(instance, "ReleaseRoot", R("private data not set"));
    return;
  }
  // The pass's profile is printed and stopped before the root goes.
  AlterProfile(job, 2);
  AlterProfile(job, 3);
  Root root;
  {
    ZM::MonitorGuard g(lock);
    root = job->root;
    job->root = nullptr;
  }
  if (root == nullptr) {
    Note(instance, "ReleaseRoot", R("root = NIL"));
    return;
  }
  root->gh = nullptr;
  const BOOL initial = !failed && !root->attention.load() && (PSTypes::JobPhase(root) == 0 || PSTypes::JobPhase(root) == job->savedPhase) &&
                       root->saveLevel == job->savedLevel && root->dictCount == job->savedDictCount &&
                       root->execCount == job->savedExecCount && root->opCount == job->savedOpCount &&
                       root->monitorProcs == nullptr;
  const BOOL exitServer =
      root->instance != nullptr &&
      Atom::GetPropFromList(static_cast<Atom::PropList>(root->spare0), A("ExitServer")) != nullptr;
  // A root whose name cache grew past the bound would grow with every job.
  const BOOL crowded = NameCount(root, kMaxKeptNames) > kMaxKeptNames;
  if (initial && job->failure == nullptr && !exitServer && !crowded) {
    SetRoot(root);
    Note(instance, "ReleaseRoot", R("root returned"));
    return;
  }
  PS::Destroy(root);
  Note(instance, "DestroyRoot",
       job->failure != nullptr ? job->failure
       : !initial                ? R("not in initial state")
       : exitServer              ? R("due to exitserver")
                                 : R("too many names"));
}

void DestroyKeptRoot() {
  Root r = GetRoot();
  if (r != nullptr) PS::Destroy(r);
}

}  // namespace PSRegister
