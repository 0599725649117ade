// CIE-based colour: colour rendering data prepared from a rendering
// dictionary, the CIE colour operators (a colour space's parameters read
// into numbers and sampled tables, joined with the rendering data and the
// device operator that receives the result), the per-colour pipeline from A
// or ABC through XYZ and PQR to the rendering's encodings, and the render
// table's interpolation.  Every procedure is sampled once into 256 entries.
// Part of the module PS2ColorOpsImpl.

#include <cmath>
#include <cstring>

#include "IO.h"
#include "LangBasics.h"
#include "PS2ColorOps.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "ProcessProps.h"
#include "PS2Prelude.h"
#include "RealFns.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2ColorOpsPrivate {

using namespace PS2Prelude;
using ImagerColor::ColorPoint;
using ImagerColor::ColorSpace;
using ImagerColor::PixelProc;

namespace {

constexpr auto Text = &LangBasics::TextFromChars;
// Raises the PostScript error and does not return, so code after a failed check may rely on the
// condition having held.
[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

// Integers and reals both count as numbers in dictionaries and as procedure results. Any other
// type raises typecheck.
REAL NumberOf(PS2Object o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) Fail(typecheck);
  return RealValue(o);
}

// Holds nine numbers for a matrix, or six for a range laid out as lo, hi pairs, so component i has
// its bounds at 2*i and 2*i+1. A null pointer stands for an absent entry: the code then takes the
// range as 0 to 1 and the matrix as the identity.
struct Reals9Rep {
  REAL v[9];
  static constexpr const char *kTypeString = "PS2ColorOps.Reals9Rep";
};
using CRrange = Reals9Rep *;  // six used
using CRmatrix = Reals9Rep *;
struct CRencodeRep {
  PS2Object procs[3];
  static constexpr const char *kTypeString = "PS2ColorOps.CRencodeRep";
};
using CRencode = CRencodeRep *;
// One sampled table per component. A null table means the component had no procedure, or an empty
// one, to sample.
struct ABCDecoder {
  SampleEncoding d[3];
};

}  // namespace

struct ColorRenderingDataRep {
  CRmatrix matrixLMN;
  CRencode encodeLMN;
  CRrange rangeLMN;
  CRmatrix matrixABC;
  CRencode encodeABC;
  CRrange rangeABC;
  // The white and black arrays hold six numbers each: X, Y, Z and then the same point in PQR, as
  // ToPQR lays them out.
  PS2Object destWhite, destBlack;
  CRmatrix matrixPQR;
  CRrange rangePQR;
  CRencode transformPQR;
  // Null exactly when matrixPQR is null, so the way into PQR and the way back are either both
  // applied or both skipped.
  CRmatrix inversePQR;
  PS2Object renderTable;
  // Working arrays that ConvertTransformPQR overwrites before it samples TransformPQR for a new
  // source white and black. Their contents belong to the latest such sampling, not to a particular
  // colour space.
  PS2Object sourceWhite, sourceBlack;
  static constexpr const char *kTypeString = "PS2ColorOps.ColorRenderingDataRep";
};
using ColorRenderingData = ColorRenderingDataRep *;

