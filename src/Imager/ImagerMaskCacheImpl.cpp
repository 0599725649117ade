// Character masks in raster and run form, their conversions, and the
// generational mask cache with its named caches and borrowed small caches.
#include "ImagerMaskCache.h"

#include <cstring>

#include "ImagerFont.h"
#include "ImagerSys.h"
#include "RefTab.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"

namespace ImagerMaskCache {

// An open-addressed table in one object, header and slots together. used counts the masks held: a
// vacated slot is not counted, and a mask that replaces one of the same key adds nothing.
struct GenerationRep {
  INT used;
  INT size;
  CharMask slots[];  // size slots
  static constexpr const char *kTypeString = "ImagerMaskCache.GenerationRep";
};
using Generation = GenerationRep *;

namespace {

constexpr REAL kGrowthThreshold = 0.1f;
constexpr REAL kGrowthFactor = 1.2f;
constexpr INT kPatience = 500;

ZM::MonitorLock moduleLock;  // the abandoned counter
// Marks a slot whose mask has moved to the current generation. NIL there would end a search early
// and hide masks stored further along the same chain.
CharMask vacated = nullptr;
// The previous generation of each new or flushed cache, shared by all of them and therefore never
// written.
Generation sharedEmpty = nullptr;
RefTab::Ref named = nullptr;
INT abandoned = 0;

Generation NewGeneration(CARD request) {
  const CARD size = ImagerSys::GoodModulus(request);
  Generation g = static_cast<Generation>(
      ZM_NewObject(sizeof(GenerationRep) + sizeof(CharMask) * size, ZM::TypeOf<GenerationRep>()));
  g->used = 0;
  g->size = INT(size);
  return g;
}

void Start() {
  vacated = ZM::New<CharMaskRep>();
  sharedEmpty = NewGeneration(0);
  named = RefTab::Create(17, nullptr, nullptr);
}
// Create and the mask builders run this first, so code that is handed a cache or a mask can use
// the objects above without asking again.
ZM::LazyStart start{&Start};

SmallCache NewSmallCache() { return ZM::New<SmallCacheRep>(); }

// Leaves font, ch, escapements and flags to the caller. font and ch must be set before Store,
// which files the mask under them.
CharMask NewMask(SFBox box, CARD representation, INT count) {
  CharMask m = ZM::New<CharMaskRep>();
  m->box = box;
  m->representation = representation;
  m->count = count;
  m->data = count > 0 ? ZM::NewUntraced<Word>(size_t(count)) : nullptr;
  return m;
}

// Rounds up to whole words: 32 pixels take 1 word, 33 take 2, and an empty width 0. The sum is
// made in 64 bits because adding 31 to a very wide box would overflow an INT.
INT WordsPerLine(SFBox box) { return INT((int64_t(SF::SizeF(box)) + 31) / 32); }

// A pooled one-bit descriptor over a raster mask's bits, boxed at its box.
SampleMap View(CharMask m, SFVec delta) {
  const INT bpl = WordsPerLine(m->box) * 32;
  return ImagerSample::ObtainUnsafeDescriptor(SF::Size(m->box), 1, bpl, {m->data, 0}, m,
                                              m->count, {0, 0}, SF::Add(m->box.min, delta));
}

// The key is the font's address, not its contents, so equal fonts in two objects have separate
// entries.
CARD Hash(REF font, CARD ch, CARD modulus) {
  unsigned char key[12];
  std::memcpy(key, &ch, 4);
  std::memcpy(key + 4, &font, 8);
  return ImagerSys::RawHash(key, 0, 12, modulus);
}

// The slot of the key, or of the NIL slot that ends the search; -1 when the
// search wrapped past slot 0 a second time.
INT Probe(Generation g, REF font, CARD ch) {
  INT i = INT(Hash(font, ch, CARD(g->size)));
  // The search runs downwards and wraps from slot 0 to the top. With 5 slots and a start at 2 it
  // visits 2, 1, 0, 4, 3, 2, 1, 0 and then gives up, having seen every slot.
  INT zeroSeen = 0;
  for (;;) {
    CharMask m = g->slots[i];
    if (m == nullptr) return i;
    // The vacated mark is ruled out before its fields are compared, since its blank font and
    // character could match a key.
    if (m != vacated && m->font == font && m->ch == ch) return i;
    if (i == 0) {
      if (++zeroSeen == 2) return -1;
      i = g->size - 1;
    } else {
      --i;
    }
  }
}

BOOL StoreInto(Generation g, CharMask mask) {
  // Keeps about a quarter of the slots NIL so that searches stay short. With 101 slots the limit
  // is 101 - 25 = 76, so the 77th mask still goes in and the next store is refused, even one that
  // would replace a mask.
  if (g->used > g->size - g->size / 4) return false;
  const INT i = Probe(g, mask->font, mask->ch);
  if (i < 0) return false;
  if (g->slots[i] == nullptr) ++g->used;
  g->slots[i] = mask;
  return true;
}

void Empty(Generation g) {
  if (g == sharedEmpty) return;
  std::memset(static_cast<void *>(g->slots), 0, sizeof(CharMask) * size_t(g->size));
  g->used = 0;
}

void NewGenerationLocked(MaskCache c) {
  Generation prev = c->previous, cur = c->current;
  CARD request;
  // A previous generation that is nearly empty has had most of its masks fetched into the current
  // one, so the masks in use need more room and the table grows. Otherwise the size falls back to
  // sizeLimit.
  if (REAL(prev->used) < kGrowthThreshold * REAL(prev->size)) {
    const double r = double(cur->size) * double(kGrowthFactor);
    // Rounds up. 1.2f lies slightly above 1.2, so a size of 100 gives 120.000005 and a request of
    // 121.
    request = CARD(r == double(CARD(r)) ? CARD(r) : CARD(r) + 1);
  } else {
    request = CARD(c->parameters->sizeLimit < 0 ? 0 : c->parameters->sizeLimit);
  }
  Empty(prev);
  c->previous = cur;
  c->current = NewGeneration(request);
}

void StoreLocked(MaskCache c, CharMask mask) {
  if (!StoreInto(c->current, mask)) {
    NewGenerationLocked(c);
    // Cannot be refused: the new generation is empty.
    StoreInto(c->current, mask);
  }
}

}  // namespace

// ------------------------------------------------------------ conversions

int64_t RasterWords(SFBox box) { return int64_t(SF::SizeS(box)) * WordsPerLine(box); }

CharMask RasterCharMaskFromManhattan(ManhattanPolygon polygon, SFBox box) {
  start.Ensure();
  const int64_t words = RasterWords(box);
  // Tested before the count is narrowed to INT. A box without pixels gives a mask with no data,
  // not NIL.
  if (words > kMaxRasterWords) return nullptr;
  CharMask m = NewMask(box, raster, INT(words));
  if (words == 0) return m;
  SampleMap v = View(m, {0, 0});
  // Each box is cut to the mask's box, as a part outside it has no bits in the data block.
  for (ManhattanPolygon p = polygon; p != nullptr; p = p->link)
    ImagerSample::Fill(v, SF::Intersect(p->box, v->box), 1, 0);
  ImagerSample::ReleaseDescriptor(v);
  return m;
}

CharMask RasterCharMaskFromSampleMap(SampleMap map) {
  start.Ensure();
  const int64_t words = RasterWords(map->box);
  if (words > kMaxRasterWords) return nullptr;
  CharMask m = NewMask(map->box, raster, INT(words));
  if (words == 0) return m;
  SampleMap v = View(m, {0, 0});
  ImagerSample::BasicTransfer(v, map, map->box.min, map->box.min, SF::Size(map->box), 0);
  ImagerSample::ReleaseDescriptor(v);
  return m;
}

INT CountRuns(ManhattanPolygon polygon) {
  if (polygon == nullptr) return 0;
  int64_t a = polygon->box.min.s, sum = 0;
  for (ManhattanPolygon p = polygon; p != nullptr; p = p->link) {
    if (a < p->box.min.s) sum += p->box.min.s - a;
    sum += SF::SizeS(p->box);
    a = p->box.max.s;
  }
  return sum > 0x7FFFFFFF ? 0x7FFFFFFF : INT(sum);
}

CharMask RunsCharMaskFromManhattan(ManhattanPolygon polygon, SFBox box, INT n) {
  start.Ensure();
  if (n <= 0 || n > kMaxRuns) return nullptr;
  CharMask m = NewMask(box, runs, n);
  INT written = 0;
  int64_t line = 0;
  // A fault is only noted inside the callback; the remaining runs are then ignored and the error
  // is raised once Map has returned.
  BOOL bad = false;
  auto run = [&](SFBox r) {
    if (bad) return;
    const int64_t l = int64_t(r.min.s) - box.min.s;
    const int64_t offset = int64_t(r.min.f) - box.min.f;
    const int64_t length = int64_t(r.max.f) - r.min.f;
    // Accepts what the word can hold, runs one line high with 16 bits of offset and 15 of length,
    // and only in line order starting on the box's first line.
    if (r.max.s - int64_t(r.min.s) != 1 || length >= 32768 || length < 0 || offset < 0 ||
        offset >= 65536 || (written == 0 && l != 0) || l < line) {
      bad = true;
      return;
    }
    if (l != line) {
      m->data[written - 1] |= kLastRunOfLine;
      for (++line; line < l; ++line) {
        if (written >= n) {
          bad = true;
          return;
        }
        m->data[written++] = kLastRunOfLine;
      }
    }
    if (written >= n) {
      bad = true;
      return;
    }
    // A run at offset 5 of length 7 is stored as 0x00050007.
    m->data[written++] = Word(offset) << 16 | Word(length);
  };
  ImagerManhattan::Map(polygon, run, true);
  if (bad) ZM_RaiseBoundsFault();
  if (written > 0) m->data[written - 1] |= kLastRunOfLine;
  // n sized the block, so fewer words would leave its end unfilled; the last run must also lie on
  // the box's last line.
  if (written != n || line != int64_t(SF::SizeS(box)) - 1) ZM_RaiseUnnamedError();
  return m;
}

void BoxesFromCharMask(CharMask mask, BoxAction action, SFVec delta, SFBox clip) {
  if (mask == nullptr) return;
  if (mask->representation == raster) {
    if (mask->count == 0) return;
    SampleMap v = View(mask, delta);
    SampleMap c = ImagerSample::Clip(v, clip);
    ImagerSample::BoxesFromBitmap(c, action);
    ImagerSample::ReleaseDescriptor(c);
    ImagerSample::ReleaseDescriptor(v);
  } else if (mask->representation == runs) {
    // Lines and columns are summed in 64 bits, as a box plus a large delta may leave the INT range
    // before clipping brings it back.
    int64_t s = int64_t(delta.s) + mask->box.min.s;
    const int64_t f0 = int64_t(delta.f) + mask->box.min.f;
    for (INT i = 0; i < mask->count && s < clip.max.s; ++i) {
      const Word w = mask->data[i];
      // Lines above the clip are still walked, because only the end marks tell where the next line
      // starts. A bare mark has length 0 and yields no box.
      if (s >= clip.min.s) {
        const int64_t a = std::max<int64_t>(f0 + (w >> 16), clip.min.f);
        const int64_t b = std::min<int64_t>(f0 + (w >> 16) + (w & 0x7FFF), clip.max.f);
        if (a < b) action(SFBox{{INT(s), INT(a)}, {INT(s + 1), INT(b)}});
      }
      if (w & kLastRunOfLine) ++s;
    }
  }
}

SampleMap BitmapFromCharMask(CharMask mask) {
  if (mask == nullptr) ZM_RaiseBoundsFault();
  if (mask->representation == raster) {
    const INT bpl = WordsPerLine(mask->box) * 32;
    // The map shares the mask's bits, so drawing into it changes the mask for everyone who holds
    // it.
    return ImagerSample::UnsafeNewSampleMap(mask->box, 1, bpl, {mask->data, 0}, mask,
                                            mask->count);
  }
  SampleMap map = ImagerSample::NewSampleMap(mask->box, 1, 0);
  ImagerSample::Clear(map);
  auto fill = [&](SFBox b) { ImagerSample::Fill(map, b, 1, 0); };
  BoxesFromCharMask(mask, fill, {0, 0}, ImagerSample::kEverything);
  return map;
}

// ------------------------------------------------------------ caches

ParametersValue DefaultParameters() {
  ParametersValue p{};
  p.sizeLimit = 4000;
  p.rasterCost[0] = 1.0f;
  p.runsCost[0] = 1.0f;
  p.uncacheableCost[1] = 2000.0f;
  p.spotSize = 1.0f;
  return p;
}

MaskCache Create(const ParametersValue &parameters) {
  start.Ensure();
  MaskCache c = ZM::New<MaskCacheRep>();
  Parameters p = ZM::New<ParametersRep>();
  static_cast<ParametersValue &>(*p) = parameters;
  c->parameters = p;
  c->smallCache = NewSmallCache();
  c->current = NewGeneration(CARD(parameters.sizeLimit < 0 ? 0 : parameters.sizeLimit));
  c->previous = sharedEmpty;
  return c;
}

INT Size(MaskCache c) {
  ZM::MonitorGuard g(c->lock);
  // A key stored anew while its older mask lies in the previous generation counts twice.
  return c->current->used + c->previous->used;
}

CharMask Fetch(MaskCache c, REF font, CARD ch) {
  ZM::MonitorGuard g(c->lock);
  INT i = Probe(c->current, font, ch);
  if (i >= 0 && c->current->slots[i] != nullptr) return c->current->slots[i];
  Generation prev = c->previous;
  i = Probe(prev, font, ch);
  if (i < 0 || prev->slots[i] == nullptr) return nullptr;
  CharMask m = prev->slots[i];
  // Moved, not copied: the lower used count is what NewGenerationLocked reads to decide on growth.
  // The store may empty prev, but m is already in hand.
  prev->slots[i] = vacated;
  --prev->used;
  StoreLocked(c, m);
  return m;
}

Parameters GetParameters(MaskCache c) { return c->parameters; }

// A changed sizeLimit does not resize the table at once; it is read at a change of generation and
// in Flush.
void UpdateParameters(MaskCache c, ParametersAction action) {
  ZM::MonitorGuard g(c->lock);
  action(c->parameters);
}

void Store(MaskCache c, CharMask mask) {
  ZM::MonitorGuard g(c->lock);
  StoreLocked(c, mask);
}

void Flush(MaskCache c) {
  ZM::MonitorGuard g(c->lock);
  // A lent array cannot be cleared under its borrower, so the cache takes a new one.
  // ReleaseSmallCache then finds that the returned array is no longer the cache's and clears it.
  if (c->smallCacheInUse || c->smallCache == nullptr) {
    c->smallCache = NewSmallCache();
    c->smallCacheInUse = false;
    c->refusals = 0;
  } else {
    std::memset(static_cast<void *>(c->smallCache->slots), 0, sizeof c->smallCache->slots);
  }
  Empty(c->current);
  Empty(c->previous);
  c->previous = sharedEmpty;
  const INT limit = c->parameters->sizeLimit;
  // The table is kept when its size is at least the limit and below twice that: for 4000, from
  // 4000 to 7999 slots.
  if (int64_t(c->current->size) < limit || int64_t(c->current->size) >= 2 * int64_t(limit))
    c->current = NewGeneration(CARD(limit < 0 ? 0 : limit));
}

MaskList GetList(MaskCache c) {
  ZM::MonitorGuard g(c->lock);
  MaskList list = nullptr;
  for (Generation gen : {c->current, c->previous})
    for (INT i = 0; i < gen->size; ++i) {
      CharMask m = gen->slots[i];
      if (m == nullptr || m == vacated) continue;
      MaskList cell = ZM::New<MaskListRep>();
      cell->first = m;
      // Cells go on the front, so masks of the previous generation come first. When Launder stores
      // the list back, a key present in both ends up with the current generation's mask.
      cell->rest = list;
      list = cell;
    }
  return list;
}

void Launder(MaskCache c, MaskPredicate keep) {
  MaskList list = GetList(c);
  Flush(c);
  // keep runs outside the monitor, on a list that later changes to the cache do not touch.
  for (MaskList l = list; l != nullptr; l = l->rest)
    if (keep(l->first)) Store(c, l->first);
}

Laundered KeepNamedFonts(MaskCache c) {
  Laundered n{0, 0};
  Launder(c, [&](CharMask mask) -> BOOL {
    if (!ZM::IsType<ImagerTypeface::FontRep>(mask->font)) {
      n.lost++;
      return false;
    }
    auto font = static_cast<ImagerTypeface::Font>(mask->font);
    // A font whose name cannot be obtained counts as unnamed; an unwind passing through is not
    // stopped.
    ROPE name = nullptr;
    (void)ZM::Catch([&] { name = ImagerFont::Name(font); },
                    [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(1); });
    if (name == nullptr || Rope::Length(name) == 0) {
      n.lost++;
      return false;
    }
    // Changing the key is allowed here because Flush has already taken the mask out of the tables;
    // in a table it would no longer be found under its slot.
    mask->font = ImagerTypeface::MakeFont(ImagerTypeface::TypefaceFromFont(font), font->charToClient);
    n.kept++;
    return true;
  });
  return n;
}

MaskCache GetNamedCache(Atom::ATOM name) {
  start.Ensure();
  RefTab::FetchResult r = RefTab::Fetch(named, name);
  if (r.found) return static_cast<MaskCache>(r.val);
  MaskCache c = Create(DefaultParameters());
  RefTab::Store(named, name, c);
  return c;
}

void SetNamedCacheParameters(Atom::ATOM name, const ParametersValue &parameters) {
  start.Ensure();
  RefTab::FetchResult r = RefTab::Fetch(named, name);
  if (!r.found) {
    RefTab::Store(named, name, Create(parameters));
    return;
  }
  MaskCache c = static_cast<MaskCache>(r.val);
  ZM::MonitorGuard g(c->lock);
  // Overwritten in place, so holders of the record from GetParameters see the new values.
  static_cast<ParametersValue &>(*c->parameters) = parameters;
}

void FlushAll() {
  start.Ensure();
  auto each = [](REF, REF val) -> BOOL {
    Flush(static_cast<MaskCache>(val));
    return false;
  };
  RefTab::Pairs(named, each);
}

SmallCache ObtainSmallCache(MaskCache c) {
  BOOL gaveUp = false;
  SmallCache result = nullptr;
  {
    ZM::MonitorGuard g(c->lock);
    if (c->smallCacheInUse) {
      // The first 500 refusals in a row answer NIL. At the next one the borrower is given up, and
      // the caller gets a fresh array.
      if (++c->refusals > kPatience) {
        c->smallCache = NewSmallCache();
        c->smallCacheInUse = false;
        gaveUp = true;
      }
    }
    if (!c->smallCacheInUse) {
      c->smallCacheInUse = true;
      c->refusals = 0;
      result = c->smallCache;
    }
  }
  // Counted after the cache's monitor is left, so the two locks are never held together.
  if (gaveUp) {
    ZM::MonitorGuard g(moduleLock);
    ++abandoned;
  }
  return result;
}

void ReleaseSmallCache(MaskCache c, SmallCache array) {
  ZM::MonitorGuard g(c->lock);
  // Only the array now on loan ends the loan. One that was replaced meanwhile is cleared, so it
  // keeps no masks alive, and the loan of its successor stands.
  if (c->smallCacheInUse && array == c->smallCache) {
    c->smallCacheInUse = false;
  } else if (array != nullptr) {
    std::memset(static_cast<void *>(array->slots), 0, sizeof array->slots);
  }
}

GenerationInfo Generations(MaskCache c) {
  ZM::MonitorGuard g(c->lock);
  return {c->current->size, c->current->used, c->previous->size, c->previous->used};
}

INT AbandonedSmallCaches() {
  ZM::MonitorGuard g(moduleLock);
  return abandoned;
}

}  // namespace ImagerMaskCache

namespace {
ImagerDevice::MaskCacheParameters *CacheParameters(REF cache) {
  return ImagerMaskCache::GetParameters(static_cast<ImagerMaskCache::MaskCache>(cache));
}
void StartModule() {
  ImagerMaskCache::start.Ensure();
  // Lets ImagerDevice read a cache's parameters through a procedure variable, knowing the cache
  // only as a REF.
  ImagerDevice::getCacheParameters = &CacheParameters;
}
ZM::LazyStart moduleStart{&StartModule};
}  // namespace

void ZM_install_ImagerMaskCacheImpl() {
  ZM::DeclareProgram("ImagerMaskCacheImpl", {"ImagerMaskCache", "ImagerMaskBitmapAdjust"});
}
void ZM_run_ImagerMaskCacheImpl() { moduleStart.Ensure(); }
