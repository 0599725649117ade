// ImagerInterpress: the master writer, the constructions of Imager objects in
// a master, and the writer's Imager context class.
#include "ImagerInterpress.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "IPMaster.h"
#include "IPZenthCompressed.h"
#include "ImagerColorPrivate.h"
#include "ImagerError.h"
#include "ImagerPath.h"
#include "ImagerPrivate.h"
#include "ImagerSample.h"
#include "ImagerStroke.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "ImagerTypeface.h"
#include "Real.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace ImagerInterpress {

using IPMaster::Op;
using ImagerColor::Color;
using ImagerColor::ColorOperator;
using ImagerError::ErrorCode;
using ImagerPixelArray::PixelArray;
using ImagerTransformation::Transformation;
namespace CP = ImagerColorPrivate;
namespace T = ImagerTransformation;

// The frame slots the writer uses are 0 to 49; Store and RestoreCount both depend on this bound.
constexpr INT kFrameSize = 50;

// The writer's picture of the master's frame: entry[i] is the object that the tokens written so
// far have put in frame element i. Entries at or beyond count mean nothing, so a lookup must stop
// at count.
struct FrameMapRep {
  INT count = 0;
  REF entry[kFrameSize] = {};
  static constexpr const char *kTypeString = "ImagerInterpress.FrameMapRep";
};
using FrameMap = FrameMapRep *;

// One open IPSave. The records form a stack with the innermost save first, and IPRestore pops the
// head.
struct SaveRep {
  // Frame count at the time of the save. IPRestore goes back to it, so objects built inside the
  // saved body are forgotten and built again if they are needed later.
  INT frameCount;
  // Kept until the restore because it decides whether DOSAVEALL must follow the closing brace.
  BOOL all;
  SaveRep *next;
  static constexpr const char *kTypeString = "ImagerInterpress.SaveRep";
};

// State shared by the writer handle and its Imager context: both point at one record, so
// declarations, pushes and drawing write to one stream and agree on what the frame holds.
struct WriterStateRep {
  IO::STREAM stream;
  FrameMap frame;
  Rope::TEXT *scratch;  // strings of Show are built here
  // Set while PushVector runs. It lives in the shared state, so a second handle over the same
  // state sees it too.
  BOOL vectorInProgress;
  // True while the transformation last given out by IPGetT still stands for the current one.
  // Operations that change the transformation, and IPRestore, turn it off.
  BOOL transformationHandedOut;
  // Runs from 100 to 999 and then wraps to 100. IPGetT stores it in the form field of the
  // transformation it returns, and IPSetColor looks for it there.
  INT tag;
  // Frame count when GetContext opened its first page. NewPage returns to it at each page end,
  // which leaves the preamble's objects known and drops the page's own.
  INT pageFrameCount;
  SaveRep *saves;
  // Either 2 or 3, fixed by MakeWriter from the header. The drawing procedures choose their tokens
  // by it.
  INT version;
  static constexpr const char *kTypeString = "ImagerInterpress.WriterStateRep";
};

