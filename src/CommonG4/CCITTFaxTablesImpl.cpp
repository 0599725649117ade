// The T.4 code tables, built once on first use.

#include "CCITTFaxTables.h"

#include <cstring>

#include "RuntimeError.h"
#include "ZMMonitor.h"
#include "ZMDeclare.h"

namespace CCITTFaxTables {
namespace {

// Code words as bit strings, by run.
const char *const kWhiteTerm[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};

// Run 0 has a code of its own because runs are coded in white and black turn by turn: a line that
// starts black opens with a white run of 0, and a make-up code still needs a terminating code when
// nothing is left over.
const char *const kBlackTerm[64] = {
    "0000110111",   "010",          "11",           "10",           "011",
    "0011",         "0010",         "00011",        "000101",       "000100",
    "0000100",      "0000101",      "0000111",      "00000100",     "00000111",
    "000011000",    "0000010111",   "0000011000",   "0000001000",   "00001100111",
    "00001101000",  "00001101100",  "00000110111",  "00000101000",  "00000010111",
    "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
    "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",
    "000001101100", "000001101101", "000011011010", "000011011011", "000001010100",
    "000001010101", "000001010110", "000001010111", "000001100100", "000001100101",
    "000001010010", "000001010011", "000000100100", "000000110111", "000000111000",
    "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};

// Make-up codes for 64 .. 1728 (entries 1..27).
const char *const kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};

const char *const kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};

// Extended make-up codes for 1792 .. 2560 (entries 28..40), both colours.
const char *const kExtendedMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

// [color][kind]
uint16_t gCode[2][2][64];
// [color][selector]
uint16_t gRun[2][2][512];
// [color]
uint16_t gRunPair[2][1u << kRunPairBits];
// Held while the tables are filled. Readers do not take it: they rely on gBuilt, and nothing here
// writes the tables once that is set.
ZM::MonitorLock gLock;
bool gBuilt = false;

// Packs a bit string into a code entry: "0111" gives code word 7 and length 4, so 0x74. The
// longest codes have 13 bits but start with zeros, so the word still fits the 12 bits above the
// length.
uint16_t Entry(const char *bits) {
  uint32_t code = 0, n = 0;
  for (; bits[n] != 0; n++) code = (code << 1) | static_cast<uint32_t>(bits[n] - '0');
  return static_cast<uint16_t>((code << 4) | n);
}

// Spreads each code over all 13-bit windows that begin with it, so that one lookup finds the run
// whatever bits follow. It reads gCode, which must be filled for this colour first.
void BuildRunTables(uint32_t color) {
  uint16_t *tabA = gRun[color][0];
  uint16_t *tabB = gRun[color][1];
  std::memset(tabA, 0, sizeof(gRun[color][0]));
  std::memset(tabB, 0, sizeof(gRun[color][1]));
  for (uint32_t kind = 0; kind < 2; kind++) {
    for (uint32_t j = 0; j < 64; j++) {
      uint32_t e = gCode[color][kind][j];
      uint32_t len = e & 0xF;
      uint32_t run = kind == 0 ? j : 64 * j;
      // Make-up entries 0 and 41..63 hold no code.
      if (len == 0) continue;
      uint32_t w = (e >> 4) << (13 - len);
      uint32_t k = 1u << (13 - len);
      // Window 0 has to stay without a run, since entry 0 means that no code starts there.
      if (w == 0) continue;
      uint16_t r = static_cast<uint16_t>((run << 4) | len);
      // Table A drops the low four window bits, which works because codes in this range have at
      // most 9 bits and so cover at least 16 windows. White run 2, "0111", gives w = 3584 and k =
      // 512, hence entries 224..255.
      if (w >= 512) {
        for (uint32_t i = 0; i < k / 16; i++) tabA[w / 16 + i] = r;
      } else {
        // Black run 0, "0000110111", gives w = 55 << 3 = 440 and k = 8, hence entries 440..447.
        for (uint32_t i = 0; i < k; i++) tabB[w + i] = r;
      }
    }
  }
}

// A terminating code of a run of 1..63 at the top of the kRunPairBits-bit
// window w in colour color, whose code is inside the window: its run entry,
// else 0.
uint32_t ShortRun(uint32_t color, uint32_t w, uint32_t bits) {
  // The window is widened to 13 bits with zeros on the right. Those zeros could complete a longer
  // code that is not really there, so the length is checked against bits below.
  const uint32_t e = LookupRun(gRun[color][0], gRun[color][1], (w << (13 - kRunPairBits)) & 0x1FFF);
  const uint32_t len = e & 0xF, run = e >> 4;
  return len != 0 && len <= bits && run >= 1 && run < 64 ? e : 0;
}

// Needs the run tables of both colours. For white 2 then black 3, "0111" "10", the windows
// 960..991 all get (2 << 10) | (3 << 4) | 6 = 2102.
void BuildRunPairTable(uint32_t color) {
  constexpr uint32_t kMask = (1u << kRunPairBits) - 1;
  for (uint32_t w = 0; w <= kMask; w++) {
    uint16_t entry = 0;
    if (const uint32_t first = ShortRun(color, w, kRunPairBits)) {
      const uint32_t len1 = first & 0xF;
      // Shifting out the first code brings the second to the top; only kRunPairBits - len1 of the
      // bits there are real.
      if (const uint32_t second = ShortRun(1 - color, (w << len1) & kMask, kRunPairBits - len1))
        entry = static_cast<uint16_t>(((first >> 4) << 10) | ((second >> 4) << 4) | (len1 + (second & 0xF)));
    }
    // A real pair has a length above 0, so 0 can stand for no pair.
    gRunPair[color][w] = entry;
  }
}

void Build() {
  ZM::MonitorGuard g(gLock);
  // Threads that waited for the lock while another built the tables leave here.
  if (gBuilt) return;
  std::memset(gCode, 0, sizeof gCode);
  for (uint32_t j = 0; j < 64; j++) {
    gCode[0][0][j] = Entry(kWhiteTerm[j]);
    gCode[1][0][j] = Entry(kBlackTerm[j]);
  }
  // Shifted by one, since make-up entry 0 has no code; 28 below is 1792 / 64.
  for (uint32_t j = 0; j < 27; j++) {
    gCode[0][1][j + 1] = Entry(kWhiteMakeup[j]);
    gCode[1][1][j + 1] = Entry(kBlackMakeup[j]);
  }
  for (uint32_t j = 0; j < 13; j++) {
    gCode[0][1][j + 28] = Entry(kExtendedMakeup[j]);
    gCode[1][1][j + 28] = Entry(kExtendedMakeup[j]);
  }
  // The order matters: run tables are made from gCode, and each pair table reads the run tables of
  // both colours.
  BuildRunTables(0);
  BuildRunTables(1);
  BuildRunPairTable(0);
  BuildRunPairTable(1);
  // Set last, with release order, so that a thread which sees true in EnsureBuilt also sees the
  // finished tables.
  __atomic_store_n(&gBuilt, true, __ATOMIC_RELEASE);
}

inline void EnsureBuilt() {
  if (!__atomic_load_n(&gBuilt, __ATOMIC_ACQUIRE)) Build();
}

}  // namespace

// The arguments are checked before they index the table. The getters build on demand, so they also
// work before the module has started.
const uint16_t *GetCodeTab(uint32_t color, uint32_t kind) {
  if (color > 1 || kind > 1) ZM_RaiseUnnamedError();
  EnsureBuilt();
  return gCode[color][kind];
}

const uint16_t *GetRunTab(uint32_t color, uint32_t selector) {
  if (color > 1 || selector > 1) ZM_RaiseUnnamedError();
  EnsureBuilt();
  return gRun[color][selector];
}

const uint16_t *GetRunPairTab(uint32_t color) {
  if (color > 1) ZM_RaiseUnnamedError();
  EnsureBuilt();
  return gRunPair[color];
}

}  // namespace CCITTFaxTables

void ZM_install_CCITTFaxTablesImpl() {
  ZM::DeclareProgram("CCITTFaxTablesImpl", {"CCITTFaxTables"});
  ZM::DeclareProgram("G4DecodingTreesImpl", {"G4DecodingTrees"});
}
// Called only for its side effect of building the tables at module start.
void ZM_run_CCITTFaxTablesImpl() { CCITTFaxTables::GetCodeTab(0, 0); }
