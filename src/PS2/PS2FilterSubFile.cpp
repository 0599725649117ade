// The SubFileDecode filter: passes a fixed number of bytes of its source,
// the bytes up to the first occurrence of an end-of-data string, or the
// bytes up to and including its n-th occurrence.  The source is read one
// character at a time, so nothing beyond the end of the data is consumed.
//
// The matcher is the prefix-function search: characters that may begin the
// EOD string are held back (only their number, since they equal the
// string's first characters) and released when the match fails.  The buffer
// holds the EOD string's length plus 64, so every fill has room for the
// held-back characters and delivers data.

#include <cstring>

#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "RefText.h"

namespace PS2FilterPrivate {

using namespace PS2Prelude;
using namespace PS2Filter;

namespace {

constexpr CARD kMaxBuffer = 32767;
constexpr CARD kRoom = 64;

struct SubFileStateRep {
  PS2Object eodString;
  INT eodCount;
  uint8_t firstChar;
  CARD eodLength;
  INT found;
  CARD matched;
  const uint8_t *eod;  // the EOD string's bytes (a copy)
  CARD *fallback;      // fallback[k]: the longest proper border of eod[0..k]
  static constexpr const char *kTypeString = "PS2Filter.SubFileState";
};

// One character through the matcher; released held-back characters go to
// out.  Answers true when it completes an occurrence.
inline bool Match(SubFileStateRep *st, uint8_t c, uint8_t *out, CARD &count, bool release) {
  CARD m = st->matched;
  while (m > 0 && st->eod[m] != c) {
    CARD f = st->fallback[m - 1];
    if (release) {
      std::memcpy(out + count, st->eod, m - f);
      count += m - f;
    }
    m = f;
  }
  if (st->eod[m] == c) {
    m++;
  } else if (release) {
    out[count++] = c;
  }
  if (m == st->eodLength) {
    st->matched = 0;
    return true;
  }
  st->matched = m;
  return false;
}

void SubFileFillBuffer(IO::STREAM s, CARD) {
  InputFilterData d = InputData(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || d->eod || !ZM::IsType<SubFileStateRep>(d->state)) return;
  auto *st = static_cast<SubFileStateRep *>(d->state);
  IO::STREAM src = d->source;
  uint8_t *to = BufferBytes(s);
  CARD cap = Capacity(s), count = 0;
  if (st->eodLength == 0) {
    CARD want = cap;
    if (st->eodCount != 0 && static_cast<CARD>(st->eodCount) < want) want = static_cast<CARD>(st->eodCount);
    INT got = IO::UnsafeGetBlock(src, Rope::UnsafeBlock{reinterpret_cast<char *>(to), 0, static_cast<INT>(want)});
    if (got <= 0) {
      got = 0;
      d->eod = true;
    }
    count = static_cast<CARD>(got);
    if (st->eodCount != 0) {
      st->eodCount -= got;
      if (st->eodCount == 0) d->eod = true;
    }
  } else if (st->eodCount == 0) {
    while (count + st->eodLength <= cap) {
      // Nothing held back: copy straight from the source's buffer up to
      // the next character that may begin the EOD string.
      if (st->matched == 0 && src->bufferIndex < src->bufferInputSize) {
        CARD n = src->bufferInputSize - src->bufferIndex;
        CARD room = cap - st->eodLength - count;
        if (n > room) n = room;
        if (n > 0) {
          const uint8_t *from = reinterpret_cast<const uint8_t *>(src->buffer->text) + src->bufferIndex;
          const void *hit = std::memchr(from, st->firstChar, n);
          CARD k = hit != nullptr ? static_cast<CARD>(static_cast<const uint8_t *>(hit) - from) : n;
          std::memcpy(to + count, from, k);
          count += k;
          src->bufferIndex += k;
          if (hit == nullptr) continue;
        }
      }
      int c = NextByte(src);
      if (c < 0) {
        std::memcpy(to + count, st->eod, st->matched);
        count += st->matched;
        st->matched = 0;
        d->eod = true;
        break;
      }
      if (Match(st, static_cast<uint8_t>(c), to, count, true)) {
        st->found++;
        d->eod = true;
        break;
      }
    }
  } else {
    auto next = [&] { return NextByte(src); };
    auto match = [&](uint8_t c) { return Match(st, c, to, count, false); };
    if (ByteCoders::CountedSubFile(to, cap, count, st->found, st->eodCount, next, match)) d->eod = true;
  }
  Delivered(s, d, count);
}

}  // namespace

void opSubFileDecode(PS2Root root) {
  PS2Object eod = PI::PopString(root);
  if (Access(eod) < readOnly) PI::AccessCheck();
  INT n = PI::PopInt(root);
  PS2Object source = PI::Pop(root);
  if (n < 0) PI::RangeCheck();
  CARD len = Length(eod);
  if (len + kRoom > kMaxBuffer) PI::LimitCheck();
  auto *st = ZM::New<SubFileStateRep>();
  st->eodString = eod;
  st->eodCount = n;
  st->eodLength = len;
  if (len > 0) {
    uint8_t *copy = ZM::NewUntraced<uint8_t>(len);
    std::memcpy(copy, PI::StringBytes(eod), len);
    st->eod = copy;
    st->firstChar = copy[0];
    CARD *f = ZM::NewUntraced<CARD>(len);
    f[0] = 0;
    for (CARD i = 1, k = 0; i < len; i++) {
      while (k > 0 && copy[i] != copy[k]) k = f[k - 1];
      if (copy[i] == copy[k]) k++;
      f[i] = k;
    }
    st->fallback = f;
  }
  IO::STREAM s = InputFilterFromObject(root, source, &SubFileFillBuffer, nullptr);
  if (Capacity(s) < len + kRoom) {
    RefText::ReleaseScratch(s->buffer);
    s->buffer = RefText::ObtainScratch(static_cast<INT>(len + kRoom));
    s->buffer->length = s->buffer->maxLength;
  }
  PS2Object file = FilterFile(root, s, false, "SubFile decode filter");
  InputData(s)->state = st;
  PI::Push(root, file);
}

}  // namespace PS2FilterPrivate
