// Raster forms: a form painted once straight into the page buffer, with a
// recording context in front of the device that marks the pixels it
// paints; those pixels are taken out of the buffer, packed one to a 32-bit
// word (the others get the skip value) and kept as bands compressed by the
// pixel compressor.  Painting the form again (possibly translated)
// expands the bands and stores the marked pixels into the buffer, clipped
// by the current clip.  Part of the module PS2ExecFormImpl.
//
// With four separations a marked pixel whose samples are all at their
// maximum packs to the skip value and is not stored again: the pixel the
// page has there shows instead.

#include "PS2ExecFormRaster.h"
#include "PS2ExecFormRasterBackdoor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ExpContext.h"
#include "ImagerManhattan.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "PS2Debug.h"
#include "PS2Graphics.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2InternalErrors.h"
#include "PixelCompressor.h"
#include "PS2Prelude.h"
#include "ZMMonitor.h"

namespace PS2ExecForm {

namespace {

using namespace PS2Prelude;
namespace PC = PixelCompressor;
namespace IM = ImagerManhattan;
using ImagerDevice::Device;
using ImagerPixel::PixelMap;
using ImagerTransformation::Transformation;
using Vector2::VEC;

// Capacity of a work band: 262144 32-bit words, one mebibyte. FreePixelBand knows a pooled band by
// exactly this capacity, so the pool and the allocation have to use the same constant.
constexpr INT kBandPixels = 262144;

// Null until SetRasterSwitches installs a set. The capture and paint routines read through it
// without a test, so the switches must be installed before a form is made or painted.
const RasterSwitches *sw = nullptr;

// ---- bands ----

ZM::MonitorLock poolLock;
PC::PixelArray pool[3];  // free work bands (static storage is scanned)

// Hands out a work band with its count set to n. A band from the pool still holds the pixels of
// its last use, so the user has to overwrite or fill it. The lock covers only the search of the
// slots; a new array is allocated after it is released.
PC::PixelArray AllocPixelBand(INT n) {
  if (n > kBandPixels) return nullptr;
  PC::PixelArray a = nullptr;
  {
    ZM::MonitorGuard hold(poolLock);
    for (PC::PixelArray &p : pool)
      if (p != nullptr) {
        a = p;
        p = nullptr;
        break;
      }
  }
  if (a == nullptr) a = PC::NewPixelArray(kBandPixels);
  a->count = n;
  return a;
}
// Gives a work band back. Null and arrays of another capacity, such as the exact-size copies kept
// in a form, are ignored. With the three slots taken the array is simply let go.
void FreePixelBand(PC::PixelArray a) {
  if (a == nullptr || a->capacity != kBandPixels) return;
  ZM::MonitorGuard hold(poolLock);
  for (PC::PixelArray &p : pool)
    if (p == nullptr) {
      p = a;
      return;
    }
}
// Copies just the used part into an array of that size. The form keeps this copy and not a full
// work band, and the work band is free for the next band of lines.
PC::PixelArray CopyPixels(PC::PixelArray a) {
  PC::PixelArray b = PC::NewPixelArray(a->count);
  b->count = a->count;
  std::memcpy(b->pixels, a->pixels, sizeof(CARD) * size_t(a->count));
  return b;
}
PC::ByteArray CopyCmds(PC::ByteArray a) {
  PC::ByteArray b = PC::NewByteArray(a->length);
  b->length = a->length;
  std::memcpy(b->bytes, a->bytes, size_t(a->length));
  return b;
}

}  // namespace

// One run of lines in compressed form. Its commands start from a freshly set up compressor, so it
// can be expanded without its neighbours; DoFormClip relies on this when it passes over bands
// outside the buffer.
struct RasterBandRep {
  PC::PixelArray pixels;  // the explicit pixels
  PC::ByteArray cmds;
  RasterBandRep *next;
  static constexpr const char *kTypeString = "PS2ExecForm.RasterBandRep";
};

// The list runs from the lowest s upwards. Each band but the last covers linesPerBand lines; the
// last may be shorter, which is worked out again from bounds when painting. Boxes are half open:
// min belongs to the box, max does not.
struct RasterFormRep {
  SFBox bounds;
  VEC origin;  // device position of the BBox's lower left corner at the capture
  INT linesPerBand, pixelsPerLine, samplesPerPixel, bitsPerSample, cost, bandCount;
  RasterBandRep *bands;
  static constexpr const char *kTypeString = "PS2ExecForm.RasterFormRep";
};

namespace {

// The skip value and the colour cache's first entries of a pixel kind.
struct Kind {
  CARD skip;
  CARD cache[8];
};
// Picks a skip value for the layout Pack makes. At 8 bits, one separation fills only the top byte,
// so FFFFFFFF can't be a packed pixel; three leave the low byte zero, so 000000FF can't be one
// either. Four separations use all the bytes and leave no spare value. Cache entries not named
// stay zero.
Kind KindOf(INT spp, INT bits) {
  const CARD m = (CARD(1) << bits) - 1;
  Kind k{};
  switch (spp) {
    case 1:
      k.skip = m * 0x01010101u;
      k.cache[0] = m * 0x01000000u;
      break;
    case 3:
      k.skip = m;
      for (int i = 1; i < 8; i++) k.cache[i] = m * 0x01010100u;
      break;
    default:
      k.skip = m * 0x01010101u;
      k.cache[0] = m;
      break;
  }
  return k;
}

PC::Compressor NewCompressor(INT ppl, const Kind &k) {
  PC::Compressor c = PC::NewCompressor();
  c->srcPitch = c->dstPitch = ppl;
  c->skip = k.skip;
  std::memcpy(c->cache, k.cache, sizeof c->cache);
  c->first = 2;
  c->last = 3;
  c->next = 2;
  return c;
}
// Puts offsets, flags and colour cache back to the start of a band. It must run before each
// compression, check or expansion: the cache changes as a band is coded, and both directions have
// to begin with the same entries to agree on the colours.
void SetupBand(PC::Compressor c, const Kind &k) {
  c->srcOff = c->dstOff = c->cmdOff = c->checkOff = 0;
  c->repl = c->pending = 0;
  c->flag = false;
  c->next = c->first;
  std::memcpy(c->cache, k.cache, sizeof c->cache);
}

// Sample 0 goes to the top byte, the next one below it, and so on; bytes without a separation stay
// zero. With three samples 10, 20 and 30 the word is 0A141E00.
CARD Pack(ImagerPixel::PixelBuffer px, INT i) {
  CARD w = 0;
  for (INT k = 0; k < px->samplesPerPixel && k < 4; k++) w |= (CARD(px->layers[k]->samples[i]) & 0xFFu) << (24 - 8 * k);
  return w;
}
// The inverse of Pack: 0A141E00 gives 10, 20 and 30 back. Only pixel i of the line buffer is
// touched, so its neighbours keep what was read from the page.
void Unpack(CARD w, ImagerPixel::PixelBuffer px, INT i) {
  for (INT k = 0; k < px->samplesPerPixel && k < 4; k++) px->layers[k]->samples[i] = (w >> (24 - 8 * k)) & 0xFFu;
}

// Pack has one byte for a sample, hence the limit of 8 bits, and KindOf knows the layouts for 1, 3
// and 4 separations.
BOOL Supported(PixelMap pm) {
  const INT spp = pm->samplesPerPixel;
  if (spp != 1 && spp != 3 && spp != 4) return false;
  for (INT k = 0; k < spp; k++)
    if (pm->layers[k] == nullptr || pm->layers[k]->bitsPerSample > 8) return false;
  return true;
}

// Writes the text to the debug stream if there is one, then raises the unimplemented error. It
// doesn't return, so callers go on as if their check had passed.
[[noreturn]] void Crash(const char *text) {
  if (IO::STREAM d = sw->debug()) IO::PutF1(d, Rope::FromCString("** Crash: %g\n"), IO::rope(Rope::FromCString(text)));
  PS2InternalErrors::CommonError(PS2Types::unimplemented);
}

// ---- diagnostics ----

void Put(IO::STREAM d, const char *text) { IO::PutRope(d, Rope::FromCString(text)); }
void PutDevBox(IO::STREAM d, SFBox b) {
  IO::PutF(d, Rope::FromCString("[%g, %g, %g"), IO::int_(b.min.s), IO::int_(b.min.f), IO::int_(b.max.s));
  IO::PutF1(d, Rope::FromCString(", %g]"), IO::int_(b.max.f));
}
// Names the result of Classify: 0 null, 1 empty, 2 intersect, 3 contains. The order of the table
// has to follow those numbers.
const char *KindName(INT kind) {
  static const char *const names[] = {"null", "empty", "intersect", "contains"};
  return names[kind & 3];
}

// The commands of a band, one by one, and with pixels its explicit pixels.
void DumpCmds(PC::Compressor c, IO::STREAM d, BOOL withPixels) {
  const PC::ByteArray cmd = c->cmd;
  IO::PutF1(d, Rope::FromCString("cmd: %g\n"), IO::int_(cmd->length));
  for (INT i = 0; i < cmd->length; i++) {
    // A command is one byte, the operation in the high four bits and a count in the low four: 25
    // hex is operation 2 with count 5.
    const INT b = cmd->bytes[i], op = b >> 4, count = b & 15;
    if (op < PC::skip) {
      IO::PutF(d, Rope::FromCString("fillC%g %g "), IO::int_(op), IO::int_(count));
    } else if (op == PC::spare) {
      IO::PutF1(d, Rope::FromCString("ILLEGAL %g "), IO::int_(count));
    } else {
      IO::PutRope(d, Atom::GetPName(PC::OpName(op)));
      IO::PutF1(d, Rope::FromCString(" %g "), IO::int_(count));
    }
  }
  if (withPixels && c->dst != nullptr) {
    IO::PutF1(d, Rope::FromCString("\npix: %g\n"), IO::int_(c->dst->count));
    for (INT i = 0; i < c->dst->count; i++) {
      const CARD w = c->dst->pixels[i];
      IO::PutF(d, Rope::FromCString(" <%g,%g,%g"), IO::card(w >> 24), IO::card((w >> 16) & 255), IO::card((w >> 8) & 255));
      IO::PutF1(d, Rope::FromCString(",%g>"), IO::card(w & 255));
    }
  }
  Put(d, "\n");
}

// The marked pixels of the map's box (every pixel without a mask).
RasterForm ExtractRasterForm(PixelMap pm, ImagerSample::SampleMap mask) {
  const SFBox box = pm->box;
  const INT lines = SF::SizeS(box), ppl = SF::SizeF(box);
  if (lines <= 0 || ppl <= 0) return nullptr;
  const INT spp = pm->samplesPerPixel, bits = pm->layers[0]->bitsPerSample;
  const Kind k = KindOf(spp, bits);
  RasterForm rf = ZM::New<RasterFormRep>();
  rf->bounds = box;
  // As many whole lines as fit into one work band, or the whole box if it is smaller. For 1000
  // lines of 600 pixels, 262144 / 600 gives 436 lines, so there are 3 bands of 436, 436 and 128
  // lines. The product is formed in 64 bits because a large box could overflow 32.
  rf->linesPerBand = INT(std::min<int64_t>(int64_t(lines) * ppl, kBandPixels) / ppl);
  if (rf->linesPerBand <= 0) PS2InternalErrors::CommonError(PS2Types::limitcheck);  // a line past one band
  rf->pixelsPerLine = ppl;
  rf->samplesPerPixel = spp;
  rf->bitsPerSample = bits;
  rf->bandCount = (lines + rf->linesPerBand - 1) / rf->linesPerBand;
  rf->cost = 2 * rf->bandCount + 10;
  const INT bandPixels = rf->linesPerBand * ppl;
  PC::Compressor c = NewCompressor(ppl, k);
  c->src = AllocPixelBand(bandPixels);
  c->dst = AllocPixelBand(bandPixels);
  c->cmd = PC::NewByteArray(2 * bandPixels + 16);
  ImagerPixel::PixelBuffer px = ImagerPixel::ObtainScratchPixels(spp, ppl);
  ImagerSample::SampleBuffer mb = ImagerSample::ObtainScratchSamples(ppl);
  // Runs on a raise too, so a failed compression still returns the scratch buffers and both work
  // bands.
  ZM::Cleanup release([&] {
    ImagerPixel::ReleaseScratchPixels(px);
    ImagerSample::ReleaseScratchSamples(mb);
    FreePixelBand(c->src);
    FreePixelBand(c->dst);
  });
  // Without a mask the line of marks is set to ones once; the loop below doesn't read marks then,
  // so it holds for the lines that follow.
  if (mask == nullptr)
    for (INT i = 0; i < ppl; i++) mb->samples[i] = 1;
  if (IO::STREAM d = sw->debug()) Put(d, "enter ExtractRasterForm\n");
  RasterBandRep **tail = &rf->bands;
  INT filled = 0;
  for (INT s = box.min.s; s < box.max.s; s++) {
    ImagerPixel::GetPixels(pm, {s, box.min.f}, {0, 1}, px, 0, ppl);
    if (mask != nullptr) ImagerSample::GetSamples(mask, {s, box.min.f}, {0, 1}, mb, 0, ppl);
    CARD *out = c->src->pixels + filled;
    // A pixel that was not painted becomes the skip value here, and from then on that value is the
    // only trace of the mask.
    for (INT i = 0; i < ppl; i++) out[i] = mb->samples[i] != 0 ? Pack(px, i) : k.skip;
    filled += ppl;
    // Lines are gathered until the band is full or the box ends. The band size is a whole number
    // of lines, so filled meets it exactly and a line is not split over two bands.
    if (filled < bandPixels && s + 1 < box.max.s) continue;
    SetupBand(c, k);
    // The last band may be shorter than the array, and dst came from the pool with its count at
    // the full size. Both counts and the command length have to be set for this band before
    // Compress runs.
    c->src->count = filled;
    c->dst->count = 0;
    c->cmd->length = 0;
    PC::Compress(c);
    if (c->flag) Crash("PixelCompressor.Compress error");
    // Kept for the debug line below, because the check sets the compressor up again and overwrites
    // the offsets.
    const INT srcOff = c->srcOff, dstOff = c->dstOff, cmdOff = c->cmdOff;
    ROPE failed = nullptr;
    if (*sw->check) {
      // The band as the commands give it back.
      SetupBand(c, k);
      c->srcOff = filled;
      c->dstOff = c->dst->count;
      // Only a CompressorError is held back, its message kept so that the band can be dumped
      // first; other errors pass through. The failure is raised again after the dump, so a band
      // that doesn't check is not put into the form.
      ZM::Catch([&] { PC::CheckBand(c); },
                [&](const ZM::Raised &r) {
                  const PC::ErrorArgs *a = r.ArgsOf(PC::CompressorError);
                  if (a == nullptr) return ZM::Reject();
                  failed = a->message != nullptr ? a->message : Rope::FromCString("?");
                  return ZM::UnwindWith(1);
                });
    }
    if (IO::STREAM d = sw->debug(); d != nullptr && (failed != nullptr || *sw->verbose)) {
      IO::PutF(d, Rope::FromCString("Compress band, srcOff %g, dstOff %g, cmdOff %g\n"), IO::int_(srcOff), IO::int_(dstOff),
               IO::int_(cmdOff));
      if (failed != nullptr) {
        IO::PutF1(d, Rope::FromCString(" **** %g\n"), IO::rope(failed));
        DumpCmds(c, d, true);
      }
    }
    if (failed != nullptr) ZM::Raise(PC::CompressorError, PC::ErrorArgs{failed});
    // Command bytes rounded up to 32-bit words plus 2, then the explicit pixels plus 2. For 5
    // command bytes, (40 + 95) / 32 is 4: two words and the extra 2.
    rf->cost += (c->cmd->length * 8 + 95) / 32 + c->dst->count + 2;
    RasterBandRep *band = ZM::New<RasterBandRep>();
    band->pixels = CopyPixels(c->dst);
    band->cmds = CopyCmds(c->cmd);
    *tail = band;
    // Appending at the tail keeps the bands in line order, which DoFormClip needs, as it finds a
    // band's place by counting from the first.
    tail = &band->next;
    filled = 0;
  }
  return rf;
}

// One band expanded into out (its skip pixels left as the skip value).  A
// band whose commands end in a long prefix is broken: the slow road gives
// up, the fast road stores what the commands before it gave and drops the
// rest of the band.
void ExpandBand(const RasterFormRep *rf, const RasterBandRep *band, INT bandLines, const Kind &k, PC::PixelArray out,
                BOOL fast) {
  PC::Compressor c = NewCompressor(rf->pixelsPerLine, k);
  SetupBand(c, k);
  const INT n = bandLines * rf->pixelsPerLine;
  out->count = n;
  // The work band may hold old pixels, and positions without a stored pixel must read as skip.
  // This also covers the rest of a band that is given up on the fast road.
  std::fill(out->pixels, out->pixels + n, k.skip);
  c->src = band->pixels;
  c->cmd = band->cmds;
  c->dst = out;
  PC::Expand(c);
  // The offset past the end is refused on both roads; a raised flag is refused only on the slow
  // one.
  if (c->dstOff > n || (c->flag && !fast)) Crash("PixelCompressor.Expand error");
  if (c->flag)
    if (IO::STREAM d = sw->debug()) IO::PutF1(d, Rope::FromCString("DoFormClip1, expandErr %g\n"), IO::int_(c->cmdOff));
}

// The map's raster base address of separation k at (s, fMin) when the fast
// path can store into it, else NIL.
uint8_t *RasterBase(ImagerSample::SampleMap m, INT s) {
  // The fast path writes whole bytes, so a sample must be exactly one byte, the first one must
  // start on a byte boundary and a line must be a whole number of 32-bit words.
  if (m->kind != ImagerSample::Kind::raster || m->bitsPerSample != 8 || m->base.bit % 8 != 0 || m->bitsPerLine % 32 != 0)
    return nullptr;
  // With 640 bits per line, a base bit of 16 and s three lines below the top of the map, the
  // address is 3 * 80 + 2 = 242 bytes past the base word.
  return reinterpret_cast<uint8_t *>(m->base.word) + size_t(s - m->box.min.s) * size_t(m->bitsPerLine / 8) +
         m->base.bit / 8;
}

// Each separation has to qualify and have the same line length as the first. Testing the top line
// is enough, since the conditions in RasterBase don't depend on s. Policy values other than 3 lead
// to the slow path.
BOOL FastPath(PixelMap pm) {
  if (*sw->policy1 != 3) return false;
  const INT spp = pm->samplesPerPixel;
  if (spp != 1 && spp != 3 && spp != 4) return false;
  for (INT k = 0; k < spp; k++) {
    ImagerSample::SampleMap m = pm->layers[k];
    if (RasterBase(m, m->box.min.s) == nullptr || m->bitsPerLine != pm->layers[0]->bitsPerLine) return false;
  }
  return true;
}

// Paints rf into pm moved by delta, clipped by clip (NIL: not clipped).
void DoFormClip(const RasterFormRep *rf, PixelMap pm, SFVec delta, IM::Polygon clip) {
  const SFBox pb = pm->box;
  if (SF::Empty(pb)) return;
  const Kind k = KindOf(rf->samplesPerPixel, rf->bitsPerSample);
  const INT ppl = rf->pixelsPerLine, spp = std::min(rf->samplesPerPixel, pm->samplesPerPixel);
  const BOOL fast = FastPath(pm);
  PC::PixelArray out = AllocPixelBand(rf->linesPerBand * ppl);
  // The slow path reads and writes back whole lines of the map, so this buffer is as wide as the
  // map, not as the form.
  ImagerPixel::PixelBuffer line = fast ? nullptr : ImagerPixel::ObtainScratchPixels(pm->samplesPerPixel, SF::SizeF(pb));
  ZM::Cleanup release([&] {
    FreePixelBand(out);
    if (line != nullptr) ImagerPixel::ReleaseScratchPixels(line);
  });
  // Where the form's corner lands in the buffer. It may lie outside the map's box; the
  // intersection per band takes care of that.
  const INT pf = rf->bounds.min.f + delta.f;
  INT ps = rf->bounds.min.s + delta.s;
  INT left = SF::SizeS(rf->bounds);
  IO::STREAM debug = sw->debug();
  if (debug != nullptr) {
    IO::PutF(debug, Rope::FromCString(fast ? "DoFormClipFast enter, delta.s %g, delta.f %g, ps %g"
                                           : "DoFormClipSlow enter, delta.s %g, delta.f %g, ps %g"),
             IO::int_(delta.s), IO::int_(delta.f), IO::int_(ps));
    IO::PutF1(debug, Rope::FromCString(", pf %g"), IO::int_(pf));
    if (!fast) IO::PutF1(debug, Rope::FromCString(", df %g"), IO::int_(pb.min.f - pf));
    Put(debug, ", pmBox ");
    PutDevBox(debug, pb);
    Put(debug, "\n");
  }
  INT bandIndex = 0;
  // The step sits in the loop header so that a band skipped by continue still moves ps on. Bands
  // above the buffer are passed without being expanded, and the loop stops once ps is below it.
  for (const RasterBandRep *band = rf->bands; band != nullptr && left > 0 && ps < pb.max.s;
       band = band->next, ps += rf->linesPerBand, bandIndex++) {
    const INT bandLines = std::min(rf->linesPerBand, left);
    left -= bandLines;
    const SFBox bandBox = SF::Intersect(SFBox{{ps, pf}, {ps + bandLines, pf + ppl}}, pb);
    if (SF::Empty(bandBox)) continue;
    if (debug != nullptr && (!fast || *sw->verbose))
      IO::PutF(debug, Rope::FromCString(fast ? "DoFormClipBand, band %g, srcPix %g, srcCmd %g\n" : "DoFormClip, band %g, srcPix %g, srcCmd %g\n"),
               IO::int_(bandIndex), IO::int_(band->pixels->count), IO::int_(band->cmds->length));
    ExpandBand(rf, band, bandLines, k, out, fast);
    if (debug != nullptr && !fast) {
      // Counts for the debug stream only. Black and white are the kind's first two cache colours;
      // with three 8-bit separations these are 0 and FFFFFF00.
      INT nSkip = 0, nBlack = 0, nWhite = 0;
      for (INT i = 0; i < out->count; i++) {
        const CARD w = out->pixels[i];
        nSkip += w == k.skip;
        nBlack += w == k.cache[0];
        nWhite += w == k.cache[1];
      }
      IO::PutF(debug, Rope::FromCString("DoFormClip, dstP.len %g, nSkip %g, nBlack %g"), IO::int_(out->count),
               IO::int_(nSkip), IO::int_(nBlack));
      IO::PutF1(debug, Rope::FromCString(", nWhite %g\n"), IO::int_(nWhite));
    }
    INT stored = 0;
    // Clipping is done in the expanded band: the parts of the band's box outside the clip are
    // overwritten with the skip value, and the store loops below need no clip test. The clip stays
    // the caller's; the two polygons made here are destroyed here.
    if (clip != nullptr) {
      IM::Polygon whole = IM::CreateFromBox(bandBox);
      IM::Polygon outside = IM::Difference(whole, clip);
      IM::Destroy(whole);
      INT nClip = 0;
      for (IM::Polygon q = outside; q != nullptr; q = q->link)
        for (INT s = q->box.min.s; s < q->box.max.s; s++) {
          // Index of a device position in the band: with ppl 600, ps 100 and pf 50, the pixel at s
          // 102, f 60 is 2 * 600 + 10 = 1210. The region lies within bandBox, so the index stays
          // inside the band.
          std::fill(out->pixels + size_t(s - ps) * ppl + (q->box.min.f - pf),
                    out->pixels + size_t(s - ps) * ppl + (q->box.max.f - pf), k.skip);
          nClip += SF::SizeF(q->box);
        }
      IM::Destroy(outside);
      if (debug != nullptr && nClip > 0 && !fast) IO::PutF1(debug, Rope::FromCString("DoFormClip, nClip %g\n"), IO::int_(nClip));
    }
    for (INT s = bandBox.min.s; s < bandBox.max.s; s++) {
      const CARD *row = out->pixels + size_t(s - ps) * ppl;
      if (fast) {
        uint8_t *base[4];
        // The base is moved back by the map's left edge so that it can be indexed with the device
        // f directly. FastPath has made sure that RasterBase gives an address here.
        for (INT j = 0; j < spp; j++) base[j] = RasterBase(pm->layers[j], s) - pm->layers[j]->box.min.f;
        for (INT f = bandBox.min.f; f < bandBox.max.f; f++) {
          const CARD w = row[f - pf];
          if (w == k.skip) continue;
          for (INT j = 0; j < spp; j++) base[j][f] = uint8_t(w >> (24 - 8 * j));
          stored++;
        }
        continue;
      }
      BOOL any = false;
      for (INT f = bandBox.min.f; f < bandBox.max.f; f++) {
        const CARD w = row[f - pf];
        if (w == k.skip) continue;
        // The line is read at its first stored pixel, so that the pixels around the stored ones
        // are written back with their own values. A line with nothing to store is neither read nor
        // written.
        if (!any) ImagerPixel::GetPixels(pm, {s, pb.min.f}, {0, 1}, line, 0, SF::SizeF(pb));
        any = true;
        Unpack(w, line, f - pb.min.f);
        stored++;
      }
      if (any) ImagerPixel::PutPixels(pm, {s, pb.min.f}, {0, 1}, line, 0, SF::SizeF(pb));
    }
    if (debug != nullptr && (!fast || *sw->verbose))
      IO::PutF1(debug, Rope::FromCString(fast ? "DoFormClipBand, totalStored %g\n" : "DoFormClip, totalStored %g\n"),
                IO::int_(stored));
  }
}

// 0 no clipper, 1 the box is outside the clip, 2 partly inside, 3 inside.
INT Classify(IM::Polygon clip, BOOL hasClipper, SFBox box) {
  if (!hasClipper) return 0;
  for (IM::Polygon q = clip; q != nullptr; q = q->link) {
    const SFBox i = SF::Intersect(q->box, box);
    if (SF::Empty(i)) continue;
    // The first clip box that touches decides. A box covered only by several clip boxes together
    // counts as partly inside: with clip boxes over f 0 to 10 and 10 to 20, a box over f 5 to 15
    // gives 2. That costs a clipping pass but paints the same pixels.
    return i.min.s == box.min.s && i.min.f == box.min.f && i.max.s == box.max.s && i.max.f == box.max.f ? 3 : 2;
  }
  return 1;
}

SFBox ComputeBounds(Transformation m, FormBox b) {
  const IT::Rectangle r = IT::TransformRectangle(m, {b.llx, b.lly, b.urx - b.llx, b.ury - b.lly});
  auto lo = [](double v) { return INT(std::max(-1073741824.0, std::min(1073741824.0, std::floor(v)))); };
  auto hi = [](double v) { return INT(std::max(-1073741824.0, std::min(1073741824.0, std::ceil(v)))); };
  return {{lo(double(r.x) - 1.0), lo(double(r.y) - 1.0)}, {hi(double(r.x) + r.w + 1.0), hi(double(r.y) + r.h + 1.0)}};
}

// The state's matrix holds the view-to-device transformation already.
Transformation UserToDevice(PG::GStateRep *s) { return IT::Copy(s->ctm); }

// Drops the cached clip, colour and halftone, which must not outlive a change of the device or of
// the graphics state. A handle without raster data is left alone.
void Invalidate(PG::GraphicsHandle h) {
  GR::RasterData data = GR::GetRasterData(h);
  if (data != nullptr) data->valid &= ~(GR::kClipValid | GR::kColorValid | GR::kHalftoneValid);
}

}  // namespace

// Keeps the pointer, not a copy, so the structure must live as long as it is installed. The former
// set is returned so that a caller can put it back.
const RasterSwitches *SetRasterSwitches(const RasterSwitches *switches) {
  const RasterSwitches *before = sw;
  sw = switches;
  return before;
}

// Paints the form through run and returns its capture. On the early returns, which give null, run
// has not been called, so nothing of the form is on the page yet.
RasterForm MakeRasterForm(PS2Types::PS2Root root, FormBox bbox, Rope::ProcRef<void()> run) {
  PG::GraphicsHandle h = root->gh;
  if (h == nullptr || h->state == nullptr) return nullptr;
  Device d = GR::GetDevice(h);
  if (d == nullptr || !d->klass->AccessBuffer) return nullptr;
  (void)GR::GetValidState(h, GR::kClipValid);
  ImagerDevice::DeviceClipper *clipper = GR::GetClipper(h);
  const BOOL hasClipper = clipper != nullptr;
  // A copy of its own, because the clip is replaced while the form is recorded and this one is
  // needed again after that.
  IM::Polygon realClip = hasClipper ? IM::Copy(clipper->clipMask) : nullptr;
  ZM::Cleanup dropClip([&] { IM::Destroy(realClip); });
  Transformation m = UserToDevice(h->state);
  const SFBox bounds = ComputeBounds(m, bbox);
  const VEC origin = IT::Transform(m, {bbox.llx, bbox.lly});
  IT::Destroy(m);
  RasterForm form = nullptr;
  d->klass->AccessBuffer(d, bounds, [&](PixelMap pm) {
    // A form reaching beyond the buffer is not captured: its copy would
    // be cut at the edge and placed by the cut box when painted again.
    IO::STREAM debug = sw->debug();
    if (pm == nullptr || SF::Empty(pm->box)) return;
    if (!Supported(pm)) {
      if (debug != nullptr) Put(debug, "MakeRasterForm failed, unsupported device!\n");
      return;
    }
    const INT kind = Classify(realClip, hasClipper, bounds);
    if (debug != nullptr) {
      IO::PutF1(debug, Rope::FromCString("enter MakeRasterForm, kind %g, bounds "), IO::rope(Rope::FromCString(KindName(kind))));
      PutDevBox(debug, bounds);
      Put(debug, ", pmBox ");
      PutDevBox(debug, pm->box);
      Put(debug, ", clipBox ");
      PutDevBox(debug, hasClipper ? clipper->clipBox : SFBox{});
      Put(debug, "\n");
    }
    if (!(SF::Eq(pm->box.min, bounds.min) && SF::Eq(pm->box.max, bounds.max))) {
      if (debug != nullptr) Put(debug, "MakeRasterForm, pmBox # bounds!\n");
      return;
    }
    RasterForm background = nullptr;
    {
      // The device paints through the recording context, clipped to the
      // form's box only: the form is captured whole, and what lies outside
      // the caller's clip is taken back below.
      const ImagerDevice::DeviceRep own = *d;
      const INT level = INT(root->saveLevel);
      PG::GSave(h, level);
      // Undoes the recording also when run raises or there is no bitmap. The cached state is
      // dropped twice: once for the device put back, and once more for the graphics state that
      // GRestore brings back.
      ZM::Cleanup back([&] {
        ExpContext::Restore(d);
        *d = own;
        Invalidate(h);
        PG::GRestore(h, level);
        Invalidate(h);
      });
      ExpContext::Ambush(d);
      ImagerSample::SampleMap marks = ExpContext::GetBitmap(d);
      Invalidate(h);
      if (marks == nullptr) return;
      PS2GraphicsState::GStateInitClip(h);
      PG::NewPath(h);
      PG::DrawRectangle(h, bbox.llx, bbox.lly, bbox.urx - bbox.llx, bbox.ury - bbox.lly);
      PG::Clip(h, false);
      // Takes the rectangle away again so that run starts without a current path.
      PG::NewPath(h);
      // Must be taken before run paints. When the form lies wholly inside the clip nothing has to
      // be taken back, and the copy is saved.
      if (kind != 3) background = ExtractRasterForm(pm, nullptr);
      run();
      if (debug != nullptr) {
        IO::PutF1(debug, Rope::FromCString("in MakeRasterForm, kind %g, markBox "), IO::rope(Rope::FromCString(KindName(kind))));
        PutDevBox(debug, marks->box);
        Put(debug, "\n");
      }
      // Has to happen inside this scope: the marks come from the recording context, which the
      // cleanup removes.
      form = ExtractRasterForm(pm, marks);
      if (debug != nullptr && form != nullptr) {
        Put(debug, "in MakeRasterForm, after ExtractRasterForm\n  rf.bounds");
        PutDevBox(debug, form->bounds);
        IO::PutF(debug, Rope::FromCString(", cost %g, lpb %g, ppl %g"), IO::int_(form->cost), IO::int_(form->linesPerBand),
                 IO::int_(form->pixelsPerLine));
        IO::PutF(debug, Rope::FromCString(", spp %g, #bands %g"), IO::int_(form->samplesPerPixel), IO::int_(form->bandCount));
        if (*sw->verbose)
          for (const RasterBandRep *b = form->bands; b != nullptr; b = b->next)
            IO::PutF(debug, Rope::FromCString("\n  #pixels %g, #cmds %g"), IO::int_(b->pixels->count), IO::int_(b->cmds->length));
        Put(debug, "\n");
      }
    }
    if (background != nullptr && form != nullptr) {
      if (debug != nullptr) Put(debug, "in MakeRasterForm, after cleanup\n");
      // The order matters. First the old pixels go back over the whole box, which wipes out what
      // run painted, then the marked pixels are stored again within the caller's clip. The offset
      // is zero because both copies were taken from this very place.
      DoFormClip(background, pm, {0, 0}, nullptr);
      DoFormClip(form, pm, {0, 0}, hasClipper ? realClip : nullptr);
    }
  });
  if (form != nullptr) form->origin = origin;
  return form;
}

void DoRasterForm(PS2Types::PS2Root root, RasterForm form, FormBox bbox) {
  PG::GraphicsHandle h = root->gh;
  if (h == nullptr || h->state == nullptr || form == nullptr) return;
  Device d = GR::GetDevice(h);
  if (d == nullptr || !d->klass->AccessBuffer) return;
  (void)GR::GetValidState(h, GR::kClipValid);
  ImagerDevice::DeviceClipper *clipper = GR::GetClipper(h);
  // Moved by the whole pixels the form's corner moved since the capture
  // (its box computed anew could round the other way at an edge).
  Transformation m = UserToDevice(h->state);
  const VEC at = IT::Transform(m, {bbox.llx, bbox.lly});
  IT::Destroy(m);
  // A corner captured at 100.25 and now at 141.5 has moved 41.25, which rounds to 41 whole pixels.
  // A remaining fraction is dropped, since stored pixels can't be resampled.
  const double ds = std::nearbyint(double(at.x) - form->origin.x), df = std::nearbyint(double(at.y) - form->origin.y);
  // Written as a negated test so that a NaN is turned away too; it also keeps the conversions to
  // INT below in range.
  if (!(std::fabs(ds) < 1073741824.0 && std::fabs(df) < 1073741824.0)) return;
  const SFVec delta{INT(ds), INT(df)};
  const SFBox box = SF::Displace(form->bounds, delta);
  const INT kind = Classify(clipper != nullptr ? clipper->clipMask : nullptr, clipper != nullptr, box);
  // Without a clipper nothing is painted here, unlike in MakeRasterForm, where kind 0 means
  // unclipped.
  if (kind == 0 || kind == 1) return;
  // Only a form partly inside needs the clip. Null tells DoFormClip not to clip, which is also the
  // result when the clipping switch is off.
  IM::Polygon clip = kind == 2 && *sw->clipping ? IM::Copy(clipper->clipMask) : nullptr;
  ZM::Cleanup drop([&] { IM::Destroy(clip); });
  d->klass->AccessBuffer(d, box, [&](PixelMap pm) {
    if (IO::STREAM debug = sw->debug()) {
      IO::PutF1(debug, Rope::FromCString("DoRasterForm, kind %g, bbox"), IO::rope(Rope::FromCString(KindName(kind))));
      IO::PutF(debug, Rope::FromCString(" [%g %g %g"), IO::real(bbox.llx), IO::real(bbox.lly), IO::real(bbox.urx));
      IO::PutF1(debug, Rope::FromCString(" %g], bounds"), IO::real(bbox.ury));
      PutDevBox(debug, box);
      Put(debug, ", pmBox");
      PutDevBox(debug, pm != nullptr ? pm->box : SFBox{});
      Put(debug, ", rf.bounds");
      PutDevBox(debug, form->bounds);
      Put(debug, ", clipBox ");
      PutDevBox(debug, clipper != nullptr ? clipper->clipBox : SFBox{});
      Put(debug, "\n");
    }
    if (pm != nullptr) DoFormClip(form, pm, delta, clip);
  });
}

// Builds a form of a single band from ready pixels and commands, which are copied. They are not
// checked here; bad commands show up only when ExpandBand runs. The capture origin is not set, so
// such a form goes with PaintRasterForm, which is given its offset, and not with DoRasterForm.
RasterForm MakeBandForm(SFBox bounds, INT samplesPerPixel, INT bitsPerSample, const CARD *pixels, INT pixelCount,
                       const uint8_t *cmds, INT cmdCount) {
  RasterForm rf = ZM::New<RasterFormRep>();
  rf->bounds = bounds;
  rf->pixelsPerLine = SF::SizeF(bounds);
  rf->linesPerBand = SF::SizeS(bounds);
  rf->samplesPerPixel = samplesPerPixel;
  rf->bitsPerSample = bitsPerSample;
  rf->bandCount = 1;
  RasterBandRep *band = ZM::New<RasterBandRep>();
  band->pixels = PC::NewPixelArray(pixelCount);
  band->pixels->count = pixelCount;
  std::copy(pixels, pixels + pixelCount, band->pixels->pixels);
  band->cmds = PC::NewByteArray(cmdCount);
  band->cmds->length = cmdCount;
  std::copy(cmds, cmds + cmdCount, band->cmds->bytes);
  rf->bands = band;
  // The same sum as in ExtractRasterForm: 5 command bytes and 10 pixels give 12 + 4 + 10 + 2 = 28.
  rf->cost = 2 * rf->bandCount + 10 + (cmdCount * 8 + 95) / 32 + pixelCount + 2;
  return rf;
}
// Needs no graphics state and applies no clip beyond the map's own box, but the switches must be
// installed.
void PaintRasterForm(RasterForm form, ImagerPixel::PixelMap pm, SFVec delta) { DoFormClip(form, pm, delta, nullptr); }

BOOL IsRasterForm(REF form) { return form != nullptr && ZM::IsType<RasterFormRep>(form); }
// The stored sum plus a fixed 16; the form must not be null.
INT RasterFormCost(RasterForm form) { return form->cost + 16; }

}  // namespace PS2ExecForm
