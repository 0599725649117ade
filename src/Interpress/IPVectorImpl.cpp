// IPInterpreter's vectors: the kinds "Array", "Zero", "Merged", "String",
// "PackedByte" and "PackedBits", the generic access through their class
// records, property and run vectors, strings, names and packed bytes.
#include <cstring>

#include "IO.h"
#include "IPInterpreter.h"
#include "IPMaster.h"
#include "ImagerFont.h"
#include "ImagerSample.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPInterpreter {
namespace {

using ImagerError::ErrorCode;

// Null until Start has run, so code that reads one to make a vector calls start.Ensure() first.
// Comparing a vector's klass with them picks the fast paths.
VectorClass arrayClass, zeroClass, mergedClass, stringClass, packedByteClass, packedBitsClass;

struct ZeroData {
  INT size;
  static constexpr const char *kTypeString = "IPInterpreter.ZeroData";
};
// Holds the two vectors themselves without copying elements; indices run through overriding first
// and then base.
struct MergedData {
  Vector base;
  Vector overriding;
  static constexpr const char *kTypeString = "IPInterpreter.MergedData";
};
struct StringData {
  INT size;
  uint16_t codes[];
  static constexpr const char *kTypeString = "IPInterpreter.StringData";
};
struct PackedByteData {
  ROPE bytes;
  const uint8_t *flat;  // the bytes in one piece
  INT size;
  INT bytesPerElement;
  BOOL signedElements;
  static constexpr const char *kTypeString = "IPInterpreter.PackedByteData";
};
struct PackedBitsData {
  const uint8_t *flat;
  INT size;
  INT bitsPerLine;
  INT bytesPerLine;
  static constexpr const char *kTypeString = "IPInterpreter.PackedBitsData";
};

[[noreturn]] void OutOfBounds() { MasterErrorC(ErrorCode::bounds, "Vector index out of bounds"); }

Vector NewVector(VectorClass c, REF data) {
  Vector v = ZM::New<VectorRep>();
  v->klass = c;
  v->data = data;
  return v;
}

// The bytes of a rope in one piece, in pointer-free memory.
const uint8_t *FlatBytes(ROPE r, INT size) {
  uint8_t *b = ZM::NewUntraced<uint8_t>(static_cast<size_t>(size > 0 ? size : 1));
  if (size > 0) Rope::UnsafeMoveChars({reinterpret_cast<char *>(b), 0, size}, r, 0);
  return b;
}

VectorShape ArrayShape(Vector v) {
  auto a = static_cast<Array>(v->data);
  return {a->lowerBound, a->size};
}
// The index is in the vector's own numbering: with lower bound 5, index 7 is elements[2]. The
// difference is taken in 64 bits so that an extreme index cannot wrap past the test.
Any ArrayGet(Vector v, INT i) {
  auto a = static_cast<Array>(v->data);
  int64_t j = int64_t{i} - a->lowerBound;
  if (j < 0 || j >= a->size) OutOfBounds();
  return a->elements[j];
}

VectorShape ZeroShape(Vector v) { return {0, static_cast<ZeroData *>(v->data)->size}; }
Any ZeroGet(Vector v, INT i) {
  if (i < 0 || i >= static_cast<ZeroData *>(v->data)->size) OutOfBounds();
  return Any{};
}

// The merged vector starts at 0 whatever the lower bounds of its parts. The size is added in 64
// bits, and too large a sum raises here rather than in MergeProp.
VectorShape MergedShape(Vector v) {
  auto m = static_cast<MergedData *>(v->data);
  int64_t size = int64_t{Shape(m->overriding).size} + Shape(m->base).size;
  if (size > kMaxCardinal) MasterErrorC(ErrorCode::bounds, "Vector size out of bounds");
  return {0, static_cast<INT>(size)};
}
// Each part is read with its own lower bound added. With 4 overriding elements and a base that
// starts at 1, index 5 gives j = 1 and reads base index 2.
Any MergedGet(Vector v, INT i) {
  auto m = static_cast<MergedData *>(v->data);
  VectorShape o = Shape(m->overriding), b = Shape(m->base);
  if (i < 0) OutOfBounds();
  if (i < o.size) return Get(m->overriding, o.lowerBound + i);
  int64_t j = int64_t{i} - o.size;
  if (j >= b.size) OutOfBounds();
  return Get(m->base, static_cast<INT>(b.lowerBound + j));
}
PropFound MergedGetProp(Vector v, const Any &key) {
  auto m = static_cast<MergedData *>(v->data);
  PropFound f = GetProp(m->overriding, key);
  return f.found ? f : GetProp(m->base, key);
}

VectorShape StringShape(Vector v) { return {0, static_cast<StringData *>(v->data)->size}; }
INT StringGetInteger(Vector v, INT i) {
  auto d = static_cast<StringData *>(v->data);
  if (i < 0 || i >= d->size) OutOfBounds();
  return d->codes[i];
}

VectorShape PackedByteShape(Vector v) { return {0, static_cast<PackedByteData *>(v->data)->size}; }
// Bytes are taken high first. A negative element starts from all ones, so the sign fills the upper
// bits: FF FE as two signed bytes gives FFFFFFFE, which is -2. The work is done unsigned so that
// the shifts are defined.
INT PackedByteGetInteger(Vector v, INT i) {
  auto d = static_cast<PackedByteData *>(v->data);
  if (i < 0 || i >= d->size) OutOfBounds();
  const uint8_t *p = d->flat + int64_t{i} * d->bytesPerElement;
  CARD x = (d->signedElements && p[0] >= 128) ? ~CARD{0} : 0;
  for (INT k = 0; k < d->bytesPerElement; ++k) x = (x << 8) | p[k];
  return static_cast<INT>(x);
}

VectorShape PackedBitsShape(Vector v) { return {0, static_cast<PackedBitsData *>(v->data)->size}; }
INT PackedBitsGetInteger(Vector v, INT i) {
  auto d = static_cast<PackedBitsData *>(v->data);
  if (i < 0 || i >= d->size) OutOfBounds();
  INT line = i / d->bitsPerLine, b = i % d->bitsPerLine;
  uint8_t byte = d->flat[int64_t{line} * d->bytesPerLine + b / 8];
  return (byte >> (7 - b % 8)) & 1;
}

// Get, GetInteger and GetCardinal test one of get and getInteger and then call the other untested,
// so a class must supply at least one of them.
VectorClass NewClass(const char *type, VectorShape (*shape)(Vector), Any (*get)(Vector, INT),
                     INT (*getInteger)(Vector, INT), PropFound (*getProp)(Vector, const Any &) = nullptr) {
  VectorClass c = ZM::New<VectorClassRep>();
  c->type = Atom::MakeAtom(Rope::FromCString(type));
  c->shape = shape;
  c->get = get;
  c->getInteger = getInteger;
  c->getProp = getProp;
  return c;
}

void Start() {
  arrayClass = NewClass("Array", &ArrayShape, &ArrayGet, nullptr);
  zeroClass = NewClass("Zero", &ZeroShape, &ZeroGet, nullptr);
  mergedClass = NewClass("Merged", &MergedShape, &MergedGet, nullptr, &MergedGetProp);
  stringClass = NewClass("String", &StringShape, nullptr, &StringGetInteger);
  packedByteClass = NewClass("PackedByte", &PackedByteShape, nullptr, &PackedByteGetInteger);
  packedBitsClass = NewClass("PackedBits", &PackedBitsShape, nullptr, &PackedBitsGetInteger);
}
// Makers of vectors call Ensure before they use a class record, so they work even before
// ZM_run_IPVectorImpl has run.
ZM::LazyStart start{&Start};

// A run vector is pairs of count and value counted from 0, which is what lets RunSize and RunGet
// step by 2 and read j + 1.
void CheckRunShape(VectorShape sh) {
  if (sh.lowerBound != 0 || sh.size % 2 != 0)
    MasterErrorC(ErrorCode::illegalRunVector, "Run vector has nonzero lower bound or odd length");
}
[[noreturn]] void RunSumTooBig() {
  MasterErrorC(ErrorCode::bounds, "Sum of run sizes exceeds maxCardinal");
}

}  // namespace

