// The Imager fonts of PostScript font dictionaries: composite fonts get a
// typeface holding their decoding tree, Type 1 programs a "DownloadedType1"
// typeface over the dictionary's own data (in character space, the font
// matrix applied last; a program defined again with equal contents shares
// the font made first), fonts carrying a private font object that object's
// Imager font, wrapped in a "PSBuiltIn" typeface when the dictionary changes
// its metrics or paints it by stroking (PS2GraphicsTypefaceBuiltIn.cpp);
// FontType 3 fonts a "PSUserDefined" typeface whose glyphs run as
// procedures.

#include "PS2GraphicsTypefacePrivate.h"

#include <cstring>

#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"

#include "IO.h"
#include "Imager.h"
#include "ProcessProps.h"

#include "Atom.h"
#include "CharCodeConvert.h"
#include "ImagerType1Typeface.h"
#include "PS2FontPrivate.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2Resource.h"
#include "PS2Type1Font.h"
#include "RefText.h"
#include "PS2Plus.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2GraphicsTypeface {

using namespace PS2Prelude;
using PS2OperandHelpers::Text;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

using ImagerTransformation::Transformation;

namespace {

constexpr INT kSwitches = 11;

struct State {
  ImagerTypeface::TypefaceClass downloaded;
  ImagerTypeface::TypefaceClass builtIn[2][2];  // [useMask][useMap]
  ImagerTypeface::TypefaceClass hybrid;
  Transformation identity;
  TypefaceVectors::Keys vectorKeys;
  Atom::ATOM group;
  Atom::ATOM switches[kSwitches];
};
State st;

void Start() {
  st.identity = ImagerTransformation::Scale(1.0f);
  st.vectorKeys = TypefaceVectors::MakeKeys();
  st.downloaded = ImagerType1Typeface::MakeType1TypefaceClass(Atom::MakeAtom(Rope::FromCString("DownloadedType1")));
  for (BOOL useMap : {false, true})
    for (BOOL useMask : {false, true}) st.builtIn[useMask][useMap] = InitPSBuiltInClass(useMask, useMap);
  st.hybrid = InitPSHybridClass();
  st.group = Atom::MakeAtom(Rope::FromCString("PS2"));
  struct Def {
    const char *name;
    BOOL initial;
    const char *doc;
  };
  static const Def defs[kSwitches] = {
      {"enableHybrid", true, "enableHybrid"},
      {"dummyHybrid", false, "dummyHybrid"},
      {"debugHybrid", false, "debugHybrid"},
      {"immediateErrorForBogusMetrics", false, "issue immediate invalidfont error for bogus metrics"},
      {"noteCreateTypeface", false, "noteCreateTypeface"},
      {"debugMaskChar", false, "debugMaskChar"},
      {"cacheUserDefinedFonts", true, "cacheUserDefinedFonts"},
      {"debugUserDef", false, "debugUserDef"},
      {"debugUserDefPath", false, "debugUserDefPath"},
      {"debugBasicShowChar", false, "debugBasicShowChar"},
      {"debugSetCharWidth", false, "debugSetCharWidth"},
  };
  for (INT i = 0; i < kSwitches; i++) {
    st.switches[i] = Atom::MakeAtom(Rope::FromCString(defs[i].name));
    BOOL *cell = ZM::New<BOOL>();
    *cell = defs[i].initial;
    SystemSwitch::Define(st.group, st.switches[i], cell, Rope::FromCString(defs[i].doc));
  }
}
ZM::LazyStart start{&Start};

// ---- the user-defined class: the device never draws these glyphs
// through the class (the glyph procedure runs instead); it answers the
// metrics the procedure recorded.
UserDefData DataOfTypeface(Typeface t) {
  return t != nullptr && t->data != nullptr && ZM::IsType<UserDefDataRep>(t->data) ? static_cast<UserDefData>(t->data)
                                                                                  : nullptr;
}
CARD EncodingLength(Typeface t) {
  UserDefData d = DataOfTypeface(t);
  return d == nullptr ? 0 : Length(d->encoding);
}
BOOL UDContains(Typeface t, ZChar c) { return c >= 256 && c <= 511 && c - 256 < EncodingLength(t); }
ZChar UDNextChar(Typeface t, ZChar c) {
  // An Encoding of length 0 or above 256 ends at index min(length, 256) - 1.
  CARD n = EncodingLength(t);
  CARD last = n < 256 ? n : 256;
  if (c == ImagerTypeface::nullChar) return last == 0 ? ImagerTypeface::nullChar : 256;
  CARD i = c % 256;
  if (c < 256 || i + 1 >= last) return ImagerTypeface::nullChar;
  return 256 + i + 1;
}
// Runs the glyph procedure of code in charpath mode (BuildGlyph with the
// glyph name, else BuildChar with the index, over the current font); what
// setcharwidth or setcachedevice records becomes the remembered width.
// With debugUserDefPath on and a path wanted, the procedure, its argument
// and the path it left are traced.
PS2Graphics::Path UDRun(UserDefData d, ZChar c, BOOL wantPath, Transformation *toGlyph) {
  PS2Root root = d->root;
  IO::STREAM trace = wantPath ? TraceStream(Switch::debugUserDefPath) : nullptr;
  PS2Object proc{}, arg{};
  PS2Graphics::Path path = PS2GraphicsRaster::RunGlyphForPath(
      root, c, wantPath,
      [&] {
        PS2Object fontDict = PS2Graphics::CurrentFont(root->gh);
        CARD index = c % 256;
        proc = PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("BuildGlyph"));
        PI::Push(root, fontDict);
        if (!IsNil(proc)) {
          if (index >= Length(d->encoding)) PI::RangeCheck();
          arg = PI::ArrayGet(d->encoding, index);
        } else {
          proc = PI::DictGetText(fontDict, PS2_KEY_TEXT("BuildChar"));
          arg = PI::ObjectFromInt(static_cast<INT>(index));
        }
        PI::Push(root, arg);
        if (trace != nullptr) IO::PutRope(trace, Rope::FromCString("PSUserDefMapChar\n"));
        PI::Execute(root, proc, false);
      },
      toGlyph);
  if (trace != nullptr) {
    PS2Plus::PutObj(trace, proc, PS2Plus::MakeLimits(1, 1, 32));
    IO::PutRope(trace, Rope::FromCString(" "));
    PS2Plus::PutObj(trace, arg, PS2Plus::MakeLimits(1, 1, 32));
    IO::PutRope(trace, Rope::FromCString("\n"));
    ShowPath(trace, path);
  }
  return path;
}

