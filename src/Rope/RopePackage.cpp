// The Rope package: ropes, REF TEXT and the rope hash, counted strings.
#include "RopePackage.h"

void ZM_install_RopePackage() {
  ZM_install_RopeImpl();
  ZM_install_RopeOtherImpl();
  ZM_install_ConvertUnsafeImpl();
}

void ZM_run_RopePackage() {
  ZM_run_RopeImpl();
  ZM_run_RopeOtherImpl();
  ZM_run_ConvertUnsafeImpl();
}
