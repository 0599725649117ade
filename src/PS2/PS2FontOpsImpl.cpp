// The font selection, show and font-cache operators of the level 2
// interpreter.  Each pops and checks its operands, then calls the graphics
// class of the instance's handle; xshow, yshow and xyshow walk the string
// here, one glyph at a time.

#include <cmath>

#include "ImagerTransformation.h"
#include "ImagerType1Typeface.h"
#include "PS2Debug.h"
#include "PS2FontPrivate.h"
#include "PS2Graphics.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsSupport.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2Scanner.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2FontOps {

using namespace PS2Prelude;
using PS2OperandHelpers::PopReadableString;
using PS2OperandHelpers::Text;
using ImagerTransformation::Transformation;
using PS2Graphics::Box;

namespace {

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

PG::GraphicsHandle H(PS2Root root) { return root->gh; }

// Makes the instance reachable to kshow's and cshow's procedures for one call.
struct TextScope {
  // The destructor puts back the root that was there before, so a show run inside a kshow
  // procedure leaves the outer call's root in place.
  PG::GraphicsHandle h;
  PS2Root before;
  explicit TextScope(PS2Root root) : h(H(root)), before(h->textRoot) { h->textRoot = root; }
  ~TextScope() { h->textRoot = before; }
};

// Operand check shared by the operators that take a font. Access levels are ordered, so anything
// below readOnly is refused; a lazy font skips that test. A dictionary that is not a defined font
// raises invalidfont, not typecheck.
PS2Object CheckFont(PS2Object font) {
  if (TypeOf(font) != dictType) PI::TypeCheck();
  if (!FP::IsLazy(font) && PI::DictAccess(font) < readOnly) PI::AccessCheck();
  if (!FP::DefinedFontDict(font)) Fail(invalidfont);
  return font;
}

void RequireFont(PS2Root root) {
  // No font may show up as nil or as a null object; both count as none.
  PS2Object f = PG::CurrentFont(H(root));
  if (IsNil(f) || TypeOf(f) == nullType) Fail(invalidfont);
}

// Runs the findfont the dictionary stack holds for key.
PS2Object RunFindFont(PS2Root root, PS2Object key) {
  PI::Push(root, key);
  // The definition is loaded through the dictionary stack, so a program's own findfont is used
  // when it has one. It may return anything, which is why the result is checked for type and
  // access.
  PI::Execute(root, PI::Load(root, PI::NameFromChars(root, "findfont", 8)), false);
  PS2Object f = PI::Pop(root);
  if (TypeOf(f) != dictType) PI::TypeCheck();
  if (!FP::IsLazy(f) && PI::DictAccess(f) < readOnly) PI::AccessCheck();
  return f;
}

void ScaleFontOp(PS2Root root) {
  REAL s = PI::PopReal(root);
  PS2Object font = CheckFont(PI::Pop(root));
  PI::Push(root, FP::MakeFont(root, font, IT::Scale(s)));
}

void MakeFontOp(PS2Root root) {
  Transformation m = PS2GraphicsSupport::PopMatrix(root);
  PS2Object font = CheckFont(PI::Pop(root));
  PI::Push(root, FP::MakeFont(root, font, m));
}

void SetFontOp(PS2Root root) {
  PS2Object font = CheckFont(PI::Pop(root));
  PG::SetFont(H(root), font, true);
}

void SelectFontOp(PS2Root root) {
  PS2Object o = PI::Pop(root);
  Transformation m = nullptr;
  // A number scales evenly and an array is a full matrix, so 12 selectfont and [12 0 0 12 0 0]
  // selectfont ask for the same size.
  if (TypeOf(o) == integerType) {
    m = IT::Scale(static_cast<REAL>(IntValue(o)));
  } else if (TypeOf(o) == realType) {
    m = IT::Scale(RealValue(o));
  } else if (TypeOf(o) == arrayType) {
    m = PS2GraphicsSupport::MatrixFromArray(root, o);
  } else {
    PI::TypeCheck();
  }
  PS2Object key = PI::Pop(root);
  // The direct lookup is tried first; findfont runs only when it answers nil.
  PS2Object font = FP::LookupFont(root, key);
  if (IsNil(font)) font = RunFindFont(root, key);
  PG::SetFont(H(root), FP::MakeFont(root, font, m), true);
}

void CurrentFontOp(PS2Root root) {
  PS2Object f = PG::CurrentFont(H(root));
  if (IsNil(f) || TypeOf(f) == nullType) {
    // With no font set the answer is Courier at 12 units, fetched through findfont. It is only
    // pushed and does not become the current font. The name is made literal, as it is an operand
    // and not to be executed.
    PS2Object courier = RunFindFont(root, PI::CvLit(PI::NameFromChars(root, "Courier", 7)));
    f = FP::MakeFont(root, courier, IT::Scale(12.0f));
  }
  PI::Push(root, IsNil(f) ? nullObject : f);
}

void RootFontOp(PS2Root root) {
  PS2Object f = PG::RootFont(H(root));
  PI::Push(root, IsNil(f) || TypeOf(f) == nullType ? nullObject : f);
}

void ShowOp(PS2Root root) {
  PS2Object s = PopReadableString(root);
  // An empty string ends the operator before the font test, so showing it without a font is no
  // error. The operands are popped by then, here and in the operators below.
  if (Length(s) == 0) return;
  RequireFont(root);
  TextScope scope(root);
  PG::Show(H(root), s);
}

void AShowOp(PS2Root root) {
  PS2Object s = PopReadableString(root);
  // Operands come off in reverse: the program writes ax ay string, so ay is popped before ax.
  REAL ay = PI::PopReal(root);
  REAL ax = PI::PopReal(root);
  if (Length(s) == 0) return;
  RequireFont(root);
  TextScope scope(root);
  PG::AShow(H(root), VEC{ax, ay}, s);
}

void WidthShowOp(PS2Root root) {
  PS2Object s = PopReadableString(root);
  INT ch = PI::PopInt(root);
  REAL cy = PI::PopReal(root);
  REAL cx = PI::PopReal(root);
  if (Length(s) == 0) return;
  RequireFont(root);
  TextScope scope(root);
  PG::WidthShow(H(root), VEC{cx, cy}, ch, s);
}

// The program writes cx cy char ax ay string. The first pair goes to the one matching character,
// the second to every character.
void AWidthShowOp(PS2Root root) {
  PS2Object s = PopReadableString(root);
  REAL ay = PI::PopReal(root);
  REAL ax = PI::PopReal(root);
  INT ch = PI::PopInt(root);
  REAL cy = PI::PopReal(root);
  REAL cx = PI::PopReal(root);
  if (Length(s) == 0) return;
  RequireFont(root);
  TextScope scope(root);
  PG::AWidthShow(H(root), VEC{cx, cy}, ch, VEC{ax, ay}, s);
}

void KShowOp(PS2Root root) {
  PS2Object s = PopReadableString(root);
  PS2Object proc = PI::PopProc(root);
  if (Length(s) == 0) return;
  RequireFont(root);
  TextScope scope(root);
  PG::KShow(H(root), proc, s);
}

void CShowOp(PS2Root root) {
  PS2Object s = PI::PopString(root);
  PS2Object proc = PI::PopProc(root);
  // Access is tested after both operands are popped, so a bad procedure operand is reported before
  // an unreadable string.
  if (Access(s) < readOnly) PI::AccessCheck();
  if (Length(s) == 0) return;
  RequireFont(root);
  TextScope scope(root);
  PG::CShow(H(root), proc, s);
}

void GlyphShowOp(PS2Root root) {
  PS2Object o = PI::Pop(root);
  TextScope scope(root);
  switch (TypeOf(o)) {
    // An integer selects by CID and carries a nil name; a name or a string, turned into a name,
    // selects by name with CID 0.
    case integerType: PG::GlyphShow(H(root), PS2Object{}, IntValue(o)); return;
    case nameType: PG::GlyphShow(H(root), o, 0); return;
    case stringType:
      if (Access(o) < readOnly) PI::AccessCheck();
      PG::GlyphShow(H(root), PI::NameFromString(root, o), 0);
      return;
    default: PI::TypeCheck();
  }
}

// The displacements of xshow, yshow and xyshow.
struct Displacements {
  // The numbers come from an array or from an encoded number string, and Next hands them out one
  // at a time. For an array, next is the position; for a string, ns keeps it.
  PS2Object source;
  bool isArray = false;
  CARD next = 0;
  PS2Scanner::NumberString ns{};
  REAL Next() {
    if (isArray) {
      // Too few numbers for the glyphs is a rangecheck; numbers left over at the end are ignored.
      if (next >= Length(source)) PI::RangeCheck();
      PS2Object e = PI::ArrayGet(source, next++);
      if (TypeOf(e) == integerType) return static_cast<REAL>(IntValue(e));
      if (TypeOf(e) != realType) PI::TypeCheck();
      return RealValue(e);
    }
    REAL v = 0.0f;
    // The scanner signals the end of the string with its own condition. It becomes the same
    // rangecheck an array gives, and any other condition passes through.
    if (ZM::Catch([&] { v = PS2Scanner::NextNumber(ns); },
                  [&](const ZM::Raised &r) {
                    if (r.Is(PS2Scanner::NumbersExhausted)) return ZM::UnwindWith(1);
                    return ZM::Reject();
                  })
            .Unwound())
      PI::RangeCheck();
    return v;
  }
};

bool IsUndefinedResult(const ZM::Raised &r) {
  const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error);
  return c != nullptr && *c == undefinedresult;
}