// The width a glyph procedure sets, learned by running it once when no
// show has recorded it yet; a procedure that sets none gives (0, 0).
VEC UDEscapement(Typeface t, ZChar c) {
  UserDefData d = DataOfTypeface(t);
  if (d == nullptr) return VEC{0, 0};
  const INT index = static_cast<INT>(c % 256);
  const VEC *w = ProbeMetrics1Char(d, index);
  if (w == nullptr) {
    if (d->learning || d->root == nullptr || d->root->gh == nullptr) return VEC{0, 0};
    d->learning = true;
    ZM::Cleanup done([&] { d->learning = false; });
    (void)UDRun(d, c, false, nullptr);
    w = ProbeMetrics1Char(d, index);
    // A procedure that sets no width has width (0, 0).
    if (w == nullptr) {
      w = CanonSharedMetrics1(VEC{0, 0});
      SetMetrics1Char(d, index, w);
    }
  }
  VEC width = *w;
  UserDefDebug(d, c, "UserDefEscapement", &width);
  return width;
}

// The outline a glyph procedure leaves in charpath mode, in the font's
// client space.
BOOL UDMapChar(ImagerFont::Font font, ZChar c, ImagerMaskCache::Parameters, ImagerPath::MoveToProc moveTo,
               ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo, ImagerPath::ArcToProc,
               ImagerPath::ConicToProc) {
  UserDefData d = DataOfTypeface(font->typeface);
  if (d == nullptr || d->root == nullptr || d->root->gh == nullptr) return false;
  Transformation toGlyph = nullptr;
  PS2Graphics::Path path = UDRun(d, c, true, &toGlyph);
  if (path == nullptr) return true;
  auto at = [&](VEC p) {
    if (toGlyph != nullptr) p = ImagerTransformation::Transform(toGlyph, p);
    return ImagerTransformation::Transform(font->charToClient, p);
  };
  PS2GraphicsState::MapPath(
      path, [&](VEC p) { moveTo(at(p)); }, [&](VEC p) { lineTo(at(p)); },
      [&](VEC p1, VEC p2, VEC p3) { curveTo(at(p1), at(p2), at(p3)); }, nullptr);
  return true;
}
BOOL UDAmplified(Typeface, ZChar) { return false; }
ImagerTypeface::CorrectionType UDCorrection(Typeface, ZChar) { return ImagerTypeface::CorrectionType::none; }
ImagerTypeface::Extents UDBoundingBox(Typeface, ZChar) {
  return ImagerTypeface::Extents{NotSet(), NotSet(), NotSet(), NotSet()};
}
ImagerTypeface::Extents UDFontBoundingBox(Typeface t) {
  UserDefData d = DataOfTypeface(t);
  return d != nullptr ? d->extents : ImagerTypeface::Extents{0, 0, 0, 0};
}
ZChar UDLigature(Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
VEC UDKern(Typeface, ZChar, ZChar) { return VEC{0, 0}; }
void UDMask(Typeface, ZChar, Imager::Context) { ZM::Raise(PS2Types::InternalFailure); }

ImagerTypeface::TypefaceClass MakeUserDefinedClass() {
  auto k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("PSUserDefined"));
  k->Contains = &UDContains;
  k->NextChar = &UDNextChar;
  k->Escapement = &UDEscapement;
  k->Amplified = &UDAmplified;
  k->Correction = &UDCorrection;
  k->BoundingBox = &UDBoundingBox;
  k->FontBoundingBox = &UDFontBoundingBox;
  k->Ligature = &UDLigature;
  k->NextLigature = &UDLigature;
  k->Kern = &UDKern;
  k->NextKern = &UDLigature;
  k->Mask = &UDMask;
  k->MapChar = &UDMapChar;
  return k;
}

