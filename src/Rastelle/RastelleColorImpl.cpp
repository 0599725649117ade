// Halftones and colour of the print command: halftone files and dot
// screens, colour tables into the device, highlight colours, the module's
// colour operators and constant colours, separations imaged as colours.

#include "RastelleColor.h"

#include <cmath>

#include "Atom.h"
#include "ColorTableSupport.h"
#include "Commander.h"
#include "CustomBrick.h"
#include "ImagerBrick.h"
#include "ImagerColorPrivate.h"
#include "ImagerDeviceColor.h"
#include "ImagerPixelArray.h"
#include "ImagerRaster.h"
#include "PFS.h"
#include "PFSError.h"
#include "ProcessProps.h"
#include "RastelleGray.h"
#include "RastelleUtils.h"
#include "SystemSwitch.h"
#include "ZMMonitor.h"
#include "ZenthCompress.h"

namespace RastelleUtils {

namespace {

using ImagerColor::ColorOperator;
using ImagerColor::ConstantColor;
using ImagerSample::SampleMap;

ROPE R(const char *s) { return Rope::FromCString(s); }

// Indexed by toner number, the same t that MakeHalftoneProperties tests in its bit set and stores
// as the separation.
constexpr REAL kAngles[4] = {45.0f, 75.0f, 105.0f, 90.0f};  // black, cyan, magenta, yellow
constexpr REAL kSpotShape = 0.48f;
// Levels of black for samples 0 to 15: steps of 0.1 up to sample 5 (0.5), then steps of 0.05 up to
// 1.0. The values must keep rising strictly, because GrayCellHalftoneProperties puts a threshold
// halfway between each two neighbours; two equal levels would make two samples light the same
// number of pixels.
constexpr REAL kGrayTransfer[16] = {0.0f, 0.1f, 0.2f,  0.3f, 0.4f,  0.5f, 0.55f, 0.6f,
                                    0.65f, 0.7f, 0.75f, 0.8f, 0.85f, 0.9f, 0.95f, 1.0f};

// Both arrays stay NIL until Start has filled them, so each function that reads them calls
// colorStart.Ensure() first and does not depend on StartColor having run.
ConstantColor constColors[8];
ColorOperator colorOps[5];

void Start() {
  // The order is the index contract of GetConstColor, and ImageSeparations relies on it too. The
  // secondaries are pairs of full inks: entry 3 is magenta and yellow (red), 4 cyan and yellow
  // (green), 5 cyan and magenta (blue). Entry 6 uses the black ink, entry 7 the three colours
  // without it.
  static const ImagerColor::CMYK cmyk[8] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 1, 1, 0},
                                            {1, 0, 1, 0}, {1, 1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}};
  for (INT i = 0; i < 8; i++) constColors[i] = ImagerColor::ColorFromCMYK(cmyk[i]);
  colorOps[0] = ImagerColor::NewColorOperatorGrayLinear(0.0f, 1.0f, 16, [](INT i) { return GrayTransferValue(i); });
  colorOps[1] = ImagerColor::NewColorOperatorGrayLinear(0.0f, 255.0f, 256, nullptr);
  // The sample is split into nibbles: 0x3C gives b = 3/15 = 0.2 and h = 12/15 = 0.8, leaving 1 -
  // 0.2 - 0.8 = 0 for white. IndextoRGB8 splits its index in the same way, so the two must change
  // together.
  colorOps[2] = ImagerColor::NewColorOperatorMap(255, [](INT i) -> ImagerColor::Color {
    const REAL b = REAL(i / 16) / 15.0f, h = REAL(i % 16) / 15.0f;
    return ImagerColor::ColorFromHighlight({1.0f - b - h, h});
  });
  auto *pe = ZM::New<ImagerColor::PixelEncodingRep>();
  pe->n = 3;
  pe->channel = static_cast<ImagerColor::SampleEncoding *>(
      ZM_NewObject(sizeof(ImagerColor::SampleEncoding) * 3, ZM::TypeOf<ImagerColor::SampleEncoding>()));
  // Each channel gets its own 256-entry encoding that spreads the byte evenly over 0 to 1, so a
  // sample of 51 becomes 0.2.
  for (INT k = 0; k < 3; k++)
    pe->channel[k] = ImagerColorPrivate::MakeSampleEncoding(256, [](INT i) { return REAL(i) / 255.0f; });
  colorOps[3] = ImagerColor::NewColorOperatorRGB(1.0f, 0.0f, pe, nullptr);
  colorOps[4] = ImagerColor::NewColorOperatorCMYK(255);
}
ZM::LazyStart colorStart{&Start};