namespace {

Imager::Class writerClass;
Transformation identity;
// The operator of a colour made by Imager::MakeGray, compared by identity to tell plain grays from
// other constant colours.
ColorOperator grayOperator;
constexpr INT kInterleavedSwitch = 8;
Atom::ATOM trustedTokensKey, ccitt4Key, adaptiveKey;
ROPE defaultHeader;
void Start();
ZM::LazyStart start{&Start};

ROPE R(const char *s) { return Rope::FromCString(s); }
using ImagerError::RaiseError;
[[noreturn]] void RaiseRope(ErrorCode code, ROPE explanation) {
  ZM::Raise(ImagerError::Error, ImagerError::ErrorDesc{code, explanation, nullptr});
}

WriterState StateOf(Imager::Context c) { return static_cast<WriterState>(c->data); }

// ---------------------------------------------------------------- tokens

void Put(WriterState s, Op op) { IPMaster::PutOp(s->stream, op); }
void PutI(WriterState s, INT n) { IPMaster::PutInt(s->stream, n); }
void PutR(WriterState s, REAL r) { IPMaster::PutReal(s->stream, r); }
// Writes the variable's index after the value, which the caller must already have pushed: 0
// followed by ISet(s, 19) gives 0 19 ISET.
void ISet(WriterState s, INT variable) {
  PutI(s, variable);
  Put(s, Op::ISET);
}
void IGet(WriterState s, INT variable) {
  PutI(s, variable);
  Put(s, Op::IGET);
}
void FGet(WriterState s, INT index) {
  PutI(s, index);
  Put(s, Op::FGET);
}

// ---------------------------------------------------------------- frame

struct Found {
  BOOL found;
  INT index;
};

// Searches by pointer from the newest entry down. Two equal but distinct objects do not match, so
// each is built separately in the master.
Found Fetch(WriterState s, REF object) {
  for (INT i = s->frame->count - 1; i >= 0; --i)
    if (s->frame->entry[i] == object) return {true, i};
  return {false, 0};
}

// Records the object in the next free slot. With 50 entries present the last slot is reused: the
// 51st object replaces the one at index 49 and count stays 50. The caller must write the matching
// FSET, or the map and the master disagree.
INT Store(WriterState s, REF object) {
  FrameMap f = s->frame;
  INT index = f->count == kFrameSize ? kFrameSize - 1 : f->count;
  f->entry[index] = object;
  f->count = index + 1;
  return index;
}

// A body that found the frame full may have replaced the object noted for slot 49, so the map can
// no longer vouch for that slot. Cutting a count of 50 to 49 drops it, at the cost of building
// that object once more. A count of 12 comes back as 12.
void RestoreCount(WriterState s, INT count) { s->frame->count = std::min<INT>(count, kFrameSize - 1); }

// Answers the frame index of the object, building it first if it is not there. The construction
// tokens leave the object on the master's stack, and index FSET then moves it into the frame. With
// slot 49 reused when the frame is full, a caller should use the index at once, before fetching
// another object.
template <class F>
INT FetchObject(WriterState s, REF object, F construct) {
  Found f = Fetch(s, object);
  if (f.found) return f.index;
  // The slot is chosen after construction, because construction can store objects of its own. A
  // colour whose operator is new takes the later slot: with 3 entries present the operator goes to
  // 3 and the colour to 4.
  construct();
  INT index = Store(s, object);
  PutI(s, index);
  Put(s, Op::FSET);
  return index;
}

// Writes a braced body around what the action draws. Objects stored inside are forgotten
// afterwards, so later code does not fetch a frame element that was set within the body.
template <class F>
void DoBody(WriterState s, F action) {
  Put(s, Op::OpenBody);
  const INT count = s->frame->count;
  // Runs on an error as well, so the frame map returns to its earlier count even when the action
  // raises.
  ZM::Cleanup restore([&] { RestoreCount(s, count); });
  action();
  Put(s, Op::CloseBody);
}

void MakePixelArray(WriterState s, PixelArray pa);
void MakeColor(WriterState s, Color color);
void MakeColorOperator(WriterState s, ColorOperator op);
void MakeFont(WriterState s, ImagerFont::Font font);

INT FetchPixelArray(WriterState s, PixelArray pa) {
  return FetchObject(s, pa, [&] { MakePixelArray(s, pa); });
}
INT FetchColorOperator(WriterState s, ColorOperator op) {
  return FetchObject(s, op, [&] { MakeColorOperator(s, op); });
}
INT FetchColor(WriterState s, Color color) {
  return FetchObject(s, color, [&] { MakeColor(s, color); });
}
INT FetchFont(WriterState s, ImagerFont::Font font) {
  return FetchObject(s, font, [&] { MakeFont(s, font); });
}
INT FetchIdentifier(WriterState s, Atom::ATOM atom) {
  return FetchObject(s, atom, [&] { IPMaster::PutIdentifier(s->stream, Atom::GetPName(atom)); });
}

// ---------------------------------------------------------------- transformations

void PutTransformationTo(IO::STREAM st, Transformation m) {
  T::FactoredTransformation f = T::Factor(m);
  INT n = 0;
  if (f.r1 != 0.0f) {
    IPMaster::PutReal(st, f.r1);
    IPMaster::PutOp(st, Op::ROTATE);
    ++n;
  }
  if (f.s.x != f.s.y) {
    IPMaster::PutReal(st, f.s.x);
    IPMaster::PutReal(st, f.s.y);
    IPMaster::PutOp(st, Op::SCALE2);
    ++n;
  } else if (f.s.x != 1.0f) {
    IPMaster::PutReal(st, f.s.x);
    IPMaster::PutOp(st, Op::SCALE);
    ++n;
  }
  if (f.r2 != 0.0f) {
    IPMaster::PutReal(st, f.r2);
    IPMaster::PutOp(st, Op::ROTATE);
    ++n;
  }
  if (f.t.x != 0.0f || f.t.y != 0.0f) {
    IPMaster::PutReal(st, f.t.x);
    IPMaster::PutReal(st, f.t.y);
    IPMaster::PutOp(st, Op::TRANSLATE);
    ++n;
  }
  // n matrices on the stack need n - 1 CONCATs to become one. The joins may all come at the end
  // because matrix multiplication is associative.
  for (INT i = 1; i < n; ++i) IPMaster::PutOp(st, Op::CONCAT);
  // With no factor written the stack would lack the matrix that the next operator expects, so the
  // identity goes out as 1 SCALE.
  if (n == 0) {
    IPMaster::PutInt(st, 1);
    IPMaster::PutOp(st, Op::SCALE);
  }
}

// ---------------------------------------------------------------- pixel arrays

ROPE FlatProp(PixelArray pa, Atom::ATOM key) {
  REF v = Atom::GetPropFromList(pa->propList, key);
  if (v == nullptr || !ZM::IsType<Rope::RopeRep>(v)) return nullptr;
  ROPE r = static_cast<ROPE>(v);
  if ((r->header & 0x8000u) != 0) return nullptr;  // a node, not one flat text
  return r;
}

// Rounds up to a sample width of 1, 2, 4, 8 or 16 bits: a maximum of 5 takes 4 bits and 256 takes
// 16. Zero is refused along with values above 65535.
INT BitsFor(CARD m) {
  if (m == 1) return 1;
  if (m >= 2 && m <= 3) return 2;
  if (m >= 4 && m <= 15) return 4;
  if (m >= 16 && m <= 255) return 8;
  if (m >= 256 && m <= 65535) return 16;
  RaiseError(ErrorCode::illegalArguments, "maximum sample value outside 1 .. 65535");
}

BOOL InterleavedSwitch() { return ImagerSwitches::values[kInterleavedSwitch] != nullptr; }

// Writes T data bytes of one sequence type as sequences of at most K bytes
// each, the first with `extra` header bytes more, the rest sequenceContinued.
struct ChunkedSequence {
  IO::STREAM st;
  // Starts at the full data length. Sequence lengths are written ahead of their data, so the
  // caller must supply exactly this many bytes in total.
  int64_t remaining;  // data bytes not yet written
  int64_t room = 0;   // bytes left in the current sequence
  int64_t chunk;
  // The extra bytes count in the sequence's length but not in room or remaining. The caller writes
  // them straight to the stream right after Begin, before any data.
  void Begin(CARD type, INT extra) {
    room = std::min(remaining, chunk);
    IPMaster::PutSequence(st, type, static_cast<INT>(room + extra));
  }
  // Called when another byte is waiting, not when a sequence fills up, so data ending exactly on a
  // chunk boundary leave no empty sequence behind. 20000000 bytes in 8 MiB chunks become sequences
  // of 8388608, 8388608 and 3222784 bytes.
  void Continue() {
    room = std::min(remaining, chunk);
    IPMaster::PutSequence(st, IPMaster::sequenceContinued, static_cast<INT>(room));
  }
  void PutByte(CARD byte) {
    if (room == 0) Continue();
    IPMaster::PutByte(st, byte);
    --room;
    --remaining;
  }
  // Splits the block wherever the current sequence runs out, so callers need not line their blocks
  // up with the chunks.
  void Write(const char *bytes, int64_t count) {
    while (count > 0) {
      if (room == 0) Continue();
      const int64_t n = std::min(count, room);
      IO::UnsafePutBlock(st, Rope::UnsafeBlock{const_cast<char *>(bytes), 0, static_cast<INT>(n)});
      bytes += n;
      count -= n;
      room -= n;
      remaining -= n;
    }
  }
};

constexpr int64_t kChunkBytes = 8388608;
constexpr int64_t kMaxSequenceLength = 16777215;  // a long sequence's 24-bit length

// The largest multiple of a line's bytes in 8 MiB (at least one line, split
// anywhere when a line alone is longer).
int64_t ChunkFor(int64_t lineBytes) {
  if (lineBytes <= 0 || lineBytes > kChunkBytes) return kChunkBytes;
  // Whole lines per sequence: for lines of 12 bytes, 8388608 / 12 is 699050, so a sequence holds
  // 8388600 bytes.
  return kChunkBytes / lineBytes * lineBytes;
}

// Data without lines: one sequence while its long form holds them, else
// sequences of 8 MiB.
int64_t ChunkForData(int64_t total) { return total <= kMaxSequenceLength ? total : kChunkBytes; }

// Sample data are gathered into bands of about this many bytes before they
// are written.
constexpr int64_t kBandBytes = 65536;

// Bytes gathered in a borrowed scratch text (the caller gives it back) and
// handed to out a band at a time.  A text holds at most 32767 characters,
// less than a band: its own length bounds what is gathered.
template <class Out>
struct BandBuffer {
  Out out;
  Rope::REFTEXT text = RefText::ObtainScratch(INT(kBandBytes));
  INT used = 0;
  // Blocks as long as the text or longer bypass it. Since whatever was gathered is flushed first,
  // the bytes keep their order.
  void Put(const char *bytes, int64_t n) {
    if (used + n > text->maxLength) Flush();
    if (n >= text->maxLength) {
      out(bytes, n);
      return;
    }
    std::memcpy(text->text + used, bytes, size_t(n));
    used += INT(n);
  }
  void PutByte(CHAR c) {
    if (used == text->maxLength) Flush();
    text->text[used++] = c;
  }
  // Must also be called after the last Put or PutByte and before the text is given back, or the
  // bytes still gathered are lost.
  void Flush() {
    if (used > 0) out(text->text, used);
    used = 0;
  }
};
template <class Out>
BandBuffer<Out> MakeBand(Out out) {
  return BandBuffer<Out>{out};
}

// Address of the map's first byte. It is good only while the caller still holds the scratch map.
const char *MapBytes(ImagerSample::SampleMap map) {
  ImagerSample::UnsafeBlock b = ImagerSample::GetUnsafeBlock(map);
  return reinterpret_cast<const char *>(b.base) + b.startIndex;
}

// A flat rope (one text, at most 32767 bytes) as one sequence.
void PutSequenceOfRope(WriterState s, CARD type, ROPE r) {
  IPMaster::PutSequence(s->stream, type, Rope::Size(r));
  IO::PutRope(s->stream, r);
}

// Only the system's own code sets "TrustedZenthEncodingTokens"; its tokens
// are copied when they end on a token boundary.
BOOL WholeTokens(ROPE r) {
  BOOL ok = true;
  ZM::Catch(
      [&] {
        const int64_t size = Rope::Size(r);
        int64_t i = 0;
        while (i < size) {
          IPMaster::TokenAt t = IPMaster::GetToken(r, i);
          // For a sequence token, next lies just before its data, so the data length is added to
          // reach the following token.
          i = t.token.type == IPMaster::TokenType::sequence ? t.next + t.token.seqLength : t.next;
        }
        // A last sequence that claims more data than the rope holds leaves i beyond size. Copied
        // out, it would swallow the tokens that follow it in the master.
        ok = i == size;
      },
      [&](const ZM::Raised &raised) {
        // Turns an Imager.Error from the token reader into a false answer. Unwinds and other
        // errors pass on to the outer handlers.
        if (raised.IsUnwind() || !raised.Is(ImagerError::Error)) return ZM::Reject();
        ok = false;
        return ZM::UnwindWith(0);
      });
  return ok;
}

// Pushes the operands of MAKEPIXELARRAY in order: the two sizes, samples per pixel, maximum sample
// values, the interleaving flag, the transformation and the samples. The result stays on the
// master's stack; FetchPixelArray is the caller that also files it in the frame.
void MakePixelArray(WriterState s, PixelArray pa) {
  IO::STREAM st = s->stream;
  ROPE trusted = FlatProp(pa, trustedTokensKey);
  if (trusted != nullptr && WholeTokens(trusted)) {
    // Returns without writing an operator, so the copied tokens must themselves build the whole
    // pixel array.
    IO::PutRope(st, trusted);
    return;
  }
  const INT sSize = pa->sSize, fSize = pa->fSize, spp = pa->samplesPerPixel;
  if (sSize < 0 || fSize < 0 || spp < 1) RaiseError(ErrorCode::illegalArguments, "pixel array of no size");
  PutI(s, sSize);
  PutI(s, fSize);
  PutI(s, spp);
  CARD m = 0;
  const BOOL interleaved = InterleavedSwitch();
  // With one sample a pixel the maximum is a plain number and the flag is 1. With several, the
  // maxima form a vector and the flag tells the order in which the samples follow.
  if (spp == 1) {
    m = ImagerPixelArray::MaxSampleValue(pa, 0);
    IPMaster::PutInt(st, static_cast<INT>(m));
    PutI(s, 1);
  } else {
    for (INT i = 0; i < spp; ++i) {
      CARD v = ImagerPixelArray::MaxSampleValue(pa, i);
      // Packed samples share one width, so the largest maximum decides it: maxima of 255, 255 and
      // 15 give 8 bits for all three.
      m = std::max(m, v);
      IPMaster::PutInt(st, static_cast<INT>(v));
    }
    PutI(s, spp);
    Put(s, Op::MAKEVEC);
    PutI(s, interleaved ? 1 : 0);
  }
  PutTransformationTo(st, pa->m);
  const INT b = BitsFor(m);
  // One-bit arrays go out in the first form that fits: the bytes of a compressed pixel array, the
  // CCITT-4 property, the adaptive property, or else packed lines made from the samples.
  if (spp == 1 && b == 1) {
    ROPE encoding;
    if (IPZenthCompressed::IsCompressedPixelArray(pa)) {
      const IPZenthCompressed::EncodedBytes e = IPZenthCompressed::GetEncodedBytes(pa);
      // The encoded bytes are copied unchanged. They have no lines that a split would have to
      // respect, so the limit for plain data applies.
      ChunkedSequence out{st, e.size, 0, ChunkForData(e.size)};
      out.Begin(IPMaster::sequenceCompressedPixelVector, 0);
      out.Write(reinterpret_cast<const char *>(e.bytes), e.size);
    } else if ((encoding = FlatProp(pa, ccitt4Key)) != nullptr) {
      PutSequenceOfRope(s, IPMaster::sequenceCCITT4PixelVector, encoding);
    } else if ((encoding = FlatProp(pa, adaptiveKey)) != nullptr) {
      PutSequenceOfRope(s, IPMaster::sequenceAdaptivePixelVector, encoding);
    } else {
      // The header holds the scan length in 16 bits: a longer line would
      // be written as another one.
      if (fSize > kMaxPackedScanLength)
        ImagerError::RaiseError(ErrorCode::illegalArguments, "scan line too long for a packed pixel vector");
      // Bytes in a line padded to 32 bits: 100 samples need (100 + 31) / 32 * 4 = 16 bytes.
      const int64_t L = (int64_t{fSize} + 31) / 32 * 4;
      ChunkedSequence out{st, L * sSize, 0, ChunkFor(L)};
      out.Begin(IPMaster::sequencePackedPixelVector, 4);
      // The 4 header bytes announced to Begin: the bits per sample and the scan length, two bytes
      // each. The length is the unpadded fSize.
      IPMaster::PutIntBytes(st, 1, 2);
      IPMaster::PutIntBytes(st, fSize, 2);
      // An array with no samples is complete with its header. Skipping the loop also avoids
      // dividing by L, which is 0 when fSize is 0.
      if (sSize > 0 && fSize > 0) {
        // Lines go out a band at a time: a file stream writes every block
        // straight to its descriptor.
        const INT band = INT(std::max<int64_t>(1, std::min<int64_t>(sSize, kBandBytes / L)));
        // The map is L * 8 bits wide, so its rows follow one another with no gap and a band goes
        // out in one Write. With fSize 1000, L is 128 bytes and a band holds 512 lines.
        ImagerSample::SampleMap lines = ImagerSample::ObtainScratchMap({{0, 0}, {band, INT(L * 8)}}, 1);
        ZM::Cleanup release([&] { ImagerSample::ReleaseScratchMap(lines); });
        const char *bytes = MapBytes(lines);
        for (INT row = 0; row < sSize; row += band) {
          const INT n = std::min(band, sSize - row);
          // The transfer covers fSize samples of a line; clearing first makes the padding bits
          // behind them zero.
          ImagerSample::Clear(lines);
          ImagerPixelArray::Transfer(pa, 0, row, 0, lines, {0, 0}, {n, fSize});
          out.Write(bytes, L * n);
        }
      }
    }
  } else if (interleaved) {
    // Samples in a line count across the pixel: 101 pixels of 3 samples make N = 303, and at 8
    // bits L is 304 bytes. The 65535 limit applies to N, so three-sample lines may have at most
    // 21845 pixels.
    const int64_t N = int64_t{spp} * fSize;
    const int64_t L = (b * N + 31) / 32 * 4;
    if (N > kMaxPackedScanLength) RaiseError(ErrorCode::illegalArguments, "scan line too long for a packed pixel vector");
    ChunkedSequence out{st, L * sSize, 0, ChunkFor(L)};
    out.Begin(IPMaster::sequencePackedPixelVector, 4);
    IO::PutHWord(st, CARD(b));
    IO::PutHWord(st, CARD(N));
    if (sSize > 0 && fSize > 0) {
      // A line of L * 8 / b samples fills exactly L bytes. The division leaves no remainder
      // because L is a multiple of 4 bytes and b is at most 16 and a power of two.
      ImagerSample::SampleMap line = ImagerSample::ObtainScratchMap({{0, 0}, {1, INT(L * 8 / b)}}, b);
      ImagerSample::SampleBuffer buffer = ImagerSample::ObtainScratchSamples(fSize);
      ZM::Cleanup release([&] {
        ImagerSample::ReleaseScratchSamples(buffer);
        ImagerSample::ReleaseScratchMap(line);
      });
      // Once is enough here: the rows overwrite the same N samples, and the padding behind them
      // stays zero.
      ImagerSample::Clear(line);
      const char *bytes = MapBytes(line);
      auto band = MakeBand([&](const char *b, int64_t n) { out.Write(b, n); });
      ZM::Cleanup releaseBand([&] { RefText::ReleaseScratch(band.text); });
      for (INT row = 0; row < sSize; ++row) {
        for (INT i = 0; i < spp; ++i) {
          ImagerPixelArray::GetSamples(pa, i, row, 0, buffer, 0, fSize);
          // Sample i of pixel f lands at position i + f * spp. With 3 samples a pixel, sample 1
          // fills positions 1, 4, 7 and so on.
          ImagerSample::PutSamples(line, {0, i}, {0, spp}, buffer, 0, fSize);
        }
        band.Put(bytes, L);
      }
      band.Flush();
    }
  } else {
    const INT B = (b + 7) / 8;
    // The extra byte is the leading one that gives the bytes per sample. Three samples over 2
    // lines of 100 at one byte each make 601.
    const int64_t total = int64_t{spp} * sSize * fSize * B + 1;
    ChunkedSequence out{st, total, 0, ChunkForData(total)};
    out.Begin(IPMaster::sequenceLargeVector, 0);
    const char bytesPerSample = char(B);
    out.Write(&bytesPerSample, 1);
    if (sSize > 0 && fSize > 0) {
      ImagerSample::SampleMap line = ImagerSample::ObtainScratchMap({{0, 0}, {1, fSize}}, 8 * B);
      ZM::Cleanup release([&] { ImagerSample::ReleaseScratchMap(line); });
      ImagerSample::SampleBuffer buffer = ImagerSample::ObtainScratchSamples(fSize);
      ZM::Cleanup releaseBuffer([&] { ImagerSample::ReleaseScratchSamples(buffer); });
      auto band = MakeBand([&](const char *b, int64_t n) { out.Write(b, n); });
      ZM::Cleanup releaseBand([&] { RefText::ReleaseScratch(band.text); });
      // Goes through the whole array for sample 0, then for sample 1 and so on, which is the order
      // the flag 0 written above announces.
      for (INT i = 0; i < spp; ++i)
        for (INT row = 0; row < sSize; ++row) {
          ImagerPixelArray::GetSamples(pa, i, row, 0, buffer, 0, fSize);
          for (INT f = 0; f < fSize; ++f) {
            const CARD v = buffer->samples[f];
            // Two-byte samples go out high byte first.
            if (B == 2) band.PutByte(CHAR((v >> 8) & 0xFF));
            band.PutByte(CHAR(v & 0xFF));
          }
        }
      band.Flush();
    }
  }
  Put(s, Op::MAKEPIXELARRAY);
}

// ---------------------------------------------------------------- colours

void MakeStructure(WriterState s, ImagerColor::Structure structure) {
  const INT size = CP::SSize(structure);
  for (INT i = 0; i < size; ++i) {
    CP::Element e = CP::SGet(structure, i);
    switch (e.kind) {
      case CP::ElementKind::atom:
        IPMaster::PutIdentifier(s->stream, Atom::GetPName(static_cast<Atom::ATOM>(e.ref)));
        break;
      case CP::ElementKind::structure: MakeStructure(s, static_cast<ImagerColor::Structure>(e.ref)); break;
      case CP::ElementKind::real: PutR(s, e.r); break;
      case CP::ElementKind::int_: PutI(s, e.i); break;
      case CP::ElementKind::color: MakeColor(s, static_cast<Color>(e.ref)); break;
      case CP::ElementKind::colorOperator: FGet(s, FetchColorOperator(s, static_cast<ColorOperator>(e.ref))); break;
      default: RaiseError(ErrorCode::wrongType, "unknown kind of structure element");
    }
  }
  PutI(s, size);
  Put(s, Op::MAKEVEC);
}

// Builds the operator from its class's creation data and registered name, leaving it on the stack.
// Operators whose class supplies no creation data cannot be expressed in a master and are refused.
void MakeColorOperator(WriterState s, ColorOperator op) {
  if (op == nullptr || op->class_ == nullptr || op->class_->getCreateData == nullptr)
    RaiseError(ErrorCode::unsupportedColorOperator, "colour operator without its creation data");
  MakeStructure(s, op->class_->getCreateData(op));
  IPMaster::PutName(s->stream, op->class_->name);
  Put(s, Op::FINDCOLORMODELOPERATOR);
  Put(s, Op::DO);
}

BOOL IsGrayOperator(ColorOperator op) { return op == grayOperator; }

// Pushes the colour without filing it in the frame, which is left to FetchColor. The loop takes a
// second turn for a special colour without a name, after it has been narrowed to a colour with an
// operator.
void MakeColor(WriterState s, Color color) {
  for (;;) {
    if (color == nullptr) RaiseError(ErrorCode::illegalColor, "NIL colour");
    switch (color->tag) {
      case ImagerColor::ColorTag::constant: {
        auto *cc = static_cast<ImagerColor::ConstantColor>(color);
        if (cc->ctag == ImagerColor::ConstantTag::op) {
          auto *oc = static_cast<ImagerColor::OpConstantColor>(color);
          // Version 2 reduces a constant colour of whatever operator to its gray value; version 3
          // does so just for the gray operator.
          if (s->version == 2 || IsGrayOperator(oc->colorOperator)) {
            PutR(s, CP::GrayFromColor(oc));
            Put(s, Op::MAKEGRAY);
          } else {
            // The components go first as a vector, then the operator, and DO applies the operator
            // to the vector.
            for (INT i = 0; i < oc->n; ++i) PutR(s, oc->pixel[i]);
            PutI(s, oc->n);
            Put(s, Op::MAKEVEC);
            FGet(s, FetchColorOperator(s, oc->colorOperator));
            Put(s, Op::DO);
          }
          return;
        }
        auto *sc = static_cast<ImagerColor::SpecialColor>(color);
        if (sc->name != nullptr) {
          IPMaster::PutName(s->stream, sc->name);
          Put(s, Op::FINDCOLOR);
          return;
        }
        color = ImagerColor::NarrowToOpConstantColor(color);
        continue;
      }
      case ImagerColor::ColorTag::sampled: {
        auto *sc = static_cast<ImagerColor::SampledColor>(color);
        // The frame reference is pushed before the operator is fetched. With a full frame the
        // operator would take over slot 49, and a later FGET could then find the wrong object
        // there.
        FGet(s, FetchPixelArray(s, sc->pa));
        PutTransformationTo(s->stream, sc->um);
        FGet(s, FetchColorOperator(s, sc->colorOperator));
        Put(s, Op::MAKESAMPLEDCOLOR);
        return;
      }
      case ImagerColor::ColorTag::sampledBlack: {
        auto *sb = static_cast<ImagerColor::SampledBlack>(color);
        FGet(s, FetchPixelArray(s, sb->pa));
        PutTransformationTo(s->stream, sb->um);
        PutI(s, sb->clear ? 1 : 0);
        Put(s, Op::MAKESAMPLEDBLACK);
        return;
      }
      default: RaiseError(ErrorCode::illegalColor, "unknown kind of colour");
    }
  }
}

// ---------------------------------------------------------------- fonts

void WriteFontDescription(WriterState s, ImagerFont::Font font);

// Leaves a font on the stack, found by name or built from its description. Either way the font is
// at unit size, and MODIFYFONT then applies charToClient unless that is the identity.
void MakeFont(WriterState s, ImagerFont::Font font) {
  ImagerFont::Typeface tf = font->typeface;
  if (tf->name != nullptr) {
    ROPE name = tf->name;
    if (s->version == 2) {
      INT at = Rope::Find(name, R("zc1-2-2"), 0, false);
      // The 7 is the length of the text being replaced. Only the first occurrence changes.
      if (at >= 0) name = Rope::Replace(name, at, 7, R("zc1-1-1"));
    }
    IPMaster::PutName(s->stream, name);
    Put(s, Op::FINDFONT);
    if (s->version == 3 && tf->metricsKey != nullptr) {
      // A metrics key without a slash is written as a single identifier, one with a slash as a
      // hierarchical name.
      if (Rope::Find(tf->metricsKey, R("/")) < 0) IPMaster::PutIdentifier(s->stream, tf->metricsKey);
      else IPMaster::PutName(s->stream, tf->metricsKey);
      Put(s, Op::SELECTMETRICS);
    }
  } else {
    if (s->version == 2)
      RaiseError(ErrorCode::unimplemented, "Anonomous font for Interpress version prior to 3.0 not implemented");
    WriteFontDescription(s, font);
    Put(s, Op::MAKEFONT);
  }
  if (!T::Equal(font->charToClient, identity)) {
    PutTransformationTo(s->stream, font->charToClient);
    Put(s, Op::MODIFYFONT);
  }
}

}  // namespace

