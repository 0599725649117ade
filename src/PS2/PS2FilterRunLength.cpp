// The RunLength filters: a length byte 0..127 is followed by that many plus
// one literal bytes, 129..255 by one byte repeated 257 minus the length
// times, and 128 ends the data.  The encoder codes every record (buffer-full)
// by itself.

#include <cstring>

#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "RefText.h"

namespace PS2FilterPrivate {

using namespace PS2Types;
using namespace PS2Filter;
namespace PI = PS2Interpreter;

namespace {

struct RunStateRep {
  CARD mode;  // 0 waiting for a length byte, 1 copying literal bytes, 2 repeating a byte
  uint8_t byte;
  CARD left;
  static constexpr const char *kTypeString = "PS2Filter.RunState";
};

void RunLengthFillBuffer(IO::STREAM s, CARD) {
  InputFilterData d = InputData(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || d->eod || !ZM::IsType<RunStateRep>(d->state)) return;
  auto *st = static_cast<RunStateRep *>(d->state);
  IO::STREAM src = d->source;
  uint8_t *to = BufferBytes(s);
  CARD cap = Capacity(s), count = 0;
  while (count < cap) {
    if (st->mode == 0) {
      int len = NextByte(src);
      if (len < 0) len = 128;
      if (len < 128) {
        st->mode = 1;
        st->left = static_cast<CARD>(len) + 1;
      } else if (len > 128) {
        int b = NextByte(src);
        if (b < 0) {
          d->error = d->eod = true;
          break;
        }
        st->mode = 2;
        st->byte = static_cast<uint8_t>(b);
        st->left = 257 - static_cast<CARD>(len);
      } else {
        // A decoder below that reads a file gets the chance to take its
        // own end marker.
        InputFilterData below = InputData(src);
        if (below != nullptr && IsNil(below->string) && IsNil(below->proc) && IsNil(below->origin))
          (void)IO::EndOf(src);
        d->eod = true;
        break;
      }
    }
    CARD room = cap - count;
    CARD k = st->left < room ? st->left : room;
    if (st->mode == 2) {
      std::memset(to + count, st->byte, k);
      count += k;
      st->left -= k;
    } else {
      while (k > 0) {
        CARD avail = src->bufferInputSize > src->bufferIndex ? src->bufferInputSize - src->bufferIndex : 0;
        if (avail > 0) {
          CARD m = avail < k ? avail : k;
          std::memcpy(to + count, src->buffer->text + src->bufferIndex, m);
          src->bufferIndex += m;
          count += m;
          st->left -= m;
          k -= m;
          continue;
        }
        if (IO::EndOf(src)) {
          d->error = d->eod = true;
          Delivered(s, d, count);
          return;
        }
        to[count++] = static_cast<uint8_t>(IO::GetChar(src));
        st->left--;
        k--;
      }
    }
    if (st->left == 0) st->mode = 0;
  }
  Delivered(s, d, count);
}

void RunLengthPutBuffer(IO::STREAM s, bool final) {
  OutputFilterData d = OutputData(s);
  const uint8_t *b = BufferBytes(s);
  CARD n = s->bufferIndex;
  auto literal = [&](CARD start, CARD len) {
    if (len == 0) return;
    WriteEncodeChar(d, static_cast<uint8_t>(len - 1));
    for (CARD i = 0; i < len; i++) WriteEncodeChar(d, b[start + i]);
  };
  auto run = [&](uint8_t byte, CARD count) {
    WriteEncodeChar(d, static_cast<uint8_t>(257 - count));
    WriteEncodeChar(d, byte);
  };
  if (n > 0) {
    bool inRun = false;
    CARD start = 0, len = 1;  // the pending literal, or the pending run's count
    uint8_t runByte = 0;
    for (CARD i = 1; i < n; i++) {
      uint8_t c = b[i];
      if (!inRun) {
        if (c == b[i - 1]) {
          literal(start, len - 1);
          inRun = true;
          runByte = c;
          len = 2;
        } else {
          len++;
        }
      } else if (c == runByte) {
        len++;
      } else {
        run(runByte, len);
        inRun = false;
        start = i;
        len = 1;
        continue;
      }
      if (len == 128) {
        if (inRun) {
          run(runByte, len);
        } else {
          literal(start, len);
        }
        inRun = false;
        // The next byte begins a new literal.
        if (++i >= n) {
          len = 0;
          break;
        }
        start = i;
        len = 1;
      }
    }
    if (inRun) {
      run(runByte, len);
    } else {
      literal(start, len);
    }
  }
  if (final) WriteEncodeChar(d, 128);
  s->bufferIndex = 0;
}

}  // namespace

void opRunLengthDecode(PS2Root root) {
  PS2Object source = PI::Pop(root);
  IO::STREAM s = InputFilterFromObject(root, source, &RunLengthFillBuffer, nullptr);
  PS2Object file = FilterFile(root, s, false, "RunLength decode filter");
  InputData(s)->state = ZM::New<RunStateRep>();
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
