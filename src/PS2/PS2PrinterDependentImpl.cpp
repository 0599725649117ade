// The printer's procedures in statusdict (two halftone spot functions, two
// internal corrections of one printer model, one of them a cubic tone
// reproduction curve) and the shell commands that set and list the curve's
// four process-wide parameters.

#include <atomic>
#include <cstring>

#include "Commander.h"
#include "CommanderArgument.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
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

ToneCurve::CubicRep trc;

const char *const kSetDoc = "Set up a cubic TRC for PostScript (for experimentation only!)\nargs: y0 d0 y1 d1";
const char *const kShowDoc = "Debug of PS2ScreenCubicTRC";

REAL CubicTRC(REAL x) { return ToneCurve::Evaluate(trc, x); }

constexpr auto Text = &LangBasics::TextFromChars;

void Zenth300SpotOp(PS2Root root) {
  REAL y = PI::PopReal(root), x = PI::PopReal(root);
  PI::PushReal(root, ImagerBrickUtils::Zenth300Spot(x, y));
}
void ZenthHCSpotOp(PS2Root root) {
  REAL y = PI::PopReal(root), x = PI::PopReal(root);
  PI::PushReal(root, ImagerBrickUtils::ZenthHCSpot(x, y));
}
void CorrectionA(PS2Root root) {
  REAL v = PI::PopReal(root);
  PI::PushReal(root, v < 0.0f ? 1.0f : CubicTRC(v));
}
void CorrectionB(PS2Root root) {
  REAL v = PI::PopReal(root);
  PI::PushReal(root, v < 0.0f ? 2.0f : v);
}

void PostInit(PS2Root root, REF) {
  if (IsNil(root->systemDict)) return;
  PS2Object sd = PI::DictGetTextNoError(root->systemDict, Text("statusdict"));
  if (IsNil(sd) || TypeOf(sd) != dictType) return;
  auto put = [&](const char *name, PS2Object op) { PI::DictPutText(root, sd, Text(name), op); };
  put("zenth300spot", PI::MakeOperator(Text("zenth300spot"), ZM::ProcOf<&Zenth300SpotOp>()));
  put("zenthHCspot", PI::MakeOperator(Text("zenthHCspot"), ZM::ProcOf<&ZenthHCSpotOp>()));
  put("quillmarkTarninternalcorrectionA",
      PI::MakeOperator(Text("quillmarkTarninternalcorrectionA"), ZM::ProcOf<&CorrectionA>()));
  put("quillmarkTarninternalcorrectionB",
      PI::MakeOperator(Text("quillmarkTarninternalcorrectionB"), ZM::ProcOf<&CorrectionB>()));
}

void WriteParam(IO::STREAM out) { ToneCurve::Write(out, "PS2ScreenCubicTRC", trc); }

Commander::CommandResult SetCubicTRC(Commander::CommanderHandle cmd) {
  REAL v[4];
  for (REAL &x : v) x = CommanderArgument::Next<REAL>(cmd, kSetDoc, [](ROPE a) { return Convert::RealFromRope(a); });
  ToneCurve::SetAndReport(cmd->out, "PS2ScreenCubicTRC", trc, v);
  return {};
}

Commander::CommandResult ShowCubicTRC(Commander::CommanderHandle cmd) {
  CARD n = CommanderArgument::Next<CARD>(cmd, kShowDoc, [](ROPE a) { return Convert::CardFromRope(a, 10); });
  // The curve's points at i / n need n of at least 1.
  if (n == 0) CommanderOps::Fail(Rope::FromCString(kShowDoc));
  WriteParam(cmd->out);
  for (CARD i = 0; i <= n; i++) {
    REAL t = static_cast<REAL>(i) / static_cast<REAL>(n);
    IO::PutF(cmd->out, Rope::FromCString("%g => %g\n"), IO::real(t), IO::real(CubicTRC(t)));
  }
  return {};
}

void Start() {
  Commander::Register(Rope::FromCString("PS2ScreenCubicTRC"), ZM::ProcOf<&SetCubicTRC>(), Rope::FromCString(kSetDoc),
                      nullptr, true);
  Commander::Register(Rope::FromCString("PS2ScreenShowCubicTRC"), ZM::ProcOf<&ShowCubicTRC>(),
                      Rope::FromCString(kShowDoc), nullptr, true);
  PS2Plus::PostInitRegister(ZM::ProcOf<&PostInit>(), nullptr);
}
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2PrinterDependent

extern "C" void ZM_install_PS2PrinterDependentImpl() { ZM::DeclareProgram("PS2PrinterDependentImpl", {}); }
extern "C" void ZM_run_PS2PrinterDependentImpl() { PS2PrinterDependent::start.Ensure(); }
