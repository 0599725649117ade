// The structuring comment scanner of the level 1 interpreter (module
// DSCScannerImpl): DSCStructure's scan under level 1's rules.  Embedded
// documents are not recognised: their %%Page: lines count like any other;
// only a "%!" line inside a %%BeginResource or %%BeginDocument bracket (a
// procedure set's own first line) does not start another job.  A number of a
// comment needs a digit; a last page without a trailer has length 0.

#include "PS.h"
#include "ZMDeclare.h"

namespace PS {

DSCProgram FromStream(IO::STREAM stream, BOOL ownsStream) {
  // A scan that raises closes a stream it was given to own.
  bool done = false;
  ZM::Cleanup close([&] {
    if (!done && ownsStream) IO::Close(stream, true);
  });
  DSCProgram doc = DSCRecord::Scan(stream, ownsStream, {false, true, false});
  done = true;
  return doc;
}

DSCProgram FromRope(ROPE rope) { return FromStream(IO::RIS(rope), true); }

DSCProgram Open(ROPE fileName) { return DSCRecord::Open<&FromStream>(fileName); }

void Close(PSTypes::Root root, DSCProgram program) {
  if (root != nullptr) SetStdIO(root, nullptr, nullptr);
  if (program == nullptr) return;
  DSCRecord::CloseStream(program);
  program->stream = nullptr;  // also one it does not own
}

}  // namespace PS

extern "C" void ZM_install_DSCScannerImpl() { ZM::DeclareProgram("DSCScannerImpl", {"PS"}); }
extern "C" void ZM_run_DSCScannerImpl() {}
