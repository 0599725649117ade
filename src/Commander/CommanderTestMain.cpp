// The shell's test binaries run inside a thread world in which the client
// run has brought up the package order as far as the shell package.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <gc/gc.h>

#include <cstring>

#include "ClientRun.h"
#include "Morva.h"
#include "KRT_GC.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"

namespace {

int exitCode = 1;

// Brought up when the tests run (not when they are only listed).
class ClientRunEnvironment : public testing::Environment {
 public:
  void SetUp() override;
};

void ClientRunEnvironment::SetUp() {
  ZM_StartCollector();
  GC_register_displacement(ZM_REF_HEADER_BYTES);
  bool ok = ClientRun::InstallAndRunUnit({"MorvaCore", &ZM_install_MorvaCore, [] {}, nullptr});
  ok = ClientRun::InstallAndRunUnit({"BasicMorva", &ZM_install_BasicMorva, &ZM_run_BasicMorva, nullptr}) && ok;
  for (size_t i = 0; i < ClientRun::kOrderCount; i++) {
    if (std::strcmp(ClientRun::kOrder[i].name, "PFSCommandsImpl") == 0) break;
    ok = ClientRun::InstallAndRunUnit(ClientRun::kOrder[i]) && ok;
  }
  ASSERT_TRUE(ok);
}

void *RunTests(void *) {
  if (KRT_Sig_Run() < 0 || KRT_IO_Run() < 0) return nullptr;
  testing::AddGlobalTestEnvironment(new ClientRunEnvironment);
  exitCode = RUN_ALL_TESTS();
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  KRT_IOGblUFS_Setup();
  KRT_GC_StartCollector();
  if (KRT_Th_Setup(0, 0) < 0 || KRT_Sig_Setup(0) < 0 || KRT_IO_Setup() < 0) return 2;
  KRT_Th_Start(&RunTests, nullptr, KRT_Th_START_RETURN);
  fflush(stdout);
  for (int h = 0; h < 3; ++h) fcntl(h, F_SETFL, fcntl(h, F_GETFL) & ~O_NONBLOCK);
  _exit(exitCode);
}
