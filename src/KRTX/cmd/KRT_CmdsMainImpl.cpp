#include "KRT_CmdsMain.h"

#include <cxxabi.h>

#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include "KRT_Base.h"
#include "KRT_Cmd.h"
#include "KRT_Cmds1.h"

KRT_Base_AppProc KRT_Client_run = nullptr;
void *KRT_Client_runData = nullptr;
KRT_BaseArgs_Template *KRT_Client_runArgTemplates = nullptr;
KRT_Base_AppProc KRT_Client_main = nullptr;
void *KRT_Client_mainData = nullptr;
KRT_BaseArgs_Template *KRT_Client_mainArgTemplates = nullptr;

// The kernel's applications: the command sets, the initial kernel command,
// then the client's rows.
KRT_Base_AppEntry KRT_CmdsMain_app[KRT_CmdsMain_nAppRows + 1] = {
    {"krtcmd", KRT_Cmd_Run, nullptr, KRT_Base_nullTemplates, 0, nullptr, nullptr},
    {"krtcmds3", KRT_Cmds3_Run, nullptr, KRT_Base_nullTemplates, 0, nullptr, nullptr},
    {"krtcmds2", KRT_Cmds2_Run, nullptr, KRT_Base_nullTemplates, 0, nullptr, nullptr},
    {"krtcmds1", KRT_Cmds1_Run, nullptr, KRT_Base_nullTemplates, 0, nullptr, nullptr},
    {"krtcmds0", KRT_Cmds0_Run, nullptr, KRT_Base_nullTemplates, 0, nullptr, nullptr},
    {"krt initial commands", KRT_CmdsMain_InitialCommandsRun, nullptr, KRT_CmdsMain_initialCommandsTemplates, 0, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},  // the client run
    {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},  // the last application
    {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

void KRT_CmdsMain_FillClientRows() {
  // This executable always carries its client run, so its row is always
  // there and takes the words nobody else claims, even while its procedure
  // is still unbound.
  KRT_CmdsMain_app[6] = {"clientRun", KRT_Client_run, KRT_Client_runData,
                         KRT_Client_runArgTemplates, 0, nullptr, nullptr};
  if (KRT_Client_main != nullptr) {
    KRT_CmdsMain_app[7] = {"clientMain", KRT_Client_main, KRT_Client_mainData,
                           KRT_Client_mainArgTemplates, 0, nullptr, nullptr};
  } else {
    KRT_CmdsMain_app[7] = {"krt commander", KRT_CmdsMain_ReadEvalPrintRun, nullptr, KRT_Base_nullTemplates, 0, nullptr,
                           nullptr};
  }
  KRT_CmdsMain_app[8] = {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
}

namespace {

KRT_Res PrintUsageLine(KRT_BaseArgs_Template *row, void *list) {
  char text[256];
  // A text too long for the line buffer is printed cut.
  KRT_BaseArgs_GetUsageMsg(row->name, (KRT_BaseArgs_Template *)list, text, sizeof text);
  KRT_Base_printf("\t-%s\n", text);
  return 0;
}

}  // namespace

void KRT_CmdsMain_PrintUsage(const char *cmdName) {
  KRT_Base_printf("Usage: %s [-usage | <switches>]\nwhere <switches> are chosen from\n", cmdName);
  KRT_BaseArgs_EnumerateTemplates(KRT_Base_krtArgsTemplates, PrintUsageLine,
                                  KRT_Base_krtArgsTemplates);
  KRT_BaseArgs_EnumerateTemplates(KRT_CmdsMain_initialCommandsTemplates, PrintUsageLine,
                                  KRT_CmdsMain_initialCommandsTemplates);
}

// A host exception that nothing catches (the host heap's std::bad_alloc
// before the module world turns it into its storage error, or on a host
// thread) is a panic that names it, not an abort: without a terminal on
// standard input the process ends with status 70.
[[noreturn]] static void PanicOnUncaughtHostException() {
  const std::type_info *t = abi::__cxa_current_exception_type();
  if (t != nullptr && *t == typeid(std::bad_alloc)) KRT_PANIC("KRT_CmdsMain", "out of host memory (std::bad_alloc)");
  KRT_PANIC("KRT_CmdsMain", "uncaught host exception %s", t != nullptr ? t->name() : "(none)");
}

int KRT_CmdsMain_Main(int argc, char **argv) {
  std::set_terminate(&PanicOnUncaughtHostException);
  if (argc == 2 && strcmp(argv[1], "-usage") == 0) {
    KRT_CmdsMain_PrintUsage(argv[0]);
    return 0;
  }
  KRT_CmdsMain_FillClientRows();
  // No error buffer: a failed start-up ends the process silently.
  if (KRT_Base_StartApps(argc, argv, KRT_CmdsMain_app, 1, nullptr, 0) < 0) return -1;
  return 0;
}
