// The scaler behind Type 1 typefaces: the mask maker every "psf" typeface
// uses once this module has started, the "psf-gq" creator, and the
// callbacks through which the scaler's Type 1 manager reads a parsed font
// and keeps the normals it computes.

#include "CGlypharType1Typeface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Atom.h"
#include "CGlyphar.h"
#include "CGlypharMasks.h"
#include "CardTab.h"
#include "CharCodeConvert.h"
#include "Commander.h"
#include "GQType1.h"
#include "IO.h"
#include "ImagerError.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCache.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "ImagerType1Typeface.h"
#include "ImagerTypeface.h"
#include "Type1Font.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace CGlypharType1Typeface {
namespace {

namespace T1 = ImagerType1Typeface;
namespace MC = ImagerMaskCache;
using ImagerTypeface::ZChar;

// Per-font scaler data, kept in the typeface data's reserved word.
struct ScalerDataRep {
  GQ::Font *font;
  CARD counts;
  GQ::FontProps *props;
  CardTab::Ref normals;  // character handle -> NormalsRep
  static constexpr const char *kTypeString = "CGlypharType1Typeface.ScalerDataRep";
};
// One character's normals as PutNormals copied them. The bytes lie in untraced storage, and a
// count of 0 still has a one-byte block behind it.
struct NormalsRep {
  INT count;
  uint8_t *bytes;
  static constexpr const char *kTypeString = "CGlypharType1Typeface.NormalsRep";
};

using ContextRep = CGlypharMasks::ContextRep;

// State shared by the callbacks, the mask maker and the two commands. It is null until Start runs,
// so code that reads it unguarded must come after start.Ensure().
struct ModuleState {
  ImagerTransformation::Transformation exchange;
  ImagerTypeface::TypefaceClass klass;
  INT failures;
  // Kept so that DiagnoseCommand can print the matrix of the failed context. Each new failure
  // overwrites it together with lastChar.
  ContextRep *lastFailure;
  CARD lastChar;
  INT droppedNormals;
  // Null means tracing is off; otherwise it is the error stream of the command that turned it on.
  IO::STREAM trace;
};
ModuleState *mod;
// Held while a font's scaler data is built and while the failure fields are written.
ZM::MonitorLock lock;

// The handle is the typeface data that GetExtData stored in spec.client. A null handle or missing
// font raises a bounds fault here, so the callbacks can use the font without testing it.
T1::Type1TypefaceData DataOf(void *h) {
  auto *d = static_cast<T1::Type1TypefaceData>(h);
  if (!d || !d->font) ZM_RaiseBoundsFault();
  return d;
}
Type1Font::Type1Data FontOf(void *h) { return DataOf(h)->font; }
ScalerDataRep *ScalerOf(void *h) { return static_cast<ScalerDataRep *>(DataOf(h)->scalerData); }

// The range test comes before the conversion, since casting an out-of-range float to int16_t is
// undefined: 40000 gives 32767. The limits are whole numbers, so rounding a value within them
// cannot leave the range.
int16_t Clip16(REAL v, REAL (*f)(REAL)) {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return int16_t(f(v));
}
// Halves go upwards: 2.5 gives 3 and -2.5 gives -2.
REAL RoundR(REAL v) { return std::floor(v + 0.5f); }
REAL FloorR(REAL v) { return std::floor(v); }
REAL CeilR(REAL v) { return std::ceil(v); }
// Limits the range but keeps the fraction, so 84.5 stays 84.5 and -3 becomes 0.
double ClipUShort(REAL v) { return v < 0.0f ? 0.0 : v > 65535.0f ? 65535.0 : double(v); }

// ---- callbacks of the scaler's Type 1 manager ----

int32_t CharData(void *h, uint32_t code, const uint8_t **bytes, int32_t *lenIV) {
  Type1Font::Type1Data f = FontOf(h);
  T1::CharData cd = T1::GetCharData(DataOf(h), ZChar(code));
  if (!cd) return GQ::kBadChar;
  Type1Font::CharString cs = f->charStringsGet(f, cd->name, cd->index);
  if (!cs.proc) return GQ::kBadChar;
  // The caller gets a pointer into this block, not a copy, and the length as the result. A
  // negative lenIV is reported as 255 and larger values are capped there, so 4 stays 4 and -1
  // becomes 255.
  Type1Font::CharStringBlock b = cs.proc(cs.data);
  *bytes = b.base + b.start;
  *lenIV = f->lenIV < 0 ? 255 : std::min<INT>(f->lenIV, 255);
  return b.count;
}

int32_t Subr(void *h, uint32_t index, const uint8_t **bytes) {
  Type1Font::Type1Data f = FontOf(h);
  // A font without subroutines has no getter, so any index is answered as a bad character.
  if (!f->subrsGet) return GQ::kBadChar;
  Type1Font::CharString cs = f->subrsGet(f, index);
  if (!cs.proc) return GQ::kBadChar;
  Type1Font::CharStringBlock b = cs.proc(cs.data);
  *bytes = b.base + b.start;
  return b.count;
}

int32_t CharHandle(void *h, const char *name, uint32_t *out) {
  Type1Font::Type1Data f = FontOf(h);
  Atom::ATOM a = CGlyphar::AtomFromUnixString(name);
  // CID-keyed fonts are not looked up by name, so they always give handle 0 and kBadChar. The
  // handle of a found name is its ZChar code, the same kind of code CharData takes.
  const BOOL found = !f->cidKeyed && f->charStringsKnown(f, a, 0);
  *out = found ? CARD(CharCodeConvert::ZCharFromName(a)) : 0;
  // The stream is read once into a local, so switching tracing off in between cannot turn it null
  // before it is used.
  if (IO::STREAM t = mod->trace) {
    IO::PutFL(t, Rope::FromCString("0x%08x - %g: nameisfound=%g, charHandle=%g, ZCharFromName=%g\n"),
              {IO::card(CARD(reinterpret_cast<uintptr_t>(name))), IO::atom(a), IO::boolean(found),
               IO::card(*out), IO::card(CARD(CharCodeConvert::ZCharFromName(a)))});
  }
  return found ? 0 : GQ::kBadChar;
}

// Reports no metrics for any character; the -1 fields only give the output defined contents.
int32_t Metrics(void *, uint32_t, GQ::CharMetrics *out) {
  *out = GQ::CharMetrics{-1, -1, -1, -1, -1, -1};
  return GQ::kNoMetrics;
}

// The buffer needs room for 101 bytes: at most 100 characters and the terminating zero. A font
// without a name yields an empty string.
void FontName(void *h, char *buffer) {
  Type1Font::Type1Data f = FontOf(h);
  buffer[0] = 0;
  if (!f->fontName) return;
  ROPE r = Atom::GetPName(f->fontName);
  const INT n = std::min<INT>(Rope::Size(r), 100);
  for (INT i = 0; i < n; i++) buffer[i] = Rope::Fetch(r, i);
  buffer[n] = 0;
}

int32_t NumChars(void *h) {
  Type1Font::Type1Data f = FontOf(h);
  return f->charStringsLength(f);
}

// Returns the number of names delivered, which is below NumChars when entries have no name. The
// text sits in a local buffer that is gone after each call, so the receiver must copy what it
// keeps. Names are cut at 100 characters.
int32_t ForAllNames(void *h, void (*each)(void *d, const char *name), void *d) {
  Type1Font::Type1Data f = FontOf(h);
  INT n = 0;
  f->charStringsForAll(f, [&](Atom::ATOM name, INT, Type1Font::CharString) {
    if (!name) return;
    char buf[101];
    ROPE r = Atom::GetPName(name);
    const INT len = std::min<INT>(Rope::Size(r), 100);
    for (INT i = 0; i < len; i++) buf[i] = Rope::Fetch(r, i);
    buf[len] = 0;
    each(d, buf);
    n++;
  });
  return n;
}

// Rounds outwards so the box never shrinks, and reorders from corner pairs to both x limits, then
// both y limits: {-12.3, -200.5, 1000.2, 900.1} becomes {-13, 1001, -201, 901}.
void FontBBox(void *h, int16_t out[4]) {
  const REAL *b = FontOf(h)->fontBBox;
  out[0] = Clip16(b[0], &FloorR), out[1] = Clip16(b[2], &CeilR);
  out[2] = Clip16(b[1], &FloorR), out[3] = Clip16(b[3], &CeilR);
}

void FontMatrix(void *h, double out[6]) {
  ImagerTransformation::Transformation m = FontOf(h)->fontMatrix;
  // This default must agree with the Scale(0.001) in GQMakeCharMask, or the scaler and the mask
  // transformation would assume different character units.
  if (!m) {
    const double id[6] = {0.001, 0, 0, 0, 0.001, 0};
    std::memcpy(out, id, sizeof id);
    return;
  }
  out[0] = m->a, out[1] = m->b, out[2] = m->c, out[3] = m->d, out[4] = m->e, out[5] = m->f;
}

INT Count(Type1Font::RealArray a) { return a ? a->count : 0; }

// Counts are in pairs of values, and an odd last value is dropped: 7 values make 3 pairs.
void NumBlues(void *h, int32_t out[4]) {
  Type1Font::Type1Data f = FontOf(h);
  out[0] = Count(f->blueValues) / 2, out[1] = Count(f->otherBlues) / 2;
  out[2] = Count(f->familyBlues) / 2, out[3] = Count(f->familyOtherBlues) / 2;
}

void CopyBlues(int16_t *dst, Type1Font::RealArray src) {
  if (!dst || !src || src->count == 0) return;
  // Two bytes for each value of the whole pairs: 7 source values need 12 bytes and copy 6. The
  // size comes from the scaler's own allocation, so dst must be the start of such a block.
  if (CGlyphar::MemObjectBytes(dst) < 2 * (src->count / 2) * 2) ZM_RaiseBoundsFault();
  for (INT i = 0; i < (src->count / 2) * 2; i++) dst[i] = Clip16(src->values[i], &RoundR);
}

// The arrays follow the order of the counts in NumBlues; a null destination or an empty source is
// skipped.
int32_t BlueInfo(void *h, int16_t *arrays[4], int16_t *shift, int16_t *fuzz, float *scale) {
  Type1Font::Type1Data f = FontOf(h);
  CopyBlues(arrays[0], f->blueValues);
  CopyBlues(arrays[1], f->otherBlues);
  CopyBlues(arrays[2], f->familyBlues);
  CopyBlues(arrays[3], f->familyOtherBlues);
  *shift = Clip16(f->blueShift, &RoundR);
  *fuzz = Clip16(f->blueFuzz, &RoundR);
  *scale = f->blueScale;
  return 0;
}

// Unlike the blues, stem snaps are counted singly, not in pairs.
void NumStems(void *h, int32_t out[2]) {
  Type1Font::Type1Data f = FontOf(h);
  out[0] = Count(f->stemSnapH), out[1] = Count(f->stemSnapV);
}

void CopySnaps(double *dst, Type1Font::RealArray src) {
  if (!dst || !src || src->count == 0) return;
  if (CGlyphar::MemObjectBytes(dst) < 8 * src->count) ZM_RaiseBoundsFault();
  for (INT i = 0; i < src->count; i++) dst[i] = src->values[i];
}

int32_t StemInfo(void *h, double *arrays[2], double *stdHW, double *stdVW) {
  Type1Font::Type1Data f = FontOf(h);
  CopySnaps(arrays[0], f->stemSnapH);
  CopySnaps(arrays[1], f->stemSnapV);
  *stdHW = ClipUShort(f->stdHW);
  *stdVW = ClipUShort(f->stdVW);
  return 0;
}

void WeightVector(void *h, int32_t *count, float values[16]) {
  Type1Font::RealArray w = FontOf(h)->weightVector;
  *count = Count(w);
  // A missing vector gives a count of 0, so w is not dereferenced. At most 16 values are written,
  // the size of the array.
  for (INT i = 0; i < std::min<INT>(*count, 16); i++) values[i] = w->values[i];
}

int32_t PutNormals(void *h, uint32_t code, const uint8_t *bytes, int32_t count) {
  ScalerDataRep *s = ScalerOf(h);
  // The bytes are copied so that the table does not depend on the scaler's buffer after the call.
  auto *n = ZM::New<NormalsRep>();
  n->count = count;
  n->bytes = ZM::NewUntraced<uint8_t>(size_t(count ? count : 1));
  std::memcpy(n->bytes, bytes, size_t(count));
  // A refused insert is only counted; the scaler still gets 0 and sees no error.
  if (!CardTab::Insert(s->normals, code, n)) mod->droppedNormals++;
  return 0;
}

// 0xFFFF with a null pointer means nothing is stored, while a stored empty set returns 0 with a
// non-null pointer. The bytes stay owned by the table.
int32_t GetNormals(void *h, uint32_t code, const uint8_t **out) {
  CardTab::FetchResult r = CardTab::Fetch(ScalerOf(h)->normals, code);
  if (!r.found) {
    *out = nullptr;
    return 0xFFFF;
  }
  auto *n = static_cast<NormalsRep *>(r.val);
  *out = n->bytes;
  return n->count;
}

// The initialisers are positional, so their order must match the fields of GQ::Type1Client.
const GQ::Type1Client kClient = {&CharData, &Subr,     &CharHandle, &Metrics,    &FontName,   &NumChars,
                                 &ForAllNames, &FontBBox, &FontMatrix, &NumBlues,   &BlueInfo,  &NumStems,
                                 &StemInfo, &WeightVector, &PutNormals, &GetNormals};

// ---- per-font data ----

[[noreturn]] void CreationError(INT code, const char *op) {
  ZM::Raise(Imager::Error, {ImagerError::ErrorCode::malformedFont,
                            IO::PutFR(Rope::FromCString(" Glyphar error code %g (%g)"), IO::int_(code),
                                      IO::rope(Rope::FromCString(op))),
                            nullptr});
}

ScalerDataRep *GetExtData(T1::Type1TypefaceData d) {
  if (auto *s = static_cast<ScalerDataRep *>(d->scalerData)) return s;
  ZM::MonitorGuard g(lock);
  // Tested again under the lock, because another thread may have built the data while this one
  // waited.
  if (auto *s = static_cast<ScalerDataRep *>(d->scalerData)) return s;
  auto *s = ZM::New<ScalerDataRep>();
  s->normals = CardTab::Create(17);
  GQ::FontSpec spec{};
  spec.kind = 2;
  spec.client = d;
  CGlyphar::FontResult fr = CGlyphar::CreateFont(&spec);
  if (fr.err < 0) {
    // Released by hand so that the error is raised without the lock held. scalerData is still
    // null, so the next use tries again.
    g.Release();
    CreationError(fr.err, "CreateFont");
  }
  s->font = fr.font;
  CGlyphar::PropsResult pr = CGlyphar::GetFontProps(fr.font);
  if (pr.err < 0) {
    g.Release();
    CreationError(pr.err, "GetFontProps");
  }
  s->counts = pr.counts;
  s->props = pr.props;
  // Stored last, so the unlocked test above finds either null or a record whose fields were
  // already assigned. PutNormals and GetNormals reach their table through this field and need it
  // set.
  d->scalerData = s;
  return s;
}

// ---- masks ----

MC::CharMask GQMakeCharMask(MC::Parameters p, ImagerTypeface::Font font, ZChar c) {
  // A null result means this maker declines; the disableGlyphar property lets a caller ask for
  // that.
  if (!p || CGlypharMasks::HasProp(p, "disableGlyphar")) return nullptr;
  ImagerTypeface::Typeface tf = font->typeface;
  auto *d = static_cast<T1::Type1TypefaceData>(tf->data);
  if (!d || !d->font) return nullptr;
  ScalerDataRep *s = GetExtData(d);
  ImagerTransformation::Transformation fm =
      d->font->fontMatrix ? d->font->fontMatrix : ImagerTransformation::Scale(0.001f);
  // Goes from character units through client space to the exchanged axes. With the default matrix
  // and a charToClient scale of 12, 500 units become 0.5 and then 6.
  CGlypharMasks::Result r =
      CGlypharMasks::Make(p, s->font, ImagerTransformation::Cat(fm, font->charToClient, mod->exchange), c);
  if (r.failed) {
    ZM::MonitorGuard g(lock);
    mod->failures++;
    mod->lastFailure = r.failed;
    mod->lastChar = c;
  }
  return r.mask;
}

// Takes over the stream: closed once the font is read, and when it is refused.
ImagerTypeface::Typeface Type1GQCreate(IO::STREAM stream) {
  ZM::Cleanup close([&] { IO::Close(stream); });
  Type1Font::Type1Data f = Type1Font::ParseFont(stream);
  auto *t = ZM::New<ImagerTypeface::TypefaceRep>();
  // This class carries GQMakeCharMask itself, so its masks do not depend on the registration for
  // other Type 1 typefaces.
  t->class_ = mod->klass;
  t->data = T1::DataFromType1Data(f);
  t->created = 0x7FFFFFFF;
  return t;
}

Commander::CommandResult DiagnoseCommand(Commander::CommanderHandle cmd) {
  IO::PutF(cmd->out, Rope::FromCString("nfailures: %g\n"), IO::int_(mod->failures));
  IO::PutF(cmd->out, Rope::FromCString("droppedNormals: %g\n"), IO::int_(mod->droppedNormals));
  if (ContextRep *c = mod->lastFailure) {
    IO::PutF(cmd->out, Rope::FromCString("0x%08x\n"), IO::card(CARD(reinterpret_cast<uintptr_t>(c))));
    IO::PutF(cmd->out, Rope::FromCString("%g\n"), IO::card(mod->lastChar));
    for (int i = 0; i < 6; i++)
      IO::PutF(cmd->out, Rope::FromCString(i < 5 ? "%g, " : "%g\n"), IO::dreal(c->matrix.m[i]));
  }
  return {};
}

Commander::CommandResult DebuggingCommand(Commander::CommanderHandle cmd) {
  // Toggles per stream: a second call with the same error stream disables tracing, while a call
  // with another stream moves the trace there.
  if (mod->trace == cmd->err) {
    mod->trace = nullptr;
    return {nullptr, Rope::FromCString("disabled")};
  }
  mod->trace = cmd->err;
  return {nullptr, Rope::FromCString("enabled")};
}

void Start() {
  // Must come first: the callbacks and commands registered below read mod. Likewise klass is set
  // before the creator that uses it is registered.
  mod = ZM::New<ModuleState>();
  mod->exchange = ImagerTransformation::SFToXY(9, 0, 0);
  GQ::SetType1Client(&kClient);
  ImagerTypeface::TypefaceClass k = T1::MakeType1TypefaceClass(Atom::MakeAtom(Rope::FromCString("GlypharType1")));
  k->MakeCharMask = &GQMakeCharMask;
  mod->klass = k;
  T1::RegisterMakeCharMask(&GQMakeCharMask);
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(Rope::FromCString("psf-gq"), &Type1GQCreate),
                                  true);
  Commander::Register(Rope::FromCString("CGlypharDiagnoseType1"), ZM::ProcOf<&DiagnoseCommand>(), nullptr, nullptr,
                      true);
  Commander::Register(Rope::FromCString("CGlypharType1Debugging"), ZM::ProcOf<&DebuggingCommand>(), nullptr,
                      nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

MC::CharMask MakeCharMask(MC::Parameters p, ImagerTypeface::Font font, ZChar c) {
  // Needed because the mask maker reads mod->exchange and the scaler needs its client table.
  start.Ensure();
  return GQMakeCharMask(p, font, c);
}
// Asking for a count does not start the module; before the start it is 0.
INT Failures() { return mod ? mod->failures : 0; }
INT DroppedNormals() { return mod ? mod->droppedNormals : 0; }
INT Initialisations() { return CGlypharMasks::Initialisations(); }
// The argument must be non-null Type 1 typeface data, as the cast is unchecked. A font the scaler
// refuses raises an Imager error instead of returning null.
GQ::Font *ScalerFont(REF typefaceData) {
  start.Ensure();
  return GetExtData(static_cast<T1::Type1TypefaceData>(typefaceData))->font;
}

}  // namespace CGlypharType1Typeface

extern "C" void ZM_install_CGlypharType1TypefaceImpl() {
  ZM::DeclareProgram("CGlypharType1TypefaceImpl", {"CGlypharType1Typeface"});
}
// Goes through Ensure because an earlier MakeCharMask or ScalerFont call may already have started
// the module.
extern "C" void ZM_run_CGlypharType1TypefaceImpl() { CGlypharType1Typeface::start.Ensure(); }