// ---------------------------------------------------------------- writers

namespace {

// Ends the printing instructions and opens the preamble, once. The Declare procedures, DoPage,
// GetContext and Finish call it, so whatever a client pushed before the first of these belongs to
// the instructions.
void StartPreambleIfNeeded(Ref self) {
  if (self->withInstructions && !self->preambleStarted) {
    Put(self->state, Op::CloseBody);
    Put(self->state, Op::BEGIN);
    Put(self->state, Op::OpenBody);
    self->preambleStarted = true;
  }
}

Ref MakeWriter(IO::STREAM stream, ROPE header) {
  start.Ensure();
  WriterState s = ZM::New<WriterStateRep>();
  s->stream = stream;
  s->frame = ZM::New<FrameMapRep>();
  s->scratch = RefText::New(200);
  s->tag = 100;
  s->version = header != nullptr && Rope::Match(R("Interpress/Zenth/3.*"), header, false) ? 3 : 2;
  Ref w = ZM::New<InterpressWriterRep>();
  // The lowest INT marks a fragment: it is neither 0, so no preamble brace gets closed, nor above
  // 0, so PushVector does not refuse it. The creators of complete masters set it to 0 afterwards.
  w->pageCount = INT(0x80000000);
  w->context = ZM::New<Imager::ContextRep>();
  w->context->klass = writerClass;
  w->context->data = s;
  w->state = s;
  if (header != nullptr) IO::PutRope(stream, header);
  return w;
}

// Gives file errors and a NIL stream the same code, ioError, with the file name as explanation
// when there is no better one.
IO::STREAM OpenOutput(ROPE fileName) {
  start.Ensure();
  IO::STREAM st = nullptr;
  ZM::Catch([&] { st = ImagerSys::OpenOutputFile(fileName); },
            [&](const ZM::Raised &r) {
              if (r.IsUnwind() || !r.Is(ImagerSys::FileError)) return ZM::Reject();
              ROPE why = r.ArgsOf(ImagerSys::FileError)->explanation;
              RaiseRope(ErrorCode::ioError, why != nullptr ? why : fileName);
            });
  if (st == nullptr) RaiseRope(ErrorCode::ioError, fileName);
  return st;
}

}  // namespace

