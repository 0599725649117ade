#include "KRT_CmdsMain.h"

#include <cstring>

#include "KRT_Base.h"
#include "KRT_BaseArgs.h"

void KRT_CmdsMain_PrintUsage(const char *cmdName) {
  KRT_Base_Msg("Usage: %s [-usage | <switches>]\nwhere <switches> are chosen from\n", cmdName);
}

int KRT_CmdsMain_Main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "-usage") == 0) {
    KRT_CmdsMain_PrintUsage(argv[0]);
    return 0;
  }
  return 0;
}
