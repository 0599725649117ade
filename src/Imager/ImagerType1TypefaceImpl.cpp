// The Type 1 typeface kind: the class over Type1TypefaceData, the per-code
// cache of character data made by running the charstring once, the "psf"
// creator.
#include "ImagerType1Typeface.h"

#include "CharCodeConvert.h"
#include "ImagerBox.h"
#include "Imager.h"
#include "ImagerDevice.h"
#include "ZMMonitor.h"

namespace ImagerType1TypefaceImpl {
namespace {

using ImagerTypeface::CorrectionType;
using ImagerTypeface::nullChar;
using ImagerTypeface::Typeface;
using ImagerTypeface::TypefaceClass;
using ImagerType1Typeface::CharData;
using ImagerType1Typeface::Type1TypefaceData;
using ImagerType1Typeface::ZChar;
using Type1Font::Type1Data;

ZM::ModuleFrame frame;

// Null until Start has run. Type1Create reads type1Class, and Start fills it before registering
// the creator.
TypefaceClass type1Class = nullptr;
ImagerTypeface::Creator creator = nullptr;
// The code of ".notdef", looked up on the first character asked for, so
// that starting the kind needs no character-code table yet.
ZChar notdefCode = 0;
void FindNotdef() { notdefCode = CharCodeConvert::ZCharFromName(Atom::MakeAtom(Rope::FromCString(".notdef"))); }
// notdefCode holds 0 until this has run, so code that compares against it must call Ensure first.
ZM::LazyStart notdefStart{&FindNotdef};
// Null means that no maker is registered. The release store and acquire load let a thread that
// sees the pointer also see what was written before it was registered.
std::atomic<ImagerType1Typeface::MakeCharMaskProc> maker{nullptr};
// Guards lost.
ZM::MonitorLock lostLock;
List::LIST lost = nullptr;

// The cast is unchecked, so data must come from DataFromType1Data.
Type1TypefaceData DataOf(REF data) { return static_cast<Type1TypefaceData>(data); }
Type1TypefaceData DataOf(Typeface t) { return DataOf(t->data); }

// A font without a matrix has its points used as they are.
VEC Pt(Type1Data font, VEC p) {
  return font->fontMatrix != nullptr ? ImagerTransformation::Transform(font->fontMatrix, p) : p;
}

// Runs the charstring once, with callbacks that only grow a bounding box, and records the box and
// the advance. Curves add their control points: the box surely holds the curve but may be larger
// than the ink. Storing the result in the cache is left to the caller.
CharData MakeCharData(Type1Data font, Atom::ATOM name, INT index) {
  bool any = false;
  ImagerBox::Box box{0, 0, 0, 0};
  auto add = [&](VEC q) {
    VEC p = Pt(font, q);
    // The first point sets the box; starting from zeros would pull the origin into every
    // character. A character that draws nothing, such as a space, keeps the zero box.
    if (!any) {
      box = {p.x, p.y, p.x, p.y};
      any = true;
      return;
    }
    // One point cannot lie beyond both sides, as the box always has xmin <= xmax once begun; so
    // else is enough. After (1, 2) and (5, 0) the box is 1, 0, 5, 2.
    if (p.x < box.xmin) box.xmin = p.x;
    else if (p.x > box.xmax) box.xmax = p.x;
    if (p.y < box.ymin) box.ymin = p.y;
    else if (p.y > box.ymax) box.ymax = p.y;
  };
  auto move = [&](VEC p) { add(p); };
  auto line = [&](VEC p) { add(p); };
  auto curve = [&](VEC a, VEC b, VEC c) {
    add(a);
    add(b);
    add(c);
  };
  Type1Font::CharCallbacks cb{};
  cb.moveTo = move;
  cb.lineTo = line;
  cb.curveTo = curve;
  Type1Font::CharResult r = Type1Font::ExecuteChar(font, name, index, cb, VEC{0, 0});
  CharData d = ZM::New<ImagerType1Typeface::CharDataRep>();
  d->name = name;
  d->index = index;
  // The width is a displacement, so the font matrix's translation must not be added to it, unlike
  // the outline points.
  d->escapement = font->fontMatrix != nullptr ? ImagerTransformation::TransformVec(font->fontMatrix, r.width)
                                              : r.width;
  d->extents = ImagerBox::ExtentsFromBox(box);
  return d;
}

// Looks in the cache, then in the font, and falls back to the data of .notdef (code 0 in CID-keyed
// fonts). The fallback is not stored under the code asked for: Type1Contains takes a cache hit as
// proof that the font has the character. The result is null only when the fallback is missing as
// well, and that same test ends the recursion after one step.
CharData GetCharData(REF data, ZChar code) {
  notdefStart.Ensure();
  Type1TypefaceData t = DataOf(data);
  Type1Data font = t->font;
  CardTab::FetchResult f = CardTab::Fetch(t->cache, code);
  if (f.found) return static_cast<CharData>(f.val);
  if (font->cidKeyed) {
    // In a CID-keyed font the code itself is the index and there is no name.
    if (font->charStringsKnown(font, nullptr, static_cast<INT>(code))) {
      CharData d = MakeCharData(font, nullptr, static_cast<INT>(code));
      CardTab::Store(t->cache, code, d);
      return d;
    }
    return code == 0 ? nullptr : GetCharData(data, 0);
  }
  // One code may have several names; the first that the font knows supplies the character.
  for (List::LIST l = CharCodeConvert::NamesFromZChar(code); l != nullptr; l = l->rest) {
    Atom::ATOM name = static_cast<Atom::ATOM>(l->first);
    if (!font->charStringsKnown(font, name, 0)) continue;
    CharData d = MakeCharData(font, name, 0);
    // Insert fails when another thread stored data for this code after the Fetch above. That entry
    // stays, and this caller still gets its own record, so two callers can hold different pointers
    // for one character.
    if (!CardTab::Insert(t->cache, code, d)) {
      ZM::MonitorGuard g(lostLock);
      lost = List::Cons(name, lost);
    }
    return d;
  }
  return code == notdefCode ? nullptr : GetCharData(data, notdefCode);
}

// Answers without running a charstring or filling the cache. A low byte of 255 is never a
// character, which Type1NextChar relies on when it steps from set to set.
BOOL Type1Contains(Typeface self, ZChar code) {
  Type1TypefaceData t = DataOf(self);
  Type1Data font = t->font;
  if ((code & 0xFF) == 0xFF) return false;
  if (CardTab::Fetch(t->cache, code).found) return true;
  if (font->cidKeyed) return font->charStringsKnown(font, nullptr, static_cast<INT>(code));
  for (List::LIST l = CharCodeConvert::NamesFromZChar(code); l != nullptr; l = l->rest)
    if (font->charStringsKnown(font, static_cast<Atom::ATOM>(l->first), 0)) return true;
  return false;
}

// Set 33 is tested in word 1 with the mask 0x40000000.
bool SetBit(const ImagerType1Typeface::SetBitsRep *s, CARD set) {
  return (s->words[set >> 5] & (0x80000000u >> (set & 31))) != 0;
}

// Built by one walk over all the font's charstrings and stored in t->sets only when full, so a
// raise that leaves the walk early does not leave a partial table behind.
ImagerType1Typeface::SetBitsRep *Sets(Type1TypefaceData t) {
  if (t->sets != nullptr) return t->sets;
  ImagerType1Typeface::SetBitsRep *s = ZM::New<ImagerType1Typeface::SetBitsRep>();
  Type1Data font = t->font;
  font->charStringsForAll(font, [&](Atom::ATOM name, INT index, Type1Font::CharString) {
    ZChar code = 0;
    if (font->cidKeyed) {
      code = static_cast<ZChar>(index);
    } else {
      // A name that cannot be given a code is left out and the walk goes on; anything else raised
      // passes through.
      bool ok = ZM::Catch([&] { code = CharCodeConvert::ZCharFromName(name); },
                          [&](const ZM::Raised &r) {
                            if (r.Is(CharCodeConvert::CodesExhausted) || r.Is(CharCodeConvert::Conflict))
                              return ZM::UnwindWith(0);
                            return ZM::Reject();
                          })
                    .Completed();
      if (!ok) return;
    }
    // code >> 13 is the set divided by 32. Code 0x2141 is in set 33 and so sets 0x80000000 >> 1 in
    // word 1. The test keeps the index within the 32 words; higher codes are not enumerated.
    if (code < 0x40000) s->words[code >> 13] |= 0x80000000u >> ((code >> 8) & 31);
  });
  t->sets = s;
  return s;
}

// Steps through the characters in rising order; nullChar starts the walk and also reports its end.
// The set bits let it pass over whole empty blocks of 256 codes instead of asking about each code.
ZChar Type1NextChar(Typeface self, ZChar code) {
  ImagerType1Typeface::SetBitsRep *s = Sets(DataOf(self));
  ZChar c;
  if (code == nullChar) {
    c = 0;
  } else {
    // After low byte 254 (the last a character may have) the next set.
    c = (code & 0xFF) >= 0xFE ? (code & ~0xFFu) + 0x100 : code + 1;
  }
  // Only the first set is entered at c, possibly in its middle; the step advances set before
  // recomputing c, so later sets begin at low byte 0.
  for (CARD set = c >> 8; set < 1024; set++, c = set << 8) {
    if (!SetBit(s, set)) continue;
    // Stopping at low byte 255 keeps c from running over into the next set.
    for (; (c & 0xFF) <= 254; c++)
      if (Type1Contains(self, c)) return c;
  }
  return nullChar;
}

VEC Type1Escapement(Typeface self, ZChar code) {
  CharData d = GetCharData(self->data, code);
  return d != nullptr ? d->escapement : VEC{0, 0};
}
// Only the space, code 32, is amplified, and it alone takes the space correction below.
BOOL Type1Amplified(Typeface, ZChar code) { return code == 32; }
CorrectionType Type1Correction(Typeface, ZChar code) {
  return code == 32 ? CorrectionType::space : CorrectionType::mask;
}
ImagerTypeface::Extents Type1BoundingBox(Typeface self, ZChar code) {
  CharData d = GetCharData(self->data, code);
  return d != nullptr ? d->extents : ImagerTypeface::Extents{0, 0, 0, 0};
}
// The font's box goes through the matrix as a rectangle, and the result bounds the transformed
// corners; under a slanting matrix it is therefore wider than the box itself.
ImagerTypeface::Extents Type1FontBoundingBox(Typeface self) {
  Type1Data font = DataOf(self)->font;
  ImagerBox::Box b{font->fontBBox[0], font->fontBBox[1], font->fontBBox[2], font->fontBBox[3]};
  ImagerBox::Rectangle r = ImagerBox::RectangleFromBox(b);
  if (font->fontMatrix != nullptr) r = ImagerTransformation::TransformRectangle(font->fontMatrix, r);
  return ImagerBox::ExtentsFromBox(ImagerBox::BoxFromRectangle(r));
}
// The kind offers no ligatures or kerning: the Next procedures end their enumeration at once.
ZChar Type1Ligature(Typeface, ZChar, ZChar) { return nullChar; }
ZChar Type1NextLigature(Typeface, ZChar, ZChar) { return nullChar; }
VEC Type1Kern(Typeface, ZChar, ZChar) { return VEC{0, 0}; }
ZChar Type1NextKern(Typeface, ZChar, ZChar) { return nullChar; }

// Declared ahead because Type1Mask uses it, while the function it forwards to is defined outside
// this namespace further down.
void CharOutlineOf(REF data, ZChar c, ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                   ImagerPath::CurveToProc curveTo);

// The outline filled by the non-zero rule in character space (the font
// matrix is applied by the outline), curves at the characters' finer
// tolerance.
void Type1Mask(Typeface self, ZChar c, Imager::Context context) {
  // The finer tolerance lasts as long as this object, so it has to stay in scope across the
  // MaskFill call.
  ImagerDevice::CurveToleranceScope fine(ImagerDevice::kCharacterTolerance);
  Imager::MaskFill(
      context,
      [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo,
          ImagerPath::ConicToProc, ImagerPath::ArcToProc) { CharOutlineOf(self->data, c, moveTo, lineTo, curveTo); },
      false);
}

ImagerMaskCache::CharMask DispatchMakeCharMask(ImagerMaskCache::Parameters p, ImagerTypeface::Font font,
                                               ZChar c) {
  // Loaded once, so the null test and the call use the same pointer even if another maker is
  // registered meanwhile.
  ImagerType1Typeface::MakeCharMaskProc m = maker.load(std::memory_order_acquire);
  return m != nullptr ? m(p, font, c) : nullptr;
}

// The cache starts empty and no charstring is run here; characters are made as they are asked for.
REF DataFromType1Data(Type1Data font) {
  Type1TypefaceData t = ZM::New<ImagerType1Typeface::Type1TypefaceDataRep>();
  t->font = font;
  t->cache = CardTab::Create(17);
  return t;
}

// Classes differ only in their flavour: the procedures are shared and find the font through the
// typeface's data. AlternateMetrics and MapChar are null because the kind supplies neither.
TypefaceClass MakeType1TypefaceClass(Atom::ATOM flavour) {
  TypefaceClass k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = flavour;
  k->AlternateMetrics = nullptr;
  k->Contains = &Type1Contains;
  k->NextChar = &Type1NextChar;
  k->Escapement = &Type1Escapement;
  k->Amplified = &Type1Amplified;
  k->Correction = &Type1Correction;
  k->BoundingBox = &Type1BoundingBox;
  k->FontBoundingBox = &Type1FontBoundingBox;
  k->Ligature = &Type1Ligature;
  k->NextLigature = &Type1NextLigature;
  k->Kern = &Type1Kern;
  k->NextKern = &Type1NextKern;
  k->Mask = &Type1Mask;
  k->MakeCharMask = &DispatchMakeCharMask;
  k->MapChar = nullptr;
  return k;
}

// The latest maker replaces the one before; null brings back the general way.
void RegisterMakeCharMask(ImagerType1Typeface::MakeCharMaskProc m) {
  maker.store(m, std::memory_order_release);
}

// Takes over the stream: it is closed once the font is read (the parse keeps
// what it needs), and when the file is refused.
Typeface Type1Create(IO::STREAM stream) {
  ZM::Cleanup close([&] { IO::Close(stream); });
  Type1Data font = Type1Font::ParseFont(stream);
  Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = type1Class;
  t->data = DataFromType1Data(font);
  t->created = ImagerTypeface::nullTime;
  return t;
}

void Start() {
  // The class must exist before the creator is registered, since a typeface could be created from
  // then on.
  type1Class = MakeType1TypefaceClass(Atom::MakeAtom(Rope::FromCString("Type1Font")));
  creator = ImagerTypeface::CreatorFromFileExtension(Rope::FromCString("psf"), &Type1Create);
  ImagerTypeface::RegisterCreator(creator, true);
}
ZM::LazyStart start{&Start};
void Body() { start.Ensure(); }

// The exported form of GetCharData. Outside callers may arrive before the module's body has run,
// so it makes sure of the start first; the class's own procedures call GetCharData directly.
CharData GetCharDataStarted(REF data, ZChar c) {
  start.Ensure();
  return GetCharData(data, c);
}

void CharOutlineOf(REF data, ZChar c, ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                   ImagerPath::CurveToProc curveTo) {
  ImagerType1TypefacePrivate::CharOutline(data, c, moveTo, lineTo, curveTo);
}

}  // namespace
}  // namespace ImagerType1TypefaceImpl