// TRUE when body ended in undefinedresult.
template <class F>
bool Guarded(F &&body) {
  // Only undefinedresult is caught and turned into true; other errors leave through here
  // unchanged.
  return ZM::Catch([&] { body(); },
                   [&](const ZM::Raised &r) { return IsUndefinedResult(r) ? ZM::UnwindWith(1) : ZM::Reject(); })
      .Unwound();
}

void XYShow(PS2Root root, bool useX, bool useY) {
  PS2Object numbers = PI::Pop(root);
  PS2Object s = PopReadableString(root);
  if (Length(s) == 0) return;
  RequireFont(root);
  PG::GraphicsHandle h = H(root);
  bool failed = false;
  VEC p{0.0f, 0.0f};
  // If the current point can't be had, failed is set from the start and nothing is drawn, but the
  // operands are still checked and walked as usual.
  failed = Guarded([&] { p = PG::CurrentPoint(h); });
  Displacements d;
  d.source = numbers;
  if (TypeOf(numbers) == arrayType) {
    if (Access(numbers) < readOnly) PI::AccessCheck();
    d.isArray = true;
  } else if (TypeOf(numbers) == stringType) {
    if (Access(numbers) < readOnly) PI::AccessCheck();
    // A string that is not a valid number string raises typecheck in the scanner; as the operand
    // has the right type, it is reported as rangecheck.
    if (ZM::Catch([&] { d.ns = PS2Scanner::CreateNumberString(numbers); },
                  [&](const ZM::Raised &r) {
                    const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error);
                    return c != nullptr && *c == typecheck ? ZM::UnwindWith(1) : ZM::Reject();
                  })
            .Unwound())
      PI::RangeCheck();
  } else {
    PI::TypeCheck();
  }
  TextScope scope(root);
  // A scratch one-byte string moved over the shown string.
  PS2Object one = PI::StringCreate(root, 1);
  // One glyph: draw it, add its displacement, move to the new point. p is kept here, so the given
  // numbers replace the glyph's own width. From (100, 200), xyshow with [5 0 7 1] moves to (105,
  // 200) and then (112, 201).
  auto step = [&](auto show) {
    if (!failed) failed = Guarded(show);
    // Numbers are taken even after a failure, so a list that is too short or holds a wrong type
    // still raises its own error. With both axes, x is read before y.
    if (useX) p.x += d.Next();
    if (useY) p.y += d.Next();
    if (!failed) failed = Guarded([&] { PG::MoveTo(h, p); });
  };
  // Bytes of a run are shown one by one through the same scratch string, which PG::Show must be
  // done with before the next byte replaces it.
  auto run = [&](PS2Object r, INT) {
    CARD n = Length(r);
    for (CARD i = 0; i < n; i++) {
      PI::StringPut(root, one, 0, PI::StringGet(r, i));
      step([&] { PG::Show(h, one); });
    }
  };
  // Glyphs that ScanString names by CID or glyph name take the same step, so each uses up
  // displacements just as a byte does.
  auto glyph = [&](PS2Object, INT cid, PS2Object name, INT) {
    step([&] { PG::GlyphShow(h, name, cid); });
  };
  FP::ScanString(h, s, FP::RunProc(run), FP::GlyphProc(glyph));
  // The failure is reported after the whole string has been walked, as undefined and not as the
  // undefinedresult that was caught.
  if (failed) Fail(undefined);
}