namespace {

// The state behind one CIE colour operator. It joins the colour space's own ranges, matrices and
// decoders with tables sampled from the current rendering data, so it is valid only together with
// that renderingData.
struct CIEDataRep {
  CRrange rangeABC;
  ABCDecoder decodeABC;
  CRmatrix matrixABC;
  ABCDecoder encodeLMN;
  CRrange rangeLMN;
  ABCDecoder decodeLMN;
  CRmatrix matrixLMN;
  ABCDecoder encodeABC;
  REAL whitePoint[3], blackPoint[3];
  ABCDecoder transformPQR;
  // Filled for the first deviceComponents entries, and only when the rendering has a render table.
  // The same condition governs tableSize.
  SampleEncoding renderProcs[4];
  INT tableSize[3];
  PixelEncoding decodeMap;
  INT components, deviceComponents;
  ColorRenderingData renderingData;
  ColorOperator deviceOperator;
  PS2Root root;
  static constexpr const char *kTypeString = "PS2ColorOps.CIEDataRep";
};
using CIEData = CIEDataRep *;

// Cache node for a sampled procedure. The table depends on the procedure and on the interval it
// was sampled over, so all three form the key.
struct RealDecoderRep {
  PS2Object proc;
  REAL lo, hi;
  SampleEncoding table;
  RealDecoderRep *next;
  static constexpr const char *kTypeString = "PS2ColorOps.RealDecoderRep";
};
// Cache node for sampled TransformPQR procedures. Their results depend on the source white and
// black as well as the rendering, so those six-number points are part of the key.
struct PQREntryRep {
  ColorRenderingData crd;
  REAL white[6], black[6];
  ABCDecoder decoders;
  PQREntryRep *next;
  static constexpr const char *kTypeString = "PS2ColorOps.PQREntryRep";
};
// With op null this is a question to ProbeCIE; with op set it is an entry to store.
struct CIEEntry {
  CIEData data;
  INT components;
  ColorOperator op;
};
// Four operators with the probe count at which each was last stored or found. The lowest stamp
// marks the slot to reuse.
struct CIEOperatorCacheRep {
  CARD probes, misses;
  CARD stamps[4];
  CIEEntry entries[4];
  static constexpr const char *kTypeString = "PS2ColorOps.CIEOperatorCacheRep";
};

// ---- reading dictionaries ----

// An optional array entry: nil when absent, typecheck or invalidaccess for a
// present entry that is no readable array.
PS2Object OptionalArray(PS2Object dict, const char *key) {
  PS2Object o = PI::DictGetTextNoError(dict, Text(key));
  if (IsNil(o)) return o;
  CARD t = TypeOf(o);
  if (t != arrayType && t != packedArrayType) Fail(typecheck);
  if (Access(o) < readOnly) Fail(invalidaccess);
  return o;
}
PS2Object RequiredArray(PS2Object dict, const char *key) {
  PS2Object o = OptionalArray(dict, key);
  if (IsNil(o)) Fail(undefined);
  return o;
}

// A nil array gives null, which later code reads as the default. Otherwise the length must be
// exactly n, so the fixed indexing of ranges and matrices needs no further length checks.
Reals9Rep *MakeReals(PS2Object array, CARD n) {
  if (IsNil(array)) return nullptr;
  if (Length(array) != n) Fail(rangecheck);
  Reals9Rep *r = ZM::New<Reals9Rep>();
  for (CARD i = 0; i < n; i++) r->v[i] = NumberOf(PI::ArrayGet(array, i));
  return r;
}
void MakePoint(PS2Object array, REAL out[3]) {
  if (Length(array) < 3) Fail(rangecheck);
  for (CARD i = 0; i < 3; i++) out[i] = NumberOf(PI::ArrayGet(array, i));
}
// With n of 1 the array is itself the procedure; otherwise it is an array of n procedures. The
// elements are not examined here, so a bad one shows up only when it is sampled.
CRencode MakeCRencode(PS2Object array, CARD n) {
  if (IsNil(array)) return nullptr;
  CRencode e = ZM::New<CRencodeRep>();
  if (n == 1) {
    e->procs[0] = array;
    return e;
  }
  if (Length(array) != n) Fail(rangecheck);
  for (CARD i = 0; i < n; i++) e->procs[i] = PI::ArrayGet(array, i);
  return e;
}

// Inverts by cofactors over the determinant. For a diagonal matrix 2, 4, 5 the first cofactor is
// 20 and the determinant 40, giving 0.5 as the first element.
CRmatrix Inverse(CRmatrix m) {
  const REAL *a = m->v;
  // Row-major 3 x 3 in the array's order.
  REAL c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
  REAL det = a[0] * c00 + a[1] * c01 + a[2] * c02;
  // A singular matrix has no way back from PQR. The finite test also catches overflow and NaN
  // among the entries, which a comparison with zero would let through.
  if (det == 0.0f || !std::isfinite(det)) Fail(typecheck);
  CRmatrix r = ZM::New<Reals9Rep>();
  r->v[0] = c00 / det;
  r->v[1] = (a[2] * a[7] - a[1] * a[8]) / det;
  r->v[2] = (a[1] * a[5] - a[2] * a[4]) / det;
  r->v[3] = c01 / det;
  r->v[4] = (a[0] * a[8] - a[2] * a[6]) / det;
  r->v[5] = (a[2] * a[3] - a[0] * a[5]) / det;
  r->v[6] = c02 / det;
  r->v[7] = (a[1] * a[6] - a[0] * a[7]) / det;
  r->v[8] = (a[0] * a[4] - a[1] * a[3]) / det;
  return r;
}

// Writes XYZ unchanged into the first three places and the PQR value, clamped to its range, into
// the last three. Without matrix or range, 0.95, 1, 1.09 becomes 0.95, 1, 1.09, 0.95, 1, 1.
void ToPQR(const REAL xyz[3], CRmatrix m, CRrange range, REAL out[6]) {
  for (int j = 0; j < 3; j++) out[j] = xyz[j];
  for (int j = 0; j < 3; j++) {
    REAL p = m == nullptr ? xyz[j] : xyz[0] * m->v[j] + xyz[1] * m->v[j + 3] + xyz[2] * m->v[j + 6];
    REAL lo = range == nullptr ? 0.0f : range->v[2 * j], hi = range == nullptr ? 1.0f : range->v[2 * j + 1];
    out[3 + j] = p < lo ? lo : p > hi ? hi : p;
  }
}

void StoreSix(PS2Root root, PS2Object array, const REAL v[6]) {
  for (CARD i = 0; i < 6; i++) PI::ArrayPut(root, array, i, PI::ObjectFromReal(v[i]));
}

// ---- decoders ----

PS2Object expOperator;
// Set after the first lookup whether or not it found an operator, so systemdict is consulted only
// once.
BOOL expLooked = false;

// Applies a procedure to one number, avoiding the interpreter in two cases: an empty body returns
// x, and a body of a number followed by the exp operator is computed directly. For an exponent of
// 2 and x of 0.5 the result is 0.25.
REAL ExecFastRealProc(PS2Root root, PS2Object proc, REAL x) {
  if (!expLooked) {
    PS2Object e = PI::DictGetTextNoError(root->systemDict, Text("exp"));
    if (!IsNil(e) && TypeOf(e) == operatorType) expOperator = e;
    expLooked = true;
  }
  if (TypeOf(proc) == arrayType && IsExec(proc)) {
    if (Length(proc) == 0) return x;
    // The second element must be the operator object itself, as found in systemdict. Anything else
    // there is run by the interpreter, which gives it whatever meaning it has.
    if (Length(proc) == 2 && !IsNil(expOperator) && Same(PI::ArrayGet(proc, 1), expOperator)) {
      PS2Object b = PI::ArrayGet(proc, 0);
      if (TypeOf(b) == integerType || TypeOf(b) == realType) {
        REAL e = NumberOf(b);
        // The shortcut covers only bases and exponents from 0 to 5. Negative or larger values are
        // left to the interpreter, with its own results and errors.
        if (e >= 0.0f && e <= 5.0f && x >= 0.0f && x <= 5.0f) return RealFns::Power(x, e);
      }
    }
  }
  PI::PushReal(root, x);
  PI::Execute(root, proc, false);
  return NumberOf(PI::Pop(root));
}

using Setup = Rope::ProcRef<void()>;

// Samples a procedure at 256 evenly spaced points from lo to hi. Without setup the result is
// shared through the cache and a nil procedure gives null. With setup the result also depends on
// the operands that setup pushes, so the cache is neither searched nor extended.
SampleEncoding MakeRealDecoder(PS2Root root, ColorOpsCache cache, PS2Object proc, REAL lo, REAL hi, Setup setup) {
  // An empty procedure leaves its operand unchanged, so it is treated like an absent one and needs
  // no table.
  if (!IsNil(proc) && (TypeOf(proc) == arrayType || TypeOf(proc) == packedArrayType) && Length(proc) == 0)
    proc = PS2Object{};
  if (!setup) {
    INT misses = 0;
    for (auto *e = static_cast<RealDecoderRep *>(cache->realDecoders); e != nullptr; e = e->next) {
      if (Same(e->proc, proc) && e->lo == lo && e->hi == hi) return e->table;
      // Bounds the list: after 65 misses the tail behind the current node is dropped, so with a
      // new node at the head it holds at most 66. New nodes go to the front and hits do not move,
      // so the oldest samplings go first.
      if (++misses == 65) {
        e->next = nullptr;
        break;
      }
    }
    if (IsNil(proc)) return nullptr;
  }
  SampleEncoding table = NewSampling(255);
  // Dividing by 255 rather than 256 puts a sample at both ends. For 0 to 1, entry 0 is taken at 0,
  // entry 51 at 0.2 and entry 255 at 1.
  REAL step = (hi - lo) / 255.0f;
  for (INT i = 0; i <= 255; i++) {
    REAL x = lo + static_cast<REAL>(i) * step;
    if (!setup) {
      table->entry[i] = ExecFastRealProc(root, proc, x);
    } else {
      // The depth is taken before setup pushes its operands. Whatever the procedure leaves above
      // it is discarded after the result is popped, so 256 runs do not pile up operands.
      CARD depth = root->opCount;
      setup();
      PI::Push(root, PI::ObjectFromReal(x));
      PI::Execute(root, proc, false);
      table->entry[i] = NumberOf(PI::Pop(root));
      if (root->opCount > depth) root->opCount = depth;
    }
  }
  if (!setup)
    cache->realDecoders =
        ZM::New<RealDecoderRep>(RealDecoderRep{proc, lo, hi, table, static_cast<RealDecoderRep *>(cache->realDecoders)});
  return table;
}

// For one component the object is the procedure itself, as with DecodeA; for three it is an array
// of procedures. Each is sampled over its own pair in the range.
ABCDecoder MakeABCDecoder(PS2Root root, ColorOpsCache cache, PS2Object procs, CARD n, CRrange range) {
  ABCDecoder d{{nullptr, nullptr, nullptr}};
  if (IsNil(procs)) return d;
  for (CARD i = 0; i < n; i++) {
    PS2Object p = n == 1 ? procs : PI::ArrayGet(procs, i);
    if (n != 1 && i == 0 && Length(procs) != n) Fail(rangecheck);
    REAL lo = range == nullptr ? 0.0f : range->v[2 * i], hi = range == nullptr ? 1.0f : range->v[2 * i + 1];
    d.d[i] = MakeRealDecoder(root, cache, p, lo, hi, nullptr);
  }
  return d;
}
// The counterpart of MakeABCDecoder for procedures already taken out of a rendering dictionary.
ABCDecoder EncodeToDecoder(PS2Root root, ColorOpsCache cache, CRencode e, CRrange range) {
  ABCDecoder d{{nullptr, nullptr, nullptr}};
  if (e == nullptr) return d;
  for (int i = 0; i < 3; i++) {
    REAL lo = range == nullptr ? 0.0f : range->v[2 * i], hi = range == nullptr ? 1.0f : range->v[2 * i + 1];
    d.d[i] = MakeRealDecoder(root, cache, e->procs[i], lo, hi, nullptr);
  }
  return d;
}

// Null equals only null, so an absent range differs from an explicit one of 0 to 1 even though
// both act alike. The cost of such a mismatch is a cache miss, not a wrong colour.
BOOL RealsEqual(const Reals9Rep *a, const Reals9Rep *b, int n) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  for (int i = 0; i < n; i++)
    if (a->v[i] != b->v[i]) return false;
  return true;
}
BOOL DecoderEqual(const ABCDecoder &a, const ABCDecoder &b) {
  for (int i = 0; i < 3; i++)
    if (!EqualSampleEncoding(a.d[i], b.d[i])) return false;
  return true;
}
BOOL SameBits3(const REAL *a, const REAL *b) { return std::memcmp(a, b, sizeof(REAL) * 3) == 0; }