Array NewArray(INT lowerBound, INT size) {
  // Checked before the size goes into the allocation, where a negative one would turn into a huge
  // size_t.
  if (size < 0 || size > kMaxArraySize) MasterErrorC(ErrorCode::bounds, "Vector size out of bounds");
  if (lowerBound < 0 || lowerBound > kMaxCardinal)
    MasterErrorC(ErrorCode::bounds, "Vector lower bound out of bounds");
  auto a = static_cast<Array>(ZM_NewObject(sizeof(ArrayRep) + sizeof(Any) * static_cast<size_t>(size),
                                           ZM::TypeOf<ArrayRep>()));
  a->lowerBound = lowerBound;
  a->size = size;
  for (INT i = 0; i < size; ++i) new (&a->elements[i]) Any();
  return a;
}

Any Get(Vector v, INT i) {
  VectorClass c = v->klass;
  if (c->get != nullptr) return c->get(v, i);
  INT n = c->getInteger(v, i);
  return Any::Of(Number::Int(n));
}

// Elements of a class with get go through IntegerFromAny, so 2.0 is accepted, 2.5 raises, and an
// unset element warns and gives 0.
INT GetInteger(Vector v, INT i) {
  VectorClass c = v->klass;
  if (c->getInteger != nullptr) return c->getInteger(v, i);
  return IntegerFromAny(c->get(v, i));
}