void XShowOp(PS2Root root) { XYShow(root, true, false); }
void YShowOp(PS2Root root) { XYShow(root, false, true); }
void XYShowOp(PS2Root root) { XYShow(root, true, true); }

void StringWidthOp(PS2Root root) {
  PS2Object s = PopReadableString(root);
  VEC w{0.0f, 0.0f};
  // An empty string has width 0 0 and needs no font.
  if (Length(s) != 0) {
    RequireFont(root);
    TextScope scope(root);
    w = PG::StringWidth(H(root), s);
  }
  PI::PushReal(root, w.x);
  PI::PushReal(root, w.y);
}

void CharPathOp(PS2Root root) {
  bool stroke = PI::PopBool(root);
  PS2Object s = PopReadableString(root);
  TextScope scope(root);
  PG::CharPath(H(root), s, stroke);
}

// ---- the font cache ----
Box PopBox(PS2Root root) {
  // The program writes xmin ymin xmax ymax, so the fields are filled from the last to the first.
  Box b{};
  b.ymax = PI::PopReal(root);
  b.xmax = PI::PopReal(root);
  b.ymin = PI::PopReal(root);
  b.xmin = PI::PopReal(root);
  return b;
}

void SetCacheDeviceOp(PS2Root root) {
  Box b = PopBox(root);
  REAL wy = PI::PopReal(root);
  REAL wx = PI::PopReal(root);
  PG::SetCacheDevice(H(root), VEC{wx, wy}, b);
}