// Decides whether an existing operator can serve a new request. Rendering data is compared by
// pointer; tableSize and renderProcs come from its render table and are not compared separately.
BOOL CIEDataEqual(REF x, REF y) {
  auto *a = static_cast<CIEData>(x);
  auto *b = static_cast<CIEData>(y);
  if (a == b) return true;
  return a->components == b->components && a->deviceComponents == b->deviceComponents &&
         a->renderingData == b->renderingData && RealsEqual(a->rangeABC, b->rangeABC, 6) &&
         DecoderEqual(a->decodeABC, b->decodeABC) && RealsEqual(a->matrixABC, b->matrixABC, 9) &&
         DecoderEqual(a->encodeLMN, b->encodeLMN) && RealsEqual(a->rangeLMN, b->rangeLMN, 6) &&
         DecoderEqual(a->decodeLMN, b->decodeLMN) && RealsEqual(a->matrixLMN, b->matrixLMN, 9) &&
         DecoderEqual(a->encodeABC, b->encodeABC) && DecoderEqual(a->transformPQR, b->transformPQR) &&
         SameBits3(a->whitePoint, b->whitePoint) && SameBits3(a->blackPoint, b->blackPoint) &&
         a->decodeMap == b->decodeMap;
}

// ---- the pipeline ----

