// The process entry: the kernel's main.
#include "KRT_CmdsMain.h"

int main(int argc, char **argv) { return KRT_CmdsMain_Main(argc, argv); }
