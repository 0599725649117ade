// CCITT-4 pixel vectors: a sequence of type 13 ("Zenth/CCITT-4") holds a
// one-bit image in T.6 code behind a 4-byte header (pixels a line, bit
// order).  The vector decodes through the shared G4 decoder, and
// MAKEPIXELARRAY answers the decoder's own pixel array, which shares the
// decoder (and so its count of reported errors) with the vector.  Coding
// errors are reported after each operation: the first 19 of a decoder as
// warnings, the 20th and later as errors, code 42.
#include <algorithm>
#include <climits>

#include "IO.h"
#include "IPImager.h"
#include "IPMaster.h"
#include "ImagerError.h"
#include "ImagerSample.h"
#include "PixelArrayCCITTG4Private.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPCCITTG4Stub {

IPInterpreter::Vector CreateVector(ROPE data);

namespace {

using namespace IPInterpreter;
namespace G4 = PixelArrayCCITTG4Private;
using ImagerError::ErrorCode;

ROPE R(const char *s) { return Rope::FromCString(s); }

// The vector's data; its operations hold the decoder's monitor, which the
// pixel array made over the same decoder holds too.
struct CCITT4Data {
  ROPE data;  // the whole sequence, header included
  IO::STREAM stream;
  G4::G4Decoder *decoder;
  static constexpr const char *kTypeString = "IPCCITTG4Stub.CCITT4Data";
};

VectorClass vectorClass;
Atom::ATOM errorKey, bitIndexKey, encodingKey;

constexpr INT kErrorsBeforeFailing = 20;

INT Fetch16(ROPE r, INT i) {
  if (Rope::Size(r) < i + 2) return 0;
  return INT(uint8_t(Rope::Fetch(r, i))) << 8 | INT(uint8_t(Rope::Fetch(r, i + 1)));
}

// The end of the data, recorded as the error "eof" at the end of the whole
// sequence.
void ErrorEOF(CCITT4Data *cd) {
  G4::G4Decoder *d = cd->decoder;
  if (d->error == nullptr) d->error = R("eof");
  d->endOfData = true;
  d->errorBitIndex = static_cast<INT>(std::min<int64_t>(int64_t{Rope::Size(cd->data)} * 8, INT_MAX));
}

// The report of the decoder's recorded error (clearing it), or no report.
bool FormatErrorDesc(CCITT4Data *cd, ImagerError::ErrorDesc &desc, INT &count) {
  ZM::MonitorGuard g(cd->decoder->lock);
  G4::G4Decoder *d = cd->decoder;
  if (d->error == nullptr) return false;
  ROPE text = d->error;
  INT bit = d->errorBitIndex;
  d->error = nullptr;
  d->errorBitIndex = 0;
  count = ++d->errorCount;
  INT *bitIndex = ZM::New<INT>();
  *bitIndex = bit;
  desc.code = ErrorCode::invalidCompressedSequence;
  desc.explanation = IO::PutFLR(R("Error in CCITT-G4 encoding %g near bit index %g"), {IO::rope(text), IO::int_(bit)});
  desc.props = Atom::PutPropOnList(nullptr, bitIndexKey, bitIndex);
  desc.props = Atom::PutPropOnList(desc.props, errorKey, text);
  return true;
}

CCITT4Data *DataOf(Vector v) {
  if (v == nullptr || !ZM::IsType<CCITT4Data>(v->data)) ZM_RaiseUnnamedError();
  return static_cast<CCITT4Data *>(v->data);
}

// Runs action under the data's monitor; the end of the stream inside it is
// "eof" and ends it with ended set.  A coding error the decoder met while it
// read zeros past the end of the data is the end of the data too.  The
// report is raised after the monitor is released.
template <class F>
void WithData(CCITT4Data *cd, bool &ended, F action) {
  ended = false;
  {
    ZM::MonitorGuard g(cd->decoder->lock);
    G4::G4Decoder *d = cd->decoder;
    bool before = d->error != nullptr;
    ZM::Catch([&] { action(d); },
              [&](const ZM::Raised &r) {
                if (!r.Is(IO::EndOfStream)) return ZM::Reject();
                ErrorEOF(cd);
                ended = true;
                return ZM::UnwindWith(0);
              });
    if (!before && d->error != nullptr && !ended && d->stream != nullptr && IO::EndOf(d->stream) &&
        d->bytesRead + 4 >= Rope::Size(cd->data)) {
      d->error = nullptr;
      ErrorEOF(cd);
      ended = true;
    }
  }
  ImagerError::ErrorDesc desc{};
  INT count = 0;
  if (!FormatErrorDesc(cd, desc, count)) return;
  if (count >= kErrorsBeforeFailing) ZM::Raise(ImagerError::Error, desc);
  ZM::RaiseSignal(ImagerError::Warning, desc);
}

// A one-line buffer of fSize samples (at least one) for the decoder; a pixel
// array sharing the decoder may have dropped it.
void EnsureLineBuffer(G4::G4Decoder *d) {
  if (d->lineBuffer == nullptr) {
    d->lineBuffer = ImagerSample::NewSampleMap({{0, 0}, {1, d->fSize > 0 ? d->fSize : 1}}, 1);
    d->bufferValid = false;
  }
}

VectorShape CCITT4Shape(Vector v) {
  CCITT4Data *cd = DataOf(v);
  int64_t size = 0;
  bool ended = false;
  WithData(cd, ended, [&](G4::G4Decoder *d) {
    if (d->sSize < 0) {
      EnsureLineBuffer(d);
      G4::FillLineBuffer(d, INT_MAX, false);
      size = int64_t{d->fSize} * (d->currentLine + 1);
    } else {
      size = int64_t{d->sSize} * d->fSize;
    }
  });
  if (ended) size = 0;
  // More elements than a vector can have (a few bytes of code can stand
  // for billions) is the master error of a vector too large.
  if (size > INT32_MAX) MasterErrorC(ErrorCode::bounds, "Vector size out of bounds");
  return {0, static_cast<INT>(size)};
}

INT CCITT4Get(Vector v, INT i) {
  if (i < 0) MasterErrorC(ErrorCode::bounds, "Vector index out of bounds");
  CCITT4Data *cd = DataOf(v);
  INT x = 0;
  bool ended = false;
  WithData(cd, ended, [&](G4::G4Decoder *d) {
    if (d->fSize <= 0) return;
    INT s = i / d->fSize;
    EnsureLineBuffer(d);
    G4::FillLineBuffer(d, s, false);
    // Past the data's last line the buffer holds that line: such a line
    // reads as 0.  (The end of the data is noted with the last line
    // decoded, which the buffer then holds rightly.)
    if (!d->bufferValid || d->currentLine != s) return;
    INT f = i - d->fSize * d->currentLine;
    SFVec min = d->lineBuffer->box.min;
    x = static_cast<INT>(ImagerSample::Get(d->lineBuffer, {min.s, min.f + f}));
  });
  return ended ? 0 : x;
}

REF CCITT4MakePixelArray(Vector v, INT xPixels, INT yPixels, INT samplesPerPixel, Vector, INT, BOOL) {
  CCITT4Data *cd = DataOf(v);
  REF made = nullptr;
  bool ended = false;
  WithData(cd, ended, [&](G4::G4Decoder *d) {
    if (d->fSize != yPixels || samplesPerPixel != 1 || xPixels < 0) return;
    if (d->sSize < 0) d->sSize = xPixels;
    if (d->sSize != xPixels) return;
    // An accelerator's pixel array, else the shared G4 pixel array.
    ImagerPixelArray::PixelArray pa =
        IPImager::MakeFastPixelArray(IPMaster::sequenceCCITT4PixelVector, cd->data, xPixels, d->fSize, nullptr);
    if (pa == nullptr) pa = G4::G4PixelArrayFromData(d, xPixels, d->fSize);
    pa->propList = Atom::PutPropOnList(pa->propList, encodingKey, cd->data);
    made = pa;
  });
  return made;
}

void Start() {
  vectorClass = ZM::New<VectorClassRep>();
  vectorClass->type = Atom::MakeAtom(R("PackedPixel"));
  vectorClass->shape = &CCITT4Shape;
  vectorClass->getInteger = &CCITT4Get;
  vectorClass->makePixelArray = &CCITT4MakePixelArray;
  errorKey = Atom::MakeAtom(R("ccittg4error"));
  bitIndexKey = Atom::MakeAtom(R("bitIndex"));
  encodingKey = Atom::MakeAtom(R("ZenthCCITT4Encoding"));
  IPImager::RegisterCompressedSequenceType(IPMaster::sequenceCCITT4PixelVector, &CreateVector, R("Zenth/CCITT-4"));
}
ZM::LazyStart start{&Start};

}  // namespace

// The vector of a type-13 sequence; nothing is checked here: a bad header
// shows when lines are decoded.
Vector CreateVector(ROPE data) {
  start.Ensure();
  CCITT4Data *cd = ZM::New<CCITT4Data>();
  cd->data = data;
  INT fSize = Fetch16(data, 0);
  BOOL highBitFirst = Fetch16(data, 2) != 0;
  cd->stream = IO::RIS(data);
  IO::SetIndex(cd->stream, std::min<INT>(4, Rope::Size(data)));
  cd->decoder = G4::FromStream(cd->stream, fSize);
  cd->decoder->highBitFirst = highBitFirst;
  Vector v = ZM::New<VectorRep>();
  v->klass = vectorClass;
  v->data = cd;
  return v;
}

}  // namespace IPCCITTG4Stub

extern "C" void ZM_install_IPCCITTG4Stub() { ZM::DeclareProgram("IPCCITTG4Stub", {}); }
extern "C" void ZM_run_IPCCITTG4Stub() { IPCCITTG4Stub::start.Ensure(); }
