// RasterEncodingStandardIO and ImagerRES: raster encoding files read through
// the Interpress reader and written through the master writer.
#include "RasterEncodingStandardIO.h"

#include <cmath>

#include "IPImager.h"
#include "ImagerColorPrivate.h"
#include "IPInterpreter.h"
#include "IPMaster.h"
#include "ImagerError.h"
#include "ImagerInterpress.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerSys.h"
#include "ImagerTransformation.h"
#include "InterpressInterpreter.h"
#include "List.h"
#include "Prop.h"
#include "RefTab.h"
#include "Real.h"
#include "ZMDeclare.h"

namespace RasterEncodingStandardIO {
namespace {

using IPMaster::Op;
using ImagerError::ErrorCode;
using ImagerError::RaiseError;
namespace B = ImagerInterpressBackdoor;
namespace IPI = IPInterpreter;

ROPE defaultHeader, prefix, suffix;
Atom::ATOM operatorDeletedAtom, colorOperatorAtom;

ROPE R(const char *s) { return Rope::FromCString(s); }
[[noreturn]] void RaiseRope(ErrorCode code, ROPE explanation) {
  ZM::Raise(ImagerError::Error, ImagerError::ErrorDesc{code, explanation, nullptr});
}

void Start() {
  defaultHeader = R("Interpress/Zenth/2.1/RasterEncoding/1.0 ");
  operatorDeletedAtom = Atom::MakeAtom(R("OperatorDeleted"));
  colorOperatorAtom = Atom::MakeAtom(R("ColorOperator"));
  IO::STREAM s = IO::ROS();
  IO::PutRope(s, R("Interpress/Zenth/3.0 "));
  IPMaster::PutOp(s, Op::BEGIN);
  IPMaster::PutOp(s, Op::OpenBody);
  prefix = Rope::Flatten(IO::RopeFromROS(s));
  s = IO::ROS();
  for (INT k = 7; k >= 0; --k) {
    IPMaster::PutInt(s, k);
    IPMaster::PutOp(s, Op::FSET);
  }
  IPMaster::PutOp(s, Op::CloseBody);
  IPMaster::PutOp(s, Op::END);
  suffix = Rope::Flatten(IO::RopeFromROS(s));
}
ZM::LazyStart start{&Start};

// An Interpress value as a REF: numbers as REF INT or REF REAL, identifiers
// as ATOMs, strings as ROPEs, other vectors as LISTs, operators deleted.
REF RefFromAny(const IPI::Any &x) {
  switch (x.kind) {
    case IPI::Kind::nil: return nullptr;
    case IPI::Kind::number:
      if (x.number.tag == IPI::NumberTag::unset || x.number.tag == IPI::NumberTag::int_)
        return ZM::New<INT>(INT(IPI::CardinalFromAny(x)));
      return ZM::New<REAL>(IPI::RealFromAny(x));
    case IPI::Kind::rope: return Atom::MakeAtom(static_cast<ROPE>(x.ref));
    case IPI::Kind::vector: {
      IPI::Vector v = IPI::VectorFromAny(x);
      if (v->klass != nullptr && v->klass->type == Atom::MakeAtom(R("String"))) return IPI::RopeFromVector(v);
      IPI::VectorShape shape = IPI::Shape(v);
      List::LIST l = nullptr;
      for (INT i = shape.size - 1; i >= 0; --i) l = List::Cons(RefFromAny(IPI::Get(v, shape.lowerBound + i)), l);
      return l;
    }
    case IPI::Kind::op: return operatorDeletedAtom;
    default: return x.ref;
  }
}

void PutAny(const B::VectorElements &put, REF v);

void PutList(const B::VectorElements &put, List::LIST l) {
  put.putVector([&](const B::VectorElements &inner) {
    for (; l != nullptr; l = l->rest) PutAny(inner, l->first);
  });
}

void PutAny(const B::VectorElements &put, REF v) {
  if (v != nullptr) {
    if (ZM::IsType<Atom::AtomRec>(v)) return put.putIdentifier(static_cast<Atom::ATOM>(v));
    if (ZM::IsType<Rope::RopeRep>(v) && (static_cast<ROPE>(v)->header & 0x8000u) == 0)
      return put.putString(static_cast<ROPE>(v));
    if (ZM::IsType<INT>(v)) return put.putInt(*static_cast<INT *>(v));
    if (ZM::IsType<REAL>(v)) return put.putReal(*static_cast<REAL *>(v));
    if (ZM::IsType<ImagerTransformation::TransformationRep>(v))
      return put.putTransformation(static_cast<ImagerTransformation::Transformation>(v));
    if (ZM::IsType<List::Cell>(v)) return PutList(put, static_cast<List::LIST>(v));
    if (ZM::IsType<Prop::PropRep>(v)) {
      return put.putVector([&](const B::VectorElements &inner) {
        for (Prop::PropList p = static_cast<Prop::PropList>(v); p != nullptr; p = p->next) {
          PutAny(inner, p->key);
          PutAny(inner, p->val);
        }
      });
    }
  }
  RaiseRope(ErrorCode::wrongType, IO::PutFR1(R("Unknown type for object: %g"), IO::refAny(v)));
}

// Reads every sample of a record's pixel array once: the interpreter makes
// its samples as they are read, so a sample vector holding what is no number
// (or compressed data that does not decode) fails here, in the reader, and
// not later in a client's drawing.
void ReadAllSamples(ImagerPixelArray::PixelArray pa) {
  if (pa == nullptr || pa->fSize <= 0) return;
  auto read = [&](ImagerSample::SampleBuffer b) {
    for (INT i = 0; i < pa->samplesPerPixel; ++i)
      for (INT s = 0; s < pa->sSize; ++s) ImagerPixelArray::GetSamples(pa, i, s, 0, b, 0, pa->fSize);
  };
  ImagerSample::DoWithScratchSamples(pa->fSize, Rope::ProcRef<void(ImagerSample::SampleBuffer)>(read));
}

// What the puts so far did to one key's cell.
struct KeyState {
  REF val = nullptr;
  INT step = -1;  // the put that made the key's cell; -1: no cell
  static constexpr const char *kTypeString = "RasterEncodingStandardIO.KeyState";
};

// The property list that putting the pairs of pv into an empty list from
// the last pair to the first makes (a later put of a key replaces its cell
// and moves it to the front, a NIL value deletes it, the same value leaves it
// alone), built in one pass: each put's effect is kept per key in a table,
// and the cells are made at the end, so a long list costs linear time.
Prop::PropList PropertiesOf(IPI::Vector pv, IPI::VectorShape shape) {
  const INT n = shape.size / 2;
  auto refs = [n] { return static_cast<REF *>(ZM_NewObject(sizeof(REF) * size_t(n), 0)); };
  REF *keys = refs(), *vals = refs();
  KeyState **states = reinterpret_cast<KeyState **>(refs());
  RefTab::Ref table = RefTab::Create(n < 17 ? 17 : n, nullptr, nullptr);
  KeyState *nilKey = nullptr;
  for (INT step = 0; step < n; ++step) {
    const INT i = n - 1 - step;
    keys[step] = RefFromAny(IPI::Get(pv, shape.lowerBound + 2 * i));
    vals[step] = RefFromAny(IPI::Get(pv, shape.lowerBound + 2 * i + 1));
    KeyState *st = nullptr;
    if (keys[step] == nullptr) {
      if (nilKey == nullptr) nilKey = ZM::New<KeyState>();
      st = nilKey;
    } else {
      RefTab::FetchResult f = RefTab::Fetch(table, keys[step]);
      if (f.found) st = static_cast<KeyState *>(f.val);
      else {
        st = ZM::New<KeyState>();
        RefTab::Store(table, keys[step], st);
      }
    }
    states[step] = st;
    if (st->val == vals[step]) continue;  // also a NIL put of an absent key
    st->val = vals[step];
    st->step = vals[step] == nullptr ? -1 : step;
  }
  Prop::PropList list = nullptr;
  for (INT step = 0; step < n; ++step) {
    if (states[step]->step != step) continue;
    Prop::PropList c = ZM::New<Prop::PropRep>();
    c->key = keys[step];
    c->val = vals[step];
    c->next = list;
    list = c;
  }
  return list;
}

Ref FromPreambleValues(ROPE master, ROPE header) {
  InterpressInterpreter::Master m = InterpressInterpreter::FromRope(master, nullptr, nullptr, nullptr, nullptr);
  if (m == nullptr || m->impl == nullptr) RaiseError(ErrorCode::invalidEncoding, "not a valid inserted file");
  IPI::Vector frame = m->impl->skeleton->topBlock->preamble->frame;
  InterpressInterpreter::Close(m);
  if (frame == nullptr) RaiseError(ErrorCode::invalidEncoding, "not a valid inserted file");
  Ref res = ZM::New<RESRep>();
  res->header = header;
  IPI::Any scale = IPI::Get(frame, 0);
  if (scale.kind != IPI::Kind::vector) RaiseError(ErrorCode::wrongType, "imageScale must be of type Vector");
  IPI::Vector sv = IPI::VectorFromAny(scale);
  res->imageScale = {IPI::GetReal(sv, 0), IPI::GetReal(sv, 1)};
  res->xDimension = INT(IPI::GetCardinal(frame, 1));
  res->yDimension = INT(IPI::GetCardinal(frame, 2));
  IPI::Any mask = IPI::Get(frame, 3), image = IPI::Get(frame, 4), op = IPI::Get(frame, 5);
  if (mask.kind == IPI::Kind::pixelArray) res->mask = static_cast<ImagerPixelArray::PixelArray>(mask.ref);
  if (image.kind == IPI::Kind::pixelArray) res->image = static_cast<ImagerPixelArray::PixelArray>(image.ref);
  ReadAllSamples(res->mask);
  ReadAllSamples(res->image);
  if (op.kind == IPI::Kind::op) {
    IPI::Operator o = IPI::OperatorFromAny(op);
    if (o->klass != nullptr && o->klass->type == colorOperatorAtom)
      res->colorOperator = IPImager::ColorOperatorFromOperator(o);
  }
  IPI::Any props = IPI::Get(frame, 6);
  if (props.kind == IPI::Kind::vector) {
    IPI::Vector pv = IPI::VectorFromAny(props);
    IPI::VectorShape shape = IPI::Shape(pv);
    if (shape.size > 0 && shape.size % 2 == 0) res->properties = PropertiesOf(pv, shape);
  }
  // A negative last value is no CARDINAL: the reader's error, not a fault.
  const INT last = IPI::GetInteger(frame, 7);
  if (last < 0) RaiseError(ErrorCode::notCardinal, "Number is not a Cardinal");
  res->lastValue = CARD(last);
  return res;
}

// The first master error in reading the record (its values run, or one of
// the wrong type) is the reader's error: Imager.Error with its code and
// explanation; lesser reports are dropped.
Ref FromPreamble(ROPE master, ROPE header) {
  Ref res = nullptr;
  bool failed = false;
  ErrorCode failure{};
  ROPE why = nullptr;
  ZM::Catch([&] { res = FromPreambleValues(master, header); },
            [&](const ZM::Raised &r) {
              const IPI::ErrorReport *e = r.ArgsOf(IPI::ErrorSignal);
              if (e == nullptr) return ZM::Reject();
              if (e->level != 0) return ZM::Resume();
              failed = true;
              failure = e->code;
              why = e->explanation;
              return ZM::UnwindWith(0);
            });
  if (failed) RaiseRope(failure, why);
  return res;
}

VEC Dimensions(Ref res) {
  if (res->xDimension != -1 && res->yDimension != -1) return {REAL(res->xDimension), REAL(res->yDimension)};
  ImagerPixelArray::PixelArray pa = res->mask != nullptr ? res->mask : res->image;
  if (pa == nullptr) return {0, 0};
  Imager::Rectangle r =
      ImagerTransformation::TransformRectangle(pa->m, {0, 0, REAL(pa->sSize), REAL(pa->fSize)});
  return {REAL(Real::Round(std::fabs(r.w))), REAL(Real::Round(std::fabs(r.h)))};
}

template <class F>
void WithFileErrors(F body) {
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (const ImagerSys::FileErrorArgs *e = r.ArgsOf(ImagerSys::FileError)) RaiseRope(ErrorCode::ioError, e->explanation);
    return ZM::Reject();
  });
}

}  // namespace