CARD GetCardinal(Vector v, INT i) {
  VectorClass c = v->klass;
  if (c->getInteger != nullptr) {
    INT n = c->getInteger(v, i);
    if (n < 0 || n > kMaxCardinal) MasterErrorC(ErrorCode::notCardinal, "Number is not a Cardinal");
    return static_cast<CARD>(n);
  }
  return CardinalFromAny(c->get(v, i));
}

REAL GetReal(Vector v, INT i) { return RealFromAny(Get(v, i)); }

VectorShape Shape(Vector v) { return v->klass->shape(v); }

Vector ZeroVec(INT size) {
  start.Ensure();
  if (size < 0 || size > kMaxCardinal) MasterErrorC(ErrorCode::bounds, "Vector size out of bounds");
  ZeroData *d = ZM::New<ZeroData>();
  d->size = size;
  return NewVector(zeroClass, d);
}

Vector MakeVecLU(INT lower, INT upper, PopProc pop) {
  start.Ensure();
  int64_t size = int64_t{upper} - lower + 1;
  if (size < 0 || size > kMaxArraySize) MasterErrorC(ErrorCode::bounds, "Vector size out of bounds");
  Array a = NewArray(lower, static_cast<INT>(size));
  // Filled from the end because the first value popped is the last element: three pops land in
  // slots 2, 1 and 0.
  for (int64_t i = size - 1; i >= 0; --i) a->elements[i] = pop();
  return NewVector(arrayClass, a);
}

Vector MakeVec(INT size, PopProc pop) { return MakeVecLU(0, static_cast<INT>(int64_t{size} - 1), pop); }

Vector MergeProp(Vector base, Vector overriding) {
  start.Ensure();
  MergedData *d = ZM::New<MergedData>();
  d->base = base;
  d->overriding = overriding;
  return NewVector(mergedClass, d);
}

// The action gets the part that holds the pair and the index of its key in that part, not an index
// in the merged vector. The overriding part comes first and true ends the search, so its pairs win
// over those of base.
BOOL MapProp(Vector v, PropAction action) {
  if (v->klass == mergedClass) {
    auto m = static_cast<MergedData *>(v->data);
    return MapProp(m->overriding, action) || MapProp(m->base, action);
  }
  VectorShape sh = Shape(v);
  if (sh.size % 2 != 0) MasterErrorC(ErrorCode::illegalPropertyVector, "Property vector has odd length");
  // No vector a master makes holds more elements than an array: one longer
  // (a pixel vector that a few bytes of compressed data stand for) is
  // searched only as far, so that a lookup costs what the master holds.
  for (int64_t j = 0; j < sh.size; j += 2) {
    if (j >= kMaxArraySize) MasterErrorC(ErrorCode::illegalPropertyVector, "Property vector too long");
    if (action(v, static_cast<INT>(sh.lowerBound + j))) return true;
  }
  return false;
}

