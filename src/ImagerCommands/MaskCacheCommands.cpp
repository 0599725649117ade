// The mask cache commands: show, size, tune, flush and clean the Imager's
// named mask caches, list their masks, and write them as an Interpress
// master with one mask per page.

#include "MaskCacheCommands.h"

#include "Atom.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerError.h"
#include "ImagerFont.h"
#include "ImagerInterpress.h"
#include "ImagerMaskCache.h"
#include "ImagerTypeface.h"
#include "List.h"
#include "SF.h"
#include "Scaled.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

#include <cmath>

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using ImagerMaskCache::CharMask;
using ImagerMaskCache::MaskCache;
using ImagerTypeface::Font;

ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

const char *const kShowDoc = "args: fontcachename\nShow characteristics of a named Imager mask cache";
const char *const kSetSizeDoc = "args: fontcachename count\nSet size of a named Imager mask cache";
const char *const kSetDoc =
    "args: fontcachename ( spotSize | sThicken | fThicken | sMinThickness | fMinThickness | sHalfbit | "
    "fHalfbit | disableGlyphar ) value\nSet a parameter in a named Imager mask cache";
const char *const kFlushDoc = "args: fontcachename\nFlush a named Imager mask cache";
const char *const kCleanDoc = "args: fontcachename ...\nCleans user-defined fonts from the named caches";
const char *const kPrintDoc = "args: fontcachename\nWrite the contents of a font cache as an interpress master.";
const char *const kDetailsDoc = "args: fontcachename\nWrite the contents of a font cache.";

// Returns the failure as a result; callers must return it themselves, as nothing is raised.
CommandResult Fail(const char *msg) { return {Commander::Failure(), R(msg)}; }

// Cache names are turned into atoms, so the commands share the cache registered under that atom.
MaskCache CacheOf(ROPE name) { return ImagerMaskCache::GetNamedCache(Atom::MakeAtom(name)); }

// A number argument; FALSE when it is missing or does not parse.
template <typename F>
BOOL Parse(ROPE text, F convert) {
  // Lets callers pass NextArgument straight in: a missing argument counts as a bad number. The
  // result is stored by convert itself, so on a Convert::Error the caller's variable keeps its
  // earlier value. Other signals are passed on.
  if (text == nullptr) return false;
  return !ZM::Catch([&] { convert(text); },
                    [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); })
              .Unwound();
}

// A reference as a number: its address, 0 for NIL.
IO::Value Address(const void *p) { return IO::dcard(uint64_t(reinterpret_cast<uintptr_t>(p))); }

IO::Value ValueOf(REF v) {
  if (v == nullptr) return IO::rope(R("NIL"));
  if (ZM::IsType<Atom::AtomRec>(v)) return IO::atom(static_cast<Atom::ATOM>(v));
  if (ZM::IsType<INT>(v)) return IO::int_(*static_cast<INT *>(v));
  if (ZM::IsType<REAL>(v)) return IO::real(*static_cast<REAL *>(v));
  if (Rope::IsRope(v)) return IO::rope(static_cast<ROPE>(v));
  return IO::refAny(v);
}

// The cast is not checked, so it relies on the mask holding a Font or null. Callers must allow for
// null.
Font FontOf(CharMask m) { return static_cast<Font>(m->font); }
ROPE FontName(Font f) { return f != nullptr ? ImagerFont::Name(f) : nullptr; }

