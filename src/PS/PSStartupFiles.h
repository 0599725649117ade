// The level 1 start-up files compiled into the program (generated from
// src/PS/PostScript at build time).
#pragma once

namespace PSStartupFiles {
struct File {
  const char *path;      // "/PostScript/Init.ps"
  const char *contents;  // bytes + 1, the last one NUL
  unsigned long bytes;
};
extern const File kFiles[];
extern const unsigned kFileCount;
extern const long long kBuildTime;  // host seconds since 1970
}  // namespace PSStartupFiles
