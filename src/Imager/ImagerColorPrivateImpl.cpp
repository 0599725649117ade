// Parameter structures, colour equality, encodings, colour points, operator
// classes with the sharing of equal operators, and the colour spaces.

#include "ImagerColorPrivate.h"

#include <climits>

#include "IO.h"
#include "ImagerError.h"
#include "Real.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerColorPrivate {
namespace {

using ImagerError::ErrorCode;

// Room for at least one record is requested even when n is 0, so an empty vector still has storage
// behind its pointer.
template <class T>
T *NewVector(INT n) {  // n traced records of T
  return static_cast<T *>(ZM_NewObject(sizeof(T) * size_t(n > 0 ? n : 1), ZM::TypeOf<T>()));
}

struct FlatData {
  INT n;
  Element *elements;
  static constexpr const char *kTypeString = "ImagerColorPrivate.FlatData";
};
// sizeA is taken once, when the merge is made, so the size of a must not change afterwards; the
// size of b is asked for on each call.
struct MergedData {
  INT sizeA;
  Structure a, b;
  static constexpr const char *kTypeString = "ImagerColorPrivate.MergedData";
};

INT FlatSize(Structure s) { return static_cast<FlatData *>(s->data)->n; }
Element FlatGet(Structure s, INT i) {
  FlatData *d = static_cast<FlatData *>(s->data);
  // SGet leaves the upper bound to the class, so this is the check that stops a read past the
  // vector.
  if (i < 0 || i >= d->n) ZM_RaiseBoundsFault();
  return d->elements[i];
}
INT MergedSize(Structure s) {
  MergedData *d = static_cast<MergedData *>(s->data);
  return d->sizeA + SSize(d->b);
}
// Indexes below sizeA go to a and the rest are shifted into b: with sizeA 4, index 5 reads element
// 1 of b. An index past the end also lands in b, whose own get has to refuse it.
Element MergedGet(Structure s, INT i) {
  MergedData *d = static_cast<MergedData *>(s->data);
  return i < d->sizeA ? SGet(d->a, i) : SGet(d->b, i - d->sizeA);
}
// This class presents a sample table as a structure of reals without copying it; data is the
// SampleEncoding itself.
INT EncodingSize(Structure s) { return static_cast<SampleEncoding>(s->data)->n; }
Element EncodingGet(Structure s, INT i) {
  SampleEncoding se = static_cast<SampleEncoding>(s->data);
  if (i < 0 || i >= se->n) ZM_RaiseBoundsFault();
  return RealElement(se->entry[i]);
}

StructureClass flatClass, mergedClass, encodingClass;
SymTab::Ref namedColors;
SymTab::Ref classes;

ZM::MonitorLock lock;  // guards the colour point pool and the process-space table
// Row count - 1 holds up to two spare points of that many components; nil marks a free slot.
ColorPoint pool[4][2];
// Indexed by colour space; nil marks a space that no operator has claimed.
ColorOperator *spaces;
INT spaceCount;

ZM::MonitorLock shareLock;  // makes a miss and its insertion one step

// Sets up the state shared by the functions below. Those that may run before the program body,
// such as NamedColors and MakeColorPoint, call lazyStart.Ensure first, since the class pointers
// and tables are nil until then.
void Start() {
  flatClass = ZM::New<StructureClassRep>(StructureClassRep{&FlatSize, &FlatGet});
  mergedClass = ZM::New<StructureClassRep>(StructureClassRep{&MergedSize, &MergedGet});
  encodingClass = ZM::New<StructureClassRep>(StructureClassRep{&EncodingSize, &EncodingGet});
  namedColors = SymTab::Create(53, false);
  classes = SymTab::Create(17, false);
  spaceCount = 6;
  spaces = NewVector<ColorOperator>(spaceCount);
  for (INT i = 0; i < spaceCount; i++) spaces[i] = nullptr;
}
ZM::LazyStart lazyStart{&Start};

[[noreturn]] void WrongType(const char *expected) {
  ImagerError::RaiseError(ErrorCode::wrongType, expected);
}

Atom::PropList Prop(const char *key, REF val) {
  return List::PutAssoc(Atom::MakeAtom(Rope::FromCString(key)), val, nullptr);
}

[[noreturn]] void NoSubstitute(Atom::PropList props) {
  ImagerError::RaiseError(ErrorCode::noSubstituteColor, "No substitute for SpecialColor", props);
}

// Follows substitutes to an operator colour, or NIL.
OpConstantColor Narrow(Color c) {
  // A nil or non-constant colour ends the walk, so a special colour without a usable substitute
  // gives nil and the caller decides what to raise.
  while (c != nullptr && c->tag == ColorTag::constant) {
    ConstantColor k = static_cast<ConstantColor>(c);
    if (k->ctag == ConstantTag::op) return static_cast<OpConstantColor>(k);
    c = static_cast<SpecialColor>(k)->substitute;
  }
  return nullptr;
}

// Parameter vectors may write a plain 0, integer or real, where a vector is left out; both forms
// count.
BOOL IsZero(const Element &e) {
  return (e.kind == ElementKind::real && e.r == 0.0f) || (e.kind == ElementKind::int_ && e.i == 0);
}

}  // namespace

