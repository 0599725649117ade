// The page writer of one-bit TIFF page files: black and white pages, and the
// black and highlight planes of highlight pages, in CCITT G4.

#include "RastellePageWriter.h"
#include "RastelleTiff.h"

namespace RastelleMain {

namespace {

ROPE OpenTiff(const WriterJobRep &, PageFilesRep &files, const PageGeometry &) {
  files.fileNumber = files.pageNumberOffset + 1;
  return nullptr;
}

// Said before the page buffers are made: four one-bit separations have no
// G4 file of their own here, and the coder's line has a limit.
ROPE FitsTiff(const WriterJobRep &job, const PageFilesRep &, const WriterPage &page) {
  if (job.cmyk7 && job.contone == 0)
    return Rope::FromCString("four-colour pages (-cmyk7) are not written as TIFF: use -qdr or -ps");
  ROPE m = RastelleUtils::G4PageRefusal(page.map, page.format, page.fastPixels);
  return m != nullptr ? IO::PutFR(Rope::FromCString("** Error, G4 write, %g\n"), IO::rope(m)) : nullptr;
}

ROPE PageTiff(const WriterJobRep &job, PageFilesRep &files, const WriterPage &page) {
  ROPE m = RastelleUtils::WriteG4TiffPage(page.map, page.format, files.fileNumber, StoredResolution(job, page),
                                          TiffOrientation(job.scanMode), files.tiffPrefix, page.fastPixels);
  if (m != nullptr) return IO::PutFR(Rope::FromCString("** Error, G4 write, %g\n"), IO::rope(m));
  files.fileNumber++;
  return nullptr;
}

// One-bit pages (black and white, highlight planes) go out in G4, gray and
// contone pages as samples (GrayTIFF).
BOOL WantsTiff(const WriterJobRep &job, const PageFilesRep &files) {
  return files.tiffPrefix != nullptr && job.contone == 0 && !job.gray;
}

}  // namespace

RastelleUtils::Resolution StoredResolution(const WriterJobRep &job, const WriterPage &page) {
  if ((job.scanMode & 3u) >= 2) return {page.resolution.y, page.resolution.x};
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
  RegisterPageWriter(CreatePageWriter({.open = OwnSlot<&OutputsRep::files, &OpenTiff>,
                                       .page = OwnSlot<&OutputsRep::files, &PageTiff>,
                                       .wants = OwnSlot<&OutputsRep::files, &WantsTiff>,
                                       .fits = OwnSlot<&OutputsRep::files, &FitsTiff>,
                                       .name = "TIFF"}));
}

}  // namespace RastelleMain