PropFound GetProp(Vector v, const Any &key) {
  PropFound f{false, Any{}};
  // The elements of a vector of integers (a pixel vector) equal no key
  // but a number: nothing is fetched for another key.
  VectorClass c = v->klass;
  if (c->get == nullptr && c->getProp == nullptr && Type(key) != number) {
    if (Shape(v).size % 2 != 0) MasterErrorC(ErrorCode::illegalPropertyVector, "Property vector has odd length");
    return f;
  }
  // The value at k + 1 exists because MapProp has refused odd sizes. EqName lets a name given as a
  // vector of identifiers match element by element.
  auto match = [&](Vector w, INT k) {
    if (!EqName(Get(w, k), key)) return false;
    f = {true, Get(w, k + 1)};
    return true;
  };
  MapProp(v, PropAction(match));
  return f;
}

Any GetP(Vector v, const Any &key) {
  PropFound f = GetProp(v, key);
  if (!f.found) MasterErrorC(ErrorCode::undefinedProperty, "Property not found");
  return f.value;
}

PropFound GetPropR(Vector v, ROPE key) { return GetProp(v, Any::Of(key)); }

Any GetPR(Vector v, ROPE key) { return GetP(v, Any::Of(key)); }

// Keys compare as reals, so 2 finds a key stored as 2.0. The type is tested first because
// RealFromAny would raise on an identifier key.
PropFound GetPropC(Vector v, CARD key) {
  PropFound f{false, Any{}};
  auto match = [&](Vector w, INT k) {
    Any x = Get(w, k);
    if (Type(x) != number || RealFromAny(x) != static_cast<REAL>(key)) return false;
    f = {true, Get(w, k + 1)};
    return true;
  };
  MapProp(v, PropAction(match));
  return f;
}

CARD RunSize(Vector v) {
  VectorShape sh = Shape(v);
  CheckRunShape(sh);
  int64_t sum = 0;
  for (INT j = 0; j < sh.size; j += 2) {
    sum += GetCardinal(v, j);
    if (sum > kMaxCardinal) RunSumTooBig();
  }
  return static_cast<CARD>(sum);
}

// Indices start at 1. In 3, a, 2, b index 3 gives a and index 4 gives b, since the running sum
// first reaches 4 at the second pair. A run of count 0 leaves the sum as it was and is passed
// over. Past the total, OutOfBounds raises.
Any RunGet(Vector v, INT i) {
  if (i < 1) MasterErrorC(ErrorCode::bounds, "Run vector index is less than 1");
  VectorShape sh = Shape(v);
  CheckRunShape(sh);
  int64_t sum = 0;
  for (INT j = 0; j < sh.size; j += 2) {
    sum += GetCardinal(v, j);
    if (sum > kMaxCardinal) RunSumTooBig();
    if (sum >= i) return Get(v, j + 1);
  }
  OutOfBounds();
}

Vector VectorFromArray(Array a) {
  start.Ensure();
  // The elements are copied so that later changes to the caller's array do not reach the vector.
  Array copy = NewArray(a->lowerBound, a->size);
  std::memcpy(static_cast<void *>(copy->elements), a->elements, sizeof(Any) * static_cast<size_t>(a->size));
  return NewVector(arrayClass, copy);
}

Array ArrayFromVector(Vector v) {
  if (v->klass == arrayClass) {
    auto a = static_cast<Array>(v->data);
    Array copy = NewArray(a->lowerBound, a->size);
    std::memcpy(static_cast<void *>(copy->elements), a->elements, sizeof(Any) * static_cast<size_t>(a->size));
    return copy;
  }
  VectorShape sh = Shape(v);
  Array a = NewArray(sh.lowerBound, sh.size);
  for (INT j = 0; j < sh.size; ++j) a->elements[j] = Get(v, sh.lowerBound + j);
  return a;
}

