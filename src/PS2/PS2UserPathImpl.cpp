// User paths: the interpreter of both user path forms (an ordinary array of
// numbers and operator names, and the encoded form of an operator string
// with an operand array or an encoded number string), uappend, the
// cacheability test and cache key, and the user path and insideness
// operators (uappend ucache upath ustrokepath ufill ueofill ustroke infill
// ineofill inufill inueofill instroke inustroke).

#include <cmath>
#include <cstring>

#include "ImagerTransformation.h"
#include "LangBasics.h"
#include "PS2Graphics.h"
#include "PS2GraphicsState.h"
#include "PS2GraphicsSupport.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Scanner.h"
#include "RefText.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace PS2Graphics {

using namespace PS2Prelude;

namespace {

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

constexpr auto Text = &LangBasics::TextFromChars;

constexpr INT kEnd = 256;
constexpr INT kUCache = 11;

// The operator codes by name: the first three are the initial table (before
// a setbbox), all of them the complete table.
struct NamedCode {
  const char *name;
  INT code;
};
constexpr NamedCode kCodes[] = {{"setbbox", 0},  {"ucache", 11},    {"complete", kEnd}, {"moveto", 1},
                                {"rmoveto", 2},  {"lineto", 3},     {"rlineto", 4},     {"curveto", 5},
                                {"rcurveto", 6}, {"arc", 7},        {"arcn", 8},        {"arct", 9},
                                {"closepath", 10}};

INT CodeOfText(const char *chars, CARD n, BOOL complete) {
  const INT rows = complete ? 13 : 3;
  for (INT i = 0; i < rows; i++)
    if (std::strlen(kCodes[i].name) == n && std::memcmp(kCodes[i].name, chars, n) == 0) return kCodes[i].code;
  return -1;
}

REAL Number(const PS2Object &o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) == realType) return RealValue(o);
  Fail(typecheck);
}

// One execution of a user path: the table in force and the operand source
// of its form.
struct Execution {
  GraphicsHandle h;
  BOOL complete = false;  // the complete table is in force
  // ordinary form
  PS2Object array{};
  CARD next = 0;
  REAL buffer[6] = {};
  INT buffered = 0, used = 0;
  BOOL pending = false;
  // encoded forms
  PS2Object operands{};
  CARD operandIndex = 0;
  BOOL numberString = false;
  PS2Scanner::NumberString ns{};
  PS2Object operators{};
  CARD operatorIndex = 0;
  INT form = 0;  // 0 ordinary, 1 operand array, 2 number string

  REAL Operand() {
    switch (form) {
      case 0:
        if (used >= buffered) Fail(typecheck);
        return buffer[used++];
      case 1:
        if (operandIndex >= Length(operands)) Fail(rangecheck);
        return Number(PI::ArrayGet(operands, operandIndex++));
      default:
        if (ns.count == 0) Fail(typecheck);
        return PS2Scanner::NextNumber(ns);
    }
  }

  INT NextCode() {
    if (form != 0) {
      if (operatorIndex >= Length(operators)) return kEnd;
      return PI::StringGet(operators, operatorIndex++);
    }
    // Every number buffered for the previous operator must have been used.
    if (used != buffered) Fail(typecheck);
    buffered = used = 0;
    for (;;) {
      if (next >= Length(array)) {
        if (pending) Fail(typecheck);
        return kEnd;
      }
      const PS2Object e = PI::ArrayGet(array, next++);
      const CARD t = TypeOf(e);
      if (t == integerType || t == realType) {
        if (buffered == 6) Fail(typecheck);
        buffer[buffered++] = Number(e);
        pending = true;
        continue;
      }
      INT code = -1;
      if (t == nameType) {
        const PS2Object text = PI::NameRecord(e)->text;
        code = CodeOfText(reinterpret_cast<const char *>(PI::StringBytes(text)), Length(text), complete);
      } else if (t == operatorType) {
        const auto *op = static_cast<const OperatorRep *>(e.ref);
        if (op != nullptr && op->name != nullptr) code = CodeOfText(op->name->text, op->name->length, complete);
      }
      if (code < 0) Fail(typecheck);
      pending = false;
      return code;
    }
  }

  VEC Point() {
    const REAL x = Operand();
    const REAL y = Operand();
    return {x, y};
  }

