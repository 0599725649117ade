// libFuzzer target of the executor: arbitrary bytes run as a program in a
// bare instance with the language core's operators, inside save and restore,
// with a budget of 10^5 executed objects: past it the attention check raises
// timeout, and a program that goes on regardless (catching timeout) is cut
// off at twice the budget.  PostScript errors, stop, quit and startjob are
// the program's answers; any other failure, crash, hang or growth is a
// finding.  Built only with RASTELLE_FUZZ (scripts/fuzz.sh program SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzInstance.h"
#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2Restore.h"
#include "PS2TestRoot.h"

extern "C" void ZM_run_PS2ExecImpl();
extern "C" void ZM_run_PS2ControlImpl();
extern "C" void ZM_run_PS2LanguagePrimitivesAImpl();

namespace {

using namespace PS2Prelude;
using PS2OperandHelpers::Text;

using Budget = FuzzInstance::Budget<PS2Root, PS2Object, kTimeoutFlag>;

// Operators that reach the file system or end the process are not offered.
const char *const kWithheld[] = {"file", "deletefile", "renamefile", "run", "filenameforall", "quit"};

PS2Root NewRoot() {
  PS2Root root = PS2Test::LanguageRoot();
  for (const char *n : kWithheld) PI::DictRemove(root, root->systemDict, PI::NameFromText(root, Text(n)));
  Budget::Watch<PS2Private::MonitorProcsRep>(root, &PI::AddMonitorProcs);
  return root;
}

// A fresh instance now and then: the names the inputs make stay interned.
FuzzInstance::Fresh<PS2Root> instance{&NewRoot, 5000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  instance.Start(&ZM_run_PS2ExecImpl, &ZM_run_PS2ControlImpl, &ZM_run_PS2LanguagePrimitivesAImpl);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PS2Root root = instance.Next();
  root->stdOut = PI::FileFromStream(root, true, IO::ROS(), Text("%stdout"), false);
  root->stdErr = root->stdOut;
  PS2Object program =
      PI::CvX(PI::StringCreateFromChars(root, reinterpret_cast<const char *>(data), static_cast<CARD>(size)));
  PS2Restore::Save(root);
  bool stopped = false;
  Budget::Run(root, [&] { stopped = PS2Test::RunStopped(root, program); },
              [](const ZM::Raised &r) {
                return r.Is(PI::Quit) || r.Is(PI::Stop) || r.ArgsOf(StartJobRequest) != nullptr ||
                       r.ArgsOf(PS2Types::Error) != nullptr;
              });
  // PS2_FUZZ_SHOW=1: what each input left (for looking at a corpus).
  static const bool show = std::getenv("PS2_FUZZ_SHOW") != nullptr;
  if (show)
    std::fprintf(stderr, "%s stack %u executed %ld level %u\n",
                 stopped ? ("error " + PS2Test::LastErrorName(root)).c_str() : "done", root->opCount,
                 Budget::executed, root->saveLevel);
  // Whatever the program left: empty stacks, then back to level 0.
  root->opCount = 0;
  root->execCount = 0;
  PI::ClearDictStack(root);
  root->flags.fetch_and(~kTimeoutFlag, std::memory_order_relaxed);
  PS2Restore::Restore(root, 0);
  return 0;
}