Ref Read(ROPE fileName) {
  start.Ensure();
  ROPE contents = nullptr;
  WithFileErrors([&] { contents = ImagerSys::RopeFromFile(fileName); });
  if (contents == nullptr) RaiseRope(ErrorCode::fileNotFound, IO::PutFR1(R("Could not open %g"), IO::rope(fileName)));
  return FromContents(contents);
}

Ref FromContents(ROPE contents) {
  start.Ensure();
  ROPE magic = R("Interpress/");
  if (Rope::Run(contents, 0, magic, 0, false) < 11)
    RaiseRope(ErrorCode::invalidHeader, IO::PutFR1(R("Header does not begin with \"%g\"."), IO::rope(magic)));
  const INT blank = Rope::SkipTo(contents, 11, R(" "));
  const INT size = Rope::Size(contents);
  if (blank >= size) RaiseError(ErrorCode::invalidHeader, "Header has no end");
  ROPE header = Rope::Substr(contents, 0, blank + 1);
  ROPE body = Rope::Substr(contents, blank + 1);
  const int64_t n = Rope::Size(body);
  IPMaster::RopeBuffer buffer = IPMaster::MakeRopeBuffer(0);
  auto token = [&](int64_t at) {
    if (at >= n) RaiseError(ErrorCode::invalidEncoding, "not a valid inserted file");
    return IPMaster::GetToken(body, at, buffer);
  };
  auto isOp = [](const IPMaster::TokenAt &t, CARD ev) {
    return t.token.type == IPMaster::TokenType::op && t.token.ev == ev;
  };
  IPMaster::TokenAt first = token(0);
  if (!isOp(first, 102)) RaiseError(ErrorCode::invalidEncoding, "Missing BEGIN");
  int64_t at = first.next;
  INT depth = 1, braces = 0;
  for (;;) {
    IPMaster::TokenAt t = token(at);
    at = t.token.type == IPMaster::TokenType::sequence ? t.next + t.token.seqLength : t.next;
    if (t.token.type != IPMaster::TokenType::op) continue;
    switch (t.token.ev) {
      case 102: ++depth; break;
      case 106: ++braces; break;
      case 107:
        if (braces == 0) RaiseError(ErrorCode::invalidEncoding, "} before { in inserted file");
        --braces;
        break;
      case 103:
        if (depth == 1) {
          if (braces != 0) RaiseError(ErrorCode::invalidEncoding, "Mismatched { }");
          goto done;
        }
        --depth;
        break;
      default: break;
    }
  }
done:
  // The eight values between the first BEGIN and its END become a preamble
  // that stores value k in frame element k.
  ROPE inner = Rope::Substr(body, INT(first.next), INT(at - 2 - first.next));
  ROPE master = Rope::Balance(Rope::Cat(prefix, inner, suffix));
  return FromPreamble(master, header);
}

