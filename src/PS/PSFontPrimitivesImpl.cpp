// The level 1 font operators (module PSFontPrimitivesImpl): the font
// directory, definefont with its checks, scalefont and makefont with the
// instance's cache of copies, setfont, currentfont and rootfont, the showing
// operators and the font-cache operators, which pop their operands, check
// for a current font and hand everything to the graphics handle's class.

#include <cstring>

#include "IO.h"
#include "ImagerFont.h"
#include "ImagerTransformation.h"
#include "PSDebug.h"
#include "PSFont.h"
#include "PSGraphics.h"
#include "PSGraphicsSupport.h"
#include "PSGraphicsTypeface.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "ZMDeclare.h"

namespace PSFont {

using namespace PSPrelude;

namespace {

Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }
ROPE R(const char *s) { return Rope::FromCString(s); }
[[noreturn]] void InvalidFont() { CommonError(invalidfont); }

// A missing key comes back as nil instead of raising, so each caller picks its own error or
// default. Nil differs from a stored PostScript null, which counts as present for Has.
PSObject Entry(PSObject dict, const char *key) { return PI::DictGetTextNoError(dict, T(key)); }
bool Has(PSObject dict, const char *key) { return !IsNil(Entry(dict, key)); }

// A dictionary object whose body is still null has not been built. Asking this way does not look
// into the dictionary, so the question itself does not build it.
bool LazyBody(PSObject dict) {
  Dict d = PI::DictOf(dict);
  return d != nullptr && d->body == nullptr;
}

}  // namespace

// The Imager font may be null: MakeBaseFont passes null on when the font it copies has none.
PSObject NewFont(CARD encodingKind, PSObject encoding, ImagerFont::Font font) {
  FontRep *f = ZM::New<FontRep>();
  f->encodingKind = encodingKind;
  f->encoding = encoding;
  f->imagerFont = font;
  f->text = nullptr;
  return MakeObject(MakeHeader(fontType), 0, f);
}

// Turns a missing entry into invalidfont. It checks presence only, so callers that need a
// particular type test the result themselves.
PSObject Validate(PSObject dict, const char *key) {
  PSObject v = Entry(dict, key);
  if (IsNil(v)) InvalidFont();
  return v;
}

// Builds the object stored under FID. Encoding and FontType are read from dict, so both must be in
// place before the call; MakeBaseFont therefore fills its copy first.
PSObject FontCreate(Root root, ImagerFont::Font font, PSObject dict) {
  PSObject encoding = Validate(dict, "Encoding");
  CARD kind;
  PSObject type = Validate(dict, "FontType");
  // The kind is 2 for FontType 3 whatever its encoding, 1 for another font whose Encoding equals
  // the system dictionary's StandardEncoding, and 0 for the rest, also when systemDict has no
  // StandardEncoding.
  if (TypeOf(type) == integerType && IntValue(type) == 3) {
    kind = 2;
  } else {
    PSObject standard = PI::DictGetTextNoError(root->systemDict, T("StandardEncoding"));
    kind = !IsNil(standard) && PI::Eq(encoding, standard) ? 1 : 0;
  }
  if (TypeOf(encoding) == arrayType) encoding = PI::ArrayFromObject(encoding, 2);
  return NewFont(kind, encoding, font);
}

// The directory is looked up by name on each call instead of being held in a variable, so the
// result has to be checked: undefined if the name has no value, typecheck if it is not a
// dictionary.
PSObject FindFontDir(Root root) {
  PSObject d = PI::LoadNoError(root, PI::NameFromChars(root, "FontDirectory", 13));
  if (IsNil(d)) CommonError(undefined);
  if (TypeOf(d) != dictType) PI::TypeCheck();
  return d;
}

