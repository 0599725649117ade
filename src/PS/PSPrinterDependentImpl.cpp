// The printer's procedures in the statusdict of every level 1 instance (two
// halftone spot functions of the Imager's own screens, two tone corrections,
// one of them a cubic tone reproduction curve) and the shell commands that
// set the curve's four process-wide parameters and print it.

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
// Radix 8 by default: 10 means eight; n = 0 prints the one point t = 0.
constexpr ToneCurve::Shell kShell{"PScreenCubicTRC", "PScreenShowCubicTRC", "Debug of PScreenCubicTRC", 8, true, trc};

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
void CorrectionA(Root root) { PI::PushReal(root, ToneCurve::CorrectionA(trc, PI::PopReal(root))); }
void CorrectionB(Root root) { PI::PushReal(root, ToneCurve::CorrectionB(PI::PopReal(root))); }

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

void Start() {
  ToneCurve::RegisterShell<kShell>();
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
