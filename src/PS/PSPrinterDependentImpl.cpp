// The printer's procedures in the statusdict of every level 1 instance (two
// halftone spot functions of the Imager's own screens, two tone corrections,
// one of them a cubic tone reproduction curve) and the shell commands that
// set the curve's four process-wide parameters and print it.

#include <atomic>

#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
#include "ImagerBrickUtils.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrinterDependent.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSPrinterDependent {

using namespace PSTypes;
namespace PI = PSInterpreter;

namespace {

// y0, d0, y1, d1: the value and slope at 0 and at 1.  Read by interpreter
// threads and written by the shell's command without a lock.
std::atomic<REAL> trc[4] = {0.0f, 0.0f, 1.0f, 0.5f};

const char *const kSetDoc = "Set up a cubic TRC for PostScript (for experimentation only!)\nargs: y0 d0 y1 d1";
const char *const kShowDoc = "Debug of PScreenCubicTRC";

REAL Param(int i) { return trc[i].load(std::memory_order_relaxed); }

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

void WriteParam(IO::STREAM out) {
  IO::PutRope(out, Rope::FromCString("PScreenCubicTRC"));
  for (int i = 0; i < 4; i++) {
    IO::PutRope(out, Rope::FromCString(" "));
    IO::Put1(out, IO::real(Param(i)));
  }
  IO::PutRope(out, Rope::FromCString("\n"));
}

// The next argument through convert; the command fails with doc when it is
// missing or does not convert.
template <class T, class F>
T Argument(Commander::CommanderHandle cmd, const char *doc, F convert) {
  ROPE a = CommanderOps::NextArgument(cmd);
  if (a == nullptr) CommanderOps::Fail(Rope::FromCString(doc));
  T v{};
  BOOL bad = ZM::Catch([&] { v = convert(a); },
                       [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
                 .Unwound();
  if (bad) CommanderOps::Fail(Rope::FromCString(doc));
  return v;
}

Commander::CommandResult SetCubicTRC(Commander::CommanderHandle cmd) {
  REAL v[4];
  for (REAL &x : v) x = Argument<REAL>(cmd, kSetDoc, [](ROPE a) { return Convert::RealFromRope(a); });
  IO::PutRope(cmd->out, Rope::FromCString("WAS: "));
  WriteParam(cmd->out);
  for (int i = 0; i < 4; i++) trc[i].store(v[i], std::memory_order_relaxed);
  IO::PutRope(cmd->out, Rope::FromCString("IS: "));
  WriteParam(cmd->out);
  return {};
}

Commander::CommandResult ShowCubicTRC(Commander::CommanderHandle cmd) {
  // Radix 8 by default: 10 means eight.
  CARD n = Argument<CARD>(cmd, kShowDoc, [](ROPE a) { return Convert::CardFromRope(a, 8); });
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

REAL CubicTRC(REAL t) {
  const REAL y0 = Param(0), d0 = Param(1), y1 = Param(2), d1 = Param(3);
  const REAL b = 1.0f - t, e = y0 + d0 / 3.0f, h = y1 - d1 / 3.0f;
  const REAL r = b * e + t * h;
  return b * (b * (b * y0 + t * e) + t * r) + t * (b * r + t * (b * h + t * y1));
}

}  // namespace PSPrinterDependent

extern "C" void ZM_install_PSPrinterDependentImpl() {
  ZM::DeclareProgram("PSPrinterDependentImpl", {"PSPrinterDependent"});
}
extern "C" void ZM_run_PSPrinterDependentImpl() { PSPrinterDependent::start.Ensure(); }