void ReportComplaint(ROPE complaint) {
  // The property is looked up again for each complaint, so a stream set later is used from then
  // on. Its type is tested before the cast; with no stream there the complaint is dropped and
  // parsing goes on.
  REF so = ProcessProps::GetProp(Atom::MakeAtom(R("StdOut")));
  if (so != nullptr && ZM::IsType<IO::StreamRep>(so))
    IO::PutF(static_cast<IO::STREAM>(so), R("Complain: %g\n"), IO::rope(complaint));
}

// Rounds to the nearest whole number, halves away from zero (127.5 gives 128), and clamps to
// 0..255. The clamp matters because callers shift the result into a packed word, where a larger
// value would spill into the neighbouring channel.
CARD Byte(REAL v) {
  const long r = std::lround(v);
  return r < 0 ? 0u : r > 255 ? 255u : CARD(r);
}

}  // namespace

void StartColor() { colorStart.Ensure(); }

HalftoneProperties HalftonePropertiesFromRope(ROPE description, CARD toners) {
  return CustomBrick::HalftonePropertiesFromRopeKeyword(description, toners, &ReportComplaint);
}

HalftoneProperties ReadHalftones(ROPE fileName) {
  HalftoneProperties result = nullptr;
  ZM::Catch(
      [&] {
        // Opening and parsing both happen inside the catch, so an unreadable file and a brick that
        // raises end in the same handler.
        ROPE text = PFS::RopeOpen(PFS::PathFromRope(fileName)).rope;
        // 0x8000 is the bit of toner 0 alone, so bricks for other toners in the file are left out.
        result = HalftonePropertiesFromRope(text, 0x8000u);
      },
      [&](const ZM::Raised &r) {
        // A file that cannot be read, or whose bricks raise, leaves the
        // caller's own halftones.
        if (r.IsUnwind()) return ZM::Reject();
        result = nullptr;
        // The listed errors are absorbed and the function returns NIL; anything else is rejected
        // and stays with the handlers further out.
        return r.Is(PFS::Error) || r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(RuntimeError::BoundsFault) ||
                       r.Is(RuntimeError::ArithmeticFault)
                   ? ZM::UnwindWith(0)
                   : ZM::Reject();
      });
  return result;
}

HalftoneProperties GrayCellHalftoneProperties() {
  // Thresholds out of 256 levels of black: the k-th (k = 0..15, in the
  // dispersed order of the cell) halfway between the transfer's levels of
  // samples k and k + 1, the last at the top, so a level between two
  // consecutive transfer values lights exactly as many pixels of every cell
  // as the lower sample, whatever the device's rounding of a level.
  static constexpr INT kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  constexpr CARD kMax = 255;
  SampleMap cell = ImagerSample::NewSampleMap(SFBox{{0, 0}, {4, 4}}, 8);
  // Each k from 0 to 15 stands once in kOrder, so the 16 thresholds all differ. For k = 0 the
  // value is (0 + 0.1) / 2 * 256 = 12.8, stored as 13; for k = 5 it is 134 and for k = 6 it is
  // 147. Sample 6 has level 0.55, about 140 of 255, which passes the thresholds of k = 0 to 5 and
  // not the next: six pixels.
  for (INT s = 0; s < 4; s++)
    for (INT f = 0; f < 4; f++) {
      const INT k = kOrder[s][f];
      // k = 15 has no following transfer value, so it is handled apart; without that the lookup
      // would read past the end of the table. Its threshold of 254 leaves the last pixel to full
      // black.
      const REAL level = k == 15 ? REAL(kMax - 1) : (kGrayTransfer[k] + kGrayTransfer[k + 1]) * 0.5f * 256.0f;
      ImagerSample::Put(cell, SFVec{s, f}, CARD(std::lround(level)));
    }
  HalftoneProperties e = ZM::New<ImagerBrickUtils::HalftonePropertiesRep>();
  e->separation = 0;
  e->brick = ZM::New<ImagerBrick::BrickRep>(ImagerBrick::BrickRep{kMax, cell, 0});
  return e;
}