namespace ImagerType1TypefacePrivate {
// The cached record gives only the name and index; the charstring is run again on each call, since
// outlines are not kept. When the code falls back to .notdef, the record names that glyph, so
// outline and metrics agree.
void CharOutline(REF data, ImagerTypeface::ZChar c, ImagerPath::MoveToProc moveTo,
                 ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo) {
  using namespace ImagerType1TypefaceImpl;
  CharData d = GetCharDataStarted(data, c);
  if (d == nullptr) return;
  Type1Data font = DataOf(data)->font;
  auto move = [&](VEC p) { moveTo(Pt(font, p)); };
  auto line = [&](VEC p) { lineTo(Pt(font, p)); };
  // Mapping the control points maps the whole curve, because the font matrix is affine.
  auto curve = [&](VEC a, VEC b, VEC q) { curveTo(Pt(font, a), Pt(font, b), Pt(font, q)); };
  Type1Font::CharCallbacks cb{};
  cb.moveTo = move;
  cb.lineTo = line;
  cb.curveTo = curve;
  Type1Font::ExecuteChar(font, d->name, d->index, cb, VEC{0, 0});
}
List::LIST Lost() {
  using namespace ImagerType1TypefaceImpl;
  // The lock is needed only to read the head: additions put a new cell in front and leave the old
  // ones alone, so the caller can walk the list without it.
  ZM::MonitorGuard g(lostLock);
  return lost;
}
}  // namespace ImagerType1TypefacePrivate

void ZM_install_ImagerType1TypefaceImpl() {
  using namespace ImagerType1TypefaceImpl;
  ZM::Install m("ImagerType1TypefaceImpl", &frame, &Body);
  m.Import<ImagerTypeface::Interface>();
  m.Import<CharCodeConvert::Interface>();
  m.Import<CardTab::Interface>();
  Type1Font::ImportProcedures();
  // GetCharData is exported through its starting wrapper, the other three directly, as they need
  // nothing that Start sets up.
  m.Export<ImagerType1Typeface::Interface>()
      .Proc<&DataFromType1Data>(ImagerType1Typeface::DataFromType1Data)
      .Proc<&MakeType1TypefaceClass>(ImagerType1Typeface::MakeType1TypefaceClass)
      .Proc<&GetCharDataStarted>(ImagerType1Typeface::GetCharData)
      .Proc<&RegisterMakeCharMask>(ImagerType1Typeface::RegisterMakeCharMask);
  m.Exports({"ImagerType1TypefacePrivate"});
}
void ZM_run_ImagerType1TypefaceImpl() { ZM_Start(&ImagerType1TypefaceImpl::frame); }
