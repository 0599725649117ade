// The structuring comment scanner of the level 1 interpreter (module
// DSCScannerImpl): DSCStructure's scan under level 1's rules.  Embedded
// documents are not recognised: their %%Page: lines count like any other;
// only a "%!" line inside a %%BeginResource or %%BeginDocument bracket (a
// procedure set's own first line) does not start another job.  A number of a
// comment needs a digit; a last page without a trailer has length 0.

#include "DSCStructure.h"
#include "PS.h"
#include "ZMDeclare.h"

namespace PS {

DSCProgram FromStream(IO::STREAM stream, BOOL closeStream) {
  DSCProgram doc = ZM::New<DSCProgramRep>();
  doc->stream = stream;
  doc->closeStream = closeStream;
  bool done = false;
  ZM::Cleanup close([&] {
    if (!done && closeStream) IO::Close(stream, true);
  });
  const DSCStructure::Document d = DSCStructure::Scan(stream, {false, true, false});
  DSCStructure::Fill(doc, d);
  done = true;
  return doc;
}

DSCProgram FromRope(ROPE rope) { return FromStream(IO::RIS(rope), true); }

DSCProgram Open(ROPE fileName) {
  IO::STREAM s = DSCStructure::OpenDocument(fileName);
  if (s == nullptr) return nullptr;
  return FromStream(s, true);
}

void Close(PSTypes::Root root, DSCProgram program) {
  if (root != nullptr) SetStdIO(root, nullptr, nullptr);
  if (program == nullptr) return;
  if (program->closeStream && program->stream != nullptr) IO::Close(program->stream, false);
  program->stream = nullptr;
}

}  // namespace PS

extern "C" void ZM_install_DSCScannerImpl() { ZM::DeclareProgram("DSCScannerImpl", {"PS"}); }
extern "C" void ZM_run_DSCScannerImpl() {}