// The order written is w0x w0y, the box, w1x w1y, vx vy. The box sits in the middle, so PopBox
// must run between the two widths.
void SetCacheDevice2Op(PS2Root root) {
  REAL vy = PI::PopReal(root);
  REAL vx = PI::PopReal(root);
  REAL w1y = PI::PopReal(root);
  REAL w1x = PI::PopReal(root);
  Box b = PopBox(root);
  REAL w0y = PI::PopReal(root);
  REAL w0x = PI::PopReal(root);
  PG::SetCacheDevice2(H(root), VEC{w0x, w0y}, b, VEC{w1x, w1y}, VEC{vx, vy});
}

void SetCharWidthOp(PS2Root root) {
  REAL wy = PI::PopReal(root);
  REAL wx = PI::PopReal(root);
  PG::SetCharWidth(H(root), VEC{wx, wy});
}

void CacheStatusOp(PS2Root root) {
  PG::CacheStatusResult r = PG::CacheStatus(H(root));
  for (INT v : r.values) PI::PushInt(root, v);
}

void SetCacheLimitOp(PS2Root root) {
  INT limit = PI::PopInt(root);
  PG::CacheStatusResult r = PG::CacheStatus(H(root));
  // The limit is counted in units of four against values[1]: if that is 400000, a limit of 100000
  // passes and 100001 raises rangecheck. The product is taken in 64 bits because four times a
  // large INT would overflow.
  if (limit < 0 || int64_t{limit} * 4 > int64_t{r.values[1]}) PI::RangeCheck();
  // Reached only after the range check, so a refused limit leaves the parameters untouched.
  PI::UserParamsSave(root);
  PG::SetCacheLimit(H(root), limit);
}

void SetCacheParamsOp(PS2Root root) {
  INT n = PI::CountToMark(root);
  // Values for operands that are not given. Operands count from the top: one sets upper, two set
  // lower and upper. A mark followed by 2000 gives 1250 and 2000; a mark followed by 500 2000
  // gives both.
  INT lower = 1250, upper = 12500;
  if (n >= 3) {
    upper = PI::PopInt(root);
    lower = PI::PopInt(root);
    (void)PI::PopInt(root);
  } else if (n == 2) {
    upper = PI::PopInt(root);
    lower = PI::PopInt(root);
  } else if (n == 1) {
    upper = PI::PopInt(root);
  }
  // Takes away the mark and any operands beyond the three that were popped.
  PI::ClearToMark(root);
  PI::UserParamsSave(root);
  PG::SetCacheParams(H(root), PG::CacheParams{{lower, upper, 0, 0, 0}});
}

// Leaves a mark and three numbers, the form setcacheparams takes, so the result can be handed back
// to it. The first number comes from the cache status and is the one setcacheparams drops.
void CurrentCacheParamsOp(PS2Root root) {
  PG::CacheStatusResult st = PG::CacheStatus(H(root));
  PG::CacheParams p = PG::CurrentCacheParams(H(root));
  PI::Push(root, markObject);
  PI::PushInt(root, st.values[0]);
  PI::PushInt(root, p.values[0]);
  PI::PushInt(root, p.values[1]);
}

