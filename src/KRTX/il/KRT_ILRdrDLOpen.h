// The dynamic-library reader ("SunE"): ELF shared objects of this host's
// machine, opened by the host's dynamic linker.  It learns what a load added
// to the address space by comparing the process map (/proc/self/maps) before
// and after the linker ran, and makes every new mapping a segment of a loaded
// file; lookups by name in its files go to the linker's symbol lookup.  It is
// also the reader that exports the running program.
#pragma once

#include <sys/stat.h>

#include "KRT_IL.h"

// The reader's private record of a loaded file.
struct KRT_ILRdrDLOpen_Rec {
  void *handle;  // null for a file that only stands for mappings
  struct stat st;
};

// A mapping as the reader sees it.
struct KRT_ILRdrDLOpen_Map {
  uintptr_t address;
  uintptr_t size;
  uint64_t offset;
  uint32_t flags;  // 0x01 x, 0x02 w, 0x04 r, 0x08 shared, 0x10 the break, 0x20 a stack
  dev_t dev;
  ino_t ino;
};

KRT_Res KRT_ILRdrDLOpenImpl_Setup();
KRT_Res KRT_ILRdrDLOpenImpl_Run();
extern KRT_ILRdr_Rep KRT_ILRdrDLOpenImpl_reader;

// Statistics of map reading.
extern uint32_t KRT_ILRdrDLOpenImpl_stat_GetPRMaps_count;
extern uint32_t KRT_ILRdrDLOpenImpl_stat_GetPRMaps_growth;
extern uint32_t KRT_ILRdrDLOpenImpl_stat_GetPRMaps_maxgrowth;
extern uint32_t KRT_ILRdrDLOpenImpl_stat_GetPRMaps_mingrowth;

// The unique form of path for the counter's value: "./" (1) or "/" (0) per
// binary digit, least significant first, after the directory part.  buf must
// hold strlen(path) + 33 characters (else -EFAULT); -ENAMETOOLONG from 991
// characters on; -EINVAL for a path without "/".
KRT_Res KRT_ILRdrDLOpenImpl_UniquePath(const char *path, uint32_t counter, char *buf, size_t bufLen);
// Parses map text (the lines of /proc/<pid>/maps); returns the number of
// entries stored (at most capacity) or the number needed when out is null.
int KRT_ILRdrDLOpenImpl_ParseMaps(const char *text, KRT_ILRdrDLOpen_Map *out, int capacity);
