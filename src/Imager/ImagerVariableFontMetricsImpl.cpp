// Variable font metrics.  A ".vfm" file is parsed into per-size maps from
// character codes to escapement components; each map is a sorted array of
// runs of consecutive codes whose trailing equal values are stored once.
// A typeface carrying metrics is replaced, at each size it is shown at, by a
// wrapper whose escapements interpolate between the neighbouring design sizes.

#include "ImagerVariableFontMetrics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Atom.h"
#include "CardTab.h"
#include "ImagerError.h"
#include "ImagerFontFile.h"
#include "ImagerSys.h"
#include "Vector2.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerVariableFontMetrics {

// One stretch of consecutive codes, start to start + count - 1. len runs from 1 to count, and
// codes past the stored values share the last one: four codes that all have 0.5 give count 4 and
// len 1.
struct RunU {
  CARD start, count;
  INT off, len;  // the values in the map's pool
};
// Runs never overlap, and Fetch's binary search depends on their order. The kept values of all
// runs lie end to end in one pool.
struct MapRep {
  INT n;
  RunU *runs;   // by start, ascending
  REAL *values;
  static constexpr const char *kTypeString = "ImagerVariableFontMetrics.MapRep";
};
// One design size in micas. BuildMetricsForSize fills x and y together, so both maps cover the
// same codes.
struct EntryRep {
  EntryRep *next;
  REAL size;
  MapRep *x, *y;
  static constexpr const char *kTypeString = "ImagerVariableFontMetrics.EntryRep";
};
// entries is null when no values were given; SelectMetrics then hands the typeface back unchanged.
struct MetricsForSizeRep {
  EntryRep *entries;  // ascending sizes
  static constexpr const char *kTypeString = "ImagerVariableFontMetrics.MetricsForSizeRep";
};

