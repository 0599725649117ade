// The Indexed and Separation colour operators: NewColorOperatorIndexed,
// NewColorOperatorSeparation, ColorFromIndex and ColorFromSeparation (the
// device families are in PS2ColorOpsImpl.cpp, the CIE ones in PS2ColorOpsCIE.cpp).
// IndexedDataRep holds the palette as a pixel encoding and SeparationDataRep
// the tint procedure's samples per output component; ApplyIndexed and
// ApplySeparation map an input sample through them for the base operator.
// The operators made last are kept on the colour-ops cache, four of each
// kind, for ProbeIndexed and ProbeSeparation to find again; Victim picks the
// one a new operator replaces.

#include <cmath>
#include <cstring>

#include "IO.h"
#include "PS2ColorOps.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "ProcessProps.h"
#include "PS2Prelude.h"
#include "ZMDeclare.h"

namespace PS2ColorOps {

using namespace PS2Prelude;
using namespace PS2ColorOpsPrivate;
namespace ICP = ImagerColorPrivate;
using ImagerColor::ColorPoint;
using ImagerColor::ColorSpace;
using ImagerColor::PixelProc;

namespace {

// The highest tint index, so the tables have 256 entries. It is tied to the 256 entries of
// ByteToReal, which supplies the tint for each index.
constexpr INT kTintSamples = 255;
constexpr INT kMaxHival = 4095;

// Here table is indexed by palette position, with one sampling of hival + 1 entries for each of
// the count components of the base. Its entries are already in the form that the base's apply
// expects.
struct IndexedDataRep {
  ColorOperator base;
  INT count, maxSample, hival;
  REAL decodeMin, decodeMax, step;
  PixelEncoding table;
  static constexpr const char *kTypeString = "PS2ColorOps.IndexedDataRep";
};
using IndexedData = IndexedDataRep *;

// Only as many tables are set as the alternative has components; the rest stay null, which
// SeparationPixel tests for.
struct SeparationDataRep {
  INT family;
  ColorOperator alternative;
  PS2Object name;
  SampleEncoding tables[4];
  REAL decodeMin, step;
  static constexpr const char *kTypeString = "PS2ColorOps.SeparationDataRep";
};
using SeparationData = SeparationDataRep *;

// Serves both as the search key and as the stored entry. The op is null in a key until the
// operator exists, and in the table a null op marks a free slot.
struct SpecialEntry {
  INT family;
  ColorOperator base;
  INT maxSample;
  INT hival;         // Indexed
  PS2Object name;    // Separation
  PS2Object lookup;  // the lookup string or the tint transform
  REAL decodeMin, decodeMax;
  ColorOperator op;
};
// The probes advance clock, and stamps[i] holds its value at the last use of entries[i].
struct SpecialTableRep {
  CARD clock, misses;
  CARD stamps[4];
  SpecialEntry entries[4];
  static constexpr const char *kTypeString = "PS2ColorOps.SpecialTableRep";
};
using SpecialTable = SpecialTableRep *;

SpecialTable NewTable() {
  SpecialTable t = ZM::New<SpecialTableRep>();
  for (SpecialEntry &e : t->entries) e = SpecialEntry{1, nullptr, 0, 0, {}, {}, 0.0f, 1.0f, nullptr};
  return t;
}

// Null unless the debugSep switch is on and StdOut holds a stream, so callers test the result
// before printing.
IO::STREAM DebugOut() {
  if (!*Switches().debugSep) return nullptr;
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}

// How a component value v in 0..1 becomes the base operator's input.
INT ClassifyOp(ColorOperator op) {
  ROPE name = op->class_->name;
  auto is = [&](const char *n) { return Rope::Equal(name, Rope::FromCString(n), true); };
  auto like = [&](const char *p) { return Rope::Match(Rope::FromCString(p), name, true); };
  if (is("Zenth/GrayLinear")) return 1;
  if (is("Zenth/RGBLinear")) return 2;
  if (is("Zenth/Process")) return 3;
  if (like("PS/Gray*")) return 1;
  if (like("PS/RGB*")) return 2;
  if (like("PS/CMYK*")) return 3;
  return 0;
}
REAL Convert(INT kind, REAL v) {
  switch (kind) {
    case 1:
    case 3: return 1000.0f - 1000.0f * v;
    case 2: return 1000.0f * v;
    default: return v;
  }
}

REAL NumberOf(PS2Object o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) PI::TypeCheck();
  return RealValue(o);
}

struct DecodePair {
  BOOL given;
  REAL d0, d1;
};
// Only the first two elements are read; a longer array is accepted. The given flag lets Separation
// treat a missing array differently from an explicit [0 1].
DecodePair ReadDecode(PS2Object decode) {
  if (IsNil(decode)) return {false, 0.0f, 1.0f};
  CARD t = TypeOf(decode);
  if (t != arrayType && t != packedArrayType) PI::TypeCheck();
  if (Length(decode) < 2) PI::RangeCheck();
  return {true, NumberOf(PI::ArrayGet(decode, 0)), NumberOf(PI::ArrayGet(decode, 1))};
}

// The 64-bit shift lets b reach 31, giving 2147483647. b 0 gives 0, so whoever divides by the
// result has to allow for that.
INT MaxSample(INT b) {
  if (b < 0 || b >= 32) PI::RangeCheck();
  return static_cast<INT>((uint64_t(1) << b) - 1);
}

// ---- Indexed ----

void ApplyIndexed(ColorOperator op, PixelProc input, ColorSpace space, ColorPoint out) {
  auto *d = static_cast<IndexedData>(op->data);
  REAL x = d->decodeMin + input(0) * d->step;
  // Written as !(x > 0) so that a NaN also selects entry 0. Values from hival up select the last
  // entry and the rest are rounded, so with hival 3 an x of 1.6 selects 2 and the index stays
  // inside the table.
  INT index = !(x > 0.0f) ? 0 : x >= static_cast<REAL>(d->hival) ? d->hival : static_cast<INT>(std::floor(x + 0.5f));
  REAL c[4] = {0, 0, 0, 0};
  for (INT j = 0; j < d->count && j < 4; j++) c[j] = d->table->channel[j]->entry[index];
  // The base reads the palette entry as though it were its own input. Components beyond count read
  // as 0.
  d->base->class_->apply(d->base, [&](INT i) { return i >= 0 && i < 4 ? c[i] : 0.0f; }, space, out);
}

BOOL IndexedDataEqual(REF a, REF b) {
  auto *x = static_cast<IndexedData>(a);
  auto *y = static_cast<IndexedData>(b);
  if (x == y) return true;
  if (x->base != y->base || x->maxSample != y->maxSample || x->hival != y->hival || x->count != y->count) return false;
  if (!x->base->class_->dataEqual(x->base->data, y->base->data)) return false;
  // The palettes are compared by content, so two operators that each built a table from equal
  // lookup data still match.
  return EqualPixelEncoding(x->table, y->table);
}

// No map is offered: the apply procedures use the raw sample and do the decoding themselves with
// decodeMin and step.
PixelEncoding GetPixelEncodingIdentity(ColorOperator) { return nullptr; }

ImagerColor::ColorOperator DummyPush(ImagerColor::ColorOperatorClass, ImagerColor::Structure) {
  ZM_RaiseUnnamedError();
}
ImagerColor::Structure DummyPull(ImagerColor::ColorOperator) { ZM_RaiseUnnamedError(); }

// A class is made for each operator because its outputs are those of its base, to which apply
// passes the work. base must not be null, which the callers check first.
ImagerColor::ColorOperatorClass NewClass(const char *name, ColorOperator base,
                                         void (*apply)(ColorOperator, PixelProc, ColorSpace, ColorPoint),
                                         BOOL (*equal)(REF, REF)) {
  return ICP::NewColorOperatorClass(Rope::FromCString(name), &DummyPush, &DummyPull, &GetPixelEncodingIdentity, apply,
                                    equal, base->class_->supportedOutputs);
}

SpecialTable IndexedTableOf(ColorOpsCache cache) {
  if (cache->indexedTable == nullptr) cache->indexedTable = NewTable();
  return static_cast<SpecialTable>(cache->indexedTable);
}
SpecialTable SeparationTableOf(ColorOpsCache cache) {
  if (cache->separationTable == nullptr) cache->separationTable = NewTable();
  return static_cast<SpecialTable>(cache->separationTable);
}

// The smallest stamp loses and a tie goes to the lowest slot: with stamps 5, 2, 7, 3 slot 1 is
// replaced.
INT Victim(SpecialTable t) {
  INT v = 0;
  for (INT i = 1; i < 4; i++)
    if (t->stamps[i] < t->stamps[v]) v = i;
  return v;
}
void Insert(SpecialTable t, const SpecialEntry &key) {
  INT v = Victim(t);
  t->stamps[v] = t->clock;
  t->entries[v] = key;
}

// The base is compared by address and the lookup strings by StringEq. Only string lookups are
// entered or searched for, so StringEq gets strings on both sides.
ColorOperator ProbeIndexed(SpecialTable t, const SpecialEntry &key) {
  t->clock++;
  for (INT i = 0; i < 4; i++) {
    const SpecialEntry &e = t->entries[i];
    if (e.op == nullptr) continue;
    if (e.family == key.family && e.base == key.base && e.hival == key.hival && e.maxSample == key.maxSample &&
        e.decodeMin == key.decodeMin && e.decodeMax == key.decodeMax && PI::StringEq(e.lookup, key.lookup)) {
      t->stamps[i] = t->clock;
      return e.op;
    }
  }
  t->misses++;
  return nullptr;
}

// Two tint procedures that were scanned separately are different arrays, so their elements are
// compared as well. depth limits how far nested procedures are followed and ends the recursion for
// an array that contains itself; at depth 0 only Same or Eq count.
BOOL TransEq(PS2Object a, PS2Object b, INT depth) {
  if (Same(a, b)) return true;
  if (IsNil(a) || IsNil(b)) return false;
  if (PI::Eq(a, b)) return true;
  if (depth == 0 || TypeOf(a) != arrayType || TypeOf(b) != arrayType) return false;
  if (Length(a) != Length(b)) return false;
  for (CARD i = 0; i < Length(a); i++)
    if (!TransEq(PI::ArrayGet(a, i), PI::ArrayGet(b, i), depth - 1)) return false;
  return true;
}

ColorOperator ProbeSeparation(SpecialTable t, const SpecialEntry &key) {
  t->clock++;
  for (INT i = 0; i < 4; i++) {
    const SpecialEntry &e = t->entries[i];
    if (e.op == nullptr) continue;
    if (e.family == key.family && e.base == key.base && e.maxSample == key.maxSample &&
        e.decodeMin == key.decodeMin && e.decodeMax == key.decodeMax && PI::Eq(e.name, key.name) &&
        TransEq(e.lookup, key.lookup, 4)) {
      t->stamps[i] = t->clock;
      return e.op;
    }
  }
  t->misses++;
  return nullptr;
}

// ---- Separation ----

REAL SeparationPixel(SeparationData d, REAL in, INT i, INT *k) {
  REAL t = d->decodeMin + in * d->step;
  t = t >= 0.0f ? (t > 1.0f ? 1.0f : t) : 0.0f;
  INT index = static_cast<INT>(std::floor(t * static_cast<REAL>(kTintSamples) + 0.5f));
  if (index < 0) index = 0;
  if (index > kTintSamples) index = kTintSamples;
  *k = index;
  return d->tables[i] != nullptr ? d->tables[i]->entry[index] : 0.0f;
}

void ApplySeparation(ColorOperator op, PixelProc input, ColorSpace space, ColorPoint out) {
  auto *d = static_cast<SeparationData>(op->data);
  IO::STREAM debug = DebugOut();
  ColorOperator alt = d->alternative;
  alt->class_->apply(
      alt,
      [&](INT i) -> REAL {
        if (i < 0 || i >= 4) return 0.0f;
        // Whichever component the alternative asks for, the sample is the single input 0; i only
        // selects the table.
        REAL in = input(0);
        INT k = 0;
        REAL v = SeparationPixel(d, in, i, &k);
        if (debug != nullptr) {
          IO::PutF(debug, Rope::FromCString("ApplySeparation, i %g, bc %g, ti %g"), IO::int_(i),
                   IO::int_(alt->samplesPerPixelIn), IO::int_(k));
          IO::PutF(debug, Rope::FromCString(", tm %g, in %g, out %g\n"), IO::int_(kTintSamples), IO::real(in),
                   IO::real(v));
        }
        return v;
      },
      space, out);
}

BOOL SeparationDataEqual(REF a, REF b) {
  auto *x = static_cast<SeparationData>(a);
  auto *y = static_cast<SeparationData>(b);
  if (x == y) return true;
  INT n = x->alternative->samplesPerPixelIn;
  if (x->family != y->family || n != y->alternative->samplesPerPixelIn) return false;
  // tables has four places, so a larger n would read past them in the loop below.
  if (n > 4) ZM_RaiseUnnamedError();
  if (!PI::Eq(x->name, y->name) || x->decodeMin != y->decodeMin || x->step != y->step) return false;
  for (INT i = 0; i < n; i++)
    if (!EqualSampleEncoding(x->tables[i], y->tables[i])) return false;
  // Here the alternatives count as equal when their data are, whereas ProbeSeparation wants the
  // same object.
  return x->alternative->class_->dataEqual(x->alternative->data, y->alternative->data);
}

const char *FamilyText(INT f) {
  static const char *const names[8] = {"gray", "rgb", "cmyk", "cieABC", "cieABC", "pattern", "indexed", "separation"};
  return f >= 0 && f < 8 ? names[f] : "??";
}

}  // namespace

