// IPInterpreter's dispatch: one entry per operator index.  Entries 1 .. 48
// are the base operators, 49 and 50 IGET and ISET, 51 .. 115 the imager
// operators (those not built yet report "unimplemented"); the
// structural tokens and index 0 are errors.
#include "IPBase.h"
#include "IPImage.h"
#include "IPInterpreter.h"
#include "ZMDeclare.h"

namespace IPInterpreter {
namespace {

using ImagerError::ErrorCode;

void ApplyBUG(State) { MasterErrorC(ErrorCode::undefinedOperation, "Invalid primitive operator"); }
void ApplyUnimplemented(State) { MasterErrorC(ErrorCode::unimplemented, "unimplemented"); }
void ApplyEncodingError(State) {
  MasterErrorC(ErrorCode::invalidEncoding, "Invalid encoding - misplaced body or block delimiter");
}

constexpr std::array<ApplyProc, IPMaster::kOpCount> MakeTable() {
  std::array<ApplyProc, IPMaster::kOpCount> entries{};
  constexpr ApplyProc base[] = {
#define IP_BASE_ENTRY(name) &IPBase::Apply##name,
      IP_BASE_OPERATORS(IP_BASE_ENTRY)
#undef IP_BASE_ENTRY
  };
  static_assert(sizeof base / sizeof base[0] == IPBase::kBaseOperators);
  entries[0] = &ApplyBUG;
  for (INT i = 1; i <= IPBase::kBaseOperators; ++i) entries[i] = base[i - 1];
  for (INT i = IPBase::kBaseOperators + 1; i <= 115; ++i) entries[i] = &ApplyUnimplemented;
  entries[49] = &IPImage::ApplyIGET;
  entries[50] = &IPImage::ApplyISET;
#define IP_IMAGER_ENTRY(n, name) entries[n] = &IPImage::Apply##name;
  IP_IMAGER_OPERATORS(IP_IMAGER_ENTRY)
#undef IP_IMAGER_ENTRY
  for (INT i = 116; i < IPMaster::kOpCount; ++i) entries[i] = &ApplyEncodingError;
  return entries;
}

}  // namespace

// Constant-initialised: ready before any module runs.
constinit const std::array<ApplyProc, IPMaster::kOpCount> applyEntries = MakeTable();

}  // namespace IPInterpreter

extern "C" void ZM_install_IPApplyImpl() { ZM::DeclareProgram("IPApplyImpl", {"IPInterpreter"}); }
extern "C" void ZM_run_IPApplyImpl() {}
