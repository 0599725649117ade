// The ASCIIHex, ASCII85 and RunLength coders.  The decoders take runs of
// whole units straight from the source's buffer and fall back to one byte
// at a time (NextByte) at its edges.

#include <cstring>

#include "ByteCoders.h"
#include "SafeStorage.h"

namespace ByteCoders {

// ---- ASCIIHex ----

Decoded AsciiHexDecode(IO::STREAM src, uint8_t *to, CARD cap) {
  CARD count = 0;
  bool end = false, bad = false;
  // The first digit of a pair that still waits for its second, or -1. It outlives the buffer loop,
  // so a pair may straddle two fillings of the source's buffer.
  int high = -1;
  while (count < cap) {
    // Runs of digit pairs and white space straight from the source's buffer.
    if (src->bufferIndex < src->bufferInputSize) {
      const uint8_t *base = reinterpret_cast<const uint8_t *>(src->buffer->text);
      const uint8_t *p = base + src->bufferIndex, *stop = base + src->bufferInputSize;
      for (;;) {
        // Whole digit pairs without further tests; anything else one at a time below.
        if (high < 0) {
          size_t pairs = static_cast<size_t>(stop - p) / 2;
          // Limited by both the input and the room, so the loop below needs no bounds tests: 7
          // bytes of input with room for 2 gives 2 pairs.
          if (pairs > cap - count) pairs = cap - count;
          const uint8_t *last = p + 2 * pairs;
          uint8_t *o = to + count;
          while (p < last) {
            uint8_t a = hexClass[p[0]], b = hexClass[p[1]];
            // Digits are below 16 and the other classes are not, so one test covers both
            // characters: 9 | 10 is 11, but 9 | 16 is 25.
            if ((a | b) >= 16) break;
            *o++ = static_cast<uint8_t>(a << 4 | b);
            p += 2;
          }
          count = static_cast<CARD>(o - to);
        }
        if (p >= stop || count >= cap) break;
        uint8_t k = hexClass[*p];
        if (k < 16) {
          if (high >= 0) {
            to[count++] = static_cast<uint8_t>(high << 4 | k);
            high = -1;
            p++;
          } else if (p + 1 < stop && hexClass[p[1]] < 16) {
            to[count++] = static_cast<uint8_t>(k << 4 | hexClass[p[1]]);
            p += 2;
          } else {
            high = k;
            p++;
          }
        } else if (k == 16) {
          p++;
        } else {
          // An end mark or a bad character is left unread here, for NextByte below to take and
          // judge.
          break;
        }
      }
      src->bufferIndex = static_cast<CARD>(p - base);
      if (count >= cap) break;
      // The buffer is used up; the next round skips this block and lets NextByte ask the source
      // for more.
      if (p == stop) continue;
    }
    int c = NextByte(src);
    if (c < 0) {
      end = true;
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
      end = true;
      break;
    } else {
      bad = end = true;
      break;
    }
  }
  // An odd digit before the end counts as if a "0" followed.
  if (high >= 0) to[count++] = static_cast<uint8_t>(high << 4);
  // Data that exactly fill the buffer return without end; the next call then meets the mark and
  // returns no bytes with end set.
  if (count == 0) end = true;
  return {count, end, bad};
}

void AsciiHexEncode(const uint8_t *in, CARD n, bool final, Sink &out) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (CARD i = 0; i < n; i++) {
    Put(out, static_cast<uint8_t>(kDigits[in[i] >> 4]));
    Put(out, static_cast<uint8_t>(kDigits[in[i] & 15]));
    // 32 bytes make 64 digits, then the newline makes 65. Written includes drained characters, so
    // the line breaks do not depend on the size of the window.
    if (Written(out) % 65 == 64) Put(out, '\n');
  }
  if (final) Put(out, '>');
}

// ---- ASCII85 ----

Ascii85Group Ascii85EncodeGroup(Ascii85Group g) {
  CARD v = (CARD{g.group[0]} << 24) | (CARD{g.group[1]} << 16) | (CARD{g.group[2]} << 8) | g.group[3];
  // Digits come out least significant first, so the group is filled from its end. The bytes 0, 0,
  // 0, 1 become "!!!!" and a double quote, codes 33 and 34.
  for (int i = 4; i >= 0; i--) {
    g.group[i] = static_cast<uint8_t>(33 + v % 85);
    v /= 85;
  }
  g.count++;
  g.error = false;
  return g;
}