Element AtomElement(Atom::ATOM a) { return Element{ElementKind::atom, 0, 0, a}; }
Element StructureElement(Structure s) { return Element{ElementKind::structure, 0, 0, s}; }
Element RealElement(REAL r) { return Element{ElementKind::real, 0, r, nullptr}; }
Element IntElement(INT i) { return Element{ElementKind::int_, i, 0, nullptr}; }
Element ColorElement(Color c) { return Element{ElementKind::color, 0, 0, c}; }
Element ColorOperatorElement(ColorOperator op) { return Element{ElementKind::colorOperator, 0, 0, op}; }

Structure MakeStructure(StructureClass class_, REF data) {
  return ZM::New<StructureRep>(StructureRep{class_, data});
}

INT SSize(Structure s) { return s == nullptr ? 0 : s->class_->size(s); }

// Raises wrongSize on a mismatch. A nil structure has size 0, so it passes only when expected is
// 0.
INT SCheckSize(Structure s, INT expected) {
  const INT size = SSize(s);
  if (size == expected) return expected;
  ZM::Raise(ImagerError::Error,
            ImagerError::ErrorDesc{
                ErrorCode::wrongSize,
                IO::PutFR(Rope::FromCString(
                              "Argument vector to ColorModelOperator has incorrect size (expected %g, found %g)"),
                          IO::int_(expected), IO::int_(size)),
                nullptr});
}

Element SGet(Structure s, INT i) {
  if (s == nullptr || i < 0) ZM_RaiseBoundsFault();
  return s->class_->get(s, i);
}

Atom::ATOM SGetAtom(Structure s, INT i) {
  Element e = SGet(s, i);
  if (e.kind != ElementKind::atom) WrongType("Wrong type (expected Identifier)");
  return static_cast<Atom::ATOM>(e.ref);
}

// Integers are accepted and converted, while SGetInt does not take a real, not even a whole one.
REAL SGetReal(Structure s, INT i) {
  Element e = SGet(s, i);
  if (e.kind == ElementKind::real) return e.r;
  if (e.kind == ElementKind::int_) return REAL(e.i);
  WrongType("Wrong type (expected Number)");
}

INT SGetInt(Structure s, INT i) {
  Element e = SGet(s, i);
  if (e.kind != ElementKind::int_) WrongType("Wrong type (expected Integer)");
  return e.i;
}

Structure SGetStructure(Structure s, INT i) {
  Element e = SGet(s, i);
  if (e.kind == ElementKind::structure) return static_cast<Structure>(e.ref);
  // Zero stands for a vector with no elements, so callers get a structure they can measure and
  // index like any other.
  if (IsZero(e)) return StructureFromList(nullptr);
  WrongType("Wrong type (expected Vector)");
}

Structure SGetOptionalStructure(Structure s, INT i, INT expectedSize) {
  Element e = SGet(s, i);
  if (e.kind == ElementKind::structure) {
    Structure v = static_cast<Structure>(e.ref);
    if (expectedSize >= 0) SCheckSize(v, expectedSize);
    return v;
  }
  // Nil tells the caller that the vector was left out, which differs from one that is present but
  // empty.
  if (IsZero(e)) return nullptr;
  WrongType("Wrong type (expected Vector or 0)");
}

Color SGetColor(Structure s, INT i) {
  Element e = SGet(s, i);
  if (e.kind != ElementKind::color) WrongType("Wrong type (expected Color)");
  return static_cast<Color>(e.ref);
}

