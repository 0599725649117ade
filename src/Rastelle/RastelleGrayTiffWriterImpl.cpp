// The page writer of gray and colour TIFF page files: four-bit gray,
// contone, RGB and CMYK pages and gray highlight pages (as RGB), PackBits
// rows or uncompressed with -raw.

#include "RastellePageWriter.h"
#include "RastelleTiff.h"

namespace RastelleMain {

namespace {

ROPE OpenGrayTiff(const WriterJobRep &, PageFilesRep &files, const PageGeometry &) {
  files.fileNumber = files.pageNumberOffset + 1;
  return nullptr;
}

ROPE PageGrayTiff(const WriterJobRep &job, PageFilesRep &files, const WriterPage &page) {
  ROPE m = RastelleUtils::WriteGrayTiffPage(CMYKOrder(page), page.format, files.fileNumber, StoredResolution(job, page),
                                            TiffOrientation(job.scanMode), files.tiffPrefix,
                                            RastelleUtils::MakeTiffFlags(files.raw, files.rgbOut),
                                            {job.highlightRGB[0], job.highlightRGB[1], job.highlightRGB[2]});
  if (m != nullptr) return IO::PutFR(Rope::FromCString("** Error, G4 write, %g\n"), IO::rope(m));
  files.fileNumber++;
  return nullptr;
}

BOOL WantsGrayTiff(const WriterJobRep &job, const PageFilesRep &files) {
  return files.tiffPrefix != nullptr && (job.contone != 0 || job.gray);
}

}  // namespace

void RegisterGrayTiffWriter() {
  RegisterPageWriter(CreatePageWriter(
      {.open = OwnSlot<&OutputsRep::files, &OpenGrayTiff>,
       .page = OwnSlot<&OutputsRep::files, &PageGrayTiff>,
       .wants = OwnSlot<&OutputsRep::files, &WantsGrayTiff>,
       .name = "GrayTIFF",
       .grayHighlightPlanes = true}));
}

}  // namespace RastelleMain
