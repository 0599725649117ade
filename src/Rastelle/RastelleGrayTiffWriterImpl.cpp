// The page writer of gray and colour TIFF page files: four-bit gray,
// contone, RGB and CMYK pages and gray highlight pages (as RGB), PackBits
// rows or uncompressed with -raw.

#include "RastellePageWriter.h"
#include "RastelleTiff.h"

namespace RastelleMain {

namespace {

ROPE OpenGrayTiff(JobParameters p, const PageGeometry &) {
  p->fileNumber = p->pageNumberOffset + 1;
  return nullptr;
}

ROPE PageGrayTiff(JobParameters p, const WriterPage &page) {
  ROPE m = RastelleUtils::WriteGrayTiffPage(CMYKOrder(page), page.format, p->fileNumber, StoredResolution(p, page),
                                            TiffOrientation(p->scanMode), p->tiffPrefix,
                                            RastelleUtils::MakeTiffFlags(p->raw, p->rgbOut),
                                            {p->highlightRGB[0], p->highlightRGB[1], p->highlightRGB[2]});
  if (m != nullptr) return IO::PutFR(Rope::FromCString("** Error, G4 write, %g\n"), IO::rope(m));
  p->fileNumber++;
  return nullptr;
}

}  // namespace

void RegisterGrayTiffWriter() {
  RegisterPageWriter(CreatePageWriter(
      {.open = &OpenGrayTiff, .page = &PageGrayTiff, .name = "GrayTIFF", .grayHighlightPlanes = true}));
}

}  // namespace RastelleMain