PSObject DictGetFID(PSObject dict) {
  // The lazy record must be asked before any entry is read, because looking into the dictionary
  // would build it. The accessors below keep the same order.
  if (LazyBaseFontRep *l = GetLazyBaseFont(dict)) return l->fid;
  PSObject f = Entry(dict, "FID");
  if (TypeOf(f) != fontType) InvalidFont();
  return f;
}
// WMode, PaintType and Metrics are optional, so an absent or wrongly typed value falls back to 0
// or nil. FID and FontType are required and raise invalidfont instead.
INT DictGetWMode(PSObject dict) {
  if (GetLazyBaseFont(dict) != nullptr) return 0;
  PSObject v = Entry(dict, "WMode");
  return TypeOf(v) == integerType ? IntValue(v) : 0;
}
INT DictGetFontType(PSObject dict) {
  if (LazyBaseFontRep *l = GetLazyBaseFont(dict)) return l->fontType;
  PSObject v = Entry(dict, "FontType");
  if (TypeOf(v) != integerType) InvalidFont();
  return IntValue(v);
}
INT DictGetPaintType(PSObject dict) {
  if (LazyBaseFontRep *l = GetLazyBaseFont(dict)) return l->paintType;
  PSObject v = Entry(dict, "PaintType");
  return TypeOf(v) == integerType ? IntValue(v) : 0;
}
PSObject DictGetMetrics(PSObject dict) {
  if (GetLazyBaseFont(dict) != nullptr) return PSObject{};
  PSObject v = Entry(dict, "Metrics");
  return TypeOf(v) == dictType ? v : PSObject{};
}

// A size of 0 gives a cache without an entry array; DoMakeFont tests the size before it stores
// anything.
ScaleFontCacheRep *NewScaleFontCache(CARD size) {
  ScaleFontCacheRep *c = ZM::New<ScaleFontCacheRep>();
  c->size = size;
  c->entries = size == 0 ? nullptr : static_cast<ScaleFontEntry *>(ZM_NewObject(sizeof(ScaleFontEntry) * size, ZM::TypeOf<PSObject>()));
  return c;
}

// Drops the copies made at a save level deeper than the given one and closes the gaps in order.
// With levels 0, 2, 1 and a limit of 1, the entries at 0 and 1 move to slots 0 and 1 and count
// becomes 2.
void PruneScaleFontCache(Root root, CARD level) {
  if (root->instance == nullptr || !ZM::IsType<ScaleFontCacheRep>(root->instance->scaleFontCache)) return;
  ScaleFontCacheRep *c = static_cast<ScaleFontCacheRep *>(root->instance->scaleFontCache);
  CARD kept = 0;
  for (CARD i = 0; i < c->count; i++)
    if (c->entries[i].level <= level) c->entries[kept++] = c->entries[i];
  // The vacated slots are cleared so that they no longer hold references to the dropped fonts.
  for (CARD i = kept; i < c->count; i++) c->entries[i] = ScaleFontEntry{};
  c->count = kept;
}