// The listing order: font name, typeface, |a| + |b| of the font's
// transformation, the transformation, the set byte, the code byte.
Rope::Comparison MaskCompare(REF r1, REF r2) {
  using C = Rope::Comparison;
  auto *m1 = static_cast<CharMask>(r1);
  auto *m2 = static_cast<CharMask>(r2);
  Font f1 = FontOf(m1), f2 = FontOf(m2);
  C c = Rope::Compare(FontName(f1), FontName(f2), true);
  if (c != C::equal) return c;
  // Orders by address, compared as integers because C++ leaves < on unrelated pointers
  // unspecified. The order has no meaning of its own and may differ between runs; it serves to
  // bring masks with the same typeface or transformation together.
  auto ident = [](const void *a, const void *b) {
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y ? C::less : x > y ? C::greater : C::equal;
  };
  const void *t1 = f1 != nullptr ? f1->typeface : nullptr, *t2 = f2 != nullptr ? f2->typeface : nullptr;
  if ((c = ident(t1, t2)) != C::equal) return c;
  ImagerTypeface::Transformation x1 = f1 != nullptr ? f1->charToClient : nullptr;
  ImagerTypeface::Transformation x2 = f2 != nullptr ? f2->charToClient : nullptr;
  // A measure of size that puts smaller fonts first. With a = 12, b = 0 and with a = 0, b = 12 it
  // is 12 both times, and such a tie is settled by the address of the transformation. A missing
  // transformation counts as 0.
  REAL s1 = x1 != nullptr ? std::fabs(x1->a) + std::fabs(x1->b) : 0.0f;
  REAL s2 = x2 != nullptr ? std::fabs(x2->a) + std::fabs(x2->b) : 0.0f;
  if (s1 != s2) return s1 < s2 ? C::less : C::greater;
  if ((c = ident(x1, x2)) != C::equal) return c;
  // The character 8513 splits into set 33 and code 65.
  CARD set1 = (m1->ch >> 8) & 0xFF, set2 = (m2->ch >> 8) & 0xFF;
  if (set1 != set2) return set1 < set2 ? C::less : C::greater;
  CARD code1 = m1->ch & 0xFF, code2 = m2->ch & 0xFF;
  return code1 < code2 ? C::less : code1 > code2 ? C::greater : C::equal;
}

// Puts the masks on a list of its own, so sorting does not touch the list that GetList returned.
// The masks themselves are shared with that list, not copied.
List::LIST SortedMasks(MaskCache cache) {
  List::LIST list = nullptr;
  for (ImagerMaskCache::MaskList l = ImagerMaskCache::GetList(cache); l != nullptr; l = l->rest)
    list = List::Cons(l->first, list);
  return List::Sort(list, &MaskCompare);
}

// Besides its use in the listing, this text takes the place of the bitmap on a printed page when
// the mask has none.
const char *RepresentationText(CARD r) {
  switch (r) {
    case ImagerMaskCache::raster: return "(raster)";
    case ImagerMaskCache::runs: return "(runs)";
    case ImagerMaskCache::notYetMade: return "(culled)";
    default: return "(maskNotCacheable)";
  }
}

// ------------------------------------------------------------ commands

CommandResult ShowCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd);
  if (name == nullptr) return Fail(kShowDoc);
  MaskCache cache = CacheOf(name);
  ImagerMaskCache::Parameters p = ImagerMaskCache::GetParameters(cache);
  IO::STREAM out = cmd->out;
  IO::PutF(out, R("  size: %g\n"), IO::int_(ImagerMaskCache::Size(cache)));
  IO::PutF(out, R("  sizeLimit: %g\n"), IO::int_(p->sizeLimit));
  IO::PutF(out, R("  makeCharMask: %g\n"), Address(p->makeCharMask));
  // Pairs each label with its value in the order of printing, so a further REAL parameter takes
  // one more row. In the cost arrays element 0 is the slope and element 1 the offset.
  const struct {
    const char *format;
    REAL value;
  } reals[] = {{"  rasterCost.slope: %g\n", p->rasterCost[0]},
               {"  rasterCost.offset: %g\n", p->rasterCost[1]},
               {"  runsCost.slope: %g\n", p->runsCost[0]},
               {"  runsCost.offset: %g\n", p->runsCost[1]},
               {"  uncacheableCost.slope: %g\n", p->uncacheableCost[0]},
               {"  uncacheableCost.offset: %g\n", p->uncacheableCost[1]},
               {"  spotSize: %g\n", p->spotSize},
               {"  sThicken: %g\n", p->sThicken},
               {"  fThicken: %g\n", p->fThicken},
               {"  sMinThickness: %g\n", p->sMinThickness},
               {"  fMinThickness: %g\n", p->fMinThickness}};
  for (const auto &r : reals) IO::PutF(out, R(r.format), IO::real(r.value));
  IO::PutF(out, R("  sHalfbit: %g\n"), IO::boolean(p->sHalfbit));
  IO::PutF(out, R("  fHalfbit: %g\n"), IO::boolean(p->fHalfbit));
  // Flags that MaskCacheSet turns on appear here, for example as "sHalfAlign: TRUE". A flag that
  // is off has no entry and so no line.
  for (List::AList l = p->propList; l != nullptr; l = l->rest)
    if (l->first != nullptr) IO::PutF(out, R("  %g: %g\n"), ValueOf(l->first->key), ValueOf(l->first->val));
  return {};
}

