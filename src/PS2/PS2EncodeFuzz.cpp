// libFuzzer target of the encode filters: the input after its first two
// bytes is written through one encoder or two in a chain (ASCIIHex, ASCII85,
// RunLength with a record size of 0 to 255; the first byte chooses)
// onto a file over an output stream, in blocks of a size the second byte
// chooses taking turns with single characters; the filters are closed and
// what they wrote is read back through the matching decoders.  The bytes
// read back must be the bytes written: a difference, a PostScript error on
// the way, a crash or a hang is a finding.  Built only with RASTELLE_FUZZ
// (scripts/fuzz.sh encode SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "IO.h"
#include "PS2FilterPrivate.h"
#include "PS2FuzzFilter.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "ZM_TestPackages.h"

namespace {

using namespace PS2Prelude;
namespace PF = PS2FilterPrivate;

PS2Root root = nullptr;

// Encoder kind k over target; answers the filter file.
PS2Object Encoder(int k, PS2Object target, INT recordSize) {
  PI::Push(root, target);
  switch (k) {
    case 0: PF::opASCIIHexEncode(root); break;
    case 1: PF::opASCII85Encode(root); break;
    default:
      PI::PushInt(root, recordSize);
      PF::opRunLengthEncode(root);
      break;
  }
  return PI::Pop(root);
}

PS2Object Decoder(int k, PS2Object source) {
  PI::Push(root, source);
  switch (k) {
    case 0: PF::opASCIIHexDecode(root); break;
    case 1: PF::opASCII85Decode(root); break;
    default: PF::opRunLengthDecode(root); break;
  }
  return PI::Pop(root);
}

[[noreturn]] void Differs(const char *what, size_t at) {
  std::fprintf(stderr, "==ENCODE== %s at byte %zu\n", what, at);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  root = PS2Test::BareRoot({1000, 20, 250});
  root->systemDict = PI::DictCreate(root, 50);
  PI::Begin(root, root->systemDict);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 100000) return 0;
  root->opCount = 0;
  const int first = data[0] & 3, second = (data[0] >> 2) & 3;
  const bool chained = (data[0] & 0x10) != 0;
  const INT recordSize = data[1];
  const size_t step = 1 + data[0] / 32 * 37 + data[1] % 11;
  const uint8_t *body = data + 2;
  const size_t n = size - 2;
  std::string back;
  bool failed = false;
  ZM::Catch(
      [&] {
        IO::STREAM out = IO::ROS();
        PS2Object sink = PI::FileFromStream(root, true, out, nullptr, false);
        PS2Object outer = chained ? Encoder(second, sink, recordSize) : sink;
        PS2Object enc = Encoder(first, outer, recordSize);
        IO::STREAM s = PI::FileRecord(enc)->stream;
        for (size_t i = 0, turn = 0; i < n; turn++) {
          if ((turn & 1) != 0) {
            IO::PutChar(s, static_cast<char>(body[i++]));
            continue;
          }
          size_t k = n - i < step ? n - i : step;
          IO::UnsafePutBlock(s, Rope::UnsafeBlock{const_cast<char *>(reinterpret_cast<const char *>(body + i)), 0,
                                                 static_cast<INT>(k)});
          i += k;
        }
        IO::Close(s);
        if (chained) IO::Close(PI::FileRecord(outer)->stream);
        ROPE written = IO::RopeFromROS(out);
        std::string w(static_cast<size_t>(Rope::Length(written)), '\0');
        if (!w.empty()) Rope::UnsafeMoveChars({w.data(), 0, static_cast<INT>(w.size())}, written, 0);
        PS2Object src = PI::StringCreateFromChars(root, w.data(), static_cast<CARD>(w.size()));
        PS2Object dec = Decoder(first, chained ? Decoder(second, src) : src);
        IO::STREAM d = PI::FileRecord(dec)->stream;
        while (!IO::EndOf(d)) back.push_back(IO::GetChar(d));
      },
      [&](const ZM::Raised &r) {
        if (r.IsUnwind()) return ZM::Reject();
        failed = true;
        return ZM::UnwindWith(1);
      });
  if (failed) Differs("an error was raised", back.size());
  if (back.size() != n) Differs("read back a different length", back.size());
  for (size_t i = 0; i < n; i++)
    if (static_cast<uint8_t>(back[i]) != body[i]) Differs("read back a different byte", i);
  root->opCount = 0;
  return 0;
}