namespace {

PG::Graphics G(Root root) { return PG::GraphicsOf(root); }

// The current font, else invalidfont.
PSObject FontCheck(Root root) {
  PSObject f = G(root)->klass->CurrentFont(G(root));
  if (IsNil(f) || TypeOf(f) != dictType) InvalidFont();
  return f;
}

PSObject PopStringRead(Root root) { return PI::PopString(root, readOnly); }

// ---- definefont ----

void Note(const char *what, ROPE text) { PSDebug::NoteEvent(R(what), text); }

ROPE Printed(PSObject o) {
  IO::STREAM s = IO::ROS();
  PSPlus::PutObj(s, o, 0x2000020u);
  return IO::RopeFromROS(s);
}

// The font is on top of the stack with its key beneath. A font that is new to definefont is
// checked, given its FID and made read only; the directory entry, the push and the count at the
// end apply to every font that gets that far.
void DefineFont(Root root) {
  PSObject font = PI::PopDict(root, readOnly);
  PSObject key = PI::Pop(root);
  bool spy = static_cast<bool>(PSDebug::GetWarningSpy());
  // A lazy base font already has its font object in its record, and the checks below would build
  // its dictionary, so it goes straight to the directory.
  if (!LazyBody(font)) {
    PSObject type = Validate(font, "FontType");
    if (TypeOf(type) != integerType) PI::TypeCheck();
    INT t = IntValue(type);
    // A font that was defined before, or a scaled copy, has an FID already. It is entered under
    // the new key without further checks, which matters because such a font is normally read only
    // and would fail the access test below.
    if (Has(font, "FID")) {
      if (spy) Note("definefont", R("already has FID, ignored"));
    } else {
      if (spy) {
        IO::STREAM s = IO::ROS();
        if ((TypeOf(key) == nameType || TypeOf(key) == stringType) &&
            Rope::Equal(TypeOf(key) == nameType ? PI::RopeFromName(key) : PI::RopeFromString(key),
                        R("GothicBBB-Medium.Katakana"), true))
          IO::PutRope(s, R("suspect, "));
        IO::PutF1(s, R("type: %g, key: "), IO::int_(t));
        IO::PutRope(s, Printed(key));
        Note("definefont", IO::RopeFromROS(s));
      }
      // Unlimited access is required because entries, FID among them, are about to be added to the
      // program's own dictionary.
      if (PI::DictAccess(font) != unlimited) PI::AccessCheck();
      switch (t) {
        case 0: {
          Validate(font, "FDepVector");
          if (!Has(font, "PrefEnc")) PI::DictPutText(root, font, T("PrefEnc"), nullObject);
          PSObject m = Validate(font, "FMapType");
          if (TypeOf(m) != integerType) PI::TypeCheck();
          INT map = IntValue(m);
          // Mapping types 3 and 7 get escape code 255 unless the font names its own. Type 8 below
          // gets 14 and 15 for its shift codes in the same way.
          if ((map == 3 || map == 7) && !Has(font, "EscChar")) PI::DictPutText(root, font, T("EscChar"), PI::ObjectFromInt(255));
          if (map == 6) Validate(font, "SubsVector");
          if (map == 8) {
            if (!Has(font, "ShiftOut")) PI::DictPutText(root, font, T("ShiftOut"), PI::ObjectFromInt(14));
            if (!Has(font, "ShiftIn")) PI::DictPutText(root, font, T("ShiftIn"), PI::ObjectFromInt(15));
          }
          break;
        }
        case 1:
        case 73: {
          PSObject cs = Validate(font, "CharStrings");
          (void)PI::DictFromObject(cs, 2);
          break;
        }
        case 3:
          Validate(font, "BuildChar");
          break;
        case 88:
          break;
        default:
          // The note on the error spy; its signal is resumed at once.
          (void)ZM::Catch([&] { PSDebug::GlobalErrorNote(R("definefont:  Unsupported FontType"), t); },
                          [](const ZM::Raised &r) { return r.Is(PSDebug::GlobalError) ? ZM::Resume() : ZM::Reject(); });
          InvalidFont();
      }
      Validate(font, "FontMatrix");
      Validate(font, "Encoding");
      // A composite font, type 0, may leave out FontBBox; the other accepted types may not.
      if (t != 0) Validate(font, "FontBBox");
      // FID goes in after all the checks. A font that fails one is left without it, so a later
      // definefont of the same dictionary is checked again rather than taken as already defined.
      PI::DictPutText(root, font, T("FID"), FontCreate(root, PSGraphicsTypeface::Create(font, root), font));
      // The read-only object replaces the local one, so both the directory and the operand stack
      // receive the font without write access.
      font = PI::DictSetAccess(root, font, readOnly);
      PSObject name = Entry(font, "FontName");
      // A FontName that differs from the key is only noted on the spy; the font is still defined
      // under the key.
      if (spy && TypeOf(name) == nameType && !PI::Eq(name, key)) {
        ROPE text = Rope::Concat(Rope::Concat(R("key: "), Printed(key)), Rope::Concat(R(", FontName: "), Printed(name)));
        Note("definefont", text);
      }
    }
  }
  PI::DictPut(root, FindFontDir(root), key, font);
  PI::Push(root, font);
  root->fontCount++;
}

// ---- scalefont and makefont ----

PSObject NumberArray(Root root, const ImagerTransformation::TransformationRep &m) {
  PSObject a = PI::ArrayCreate(root, 6);
  // A PostScript matrix lists its coefficients column by column of the Imager's rows (a b c) and
  // (d e f), hence a, d, b, e, c, f. A uniform scale of 12 gives [12 0 0 12 0 0], and the
  // translation c, f comes last.
  REAL v[6] = {m.a, m.d, m.b, m.e, m.c, m.f};
  for (CARD i = 0; i < 6; i++) PI::ArrayPut(root, a, i, PI::ObjectFromReal(v[i]));
  return a;
}

// The comparison is exact, so matrices that differ only by rounding get separate cache entries.
bool Same(const ImagerTransformation::TransformationRep &x, ImagerTransformation::Transformation y) {
  return x.a == y->a && x.b == y->b && x.c == y->c && x.d == y->d && x.e == y->e && x.f == y->f;
}

// Null means that the instance holds no cache of this type; DoMakeFont then makes a new copy on
// every call.
ScaleFontCacheRep *Cache(Root root) {
  REF c = root->instance->scaleFontCache;
  return ZM::IsType<ScaleFontCacheRep>(c) ? static_cast<ScaleFontCacheRep *>(c) : nullptr;
}

}  // namespace