CommandResult SetSizeCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd);
  if (name == nullptr) return Fail(kSetSizeDoc);
  INT count = 0;
  if (!Parse(CommanderOps::NextArgument(cmd), [&](ROPE t) { count = Convert::IntFromRope(t, 8); }))
    return Fail(kSetSizeDoc);
  // Accepts 1 to 99999, so a cache cannot be given a limit of zero here.
  if (count < 1 || count >= 100000) return Fail(kSetSizeDoc);
  // The cache is not flushed, unlike in MaskCacheSet.
  ImagerMaskCache::UpdateParameters(CacheOf(name), [&](ImagerMaskCache::Parameters p) { p->sizeLimit = count; });
  return {};
}

CommandResult SetCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd);
  if (name == nullptr) return Fail(kSetDoc);
  ROPE parameter = CommanderOps::NextArgument(cmd);
  if (parameter == nullptr) return Fail(kSetDoc);
  Atom::ATOM key = Atom::MakeAtom(parameter);
  REAL value = 0.0f;
  if (!Parse(CommanderOps::NextArgument(cmd), [&](ROPE t) { value = Convert::RealFromRope(t); }))
    return Fail(kSetDoc);
  // Written as a negated range test so that NaN, which fails every comparison, is refused as well.
  if (!(value >= -100.0f && value <= 100.0f)) return Fail(kSetDoc);
  MaskCache cache = CacheOf(name);
  // Cleared inside the update when no name matches. In that case no parameter has been changed,
  // and the command fails before the flush.
  BOOL known = true;
  ImagerMaskCache::UpdateParameters(cache, [&](ImagerMaskCache::Parameters p) {
    // Off is stored by removing the property, not by a FALSE value, so a reader need only test
    // whether it is present.
    auto flag = [&](Atom::ATOM prop, BOOL on) {
      p->propList = on ? Atom::PutPropOnList(p->propList, prop, A("TRUE")) : Atom::RemPropFromList(p->propList, prop);
    };
    if (key == A("spotSize")) p->spotSize = value;
    else if (key == A("sThicken")) p->sThicken = value;
    else if (key == A("fThicken")) p->fThicken = value;
    else if (key == A("sMinThickness")) p->sMinThickness = value;
    else if (key == A("fMinThickness")) p->fMinThickness = value;
    else if (key == A("sHalfbit")) {
      // One number sets two things: 0 turns both off, 1 turns on sHalfbit alone, and 2 turns on
      // sHalfbit and the sHalfAlign property. A negative number acts like 1. fHalfbit below works
      // in the same way.
      p->sHalfbit = value != 0.0f;
      flag(A("sHalfAlign"), value > 1.5f);
    } else if (key == A("fHalfbit")) {
      p->fHalfbit = value != 0.0f;
      flag(A("fHalfAlign"), value > 1.5f);
    } else if (key == A("disableGlyphar")) {
      flag(A("disableGlyphar"), value != 0.0f);
    } else {
      known = false;
    }
  });
  if (!known) return Fail(kSetDoc);
  // Masks already in the cache were made with the old parameters. The flush has to follow the
  // update, since a mask made in between would otherwise keep the old look.
  ImagerMaskCache::Flush(cache);
  return {};
}

CommandResult FlushCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd);
  if (name == nullptr) return Fail(kFlushDoc);
  ImagerMaskCache::Flush(CacheOf(name));
  return {};
}

CommandResult CleanCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd);
  if (name == nullptr) return Fail(kCleanDoc);
  // Done once, before any cache is gone through, so that the MakeFont calls below come after the
  // font caches have been emptied.
  ImagerTypeface::FlushFontCaches();
  // Counts over all the caches named, not for each one.
  INT removed = 0;
  for (; name != nullptr; name = CommanderOps::NextArgument(cmd)) {
    ImagerMaskCache::Launder(CacheOf(name), [&](CharMask mask) -> BOOL {
      Font font = FontOf(mask);
      // A font without a name is taken to be user-defined. Returning false drops its mask, and
      // true further down keeps the mask.
      if (font == nullptr || ImagerFont::Name(font) == nullptr) {
        removed++;
        return false;
      }
      // A mask that stays is given a font made anew from the same typeface and transformation, in
      // place of the one from before the flush.
      mask->font = ImagerTypeface::MakeFont(ImagerTypeface::TypefaceFromFont(font), font->charToClient);
      return true;
    });
  }
  IO::PutF(cmd->out, R("glyphs removed: %g"), IO::int_(removed));
  return {};
}

