// The structuring comment scanner of interface PS2 (module DSC2ScannerImpl):
// DSCStructure's scan under level 2's rules.  Inside %%BeginDocument and
// %%BeginResource brackets the comments belong to the embedded document or
// resource and are passed over; a last page without a trailer runs to where
// the document stops.

#include "DSCStructure.h"
#include "PS2.h"
#include "PS2DSC.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"

namespace PS2 {

DSCDocument FromStream(IO::STREAM stream, BOOL ownsStream) {
  DSCDocument doc = ZM::New<DSCDocumentRep>();
  doc->stream = stream;
  doc->ownsStream = ownsStream;
  const DSCStructure::Document d = DSCStructure::Scan(stream, {true, false, true});
  DSCStructure::Fill(doc, d);
  return doc;
}

DSCDocument FromRope(ROPE rope) { return FromStream(IO::RIS(rope), true); }

DSCDocument Open(ROPE fileName) {
  IO::STREAM s = DSCStructure::OpenDocument(fileName);
  if (s == nullptr) return nullptr;
  return FromStream(s, true);
}

void Close(PS2Types::PS2Root root, DSCDocument document) {
  SetStdIO(root, nullptr, nullptr);
  if (document == nullptr) return;
  if (!document->ownsStream) return;
  if (document->stream != nullptr) IO::Close(document->stream, false);
  document->stream = nullptr;
}

}  // namespace PS2

extern "C" void ZM_install_DSC2ScannerImpl() { ZM::DeclareProgram("DSC2ScannerImpl", {"PS2"}); }
extern "C" void ZM_run_DSC2ScannerImpl() {}
