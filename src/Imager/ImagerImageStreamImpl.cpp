// Streamed images: read band by band into scratch maps straight from the
// streams, each band wrapped with a margin of neighbouring lines and samples
// and drawn as a sampled colour.  Belongs to the image works module
// (ImagerImageWorksImpl).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Atom.h"
#include "ImagerImageWorks.h"
#include "ImagerSys.h"
#include "Prop.h"
#include "RuntimeError.h"
#include "SafeStorage.h"

namespace ImagerImageWorksPrivate {

namespace {

using ImagerSample::Word;

inline Word Load(const Word *w) { return __builtin_bswap32(*w); }
inline void Store(Word *w, Word v) { *w = __builtin_bswap32(v); }

// A field of b bits at bit position pos of a line of big-endian words.
Word GetBits(const Word *line, int64_t pos, INT b) {
  const int64_t i = pos >> 5;
  const INT bit = INT(pos & 31);
  uint64_t two = uint64_t(Load(line + i)) << 32;
  if (bit + b > 32) two |= Load(line + i + 1);
  return Word((two << bit) >> (64 - b));
}
void PutBits(Word *line, int64_t pos, INT b, Word v) {
  const int64_t i = pos >> 5;
  const INT bit = INT(pos & 31);
  const uint64_t mask = (b == 32 ? 0xFFFFFFFFull : ((uint64_t(1) << b) - 1)) << (64 - b - bit);
  const uint64_t val = (uint64_t(v) << (64 - b - bit)) & mask;
  uint64_t two = uint64_t(Load(line + i)) << 32;
  const BOOL second = bit + b > 32;
  if (second) two |= Load(line + i + 1);
  two = (two & ~mask) | val;
  Store(line + i, Word(two >> 32));
  if (second) Store(line + i + 1, Word(two));
}

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// Reads count bytes to base + start; answers the bytes read (fewer only at
// the end of the stream).
INT ReadBytes(IO::STREAM stream, char *base, INT start, INT count) {
  INT got = 0;
  while (got < count) {
    const INT n = IO::UnsafeGetBlock(stream, {base, start + got, count - got});
    if (n <= 0) break;
    got += n;
  }
  return got;
}

constexpr int64_t kMaxLineWords = int64_t(1) << 26;

void Report(IO::STREAM debug, const char *kind, BOOL transfer, INT sSize, INT fSize, INT bytesPerLine,
            INT b, INT n, INT bandLines, INT o, INT padF, INT mod, SFBox rBox, Transformation t) {
  IO::PutRope(debug, Rope::FromCString(kind));
  if (transfer) IO::PutRope(debug, Rope::FromCString(" (transferOwner)"));
  IO::PutF1(debug, Rope::FromCString("\n  s: %g"), IO::int_(sSize));
  IO::PutF1(debug, Rope::FromCString(", f: %g"), IO::int_(fSize));
  IO::PutF1(debug, Rope::FromCString(", bypsl: %g"), IO::int_(bytesPerLine));
  IO::PutF1(debug, Rope::FromCString(", bps: %g"), IO::int_(b));
  IO::PutF1(debug, Rope::FromCString(", spp: %g"), IO::int_(n));
  IO::PutF1(debug, Rope::FromCString(", bs: %g"), IO::int_(bandLines));
  IO::PutF1(debug, Rope::FromCString(", opS: %g"), IO::int_(o));
  IO::PutF1(debug, Rope::FromCString(", opF: %g"), IO::int_(padF));
  if (mod != 8) IO::PutF1(debug, Rope::FromCString(", mod: %g"), IO::int_(mod));
  PutBox(debug, Rope::FromCString(",\n  rBox: "), rBox);
  IO::PutF1(debug, Rope::FromCString(",\n  p2d: [%g"), IO::real(t->a));
  for (REAL c : {t->b, t->c, t->d, t->e}) IO::PutF1(debug, Rope::FromCString(", %g"), IO::real(c));
  IO::PutF1(debug, Rope::FromCString(", %g]"), IO::real(t->f));
  IO::PutRope(debug, Rope::FromCString("\n"));
}

BOOL On(const BOOL *cell) { return cell != nullptr && *cell; }

// The margins of one band line (wordsPerLine words, the data after padWords
// words): the first sample repeated before it, the last after it to the end
// of the line.  Word fills where the depth divides 32, else sample by sample
// (the map's sample 0 then starts 32·padWords − padF·b bits into the line).
void PadLine(Word *w, INT padWords, INT fSize, INT b, INT wordsPerLine) {
  const INT padF = INT(int64_t(32) * padWords / b);
  const INT offset = 32 * padWords - padF * b;
  const int64_t data = 32 * int64_t(padWords);
  const Word first = GetBits(w, data, b);
  const Word last = GetBits(w, data + int64_t(fSize - 1) * b, b);
  const int64_t endBit = data + int64_t(fSize) * b;
  if (32 % b == 0) {
    const Word rf = ReplicatePixel(first, b), rl = ReplicatePixel(last, b);
    for (INT i = 0; i < padWords; ++i) Store(w + i, rf);
    const int64_t endWord = (endBit + 31) / 32;
    if (endBit % 32 != 0) {
      const INT used = INT(endBit % 32);
      const Word keep = ~Word(0) << (32 - used);
      Store(w + endWord - 1, (Load(w + endWord - 1) & keep) | (rl & ~keep));
    }
    for (int64_t i = endWord; i < wordsPerLine; ++i) Store(w + i, rl);
  } else {
    for (INT f = 0; f < padF; ++f) {
      PutBits(w, offset + int64_t(f) * b, b, first);
      PutBits(w, endBit + int64_t(f) * b, b, last);
    }
  }
}

// An image read in one band has no overlap: its map instead holds, past its
// last line and past each line's last sample, copies of the last line (or
// sample) and then of the first.  The resampler repeats its source, so a
// device pixel that the fill of the image's box takes in by rounding though
// its centre falls a hair past an edge (or on it) reads the sample at that
// edge, whichever side, as in a band with margins; the map's origin and the
// image's transformation stay as they are, so every other pixel reads what it
// read before.  Each margin holds what a centre up to a device pixel past the
// edge reaches, an interpolating device's neighbour included: one sample for
// an image of samples wider than two pixels, two for samples of a pixel.
INT EdgeMargin(Transformation t, BOOL alongS, INT size) {
  if (ImagerTransformation::Singular(t)) return 1;
  const Vector2::VEC x = ImagerTransformation::InverseTransformVec(t, {1.0f, 0.0f});
  const Vector2::VEC y = ImagerTransformation::InverseTransformVec(t, {0.0f, 1.0f});
  const double reach = alongS ? std::fabs(double(x.x)) + std::fabs(double(y.x))
                              : std::fabs(double(x.y)) + std::fabs(double(y.y));
  if (!(reach < double(size))) return size;
  return std::min(size, INT(std::floor(reach + 0.5)) + 1);
}

// Samples [fSize, fSize + margin) of a band line are the last sample, the
// next margin ones the first (the line's data from bit 0).
void WrapPadLine(Word *w, INT fSize, INT b, INT margin) {
  const Word first = GetBits(w, 0, b);
  const Word last = GetBits(w, int64_t(fSize - 1) * b, b);
  const int64_t end = int64_t(fSize) * b;
  for (INT f = 0; f < margin; ++f) {
    PutBits(w, end + int64_t(f) * b, b, last);
    PutBits(w, end + int64_t(margin + f) * b, b, first);
  }
}

constexpr INT kMaxBandRows = 32767;
// The resampler's largest map, less one.
constexpr INT kMaxMapSide = 32767;
// The most that one band's reading counts on the painting poll.
constexpr int64_t kWorkPerBand = 1 << 20;

// Separate streams, or one stream of 8-bit interleaved pixels.
void NewStreamImage(Device device, INT sSize, INT fSize, INT b, INT n, INT mod, Transformation m,
                    Transformation viewToDevice, ColorOperator colorOperator,
                    IO::STREAM streams[4], INT k) {
  if (mod < 1) ZM_RaiseArithmeticFault();
  Transformation t = ImagerTransformation::Concat(m, viewToDevice);
  ZM::Cleanup dropT([&t] { ImagerTransformation::Destroy(t); });
  const int64_t streamBits = (int64_t(fSize) * b + mod - 1) / mod * mod;
  const int64_t bytesPerLine64 = (streamBits + 7) / 8;
  INT bandLines = ChooseBandSize(sSize, fSize, b, 1);
  INT o = bandLines == sSize ? 0 : ChooseOverlap(device, t, mod, bandLines);
  // A line longer than the resampler takes is drawn in tiles, each a
  // window on the map, whose edges need margins on both sides: such an image
  // takes an overlap even in one band.
  if (o == 0 && fSize > kMaxMapSide) o = ChooseOverlap(device, t, mod, bandLines);
  // The resampler takes maps of fewer than 32768 lines: a band of a tall,
  // narrow image holds at most that many with its overlaps.
  if (int64_t(bandLines) + 2 * int64_t(o) > kMaxBandRows) {
    if (o == 0) o = ChooseOverlap(device, t, mod, kMaxBandRows / 4);
    bandLines = kMaxBandRows - 2 * o;
  }
  // One band: edge margins in lines (edgeS) and in samples (edgeF) past the
  // far ends, as far as the map stays within what the resampler takes.
  INT edgeS = 0, edgeF = 0;
  if (o == 0) {
    edgeS = std::min(EdgeMargin(t, true, sSize), (kMaxMapSide - sSize) / 2);
    edgeF = std::min(EdgeMargin(t, false, fSize), (kMaxMapSide - fSize) / 2);
  }
  const INT padWords = INT((int64_t(b) * o + 31) / 32);
  const INT padF = INT(int64_t(32) * padWords / b);
  const int64_t dataWords = (streamBits + 31) / 32;
  const int64_t wordsPerLine64 =
      std::max(dataWords + 2 * int64_t(padWords), ((int64_t(fSize) + 2 * edgeF) * b + 31) / 32);
  if (wordsPerLine64 > kMaxLineWords || bytesPerLine64 * n > 0x7FFFFFFF) ZM_RaiseArithmeticFault();
  const INT wordsPerLine = INT(wordsPerLine64), bytesPerLine = INT(bytesPerLine64);
  const INT bitsPerLine = 32 * wordsPerLine;
  const INT mapF = fSize + 2 * padF + 2 * edgeF;
  const INT offset = 32 * padWords - padF * b;  // bit of map sample 0 in a line
  const INT rows = bandLines + 2 * o + 2 * edgeS;
  const BOOL bySep = n == 1 || k > 1;
  REF transferOwner = Atom::GetPropFromList(device->parm->propList, A("TransferOwner"));
  const Atom::ATOM owner = A("Owner"), transfer = A("Transfer");
  IO::STREAM debug = nullptr;
  if (On(switches.reportCalls) || On(switches.reportBands)) debug = GetDebug();
  if (debug != nullptr)
    Report(debug, bySep ? "SeparationStreamImage" : "InterleaveStreamImage", transferOwner != nullptr,
           sSize, fSize, bytesPerLine, b, n, bandLines, o, padF, mod, {{0, 0}, {rows, mapF}}, t);

  SampleMap maps[4] = {nullptr, nullptr, nullptr, nullptr};
  BOOL owned = false;  // the device took the current maps
  ZM::Cleanup release([&] {
    if (owned) return;
    for (SampleMap &map : maps)
      if (map != nullptr) {
        ImagerSample::ReleaseScratchMap(map);
        map = nullptr;
      }
  });
  auto obtain = [&] {
    SampleMap s = ImagerSample::ObtainScratchMap({{0, 0}, {rows, mapF}}, b, bitsPerLine);
    if (s->base.bit != 0 || s->kind != ImagerSample::Kind::raster) ZM_RaiseBoundsFault();
    return s;
  };
  for (INT i = 0; i < n; ++i) maps[i] = obtain();
  auto line = [&](SampleMap map, INT l) { return map->base.word + int64_t(l) * wordsPerLine; };
  std::vector<char> interleave(bySep ? 0 : size_t(n) * size_t(bytesPerLine));
  const BOOL padFast = On(switches.padFast) && padWords > 0;
  const BOOL padSlow = On(switches.padSlow) && o > 0;

  INT read = 0;  // image lines read so far
  BOOL early = false, offer = transferOwner != nullptr;
  for (INT j = 0;;) {
    INT e = std::min(j + bandLines, sSize);
    if (j >= e) break;
    const INT firstLine = j == 0 ? o : 2 * o;
    const INT want = std::min(j == 0 ? bandLines + o : bandLines, sSize - read);
    for (INT l = 0; l < want && !early; ++l) {
      ImagerSys::PollWork(1 + n * (bytesPerLine / 32));
      const INT mapLine = firstLine + l;
      BOOL whole = true;
      if (bySep) {
        for (INT i = 0; i < n && whole; ++i) {
          char *base = reinterpret_cast<char *>(line(maps[i], mapLine));
          whole = ReadBytes(streams[i], base, 4 * padWords, bytesPerLine) == bytesPerLine;
        }
      } else {
        whole = ReadBytes(streams[0], interleave.data(), 0, n * bytesPerLine) == n * bytesPerLine;
        if (whole)
          for (INT i = 0; i < n; ++i) {
            unsigned char *dst = reinterpret_cast<unsigned char *>(line(maps[i], mapLine) + padWords);
            const char *src = interleave.data() + i;
            for (INT x = 0; x < bytesPerLine; ++x) dst[x] = static_cast<unsigned char>(src[int64_t(x) * n]);
          }
      }
      if (!whole) {
        early = true;
        break;
      }
      if (padFast)
        for (INT i = 0; i < n; ++i) PadLine(line(maps[i], mapLine), padWords, fSize, b, wordsPerLine);
      if (edgeF > 0 && On(switches.padFast))
        for (INT i = 0; i < n; ++i) WrapPadLine(line(maps[i], mapLine), fSize, b, edgeF);
      if (debug != nullptr && l == 0) {
        // The first line of the band: its ends, separation by separation.
        auto putByte = [&](INT i, INT k) {
          const unsigned char *b = reinterpret_cast<const unsigned char *>(line(maps[i], mapLine));
          IO::PutF1(debug, Rope::FromCString(" %g"), IO::int_(b[k]));
        };
        if (!bySep && bytesPerLine > 2)
          for (INT i = 0; i < n; ++i) {
            IO::PutF1(debug, Rope::FromCString(" %g: "), IO::int_(i));
            const INT d = 4 * padWords;
            putByte(i, d);
            putByte(i, d + 1);
            IO::PutRope(debug, Rope::FromCString(" ..."));
            putByte(i, d + bytesPerLine - 2);
            putByte(i, d + bytesPerLine - 1);
            IO::PutRope(debug, Rope::FromCString("\n"));
          }
        if (bySep) IO::PutRope(debug, Rope::FromCString(" bySep\n"));
        const INT lineBytes = 4 * wordsPerLine;
        for (INT i = 0; i < n; ++i) {
          for (INT k = 0; k < 8 * padWords && k < lineBytes; ++k) putByte(i, k);
          IO::PutRope(debug, Rope::FromCString(" ..."));
          for (INT k = fSize; k < fSize + 8 * padWords && k < lineBytes; ++k) putByte(i, k);
          IO::PutRope(debug, Rope::FromCString("\n"));
        }
      }
      ++read;
    }
    if (early) {
      sSize = read;
      e = std::min(e, sSize);
      if (j >= e) break;
    }
    if (padSlow && j == 0)
      for (INT i = 0; i < n; ++i)
        for (INT l = 0; l < o; ++l) std::memcpy(line(maps[i], l), line(maps[i], o), 4 * size_t(wordsPerLine));
    if (padSlow && e == sSize) {
      const INT last = sSize - 1 - (j - o);
      for (INT i = 0; i < n; ++i)
        for (INT l = 1; l <= o; ++l)
          std::memcpy(line(maps[i], last + l), line(maps[i], last), 4 * size_t(wordsPerLine));
    }
    if (edgeS > 0 && On(switches.padSlow))
      for (INT i = 0; i < n; ++i)
        for (INT l = 0; l < edgeS; ++l) {
          std::memcpy(line(maps[i], sSize + l), line(maps[i], sSize - 1), 4 * size_t(wordsPerLine));
          std::memcpy(line(maps[i], sSize + edgeS + l), line(maps[i], 0), 4 * size_t(wordsPerLine));
        }
    const INT used = (e - j) + 2 * o + 2 * edgeS;
    const BOOL more = e < sSize;
    SampleMap fresh[4] = {nullptr, nullptr, nullptr, nullptr};
    ZM::Cleanup dropFresh([&] {
      for (SampleMap &f : fresh)
        if (f != nullptr) ImagerSample::ReleaseScratchMap(f);
    });
    if (offer && more)
      for (INT i = 0; i < n; ++i) {
        fresh[i] = obtain();
        if (o > 0)
          std::memcpy(line(fresh[i], 0), line(maps[i], bandLines), 4 * size_t(wordsPerLine) * 2 * o);
      }
    SampleMap layer[4] = {nullptr, nullptr, nullptr, nullptr};
    for (INT i = 0; i < n; ++i)
      layer[i] = ImagerSample::UnsafeNewSampleMap(
          {{0, 0}, {used, mapF}}, b, bitsPerLine, {maps[i]->base.word, CARD(offset)}, maps[i]->ref,
          INT(int64_t(rows) * wordsPerLine));
    ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(layer[0], layer[1], layer[2], layer[3]);
    PixelArray pa = LocalPixelMap(pm, {used, mapF},
                                  ImagerTransformation::Translate({REAL(j - o), REAL(-padF)}));
    if (offer) pm->propList = Atom::PutPropOnList(pm->propList, owner, transfer);
    if (debug != nullptr && On(switches.reportBands)) {
      IO::PutRope(debug, Rope::FromCString("StreamImage band"));
      PutBox(debug, Rope::FromCString(", box: "), {{j, 0}, {e, fSize}});
      PutBox(debug, Rope::FromCString(", tbox: "), {{0, 0}, {used, mapF}});
      if (early) IO::PutF1(debug, Rope::FromCString(", early sSize: %g"), IO::int_(sSize));
      IO::PutRope(debug, Rope::FromCString("\n"));
    }
    DrawPixelArray(device, pa, {{j, 0}, {e, fSize}}, colorOperator, m, viewToDevice);
    BOOL carried = false;
    if (offer) {
      if (Atom::GetPropFromList(pm->propList, owner) != transfer) {
        // The device keeps these maps.
        if (!more) {
          owned = true;
        } else {
          for (INT i = 0; i < n; ++i) {
            maps[i] = fresh[i];
            fresh[i] = nullptr;
          }
        }
        carried = true;
      } else {
        pm->propList = Atom::RemPropFromList(pm->propList, owner);
        if (debug != nullptr && On(switches.reportBands))
          IO::PutRope(debug, Rope::FromCString("   rejected transfer\n"));
        offer = false;
      }
    }
    if (!carried && more && o > 0)
      for (INT i = 0; i < n; ++i)
        std::memmove(line(maps[i], 0), line(maps[i], bandLines), 4 * size_t(wordsPerLine) * 2 * o);
    j = e;
  }
}

// One interleaved stream of any depth: lines stored as they come.
void OldInterleavedStreamImage(Device device, INT sSize, INT fSize, INT b, INT n, INT mod,
                               Transformation m, Transformation viewToDevice,
                               ColorOperator colorOperator, IO::STREAM stream) {
  if (mod < 1) ZM_RaiseArithmeticFault();
  Transformation t = ImagerTransformation::Concat(m, viewToDevice);
  ZM::Cleanup dropT([&t] { ImagerTransformation::Destroy(t); });
  const int64_t L64 = int64_t(fSize) * n;
  const int64_t lineBits64 = (L64 * b + mod - 1) / mod * mod;
  if ((lineBits64 + 31) / 32 > kMaxLineWords || L64 > 0x7FFFFFFF) ZM_RaiseArithmeticFault();
  const INT L = INT(L64), lineBits = INT(lineBits64);
  const INT bandLines = ChooseBandSize(sSize, fSize, b, n);
  const INT o = (bandLines != sSize || On(switches.alwaysPad))
                    ? ChooseOverlap(device, t, mod, std::max(1, bandLines))
                    : 0;
  IO::STREAM debug = nullptr;
  if (On(switches.reportCalls) || On(switches.reportBands)) debug = GetDebug();
  if (debug != nullptr)
    Report(debug, "InterleaveStreamImage", false, sSize, fSize, INT((lineBits64 + 7) / 8), b, n,
           bandLines, o, 0, mod, {{-o, 0}, {bandLines + o, L}}, t);
  SampleMap scratch = ImagerSample::ObtainScratchMap({{-o, 0}, {bandLines + o, L}}, b, lineBits);
  ZM::Cleanup release([scratch] { ImagerSample::ReleaseScratchMap(scratch); });
  if (scratch->kind != ImagerSample::Kind::raster || scratch->base.bit != 0) ZM_RaiseBoundsFault();
  char *bytes = reinterpret_cast<char *>(scratch->base.word);
  INT prevEnd = 0, prevJ = 0;  // image lines [.., prevEnd) are in the map
  for (INT j = 0; j < sSize;) {
    const INT e = std::min(j + bandLines, sSize);
    // Scratch line x (from -o) stands for image line j + x.
    const INT viewMin = std::max(0, j - o), viewMax = std::min(sSize, j + bandLines + o);
    INT from = viewMin;
    if (j > 0 && prevEnd > viewMin) {
      // The lines both views hold move up to their new place.
      const INT count = prevEnd - viewMin;
      ImagerSample::Move(scratch, {viewMin - j, 0}, {viewMin - prevJ, 0}, {count, L});
      from = prevEnd;
    }
    ImagerSys::PollWork(1 + INT(std::min<int64_t>(int64_t(viewMax - from) * lineBits / 256, kWorkPerBand)));
    if (from < viewMax) {
      const int64_t startBit = int64_t(from - j + o) * lineBits;
      if (startBit % 8 != 0) ZM_RaiseBoundsFault();
      const INT lines = viewMax - from;
      const INT count = INT((int64_t(lines) * lineBits + 7) / 8);
      const INT got = ReadBytes(stream, bytes, INT(startBit / 8), count);
      if (got < count) sSize = from + INT(int64_t(got) * 8 / lineBits);
    }
    const INT end = std::min(viewMax, sSize);
    const INT drawEnd = std::min(e, sSize);
    if (drawEnd <= j || end <= viewMin) break;
    SampleMap view = ImagerSample::ReIndex(scratch, {j, 0}, {{viewMin, 0}, {end, L}});
    ZM::Cleanup dropView([view] { ImagerSample::ReleaseDescriptor(view); });
    if (debug != nullptr && On(switches.reportBands)) {
      IO::PutRope(debug, Rope::FromCString("StreamImage band"));
      PutBox(debug, Rope::FromCString(", box: "), {{j, 0}, {drawEnd, fSize}});
      PutBox(debug, Rope::FromCString(", tbox: "), view->box);
      IO::PutRope(debug, Rope::FromCString("\n"));
    }
    DrawInterleavedImage(device, view, n, {{j, 0}, {drawEnd, fSize}}, colorOperator, m, viewToDevice);
    prevEnd = end;
    prevJ = j;
    j = drawEnd;
  }
}

}  // namespace

Word ReplicatePixel(Word value, INT bits) {
  for (INT w = bits; w <= 16; w *= 2) value |= value << w;
  return value;
}

INT ChooseBandSize(INT sSize, INT fSize, INT b, INT n) {
  EnsureStarted();
  const int64_t w = (int64_t(b) * n * (int64_t(fSize) + 4) + 31) / 32;
  if (w <= 0) return sSize;
  const int64_t B = std::max<int64_t>(1, *switches.bandSize);
  const int64_t lines = B * 1024 / w;
  if (lines >= sSize) return sSize;
  return INT(std::min<int64_t>(std::max(lines, B), sSize));
}

INT ChooseOverlap(Device, Transformation t, INT mod, INT limit) {
  limit = std::max(1, limit);
  INT r = 1;
  for (; r < limit; ++r) {
    const ImagerBox::Rectangle q = ImagerTransformation::TransformRectangle(t, {0, 0, REAL(r), REAL(r)});
    if (q.w >= 2.0f && q.h >= 2.0f) break;
  }
  while ((int64_t(r) * mod) % 8 != 0) ++r;
  return r;
}

}  // namespace ImagerImageWorksPrivate

