// Decrypting files for eexec: a stream of class "EFIS" over a file's stream
// that yields the Type 1 font encryption's plain text.  The form (hex or
// binary) is decided from the first characters; the four leading plain bytes
// are dropped.  Fills take cipher characters straight from the source
// stream's buffer into a 64-byte buffer, and a close gives the undelivered
// bytes' text back to the source, which is then read in clear again.

#include <cstring>

#include "EncryptedFileText.h"
#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2VM.h"
#include "RefText.h"
#include "Type1Cipher.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Interpreter {

using namespace PS2Prelude;

namespace {

constexpr CARD kBufferSize = 64;

struct EncryptedStreamData {
  PS2Object source;
  INT *positions;  // hex form: where in the source buffer each buffered byte's scan began
  CARD key;
  CARD initialKey;
  INT position;
  bool hex;
  bool live;
  static constexpr const char *kTypeString = "PS2Interpreter.EncryptedStreamData";
};

constexpr const std::array<uint8_t, 256> &charClass = EncryptedFileText::kClass;
IO::StreamProcs hexProcs, binaryProcs;

inline uint8_t Decrypt(CARD &key, uint8_t c) {
  uint16_t k = static_cast<uint16_t>(key);
  uint8_t p = Type1Cipher::Decrypt(k, c);
  key = k;
  return p;
}

EncryptedStreamData *Data(IO::STREAM self) {
  if (!ZM::IsType<EncryptedStreamData>(self->streamData)) IO::RaiseError(IO::Failure, self);
  return static_cast<EncryptedStreamData *>(self->streamData);
}
IO::STREAM Source(EncryptedStreamData *d) {
  FileRep *rec = FileRecord(d->source);
  return rec == nullptr ? nullptr : rec->stream;
}

void Spy(const char *text) {
  if (IO::STREAM spy = PS2Debug::GetDecryptionSpy()) IO::PutRope(spy, Rope::FromCString(text));
}
void SpyEcho(const uint8_t *b, CARD n) {
  if (IO::STREAM spy = PS2Debug::GetDecryptionSpy()) EncryptedFileText::SpyBytes(spy, b, n);
}

// Makes the source buffer hold a character without consuming one; false at
// the end of the source.
bool Refill(IO::STREAM src) {
  if (src->bufferIndex < src->bufferInputSize) return true;
  if (IO::EndOf(src)) return false;
  IO::PeekChar(src);
  return src->bufferIndex < src->bufferInputSize;
}

// Decrypts up to n bytes into to[]; records source positions when table is
// given.  Stops at a character that is no hex digit or white space (hex), at
// the end of the source, and, once a byte is out, where the source buffer
// runs dry (so that every byte of one fill comes from one source buffer).
CARD Fill(EncryptedStreamData *d, IO::STREAM src, uint8_t *to, CARD n, INT *table, bool spanRefills) {
  CARD got = 0;
  CARD key = d->key;
  if (!d->hex) {
    while (got < n) {
      if (src->bufferIndex >= src->bufferInputSize) {
        if (got > 0 && !spanRefills) break;
        if (!Refill(src)) break;
        if (src->bufferIndex >= src->bufferInputSize) {  // a source without a buffer
          to[got++] = Decrypt(key, static_cast<uint8_t>(IO::GetChar(src)));
          continue;
        }
      }
      to[got++] = Decrypt(key, static_cast<uint8_t>(src->buffer->text[src->bufferIndex++]));
    }
  } else {
    int high = -1;
    CARD start = src->bufferIndex;      // where the scan for the next byte began
    CARD afterLast = src->bufferIndex;  // just after the last completed byte
    while (got < n) {
      if (src->bufferIndex < src->bufferInputSize) {
        uint8_t c = static_cast<uint8_t>(src->buffer->text[src->bufferIndex]);
        uint8_t k = charClass[c];
        if (k == 255) break;
        src->bufferIndex++;
        if (k >= 16) continue;
        if (high < 0) {
          high = k;
          continue;
        }
        if (table != nullptr) table[got] = static_cast<INT>(start);
        to[got++] = Decrypt(key, static_cast<uint8_t>(high << 4 | k));
        high = -1;
        start = afterLast = src->bufferIndex;
        continue;
      }
      if (got > 0 && !spanRefills) {
        if (high >= 0) {
          src->bufferIndex = afterLast;
          high = -1;
          Spy("<<half hack>>");
        }
        break;
      }
      if (!Refill(src)) break;
      if (src->bufferIndex >= src->bufferInputSize) {  // a source without a buffer: one character at a time
        uint8_t k = charClass[static_cast<uint8_t>(IO::PeekChar(src))];
        if (k == 255) break;
        uint8_t c = static_cast<uint8_t>(IO::GetChar(src));
        k = charClass[c];
        if (k >= 16) continue;
        if (high < 0) {
          high = k;
          continue;
        }
        to[got++] = Decrypt(key, static_cast<uint8_t>(high << 4 | k));
        high = -1;
        continue;
      }
      start = afterLast = src->bufferIndex;
    }
    if (high >= 0 && got < n) {
      if (table != nullptr) table[got] = static_cast<INT>(start);
      to[got++] = Decrypt(key, static_cast<uint8_t>(high << 4));
    }
  }
  d->key = key;
  SpyEcho(to, got);
  d->position += static_cast<INT>(got);
  return got;
}

// Fills the 64-byte buffer; the number of bytes in it.
CARD FillBuffer(IO::STREAM self) {
  EncryptedStreamData *d = Data(self);
  if (self->buffer == nullptr) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  if (!d->live) IO::RaiseError(IO::Failure, self);
  IO::STREAM src = Source(d);
  if (src == nullptr) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  CARD got = Fill(d, src, reinterpret_cast<uint8_t *>(self->buffer->text), kBufferSize, d->positions, false);
  self->buffer->length = static_cast<uint16_t>(got);
  self->bufferInputSize = got;
  self->bufferIndex = 0;
  return got;
}

CHAR GetChar(IO::STREAM self) {
  if (self->bufferIndex >= self->bufferInputSize && FillBuffer(self) == 0)
    ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  return self->buffer->text[self->bufferIndex++];
}

INT UnsafeGetBlock(IO::STREAM self, Rope::UnsafeBlock block) {
  if (block.count <= 0) return 0;
  if (self->buffer != nullptr && self->bufferIndex < self->bufferInputSize) {
    CARD k = self->bufferInputSize - self->bufferIndex;
    if (k > static_cast<CARD>(block.count)) k = static_cast<CARD>(block.count);
    std::memcpy(block.base + block.startIndex, self->buffer->text + self->bufferIndex, k);
    self->bufferIndex += k;
    return static_cast<INT>(k);
  }
  EncryptedStreamData *d = Data(self);
  if (self->buffer == nullptr) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  if (!d->live) IO::RaiseError(IO::Failure, self);
  IO::STREAM src = Source(d);
  if (src == nullptr) return 0;
  // Straight into the caller's block: no bytes stay buffered, so no source
  // positions are needed.
  self->bufferInputSize = self->bufferIndex = 0;
  return static_cast<INT>(Fill(d, src, reinterpret_cast<uint8_t *>(block.base + block.startIndex),
                               static_cast<CARD>(block.count), nullptr, true));
}

BOOL EndOf(IO::STREAM self) {
  if (self->bufferIndex < self->bufferInputSize) return false;
  if (self->buffer == nullptr || !ZM::IsType<EncryptedStreamData>(self->streamData)) return true;
  EncryptedStreamData *d = static_cast<EncryptedStreamData *>(self->streamData);
  IO::STREAM src = Source(d);
  if (src == nullptr || !d->live) return true;
  // The end is where no byte can be decrypted any more (also before a
  // character that is no hex digit): fill now and see.
  return FillBuffer(self) == 0;
}

void Close(IO::STREAM self, BOOL) {
  if (!ZM::IsType<EncryptedStreamData>(self->streamData) || self->buffer == nullptr) {
    self->buffer = nullptr;
    self->bufferInputSize = self->bufferIndex = 0;
    return;
  }
  EncryptedStreamData *d = static_cast<EncryptedStreamData *>(self->streamData);
  IO::STREAM src = Source(d);
  CARD unread = EncryptedFileText::Unread(self);
  if (unread > 0 && src != nullptr) {
    CARD before = src->bufferIndex, to = before;
    if (d->hex) {
      CARD p = static_cast<CARD>(d->positions[self->bufferIndex]);
      if (p < before) to = p;
    } else {
      to = before > unread ? before - unread : 0;
    }
    if (to < before) {
      src->bufferIndex = to;
      if (IO::STREAM spy = PS2Debug::GetDecryptionSpy())
        IO::PutF1(spy, Rope::FromCString("<<backup %g>>"), IO::card(before - to));
    }
  }
  self->buffer = nullptr;
  self->bufferInputSize = self->bufferIndex = 0;
  Spy("<<close>>");
}

INT GetIndex(IO::STREAM self) { return EncryptedFileText::IndexOf(self, Data(self)); }

void SetIndex(IO::STREAM self, INT index) {
  EncryptedFileText::GoDead(self, Data(self), index);
  Spy("<<set position>>");
}

void Start() {
  const EncryptedFileText::StreamSteps steps{&GetChar, &UnsafeGetBlock, &EndOf, &Close, &GetIndex, &SetIndex};
  hexProcs = EncryptedFileText::CreateProcs(steps);
  binaryProcs = EncryptedFileText::CreateProcs(steps);
}
ZM::LazyStart start{&Start};

}  // namespace

