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

// A bare instance with the language core's operators: systemdict, globaldict
// and userdict on the dictionary stack, the inline codes set, true, false and
// null, $error, and a test errordict whose handlers keep the command in
// $error and stop; stdin is an empty file.
PS2Types::PS2Root LanguageRoot(RootSizes sizes = {1000, 40, 250});
// Runs obj inside stopped: true when an error stopped it.
bool RunStopped(PS2Types::PS2Root root, PS2Types::PS2Object obj);
// The name of the last error ($error's errorname).
std::string LastErrorName(PS2Types::PS2Root root);

inline std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

}  // namespace PS2Test