ColorOperator SGetColorOperator(Structure s, INT i) {
  Element e = SGet(s, i);
  if (e.kind != ElementKind::colorOperator) WrongType("Wrong type (expected ColorOperator)");
  return static_cast<ColorOperator>(e.ref);
}

// Reads the structure as key, value, key, value, with i on the value. With size 5, i takes 1 and
// 3, so a last key without a value is never looked at. The first match wins.
Element SGetProp(Structure s, Atom::ATOM key) {
  const INT size = SSize(s);
  for (INT i = 1; i < size; i += 2) {
    Element k = SGet(s, i - 1);
    if (k.kind == ElementKind::atom && k.ref == key) return SGet(s, i);
  }
  // An absent key yields a structure element holding nil, so callers must test for that and not
  // expect an error.
  return StructureElement(nullptr);
}

// a comes first, so SGetProp finds its value before one in b under the same key. a needs an even
// number of elements, or the keys of b would fall on value positions. Nothing is copied: the
// result refers to both.
Structure SMergeProp(Structure a, Structure b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  MergedData *d = ZM::New<MergedData>(MergedData{SSize(a), a, b});
  return MakeStructure(mergedClass, d);
}

// Runs the generator twice, first to count and then to store, so it must deliver the same number
// of elements each time and have no side effects that a second run would upset.
Structure StructureFromElementGenerator(ElementGenerator generator) {
  lazyStart.Ensure();
  INT n = 0;
  generator([&](Element) { n++; });
  FlatData *d = ZM::New<FlatData>(FlatData{n, NewVector<Element>(n)});
  INT k = 0;
  generator([&](Element e) {
    // Stops a second pass that yields more than the first before it writes past the vector; the k
    // != n test below catches one that yields fewer.
    if (k >= n) ZM_RaiseBoundsFault();
    if (INT(e.kind) < 0 || INT(e.kind) > 5) ZM_RaiseUnnamedError();
    d->elements[k++] = e;
  });
  if (k != n) ZM_RaiseUnnamedError();
  return MakeStructure(flatClass, d);
}

Structure StructureFromList(List::LIST elements) {
  // The elements are copied into the new vector, so the list is not needed once this returns.
  return StructureFromElementGenerator([&](ElementSink sink) {
    for (List::LIST l = elements; l != nullptr; l = l->rest) sink(*static_cast<Element *>(l->first));
  });
}

Structure StructureFromElements(std::initializer_list<Element> elements) {
  return StructureFromElementGenerator([&](ElementSink sink) {
    for (const Element &e : elements) sink(e);
  });
}

// Compares element by element through SGet, so a merged structure can equal a flat one, and nil
// equals an empty one. Kinds must agree too: integer 1 and real 1.0 are different.
BOOL StructureEqual(Structure a, Structure b) {
  if (a == b) return true;
  const INT n = SSize(a);
  if (n != SSize(b)) return false;
  for (INT i = 0; i < n; i++) {
    Element x = SGet(a, i), y = SGet(b, i);
    if (x.kind != y.kind) return false;
    switch (x.kind) {
      case ElementKind::atom:
      case ElementKind::colorOperator:
        // Address comparison is enough because atoms are unique and NewColorOperator shares equal
        // operators.
        if (x.ref != y.ref) return false;
        break;
      case ElementKind::int_:
        if (x.i != y.i) return false;
        break;
      case ElementKind::real:
        // A NaN equals nothing, so two separate structures that hold one are unequal, though a
        // structure still equals itself by the address test above.
        if (!(x.r == y.r)) return false;
        break;
      case ElementKind::structure:
        if (!StructureEqual(static_cast<Structure>(x.ref), static_cast<Structure>(y.ref))) return false;
        break;
      case ElementKind::color:
        if (!ColorEqual(static_cast<Color>(x.ref), static_cast<Color>(y.ref))) return false;
        break;
    }
  }
  return true;
}

// Colours that are not constant are equal only when they are the same object.
BOOL ColorEqual(Color a, Color b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->tag != ColorTag::constant || b->tag != ColorTag::constant) return false;
  return ConstantColorsEqual(static_cast<ConstantColor>(a), static_cast<ConstantColor>(b));
}

