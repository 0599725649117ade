// IPImager: colours, colour operators and colour model operators; pixel
// arrays over samples vectors; named decompressors.
#include "IPImager.h"

#include <algorithm>

#include "IO.h"
#include "Imager.h"
#include "ImagerColorPrivate.h"
#include "ImagerSample.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPImager {
namespace {

using namespace IPInterpreter;
using ImagerError::ErrorCode;
namespace CP = ImagerColorPrivate;
using ImagerPixelArray::PixelArray;

// Supplies the Interpress imager's named operators and its pixel arrays over samples vectors.
// Colour operators and decompressors sit in linked lists that registration pushes onto and the
// Find procedures search; running the operator found pops its arguments from the interpreter State
// and pushes its result. Colour takes up to three stages: a model operator applied to a parameter
// vector gives a colour operator, which applied to a pixel vector gives a colour. MakePixelArray
// checks the shape once and stores the strides that SampleIndex and IPGetSamples later rely on.
// The shared classes and atoms are built by Start, so entry points that use them call
// start.Ensure() first.
ROPE R(const char *s) { return Rope::FromCString(s); }

// Named operators, newest first.
struct NamedOp {
  NamedOp *next;
  ROPE name;
  Operator op;
  static constexpr const char *kTypeString = "IPImager.NamedOp";
};
NamedOp *colorOperators = nullptr;
NamedOp *decompressors = nullptr;

Atom::ATOM colorOperatorType, colorModelOperatorType, decompressorType;
OperatorClass colorOperatorClass, colorModelOperatorClass, decompressorClass;
CP::StructureClass vectorStructureClass;
ImagerPixelArray::PixelArrayClass pixelArrayClass;
// Indexed by sequence type; written only by RegisterDecompressionAccelerator.
constexpr CARD kSequenceTypes = 32;
DecompressionAccelerator accelerators[kSequenceTypes];

// Gives the operator a class record of its own, because the procedure lives in the class.
// Operators of one kind therefore share only the type atom, which is why ColorOperatorFromOperator
// compares types and not class pointers.
Operator NewOp(Atom::ATOM type, void (*proc)(Operator, State), REF data) {
  OperatorClass c = ZM::New<OperatorClassRep>();
  c->type = type;
  c->do_ = proc;
  Operator op = ZM::New<OperatorRep>();
  op->klass = c;
  op->data = data;
  return op;
}

// Pushing at the head makes a later registration of a name hide an earlier one, since Lookup stops
// at the first match. The older entry stays in the list.
void Push(NamedOp *&list, ROPE name, Operator op) {
  NamedOp *e = ZM::New<NamedOp>();
  e->name = name;
  e->op = op;
  e->next = list;
  list = e;
}

Operator Lookup(NamedOp *list, ROPE name) {
  for (NamedOp *e = list; e != nullptr; e = e->next)
    if (Rope::Equal(e->name, name, false)) return e->op;
  return nullptr;
}

// ---------------------------------------------------------------- colours

struct ModelData {
  // The name the class was looked up under by FindColorModelOperator; the operator itself runs
  // from klass alone.
  ROPE name;
  ImagerColor::ColorOperatorClass klass;
  static constexpr const char *kTypeString = "IPImager.ModelData";
};

void ColorOperatorDo(Operator op, State s) {
  auto co = static_cast<ImagerColor::ColorOperator>(op->data);
  Vector v = PopVector(s);
  // The pixel vector may start at any lower bound, so sample i is read at lb + i. With a lower
  // bound of 1, sample 0 comes from element 1.
  INT lb = Shape(v).lowerBound;
  auto pixel = [&](INT i) { return GetReal(v, lb + i); };
  PushAny(s, Any::Object(Kind::color, ImagerColor::ColorFromPixel(co, ImagerColor::PixelProc(pixel))));
}

// Pops the parameter vector, wraps it as a Structure and lets the class build a colour operator
// from it. StructureFromVector raises a bounds fault unless the vector starts at 0.
void ColorModelOperatorDo(Operator op, State s) {
  auto d = static_cast<ModelData *>(op->data);
  ImagerColor::Structure args = StructureFromVector(PopVector(s));
  PushOperator(s, OperatorFromColorOperator(d->klass->create(d->klass, args)));
}

// Pops nothing: it is the RGBLinear model already applied to a one-element structure holding 1000.
// The class is looked up at each run, so nothing is needed from it when Start registers this
// operator.
void RGBLinear1000Do(Operator, State s) {
  ImagerColor::ColorOperatorClass klass = CP::FindColorOperatorClass(R("Zenth/Research/RGBLinear"));
  ImagerColor::Structure args = CP::StructureFromElements({CP::IntElement(1000)});
  PushOperator(s, OperatorFromColorOperator(klass->create(klass, args)));
}

INT VectorAsStructureSize(ImagerColor::Structure st) { return Shape(static_cast<Vector>(st->data)).size; }

// Converts one element when it is asked for, so a wrong type is reported only when that element is
// read. Nested vectors become nested structures through StructureFromVector and must start at 0
// too.
CP::Element VectorAsStructureGet(ImagerColor::Structure st, INT i) {
  Any x = Get(static_cast<Vector>(st->data), i);
  switch (Type(x)) {
    case number: {
      Number n = NumberFromAny(x);
      // Integers stay integers, while other numbers become reals. Going through CardinalFromAny
      // puts the cardinal conversion's own checks ahead of the cast to INT.
      if (n.tag == NumberTag::int_ || n.tag == NumberTag::unset)
        return CP::IntElement(static_cast<INT>(CardinalFromAny(x)));
      return CP::RealElement(RealFromAny(x));
    }
    case identifier: return CP::AtomElement(Atom::MakeAtom(IdentifierFromAny(x)));
    case vector: return CP::StructureElement(StructureFromVector(VectorFromAny(x)));
    case operator_: return CP::ColorOperatorElement(ColorOperatorFromOperator(OperatorFromAny(x)));
    case color:
      // A color value can carry a null ref, which is reported here as a wrong type before it
      // reaches ColorElement.
      if (x.ref == nullptr) MasterErrorC(ErrorCode::wrongType, "Wrong type (expected Color)");
      return CP::ColorElement(static_cast<ImagerColor::Color>(x.ref));
    default: MasterErrorC(ErrorCode::wrongType, "Wrong type (expected number, identifier, vector, operator or color)");
  }
}

// ---------------------------------------------------------------- pixel arrays

struct PixelData {
  // Distance in the samples vector between the same pixel in successive planes; used when samples
  // are not interleaved.
  int64_t planeSize;  // xPixels x yPixels
  // Distance between successive s lines; used when samples are interleaved.
  int64_t lineSize;   // yPixels x samplesPerPixel
  Vector maxSampleValues;
  // The single maximum for all samples of a pixel; IPMaxSampleValue reads it only when
  // maxSampleValues is null.
  CARD maxSampleValue;
  BOOL interleaved;
  Vector samples;
  static constexpr const char *kTypeString = "IPImager.PixelData";
};

PixelData *DataOf(PixelArray pa) { return static_cast<PixelData *>(pa->data); }

CARD IPMaxSampleValue(PixelArray pa, INT i) {
  if (i < 0 || i >= pa->samplesPerPixel) ZM_RaiseBoundsFault();
  PixelData *d = DataOf(pa);
  return d->maxSampleValues != nullptr ? GetCardinal(d->maxSampleValues, i) : d->maxSampleValue;
}

void IPGetSamples(PixelArray pa, INT i, INT s, INT f, ImagerSample::SampleBuffer buffer, INT start, INT count) {
  // Everything is checked before any index is formed. The sums are done in 64 bits, so a large f
  // or start plus count cannot wrap round and pass. The run must stay within one line of fSize
  // pixels.
  if (i < 0 || i >= pa->samplesPerPixel || s < 0 || s >= pa->sSize || f < 0 || f >= pa->fSize || count < 0 ||
      int64_t{f} + count > pa->fSize || start < 0 || int64_t{start} + count > buffer->maxLength)
    ZM_RaiseBoundsFault();
  if (count == 0) return;
  PixelData *d = DataOf(pa);
  // GetElements takes INT positions, hence the 64-bit index is tested before it is narrowed.
  int64_t first = SampleIndex(pa, i, s, f);
  if (first > INT32_MAX) ZM_RaiseBoundsFault();
  if (d->interleaved) {
    INT spp = pa->samplesPerPixel;
    // Spans from the first wanted sample to the last, without the tail of the last pixel. For
    // count 4 and 3 samples per pixel, n is 3 * 3 + 1 = 10 and the wanted samples lie at 0, 3, 6
    // and 9 of the scratch buffer. Reading whole pixels could run past the end of the vector when
    // i is above 0.
    int64_t n = int64_t{count - 1} * spp + 1;
    if (n > INT32_MAX) ZM_RaiseBoundsFault();
    auto fill = [&](ImagerSample::SampleBuffer scratch) {
      GetElements(d->samples, scratch, static_cast<INT>(first), static_cast<INT>(n));
      for (INT k = 0; k < count; ++k) buffer->samples[start + k] = scratch->samples[int64_t{k} * spp];
    };
    ImagerSample::DoWithScratchSamples(static_cast<INT>(n), Rope::ProcRef<void(ImagerSample::SampleBuffer)>(fill));
    return;
  }
  // GetElements is given no buffer offset, so it can fill the caller's buffer directly only when
  // start is 0. Other starts go through a scratch buffer and a copy.
  if (start == 0) {
    GetElements(d->samples, buffer, static_cast<INT>(first), count);
    return;
  }
  auto fill = [&](ImagerSample::SampleBuffer scratch) {
    GetElements(d->samples, scratch, static_cast<INT>(first), count);
    ImagerSample::CopySamples(buffer, scratch, start, 0, count);
  };
  ImagerSample::DoWithScratchSamples(count, Rope::ProcRef<void(ImagerSample::SampleBuffer)>(fill));
}

// Shared by the operators that RegisterCompressedSequenceType makes; op->data holds the sequence
// type. The decompressor is looked up when the operator runs, not when it was registered.
void DecompressorDo(Operator op, State s) {
  CARD type = *static_cast<CARD *>(op->data);
  Vector v = PopVector(s);
  VectorShape sh = Shape(v);
  // Each element supplies two bytes. The doubling is done in 64 bits and capped at Rope::MaxLen,
  // and the loop below also stops at the text's length.
  Rope::TEXT *t = Rope::NewText(static_cast<INT>(std::min<int64_t>(int64_t{sh.size} * 2, Rope::MaxLen)));
  for (INT k = 0; k < sh.size && 2 * k + 1 < t->length; ++k) {
    INT e = GetInteger(v, sh.lowerBound + k);
    // High byte first: an element of 0x4142 gives 0x41 and then 0x42. Bits above the low 16 are
    // ignored.
    t->text[2 * k] = static_cast<CHAR>((e >> 8) & 0xFF);
    t->text[2 * k + 1] = static_cast<CHAR>(e & 0xFF);
  }
  SequenceDecompressor proc = IPInterpreter::FindSequenceDecompressor(type);
  if (proc == nullptr) MasterErrorC(ErrorCode::invalidCompressedSequence, "invalid or unknown compressed sequence type");
  PushVector(s, proc(Rope::AsRope(t)));
}

// The type atoms must be made before the classes and operators that store them. Otherwise those
// would keep an unset type, and the comparison in ColorOperatorFromOperator would go wrong.
void Start() {
  pixelArrayClass = ImagerPixelArrayPrivate::NewClass(Atom::MakeAtom(R("Interpress")), &IPMaxSampleValue, nullptr,
                                                      &IPGetSamples, nullptr, nullptr);
  decompressorType = Atom::MakeAtom(R("Decompressor"));
  colorOperatorType = Atom::MakeAtom(R("ColorOperator"));
  colorModelOperatorType = Atom::MakeAtom(R("ColorModelOperator"));
  decompressorClass = ZM::New<OperatorClassRep>();
  decompressorClass->type = decompressorType;
  decompressorClass->do_ = &DecompressorDo;
  colorOperatorClass = ZM::New<OperatorClassRep>();
  colorOperatorClass->type = colorOperatorType;
  colorOperatorClass->do_ = &ColorOperatorDo;
  vectorStructureClass = ZM::New<CP::StructureClassRep>();
  vectorStructureClass->size = &VectorAsStructureSize;
  vectorStructureClass->get = &VectorAsStructureGet;
  colorModelOperatorClass = ZM::New<OperatorClassRep>();
  colorModelOperatorClass->type = colorModelOperatorType;
  colorModelOperatorClass->do_ = &ColorModelOperatorDo;
  // Uses Push directly because RegisterColorOperator would call start.Ensure() while Start is
  // still running. Being first in the list, this entry gives way to a later registration of the
  // same name.
  Push(colorOperators, R("Zenth/Research/RGBLinear1000"), NewOp(colorOperatorType, &RGBLinear1000Do, nullptr));
}
ZM::LazyStart start{&Start};

}  // namespace