HalftoneProperties MakeHalftoneProperties(REAL dotPixels, CARD toners, ImagerTransformation::Transformation m) {
  HalftoneProperties result = nullptr;
  // Toners are visited in rising order and each brick is put at the head, which is what leaves the
  // highest toner first: 0xC000 gives toner 1, then toner 0. Bits below the top four are ignored,
  // and a set without any of those four yields NIL.
  for (INT t = 0; t < 4; t++) {
    if ((toners & (0x8000u >> t)) == 0) continue;
    HalftoneProperties e = ZM::New<ImagerBrickUtils::HalftonePropertiesRep>();
    e->separation = t;
    e->brick = ImagerBrick::BrickFromDotScreen(dotPixels, kAngles[t], kSpotShape, 0.05f, 16, 255, m);
    e->next = result;
    result = e;
  }
  return result;
}

void SetupColorTables(Imager::Context context, REF readerRef, IO::STREAM out) {
  colorStart.Ensure();
  // The cast is unchecked, so the caller must pass a ColorTableSupport reader.
  auto reader = static_cast<ColorTableSupport::Reader>(readerRef);
  ImagerDevice::Device device = ImagerRaster::GetDevice(context);
  ColorTableSupport::ReadColorTables(reader);
  if (reader->tables == nullptr) {
    // Nothing to say (no table set at all) is no note; "?" is never shown.
    const ROPE q = R("?");
    if (!Rope::IsEmpty(reader->message) && !Rope::Equal(reader->message, q)) {
      IO::PutF(out, R("** Note, ReadColorTables, %g"), IO::rope(reader->message));
      if (!Rope::IsEmpty(reader->messageFile) && !Rope::Equal(reader->messageFile, q))
        IO::PutF(out, R(", file %g"), IO::rope(reader->messageFile));
      IO::PutRope(out, R("\n"));
    }
    // Without tables the device and the context's properties are left as they were; the caller
    // learns of it from the note alone.
    return;
  }
  if (device != nullptr) {
    ImagerDeviceColor::DeviceColorControl ctrl = ImagerDeviceColor::GetDeviceColorControl(device);
    // All six tables are checked before the first one is stored, so a bad one raises while the
    // device still has its old set.
    for (INT i = 0; i < 6; i++) {
      ColorTableSupport::LookupTable t = reader->tables->table[i];
      if (t == nullptr || t->n != 256) CommanderOps::Fail(R("bad color table"));
    }
    if (SplitColor()) {
      ColorTableSupport::MakePostTables(reader);
      if (reader->postTables != nullptr) {
        // The device's contexts apply them after translation.
        ImagerDeviceColor::PostTables copy = ZM::New<ImagerDeviceColor::PostTablesRep>();
        // The four table references go into a record of the device's own type, as the reader's
        // record is a different one.
        for (INT i = 0; i < 4; i++) copy->table[i] = reader->postTables->table[i];
        ctrl->propList = Atom::PutPropOnList(ctrl->propList, Atom::MakeAtom(R("PostTables")), copy);
        ColorTableSupport::ShowPostTables(reader, out);
      } else {
        // This is a note and no failure: the six lookup tables are still set below.
        IO::PutRope(out, R("** note: MakePostTables did not win\n"));
      }
    }
    if (ctrl != nullptr)
      for (INT i = 0; i < 6; i++) ImagerDeviceColor::SetLookupTable(ctrl, i, reader->tables->table[i]);
  }
  // These properties are recorded whether or not the context has a device, so later code can find
  // the tables through the context.
  Imager::PutProp(context, Atom::MakeAtom(R("ColorTablesDir")), reader->tableName);
  Imager::PutProp(context, Atom::MakeAtom(R("ColorTables")), reader->tables);
  Imager::PutProp(context, Atom::MakeAtom(R("ColorInfo")), reader->info);
}

INT RopeToHighlightRender(ROPE name) {
  // The position in this array is the returned code, so the order must match the numbering in the
  // header. A NIL name matches nothing and falls through to 0.
  static const char *names[5] = {"pictorial", "presentation", "colorToHighlight", "colorTables", "automatic"};
  for (INT i = 0; i < 5; i++)
    if (name != nullptr && Rope::Equal(name, R(names[i]), false)) return i;
  return 0;
}

ConstantColor GetConstColor(INT index) {
  colorStart.Ensure();
  if (index < 0 || index > 7) ZM::Raise(RuntimeError::BoundsFault);
  return constColors[index];
}

ColorOperator GetColorOp(INT index) {
  colorStart.Ensure();
  if (index < 0 || index > 4) ZM::Raise(RuntimeError::BoundsFault);
  return colorOps[index];
}