void MatrixMul(REAL v[3], const Reals9Rep *m) {
  if (m == nullptr) return;
  // Each output needs the three old inputs, so results are collected here before v is overwritten.
  REAL o[3];
  // The colour is a row vector multiplied from the left: the first input scales elements 0 to 2,
  // the second 3 to 5 and the third 6 to 8.
  for (int j = 0; j < 3; j++) o[j] = v[0] * m->v[j] + v[1] * m->v[j + 3] + v[2] * m->v[j + 6];
  for (int j = 0; j < 3; j++) v[j] = o[j];
}
// The range passed must be the one the tables were sampled over, since it maps a value to a table
// position. Components from n on are left as they are.
void Lookup(REAL v[3], const ABCDecoder &d, const Reals9Rep *range, int n) {
  for (int i = 0; i < n; i++) {
    REAL lo = range == nullptr ? 0.0f : range->v[2 * i], hi = range == nullptr ? 1.0f : range->v[2 * i + 1];
    v[i] = SampleLookup(d.d[i], v[i], lo, hi);
  }
}

// Gives null unless the debug switch is on and the StdOut property holds a stream. PutABC does
// nothing on null, so the pipeline can call it unconditionally.
IO::STREAM DebugOut() {
  if (!*Switches().debugColorRendering) return nullptr;
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}
// The mark prints an exclamation point, which ColorRendering uses to show that a stage had no
// encoding tables.
void PutABC(IO::STREAM out, const REAL v[3], const char *label, BOOL mark = false) {
  if (out == nullptr) return;
  IO::PutRope(out, Rope::FromCString(label));
  IO::PutF(out, Rope::FromCString(": [%5.4f"), IO::real(v[0]));
  IO::PutF(out, Rope::FromCString(", %5.4f"), IO::real(v[1]));
  IO::PutF(out, Rope::FromCString(", %5.4f]"), IO::real(v[2]));
  IO::PutRope(out, Rope::FromCString(mark ? "!\n" : "\n"));
}
BOOL AllNil(const ABCDecoder &d) { return d.d[0] == nullptr && d.d[1] == nullptr && d.d[2] == nullptr; }

struct RenderData {
  INT count;
  REAL value[4];
};

// Creation reads through the lattice strings only when CalculateDifferences is true, so index,
// type and access are checked here at use.
PS2Object ReadableString(PS2Object tab, INT i) {
  if (i < 0 || static_cast<CARD>(i) >= Length(tab)) Fail(rangecheck);
  PS2Object s = PI::ArrayGet(tab, static_cast<CARD>(i));
  if (TypeOf(s) != stringType) Fail(typecheck);
  if (Access(s) < readOnly) Fail(invalidaccess);
  return s;
}
REAL Byte(PS2Object s, INT at) {
  if (at < 0 || static_cast<CARD>(at) >= Length(s)) Fail(rangecheck);
  return ByteToReal()[PI::StringBytes(s)[at]];
}

// Maps a component from its range to a position between 0 and size - 1. With a range of -1 to 1
// and size 9, the value 0 becomes 0.5 and then 4.
REAL RangeToLattice(CIEData d, INT i, REAL v) {
  CRrange r = d->renderingData->rangeABC;
  if (r != nullptr) v = (v - r->v[2 * i]) / (r->v[2 * i + 1] - r->v[2 * i]);
  // Written so that NaN fails the first test and becomes 0. An empty range can produce one as 0/0,
  // and Interpolate converts the result to an integer index.
  v = v >= 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f;
  return v * static_cast<REAL>(d->tableSize[i] - 1);
}

// Looks up a colour in the render table, whose entry 3 holds one string per A step. Within a
// string B varies slowest, then C, then the device component. With NC of 9 and three components,
// b0 of 2, c0 of 4 and k of 1 address byte 54 + 12 + 1 = 67.
RenderData Interpolate(CIEData d, const REAL abc[3], BOOL tetra) {
  RenderData r{d->deviceComponents, {0, 0, 0, 0}};
  PS2Object table = d->renderingData->renderTable;
  PS2Object tab = PI::ArrayGet(table, 3);
  if (TypeOf(tab) != arrayType && TypeOf(tab) != packedArrayType) Fail(typecheck);
  if (Access(tab) < readOnly) Fail(invalidaccess);
  const INT m = d->deviceComponents, NA = d->tableSize[0], NB = d->tableSize[1], NC = d->tableSize[2];
  REAL x = RangeToLattice(d, 0, abc[0]), y = RangeToLattice(d, 1, abc[1]), z = RangeToLattice(d, 2, abc[2]);
  INT a0 = static_cast<INT>(x), b0 = static_cast<INT>(y), c0 = static_cast<INT>(z);
  REAL fa = x - static_cast<REAL>(a0), fb = y - static_cast<REAL>(b0), fc = z - static_cast<REAL>(c0);
  PS2Object s[2];
  s[0] = ReadableString(tab, a0);
  // On the last lattice plane there is no next string. The current one is used twice, which is
  // harmless because the fraction there is 0; row and col do the same for B and C.
  s[1] = a0 + 1 < NA ? ReadableString(tab, a0 + 1) : s[0];
  INT row[2], col[2];
  row[0] = b0 * NC * m;
  row[1] = b0 + 1 < NB ? row[0] + NC * m : row[0];
  col[0] = c0 * m;
  col[1] = c0 + 1 < NC ? col[0] + m : col[0];
  auto V = [&](int i, int j, int l, INT k) { return Byte(s[i], row[j] + col[l] + k); };
  const REAL wa[2] = {1 - fa, fa}, wb[2] = {1 - fb, fb}, wc[2] = {1 - fc, fc};
  for (INT k = 0; k < m; k++) {
    REAL v = 0.0f;
    if (!tetra) {
      // Trilinear case: the eight cell corners are blended with weights that sum to 1.
      for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++)
          for (int l = 0; l < 2; l++) v += V(i, j, l, k) * wa[i] * wb[j] * wc[l];
    } else {
      // Tetrahedral case: walks from corner 000 to corner 111, taking the axis with the largest
      // fraction first, and reads four corners instead of eight. Fractions 0.75, 0.5, 0.25 give
      // v000, v100, v110 and v111 a weight of 0.25 each.
      REAL v000 = V(0, 0, 0, k), v111 = V(1, 1, 1, k);
      // The six branches are the six orders of the fractions. Equal fractions satisfy more than
      // one branch, but those give the same value, so the first match may win.
      if (fa >= fb && fb >= fc) {
        REAL v100 = V(1, 0, 0, k), v110 = V(1, 1, 0, k);
        v = v000 + fa * (v100 - v000) + fb * (v110 - v100) + fc * (v111 - v110);
      } else if (fa >= fc && fc >= fb) {
        REAL v100 = V(1, 0, 0, k), v101 = V(1, 0, 1, k);
        v = v000 + fa * (v100 - v000) + fc * (v101 - v100) + fb * (v111 - v101);
      } else if (fb >= fa && fa >= fc) {
        REAL v010 = V(0, 1, 0, k), v110 = V(1, 1, 0, k);
        v = v000 + fb * (v010 - v000) + fa * (v110 - v010) + fc * (v111 - v110);
      } else if (fb >= fc && fc >= fa) {
        REAL v010 = V(0, 1, 0, k), v011 = V(0, 1, 1, k);
        v = v000 + fb * (v010 - v000) + fc * (v011 - v010) + fa * (v111 - v011);
      } else if (fc >= fa && fa >= fb) {
        REAL v001 = V(0, 0, 1, k), v101 = V(1, 0, 1, k);
        v = v000 + fc * (v001 - v000) + fa * (v101 - v001) + fb * (v111 - v101);
      } else if (fc >= fb && fb >= fa) {
        REAL v001 = V(0, 0, 1, k), v011 = V(0, 1, 1, k);
        v = v000 + fc * (v001 - v000) + fb * (v011 - v001) + fa * (v111 - v011);
      }
    }
    // The render procedures apply to the interpolated value, not to the stored bytes, so this
    // lookup must follow the blending.
    r.value[k] = SampleLookup(d->renderProcs[k], v, 0.0f, 1.0f);
  }
  return r;
}

