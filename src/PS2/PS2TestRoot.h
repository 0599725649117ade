// A bare interpreter instance for the tests: stacks, VM record, allocation
// modes and a graphics handle of the null class, without the dictionaries,
// files and start-up that instance creation adds.
#pragma once

#include <string>

#include "PS2Types.h"
#include "PSTestSupport.h"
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

using PSCommonTest::S;

// The characters of a string object's window.
std::string Chars(const PS2Types::PS2Object &string);

// An instance as PS2::Create makes it (start-up files and all) with the
// sizes the tests use, its standard output caught (With, Output).  Start
// creates it, so that a test can set switches before.
struct Instance : PSCommonTest::CapturedOutput {
  PS2Types::PS2Root root = nullptr;
  void Start();
  // Runs text in the instance as it stands (no job around it), made in
  // global VM so that a restore the text runs finds nothing newer of its
  // own: what it printed, then "E" and the error's name when it stopped.
  std::string Ps(const std::string &text);
};

// -1 when the body completed, else the PostScript error code it raised.
template <class F>
INT ErrorOf(F &&body) {
  return PSCommonTest::ErrorCodeOf(PS2Types::Error, body);
}

}  // namespace PS2Test