// Copies one font under m and leaves the original unchanged. The copy is returned still writable,
// because DoMakeFont may have to replace its FDepVector before closing it.
PSObject MakeBaseFont(Root root, PSObject font, ImagerTransformation::Transformation m) {
  Validate(font, "FontType");
  // The two extra places are for ScaleMatrix and OrigFont. FID and FontMatrix overwrite entries
  // that came over with the copy.
  PSObject copy = PI::DictCreate(root, PI::DictMaxLength(font) + 2);
  PI::DictCopy(root, copy, font);
  PSObject fid = Entry(font, "FID");
  if (TypeOf(fid) != fontType) InvalidFont();
  FontRep *f = FontBodyOf(fid);
  ImagerFont::Font modified = f->imagerFont != nullptr ? ImagerFont::Modify(f->imagerFont, m) : nullptr;
  PI::DictPutText(root, copy, T("FID"), FontCreate(root, modified, copy));
  ImagerTransformation::Transformation fm = PSGraphicsSupport::MatrixFromArray(root, Validate(font, "FontMatrix"));
  // FontMatrix accumulates, while ScaleMatrix and OrigFont describe only the last step. Scaling a
  // 0.001 font by 2 and then by 5 gives a FontMatrix of 0.01, a ScaleMatrix of 5 and an OrigFont
  // that is the copy scaled by 2.
  ImagerTransformation::ApplyPostConcat(fm, m);
  PI::DictPutText(root, copy, T("FontMatrix"), NumberArray(root, *fm));
  ImagerTransformation::Destroy(fm);
  PI::DictPut(root, copy, PI::CvX(PI::NameFromChars(root, "ScaleMatrix", 11)), NumberArray(root, *m));
  PI::DictPut(root, copy, PI::CvX(PI::NameFromChars(root, "OrigFont", 8)), font);
  return copy;
}