// Takes one colour through the stages in fixed order. Each Lookup pairs a table set with the range
// it was sampled over: the colour space's range while decoding, the rendering's range from PQR
// onward.
RenderData ColorRendering(CIEData d, const REAL in[3]) {
  ColorRenderingData crd = d->renderingData;
  IO::STREAM out = DebugOut();
  REAL v[3] = {in[0], in[1], in[2]};
  PutABC(out, v, "abc");
  // A CIEBasedA colour has just one component to decode; the other two stay 0 until matrixABC
  // spreads the first over three.
  Lookup(v, d->decodeABC, d->rangeABC, d->components == 1 ? 1 : 3);
  MatrixMul(v, d->matrixABC);
  Lookup(v, d->decodeLMN, d->rangeLMN, 3);
  MatrixMul(v, d->matrixLMN);
  PutABC(out, v, "  post ABCToXYZ");
  MatrixMul(v, crd->matrixPQR);
  PutABC(out, v, "  post matrixPQR");
  Lookup(v, d->transformPQR, crd->rangePQR, 3);
  PutABC(out, v, "  post transformPQR");
  MatrixMul(v, crd->inversePQR);
  PutABC(out, v, "  post inversePQR");
  MatrixMul(v, crd->matrixLMN);
  PutABC(out, v, "  post matrixLMN");
  Lookup(v, d->encodeLMN, crd->rangeLMN, 3);
  PutABC(out, v, "  post encodeLMN", AllNil(d->encodeLMN));
  MatrixMul(v, crd->matrixABC);
  PutABC(out, v, "  post matrixABC");
  Lookup(v, d->encodeABC, crd->rangeABC, 3);
  PutABC(out, v, "  post encodeABC", AllNil(d->encodeABC));
  // Without a render table the encoded ABC values are the device values. The count of 3 agrees
  // with what DstDim reports for that case.
  if (IsNil(crd->renderTable)) return RenderData{3, {v[0], v[1], v[2], 0.0f}};
  RenderData r = Interpolate(d, v, *Switches().useTetra);
  if (out != nullptr) {
    IO::PutRope(out, Rope::FromCString("  rdata ["));
    for (INT k = 0; k < r.count; k++)
      IO::PutF(out, Rope::FromCString(k == 0 ? "%5.4f" : ", %5.4f"), IO::real(r.value[k]));
    IO::PutRope(out, Rope::FromCString("]\n"));
  }
  return r;
}

void ApplyCIE(ColorOperator op, PixelProc input, ColorSpace space, ColorPoint out) {
  auto *d = static_cast<CIEData>(op->data);
  // The second and third inputs are requested only for three-component spaces; a one-component
  // source is asked for index 0 alone.
  REAL in[3] = {input(0), 0.0f, 0.0f};
  if (d->components == 3) {
    in[1] = input(1);
    in[2] = input(2);
  }
  RenderData r = ColorRendering(d, in);
  ColorOperator dev = d->deviceOperator;
  // Four-component results are complemented before being scaled by 1000 for the device operator;
  // three-component ones are only scaled. A value of 0.25 is passed on as 750 in the first case
  // and 250 in the second.
  BOOL four = r.count == 4;
  dev->class_->apply(
      dev, [&](INT i) { return i >= 0 && i < 4 ? (four ? (1.0f - r.value[i]) : r.value[i]) * 1000.0f : 0.0f; }, space,
      out);
}

PixelEncoding CIEGetPixelEncoding(ColorOperator op) { return static_cast<CIEData>(op->data)->decodeMap; }

// ---- building operators ----

ColorRenderingData CurrentRendering(GraphicsHandle h) {
  return static_cast<ColorRenderingData>(PG::CurrentColorRenderingData(h));
}

