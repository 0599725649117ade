// The printer's procedures in statusdict (two halftone spot functions, two
// internal corrections of one printer model, one of them a cubic tone
// reproduction curve) and the shell commands that set and list the curve's
// four process-wide parameters.

#include <atomic>
#include <cstring>

#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
#include "ImagerBrickUtils.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2PrinterDependent {

using namespace PS2Types;
namespace PI = PS2Interpreter;

namespace {

// y0, d0, y1, d1: start value and slope, end value and slope.  Read by
// interpreter threads and written by the shell's command without a lock.
std::atomic<REAL> trc[4] = {0.0f, 0.0f, 1.0f, 0.5f};

const char *const kSetDoc = "Set up a cubic TRC for PostScript (for experimentation only!)\nargs: y0 d0 y1 d1";
const char *const kShowDoc = "Debug of PS2ScreenCubicTRC";

REAL Param(int i) { return trc[i].load(std::memory_order_relaxed); }

REAL CubicTRC(REAL x) {
  REAL y0 = Param(0), d0 = Param(1), y1 = Param(2), d1 = Param(3);
  REAL p0 = y0, p1 = y0 + d0 / 3.0f, p2 = y1 - d1 / 3.0f, p3 = y1;
  REAL u = 1.0f - x;
  REAL a = u * p0 + x * p1, r = u * p1 + x * p2, c = u * p2 + x * p3;
  return u * (u * a + x * r) + x * (u * r + x * c);
}

Rope::REFTEXT Text(const char *t) {
  CARD n = static_cast<CARD>(std::strlen(t));
  Rope::REFTEXT x = RefText::New(static_cast<INT>(n));
  std::memcpy(x->text, t, n);
  x->length = static_cast<uint16_t>(n);
  return x;
}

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

void WriteParam(IO::STREAM out) {
  IO::PutRope(out, Rope::FromCString("PS2ScreenCubicTRC"));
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
  CARD n = Argument<CARD>(cmd, kShowDoc, [](ROPE a) { return Convert::CardFromRope(a, 10); });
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
