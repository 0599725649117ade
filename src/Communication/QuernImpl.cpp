// This host's Quern host number, taken from the processor identity.

#include <cstring>

#include "Communication.h"
#include "VaskLoadState.h"
#include "ZMEnviron.h"
#include "ZMDeclare.h"

namespace Quern {

// The two trailing bytes take no part in the comparison, so hosts that differ in bytes 6 or 7
// still compare equal.
bool Host::operator==(const Host &o) const { return std::memcmp(bytes, o.bytes, 6) == 0; }

Host GetThisHost() {
  // Zeroing first keeps bytes 6 and 7 at 0, since the copy fills six of the eight.
  Host h{};
  std::memcpy(h.bytes, ProcessorFace::processorID.bytes, 6);
  return h;
}

BOOL IsMulticastHost(Host host) { return (host.bytes[0] & 1) != 0; }

}  // namespace Quern

namespace {
ZM_ConfigRep *packageScope;
}

extern "C" void ZM_install_QuernImpl() { ZM::DeclareProgram("QuernImpl", {"Quern"}); }
extern "C" void ZM_run_QuernImpl() {}

extern "C" void ZM_install_Communication() {
  // Kept because ZM_run_Communication starts the module from this scope.
  packageScope = ZM_PushScope("Communication");
  ZM_ImportInterface("ProcessorFace", 0, 0);
  ZM_ExportInterface("Quern", 0, 0);
  ZM_HideNames();
  ZM_install_QuernImpl();
  ZM_AddControl("QuernImpl");
  ZM_PopScope();
}

extern "C" void ZM_run_Communication() {
  ZM_StartMorvaModule(packageScope);
  ZM_run_QuernImpl();
}