// Gives the number of device components: 3 without a render table, otherwise its entry 4, which
// must be 3 or 4. Raising unregistered when no rendering is set lets NewColorOperatorCIE use the
// rendering data without a null test.
INT DstDim(GraphicsHandle h) {
  ColorRenderingData crd = CurrentRendering(h);
  if (crd == nullptr) Fail(unregistered);
  if (IsNil(crd->renderTable)) return 3;
  if (Length(crd->renderTable) < 5) Fail(rangecheck);
  PS2Object m = PI::ArrayGet(crd->renderTable, 4);
  if (TypeOf(m) != integerType) Fail(typecheck);
  if (IntValue(m) != 3 && IntValue(m) != 4) Fail(rangecheck);
  return IntValue(m);
}

// Searches or stores, depending on whether the entry carries an operator. Callers probe first and
// store after a miss, so the stored entry gets the stamp of the probe that missed.
ColorOperator ProbeCIE(ColorOpsCache cache, const CIEEntry &e) {
  if (cache->cieOperators == nullptr) cache->cieOperators = ZM::New<CIEOperatorCacheRep>();
  auto *c = static_cast<CIEOperatorCacheRep *>(cache->cieOperators);
  INT victim = 0;
  // Finds the least recently used slot; ties go to the lowest index. Stamps 5, 2, 9, 4 select slot
  // 1.
  for (INT i = 1; i < 4; i++)
    if (c->stamps[i] < c->stamps[victim]) victim = i;
  if (e.op != nullptr) {
    c->stamps[victim] = c->probes;
    c->entries[victim] = e;
    return e.op;
  }
  c->probes++;
  for (INT i = 0; i < 4; i++)
    if (c->entries[i].components == e.components && c->entries[i].data != nullptr &&
        CIEDataEqual(c->entries[i].data, e.data)) {
      // Renewing the stamp on a hit keeps an operator in use from becoming the next victim.
      c->stamps[i] = c->probes;
      return c->entries[i].op;
    }
  c->misses++;
  return nullptr;
}

// Fills the tables that depend on both the colour space and the rendering. The white and black
// points, renderingData and deviceComponents must already be set in d.
void ConvertTransformPQR(PS2Root root, ColorOpsCache cache, CIEData d) {
  ColorRenderingData crd = d->renderingData;
  REAL W[6], B[6];
  ToPQR(d->whitePoint, crd->matrixPQR, crd->rangePQR, W);
  ToPQR(d->blackPoint, crd->matrixPQR, crd->rangePQR, B);
  // Done before the search below, which returns early on a hit and would otherwise leave
  // renderProcs empty.
  if (!IsNil(crd->renderTable)) {
    // Three sizes, the lattice and the component count come before the procedures, so a table for
    // four components needs nine entries.
    if (Length(crd->renderTable) < static_cast<CARD>(5 + d->deviceComponents)) Fail(rangecheck);
    for (INT i = 0; i < d->deviceComponents; i++)
      d->renderProcs[i] =
          MakeRealDecoder(root, cache, PI::ArrayGet(crd->renderTable, static_cast<CARD>(5 + i)), 0.0f, 1.0f, nullptr);
  }
  for (auto *e = static_cast<PQREntryRep *>(cache->pqrTransforms); e != nullptr; e = e->next)
    if (e->crd == crd && std::memcmp(e->white, W, sizeof W) == 0 && std::memcmp(e->black, B, sizeof B) == 0) {
      d->transformPQR = e->decoders;
      return;
    }
  // The source arrays must be filled before sampling, since the procedures receive them as
  // operands.
  StoreSix(root, crd->sourceWhite, W);
  StoreSix(root, crd->sourceBlack, B);
  ABCDecoder dec{{nullptr, nullptr, nullptr}};
  // Runs before each sample. The procedure finds source white, source black, destination white and
  // destination black below the value, which MakeRealDecoder pushes last.
  auto setup = [&] {
    PI::Push(root, crd->sourceWhite);
    PI::Push(root, crd->sourceBlack);
    PI::Push(root, crd->destWhite);
    PI::Push(root, crd->destBlack);
  };
  for (int j = 0; j < 3; j++) {
    PS2Object p = crd->transformPQR->procs[j];
    // A nil or empty procedure keeps its null table and is not run. Run with an empty body, it
    // would only return the value on top of the four points.
    if (IsNil(p) || ((TypeOf(p) == arrayType || TypeOf(p) == packedArrayType) && Length(p) == 0)) continue;
    REAL lo = crd->rangePQR == nullptr ? 0.0f : crd->rangePQR->v[2 * j];
    REAL hi = crd->rangePQR == nullptr ? 1.0f : crd->rangePQR->v[2 * j + 1];
    dec.d[j] = MakeRealDecoder(root, cache, p, lo, hi, setup);
  }
  d->transformPQR = dec;
  // The node is linked only after the three components are done, so an error raised by a procedure
  // leaves no partial entry behind.
  auto *e = ZM::New<PQREntryRep>();
  e->crd = crd;
  std::memcpy(e->white, W, sizeof W);
  std::memcpy(e->black, B, sizeof B);
  e->decoders = dec;
  e->next = static_cast<PQREntryRep *>(cache->pqrTransforms);
  cache->pqrTransforms = e;
}

const REAL kZeroPoint[3] = {0.0f, 0.0f, 0.0f};

}  // namespace

INT GetDstDim(GraphicsHandle h) { return DstDim(h); }

// The two CIE classes' procedures, for the module's start.
PixelEncoding CIEClassPixelEncoding(ColorOperator op) { return CIEGetPixelEncoding(op); }
void CIEClassApply(ColorOperator op, PixelProc input, ColorSpace space, ColorPoint out) {
  ApplyCIE(op, input, space, out);
}
BOOL CIEClassDataEqual(REF a, REF b) { return CIEDataEqual(a, b); }

}  // namespace PS2ColorOpsPrivate