Ascii85Group Ascii85DecodeGroup(Ascii85Group g) {
  CARD count = g.count;
  if (count < 2 || count > 5) {
    g.error = true;
    return g;
  }
  uint64_t v[5] = {0, 0, 0, 0, 0};
  // Places beyond count stay 0, as if the group were filled up with "!". A character below "!"
  // wraps to a huge number and fails the range test.
  for (CARD i = 0; i < count; i++) v[i] = g.group[i] - 33u;
  uint64_t w = ((v[0] * 85 + v[1]) * 85 + v[2]) * 85 + v[3];
  uint64_t value = w * 85 + v[4];
  // 50529027 * 85 is exactly 2^32 - 1, so at that w only a last digit of 0 still fits.
  if (w > 50529027u || value > 0xFFFFFFFFull) {
    g.error = true;
    return g;
  }
  uint8_t chars[5];
  std::memcpy(chars, g.group, 5);
  CARD result = static_cast<CARD>(value);
  if (count < 5) {
    // A short group stands for the value that its characters begin: the
    // dropped bytes round up only where the rounded value encodes to the
    // same last character.
    CARD dropBits = 8 * (5 - count);
    uint64_t unit = 1ull << dropBits;
    uint64_t t = value & ~(unit - 1);
    uint64_t r = (value + unit / 2) & ~(unit - 1);
    result = static_cast<CARD>(t);
    // Rounding up can reach 2^32, which does not fit in a CARD, so the cut value stands in that
    // case.
    if (r != t && r <= 0xFFFFFFFFull) {
      Ascii85Group e{};
      CARD rv = static_cast<CARD>(r);
      e.group[0] = static_cast<uint8_t>(rv >> 24);
      e.group[1] = static_cast<uint8_t>(rv >> 16);
      e.group[2] = static_cast<uint8_t>(rv >> 8);
      e.group[3] = static_cast<uint8_t>(rv);
      e = Ascii85EncodeGroup(e);
      if (e.group[count - 1] == chars[count - 1]) result = rv;
    }
  }
  g.group[0] = static_cast<uint8_t>(result >> 24);
  g.group[1] = static_cast<uint8_t>(result >> 16);
  g.group[2] = static_cast<uint8_t>(result >> 8);
  g.group[3] = static_cast<uint8_t>(result);
  g.group[4] = 0;
  g.count = static_cast<uint8_t>(count - 1);
  g.error = false;
  return g;
}

Ascii85Decoder NewAscii85Decoder() { return ZM::New<Ascii85DecoderRep>(); }

