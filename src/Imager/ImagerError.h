// The Imager's one error and one signal, both carrying an ErrorDesc with a
// numbered code.  `Error` ends the operation; `Warning` may be resumed, and
// the raiser then goes on.  Each code has an atom of the same name.
//
//     ZM::Raise(Imager::Error, {ImagerError::ErrorCode::bounds, Rope::FromCString("..."), nullptr});
//     ZM::RaiseSignal(Imager::Warning, desc);   // returns when a handler resumes
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"

namespace ImagerError {

enum class ErrorCode : CARD {
  ok = 0, bounds = 1, overflow = 2, zeroDivide = 3, nilFault = 4, insufficientMemory = 5,
  ioError = 6, timeout = 7, eof = 8, numericalInstability = 9, bug = 10,
  fileNotFound = 20, colorModelOperatorNotFound = 21, colorOperatorNotFound = 22,
  colorNotFound = 23, decompressorNotFound = 24, fontNotFound = 25, operatorNotFound = 26,
  resourceNotFound = 27, accessError = 28,
  syntax = 40, undefinedOperation = 41, invalidCompressedSequence = 42, malformedFont = 43,
  invalidEncoding = 44, invalidHeader = 45, invalidIdentifier = 46,
  invalidInstructionProperty = 47, invalidName = 48, invalidString = 49, invalidToner = 50,
  invalidVersion = 51,
  nullValue = 60, illegalAlternateMetrics = 61, illegalColor = 62, unknownSpecialColor = 63,
  unknownSignalType = 64, wrongShape = 65, wrongSize = 66, notCardinal = 67, notInteger = 68,
  notNumber = 69, wrongType = 70, noFont = 71, illegalArguments = 72,
  illegalTransformation = 73, illegalPixelMask = 74, illegalPropertyVector = 75,
  illegalRunVector = 76, undefinedProperty = 77,
  stackOverflow = 80, stackUnderflow = 81, saveRestoreMismatch = 82, markMismatch = 83,
  unmarkFailed = 84, invalidOperationSequence = 85,
  obsoleteConstruct = 100, unsupportedColorOperator = 101, notImplemented = 102,
  unimplemented = 103,
  squareEndOnStrokeOfZeroLength = 120, unableToProperlyAdjustMaskPositions = 121,
  noSubstituteColor = 122, fontSubstitution = 123, appearance = 124,
  error = 140, copySensitive = 160,
};

// The argument of Error and Warning.  props: further facts as an
// association list of [key, value] pairs (NIL when none).
struct ErrorDesc {
  ErrorCode code;
  ROPE explanation;
  Atom::PropList props;
};

inline ZM::ErrorOf<ErrorDesc> Error{"Imager.Error"};
inline ZM::SignalOf<ErrorDesc> Warning{"Imager.Warning"};

// The atom of a code; NIL for a number that is not a code.
Atom::ATOM AtomFromErrorCode(CARD code);
// The name of a code (nullptr for a number that is not a code); usable
// before the module has started.
const char *NameOfErrorCode(CARD code);

// Raises Error with a code and a C-string explanation (a shorthand of raisers).
[[noreturn]] void RaiseError(ErrorCode code, const char *explanation,
                             Atom::PropList props = nullptr);

}  // namespace ImagerError

namespace Imager {
using ImagerError::Error;
using ImagerError::Warning;
}  // namespace Imager

void ZM_install_ImagerErrorImpl();
void ZM_run_ImagerErrorImpl();
