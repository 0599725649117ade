// The kernel's main: the application table, "-usage" and start-up.
#pragma once

int KRT_CmdsMain_Main(int argc, char **argv);
void KRT_CmdsMain_PrintUsage(const char *cmdName);