BOOL ConstantColorsEqual(ConstantColor a, ConstantColor b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->ctag != b->ctag) return false;
  if (a->ctag == ConstantTag::op) {
    OpConstantColor x = static_cast<OpConstantColor>(a), y = static_cast<OpConstantColor>(b);
    // The pixels are compared as stored, before any encoding, so colours that look alike but come
    // from different operators are unequal.
    if (x->colorOperator != y->colorOperator || x->n != y->n) return false;
    for (INT i = 0; i < x->n; i++)
      if (!(x->pixel[i] == y->pixel[i])) return false;
    return true;
  }
  SpecialColor x = static_cast<SpecialColor>(a), y = static_cast<SpecialColor>(b);
  // The data is compared by address only, while substitutes are compared in depth by recursion.
  return x->type == y->type && Rope::Equal(x->name, y->name, false) && x->data == y->data &&
         ConstantColorsEqual(x->substitute, y->substitute);
}

// Encodings.

SampleEncoding MakeSampleEncoding(INT size, PixelProc sampleProc) {
  // Nil is the form for no table, which ApplyPixelEncoding treats as pass-through. Each table made
  // here therefore has at least one entry.
  if (size <= 0) return nullptr;
  SampleEncoding se = ZM::New<SampleEncodingRep>(SampleEncodingRep{size, ZM::NewUntraced<REAL>(size_t(size))});
  // Without a sampleProc the table maps each index to itself: size 4 gives 0, 1, 2, 3.
  for (INT i = 0; i < size; i++) se->entry[i] = sampleProc ? sampleProc(i) : REAL(i);
  return se;
}

SampleEncoding SampleEncodingFromStructure(Structure s) {
  const INT n = SSize(s);
  if (n == 0) return nullptr;
  return MakeSampleEncoding(n, [&](INT i) { return SGetReal(s, i); });
}

// The structure refers to the table instead of copying it, so a later change to the table would
// show through. Nil stays nil.
Structure StructureFromSampleEncoding(SampleEncoding se) {
  if (se == nullptr) return nullptr;
  lazyStart.Ensure();
  return MakeStructure(encodingClass, se);
}

BOOL SampleEncodingEqual(SampleEncoding a, SampleEncoding b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->n != b->n) return false;
  for (INT i = 0; i < a->n; i++)
    if (!(a->entry[i] == b->entry[i])) return false;
  return true;
}

// A nil structure gives a nil encoding, which leaves all channels alone. An empty but non-nil one
// gives an encoding with n equal to 0, for which ApplyPixelEncoding faults on any channel.
PixelEncoding PixelEncodingFromStructure(Structure s) {
  if (s == nullptr) return nullptr;
  const INT n = SSize(s);
  PixelEncoding pe = ZM::New<PixelEncodingRep>(PixelEncodingRep{n, NewVector<SampleEncoding>(n)});
  // A channel given as 0 becomes an empty structure and then a nil table, so its values pass
  // through unchanged.
  for (INT i = 0; i < n; i++) pe->channel[i] = SampleEncodingFromStructure(SGetStructure(s, i));
  return pe;
}

Structure StructureFromPixelEncoding(PixelEncoding pe) {
  if (pe == nullptr) ZM_RaiseUnnamedError();
  return StructureFromElementGenerator([&](ElementSink sink) {
    // A nil table is sent as a structure element holding nil; PixelEncodingFromStructure reads
    // that as size 0 and makes it nil again.
    for (INT i = 0; i < pe->n; i++) sink(StructureElement(StructureFromSampleEncoding(pe->channel[i])));
  });
}

BOOL PixelEncodingEqual(PixelEncoding a, PixelEncoding b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->n != b->n) return false;
  for (INT i = 0; i < a->n; i++)
    if (!SampleEncodingEqual(a->channel[i], b->channel[i])) return false;
  return true;
}

// Uses the rounded value as an index into the channel's table. With four entries, 2.6 selects
// entry 3, 9 is clamped to entry 3 and -1 to entry 0.
REAL ApplyPixelEncoding(PixelEncoding pe, INT channel, REAL value) {
  if (pe == nullptr) return value;
  if (channel < 0 || channel >= pe->n) ZM_RaiseBoundsFault();
  SampleEncoding se = pe->channel[channel];
  if (se == nullptr) return value;  // a channel without a table passes values through
  // Clamp before rounding, so that a huge value cannot overflow the index; a
  // NaN still reaches the rounding and its range signal.
  REAL v = value;
  if (v < 0.0f) v = 0.0f;
  if (v > REAL(se->n - 1)) v = REAL(se->n - 1);
  INT k = Real::Round(v);
  // Repeats the limits on the integer, so the index stays inside the table whatever the rounding
  // returned.
  if (k < 0) k = 0;
  if (k > se->n - 1) k = se->n - 1;
  return se->entry[k];
}

