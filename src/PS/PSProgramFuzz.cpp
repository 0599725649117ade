// libFuzzer target of the level 1 executor: arbitrary bytes run as a program
// in an instance with the language operators, inside save and restore, with
// a budget of 10^5 executed objects: past it the attention check raises
// timeout, and a program that goes on regardless is cut off at twice the
// budget.  PostScript errors, stop and quit are the program's answers; any
// other failure, crash, hang or growth is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh ps1program SECONDS).
#include <cstddef>
#include <cstdint>

#include "FuzzInstance.h"
#include "IO.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "PSTestRoot.h"

extern "C" void ZM_run_PSLanguageCImpl();
extern "C" void ZM_run_PSLanguagePrimitivesAImpl();

namespace {

using namespace PSPrelude;

using Budget = FuzzInstance::Budget<Root, PSObject, kTimeoutFlag>;

Root NewRoot() {
  Root root = PSTest::LanguageRoot();
  Budget::Watch<PSPrivate::MonitorProcsRep>(root, &PI::AddMonitorProcs);
  return root;
}

// A fresh instance now and then: the names the inputs make stay interned.
FuzzInstance::Fresh<Root> instance{&NewRoot, 5000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  instance.Start(&ZM_run_PSLanguageCImpl, &ZM_run_PSLanguagePrimitivesAImpl);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Root root = instance.Next();
  root->stdOut = PI::FileFromStream(root, 1, IO::ROS(), PI::TextFromChars("%stdout"), false);
  root->stdErr = root->stdOut;
  PSObject program =
      PI::CvX(PI::StringCreateFromChars(root, reinterpret_cast<const char *>(data), static_cast<CARD>(size)));
  PI::Save(root);
  Budget::Run(root, [&] { PSTest::RunStopped(root, program); },
              [](const ZM::Raised &r) {
                return r.Is(PI::Quit) || r.Is(PI::Stop) || r.Is(PI::ExecStackOverflow) ||
                       r.ArgsOf(PSTypes::Error) != nullptr;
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
