// libFuzzer target of the plain-text decomposer "ASCII": the first byte
// chooses the orientation, the font size and the order pages are asked for
// (in order, from the third back to the first, every other one), the rest is
// the document.  Each page is drawn in a one-bit page of 8.5 x 11 inches at
// 20 pixels an inch, in Courier (the URW font), through one mask cache.  The
// decomposer reports its own troubles in the page status and feedback; any
// error that leaves it, a crash, a hang, growth, or a page count that does not
// end is a finding.
// Built only with RASTELLE_FUZZ (scripts/fuzz.sh text SECONDS); runs in the
// thread world.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Atom.h"
#include "DecomposerRegistry.h"
#include "FuzzWorld.h"
#include "IO.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "Rope.h"

namespace {

namespace DR = DecomposerRegistry;

DR::Decomposer ascii = nullptr;
ImagerSample::SampleMap page = nullptr;
// One mask cache for every page of every input, as the print command keeps
// one for the process: a glyph's mask is made once, not on every page.
ImagerMaskCache::MaskCache cache = nullptr;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

// The job's attributes: the orientation and the font size of this input.
CARD orientation = 0, fontSize = 10;
Atom::ATOM orientationKey = nullptr, fontSizeKey = nullptr;

DR::ValSeq One(CARD v) {
  DR::ValSeq s = DR::NewValSeq(1);
  s->elements[0] = DR::MakeCardVal(v);
  return s;
}

DR::ValSeq GetAttr(DR::DecomposerJob, Atom::ATOM key) {
  if (key == orientationKey) return One(orientation);
  if (key == fontSizeKey) return One(fontSize);
  return nullptr;
}
void Feedback(DR::DecomposerInstance, Atom::ATOM, CARD, REF) {}
void SetAttr(DR::DecomposerJob, Atom::ATOM, DR::ValSeq) {}

DR::DecomposerJobProcs jobProcs = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::abort();
  const std::string root = std::string(cwd) + "/text-root/";
  mkdir(root.c_str(), 0700);
  mkdir((root + "zenth").c_str(), 0700);
  mkdir((root + "zenth/ps").c_str(), 0700);
  unlink((root + "zenth/ps/courier.psf").c_str());
  if (symlink("/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1", (root + "zenth/ps/courier.psf").c_str()) != 0)
    std::abort();
  ImagerSwitches::Set(5, Atom::MakeAtom(R("fontdirectory")), R(root));
  ascii = DR::Lookup(Atom::MakeAtom(R("ASCII")));
  if (ascii == nullptr) std::abort();
  page = ImagerSample::NewSampleMap({{0, 0}, {220, 170}}, 1);
  cache = ImagerMaskCache::Create(ImagerMaskCache::DefaultParameters());
  orientationKey = Atom::MakeAtom(R("Orientation"));
  fontSizeKey = Atom::MakeAtom(R("ASCIIFontSize"));
  jobProcs = ZM::New<DR::DecomposerJobProcsRep>();
  jobProcs->feedback = ZM::ProcOf<&Feedback>();
  jobProcs->getAttr = ZM::ProcOf<&GetAttr>();
  jobProcs->setAttr = ZM::ProcOf<&SetAttr>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t p = data[0];
  const uint8_t *doc = data + 1;
  const INT n = static_cast<INT>(size - 1);
  static const CARD sizes[] = {10, 8, 1, 0, 60, 1000, 3, 10};
  orientation = p & 3;
  fontSize = sizes[(p >> 2) & 7];
  FuzzWorld::Run(
      [&] {
        size_t i = 0;
        auto *job = ZM::New<DR::DecomposerJobRep>();
        job->stream = IO::RIS(Rope::FromProc(n, [&] { return static_cast<char>(doc[i++]); }));
        job->flags = DR::kJobPrepare | ((p & 0x80) ? DR::kJobDebug : 0);
        job->procs = jobProcs;
        ascii->procs->guess(ascii, job);
        DR::DecomposerInstance inst = ascii->procs->open(ascii, job);
        inst->procs->attributes(inst);
        const INT order = (p >> 5) & 3;
        INT asked = order == 1 ? 3 : 1;
        for (int k = 0; k < 40; k++) {
          inst->context = ImagerRasterOneBit::Create(page, {20, 20}, false, cache);
          const DR::PageStatus st = inst->procs->page(inst, asked, 1);
          if ((st & (DR::kNoMorePages | DR::kPageError | DR::kJobAborted)) != 0) break;
          asked = order == 1 && asked > 1 ? asked - 1 : asked + (order == 2 ? 2 : 1);
        }
        inst->procs->close(inst);
      },
      [](const ZM::Raised &) { return FuzzWorld::kFinding; });
  return 0;
}
