// The page writer of one-bit TIFF page files: black and white pages, and the
// black and highlight planes of highlight pages, in CCITT G4.

#include "RastellePageWriter.h"
#include "RastelleTiff.h"

namespace RastelleMain {

namespace {

ROPE OpenTiff(JobParameters p, const PageGeometry &) {
  // Four one-bit separations have no G4 file of their own here: say so
  // before the first page is drawn.
  if (p->cmyk7 && p->contone == 0)
    return Rope::FromCString("four-colour pages (-cmyk7) are not written as TIFF: use -qdr or -ps");
  p->files.fileNumber = p->files.pageNumberOffset + 1;
  return nullptr;
}

ROPE PageTiff(JobParameters p, const WriterPage &page) {
  ROPE m = RastelleUtils::WriteG4TiffPage(page.map, page.format, p->files.fileNumber, StoredResolution(p, page),
                                          TiffOrientation(p->scanMode), p->files.tiffPrefix);
  if (m != nullptr) return IO::PutFR(Rope::FromCString("** Error, G4 write, %g\n"), IO::rope(m));
  p->files.fileNumber++;
  return nullptr;
}

// One-bit pages (black and white, highlight planes) go out in G4, gray and
// contone pages as samples (GrayTIFF).
BOOL WantsTiff(JobParameters p) { return p->files.tiffPrefix != nullptr && p->contone == 0 && !p->gray; }

}  // namespace

RastelleUtils::Resolution StoredResolution(JobParameters p, const WriterPage &page) {
  if ((p->scanMode & 3u) >= 2) return {page.resolution.y, page.resolution.x};
  return page.resolution;
}

INT TiffOrientation(CARD scanMode) {
  switch (scanMode & 0xFu) {
    case 13: return 1;  // DR
    case 12: return 2;  // DL
    case 8: return 3;   // UL
    case 9: return 4;   // UR
    case 7: return 5;   // RD
    case 3: return 6;   // LD
    case 2: return 7;   // LU
    case 6: return 8;   // RU
    default: return 0;
  }
}

void RegisterTiffWriter() {
  RegisterPageWriter(CreatePageWriter({.open = &OpenTiff, .page = &PageTiff, .wants = &WantsTiff, .name = "TIFF"}));
}

}  // namespace RastelleMain
