// The decoding automaton of the G4 decoder: per state, the next code of the
// bit stream selects an action, a value and the next state.  The codes are
// held in one-bit trees flattened into multi-bit lookup tables; the trees are
// built once, on first need, and shared by every decoder.
#pragma once

#include <cstdint>

#include "CCITTFaxIO.h"
#include "MorvaTypes.h"

namespace G4DecodingTrees {

enum State : INT {
  kWhite = 0, kBlack = 1, kHWhite = 2, kHBlack = 3, kHHWhite = 4, kHHBlack = 5, kUnc = 6,
  kUncB1 = 7,   // .. 11: the rest (1..5 pixels) of an uncompressed code for whites and a black
  kUncW1 = 12,  // .. 16: the rest (1..5 pixels) of an uncompressed code for whites
  kEoi = 17, kNone = 18,
  kStateCount = 19
};

enum Action : INT { kNull = 0, kUtest = 1, kEmit = 2, kScan = 3, kPass = 4, kOne = 5, kZeros = 6 };

const char *StateName(INT state);
const char *ActionName(INT action);

struct Node {
  CARD hits;
  INT kind;  // 1 leaf, 0 table
};

struct Leaf : Node {
  INT nextState;
  INT action;
  INT value;
};

struct Entry {
  INT unconsumed;  // bits of the peeked ones the entry leaves for the next code
  Node *node;      // NIL: no code begins with these bits
};

struct Table : Node {
  INT width;  // bits to peek
  INT count;  // 1 << width
  Entry *entries;
};

struct Roots {
  Node *root[kStateCount];
};

// The shared roots, built on first call.
Roots *GetRoots();

// Prints the trees with their hit counts since the last dump (which it then
// clears), after the decoder's call statistics; reset clears those too.
void DumpRoots(CCITTFax::ByteSink *out, BOOL reset);

// Statistics the decoder keeps and the dump prints.
struct Counters {
  CARD makePureCalls, advanceCalls, resetCalls, orBltCalls, moveLineCalls;
};
extern Counters gCounters;

}  // namespace G4DecodingTrees