namespace {

using ImagerTypeface::Extents;
using ImagerTypeface::nullChar;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;
namespace T = ImagerTransformation;

// Hangs on a wrapper's data field. When a single design size decides, lowX and lowY are not filled
// in and the weights are 0 and 1.
struct VFMDataRep {
  Typeface base;
  MapRep *lowX, *highX, *lowY, *highY;
  REAL lowWeight, highWeight;
  REAL size;
  static constexpr const char *kTypeString = "ImagerVariableFontMetrics.VFMDataRep";
};

ImagerTypeface::TypefaceClass klass;
// metricsKey is both the property that holds the metrics and the flavor of the wrapper class.
// Start sets both keys, so code using them must first call start.Ensure().
Atom::ATOM metricsKey, cacheKey;

// ---- maps ----

MapRep *MakeMap(const std::map<CARD, REAL> &m) {
  std::vector<RunU> runs;
  std::vector<REAL> pool;
  for (auto it = m.begin(); it != m.end();) {
    RunU r{it->first, 0, INT(pool.size()), 0};
    CARD next = it->first;
    // A gap in the codes ends the run, and the outer loop opens another: codes 0x41, 0x42 and 0x45
    // give runs of 2 and 1.
    for (; it != m.end() && it->first == next; ++it, ++next) pool.push_back(it->second), r.count++;
    // Trailing equal values are kept once.
    INT len = INT(r.count);
    while (len > 1 && pool[size_t(r.off + len - 1)] == pool[size_t(r.off + len - 2)]) len--;
    // Cutting the pool back lets the next run start right behind the kept values. For 0.5, 0.6,
    // 0.6, len becomes 2 while count stays 3.
    pool.resize(size_t(r.off + len));
    r.len = len;
    runs.push_back(r);
  }
  auto *map = ZM::New<MapRep>();
  map->n = INT(runs.size());
  // The extra element, here and for values, keeps the request above zero for an empty map.
  map->runs = ZM::NewUntraced<RunU>(runs.size() + 1);
  std::copy(runs.begin(), runs.end(), map->runs);
  map->values = ZM::NewUntraced<REAL>(pool.size() + 1);
  std::copy(pool.begin(), pool.end(), map->values);
  return map;
}

// Answers no value for a null map or a code outside the runs. The difference c - r.start is
// unsigned and is taken only once c is known not to lie below start, so it cannot wrap.
std::optional<REAL> Fetch(const MapRep *map, ZChar c) {
  if (!map) return std::nullopt;
  INT lo = 0, hi = map->n - 1;
  while (lo <= hi) {
    const INT mid = (lo + hi) / 2;
    const RunU &r = map->runs[mid];
    if (c < r.start) {
      hi = mid - 1;
    } else if (c - r.start >= r.count) {
      lo = mid + 1;
    } else {
      return map->values[r.off + std::min<INT>(INT(c - r.start), r.len - 1)];
    }
  }
  return std::nullopt;
}

// ---- the .vfm text ----

struct Syntax {};  // a syntax error, thrown inside the parser only

// strchr also finds the terminating zero, so without the test on c a zero byte would count as a
// break.
bool IsBreak(char c) { return std::strchr("\n\r(),;[]|", c) != nullptr && c != 0; }

// Keeps a reference to the text, which must outlive the lexer. tokenAt becomes the position
// reported for a syntax error.
struct Lexer {
  const std::string &text;
  size_t pos = 0;
  size_t tokenAt = 0;
  // The next token; "\n" for a line end (a comment included); "" at the end.
  std::string Peek() {
    // Scanning with a copy of pos leaves the token unread and tokenAt as it was.
    size_t p = pos;
    return Scan(p);
  }
  std::string Get() {
    // Recorded before blanks are skipped, so it is where the previous token ended. With "(0|400)"
    // on the line after "designSize 100 mica", the refused 400 is reported at 23.
    tokenAt = pos;
    std::string t = Scan(pos);
    return t;
  }
  std::string Scan(size_t &p) {
    while (p < text.size() && uint8_t(text[p]) <= ' ' && text[p] != '\n' && text[p] != '\r') p++;
    if (p >= text.size()) return "";
    const char c = text[p];
    if (c == ';') {
      while (p < text.size() && text[p] != '\n' && text[p] != '\r') p++;
      // The line end goes with the comment, so the two come out as a single token.
      if (p < text.size()) p++;
      return "\n";
    }
    if (IsBreak(c)) {
      p++;
      // A carriage return and newline pair gives two line ends; Gen skips the second as an empty
      // line.
      return c == '\r' ? "\n" : std::string(1, c);
    }
    const size_t s = p;
    while (p < text.size() && uint8_t(text[p]) > ' ' && !IsBreak(text[p])) p++;
    return text.substr(s, p - s);
  }
};

bool Same(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
// The end of the text counts as a line end, so the last line needs no newline.
bool AtLineEnd(Lexer &l) {
  const std::string t = l.Peek();
  return t.empty() || t == "\n";
}
void Expect(Lexer &l, const char *what) {
  if (!Same(l.Get(), what)) throw Syntax{};
}
void EndLine(Lexer &l) {
  const std::string t = l.Get();
  if (!t.empty() && t != "\n") throw Syntax{};
}
REAL GetReal(Lexer &l) {
  const std::string t = l.Get();
  if (t.empty() || t == "\n") throw Syntax{};
  char *end = nullptr;
  const float v = std::strtof(t.c_str(), &end);
  // The whole token must be a number, so "0.5x" fails. NaN must not pass either: sizes become keys
  // of an ordered map, and NaN has no place in an order.
  if (end != t.c_str() + t.size() || !std::isfinite(v)) throw Syntax{};
  return v;
}
CARD GetOctal(Lexer &l, CARD max) {
  const std::string t = l.Get();
  // Eleven octal digits hold at most 33 bits, so v cannot overflow before it is compared with max.
  if (t.empty() || t.size() > 11) throw Syntax{};
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '7') throw Syntax{};
    v = v * 8 + CARD(c - '0');
  }
  if (v > max) throw Syntax{};
  return CARD(v);
}
ZChar GetZChar(Lexer &l) {
  Expect(l, "(");
  const CARD set = GetOctal(l, 0x7FFFFF);
  Expect(l, "|");
  const CARD code = GetOctal(l, 255);
  Expect(l, ")");
  // The limits above keep the result within 31 bits. (0|101) gives 65, which is 0x41, and (1|0)
  // gives 256.
  return set * 256 + code;
}
// A value for one size: none for a run of minus signs.
std::optional<VEC> GetVec(Lexer &l) {
  const std::string t = l.Peek();
  // "-0.5" has other characters besides minus signs and goes on to be read as a number.
  if (!t.empty() && t.find_first_not_of('-') == std::string::npos) {
    l.Get();
    return std::nullopt;
  }
  if (t == "[") {
    l.Get();
    VEC v;
    v.x = GetReal(l);
    Expect(l, ",");
    v.y = GetReal(l);
    Expect(l, "]");
    return v;
  }
  // A bare number sets y to 0, which is a value: the base's y is not used for this code.
  return VEC{GetReal(l), 0.0f};
}

