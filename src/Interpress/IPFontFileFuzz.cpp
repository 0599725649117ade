// libFuzzer target of ".fis" font files: the input after its first byte is
// written as a font file below a font root of the target's own, under a new
// name for each input (the registry keeps the fonts it made), and a master
// finds it with FINDFONT and shows "ABCT" and "azQ" with it at the size the
// first byte chooses, on a one-bit page of 612 x 792 pixels at 72 dpi.
// Reports go to the log and are resumed; an Imager.Error is the font's or
// the master's answer; any other error, a crash or a hang is a finding.
//
// RASTELLE_FUZZ_SEEDS=DIR makes the target write a seed into DIR before it
// starts: the writer's font file of the grid typeface of the tests.  Built
// only with RASTELLE_FUZZ (scripts/fuzz.sh ipfont SECONDS).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzWorld.h"
#include "IPGridFont.h"
#include "ImagerBitmapContext.h"
#include "ImagerError.h"
#include "ImagerInterpress.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "InterpressInterpreter.h"
#include "SafeStorage.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IPCCITTG4Stub), ZM_TEST_PACKAGE(PrintColorPackage));

namespace {

std::string root;  // ends in "/"
long inputs = 0;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

void WriteBytes(const std::string &path, const uint8_t *data, size_t n) {
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    if (n > 0) std::fwrite(data, 1, n, f);
    std::fclose(f);
  }
}

// The master's text: name FINDFONT, scaled, shown twice.
std::string Master(const std::string &name, int size) {
  auto b = [](int ev) -> std::string {
    return ev < 32 ? std::string(1, char(0x80 + ev)) : std::string{char(0xA0 + (ev >> 8)), char(ev & 0xFF)};
  };
  auto num = [](int n) { return std::string{char((n + 4000) >> 8), char((n + 4000) & 0xFF)}; };
  auto ident = [](const std::string &s) { return std::string{char(0xC5), char(s.size())} + s; };
  auto str = [](const std::string &s) { return std::string{char(0xC1), char(s.size())} + s; };
  const int kBegin = 102, kEnd = 103, kOpen = 106, kClose = 107, kMakeVec = 283, kFindFont = 147,
            kScale = 164, kConcatT = 168, kModifyFont = 148, kFSet = 21, kSetFont = 151, kSetXY = 10, kShow = 22;
  const std::string points("\xc4\x06\x00\x00\xfe\x0a\xfc\x80", 8);  // 254/720000: points
  return "Interpress/Zenth/3.0 " + b(kBegin) + b(kOpen) + b(kClose) + b(kOpen) + points + b(kScale) +
         b(kConcatT) + ident("Zenth") + ident("Fuzz") +
         ident(name) + num(3) + b(kMakeVec) + b(kFindFont) + num(size) + b(kScale) + b(kModifyFont) + num(0) +
         b(kFSet) + num(0) + b(kSetFont) + num(20) + num(300) + b(kSetXY) + str("ABCT") + b(kShow) + num(20) +
         num(500) + b(kSetXY) + str("azQ") + b(kShow) + b(kClose) + b(kEnd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char dir[] = "/tmp/rastelle-ipfont-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  root = std::string(dir) + "/";
  mkdir((root + "zenth").c_str(), 0700);
  mkdir((root + "zenth/fuzz").c_str(), 0700);
  // The font directory is set, and the seed written, before libFuzzer reads
  // the corpus folder.
  FuzzWorld::Run(
      [&] {
        ImagerSwitches::Set(5, Atom::MakeAtom(R("fontdirectory")), R(root));
        if (const char *seeds = std::getenv("RASTELLE_FUZZ_SEEDS")) {
          const std::string path = std::string(seeds) + "/seed-grid";
          ImagerInterpress::Ref w = ImagerInterpress::Create(R(path));
          ImagerInterpress::PushFontDescription(w->state, IPTest::GridFont(1));
          ImagerInterpress::Close(w);
          std::string text;
          if (FILE *f = std::fopen(path.c_str(), "rb")) {
            for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(char(c));
            std::fclose(f);
          }
          WriteBytes(path, reinterpret_cast<const uint8_t *>("\x0c"), 1);
          if (FILE *f = std::fopen(path.c_str(), "ab")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
          }
        }
      },
      [](const ZM::Raised &) { return FuzzWorld::kFinding; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  const std::string name = "f" + std::to_string(++inputs);
  const std::string path = root + "zenth/fuzz/" + name + ".fis";
  WriteBytes(path, data + 1, size - 1);
  FuzzWorld::Run(
      [&] {
        auto log = [](IPInterpreter::ErrorLevel, ImagerError::ErrorCode, ROPE, Atom::PropList) {};
        const std::string text = Master(name, 1 + data[0] % 60);
        Rope::TEXT *t = Rope::NewText(static_cast<INT>(text.size()));
        std::memcpy(t->text, text.data(), text.size());
        InterpressInterpreter::Master m = InterpressInterpreter::FromRope(
            Rope::AsRope(t), IPInterpreter::LogProc(log), nullptr, nullptr, nullptr);
        if (m == nullptr) return;
        Imager::Context c = ImagerBitmapContext::Create({792, 612}, 13, {72, 72}, 1, false, nullptr);
        ImagerBitmapContext::SetBitmap(c, ImagerSample::NewSampleMap({{0, 0}, {792, 612}}, 1));
        InterpressInterpreter::DoPage(m, 1, c, IPInterpreter::LogProc(log), 1);
        InterpressInterpreter::Close(m);
      },
      [](const ZM::Raised &r) {
        if (r.ArgsOf(ImagerError::Error) != nullptr || r.Is(SafeStorage::AllocationFailure)) return FuzzWorld::kUnwind;
        if (r.ArgsOf(ImagerError::Warning) != nullptr) return FuzzWorld::kResume;
        return FuzzWorld::kFinding;
      });
  unlink(path.c_str());
  return 0;
}