// A typeface's vertical-metrics procedure boxed for a property list.


// The font object of a font's Private FID, nil when there is none.
PS2Object PrivateFID(PS2Object fontDict) {
  PS2Object priv = PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("Private"));
  if (TypeOf(priv) != dictType) return PS2Object{};
  PS2Object fid = PI::DictGetTextNoError(priv, PS2_KEY_TEXT("FID"));
  return TypeOf(fid) == fontType ? fid : PS2Object{};
}

ImagerFont::Font FontOf(PS2Object fid) {
  FP::FontRecord r = FP::RecordOf(fid);
  return r != nullptr ? r->font : nullptr;
}

// A digest of an object's contents, taken deeply through arrays and
// dictionaries: strings by their bytes, numbers by value, other objects (and
// the dictionaries a procedure holds, since running it may change them) by
// identity; FID is passed over in the font and its Private dictionary, and
// so is the font's $SELF$ (put there when it is defined, or copied from the
// font it was made from); a dictionary's entries count in any order.  Two
// lanes of 64 bits; an object deeper than kDigestDepth or larger than the
// budget has none.
struct Digest {
  uint64_t h1 = 0, h2 = 0;
  bool operator==(const Digest &o) const { return h1 == o.h1 && h2 == o.h2; }
};
constexpr CARD kDigestDepth = 8;

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}
// One multiply-rotate a lane for each word taken in; Final mixes fully where
// digests are summed (a dictionary's entries).
Digest Step(Digest d, uint64_t v) {
  const uint64_t a = (d.h1 ^ v) * 0x9e3779b97f4a7c15ull;
  const uint64_t b = (d.h2 + v) * 0xc2b2ae3d27d4eb4full;
  return {(a << 29) | (a >> 35), ((b << 31) | (b >> 33)) ^ a};
}
Digest Final(Digest d) { return {Mix(d.h1), Mix(d.h2 ^ (d.h1 >> 1))}; }

struct DigestWalk {
  PS2Object fidName, selfName;
  INT budget = 1 << 20;  // objects and string bytes still to take in

  static bool IsLeaf(CARD type) { return type != stringType && type != arrayType && type != dictType; }
  // The digest of an object that holds no others, as Take answers it.
  static Digest Leaf(const PS2Object &o) {
    const CARD type = TypeOf(o);
    Digest d = Step({}, uint64_t(type) | (IsExec(o) ? 0x100u : 0u));
    switch (type) {
      case integerType:
      case realType:
      case booleanType:
      case nullType:
        return Step(d, o.word);
      default:  // names, operators, files, fonts, ...
        return Step(Step(Step(d, o.header), o.word), reinterpret_cast<uintptr_t>(o.ref));
    }
  }
  // Take for an element or entry: leaves without the call.
  bool TakeAny(const PS2Object &o, CARD depth, bool inProc, Digest &out) {
    if (!IsLeaf(TypeOf(o))) return Take(o, depth, inProc, out);
    if (--budget < 0) return false;
    out = Leaf(o);
    return true;
  }

