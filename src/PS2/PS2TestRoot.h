// A bare interpreter instance for the tests: stacks, VM record, allocation
// modes and a graphics handle of the null class, without the dictionaries,
// files and start-up that instance creation adds.
#pragma once

#include <string>

#include "PS2Types.h"
#include "Rope.h"

namespace PS2Test {

struct RootSizes {
  CARD opStack = 100;
  CARD dictStack = 20;
  CARD execStack = 250;
};
// vm NIL: allocations are not accounted.
PS2Types::PS2Root BareRoot(RootSizes sizes = {}, PS2VM::VMrep vm = nullptr);

inline std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

}  // namespace PS2Test