// An unknown name is no master error: an appearance error is reported and execution goes on with a
// mid gray.
ImagerColor::Color FindColor(State s, Vector name) {
  ROPE n = NameFromVector(name);
  if (ImagerColor::Color c = ImagerColor::Find(n)) return c;
  AppearanceError(ErrorCode::colorNotFound,
                  Rope::Cat(R("FINDCOLOR: "), n, R("  not found (substituted gray)")));
  (void)s;
  return Imager::MakeGray(0.5f);
}

void RegisterColorOperator(ROPE name, void (*proc)(Operator op, State s)) {
  start.Ensure();
  Push(colorOperators, name, NewOp(colorOperatorType, proc, nullptr));
}

// Unlike FindColor there is no substitute: MasterError does not return, so the result is never
// null.
Operator FindColorOperator(State, Vector name) {
  start.Ensure();
  ROPE n = NameFromVector(name);
  if (Operator op = Lookup(colorOperators, n)) return op;
  MasterError(ErrorCode::colorOperatorNotFound, Rope::Cat(R("FINDCOLOROPERATOR: "), n, R(" not found.")));
}

// Builds a new operator at each call, with the class in its ModelData. No list is searched, so
// models come from the colour operator class registry and not from RegisterColorOperator.
Operator FindColorModelOperator(State, Vector name) {
  start.Ensure();
  ModelData *d = ZM::New<ModelData>();
  d->name = NameFromVector(name);
  d->klass = CP::FindColorOperatorClass(d->name);
  Operator op = ZM::New<OperatorRep>();
  op->klass = colorModelOperatorClass;
  op->data = d;
  return op;
}