  void Run() {
    INT position = 0, repeatCode = 0, repeats = 0;
    BOOL ucacheFirst = false;
    for (;;) {
      INT code;
      if (repeats > 0) {
        code = repeatCode;
        repeats--;
      } else {
        code = NextCode();
      }
      position++;
      if (code >= 33 && code <= 255) {
        const INT c = NextCode();
        if (c == kEnd) return;
        repeatCode = c;
        repeats = code - 32;
        continue;
      }
      switch (code) {
        case 0: {
          const REAL llx = Operand(), lly = Operand(), urx = Operand(), ury = Operand();
          if (!(position == 1 || (position == 2 && ucacheFirst))) Fail(typecheck);
          complete = true;
          SetBBox(h, {llx, lly, urx, ury});
          break;
        }
        case 1: MoveTo(h, Point()); break;
        case 2: RMoveTo(h, Point()); break;
        case 3: LineTo(h, Point()); break;
        case 4: RLineTo(h, Point()); break;
        case 5:
        case 6: {
          const VEC a = Point(), b = Point(), c = Point();
          if (code == 5) CurveTo(h, a, b, c);
          else RCurveTo(h, a, b, c);
          break;
        }
        case 7:
        case 8: {
          const VEC c = Point();
          const REAL r = Operand(), a1 = Operand(), a2 = Operand();
          Arc(h, c, r, a1, a2, code == 8 ? 1 : 0);
          break;
        }
        case 9: {
          const VEC a = Point(), b = Point();
          (void)ArcTo(h, a, b, Operand());
          break;
        }
        case 10: ClosePath(h); break;
        case kUCache:
          if (position != 1) Fail(typecheck);
          ucacheFirst = true;
          break;
        case kEnd:
          if (form == 2 && ns.count > 0) Fail(typecheck);
          return;
        default: Fail(typecheck);
      }
    }
  }
};

PS2Object ReadableString(PS2Object o, PS2ErrorCode notString) {
  if (TypeOf(o) != stringType) Fail(notString);
  if (Access(o) < readOnly) Fail(invalidaccess);
  return o;
}

}  // namespace

UPath CreateUPath(PS2Root root, PS2Object object) {
  if (TypeOf(object) != arrayType || Length(object) == 0) Fail(typecheck);
  UPath p = ZM::New<UPathRep>();
  p->root = root;
  p->object = object;
  return p;
}

BOOL IsCacheable(UPath path) {
  const PS2Object e = PI::ArrayGet(path->object, 0);
  switch (TypeOf(e)) {
    case nameType: return PI::EqText(e, Text("ucache"));
    case operatorType: {
      const auto *op = static_cast<const OperatorRep *>(e.ref);
      return op != nullptr && op->name != nullptr && op->name->length == 6 &&
             std::memcmp(op->name->text, "ucache", 6) == 0;
    }
    case arrayType:
    case stringType: {
      if (Length(path->object) < 2) Fail(rangecheck);
      const PS2Object ops = ReadableString(PI::ArrayGet(path->object, 1), typecheck);
      if (Length(ops) == 0) Fail(rangecheck);
      return PI::StringGet(ops, 0) == kUCache;
    }
    default: return false;
  }
}

REF GetRef(UPath path) {
  if (TypeOf(path->object) != arrayType) Fail(typecheck);
  return PI::ArrayBodyOf(path->object);
}

BOOL ExecutePath(UPath path) {
  GraphicsHandle h = path->root->gh;
  const BOOL wasActive = CurrentBBActive(h);
  Execution x;
  x.h = h;
  const PS2Object u = path->object;
  const PS2Object e = PI::ArrayGet(u, 0);
  switch (TypeOf(e)) {
    case integerType:
    case realType:
    case nameType:
    case operatorType:
      x.form = 0;
      x.array = u;
      break;
    case arrayType:
      if (Access(e) < readOnly) Fail(invalidaccess);
      if (Length(u) < 2) Fail(rangecheck);
      x.form = 1;
      x.operands = e;
      x.operators = ReadableString(PI::ArrayGet(u, 1), typecheck);
      break;
    case stringType:
      ReadableString(e, typecheck);
      if (Length(u) < 2) Fail(rangecheck);
      x.operators = ReadableString(PI::ArrayGet(u, 1), rangecheck);
      x.form = 2;
      x.ns = PS2Scanner::CreateNumberString(e);
      break;
    default: Fail(typecheck);
  }
  x.Run();
  if (!wasActive) SetBBActive(h, false);
  return wasActive;
}

