// The page writer of QDR page files: one file per page, numbered from the
// job's page-number offset.

#include "RastelleQDR.h"
#include "RastellePageWriter.h"

namespace RastelleMain {

namespace {

ROPE OpenQDR(const WriterJobRep &, PageFilesRep &files, const PageGeometry &) {
  files.fileNumber = files.pageNumberOffset + 1;
  return nullptr;
}

ROPE PageQDR(const WriterJobRep &, PageFilesRep &files, const WriterPage &page) {
  ROPE m = RastelleUtils::WriteQDRPage(files.qdrPrefix, CMYKOrder(page), page.format, files.fileNumber);
  if (m != nullptr) return IO::PutFR(Rope::FromCString("** Error, QDR write, %g\n"), IO::rope(m));
  files.fileNumber++;
  return nullptr;
}

// A page the format cannot hold is refused before the buffers are made.
ROPE FitsQDR(const WriterJobRep &, const PageFilesRep &, const WriterPage &page) {
  ROPE m = RastelleUtils::QDRPageRefusal(CMYKOrder(page), page.format);
  return m != nullptr ? IO::PutFR(Rope::FromCString("** Error, QDR write, %g\n"), IO::rope(m)) : nullptr;
}

BOOL WantsQDR(const WriterJobRep &, const PageFilesRep &files) { return files.qdrPrefix != nullptr; }

}  // namespace

void RegisterQDRWriter() {
  RegisterPageWriter(CreatePageWriter({.open = OwnSlot<&OutputsRep::files, &OpenQDR>,
                                       .page = OwnSlot<&OutputsRep::files, &PageQDR>,
                                       .wants = OwnSlot<&OutputsRep::files, &WantsQDR>,
                                       .fits = OwnSlot<&OutputsRep::files, &FitsQDR>,
                                       .name = "QDR"}));
}

}  // namespace RastelleMain
