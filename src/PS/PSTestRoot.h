// A bare level 1 interpreter instance for the tests: the three stacks, the
// VM record, the scratch text, the name cache, systemdict and userdict on
// the dictionary stack, without the operators and start-up file that
// instance creation adds.
#pragma once

#include <string>

#include "IO.h"
#include "PSTestSupport.h"
#include "PSTypes.h"
#include "Rope.h"

namespace PSTest {

struct RootSizes {
  CARD opStack = 5000;
  CARD dictStack = 50;
  CARD execStack = 250;
  CARD userDict = 200;
};
// vm NIL: allocations are not accounted.
PSTypes::Root BareRoot(RootSizes sizes = {}, PSVM::VMrep vm = nullptr);

// A new instance made by PS::Create with the tests' small start-up file
// (tests/ps1/Init.ps): errordict procedures that record the error in $error
// and stop.  Its output goes to out when given.
PSTypes::Root NewInstance(IO::StreamRep *out = nullptr, REAL version = 47.0f, INT execLimit = 250);
// A bare instance with the operators of every module and errordict
// procedures that stop (no start-up file).
PSTypes::Root LanguageRoot(RootSizes sizes = {});
// Runs the object under stopped; answers whether it stopped.
bool RunStopped(PSTypes::Root root, PSTypes::PSObject obj);
// The tests' start-up directory as a property value (a REF TEXT).
REF InitDirectory();
// Runs the program text on the instance under stopped; answers the operand
// stack printed with PutObj, objects separated by one space, or
// "error: NAME" when an error stopped it.
std::string Run(PSTypes::Root root, const std::string &program);

// -1 when the body completed, else the PostScript error code it raised.
template <class F>
INT ErrorOf(F &&body) {
  return PSCommonTest::ErrorCodeOf(PSTypes::Error, body);
}

using PSCommonTest::S;

// The characters of a string object's window.
std::string Chars(const PSTypes::PSObject &string);

}  // namespace PSTest
