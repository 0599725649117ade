// ICF outline fonts as typefaces: files with the extension "icfk" are read
// whole into memory and made scaler fonts; metrics come from the font,
// outlines from the scaler's outline delivery, masks from the scaler core.

#include "CGlypharICFTypeface.h"

#include <algorithm>
#include <cstring>

#include "Atom.h"
#include "CGlyphar.h"
#include "CGlypharMasks.h"
#include "Commander.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerBox.h"
#include "ImagerDevice.h"
#include "ImagerError.h"
#include "ImagerSwitches.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace CGlypharICFTypeface {
namespace {

namespace MC = ImagerMaskCache;
namespace T = ImagerTransformation;
using ImagerTypeface::Extents;
using ImagerTypeface::nullChar;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

// Components of composites nested deeper than this draw nothing (a file
// whose composite names itself would otherwise recurse without end).
constexpr INT kMaxComponentDepth = 8;
// Extents count outward from the origin, so -0.05 on the left puts the box at x 0.05 to 0.45, with
// y 0 to 0.6. The values are already in em-square units, so fontT is not applied to them.
constexpr Extents kMissingBox{-0.05f, 0.45f, 0.0f, 0.6f};
constexpr VEC kMissingEscapement{0.5f, 0.0f};

// One record per typeface, filled in by GQCreate and reached through DataOf. The lookups depend on
// chars being ascending, and file has to stay referenced here for as long as font is in use.
struct GQDataRep {
  GQ::Font *font;
  CARD counts;
  GQ::FontProps *props;
  T::Transformation fontT;  // font units to the em square
  CARD *chars;              // ascending
  INT count;
  Extents *fontBox;         // NIL until asked for
  uint8_t *file;            // the file image the scaler font reads
  static constexpr const char *kTypeString = "CGlypharICFTypeface.GQDataRep";
};

// Filled in by Start before the creator is registered. The last three fields change together under
// lock, when a mask request fails in the preparation.
struct ModuleState {
  T::Transformation unit;
  T::Transformation exchange;
  BOOL debug;
  ImagerTypeface::TypefaceClass klass;
  INT failures;
  CGlypharMasks::ContextRep *lastFailure;
  CARD lastChar;
};
ModuleState *mod;
ZM::MonitorLock lock;

// Every class procedure that needs the font comes through here, so a typeface without data raises
// a bounds fault instead of being followed.
GQDataRep *DataOf(Typeface t) {
  auto *d = static_cast<GQDataRep *>(t->data);
  if (!d) ZM_RaiseBoundsFault();
  return d;
}

// The position of c in the list, or where it would be inserted.
INT Lookup(const GQDataRep *d, ZChar c) {
  // A binary search that needs the ascending order made by GQCreate. With chars 65, 66, 97,
  // looking up 70 gives 2 and looking up 98 gives 3, which equals count, so callers test the index
  // before they read.
  return INT(std::lower_bound(d->chars, d->chars + d->count, c) - d->chars);
}

BOOL GQContains(Typeface self, ZChar c) {
  const GQDataRep *d = DataOf(self);
  const INT i = Lookup(d, c);
  return i < d->count && d->chars[i] == c;
}

// Steps through the codes in ascending order: nullChar asks for the first one and nullChar is also
// the answer after the last. The character passed in need not be in the font: with 65, 66, 97,
// both 66 and 70 lead to 97.
ZChar GQNextChar(Typeface self, ZChar c) {
  const GQDataRep *d = DataOf(self);
  if (d->count == 0) return nullChar;
  INT i = 0;
  if (c != nullChar) {
    i = Lookup(d, c);
    // Lookup stops on c itself when the font has it, and without this step the same character
    // would be returned again and again.
    if (i < d->count && d->chars[i] == c) i++;
  }
  if (i >= d->count) return nullChar;
  // A code of 0x10000 or more raises a bounds fault and is not handed out.
  if (d->chars[i] >= 0x10000) ZM_RaiseBoundsFault();
  return d->chars[i];
}

// The character's metrics, else the default character's; FALSE when neither has any.
bool MetricsOf(const GQDataRep *d, ZChar c, GQ::CharMetrics *m) {
  if (CGlyphar::GetMetrics(d->font, c, m, 0) >= 0) return true;
  // The default character has just been tried in this case, so a second request would only fail
  // again.
  if (c == d->props->defaultChar) return false;
  return CGlyphar::GetMetrics(d->font, d->props->defaultChar, m, 0) >= 0;
}

VEC GQEscapement(Typeface self, ZChar c) {
  const GQDataRep *d = DataOf(self);
  GQ::CharMetrics m{};
  if (!MetricsOf(d, c, &m)) return kMissingEscapement;
  return T::Transform(d->fontT, {REAL(m.escX), REAL(m.escY)});
}

// A failed query counts as not amplified. Unlike the metrics, this does not fall back to the
// default character.
BOOL GQAmplified(Typeface self, ZChar c) {
  GQ::CharDesc desc{};
  return CGlyphar::GetCharDesc(DataOf(self)->font, c, &desc) >= 0 && desc.amplified;
}

ImagerTypeface::CorrectionType GQCorrection(Typeface self, ZChar c) {
  GQ::CharDesc desc{};
  if (CGlyphar::GetCharDesc(DataOf(self)->font, c, &desc) < 0) return ImagerTypeface::CorrectionType(0);
  return ImagerTypeface::CorrectionType(desc.correction);
}

// With a fontT that scales by 0.001, metrics of x 50 to 450 and y -100 to 700 become extents -50,
// 450, 100, 700 and come out as -0.05, 0.45, 0.1, 0.7. The way through a rectangle lets fontT be
// any transformation, not just a scale.
Extents GQBoundingBox(Typeface self, ZChar c) {
  const GQDataRep *d = DataOf(self);
  GQ::CharMetrics m{};
  if (!MetricsOf(d, c, &m)) return kMissingBox;
  const Extents e{-REAL(m.xmin), REAL(m.xmax), -REAL(m.ymin), REAL(m.ymax)};
  const ImagerBox::Rectangle r =
      T::TransformRectangle(d->fontT, ImagerBox::RectangleFromBox(ImagerBox::BoxFromExtents(e)));
  return ImagerBox::ExtentsFromBox(ImagerBox::BoxFromRectangle(r));
}

// The first call visits the characters and keeps the answer in fontBox; later calls return the
// kept copy.
Extents GQFontBoundingBox(Typeface self) {
  GQDataRep *d = DataOf(self);
  if (d->fontBox) return *d->fontBox;
  // Extents are distances outward, so the union of boxes is the maximum of each field. The start
  // value lies far below any sensible extent, so that a negative one, such as a left extent of
  // -0.05, can still win.
  Extents box{-1000000.0f, -1000000.0f, -1000000.0f, -1000000.0f};
  ImagerTypefacePrivate::EachChar(self, [&](ZChar c) {
    const Extents e = GQBoundingBox(self, c);
    box.leftExtent = std::max(box.leftExtent, e.leftExtent);
    box.rightExtent = std::max(box.rightExtent, e.rightExtent);
    box.descent = std::max(box.descent, e.descent);
    box.ascent = std::max(box.ascent, e.ascent);
  });
  // The ascent still has its start value when no character was visited, and an empty font then
  // gets a box of zeros.
  if (box.ascent == -1000000.0f) box = Extents{0, 0, 0, 0};
  auto *kept = ZM::NewUntraced<Extents>(1);
  *kept = box;
  d->fontBox = kept;
  return box;
}

// This kind offers no ligatures and no kerning: nullChar ends both enumerations at once, and each
// kern is zero.
ZChar GQLigature(Typeface, ZChar, ZChar) { return nullChar; }
ZChar GQNextLigature(Typeface, ZChar, ZChar) { return nullChar; }
VEC GQKern(Typeface, ZChar, ZChar) { return {0, 0}; }
ZChar GQNextKern(Typeface, ZChar, ZChar) { return nullChar; }

// ---- outlines ----

struct OutlineSink {
  CGlyphar::OutlineSinkRep rep;  // first: the scaler hands the record back as its data
  T::Transformation m;
  ImagerPath::MoveToProc *moveTo;
  ImagerPath::LineToProc *lineTo;
  ImagerPath::CurveToProc *curveTo;
  INT depth;
};

// Called by the scaler for each outline element while GetMask runs. Points go through the sink's
// transformation to the caller's path procedures. Zero lets the delivery go on; an error code is
// handed back to the scaler.
int32_t SinkElement(GQ::Font *font, const GQ::OutlineElement *e, void *data) {
  auto *s = static_cast<OutlineSink *>(data);
  auto pt = [&](int k) { return T::Transform(s->m, {REAL(e->pts[2 * k]), REAL(e->pts[2 * k + 1])}); };
  switch (e->type) {
    case GQ::kStart: (*s->moveTo)(pt(0)); return 0;
    case GQ::kLine: (*s->lineTo)(pt(0)); return 0;
    case GQ::kCurve: (*s->curveTo)(pt(0), pt(1), pt(2)); return 0;
    case GQ::kComponent: {
      // The character itself has depth 0, so eight levels of components are followed and a
      // component found at depth 8 is refused.
      if (s->depth >= kMaxComponentDepth) return GQ::kBadChar;
      const GQ::Component &c = e->comp;
      T::Transformation t = T::Create(REAL(c.xScale), 0, REAL(c.xOffset), 0, REAL(c.yScale), REAL(c.yOffset));
      // The component's own scale and offset apply first and the parent's transformation after
      // them. With a scale of 0.5, an offset of 100 and a parent scale of 0.001, x = 200 becomes
      // 200 and then 0.2.
      T::ApplyPostConcat(t, s->m);
      // The copy shares the path procedures but has its own transformation and depth, so the
      // parent's remaining elements are drawn with the parent's values.
      OutlineSink inner = *s;
      inner.m = t;
      inner.depth = s->depth + 1;
      // The monitor is already held by the GetMask call that led here, so the component goes
      // through the entry that does not take it again.
      const INT r = CGlyphar::InternalGetMask(font, c.code, &inner.rep);
      T::Destroy(t);
      return r;
    }
    // These elements add nothing to the path; zero keeps the delivery going.
    case GQ::kGroup:
    case GQ::kEnd:
    case GQ::kEnd5: return 0;
    default: return GQ::kBadChar;
  }
}

// Tries the character, then the font's default character, and last draws the missing box, so the
// answer is TRUE in all three cases. The arc and conic procedures are not used, because the
// scaler's elements are only lines and curves.
BOOL GQMapChar(ImagerTypeface::Font font, ZChar c, MC::Parameters, ImagerPath::MoveToProc moveTo,
               ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo, ImagerPath::ArcToProc,
               ImagerPath::ConicToProc) {
  const GQDataRep *d = DataOf(font->typeface);
  // Font units go to the em square first and to the client second. The result belongs to this call
  // and is destroyed at the end, after the last use of the sink.
  T::Transformation m = T::Concat(d->fontT, font->charToClient);
  OutlineSink sink{{&SinkElement}, m, &moveTo, &lineTo, &curveTo, 0};
  if (CGlyphar::GetMask(d->font, c, &sink.rep) < 0 &&
      CGlyphar::GetMask(d->font, d->props->defaultChar, &sink.rep) < 0) {
    const ImagerBox::Box b = ImagerBox::BoxFromExtents(kMissingBox);
    // Only charToClient is applied, since the box is given in em-square units and not in font
    // units.
    auto p = [&](REAL x, REAL y) { return T::Transform(font->charToClient, {x, y}); };
    moveTo(p(b.xmin, b.ymin));
    lineTo(p(b.xmax, b.ymin));
    lineTo(p(b.xmax, b.ymax));
    lineTo(p(b.xmin, b.ymax));
  }
  T::Destroy(m);
  return true;
}

// Draws by filling the outline, with the curve tolerance for characters in force until the
// procedure returns. The font is made at unit scale, so the path is in em-square coordinates and
// the context does the rest.
void GQMask(Typeface self, ZChar c, Imager::Context context) {
  ImagerDevice::CurveToleranceScope fine(ImagerDevice::kCharacterTolerance);
  Imager::MaskFill(
      context,
      [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo,
          ImagerPath::ConicToProc conicTo, ImagerPath::ArcToProc arcTo) {
        ImagerTypeface::Font f = ImagerTypeface::MakeFont(self, mod->unit);
        // GQMapChar takes the arc procedure before the conic one, the reverse of the order in
        // which MaskFill supplies them.
        GQMapChar(f, c, nullptr, moveTo, lineTo, curveTo, arcTo, conicTo);
      },
      true);
}

// ---- masks ----

MC::CharMask GQMakeCharMask(MC::Parameters p, ImagerTypeface::Font font, ZChar c) {
  // Without parameters there are no costs to choose a mask form by, and the property
  // disableGlyphar turns the scaler's masks off. Both cases answer NIL and are not counted as
  // failures.
  if (!p || CGlypharMasks::HasProp(p, "disableGlyphar")) return nullptr;
  const GQDataRep *d = DataOf(font->typeface);
  CGlypharMasks::Result r =
      CGlypharMasks::Make(p, d->font, T::Cat(d->fontT, font->charToClient, mod->exchange), c);
  // Set only when the preparation failed. A blank character or one with too large a raster also
  // has a NIL mask but leaves the counter alone.
  if (r.failed) {
    ZM::MonitorGuard g(lock);
    mod->failures++;
    mod->lastFailure = r.failed;
    mod->lastChar = c;
  }
  return r.mask;
}

// ---- creation ----

[[noreturn]] void CreationError(INT code, const char *op) {
  ZM::Raise(Imager::Error, {ImagerError::ErrorCode::malformedFont,
                            IO::PutFR(Rope::FromCString(" Glyphar error code %g (%g)"), IO::int_(code),
                                      IO::rope(Rope::FromCString(op))),
                            nullptr});
}

// The whole file in a pointer-free block (rounded up to whole words), the
// stream closed.
uint8_t *GetFileData(IO::STREAM stream, size_t *size) {
  // Declared before the first read, so the stream is closed on a raised error as well as on
  // return.
  ZM::Cleanup close([&] { IO::Close(stream); });
  const INT length = IO::GetLength(stream);
  if (length < 0) ZM_RaiseBoundsFault();
  // The size goes up to the next multiple of 4 above length: 10 gives 12, 8 gives 12 and 0 gives
  // 4. The block is therefore never empty.
  auto *block = ZM::NewUntraced<uint8_t>((size_t(length) + 4) & ~size_t(3));
  INT got = 0;
  // A read may deliver less than was asked for, so the loop goes on until all has come or a read
  // brings nothing. The size handed back is what was read, not the length the stream announced.
  while (got < length) {
    const INT n = IO::UnsafeGetBlock(stream, {reinterpret_cast<char *>(block), got, length - got});
    if (n <= 0) break;
    got += n;
  }
  *size = size_t(got);
  return block;
}

Typeface GQCreate(IO::STREAM stream) {
  auto *d = ZM::New<GQDataRep>();
  size_t size = 0;
  // The record refers to the block from here on, since the font made below goes on reading from it
  // after spec is gone.
  d->file = GetFileData(stream, &size);
  GQ::FontSpec spec{};
  spec.kind = 0;
  spec.options[2] = 1;
  spec.data = d->file;
  spec.dataSize = size;
  CGlyphar::FontResult fr = CGlyphar::CreateFont(&spec);
  // The error is tested before the font is used, because CreateFont answers a font record even
  // when it fails.
  if (fr.err < 0) CreationError(fr.err, "CreateFont");
  d->font = fr.font;
  CGlyphar::PropsResult pr = CGlyphar::GetFontProps(fr.font);
  if (pr.err < 0) CreationError(pr.err, "GetFontProps");
  d->counts = pr.counts;
  d->props = pr.props;
  CGlyphar::CharsResult cr = CGlyphar::EnumerateChars(fr.font);
  if (cr.err < 0) CreationError(cr.err, "EnumerateChars");
  // The lookups search the list: an unsorted directory is listed in order.
  std::sort(cr.chars, cr.chars + cr.count);
  d->chars = cr.chars;
  d->count = cr.count;
  const double *mx = pr.props->matrix;
  d->fontT = T::Create(REAL(mx[0]), REAL(mx[1]), REAL(mx[2]), REAL(mx[3]), REAL(mx[4]), REAL(mx[5]));
  auto *t = ZM::New<ImagerTypeface::TypefaceRep>();
  // The class exists by now, because Start fills it in before it registers this creator.
  t->class_ = mod->klass;
  t->data = d;
  t->created = ImagerTypeface::nullTime;
  return t;
}

Commander::CommandResult DiagnoseCommand(Commander::CommanderHandle cmd) {
  // Held for the whole report, so that the count, the context and the character belong together.
  ZM::MonitorGuard g(lock);
  IO::PutF(cmd->out, Rope::FromCString("nfailures: %g\n"), IO::int_(mod->failures));
  if (CGlypharMasks::ContextRep *c = mod->lastFailure) {
    IO::PutF(cmd->out, Rope::FromCString("0x%08x\n"), IO::card(CARD(reinterpret_cast<uintptr_t>(c))));
    IO::PutF(cmd->out, Rope::FromCString("%g\n"), IO::card(mod->lastChar));
    for (int i = 0; i < 6; i++)
      IO::PutF(cmd->out, Rope::FromCString(i < 5 ? "%g, " : "%g\n"), IO::dreal(c->matrix.m[i]));
  }
  return {};
}

void Start() {
  mod = ZM::New<ModuleState>();
  INT *small = ZM::New<INT>();
  *small = 32768;
  ImagerSwitches::Define(1, Atom::MakeAtom(Rope::FromCString("smallfilebytes")),
                         Rope::FromCString("ICF files smaller than this are read into memory; larger ones are mapped"),
                         small);
  mod->unit = T::Scale(1.0f);
  mod->exchange = T::SFToXY(9, 0, 0);
  mod->debug = true;
  auto *k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("Glyphar2p1h"));
  k->AlternateMetrics = nullptr;
  k->Contains = &GQContains;
  k->NextChar = &GQNextChar;
  k->Escapement = &GQEscapement;
  k->Amplified = &GQAmplified;
  k->Correction = &GQCorrection;
  k->BoundingBox = &GQBoundingBox;
  k->FontBoundingBox = &GQFontBoundingBox;
  k->Ligature = &GQLigature;
  k->NextLigature = &GQNextLigature;
  k->Kern = &GQKern;
  k->NextKern = &GQNextKern;
  k->Mask = &GQMask;
  k->MakeCharMask = &GQMakeCharMask;
  k->MapChar = &GQMapChar;
  k->propList = nullptr;
  mod->klass = k;
  Commander::Register(Rope::FromCString("CGlypharDiagnose"), ZM::ProcOf<&DiagnoseCommand>(), nullptr, nullptr, true);
  // Registered last: a file opened from here on reaches GQCreate, which needs mod and its class
  // complete.
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(Rope::FromCString("icfk"), &GQCreate),
                                  true);
}
ZM::LazyStart start{&Start};

}  // namespace

// Before Start has run there is no state, and the count is 0.
INT Failures() { return mod ? mod->failures : 0; }

}  // namespace CGlypharICFTypeface

extern "C" void ZM_install_CGlypharICFTypefaceImpl() { ZM::DeclareProgram("CGlypharICFTypefaceImpl", {"CGlypharICFTypeface"}); }
extern "C" void ZM_run_CGlypharICFTypefaceImpl() { CGlypharICFTypeface::start.Ensure(); }
