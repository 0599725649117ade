// The level 1 colour operators: black generation and undercolour removal,
// CMYK colour, colour screens and colour transfer functions.  PostScript
// procedures become functions the graphics state can call: closures that
// run the procedure on the interpreter instance.  An instance of version
// 0.0 is strict: colour values and function results out of range are
// rangecheck; every other instance clamps them.

#include "Atom.h"
#include "PSGraphics.h"
#include "PSGraphicsColorPrivate.h"
#include "PSGraphicsOperators.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSSlick.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSGraphicsColorPrivate {

namespace {

using namespace PSPrelude;
using PSGraphicsOperators::G;

// Filled by Start, in the order of its names array. The operators pass these by fixed index to
// PSSlick::Check, so both orders must change together.
Atom::ATOM kinds[4];  // setblackgeneration, setundercolorremoval, setcolorscreen, setcolortransfer

// Feeds x through the procedure on the record's own operand stack. A result of 1.5 is rangecheck
// on a 0.0 instance and comes back as 1.5 on others, unlike in FuncProc, which clamps.
REAL Calculate(REAL x, PG::ProcRecord r) {
  if (r == nullptr || r->root == nullptr) return 0.0f;
  PI::PushReal(r->root, x);
  PI::Execute(r->root, r->run, false);
  REAL v = PI::PopReal(r->root);
  if (r->root->version == 0.0f && (v < -1.0f || v > 1.0f)) PI::RangeCheck();
  return v;
}

// Keeps two forms of the procedure: proc, which ProcOf hands back to the current... operators, and
// run, which Calculate executes.
PG::ProcRecord PopRecord(Root root, Atom::ATOM kind) {
  PSObject proc = PI::PopProc(root);
  PG::ProcRecord r = ZM::New<PG::ProcRecordRep>();
  r->proc = proc;
  r->root = root;
  r->run = PSSlick::Check(root, proc, kind);
  return r;
}
// A state without a record yields the null object, so the current... operators still push one
// result.
PSObject ProcOf(PG::ProcRecord r) { return r != nullptr ? r->proc : nullObject; }

void SetBlackGenerationOp(Root root) { PG::SetBlackGeneration(G(root), PopRecord(root, kinds[0])); }
void CurrentBlackGenerationOp(Root root) { PI::Push(root, ProcOf(PG::CurrentBlackGeneration(G(root)))); }
void SetUnderColorRemovalOp(Root root) { PG::SetUnderColorRemoval(G(root), PopRecord(root, kinds[1])); }
void CurrentUnderColorRemovalOp(Root root) { PI::Push(root, ProcOf(PG::CurrentUnderColorRemoval(G(root)))); }

// Outside the strict instance, -0.2 becomes 0.0 and 1.5 becomes 1.0. A NaN fails the range test
// too and ends as 1.0.
REAL PopComponent(Root root) {
  REAL v = PI::PopReal(root);
  if (v >= 0.0f && v <= 1.0f) return v;
  if (root->version == 0.0f) PI::RangeCheck();
  return v < 0.0f ? 0.0f : 1.0f;
}
void SetCMYKColorOp(Root root) {
  // Black is on top of the stack, so the components come off in reverse: for 0.2 0.4 0.6 0.8
  // setcmykcolor, k gets 0.8 and c gets 0.2. All four are checked before the state is touched.
  REAL k = PopComponent(root);
  REAL y = PopComponent(root);
  REAL m = PopComponent(root);
  REAL c = PopComponent(root);
  PG::SetCMYKColor(G(root), PG::CMYKColor{c, m, y, k});
}
void CurrentCMYKColorOp(Root root) {
  PG::CMYKColor c = PG::CurrentCMYKColor(G(root));
  PI::PushReal(root, c.cyan);
  PI::PushReal(root, c.magenta);
  PI::PushReal(root, c.yellow);
  PI::PushReal(root, c.black);
}

// The record the four spot functions or the four transfer functions share.
struct ColorRecordRep {
  Root root;
  // Indexed by kRed to kGray, as the closures' template argument i is.
  PSObject procs[4];
  PSObject run[4];  // after recognition
  static constexpr const char *kTypeString = "PSGraphicsColorPrivate.ColorRecordRep";
};
using ColorRecord = ColorRecordRep *;

// A spot closure receives only its data and the point, so the component number is compiled in:
// four instances of this template share one record.
template <INT i>
REAL SpotProc(REF data, REAL x, REAL y) {
  ColorRecord r = static_cast<ColorRecord>(data);
  PI::PushReal(r->root, x);
  PI::PushReal(r->root, y);
  PI::Execute(r->root, r->run[i], false);
  // The value goes back as the procedure left it; only transfer results are limited to 0..1.
  return PI::PopReal(r->root);
}
constexpr REAL (*kSpots[4])(REF, REAL, REAL) = {&SpotProc<0>, &SpotProc<1>, &SpotProc<2>, &SpotProc<3>};

void SetColorScreenOp(Root root) {
  PG::ColorScreens screens;
  ColorRecord r = ZM::New<ColorRecordRep>();
  r->root = root;
  // Operands were pushed red first, so gray is popped first and i runs from 3 down to 0. Within a
  // screen the order is procedure, angle, frequency.
  for (INT i = PG::kGray; i >= PG::kRed; i--) {
    PSObject proc = PI::PopProc(root);
    REAL angle = PI::PopReal(root);
    REAL frequency = PI::PopReal(root);
    // Written as a negation so that NaN is refused along with zero and negative frequencies.
    if (!(frequency > 0.0f)) CommonError(undefinedresult);
    screens.screens[i] = PG::Screen{frequency, angle, proc};
    r->procs[i] = proc;
  }
  // Recognition waits until all twelve operands are popped and checked, so a bad one raises its
  // error first.
  for (INT i = 0; i < 4; i++) r->run[i] = PSSlick::Check(root, r->procs[i], kinds[2]);
  PG::ColorSpots spots;
  for (INT i = 0; i < 4; i++) spots.spots[i] = PG::SpotFunction{kSpots[i], r};
  PG::SetColorScreen(G(root), screens, spots);
}
void CurrentColorScreenOp(Root root) {
  PG::ColorScreens s = PG::CurrentColorScreen(G(root));
  // Pushes twelve objects, red first and gray's procedure on top, the order setcolorscreen takes
  // them in.
  for (const PG::Screen &x : s.screens) {
    PI::PushReal(root, x.frequency);
    PI::PushReal(root, x.angle);
    PI::Push(root, x.proc);
  }
}

template <INT i>
REAL FuncProc(REF data, REAL x) {
  ColorRecord r = static_cast<ColorRecord>(data);
  PI::PushReal(r->root, x);
  PI::Execute(r->root, r->run[i], false);
  REAL v = PI::PopReal(r->root);
  // The transfer result must lie in 0..1: 1.2 gives 1.0, or rangecheck on a 0.0 instance.
  if (v >= 0.0f && v <= 1.0f) return v;
  if (r->root->version == 0.0f) PI::RangeCheck();
  return v < 0.0f ? 0.0f : 1.0f;
}
constexpr REAL (*kFuncs[4])(REF, REAL) = {&FuncProc<0>, &FuncProc<1>, &FuncProc<2>, &FuncProc<3>};

void SetColorTransferOp(Root root) {
  ColorRecord r = ZM::New<ColorRecordRep>();
  r->root = root;
  for (INT i = PG::kGray; i >= PG::kRed; i--) r->procs[i] = PI::PopProc(root);
  for (INT i = 0; i < 4; i++) r->run[i] = PSSlick::Check(root, r->procs[i], kinds[3]);
  PG::TransferSetting s[4];
  // Each setting pairs the procedure as given, for reading back, with the closure that runs its
  // recognised form.
  for (INT i = 0; i < 4; i++) s[i] = PG::TransferSetting{r->procs[i], PG::TransferFunction{kFuncs[i], r}};
  PG::SetColorTransfer(G(root), s[0], s[1], s[2], s[3]);
}
void CurrentColorTransferOp(Root root) {
  PG::ColorProcs p = PG::CurrentColorTransfer(G(root));
  for (const PSObject &o : p.procs) PI::Push(root, o);
}

void Initialize(Root root) {
// f is a template argument, so it must be the address of a function known at compile time.
#define R(name, f) PI::RegisterOperator(root, PI::TextFromChars(name), ZM::ProcOf<f>())
  R("setblackgeneration", &SetBlackGenerationOp);
  R("currentblackgeneration", &CurrentBlackGenerationOp);
  R("setundercolorremoval", &SetUnderColorRemovalOp);
  R("currentundercolorremoval", &CurrentUnderColorRemovalOp);
  R("setcmykcolor", &SetCMYKColorOp);
  R("currentcmykcolor", &CurrentCMYKColorOp);
  R("setcolorscreen", &SetColorScreenOp);
  R("currentcolorscreen", &CurrentColorScreenOp);
  R("setcolortransfer", &SetColorTransferOp);
  R("currentcolortransfer", &CurrentColorTransferOp);
#undef R
}

void Start() {
  const char *const names[4] = {"setblackgeneration", "setundercolorremoval", "setcolorscreen", "setcolortransfer"};
  // The atoms are made before Initialize is noted, because the operators it registers read them.
  for (INT i = 0; i < 4; i++) kinds[i] = Atom::MakeAtom(Rope::FromCString(names[i]));
  PI::NoteInitialization(ZM::ProcOf<&Initialize>());
}
ZM::LazyStart start{&Start};

}  // namespace

// Both functions evaluate alike; only the record passed in tells them apart.
REAL CalculateBlackGeneration(REAL x, PSGraphics::ProcRecord record) { return Calculate(x, record); }
REAL CalculateUnderColorRemoval(REAL x, PSGraphics::ProcRecord record) { return Calculate(x, record); }

}  // namespace PSGraphicsColorPrivate

extern "C" void ZM_install_PSGraphicsColorPrimitivesImpl() {
  ZM::DeclareProgram("PSGraphicsColorPrimitivesImpl", {"PSGraphicsColorPrivate"});
}
extern "C" void ZM_run_PSGraphicsColorPrimitivesImpl() { PSGraphicsColorPrivate::start.Ensure(); }
