// The printer's procedures in the statusdict of every level 1 instance (two
// halftone spot functions of the Imager's own screens, two tone corrections,
// one of them a cubic tone reproduction curve) and the shell commands that
// set the curve's four process-wide parameters and print it.

#include "Commander.h"
#include "CommanderArgument.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
#include "ImagerBrickUtils.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "PSPrinterDependent.h"
#include "ToneCurve.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSPrinterDependent {

using namespace PSPrelude;

namespace {

ToneCurve::CubicRep trc;

const char *const kSetDoc = "Set up a cubic TRC for PostScript (for experimentation only!)\nargs: y0 d0 y1 d1";
const char *const kShowDoc = "Debug of PScreenCubicTRC";

void Zenth300SpotOp(Root root) {
  REAL y = PI::PopReal(root);
  REAL x = PI::PopReal(root);
  PI::PushReal(root, ImagerBrickUtils::Zenth300Spot(x, y));
}
void ZenthHCSpotOp(Root root) {
  REAL y = PI::PopReal(root);
  REAL x = PI::PopReal(root);
  PI::PushReal(root, ImagerBrickUtils::ZenthHCSpot(x, y));
}
void CorrectionA(Root root) {
  REAL v = PI::PopReal(root);
  PI::PushReal(root, v < 0.0f ? 1.0f : CubicTRC(v));
}
void CorrectionB(Root root) {
  REAL v = PI::PopReal(root);
  PI::PushReal(root, v < 0.0f ? 2.0f : v);
}

PSObject Operator(const char *name, OperatorProc proc) {
  OperatorRep *rep = ZM::New<OperatorRep>();
  rep->proc = proc;
  rep->name = PI::TextFromChars(name);
  rep->code = 0;
  return MakeObject(MakeHeader(operatorType, true), 0, rep);
}

void PostInit(Root root, REF) {
  if (IsNil(root->systemDict)) return;
  PSObject sd = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars("statusdict"));
  if (IsNil(sd) || TypeOf(sd) != dictType) return;
  struct {
    const char *name;
    OperatorProc proc;
  } const ops[] = {
      {"zenth300spot", ZM::ProcOf<&Zenth300SpotOp>()},
      {"zenthHCspot", ZM::ProcOf<&ZenthHCSpotOp>()},
      {"quillmarkTarninternalcorrectionA", ZM::ProcOf<&CorrectionA>()},
      {"quillmarkTarninternalcorrectionB", ZM::ProcOf<&CorrectionB>()},
  };
  for (const auto &op : ops) PI::DictPutText(root, sd, PI::TextFromChars(op.name), Operator(op.name, op.proc));
}

void WriteParam(IO::STREAM out) { ToneCurve::Write(out, "PScreenCubicTRC", trc); }

Commander::CommandResult SetCubicTRC(Commander::CommanderHandle cmd) {
  REAL v[4];
  for (REAL &x : v) x = CommanderArgument::Next<REAL>(cmd, kSetDoc, [](ROPE a) { return Convert::RealFromRope(a); });
  ToneCurve::SetAndReport(cmd->out, "PScreenCubicTRC", trc, v);
  return {};
}

Commander::CommandResult ShowCubicTRC(Commander::CommanderHandle cmd) {
  // Radix 8 by default: 10 means eight.
  CARD n = CommanderArgument::Next<CARD>(cmd, kShowDoc, [](ROPE a) { return Convert::CardFromRope(a, 8); });
  WriteParam(cmd->out);
  // n = 0 prints the one point t = 0.
  for (CARD i = 0; i <= n; i++) {
    REAL t = n == 0 ? 0.0f : static_cast<REAL>(i) / static_cast<REAL>(n);
    IO::PutF(cmd->out, Rope::FromCString("%g => %g\n"), IO::real(t), IO::real(CubicTRC(t)));
  }
  return {};
}

void Start() {
  Commander::Register(Rope::FromCString("PScreenCubicTRC"), ZM::ProcOf<&SetCubicTRC>(), Rope::FromCString(kSetDoc),
                      nullptr, true);
  Commander::Register(Rope::FromCString("PScreenShowCubicTRC"), ZM::ProcOf<&ShowCubicTRC>(),
                      Rope::FromCString(kShowDoc), nullptr, true);
  PSPlus::PostInitRegister(ZM::ProcOf<&PostInit>(), nullptr);
}
ZM::LazyStart start{&Start};

}  // namespace

REAL CubicTRC(REAL t) { return ToneCurve::Evaluate(trc, t); }

}  // namespace PSPrinterDependent

extern "C" void ZM_install_PSPrinterDependentImpl() {
  ZM::DeclareProgram("PSPrinterDependentImpl", {"PSPrinterDependent"});
}
extern "C" void ZM_run_PSPrinterDependentImpl() { PSPrinterDependent::start.Ensure(); }
