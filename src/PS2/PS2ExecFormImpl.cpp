// The pattern and form operators of the interpreter: makepattern turns a
// pattern dictionary and a matrix into a pattern instance, a read-only
// local copy of the dictionary whose Implementation array holds what the
// pattern colour code needs to paint one cell later (a graphics state with
// the pattern matrix in force and the clip set to the cell's box, the paint
// procedure, the pattern matrix, the box and the steps).  The cell itself is
// painted when the pattern is first used as a colour.

#include <cstring>

#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "PS2GraphicsSupport.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2ExecForm {

namespace IT = ImagerTransformation;
namespace PI = PS2Interpreter;
namespace PG = PS2Graphics;
using namespace PS2Types;
using ImagerTransformation::Transformation;

namespace {

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

Rope::REFTEXT Text(const char *t) {
  const CARD n = static_cast<CARD>(std::strlen(t));
  Rope::REFTEXT x = RefText::New(static_cast<INT>(n));
  std::memcpy(x->text, t, n);
  x->length = static_cast<uint16_t>(n);
  return x;
}

BOOL IsNumber(const PS2Object &o) { return TypeOf(o) == integerType || TypeOf(o) == realType; }
REAL Number(const PS2Object &o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) Fail(typecheck);
  return RealValue(o);
}
INT Integer(PS2Object dict, const char *key) {
  const PS2Object o = PI::DictGetText(dict, Text(key));
  if (TypeOf(o) != integerType) Fail(typecheck);
  return IntValue(o);
}
REAL NumberEntry(PS2Object dict, const char *key) {
  const PS2Object o = PI::DictGetText(dict, Text(key));
  if (!IsNumber(o)) Fail(typecheck);
  return Number(o);
}

// The integer that marks an Implementation array as made by makepattern.
constexpr INT kImplementationMark = 12345;

void MakePatternOp(PS2Root root) {
  Transformation m = PS2GraphicsSupport::PopMatrix(root);
  ZM::Cleanup dropM([&] { IT::Destroy(m); });
  const PS2Object dict = PI::Pop(root);
  if (TypeOf(dict) != dictType) Fail(typecheck);
  if (PI::DictAccess(dict) < readOnly) Fail(invalidaccess);
  const INT paintType = Integer(dict, "PaintType");
  const INT tilingType = Integer(dict, "TilingType");
  const PS2Object bbox = PI::DictGetText(dict, Text("BBox"));
  if (TypeOf(bbox) != arrayType) Fail(typecheck);
  if (Access(bbox) < readOnly) Fail(invalidaccess);
  if (Length(bbox) < 4) Fail(rangecheck);
  REAL b[4];
  for (CARD i = 0; i < 4; i++) b[i] = Number(PI::ArrayGet(bbox, i));
  const REAL xStep = NumberEntry(dict, "XStep");
  const REAL yStep = NumberEntry(dict, "YStep");
  const PS2Object paintProc = PI::DictGetText(dict, Text("PaintProc"));
  if (TypeOf(paintProc) != arrayType) Fail(typecheck);
  if (Access(paintProc) == noAccess) Fail(invalidaccess);
  const INT patternType = Integer(dict, "PatternType");
  const BOOL global = CurrentVMMode(root) == vmGlobal;
  const PS2Object gstate = PI::GStateCreate(root);
  if (patternType != 1 || (paintType != 1 && paintType != 2) || tilingType < 1 || tilingType > 3 ||
      Length(bbox) != 4 || !(b[0] < b[2]) || !(b[1] < b[3]) || xStep == 0.0f || yStep == 0.0f)
    Fail(rangecheck);
  PG::GraphicsHandle h = root->gh;
  if (h == nullptr) PI::InternalFailure();
  PG::GSave(h, static_cast<INT>(root->saveLevel));
  PS2GraphicsSupport::ProtectGState(root, [&] {
    PI::SetGlobal(root, false);
    const PS2Object copy = PI::DictCreate(root, PI::DictLength(dict) + 2);
    PI::DictCopy(root, copy, dict);
    PG::Concat(h, m);
    Transformation pm = PG::CurrentMatrix(h);
    ZM::Cleanup dropPm([&] { IT::Destroy(pm); });
    PG::NewPath(h);
    PG::InitClip(h);
    PG::DrawRectangle(h, b[0], b[1], b[2] - b[0], b[3] - b[1]);
    PG::Clip(h, false);
    PG::NewPath(h);
    PG::CurrentGState(h, gstate);
    const PS2Object impl = PI::ArrayCreate(root, 11);
    PI::ArrayPut(root, impl, 0, PI::ObjectFromInt(kImplementationMark));
    PI::ArrayPut(root, impl, 1, gstate);
    PI::ArrayPut(root, impl, 2, paintProc);
    PI::ArrayPut(root, impl, 3, PS2GraphicsSupport::ArrayFromMatrix(root, PI::ArrayCreate(root, 6), pm));
    for (CARD i = 0; i < 4; i++) PI::ArrayPut(root, impl, 4 + i, PI::ObjectFromReal(b[i]));
    PI::ArrayPut(root, impl, 8, PI::ObjectFromReal(xStep));
    PI::ArrayPut(root, impl, 9, PI::ObjectFromReal(yStep));
    PI::ArrayPut(root, impl, 10, nullObject);
    PI::DictPutText(root, copy, Text("Implementation"), impl);
    const PS2Object instance = PI::DictSetAccess(root, copy, readOnly);
    PI::SetGlobal(root, global);
    PI::Push(root, instance);
  });
}

void Initialize(PS2Root root) { PI::RegisterOperator(root, Text("makepattern"), ZM::ProcOf<&MakePatternOp>()); }

void Start() { PI::NoteInitialization(ZM::ProcOf<&Initialize>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2ExecForm

extern "C" void ZM_install_PS2ExecFormImpl() { ZM::DeclareProgram("PS2ExecFormImpl", {}); }
extern "C" void ZM_run_PS2ExecFormImpl() { PS2ExecForm::start.Ensure(); }
