// The page of the fuzz targets that run whole documents: a letter page at
// dpi as the print command makes it, one-bit (its print context, grays
// halftoned) or contone with 1 (gray), 3 (RGB) or 4 (CMYK) layers.
#pragma once

#include "Atom.h"
#include "ImagerContone.h"
#include "ImagerPixel.h"
#include "ImagerPrintContext.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"

namespace FuzzPage {

inline Imager::Context New(int layers, REAL dpi) {
  const INT fSize = static_cast<INT>(612 * dpi / 72), sSize = static_cast<INT>(792 * dpi / 72);
  if (layers == 0) {
    Imager::Context c = ImagerPrintContext::Create(sSize, fSize, 13, {dpi, dpi}, 0,
                                                   ImagerPrintContext::MakeHalftoneProperties(0, 10.0f, 0x8000), 0,
                                                   false, nullptr, nullptr);
    ImagerRaster::GetDevice(c)->parm->fontCache = nullptr;
    ImagerPrintContext::SetBitmap(c, ImagerSample::NewSampleMap({{0, 0}, {sSize, fSize}}, 1));
    ImagerPrintContext::SetSeparation(c, 0);
    return c;
  }
  auto A = [](const char *n) { return reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString(n))); };
  List::LIST names = layers == 4   ? List::Cons(A("Cyan"), List::Cons(A("Magenta"), List::Cons(A("Yellow"),
                                                                                  List::Cons(A("Black"), nullptr))))
                     : layers == 3 ? List::Cons(A("Red"), List::Cons(A("Green"), List::Cons(A("Blue"), nullptr)))
                                   : List::Cons(A("Black"), nullptr);
  ImagerPixel::PixelMap pixels =
      ImagerPixel::NewPixelMap(layers, {{0, 0}, {sSize, fSize}}, [](INT) -> CARD { return 255; });
  Imager::Context c = ImagerContone::Create({sSize, fSize}, 13, {dpi, dpi}, true, false, nullptr, true, nullptr);
  pixels->propList = Atom::PutPropOnList(pixels->propList, A("nonK"), ZM::New<BOOL>(false));
  ImagerContone::SetOutputBuffer(c, pixels, names);
  return c;
}

}  // namespace FuzzPage
