// Stand-ins for the font operators the start-up files call (setweightvector).
// Registered first, so the real operator tables, which register later,
// replace them.

#include <cstring>

#include "PS2Interpreter.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2StubGraphics {

using namespace PS2Types;
namespace PI = PS2Interpreter;

namespace {

Rope::REFTEXT Text(const char *t) {
  CARD n = static_cast<CARD>(std::strlen(t));
  Rope::REFTEXT x = RefText::New(static_cast<INT>(n));
  std::memcpy(x->text, t, n);
  x->length = static_cast<uint16_t>(n);
  return x;
}

void PopOne(PS2Root root) { (void)PI::Pop(root); }
void SetWeightVector(PS2Root root) {
  (void)PI::PopArray(root);
  (void)PI::Pop(root);
}

void Initialize(PS2Root root) {
  PI::RegisterOperator(root, Text("setweightvector"), ZM::ProcOf<&SetWeightVector>());
  (void)PopOne;
}

void Start() { PI::NoteInitialization(ZM::ProcOf<&Initialize>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2StubGraphics

extern "C" void ZM_install_PS2StubGraphicsOps() { ZM::DeclareProgram("PS2StubGraphicsOps", {}); }
extern "C" void ZM_run_PS2StubGraphicsOps() { PS2StubGraphics::start.Ensure(); }
