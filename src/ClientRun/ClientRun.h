// The client run: the application of the kernel that brings up the module
// world.  It prepares the collector, installs and starts the core
// configurations (MorvaCore, BasicMorva), then installs, commits and runs
// every unit of the package order in turn.
//
// An install or run step that raises is reported with the installation
// problems ("Problems during installation:"), its unit is left out, the rest
// of the order goes on, and the client run answers a negative exit code.
#pragma once

#include <cstddef>

#include "KRT_BaseApps.h"
#include "MorvaTypes.h"

struct ZM_ConfigRep;

namespace ClientRun {

// One unit of the package order: its install and run entries and the
// working directory of its run (nullptr: run directly).
struct Unit {
  const char *name;
  void (*install)();
  void (*run)();
  const char *directory;
};

// Rows 3 to 107 of the package order, and the shell on the standard streams
// (row 108), run last.
extern const Unit kOrder[];
extern const size_t kOrderCount;
extern const Unit kStandardStreamsShell;

// Steps of the client run with the given order (rows 3 on): collector set-up,
// the core configurations, then each unit installed, committed and run.
// Answers 0; kLinesFailed when the shell read its input to the end and some
// line failed; kFailed when some step failed (the shell then did not run) or
// the shell's streams broke before the end of its input.
constexpr INT kFailed = -1;
constexpr INT kLinesFailed = -2;
INT Run(const Unit *order, size_t n);
// The client run's application result from Run's answer: on kFailed the
// process ends at once with status 1; otherwise the answer (negative gives
// the process status 1 once the kernel's command loop has run).
int EndRun(INT result);

// Installs, commits and runs one unit; answers false (after reporting) when
// its install or run raised.
bool InstallAndRunUnit(const Unit &u);

// The shell command line that records the installed packages: "Installed",
// two blanks, then every package name followed by one blank.
const char *InstalledCommandLine();

// Where problem texts go (the standard output when nullptr); for tests.
void SetReportSink(void (*sink)(const char *bytes, size_t n));

// A module of a core configuration's child (ClientRunOrder.def), in start
// order; a missing step is an empty one.
struct CoreModule {
  const char *config;
  const char *child;
  const char *name;
  void (*install)();
  void (*run)();
};
extern const CoreModule kCoreModules[];
extern const size_t kCoreModuleCount;

// Installs a core configuration's scope: declares the names passed through
// (type 0), hides the rest, installs the children in the order given (each
// child's modules of kCoreModules, in table order), names the controls (the
// children in the table's order, which is the start order) and pops the
// scope.  Answers the scope.
ZM_ConfigRep *InstallConfiguration(const char *name, const char *const *imports, size_t nImports,
                                   const char *const *exports, size_t nExports,
                                   const char *const *children, size_t nChildren);
// Starts the scope and runs the run steps of its modules in table order.
void StartConfiguration(ZM_ConfigRep *scope, const char *name);

}  // namespace ClientRun

// The run procedure of the "clientRun" application.
int InstallAndRunPackage(int argc, char **argv, void *datum, KRT_Base_AppEntry *entry);

// The core configurations.
extern "C" void ZM_install_MorvaCore();
extern "C" void ZM_install_BasicMorva();
extern "C" void ZM_run_BasicMorva();
