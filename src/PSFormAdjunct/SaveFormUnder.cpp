// UnderForm: each page the document's own decomposer draws gets the
// matching page of a saved BC form merged under it (the form fills only
// what the page left blank).
#include <cmath>

#include "DecomposerPageOrientation.h"
#include "FormPage.h"
#include "PFS.h"
#include "ProcessProps.h"
#include "Prop.h"
#include "SaveFormRegisterPrivate.h"

namespace SaveFormRegister {

namespace {

namespace DR = DecomposerRegistry;
// Runs one page of the document through the inner decomposer and then merges a stored form page
// beneath it. DoUnderPage takes its state and the Imager context from process properties, calls
// the inner page procedure, picks the form page with UnderFormPage, opens it with OpenUnderForm
// and checks it with SameResolution before FormPage reads it into the target. The form's page
// count and resolution are kept in the state after the first successful description read, so
// OpenUnderForm must run before SameResolution. The result goes back through the state's status
// field.
ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

IO::STREAM OpenUnderForm(SaveFormState s) {
  ROPE name = s->backgroundForm;
  // A negative lastPage means the description has not been read yet; a failed read leaves it
  // negative, so the next page tries again.
  if (s->lastPage < 0) {
    Description d{};
    if (!ReadDescription(s, name, d)) {
      Warning(s, IO::PutFR(R("failed to open form %g"), IO::rope(name)));
      return nullptr;
    }
    s->lastPage = d.pages;
    s->formResolutionX = d.resolutionX;
    s->formResolutionY = d.resolutionY;
    if (d.formName != nullptr && !Rope::IsEmpty(d.formName)) name = d.formName;
    if (!Rope::Match(R("*BC"), d.decomposer, false)) {
      Error(s, IO::PutFR(R("failed, form %g does not use BC format"), IO::rope(name)));
      return nullptr;
    }
    s->formName = name;
    Comment(s, IO::PutFR(R("found form %g"), IO::rope(name)));
  }
  if (s->lastPage <= 0) {
    Error(s, IO::PutFR(R("failed, form %g has no pages"), IO::rope(name)));
    return nullptr;
  }
  const INT formPage = UnderFormPage(s->pageNumber, s->lastPage, s->cycleForms);
  if (formPage <= 0) return nullptr;
  ROPE page = IO::PutFR(R("%g.p%04g"), IO::rope(name), IO::int_(formPage));
  const char *first = ".bad.pg", *second = ".bad.pg";
  // The plane depth selects the file suffix. One and two bits accept each other's file as second
  // choice, and eight bits has a single kind.
  switch (s->bitsIndex + 1) {
    case 1: first = ".or.pg"; second = ".hc.pg"; break;
    case 2: first = ".hc.pg"; second = ".or.pg"; break;
    case 8: first = second = ".bc.pg"; break;
    default: break;
  }
  IO::STREAM in = InputFile(s, page, first);
  if (in == nullptr) in = InputFile(s, page, second);
  Comment(s, IO::PutFR(in != nullptr ? R("opened page %g") : R("failed on page %g"), IO::rope(page)));
  return in;
}

// A form page holds the pixels of its resolution: merged under a page of
// another it would lie at the wrong size, so it is refused, once a job with
// a message naming both.  A form whose description gives none is merged.
BOOL SameResolution(SaveFormState s) {
  if (s->formResolutionX <= 0.0f || s->formResolutionY <= 0.0f || s->resolutionX <= 0.0f || s->resolutionY <= 0.0f)
    return true;
  // Half a dot per inch of difference is tolerated on each axis: 300 and 300.4 match, 300 and 400
  // do not.
  if (std::fabs(s->formResolutionX - s->resolutionX) < 0.5f && std::fabs(s->formResolutionY - s->resolutionY) < 0.5f)
    return true;
  if (!s->resolutionRefused) {
    auto dpi = [](REAL x, REAL y) {
      return IO::PutFR(R("%g x %g"), IO::int_(INT(std::lround(x))), IO::int_(INT(std::lround(y))));
    };
    Warning(s, IO::PutFR(R("form %g was saved at %g dpi, the page is %g dpi: not merged"), IO::rope(s->formName),
                         IO::rope(dpi(s->formResolutionX, s->formResolutionY)),
                         IO::rope(dpi(s->resolutionX, s->resolutionY))));
  }
  s->resolutionRefused = true;
  return false;
}

}  // namespace

// Maps page n to a page of a form with c pages, where y is the first page of the repeated tail; 0
// means no form page.
INT UnderFormPage(INT n, INT c, INT y) {
  if (c <= 0) return 0;
  if (n <= c) return n;
  if (y > c) return 0;
  // Without a cycle the last page repeats, but an even count keeps odd and even pages apart: with
  // c = 4, page 5 gets 3 and page 6 gets 4.
  if (y <= 0) return (n % 2 == 1 && c % 2 == 0) ? c - 1 : c;
  // With c = 4 and y = 3, pages 5, 6 and 7 get 3, 4 and 3. The divisor is at least 1 because y <=
  // c here.
  return y + INT((int64_t(n) - c - 1) % (int64_t(c) - y + 1));
}

void DoUnderPage() {
  REF r = ProcessProps::GetProp(A("SaveFormData"));
  if (!ZM::IsType<SaveFormStateRep>(r)) return;
  SaveFormState s = static_cast<SaveFormState>(r);
  Comment(s, IO::PutFR(R("calling for page %g"), IO::int_(s->pageNumber)));
  PageStatus status = 0;
  REF ctx = ProcessProps::GetProp(A("Context"));
  if (s->inner != nullptr && ZM::IsType<Imager::ContextRep>(ctx)) {
    auto c = static_cast<Imager::Context>(ctx);
    DecomposerPageOrientation::Specs specs = DecomposerPageOrientation::GetSpecs(c);
    const BOOL turn = specs.side() == DecomposerPageOrientation::kBack && specs.plex() == 2;
    Prop::PropList kept = nullptr;
    Imager::DoSaveAll(c, [&] {
      DecomposerInstance in = s->inner;
      status = in->procs != nullptr && in->procs->page ? in->procs->page(in, s->pageNumber, 1) : DR::kNoMorePages;
      // The list is picked up inside the save, because the restore puts the context's earlier list
      // back.
      kept = c->propList;
    });
    // What the page set survives the restore.
    const Atom::ATOM saved = A("SavedPropList");
    Prop::Map(kept, [&](REF key, REF val) -> BOOL {
      if (key != saved && Imager::GetProp(c, key) != val) Imager::PutProp(c, key, val);
      return false;
    });
    if ((status & DR::kPageImaged) != 0 && s->loPage <= s->pageNumber && s->pageNumber <= s->hiPage) {
      IO::STREAM in = OpenUnderForm(s);
      if (in != nullptr && !SameResolution(s)) {
        IO::Close(in);
        in = nullptr;
      }
      if (in != nullptr) {
        // Closes the stream on every way out, also when reading the page raises.
        ZM::Cleanup close([&] { IO::Close(in); });
        if (IO::GetLength(in) != 0) {
          const SFBox box = GetBox(s, true);
          INT result = 0;
          MapAccess(s, box, [&] { result = FormPage::ReadPage(in, s->target, FormPage::kUnder, box, turn); });
          if (result != 0) Warning(s, IO::PutFR(R("merge failed: %g"), IO::int_(result)));
          else Comment(s, R("merged page"));
        }
      }
    }
  }
  // A page that imaged nothing also ends the document.
  if ((status & DR::kPageImaged) == 0) status |= DR::kNoMorePages;
  s->status = status & 0x7Fu;
}

}  // namespace SaveFormRegister