ColorOperator NewColorOperatorIndexed(PS2Root root, INT baseFamily, ColorOperator base, INT hival, PS2Object lookup,
                                      INT b, PS2Object decode) {
  ColorOpsCache cache = GetColorOpsCache(root->gh);
  INT maxSample = MaxSample(b);
  if (hival < 0 || hival > kMaxHival) PI::RangeCheck();
  if (base == nullptr) Crash("NewColorOperatorIndexed, bad color space");
  INT kind = ClassifyOp(base);
  INT count;
  switch (baseFamily) {
    case PS2Graphics::kDeviceGray:
    case PS2Graphics::kCIEBasedA: count = 1; break;
    case PS2Graphics::kDeviceRGB:
    case PS2Graphics::kCIEBasedABC: count = 3; break;
    case PS2Graphics::kDeviceCMYK: count = 4; break;
    default: Crash("NewColorOperatorIndexed, bad color space");
  }
  DecodePair dp = ReadDecode(decode);
  BOOL isString = !IsNil(lookup) && TypeOf(lookup) == stringType;
  // hival is left 0 in the key and filled in after it has been limited, so that the search and the
  // stored entry use the same number.
  SpecialEntry key{baseFamily, base, maxSample, 0, {}, lookup, dp.d0, dp.d1, nullptr};
  if (isString) {
    // A string too short for hival lowers it to the last complete entry: 10 bytes with 3
    // components hold 3 entries, so hival is at most 2. A string shorter than one entry still
    // leaves entry 0.
    INT h = static_cast<INT>(Length(lookup)) / count - 1;
    if (h < 0) h = 0;
    if (hival > h) hival = h;
    key.hival = hival;
    if (ColorOperator hit = ProbeIndexed(IndexedTableOf(cache), key)) return hit;
  }
  if (IsNil(lookup)) Crash("NewColorOperatorIndexed, bad lookup");
  PixelEncoding table = ZM::New<ImagerColor::PixelEncodingRep>(ImagerColor::PixelEncodingRep{
      count, static_cast<SampleEncoding *>(
                 ZM_NewObject(sizeof(SampleEncoding) * static_cast<size_t>(count), ZM::TypeOf<ImagerColor::SampleEncodingRep *>()))});
  for (INT j = 0; j < count; j++) table->channel[j] = NewSampling(hival);
  if (TypeOf(lookup) == arrayType) {
    // The procedure runs once for each index and must leave count numbers on the stack. The last
    // component is on top, so they are popped from count - 1 down to 0.
    for (INT i = 0; i <= hival; i++) {
      PI::PushInt(root, i);
      PI::Execute(root, lookup, false);
      for (INT j = count - 1; j >= 0; j--) table->channel[j]->entry[i] = Convert(kind, PI::PopReal(root));
    }
  } else if (isString) {
    const uint8_t *bytes = Length(lookup) == 0 ? nullptr : PI::StringBytes(lookup);
    const REAL *byteToReal = ByteToReal();
    for (INT i = 0; i <= hival; i++)
      for (INT j = 0; j < count; j++) {
        CARD at = static_cast<CARD>(i * count + j);
        // Bytes beyond the end count as 0, which happens when the string is shorter than one
        // entry. For an empty string bytes is null, and this test keeps it from being read.
        REAL v = at < Length(lookup) ? byteToReal[bytes[at]] : 0.0f;
        table->channel[j]->entry[i] = Convert(kind, v);
      }
  } else {
    Crash("NewColorOperatorIndexed, bad lookup");
  }
  // With b 0 maxSample is 0, and the lower limit of 1 avoids dividing by it. For 8-bit samples and
  // [0 255] the step is 1, so sample 7 selects entry 7; with [255 0] it selects 248.
  REAL step = (dp.d1 - dp.d0) / std::max(1.0f, static_cast<REAL>(maxSample));
  IndexedData data = ZM::New<IndexedDataRep>(
      IndexedDataRep{base, count, maxSample, hival, dp.d0, dp.d1, step, table});
  ColorOperator op =
      UncachedNewColorOperator(base->chromatic, 1, NewClass("PS/Indexed", base, &ApplyIndexed, &IndexedDataEqual), data);
  // An operator from a lookup procedure is not kept, so the procedure runs again when the operator
  // is next made.
  if (isString) {
    key.op = op;
    Insert(IndexedTableOf(cache), key);
  }
  return op;
}

