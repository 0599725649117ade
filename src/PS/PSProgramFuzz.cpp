// libFuzzer target of the level 1 executor: arbitrary bytes run as a program
// in an instance with the language operators, inside save and restore, with
// a budget of 10^5 executed objects: past it the attention check raises
// timeout, and a program that goes on regardless is cut off at twice the
// budget.  PostScript errors, stop and quit are the program's answers; any
// other failure, crash, hang or growth is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh ps1program SECONDS).
#include <cstddef>
#include <cstdint>

#include "IO.h"
#include "PSInterpreter.h"
#include "PSPrivate.h"
#include "PSTestRoot.h"
#include "ZM_TestPackages.h"

extern "C" void ZM_run_PSLanguageCImpl();
extern "C" void ZM_run_PSLanguagePrimitivesAImpl();

namespace {

using namespace PSTypes;
namespace PI = PSInterpreter;

constexpr long kBudget = 100000;
Root root = nullptr;
long executed = 0;
long inputs = 0;

inline ZM::Error OverBudget{"PSProgramFuzz.OverBudget"};

PSObject Count(Root r, PSObject obj) {
  executed++;
  if (executed == kBudget) r->flags.fetch_or(kTimeoutFlag, std::memory_order_relaxed);
  if (executed > 2 * kBudget) ZM::Raise(OverBudget);
  return obj;
}

void NewRoot() {
  root = PSTest::LanguageRoot();
  auto *m = ZM::New<PSPrivate::MonitorProcsRep>();
  m->proc = ZM::ProcOf<&Count>();
  PI::AddMonitorProcs(root, m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  ZM_run_PSLanguageCImpl();
  ZM_run_PSLanguagePrimitivesAImpl();
  NewRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A fresh instance now and then: the names the inputs make stay interned.
  if (++inputs % 5000 == 0) NewRoot();
  executed = 0;
  root->flags.fetch_and(~kTimeoutFlag, std::memory_order_relaxed);
  root->stdOut = PI::FileFromStream(root, 1, IO::ROS(), PI::TextFromChars("%stdout"), false);
  root->stdErr = root->stdOut;
  PSObject program =
      PI::CvX(PI::StringCreateFromChars(root, reinterpret_cast<const char *>(data), static_cast<CARD>(size)));
  PI::Save(root);
  ZM::Catch([&] { PSTest::RunStopped(root, program); },
            [](const ZM::Raised &r) {
              if (r.Is(OverBudget) || r.Is(PI::Quit) || r.Is(PI::Stop) || r.Is(PI::ExecStackOverflow) ||
                  r.ArgsOf(PSTypes::Error) != nullptr)
                return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  // Whatever the program left: empty stacks, then back to level 0.
  root->opCount = 0;
  root->execCount = 0;
  root->dictCount = 2;
  root->currentDict = root->userDict;
  root->flags.fetch_and(~(kTimeoutFlag | kEexecMask), std::memory_order_relaxed);
  PI::Restore(root, 0);
  return 0;
}