REAL GrayTransferValue(INT index) {
  if (index < 0 || index >= 16) ZM::Raise(RuntimeError::BoundsFault);
  return kGrayTransfer[index];
}

CARD ColortoRGB8(ImagerColor::Color color) {
  // Example: RGB (1, 0.5, 0.5) gives bytes 255, 128 and 128, packed as 0xFF808000.
  ImagerColor::RGB c = ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(color));
  return (Byte(c.r * 255.0f) << 24) | (Byte(c.g * 255.0f) << 16) | (Byte(c.b * 255.0f) << 8);
}

// Mixes highlight and white, with black adding nothing. Index 0x05 with red 0xFF000000 has h = 1/3
// and white 2/3, or 170: red is 85 + 170 = 255, green and blue 170, giving 0xFFAAAA00.
CARD IndextoRGB8(CARD index, CARD rgb8) {
  const REAL h = REAL(index % 16) / 15.0f;
  REAL w = 1.0f - REAL(index / 16) / 15.0f - h;
  // Nibbles that sum to more than 15 would make white negative: 0x88 gives 1 - 8/15 - 8/15 =
  // -1/15. Clamping keeps that from darkening the highlight part.
  if (w < 0.0f) w = 0.0f;
  w = w * 255.0f;
  CARD result = 0;
  for (INT k = 0; k < 3; k++) {
    const CARD byte = (rgb8 >> (24 - 8 * k)) & 255u;
    result |= Byte(h * REAL(byte) + w) << (24 - 8 * k);
  }
  return result;
}

void MaskSeparation(Imager::Context context, SampleMap map, ImagerTransformation::ScanMode scanMode,
                    ImagerColor::Color color) {
  // Returning here also skips SetColor, so after a blank map the context still has its earlier
  // colour, whereas after a drawn one it keeps the new colour.
  if (ZenthCompress::IsBlank(map)) return;
  WithPixelArrayFromBitmap(map, scanMode, [&](ImagerPixelArray::PixelArray pa) {
    if (color != nullptr) Imager::SetColor(context, color);
    Imager::MaskPixel(context, pa);
  });
}

void ImageSeparations(Imager::Context context, SampleMap black, SampleMap cyan, SampleMap magenta, SampleMap yellow,
                      ImagerTransformation::ScanMode scanMode) {
  colorStart.Ensure();
  ImagerPixelArray::PixelArray blackArray = nullptr;
  // Black's pixel array must be made before the map is reused as scratch below; made later it
  // would show cyan. It stays NIL when there are no black pixels, which skips the last step.
  if (!ImagerSample::IsAll(black, black->box, 0)) blackArray = PixelArrayFromBitmap(black, scanMode);
  MaskSeparation(context, cyan, scanMode, constColors[0]);
  MaskSeparation(context, magenta, scanMode, constColors[1]);
  MaskSeparation(context, yellow, scanMode, constColors[2]);
  constexpr ImagerSample::Function kReplace = 0, kAnd = 2;
  // The first argument is the target. Black saves the original cyan because the next step
  // overwrites it; then cyan becomes cyan AND magenta, magenta becomes magenta AND yellow, and
  // yellow is ANDed with the saved cyan. Each step reads its source before that source is changed,
  // so the order must stay.
  ImagerSample::Transfer(black, cyan, {0, 0}, kReplace);
  ImagerSample::Transfer(cyan, magenta, {0, 0}, kAnd);
  ImagerSample::Transfer(magenta, yellow, {0, 0}, kAnd);
  ImagerSample::Transfer(yellow, black, {0, 0}, kAnd);
  MaskSeparation(context, cyan, scanMode, constColors[5]);     // cyan and magenta: blue
  MaskSeparation(context, magenta, scanMode, constColors[3]);  // magenta and yellow: red
  MaskSeparation(context, yellow, scanMode, constColors[4]);   // yellow and cyan: green
  // Cyan holds cyan AND magenta, magenta holds magenta AND yellow, so their AND is the pixels with
  // all three inks. Those were already painted in the single and paired colours, so this must come
  // after them.
  ImagerSample::Transfer(cyan, magenta, {0, 0}, kAnd);
  MaskSeparation(context, cyan, scanMode, constColors[7]);
  // Drawn last so that black covers the colours beneath it.
  if (blackArray != nullptr) {
    Imager::SetColor(context, constColors[6]);
    Imager::MaskPixel(context, blackArray);
  }
}

}  // namespace RastelleUtils