// Values go out line by line, so some may already be recorded when an error is found. The caller
// has to drop the result if errorAt was set; it is left alone on success.
void Gen(const std::string &text, EachProc each, size_t *errorAt) {
  Lexer l{text};
  std::vector<REAL> sizes;
  std::vector<std::optional<VEC>> last;
  bool haveLast = false;
  ZChar lastCode = 0;
  try {
    for (;;) {
      const std::string t = l.Peek();
      if (t.empty()) return;
      if (t == "\n") {
        l.Get();
      } else if (Same(t, "designSize")) {
        l.Get();
        // The old values belong to the old sizes. Until a new code line is read, a "..." line is
        // still checked for syntax but gives nothing.
        sizes.clear(), last.clear(), haveLast = false;
        while (!AtLineEnd(l)) {
          const REAL s = GetReal(l);
          Expect(l, "mica");
          sizes.push_back(s);
        }
        EndLine(l);
      } else if (t == "...") {
        l.Get();
        const ZChar c = GetZChar(l);
        EndLine(l);
        if (haveLast) {
          // A range is at most 65536 codes: a few bytes cannot ask for billions.
          if (c > lastCode && c - lastCode > 65536) throw Syntax{};
          for (ZChar k = lastCode + 1; k <= c && k > lastCode; k++)
            for (size_t i = 0; i < last.size(); i++)
              if (last[i]) each(k, sizes[i], *last[i]);
          // A further "..." line continues from here with the same values.
          lastCode = c;
        }
      } else if (t == "(") {
        const ZChar c = GetZChar(l);
        last.assign(sizes.size(), std::nullopt);
        // Each size needs its value or minus sign. Too few make GetReal meet the line end, too
        // many make EndLine fail, and both throw before any value of this line goes out.
        for (size_t i = 0; i < sizes.size(); i++) last[i] = GetVec(l);
        EndLine(l);
        for (size_t i = 0; i < sizes.size(); i++)
          if (last[i]) each(c, sizes[i], *last[i]);
        lastCode = c, haveLast = true;
      } else {
        // Peek does not move tokenAt, so the unknown token is taken to make the error point at it.
        l.Get();
        throw Syntax{};
      }
    }
  } catch (const Syntax &) {
    *errorAt = l.tokenAt;
  }
}

// ---- the wrapping class ----

VFMDataRep *DataOf(Typeface t) {
  auto *d = static_cast<VFMDataRep *>(t->data);
  if (!d) ZM_RaiseBoundsFault();
  return d;
}
Typeface BaseOf(Typeface t) { return DataOf(t)->base; }

// The answer is the base's own alternative, handed back without a wrapper.
Typeface VFMAlternateMetrics(Typeface self, ROPE key) {
  Typeface b = BaseOf(self);
  return b->class_->AlternateMetrics ? b->class_->AlternateMetrics(b, key) : nullptr;
}
BOOL VFMContains(Typeface self, ZChar c) { Typeface b = BaseOf(self); return b->class_->Contains(b, c); }
ZChar VFMNextChar(Typeface self, ZChar c) { Typeface b = BaseOf(self); return b->class_->NextChar(b, c); }
BOOL VFMAmplified(Typeface self, ZChar c) { Typeface b = BaseOf(self); return b->class_->Amplified(b, c); }
ImagerTypeface::CorrectionType VFMCorrection(Typeface self, ZChar c) {
  Typeface b = BaseOf(self);
  return b->class_->Correction(b, c);
}
Extents VFMBoundingBox(Typeface self, ZChar c) { Typeface b = BaseOf(self); return b->class_->BoundingBox(b, c); }
Extents VFMFontBoundingBox(Typeface self) { Typeface b = BaseOf(self); return b->class_->FontBoundingBox(b); }
// Serves as Ligature, NextLigature and NextKern, so the base's ligatures and kerns do not show
// through a wrapper.
ZChar VFMNull(Typeface, ZChar, ZChar) { return nullChar; }
VEC VFMKern(Typeface, ZChar, ZChar) { return {0, 0}; }

VEC VFMEscapement(Typeface self, ZChar c) {
  const VFMDataRep *d = DataOf(self);
  std::optional<VEC> base;
  auto fallback = [&]() {
    // The base is asked at most once per call, and only if some map has no value for c.
    if (!base) base = d->base->class_->Escapement(d->base, c);
    return *base;
  };
  auto component = [&](const MapRep *low, const MapRep *high, bool x) {
    const std::optional<REAL> lv = Fetch(low, c), hv = Fetch(high, c);
    const REAL l = lv ? *lv : (x ? fallback().x : fallback().y);
    const REAL h = hv ? *hv : (x ? fallback().x : fallback().y);
    // Halfway between sizes 100 and 200, values 0.5 and 0.6 give 0.55. If 100 has no value and the
    // base says 10, a 0.7 at 200 gives 0.5 * 10 + 0.5 * 0.7 = 5.35.
    return d->lowWeight * l + d->highWeight * h;
  };
  return {component(d->lowX, d->highX, true), component(d->lowY, d->highY, false)};
}

