// The modified Huffman run-length codes of CCITT T.4 (interface CCITTFaxTables),
// shared by the fax encoder and the G4 decoder.
//
// Code entry: bits 3..0 the code length (1..13), bits 15..4 the code word,
// right-aligned; 0 = no code.  A code table holds 64 entries: terminating codes
// (entry j codes a run of j) or make-up codes (entry j codes a run of 64*j;
// entries 1..27 the colour's own, 28..40 the extended codes up to 2560).
//
// Run entry: bits 3..0 the length of the recognised code (0 = no code starts
// here), bits 15..4 the run.  An entry >= 1024 is a make-up code.  For a 13-bit
// window w (first code bit most significant): w >= 512 looks up table A at
// w >> 4, w < 512 looks up table B at w.
#pragma once

#include <cstdint>

namespace CCITTFaxTables {

using CodeTable = uint16_t[64];
using RunTable = uint16_t[512];

// color 0 white, 1 black; kind 0 terminating, 1 make-up.  Other arguments
// raise the unnamed error.  The tables are shared and read only.
const uint16_t *GetCodeTab(uint32_t color, uint32_t kind);
// color 0 white, 1 black; selector 0 table A, 1 table B.
const uint16_t *GetRunTab(uint32_t color, uint32_t selector);

// Two short runs at once, as horizontal mode codes them: for an 11-bit window
// w (first bit most significant), the entry at w of colour c's table is 0, or
// the terminating code of a run r1 in colour c followed by that of a run r2
// in the other colour, both 1..63 and both inside the window: bits 15..10 r1,
// bits 9..4 r2, bits 3..0 the two codes' length.
constexpr uint32_t kRunPairBits = 11;
const uint16_t *GetRunPairTab(uint32_t color);

// The run entry of the 13-bit window w in the colour's run tables.
inline uint16_t LookupRun(const uint16_t *tabA, const uint16_t *tabB, uint32_t w) {
  return w >= 512 ? tabA[w >> 4] : tabB[w];
}

}  // namespace CCITTFaxTables

// Module start: builds the tables.
extern "C" void ZM_install_CCITTFaxTablesImpl();
extern "C" void ZM_run_CCITTFaxTablesImpl();
