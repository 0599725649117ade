// libFuzzer target of whole level 1 documents: the input after its first
// byte runs as one job (PS.DoStream) of an instance over the compiled-in
// start-up files on a raster page, as the print command runs a document; the
// first byte chooses the page (one-bit at 72 or 150 dpi, contone gray at 72).
// Each job has a budget of 2 x 10^5 executed objects, a shown page counting
// as 10^4 of them: past it the attention check raises timeout (once), and a
// job that goes on regardless is cut off at twice the budget (a fresh
// instance follows), or once it has charged 64 MB of VM.  The job's own endings (JobAborted,
// Failure, VMerror, Imager errors) end an input quietly; any other error, a
// crash or a hang is a finding.  file and run are withheld.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh ps1page SECONDS).
#include <cstddef>
#include <cstdint>

#include "Atom.h"
#include "FuzzPage.h"
#include "FuzzWorld.h"
#include "IO.h"
#include "ImagerDevice.h"
#include "ImagerError.h"
#include "ImagerMaskCache.h"
#include "ImagerRaster.h"
#include "ImagerTransformation.h"
#include "ImagingContextConvert.h"
#include "PS.h"
#include "PSGraphics.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "PSVM.h"
#include "SafeStorage.h"

namespace {

using namespace PSPrelude;

constexpr long kBudget = 200000;
// A page shown costs as many objects as a twentieth of the budget: a job
// that shows page after page for few objects (an error handler that fills
// and shows a page, run for each error of a loop) ends after some 40 pages,
// not 10^4 of them.
constexpr long kPageCost = kBudget / 20;
// The VM a job may charge (its instance has no allocation limit): past it
// the job is cut off as past the budget.  Without it the strings and arrays
// of 2 x 10^5 objects grow the heap by gigabytes over a run.
constexpr int64_t kChargeBudget = 64 << 20;
int64_t usedAtStart = 0;
Root root = nullptr;
long executed = 0;
bool timedOut = false;  // the job was told once that its time is up
long inputs = 0;
bool gray = false;
REAL dpi = 72.0f;

inline ZM::Error OverBudget{"PSPageFuzz.OverBudget"};

PSObject Count(Root r, PSObject obj) {
  executed++;
  if (static_cast<int64_t>(r->vm->used) - usedAtStart > kChargeBudget) ZM::Raise(OverBudget);
  if (executed >= kBudget && !timedOut) {
    timedOut = true;
    r->flags.fetch_or(kTimeoutFlag, std::memory_order_relaxed);
  }
  if (executed > 2 * kBudget) ZM::Raise(OverBudget);
  return obj;
}

void NewRoot() {
  root = PS::Create();
  PI::Register(root, PI::TextFromChars("file"), nullObject);
  PI::Register(root, PI::TextFromChars("run"), nullObject);
  auto *m = ZM::New<PSPrivate::MonitorProcsRep>();
  m->proc = ZM::ProcOf<&Count>();
  PI::AddMonitorProcs(root, m);
}

void Eject(BOOL, REF) { executed += kPageCost; }

// The page's mask cache is the process's, named: a mask of a font the
// document made refers to the font, and through it to the instance and all
// it holds, until the cache drops it (maybe thousands of inputs later).
// After each job the cache keeps only the masks of named fonts, as the job
// handler leaves it when a job closes.
ImagerMaskCache::MaskCache pageCache = nullptr;

void RunJob(IO::STREAM s) {
  Imager::Context c = FuzzPage::New(gray ? 1 : 0, dpi);
  pageCache = static_cast<ImagerMaskCache::MaskCache>(ImagerRaster::GetDevice(c)->parm->fontCache);
  ImagingContextConvert::WithPSGraphicsForImager(
      c,
      [&](PSGraphics::Graphics h) {
        ImagerTransformation::Transformation m = PSGraphics::CurrentMatrix(h);
        ImagerTransformation::ApplyPreScale(m, gray ? dpi / 72.0f : 0.0254f / 72.0f);
        PSGraphics::PutProp(h, reinterpret_cast<REF>(ImagingContextConvert::DefaultCTMAtom()), m);
        PSGraphics::InitGraphics(h);
        executed = 0;
        usedAtStart = root->vm->used;
        timedOut = false;
        root->flags.fetch_and(~kTimeoutFlag, std::memory_order_relaxed);
        PS::DoStream(root, s, h);
      },
      {&Eject, nullptr});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  const uint8_t how = data[0];
  gray = (how & 3) == 2;
  dpi = (how & 3) == 1 ? 150.0f : 72.0f;
  bool fresh = false;
  IO::STREAM out = IO::ROS();
  FuzzWorld::RunDocumentWithOutput(
      data, size, out,
      [&](IO::STREAM s) {
        // A fresh instance every 100 inputs: what an instance keeps across
        // jobs (its caches) held some 200 MB after 1,500 inputs at 1,000.
        if (root == nullptr || ++inputs % 100 == 0) {
          PS::Destroy(root);
          NewRoot();
        }
        PS::SetStdIO(root, out, nullptr);
        RunJob(s);
      },
      [&](const ZM::Raised &r) {
        if (r.Is(PS::JobAborted) || r.Is(PS::Failure) || r.Is(SafeStorage::AllocationFailure) ||
            r.ArgsOf(ImagerError::Error) != nullptr)
          return FuzzWorld::kUnwind;
        if (r.ArgsOf(ImagerError::Warning) != nullptr) return FuzzWorld::kResume;
        if (r.Is(OverBudget)) return (fresh = true, FuzzWorld::kUnwind);
        return FuzzWorld::kFinding;
      });
  if (pageCache != nullptr) (void)ImagerMaskCache::KeepNamedFonts(pageCache);
  pageCache = nullptr;
  if (fresh) {
    PS::Destroy(root);
    root = nullptr;
  }
  return 0;
}