namespace ImagerImageWorks {

using namespace ImagerImageWorksPrivate;

void StreamImage(Device device, INT sSize, INT fSize, INT b, INT n, INT mod, Transformation m,
                 Transformation viewToDevice, ColorOperator colorOperator, List::LIST streams) {
  if (sSize == 0 || fSize == 0) return;
  if (sSize < 0 || fSize < 0) ZM_RaiseUnnamedError();
  EnsureStarted();
  IO::STREAM s[4] = {nullptr, nullptr, nullptr, nullptr};
  INT k = 0;
  for (List::LIST l = streams; l != nullptr; l = l->rest, ++k) {
    if (l->first == nullptr || ZM_GetReferentType(l->first) != ZM::TypeOf<IO::StreamRep>())
      ZM_RaiseUnnamedError();
    if (k < 4) s[k] = static_cast<IO::STREAM>(l->first);
  }
  if (1 <= b && b <= 32 && 1 <= n && n <= 4) {
    if (k == n || (k == 1 && b == 8)) {
      NewStreamImage(device, sSize, fSize, b, n, mod, m, viewToDevice, colorOperator, s, k);
      return;
    }
    if (k == 1) {
      OldInterleavedStreamImage(device, sSize, fSize, b, n, mod, m, viewToDevice, colorOperator, s[0]);
      return;
    }
  }
  ZM_RaiseUnnamedError();
}

}  // namespace ImagerImageWorks
