// GF bitmap fonts.  The file is read whole when the typeface is made: the
// preamble and postamble give the character locators, widths and design
// size; a character's raster is decoded from its place in the file each
// time it is drawn or its box is asked for.  Every read is bounds-checked,
// and a character that runs past the end of the file is an error.

#include "ImagerGFTypeface.h"

#include <algorithm>

#include "Imager.h"
#include "ImagerFontFile.h"
#include "ImagerSample.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerGFTypeface {
namespace {

using ImagerTypeface::Extents;
using ImagerTypeface::nullChar;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

// Decodes TeX GF bitmap fonts and presents them as a typeface class. LoadGF reads the postamble
// into a GFDataRep, which the class procs then get through DataOf. Boxes and drawing go back to
// the file bytes: SeekBOC puts a Reader at the character's locator, GetBOC reads its limits and
// GetRaster runs the paint commands, all decoding opcodes with StartOp. The Reader notes an
// overrun instead of raising, so the decoding loops test that flag. Start must have set klass
// before a typeface is made.
enum : uint32_t {
  kPaint1 = 64, kPaint2 = 65, kPaint3 = 66, kBoc = 67, kBoc1 = 68, kEoc = 69, kSkip0 = 70, kSkip1 = 71,
  kSkip2 = 72, kSkip3 = 73, kNewRow0 = 74, kNewRow164 = 238, kXxx1 = 239, kXxx2 = 240, kXxx3 = 241,
  kXxx4 = 242, kYyy = 243, kNoOp = 244, kCharLoc = 245, kCharLoc0 = 246, kPre = 247, kPost = 248,
  kPostPost = 249, kGFId = 131, kFill = 223
};

// The largest raster a character may ask for, in samples: a few bytes of
// file cannot make the kind allocate gigabytes.
constexpr int64_t kMaxRasterSamples = int64_t(1) << 28;

struct GFDataRep {
  // Kept for the typeface's life, since the locators are positions in these bytes.
  ImagerFontFile::Bytes file;
  // Position of the character's commands in the file, or -1 for a code the font does not have.
  // Procs test this before seeking.
  int64_t locator[256];
  // In units of the design size, so it needs no division by scale, unlike the boxes.
  REAL escapement[256];
  Extents extents;
  REAL scale;  // the design size in pixels
  static constexpr const char *kTypeString = "ImagerGFTypeface.GFDataRep";
};

ImagerTypeface::TypefaceClass klass;

// The format may use up to two numbers, and both are carried as INTs in the error. It does not
// return, so callers need no code after it.
[[noreturn]] void Fail(const char *format, INT a = 0, INT b = 0) {
  ZM::Raise(Error, ErrorArgs{Rope::FromCString(format), a, b});
}

GFDataRep *DataOf(Typeface t) {
  auto *d = static_cast<GFDataRep *>(t->data);
  if (!d) ZM_RaiseBoundsFault();
  return d;
}

struct Op {
  uint32_t code;
  int64_t at;  // the opcode's position
  // For opcodes that carry no parameter this stays 0.
  int64_t d;   // its first parameter
};

// Reads the opcode and its first parameter only; further parameters are left in the reader for the
// caller. A byte of 10 is a paint with d = 10, and a byte of 80 is a new row with d = 6.
Op StartOp(ImagerFontFile::Reader &r) {
  Op op{0, r.pos, 0};
  op.code = r.U8();
  const uint32_t c = op.code;
  if (c < kPaint1) {
    op.d = c;
  } else if (c == kPaint1 || c == kBoc1 || c == kSkip1 || c == kXxx1 || c == kCharLoc || c == kCharLoc0) {
    op.d = r.U8();
  } else if (c == kPaint2 || c == kSkip2 || c == kXxx2) {
    op.d = r.U16();
  } else if (c == kPaint3 || c == kSkip3 || c == kXxx3) {
    op.d = r.U24();
  } else if (c == kBoc || c == kXxx4 || c == kYyy) {
    op.d = r.S32();
  } else if (c >= kNewRow0 && c <= kNewRow164) {
    op.d = c - kNewRow0;
  }
  return op;
}

// A special's text: read and passed over.  Texts longer than a rope's flat
// text are skipped as well.
void ProcessSpecial(ImagerFontFile::Reader &r, int64_t k) {
  // The four-byte form has a signed length, so a negative value is possible and would move the
  // reader backwards, over bytes already read.
  if (k < 0 || !r.Has(k)) Fail("File not long enough to hold stated length of a SPECIAL text; length=%g", INT(k));
  r.pos += k;
}

// The limits are inclusive: columns 0 to 7 are eight pixels wide.
struct Boc {
  INT code, minM, maxM, minN, maxN;
};

// Specials and no-ops may stand before the character's start and are passed over; anything else
// there is an error.
Boc GetBOC(ImagerFontFile::Reader &r) {
  for (;;) {
    const Op op = StartOp(r);
    // Tested before the switch, so that an opcode or parameter cut off by the end of the file is
    // not acted on.
    if (r.overrun) Fail("Byte %g is not BOC (%g)", INT(op.at), INT(op.code));
    switch (op.code) {
      case kBoc: {
        Boc b{};
        // The unsigned step keeps the remainder within 0 to 255 for negative codes too: 321 gives
        // 65 and -1 gives 255.
        b.code = INT(uint32_t(op.d) % 256);
        // This word is not used, but must be read to bring the reader to the four limits.
        r.S32();
        b.minM = r.S32(), b.maxM = r.S32(), b.minN = r.S32(), b.maxN = r.S32();
        return b;
      }
      case kBoc1: {
        Boc b{};
        b.code = INT(op.d);
        const INT delM = INT(r.U8()), maxM = INT(r.U8()), delN = INT(r.U8()), maxN = INT(r.U8());
        // The short form gives the upper limit and the distance down to the lower one: maxM = 7
        // with delM = 5 gives columns 2 to 7.
        b.minM = maxM - delM, b.maxM = maxM, b.minN = maxN - delN, b.maxN = maxN;
        return b;
      }
      case kXxx1:
      case kXxx2:
      case kXxx3:
      case kXxx4: ProcessSpecial(r, op.d); break;
      case kYyy:
      case kNoOp: break;
      default: Fail("Byte %g is not BOC (%g)", INT(op.at), INT(op.code));
    }
  }
}

Boc SeekBOC(const GFDataRep *d, ZChar c, ImagerFontFile::Reader &r) {
  // The caller's reader is replaced, and on return it stands just after the limits, at the first
  // paint command. The code must be at most 255 and have a locator; GetRaster's and
  // GFBoundingBox's callers or bodies check this.
  r = ImagerFontFile::Reader{d->file};
  r.pos = d->locator[c];
  return GetBOC(r);
}

// The raster of c in a scratch map: slow coordinate -n (the top row first),
// fast coordinate m.
ImagerSample::SampleMap GetRaster(const GFDataRep *d, ZChar c) {
  ImagerFontFile::Reader r{d->file};
  const Boc b = SeekBOC(d, c, r);
  // Widened first, because the difference of two 32-bit limits may need more than 32 bits. Limits
  // -2 to 9 make 12 rows.
  const int64_t rows = int64_t(b.maxN) - b.minN + 1, cols = int64_t(b.maxM) - b.minM + 1;
  if (rows <= 0 || cols <= 0 || rows * cols > kMaxRasterSamples)
    Fail("Character box too large at pos. %g.", INT(d->locator[c]));
  // Negating n puts the top row first: rows -2 to 9 become slow coordinates -9 up to, but not
  // including, 3.
  const SFBox box{{-b.maxN, b.minM}, {1 - b.minN, b.maxM + 1}};
  ImagerSample::SampleMap map = ImagerSample::ObtainScratchMap(box, 1);
  bool done = false;
  // Every Fail below leaves through here and gives the scratch map back. After a normal end the
  // map is the caller's to release.
  ZM::Cleanup release([&] {
    if (!done) ImagerSample::ReleaseScratchMap(map);
  });
  ImagerSample::Clear(map);
  // The pen starts at the left of the top row, in white.
  int64_t n = b.maxN, m = b.minM;
  bool black = false;
  for (;;) {
    // Two tests are needed: this one finds no opcode left, the one after StartOp finds an opcode
    // whose parameter was cut off.
    if (r.AtEnd()) Fail("Character %g runs past the end of the file at pos. %g.", INT(c), INT(r.pos));
    const Op op = StartOp(r);
    if (r.overrun) Fail("Character %g runs past the end of the file at pos. %g.", INT(c), INT(r.pos));
    const uint32_t k = op.code;
    if (k < kPaint1 || k == kPaint1 || k == kPaint2 || k == kPaint3) {
      if (black && op.d > 0 && n >= b.minN && n <= b.maxN) {
        // Paint outside the character's box is clipped, so a wrong run length cannot write beyond
        // the map. At m = 2 a black run of 5 fills columns 2 to 6.
        const int64_t from = std::max<int64_t>(m, b.minM), to = std::min<int64_t>(m + op.d, int64_t(b.maxM) + 1);
        if (from < to) ImagerSample::Fill(map, {{INT(-n), INT(from)}, {INT(-n + 1), INT(to)}}, 1);
      }
      // The position is capped at 2^40, far outside any box, so a long series of runs cannot
      // overflow it.
      m = std::min<int64_t>(m + op.d, int64_t(1) << 40);
      // Colours alternate with each paint command, even one of length 0, which does nothing but
      // switch the colour.
      black = !black;
    } else if (k >= kSkip0 && k <= kSkip3) {
      // A parameter of 0 still moves down one row, so d blank rows are left between. The new row
      // starts in white at the left edge.
      n = std::max<int64_t>(n - (op.d + 1), -(int64_t(1) << 40));
      m = b.minM;
      black = false;
    } else if (k >= kNewRow0 && k <= kNewRow164) {
      n = std::max<int64_t>(n - 1, -(int64_t(1) << 40));
      // This form saves the first white run: with minM = -2 and d = 6 the row starts in black at
      // column 4.
      m = int64_t(b.minM) + op.d;
      black = true;
    } else if (k >= kXxx1 && k <= kXxx4) {
      ProcessSpecial(r, op.d);
    } else if (k == kYyy || k == kNoOp) {
    } else if (k == kEoc) {
      // Set before returning, so that the cleanup leaves the map to the caller.
      done = true;
      return map;
    } else if (k == kBoc || k == kBoc1) {
      Fail("BOC command within a character at pos. %g.", INT(op.at));
    } else if (k == kCharLoc || k == kCharLoc0) {
      Fail("charLoc command within a character at pos. %g.", INT(op.at));
    } else if (k == kPre) {
      Fail("Preamble command within a character at pos. %g.", INT(op.at));
    } else if (k == kPost || k == kPostPost) {
      Fail("Postamble command within a character at pos. %g.", INT(op.at));
    } else {
      Fail("Undefined Opcode %g at pos. %g.", INT(k), INT(op.at));
    }
  }
}

GFDataRep *LoadGF(IO::STREAM stream) {
  auto *d = ZM::New<GFDataRep>();
  d->file = ImagerFontFile::ReadAll(stream);
  // Codes that the postamble does not name keep these values and so count as absent.
  for (int i = 0; i < 256; i++) d->locator[i] = -1, d->escapement[i] = 0.0f;
  ImagerFontFile::Reader r{d->file};
  // The preamble.
  const uint32_t first = r.U8();
  if (first != kPre) Fail("First byte is %g, not start of preamble.", INT(first));
  const uint32_t id = r.U8();
  if (id != kGFId) Fail("Identification byte is %g, should be %g.", INT(id), INT(kGFId));
  // The postamble, found from the end.
  int64_t at = d->file.size - 1;
  while (at >= 0 && d->file.data[at] == kFill) at--;
  // A file of nothing but filler leaves at below zero and must not be indexed.
  const uint32_t last = at >= 0 ? d->file.data[at] : 0;
  if (last != kGFId) Fail("Strange byte (%g) at end of file.", INT(last));
  // The four bytes just before the closing identification byte hold the position of the postamble.
  r.pos = at - 4;
  const int64_t q = r.S32();
  r.pos = q;
  const uint32_t post = r.U8();
  if (post != kPost) Fail("Postamble byte isn't that, it's %g.", INT(post));
  // The bare reads pass over words that are not used; their order must stay as it is, since each
  // field is found only by its place.
  r.S32();
  const int32_t ds = r.S32();
  r.S32();
  const int32_t hppp = r.S32();
  r.S32();
  const int32_t minM = r.S32(), maxM = r.S32(), minN = r.S32(), maxN = r.S32();
  // The size in points has 20 fraction bits and the pixels per point 16. A size of 10485760 is 10
  // points, and 262144 is 4 pixels per point, giving a scale of 40.
  d->scale = REAL((double(ds) / 1048576.0) * (double(hppp) / 65536.0));
  // The scale divides every box and the drawing transformation, so zero or less is refused before
  // its first use.
  if (!(d->scale > 0)) Fail("Design size %g is not positive at pos. %g.", ds, INT(q));
  // The box of the whole font, its pixels as unit squares.
  d->extents = {REAL(-minM) / d->scale, REAL(maxM + 1.0) / d->scale, REAL(-minN) / d->scale,
                REAL(maxN + 1.0) / d->scale};
  for (;;) {
    const Op op = StartOp(r);
    if (op.code == kPostPost) break;
    if (op.code == kNoOp) continue;
    if ((op.code != kCharLoc && op.code != kCharLoc0) || r.overrun)
      Fail("Funny opcode (%g) in postamble at pos. %g.", INT(op.code), INT(op.at));
    // The code was read as a single byte, so it is within both tables.
    const uint32_t c = uint32_t(op.d);
    // The long form has two words here and the short form one byte. They are passed over to reach
    // the width and position that both forms share.
    if (op.code == kCharLoc)
      r.S32(), r.S32();
    else
      r.U8();
    const int32_t w = r.S32(), p = r.S32();
    if (r.overrun) Fail("Funny opcode (%g) in postamble at pos. %g.", INT(op.code), INT(op.at));
    // The width has 20 fraction bits: 524288 gives an escapement of half the design size.
    d->escapement[c] = REAL(double(w) / 1048576.0);
    // If a code is named twice, the later locator and width replace the earlier ones.
    d->locator[c] = p;
  }
  return d;
}

// ---- the class ----

BOOL GFContains(Typeface self, ZChar c) { return c <= 255 && DataOf(self)->locator[c] >= 0; }

ZChar GFNextChar(Typeface self, ZChar c) {
  const GFDataRep *d = DataOf(self);
  // nullChar asks for the first character, so it must not be taken for a code past the end. The
  // limit of 255 also keeps the loop's index within the table.
  if (c != nullChar && c >= 255) return nullChar;
  for (ZChar i = c == nullChar ? 0 : c + 1; i <= 255; i++)
    if (d->locator[i] >= 0) return i;
  return nullChar;
}

VEC GFEscapement(Typeface self, ZChar c) {
  // GF characters here escape along x only, and codes above 255 do not move at all.
  return c <= 255 ? VEC{DataOf(self)->escapement[c], 0.0f} : VEC{0.0f, 0.0f};
}
BOOL GFAmplified(Typeface, ZChar) { return false; }
ImagerTypeface::CorrectionType GFCorrection(Typeface, ZChar) { return ImagerTypeface::CorrectionType::mask; }

// The character's box from its boc, its pixels as unit squares.
Extents GFBoundingBox(Typeface self, ZChar c) {
  const GFDataRep *d = DataOf(self);
  // An absent character has an empty box; seeking to its locator of -1 would be meaningless.
  if (c > 255 || d->locator[c] < 0) return {0, 0, 0, 0};
  ImagerFontFile::Reader r{d->file};
  const Boc b = SeekBOC(d, c, r);
  // Left and bottom are distances outward from the origin, hence the sign change. The 1 added
  // covers the last pixel's own width: at scale 40, maxM = 7 gives 8 / 40 = 0.2.
  return {REAL(-b.minM) / d->scale, REAL(b.maxM + 1.0) / d->scale, REAL(-b.minN) / d->scale,
          REAL(b.maxN + 1.0) / d->scale};
}

Extents GFFontBoundingBox(Typeface self) { return DataOf(self)->extents; }
ZChar GFLigature(Typeface, ZChar, ZChar) { return nullChar; }
ZChar GFNextLigature(Typeface, ZChar, ZChar) { return nullChar; }
VEC GFKern(Typeface, ZChar, ZChar) { return {0, 0}; }
ZChar GFNextKern(Typeface, ZChar, ZChar) { return nullChar; }

// The raster at the design size: its pixel (m, n) covers the unit square
// whose lower left corner is (m, n).
void GFMask(Typeface self, ZChar c, Imager::Context context) {
  const GFDataRep *d = DataOf(self);
  if (c > 255 || d->locator[c] < 0) return;
  ImagerSample::SampleMap map = GetRaster(d, c);
  // GetRaster handed the map over, so it is released here, also when the drawing raises an error.
  ZM::Cleanup release([&] { ImagerSample::ReleaseScratchMap(map); });
  // Brings raster pixels to units of the design size. The context is left scaled; the font works
  // call Mask inside a save, which undoes it.
  Imager::ScaleT(context, 1.0f / d->scale);
  // Slow coordinate 1 is the lower edge of row n = 0, so placing {1, 0} at the origin puts that
  // row between y = 0 and y = 1.
  Imager::MaskBitmap(context, map, {1, 0}, 13, {0.0f, 0.0f});
}

Typeface GFCreate(IO::STREAM stream) {
  GFDataRep *d = LoadGF(stream);
  auto *t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = klass;
  t->data = d;
  t->created = ImagerTypeface::nullTime;
  return t;
}

void Start() {
  auto *k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("GF"));
  k->AlternateMetrics = nullptr;
  k->Contains = &GFContains;
  k->NextChar = &GFNextChar;
  k->Escapement = &GFEscapement;
  k->Amplified = &GFAmplified;
  k->Correction = &GFCorrection;
  k->BoundingBox = &GFBoundingBox;
  k->FontBoundingBox = &GFFontBoundingBox;
  k->Ligature = &GFLigature;
  k->NextLigature = &GFNextLigature;
  k->Kern = &GFKern;
  k->NextKern = &GFNextKern;
  k->Mask = &GFMask;
  k->MakeCharMask = nullptr;
  // With no MapChar the font works try the capturing context, where the bitmap drawn by GFMask
  // counts as no outline, so MapChar gives false for these fonts.
  k->MapChar = nullptr;
  // Set before the creator is registered, since GFCreate puts klass into every typeface it makes.
  klass = k;
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(Rope::FromCString("GF"), &GFCreate),
                                  false);
}
ZM::LazyStart start{&Start};

}  // namespace

ROPE Message(const ErrorArgs &e) { return IO::PutFR(e.format, IO::int_(e.a), IO::int_(e.b)); }

Typeface Create(IO::STREAM stream) {
  // Create may be called before the module has run, and the typeface needs klass. Start runs
  // through the same LazyStart on both ways in.
  start.Ensure();
  return GFCreate(stream);
}

}  // namespace ImagerGFTypeface

void ZM_install_ImagerGFTypefaceImpl() { ZM::DeclareProgram("ImagerGFTypefaceImpl", {"ImagerGFTypeface"}); }
void ZM_run_ImagerGFTypefaceImpl() { ImagerGFTypeface::start.Ensure(); }