Decoded Ascii85Decode(Ascii85Decoder st, IO::STREAM src, uint8_t *to, CARD cap) {
  CARD count = 0;
  Ascii85Group g{};
  int c;
  if (st->held & 0x80000000u) {
    c = static_cast<int>(st->held & 0xFFu);
    st->held = 0;
  } else {
    c = NextByte(src);
  }
  bool marker = false;
  // Room for a whole group is required before reading one, so a cap of 10 yields at most 8 bytes
  // per call. It also leaves room for the up to 3 bytes of a short last group.
  while (count + 4 <= cap) {
    // Whole groups straight from the source's buffer.
    if (g.count == 0 && c >= 33 && c <= 117 && src->bufferIndex + 4 <= src->bufferInputSize) {
      const uint8_t *q = reinterpret_cast<const uint8_t *>(src->buffer->text) + src->bufferIndex;
      // Unsigned subtraction turns characters below "!" into huge numbers, so one comparison
      // checks both ends of the range.
      if (q[0] - 33u <= 84u && q[1] - 33u <= 84u && q[2] - 33u <= 84u && q[3] - 33u <= 84u) {
        uint64_t v = (((static_cast<uint64_t>(c - 33) * 85 + (q[0] - 33u)) * 85 + (q[1] - 33u)) * 85 + (q[2] - 33u)) * 85 +
                     (q[3] - 33u);
        // Too large a value consumes nothing here; the path below collects the same five
        // characters and reports them as bad.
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
    if (c < 0) return {count, true, true};
    if (c >= 33 && c <= 117) {
      g.group[g.count++] = static_cast<uint8_t>(c);
      if (g.count == 5) {
        Ascii85Group r = Ascii85DecodeGroup(g);
        if (r.error) return {count, true, true};
        for (int i = 0; i < 4; i++) to[count++] = r.group[i];
        g = Ascii85Group{};
      }
    } else if (c == 'z') {
      if (g.count != 0) return {count, true, true};
      for (int i = 0; i < 4; i++) to[count++] = 0;
    } else if (c == '~') {
      marker = true;
      break;
    } else if (hexClass[static_cast<uint8_t>(c)] != 16) {
      return {count, true, true};
    }
    c = NextByte(src);
  }
  // When the loop ends for lack of room, g is empty, because count grows only by whole groups. So
  // c is all that must be carried to the next call.
  if (!marker) {
    // No room for another group: look past white space for the marker and
    // keep any other character for the next call.
    while (c >= 0 && hexClass[static_cast<uint8_t>(c)] == 16) c = NextByte(src);
    if (c == '~') {
      marker = true;
    } else if (c >= 0) {
      st->held = 0x80000000u | static_cast<CARD>(c);
    }
  }
  if (!marker) return {count, false, false};
  if (g.count == 1) return {count, true, true};
  if (g.count > 1) {
    Ascii85Group r = Ascii85DecodeGroup(g);
    if (r.error) return {count, true, true};
    for (CARD i = 0; i + 1 < g.count; i++) to[count++] = r.group[i];
  }
  // A "~" without ">" after it is bad, yet the bytes decoded so far are still delivered.
  return {count, true, NextByte(src) != '>'};
}

CARD Ascii85Encode(const uint8_t *in, CARD n, bool final, Sink &out) {
  CARD i = 0;
  for (; i + 4 <= n; i += 4) {
    if ((in[i] | in[i + 1] | in[i + 2] | in[i + 3]) == 0) {
      Put(out, 'z');
    } else {
      Ascii85Group g{};
      for (int k = 0; k < 4; k++) g.group[k] = in[i + k];
      g = Ascii85EncodeGroup(g);
      for (int k = 0; k < 5; k++) Put(out, g.group[k]);
    }
    if (Written(out) % 80 > 74) Put(out, '\n');
  }
  // The 0 to 3 bytes not taken must come again at the start of the caller's next block.
  if (!final) return i;
  CARD left = n - i;
  if (left > 0) {
    Ascii85Group g{};
    for (CARD k = 0; k < left; k++) g.group[k] = in[i + k];
    g = Ascii85EncodeGroup(g);
    // n left bytes give n + 1 characters, which the decoder turns back into n. Zeros here are not
    // shortened to "z": a single zero byte becomes "!!".
    for (CARD k = 0; k < left + 1; k++) Put(out, g.group[k]);
  }
  Put(out, '~');
  Put(out, '>');
  return n;
}

// ---- RunLength ----

RunLengthDecoder NewRunLengthDecoder() { return ZM::New<RunLengthDecoderRep>(); }

Decoded RunLengthDecode(RunLengthDecoder st, IO::STREAM src, uint8_t *to, CARD cap) {
  CARD count = 0;
  while (count < cap) {
    if (st->mode == 0) {
      int len = NextByte(src);
      // The end of the source is treated as the end byte. Neither is remembered in st, so after
      // end another call would read on, taking the next byte as a length.
      if (len < 0) len = 128;
      if (len < 128) {
        st->mode = 1;
        st->left = static_cast<CARD>(len) + 1;
      } else if (len > 128) {
        int b = NextByte(src);
        if (b < 0) return {count, true, true};
        st->mode = 2;
        st->byte = static_cast<uint8_t>(b);
        // 129 stands for 128 copies and 255 for 2.
        st->left = 257 - static_cast<CARD>(len);
      } else {
        return {count, true, false};
      }
    }
    CARD room = cap - count;
    // A run longer than the room is split: the rest stays in left, and mode tells the next call
    // how to go on.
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
        if (IO::EndOf(src)) return {count, true, true};
        // With the buffer empty, one byte is fetched through the stream; if that refills the
        // buffer, the next round copies in bulk again.
        to[count++] = static_cast<uint8_t>(IO::GetChar(src));
        st->left--;
        k--;
      }
    }
    if (st->left == 0) st->mode = 0;
  }
  return {count, false, false};
}

void RunLengthEncode(const uint8_t *b, CARD n, bool final, Sink &out) {
  auto literal = [&](CARD start, CARD len) {
    // An empty literal must be skipped, since its length byte would come out as 255, the code for
    // a repeated byte.
    if (len == 0) return;
    Put(out, static_cast<uint8_t>(len - 1));
    for (CARD i = 0; i < len; i++) Put(out, b[start + i]);
  };
  auto run = [&](uint8_t byte, CARD count) {
    // count must be 2 to 128, giving 255 down to 129.
    Put(out, static_cast<uint8_t>(257 - count));
    Put(out, byte);
  };
  if (n > 0) {
    bool inRun = false;
    CARD start = 0, len = 1;  // the pending literal, or the pending run's count
    uint8_t runByte = 0;
    for (CARD i = 1; i < n; i++) {
      uint8_t c = b[i];
      if (!inRun) {
        if (c == b[i - 1]) {
          // The previous byte is already counted in len but belongs to the run, hence len - 1.
          // "abb" becomes 0, "a", 255, "b".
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
        // c has just become the new pending literal of length 1, so the test for a full run does
        // not apply.
        continue;
      }
      // 128 is the most that one length byte can express, for literals and runs alike, so the
      // pending bytes are written out at once.
      if (len == 128) {
        if (inRun) {
          run(runByte, len);
        } else {
          literal(start, len);
        }
        inRun = false;
        // The next byte begins a new literal.
        if (++i >= n) {
          // Nothing is pending when the input ends right after a full run, and a len of 0 makes
          // the closing literal write nothing.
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
  if (final) Put(out, 128);
}

}  // namespace ByteCoders

