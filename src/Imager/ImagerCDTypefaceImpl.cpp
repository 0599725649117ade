// CD bitmap fonts.  The file is read whole at creation; its index gives the
// groups (one per character index entry), sorted from the coarsest pixels to
// the finest, and a table of every character's escapement and box.  A
// character is drawn from the group whose pixels land one to one on the
// device, else from the finest group that has it.

#include "ImagerCDTypeface.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "Imager.h"
#include "ImagerBox.h"
#include "ImagerError.h"
#include "ImagerFontFile.h"
#include "ImagerMaskCache.h"
#include "ImagerSample.h"
#include "ImagerSys.h"
#include "ImagerTransformation.h"
#include "List.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerCDTypeface {
namespace {

namespace T = ImagerTransformation;
using ImagerTypeface::Extents;
using ImagerTypeface::nullChar;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

// The code drawn and measured for codes the font lacks: low byte 0xCA of set 0xF0. A font may lack
// it too, and then fixed boxes take over.
constexpr ZChar kNotDef = 0xF0CA;
constexpr int64_t kNoRaster = 0x7FFFFFFF;

// One character index entry of the file. At data lies a 16-byte record for each code from bc to
// ec, and right after these a 4-byte raster directory entry for each; GetCharacterData and
// GetBitmap index both by low - bc.
struct GroupRep {
  ImagerFontFile::Bytes file;
  INT set, bc, ec;
  int64_t data, directory, length;  // byte offsets and the segment's length in bytes
  T::Transformation pixel;          // raster pixels to character space
  GroupRep *next;                   // in sorted order
  static constexpr const char *kTypeString = "ImagerCDTypeface.GroupRep";
};

struct CharRep {
  VEC escapement;
  ImagerBox::Box box;
};
struct SetRep {
  INT bc, ec;
  CharRep *chars[256];  // by low byte, bc..ec used; NIL for a code no group has
  static constexpr const char *kTypeString = "ImagerCDTypeface.SetRep";
};
struct CDDataRep {
  ROPE name;  // the file's, for the errors of masking
  // Indexed by the high byte of a code, 0 to 254. ReadFile refuses set 255 and Char refuses codes
  // from 0xFF00 up, which keeps both within the array.
  SetRep *sets[255];
  BOOL amplifySpace;
  GroupRep *groups;
  static constexpr const char *kTypeString = "ImagerCDTypeface.CDDataRep";
};

ImagerTypeface::TypefaceClass klass;

// Code that can get here runs inside AsMalformedFont, which replaces this error with
// malformedFont; the text in what does not reach the client.
[[noreturn]] void Malformed(const char *what) { ZM::Raise(FormatError, FormatArgs{Rope::FromCString(what)}); }
void Check(bool ok, const char *what) {
  if (!ok) Malformed(what);
}

// Runs body; the module's format error becomes malformedFont naming the file.
template <class F>
void AsMalformedFont(ROPE name, F body) {
  bool bad = false;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (r.ArgsOf(FormatError)) {
                bad = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  if (bad)
    ZM::Raise(Imager::Error,
              {ImagerError::ErrorCode::malformedFont,
               Rope::Cat(Rope::FromCString("Font file "), name, Rope::FromCString(" is malformed.")),
               Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("name")), name)});
}

CDDataRep *DataOf(Typeface t) {
  auto *d = static_cast<CDDataRep *>(t->data);
  if (!d) ZM_RaiseBoundsFault();
  return d;
}

struct CharData {
  int32_t xWidth, yWidth;
  INT xOffset, yOffset, dx, dy;
};
// Reads the 16-byte record of low, which must lie in bc..ec, as nothing here checks it; code bc +
// 2 starts at data + 32. A dy of -1 marks a code the group does not have.
CharData GetCharacterData(const GroupRep *g, INT low) {
  ImagerFontFile::Reader r{g->file};
  r.pos = g->data + 16 * int64_t(low - g->bc);
  CharData c{};
  c.xWidth = r.S32(), c.yWidth = r.S32();
  c.xOffset = r.S16(), c.yOffset = r.S16(), c.dx = r.S16(), c.dy = r.S16();
  Check(!r.overrun, "character data beyond the end of the file");
  return c;
}
bool Has(const GroupRep *g, INT low) { return low >= g->bc && low <= g->ec && GetCharacterData(g, low).dy != -1; }

