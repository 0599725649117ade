// A rastelle whose package order ends with a unit that cannot install: the
// end-to-end tests see how a failed install step is reported and what exit
// status the process then has.

#include <vector>

#include "ClientRun.h"
#include "KRT_CmdsMain.h"
#include "RuntimeError.h"

namespace {

void BrokenInstall() { ZM_RaiseUnnamedError(); }
void NoRun() {}

int FaultyRun(int, char **, void *, KRT_Base_AppEntry *) {
  static std::vector<ClientRun::Unit> order(ClientRun::kOrder,
                                            ClientRun::kOrder + ClientRun::kOrderCount);
  order.push_back({"BrokenUnit", &BrokenInstall, &NoRun, nullptr});
  return ClientRun::EndRun(ClientRun::Run(order.data(), order.size()));
}

}  // namespace

int main(int argc, char **argv) {
  KRT_Client_run = FaultyRun;
  return KRT_CmdsMain_Main(argc, argv);
}
