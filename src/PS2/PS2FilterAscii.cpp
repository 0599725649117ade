// The ASCIIHex and ASCII85 filters: two hexadecimal digits per byte ended by
// ">", and five characters from "!" to "u" per four bytes ended by "~>".
// The encoders' line breaks follow the target's written count.

#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "PS2Scanner.h"

namespace PS2FilterPrivate {

using namespace PS2Types;
using namespace PS2Filter;
namespace PI = PS2Interpreter;

namespace {

// The character read ahead by the ASCII85 decoder: bit 31 set when held.
struct Ascii85StateRep {
  CARD held;
  static constexpr const char *kTypeString = "PS2Filter.Ascii85State";
};

void AsciiHexFillBuffer(IO::STREAM s, CARD) {
  InputFilterData d = InputData(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || d->eod) return;
  IO::STREAM src = d->source;
  uint8_t *to = BufferBytes(s);
  CARD cap = Capacity(s), count = 0;
  int high = -1;
  while (count < cap) {
    // Runs of digit pairs and white space straight from the source's buffer.
    if (src->bufferIndex < src->bufferInputSize) {
      const uint8_t *base = reinterpret_cast<const uint8_t *>(src->buffer->text);
      const uint8_t *p = base + src->bufferIndex, *end = base + src->bufferInputSize;
      for (;;) {
        // Whole digit pairs without further tests; anything else one at a time below.
        if (high < 0) {
          size_t pairs = static_cast<size_t>(end - p) / 2;
          if (pairs > cap - count) pairs = cap - count;
          const uint8_t *stop = p + 2 * pairs;
          uint8_t *o = to + count;
          while (p < stop) {
            uint8_t a = hexClass[p[0]], b = hexClass[p[1]];
            if ((a | b) >= 16) break;
            *o++ = static_cast<uint8_t>(a << 4 | b);
            p += 2;
          }
          count = static_cast<CARD>(o - to);
        }
        if (p >= end || count >= cap) break;
        uint8_t k = hexClass[*p];
        if (k < 16) {
          if (high >= 0) {
            to[count++] = static_cast<uint8_t>(high << 4 | k);
            high = -1;
            p++;
          } else if (p + 1 < end && hexClass[p[1]] < 16) {
            to[count++] = static_cast<uint8_t>(k << 4 | hexClass[p[1]]);
            p += 2;
          } else {
            high = k;
            p++;
          }
        } else if (k == 16) {
          p++;
        } else {
          break;
        }
      }
      src->bufferIndex = static_cast<CARD>(p - base);
      if (count >= cap) break;
      if (p == end) continue;
    }
    int c = NextByte(src);
    if (c < 0) {
      d->eod = true;
      break;
    }
    uint8_t k = hexClass[static_cast<uint8_t>(c)];
    if (k < 16) {
      if (high < 0) {
        high = k;
      } else {
        to[count++] = static_cast<uint8_t>(high << 4 | k);
        high = -1;
      }
    } else if (k == 16) {
      continue;
    } else if (k == 17) {
      d->eod = true;
      break;
    } else {
      d->error = d->eod = true;
      break;
    }
  }
  // An odd digit before the end counts as if a "0" followed.
  if (high >= 0) to[count++] = static_cast<uint8_t>(high << 4);
  if (count == 0) d->eod = true;
  Delivered(s, d, count);
}

void AsciiHexPutBuffer(IO::STREAM s, bool final) {
  static const char kDigits[] = "0123456789ABCDEF";
  OutputFilterData d = OutputData(s);
  const uint8_t *b = BufferBytes(s);
  for (CARD i = 0; i < s->bufferIndex; i++) {
    WriteEncodeChar(d, static_cast<uint8_t>(kDigits[b[i] >> 4]));
    WriteEncodeChar(d, static_cast<uint8_t>(kDigits[b[i] & 15]));
    if (d->written % 65 == 64) WriteEncodeChar(d, '\n');
  }
  s->bufferIndex = 0;
  if (final) WriteEncodeChar(d, '>');
}

void Ascii85FillBuffer(IO::STREAM s, CARD) {
  InputFilterData d = InputData(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || d->eod || !ZM::IsType<Ascii85StateRep>(d->state)) return;
  auto *st = static_cast<Ascii85StateRep *>(d->state);
  IO::STREAM src = d->source;
  uint8_t *to = BufferBytes(s);
  CARD cap = Capacity(s), count = 0;
  PS2Scanner::Ascii85Group g{};
  auto bad = [&] { d->error = d->eod = true; };
  int c;
  if (st->held & 0x80000000u) {
    c = static_cast<int>(st->held & 0xFFu);
    st->held = 0;
  } else {
    c = NextByte(src);
  }
  bool marker = false;
  while (count + 4 <= cap) {
    // Whole groups straight from the source's buffer.
    if (g.count == 0 && c >= 33 && c <= 117 && src->bufferIndex + 4 <= src->bufferInputSize) {
      const uint8_t *q = reinterpret_cast<const uint8_t *>(src->buffer->text) + src->bufferIndex;
      if (q[0] - 33u <= 84u && q[1] - 33u <= 84u && q[2] - 33u <= 84u && q[3] - 33u <= 84u) {
        uint64_t v = (((static_cast<uint64_t>(c - 33) * 85 + (q[0] - 33u)) * 85 + (q[1] - 33u)) * 85 + (q[2] - 33u)) * 85 +
                     (q[3] - 33u);
        if (v <= 0xFFFFFFFFull) {
          to[count] = static_cast<uint8_t>(v >> 24);
          to[count + 1] = static_cast<uint8_t>(v >> 16);
          to[count + 2] = static_cast<uint8_t>(v >> 8);
          to[count + 3] = static_cast<uint8_t>(v);
          count += 4;
          src->bufferIndex += 4;
          c = NextByte(src);
          continue;
        }
      }
    }
    if (c < 0) {
      bad();
      goto done;
    }
    if (c >= 33 && c <= 117) {
      g.group[g.count++] = static_cast<uint8_t>(c);
      if (g.count == 5) {
        PS2Scanner::Ascii85Group r = PS2Scanner::Ascii85Decode(g);
        if (r.error) {
          bad();
          goto done;
        }
        for (int i = 0; i < 4; i++) to[count++] = r.group[i];
        g = PS2Scanner::Ascii85Group{};
      }
    } else if (c == 'z') {
      if (g.count != 0) {
        bad();
        goto done;
      }
      for (int i = 0; i < 4; i++) to[count++] = 0;
    } else if (c == '~') {
      marker = true;
      break;
    } else if (hexClass[static_cast<uint8_t>(c)] != 16) {
      bad();
      goto done;
    }
    c = NextByte(src);
  }
  if (!marker) {
    // No room for another group: look past white space for the marker and
    // keep any other character for the next fill.
    while (c >= 0 && hexClass[static_cast<uint8_t>(c)] == 16) c = NextByte(src);
    if (c == '~') {
      marker = true;
    } else if (c >= 0) {
      st->held = 0x80000000u | static_cast<CARD>(c);
    }
  }
  if (marker) {
    if (g.count == 1) {
      bad();
      goto done;
    }
    if (g.count > 1) {
      PS2Scanner::Ascii85Group r = PS2Scanner::Ascii85Decode(g);
      if (r.error) {
        bad();
        goto done;
      }
      for (CARD i = 0; i + 1 < g.count; i++) to[count++] = r.group[i];
    }
    d->eod = true;
    if (NextByte(src) != '>') d->error = true;
  }
done:
  Delivered(s, d, count);
}

void Ascii85PutBuffer(IO::STREAM s, bool final) {
  OutputFilterData d = OutputData(s);
  uint8_t *b = BufferBytes(s);
  CARD n = s->bufferIndex, i = 0;
  for (; i + 4 <= n; i += 4) {
    if ((b[i] | b[i + 1] | b[i + 2] | b[i + 3]) == 0) {
      WriteEncodeChar(d, 'z');
    } else {
      PS2Scanner::Ascii85Group g{};
      for (int k = 0; k < 4; k++) g.group[k] = b[i + k];
      g = PS2Scanner::Ascii85Encode(g);
      for (int k = 0; k < 5; k++) WriteEncodeChar(d, g.group[k]);
    }
    if (d->written % 80 > 74) WriteEncodeChar(d, '\n');
  }
  CARD left = n - i;
  if (final) {
    if (left > 0) {
      PS2Scanner::Ascii85Group g{};
      for (CARD k = 0; k < left; k++) g.group[k] = b[i + k];
      g = PS2Scanner::Ascii85Encode(g);
      for (CARD k = 0; k < left + 1; k++) WriteEncodeChar(d, g.group[k]);
    }
    WriteEncodeChar(d, '~');
    WriteEncodeChar(d, '>');
    s->bufferIndex = 0;
    return;
  }
  if (i == 0) return;
  for (CARD k = 0; k < left; k++) b[k] = b[i + k];
  s->bufferIndex = left;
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
  InputData(s)->state = ZM::New<Ascii85StateRep>();
  PI::Push(root, file);
}

void opASCII85Encode(PS2Root root) {
  PS2Object target = PI::Pop(root);
  IO::STREAM s = OutputFilterFromObject(root, target, &Ascii85PutBuffer, nullptr);
  PI::Push(root, FilterFile(root, s, true, "ASCII85 encode filter"));
}

}  // namespace PS2FilterPrivate
