// libFuzzer target of whole documents: the input after its first byte runs as
// one job (PS2.DoStream) of an instance with every PostScript package on a
// raster page, as the print command runs a document; the first byte chooses
// the page (one-bit at 72 or 150 dpi, contone gray, RGB or CMYK at 72 dpi).
// Each job has a budget of 2 x 10^5 executed objects, a shown page counting
// as 10^4 of them: past it the attention check raises timeout (once), and a
// job that goes on regardless is cut off at twice the budget (a fresh
// instance follows), or once it has charged 64 MB of VM.  The job's own endings (JobAborted,
// JobError, VMerror, Imager errors) end an input quietly; any other error, a
// crash or a hang is a finding.  Operators that reach the host's files are
// withheld.  Built only with RASTELLE_FUZZ (scripts/fuzz.sh page SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Atom.h"
#include "FuzzPage.h"
#include "FuzzWorld.h"
#include "IO.h"
#include "ImagerError.h"
#include "ImagerTransformation.h"
#include "PS2.h"
#include "PS2Graphics.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Private.h"
#include "PS2VM.h"
#include "RefText.h"
#include "SafeStorage.h"

namespace {

using namespace PS2Types;
namespace PI = PS2Interpreter;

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
int64_t allocAtStart = 0;
PS2Root root = nullptr;
long executed = 0;
bool timedOut = false;  // the job was told once that its time is up
long inputs = 0;
int form = 0;  // 0 one-bit, 1 gray, 3 RGB, 4 CMYK
REAL dpi = 72.0f;

inline ZM::Error OverBudget{"PS2PageFuzz.OverBudget"};

PS2Object Count(PS2Root r, PS2Object obj) {
  executed++;
  if (static_cast<int64_t>(r->vm->used) - allocAtStart > kChargeBudget) ZM::Raise(OverBudget);
  if (executed >= kBudget && !timedOut) {
    timedOut = true;
    r->flags.fetch_or(kTimeoutFlag, std::memory_order_relaxed);
  }
  if (executed > 2 * kBudget) ZM::Raise(OverBudget);
  return obj;
}

const char *const kWithheld[] = {"file", "deletefile", "renamefile", "run", "filenameforall"};

void NewRoot() {
  root = PS2::Create(2015.0f, 65534, 100, 250, 200, 100, 0, 0);
  for (const char *n : kWithheld)
    PI::DictRemove(root, root->systemDict, PI::NameFromChars(root, n, static_cast<CARD>(std::strlen(n))));
  auto *m = ZM::New<PS2Private::MonitorProcsRep>();
  m->proc = ZM::ProcOf<&Count>();
  PI::AddMonitorProcs(root, m);
}

void Eject(BOOL, REF, INT, BOOL) { executed += kPageCost; }

ImagerTransformation::Transformation PageDefaultMatrix(PS2Graphics::GraphicsHandleRep *h) {
  auto *ctm = static_cast<ImagerTransformation::Transformation>(Atom::GetPropFromList(
      static_cast<Atom::PropList>(h->props), PS2ImagingContextConvert::DefaultCTMAtom()));
  ImagerTransformation::Transformation m = ImagerTransformation::Copy(ctm);
  ImagerTransformation::ApplyPreScale(m, form == 0 ? 0.0254f / 72.0f : dpi / 72.0f);
  return m;
}

const char *InitialRequest() {
  return "<< /BeginPage { pop } /Duplex false /EndPage { exch pop 2 ne } /HWResolution [72 72] "
         "/InputAttributes << /Priority [0] 0 << /PageSize [612 792] >> >> /Install { } /PageSize [612 792] "
         "/Policies << /PolicyNotFound 1 /PolicyReport { pop } >> >> setpagedevice";
}

void RunJob(IO::STREAM s) {
  Imager::Context c = FuzzPage::New(form, dpi);
  PS2ImagingContextConvert::WithPSGraphicsForImager(
      c,
      [&](PS2Graphics::GraphicsHandle h) {
        PS2Graphics::GClass k = ZM::New<PS2Graphics::GClassRep>();
        *k = *h->klass;
        k->DefaultMatrix = &PageDefaultMatrix;
        h->klass = k;
        PS2Graphics::InitGraphics(h);
        root->gh = h;
        PS2Graphics::SetPageDevice(h, nullptr);
        PS2::ProtectedExecuteText(root, InitialRequest(), "InitPageDevice");
        PS2Graphics::InitPage(h);
        executed = 0;
        allocAtStart = root->vm->used;
        timedOut = false;
        root->flags.fetch_and(~kTimeoutFlag, std::memory_order_relaxed);
        PS2::DoStream(root, s, h);
      },
      {&Eject, nullptr});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  ++inputs;
  const uint8_t how = data[0];
  form = (how & 7) < 4 ? 0 : (how & 7) == 4 ? 1 : (how & 7) == 5 ? 3 : 4;
  dpi = (how & 7) == 1 ? 150.0f : 72.0f;
  bool fresh = false;
  IO::STREAM out = IO::ROS();
  FuzzWorld::RunDocumentWithOutput(
      data, size, out,
      [&](IO::STREAM s) {
        if (root == nullptr || inputs % 2000 == 0) NewRoot();
        root->stdOut = PI::FileFromStream(root, true, out, PS2OperandHelpers::Text("%stdout"), false);
        root->stdErr = root->stdOut;
        RunJob(s);
      },
      [&](const ZM::Raised &r) {
        if (r.Is(PS2::JobAborted) || r.Is(PS2::JobError) || r.Is(SafeStorage::AllocationFailure) ||
            r.ArgsOf(ImagerError::Error) != nullptr)
          return FuzzWorld::kUnwind;
        if (r.ArgsOf(ImagerError::Warning) != nullptr) return FuzzWorld::kResume;
        if (r.Is(OverBudget)) return (fresh = true, FuzzWorld::kUnwind);
        return FuzzWorld::kFinding;
      });
  if (fresh) root = nullptr;
  return 0;
}
