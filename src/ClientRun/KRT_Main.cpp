// The process entry: the kernel's main, with the client run as its seventh
// application.
#include "ClientRun.h"
#include "KRT_CmdsMain.h"

int main(int argc, char **argv) {
  KRT_Client_run = InstallAndRunPackage;
  return KRT_CmdsMain_Main(argc, argv);
}
