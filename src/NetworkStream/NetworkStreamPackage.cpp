/*
 * Installs and runs the package's four modules in two separate passes; the framed module is
 * installed second but run last, after both TCP modules have been started.
 */
#include "NetworkStreamPackage.h"

#include "NetworkStream.h"
#include "NetworkStreamFramed.h"
#include "NetworkStreamSupportTCP.h"
#include "NetworkStreamTCP.h"

void ZM_install_NetworkStreamPackage() {
  ZM_install_NetworkStreamImpl();
  ZM_install_NetworkStreamSPPOnBasicStreamImpl();
  ZM_install_NetworkStreamSupportTCPImpl();
  ZM_install_NetworkStreamTCPImpl();
}

void ZM_run_NetworkStreamPackage() {
  ZM_run_NetworkStreamImpl();
  ZM_run_NetworkStreamSupportTCPImpl();
  ZM_run_NetworkStreamTCPImpl();
  ZM_run_NetworkStreamSPPOnBasicStreamImpl();
}
