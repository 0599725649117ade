// Strike fonts.  The file's bitmap, x table and kern table are kept in one
// pointer-free block; a character's bitmap is a descriptor over its columns
// of the strike, trimmed to its ink.

#include "ImagerStrikeTypeface.h"

#include <algorithm>
#include <cmath>

#include "Imager.h"
#include "ImagerFontFile.h"
#include "ImagerMaskCache.h"
#include "ImagerSample.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerStrikeTypeface {
namespace {

using ImagerTypeface::Extents;
using ImagerTypeface::nullChar;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

// Slots 0 to max - min belong to the characters, and slot max - min + 1 to the substitute. The x
// table has one entry more, because slot i covers columns xTable[i] up to xTable[i + 1]. For 32 to
// 126 that makes 95 characters, the substitute in slot 95, 96 kern entries and 97 x entries.
struct StrikeDataRep {
  INT min, max, left, right, ascent, descent;
  RasterOp::Word *bitmap;  // raster x height 16-bit words, as whole 32-bit words
  INT raster, height;
  int32_t *xTable;         // max - min + 3 entries
  uint16_t *kernTable;     // max - min + 2 entries; NIL for a plain strike
  static constexpr const char *kTypeString = "ImagerStrikeTypeface.StrikeDataRep";
};

// Null until Start has run, so StrikeCreate must not be reached before it.
ImagerTypeface::TypefaceClass plainClass, kernedClass;

// Raises a catchable FormatError for bad file data. It is no debugging check and stays active in
// every build.
void Assert(bool ok, const char *what) {
  if (!ok) ZM::Raise(FormatError, FormatArgs{Rope::FromCString(what)});
}

StrikeDataRep *DataOf(Typeface t) {
  auto *d = static_cast<StrikeDataRep *>(t->data);
  if (!d) ZM_RaiseBoundsFault();
  return d;
}

// Must be tested before a kern entry is split into bytes, or a missing character would pass for
// one 255 units wide.
constexpr uint16_t kMissing = 0xFFFF;

// The character's index, or the substitute's (max - min + 1).
INT Index(const StrikeDataRep *d, ZChar c) {
  if (c < 256 && INT(c) >= d->min && INT(c) <= d->max) {
    const INT i = INT(c) - d->min;
    // In a kerned font the kern entry alone decides presence, so a character without columns, such
    // as a space, still counts and keeps its width. In a plain font a character exists only if it
    // has columns.
    if (d->kernTable ? d->kernTable[i] != kMissing : d->xTable[i + 1] > d->xTable[i]) return i;
  }
  return d->max - d->min + 1;
}

BOOL StrikeContains(Typeface self, ZChar c) {
  const StrikeDataRep *d = DataOf(self);
  return Index(d, c) <= d->max - d->min;
}

ZChar StrikeNextChar(Typeface self, ZChar c) {
  const StrikeDataRep *d = DataOf(self);
  // nullChar starts the enumeration and also ends it, so it is tested first. A code below min
  // continues at min.
  if (c != nullChar && (c >= 256 || INT(c) >= d->max)) return nullChar;
  for (INT k = c == nullChar ? d->min : std::max(d->min, INT(c) + 1); k <= d->max; k++)
    if (Index(d, ZChar(k)) <= d->max - d->min) return ZChar(k);
  return nullChar;
}

VEC StrikeEscapement(Typeface self, ZChar c) {
  const StrikeDataRep *d = DataOf(self);
  const INT i = Index(d, c);
  // The low byte of a kern entry is the advance and the high byte the offset from the left edge of
  // the font box: 0x0308 advances 8 and starts 3 columns in.
  if (d->kernTable) return d->kernTable[i] != kMissing ? VEC{REAL(d->kernTable[i] & 0xFF), 0} : VEC{0, 0};
  const INT w = d->xTable[i + 1] - d->xTable[i];
  return w > 0 ? VEC{REAL(w), 0} : VEC{0, 0};
}

BOOL StrikeAmplified(Typeface, ZChar c) { return c == 32; }
ImagerTypeface::CorrectionType StrikeCorrection(Typeface, ZChar c) {
  return c == 32 ? ImagerTypeface::CorrectionType::space : ImagerTypeface::CorrectionType::mask;
}

Extents StrikeBoundingBox(Typeface self, ZChar c) {
  const StrikeDataRep *d = DataOf(self);
  const INT i = Index(d, c);
  const INT w = d->xTable[i + 1] - d->xTable[i];
  if (d->kernTable) {
    if (d->kernTable[i] == kMissing) return {0, 0, 0, 0};
    // The left extent counts leftwards from the origin. With d->left = 2 and offset 3 it is -1, so
    // the ink columns begin 1 to the right, and 6 columns give a right extent of 7.
    const REAL left = REAL(d->left - (d->kernTable[i] >> 8));
    return {left, REAL(w) - left, REAL(d->descent), REAL(d->ascent)};
  }
  if (w > 0) return {0, REAL(w), REAL(d->descent), REAL(d->ascent)};
  return {0, 0, 0, 0};
}

Extents StrikeFontBoundingBox(Typeface self) {
  const StrikeDataRep *d = DataOf(self);
  return {REAL(d->left), REAL(d->right), REAL(d->descent), REAL(d->ascent)};
}
ZChar StrikeLigature(Typeface, ZChar, ZChar) { return nullChar; }
ZChar StrikeNextLigature(Typeface, ZChar, ZChar) { return nullChar; }
// The kern table holds one offset and width per character, not pairs, so there is no pair kerning
// even for "KS" fonts.
VEC StrikeKern(Typeface, ZChar, ZChar) { return {0, 0}; }
ZChar StrikeNextKern(Typeface, ZChar, ZChar) { return nullChar; }

// The character's columns of the strike, lines from -ascent down to descent,
// trimmed to the ink; NIL for a missing or empty character.
ImagerSample::SampleMap GetBitmap(const StrikeDataRep *d, ZChar c) {
  const INT i = Index(d, c);
  const INT x0 = d->xTable[i], x1 = d->xTable[i + 1];
  // The x table is not checked on loading, so this guards each use of the bitmap. The product is
  // taken in 64 bits because raster comes straight from the file.
  Assert(x0 >= 0 && x1 >= x0 && int64_t(x1) <= int64_t(d->raster) * 16, "x table entry out of order or range");
  if ((d->kernTable && d->kernTable[i] == kMissing) || x0 >= x1) return nullptr;
  const INT shift = d->kernTable ? INT(d->kernTable[i] >> 8) - d->left : 0;
  const INT words = (d->raster * d->height + 1) / 2;
  ImagerSample::SampleMap all = ImagerSample::ObtainUnsafeDescriptor(
      {d->height, x1 - x0}, 1, 16 * d->raster, {d->bitmap, 0}, nullptr, words, {0, x0}, {-d->ascent, shift});
  ZM::Cleanup release([&] { ImagerSample::ReleaseDescriptor(all); });
  const SFBox box = ImagerSample::Trim(all, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}}, 0);
  if (box.min.s >= box.max.s || box.min.f >= box.max.f) return nullptr;
  // The clipped map is made before the cleanup releases the full one. The caller owns the result
  // and must release it.
  return ImagerSample::Clip(all, box);
}