// Colours.

REAL IntensityFromColor(ConstantColor c) {
  // A special colour is measured through its substitute; nil, or a chain that reaches no operator
  // colour, raises noSubstituteColor.
  OpConstantColor o = Narrow(c);
  if (o == nullptr) NoSubstitute(nullptr);
  ColorPoint p = TransformConstantColor(o, kY);
  // The component is copied out first because the point may be handed to another caller as soon as
  // it is destroyed.
  const REAL v = (*p)[0];
  DestroyColorPoint(p);
  return v;
}

// Gray runs opposite to intensity: an intensity of 0.25 gives a gray of 0.75.
REAL GrayFromColor(ConstantColor c) { return 1.0f - IntensityFromColor(c); }

SymTab::Ref NamedColors() {
  lazyStart.Ensure();
  return namedColors;
}

void RegisterNamedColor(SpecialColor c) {
  if (c == nullptr || c->name == nullptr) ZM_RaiseUnnamedError();
  SymTab::Store(NamedColors(), c->name, c);
}

// Colour points.

ColorPoint MakeColorPoint(INT count, REAL value) {
  lazyStart.Ensure();
  ColorPoint p = nullptr;
  // Points of 1 to 4 components may be reused; other counts are newly allocated each time.
  if (count >= 1 && count <= 4) {
    ZM::MonitorGuard g(lock);
    for (ColorPoint &slot : pool[count - 1])
      if (slot != nullptr) {
        p = slot;
        // The slot is emptied while the lock is held, so no second caller can take the same point.
        // Filling it can then happen outside the lock.
        slot = nullptr;
        break;
      }
  }
  if (p == nullptr) {
    // A negative count is treated as 0 and gives a point without components.
    const INT n = count > 0 ? count : 0;
    p = static_cast<ColorPoint>(
        ZM_NewUntracedObject(sizeof(ColorPointRep) + sizeof(REAL) * size_t(n), ZM::TypeOf<ColorPointRep>()));
    p->count = n;
  }
  // A pooled point still carries the flag and values of its last use, so both are reset here for
  // new and reused points alike.
  p->outOfGamut = false;
  for (INT i = 0; i < p->count; i++) (*p)[i] = value;
  return p;
}

// Puts the point in a free slot for its count, or does not keep it when both are taken. Passing
// the same point twice could fill both slots with it, and two callers would then share one point.
void DestroyColorPoint(ColorPoint p) {
  if (p == nullptr || p->count < 1 || p->count > 4) return;
  lazyStart.Ensure();
  ZM::MonitorGuard g(lock);
  for (ColorPoint &slot : pool[p->count - 1])
    if (slot == nullptr) {
      slot = p;
      return;
    }
}

INT PooledColorPoints(INT count) {
  if (count < 1 || count > 4) return 0;
  lazyStart.Ensure();
  ZM::MonitorGuard g(lock);
  // Written out for two slots per count, so it must change along with the second dimension of
  // pool.
  return INT(pool[count - 1][0] != nullptr) + INT(pool[count - 1][1] != nullptr);
}

// Colour spaces.

ColorSpaceList SpaceList(std::initializer_list<ColorSpace> list) {
  // tail points at the link to be filled next, which keeps the spaces in the order given and needs
  // no special case for the first one.
  ColorSpaceList head = nullptr, *tail = &head;
  for (ColorSpace s : list) {
    *tail = ZM::New<ColorSpaceListRep>(ColorSpaceListRep{s, nullptr});
    tail = &(*tail)->rest;
  }
  return head;
}

BOOL SpaceIn(ColorSpace s, ColorSpaceList list) {
  for (; list != nullptr; list = list->rest)
    if (list->first == s) return true;
  return false;
}

