// libFuzzer target of Interpress jobs as the print command opens them: the
// input after its first byte is a job's document, opened by the "IP"
// decomposer for printing, its attributes taken from the master's printing
// instructions (every registered attribute; first byte & 1 also prints the
// instructions vector), then its first three pages drawn on a one-bit page
// for copies 1 to the job's copy count ((first byte >> 1) & 3, 0 for the
// master's own).  The decomposer reports the master's errors to the job's
// feedback; any error that leaves it, a crash or a hang is a finding.
// Built only with RASTELLE_FUZZ (scripts/fuzz.sh ipjob SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Atom.h"
#include "DecomposerRegistry.h"
#include "FuzzPage.h"
#include "FuzzWorld.h"
#include "IO.h"
#include "ImagerError.h"
#include "SafeStorage.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IPRegisterImpl), ZM_TEST_PACKAGE(PrintColorPackage));

namespace {

using namespace DecomposerRegistry;

CARD copies = 0;
Atom::ATOM copyCountKey = nullptr;

void Feedback(DecomposerInstance, ATOM, CARD, REF) {}
void SetAttr(DecomposerJob, ATOM, ValSeq) {}
ValSeq GetAttr(DecomposerJob, ATOM key) {
  if (key != copyCountKey || copies == 0) return nullptr;
  ValSeq s = NewValSeq(1);
  s->elements[0] = MakeCardVal(copies);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1000000) return 0;
  const uint8_t how = data[0];
  copies = (how >> 1) & 3;
  FuzzWorld::Run(
      [&] {
        if (copyCountKey == nullptr) copyCountKey = Atom::MakeAtom(Rope::FromCString("CopyCount"));
        size_t i = 1;
        ROPE text = Rope::FromProc(static_cast<INT>(size - 1), [&] { return static_cast<char>(data[i++]); });
        Decomposer ip = Lookup(Atom::MakeAtom(Rope::FromCString("IP")));
        DecomposerJobProcs procs = ZM::New<DecomposerJobProcsRep>();
        procs->feedback = ZM::ProcOf<&Feedback>();
        procs->getAttr = ZM::ProcOf<&GetAttr>();
        procs->setAttr = ZM::ProcOf<&SetAttr>();
        DecomposerJob job = ZM::New<DecomposerJobRep>();
        job->stream = IO::RIS(text);
        job->flags = kJobPrepare | ((how & 1) != 0 ? 0x02u : 0u);
        job->procs = procs;
        DecomposerInstance inst = ip->procs->open(ip, job);
        if (inst == nullptr) return;
        inst->procs->attributes(inst);
        for (CARD copy = 1; copy <= (inst->copies == 0 ? 1 : inst->copies) && copy <= 3; copy++)
          for (INT page = 1; page <= inst->pageCount && page <= 3; page++) {
            inst->context = FuzzPage::New(0, 72.0f);
            if ((inst->procs->page(inst, page, static_cast<INT>(copy)) & kPageError) != 0) break;
          }
        inst->procs->close(inst);
      },
      [&](const ZM::Raised &r) {
        if (r.Is(SafeStorage::AllocationFailure)) return FuzzWorld::kUnwind;
        return FuzzWorld::kFinding;
      });
  return 0;
}