  bool Take(const PS2Object &o, CARD depth, bool inProc, Digest &out) {
    if (--budget < 0) return false;
    const CARD type = TypeOf(o);
    if (IsLeaf(type)) {
      out = Leaf(o);
      return true;
    }
    Digest d = Step({}, uint64_t(type) | (IsExec(o) ? 0x100u : 0u));
    switch (type) {
      case stringType: {
        const CARD n = Length(o);
        budget -= INT(n);
        if (budget < 0) return false;
        // Eight bytes at a time into two multiply-rotate lanes, mixed once.
        const uint8_t *p = n == 0 ? nullptr : PI::StringBytes(o);
        // The last word is the string's last bytes, zero-padded.
        uint64_t a = 0x243f6a8885a308d3ull, b = 0x13198a2e03707344ull;
        auto lanes = [&](uint64_t w) {
          a = (a ^ w) * 0x9e3779b97f4a7c15ull;
          a ^= a >> 29;
          b = (b + w) * 0xc2b2ae3d27d4eb4full;
          b = (b << 31) | (b >> 33);
        };
        CARD i = 0;
        for (; i + 8 <= n; i += 8) {
          uint64_t w;
          std::memcpy(&w, p + i, 8);
          lanes(w);
        }
        if (i < n) {
          uint64_t w = 0;
          std::memcpy(&w, p + i, n - i);
          lanes(w);
        }
        d = Step(Step(Step(d, n), a), b);
        break;
      }
      case arrayType: {
        const CARD n = Length(o);
        if (depth >= kDigestDepth) return false;
        d = Step(d, n);
        const bool proc = inProc || IsExec(o);
        for (CARD i = 0; i < n; i++) {
          Digest e;
          if (!TakeAny(PI::ArrayGet(o, i), depth + 1, proc, e)) return false;
          d = Step(Step(d, e.h1), e.h2);
        }
        break;
      }
      default: {  // dictType
        if (inProc) {
          d = Step(d, reinterpret_cast<uintptr_t>(PI::DictOf(o)));
          break;
        }
        if (depth >= kDigestDepth) return false;
        Digest sum;
        CARD count = 0;
        // The live entries in table order, as forall meets them.
        const DictTable t = PI::DictBody(o);
        for (CARD i = 0; i < t->tableSize; i++) {
          const DictEntry &entry = t->entries[i];
          const PS2Object &key = entry.key;
          if (TypeOf(key) == nullType) continue;
          if (TypeOf(key) == nameType &&
              ((depth <= 1 && Same(key, fidName)) || (depth == 0 && Same(key, selfName))))
            continue;
          Digest k, v;
          if (!TakeAny(key, depth + 1, false, k) || !TakeAny(entry.value, depth + 1, false, v)) return false;
          const Digest e = Final(Step(Step(Step(Step({}, k.h1), k.h2), v.h1), v.h2));
          sum.h1 += e.h1;
          sum.h2 += e.h2;
          count++;
        }
        d = Step(Step(Step(d, count), sum.h1), sum.h2);
        break;
      }
    }
    out = d;
    return true;
  }
};

bool FontDigest(PS2Root root, PS2Object fontDict, Digest &d) {
  DigestWalk w;
  w.fidName = PI::NameFromChars(root, "FID", 3);
  w.selfName = PI::NameFromChars(root, "$SELF$", 6);
  return w.Take(fontDict, 0, false, d);
}

// The Type 1 fonts a job made, newest first, by the digest of their
// dictionaries when defined and the font of their Private FID (base).  A
// font program defined again with the same contents (a document that loads
// its fonts on every page) gets the font made the first time, so that the
// glyph masks cached under it serve every page.  Restore destroys the
// typeface of a font defined inside the save: a shared one only when the
// last of the fonts given it goes, and an equal font defined after that
// brings it back with the new dictionary's data and the fonts it had.
struct SharedFaceRep {
  Digest digest;
  ImagerFont::Font base, font;
  ImagerTypeface::TypefaceRep *typeface;  // the font's typeface, whose fields Destroy clears
  ImagerTypeface::FontNodeRep *fonts;     // its fonts when it was destroyed
  INT users;                              // fonts given it and not yet restored away
  BuiltInData metrics;                    // the data of its metrics font, NIL when it has none
  SharedFaceRep *next;
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.SharedFaceRep";
};
constexpr CARD kSharedFaces = 64;

SharedFaceRep *FindFace(PS2Root root, const Digest &d, ImagerFont::Font base) {
  for (auto *e = static_cast<SharedFaceRep *>(root->downloadedFaces); e != nullptr; e = e->next)
    if (e->base == base && e->digest == d) return e;
  return nullptr;
}

// The font of a typeface shared for digest d and base that is still alive
// and maps characters by m, counted as one more user; NIL when there is none.
ImagerFont::Font LiveSharedFont(PS2Root root, const Digest &d, ImagerFont::Font base, Transformation m) {
  SharedFaceRep *e = FindFace(root, d, base);
  if (e == nullptr || e->typeface->data == nullptr || !ImagerTransformation::Equal(e->font->charToClient, m))
    return nullptr;
  e->users++;
  return e->font;
}