// ---- reading ----

bool ResolutionKept(INT x, INT y) {
  return (x == y && x != 0) || (x != 0 && x % 1500 == 0) || x == 720 || x == 2000 || x == 2400 || x == 2540 ||
         x == 3840;
}

// Orders by set, then by pixel size. ReadFile puts a group before those that sort below it, so
// within a set larger pixels come first; FindBestGroup and the escapements rely on the finest
// being last.
bool SortsBelow(const GroupRep *x, const GroupRep *y) {
  if (x->set != y->set) return x->set < y->set;
  const VEC sx = T::SingularValues(x->pixel), sy = T::SingularValues(y->pixel);
  if (sx.x != sy.x) return sx.x < sy.x;
  return sx.y < sy.y;
}

std::string Lower(std::string s) {
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

CDDataRep *ReadFile(ImagerFontFile::Bytes file) {
  auto *d = ZM::New<CDDataRep>();
  // The index: pass 1 the name codes, pass 2 the names, pass 3 the groups.
  std::vector<std::string> names;
  std::vector<bool> named;
  // Calls each for the index entries in turn, from the start of the file to an entry of type 0.
  // The position is reset from at, so the callback may read with a Reader of its own.
  auto walk = [&](auto each) {
    ImagerFontFile::Reader r{file};
    for (;;) {
      const int64_t at = r.pos;
      const uint32_t header = r.U16();
      Check(!r.overrun, "index beyond the end of the file");
      // The top four bits are the type and the low twelve the length in 16-bit words, header
      // included: 0x300B is type 3 with 11 words, 22 bytes.
      const uint32_t type = header >> 12, length = header & 0xFFF;
      if (type == 0) return;
      Check(type <= 3, "index entry of an unknown type");
      // A length of 0 would leave the position where it is and loop forever.
      Check(length > 0, "index entry of length 0");
      Check(file.size - at >= 2 * int64_t(length), "index entry beyond the end of the file");
      each(type, length, at);
      r.pos = at + 2 * int64_t(length);
    }
  };
  // Names are collected in a walk of their own, so a group may stand before its family name in the
  // index. A second entry for a code replaces the first.
  walk([&](uint32_t type, uint32_t, int64_t at) {
    if (type != 1) return;
    ImagerFontFile::Reader r{file};
    r.pos = at + 2;
    const uint32_t code = r.U16();
    if (code >= names.size()) names.resize(code + 1), named.resize(code + 1);
    const uint32_t n = r.U8();
    Check(n <= 19 && !r.overrun, "name entry");
    std::string s;
    for (uint32_t i = 0; i < n; i++) s += char(r.U8());
    Check(!r.overrun, "name entry beyond the end of the file");
    names[code] = s, named[code] = true;
  });
  std::string family;
  INT face = -1;
  GroupRep *groups = nullptr;
  walk([&](uint32_t type, uint32_t length, int64_t at) {
    if (type != 3) return;
    Check(length == 11, "character index entry of a length other than 11");
    ImagerFontFile::Reader r{file};
    r.pos = at + 2;
    const uint32_t fam = r.U8(), fc = r.U8(), bc = r.U8(), ec = r.U8();
    const uint32_t size = r.U16(), rotation = r.U16();
    const int64_t start = r.U32(), len = r.U32();
    INT xres = INT(r.U16()), yres = INT(r.U16());
    Check(ec >= bc, "last character below the first");
    Check(2 * (start + len) <= file.size, "segment beyond the end of the file");
    Check(size > 0, "size of 0 micas");
    auto *g = ZM::New<GroupRep>();
    g->file = file;
    g->bc = INT(bc), g->ec = INT(ec);
    g->data = 2 * start;
    g->directory = g->data + 16 * int64_t(ec - bc + 1);
    g->length = 2 * len;
    Check(g->directory + 4 * int64_t(ec - bc + 1) <= g->data + g->length, "segment too short for its characters");
    if (!ResolutionKept(xres, yres)) xres = 3000;
    g->set = 0;
    // A yres that is a multiple of 10 up to 2540 is not a resolution but carries the set: 20 gives
    // set 2, while 3000 would give 300 and stays a resolution. The vertical resolution is then
    // xres, which must already have been corrected above.
    if (yres % 10 == 0 && yres / 10 <= 254) g->set = yres / 10, yres = xres;
    Check(xres > 0 && yres > 0, "resolution of 0");
    Check(fam < names.size() && named[fam], "undefined family name");
    std::string name = names[fam];
    if (name.size() >= 3 && std::all_of(name.end() - 3, name.end(), [](char c) { return c >= '0' && c <= '7'; })) {
      // Three octal digits at the end of a family name override the set taken from yres: Dots041
      // gives 4 * 8 + 1 = 33, and the digits are cut so that the family compares as Dots.
      const INT set = (name[name.size() - 3] - '0') * 64 + (name[name.size() - 2] - '0') * 8 + (name.back() - '0');
      Check(set <= 255, "character set above 255");
      g->set = set;
      name.resize(name.size() - 3);
    }
    // Octal 377 is 255, which passes the check above but has no slot in sets.
    Check(g->set <= 254, "character set 255");
    if (face < 0) {
      family = Lower(name), face = INT(fc);
    } else {
      Check(INT(fc) == face && Lower(name) == family, "family or face differs");
    }
    // Resolutions are in tenths of a dot per inch. A size of 254 at 3000 gives f = 100 and a pixel
    // of 100 / 3000 = 1/30 of character space.
    const REAL f = 25400.0f / REAL(size);
    g->pixel = T::Scale2({f / REAL(xres), f / REAL(yres)});
    if (rotation != 0) T::ApplyPreRotate(g->pixel, -REAL(rotation) / 60.0f);
    g->next = groups;
    groups = g;
  });
  Check(groups != nullptr, "no character index entry");
  // Sort: each group goes before the first sorted group that sorts below it.
  GroupRep *sorted = nullptr;
  // An insertion sort over a list in reverse file order. Equal groups are passed over, so of two
  // with equal pixels the one earlier in the file ends up later.
  for (GroupRep *g = groups; g;) {
    GroupRep *next = g->next;
    GroupRep **at = &sorted;
    while (*at && !SortsBelow(*at, g)) at = &(*at)->next;
    g->next = *at;
    *at = g;
    g = next;
  }
  d->groups = sorted;
  // The set table: escapements from the last group that has a code, boxes
  // covering every group.
  for (GroupRep *g = sorted; g; g = g->next) {
    SetRep *&s = d->sets[g->set];
    if (!s) {
      s = ZM::New<SetRep>();
      s->bc = g->bc, s->ec = g->ec;
    }
    s->bc = std::min(s->bc, g->bc), s->ec = std::max(s->ec, g->ec);
  }
  for (GroupRep *g = sorted; g; g = g->next) {
    SetRep *s = d->sets[g->set];
    for (INT low = g->bc; low <= g->ec; low++) {
      const CharData c = GetCharacterData(g, low);
      if (c.dy == -1) continue;
      // Widths have 16 fraction bits, which floor drops before scaling: 0x48000 is 4.5 and counts
      // as 4 pixels.
      const VEC e = T::TransformVec(g->pixel, {REAL(std::floor(c.xWidth / 65536.0)), REAL(std::floor(c.yWidth / 65536.0))});
      const ImagerBox::Box b = ImagerBox::BoxFromRectangle(
          T::TransformRectangle(g->pixel, {REAL(c.xOffset), REAL(c.yOffset), REAL(c.dx), REAL(c.dy)}));
      CharRep *&cr = s->chars[low];
      if (cr) {
        cr->box = ImagerBox::BoundingBox(cr->box, b);
        cr->escapement = e;
      } else {
        cr = ZM::New<CharRep>();
        cr->escapement = e, cr->box = b;
      }
    }
  }
  d->amplifySpace = face < 18;
  return d;
}

// ---- the class ----

const CharRep *Char(const CDDataRep *d, ZChar c) {
  if (c >= 0xFF00) return nullptr;
  const SetRep *s = d->sets[c >> 8];
  const INT low = INT(c & 0xFF);
  if (!s || low < s->bc || low > s->ec) return nullptr;
  return s->chars[low];
}

BOOL CDContains(Typeface self, ZChar c) { return Char(DataOf(self), c) != nullptr; }

ZChar CDNextChar(Typeface self, ZChar c) {
  const CDDataRep *d = DataOf(self);
  for (ZChar k = c == nullChar ? 0 : c + 1; k < 0xFF00; k++) {
    const SetRep *s = d->sets[k >> 8];
    if (!s) {
      // With the loop's own increment this skips to the next set: 0x0142 becomes 0x01FF and then
      // 0x0200.
      k |= 0xFF;  // the next set
      continue;
    }
    if (Char(d, k)) return k;
  }
  return nullChar;
}

VEC CDEscapement(Typeface self, ZChar c) {
  const CharRep *r = Char(DataOf(self), c);
  return r ? r->escapement : VEC{0.5f, 0.0f};
}
BOOL CDAmplified(Typeface self, ZChar c) { return c == 32 && DataOf(self)->amplifySpace; }
ImagerTypeface::CorrectionType CDCorrection(Typeface self, ZChar c) {
  // Tested first, so a font without a space character answers none here, though CDAmplified may
  // still say true.
  if (!CDContains(self, c)) return ImagerTypeface::CorrectionType::none;
  if (c == 32 && DataOf(self)->amplifySpace) return ImagerTypeface::CorrectionType::space;
  return ImagerTypeface::CorrectionType::mask;
}
// A missing code takes the box of kNotDef, and without that a fixed one which matches the
// rectangle CDMask draws: x from 0.05 to 0.45, y from 0 to 0.6.
Extents CDBoundingBox(Typeface self, ZChar c) {
  const CDDataRep *d = DataOf(self);
  if (const CharRep *r = Char(d, c)) return ImagerBox::ExtentsFromBox(r->box);
  if (const CharRep *r = Char(d, kNotDef)) return ImagerBox::ExtentsFromBox(r->box);
  return {-0.05f, 0.45f, 0.0f, 0.6f};
}
Extents CDFontBoundingBox(Typeface self) {
  const CDDataRep *d = DataOf(self);
  ImagerBox::Box b = ImagerBox::BoxFromExtents(CDBoundingBox(self, kNotDef));
  for (const SetRep *s : d->sets)
    if (s)
      for (INT i = s->bc; i <= s->ec; i++)
        if (s->chars[i]) b = ImagerBox::BoundingBox(b, s->chars[i]->box);
  return ImagerBox::ExtentsFromBox(b);
}
ZChar CDLigature(Typeface, ZChar, ZChar) { return nullChar; }
ZChar CDNextLigature(Typeface, ZChar, ZChar) { return nullChar; }
VEC CDKern(Typeface, ZChar, ZChar) { return {0, 0}; }
ZChar CDNextKern(Typeface, ZChar, ZChar) { return nullChar; }

// Whether the angle is within about one sixtieth of a degree of a multiple of 90: 89.99 reduces to
// -0.01 and passes, 90.5 to 0.5 and fails.
bool Right(REAL angle) {
  while (angle < 0) angle += 90;
  while (angle > 45) angle -= 90;
  return std::fabs(angle) <= 0.016666668f;
}
bool NearUnit(REAL s) { return std::fabs(s) >= 0.9875f && std::fabs(s) <= 1.0125f; }

// The group whose pixels land one to one on the device, else the finest
// that has the character; with no client-to-device transformation the
// finest as well.
const GroupRep *FindBestGroup(const CDDataRep *d, ZChar c, T::Transformation clientToDevice) {
  const GroupRep *last = nullptr;
  const INT set = INT(c >> 8), low = INT(c & 0xFF);
  for (const GroupRep *g = d->groups; g; g = g->next) {
    if (g->set != set || !Has(g, low)) continue;
    last = g;
    if (!clientToDevice) continue;
    T::Transformation m = T::Concat(g->pixel, clientToDevice);
    const T::FactoredTransformation f = T::Factor(m);
    T::Destroy(m);
    // Pixels land one to one when both rotations are quarter turns and both scales near 1. A pixel
    // of 1/30 under a client scale of 30 gives 1; under 45 it gives 1.5 and the search goes on.
    if (Right(f.r1) && Right(f.r2) && NearUnit(f.s.x) && NearUnit(f.s.y)) return g;
  }
  if (!last) Malformed("no group has the character");
  return last;
}

// The raster of the character in a scratch map: slow coordinate x (the
// columns), fast coordinate y.
ImagerSample::SampleMap GetBitmap(const GroupRep *g, INT low) {
  // Returns nil for a code without a raster or with an empty box; otherwise the caller owns the
  // scratch map and has to release it.
  const CharData c = GetCharacterData(g, low);
  if (c.dy == -1) return nullptr;
  ImagerFontFile::Reader r{g->file};
  r.pos = g->directory + 4 * int64_t(low - g->bc);
  const int64_t offset = r.U32();
  Check(!r.overrun, "raster directory beyond the end of the file");
  if (offset == kNoRaster) return nullptr;
  // Raster offsets count 16-bit words from the directory, not from the start of the segment.
  r.pos = g->directory + 2 * offset;
  const uint32_t defn = r.U16();
  const INT height = INT(defn >> 10), columns = INT(defn & 0x3FF);
  Check(!r.overrun, "raster beyond the end of the file");
  if (c.dx <= 0 || c.dy <= 0) return nullptr;
  // The definition holds the column height in 16-bit words and the number of columns: a dy of 17
  // needs (17 + 15) / 16 = 2 words.
  Check(columns == c.dx && height == (c.dy + 15) / 16, "raster definition disagrees with the character data");
  const int64_t bytes = 2 * int64_t(height) * columns;
  // Checked before the scratch map is obtained, so a short file raises with no map left to
  // release.
  Check(r.Has(bytes), "raster beyond the end of the file");
  ImagerSample::SampleMap map = ImagerSample::ObtainScratchMap(
      {{c.xOffset, c.yOffset}, {c.xOffset + c.dx, c.yOffset + c.dy}}, 1, 16 * height);
  // Rows of the map are the columns of the raster, 16 x height bits each.
  auto *dst = reinterpret_cast<uint8_t *>(map->base.word) + map->base.bit / 8;
  const int64_t lineBytes = map->bitsPerLine / 8;
  for (INT col = 0; col < columns; col++)
    for (INT k = 0; k < 2 * height; k++) dst[col * lineBytes + k] = uint8_t(r.U8());
  return map;
}

void CDMask(Typeface self, ZChar c, Imager::Context context) {
  const CDDataRep *d = DataOf(self);
  if (!Char(d, c)) {
    if (c == kNotDef)
      Imager::MaskRectangle(context, {0.05f, 0.0f, 0.4f, 0.6f});
    else
      CDMask(self, kNotDef, context);
    return;
  }
  T::Transformation toDevice = nullptr;
  ZM::Catch([&] { toDevice = ImagerBackdoor::GetTransformation(context, Imager::CoordSys::client, Imager::CoordSys::device); },
            [&](const ZM::Raised &r) {
              if (r.ArgsOf(ImagerError::Error)) return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  const GroupRep *g = nullptr;
  ImagerSample::SampleMap map = nullptr;
  AsMalformedFont(d->name, [&] {
    g = FindBestGroup(d, c, toDevice);
    map = GetBitmap(g, INT(c & 0xFF));
  });
  if (toDevice) T::Destroy(toDevice);
  if (!map) return;
  ZM::Cleanup release([&] { ImagerSample::ReleaseScratchMap(map); });
  // Maps raster pixels to character space. The change to the context is not undone here.
  Imager::ConcatT(context, g->pixel);
  Imager::MaskBitmap(context, map, {0, 0}, 6, {0.0f, 0.0f});
}

// Integer translation (0, 0) and a unit or near-unit axis-aligned scale.
bool CloseToIdentity(T::Transformation m) {
  if (!m->integerTranslation || m->tx != 0 || m->ty != 0) return false;
  if (m->form == 3) return true;
  // Tighter than FindBestGroup, which lets 1.0125 and quarter turns pass: at a scale of 1.011 the
  // group is chosen but no mask is cached.
  if (m->form == 1) return std::max(std::fabs(m->a - 1.0f), std::fabs(m->e - 1.0f)) <= 0.01f;
  return false;
}

// Nil means that no cached mask is available: the code is missing, no group fits closely enough,
// or the raster is empty.
ImagerMaskCache::CharMask CDMakeCharMask(ImagerMaskCache::Parameters, ImagerTypeface::Font font, ZChar c) {
  const CDDataRep *d = DataOf(font->typeface);
  if (!Char(d, c)) return nullptr;
  ImagerSample::SampleMap map = nullptr;
  AsMalformedFont(d->name, [&] {
    const GroupRep *g = FindBestGroup(d, c, font->charToClient);
    T::Transformation m = T::Concat(g->pixel, font->charToClient);
    const bool close = CloseToIdentity(m);
    T::Destroy(m);
    if (close) map = GetBitmap(g, INT(c & 0xFF));
  });
  if (!map) return nullptr;
  ZM::Cleanup release([&] { ImagerSample::ReleaseScratchMap(map); });
  return ImagerMaskCache::RasterCharMaskFromSampleMap(map);
}

Typeface CDCreate(IO::STREAM stream) {
  ROPE name = ImagerSys::StreamFileName(stream);
  CDDataRep *d = nullptr;
  AsMalformedFont(name, [&] { d = ReadFile(ImagerFontFile::ReadAll(stream)); });
  d->name = name;
  auto *t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = klass;
  t->data = d;
  t->created = ImagerTypeface::nullTime;
  // The distinct non-singular pixel transformations, for pixel-array users.
  List::LIST uses = nullptr;
  for (GroupRep *g = d->groups; g; g = g->next) {
    const VEC sv = T::SingularValues(g->pixel);
    if (sv.x == 0 || sv.y == 0) continue;
    bool seen = false;
    for (List::LIST l = uses; l; l = l->rest)
      if (T::Equal(static_cast<T::Transformation>(l->first), g->pixel)) seen = true;
    // The list shares the transformations with the groups, so its users must not destroy them.
    // Cons builds it backwards, hence the Reverse below.
    if (!seen) uses = List::Cons(g->pixel, uses);
  }
  if (uses)
    t->propList = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("pixelArrayTransformationUses")),
                                      List::Reverse(uses));
  return t;
}

void Start() {
  auto *k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("CD"));
  k->AlternateMetrics = nullptr;
  k->Contains = &CDContains;
  k->NextChar = &CDNextChar;
  k->Escapement = &CDEscapement;
  k->Amplified = &CDAmplified;
  k->Correction = &CDCorrection;
  k->BoundingBox = &CDBoundingBox;
  k->FontBoundingBox = &CDFontBoundingBox;
  k->Ligature = &CDLigature;
  k->NextLigature = &CDNextLigature;
  k->Kern = &CDKern;
  k->NextKern = &CDNextKern;
  k->Mask = &CDMask;
  k->MakeCharMask = &CDMakeCharMask;
  k->MapChar = nullptr;
  // Set before the creators are registered, because CDCreate puts klass into the typefaces it
  // makes.
  klass = k;
  for (const char *ext : {"AC", "CD", "cd-300", "cd-bitmaps"})
    ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(Rope::FromCString(ext), &CDCreate),
                                    false);
}
ZM::LazyStart start{&Start};

}  // namespace

Typeface Create(IO::STREAM stream) {
  // Create can be called before the module's run procedure, and klass is nil until Start has run.
  start.Ensure();
  return CDCreate(stream);
}

}  // namespace ImagerCDTypeface

void ZM_install_ImagerCDTypefaceImpl() { ZM::DeclareProgram("ImagerCDTypefaceImpl", {"ImagerCDTypeface"}); }
void ZM_run_ImagerCDTypefaceImpl() { ImagerCDTypeface::start.Ensure(); }