// The current space must be Indexed or Pattern, or GetCurrentColorOperator crashes. The index is
// stored as it is; ApplyIndexed limits it to the palette.
Color ColorFromIndex(GraphicsHandle h, CARD index) {
  ColorOperator op = GetCurrentColorOperator(h, PS2Graphics::kIndexed);
  auto *c = ZM::New<ImagerColor::OpConstantColorRep>();
  c->tag = ImagerColor::ColorTag::constant;
  c->ctag = ImagerColor::ConstantTag::op;
  c->colorOperator = op;
  c->n = 1;
  c->pixel = ZM::NewUntraced<REAL>(1);
  c->pixel[0] = static_cast<REAL>(index);
  return c;
}

ColorOperator NewColorOperatorSeparation(PS2Root root, INT family, ColorOperator alternative, PS2Object name,
                                         PS2Object tintTransform, INT b, PS2Object decode) {
  ColorOpsCache cache = GetColorOpsCache(root->gh);
  if (alternative == nullptr) Crash("NewColorOperatorSeparation, bad color space");
  INT count = alternative->samplesPerPixelIn;
  // SeparationDataRep has room for four tables, so an alternative with more components cannot be
  // represented.
  if (count < 1 || count > 4) Crash("NewColorOperatorSeparation, bad color space");
  INT maxSample = MaxSample(b);
  DecodePair dp = ReadDecode(decode);
  // With [0 1] and 8-bit samples the step is 1/255, so sample 51 gives tint 0.2. b 0 has a
  // maxSample of 0, so 1 is used as the divisor.
  REAL step = dp.given ? (dp.d1 - dp.d0) / static_cast<REAL>(b == 0 ? 1 : maxSample) : 1.0f;
  SpecialEntry key{family, alternative, maxSample, 0, name, tintTransform, dp.d0, dp.d1, nullptr};
  // A hit saves running the tint procedure 256 times. The debug line below is therefore printed
  // only when an operator is really built.
  if (ColorOperator hit = ProbeSeparation(SeparationTableOf(cache), key)) return hit;
  if (IO::STREAM out = DebugOut()) {
    IO::PutRope(out, Rope::FromCString("SeparationOp, "));
    IO::PutRope(out, Rope::FromCString(FamilyText(family)));
    IO::PutRope(out, Rope::FromCString(", base "));
    IO::PutRope(out, alternative->class_->name);
    IO::PutF(out, Rope::FromCString(" (%x), "), IO::card(static_cast<CARD>(reinterpret_cast<uintptr_t>(alternative))));
    PS2Plus::PutObj(out, name, 0);
    IO::PutRope(out, Rope::FromCString(", tint "));
    PS2Plus::PutObj(out, tintTransform, 0);
    IO::PutF(out, Rope::FromCString(", bps %g, decode "), IO::int_(b));
    if (IsNil(decode)) IO::PutRope(out, Rope::FromCString("NIL"));
    else PS2Plus::PutObj(out, decode, 0);
    IO::PutRope(out, Rope::FromCString("\n"));
  }
  INT kind = ClassifyOp(alternative);
  // The nil test comes first so that TypeOf is not asked about a nil object.
  if (IsNil(tintTransform) || TypeOf(tintTransform) != arrayType) PI::TypeCheck();
  SeparationData data = ZM::New<SeparationDataRep>();
  data->family = family;
  data->alternative = alternative;
  data->name = name;
  data->decodeMin = dp.given ? dp.d0 : 0.0f;
  data->step = step;
  for (INT j = 0; j < count; j++) data->tables[j] = NewSampling(kTintSamples);
  const REAL *byteToReal = ByteToReal();
  for (INT i = 0; i <= kTintSamples; i++) {
    // Pushes the tint i / 255, so index 51 is computed for 0.2. The results are popped last
    // component first, as for an Indexed procedure, and converted to the alternative's input form
    // before they are stored.
    PI::PushReal(root, byteToReal[i]);
    PI::Execute(root, tintTransform, false);
    for (INT j = count - 1; j >= 0; j--) data->tables[j]->entry[i] = Convert(kind, PI::PopReal(root));
  }
  ColorOperator op = UncachedNewColorOperator(
      alternative->chromatic, 1, NewClass("PS/Separation", alternative, &ApplySeparation, &SeparationDataEqual), data);
  // The operator is entered only after the tint procedure has run to the end, so an error inside
  // it leaves no entry behind. The slot is chosen at this point too, by the stamps as they now
  // stand.
  key.op = op;
  Insert(SeparationTableOf(cache), key);
  return op;
}

Color ColorFromSeparation(GraphicsHandle h, REAL tint) {
  ColorOperator op = GetCurrentColorOperator(h, PS2Graphics::kSeparation);
  auto *c = ZM::New<ImagerColor::OpConstantColorRep>();
  c->tag = ImagerColor::ColorTag::constant;
  c->ctag = ImagerColor::ConstantTag::op;
  c->colorOperator = op;
  c->n = 1;
  c->pixel = ZM::NewUntraced<REAL>(1);
  // The tint is stored without limits or rounding; SeparationPixel applies both when the colour is
  // used. An operator made with b 0 and no Decode array has step 1 and minimum 0, so the tint
  // passes through its decoding unchanged.
  c->pixel[0] = tint;
  return c;
}

}  // namespace PS2ColorOps