// The font to use for a dictionary with digest d, given the one just made
// from it.
ImagerFont::Font ShareFace(PS2Root root, const Digest &d, ImagerFont::Font base, ImagerFont::Font made,
                           BuiltInData metrics = nullptr) {
  if (ImagerFont::Font live = LiveSharedFont(root, d, base, made->charToClient)) return live;
  SharedFaceRep *e = FindFace(root, d, base);
  if (e != nullptr && ImagerTransformation::Equal(e->font->charToClient, made->charToClient)) {
    Typeface t = e->typeface;
    if (e->fonts != nullptr) {
      Typeface fresh = made->typeface;
      t->class_ = fresh->class_;
      t->data = fresh->data;
      t->metricsKey = fresh->metricsKey;
      t->created = fresh->created;
      t->charBits = fresh->charBits;
      t->fontBox = fresh->fontBox;
      t->propList = fresh->propList;
      t->fontTree = e->fonts;
      e->fonts = nullptr;
      e->users = 1;
      e->metrics = metrics;
      return e->font;
    }
  }
  e = ZM::New<SharedFaceRep>();
  e->digest = d;
  e->base = base;
  e->font = made;
  e->typeface = made->typeface;
  e->users = 1;
  e->metrics = metrics;
  e->next = static_cast<SharedFaceRep *>(root->downloadedFaces);
  root->downloadedFaces = e;
  CARD n = 1;
  for (SharedFaceRep *k = e; k->next != nullptr; k = k->next)
    if (++n == kSharedFaces) {
      k->next = nullptr;
      break;
    }
  return made;
}

// The Imager Type 1 font of a dictionary's own data, in character space,
// made in global mode; digest, when there is one, is the dictionary's.  A
// live typeface shared for that digest is taken without making a font (whose
// character table reads every code's glyph name).
ImagerFont::Font DownloadedFont(PS2Root root, PS2Object fontDict, const Digest *digest) {
  ImagerFont::Font f = nullptr, live = nullptr;
  PS2Resource::InMode(root, true, [&] {
    // A dictionary of the same digest as a live typeface's reads as that
    // typeface's did: its record is not made again.
    Transformation fm = digest != nullptr ? PS2Type1Font::FontMatrixOrNil(fontDict) : nullptr;
    if (fm != nullptr && (live = LiveSharedFont(root, *digest, nullptr, ImagerTransformation::Invert(fm))) != nullptr)
      return;
    Type1Font::Type1Data t1 = PS2Type1Font::PSInitType1Data(fontDict);
    Transformation charToClient = ImagerTransformation::Invert(t1->fontMatrix);
    if (digest != nullptr && fm == nullptr && (live = LiveSharedFont(root, *digest, nullptr, charToClient)) != nullptr)
      return;
    Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
    t->class_ = st.downloaded;
    t->data = ImagerType1Typeface::DataFromType1Data(t1);
    t->created = ImagerTypeface::nullTime;
    f = ImagerTypeface::MakeFont(t, charToClient);
  });
  if (live != nullptr) return live;
  return digest != nullptr ? ShareFace(root, *digest, nullptr, f) : f;
}

}  // namespace

PS2Object ReadableArray(PS2Object o) {
  if (TypeOf(o) != arrayType) PI::TypeCheck();
  if (Access(o) < readOnly) PI::AccessCheck();
  return o;
}

ImagerTypeface::Extents ExtentsFromFontBBox(PS2Object fontDict) {
  PS2Object bbox = ReadableArray(PI::DictGetText(fontDict, PS2_KEY_TEXT("FontBBox")));
  REAL b[4] = {0, 0, 0, 0};
  for (CARD i = 0; i < 4 && i < Length(bbox); i++) {
    PS2Object e = PI::ArrayGet(bbox, i);
    if (TypeOf(e) == integerType) b[i] = static_cast<REAL>(IntValue(e));
    else if (TypeOf(e) == realType) b[i] = RealValue(e);
    else PI::TypeCheck();
  }
  return ImagerTypeface::Extents{-b[0], b[2], -b[1], b[3]};
}

// ---- shared metric vectors: 64 buckets of 4 slots for each kind; a full
// bucket gives up the slot its hash names.  Records are never changed, so
// one replaced stays valid for the tables that hold it.
namespace {

ZM::MonitorLock metricsLock;
constexpr INT kMetricBuckets = 64, kMetricSlots = 4;
const VEC *widthSlots[kMetricBuckets][kMetricSlots];
const SharedMetrics2 *verticalSlots[kMetricBuckets][kMetricSlots];
const VEC *sharedNoEscape = nullptr;
INT widthsMade = 0;

CARD MixWord(CARD a) {
  CARD a1 = a + (a >> 11);
  return a1 + (a1 >> 11);
}
CARD Bits(REAL r) { return std::bit_cast<CARD>(r); }

template <class T>
const T *Canon(const T *(&slots)[kMetricBuckets][kMetricSlots], const T &value, CARD h, INT *made) {
  const T *(&bucket)[kMetricSlots] = slots[(h + (h >> 6)) % kMetricBuckets];
  const T **into = &bucket[(h >> 6) % kMetricSlots];
  for (const T *&slot : bucket) {
    if (slot == nullptr) {
      into = &slot;
      break;
    }
    if (std::memcmp(slot, &value, sizeof(T)) == 0) return slot;
  }
  T *r = ZM::NewUntraced<T>();
  *r = value;
  *into = r;
  if (made != nullptr) ++*made;
  return r;
}

const VEC *Probe(const MetricsMemory &m, INT i) {
  if (m.lastWidth != nullptr && i == m.lastIndex) return m.lastWidth;
  return m.widths != nullptr ? m.widths->entries[i & 0xFF] : nullptr;
}

void Set(MetricsMemory &m, INT i, const VEC *w) {
  if (m.widths == nullptr && (m.lastWidth == nullptr || i == m.lastIndex)) {
    m.lastIndex = i;
    m.lastWidth = w;
    return;
  }
  if (m.widths == nullptr) m.widths = ZM::New<WidthTableRep>();
  m.lastIndex = i;
  m.lastWidth = w;
  m.widths->entries[i & 0xFF] = w;
}

void SetVertical(MetricsMemory &m, INT i, VEC w1, VEC v) {
  if (IsNotSet(w1) && IsNotSet(v)) return;
  if (m.vertical == nullptr) m.vertical = ZM::New<VerticalTableRep>();
  m.vertical->entries[i & 0xFF] = CanonSharedMetrics2(w1, v);
}

}  // namespace