void UAppend(GraphicsHandle h, UPath path, BOOL round) {
  GStateRep *s = h->state;
  if (s->currentPath == nullptr) s->currentPath = ZM::New<PathRep>();
  const PathRep savedPath = *s->currentPath;
  REAL box[4];
  for (int i = 0; i < 4; i++) box[i] = s->bbox[i];
  const BOOL active = s->bboxActive;
  s->currentPath->floor = s->currentPath->end;
  Transformation m = CurrentMatrix(h);
  ZM::Cleanup dropMatrix([&] { IT::Destroy(m); });
  if (round) {
    Transformation r = IT::Create(m->a, m->b, std::floor(m->c + 0.5f), m->d, m->e, std::floor(m->f + 0.5f));
    SetMatrix(h, r);
    IT::Destroy(r);
  }
  PS2ErrorCode code = PS2ErrorCode(0);
  ZM::Outcome<void> o = ZM::Catch([&] { (void)ExecutePath(path); },
                                  [&](const ZM::Raised &r) {
                                    if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
                                      code = *c;
                                      return ZM::UnwindWith(1);
                                    }
                                    return ZM::Reject();
                                  });
  s = h->state;
  if (o.Completed()) {
    if (round) SetMatrix(h, m);
    s->currentPath->floor = savedPath.floor;
    return;
  }
  for (int i = 0; i < 4; i++) s->bbox[i] = box[i];
  s->bboxActive = active;
  *s->currentPath = savedPath;
  SetMatrix(h, m);
  Fail(code);
}

void UStrokePath(GraphicsHandle h, UPath path, Transformation m) {
  Transformation saved = CurrentMatrix(h);
  ZM::Cleanup restore([&] {
    SetMatrix(h, saved);
    IT::Destroy(saved);
  });
  NewPath(h);
  UAppend(h, path, false);
  if (m != nullptr) Concat(h, m);
  StrokePath(h);
}

}  // namespace PS2Graphics