namespace {

// Composite fonts scaled inside one another: far more than show descends,
// and few enough for the thread's stack.  A font that holds itself in its
// FDepVector reaches it at once.
constexpr CARD kMaxScaleDepth = 32;
// Counts the DoMakeFont calls nested on this thread. The Level object undoes its own step when the
// call is left, so an error deep in a composite font does not leave the count raised.
thread_local CARD scaleDepth = 0;

PSObject DoMakeFont(Root root, PSObject font, ImagerTransformation::Transformation m) {
  struct Level {
    Level() { scaleDepth++; }
    ~Level() { scaleDepth--; }
  } level;
  // The outermost call counts as 1, so 32 nested calls pass and the 33rd raises invalidfont.
  if (scaleDepth > kMaxScaleDepth) InvalidFont();
  ScaleFontCacheRep *c = Cache(root);
  if (c != nullptr) {
    c->probes++;
    for (CARD i = 0; i < c->count; i++) {
      ScaleFontEntry &e = c->entries[i];
      // The font is matched by identity, not by contents. A hit returns the very object made
      // earlier, so scaling the same font twice by the same matrix gives results that are eq, and
      // its newer stamp protects it from replacement.
      if (Same(e.matrix, m) && e.font.ref == font.ref) {
        e.stamp = ++c->clock;
        return e.result;
      }
    }
  }
  PSObject copy = MakeBaseFont(root, font, m);
  if (DictGetFontType(font) == 0) {
    // A composite font's descendants are scaled by the same matrix and put in a new vector, so the
    // original's FDepVector keeps its unscaled fonts.
    PSObject deps = PI::ArrayFromObject(Validate(font, "FDepVector"), 2);
    PSObject scaled = PI::ArrayCreate(root, Length(deps));
    for (CARD i = 0; i < Length(deps); i++) {
      PSObject dep = PI::ArrayGet(deps, i);
      // A descendant not yet built stays so: a lazy copy over its font
      // object made anew under the matrix, outside the cache.
      if (LazyBaseFontRep *l = GetLazyBaseFont(dep)) {
        FontRep *f = FontBodyOf(l->fid);
        PSObject fid = NewFont(f->encodingKind, f->encoding,
                               f->imagerFont != nullptr ? ImagerFont::Modify(f->imagerFont, m) : nullptr);
        PI::ArrayPut(root, scaled, i, MakeLazyBaseFont(root, dep, fid, m));
        continue;
      }
      // Descendants go through the cache too, and their calls may add or replace entries. That is
      // why the slot for this copy is chosen only after the loop.
      PI::ArrayPut(root, scaled, i, DoMakeFont(root, PI::DictFromObject(dep, 2), m));
    }
    PI::DictPut(root, copy, PI::CvX(PI::NameFromChars(root, "FDepVector", 10)), PI::ArraySetAccess(scaled, readOnly));
  }
  // The copy must be closed before it is cached, since later callers are handed the same object.
  copy = PI::DictSetAccess(root, copy, readOnly);
  if (c != nullptr && c->size > 0) {
    CARD slot;
    // With the 17 slots made at initialization, 16 are filled; after that the entry with the
    // lowest stamp is overwritten, the lowest index winning a tie.
    if (c->count + 1 < c->size) {
      slot = c->count++;
    } else {
      slot = 0;
      for (CARD i = 1; i < c->count; i++)
        if (c->entries[i].stamp < c->entries[slot].stamp) slot = i;
    }
    // The matrix is stored by value, so the caller may destroy m afterwards. The save level is
    // what PruneScaleFontCache compares.
    c->entries[slot] = ScaleFontEntry{font, *m, copy, c->clock, root->saveLevel};
  }
  return copy;
}

void ScaleFont(Root root) {
  REAL s = PI::PopReal(root);
  PSObject font = PI::PopDict(root, readOnly);
  ImagerTransformation::Transformation m = ImagerTransformation::Scale(s);
  ZM::Cleanup drop([&] { ImagerTransformation::Destroy(m); });
  PI::Push(root, DoMakeFont(root, font, m));
}

void MakeFont(Root root) {
  ImagerTransformation::Transformation m = PSGraphicsSupport::PopMatrix(root);
  // Set up before the font is popped, so the matrix is also released if that operand is of the
  // wrong type.
  ZM::Cleanup drop([&] { ImagerTransformation::Destroy(m); });
  PSObject font = PI::PopDict(root, readOnly);
  PI::Push(root, DoMakeFont(root, font, m));
}

// ---- current font and showing ----

void SetFont(Root root) {
  PSObject font = PI::PopDict(root, readOnly);
  G(root)->klass->SetFont(G(root), font, true);
}
// With no current font the operators push null, where the showing operators raise invalidfont
// through FontCheck.
void PushFontOrNull(Root root, PSObject f) { PI::Push(root, IsNil(f) ? nullObject : f); }
void CurrentFont(Root root) { PushFontOrNull(root, G(root)->klass->CurrentFont(G(root))); }
void RootFont(Root root) { PushFontOrNull(root, G(root)->klass->RootFont(G(root))); }

// Operands come off in reverse, so y is popped before x. The showing operators below likewise pop
// from the last operand to the first.
VEC PopVec(Root root) {
  REAL y = PI::PopReal(root);
  REAL x = PI::PopReal(root);
  return VEC{x, y};
}

// The operands are popped before the font is checked, so a bad operand is reported ahead of a
// missing font. The other showing operators keep this order.
void Show(Root root) {
  PSObject s = PopStringRead(root);
  FontCheck(root);
  G(root)->klass->Show(G(root), s);
}
void AShow(Root root) {
  PSObject s = PopStringRead(root);
  VEC a = PopVec(root);
  FontCheck(root);
  G(root)->klass->AShow(G(root), a, s);
}
void WidthShow(Root root) {
  PSObject s = PopStringRead(root);
  INT ch = PI::PopInt(root);
  VEC c = PopVec(root);
  FontCheck(root);
  G(root)->klass->WidthShow(G(root), c, ch, s);
}
// For "1 0 32 2 0 (a b) awidthshow" the pops give the string, a = (2, 0), ch = 32 and c = (1, 0):
// 32 gets the extra c, and every character gets a.
void AWidthShow(Root root) {
  PSObject s = PopStringRead(root);
  VEC a = PopVec(root);
  INT ch = PI::PopInt(root);
  VEC c = PopVec(root);
  FontCheck(root);
  G(root)->klass->AWidthShow(G(root), c, ch, a, s);
}
void KShow(Root root) {
  PSObject s = PopStringRead(root);
  PSObject proc = PI::PopProc(root);
  PSObject f = FontCheck(root);
  // kshow refuses composite fonts. The type comes from DictGetFontType, so a lazy font is not
  // built for this test.
  if (DictGetFontType(f) == 0) InvalidFont();
  G(root)->klass->KShow(
      G(root),
      [&](INT previous, INT next) {
        PI::PushInt(root, previous);
        PI::PushInt(root, next);
        PI::Execute(root, proc, false);
      },
      s);
}
void CShow(Root root) {
  PSObject s = PopStringRead(root);
  PSObject proc = PI::PopProc(root);
  FontCheck(root);
  // The procedure finds the character code, then the x and y of its width on the stack, with y on
  // top.
  G(root)->klass->CShow(
      G(root),
      [&](INT character, VEC w) {
        PI::PushInt(root, character);
        PI::PushReal(root, w.x);
        PI::PushReal(root, w.y);
        PI::Execute(root, proc, false);
      },
      s);
}

// xshow (1), yshow (2), xyshow (3): the displacements between characters.
template <int kAxes>
void XYShow(Root root) {
  PSObject numbers = PI::PopArray(root, readOnly);
  PSObject s = PopStringRead(root);
  FontCheck(root);
  PG::Graphics h = G(root);
  // The point is tracked from the start of the string, not read back after each character, so the
  // characters' own widths do not add to the displacements.
  VEC p0 = h->klass->CurrentPoint(h);
  VEC p = p0;
  CARD next = 0;
  // Takes the next number at each call. xyshow uses two per character, x before y, so the order of
  // the two additions below matters.
  auto number = [&]() { return PI::RealFromObject(PI::ArrayGet(numbers, next++)); };
  // Each character's displacement moves the point from that character's
  // origin, the last one's too.
  auto displace = [&]() {
    if (kAxes == 1) {
      p.x += number();
      h->klass->MoveTo(h, VEC{p.x, p0.y});
    } else if (kAxes == 2) {
      p.y += number();
      h->klass->MoveTo(h, VEC{p0.x, p.y});
    } else {
      p.x += number();
      p.y += number();
      h->klass->MoveTo(h, p);
    }
  };
  // The callback runs between characters, once less than there are characters; the line after it
  // handles the last one. From (100, 50), a three-character xshow with [10 12 8] moves to x = 110,
  // 122 and finally 130, with y held at 50. An empty string reads no numbers.
  h->klass->KShow(h, [&](INT, INT) { displace(); }, s);
  if (Length(s) > 0) displace();
}

void StringWidth(Root root) {
  PSObject s = PopStringRead(root);
  FontCheck(root);
  VEC w = G(root)->klass->StringWidth(G(root), s);
  PI::PushReal(root, w.x);
  PI::PushReal(root, w.y);
}
void CharPath(Root root) {
  bool stroke = PI::PopBool(root);
  PSObject s = PopStringRead(root);
  FontCheck(root);
  G(root)->klass->CharPath(G(root), s, stroke);
}

// ---- the font cache ----

void CacheStatus(Root root) {
  PG::CacheStatusResult r = G(root)->klass->CacheStatus(G(root));
  for (INT v : r.values) PI::PushInt(root, v);
}
void SetCacheDevice(Root root) {
  // Declarators in one declaration are initialized from left to right, so ury, the top operand,
  // must be named first.
  REAL ury = PI::PopReal(root), urx = PI::PopReal(root), lly = PI::PopReal(root), llx = PI::PopReal(root);
  VEC w = PopVec(root);
  G(root)->klass->SetCacheDevice(G(root), w, PG::Box{llx, lly, urx, ury});
}
// The operands are w0, the box, w1 and v, in that order from the bottom, so v is popped first and
// w0 last.
void SetCacheDevice2(Root root) {
  VEC v = PopVec(root);
  VEC w1 = PopVec(root);
  REAL ury = PI::PopReal(root), urx = PI::PopReal(root), lly = PI::PopReal(root), llx = PI::PopReal(root);
  VEC w0 = PopVec(root);
  G(root)->klass->SetCacheDevice2(G(root), w0, w1, v, PG::Box{llx, lly, urx, ury});
}
void SetCharWidth(Root root) { G(root)->klass->SetCharWidth(G(root), PopVec(root)); }
void SetCacheLimit(Root root) {
  INT n = PI::PopInt(root);
  if (n < 0) PI::RangeCheck();
  // One limit is recorded for each save level; levels from 63 up share the last slot. Asking again
  // for the value recorded at the current level does nothing.
  INT &recorded = root->instance->cacheLimit[root->saveLevel < 64 ? root->saveLevel : 63];
  if (n == recorded) return;
  G(root)->klass->SetCacheLimit(G(root), n);
  // Recorded only after the class has accepted the limit, so a call that raises an error can be
  // repeated and still reaches the class.
  recorded = n;
}
void SetCacheParams(Root root) {
  INT n = PI::CountToMark(root);
  INT lower = 1250, upper = 12500;
  // The operands are read in place, the upper value from the top and the lower one beneath it;
  // further ones are ignored. "mark 5000" sets upper to 5000 and leaves lower at 1250, and a bare
  // mark leaves both defaults.
  if (n >= 1) upper = PI::IntFromObject(root->opItems[root->opCount - 1]);
  if (n >= 2) lower = PI::IntFromObject(root->opItems[root->opCount - 2]);
  PI::ClearToMark(root);
  if (lower < 0 || upper < 0) PI::RangeCheck();
  G(root)->klass->SetCacheParams(G(root), PG::CacheParams{{lower, upper, 0, 0, 0}});
}
// Pushes a mark and the two values in the order that setcacheparams reads them, so its result can
// be handed straight back.
void CurrentCacheParams(Root root) {
  PG::CacheParams p = G(root)->klass->CurrentCacheParams(G(root));
  PI::Push(root, markObject);
  PI::PushInt(root, p.values[0]);
  PI::PushInt(root, p.values[1]);
}

// The function is a template argument, so it must be known at compile time. A name with a comma in
// it, such as a template with two arguments, would split into extra macro arguments.
#define R_(name, f) PI::RegisterOperator(root, T(name), ZM::ProcOf<&f>())

void InitializeFontPrimitives(Root root) {
  PSObject dir = PI::DictCreate(root, 2000);
  // Read only for programs; definefont adds its entries from inside through PI::DictPut.
  PI::Register(root, T("FontDirectory"), PI::DictSetAccess(root, dir, readOnly));
  // A cache the instance already holds is kept along with its entries.
  if (root->instance != nullptr && !ZM::IsType<ScaleFontCacheRep>(root->instance->scaleFontCache))
    root->instance->scaleFontCache = NewScaleFontCache(17);
  R_("charpath", CharPath);
  R_("definefont", DefineFont);
  R_("scalefont", ScaleFont);
  R_("makefont", MakeFont);
  R_("setfont", SetFont);
  R_("currentfont", CurrentFont);
  R_("show", Show);
  R_("ashow", AShow);
  R_("widthshow", WidthShow);
  R_("awidthshow", AWidthShow);
  R_("kshow", KShow);
  R_("stringwidth", StringWidth);
  R_("cachestatus", CacheStatus);
  R_("setcachedevice", SetCacheDevice);
  R_("setcharwidth", SetCharWidth);
  R_("setcachelimit", SetCacheLimit);
  // These two operators exist only from interpreter version 25 on; the ones registered after this
  // block do not depend on the version.
  if (root->version >= 25.0f) {
    R_("setcacheparams", SetCacheParams);
    R_("currentcacheparams", CurrentCacheParams);
  }
  RegisterLookups(root);
  R_("xshow", XYShow<1>);
  R_("yshow", XYShow<2>);
  R_("xyshow", XYShow<3>);
  R_("rootfont", RootFont);
  R_("cshow", CShow);
  R_("setcachedevice2", SetCacheDevice2);
  RegisterLazy(root);
}

}  // namespace
}  // namespace PSFont

extern "C" void ZM_install_PSFontPrimitivesImpl() { ZM::DeclareProgram("PSFontPrimitivesImpl", {"PSFont"}); }
extern "C" void ZM_run_PSFontPrimitivesImpl() {
  PSFont::RegisterType1Creator();
  // The initializer needs a Root, and none is at hand here, so it is only noted for the
  // interpreter.
  PSInterpreter::NoteInitialization(ZM::ProcOf<&PSFont::InitializeFontPrimitives>());
}