Ref Create(ROPE fileName, ROPE header) {
  IO::STREAM st = OpenOutput(fileName);
  // defaultHeader is read after OpenOutput, whose start.Ensure has set it by then.
  return CreateFromStream(st, header != nullptr ? header : defaultHeader);
}

Ref CreateFromStream(IO::STREAM stream, ROPE header) {
  Ref w = ImagerInterpressBackdoor::CreateFragmentFromStream(stream, header);
  // Clearing the fragment mark and opening a body turns the fragment into a complete master whose
  // preamble is now open.
  w->pageCount = 0;
  Put(w->state, Op::OpenBody);
  return w;
}

// After the first page has begun the preamble is closed, so a late declaration is silently
// ignored. The same holds for the other Declare procedures, and they do nothing in a fragment.
void DeclareFont(Ref self, ImagerFont::Font font) {
  StartPreambleIfNeeded(self);
  if (self->pageCount == 0) FetchFont(self->state, font);
}

void DeclareColor(Ref self, Color color) {
  StartPreambleIfNeeded(self);
  if (self->pageCount == 0) FetchColor(self->state, color);
}

void DeclarePixelArray(Ref self, PixelArray pa) {
  StartPreambleIfNeeded(self);
  // A mutable array is left out: the frame is searched by identity, so the copy in the master
  // would be used even after the samples had changed.
  if (self->pageCount != 0 || !pa->immutable) return;
  // For version 2 the preamble takes only one-bit arrays with a single sample a pixel. The sample
  // count is tested first.
  if (self->state->version == 2 &&
      (pa->samplesPerPixel != 1 || ImagerPixelArray::MaxSampleValue(pa, 0) != 1))
    return;
  FetchPixelArray(self->state, pa);
}

void DeclareColorOperator(Ref self, ColorOperator op) {
  StartPreambleIfNeeded(self);
  // Version 2 writes constant colours as grays, which need no operator in the frame.
  if (self->pageCount == 0 && self->state->version == 3) FetchColorOperator(self->state, op);
}

void DoPage(Ref self, PageAction action, REAL scale) {
  WriterState s = self->state;
  StartPreambleIfNeeded(self);
  // Closes the preamble before the first page. Later pages find the previous body already closed,
  // and a fragment has no preamble to close.
  if (self->pageCount == 0) Put(s, Op::CloseBody);
  self->pageCount++;
  // Objects the page builds are forgotten when its body ends, so the next page builds them again.
  // Those declared in the preamble stay known.
  DoBody(s, [&] {
    if (s->version == 3) {
      // Sets variable 5, priorityImportant, to 1 at the start of the page.
      PutI(s, 1);
      ISet(s, 5);
    }
    if (scale != 1.0f) {
      PutR(s, scale);
      Put(s, Op::SCALE);
      Put(s, Op::CONCATT);
    }
    action(self->context);
  });
}

// Assumes that page bodies are closed. DoPage does that itself; after GetContext the client must
// first call NewPage with last true.
void Finish(Ref self) {
  StartPreambleIfNeeded(self);
  if (self->pageCount == 0) Put(self->state, Op::CloseBody);
  Put(self->state, Op::END);
}

void Close(Ref self) {
  // A master that cannot be finished (a full disk) still lets its file go.
  IO::STREAM stream = self->state->stream;
  ZM::Cleanup closing([&] { IO::Close(stream, true); });
  Finish(self);
  // From here the stream is closed normally. Without the dismissal the cleanup would close it a
  // second time, with abort.
  closing.Dismiss();
  IO::Close(stream);
}

void Abandon(Ref self) { IO::Close(self->state->stream, true); }

}  // namespace ImagerInterpress