CommandResult DetailsCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd);
  if (name == nullptr) return Fail(kDetailsDoc);
  IO::STREAM out = cmd->out;
  Font last = nullptr;
  BOOL first = true;
  for (List::LIST l = SortedMasks(CacheOf(name)); l != nullptr; l = l->rest) {
    auto *m = static_cast<CharMask>(l->first);
    Font f = FontOf(m);
    // The header is printed only when the font changes, which works because the sort puts masks of
    // one font next to each other. The flag first is needed because a mask without a font would
    // equal the initial null of last and get no header.
    if (first || f != last) {
      IO::PutF(out, R("Font: %08x %g\n"), Address(f != nullptr ? f->typeface : nullptr), IO::rope(FontName(f)));
      if (f != nullptr && f->charToClient != nullptr) {
        ImagerTypeface::Transformation t = f->charToClient;
        IO::PutF(out, R(" %g   %g\n"), IO::real(t->a), IO::real(t->d));
        IO::PutF(out, R(" %g   %g\n"), IO::real(t->b), IO::real(t->e));
        IO::PutF(out, R(" %g   %g\n"), IO::real(t->c), IO::real(t->f));
      }
      last = f;
      first = false;
    }
    CARD set = (m->ch >> 8) & 0xFF, code = m->ch & 0xFF;
    // A character above 255 does not fit one CHAR, so a blank stands in for it: 65 prints as A
    // (000|101), while 8513 prints as a blank and (041|101).
    IO::PutF(out, R("%g (%03b|%03b)\n"), IO::character(m->ch > 255 ? ' ' : CHAR(code)), IO::card(set),
             IO::card(code));
    IO::PutF(out, R("escapement: (%g,%g)\n"), IO::real(Scaled::Float(m->escapementX)),
             IO::real(Scaled::Float(m->escapementY)));
    IO::PutF(out, R("xmin: %g   ymax: %g\n"), IO::int_(m->box.min.s), IO::int_(m->box.max.f));
    IO::PutF(out, R("  xmax: %g   ymin: %g\n"), IO::int_(m->box.max.s), IO::int_(m->box.min.f));
    IO::PutF(out, R("%g\n"), IO::rope(R(RepresentationText(m->representation))));
  }
  return {};
}

// One page: the crossing of two light green vectors marks the mask's
// origin, the labels name the font and the character, and the mask's
// bitmap sits at the origin.
void DrawMaskPage(Imager::Context c, CharMask m, Font label) {
  Imager::SetColor(c, ImagerColor::ColorFromRGB({0.5f, 1.0f, 0.5f}));
  Imager::SetStrokeWidth(c, 0.5f);
  Imager::SetStrokeEnd(c, 1);
  // The two lines cross at (200, 300), the point where MaskBitmap places the mask at the end. The
  // numbers must be changed together, or the cross no longer marks the origin.
  Imager::MaskVector(c, VEC{200, 0}, VEC{200, 1000});
  Imager::MaskVector(c, VEC{0, 300}, VEC{1000, 300});
  // Replaces the light green, which would otherwise color the labels and the mask too.
  Imager::SetGray(c, 1.0f);
  Imager::SetFont(c, label);
  REAL y = 10;
  // Each call moves the next label 14 units up, so labels stack from the bottom of the page. At
  // most seven are written, with baselines from 10 to 94, well below the line at 300.
  auto line = [&](ROPE text) {
    Imager::SetXY(c, VEC{10, y});
    Imager::ShowRope(c, text);
    y += 14;
  };
  Font f = FontOf(m);
  line(IO::PutFR(R("%08x %g"), Address(f != nullptr ? f->typeface : nullptr), IO::rope(FontName(f))));
  if (f != nullptr && f->charToClient != nullptr) {
    ImagerTypeface::Transformation t = f->charToClient;
    // Written in the reverse order of MaskCacheDetails; as the labels climb, the rows read a d, b
    // e, c f from the top down in both.
    line(IO::PutFR(R("%g   %g"), IO::real(t->c), IO::real(t->f)));
    line(IO::PutFR(R("%g   %g"), IO::real(t->b), IO::real(t->e)));
    line(IO::PutFR(R("%g   %g"), IO::real(t->a), IO::real(t->d)));
  }
  CARD set = (m->ch >> 8) & 0xFF, code = m->ch & 0xFF;
  // A byte of 255 followed by a set number switches the character set. For 8513 the bytes are 255,
  // 33, 65, 255, 0: go to set 33, show code 65, and return to set 0 so that the text joined on
  // behind is read normally.
  const CHAR bytes[5] = {CHAR(255), CHAR(set), CHAR(code), CHAR(255), 0};
  INT next = 0;
  // Built from a procedure because the bytes include zeros, at which a C string would end.
  ROPE own = Rope::FromProc(5, [&]() -> CHAR { return bytes[next++]; });
  line(Rope::Concat(own, IO::PutFR(R(" (%03b|%03b)"), IO::card(set), IO::card(code))));
  line(IO::PutFR(R("escapement = (%g,%g)"), IO::real(Scaled::Float(m->escapementX)),
                 IO::real(Scaled::Float(m->escapementY))));
  // Only these two representations have bits to draw. For the others the page gives the reason as
  // one more label and keeps the cross.
  if (m->representation != ImagerMaskCache::raster && m->representation != ImagerMaskCache::runs) {
    line(R(RepresentationText(m->representation)));
    return;
  }
  // A mask with an empty box, as a blank character may have, gets a page with labels but no
  // bitmap.
  if (!SF::Nonempty(m->box)) return;
  Imager::MaskBitmap(c, ImagerMaskCache::BitmapFromCharMask(m), SFVec{0, 0}, 13, VEC{200, 300});
}