void StrikeMask(Typeface self, ZChar c, Imager::Context context) {
  ImagerSample::SampleMap map = GetBitmap(DataOf(self), c);
  if (!map) return;
  ZM::Cleanup release([&] { ImagerSample::ReleaseDescriptor(map); });
  Imager::MaskBitmap(context, map, {0, 0}, 13, {0.0f, 0.0f});
}

// A quarter turn x' = -y, y' = x (the character space to device (s, f) of an
// upright page), within 0.01 of the unit turn.
bool NearlyForm9(ImagerTransformation::Transformation m) {
  if (m->form == 9) return true;
  // Allows for rounding in a computed matrix: b = -0.995 with d = 1.005 passes, b = -0.98 does
  // not.
  if (m->form == 2) return std::max(std::fabs(m->b + 1.0f), std::fabs(m->d - 1.0f)) <= 0.01f;
  return false;
}

ImagerMaskCache::CharMask StrikeMakeCharMask(ImagerMaskCache::Parameters, ImagerTypeface::Font font, ZChar c) {
  ImagerTransformation::Transformation m = font->charToClient;
  // The strike can serve as the mask unchanged only for an untranslated quarter turn at unit
  // scale. Any other transformation yields null, as does a character without ink.
  if (!m->integerTranslation || m->tx != 0 || m->ty != 0 || !NearlyForm9(m)) return nullptr;
  ImagerSample::SampleMap map = GetBitmap(DataOf(font->typeface), c);
  if (!map) return nullptr;
  ZM::Cleanup release([&] { ImagerSample::ReleaseDescriptor(map); });
  return ImagerMaskCache::RasterCharMaskFromSampleMap(map);
}