void Write(ROPE fileName, Ref res) {
  start.Ensure();
  IO::STREAM s = nullptr;
  WithFileErrors([&] { s = ImagerSys::OpenOutputFile(fileName); });
  if (s == nullptr) RaiseRope(ErrorCode::ioError, fileName);
  Put(s, res);
  IO::Close(s);
}

void Put(IO::STREAM stream, Ref res) {
  start.Ensure();
  ImagerInterpress::Ref w = B::CreateFragmentFromStream(stream, res->header != nullptr ? res->header : defaultHeader);
  VEC dims = Dimensions(res);
  B::PushVector(w, [&](const B::VectorElements &put) {
    put.putReal(res->imageScale.x);
    put.putReal(res->imageScale.y);
  });
  B::PushInt(w, Real::Round(dims.x));
  B::PushInt(w, Real::Round(dims.y));
  if (res->mask != nullptr) B::PushPixelArray(w, res->mask);
  else B::PushInt(w, 0);
  if (res->image != nullptr) B::PushPixelArray(w, res->image);
  else B::PushInt(w, 0);
  if (res->colorOperator != nullptr) B::PushColorOperator(w, res->colorOperator);
  else B::PushInt(w, 0);
  B::PushVector(w, [&](const B::VectorElements &put) {
    Prop::Map(res->properties, [&](REF key, REF val) {
      PutAny(put, key);
      PutAny(put, val);
      return false;
    });
  });
  B::PushInt(w, INT(res->lastValue));
  ImagerInterpress::Finish(w);
}

}  // namespace RasterEncodingStandardIO

