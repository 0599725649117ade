// libFuzzer target of the level 1 filters: arbitrary bytes through each
// decoder.  The first byte chooses the decoder (and for SubFileDecode the
// next two the count and the length of the end string, taken from the data
// that follow; for CCITTFaxDecode they give K, the flags and the width,
// Rows absent or 1 to 16); the rest is the source, a string or a procedure that hands
// it out in pieces.  The decoded data are read to their end (at most
// 256 KB of them) and the filter closed; PostScript errors are answers, any other failure, crash, hang or
// growth is a finding.  Built only with RASTELLE_FUZZ (scripts/fuzz.sh
// ps1filters SECONDS).
#include <cstddef>
#include <cstdint>
#include <string>

#include "IO.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "ZM_TestPackages.h"

extern "C" void ZM_run_PSLanguageCImpl();
extern "C" void ZM_run_PSLanguagePrimitivesAImpl();

namespace {

using namespace PSPrelude;

Root root = nullptr;
long inputs = 0;

const char *const kDecoders[] = {"ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode", "LZWDecode",
                                 "SubFileDecode", "IdentityDecode", "CCITTFaxDecode"};
constexpr CARD kDecoderCount = sizeof kDecoders / sizeof kDecoders[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  ZM_run_PSLanguageCImpl();
  ZM_run_PSLanguagePrimitivesAImpl();
  root = PSTest::LanguageRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  if (++inputs % 5000 == 0) root = PSTest::LanguageRoot();
  CARD choice = data[0];
  const char *name = kDecoders[(choice & 0x7Fu) % kDecoderCount];
  // A string source repeats endlessly for a decoder that reads it as a
  // stream: CCITTFaxDecode always reads the procedure, which ends.
  bool pieces = (choice & 0x80u) != 0 || (choice & 0x7Fu) % kDecoderCount == 6;
  CARD count = data[1] & 0x7Fu, endLength = data[2] % 8;
  const char *rest = reinterpret_cast<const char *>(data + 3);
  CARD n = static_cast<CARD>(size - 3);
  if (endLength > n) endLength = n;
  PI::Save(root);
  PI::Def(root, PI::NameFromChars(root, "d", 1), PI::StringCreateFromChars(root, rest + endLength, n - endLength));
  PI::Def(root, PI::NameFromChars(root, "e", 1), PI::StringCreateFromChars(root, rest, endLength));
  std::string program = "/k 0 def ";
  // A procedure source: the data seven bytes at a time, then ().
  program += pieces ? "{ d length k sub dup 7 gt { pop 7 } if d k 3 -1 roll getinterval /k k 7 add def }" : "d";
  if ((choice & 0x7Fu) % kDecoderCount == 4) program += " " + std::to_string(count) + " e";
  if ((choice & 0x7Fu) % kDecoderCount == 6) {
    const CARD flags = data[1], width = data[2];
    auto b = [&](CARD bit) { return (flags & bit) != 0 ? " true" : " false"; };
    program += " << /K " + std::to_string(INT(flags % 3) - 1) + " /Columns " + std::to_string(1 + width * 3) +
               " /EncodedByteAlign" + b(4) + " /EndOfLine" + b(8) + " /EndOfBlock" + b(16) + " /BlackIs1" + b(32);
    if ((flags & 64) != 0) program += " /Rows " + std::to_string(1 + width % 16);
    program += " >>";
  }
  program += std::string(" /") + name + " filter /f exch def /b 97 string def";
  program += " /t 0 def { f b readstring exch length t add /t exch def not { exit } if t 262144 gt { exit } if } loop";
  program += " f closefile";
  PSObject p = PI::CvX(PI::StringCreateFromChars(root, program.data(), static_cast<CARD>(program.size())));
  ZM::Catch([&] { PSTest::RunStopped(root, p); },
            [](const ZM::Raised &r) {
              if (r.Is(PI::Stop) || r.ArgsOf(PSTypes::Error) != nullptr) return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  root->opCount = 0;
  root->execCount = 0;
  root->dictCount = 2;
  root->currentDict = root->userDict;
  PI::Restore(root, 0);
  return 0;
}
