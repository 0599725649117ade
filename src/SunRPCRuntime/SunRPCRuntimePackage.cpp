// The Sun RPC runtime's package: the flavours (with the sweep daemon), the
// messages and the UDP transport, started in that order.
#include "SunRPC.h"
#include "SunRPCRuntimePrivate.h"
#include "ZMDeclare.h"

void ZM_install_SunRPCRuntime() {
  ZM::DeclareProgram("SunRPCAuthImpl", {"SunRPCAuth"});
  ZM::DeclareProgram("SunRPCAuthShortImpl", {});
  ZM::DeclareProgram("SunRPCImpl", {"SunRPC", "SunRPCNumbers"});
  ZM::DeclareProgram("SunRPCOnUDPImpl", {"SunRPCOnUDP"});
}
void ZM_run_SunRPCRuntime() {
  SunRPCRuntimePrivate::StartAuth();
  SunRPCRuntimePrivate::StartUDP();
}
