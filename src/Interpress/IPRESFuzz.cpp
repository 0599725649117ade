// libFuzzer target of raster encoding files: the input after its first byte
// is a file's contents (RasterEncodingStandardIO.FromContents); a record read
// is shown on the print command's one-bit letter page at 72 dpi by the first
// byte's choice of ShowRES (scaled or not), ShowUnitRES (centred or not,
// under a scale to 500 pixels), MaskRES, SetColorRES or SetSampledBlackRES
// before a rectangle, and written back (Put).  Imager.Error is the reader's
// and the imager's answer; any other error, a crash or a hang is a finding.
// Built only with RASTELLE_FUZZ (scripts/fuzz.sh res SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzPage.h"
#include "FuzzWorld.h"
#include "IO.h"
#include "ImagerError.h"
#include "RasterEncodingStandardIO.h"
#include "SafeStorage.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IPCCITTG4Stub), ZM_TEST_PACKAGE(PrintColorPackage));

namespace {

namespace RES = RasterEncodingStandardIO;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1000000) return 0;
  const uint8_t how = data[0];
  FuzzWorld::Run(
      [&] {
        Rope::TEXT *t = Rope::NewText(static_cast<INT>(size - 1));
        if (size > 1) std::memcpy(t->text, data + 1, size - 1);
        RES::Ref res = RES::FromContents(Rope::AsRope(t));
        Imager::Context c = FuzzPage::New(0, 72.0f);
        switch (how % 7) {
          case 0: ImagerRES::ShowRES(c, res, true); break;
          case 1: ImagerRES::ShowRES(c, res, false); break;
          case 2:
          case 3:
            Imager::ScaleT(c, 500.0f);
            ImagerRES::ShowUnitRES(c, res, how % 7 == 3);
            break;
          case 4: ImagerRES::MaskRES(c, res); break;
          case 5:
          case 6:
            if (how % 7 == 5) ImagerRES::SetColorRES(c, res);
            else ImagerRES::SetSampledBlackRES(c, res, (how & 0x80) != 0);
            Imager::MaskRectangleI(c, 0, 0, 300, 300);
            break;
        }
        RES::Put(IO::ROS(), res);
      },
      [](const ZM::Raised &r) {
        if (r.ArgsOf(ImagerError::Error) != nullptr || r.Is(SafeStorage::AllocationFailure)) return FuzzWorld::kUnwind;
        if (r.ArgsOf(ImagerError::Warning) != nullptr) return FuzzWorld::kResume;
        return FuzzWorld::kFinding;
      });
  return 0;
}
