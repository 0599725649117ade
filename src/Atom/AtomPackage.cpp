// The Atom package: atoms with property lists, and lists.
#include "AtomPackage.h"

void ZM_install_AtomPackage() {
  ZM_install_AtomImpl();
  ZM_install_ListImpl();
}

void ZM_run_AtomPackage() {
  ZM_run_AtomImpl();
  ZM_run_ListImpl();
}