// Runs string twice, first to count and then to store, so it must give the same codes both times.
Vector VectorFromString(StringProc string) {
  start.Ensure();
  int64_t count = 0;
  auto counter = [&](CARD) { ++count; };
  string(CharAction(counter));
  if (count > kMaxCardinal) MasterErrorC(ErrorCode::bounds, "Vector size out of bounds");
  auto d = static_cast<StringData *>(ZM_NewUntracedObject(
      sizeof(StringData) + sizeof(uint16_t) * static_cast<size_t>(count), ZM::TypeOf<StringData>()));
  d->size = static_cast<INT>(count);
  int64_t at = 0;
  auto store = [&](CARD code) {
    // Stops a second pass that gives more codes than the first before it writes past the block;
    // the test after the pass catches one that gives fewer.
    if (at >= count) ZM::Raise(InternalError);
    d->codes[at++] = static_cast<uint16_t>(code);
  };
  string(CharAction(store));
  if (at != count) ZM::Raise(InternalError);
  return NewVector(stringClass, d);
}

// For other classes each element must convert to a cardinal, so an identifier among them raises
// partway, after earlier codes have gone to action.
void StringFromVector(Vector v, CharAction action) {
  if (v->klass == stringClass) {
    auto d = static_cast<StringData *>(v->data);
    for (INT i = 0; i < d->size; ++i) action(d->codes[i]);
    return;
  }
  VectorShape sh = Shape(v);
  for (INT j = 0; j < sh.size; ++j) action(GetCardinal(v, sh.lowerBound + j));
}

Vector VectorFromRope(ROPE r) {
  auto string = [&](CharAction action) {
    auto each = [&](ImagerFont::ZChar c) { action(static_cast<CARD>(c)); };
    ImagerFont::MapRope(r, 0, Rope::MaxLen, ImagerFont::CharAction(each));
  };
  return VectorFromString(StringProc(string));
}

// Byte 255 announces a change of character set, the high byte of the code: hex 41, 2142, 2143 are
// written as 41, FF, 21, 42, 43. The set starts at 0, so codes below 255 at the start need no
// prefix.
ROPE RopeFromVector(Vector v) {
  IO::STREAM out = IO::ROS();
  CARD set = 0;
  auto put = [&](CARD code) {
    // 255 is kept for the prefix, so it can be neither the low byte nor the set of a code.
    if (code > 65279 || (code & 0xFF) == 255)
      MasterErrorC(ErrorCode::bounds, "Character code cannot be written in a string");
    if (code >> 8 != set) {
      set = code >> 8;
      IO::PutChar(out, static_cast<CHAR>(255));
      IO::PutChar(out, static_cast<CHAR>(set));
    }
    IO::PutChar(out, static_cast<CHAR>(code & 0xFF));
  };
  StringFromVector(v, CharAction(put));
  return IO::RopeFromROS(out);
}

Vector VectorFromName(ROPE name) {
  start.Ensure();
  INT n = 0;
  auto count = [&](ROPE, INT, INT) {
    ++n;
    return false;
  };
  IPMaster::MapParts(name, 0, Rope::MaxLen, '/', IPMaster::PartAction(count));
  Array a = NewArray(0, n);
  INT at = 0;
  auto store = [&](ROPE base, INT s, INT len) {
    // Flatten makes each part a rope in one piece, which Type requires of an identifier; a node
    // would be taken for a clipper.
    if (at < n) a->elements[at++] = Any::Of(Rope::Flatten(base, s, len));
    return false;
  };
  IPMaster::MapParts(name, 0, Rope::MaxLen, '/', IPMaster::PartAction(store));
  return NewVector(arrayClass, a);
}

ROPE NameFromVector(Vector v) {
  VectorShape sh = Shape(v);
  Rope::REFTEXT text = RefText::ObtainScratch(100);
  // Captures text by reference because appending may return another buffer, and that last one must
  // be released.
  ZM::Cleanup release([&] { RefText::ReleaseScratch(text); });
  for (INT j = 0; j < sh.size; ++j) {
    Identifier id = IdentifierFromAny(Get(v, sh.lowerBound + j));
    // Tested before appending, the slash included, so the text does not grow past 32767
    // characters.
    int64_t room = int64_t{text->length} + (j > 0 ? 1 : 0) + Rope::Length(id);
    if (room > 32767) MasterErrorC(ErrorCode::bounds, "Name is too long");
    if (j > 0) text = RefText::AppendChar(text, '/');
    text = RefText::AppendRope(text, id);
  }
  return Rope::FromRefText(text);
}

