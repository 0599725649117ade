// libFuzzer target of the small readers of outside text in the print path:
// the first byte chooses one, the rest is its input.  0: the job ticket and
// PJL header in front of a document (SkipJobTicket, then SkipPJL, as the
// print commands do); each must leave the stream inside the document, at or
// after where it began.  1: a halftone brick text ("-ht" files), with and
// without the "brick" keyword; the documented bounds fault (more than 1000
// values in a brick) and arithmetic fault (a negative phase, maximum or
// threshold) are its answers.  2: a colour-table set whose SYSTEMTRC is the
// input (its second half the UCR-BG file when the byte's bit 2 is set),
// read by a fresh reader, which reports bad files in its status.  Any other
// error, a crash, a hang or growth is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh headers SECONDS); runs in the thread world.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ColorTableSupport.h"
#include "CustomBrick.h"
#include "FuzzWorld.h"
#include "IO.h"
#include "RastelleUtils.h"
#include "Rope.h"

namespace {

std::string tables;

ROPE RopeOf(const uint8_t *data, INT n) {
  INT i = 0;
  return Rope::FromProc(n, [&] { return static_cast<char>(data[i++]); });
}

void WriteBytes(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data),
                                                                  std::streamsize(size));
}

void Headers(const uint8_t *data, INT n) {
  IO::STREAM s = IO::RIS(RopeOf(data, n));
  const INT after = RastelleUtils::SkipJobTicket(s);
  if (after < 0 || after > n || IO::GetIndex(s) != after) FuzzWorldFinding("a job ticket passed outside the document");
  RastelleUtils::SkipPJL(s);
  const INT at = IO::GetIndex(s);
  if (at < after || at > n) FuzzWorldFinding("a PJL header passed outside the document");
}

void Tables(uint8_t p, const uint8_t *data, size_t size) {
  const std::string set = tables + "s/";
  const size_t half = (p & 4) ? size / 2 : size;
  WriteBytes(set + "SYSTEMTRC", data, half);
  if (p & 4) WriteBytes(set + "UCR-BG", data + half, size - half);
  else unlink((set + "UCR-BG").c_str());
  ColorTableSupport::Reader r = ColorTableSupport::NewReader();
  r->directory = Rope::FromCString(tables.c_str());
  r->tableName = Rope::FromCString("s");
  ColorTableSupport::ReadColorTables(r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::abort();
  tables = std::string(cwd) + "/tables-root/";
  mkdir(tables.c_str(), 0700);
  mkdir((tables + "s").c_str(), 0700);
  std::ofstream(tables + "s/INFO") << "fuzz set\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t p = data[0];
  const int kind = p % 3;
  const INT n = static_cast<INT>(size - 1);
  FuzzWorld::Run(
      [&] {
        if (kind == 0) {
          Headers(data + 1, n);
        } else if (kind == 1) {
          if (p & 4) CustomBrick::HalftonePropertiesFromRopeKeyword(RopeOf(data + 1, n), 0xFFFF, nullptr);
          else CustomBrick::HalftonePropertiesFromRope(RopeOf(data + 1, n), 0xFFFF);
        } else {
          Tables(p, data + 1, size - 1);
        }
      },
      [&](const ZM::Raised &r) {
        if (kind == 1 && (r.Is(RuntimeError::BoundsFault) || r.Is(RuntimeError::ArithmeticFault)))
          return FuzzWorld::kUnwind;
        return FuzzWorld::kFinding;
      });
  return 0;
}