const VEC *CanonSharedMetrics1(VEC w) {
  ZM::MonitorGuard g(metricsLock);
  if (IsNotSet(w)) {
    if (sharedNoEscape == nullptr) {
      VEC *r = ZM::NewUntraced<VEC>();
      *r = NoEscape();
      sharedNoEscape = r;
    }
    return sharedNoEscape;
  }
  return Canon(widthSlots, w, MixWord(Bits(w.x)) + MixWord(Bits(w.y)), &widthsMade);
}

const SharedMetrics2 *CanonSharedMetrics2(VEC w1, VEC v) {
  ZM::MonitorGuard g(metricsLock);
  CARD h = MixWord(Bits(w1.x)) + MixWord(Bits(w1.y)) + MixWord(Bits(v.x)) + MixWord(Bits(v.y));
  return Canon(verticalSlots, SharedMetrics2{w1, v}, h, nullptr);
}

INT SharedWidthsMade() {
  ZM::MonitorGuard g(metricsLock);
  return widthsMade;
}

const VEC *ProbeMetrics1Char(UserDefData d, INT i) { return Probe(d->metrics, i); }
void SetMetrics1Char(UserDefData d, INT i, const VEC *w) {
  Set(d->metrics, i, w);
  UserDefDebug(d, static_cast<ZChar>(i + 256), "SetMetrics1Char", w);
}
const VEC *HybridProbeMetrics1(HybridData d, INT i) { return Probe(d->metrics, i); }
void HybridSetMetrics1(HybridData d, INT i, const VEC *w) { Set(d->metrics, i, w); }
const SharedMetrics2 *ProbeVertical(const MetricsMemory &m, INT i) {
  return m.vertical != nullptr ? m.vertical->entries[i & 0xFF] : nullptr;
}

void RememberMetrics(Typeface t, ZChar code, VEC w0, VEC w1, VEC v) {
  if (UserDefData ud = DataOfTypeface(t)) {
    const INT i = static_cast<INT>(code % 256);
    SetMetrics1Char(ud, i, CanonSharedMetrics1(w0));
    SetVertical(ud->metrics, i, w1, v);
  } else if (HybridData hd = HybridDataOf(t)) {
    ZCharEntryRep *e = LookupZChar(hd, code);
    if (e == nullptr || e->base) return;
    HybridSetMetrics1(hd, e->index & 0xFF, CanonSharedMetrics1(w0));
    SetVertical(hd->metrics, e->index & 0xFF, w1, v);
  }
}

ImagerTypeface::TypefaceClass HybridClass() {
  start.Ensure();
  return st.hybrid;
}

BOOL SwitchOn(Switch s) {
  start.Ensure();
  REF v = SystemSwitch::Find(st.group, st.switches[static_cast<INT>(s)]);
  return v != nullptr && *static_cast<const BOOL *>(v);
}

ImagerTypeface::TypefaceClass BuiltInClass(BOOL useMask, BOOL useMap) {
  start.Ensure();
  return st.builtIn[useMask ? 1 : 0][useMap ? 1 : 0];
}

Transformation IdentityTransformation() {
  start.Ensure();
  return st.identity;
}

IO::STREAM TraceStream(Switch s) {
  if (!SwitchOn(s)) return nullptr;
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}