// Searches upward from start for a slot that is free or already holds op. If 7 belongs to another
// operator and 8 is free, start 7 gives 8, and asking again with the same op and start gives 8
// again.
ColorSpace DefineProcessSpace(ColorOperator op, ColorSpace start) {
  lazyStart.Ensure();
  ZM::MonitorGuard g(lock);
  for (ColorSpace s = start;; s++) {
    if (INT(s) >= spaceCount) {
      // Doubles the table, or goes further if s needs it: with 6 slots, s = 6 gives max(7, 12) =
      // 12 and s = 40 gives max(41, 12) = 41.
      const INT size = std::max(INT(s) + 1, spaceCount * 2);
      ColorOperator *t = NewVector<ColorOperator>(size);
      // New slots are set to nil so that the search sees them as free. The old entries keep their
      // indexes, since spaces already returned refer to them.
      for (INT i = 0; i < size; i++) t[i] = i < spaceCount ? spaces[i] : nullptr;
      spaces = t;
      spaceCount = size;
    }
    if (spaces[s] == nullptr) spaces[s] = op;
    if (spaces[s] == op) return s;
  }
}

ColorOperator ColorOperatorFromColorSpace(ColorSpace s) {
  lazyStart.Ensure();
  ZM::MonitorGuard g(lock);
  // A space past the end of the table gives nil and not a fault, so callers may ask about spaces
  // that were never defined.
  return s < CARD(spaceCount) ? spaces[s] : nullptr;
}

INT ProcessSpaceTableSize() {
  lazyStart.Ensure();
  ZM::MonitorGuard g(lock);
  // This is the capacity of the table, free slots included, not the number of defined spaces.
  return spaceCount;
}

INT ColorSpaceDimension(ColorSpace s) {
  switch (s) {
    case kY:
      return 1;
    case kRGB:
    case kCIELAB:
    case kYES:
      return 3;
    case kHighlight:
      return 2;
    default: {
      // A process space has one component per input sample of its operator. An undefined space has
      // dimension 0, so a point made for it has no components.
      ColorOperator op = ColorOperatorFromColorSpace(s);
      return op == nullptr ? 0 : op->samplesPerPixelIn;
    }
  }
}

PixelEncoding GetPixelEncoding(ColorOperator op) { return op->class_->getPixelEncoding(op); }

// Allocates a point for the target space and lets the operator's class fill it. The class pulls
// samples through the callback, which checks the index against the colour's own sample count and
// then applies the encoding.
ColorPoint TransformConstantColor(OpConstantColor color, ColorSpace colorSpace) {
  ColorOperator op = color->colorOperator;
  PixelEncoding encoding = GetPixelEncoding(op);
  ColorPoint point = MakeColorPoint(ColorSpaceDimension(colorSpace), 0.0f);
  op->class_->apply(op,
                    [&](INT i) {
                      if (i < 0 || i >= color->n) ZM_RaiseBoundsFault();
                      return ApplyPixelEncoding(encoding, i, color->pixel[i]);
                    },
                    colorSpace, point);
  return point;
}

List::LIST ApplyToList(ColorOperator op, ColorSpace colorSpace, List::LIST pixels) {
  PixelEncoding encoding = GetPixelEncoding(op);
  ColorPoint point = MakeColorPoint(ColorSpaceDimension(colorSpace), 0.0f);
  op->class_->apply(op,
                    [&](INT i) {
                      List::LIST l = pixels;
                      // Walks from the head for each sample asked for, so the time grows with the
                      // square of the pixel length; a list that is too short ends in the bounds
                      // fault below.
                      for (INT k = 0; k < i && l != nullptr; k++) l = l->rest;
                      if (i < 0 || l == nullptr) ZM_RaiseBoundsFault();
                      return ApplyPixelEncoding(encoding, i, *static_cast<REAL *>(l->first));
                    },
                    colorSpace, point);
  List::LIST result = nullptr;
  // Goes from the last component to the first because Cons adds at the front, which leaves the
  // list in component order. Each value gets its own cell, since the point is given back before
  // the return.
  for (INT i = point->count - 1; i >= 0; i--) {
    REAL *r = ZM::NewUntraced<REAL>();
    *r = (*point)[i];
    result = List::Cons(r, result);
  }
  DestroyColorPoint(point);
  return result;
}

// The earliest preference wins if it is the process space assigned to op or one of the outputs its
// class supports; otherwise the error carries the operator in its properties.
ColorSpace ChooseColorSpace(ColorOperator op, ColorSpaceList preferences) {
  for (ColorSpaceList l = preferences; l != nullptr; l = l->rest)
    if (ColorOperatorFromColorSpace(l->first) == op || SpaceIn(l->first, op->class_->supportedOutputs))
      return l->first;
  ImagerError::RaiseError(ErrorCode::unsupportedColorOperator,
                          "this color operator is not supported for this device", Prop("ColorOperator", op));
}

