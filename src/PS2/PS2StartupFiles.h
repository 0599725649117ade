// The start-up files compiled into the program (generated from
// src/PS2/PostScript at build time).
#pragma once

namespace PS2StartupFiles {
struct File {
  const char *path;      // "/PostScript/Init.ps2"
  const char *contents;  // bytes + 1, the last one NUL
  unsigned long bytes;
};
extern const File kFiles[];
extern const unsigned kFileCount;
extern const long long kBuildTime;  // host seconds since 1970
}  // namespace PS2StartupFiles
