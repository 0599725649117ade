// Install and run steps of the Atom package (atoms and lists) and its modules.
#pragma once

void ZM_install_AtomImpl();
void ZM_run_AtomImpl();
void ZM_install_ListImpl();
void ZM_run_ListImpl();

extern "C" void ZM_install_AtomPackage();
extern "C" void ZM_run_AtomPackage();