// Gives null for a null operator, one without a class or one of another type, so callers can use
// it as a test. The type is checked before data is narrowed.
ImagerColor::ColorOperator ColorOperatorFromOperator(Operator op) {
  start.Ensure();
  if (op == nullptr || op->klass == nullptr || op->klass->type != colorOperatorType) return nullptr;
  return ZM::Narrow<ImagerColor::ColorOperatorRep>(op->data);
}

Operator OperatorFromColorOperator(ImagerColor::ColorOperator co) {
  start.Ensure();
  Operator op = ZM::New<OperatorRep>();
  op->klass = colorOperatorClass;
  op->data = co;
  return op;
}

// The lower bound must be 0 because VectorAsStructureGet passes structure indices straight to Get.
// The structure holds the vector itself as its data.
ImagerColor::Structure StructureFromVector(Vector v) {
  start.Ensure();
  if (Shape(v).lowerBound != 0) ZM_RaiseBoundsFault();
  return CP::MakeStructure(vectorStructureClass, v);
}

PixelArray MakePixelArray(CARD xPixels, CARD yPixels, CARD samplesPerPixel, Vector maxSampleValues,
                          CARD maxSampleValue, BOOL samplesInterleaved, ImagerTransformation::Transformation m,
                          Vector samples) {
  start.Ensure();
  if (maxSampleValues != nullptr) {
    VectorShape sh = Shape(maxSampleValues);
    if (sh.lowerBound != 0 || sh.size != static_cast<INT>(samplesPerPixel))
      MasterErrorC(ErrorCode::wrongShape, "maxSampleValue vector has wrong shape for MAKEPIXELARRAY");
    // A vector of maxima overrides the maxSampleValue argument, which becomes the largest entry:
    // {15, 255, 31} gives 255. This value is what a vector class's own makePixelArray receives.
    maxSampleValue = 0;
    for (INT i = 0; i < sh.size; ++i) maxSampleValue = std::max(maxSampleValue, GetCardinal(maxSampleValues, i));
  }
  // The samples vector's class gets the first chance to build the array. A null result means it
  // declined, and the general path follows. An array made this way skips the shape check below and
  // gets only its transformation set here.
  if (samples->klass->makePixelArray != nullptr) {
    if (REF made = samples->klass->makePixelArray(samples, static_cast<INT>(xPixels), static_cast<INT>(yPixels),
                                                   static_cast<INT>(samplesPerPixel), maxSampleValues,
                                                   static_cast<INT>(maxSampleValue), samplesInterleaved)) {
      PixelArray pa = static_cast<PixelArray>(made);
      pa->m = m;
      return pa;
    }
  }
  // The sizes in 64 bits: a huge image over a tiny vector must not pass.
  VectorShape sh = Shape(samples);
  // In 32 bits, 65536 x 65536 would wrap to 0 and match an empty vector; in 64 bits it is
  // 4294967296 and is refused.
  int64_t planeSize = int64_t{xPixels} * yPixels;
  if (sh.lowerBound != 0 || int64_t{sh.size} != planeSize * samplesPerPixel)
    MasterErrorC(ErrorCode::wrongShape, "samples vector has wrong shape for MAKEPIXELARRAY");
  PixelData *d = ZM::New<PixelData>();
  d->planeSize = planeSize;
  d->lineSize = int64_t{yPixels} * samplesPerPixel;
  d->maxSampleValues = maxSampleValues;
  d->maxSampleValue = maxSampleValue;
  // With one sample per pixel both layouts coincide, so the array is treated as planar and avoids
  // the scratch buffer.
  d->interleaved = samplesInterleaved && samplesPerPixel > 1;
  d->samples = samples;
  return ImagerPixelArrayPrivate::New(pixelArrayClass, d, true, static_cast<INT>(samplesPerPixel),
                                      static_cast<INT>(xPixels), static_cast<INT>(yPixels), m);
}