namespace PS2UserPathOperators {

using namespace PS2Prelude;

namespace {

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }
using PG::Text;
PG::GraphicsHandle H(PS2Root root) {
  if (root->gh == nullptr) PI::InternalFailure();
  return root->gh;
}
PG::UPath PopUPath(PS2Root root) { return PG::CreateUPath(root, PI::Pop(root)); }

// A matrix operand that belongs to the operator's caller to destroy.
struct OwnedMatrix {
  IT::Transformation m = nullptr;
  ~OwnedMatrix() {
    if (m != nullptr) IT::Destroy(m);
  }
};

// The optional matrix of ustrokepath and inustroke: a six-element array on
// top is the matrix.
void PopOptionalMatrix(PS2Root root, OwnedMatrix &out) {
  const PS2Object top = PI::Index(root, 0);
  if (TypeOf(top) != arrayType) Fail(typecheck);
  if (Length(top) == 6) out.m = PS2GraphicsSupport::MatrixFromArray(root, PI::Pop(root));
}

// The point or aperture of an insideness operator.
struct Aperture {
  VEC point{0.0f, 0.0f};
  PG::UPath path = nullptr;
};
Aperture PopAperture(PS2Root root) {
  Aperture a;
  const PS2Object top = PI::Pop(root);
  const CARD t = TypeOf(top);
  if (t == integerType || t == realType) {
    const PS2Object x = PI::Pop(root);
    const CARD tx = TypeOf(x);
    if (tx != integerType && tx != realType) Fail(typecheck);
    a.point = {tx == integerType ? REAL(IntValue(x)) : RealValue(x), t == integerType ? REAL(IntValue(top)) : RealValue(top)};
    return a;
  }
  if (t == arrayType) {
    a.path = PG::CreateUPath(root, top);
    return a;
  }
  Fail(typecheck);
}

void UAppendOp(PS2Root root) { PG::UAppend(H(root), PopUPath(root), false); }
void UCacheOp(PS2Root) {}
void UStrokePathOp(PS2Root root) {
  OwnedMatrix m;
  PopOptionalMatrix(root, m);
  PG::UStrokePath(H(root), PopUPath(root), m.m);
}
template <bool evenOdd>
void UFillOp(PS2Root root) {
  PG::UFill(H(root), PopUPath(root), evenOdd);
}
void UStrokeOp(PS2Root root) {
  OwnedMatrix m;
  const PS2Object top = PI::Index(root, 0);
  if (TypeOf(top) == arrayType && Length(top) == 6) m.m = PS2GraphicsSupport::MatrixFromArray(root, PI::Pop(root));
  PG::UStroke(H(root), PopUPath(root), m.m);
}
template <bool evenOdd>
void InFillOp(PS2Root root) {
  Aperture a = PopAperture(root);
  PI::PushBool(root, PG::InFill(H(root), a.point, a.path, evenOdd));
}
void InStrokeOp(PS2Root root) {
  Aperture a = PopAperture(root);
  PI::PushBool(root, PG::InStroke(H(root), a.point, a.path, nullptr));
}
template <bool evenOdd>
void InUFillOp(PS2Root root) {
  PG::UPath path = PopUPath(root);
  Aperture a = PopAperture(root);
  PI::PushBool(root, PG::InUFill(H(root), path, a.point, a.path, evenOdd));
}
void InUStrokeOp(PS2Root root) {
  OwnedMatrix m;
  PopOptionalMatrix(root, m);
  PG::UPath path = PopUPath(root);
  Aperture a = PopAperture(root);
  PI::PushBool(root, PG::InUStroke(H(root), path, a.point, a.path, m.m));
}

// upath: the current path as an ordinary user path: [ucache] llx lly urx
// ury setbbox, then x y moveto, x y lineto, x1 y1 x2 y2 x3 y3 curveto and
// closepath per element, in user space.
void UPathOp(PS2Root root) {
  const PS2Object b = PI::Pop(root);
  if (TypeOf(b) != booleanType) Fail(typecheck);
  PG::GraphicsHandle h = H(root);
  const PG::Box box = PG::PathBBox(h, true);
  PG::GStateRep *s = h->state;
  IT::Transformation cm = PG::CurrentMatrix(h);
  ZM::Cleanup dropCm([&] { IT::Destroy(cm); });
  if (IT::Singular(cm)) Fail(undefinedresult);
  // View to user space in double precision, so that points the path was
  // built from come back as they were given.
  const double a = cm->a, bb = cm->b, c = cm->c, d = cm->d, e = cm->e, f = cm->f;
  const double det = a * e - bb * d;
  CARD n = (BoolValue(b) ? 1 : 0) + 5;
  PS2GraphicsState::MapPath(
      s->currentPath, [&](VEC) { n += 3; }, [&](VEC) { n += 3; }, [&](VEC, VEC, VEC) { n += 7; }, [&] { n += 1; });
  if (n > kMaxArrayLength) Fail(limitcheck);
  PS2Object result = PI::ArrayCreate(root, n);
  CARD k = 0;
  auto put = [&](PS2Object o) { PI::ArrayPut(root, result, k++, o); };
  auto name = [&](const char *t) { put(PI::CvX(PI::NameFromChars(root, t, static_cast<CARD>(std::strlen(t))))); };
  auto point = [&](VEC p) {
    const double x = double(p.x) - c, y = double(p.y) - f;
    put(PI::ObjectFromReal(static_cast<REAL>((e * x - bb * y) / det)));
    put(PI::ObjectFromReal(static_cast<REAL>((a * y - d * x) / det)));
  };
  if (BoolValue(b)) name("ucache");
  for (REAL v : {box.xmin, box.ymin, box.xmax, box.ymax}) put(PI::ObjectFromReal(v));
  name("setbbox");
  PS2GraphicsState::MapPath(
      s->currentPath,
      [&](VEC p) {
        point(p);
        name("moveto");
      },
      [&](VEC p) {
        point(p);
        name("lineto");
      },
      [&](VEC p1, VEC p2, VEC p3) {
        point(p1);
        point(p2);
        point(p3);
        name("curveto");
      },
      [&] { name("closepath"); });
  PI::Push(root, PI::CvX(result));
}

void Initialize(PS2Root root) {
  struct Row {
    const char *name;
    OperatorProc proc;
  };
  const Row rows[] = {
      {"uappend", ZM::ProcOf<&UAppendOp>()},
      {"ucache", ZM::ProcOf<&UCacheOp>()},
      {"upath", ZM::ProcOf<&UPathOp>()},
      {"ustrokepath", ZM::ProcOf<&UStrokePathOp>()},
      {"ufill", ZM::ProcOf<&UFillOp<false>>()},
      {"ueofill", ZM::ProcOf<&UFillOp<true>>()},
      {"ustroke", ZM::ProcOf<&UStrokeOp>()},
      {"infill", ZM::ProcOf<&InFillOp<false>>()},
      {"ineofill", ZM::ProcOf<&InFillOp<true>>()},
      {"inufill", ZM::ProcOf<&InUFillOp<false>>()},
      {"inueofill", ZM::ProcOf<&InUFillOp<true>>()},
      {"instroke", ZM::ProcOf<&InStrokeOp>()},
      {"inustroke", ZM::ProcOf<&InUStrokeOp>()},
  };
  for (const Row &r : rows) PI::RegisterOperator(root, Text(r.name), r.proc);
}

void Start() { PI::NoteInitialization(ZM::ProcOf<&Initialize>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2UserPathOperators

extern "C" void ZM_install_PS2UserPathImpl() { ZM::DeclareProgram("PS2UserPathImpl", {"PS2Graphics"}); }
extern "C" void ZM_run_PS2UserPathImpl() { PS2UserPathOperators::start.Ensure(); }
