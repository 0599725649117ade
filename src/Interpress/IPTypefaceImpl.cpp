// IPTypeface: fonts defined in masters.  A font vector (its characterMasks,
// one operator per code, and characterMetrics) becomes a typeface of the
// class "IP" whose characters are drawn by running their operators on a
// pooled font interpreter; ".fis" files are masters whose preamble leaves a
// font vector.
#include "IPTypeface.h"

#include <algorithm>

#include "CardTab.h"
#include "IO.h"
#include "IPImage.h"
#include "IPSkeleton.h"
#include "Imager.h"
#include "ImagerMaskCapture.h"
#include "ImagerSys.h"
#include "ImagerTypeface.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPTypeface {
namespace {

using namespace IPInterpreter;
using ImagerError::ErrorCode;
using ImagerTypeface::Extents;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

// Turns a font vector into a typeface and draws its characters by running their operators.
// IPCreate reads the vector once into lookup tables held in DataRep, and the class procedures
// answer metrics from those tables. IPMask takes an interpreter from a one-place pool, points it
// at the caller's context and runs the operator through MaskCharOp; boxes that the metrics do not
// give are measured by drawing the same way. FISCreate gets its vector from a master's preamble
// and passes it to IPCreate. Start must have filled the property names and the class before a
// typeface is made.
ROPE R(const char *s) { return Rope::FromCString(s); }

// The order must match Prop, whose values index names: substituteIndex is 14 in both. A name added
// to one list alone would shift the lookups after it.
constexpr const char *kNames[] = {"characterMasks", "characterMetrics", "transformation",
                                  "alternateCharacterMetrics", "escapementX", "escapementY", "amplified",
                                  "correction", "leftExtent", "rightExtent", "ascent", "descent",
                                  "referenceX", "referenceY", "substituteIndex"};
enum Prop : INT {
  characterMasks, characterMetrics, transformation, alternateCharacterMetrics, escapementX, escapementY,
  amplified, correction, leftExtent, rightExtent, ascent, descent, referenceX, referenceY, substituteIndex
};
// Null until Start fills it, so code that looks up through names must run after start.Ensure.
ROPE names[std::size(kNames)];

// Font interpreters run character operators with a larger stack.
constexpr INT kFontStackLength = 10000;
// Characters drawn inside characters (each on an interpreter of its own)
// deeper than this end the drawing with the nesting error.
constexpr INT kMaxMaskNesting = 32;

// The codes follow the header in the same allocation, so the object must be made with room for
// them, as IPCreate does.
struct CodesRep {
  INT count;
  CARD codes[];
  static constexpr const char *kTypeString = "IPTypeface.CodesRep";
};

// Filled by IPCreate and only read afterwards. The vector is kept because each operator gets it as
// its operand and alternate metrics are looked up in it.
struct DataRep {
  Vector fontVector;
  CardTab::Ref maskTable;     // code -> operator value (an Any in a box)
  CardTab::Ref metricsTable;  // code -> metrics vector
  CodesRep *sorted;           // the codes with metrics, ascending
  ImagerTransformation::Transformation transformation;
  CARD substituteIndex;
  static constexpr const char *kTypeString = "IPTypeface.DataRep";
};
using Data = DataRep *;

// The table holds one reference per code, so an Any has to be boxed to be stored there.
struct AnyBox {
  Any value;
  static constexpr const char *kTypeString = "IPTypeface.AnyBox";
};

ImagerTypeface::TypefaceClass ipClass;
ZM::MonitorLock poolLock;
// At most one idle interpreter, guarded by poolLock. Nested or concurrent drawings that find it
// taken make their own.
State spare = nullptr;
// Counted per thread, since a character drawn inside another runs on the same thread and drawings
// elsewhere must not use up its limit.
thread_local INT maskNesting = 0;

Data DataOf(Typeface t) { return static_cast<Data>(t->data); }

// Picks the first listed size that is not below n, so 190 codes get 251 slots and an empty vector
// gets 2. Beyond 16369 it stays at 32749.
CARD FindPrime(INT n) {
  for (CARD p : {2u, 5u, 11u, 23u, 53u, 113u, 251u, 509u, 1019u, 2039u, 4079u, 8179u, 16369u})
    if (static_cast<INT>(p) >= n) return p;
  return 32749;
}

Vector MetricsOf(Typeface t, ZChar c) {
  CardTab::FetchResult f = CardTab::Fetch(DataOf(t)->metricsTable, c);
  return f.found ? static_cast<Vector>(f.val) : nullptr;
}

REAL RealProp(Vector v, Prop p, REAL dflt) {
  PropFound f = GetPropR(v, names[p]);
  return f.found ? RealFromAny(f.value) : dflt;
}
CARD CardinalProp(Vector v, Prop p, CARD dflt) {
  PropFound f = GetPropR(v, names[p]);
  return f.found ? CardinalFromAny(f.value) : dflt;
}

// The metrics in force for c: its own, else the substitute's (NIL: none).
Vector Metrics(Typeface t, ZChar c) {
  if (Vector m = MetricsOf(t, c)) return m;
  return MetricsOf(t, DataOf(t)->substituteIndex);
}

Typeface IPCreate(Vector fontVector);

Typeface IPAlternateMetrics(Typeface t, ROPE name) {
  // A name containing a slash is looked up as the vector VectorFromName makes of it, a plain one
  // as the rope itself.
  Any key = Rope::Find(name, R("/"), 0, true) < 0 ? Any::Of(name) : Any::Of(VectorFromName(name));
  Vector alt = VectorFromAny(GetPR(DataOf(t)->fontVector, names[alternateCharacterMetrics]));
  Vector m = VectorFromAny(GetP(alt, key));
  Array pair = NewArray(0, 2);
  pair->elements[0] = Any::Of(names[characterMetrics]);
  pair->elements[1] = Any::Of(m);
  // Going through IPCreate again gives the result its own metrics table and sorted codes, so the
  // typeface t is left unchanged.
  Typeface n = IPCreate(MergeProp(DataOf(t)->fontVector, VectorFromArray(pair)));
  n->name = t->name;
  n->metricsKey = name;
  return n;
}

// The substitute does not count here: a code can be drawn and measured through it and still not be
// contained.
BOOL IPContains(Typeface t, ZChar c) { return MetricsOf(t, c) != nullptr; }

ZChar IPNextChar(Typeface t, ZChar c) {
  CodesRep *codes = DataOf(t)->sorted;
  const CARD *first = codes->codes, *end = first + codes->count;
  // upper_bound finds the first code above c, so c need not be in the font: with codes 65, 66 and
  // 90, both 66 and 70 lead to 90, and 90 leads to nullChar. Passing nullChar starts the walk.
  const CARD *at = c == ImagerTypeface::nullChar ? first : std::upper_bound(first, end, c);
  return at == end ? ImagerTypeface::nullChar : *at;
}

VEC IPEscapement(Typeface t, ZChar c) {
  Vector m = Metrics(t, c);
  // With neither own nor substitute metrics IPMask draws a fixed rectangle, and this fixed width
  // goes with it.
  if (m == nullptr) return {0.5f, 0.0f};
  return ImagerTransformation::TransformVec(DataOf(t)->transformation,
                                            {RealProp(m, escapementX, 0.0f), RealProp(m, escapementY, 0.0f)});
}

BOOL IPAmplified(Typeface t, ZChar c) {
  Vector m = Metrics(t, c);
  return m != nullptr && CardinalProp(m, amplified, 0) != 0;
}

ImagerTypeface::CorrectionType IPCorrection(Typeface t, ZChar c) {
  Vector m = Metrics(t, c);
  if (m == nullptr) return ImagerTypeface::CorrectionType::none;
  // Metrics that lack the property mean 0, mask correction; values above 1 give none.
  CARD k = CardinalProp(m, correction, 0);
  return k == 0 ? ImagerTypeface::CorrectionType::mask
         : k == 1 ? ImagerTypeface::CorrectionType::space
                  : ImagerTypeface::CorrectionType::none;
}

// The result is in the character's own coordinates, before the font transformation, so callers
// must subtract it ahead of transforming.
VEC IPReference(Typeface t, ZChar c) {
  Vector m = Metrics(t, c);
  if (m == nullptr) return {0.0f, 0.0f};
  return {RealProp(m, referenceX, 0.0f), RealProp(m, referenceY, 0.0f)};
}

void IPMask(Typeface t, ZChar c, Imager::Context context);

// The box of the character's mask as drawn, to 1/2000 of font space.
Extents ComputeCharacterExtents(Typeface t, ZChar c) {
  auto draw = [&](Imager::Context ctx) { IPMask(t, c, ctx); };
  SFBox b = ImagerMaskCapture::CaptureBounds(ImagerMaskCapture::Action(draw), ImagerTransformation::Scale(2000.0f),
                                             nullptr);
  if (b.min.s >= b.max.s || b.min.f >= b.max.f) return {0, 0, 0, 0};
  // Extents grow outward from the origin, which is why the minimum sides are negated: a box from
  // -100 to 1000 in s gives a left extent of 0.05 and a right extent of 0.5.
  return {-REAL(b.min.s) / 2000.0f, REAL(b.max.s) / 2000.0f, -REAL(b.min.f) / 2000.0f, REAL(b.max.f) / 2000.0f};
}

Extents IPBoundingBox(Typeface t, ZChar c) {
  // Own metrics only: a code shown by the substitute is measured from its drawing instead.
  Vector m = MetricsOf(t, c);
  if (m != nullptr) {
    const REAL absent = -0.0f;
    REAL e[4];
    bool any = false;
    // The order is that of the Extents fields, descent before ascent, and differs from the order
    // in Prop.
    Prop props[4] = {leftExtent, rightExtent, descent, ascent};
    for (int k = 0; k < 4; ++k) {
      PropFound f = GetPropR(m, names[props[k]]);
      any = any || f.found;
      e[k] = f.found ? RealFromAny(f.value) : absent;
    }
    // A single given extent is enough to use the metrics, with the absent ones taken as zero. With
    // none of the four, the mask is drawn and measured.
    if (any) {
      VEC ref = IPReference(t, c);
      ImagerBox::Box box = ImagerBox::BoxFromExtents({e[0], e[1], e[2], e[3]});
      VEC p0 = ImagerTransformation::TransformVec(DataOf(t)->transformation, {box.xmin - ref.x, box.ymin - ref.y});
      VEC p1 = ImagerTransformation::TransformVec(DataOf(t)->transformation, {box.xmax - ref.x, box.ymax - ref.y});
      return ImagerBox::ExtentsFromBox({p0.x, p0.y, p1.x, p1.y});
    }
  }
  return ComputeCharacterExtents(t, c);
}

Extents IPFontBoundingBox(Typeface t) {
  // Starting from zero keeps the result from going negative: if every left extent is -0.1, the
  // font's is 0.
  Extents all{0, 0, 0, 0};
  ImagerTypefacePrivate::EachChar(t, [&](ZChar c) {
    Extents e = t->class_->BoundingBox(t, c);
    all.leftExtent = std::max(all.leftExtent, e.leftExtent);
    all.rightExtent = std::max(all.rightExtent, e.rightExtent);
    all.descent = std::max(all.descent, e.descent);
    all.ascent = std::max(all.ascent, e.ascent);
  });
  return all;
}

// These fonts define no ligatures or kerns, so the next four procedures give constant answers that
// end a caller's enumeration at once.
ZChar IPLigature(Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
ZChar IPNextLigature(Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
VEC IPKern(Typeface, ZChar, ZChar) { return {0.0f, 0.0f}; }
ZChar IPNextKern(Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }

// A spare interpreter, or a fresh one; one that an error left is never
// handed out again.
State GetInterpreter() {
  {
    ZM::MonitorGuard g(poolLock);
    if (State s = spare) {
      spare = nullptr;
      return s;
    }
  }
  // Reached with the lock already released, so building an interpreter does not hold up other
  // threads.
  State s = NewState(nullptr);
  s->maxStackLength = kFontStackLength;
  return s;
}

void FreeInterpreter(State s) {
  // Remaining marks or an activation mean a run did not finish cleanly, so the interpreter is
  // dropped, not pooled.
  if (s->marks != nullptr || s->activation != nullptr) return;
  while (s->depth > 0) Pop(s);
  s->encoding = nullptr;
  s->index = 0;
  // Lets go of the caller's context, which a pooled interpreter would otherwise keep alive.
  s->imager = nullptr;
  s->topFrame = ZeroVec(50);
  s->topEnv = ZeroVec(0);
  s->pageInstructions = nullptr;
  s->skeletonInfo = nullptr;
  ZM::MonitorGuard g(poolLock);
  // Replaces a spare that another drawing returned meanwhile; the pool never holds more than one.
  spare = s;
}

void IPMask(Typeface t, ZChar c, Imager::Context context) {
  Data d = DataOf(t);
  if (MetricsOf(t, c) == nullptr) {
    // Changing c itself makes the reference point and the mask below come from the substitute as
    // well.
    c = d->substituteIndex;
    if (MetricsOf(t, c) == nullptr) {
      Imager::MaskRectangle(context, {0.1f, 0.0f, 0.4f, 0.6f});
      return;
    }
  }
  // With 32 drawings under way on this thread the next one raises here, before taking an
  // interpreter; the enclosing IPMask turns a level 0 master error into an Imager error.
  if (maskNesting >= kMaxMaskNesting) MasterErrorC(ErrorCode::stackOverflow, "Execution nesting too deep");
  ++maskNesting;
  // The destructor lowers the count on normal return and when an error unwinds, so a failed
  // character does not use up the thread's limit.
  struct Unnest {
    ~Unnest() { --maskNesting; }
  } unnest;
  State s = GetInterpreter();
  s->imager = context;
  auto action = [&] {
    // The order matters: the shift by the reference point comes second so that it acts in
    // character coordinates, inside the font transformation.
    Imager::ConcatT(context, d->transformation);
    VEC ref = IPReference(t, c);
    if (ref.x != 0.0f || ref.y != 0.0f) Imager::TranslateT(context, {-ref.x, -ref.y});
    CardTab::FetchResult f = CardTab::Fetch(d->maskTable, c);
    // A code with metrics but no operator draws nothing and still keeps its escapement.
    if (f.found) MaskCharOp(s, d->fontVector, OperatorFromAny(static_cast<AnyBox *>(f.val)->value));
  };
  // A master error of the character's operator ends the drawing as the
  // Imager's error (the page running it reports that once; a client that is
  // no master sees an error it knows).
  ErrorReport failed{};
  bool failedNow = false;
  ZM::Catch([&] { Imager::DoSaveAll(context, Imager::Action(action)); },
            [&](const ZM::Raised &r) {
              if (const ErrorReport *e = r.ArgsOf(ErrorSignal)) {
                // Only level 0 ends the drawing; other levels are passed on to handlers further
                // out.
                if (e->level != 0) return ZM::Reject();
                failed = *e;
                failedNow = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  // Raised after the Catch has unwound, with the report copied out beforehand. It also skips
  // FreeInterpreter, so the interpreter that failed never returns to the pool.
  if (failedNow) ZM::Raise(ImagerError::Error, {failed.code, failed.explanation, failed.props});
  FreeInterpreter(s);
}

Typeface IPCreate(Vector fontVector) {
  // Needs names and ipClass to be set by Start. The vector's parts are checked before the typeface
  // is built.
  Vector masks = VectorFromAny(GetPR(fontVector, names[characterMasks]));
  Vector metrics = VectorFromAny(GetPR(fontVector, names[characterMetrics]));
  Any m = GetPR(fontVector, names[transformation]);
  if (m.kind != Kind::transformation || m.ref == nullptr)
    MasterErrorC(ErrorCode::wrongType, "Wrong type (expected Transformation)");
  Data d = ZM::New<DataRep>();
  d->fontVector = fontVector;
  d->transformation = static_cast<ImagerTransformation::Transformation>(m.ref);
  d->substituteIndex = CardinalProp(fontVector, substituteIndex, 32767);
  VectorShape sh = Shape(masks);
  d->maskTable = CardTab::Create(static_cast<INT>(FindPrime(sh.size / 2)));
  // The vector alternates code and operator from its lower bound, so pair k sits at offsets 2k and
  // 2k + 1. With size 5 the loop takes two pairs and ignores the odd last element.
  for (INT k = 0; 2 * k + 1 < sh.size; ++k) {
    AnyBox *box = ZM::New<AnyBox>();
    box->value = Get(masks, sh.lowerBound + 2 * k + 1);
    CardTab::Insert(d->maskTable, CardinalFromAny(Get(masks, sh.lowerBound + 2 * k)), box);
  }
  d->metricsTable = CardTab::Create(static_cast<INT>(FindPrime(Shape(metrics).size / 2)));
  INT count = 0;
  MapProp(metrics, PropAction([&](Vector v, INT i) {
            CARD code = CardinalFromAny(Get(v, i));
            // Counts only the inserts that report success, so count can size the code array
            // without room for repeated codes.
            if (CardTab::Insert(d->metricsTable, code, VectorFromAny(Get(v, i + 1)))) ++count;
            return false;
          }));
  auto codes = static_cast<CodesRep *>(
      ZM_NewObject(sizeof(CodesRep) + sizeof(CARD) * static_cast<size_t>(count), ZM::TypeOf<CodesRep>()));
  // Restarts at zero and serves as the fill position in the callback, where the test against the
  // allocated count keeps writes inside the array.
  codes->count = 0;
  CardTab::Pairs(d->metricsTable, CardTab::EachPairAction([&](CARD key, REF) {
                   if (codes->count < count) codes->codes[codes->count++] = key;
                   return false;
                 }));
  // IPNextChar searches this array by bisection, which needs ascending order.
  std::sort(codes->codes, codes->codes + codes->count);
  d->sorted = codes;
  Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = ipClass;
  t->data = d;
  t->created = ImagerTypeface::nullTime;
  return t;
}

// A ".fis" file: a master whose preamble leaves the font vector.
Typeface FISCreate(IO::STREAM stream) {
  ROPE fileName = ImagerSys::StreamFileName(stream);
  ROPE printable = fileName != nullptr ? fileName : R("?");
  Vector fontVector = nullptr;
  ROPE why = nullptr;
  Atom::PropList props = nullptr;
  ZM::Catch(
      [&] {
        ROPE text = ImagerSys::RopeFromStream(stream);
        IPSkeleton::Read r = IPSkeleton::GetSkeleton(text, 0, nullptr, nullptr, nullptr, nullptr, nullptr, fileName);
        // The font vector is what the first preamble leaves as its environment; page bodies are
        // not run here.
        fontVector = r.skeleton->topBlock->preamble->env;
      },
      [&](const ZM::Raised &r) {
        if (const ErrorReport *e = r.ArgsOf(ErrorSignal)) {
          // This code alone is resumed, so loading goes on after it; other master errors end the
          // load and leave their explanation in why.
          if (e->code == ErrorCode::stackOverflow) return ZM::Resume();
          why = e->explanation;
          props = Atom::PutPropOnList(e->props, Atom::MakeAtom(R("fontName")), printable);
          return ZM::UnwindWith(1);
        }
        if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) {
          why = e->explanation;
          return ZM::UnwindWith(1);
        }
        return ZM::Reject();
      });
  // A load can also end without an error and without a vector, and is then reported as "no font".
  if (why != nullptr || fontVector == nullptr)
    ZM::Raise(ImagerError::Error,
              {ErrorCode::malformedFont,
               Rope::Cat(R("Error while loading FIS Font "), printable, R(": "), why != nullptr ? why : R("no font")),
               props});
  Typeface t = nullptr;
  // A second Catch is needed because a master may load well and still leave a vector that is no
  // font. Imager errors are not caught here and pass through as they are.
  ZM::Catch([&] { t = IPCreate(fontVector); },
            [&](const ZM::Raised &r) {
              if (const ErrorReport *e = r.ArgsOf(ErrorSignal)) {
                why = e->explanation;
                return ZM::UnwindWith(1);
              }
              // An unwind without a report leaves why null, so the message falls back to "no
              // font".
              return r.Is(MasterErrorUnwind) ? ZM::UnwindWith(1) : ZM::Reject();
            });
  if (t == nullptr)
    ZM::Raise(ImagerError::Error,
              {ErrorCode::malformedFont,
               Rope::Cat(R("Error while loading FIS Font "), printable, R(": "), why != nullptr ? why : R("no font")),
               nullptr});
  return t;
}

void Start() {
  // Comes before the registration below, since a registered FISCreate may call IPCreate, which
  // reads names.
  for (size_t i = 0; i < std::size(kNames); ++i) names[i] = R(kNames[i]);
  auto c = ZM::New<ImagerTypeface::TypefaceClassRep>();
  c->flavor = Atom::MakeAtom(R("IP"));
  c->AlternateMetrics = &IPAlternateMetrics;
  c->Contains = &IPContains;
  c->NextChar = &IPNextChar;
  c->Escapement = &IPEscapement;
  c->Amplified = &IPAmplified;
  c->Correction = &IPCorrection;
  c->BoundingBox = &IPBoundingBox;
  c->FontBoundingBox = &IPFontBoundingBox;
  c->Ligature = &IPLigature;
  c->NextLigature = &IPNextLigature;
  c->Kern = &IPKern;
  c->NextKern = &IPNextKern;
  c->Mask = &IPMask;
  ipClass = c;
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(R("fis"), &FISCreate), true);
}
// Shared by MakeFont and ZM_run_IPTypefaceImpl, so whichever comes first triggers Start.
ZM::LazyStart start{&Start};

}  // namespace

void MaskCharOp(State s, Vector fontVector, Operator op) {
  // The mark separates the caller's operands from the operator's: Count then sees only what lies
  // above it, and the loop drops leftovers without touching the caller's values. If the operator
  // raises, this cleanup is skipped.
  Mark(s, 0);
  PushVector(s, fontVector);
  DoSaveAll(s, Action([&] { Do(s, op); }));
  while (Count(s) > 0) Pop(s);
  Unmark(s, 0);
}

void MaskChar(State s, Vector fontVector, CARD c) {
  // Looks up the vector directly and uses neither names nor the tables, so it works before Start
  // has run and without a typeface.
  Vector masks = VectorFromAny(GetPR(fontVector, R("characterMasks")));
  PropFound f = GetPropC(masks, c);
  if (f.found) MaskCharOp(s, fontVector, OperatorFromAny(f.value));
}

Imager::Font MakeFont(Vector fontVector) {
  // Must precede IPCreate, which would otherwise look up null names and store a null class.
  start.Ensure();
  return ImagerTypeface::MakeFont(IPCreate(fontVector), ImagerTransformation::Scale(1.0f));
}

}  // namespace IPTypeface

extern "C" void ZM_install_IPTypefaceImpl() { ZM::DeclareProgram("IPTypefaceImpl", {"IPTypeface"}); }
extern "C" void ZM_run_IPTypefaceImpl() { IPTypeface::start.Ensure(); }
