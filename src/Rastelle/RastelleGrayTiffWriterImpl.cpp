// The page writer of gray and colour TIFF page files: four-bit gray,
// contone, RGB and CMYK pages and gray highlight pages (as RGB), PackBits
// rows or uncompressed with -raw.

#include "RastellePageWriter.h"
#include "RastelleTiff.h"

namespace RastelleMain {

namespace {

ROPE OpenGrayTiff(JobParameters p, const PageGeometry &) {
  p->files.fileNumber = p->files.pageNumberOffset + 1;
  return nullptr;
}

ROPE PageGrayTiff(JobParameters p, const WriterPage &page) {
  ROPE m = RastelleUtils::WriteGrayTiffPage(CMYKOrder(page), page.format, p->files.fileNumber, StoredResolution(p, page),
                                            TiffOrientation(p->scanMode), p->files.tiffPrefix,
                                            RastelleUtils::MakeTiffFlags(p->raw, p->rgbOut),
                                            {p->highlightRGB[0], p->highlightRGB[1], p->highlightRGB[2]});
  if (m != nullptr) return IO::PutFR(Rope::FromCString("** Error, G4 write, %g\n"), IO::rope(m));
  p->files.fileNumber++;
  return nullptr;
}

BOOL WantsGrayTiff(JobParameters p) { return p->files.tiffPrefix != nullptr && (p->contone != 0 || p->gray); }

}  // namespace

void RegisterGrayTiffWriter() {
  RegisterPageWriter(CreatePageWriter(
      {.open = &OpenGrayTiff, .page = &PageGrayTiff, .wants = &WantsGrayTiff, .name = "GrayTIFF", .grayHighlightPlanes = true}));
}

}  // namespace RastelleMain