namespace ImagerRES {

void SetColorRES(Imager::Context context, Ref res) {
  if (res->image != nullptr && res->colorOperator != nullptr)
    Imager::SetSampledColor(context, res->image, nullptr, res->colorOperator);
  else
    Imager::SetGray(context, 1.0f);
}

void SetSampledBlackRES(Imager::Context context, Ref res, BOOL clear) {
  if (res->mask == nullptr) {
    Imager::SetGray(context, 1.0f);
    return;
  }
  // The file's mask may be any pixel array; sampled black takes one one-bit
  // sample per pixel (else the colour's unnamed error): refused as MaskPixel
  // refuses such a mask.
  if (res->mask->samplesPerPixel != 1 || ImagerPixelArray::MaxSampleValue(res->mask, 0) != 1)
    ImagerError::RaiseError(ImagerError::ErrorCode::illegalPixelMask,
                            "The mask must have one one-bit sample per pixel");
  Imager::SetSampledBlack(context, res->mask, nullptr, clear);
}

void MaskRES(Imager::Context context, Ref res) {
  if (res->mask != nullptr) Imager::MaskPixel(context, res->mask);
  else if (res->image != nullptr) Imager::MaskRectangleI(context, 0, 0, res->image->fSize, res->image->sSize);
}

ImagerPixelArray::PixelArray CombineAlphaAndMask(Ref res) {
  if (res->colorOperator == nullptr || res->image == nullptr || res->colorOperator->class_ == nullptr ||
      !Rope::Equal(res->colorOperator->class_->name, Rope::FromCString("Zenth/Research/Alpha"), false))
    return res->mask;
  // No alpha operator class is made in this system: nothing to combine.
  return res->mask;
}

void ShowRES(Imager::Context context, Ref res, BOOL scaled) {
  auto draw = [&] {
    if (scaled && res->imageScale.x != 0.0f && res->imageScale.y != 0.0f) Imager::Scale2T(context, res->imageScale);
    SetColorRES(context, res);
    ImagerPixelArray::PixelArray m = res->mask;
    if (Imager::GetClass(context) != Atom::MakeAtom(Rope::FromCString("Smooth"))) m = CombineAlphaAndMask(res);
    if (m != nullptr) Imager::MaskPixel(context, m);
    else Imager::MaskRectangleI(context, 0, 0, res->xDimension, res->yDimension);
  };
  if (scaled) Imager::DoSave(context, draw);
  else draw();
}

void ShowUnitRES(Imager::Context context, Ref res, BOOL centered) {
  Imager::DoSave(context, [&] {
    VEC d = RasterEncodingStandardIO::Dimensions(res);
    const BOOL given = res->imageScale.x != 0.0f && res->imageScale.y != 0.0f;
    VEC s = given ? res->imageScale : VEC{1.0f, 1.0f};
    const REAL a = d.x * s.x, b = d.y * s.y;
    Imager::ScaleT(context, 1.0f / std::max(a, b));
    if (centered) Imager::TranslateT(context, {-0.5f * a, -0.5f * b});
    ShowRES(context, res, given);
  });
}

}  // namespace ImagerRES

extern "C" void ZM_install_RasterEncodingStandardIOImpl() {
  ZM::DeclareProgram("RasterEncodingStandardIOImpl", {"RasterEncodingStandardIO", "ImagerRES"});
}
extern "C" void ZM_run_RasterEncodingStandardIOImpl() { RasterEncodingStandardIO::start.Ensure(); }