namespace ImagerInterpressBackdoor {

using namespace ImagerInterpress;
using ImagerInterpress::WriterStateRep;

// Opens a page that stays open after the return, unlike DoPage, which closes its body itself.
// NewPage must end it.
Imager::Context GetContext(Ref self) {
  WriterState s = self->state;
  StartPreambleIfNeeded(self);
  if (self->pageCount == 0) Put(s, Op::CloseBody);
  self->pageCount++;
  s->pageFrameCount = s->frame->count;
  Put(s, Op::OpenBody);
  PutI(s, 1);
  ISet(s, 5);
  return self->context;
}

void NewPage(Ref self, REF, BOOL last) {
  WriterState s = self->state;
  Put(s, Op::CloseBody);
  // The map goes back to the count taken before the first page, so the new page does not refer to
  // objects set inside the finished body.
  RestoreCount(s, s->pageFrameCount);
  if (!last) {
    self->pageCount++;
    Put(s, Op::OpenBody);
    if (s->version == 3) {
      PutI(s, 1);
      ISet(s, 5);
    }
  }
}

// Leaves the page count at the lowest INT, so the Declare procedures write nothing and Finish adds
// END without a brace.
Ref CreateFragmentFromStream(IO::STREAM stream, ROPE header) {
  Ref w = MakeWriter(stream, header);
  Put(w->state, Op::BEGIN);
  return w;
}

void DeclareIdentifier(Ref self, Atom::ATOM atom) {
  StartPreambleIfNeeded(self);
  if (self->pageCount == 0) FetchIdentifier(self->state, atom);
}

Ref CreateWithInstructions(ROPE fileName, ROPE header) {
  IO::STREAM st = OpenOutput(fileName);
  return CreateFromStreamWithInstructions(st, header != nullptr ? header : defaultHeader);
}

// Opens the instructions body before BEGIN. StartPreamble, or the first call that needs the
// preamble, writes BEGIN later.
Ref CreateFromStreamWithInstructions(IO::STREAM stream, ROPE header) {
  Ref w = MakeWriter(stream, header);
  w->withInstructions = true;
  w->pageCount = 0;
  Put(w->state, Op::OpenBody);
  return w;
}

// Lets a client open the preamble before using the Push procedures, which do not open it
// themselves. It writes its tokens on each call, so it belongs before the first Declare call or
// page and should be called once.
void StartPreamble(Ref self) {
  if (!self->withInstructions) return;
  Put(self->state, Op::CloseBody);
  Put(self->state, Op::BEGIN);
  Put(self->state, Op::OpenBody);
  self->preambleStarted = true;
}

void PushInt(Ref self, INT n) { PutI(self->state, n); }
void PushReal(Ref self, REAL r) { PutR(self->state, r); }
void PushRational(Ref self, INT numerator, INT denominator) {
  IPMaster::PutRational(self->state->stream, numerator, denominator);
}
void PushIdentifier(Ref self, Atom::ATOM atom) { IPMaster::PutIdentifier(self->state->stream, Atom::GetPName(atom)); }
void PushString(Ref self, ROPE rope) { IPMaster::PutString(self->state->stream, rope); }
// Gathers values the client has already pushed; n must be their number.
void PushMakeVec(Ref self, INT n) {
  PutI(self->state, n);
  Put(self->state, Op::MAKEVEC);
}
// Leaves the pixel array on the stack at the current place and does not enter it in the frame,
// unlike DeclarePixelArray.
void PushPixelArray(Ref self, PixelArray pa) { MakePixelArray(self->state, pa); }
void PushColorOperator(Ref self, ColorOperator op) { MakeColorOperator(self->state, op); }
IO::STREAM StreamFromRef(Ref self) { return self->state->stream; }
void PutTransformation(IO::STREAM stream, Transformation m) { PutTransformationTo(stream, m); }

namespace {

// Runs the generator with procedures that push one element and count it, then writes the count and
// MAKEVEC. A client therefore does not state the length beforehand.
void WriteVector(Ref self, VectorGenerator generator) {
  WriterState s = self->state;
  INT count = 0;
  VectorElements put;
  auto identifier = [&](Atom::ATOM atom) {
    // An identifier declared in the preamble is taken from the frame; others are spelled out here
    // and not stored.
    Found f = Fetch(s, atom);
    if (f.found) FGet(s, f.index);
    else IPMaster::PutIdentifier(s->stream, Atom::GetPName(atom));
    ++count;
  };
  auto string = [&](ROPE r) {
    IPMaster::PutString(s->stream, r);
    ++count;
  };
  auto integer = [&](INT n) {
    PutI(s, n);
    ++count;
  };
  auto real = [&](REAL r) {
    PutR(s, r);
    ++count;
  };
  auto rational = [&](INT n, INT d) {
    IPMaster::PutRational(s->stream, n, d);
    ++count;
  };
  auto transformation = [&](Transformation m) {
    PutTransformationTo(s->stream, m);
    ++count;
  };
  // Counts the inner elements from zero, then resumes the outer count with the inner vector as one
  // element. If the outer vector has 2 elements and the inner one gets 3, 3 MAKEVEC is written and
  // the outer count becomes 3.
  auto vector = [&](VectorGenerator g) {
    const INT outer = count;
    count = 0;
    g(put);
    PutI(s, count);
    Put(s, Op::MAKEVEC);
    count = outer + 1;
  };
  auto imageOp = [&](PageAction action) {
    // The operator's token comes before the body it applies to, as it does for DOSAVESIMPLEBODY
    // and CORRECT.
    Put(s, Op::MAKESIMPLECO);
    DoBody(s, [&] { action(self->context); });
    ++count;
  };
  put.putIdentifier = identifier;
  put.putString = string;
  put.putInt = integer;
  put.putReal = real;
  put.putRational = rational;
  put.putTransformation = transformation;
  put.putVector = vector;
  put.putImageOp = imageOp;
  generator(put);
  PutI(s, count);
  Put(s, Op::MAKEVEC);
}

}  // namespace

// Refuses to start inside another call; nested vectors go through putVector, which keeps the
// counts apart. The page test lets a fragment through, since its count is negative.
void PushVector(Ref self, VectorGenerator generator) {
  WriterState s = self->state;
  if (s->vectorInProgress)
    ImagerError::RaiseError(ErrorCode::invalidOperationSequence, "Cannot call PushVector recursively");
  s->vectorInProgress = true;
  if (self->pageCount > 0)
    ImagerError::RaiseError(ErrorCode::invalidOperationSequence, "Cannot add to preamble after pages have begun");
  WriteVector(self, generator);
  s->vectorInProgress = false;
}

}  // namespace ImagerInterpressBackdoor

// ---------------------------------------------------------------- the context