namespace PS2ColorOps {

using namespace PS2Prelude;
using namespace PS2ColorOpsPrivate;

// Checks a rendering dictionary and turns it into numbers and procedures. The procedures are not
// run here; sampling waits until a colour operator is built with this rendering.
REF CreateColorRenderingData(PS2Root root, PS2Object dict) {
  PS2Object type = PI::DictGetTextNoError(dict, Text("ColorRenderingType"));
  PS2Object differences = PI::DictGetTextNoError(dict, Text("CalculateDifferences"));
  if (!IsNil(differences) && TypeOf(differences) != booleanType) Fail(typecheck);
  if (IsNil(type) || TypeOf(type) != integerType) Fail(typecheck);
  if (IntValue(type) != 1) Fail(rangecheck);
  ColorRenderingData d = ZM::New<ColorRenderingDataRep>();
  d->matrixLMN = MakeReals(OptionalArray(dict, "MatrixLMN"), 9);
  d->encodeLMN = MakeCRencode(OptionalArray(dict, "EncodeLMN"), 3);
  d->rangeLMN = MakeReals(OptionalArray(dict, "RangeLMN"), 6);
  d->matrixABC = MakeReals(OptionalArray(dict, "MatrixABC"), 9);
  d->encodeABC = MakeCRencode(OptionalArray(dict, "EncodeABC"), 3);
  d->rangeABC = MakeReals(OptionalArray(dict, "RangeABC"), 6);
  PS2Object white = RequiredArray(dict, "WhitePoint");
  PS2Object black = OptionalArray(dict, "BlackPoint");
  d->matrixPQR = MakeReals(OptionalArray(dict, "MatrixPQR"), 9);
  d->rangePQR = MakeReals(OptionalArray(dict, "RangePQR"), 6);
  d->transformPQR = MakeCRencode(RequiredArray(dict, "TransformPQR"), 3);
  d->renderTable = OptionalArray(dict, "RenderTable");
  REAL w[3], b[3] = {0.0f, 0.0f, 0.0f};
  MakePoint(white, w);
  if (!IsNil(black)) MakePoint(black, b);
  // The white point must have Y of exactly 1 and no negative X or Z. NewColorOperatorCIE holds the
  // colour space's white point to the same rule.
  if (w[0] < 0.0f || w[2] < 0.0f || w[1] != 1.0f) Fail(rangecheck);
  d->destWhite = PI::ArrayCreate(root, 6);
  d->destBlack = PI::ArrayCreate(root, 6);
  d->sourceWhite = PI::ArrayCreate(root, 6);
  d->sourceBlack = PI::ArrayCreate(root, 6);
  REAL W[6], B[6];
  // The destination points depend only on this dictionary, so they are computed once here, while
  // the source points wait for a colour space.
  ToPQR(w, d->matrixPQR, d->rangePQR, W);
  ToPQR(b, d->matrixPQR, d->rangePQR, B);
  StoreSix(root, d->destWhite, W);
  StoreSix(root, d->destBlack, B);
  d->inversePQR = d->matrixPQR != nullptr ? Inverse(d->matrixPQR) : nullptr;
  if (!IsNil(d->renderTable)) {
    // The lattice is read through now when asked, and its shape always: a
    // size below 1 would index nothing.
    PS2Object t = d->renderTable;
    if (Length(t) < 5) Fail(rangecheck);
    INT n[3];
    for (CARD i = 0; i < 3; i++) {
      PS2Object o = PI::ArrayGet(t, i);
      if (TypeOf(o) != integerType) Fail(typecheck);
      n[i] = IntValue(o);
      if (n[i] < 1) Fail(rangecheck);
    }
    PS2Object m = PI::ArrayGet(t, 4);
    if (TypeOf(m) != integerType) Fail(typecheck);
    if (IntValue(m) > 4) Fail(rangecheck);
    if (!IsNil(differences) && BoolValue(differences)) {
      PS2Object tab = PI::ArrayGet(t, 3);
      if (TypeOf(tab) != arrayType && TypeOf(tab) != packedArrayType) Fail(typecheck);
      if (Access(tab) < readOnly) Fail(invalidaccess);
      for (INT a = 0; a < n[0]; a++) {
        PS2Object s = ReadableString(tab, a);
        // The product is formed in 64 bits so that large sizes cannot wrap and pass the test.
        // Sizes 17 by 17 with three components need 867 bytes in each string.
        if (int64_t(n[1]) * n[2] * IntValue(m) > int64_t(Length(s))) Fail(rangecheck);
      }
    }
  }
  return d;
}

// Builds the complete data first and only then asks the cache, because equality is judged on the
// sampled tables and numbers. On a hit the new data is dropped and the existing operator returned.
ColorOperator NewColorOperatorCIE(PS2Root root, PS2Object dict, BOOL isABC, INT b, PS2Object decode) {
  const INT n = isABC ? 3 : 1;
  GraphicsHandle g = root->gh;
  INT dim = DstDim(g);
  ColorOpsCache cache = GetColorOpsCache(g);
  // The device operator kept in the cache is preferred; one is created only when the cache has
  // none for this number of components.
  ColorOperator dev = dim == 3 ? (cache->rgbValueOp != nullptr ? cache->rgbValueOp : NewColorOperatorPSRGB(root, 0, {}))
                               : (cache->cmykValueOp != nullptr ? cache->cmykValueOp : NewColorOperatorPSCMYK(root, 0, {}));
  ColorRenderingData crd = CurrentRendering(g);
  PS2Object black = OptionalArray(dict, "BlackPoint");
  PS2Object white = RequiredArray(dict, "WhitePoint");
  auto *d = ZM::New<CIEDataRep>();
  // With b of 0 there is no decode map and decodeMap stays unset, which is how CIEColor asks for
  // an operator.
  if (b != 0) d->decodeMap = CreateDecodeMap(cache, static_cast<CARD>(n), b, decode);
  d->components = n;
  d->deviceComponents = dim;
  d->renderingData = crd;
  d->deviceOperator = dev;
  d->root = root;
  if (!IsNil(black)) MakePoint(black, d->blackPoint);
  else std::memcpy(d->blackPoint, kZeroPoint, sizeof kZeroPoint);
  d->rangeABC = MakeReals(OptionalArray(dict, isABC ? "RangeABC" : "RangeA"), static_cast<CARD>(2 * n));
  d->decodeABC = MakeABCDecoder(root, cache, OptionalArray(dict, isABC ? "DecodeABC" : "DecodeA"),
                                static_cast<CARD>(n), d->rangeABC);
  // MatrixA has three numbers. They land in the first row, the only one that counts when the
  // second and third inputs are 0.
  d->matrixABC = MakeReals(OptionalArray(dict, isABC ? "MatrixABC" : "MatrixA"), static_cast<CARD>(3 * n));
  d->encodeLMN = EncodeToDecoder(root, cache, crd->encodeLMN, crd->rangeLMN);
  d->rangeLMN = MakeReals(OptionalArray(dict, "RangeLMN"), 6);
  d->decodeLMN = MakeABCDecoder(root, cache, OptionalArray(dict, "DecodeLMN"), 3, d->rangeLMN);
  d->matrixLMN = MakeReals(OptionalArray(dict, "MatrixLMN"), 9);
  MakePoint(white, d->whitePoint);
  d->encodeABC = EncodeToDecoder(root, cache, crd->encodeABC, crd->rangeABC);
  if (!IsNil(crd->renderTable))
    for (CARD i = 0; i < 3; i++) {
      PS2Object o = PI::ArrayGet(crd->renderTable, i);
      if (TypeOf(o) != integerType) Fail(typecheck);
      d->tableSize[i] = IntValue(o);
    }
  if (d->whitePoint[0] < 0.0f || d->whitePoint[1] != 1.0f || d->whitePoint[2] < 0.0f) Fail(rangecheck);
  // The default for MatrixA is 1 1 1, which turns a into a, a, a. A null matrix would act as the
  // identity and leave a, 0, 0.
  if (!isABC && d->matrixABC == nullptr) {
    d->matrixABC = ZM::New<Reals9Rep>();
    d->matrixABC->v[0] = d->matrixABC->v[1] = d->matrixABC->v[2] = 1.0f;
  }
  ConvertTransformPQR(root, cache, d);
  if (ColorOperator hit = ProbeCIE(cache, CIEEntry{d, n, nullptr})) return hit;
  ColorOperator op = UncachedNewColorOperator(true, n, ColorClass(dim == 3 ? kCIE3Class : kCIE4Class), d);
  return ProbeCIE(cache, CIEEntry{d, n, op});
}

namespace {
// Makes a constant colour whose components are clamped to the colour space's range.
Color CIEColor(GraphicsHandle h, INT family, const REAL *v, INT n) {
  ColorOperator op = GetCurrentColorOperator(h, family);
  auto *d = static_cast<CIEDataRep *>(op->data);
  // The current operator may have been built for an earlier rendering. Its tables would then be
  // the wrong ones, so it is rebuilt from the dictionary in element 1 of the current colour space.
  if (d->renderingData != CurrentRendering(h)) {
    PS2Object space = PG::CurrentColorSpace(h).space;
    op = NewColorOperatorCIE(d->root, PI::ArrayGet(space, 1), family == PG::kCIEBasedABC, 0, {});
    d = static_cast<CIEDataRep *>(op->data);
  }
  auto *c = ZM::New<ImagerColor::OpConstantColorRep>();
  c->tag = ImagerColor::ColorTag::constant;
  c->ctag = ImagerColor::ConstantTag::op;
  c->colorOperator = op;
  c->n = 3;
  c->pixel = ZM::NewUntraced<REAL>(3);
  for (INT i = 0; i < n; i++) {
    REAL lo = d->rangeABC == nullptr ? 0.0f : d->rangeABC->v[2 * i];
    REAL hi = d->rangeABC == nullptr ? 1.0f : d->rangeABC->v[2 * i + 1];
    c->pixel[i] = v[i] < lo ? lo : v[i] > hi ? hi : v[i];
  }
  return c;
}
}  // namespace

Color ColorFromCIEABC(GraphicsHandle h, REAL a, REAL b, REAL c) {
  const REAL v[3] = {a, b, c};
  return CIEColor(h, PG::kCIEBasedABC, v, 3);
}
Color ColorFromCIEA(GraphicsHandle h, REAL a) { return CIEColor(h, PG::kCIEBasedA, &a, 1); }

namespace {
// Guards the casts below it: only a constant colour made through an operator has the pixel array
// that the accessors read. Anything else, null included, is a caller's error and ends in Crash.
ImagerColor::OpConstantColor OpColor(Color c, const char *who) {
  if (c == nullptr || c->tag != ImagerColor::ColorTag::constant ||
      static_cast<ImagerColor::ConstantColor>(c)->ctag != ImagerColor::ConstantTag::op)
    Crash(who);
  return static_cast<ImagerColor::OpConstantColor>(c);
}
}  // namespace

// Components the colour does not have are returned as 0, so pixel is not read beyond its count.
CIEValues CIEABCFromColor(Color c) {
  ImagerColor::OpConstantColor o = OpColor(c, "CIEABCFromColor");
  return {o->pixel[0], o->n > 1 ? o->pixel[1] : 0.0f, o->n > 2 ? o->pixel[2] : 0.0f};
}
REAL CIEAFromColor(Color c) { return OpColor(c, "CIEAFromColor")->pixel[0]; }

}  // namespace PS2ColorOps