void SetWeightVectorOp(PS2Root root) {
  PS2Object vector = PI::PopArray(root);
  PS2Object font = PI::PopDict(root);
  PS2Object wv = FP::Get(font, PS2_KEY_TEXT("WeightVector"));
  // The new vector must match the font's WeightVector in length; a font without that array is
  // refused as invalidfont.
  if (TypeOf(wv) != arrayType || Length(wv) != Length(vector)) Fail(invalidfont);
  FP::FontRecord rec = FP::RecordOf(PI::FontFromObject(FP::Get(font, PS2_KEY_TEXT("FID"))));
  Type1Font::Type1Data data = nullptr;
  // A Type 1 typeface holds its own copy of the weights. If any link on the way to it is missing
  // or of another type, data stays null and only the dictionary's array is changed.
  if (rec != nullptr && rec->font != nullptr && rec->font->typeface != nullptr) {
    REF d = rec->font->typeface->data;
    if (d != nullptr && ZM::IsType<ImagerType1Typeface::Type1TypefaceDataRep>(d))
      data = static_cast<ImagerType1Typeface::Type1TypefaceData>(d)->font;
  }
  CARD n = Length(vector);
  if (data != nullptr && data->weightVector != nullptr) {
    // Bounded by both the operand's length and the typeface's count, so a typeface with fewer
    // weights is not written past its end. The change is made in the typeface data itself and so
    // reaches other fonts sharing it.
    for (CARD i = 0; i < n && static_cast<INT>(i) < data->weightVector->count; i++) {
      PS2Object e = PI::ArrayGet(vector, i);
      if (TypeOf(e) == integerType) {
        data->weightVector->values[i] = static_cast<REAL>(IntValue(e));
      } else if (TypeOf(e) == realType) {
        data->weightVector->values[i] = RealValue(e);
      } else {
        PI::TypeCheck();
      }
    }
  }
  // Written after the loop above, so an element it rejects raises before the array in the font
  // dictionary is touched.
  for (CARD i = 0; i < n; i++) PI::ArrayPut(root, wv, i, PI::ArrayGet(vector, i));
}

// Does nothing but post a debug note, which gives a PostScript program a point to be noticed at.
void BreakOp(PS2Root) { PS2Debug::NoteEvent(Rope::FromCString("break"), Rope::FromCString("")); }

struct Row {
  const char *name;
  ZM::Proc<void(PS2Root)> proc;
};

void Initialize(PS2Root root) {
  const Row rows[] = {
      {"scalefont", ZM::ProcOf<&ScaleFontOp>()},
      {"makefont", ZM::ProcOf<&MakeFontOp>()},
      {"setfont", ZM::ProcOf<&SetFontOp>()},
      {"selectfont", ZM::ProcOf<&SelectFontOp>()},
      {"currentfont", ZM::ProcOf<&CurrentFontOp>()},
      {"rootfont", ZM::ProcOf<&RootFontOp>()},
      {"show", ZM::ProcOf<&ShowOp>()},
      {"ashow", ZM::ProcOf<&AShowOp>()},
      {"widthshow", ZM::ProcOf<&WidthShowOp>()},
      {"awidthshow", ZM::ProcOf<&AWidthShowOp>()},
      {"kshow", ZM::ProcOf<&KShowOp>()},
      {"cshow", ZM::ProcOf<&CShowOp>()},
      {"glyphshow", ZM::ProcOf<&GlyphShowOp>()},
      {"xshow", ZM::ProcOf<&XShowOp>()},
      {"yshow", ZM::ProcOf<&YShowOp>()},
      {"xyshow", ZM::ProcOf<&XYShowOp>()},
      {"stringwidth", ZM::ProcOf<&StringWidthOp>()},
      {"charpath", ZM::ProcOf<&CharPathOp>()},
      {"setcachedevice", ZM::ProcOf<&SetCacheDeviceOp>()},
      {"setcachedevice2", ZM::ProcOf<&SetCacheDevice2Op>()},
      {"setcharwidth", ZM::ProcOf<&SetCharWidthOp>()},
      {"cachestatus", ZM::ProcOf<&CacheStatusOp>()},
      {"setcachelimit", ZM::ProcOf<&SetCacheLimitOp>()},
      {"setcacheparams", ZM::ProcOf<&SetCacheParamsOp>()},
      {"currentcacheparams", ZM::ProcOf<&CurrentCacheParamsOp>()},
      {"setweightvector", ZM::ProcOf<&SetWeightVectorOp>()},
      {"$break", ZM::ProcOf<&BreakOp>()},
  };
  // Adding an operator takes one more row in the table; nothing else here lists them.
  for (const Row &r : rows) PI::RegisterOperator(root, Text(r.name), r.proc);
}

// Registers no operator itself: it hands Initialize to the interpreter, because operators are
// registered per root and there is no root yet.
void Start() { PI::NoteInitialization(ZM::ProcOf<&Initialize>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2FontOps

extern "C" void ZM_install_PS2FontOpsImpl() { ZM::DeclareProgram("PS2FontOpsImpl", {}); }
extern "C" void ZM_run_PS2FontOpsImpl() { PS2FontOps::start.Ensure(); }