// Works in two steps: the colour is converted to the transform's domain, then proc turns that into
// device values. Only the second point is left for the caller.
ColorPoint ColorPointFromColor(OpConstantColor color, ColorTransform transform) {
  ColorPoint in = TransformConstantColor(color, transform->domain);
  ColorPoint out = MakeColorPoint(transform->rangeMax->count, 0.0f);
  transform->proc(transform, in, out);
  DestroyColorPoint(in);
  return out;
}

// Classes and operators.

SymTab::Ref ColorOperatorClasses() {
  lazyStart.Ensure();
  return classes;
}

ColorOperatorClass FindColorOperatorClass(ROPE name) {
  SymTab::FetchResult f = SymTab::Fetch(ColorOperatorClasses(), name);
  if (f.found) return static_cast<ColorOperatorClass>(f.val);
  ZM::Raise(ImagerError::Error,
            ImagerError::ErrorDesc{ErrorCode::colorModelOperatorNotFound,
                                   Rope::Concat(Rope::FromCString("Failed to find color model operator: "), name),
                                   List::PutAssoc(Atom::MakeAtom(Rope::FromCString("name")), name, nullptr)});
}

ColorOperatorClass NewColorOperatorClass(ROPE name, ColorOperator (*create)(ColorOperatorClass, Structure),
                                         Structure (*getCreateData)(ColorOperator),
                                         PixelEncoding (*getPixelEncoding)(ColorOperator),
                                         void (*apply)(ColorOperator, PixelProc, ColorSpace, ColorPoint),
                                         BOOL (*dataEqual)(REF, REF), ColorSpaceList supportedOutputs) {
  ColorOperatorClass c = ZM::New<ColorOperatorClassRep>();
  c->name = name;
  c->create = create;
  c->getCreateData = getCreateData;
  c->getPixelEncoding = getPixelEncoding;
  c->apply = apply;
  c->dataEqual = dataEqual;
  c->supportedOutputs = supportedOutputs;
  // Both limits are as high as INT allows, because an operator dropped from the cache would be
  // built again at another address and no longer compare equal to the first.
  c->operators = FunctionCache::Create(INT_MAX, INT_MAX);
  // Stored last, so a lookup by name finds the class with its fields already filled in.
  SymTab::Store(ColorOperatorClasses(), name, c);
  return c;
}

// Returns the existing operator if an equal one is cached. Otherwise the new one refers to data
// and hints directly, so the caller must not alter them after the call.
ColorOperator NewColorOperator(BOOL chromatic, INT samplesPerPixelIn, ColorOperatorClass class_, REF data,
                               Structure hints) {
  // The cheap field tests come first, so hints and data are compared in depth only for operators
  // that already agree on the rest.
  auto compare = [&](REF arg) -> BOOL {
    ColorOperator c = static_cast<ColorOperator>(arg);
    return c->chromatic == chromatic && c->samplesPerPixelIn == samplesPerPixelIn && c->class_ == class_ &&
           StructureEqual(c->hints, hints) && class_->dataEqual(data, c->data);
  };
  // This first look is made without shareLock, so a request for a known operator does not wait for
  // one being inserted.
  FunctionCache::LookupResult hit = FunctionCache::Lookup(class_->operators, compare, nullptr);
  if (hit.found) return static_cast<ColorOperator>(hit.value);
  // Look again and insert under one lock, so that threads asking at once for
  // an equal new operator all get the same one.
  lazyStart.Ensure();
  ZM::MonitorGuard g(shareLock);
  hit = FunctionCache::Lookup(class_->operators, compare, nullptr);
  if (hit.found) return static_cast<ColorOperator>(hit.value);
  ColorOperator op = ZM::New<ColorOperatorRep>(ColorOperatorRep{chromatic, samplesPerPixelIn, class_, data, hints});
  // The operator is its own key as well as the value, because compare casts the cached key to
  // ColorOperator and reads its fields.
  FunctionCache::Insert(class_->operators, op, op, 1, nullptr);
  return op;
}

}  // namespace ImagerColorPrivate

void ZM_install_ImagerColorPrivateImpl() {
  ZM::DeclareProgram("ImagerColorPrivateImpl", {"ImagerColorPrivate"});
}
// Ensures the start-up has happened even if no function here was called earlier.
void ZM_run_ImagerColorPrivateImpl() { ImagerColorPrivate::lazyStart.Ensure(); }
