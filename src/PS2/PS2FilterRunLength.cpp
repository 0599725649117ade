// The RunLength filters over the byte coders: a length byte 0..127 is
// followed by that many plus one literal bytes, 129..255 by one byte
// repeated 257 minus the length times, and 128 ends the data.  The encoder
// codes every record (buffer-full) by itself.

#include "ByteCoders.h"
#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "RefText.h"

namespace PS2FilterPrivate {

using namespace PS2Prelude;
using namespace PS2Filter;
namespace BC = ByteCoders;

namespace {

void RunLengthFillBuffer(IO::STREAM s, CARD) {
  InputFilterData d = InputData(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || d->eod || !ZM::IsType<BC::RunLengthDecoderRep>(d->state)) return;
  IO::STREAM src = d->source;
  BC::Decoded r = BC::RunLengthDecode(static_cast<BC::RunLengthDecoder>(d->state), src, BufferBytes(s), Capacity(s));
  if (r.end && !r.bad) {
    // A decoder below that reads a file gets the chance to take its own
    // end marker.
    InputFilterData below = InputData(src);
    if (below != nullptr && IsNil(below->string) && IsNil(below->proc) && IsNil(below->origin)) (void)IO::EndOf(src);
  }
  if (r.end) d->eod = true;
  if (r.bad) d->error = true;
  Delivered(s, d, r.count);
}

void RunLengthPutBuffer(IO::STREAM s, bool final) {
  EncodeSink out(OutputData(s));
  BC::RunLengthEncode(BufferBytes(s), s->bufferIndex, final, out.sink);
  out.Finish();
  s->bufferIndex = 0;
}

}  // namespace

void opRunLengthDecode(PS2Root root) {
  PS2Object source = PI::Pop(root);
  IO::STREAM s = InputFilterFromObject(root, source, &RunLengthFillBuffer, nullptr);
  PS2Object file = FilterFile(root, s, false, "RunLength decode filter");
  InputData(s)->state = BC::NewRunLengthDecoder();
  PI::Push(root, file);
}

void opRunLengthEncode(PS2Root root) {
  INT size = PI::PopInt(root);
  PS2Object target = PI::Pop(root);
  if (size < 0 || size > 32767) PI::RangeCheck();
  if (size == 0) size = 128;
  Rope::REFTEXT text = RefText::New(size);
  IO::STREAM s = OutputFilterFromObject(root, target, &RunLengthPutBuffer, text);
  s->bufferOutputSize = static_cast<CARD>(size);
  PI::Push(root, FilterFile(root, s, true, "RunLength encode filter"));
}

}  // namespace PS2FilterPrivate