// For xPixels 4, yPixels 3 and 3 samples per pixel, lineSize is 9 and planeSize 12. Sample i = 1
// at s = 2, f = 1 is at 18 + 3 + 1 = 22 when interleaved, and at 12 + 6 + 1 = 19 when planar.
// Indices are not checked here. The data is taken to be PixelData, so pa must come from the
// general path of MakePixelArray.
int64_t SampleIndex(PixelArray pa, INT i, INT s, INT f) {
  PixelData *d = DataOf(pa);
  if (d->interleaved) return int64_t{s} * d->lineSize + int64_t{f} * pa->samplesPerPixel + i;
  return int64_t{i} * d->planeSize + int64_t{s} * pa->fSize + f;
}

// Here proc is the whole operator and works on the State itself; RegisterCompressedSequenceType
// takes a procedure from rope to vector instead.
void RegisterDecompressor(ROPE name, void (*proc)(Operator op, State s)) {
  start.Ensure();
  Push(decompressors, name, NewOp(decompressorType, proc, nullptr));
}

void RegisterCompressedSequenceType(CARD sequenceType, SequenceDecompressor proc, ROPE name) {
  start.Ensure();
  IPInterpreter::RegisterSequenceDecompressor(sequenceType, proc);
  // Without a name the type is reachable only by number, as PixelArrayFromEncoding does it, and
  // not through FindDecompressor.
  if (name == nullptr) return;
  // Each operator owns a cell with its type, which DecompressorDo reads back through op->data.
  CARD *type = ZM::New<CARD>();
  *type = sequenceType;
  Operator op = ZM::New<OperatorRep>();
  op->klass = decompressorClass;
  op->data = type;
  Push(decompressors, name, op);
}