void VFMMask(Typeface self, ZChar c, Imager::Context context) {
  Typeface b = BaseOf(self);
  if (b->class_->Mask) b->class_->Mask(b, c, context);
}
ImagerMaskCache::CharMask VFMMakeCharMask(ImagerMaskCache::Parameters p, ImagerTypeface::Font font, ZChar c) {
  Typeface b = BaseOf(font->typeface);
  if (!b->class_->MakeCharMask) return nullptr;
  // The base's method must see a font of its own typeface, not the wrapper, so one is made with
  // the same transformation.
  return b->class_->MakeCharMask(p, ImagerTypeface::MakeFont(b, font->charToClient), c);
}
// A base that gives only outlines is drawn through them.
BOOL VFMMapChar(ImagerTypeface::Font font, ZChar c, ImagerMaskCache::Parameters p, ImagerPath::MoveToProc moveTo,
                ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo, ImagerPath::ArcToProc arcTo,
                ImagerPath::ConicToProc conicTo) {
  Typeface b = BaseOf(font->typeface);
  if (!b->class_->MapChar) return false;
  return b->class_->MapChar(ImagerTypeface::MakeFont(b, font->charToClient), c, p, moveTo, lineTo, curveTo, arcTo,
                            conicTo);
}

// high must not be null; low is the entry before it, or null if high is the smallest size.
Typeface MakeWrapper(Typeface t, const MetricsForSizeRep *m, const EntryRep *high, const EntryRep *low, REAL size) {
  auto *d = ZM::New<VFMDataRep>();
  d->base = t;
  d->size = size;
  d->highX = high->x, d->highY = high->y;
  // There is no extrapolation: below the smallest design size that size's values hold, so 80 with
  // sizes 100 and 200 uses those of 100.
  if (!low || size <= low->size || size >= high->size) {
    d->lowWeight = 0, d->highWeight = 1;
  } else {
    d->lowX = low->x, d->lowY = low->y;
    // The nearer size weighs more: 125 between 100 and 200 gives 0.75 for low and 0.25 for high.
    d->lowWeight = (high->size - size) / (high->size - low->size);
    d->highWeight = (size - low->size) / (high->size - low->size);
  }
  (void)m;
  auto *w = ZM::New<ImagerTypeface::TypefaceRep>();
  // A base without Mask is drawn through its outlines.
  w->class_ = klass;
  w->data = d;
  w->name = t->name;
  w->created = ImagerTypeface::nullTime;
  return w;
}

void Impose(Typeface t, IO::STREAM vfm) {
  // A malformed file gives null once its warning is resumed, and the typeface then stays without
  // metrics.
  if (MetricsForSize m = GetMetricsForSize(vfm)) ImposeMetrics(t, m);
}

void Start() {
  metricsKey = Atom::MakeAtom(Rope::FromCString("MetricsForSize"));
  cacheKey = Atom::MakeAtom(Rope::FromCString("MetricsForSizeCache"));
  auto *k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = metricsKey;
  k->AlternateMetrics = &VFMAlternateMetrics;
  k->Contains = &VFMContains;
  k->NextChar = &VFMNextChar;
  k->Escapement = &VFMEscapement;
  k->Amplified = &VFMAmplified;
  k->Correction = &VFMCorrection;
  k->BoundingBox = &VFMBoundingBox;
  k->FontBoundingBox = &VFMFontBoundingBox;
  k->Ligature = &VFMNull;
  k->NextLigature = &VFMNull;
  k->Kern = &VFMKern;
  k->NextKern = &VFMNull;
  k->Mask = &VFMMask;
  k->MakeCharMask = &VFMMakeCharMask;
  k->MapChar = &VFMMapChar;
  klass = k;
  // These hooks let the typeface code reach this module; they are not set until Start has run.
  ImagerTypefacePrivate::imposeVariableMetrics = &Impose;
  ImagerTypefacePrivate::selectVariableMetrics = &SelectMetrics;
}
ZM::LazyStart start{&Start};

}  // namespace

