#include "BasicPackages.h"

void ZM_install_BasicPackages() {
  ZM_install_PropImpl();
  ZM_install_SystemSwitchImpl();
  ZM_install_PriorityQueueImpl();
  ZM_install_RopeListImpl();
  ZM_install_RedBlackTreeImpl();
  ZM_install_EnvironmentVariablesImpl();
}

void ZM_run_BasicPackages() {
  ZM_run_PropImpl();
  ZM_run_SystemSwitchImpl();
  ZM_run_PriorityQueueImpl();
  ZM_run_RopeListImpl();
  ZM_run_RedBlackTreeImpl();
  ZM_run_EnvironmentVariablesImpl();
}