namespace ImagerInterpress {
namespace {

using Imager::Context;
using Imager::PathProc;
using VEC2 = VEC;
namespace B = ImagerInterpressBackdoor;

// Pushes the font's description as a vector of four properties, name and value each, so it ends in
// 8 MAKEVEC. The masks are drawn through the writer's own context, which turns them into tokens
// inside the vector.
void WriteFontDescription(WriterState s, ImagerFont::Font font) {
  constexpr ImagerFont::ZChar kSubstitute = 61642;
  // A handle of its own over the same state, so a description can be
  // written in the middle of a page.
  Ref temp = ZM::New<InterpressWriterRep>();
  // Zero passes PushVector's page test even when the real writer is in the middle of a page.
  temp->pageCount = 0;
  temp->context = ZM::New<Imager::ContextRep>();
  temp->context->klass = writerClass;
  temp->context->data = s;
  temp->state = s;
  Transformation m = font->charToClient;
  ImagerFont::Font f = font;
  // Takes the font's scale and rotation out, so masks and metrics are given at unit size. A font
  // scaled by 10 is modified by 0.1, and an escapement of 5 is written as 0.5.
  if (!(m->a == 1.0f && m->e == 1.0f && m->b == 0.0f && m->d == 0.0f)) f = ImagerFont::Modify(font, T::Invert(m));
  ImagerFont::Typeface tf = f->typeface;
  // A font without the substitute character gets a plain box and made-up metrics for it, because
  // substituteIndex below names that code and must find an entry in both vectors.
  const BOOL hasSubstitute = ImagerFont::Contains(f, kSubstitute);
  auto forChars = [&](auto action) {
    for (ImagerFont::ZChar c = ImagerFont::NextChar(f, ImagerTypeface::nullChar); c != ImagerTypeface::nullChar;) {
      action(c);
      ImagerFont::ZChar next = ImagerFont::NextChar(f, c);
      // Codes must rise. A font that repeats a code or goes back ends the walk here instead of
      // looping without end.
      if (next != ImagerTypeface::nullChar && next <= c) break;
      c = next;
    }
  };
  auto atom = [](const char *name) { return Atom::MakeAtom(R(name)); };
  B::PushVector(temp, [&](const B::VectorElements &put) {
    put.putIdentifier(atom("transformation"));
    put.putTransformation(identity);
    put.putIdentifier(atom("characterMasks"));
    // Pairs of character code and mask operator. The metrics vector below uses the same walk, so
    // both vectors cover the same characters in the same order.
    put.putVector([&](const B::VectorElements &masks) {
      forChars([&](ImagerFont::ZChar c) {
        masks.putInt(INT(c));
        masks.putImageOp([&](Context context) { tf->class_->Mask(tf, c, context); });
      });
      if (!hasSubstitute) {
        masks.putInt(INT(kSubstitute));
        masks.putImageOp([&](Context context) { Imager::MaskRectangle(context, {0.1f, 0.0f, 0.4f, 0.6f}); });
      }
    });
    put.putIdentifier(atom("characterMetrics"));
    put.putVector([&](const B::VectorElements &metrics) {
      forChars([&](ImagerFont::ZChar c) {
        metrics.putInt(INT(c));
        metrics.putVector([&](const B::VectorElements &p) {
          // Escapement, amplified and correction are left out when zero; the four extents are
          // written regardless. A character with escapement (0.5, 0) and nothing else set gets 5
          // properties and so 10 MAKEVEC.
          VEC e = ImagerFont::Escapement(f, c);
          ImagerFont::CorrectionType k = ImagerFont::Correction(f, c);
          ImagerFont::Extents x = ImagerFont::BoundingBox(f, c);
          if (e.x != 0.0f) {
            p.putIdentifier(atom("escapementX"));
            p.putReal(e.x);
          }
          if (e.y != 0.0f) {
            p.putIdentifier(atom("escapementY"));
            p.putReal(e.y);
          }
          if (ImagerFont::Amplified(f, c)) {
            p.putIdentifier(atom("amplified"));
            p.putInt(1);
          }
          if (INT(k) != 0) {
            p.putIdentifier(atom("correction"));
            p.putInt(INT(k));
          }
          p.putIdentifier(atom("leftExtent"));
          p.putReal(x.leftExtent);
          p.putIdentifier(atom("rightExtent"));
          p.putReal(x.rightExtent);
          p.putIdentifier(atom("ascent"));
          p.putReal(x.ascent);
          p.putIdentifier(atom("descent"));
          p.putReal(x.descent);
        });
      });
      if (!hasSubstitute) {
        metrics.putInt(INT(kSubstitute));
        metrics.putVector([&](const B::VectorElements &p) {
          p.putIdentifier(atom("escapementX"));
          p.putReal(0.5f);
          p.putIdentifier(atom("leftExtent"));
          p.putReal(-0.1f);
          p.putIdentifier(atom("rightExtent"));
          p.putReal(0.4f);
          p.putIdentifier(atom("ascent"));
          p.putReal(0.6f);
          p.putIdentifier(atom("descent"));
          p.putReal(0.0f);
        });
      }
    });
    put.putIdentifier(atom("substituteIndex"));
    put.putInt(INT(kSubstitute));
  });
}

// ---- state

REF IPSave(Context c, BOOL all) {
  WriterState s = StateOf(c);
  SaveRep *e = ZM::New<SaveRep>();
  e->frameCount = s->frame->count;
  e->all = all;
  e->next = s->saves;
  s->saves = e;
  Put(s, all && s->version == 3 ? Op::MAKESIMPLECO : Op::DOSAVESIMPLEBODY);
  Put(s, Op::OpenBody);
  return e;
}

void IPRestore(Context c, REF ref) {
  WriterState s = StateOf(c);
  SaveRep *e = s->saves;
  if (e == nullptr) RaiseError(ErrorCode::saveRestoreMismatch, "Save-restore mismatch");
  // Saves must be undone innermost first. A NIL ref stands for the innermost one.
  if (ref != nullptr && ref != e) RaiseError(ErrorCode::saveRestoreMismatch, "Save-restore mismatch");
  s->saves = e->next;
  Put(s, Op::CloseBody);
  if (e->all && s->version == 3) Put(s, Op::DOSAVEALL);
  // The transformation after the brace may differ from the one inside, so a tag given out in the
  // body must not match any more.
  s->transformationHandedOut = false;
  RestoreCount(s, e->frameCount);
}

// Pushes the value and sets the matching imager variable. Stroke joints are dropped in version 2,
// and the warn key is accepted without writing a token.
void IPSetInt(Context c, Imager::IntKey key, INT value) {
  WriterState s = StateOf(c);
  switch (key) {
    case ImagerBackdoor::priorityImportant: PutI(s, value); ISet(s, 5); break;
    case ImagerBackdoor::noImage: PutI(s, value); ISet(s, 14); break;
    case ImagerBackdoor::strokeEnd: PutI(s, value); ISet(s, 16); break;
    case ImagerBackdoor::strokeJoint:
      if (s->version == 3) {
        PutI(s, value);
        ISet(s, 23);
      }
      break;
    case ImagerBackdoor::warn: break;
    default: RaiseError(ErrorCode::unimplemented, "Unimplemented key for SetInt");
  }
}

// Raises a signal, so a handler may resume it and the drawing goes on without the setting.
void Warn(const char *what) {
  ZM::RaiseSignal(ImagerError::Warning, ImagerError::ErrorDesc{ErrorCode::unimplemented, R(what), nullptr});
}

void IPSetReal(Context c, Imager::RealKey key, REAL value) {
  WriterState s = StateOf(c);
  auto set = [&](INT variable) {
    PutR(s, value);
    ISet(s, variable);
  };
  switch (key) {
    case ImagerBackdoor::strokeWidth: set(15); break;
    case ImagerBackdoor::underlineStart: set(17); break;
    case ImagerBackdoor::amplifySpace: set(18); break;
    case ImagerBackdoor::correctShrink: set(20); break;
    case ImagerBackdoor::correctStretch:
      // Nothing is written for this key or for miterLimit. The one value compared against passes
      // silently, and other values draw a warning.
      if (value != 3.4028235e38f) Warn("correctStretch is not implemented");
      break;
    case ImagerBackdoor::miterLimit:
      if (value != 0.0f) Warn("miterLimit is not implemented");
      break;
    default: RaiseError(ErrorCode::unimplemented, "Unimplemented key for SetReal");
  }
}

// The writer emits tokens and keeps no model of the imager's variables, so it has nothing to
// answer here. The getters below raise for the same reason; IPGetT is the exception.
void IPSetT(Context, Transformation) { RaiseError(ErrorCode::unimplemented, "SetT not implemented"); }
void IPSetClipper(Context, Imager::Clipper) { RaiseError(ErrorCode::unimplemented, "SetClipper not implemented"); }
INT IPGetInt(Context, Imager::IntKey) { RaiseError(ErrorCode::unimplemented, "Not implemented"); }
REAL IPGetReal(Context, Imager::RealKey) { RaiseError(ErrorCode::unimplemented, "Not implemented"); }
ImagerFont::Font IPGetFont(Context) { RaiseError(ErrorCode::unimplemented, "Not implemented"); }
Color IPGetColor(Context) { RaiseError(ErrorCode::unimplemented, "Not implemented"); }
Imager::Clipper IPGetClipper(Context) { RaiseError(ErrorCode::unimplemented, "Not implemented"); }
VEC IPGetCP(Context, BOOL) { RaiseError(ErrorCode::unimplemented, "GetCP not implemented"); }

void IPSetFont(Context c, ImagerFont::Font font) {
  if (font == nullptr) return;
  WriterState s = StateOf(c);
  // The fetch runs before PutI, so the tokens that build a new font come ahead of the operand.
  // SETFONT takes the frame index itself, so no FGET is written.
  PutI(s, FetchFont(s, font));
  Put(s, Op::SETFONT);
}

// The writer does not know the real current transformation, so it returns a unit one marked with a
// tag. The first call gives tag 101, and so does a second call if nothing has changed. After a
// rotation the next call gives 102, and a colour still bearing 101 no longer counts as current.
Transformation IPGetT(Context c) {
  WriterState s = StateOf(c);
  if (!s->transformationHandedOut) {
    s->transformationHandedOut = true;
    s->tag = s->tag == 999 ? 100 : s->tag + 1;
  }
  Transformation m = T::Scale(1.0f);
  m->form = CARD(s->tag);
  return m;
}

void IPSetSampledColor(Context c, PixelArray pa, Transformation m, ColorOperator op);
void IPSetSampledBlack(Context c, PixelArray pa, Transformation m, BOOL clear);

// Tries the cheapest form first: a colour already in the frame, then constants written in place,
// then sampled colours placed by the current transformation. The rest are built once and kept in
// the frame. NIL falls through to the end, where MakeColor raises illegalColor.
void IPSetColor(Context c, Color color) {
  WriterState s = StateOf(c);
  if (color != nullptr && Fetch(s, color).found) {
    FGet(s, Fetch(s, color).index);
    ISet(s, 13);
    return;
  }
  if (color != nullptr && color->tag == ImagerColor::ColorTag::constant &&
      static_cast<ImagerColor::ConstantColor>(color)->ctag == ImagerColor::ConstantTag::op) {
    auto *oc = static_cast<ImagerColor::OpConstantColor>(color);
    if (IsGrayOperator(oc->colorOperator)) {
      PutR(s, CP::GrayFromColor(oc));
      Put(s, Op::SETGRAY);
    } else {
      MakeColor(s, color);
      ISet(s, 13);
    }
    return;
  }
  // True for a colour whose transformation still bears the tag of the last IPGetT, with no change
  // of transformation since. Its placement is then relative to the current transformation, as the
  // SETSAMPLED operators take it.
  auto tagged = [&](Transformation um) {
    return s->transformationHandedOut && um != nullptr && um->form == CARD(s->tag);
  };
  auto normalised = [&](Transformation um) {
    // Works on a copy, so the colour itself keeps its tag and is recognised again if it is set a
    // second time.
    Transformation copy = T::Copy(um);
    copy->form = 0;
    T::ApplyPreScale(copy, 1.0f);
    return copy;
  };
  if (color != nullptr && color->tag == ImagerColor::ColorTag::sampled &&
      tagged(static_cast<ImagerColor::SampledColor>(color)->um)) {
    auto *sc = static_cast<ImagerColor::SampledColor>(color);
    IPSetSampledColor(c, sc->pa, normalised(sc->um), sc->colorOperator);
    return;
  }
  if (color != nullptr && color->tag == ImagerColor::ColorTag::sampledBlack &&
      tagged(static_cast<ImagerColor::SampledBlack>(color)->um)) {
    auto *sb = static_cast<ImagerColor::SampledBlack>(color);
    IPSetSampledBlack(c, sb->pa, normalised(sb->um), sb->clear);
    return;
  }
  FGet(s, FetchColor(s, color));
  ISet(s, 13);
}

// ---- transformation and position

void TChanged(WriterState s) { s->transformationHandedOut = false; }

void IPConcatT(Context c, Transformation m) {
  WriterState s = StateOf(c);
  PutTransformationTo(s->stream, m);
  Put(s, Op::CONCATT);
  TChanged(s);
}

void IPScale2T(Context c, VEC v) {
  WriterState s = StateOf(c);
  if (v.x != v.y) {
    PutR(s, v.x);
    PutR(s, v.y);
    Put(s, Op::SCALE2);
  } else {
    PutR(s, v.x);
    Put(s, Op::SCALE);
  }
  Put(s, Op::CONCATT);
  TChanged(s);
}

void IPRotateT(Context c, REAL a) {
  WriterState s = StateOf(c);
  PutR(s, a);
  Put(s, Op::ROTATE);
  Put(s, Op::CONCATT);
  TChanged(s);
}

void IPTranslateT(Context c, VEC t) {
  WriterState s = StateOf(c);
  PutR(s, t.x);
  PutR(s, t.y);
  Put(s, Op::TRANSLATE);
  Put(s, Op::CONCATT);
  TChanged(s);
}

void IPMove(Context c, BOOL rounded) {
  WriterState s = StateOf(c);
  Put(s, rounded ? Op::TRANS : Op::MOVE);
  TChanged(s);
}

void IPSetXY(Context c, VEC p) {
  WriterState s = StateOf(c);
  PutR(s, p.x);
  PutR(s, p.y);
  Put(s, Op::SETXY);
}

void IPSetXYRel(Context c, VEC v) {
  WriterState s = StateOf(c);
  // Leaves out a zero component: (5, 0) gives 5 SETXREL and (0, 7) gives 7 SETYREL. A zero move
  // still writes 0 SETXREL.
  if (v.y == 0.0f) {
    PutR(s, v.x);
    Put(s, Op::SETXREL);
  } else if (v.x != 0.0f) {
    PutR(s, v.x);
    PutR(s, v.y);
    Put(s, Op::SETXYREL);
  } else {
    PutR(s, v.y);
    Put(s, Op::SETYREL);
  }
}

// ---- text

// The string as one string sequence of character sets and codes, or, when a
// code or a set is 255 or the bytes outgrow a text (32767, also what a
// reader holds of a string), as a vector of 16-bit codes.
void PutXString(Context c, Imager::ZStringProc string) {
  constexpr INT kMaxText = 32767;
  WriterState s = StateOf(c);
  Rope::TEXT *t = s->scratch;
  t->length = 0;
  CARD set = 0;
  BOOL simple = true;
  int64_t count = 0;
  string([&](ImagerFont::ZChar ch) {
    ++count;
    if (!simple) return;
    // The string starts in set 0, and byte 255 followed by a set number switches sets. Codes 0x41
    // and 0x2142 become the bytes 41 FF 21 42. Since 255 is the switch, a code or set of 255
    // cannot be written in this form.
    const CARD cs = (ch >> 8) & 0xFFFFFFu, low = ch & 0xFFu;
    if (cs == 255 || low == 255 || t->length + (cs != set ? 3 : 1) > kMaxText) {
      // From here the characters are only counted, because the vector's length must be known
      // before its first byte goes out.
      simple = false;
      return;
    }
    if (cs != set) {
      t = RefText::AppendChar(t, CHAR(255));
      t = RefText::AppendChar(t, CHAR(cs & 0xFF));
      set = cs;
    }
    t = RefText::AppendChar(t, CHAR(low));
  });
  // Kept for the next string, because appending may have replaced the text with a longer one.
  s->scratch = t;
  if (simple) {
    IPMaster::PutSequence(s->stream, IPMaster::sequenceString, t->length);
    IO::PutBlock(s->stream, t, 0, t->length);
    return;
  }
  // One leading byte gives the element size, 3, then come three bytes a character: 0x21FF goes out
  // as 00 21 FF.
  const int64_t total = 3 * count + 1;
  ChunkedSequence out{s->stream, total, 0, ChunkForData(total)};
  out.Begin(IPMaster::sequenceLargeVector, 0);
  out.PutByte(3);
  string([&](ImagerFont::ZChar ch) {
    out.PutByte(0);
    out.PutByte((ch >> 8) & 0xFF);
    out.PutByte(ch & 0xFF);
  });
}

void IPShow(Context c, Imager::ZStringProc string, BOOL xrel) {
  PutXString(c, string);
  Put(StateOf(c), xrel ? Op::SHOWANDXREL : Op::SHOW);
}
void IPShowBackward(Context c, Imager::ZStringProc string) {
  PutXString(c, string);
  Put(StateOf(c), Op::SHOWBACKWARD);
}
void IPShowAndFixedXRel(Context c, Imager::ZStringProc string, REAL x) {
  PutXString(c, string);
  PutR(StateOf(c), x);
  Put(StateOf(c), Op::SHOWANDFIXEDXREL);
}
// The bytes go out as they stand, so the text must already be in the encoding PutXString produces,
// where 255 switches the character set.
void IPShowText(Context c, Rope::TEXT *text, INT start, INT len, BOOL xrel) {
  WriterState s = StateOf(c);
  IPMaster::PutSequenceText(s->stream, IPMaster::sequenceString, text, start, len);
  Put(s, xrel ? Op::SHOWANDXREL : Op::SHOW);
}
void IPStartUnderline(Context c) { Put(StateOf(c), Op::STARTUNDERLINE); }
void IPMaskUnderline(Context c, REAL dy, REAL h) {
  WriterState s = StateOf(c);
  PutR(s, dy);
  PutR(s, h);
  Put(s, Op::MASKUNDERLINE);
}
void IPCorrectMask(Context c) { Put(StateOf(c), Op::CORRECTMASK); }
void PutVecOp(Context c, VEC v, Op op) {
  WriterState s = StateOf(c);
  PutR(s, v.x);
  PutR(s, v.y);
  Put(s, op);
}
void IPCorrectSpace(Context c, VEC v) { PutVecOp(c, v, Op::CORRECTSPACE); }
void IPSpace(Context c, REAL x) {
  PutR(StateOf(c), x);
  Put(StateOf(c), Op::SPACE);
}
void IPSetCorrectMeasure(Context c, VEC v) { PutVecOp(c, v, Op::SETCORRECTMEASURE); }
void IPSetCorrectTolerance(Context c, VEC v) { PutVecOp(c, v, Op::SETCORRECTTOLERANCE); }
// The action's drawing becomes the body of CORRECT. Objects it stores in the frame are forgotten
// when the body closes.
void IPCorrect(Context c, Imager::Action action) {
  WriterState s = StateOf(c);
  Put(s, Op::CORRECT);
  DoBody(s, [&] { action(); });
}
// Keeps the old value of variable 19, and with saveCP the position in variables 0 and 1, on the
// master's stack while the action runs. No body is opened, so objects the action stores in the
// frame stay known.
void IPDontCorrect(Context c, Imager::Action action, BOOL saveCP) {
  WriterState s = StateOf(c);
  IGet(s, 19);
  PutI(s, 0);
  ISet(s, 19);
  if (saveCP) {
    IGet(s, 0);
    IGet(s, 1);
  }
  // Puts a mark above the saved values, with no operands of its own, so that the action works
  // above them until UNMARK0 removes it.
  PutI(s, 0);
  Put(s, Op::MARK);
  action();
  Put(s, Op::UNMARK0);
  if (saveCP) {
    // Restores in the reverse of the order of saving: the y position was pushed last, so variable
    // 1 comes first and variable 19 last.
    ISet(s, 1);
    ISet(s, 0);
  }
  ISet(s, 19);
}

// ---- colour

void IPSetGray(Context c, REAL f) {
  PutR(StateOf(c), f);
  Put(StateOf(c), Op::SETGRAY);
}

void IPSetSampledColor(Context c, PixelArray pa, Transformation m, ColorOperator op) {
  WriterState s = StateOf(c);
  if (s->version == 2) {
    PutR(s, 0.5f);
    Put(s, Op::SETGRAY);
    return;
  }
  FGet(s, FetchPixelArray(s, pa));
  PutTransformationTo(s->stream, m);
  FGet(s, FetchColorOperator(s, op));
  Put(s, Op::SETSAMPLEDCOLOR);
}

void IPSetSampledBlack(Context c, PixelArray pa, Transformation m, BOOL clear) {
  WriterState s = StateOf(c);
  FGet(s, FetchPixelArray(s, pa));
  PutTransformationTo(s->stream, m);
  if (s->version == 3) {
    PutI(s, clear ? 1 : 0);
    Put(s, Op::SETSAMPLEDBLACK);
  } else {
    // The version 2 form builds the colour and sets variable 13 itself, so the placement must
    // first be joined with the current transformation, which variable 4 holds. In version 3 the
    // operator does both steps.
    IGet(s, 4);
    Put(s, Op::CONCAT);
    PutI(s, clear ? 1 : 0);
    Put(s, Op::MAKESAMPLEDBLACK);
    ISet(s, 13);
  }
}

// ---- paths and masks

// Writes the path's segments; endAction after each trajectory.
void PutPath(WriterState s, PathProc path, Rope::ProcRef<void()> endAction) {
  // The last point reached. The short line operators and the version 2 conversions rely on it, so
  // each segment procedure must leave it at its end point.
  VEC lp{0.0f, 0.0f};
  auto moveTo = [&](VEC p) {
    PutR(s, p.x);
    PutR(s, p.y);
    Put(s, Op::MOVETO);
    lp = p;
  };
  auto lineTo = [&](VEC p) {
    // A line that keeps one coordinate writes just the other: from (1, 2) to (5, 2) is 5 LINETOX.
    // The comparison is exact, so no point shifts by the shortening.
    if (p.y == lp.y) {
      PutR(s, p.x);
      Put(s, Op::LINETOX);
    } else if (p.x == lp.x) {
      PutR(s, p.y);
      Put(s, Op::LINETOY);
    } else {
      PutR(s, p.x);
      PutR(s, p.y);
      Put(s, Op::LINETO);
    }
    lp = p;
  };
  auto mid = [](VEC a, VEC b) { return VEC{0.5f * (a.x + b.x), 0.5f * (a.y + b.y)}; };
  // Four lines for a cubic: split at the middle twice over.
  std::function<void(VEC, VEC, VEC, VEC, INT)> split = [&](VEC p0, VEC p1, VEC p2, VEC p3, INT depth) {
    if (depth == 0) {
      lineTo(p3);
      return;
    }
    // Halves the cubic by repeated midpoints. For (0,0), (0,4), (4,4), (4,0) the two halves meet
    // at m = (2, 3). Depth 2 halves each half again, which gives the four lines.
    VEC a = mid(p0, p1), b = mid(p1, p2), cc = mid(p2, p3);
    VEC d = mid(a, b), e = mid(b, cc), m = mid(d, e);
    split(p0, a, d, m, depth - 1);
    split(m, e, cc, p3, depth - 1);
  };
  auto curveTo = [&](VEC p1, VEC p2, VEC p3) {
    if (s->version == 3) {
      PutR(s, p1.x);
      PutR(s, p1.y);
      PutR(s, p2.x);
      PutR(s, p2.y);
      PutR(s, p3.x);
      PutR(s, p3.y);
      Put(s, Op::CURVETO);
      lp = p3;
    } else {
      // The start point is passed by value, because the lines drawn during the split move lp
      // along.
      split(lp, p1, p2, p3, 2);
    }
  };
  auto conicTo = [&](VEC p1, VEC p2, REAL r) {
    if (s->version == 3) {
      PutR(s, p1.x);
      PutR(s, p1.y);
      PutR(s, p2.x);
      PutR(s, p2.y);
      PutR(s, r);
      Put(s, Op::CONICTO);
      lp = p2;
    } else {
      // Goes back through curveTo, so a conic in version 2 ends up as lines. An arc takes one step
      // more, to conics first.
      ImagerPath::ConicToCurves(lp, p1, p2, r, curveTo);
    }
  };
  auto arcTo = [&](VEC p1, VEC p2) {
    if (s->version == 3) {
      PutR(s, p1.x);
      PutR(s, p1.y);
      PutR(s, p2.x);
      PutR(s, p2.y);
      Put(s, Op::ARCTO);
      lp = p2;
    } else {
      ImagerPath::ArcToConics(lp, p1, p2, conicTo);
    }
  };
  ImagerPath::Transform(path, nullptr, moveTo, lineTo, curveTo, conicTo, arcTo, endAction);
}

// Counts the trajectories as they end, since the outline operator needs their number after them.
// An empty path gives 0 MAKEOUTLINE.
void PutOutline(WriterState s, PathProc path, BOOL oddWrap) {
  INT n = 0;
  PutPath(s, path, [&] { ++n; });
  PutI(s, n);
  Put(s, oddWrap ? Op::MAKEOUTLINEODD : Op::MAKEOUTLINE);
}

void IPMaskFill(Context c, PathProc path, BOOL oddWrap) {
  WriterState s = StateOf(c);
  PutOutline(s, path, oddWrap);
  Put(s, Op::MASKFILL);
}

void PutRect(WriterState s, REAL x, REAL y, REAL w, REAL h) {
  PutR(s, x);
  PutR(s, y);
  PutR(s, w);
  PutR(s, h);
}

void IPMaskRectangle(Context c, Imager::Rectangle r) {
  PutRect(StateOf(c), r.x, r.y, r.w, r.h);
  Put(StateOf(c), Op::MASKRECTANGLE);
}

void IPMaskRectangleI(Context c, INT x, INT y, INT w, INT h) {
  WriterState s = StateOf(c);
  PutI(s, x);
  PutI(s, y);
  PutI(s, w);
  PutI(s, h);
  Put(s, Op::MASKRECTANGLE);
}

// The mask operator is written after each trajectory, because it strokes just one. Version 2
// strokes a closed path as an open one.
void IPMaskStroke(Context c, PathProc path, BOOL closed) {
  WriterState s = StateOf(c);
  PutPath(s, path, [&] { Put(s, closed && s->version == 3 ? Op::MASKSTROKECLOSED : Op::MASKSTROKE); });
}

void IPMaskVector(Context c, VEC p1, VEC p2) {
  // The four numbers here are the two end points, not a corner and a size.
  PutRect(StateOf(c), p1.x, p1.y, p2.x, p2.y);
  Put(StateOf(c), Op::MASKVECTOR);
}

void IPMaskDashedStroke(Context c, PathProc path, INT patternLen, Imager::PatternProc pattern, REAL offset,
                        REAL length) {
  WriterState s = StateOf(c);
  if (s->version == 3) {
    // The pattern, offset and length are written again for each trajectory, since the operator
    // uses them up. The pattern vector comes straight after the trajectory.
    PutPath(s, path, [&] {
      for (INT i = 0; i < patternLen; ++i) PutR(s, pattern(i));
      PutI(s, patternLen);
      Put(s, Op::MAKEVEC);
      PutR(s, offset);
      PutR(s, length);
      Put(s, Op::MASKDASHEDSTROKE);
    });
    return;
  }
  auto dashes = [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo,
                    ImagerPath::ConicToProc conicTo, ImagerPath::ArcToProc) {
    // For version 2 the dashes are worked out here and handed on as a path in which each dash is
    // stroked as its own trajectory. Dashes takes the conic procedure before the curve procedure,
    // unlike the parameter list above.
    ImagerStroke::Dashes(path, patternLen, pattern, offset, length, moveTo, lineTo, conicTo, curveTo, false);
  };
  IPMaskStroke(c, dashes, false);
}

void IPMaskPixel(Context c, PixelArray pa) {
  WriterState s = StateOf(c);
  // Uses the frame's copy if the array was declared, else builds it in place without storing it,
  // so a mask used once does not take a frame slot.
  Found f = Fetch(s, pa);
  if (f.found) FGet(s, f.index);
  else MakePixelArray(s, pa);
  Put(s, Op::MASKPIXEL);
}

// ---- clipping (version 3 only)

void Excluding() { RaiseError(ErrorCode::unimplemented, "Excluding clip not implemented."); }

void IPClip(Context c, PathProc path, BOOL oddWrap, BOOL exclude) {
  WriterState s = StateOf(c);
  // Returns before the path is walked, so version 2 writes no part of the clip, not even the
  // outline.
  if (s->version == 2) return;
  PutOutline(s, path, oddWrap);
  if (exclude) Excluding();
  Put(s, Op::CLIPOUTLINE);
}

void IPClipRectangle(Context c, Imager::Rectangle r, BOOL exclude) {
  WriterState s = StateOf(c);
  if (s->version == 2) return;
  PutRect(s, r.x, r.y, r.w, r.h);
  if (exclude) Excluding();
  Put(s, Op::CLIPRECTANGLE);
}

void IPClipRectangleI(Context c, INT x, INT y, INT w, INT h, BOOL exclude) {
  WriterState s = StateOf(c);
  if (s->version == 2) return;
  PutI(s, x);
  PutI(s, y);
  PutI(s, w);
  PutI(s, h);
  if (exclude) Excluding();
  Put(s, Op::CLIPRECTANGLE);
}

// Sets up the atoms, the default header and the context class shared by all writers. It runs
// through the lazy start, which MakeWriter, OpenOutput and the module's run procedure make sure of
// before these values are used.
void Start() {
  trustedTokensKey = Atom::MakeAtom(R("TrustedZenthEncodingTokens"));
  ccitt4Key = Atom::MakeAtom(R("ZenthCCITT4Encoding"));
  adaptiveKey = Atom::MakeAtom(R("ZenthAdaptiveEncoding"));
  defaultHeader = R("Interpress/Zenth/3.0 ");
  identity = T::Scale(1.0f);
  auto *gray = static_cast<ImagerColor::OpConstantColor>(Imager::MakeGray(0.5f));
  grayOperator = gray->colorOperator;
  ImagerSwitches::Define(kInterleavedSwitch, Atom::MakeAtom(R("interleavedPixelArrays")),
                         R("Emit Interpress packed pixel arrays with samples interleaved"),
                         Atom::MakeAtom(R("true")));
  Imager::ClassRep k{};
  k.Save = &IPSave;
  k.Restore = &IPRestore;
  k.SetInt = &IPSetInt;
  k.SetReal = &IPSetReal;
  k.SetT = &IPSetT;
  k.SetFont = &IPSetFont;
  k.SetColor = &IPSetColor;
  k.SetClipper = &IPSetClipper;
  k.GetInt = &IPGetInt;
  k.GetReal = &IPGetReal;
  k.GetT = &IPGetT;
  k.GetFont = &IPGetFont;
  k.GetColor = &IPGetColor;
  k.GetClipper = &IPGetClipper;
  k.ConcatT = &IPConcatT;
  k.Scale2T = &IPScale2T;
  k.RotateT = &IPRotateT;
  k.TranslateT = &IPTranslateT;
  k.Move = &IPMove;
  k.SetXY = &IPSetXY;
  k.SetXYRel = &IPSetXYRel;
  k.GetCP = &IPGetCP;
  k.StartUnderline = &IPStartUnderline;
  k.MaskUnderline = &IPMaskUnderline;
  k.CorrectMask = &IPCorrectMask;
  k.CorrectSpace = &IPCorrectSpace;
  k.Space = &IPSpace;
  k.SetCorrectMeasure = &IPSetCorrectMeasure;
  k.SetCorrectTolerance = &IPSetCorrectTolerance;
  k.Correct = &IPCorrect;
  k.DontCorrect = &IPDontCorrect;
  k.SetGray = &IPSetGray;
  k.SetSampledColor = &IPSetSampledColor;
  k.SetSampledBlack = &IPSetSampledBlack;
  k.Clip = &IPClip;
  k.ClipRectangle = &IPClipRectangle;
  k.ClipRectangleI = &IPClipRectangleI;
  k.Show = &IPShow;
  k.ShowBackward = &IPShowBackward;
  k.MaskFill = &IPMaskFill;
  k.MaskRectangle = &IPMaskRectangle;
  k.MaskStroke = &IPMaskStroke;
  k.MaskPixel = &IPMaskPixel;
  k.ShowAndFixedXRel = &IPShowAndFixedXRel;
  k.ShowText = &IPShowText;
  k.MaskRectangleI = &IPMaskRectangleI;
  k.MaskVector = &IPMaskVector;
  k.MaskDashedStroke = &IPMaskDashedStroke;
  // Comes after the writer's own procedures are in place. The buffer entries are cleared
  // afterwards, so that they end up empty whatever the defaults put there.
  ImagerPrivate::FillDefaults(&k);
  // No buffer: the buffer words stay empty.
  k.GetBufferColorOperator = nullptr;
  k.AccessBuffer = nullptr;
  k.SaveBuffer = nullptr;
  k.RestoreBuffer = nullptr;
  k.DiscardBuffer = nullptr;
  writerClass = Imager::CreateClass(&k, Atom::MakeAtom(R("Interpress")));
}

}  // namespace

// Writes the description vector alone: no MAKEFONT follows, and the font's own scale and rotation,
// which MakeFont would add with MODIFYFONT, are left out.
void PushFontDescription(WriterState state, ImagerFont::Font font) {
  if (state->version == 2)
    RaiseError(ErrorCode::unimplemented, "Anonomous font for Interpress version prior to 3.0 not implemented");
  WriteFontDescription(state, font);
}

}  // namespace ImagerInterpress

extern "C" void ZM_install_ImagerInterpressImpl() {
  ZM::DeclareProgram("ImagerInterpressImpl", {"ImagerInterpress", "ImagerInterpressBackdoor"});
}
extern "C" void ZM_run_ImagerInterpressImpl() { ImagerInterpress::start.Ensure(); }
