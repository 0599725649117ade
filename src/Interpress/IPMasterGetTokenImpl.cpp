// IPMaster's token reader: tokens decoded from a master's bytes in one
// piece, the data of continued sequences, skipping bodies and the values
// of integer sequence data.
#include <cstdint>
#include <cstring>

#include "IPMaster.h"
#include "ImagerError.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace IPMaster {
namespace {

// Both values are above 31, so in a master the two braces take the two-byte operator form: a0 6a
// opens a body and a0 6b closes it.
constexpr CARD kOpenBodyValue = 106, kCloseBodyValue = 107;

// The position travels as an INT cell under the property "index", so a 64-bit index is first
// clamped to INT's range: 2^40 is reported as 2147483647.
[[noreturn]] void Bleep(int64_t index) {
  INT *where = ZM::New<INT>();
  *where = index < INT32_MIN ? INT32_MIN : index > INT32_MAX ? INT32_MAX : static_cast<INT>(index);
  Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("index")), where);
  ZM::Raise(ImagerError::Error, {ImagerError::ErrorCode::syntax,
                                 Rope::FromCString("GetToken attempt to access outside the master"), props});
}

const uint8_t *TextBytes(ROPE flat) {
  return reinterpret_cast<const uint8_t *>(reinterpret_cast<const Rope::TEXT *>(flat)->text);
}

// Aims a buffer at a master: a flat text is read in place, anything else is
// flattened once into collected memory that nothing writes afterwards.
void Aim(RopeBuffer b, ROPE encoding) {
  INT size = Rope::Length(encoding);
  if (encoding == nullptr || !Rope::IsNode(encoding)) {
    b->bytes = encoding == nullptr ? nullptr : TextBytes(encoding);
  } else {
    // At least one byte is asked for even when the rope is empty, so bytes is not null afterwards
    // and GetToken does not aim the buffer again on each call.
    uint8_t *copy = ZM::NewUntraced<uint8_t>(static_cast<size_t>(size > 0 ? size : 1));
    INT got = Rope::UnsafeMoveChars({reinterpret_cast<char *>(copy), 0, size}, encoding, 0);
    if (got != size) ZM_RaiseBoundsFault();
    b->bytes = copy;
  }
  b->size = size;
  // GetToken compares this pointer with its argument to decide whether the bytes still belong to
  // the master it was given.
  b->rope = encoding;
}

// The header of the token at index, whose bytes start at h; avail bytes
// (at least 1) are there.
TokenAt DecodeAt(const uint8_t *h, int64_t avail, int64_t index) {
  // Fields that don't belong to the token's kind stay 0. SkipToEndOfBody relies on this: it adds
  // seqLength and tests ev without looking at the type.
  TokenAt t{};
  CARD b0 = h[0];
  // The first byte alone fixes the header's length, and the check below comes before h[1] to h[3]
  // are read. With e2 00 01 four bytes are needed and three are there, so the error names index +
  // 1.
  int64_t header = b0 < 0x80 ? 2 : b0 < 0xA0 ? 1 : b0 < 0xE0 ? 2 : 4;
  if (avail < header) Bleep(index + 1);
  switch (b0 >> 5) {
    case 0: case 1: case 2: case 3:
      t.token.type = TokenType::shortNumber;
      // The two bytes are the number plus 4000: 0f a0 is 4000 and gives 0, and the range runs from
      // -4000 to 28767.
      t.token.shortNumber = static_cast<INT>(b0 * 256 + h[1]) - 4000;
      break;
    case 4:
      t.token.type = TokenType::op;
      t.token.ev = b0 - 0x80;
      break;
    case 5:
      t.token.type = TokenType::op;
      // The low five bits of the first byte are the high part of the value: a1 07 gives 1 * 256 +
      // 7 = 263.
      t.token.ev = (b0 - 0xA0) * 256 + h[1];
      break;
    case 6:
      t.token.type = TokenType::sequence;
      t.token.seqType = b0 - 0xC0;
      t.token.seqLength = h[1];
      break;
    default:
      t.token.type = TokenType::sequence;
      t.token.seqType = b0 - 0xE0;
      t.token.seqLength = static_cast<INT>((CARD{h[1]} << 16) | (CARD{h[2]} << 8) | h[3]);
      break;
  }
  // For a sequence this is where its data begin, not the next token; callers add seqLength to get
  // past them.
  t.next = index + header;
  return t;
}

// The bounds test comes first because DecodeAt reads h[0] unasked. An empty master fails here even
// at index 0.
TokenAt Decode(const uint8_t *p, int64_t size, int64_t index) {
  if (index < 0 || index >= size) Bleep(index);
  return DecodeAt(p + index, size - index, index);
}

}  // namespace

// A size of 0 chooses 504, anything else below 5 becomes 4, and 32768 or more is a bounds fault.
RopeBuffer MakeRopeBuffer(INT size) {
  if (size >= 32768) ZM_RaiseBoundsFault();
  RopeBuffer b = ZM::New<RopeBufferRep>();
  b->windowSize = size == 0 ? 504 : size < 5 ? 4 : size;
  return b;
}

