// libFuzzer target of whole masters: the input after its first byte is read
// as a master (InterpressInterpreter.FromRope) and its first four pages are
// drawn on a one-bit page of 612 x 792 pixels at 72 dpi in metres: a bitmap
// context or (first byte & 2) the print command's one-bit context, plainly
// or (first byte & 1) under the printing instructions of copy 1.  Reports go
// to the log and are resumed; an Imager.Error is the master's answer; any
// other error, a crash or a hang is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh ipmaster SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzWorld.h"
#include "ImagerBitmapContext.h"
#include "ImagerError.h"
#include "ImagerPrintContext.h"
#include "ImagerSample.h"
#include "InterpressInterpreter.h"
#include "SafeStorage.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IPCCITTG4Stub), ZM_TEST_PACKAGE(PrintColorPackage));

namespace {

Imager::Context Page(bool print) {
  ImagerSample::SampleMap bitmap = ImagerSample::NewSampleMap({{0, 0}, {792, 612}}, 1);
  if (!print) {
    Imager::Context c = ImagerBitmapContext::Create({792, 612}, 13, {72, 72}, 1, false, nullptr);
    ImagerBitmapContext::SetBitmap(c, bitmap);
    return c;
  }
  Imager::Context c = ImagerPrintContext::Create(792, 612, 13, {72, 72}, 0,
                                                 ImagerPrintContext::MakeHalftoneProperties(0, 10.0f, 0x8000), 0,
                                                 false, nullptr, nullptr);
  ImagerPrintContext::SetBitmap(c, bitmap);
  ImagerPrintContext::SetSeparation(c, 0);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1000000) return 0;
  const uint8_t how = data[0];
  FuzzWorld::Run(
      [&] {
        Rope::TEXT *t = Rope::NewText(static_cast<INT>(size - 1));
        if (size > 1) std::memcpy(t->text, data + 1, size - 1);
        auto log = [](IPInterpreter::ErrorLevel, ImagerError::ErrorCode, ROPE, Atom::PropList) {};
        InterpressInterpreter::Master m =
            InterpressInterpreter::FromRope(Rope::AsRope(t), IPInterpreter::LogProc(log), nullptr, nullptr, nullptr);
        if (m == nullptr) return;
        for (INT page = 1; page <= m->pages && page <= 4; page++) {
          Imager::Context c = Page((how & 2) != 0);
          if (how & 1)
            (void)InterpressInterpreter::DoPageWithInstructions(m, page, c, IPInterpreter::LogProc(log), 1);
          else
            InterpressInterpreter::DoPage(m, page, c, IPInterpreter::LogProc(log), 1);
        }
        InterpressInterpreter::Close(m);
      },
      [](const ZM::Raised &r) {
        if (r.ArgsOf(ImagerError::Error) != nullptr || r.Is(SafeStorage::AllocationFailure)) return FuzzWorld::kUnwind;
        if (r.ArgsOf(ImagerError::Warning) != nullptr) return FuzzWorld::kResume;
        return FuzzWorld::kFinding;
      });
  return 0;
}
