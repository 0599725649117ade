// The installation support package: the scopes module, which exports the
// inspection interfaces and whose body ends boot mode, and the types module,
// which adds the type-string slots.

#include "InstallationState.h"

using namespace InstallationState;

namespace {

// Installs two modules in a package scope of their own and starts them through its control list.
// Both fill slots of the same inspection interface, the scopes module most of them and the types
// module the two for type strings. The install function stores the scope that the run function
// starts, so it has to be called first. Once started, the scopes body closes the installation made
// so far and then switches the shared state out of boot mode.
ZM::ModuleFrame scopesFrame, typesFrame;
ZM_ConfigRep *packageScope;

// The body of the scopes module: it runs first when the core starts.  It
// records the problems of what the core declared so far (they are not
// printed at start-up), commits, and leaves boot mode.
void ScopesBody() {
  ZM_Problem *list = nullptr;
  // Has to precede the commit, which clears the touched records and type clashes that the check
  // reads.
  InstallationScopes::CheckInstallation(VaskLoadState::RecordingPrinter(&list));
  ZM_CommitInstallation();
  {
    State &s = S();
    ZM::MonitorGuard g(s.monitor);
    s.bootProblems = list;
  }
  // Comes after the commit for two reasons: the commit releases the install lock that EndBootMode
  // takes, and it moves the pending records into the root, whose list then goes into the table.
  EndBootMode();
}

void Begin() { ZM_BeginInstallation(); }
void Commit() { ZM_CommitInstallation(); }
void Abort() { ZM_AbortInstallation(); }

const char *TypeString(ZM_TypeIndex type, size_t *n) {
  // A local length lets callers pass null for n.
  size_t len = 0;
  const char *s = ZM_TypeStringFromType(type, &len);
  if (n) *n = len;
  return s;
}
// Turns the found flag into the convention that 0 means no such type.
ZM_TypeIndex TypeFromString(const char *bytes, size_t n) {
  ZM_TypeIndex t = 0;
  return ZM_FindTypeFromTypeString(bytes, n, &t) ? t : 0;
}

}  // namespace

extern "C" void ZM_install_InstallationScopesImpl() {
  using namespace InstallationScopes;
  ZM::Install m("InstallationScopesImpl", &scopesFrame, &ScopesBody);
  m.Exports({"InstallationScopes", "InstallationState"});
  m.Export<VaskLoadState::Interface>()
      .Proc<&Begin>(VaskLoadState::BeginInstallation)
      .Proc<&Commit>(VaskLoadState::CommitInstallation)
      .Proc<&Abort>(VaskLoadState::AbortInstallation)
      .Proc<&CheckInstallation>(VaskLoadState::CheckInstallation)
      .Proc<&GlobalConfig>(VaskLoadState::GlobalConfig)
      .Proc<&Parent>(VaskLoadState::Parent)
      .Proc<&EnumerateChildren>(VaskLoadState::EnumerateChildren)
      .Proc<&EnumerateInterfaces>(VaskLoadState::EnumerateInterfaces)
      .Proc<&EnumerateExports>(VaskLoadState::EnumerateExports)
      .Proc<&ObjectName>(VaskLoadState::ObjectName)
      .Proc<&QualifiedName>(VaskLoadState::QualifiedName)
      .Proc<&ProgramType>(VaskLoadState::ProgramType)
      .Proc<&InterfaceName>(VaskLoadState::InterfaceName)
      .Proc<&InterfaceType>(VaskLoadState::InterfaceType)
      .Proc<&ConcreteTypeFromAbstractType>(VaskLoadState::ConcreteTypeFromAbstractType);
  m.Export<VaskLoadStateBackdoor::Interface>().Proc<&UnmonitoredEnumerateInterfaces>(
      VaskLoadStateBackdoor::UnmonitoredEnumerateInterfaces);
  m.Export<VaskLoadStateQuery::Interface>().Proc<&ProgramListFromName>(
      VaskLoadStateQuery::ProgramListFromName);
  m.Export<InstallationStartInfo::Interface>()
      .Proc<&ListStartOrder>(InstallationStartInfo::ListStartOrder)
      .Proc<&ListStartTraps>(InstallationStartInfo::ListStartTraps);
}
extern "C" void ZM_run_InstallationScopesImpl() { ZM_Start(&scopesFrame); }

extern "C" void ZM_install_InstallationTypesImpl() {
  // Without a body, this module has only its slots to contribute.
  ZM::Install m("InstallationTypesImpl", &typesFrame, nullptr);
  m.Export<VaskLoadState::Interface>()
      .Proc<&TypeString>(VaskLoadState::TypeStringFromType)
      .Proc<&TypeFromString>(VaskLoadState::TypeFromTypeString);
  // The same two functions serve here, as they enter no monitor of their own.
  m.Export<VaskLoadStateBackdoor::Interface>()
      .Proc<&TypeString>(VaskLoadStateBackdoor::UnmonitoredTypeStringFromType)
      .Proc<&TypeFromString>(VaskLoadStateBackdoor::UnmonitoredFindTypeFromTypeString);
}
extern "C" void ZM_run_InstallationTypesImpl() { ZM_Start(&typesFrame); }

extern "C" void ZM_install_InstallationSupportPackage() {
  packageScope = ZM_PushScope("InstallationSupportPackage");
  // Untyped lookups before ZM_HideNames leave placeholders in the package scope. When a module
  // later asks for "RefTab" with a type, the placeholder matches and sends the search on to the
  // enclosing scope.
  for (const char *name : {"CardTab", "CardTabBackdoor", "InstallationSupportPrivate", "RefTab",
                           "RefTabBackdoor", "RuntimeError", "UXStrings", "Rope", "Checksum"})
    ZM_ImportInterface(name, 0, 0);
  for (const char *name :
       {"VaskLoadState", "VaskLoadStateBackdoor", "InstallationStartInfo", "VaskLoadStateQuery"})
    ZM_ExportInterface(name, 0, 0);
  // Must stand between the two loops and the module installs, so that new names the modules bring
  // in remain inside the package.
  ZM_HideNames();
  ZM_install_InstallationTypesImpl();
  ZM_install_InstallationScopesImpl();
  // Controls name existing children, so the modules are installed first. The order of these calls,
  // not of the installs, puts the scopes module first at start-up.
  ZM_AddControl("InstallationScopesImpl");
  ZM_AddControl("InstallationTypesImpl");
  ZM_PopScope();
}
extern "C" void ZM_run_InstallationSupportPackage() { ZM_StartMorvaModule(packageScope); }