Vector VectorFromBytes(ROPE bytes, INT bytesPerElement, BOOL signedElements) {
  start.Ensure();
  if (bytesPerElement < 1 || bytesPerElement > 4)
    MasterErrorC(ErrorCode::bounds, "Bytes per element out of bounds");
  INT size = Rope::Length(bytes);
  if (size % bytesPerElement != 0)
    MasterErrorC(ErrorCode::bounds, "Vector bytes are not whole elements");
  PackedByteData *d = ZM::New<PackedByteData>();
  d->bytes = bytes;
  d->flat = FlatBytes(bytes, size);
  d->size = size / bytesPerElement;
  d->bytesPerElement = bytesPerElement;
  d->signedElements = signedElements;
  return NewVector(packedByteClass, d);
}

// A line with its padding must fill whole bytes. With 10 data and 6 padding bits a line takes 2
// bytes; 7 bytes then give 3 lines and 30 elements, and the byte left over is ignored.
Vector VectorFromBits(ROPE bytes, INT dataBitsPerLine, INT padBitsPerLine) {
  start.Ensure();
  int64_t bits = int64_t{dataBitsPerLine} + padBitsPerLine;
  if (dataBitsPerLine < 0 || padBitsPerLine < 0 || bits % 8 != 0 || bits > INT32_MAX)
    MasterErrorC(ErrorCode::bounds, "Bits per line out of bounds");
  // Leaves before the division by bytesPerLine, which would be 0.
  if (bits == 0) return ZeroVec(0);
  INT size = Rope::Length(bytes);
  int64_t bytesPerLine = bits / 8, lines = size / bytesPerLine;
  int64_t elements = int64_t{dataBitsPerLine} * lines;
  if (elements > kMaxCardinal) MasterErrorC(ErrorCode::bounds, "Vector size out of bounds");
  // Covers lines of padding alone too, so a PackedBits vector has a nonzero bitsPerLine to divide
  // by.
  if (elements == 0) return ZeroVec(0);
  PackedBitsData *d = ZM::New<PackedBitsData>();
  d->flat = FlatBytes(bytes, size);
  d->size = static_cast<INT>(elements);
  d->bitsPerLine = dataBitsPerLine;
  d->bytesPerLine = static_cast<INT>(bytesPerLine);
  return NewVector(packedBitsClass, d);
}

void GetElements(Vector v, REF buffer, INT first, INT count) {
  auto b = static_cast<ImagerSample::SampleBuffer>(buffer);
  if (count < 0 || count > b->maxLength) ZM_RaiseBoundsFault();
  if (v->klass == packedByteClass) {
    auto d = static_cast<PackedByteData *>(v->data);
    // One test covers the whole range, so the loop reads without checking each index; the sum is
    // taken in 64 bits so that it cannot wrap.
    if (first < 0 || int64_t{first} + count > d->size) OutOfBounds();
    // Unsigned big-endian elements straight from the bytes (one pass).
    const uint8_t *p = d->flat + int64_t{first} * d->bytesPerElement;
    for (INT j = 0; j < count; ++j) {
      CARD x = 0;
      for (INT k = 0; k < d->bytesPerElement; ++k) x = (x << 8) | *p++;
      b->samples[j] = x;
    }
    return;
  }
  for (INT j = 0; j < count; ++j) b->samples[j] = GetCardinal(v, first + j);
}

// The lower bounds must agree as well as the sizes, so the same elements numbered from 0 and from
// 1 are unequal. Elements that are vectors themselves match only as the same object, since Eq does
// not look inside them.
BOOL EqVector(Vector a, Vector b) {
  VectorShape sa = Shape(a), sb = Shape(b);
  if (sa.lowerBound != sb.lowerBound || sa.size != sb.size) return false;
  for (INT j = 0; j < sa.size; ++j)
    if (!Eq(Get(a, sa.lowerBound + j), Get(b, sb.lowerBound + j))) return false;
  return true;
}

}  // namespace IPInterpreter

extern "C" void ZM_install_IPVectorImpl() { ZM::DeclareProgram("IPVectorImpl", {"IPInterpreter"}); }
extern "C" void ZM_run_IPVectorImpl() { IPInterpreter::start.Ensure(); }
