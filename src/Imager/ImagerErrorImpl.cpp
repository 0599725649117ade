// The Imager's error codes and their atoms.

#include "ImagerError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerError {
namespace {

// Ties each numeric error code to its name and its atom, and provides the shorthand that raises
// Error. One constant table is the source of both: names are searched in it directly, while atoms
// are made from it once, at the lazy start, into an array indexed by code. Looking up an atom
// therefore ensures the start first, and looking up a name does not need it.
struct CodeName {
  CARD code;
  const char *name;
};

// A new code needs its enumerator in ErrorCode, a row here with the same number and spelling, and
// a new count in the assertion below.
constexpr CodeName kCodes[] = {
    {0, "ok"}, {1, "bounds"}, {2, "overflow"}, {3, "zeroDivide"}, {4, "nilFault"},
    {5, "insufficientMemory"}, {6, "ioError"}, {7, "timeout"}, {8, "eof"},
    {9, "numericalInstability"}, {10, "bug"},
    {20, "fileNotFound"}, {21, "colorModelOperatorNotFound"}, {22, "colorOperatorNotFound"},
    {23, "colorNotFound"}, {24, "decompressorNotFound"}, {25, "fontNotFound"},
    {26, "operatorNotFound"}, {27, "resourceNotFound"}, {28, "accessError"},
    {40, "syntax"}, {41, "undefinedOperation"}, {42, "invalidCompressedSequence"},
    {43, "malformedFont"}, {44, "invalidEncoding"}, {45, "invalidHeader"},
    {46, "invalidIdentifier"}, {47, "invalidInstructionProperty"}, {48, "invalidName"},
    {49, "invalidString"}, {50, "invalidToner"}, {51, "invalidVersion"},
    {60, "nullValue"}, {61, "illegalAlternateMetrics"}, {62, "illegalColor"},
    {63, "unknownSpecialColor"}, {64, "unknownSignalType"}, {65, "wrongShape"},
    {66, "wrongSize"}, {67, "notCardinal"}, {68, "notInteger"}, {69, "notNumber"},
    {70, "wrongType"}, {71, "noFont"}, {72, "illegalArguments"},
    {73, "illegalTransformation"}, {74, "illegalPixelMask"}, {75, "illegalPropertyVector"},
    {76, "illegalRunVector"}, {77, "undefinedProperty"},
    {80, "stackOverflow"}, {81, "stackUnderflow"}, {82, "saveRestoreMismatch"},
    {83, "markMismatch"}, {84, "unmarkFailed"}, {85, "invalidOperationSequence"},
    {100, "obsoleteConstruct"}, {101, "unsupportedColorOperator"}, {102, "notImplemented"},
    {103, "unimplemented"},
    {120, "squareEndOnStrokeOfZeroLength"}, {121, "unableToProperlyAdjustMaskPositions"},
    {122, "noSubstituteColor"}, {123, "fontSubstitution"}, {124, "appearance"},
    {140, "error"}, {160, "copySensitive"},
};
static_assert(sizeof(kCodes) / sizeof(kCodes[0]) == 67, "sixty-seven codes");

// Must be the largest code in kCodes: it sizes atoms, and Start stores by code without a check.
constexpr CARD kLastCode = 160;

// The atom of every code, indexed by the code (collector-visible static data).
Atom::ATOM atoms[kLastCode + 1];

// Fills only the slots that have a code. The gaps, such as 11 to 19, keep the NIL of static
// storage.
void Start() {
  for (const CodeName &c : kCodes) atoms[c.code] = Atom::MakeAtom(Rope::FromCString(c.name));
}
ZM::LazyStart lazyStart{&Start};

}  // namespace

const char *NameOfErrorCode(CARD code) {
  for (const CodeName &c : kCodes)
    if (c.code == code) return c.name;
  // Numbers in the gaps end here too; 30, for example, has no row.
  return nullptr;
}

Atom::ATOM AtomFromErrorCode(CARD code) {
  // Tested before indexing, as the array ends at 160.
  if (code > kLastCode) return nullptr;
  lazyStart.Ensure();
  return atoms[code];
}

// Never returns; the C string becomes a rope before the error is raised.
void RaiseError(ErrorCode code, const char *explanation, Atom::PropList props) {
  ZM::Raise(Error, ErrorDesc{code, Rope::FromCString(explanation), props});
}

}  // namespace ImagerError

void ZM_install_ImagerErrorImpl() { ZM::DeclareProgram("ImagerErrorImpl", {"ImagerError"}); }
// Starts the module eagerly; a lookup that came earlier has already done so through the same
// lazyStart.
void ZM_run_ImagerErrorImpl() { ImagerError::lazyStart.Ensure(); }
