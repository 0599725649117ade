// The structuring comment scanner of interface PS2 (module DSC2ScannerImpl):
// DSCStructure's scan under level 2's rules.  Inside %%BeginDocument and
// %%BeginResource brackets the comments belong to the embedded document or
// resource and are passed over; a last page without a trailer runs to where
// the document stops.

#include "PS2.h"
#include "PS2DSC.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"

namespace PS2 {

DSCDocument FromStream(IO::STREAM stream, BOOL ownsStream) {
  return DSCRecord::Scan(stream, ownsStream, {true, false, true});
}

DSCDocument FromRope(ROPE rope) { return FromStream(IO::RIS(rope), true); }

DSCDocument Open(ROPE fileName) { return DSCRecord::Open<&FromStream>(fileName); }

void Close(PS2Types::PS2Root root, DSCDocument document) {
  SetStdIO(root, nullptr, nullptr);
  if (document != nullptr) DSCRecord::CloseStream(document);
}

}  // namespace PS2

extern "C" void ZM_install_DSC2ScannerImpl() { ZM::DeclareProgram("DSC2ScannerImpl", {"PS2"}); }
extern "C" void ZM_run_DSC2ScannerImpl() {}
