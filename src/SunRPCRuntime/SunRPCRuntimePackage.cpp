// The Sun RPC runtime's package: the flavours (with the sweep daemon), the
// messages and the UDP transport, started in that order.
#include "SunRPC.h"
#include "SunRPCRuntimePrivate.h"
#include "ZMDeclare.h"

void ZM_install_SunRPCRuntime() {
  ZM::DeclareProgram("SunRPCAuthImpl", {"SunRPCAuth", "SunRPCAuthBackdoor", "SunRPCRuntimePrivate"});
  ZM::DeclareProgram("SunRPCAuthShortImpl", {"SunRPCAuth", "SunRPCAuthBackdoor"});
  ZM::DeclareProgram("SunRPCImpl", {"SunRPC", "SunRPCNumbers"});
  ZM::DeclareProgram("SunRPCOnUDPImpl", {"SunRPCOnUDP", "SunRPCOnUDPBackdoor", "SunRPCRuntimePrivate"});
}
void ZM_run_SunRPCRuntime() {
  SunRPCRuntimePrivate::StartAuth();
  SunRPCRuntimePrivate::StartUDP();
}