MetricsForSize BuildMetricsForSize(Generator generator) {
  start.Ensure();
  std::map<REAL, std::pair<std::map<CARD, REAL>, std::map<CARD, REAL>>> sizes;
  generator([&](ZChar code, REAL size, VEC v) {
    auto &maps = sizes[size];
    // If a code is given twice for one size, the later value wins.
    maps.first[code] = v.x;
    maps.second[code] = v.y;
  });
  auto *m = ZM::New<MetricsForSizeRep>();
  // The map yields sizes in ascending order and tail appends, which gives the order SelectMetrics
  // searches by. A size for which no value was recorded gets no entry.
  EntryRep **tail = &m->entries;
  for (const auto &[size, maps] : sizes) {
    auto *e = ZM::New<EntryRep>();
    e->size = size;
    e->x = MakeMap(maps.first);
    e->y = MakeMap(maps.second);
    *tail = e, tail = &e->next;
  }
  return m;
}

MetricsForSize GetMetricsForSize(IO::STREAM stream) {
  start.Ensure();
  ROPE name = ImagerSys::StreamFileName(stream);
  const ImagerFontFile::Bytes bytes = ImagerFontFile::ReadAll(stream, true);
  const std::string text(reinterpret_cast<const char *>(bytes.data), size_t(bytes.size));
  size_t errorAt = std::string::npos;
  MetricsForSize m = BuildMetricsForSize([&](EachProc each) { Gen(text, each, &errorAt); });
  // An empty text is no error and yields metrics without entries.
  if (errorAt == std::string::npos) return m;
  ZM::RaiseSignal(ImagerError::Warning,
                  ImagerError::ErrorDesc{
                      ImagerError::ErrorCode::malformedFont,
                      IO::PutFR(Rope::FromCString("Error while parsing variable font metrics file %g near character "
                                                  "position %g - file ignored"),
                                IO::rope(name), IO::int_(INT(errorAt))),
                      nullptr});
  return nullptr;
}

void ImposeMetrics(Typeface typeface, MetricsForSize metrics) {
  start.Ensure();
  // The cache goes on before the metrics, which SelectMetrics looks up first. A fresh table also
  // means that wrappers made for earlier metrics are not handed out again.
  typeface->propList = Atom::PutPropOnList(typeface->propList, cacheKey, CardTab::Create(17));
  typeface->propList = Atom::PutPropOnList(typeface->propList, metricsKey, metrics);
}

Typeface SelectMetrics(Typeface typeface, T::Transformation charToDevice, T::Transformation surfaceToDevice,
                       VEC surfaceUnitsPerInch) {
  start.Ensure();
  auto *m = static_cast<MetricsForSizeRep *>(Atom::GetPropFromList(typeface->propList, metricsKey));
  if (!m) return typeface;
  // The size is the length of the character space's upward unit vector, so stretching along x
  // alone does not change it.
  const VEC v = T::TransformVec(charToDevice, {0, 1});
  const VEC w = surfaceToDevice ? T::InverseTransformVec(surfaceToDevice, v) : v;
  // Dividing by units per inch gives inches, and an inch is 2540 micas. A vector of 150 units on a
  // surface of 2540 units per inch gives 150.
  const REAL size = 2540.0f * Vector2::Length({w.x / surfaceUnitsPerInch.x, w.y / surfaceUnitsPerInch.y});
  const EntryRep *low = nullptr, *high = m->entries;
  while (high && !(size <= high->size)) low = high, high = high->next;
  // Reached for a size above the largest design size, for NaN, which fails each comparison, and
  // for metrics without entries.
  if (!high) return typeface;
  auto *cache = static_cast<CardTab::Ref>(Atom::GetPropFromList(typeface->propList, cacheKey));
  CARD bits;
  // The float's bit pattern is the key, so only exactly equal sizes share a wrapper.
  std::memcpy(&bits, &size, sizeof bits);
  if (cache) {
    CardTab::FetchResult r = CardTab::Fetch(cache, bits);
    if (r.found) return static_cast<Typeface>(r.val);
  }
  Typeface w2 = MakeWrapper(typeface, m, high, low, size);
  // Insert fails if the size was entered since the Fetch above; the stored wrapper is then
  // returned, so callers agree on one per size.
  if (cache && !CardTab::Insert(cache, bits, w2)) return static_cast<Typeface>(CardTab::Fetch(cache, bits).val);
  return w2;
}

}  // namespace ImagerVariableFontMetrics

void ZM_install_ImagerVariableFontMetricsImpl() { ZM::DeclareProgram("ImagerVariableFontMetricsImpl", {"ImagerVariableFontMetrics"}); }
// Runs Start even if nothing has called this module yet, since the hooks are set there.
void ZM_run_ImagerVariableFontMetricsImpl() { ImagerVariableFontMetrics::start.Ensure(); }
