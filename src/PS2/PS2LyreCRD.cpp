// One printer model's colour rendering procedures as native operators: a
// cube-root encoding for EncodeABC and the von Kries scalings of P, Q and R
// by the destination over the source white point for TransformPQR.  The
// CIE machinery samples them as it would sample PostScript procedures.

#include <cmath>
#include <cstring>

#include "LangBasics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2LyreCRD {

using namespace PS2Prelude;

namespace {

INT encodeTable[256];
REAL encodeReals[256];

constexpr auto Text = &LangBasics::TextFromChars;

void EncodeABC(PS2Root root) {
  REAL x = PI::PopReal(root);
  if (!(x > 0.0f)) x = 0.0f;
  else if (x >= 1.0f) x = 1.0f;
  PI::PushReal(root, encodeReals[PI::IntFromReal(x * 255.0f)]);
}

REAL NumberAt(PS2Object array, CARD i) {
  PS2Object o = PI::ArrayGet(array, i);  // rangecheck beyond the array
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) PI::TypeCheck();
  return RealValue(o);
}

PS2Object PopReadableArray(PS2Root root) {
  PS2Object a = PI::Pop(root);
  if (TypeOf(a) != arrayType && TypeOf(a) != packedArrayType) PI::TypeCheck();
  if (Access(a) < readOnly) PI::AccessCheck();
  return a;
}

template <CARD element>
void Transform(PS2Root root) {
  REAL v = PI::PopReal(root);
  (void)PopReadableArray(root);  // destination black
  PS2Object wd = PopReadableArray(root);
  (void)PopReadableArray(root);  // source black
  PS2Object ws = PopReadableArray(root);
  v = v / NumberAt(ws, element);
  v = v * NumberAt(wd, element);
  PI::PushReal(root, v);
}

void InitializePSLyreCRD(PS2Root root) {
  PI::RegisterOperator(root, Text("encodeABCLyre"), ZM::ProcOf<&EncodeABC>());
  PI::RegisterOperator(root, Text("transformPLyre"), ZM::ProcOf<&Transform<3>>());
  PI::RegisterOperator(root, Text("transformQLyre"), ZM::ProcOf<&Transform<4>>());
  PI::RegisterOperator(root, Text("transformRLyre"), ZM::ProcOf<&Transform<5>>());
}

void Start() {
  for (int i = 0; i < 256; i++) {
    encodeTable[i] = static_cast<INT>(std::lround(255.0 * std::cbrt(static_cast<double>(i) / 255.0)));
    encodeReals[i] = static_cast<REAL>(encodeTable[i]) / 255.0f;
  }
  PI::NoteInitialization(ZM::ProcOf<&InitializePSLyreCRD>());
}
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2LyreCRD

extern "C" void ZM_install_PS2LyreCRD() { ZM::DeclareProgram("PS2LyreCRD", {}); }
extern "C" void ZM_run_PS2LyreCRD() { PS2LyreCRD::start.Ensure(); }
