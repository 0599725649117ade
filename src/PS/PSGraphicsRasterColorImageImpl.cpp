// Colour images on the raster class: gray, RGB and CMYK colour operators
// built from the state's transfer tables, and images streamed to the device
// through the Imager's image works.

#include "PSGraphicsRasterColorImage.h"

#include "ImagerImageWorks.h"
#include "ImagerTransformation.h"
#include "List.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsState.h"
#include "PSInternalErrors.h"
#include "PSPrelude.h"
#include "RealSupport.h"
#include "RuntimeError.h"
#include "Rope.h"
#include "ZMDeclare.h"

namespace PSGraphicsRasterColorImage {

using namespace PSPrelude;

namespace {

// Turns image samples into device colour through the transfer tables of the graphics state and
// streams the rows to the raster device. A colour operator is built first and carries the tables;
// ColorImage then chains the sample, user and view coordinates into one matrix and gives source,
// matrix and operator to StreamImage. The four inks are shared state, filled once through start,
// and must be there before a CMYK operator is made.
constexpr INT kMaxSide = 500000;
ImagerColor::ConstantColor inks[4];

// The order must match Table: ink i is paired with channel i of the encoding, so cyan reads red,
// magenta green, yellow blue and black gray.
void Start() {
  const char *names[4] = {"Zenth/Solid/Cyan", "Zenth/Solid/Magenta", "Zenth/Solid/Yellow", "Zenth/Solid/Black"};
  for (INT i = 0; i < 4; i++) inks[i] = ImagerColor::Find(Rope::FromCString(names[i]));
}
ZM::LazyStart start{&Start};

// The tables in the encodings' order: red, green, blue, gray.
const REAL *Table(GS::GStateRep *s, INT i) {
  switch (i) {
    case 0:
      return s->redTransfer;
    case 1:
      return s->greenTransfer;
    case 2:
      return s->blueTransfer;
    default:
      return s->grayTransfer;
  }
}

// Tables of up to 2^16 entries; deeper samples have no encoding here.
INT MaxSample(INT bits) {
  if (bits < 0) ZM_RaiseArithmeticFault();
  if (bits > 16) CommonError(PSTypes::rangecheck);
  // 8 bits give 255 and 16 bits 65535. 0 bits give 0, which is why the callers replace a zero max
  // before they divide by it.
  return (INT{1} << bits) - 1;
}

}  // namespace

// Copies the tables into count channels of max + 1 entries, so later changes to the state's tables
// do not reach an encoding already made. With 2 bits max is 3 and step 85: sample 1 reads table
// entry 85 and is stored at index 1, or at index 2 when reverse is set.
ImagerColor::PixelEncoding GetPixelEncoding(Graphics h, INT count, INT bitsPerSample, BOOL reverse) {
  const INT max = MaxSample(bitsPerSample);
  auto *pe = ZM::New<ImagerColor::PixelEncodingRep>();
  pe->n = count;
  pe->channel = static_cast<ImagerColor::SampleEncoding *>(ZM_NewObject(
      sizeof(ImagerColor::SampleEncoding) * static_cast<size_t>(count), ZM::TypeOf<ImagerColor::SampleEncoding>()));
  for (INT i = 0; i < count; i++) {
    const REAL *t = Table(h->state, i);
    auto *e = ZM::New<ImagerColor::SampleEncodingRep>();
    e->n = max + 1;
    e->entry = ZM::NewUntraced<REAL>(static_cast<size_t>(max + 1));
    const REAL step = 255.0f / static_cast<REAL>(max > 0 ? max : 1);
    for (INT j = 0; j <= max; j++) {
      const REAL v = t[RealSupport::Fix(static_cast<REAL>(j) * step + 0.5f)];
      e->entry[reverse ? max - j : j] = v;
    }
    pe->channel[i] = e;
  }
  return pe;
}

ImagerColor::ColorOperator NewColorOperatorGray(Graphics h, INT bitsPerSample) {
  const INT max = MaxSample(bitsPerSample);
  const REAL *t = h->state->grayTransfer;
  // The callback holds max and t by reference, so it is valid only while this call runs.
  return ImagerColor::NewColorOperatorGrayLinear(1.0f, 0.0f, max + 1, [&](INT s) {
    return t[RealSupport::Round(static_cast<REAL>(s) / static_cast<REAL>(max > 0 ? max : 1) * 255.0f)];
  });
}

ImagerColor::ColorOperator NewColorOperatorRGB(Graphics h, INT bitsPerSample) {
  return ImagerColor::NewColorOperatorRGB(1.0f, 0.0f, GetPixelEncoding(h, 3, bitsPerSample, false), nullptr);
}

ImagerColor::ColorOperator NewColorOperatorCMYK(Graphics h, INT bitsPerSample) {
  start.Ensure();
  // Reversed, an 8-bit sample 0 (no ink) reads table entry 255 and sample 255 reads entry 0, which
  // turns ink amounts into the reflectance named here.
  return ImagerColor::NewColorOperatorProcess(1.0f, 0.0f, 4, GetPixelEncoding(h, 4, bitsPerSample, true),
                                              ImagerColor::SignalType::reflectance, [](INT i) { return inks[i]; },
                                              nullptr);
}

void PSRasterColorImageRGB(Graphics h, INT width, INT height, INT bits, Transformation m, IO::STREAM source) {
  // The operator is an argument, so a depth above 16 raises rangecheck before ColorImage looks at
  // the matrix or the size.
  ColorImage(h, width, height, bits, 3, m, source, NewColorOperatorRGB(h, bits));
}
void PSRasterColorImageCMYK(Graphics h, INT width, INT height, INT bits, Transformation m, IO::STREAM source) {
  ColorImage(h, width, height, bits, 4, m, source, NewColorOperatorCMYK(h, bits));
}

void ColorImage(Graphics h, INT width, INT height, INT bits, INT samplesPerPixel, Transformation m,
                IO::STREAM source, ImagerColor::ColorOperator op) {
  GS::GStateRep *s = h->state;
  Transformation scan = IT::SFToXY(static_cast<IT::ScanMode>(9), height, width);
  Transformation inv = nullptr, t = nullptr, viewInv = nullptr;
  // Set up before the inversions, so a raise from any later step still frees the matrices made so
  // far.
  ZM::Cleanup destroy([&] {
    IT::Destroy(scan);
    if (inv != nullptr) IT::Destroy(inv);
    if (t != nullptr) IT::Destroy(t);
    if (viewInv != nullptr) IT::Destroy(viewInv);
  });
  inv = GR::MatrixInvert(m);
  if (width <= 0 || height <= 0 || bits <= 0) return;
  // The image works hold a row of samples: the same bound as one-bit images.
  if (width > kMaxSide || height > kMaxSide) CommonError(PSTypes::rangecheck);
  viewInv = IT::Invert(s->viewToDevice);
  // Sample to image space, to user space, to device, and back to view space, because StreamImage
  // is given viewToDevice separately.
  t = IT::Cat(scan, inv, s->clientToDevice, viewInv);
  // Colour is not asked for: the samples bring their own through op.
  GR::RasterData d = GR::Validate(s, GR::kClipValid | GR::kPathValid | GR::kHalftoneValid);
  if (d == nullptr) return;
  ImagerImageWorks::StreamImage(d->device, height, width, bits, samplesPerPixel, 8, t, s->viewToDevice, op,
                                List::Cons(source, nullptr));
  // Forces the next Validate that wants colour to set the state's colour on the device again.
  d->valid &= ~GR::kColorValid;
}

}  // namespace PSGraphicsRasterColorImage

extern "C" void ZM_install_PSGraphicsRasterColorImageImpl() {
  ZM::DeclareProgram("PSGraphicsRasterColorImageImpl", {"PSGraphicsRasterColorImage"});
}
extern "C" void ZM_run_PSGraphicsRasterColorImageImpl() { PSGraphicsRasterColorImage::start.Ensure(); }
