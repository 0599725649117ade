// The installation comforts for plain code: host strings in, procedures
// checked on the way out.
#include "InstallationComforts.h"
#include "SafeStorage.h"
#include "UXStrings.h"
#include "ZMDeclare.h"

ZM_InterfaceRecord *ZM_InterfaceFromConfig(const char *name, ZM_ConfigRep *config) {
  return InstallationComforts::InterfaceFromConfig(Rope::FromCString(name), config);
}
ZM_ProgramRep *ZM_ChildProgramFromConfig(const char *name, ZM_ConfigRep *config) {
  return InstallationComforts::ChildProgramFromConfig(Rope::FromCString(name), config);
}
ZM_ConfigRep *ZM_ChildConfigFromConfig(const char *name, ZM_ConfigRep *config) {
  return InstallationComforts::ChildConfigFromConfig(Rope::FromCString(name), config);
}
const void *ZM_ProcFromInterface(ZM_InterfaceRecord *record, const char *name) {
  if (record == nullptr) return nullptr;
  return ZM_CheckProc(InstallationComforts::ProcFromInterface(record, Rope::FromCString(name)));
}
const void *ZM_ProcFromNamedInterface(const char *interfaceName, const char *procName, ZM_ConfigRep *config) {
  return ZM_CheckProc(InstallationComforts::ProcFromNamedInterface(Rope::FromCString(interfaceName),
                                                                   Rope::FromCString(procName), config));
}
const char *ZM_ProcName(const void *proc) {
  return UXStrings::Create(InstallationComforts::ProcName(ZM_CheckProc(proc)));
}

void ZM_install_InstallationComfortsFromCImpl() {
  ZM::DeclareProgram("InstallationComfortsFromCImpl", {});
}
void ZM_run_InstallationComfortsFromCImpl() {}