// With a buffer the master is flattened at most once for a run of calls on the same rope; without
// one, each call stands alone and a rope of pieces is not flattened.
TokenAt GetToken(ROPE encoding, int64_t index, RopeBuffer buffer) {
  if (buffer != nullptr) {
    if (buffer->rope != encoding || buffer->bytes == nullptr) Aim(buffer, encoding);
    return Decode(buffer->bytes, buffer->size, index);
  }
  INT size = Rope::Length(encoding);
  if (index < 0 || index >= size) Bleep(index);
  if (!Rope::IsNode(encoding)) return Decode(TextBytes(encoding), size, index);
  // A rope of pieces without a buffer: the header's bytes alone.
  uint8_t header[4];
  // The index was checked above, so n is 1 to 4, and DecodeAt gets n as its limit and does not
  // read the unfilled rest of header.
  INT n = size - index < 4 ? static_cast<INT>(size - index) : 4;
  for (INT i = 0; i < n; ++i) header[i] = static_cast<uint8_t>(Rope::Fetch(encoding, static_cast<INT>(index) + i));
  return DecodeAt(header, n, index);
}

// Start and length are the next and seqLength of the sequence's own token. The result's next is
// the first token that is not a continuation, so one must exist: a master that ends with the
// sequence raises the syntax error.
SequenceRope GetSequenceRope(ROPE encoding, int64_t start, INT length, RopeBuffer buffer) {
  // Data that would run past the end fail where the next token would be.
  INT size = Rope::Length(encoding);
  if (start < 0 || length < 0) Bleep(start);
  int64_t i = start + length;
  if (i > size) Bleep(i);
  ROPE rope = Rope::Substr(encoding, static_cast<INT>(start), length);
  for (;;) {
    TokenAt t = GetToken(encoding, i, buffer);
    if (t.token.type != TokenType::sequence || t.token.seqType != sequenceContinued) break;
    i = t.next + t.token.seqLength;
    if (i > size) Bleep(i);
    rope = Rope::Concat(rope, Rope::Substr(encoding, static_cast<INT>(t.next), t.token.seqLength));
  }
  return {rope, i};
}

// The index must lie just after the opening brace, which depth already counts. Nesting is a
// counter, not recursion, so deep bodies use no stack.
int64_t SkipToEndOfBody(ROPE encoding, int64_t index, RopeBuffer buffer) {
  RopeBufferRep local;
  if (buffer == nullptr) buffer = &local;  // the walk reads many tokens: aim once
  int64_t depth = 1;
  for (;;) {
    TokenAt t = GetToken(encoding, index, buffer);
    // Data are stepped over unread, so brace bytes inside a string don't count. A length that runs
    // past the end is caught by the next GetToken.
    index = t.next + t.token.seqLength;
    if (t.token.ev == kOpenBodyValue) {
      ++depth;
    } else if (t.token.ev == kCloseBodyValue) {
      if (--depth == 0) return index;
    }
  }
}

// The bytes are a big-endian two's complement number. The length is cut to what the text holds,
// and the rest must be 1 to 4 bytes.
INT IntFromSequenceData(const Rope::TEXT *text, INT start, INT len) {
  INT length = text == nullptr ? 0 : static_cast<INT>(text->length);
  if (start < 0 || start > length) ZM_RaiseBoundsFault();
  INT n = len < length - start ? len : length - start;
  if (n < 1 || n > 4) ZM_RaiseBoundsFault();
  const auto *p = reinterpret_cast<const uint8_t *>(text->text) + start;
  // Starting from all ones extends the sign of short data: ff 7f becomes ffffff7f, which is -129.
  uint32_t word = (p[0] & 0x80) ? 0xFFFFFFFFu : 0;
  for (INT i = 0; i < n; ++i) word = (word << 8) | p[i];
  return static_cast<INT>(word);
}

REAL RealFromSequenceData(const Rope::TEXT *text, INT start, INT len) {
  INT length = text == nullptr ? 0 : static_cast<INT>(text->length);
  if (start < 0 || start >= length) ZM_RaiseBoundsFault();
  INT n = len < length - start ? len : length - start;
  if (n < 0) n = 0;
  const auto *p = reinterpret_cast<const uint8_t *>(text->text) + start;
  bool negative = (p[0] & 0x80) != 0;
  REAL x = 0.0f;
  // A negative number is summed from its complemented bytes and turned round at the end: ff 7f
  // gives 0 * 256 + 128, and -1 - 128 is -129.
  for (INT i = 0; i < n; ++i) x = x * 256.0f + static_cast<REAL>(negative ? 255 - p[i] : p[i]);
  return negative ? -1.0f - x : x;
}

}  // namespace IPMaster

extern "C" void ZM_install_IPMasterGetTokenImpl() {
  ZM::DeclareProgram("IPMasterGetTokenImpl", {"IPMaster"});
}
extern "C" void ZM_run_IPMasterGetTokenImpl() {}
