// The ASCIIHex and ASCII85 filters over the byte coders: two hexadecimal
// digits per byte ended by ">", and five characters from "!" to "u" per
// four bytes ended by "~>".  The encoders' line breaks follow the target's
// written count.

#include "ByteCoders.h"
#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"

namespace PS2FilterPrivate {

using namespace PS2Prelude;
using namespace PS2Filter;
namespace BC = ByteCoders;

namespace {

// Ends a decoder's fill: its bytes, and the end and bad-data flags.
void Took(IO::STREAM s, InputFilterData d, BC::Decoded r) {
  if (r.end) d->eod = true;
  if (r.bad) d->error = true;
  Delivered(s, d, r.count);
}

void AsciiHexFillBuffer(IO::STREAM s, CARD) {
  InputFilterData d = InputData(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || d->eod) return;
  Took(s, d, BC::AsciiHexDecode(d->source, BufferBytes(s), Capacity(s)));
}

void AsciiHexPutBuffer(IO::STREAM s, bool final) {
  EncodeSink out(OutputData(s));
  BC::AsciiHexEncode(BufferBytes(s), s->bufferIndex, false, out.sink);
  out.Finish();
  s->bufferIndex = 0;
  if (!final) return;
  BC::AsciiHexEncode(nullptr, 0, true, out.sink);
  out.Finish();
}

void Ascii85FillBuffer(IO::STREAM s, CARD) {
  InputFilterData d = InputData(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || d->eod || !ZM::IsType<BC::Ascii85DecoderRep>(d->state)) return;
  Took(s, d, BC::Ascii85Decode(static_cast<BC::Ascii85Decoder>(d->state), d->source, BufferBytes(s), Capacity(s)));
}

// Keeps a partial group at the buffer's start unless final.
void Ascii85PutBuffer(IO::STREAM s, bool final) {
  EncodeSink out(OutputData(s));
  uint8_t *b = BufferBytes(s);
  CARD n = s->bufferIndex;
  CARD took = BC::Ascii85Encode(b, n, final, out.sink);
  out.Finish();
  if (took == 0 && !final) return;
  for (CARD k = 0; k < n - took; k++) b[k] = b[took + k];
  s->bufferIndex = n - took;
}

}  // namespace

void opASCIIHexDecode(PS2Root root) {
  PS2Object source = PI::Pop(root);
  IO::STREAM s = InputFilterFromObject(root, source, &AsciiHexFillBuffer, nullptr);
  PI::Push(root, FilterFile(root, s, false, "ASCII decode filter"));
}

void opASCIIHexEncode(PS2Root root) {
  PS2Object target = PI::Pop(root);
  IO::STREAM s = OutputFilterFromObject(root, target, &AsciiHexPutBuffer, nullptr);
  PI::Push(root, FilterFile(root, s, true, "ASCII encode filter"));
}

void opASCII85Decode(PS2Root root) {
  PS2Object source = PI::Pop(root);
  IO::STREAM s = InputFilterFromObject(root, source, &Ascii85FillBuffer, nullptr);
  PS2Object file = FilterFile(root, s, false, "ASCII85 decode filter");
  InputData(s)->state = BC::NewAscii85Decoder();
  PI::Push(root, file);
}

void opASCII85Encode(PS2Root root) {
  PS2Object target = PI::Pop(root);
  IO::STREAM s = OutputFilterFromObject(root, target, &Ascii85PutBuffer, nullptr);
  PI::Push(root, FilterFile(root, s, true, "ASCII85 encode filter"));
}

}  // namespace PS2FilterPrivate