IPInterpreter::SequenceDecompressor FindSequenceDecompressor(CARD sequenceType) {
  if (sequenceType >= kSequenceTypes) ZM_RaiseBoundsFault();
  return IPInterpreter::FindSequenceDecompressor(sequenceType);
}

// A type of 32 or more ends in a bounds fault from FindSequenceDecompressor. A smaller type with
// no decompressor raises invalidCompressedSequence, with the number attached as the sequenceType
// property. The decoded vector must then satisfy MakePixelArray's shape rules.
PixelArray PixelArrayFromEncoding(CARD sequenceType, ROPE encoding, CARD xPixels, CARD yPixels, CARD samplesPerPixel,
                                  Vector maxSampleValues, CARD maxSampleValue, BOOL samplesInterleaved,
                                  ImagerTransformation::Transformation m) {
  SequenceDecompressor proc = FindSequenceDecompressor(sequenceType);
  if (proc == nullptr) {
    INT *type = ZM::New<INT>();
    *type = static_cast<INT>(sequenceType);
    ImagerError::RaiseError(ErrorCode::invalidCompressedSequence, "invalid or unknown compressed sequence type",
                            Atom::PutPropOnList(nullptr, Atom::MakeAtom(R("sequenceType")), type));
  }
  return MakePixelArray(xPixels, yPixels, samplesPerPixel, maxSampleValues, maxSampleValue, samplesInterleaved, m,
                        proc(encoding));
}

