// Test support for the filters: the test instance gets FilterDict (instance
// creation makes it in the full system) before its post-initialisation,
// which fills it.
#pragma once

#include "PS2Interpreter.h"
#include "PS2Types.h"

namespace PS2Test {

// Puts a read-only FilterDict of 20 entries into systemdict unless it has one.
inline void MakeFilterDict(PS2Types::PS2Root root) {
  namespace PI = PS2Interpreter;
  Rope::REFTEXT name = Rope::ToRefText(Rope::FromCString("FilterDict"));
  if (!PS2Types::IsNil(PI::DictGetTextNoError(root->systemDict, name))) return;
  PI::DictPutText(root, root->systemDict, name, PI::DictSetAccess(root, PI::DictCreate(root, 20), PS2Types::readOnly));
}

}  // namespace PS2Test
