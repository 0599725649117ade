// For the libFuzzer targets that run in the thread world (the library
// fuzz_world, scripts/fuzz.sh): the answers a reader may give end an input
// quietly, anything else is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Atom.h"
#include "FuzzDocument.h"
#include "IO.h"
#include "ProcessProps.h"
#include "Rope.h"
#include "RuntimeError.h"

// Says what the input raised and ends the run through libFuzzer's crash path
// (abort): the input is kept as <artifact prefix>crash-<hash>.
extern "C" [[noreturn]] void FuzzWorldFinding(const char *what);

namespace FuzzWorld {

enum Answer { kFinding, kUnwind, kResume };

// Runs body; answer(r) says what becomes of each error or signal raised in it:
// the input ends quietly (kUnwind), a signal goes on (kResume), or the run
// ends with a finding named after the error.
template <class B, class A>
void Run(B body, A answer) {
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (r.IsUnwind()) return ZM::Reject();
    switch (answer(r)) {
      case kUnwind: return ZM::UnwindWith(1);
      case kResume: return ZM::Resume();
      default: break;
    }
    FuzzWorldFinding(r.signal != nullptr && r.signal->name != nullptr ? r.signal->name : "an unnamed error");
  });
}

// For the targets over a document: FuzzDocument::On's document stream (the
// first byte sets where the reading starts) under Run, every error raised in
// body(s, from, n) a finding.
template <class B>
void RunOnDocument(const uint8_t *data, size_t size, B body) {
  Run([&] { FuzzDocument::On(data, size, body); }, [](const ZM::Raised &) { return kFinding; });
}

// For the targets that run whole documents: the input after its first byte
// as a rope stream handed to body under Run (answer as there), with the
// process property StdOut set to out.
template <class B, class A>
void RunDocumentWithOutput(const uint8_t *data, size_t size, IO::STREAM out, B body, A answer) {
  Atom::PropList props =
      Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("StdOut"))), out);
  ProcessProps::AddPropList(props, [&] {
    Run(
        [&] {
          size_t i = 1;
          ROPE text = Rope::FromProc(static_cast<INT>(size - 1), [&] { return static_cast<char>(data[i++]); });
          body(IO::RIS(text));
        },
        answer);
  });
}

}  // namespace FuzzWorld