// The table holds one accelerator per type: a new one replaces the old, and null removes it.
void RegisterDecompressionAccelerator(CARD sequenceType, DecompressionAccelerator proc) {
  if (sequenceType >= kSequenceTypes) ZM_RaiseBoundsFault();
  accelerators[sequenceType] = proc;
}

// Null when the type has no accelerator, so a caller must be ready to decode another way. There is
// no fallback to the ordinary decompressors here.
PixelArray MakeFastPixelArray(CARD sequenceType, ROPE encoding, INT sSize, INT fSize,
                              ImagerTransformation::Transformation m) {
  if (sequenceType >= kSequenceTypes) ZM_RaiseBoundsFault();
  DecompressionAccelerator proc = accelerators[sequenceType];
  return proc ? proc(sequenceType, encoding, sSize, fSize, m) : nullptr;
}

Operator FindDecompressor(State, Vector name) {
  start.Ensure();
  ROPE n = NameFromVector(name);
  if (Operator op = Lookup(decompressors, n)) return op;
  MasterError(ErrorCode::decompressorNotFound, Rope::Cat(R("FINDDECOMPRESSOR: "), n, R(" not found.")));
}

}  // namespace IPImager

extern "C" void ZM_install_IPImagerImpl() { ZM::DeclareProgram("IPImagerImpl", {"IPImager"}); }
// Ensure is shared with the entry points, so a client that registers something before this program
// runs has already caused Start, and it is not repeated.
extern "C" void ZM_run_IPImagerImpl() { IPImager::start.Ensure(); }