PS2Object FileFromEncryptedFile(PS2Root root, PS2Object file) {
  start.Ensure();
  FileRep *rec = FileRecord(file);
  IO::STREAM src = rec == nullptr ? nullptr : rec->stream;
  if (src == nullptr) ZM::Raise(IO::EndOfStream, IO::StreamArgs{nullptr});
  // Decide the form from at most 16 characters.
  uint8_t look[16];
  CARD n = 0, counted = 0;
  bool hex = false;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(IO::GetChar(src));
    look[n++] = c;
    uint8_t k = charClass[c];
    if (k == 16 || k == 17) {
      if (counted == 0 && n < 16) continue;
      break;
    }
    if (k == 255) break;
    if (++counted == 4) {
      hex = true;
      break;
    }
    if (n == 16) break;
  }
  CARD key = Type1Cipher::kEexecKey;
  CARD leftover = 0;
  if (hex) {
    CARD digits = 0;
    int high = -1;
    auto digit = [&](uint8_t k) {
      if (high < 0) {
        high = k;
      } else {
        Decrypt(key, static_cast<uint8_t>(high << 4 | k));
        high = -1;
      }
      digits++;
    };
    for (CARD i = 0; i < n; i++)
      if (charClass[look[i]] < 16) digit(charClass[look[i]]);
    while (digits < 8) {
      uint8_t k = charClass[static_cast<uint8_t>(IO::GetChar(src))];
      if (k < 16) digit(k);
    }
  } else {
    for (CARD i = 0; i < 4; i++) Decrypt(key, i < n ? look[i] : static_cast<uint8_t>(IO::GetChar(src)));
    leftover = n > 4 ? n - 4 : 0;
  }
  if (leftover > 0) {
    if (src->bufferIndex >= leftover && src->bufferIndex <= src->bufferInputSize) {
      src->bufferIndex -= leftover;
    } else {
      IO::SetIndex(src, IO::GetIndex(src) - static_cast<INT>(leftover));
    }
  }
  INT at = IO::GetIndex(src);
  if (IO::STREAM spy = PS2Debug::GetDecryptionSpy()) EncryptedFileText::SpyStart(spy, at, key, hex);
  EncryptedStreamData *d = ZM::New<EncryptedStreamData>();
  d->source = file;
  d->positions = hex ? ZM::NewUntraced<INT>(kBufferSize) : nullptr;
  d->key = d->initialKey = key;
  d->position = at;
  d->hex = hex;
  d->live = true;
  IO::STREAM s = IO::CreateStream(hex ? hexProcs : binaryProcs, d, nullptr);
  s->buffer = RefText::New(kBufferSize);
  s->bufferInputSize = s->bufferOutputSize = s->bufferIndex = 0;
  return FileFromStream(root, false, s, nullptr, false);
}

}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2EncryptedFileImpl() { ZM::DeclareProgram("PS2EncryptedFileImpl", {"PS2Interpreter"}); }
extern "C" void ZM_run_PS2EncryptedFileImpl() { PS2Interpreter::start.Ensure(); }