void UserDefDebug(UserDefData d, ZChar c, const char *label, const VEC *extra) {
  IO::STREAM out = d != nullptr ? TraceStream(Switch::debugUserDef) : nullptr;
  if (out == nullptr) return;
  IO::PutF(out, Rope::FromCString("%g["), IO::rope(Rope::FromCString(label)));
  PS2Plus::PutObj(out, PI::DictGetTextNoError(d->fontDict, PS2_KEY_TEXT("FontName")), PS2Plus::MakeLimits(1, 1, 32));
  IO::PutF(out, Rope::FromCString(", <%g,%g>]"), IO::card(c / 256), IO::card(c % 256));
  if (extra != nullptr) IO::PutF(out, Rope::FromCString(": [%g,%g]"), IO::real(extra->x), IO::real(extra->y));
  IO::PutRope(out, Rope::FromCString("\n"));
}

void ShowPath(IO::STREAM s, PS2Graphics::Path path) {
  static const char *const kinds[] = {"move", "line", "curve1", "curve2", "curve3", "close"};
  INT n = path != nullptr && path->array != nullptr ? path->end - path->first : 0;
  IO::PutF(s, Rope::FromCString("Path, len %g\n"), IO::int_(n));
  for (INT i = 0; i < n; i++) {
    const PS2Graphics::PathSegment &g = path->array->segments[path->first + i];
    const char *kind = g.kind >= 0 && g.kind <= 5 ? kinds[g.kind] : "??";
    IO::PutF(s, Rope::FromCString(" %g, %g, %g\n"), IO::rope(Rope::FromCString(kind)), IO::real(g.x),
             IO::real(g.y));
  }
}

void DebugMaskChar(Typeface t, ZChar c, Imager::Context context, const char *label, const char *extra, INT value) {
  if (!SwitchOn(Switch::debugMaskChar)) return;
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  if (!ZM::IsType<IO::StreamRep>(v)) return;
  auto *out = static_cast<IO::STREAM>(v);
  (void)t;
  VEC cp = context != nullptr ? ImagerBackdoor::GetCP(context) : VEC{0, 0};
  IO::PutF(out, Rope::FromCString("%g, char %g"), IO::rope(Rope::FromCString(label)), IO::card(c));
  IO::PutF(out, Rope::FromCString(", x %4.3f, y %4.3f"), IO::real(cp.x), IO::real(cp.y));
  if (extra != nullptr) {
    IO::PutF(out, Rope::FromCString(", "));
    IO::PutF(out, Rope::FromCString(extra), IO::int_(value));
  }
  IO::PutF(out, Rope::FromCString("\n"));
}

UserDefData UserDefDataOf(Typeface typeface) { return DataOfTypeface(typeface); }

ImagerFont::Font Create(PS2Object fontDict, PS2Root root) {
  start.Ensure();
  PS2Object fmArray = ReadableArray(PI::DictGetText(fontDict, PS2_KEY_TEXT("FontMatrix")));
  Transformation fm = FP::MatrixFromArray(fmArray);
  // The font is shown under its matrix: one that is not six numbers is no font.
  if (fm == nullptr) PS2InternalErrors::CommonError(invalidfont);
  PS2Object ft = PI::DictGetText(fontDict, PS2_KEY_TEXT("FontType"));
  if (TypeOf(ft) != integerType) PI::TypeCheck();
  PS2Object privateFID = PrivateFID(fontDict);
  ImagerFont::Font f = nullptr;
  switch (IntValue(ft)) {
    case 0: {
      FP::Type0Data data = FP::DataOfType0Font(root, fontDict);
      Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
      t->class_ = nullptr;
      t->data = data;
      t->created = ImagerTypeface::nullTime;
      t->charBits = ZM::New<ImagerTypeface::CharBitsRep>();
      for (CARD &b : t->charBits->bits) b = 0x20000000u;
      f = ImagerTypeface::MakeFont(t, st.identity);
      break;
    }
    case 1:
    case 4: {
      PS2Object encoding = ReadableArray(FP::Validate(fontDict, "Encoding"));
      (void)encoding;
      // A copy of a font (a re-encoded one) draws with the font of its
      // Private FID; only a font without one is read from its own data.
      FP::FontRecord r = FP::RecordOf(privateFID);
      ImagerFont::Font base = r != nullptr ? r->font : nullptr;
      // The digest is taken once, and only where a font is shared by it.
      Digest digest;
      enum { unknown, none, known } digested = unknown;
      auto digestOf = [&]() -> const Digest * {
        if (digested == unknown) digested = FontDigest(root, fontDict, digest) ? known : none;
        return digested == known ? &digest : nullptr;
      };
      if (base == nullptr) base = DownloadedFont(root, fontDict, digestOf());
      // A font with metrics of its own is shared by its digest: the metrics
      // of a shared one of the same digest are taken over.
      const BuiltInDataRep *same = nullptr;
      if (TypeOf(PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("Metrics"))) == dictType ||
          TypeOf(PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("Metrics2"))) == dictType)
        if (const Digest *d = digestOf())
          if (SharedFaceRep *e = FindFace(root, *d, base)) same = e->metrics;
      BuiltInData made = nullptr;
      f = DoMetrics(fontDict, root, base, same, &made);
      PS2Object charStrings = PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("CharStrings"));
      if (TypeOf(charStrings) == dictType && HasHybridStrings(charStrings))
        f = Hybridize(root, f, fm, fontDict, charStrings);
      if (f != base)
        if (const Digest *d = digestOf()) f = ShareFace(root, *d, base, f, made);
      break;
    }
    case 73:
    case 88: {
      if (IsNil(privateFID) || FontOf(privateFID) == nullptr) PS2InternalErrors::CommonError(invalidfont);
      f = DoMetrics(fontDict, root, FontOf(privateFID));
      break;
    }
    case 3: {
      PS2Object encoding = ReadableArray(FP::Validate(fontDict, "Encoding"));
      auto *data = ZM::New<UserDefDataRep>();
      data->root = root;
      data->fontDict = fontDict;
      data->encoding = encoding;
      // FontBBox is in glyph space, the typeface's character space: the font matrix comes with the font.
      data->extents = ExtentsFromFontBBox(fontDict);
      Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
      static const ImagerTypeface::TypefaceClass userDefined = MakeUserDefinedClass();
      t->class_ = userDefined;
      t->data = data;
      t->created = 2147483647;
      f = ImagerTypeface::MakeFont(t, st.identity);
      break;
    }
    default:
      // The CID-keyed kinds have no typeface here yet.
      PS2InternalErrors::CommonError(invalidfont);
  }
  if (SwitchOn(Switch::noteCreateTypeface)) FP::Message(fontDict, Rope::FromCString("Create typeface"));
  return ImagerFont::Modify(f, fm);
}

