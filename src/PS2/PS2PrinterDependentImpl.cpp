// The printer's procedures in statusdict (two halftone spot functions, two
// internal corrections of one printer model, one of them a cubic tone
// reproduction curve) and the shell commands that set and list the curve's
// four process-wide parameters.

#include <atomic>
#include <cstring>

#include "ImagerBrickUtils.h"
#include "LangBasics.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "RefText.h"
#include "ToneCurve.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2PrinterDependent {

using namespace PS2Prelude;

namespace {

// kShell is a constant that refers to trc, so trc needs static storage and must be declared before
// it. CorrectionA passes the same object on at each call, so one curve serves all instances of the
// process.
ToneCurve::CubicRep trc;
constexpr ToneCurve::Shell kShell{"PS2ScreenCubicTRC", "PS2ScreenShowCubicTRC", "Debug of PS2ScreenCubicTRC", 10, false,
                                  trc};

constexpr auto Text = &LangBasics::TextFromChars;

void Zenth300SpotOp(PS2Root root) {
  // y is the top operand and is popped first; the program pushes x and then y.
  REAL y = PI::PopReal(root), x = PI::PopReal(root);
  PI::PushReal(root, ImagerBrickUtils::Zenth300Spot(x, y));
}
void ZenthHCSpotOp(PS2Root root) {
  REAL y = PI::PopReal(root), x = PI::PopReal(root);
  PI::PushReal(root, ImagerBrickUtils::ZenthHCSpot(x, y));
}
void CorrectionA(PS2Root root) { PI::PushReal(root, ToneCurve::CorrectionA(trc, PI::PopReal(root))); }
// Unlike CorrectionA, this correction takes nothing but its operand, so trc has no part in it.
void CorrectionB(PS2Root root) { PI::PushReal(root, ToneCurve::CorrectionB(PI::PopReal(root))); }

void PostInit(PS2Root root, REF) {
  // An instance without a systemdict or a statusdict gets none of the four operators, and no error
  // is raised.
  if (IsNil(root->systemDict)) return;
  PS2Object sd = PI::DictGetTextNoError(root->systemDict, Text("statusdict"));
  if (IsNil(sd) || TypeOf(sd) != dictType) return;
  // Each name is given twice, as the key in statusdict and as the operator's own name, and the two
  // must agree.
  auto put = [&](const char *name, PS2Object op) { PI::DictPutText(root, sd, Text(name), op); };
  put("zenth300spot", PI::MakeOperator(Text("zenth300spot"), ZM::ProcOf<&Zenth300SpotOp>()));
  put("zenthHCspot", PI::MakeOperator(Text("zenthHCspot"), ZM::ProcOf<&ZenthHCSpotOp>()));
  put("quillmarkTarninternalcorrectionA",
      PI::MakeOperator(Text("quillmarkTarninternalcorrectionA"), ZM::ProcOf<&CorrectionA>()));
  put("quillmarkTarninternalcorrectionB",
      PI::MakeOperator(Text("quillmarkTarninternalcorrectionB"), ZM::ProcOf<&CorrectionB>()));
}

void Start() {
  ToneCurve::RegisterShell<kShell>();
  // PostInitRegister appends without looking for duplicates, so a second run of Start would make
  // every new instance visit PostInit twice.
  PS2Plus::PostInitRegister(ZM::ProcOf<&PostInit>(), nullptr);
}
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2PrinterDependent

extern "C" void ZM_install_PS2PrinterDependentImpl() { ZM::DeclareProgram("PS2PrinterDependentImpl", {}); }
extern "C" void ZM_run_PS2PrinterDependentImpl() { PS2PrinterDependent::start.Ensure(); }
