// The "EFIS" streams of the level 1 interpreter: the decrypted rest of a
// file after eexec, read 64 bytes at a time into the stream's own buffer,
// from hexadecimal text or raw binary as the first characters show.

#include "EncryptedFileText.h"
#include "IO.h"
#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSVM.h"
#include "RefText.h"
#include "Type1Cipher.h"
#include "ZMMonitor.h"

namespace PSDebug {
namespace {
IO::STREAM decryptionSpy;
}
void SetDecryptionSpy(IO::STREAM spy) { decryptionSpy = spy; }
IO::STREAM GetDecryptionSpy() { return decryptionSpy; }
}  // namespace PSDebug

namespace PSInterpreter {

using namespace PSPrelude;

namespace {

constexpr CARD kBufferSize = 64;
using EncryptedFileText::kLineEnd;
using EncryptedFileText::kNotHex;
using EncryptedFileText::kSpace;

CARD HexClass(CARD c) { return EncryptedFileText::kClass[c & 0xFF]; }

struct EFISData {
  PSObject source;
  uint16_t key;
  uint16_t initialKey;
  INT position;
  BOOL hex;
  BOOL live;
  static constexpr const char *kTypeString = "PSInterpreter.EFISData";
};

IO::StreamProcs procs;

[[noreturn]] void Raise(IO::STREAM s, IO::ErrorCode code) {
  IO::ErrorArgs a{};
  a.ec = code;
  a.stream = s;
  ZM::Raise(IO::Error, a);
}

EFISData *DataOf(IO::STREAM s) {
  if (s->streamProcs != procs || s->streamData == nullptr) Raise(s, IO::Failure);
  return static_cast<EFISData *>(s->streamData);
}

void Spy(const char *text) {
  IO::STREAM spy = PSDebug::GetDecryptionSpy();
  if (spy != nullptr) IO::PutRope(spy, Rope::FromCString(text));
}

// Decrypts the next bytes of the source into the buffer; the number of them
// (0 at the end of the source, also when only non-hex characters are left).
CARD FillBuffer(IO::STREAM s, EFISData *d) {
  IO::STREAM src = FileBodyOf(d->source)->stream;
  CARD n = 0;
  uint16_t key = d->key;
  IO::STREAM spy = PSDebug::GetDecryptionSpy();
  if (src != nullptr) {
    while (n < kBufferSize && !IO::EndOf(src)) {
      CARD cipher;
      if (d->hex) {
        CARD high = HexClass(static_cast<uint8_t>(IO::GetChar(src)));
        if (high > 15) continue;
        CARD low = 0;
        for (;;) {
          if (IO::EndOf(src)) break;
          low = HexClass(static_cast<uint8_t>(IO::GetChar(src)));
          if (low <= 15) break;
          low = 0;
        }
        cipher = high * 16 + low;
      } else {
        cipher = static_cast<uint8_t>(IO::GetChar(src));
      }
      uint8_t plain = Type1Cipher::Decrypt(key, static_cast<uint8_t>(cipher));
      s->buffer->text[n++] = static_cast<CHAR>(plain);
      if (spy != nullptr) EncryptedFileText::SpyBytes(spy, &plain, 1);
    }
  }
  d->key = key;
  d->position += static_cast<INT>(n);
  s->bufferInputSize = n;
  s->bufferIndex = 0;
  return n;
}

CHAR GetByte(IO::STREAM s) {
  EFISData *d = DataOf(s);
  if (s->buffer == nullptr) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  if (!d->live) Raise(s, IO::Failure);
  if (s->bufferIndex < s->bufferInputSize) return s->buffer->text[s->bufferIndex++];
  if (FillBuffer(s, d) == 0) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  return s->buffer->text[s->bufferIndex++];
}

BOOL EndOf(IO::STREAM s) {
  EFISData *d = DataOf(s);
  if (s->buffer == nullptr) return true;
  if (s->bufferIndex < s->bufferInputSize) return false;
  IO::STREAM src = FileBodyOf(d->source)->stream;
  if (src == nullptr || IO::EndOf(src)) return true;
  if (!d->live) return false;  // reading says the stream is dead
  // A hex stream whose source holds only characters that are no hex digits
  // is at its end too: fill now and see.
  return FillBuffer(s, d) == 0;
}

INT GetIndex(IO::STREAM s) { return EncryptedFileText::IndexOf(s, DataOf(s)); }

void SetIndex(IO::STREAM s, INT q) {
  if (s->streamProcs != procs || s->streamData == nullptr) return;
  EncryptedFileText::GoDead(s, static_cast<EFISData *>(s->streamData), q);
  Spy("<<set position>>");
}

void Close(IO::STREAM s, BOOL) {
  s->buffer = nullptr;
  s->bufferInputSize = 0;
  s->bufferIndex = 0;
  Spy("<<close>>");
}

void MakeProcs() { procs = EncryptedFileText::CreateProcs({&GetByte, nullptr, &EndOf, &Close, &GetIndex, &SetIndex}); }
ZM::LazyStart procsStart{&MakeProcs};

IO::StreamProcs Procs() {
  procsStart.Ensure();
  return procs;
}

}  // namespace

PSObject FileFromEncryptedFile(Root root, PSObject file) {
  FlushBuffer(file);
  IO::STREAM src = FileBodyOf(file)->stream;
  if (src == nullptr) ZM::Raise(EndOfFile);
  INT p0 = IO::GetIndex(src);
  // The form: four hexadecimal digits first make it hexadecimal; anything
  // else after the leading spaces and line ends makes it binary.
  bool hex = false;
  for (CARD digits = 0;;) {
    CARD k = HexClass(Read(file));
    if (k == kNotHex) break;
    if (k == kLineEnd || k == kSpace) {
      if (digits > 0) break;
      continue;
    }
    if (++digits == 4) {
      hex = true;
      break;
    }
  }
  FlushBuffer(file);
  IO::SetIndex(src, p0);
  uint16_t key = Type1Cipher::kEexecKey;
  if (hex) {
    CARD got = 0, high = 0;
    while (got < 8) {
      CARD k = HexClass(Read(file));
      if (k > 15) continue;
      if (got % 2 == 1) Type1Cipher::Decrypt(key, static_cast<uint8_t>(high * 16 + k));
      high = k;
      got++;
    }
  } else {
    for (int i = 0; i < 4; i++) Type1Cipher::Decrypt(key, static_cast<uint8_t>(Read(file)));
  }
  IO::STREAM spy = PSDebug::GetDecryptionSpy();
  if (spy != nullptr) EncryptedFileText::SpyStart(spy, p0, key, hex);
  FlushBuffer(file);
  EFISData *d = ZM::New<EFISData>();
  d->source = file;
  d->key = key;
  d->initialKey = key;
  d->position = IO::GetIndex(src);
  d->hex = hex;
  d->live = true;
  IO::STREAM s = IO::CreateStream(Procs(), d);
  s->buffer = RefText::New(kBufferSize);
  s->bufferInputSize = 0;
  s->bufferIndex = 0;
  return FileFromStream(root, 0, s, nullptr, false);
}

}  // namespace PSInterpreter