bool Destroying(PS2Root root, Typeface t) {
  for (auto *e = static_cast<SharedFaceRep *>(root->downloadedFaces); e != nullptr; e = e->next)
    if (e->typeface == t) {
      if (--e->users > 0) return false;
      if (t->fontTree != nullptr) e->fonts = t->fontTree;
    }
  return true;
}

Atom::PropList VerticalEscapement(VectorProc escapement1, VectorProc vector) {
  start.Ensure();
  return TypefaceVectors::PropList(st.vectorKeys, escapement1, vector);
}

VectorProc ClassVectorProc(Typeface t, BOOL escapement1) {
  start.Ensure();
  if (t == nullptr) return nullptr;
  return TypefaceVectors::ClassProc(st.vectorKeys, t->class_, escapement1);
}

namespace {
VectorProc ClassProc(ImagerFont::Font font, bool escapement1) {
  if (font == nullptr) return nullptr;
  return ClassVectorProc(font->typeface, escapement1);
}
}  // namespace

VEC Escapement1(ImagerFont::Font font, ZChar c) {
  start.Ensure();
  if (VectorProc p = ClassProc(font, true)) {
    // A vector that is not set stays not set (a transformation would make
    // its components ordinary zeros).
    VEC v = p(font->typeface, c);
    return IsNotSet(v) ? v : ImagerTransformation::TransformVec(font->charToClient, v);
  }
  return ImagerFont::Escapement(font, c);
}

VEC Vector(ImagerFont::Font font, ZChar c) {
  start.Ensure();
  if (VectorProc p = ClassProc(font, false)) {
    VEC v = p(font->typeface, c);
    return IsNotSet(v) ? v : ImagerTransformation::TransformVec(font->charToClient, v);
  }
  return NoEscape();
}

ZChar GetZChar(INT fontType, PS2Object encoding, PS2Object name) {
  if (fontType == 3) {
    CARD n = Length(encoding);
    CARD found = n;
    for (CARD i = 0; i < n && found == n; i++)
      if (PI::Eq(PI::ArrayGet(encoding, i), name)) found = i;
    for (CARD i = 0; i < n && found == n; i++) {
      PS2Object e = PI::ArrayGet(encoding, i);
      if ((TypeOf(e) == nameType || TypeOf(e) == stringType) && PI::EqText(e, PS2_KEY_TEXT(".notdef"))) found = i;
    }
    if (found == n) PS2InternalErrors::CommonError(invalidfont);
    // Codes 256 to 511 hold the first 256 indexes; the others have none.
    if (found > 255) PS2InternalErrors::CommonError(rangecheck);
    return 256 + found;
  }
  return CharCodeConvert::ZCharFromName(PI::AtomFromName(name));
}

}  // namespace PS2GraphicsTypeface

extern "C" void ZM_install_PS2GraphicsTypefaceImpl() {
  ZM::DeclareProgram("PS2GraphicsTypefaceImpl", {"PS2GraphicsTypeface"});
}
extern "C" void ZM_run_PS2GraphicsTypefaceImpl() { PS2GraphicsTypeface::start.Ensure(); }
