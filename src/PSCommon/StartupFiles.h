// The start-up files an interpreter compiles into the program (each level's
// table is written at build time by Embed.cmake, see StartupFiles.cmake) and
// their registration in the compiled-in file view.  Header only.
//
//     namespace PSStartupFiles { extern const StartupFiles::Table kTable; }
//     StartupFiles::Register(PSStartupFiles::kTable);   // when the module starts
#pragma once

#include "Atom.h"
#include "CompiledView.h"
#include "Rope.h"

namespace StartupFiles {

struct File {
  const char *path;      // "/PostScript/Init.ps"
  const char *contents;  // bytes + 1, the last one NUL
  unsigned long bytes;
};
struct Table {
  const File *files;
  unsigned count;
  long long buildTime;  // host seconds since 1970
};

// Makes each file of the table a file of the compiled-in view under its
// path.  The view marks itself on its atom when it starts; a program without
// it (some test worlds) registers nothing.
inline void Register(const Table &table) {
  if (Atom::GetProp(Atom::MakeAtom(Rope::FromCString("CompiledViewImpl")),
                    Atom::MakeAtom(Rope::FromCString("LastRegistered"))) == nullptr)
    return;
  for (unsigned i = 0; i < table.count; i++) {
    const File &f = table.files[i];
    CompiledViewExtras::CreateFromRope(Rope::FromCString(f.path),
                                       Rope::FromProc(static_cast<INT>(f.bytes), [&, k = INT{0}]() mutable { return f.contents[k++]; }));
  }
}

}  // namespace StartupFiles
