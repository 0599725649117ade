// The page writer of QDR page files: one file per page, numbered from the
// job's page-number offset.

#include "RastelleQDR.h"
#include "RastellePageWriter.h"

namespace RastelleMain {

namespace {

ROPE OpenQDR(JobParameters p, const PageGeometry &) {
  p->files.fileNumber = p->files.pageNumberOffset + 1;
  return nullptr;
}

ROPE PageQDR(JobParameters p, const WriterPage &page) {
  ROPE m = RastelleUtils::WriteQDRPage(p->files.qdrPrefix, CMYKOrder(page), page.format, p->files.fileNumber);
  if (m != nullptr) return IO::PutFR(Rope::FromCString("** Error, QDR write, %g\n"), IO::rope(m));
  p->files.fileNumber++;
  return nullptr;
}

BOOL WantsQDR(JobParameters p) { return p->files.qdrPrefix != nullptr; }

}  // namespace

void RegisterQDRWriter() {
  RegisterPageWriter(CreatePageWriter({.open = &OpenQDR, .page = &PageQDR, .wants = &WantsQDR, .name = "QDR"}));
}

}  // namespace RastelleMain
