// Seeded subtractive random numbers (lags 55 and 24) with a uniform choice of
// integers in a range.  Each stream's state is its own monitor, so streams
// may be shared between processes; NIL names the default stream.
#pragma once

#include "Morva.h"

namespace Random {

struct State;
struct RandomStreamRep {
  INT seed;      // the seed actually used, after adjustment
  State *state;
};
using RandomStream = RandomStreamRep *;

// Raised by ChooseInt for an empty interval or one larger than the modulus.
inline ZM::Error RangeError{"Random.RangeError"};

// range <= 0 means the full range [0, 2^31); seed < 0 takes the kernel
// clock, seed 0 a fixed default.
RandomStream Create(INT range = 0, INT seed = 0);
// The next number, in [0, modulus).
INT NextInt(RandomStream stream = nullptr);
// A uniform integer in [min, max].
INT ChooseInt(RandomStream stream, INT min, INT max);

}  // namespace Random

extern "C" void ZM_install_RandomImpl();
extern "C" void ZM_run_RandomImpl();