CommandResult PrintCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd);
  if (name == nullptr) return Fail(kPrintDoc);
  MaskCache cache = CacheOf(name);
  // The name is joined on directly: a cache called Foo goes to FooCacheContents.interpress.
  ROPE file = Rope::Concat(name, R("CacheContents.interpress"));
  IO::STREAM err = cmd->err;
  ZM::Catch(
      [&] {
        // Looked up before the file is created, so a lookup that raises an error leaves no new
        // file. Being inside the Catch, its warnings are shown and resumed like those from
        // drawing.
        Font label = Imager::FindFontScaled(R("zenth/zc1-2-2/modern"), 12.0f);
        ImagerInterpress::Ref writer = ImagerInterpress::Create(file);
        for (List::LIST l = SortedMasks(cache); l != nullptr; l = l->rest) {
          auto *m = static_cast<CharMask>(l->first);
          // The last argument is the page unit in metres: 0.0254 / 72 is one point, about 0.00035
          // m. The coordinates in DrawMaskPage and the label size of 12 are therefore in points.
          ImagerInterpress::DoPage(writer, [&](Imager::Context c) { DrawMaskPage(c, m, label); },
                                   0.0254f / 72.0f);
        }
        // Must follow the last page, as it finishes the master. An empty cache reaches it without
        // any page written.
        ImagerInterpress::Close(writer);
      },
      [&](const ZM::Raised &r) {
        // A warning is printed on the error stream and the work resumes where it was raised, so
        // one doubtful page does not stop the rest. Anything else is passed on, and the "written"
        // message is then not returned.
        if (const ImagerError::ErrorDesc *d = r.ArgsOf(Imager::Warning)) {
          IO::PutF(err, R("%g ... "), IO::rope(d->explanation));
          return ZM::Resume();
        }
        return ZM::Reject();
      });
  return {nullptr, Rope::Concat(file, R(" written."))};
}

// Each command is registered under its shell name with the usage text that it also returns on bad
// arguments.
void Start() {
  Commander::Register(R("MaskCacheShow"), ZM::ProcOf<&ShowCommand>(), R(kShowDoc), nullptr, true);
  Commander::Register(R("MaskCacheSetSize"), ZM::ProcOf<&SetSizeCommand>(), R(kSetSizeDoc), nullptr, true);
  Commander::Register(R("MaskCacheSet"), ZM::ProcOf<&SetCommand>(), R(kSetDoc), nullptr, true);
  Commander::Register(R("MaskCacheFlush"), ZM::ProcOf<&FlushCommand>(), R(kFlushDoc), nullptr, true);
  Commander::Register(R("MaskCacheClean"), ZM::ProcOf<&CleanCommand>(), R(kCleanDoc), nullptr, true);
  Commander::Register(R("MaskCachePrint"), ZM::ProcOf<&PrintCommand>(), R(kPrintDoc), nullptr, true);
  Commander::Register(R("MaskCacheDetails"), ZM::ProcOf<&DetailsCommand>(), R(kDetailsDoc), nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_MaskCacheCommands() { ZM::DeclareProgram("MaskCacheCommands", {}); }
// Registration happens in this step; the install step above only declares the program.
extern "C" void ZM_run_MaskCacheCommands() { start.Ensure(); }
