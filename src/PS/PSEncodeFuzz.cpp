// libFuzzer target of the level 1 encode filters: the input after its first
// two bytes is written through one encoder or two in a chain (ASCIIHex,
// ASCII85, RunLength with a record size of 0 to 255, Null; the first byte
// chooses) onto a procedure target, with writestring in pieces whose size
// the second byte chooses; the filters are closed and what the procedure
// collected is read back through the matching decoders.  The bytes read back
// must be the bytes written: a difference, a PostScript error on the way, a
// crash or a hang is a finding.  Built only with RASTELLE_FUZZ
// (scripts/fuzz.sh ps1encode SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

const char *const kEncoders[] = {"ASCIIHex", "ASCII85", "RunLength", "Null"};

std::string Encode(int k, CARD recordSize) {
  return k == 2 ? " " + std::to_string(recordSize) + " /RunLengthEncode filter"
                : std::string(" /") + kEncoders[k] + "Encode filter";
}
std::string Decode(int k) {
  return k == 3 ? " /IdentityDecode filter" : std::string(" /") + kEncoders[k] + "Decode filter";
}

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
  if (size < 3 || size > 8002) return 0;
  if (++inputs % 5000 == 0) root = PSTest::LanguageRoot();
  const int first = data[0] & 3, second = (data[0] >> 2) & 3;
  const bool chained = (data[0] & 0x10) != 0;
  const CARD recordSize = data[1];
  const CARD step = 1 + data[0] / 32 * 37 + data[1] % 11;
  const char *body = reinterpret_cast<const char *>(data + 2);
  const CARD n = static_cast<CARD>(size - 2);
  PI::Save(root);
  PI::Def(root, PI::NameFromChars(root, "d", 1), PI::StringCreateFromChars(root, body, n));
  // The procedure target appends each string it is given to buf and hands
  // out a scratch string for the next characters.
  std::string program =
      "/buf 65000 string def /pos 0 def /scratch 50 string def "
      "{ pop dup buf exch pos exch putinterval length pos add /pos exch def scratch }";
  if (chained) program += Encode(second, recordSize) + " /g exch def g";
  program += Encode(first, recordSize) + " /f exch def";
  program += " /k 0 def { d length k sub dup " + std::to_string(step) + " gt { pop " + std::to_string(step) +
             " } if dup 0 eq { pop exit } if /c exch def f d k c getinterval writestring /k k c add def } loop f closefile";
  if (chained) program += " g closefile";
  program += " /back d length string def buf 0 pos getinterval";
  if (chained) program += Decode(second);
  program += Decode(first) + " back readstring pop /got exch def";
  program += " /same got length d length eq { got d eq { 1 } { 2 } ifelse } { 3 } ifelse def";
  PSObject p = PI::CvX(PI::StringCreateFromChars(root, program.data(), static_cast<CARD>(program.size())));
  std::string raised;
  ZM::Catch([&] { PSTest::RunStopped(root, p); },
            [&](const ZM::Raised &r) {
              if (r.Is(PI::Stop) || r.ArgsOf(PSTypes::Error) != nullptr) {
                raised = r.signal != nullptr && r.signal->name != nullptr ? r.signal->name : "an error";
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  PSObject same = PI::LoadNoError(root, PI::NameFromChars(root, "same", 4));
  const INT verdict = IsNil(same) ? 0 : PI::IntFromObject(same);
  root->opCount = 0;
  root->execCount = 0;
  root->dictCount = 2;
  root->currentDict = root->userDict;
  PI::Restore(root, 0);
  if (verdict != 1) {
    std::fprintf(stderr, "==ENCODE== %s\n",
                 verdict == 2 ? "read back different bytes"
                 : verdict == 3 ? "read back a different length"
                                : ("stopped before reading back: " + raised).c_str());
    std::abort();
  }
  return 0;
}
