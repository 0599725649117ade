// The network-stream package: the registry, the TCP socket layer, the TCP
// transport and the framed transport, started in that order so that the
// registry exists before any transport registers.
#pragma once

extern "C" void ZM_install_NetworkStreamPackage();
extern "C" void ZM_run_NetworkStreamPackage();
