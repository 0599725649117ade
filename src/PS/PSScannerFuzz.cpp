// libFuzzer target of the level 1 scanner and the encrypted file streams:
// the first byte chooses how control characters count (PSGlitches unset,
// Error or Other); the rest goes through StringToken and FileToken to the
// end, then through an EFIS stream to its end.  PostScript errors and the end
// of a file are the answers; any other failure, crash, hang or growth is a
// finding.  Built only with RASTELLE_FUZZ (scripts/fuzz.sh ps1scanner SECONDS).
#include <cstddef>
#include <cstdint>

#include "Atom.h"
#include "FuzzInstance.h"
#include "IO.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "ProcessProps.h"

namespace {

using namespace PSPrelude;

Root NewRoot() { return PSTest::BareRoot({.opStack = 1000, .dictStack = 20, .execStack = 250, .userDict = 50}); }
FuzzInstance::Fresh<Root> instance{&NewRoot, 20000};

bool Expected(const ZM::Raised &r) {
  return r.Is(PSTypes::Error) || r.Is(PI::EndOfFile) || r.Is(IO::EndOfStream);
}

template <class F>
void Quietly(Root root, F &&body) {
  ZM::Catch([&] { body(); }, [](const ZM::Raised &r) { return Expected(r) ? ZM::UnwindWith(0) : ZM::Reject(); });
  root->opCount = 0;
  root->saveLevel = 0;
}

void Run(Root root, const uint8_t *data, size_t size) {
  PSObject s = PI::StringCreateFromChars(root, reinterpret_cast<const char *>(data), static_cast<CARD>(size));
  Quietly(root, [&] {
    for (PSObject rest = s;;) {
      PI::StringTokenResult r = PI::StringToken(root, rest);
      if (!r.found) break;
      rest = r.rest;
    }
  });
  Quietly(root, [&] {
    PSObject f = PI::FileFromString(root, 0, s).file;
    for (int i = 0; i < 100000; i++) {
      PSObject o = PI::FileToken(root, f, (i & 1) != 0);
      if (TypeOf(o) == nullType) break;
    }
  });
  Quietly(root, [&] {
    PSObject f = PI::FileFromString(root, 0, s).file;
    PSObject e = PI::FileFromEncryptedFile(root, f);
    PSObject buf = PI::StringCreate(root, 100);
    while (PI::ReadString(root, e, buf).full) {
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  instance.Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 100000) return 0;
  Root root = instance.Next();
  static const char *const kGlitches[3] = {nullptr, "Error", "Other"};
  const char *g = kGlitches[data[0] % 3];
  if (g == nullptr) {
    Run(root, data + 1, size - 1);
  } else {
    Atom::PropList p = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("PSGlitches")),
                                           Atom::MakeAtom(Rope::FromCString(g)));
    ProcessProps::AddPropList(p, [&] { Run(root, data + 1, size - 1); });
  }
  return 0;
}