Typeface StrikeCreate(IO::STREAM stream) {
  ImagerFontFile::Reader r{ImagerFontFile::ReadAll(stream)};
  // The overrun is checked after each read, so a truncated file raises EndOfStream before a
  // made-up value is used.
  auto word = [&]() {
    const int32_t v = r.S16();
    if (r.overrun) ZM::Raise(IO::EndOfStream, IO::StreamArgs{stream});
    return v;
  };
  auto *d = ZM::New<StrikeDataRep>();
  // Words are read as signed, so the mask recovers the unsigned value. The test accepts 0x8000 as
  // plain and 0x9000 as kerned, for example.
  const uint32_t format = uint32_t(word()) & 0xFFFF;
  Assert((format & 0x8000) && !(format & 0x4000) && (format & 0x0FFF) == 0, "format word");
  const bool kerned = format & 0x1000;
  d->min = word(), d->max = word();
  Assert(0 <= d->min && d->min <= d->max && d->max <= 255, "character range");
  const INT maxwidth = word();
  INT boxX = 0, boxY = 0, boxDx = 0, boxDy = 0;
  // These four words exist in kerned files alone. The comma operator keeps the reads in file
  // order.
  if (kerned) boxX = word(), boxY = word(), boxDx = word(), boxDy = word();
  const int64_t length = uint32_t(word()) & 0xFFFF;
  d->ascent = word(), d->descent = word();
  // Read and dropped so that the next word is the raster.
  word();  // xoffset
  d->raster = word();
  d->height = d->ascent + d->descent;
  Assert(d->height > 0 && d->raster >= 0, "height");
  const INT n = d->max - d->min;
  // A lower bound, so a longer body is accepted. With raster 10, height 12 and n = 94 at least 120
  // + 97 + 5 = 222 words are required.
  Assert(length >= int64_t(d->raster) * d->height + (n + 3) + 5, "body length");
  if (kerned) {
    Assert(boxY == -d->descent && boxDy == d->ascent + d->descent && boxDx > 0, "font box");
    d->left = -boxX, d->right = boxX + boxDx;
  } else {
    d->left = 0, d->right = maxwidth;
  }
  // The bitmap's 16-bit words, stored in whole 32-bit words of the block.
  const int64_t words16 = int64_t(d->raster) * d->height;
  // Checked before the allocation, so a header that promises more bitmap than the file holds fails
  // without claiming the memory.
  if (!r.Has(2 * words16)) ZM::Raise(IO::EndOfStream, IO::StreamArgs{stream});
  const int64_t words32 = (words16 + 1) / 2;
  // A raster of 0 is allowed, so at least one word is allocated.
  d->bitmap = ZM::NewUntraced<RasterOp::Word>(size_t(words32 ? words32 : 1));
  auto *bytes = reinterpret_cast<uint8_t *>(d->bitmap);
  for (int64_t k = 0; k < 2 * words16; k++) bytes[k] = uint8_t(r.U8());
  d->xTable = ZM::NewUntraced<int32_t>(size_t(n + 3));
  for (INT k = 0; k < n + 3; k++) d->xTable[k] = word();
  if (kerned) {
    d->kernTable = ZM::NewUntraced<uint16_t>(size_t(n + 2));
    // The cast turns a word read as -1 back into 0xFFFF, which is what kMissing compares with.
    for (INT k = 0; k < n + 2; k++) d->kernTable[k] = uint16_t(word());
  }
  auto *t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = kerned ? kernedClass : plainClass;
  t->data = d;
  t->created = ImagerTypeface::nullTime;
  return t;
}

// Both flavors share the same procedures, which tell the two kinds apart by whether kernTable is
// null.
ImagerTypeface::TypefaceClass MakeClass(const char *flavor) {
  auto *k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString(flavor));
  k->AlternateMetrics = nullptr;
  k->Contains = &StrikeContains;
  k->NextChar = &StrikeNextChar;
  k->Escapement = &StrikeEscapement;
  k->Amplified = &StrikeAmplified;
  k->Correction = &StrikeCorrection;
  k->BoundingBox = &StrikeBoundingBox;
  k->FontBoundingBox = &StrikeFontBoundingBox;
  k->Ligature = &StrikeLigature;
  k->NextLigature = &StrikeNextLigature;
  k->Kern = &StrikeKern;
  k->NextKern = &StrikeNextKern;
  k->Mask = &StrikeMask;
  k->MakeCharMask = &StrikeMakeCharMask;
  k->MapChar = nullptr;
  return k;
}

// The classes are made before the creators are registered, because a registered StrikeCreate can
// be called without passing through Create.
void Start() {
  plainClass = MakeClass("Strike");
  kernedClass = MakeClass("KS");
  for (const char *ext : {"KS", "strike"})
    ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(Rope::FromCString(ext), &StrikeCreate),
                                    false);
}
ZM::LazyStart start{&Start};

}  // namespace

Typeface Create(IO::STREAM stream) {
  start.Ensure();
  return StrikeCreate(stream);
}

}  // namespace ImagerStrikeTypeface

void ZM_install_ImagerStrikeTypefaceImpl() { ZM::DeclareProgram("ImagerStrikeTypefaceImpl", {"ImagerStrikeTypeface"}); }
// Running the program registers the two file extensions even if nobody calls Create.
void ZM_run_ImagerStrikeTypefaceImpl() { ImagerStrikeTypeface::start.Ensure(); }
