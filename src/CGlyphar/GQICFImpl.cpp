// The ICF font manager, the Pi manager and the fill procedures.
//
// An ICF font is a big-endian file image held in memory and read in place.
// Every read goes through the checked readers below: creation refuses a
// header or directory that points outside the image (kBadFont), and a
// character whose record runs past the image is refused when it is looked up
// (kBadChar), so that no later read leaves the image.

#include <cstring>

#include <algorithm>
#include <initializer_list>

#include "GQInternal.h"

namespace GQ {

namespace {

// Directory entries of eight bytes start here: code at byte 0, flags at 2 and, at 4, a signed
// 32-bit distance from the entry itself to the character record.
constexpr int64_t kDirectory = 980;
constexpr int64_t kSimpleHead = 26;
constexpr int64_t kCompositeHead = 16;

// The length is compared with what remains after off, so a huge off + len cannot overflow and
// pass. With 1000 bytes, offset 998 takes length 2 but not 3; length 0 is accepted even at offset
// 1000.
bool In(const Font *f, int64_t off, int64_t len) {
  return off >= 0 && len >= 0 && uint64_t(off) <= f->dataSize && uint64_t(len) <= f->dataSize - uint64_t(off);
}
// Rounds up to an even number, so 2039 becomes 2040 and 2040 stays.
int64_t Even(int64_t v) { return (v + 1) & ~int64_t(1); }
// Run before any header field is used: with no image the readers just give 0, which would pass for
// real data.
bool VersionOk(const Font *f) {
  if (!f->data || f->dataSize < 4) return false;
  return f->data[3] == 'k' || f->data[3] == '!';
}
int16_t S16(const Font *f, int64_t off) { return int16_t(ICF16(f, off)); }

// The parts of a character record at data: a composite record's component
// list (ten bytes a component), or the eight variable-length parts of a
// simple record, each after the one before by the counts in its header
// (bytes 12 to 23; the fourth and fifth parts start at even offsets).
void Parts(const Font *f, int64_t d, uint16_t flags, ICFLookup *l) {
  // FindChar calls this once the fixed head is known to be inside the image, but before the whole
  // record is, so end may lie past the image until FindChar has checked it.
  l->data = d;
  l->flags = flags;
  for (auto &p : l->part) p = 0;
  if (flags & 0x1000) {
    l->part[1] = d + kCompositeHead;
    // Three components end the record at d + 16 + 30 = d + 46.
    l->end = d + kCompositeHead + 10 * int64_t(ICF16(f, d + 4));
    return;
  }
  // Example for d = 2000 with one alternate metrics entry, 5 types, 4 normals, no reserved and 20
  // bytes of points: the parts start at 2026, 2030 and 2035, the normals end at 2039, the points
  // start at 2040 and the fifth part at 2060. Evenness is measured from the start of the image,
  // not of the record.
  l->part[1] = d + kSimpleHead;
  l->part[2] = l->part[1] + 4 * int64_t(ICFByte(f, d + 12));
  l->part[3] = l->part[2] + ICF16(f, d + 14);
  l->part[4] = Even(l->part[3] + ICF16(f, d + 16) + ICFByte(f, d + 13));
  l->part[5] = Even(l->part[4] + ICF16(f, d + 18));
  l->part[6] = l->part[5] + 2 * int64_t(ICFByte(f, d + 20));
  l->part[7] = l->part[6] + 2 * int64_t(ICFByte(f, d + 21));
  l->part[8] = l->part[7] + 2 * int64_t(ICFByte(f, d + 22));
  l->end = l->part[8] + 2 * int64_t(ICFByte(f, d + 23));
}

// Works for a directory in any order and yields the first of several entries with the same code.
int32_t LinSearch(const Font *f, uint16_t code, int64_t *entry) {
  const int64_t n = ICF16(f, 104);
  for (int64_t i = 0; i < n; i++)
    if (ICF16(f, kDirectory + 8 * i) == code) {
      *entry = kDirectory + 8 * i;
      return 0;
    }
  return kBadChar;
}
// Needs the entries in ascending order of code; FindChar comes here only if header byte 966 is
// nonzero. With an empty directory hi starts at -1 and the loop does not run. Of duplicate codes,
// whichever the halving meets first is returned.
int32_t BinSearch(const Font *f, uint16_t code, int64_t *entry) {
  int64_t lo = 0, hi = int64_t(ICF16(f, 104)) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const uint16_t c = ICF16(f, kDirectory + 8 * mid);
    if (c == code) {
      *entry = kDirectory + 8 * mid;
      return 0;
    }
    if (c < code)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return kBadChar;
}

// A looked-up character whose record lies inside the image.
int32_t Lookup(Font *f, uint32_t code, ICFLookup *l) {
  if (!VersionOk(f)) return kBadFont;
  return FindChar(f, code, l);
}

}  // namespace

// Outside the image the readers give 0 rather than an error, so a caller for whom 0 would be a
// misleading value has to check the range itself.
uint8_t ICFByte(const Font *f, int64_t off) { return In(f, off, 1) ? f->data[off] : 0; }
uint16_t ICF16(const Font *f, int64_t off) {
  return In(f, off, 2) ? uint16_t((f->data[off] << 8) | f->data[off + 1]) : 0;
}
uint32_t ICF32(const Font *f, int64_t off) {
  return In(f, off, 4) ? (uint32_t(f->data[off]) << 24) | (uint32_t(f->data[off + 1]) << 16) |
                             (uint32_t(f->data[off + 2]) << 8) | f->data[off + 3]
                       : 0;
}
// Writes into the caller's image, since the font holds no copy; a write that does not fit entirely
// is dropped without a sign.
void ICFPut16(Font *f, int64_t off, uint16_t v) {
  if (!In(f, off, 2)) return;
  f->data[off] = uint8_t(v >> 8);
  f->data[off + 1] = uint8_t(v);
}

bool ICFIsCurrent(const Font *f) {
  if (!f->data || f->dataSize < 4) return false;
  if (f->data[3] == '!') return true;
  return f->kind == 0 && std::memcmp(f->data, "ICF", 3) == 0 && f->data[3] == 'k';
}

// Takes only the low 16 bits of code, the width of a directory entry. On success the entry is
// remembered, so the usual run of calls for one character (metrics, hints, outline) searches once.
int32_t FindChar(Font *f, uint32_t code, ICFLookup *out) {
  const uint16_t c = uint16_t(code);
  int64_t entry = f->lastEntry;
  // The remembered entry is tested against the image and the code again rather than taken on
  // trust, as another character may have been looked up since.
  if (!(In(f, entry, 8) && entry >= kDirectory && ICF16(f, entry) == c)) {
    const int32_t r = ICFByte(f, 966) ? BinSearch(f, c, &entry) : LinSearch(f, c, &entry);
    if (r != 0) return r;
  }
  // The distance counts from the entry, not from the image start: an entry at 988 holding 100
  // leads to a record at 1088.
  const int64_t d = entry + int64_t(int32_t(ICF32(f, entry + 4)));
  const uint16_t flags = ICF16(f, entry + 2);
  // The check goes in two steps because the record's length follows from counts in its head: first
  // the head must fit, then Parts can read the counts, then the whole extent is tested.
  if (!In(f, d, (flags & 0x1000) ? kCompositeHead : kSimpleHead)) return kBadChar;
  out->entry = entry;
  Parts(f, d, flags, out);
  if (!In(f, d, out->end - d)) return kBadChar;
  // Stored only after both checks, so a refused character never becomes the remembered one.
  f->lastEntry = entry;
  f->lastData = d;
  return 0;
}

// ---- font procedures ----

int32_t GetNewICFMask(Font *f, uint32_t code, ElementSink sink, void *data) {
  // Feeds the outline to sink one element at a time. A nonzero result from sink stops the walk and
  // is returned as it is. A character without types returns 0 without a call to sink, not even for
  // kEnd.
  ICFLookup l;
  if (int32_t r = Lookup(f, code, &l)) return r;
  OutlineElement e{};
  if (l.flags & 0x1000) {
    const int64_t n = ICF16(f, l.data + 4);
    for (int64_t i = 0; i < n; i++) {
      const int64_t c = l.part[1] + 10 * i;
      e = OutlineElement{};
      e.type = kComponent;
      e.comp.code = ICF16(f, c);
      e.comp.xOffset = S16(f, c + 2);
      e.comp.yOffset = S16(f, c + 4);
      // The scale is a signed whole byte plus a fraction taken from the byte two places on, x and
      // y interleaved.
      e.comp.xScale = double(int8_t(ICFByte(f, c + 6))) + toDecFract(ICFByte(f, c + 8));
      e.comp.yScale = double(int8_t(ICFByte(f, c + 7))) + toDecFract(ICFByte(f, c + 9));
      if (int32_t r = sink(f, &e, data)) return r;
    }
    return 0;
  }
  const int64_t nTypes = ICF16(f, l.data + 14);
  if (nTypes == 0) return 0;
  // Header byte 894 marks compressed outlines for the whole font; HeaderSound has let through only
  // 0 and 3.
  if (ICFByte(f, 894))
    return DecmprssChar(f, f->data + l.part[2], f->data + l.part[4], int32_t(nTypes), ICF16(f, l.data + 18), sink,
                        data);
  int64_t pt = l.part[4];
  const int64_t ptEnd = l.part[4] + ICF16(f, l.data + 18);
  for (int64_t i = 0; i < nTypes; i++) {
    const uint8_t t = ICFByte(f, l.part[2] + i);
    // A start or line takes one point of 4 bytes, a curve three of 12. Types above kCurve are
    // skipped and use up no points, so the points stay in step with the types.
    const int64_t pairs = (t == kStart || t == kLine) ? 1 : t == kCurve ? 3 : 0;
    if (t > kCurve) continue;
    // The points are bounded by the byte count in the record, not just by the image; otherwise a
    // type list too long for its points would read the following part as coordinates.
    if (pt + 4 * pairs > ptEnd) return kBadChar;
    e = OutlineElement{};
    e.type = t;
    for (int64_t k = 0; k < pairs; k++) {
      e.pts[2 * k] = S16(f, pt);
      e.pts[2 * k + 1] = S16(f, pt + 2);
      pt += 4;
    }
    if (int32_t r = sink(f, &e, data)) return r;
  }
  // The end is not stored in the plain form; it is added here so that sink can finish the glyph.
  e = OutlineElement{};
  e.type = kEnd;
  return sink(f, &e, data);
}

int32_t GetNewICFCharDesc(Font *f, uint32_t code, CharDesc *out) {
  ICFLookup l;
  if (int32_t r = Lookup(f, code, &l)) return r;
  *out = CharDesc{};
  // The flags word is packed: bit 15 amplified, bits 13 and 14 correction, bit 12 composite, bits
  // 9 to 11 class, low five bits hint groups. So 0xA203 is amplified, with correction 1, class 1
  // and 3 hint groups.
  out->glyphClass = uint8_t((l.flags >> 9) & 7);
  out->amplified = (l.flags & 0x8000) != 0;
  out->correction = uint8_t((l.flags >> 13) & 3);
  out->composite = (l.flags & 0x1000) != 0;
  if (out->composite) {
    out->components = uint8_t(std::min<int32_t>(255, ICF16(f, l.data + 4)));
    return 0;
  }
  const uint16_t types = ICF16(f, l.data + 14);
  if (types == 0) return 0;
  const uint8_t reserved = ICFByte(f, l.data + 13);
  out->segments = uint16_t(types + reserved + 1);
  out->points = out->third = uint16_t(ICF16(f, l.data + 16) + reserved);
  out->xEdges = out->xEdges2 = ICFByte(f, l.data + 20);
  out->yEdges = out->yEdges2 = ICFByte(f, l.data + 22);
  out->hintGroups = uint8_t(l.flags & 0x1F);
  return 0;
}

int32_t GetNewICFNumFontProps(Font *f, int32_t out[2]) {
  if (!VersionOk(f)) return kBadFont;
  // The character's own metrics count as a set, though the header counts only the alternates;
  // hence the one added here and taken off again in GetNewICFFontProps.
  out[0] = ICFByte(f, 895) + 1;
  out[1] = ICFByte(f, 896);
  return 0;
}

// k = 0 asks for the character's own escapement, k from 1 for an alternate. Composite records
// carry no alternates, so k has no effect on them.
int32_t GetNewICFMetrics(Font *f, uint32_t code, CharMetrics *out, int32_t k) {
  ICFLookup l;
  if (int32_t r = Lookup(f, code, &l)) return r;
  const int64_t d = l.data;
  if (l.flags & 0x1000) {
    out->escX = S16(f, d), out->escY = S16(f, d + 2);
    out->xmin = S16(f, d + 8), out->xmax = S16(f, d + 10), out->ymin = S16(f, d + 12), out->ymax = S16(f, d + 14);
    return 0;
  }
  // An alternate entry the character does not carry falls back to its own.
  if (k > 0 && ICFByte(f, 895) >= k && ICFByte(f, d + 12) >= k) {
    // Alternates fill the first variable part, 4 bytes each: k = 1 reads at d + 26, right after
    // the head, and k = 2 at d + 30.
    out->escX = S16(f, d + 22 + 4 * k), out->escY = S16(f, d + 24 + 4 * k);
  } else {
    out->escX = S16(f, d), out->escY = S16(f, d + 2);
  }
  out->xmin = S16(f, d + 4), out->xmax = S16(f, d + 6), out->ymin = S16(f, d + 8), out->ymax = S16(f, d + 10);
  return 0;
}

int32_t GetNewICFCharCount(Font *f) {
  if (!VersionOk(f)) return kBadFont;
  return ICF16(f, 104);
}

// The caller provides room for as many codes as GetNewICFCharCount reports; they come in directory
// order.
int32_t EnumerateNewICFChars(Font *f, uint32_t *out) {
  if (!VersionOk(f)) return kBadFont;
  const int32_t n = ICF16(f, 104);
  for (int32_t i = 0; i < n; i++) out[i] = ICF16(f, kDirectory + 8 * i);
  return n;
}

int32_t GetNewICFFontHints(Font *f, FontHints *h, int32_t size, int32_t *upem) {
  if (!VersionOk(f)) return kBadFont;
  *upem = ICF16(f, 106);
  // The units per em are already set here, so a caller with too small a buffer still gets them
  // along with kTooSmall.
  if (size < kFontHintsSize) return kTooSmall;
  std::memset(h, 0, sizeof *h);
  h->upem = int16_t(ICF16(f, 106));
  h->hint1 = S16(f, 108), h->hint2 = S16(f, 110);
  for (int z = 0; z < 4; z++) {
    // Each zone table has room for 12 values, 24 bytes, so the four run from 120 up to the box at
    // 216. The cap keeps the copy inside both tables.
    const int32_t n = std::min<int32_t>(12, ICF16(f, 112 + 2 * z));
    h->nZones[z] = int16_t(n);
    for (int i = 0; i < n; i++) h->zones[z][i] = S16(f, 120 + 24 * z + 2 * i);
  }
  for (int i = 0; i < 4; i++) h->bbox[i] = S16(f, 216 + 2 * i);
  h->hint3 = S16(f, 224);
  // A stored 0 is reported as -1.
  h->hint4 = S16(f, 226) == 0 ? int16_t(-1) : S16(f, 226);
  for (int i = 0; i < 3; i++) h->stems1[i] = S16(f, 232 + 2 * i), h->stems2[i] = S16(f, 256 + 2 * i);
  h->nStdH = int16_t(std::min<int32_t>(12, ICF16(f, 280)));
  h->nStdV = int16_t(std::min<int32_t>(12, ICF16(f, 282)));
  for (int i = 0; i < h->nStdH; i++) h->stdH[i] = int32_t(ICF32(f, 284 + 4 * i));
  for (int i = 0; i < h->nStdV; i++) h->stdV[i] = int32_t(ICF32(f, 332 + 4 * i));
  return 0;
}

int32_t GetNewICFCharHints(Font *f, uint32_t code, HintsSink sink, void *data) {
  ICFLookup l;
  if (int32_t r = Lookup(f, code, &l)) return r;
  // Nothing to hint: the call succeeds without reaching sink.
  if ((l.flags & 0x1000) || ICF16(f, l.data + 14) == 0) return 0;
  CharHints h{};
  // These pointers lead straight into the image, so they hold only as long as the image does, and
  // the values keep their stored byte order, which bigEndian tells the sink.
  h.normals = f->data + l.part[3];
  h.xPos = f->data + l.part[5];
  h.xFlags = f->data + l.part[6];
  h.yPos = f->data + l.part[7];
  h.yFlags = f->data + l.part[8];
  h.nNormals = uint16_t(ICF16(f, l.data + 16) + ICFByte(f, l.data + 13));
  // Positions and flags have separate counts in the record; the smaller one lets a single index
  // run through both arrays.
  h.nX = std::min(ICFByte(f, l.data + 20), ICFByte(f, l.data + 21));
  h.nY = std::min(ICFByte(f, l.data + 22), ICFByte(f, l.data + 23));
  h.bigEndian = true;
  return sink(f, &h, data);
}

int32_t GetNewICFFontProps(Font *f, FontProps *p, const int32_t *counts) {
  if (!VersionOk(f)) return kBadFont;
  const int32_t upem = ICF16(f, 106);
  for (double &m : p->matrix) m = 0;
  if (ICFByte(f, 897)) {
    // Stored as signed fractions, so the range is about -0.5 to 0.5: 4294967 gives 0.001, the
    // scale of a 1000-unit em.
    for (int i = 0; i < 6; i++) p->matrix[i] = double(int32_t(ICF32(f, 940 + 4 * i))) / 4294967000.0;
  } else {
    if (upem == 0) return kBadFont;
    p->matrix[0] = p->matrix[4] = 1.0 / upem;
  }
  p->defaultChar = ICF16(f, 892);
  for (int i = 0; i < 4; i++) p->bbox[i] = S16(f, 216 + 2 * i);
  p->prop1 = ICFByte(f, 898), p->prop2 = ICFByte(f, 899);
  if (p->name) {
    int i = 0;
    // At most 100 characters and the final zero, so name needs 101 bytes. The field ends at byte
    // 104, where the character count starts.
    for (; i < 100 && f->data[4 + i]; i++) p->name[i] = char(f->data[4 + i]);
    p->name[i] = 0;
  }
  // The string table has fixed slots of 101 bytes: the property strings first, then the names of
  // the alternate metrics sets.
  const int64_t strings = int64_t(ICF32(f, 972)) + 104;
  const int32_t nProps = ICFByte(f, 896), nSets = ICFByte(f, 895);
  const int32_t wantProps = std::min(counts[1], nProps), wantNames = std::min(counts[0] - 1, nSets);
  auto copy = [&](int64_t at, char *to) {
    if (!In(f, at, 101)) return false;
    std::memcpy(to, f->data + at, 101);
    // Ends the string even if the slot has no zero in it.
    to[100] = 0;
    return true;
  };
  for (int32_t i = 0; i < wantProps; i++)
    if (p->strings && !copy(strings + 101 * i, p->strings + 101 * i)) return kBadFont;
  for (int32_t i = 0; i < wantNames; i++)
    if (p->metricNames && !copy(strings + 101 * (nProps + i), p->metricNames + 101 * i)) return kBadFont;
  return 0;
}

int32_t GetNewICFUnitsPerEm(Font *f, int32_t *out) {
  if (!VersionOk(f)) return kBadFont;
  *out = ICF16(f, 106);
  return 0;
}

// Returns the size as the result, 0 if there is no private data, and hands out a pointer into the
// image.
int32_t GetNewICFPrivateData(Font *f, const uint8_t **out) {
  if (!VersionOk(f)) return kBadFont;
  const int64_t size = ICF16(f, 964), off = ICF32(f, 976);
  if (!In(f, off, size)) return kBadFont;
  *out = f->data + off;
  return int32_t(size);
}

namespace {
// The header and directory refer only to places inside the image.
bool HeaderSound(const Font *f) {
  // Expects data to be non-null, which both callers establish first. The size test covers the
  // whole fixed header, so later reads of header fields cannot fall short.
  if (f->dataSize < kDirectory || std::memcmp(f->data, "ICF", 3) != 0) return false;
  // Outlines are plain (0) or of the one compression the decoder reads (3).
  if (ICFByte(f, 894) != 0 && ICFByte(f, 894) != 3) return false;
  for (int z = 0; z < 4; z++)
    if (ICF16(f, 112 + 2 * z) > 12) return false;
  if (ICF16(f, 280) > 12 || ICF16(f, 282) > 12) return false;
  if (ICF16(f, 106) == 0) return false;
  // Checks only that each record's fixed head fits; the variable parts are left to FindChar, so
  // one overlong record costs that character and not the font.
  const int64_t n = ICF16(f, 104);
  if (!In(f, kDirectory, 8 * n)) return false;
  for (int64_t i = 0; i < n; i++) {
    const int64_t e = kDirectory + 8 * i;
    const int64_t d = e + int64_t(int32_t(ICF32(f, e + 4)));
    if (!In(f, d, (ICF16(f, e + 2) & 0x1000) ? kCompositeHead : kSimpleHead)) return false;
  }
  return true;
}
}  // namespace

int32_t CreateNewICFFont(Font *font, FontSpec *spec, AllocProc alloc, ReleaseProc release) {
  font->kind = spec->kind;
  if (spec->kind != 0 || spec->options[2] == 0 || !spec->data) return kBadFont;
  // The image must be in the font before the checks, because the readers work on a Font; a refusal
  // takes it out again. It is not copied, so it has to outlive the font.
  font->data = spec->data;
  font->dataSize = spec->dataSize;
  if (!VersionOk(font) || !HeaderSound(font)) {
    font->data = nullptr, font->dataSize = 0;
    return kBadFont;
  }
  font->alloc = alloc, font->release = release;
  font->lastEntry = kDirectory;
  font->lastData = kDirectory + int64_t(int32_t(ICF32(font, kDirectory + 4)));
  font->mask = &GetNewICFMask;
  font->charDesc = &GetNewICFCharDesc;
  font->numFontProps = &GetNewICFNumFontProps;
  font->metrics = &GetNewICFMetrics;
  font->charCount = &GetNewICFCharCount;
  font->enumChars = &EnumerateNewICFChars;
  font->fontProps = &GetNewICFFontProps;
  font->fontHints = &GetNewICFFontHints;
  font->charHints = &GetNewICFCharHints;
  font->unitsPerEm = &GetNewICFUnitsPerEm;
  font->privateData = &GetNewICFPrivateData;
  font->freeFont = nullptr;
  font->encode = nullptr;
  // With one metrics set, no properties and null string pointers, the call below copies no text
  // and just delivers the two property bytes.
  FontProps p{};
  const int32_t counts[2] = {1, 0};
  font->piFamily = nullptr;
  if (GetNewICFFontProps(font, &p, counts) == 0)
    font->piFamily = GetPiFamilyFont(2 * (p.prop1 != 1) + (p.prop2 == 1));
  return 0;
}

int32_t UpdateNewICFFont(Font *font, uint8_t *data, size_t size) {
  if (!data || font->kind != 0 || size < 4 || !(data[3] == 'k' || data[3] == '!')) return kBadFont;
  // The new image is tried on a copy, so a refusal leaves the font working with the one it had.
  Font probe = *font;
  probe.data = data, probe.dataSize = size;
  if (!HeaderSound(&probe)) return kBadFont;
  font->data = data, font->dataSize = size;
  // The remembered offsets belong to the former image and could point at an unrelated entry in the
  // new one.
  font->lastEntry = kDirectory;
  font->lastData = kDirectory + int64_t(int32_t(ICF32(font, kDirectory + 4)));
  return 0;
}

// ---- Pi manager ----

#define GQ_PI_CHAIN(slot, ...)                                                    \
  Font *chain[3] = {f, f ? f->piFamily : nullptr, State().piFont};               \
  for (Font *g : chain) {                                                         \
    if (!g || !g->slot) continue;                                                 \
    if (g->slot(g, __VA_ARGS__) >= 0) return 0;                                   \
  }                                                                               \
  return kBadChar

// Asks the font, then its family's Pi font, then the shared one, passing over a null font or an
// empty slot. A result of zero or more ends the search and is reported as 0; errors must be
// negative to pass the request on. When all fail the answer is kBadChar, whatever the single
// errors were.
int32_t GetMask(Font *f, uint32_t code, ElementSink sink, void *data) { GQ_PI_CHAIN(mask, code, sink, data); }
int32_t GetCharDesc(Font *f, uint32_t code, CharDesc *out) { GQ_PI_CHAIN(charDesc, code, out); }
int32_t GetMetrics(Font *f, uint32_t code, CharMetrics *out, int32_t k) { GQ_PI_CHAIN(metrics, code, out, k); }
int32_t GetCharHints(Font *f, uint32_t code, HintsSink sink, void *data) {
  GQ_PI_CHAIN(charHints, code, sink, data);
}
#undef GQ_PI_CHAIN

// ---- fill ----

void GQFill(RasterInfo *info) {
  const int64_t w = info->wordsPerLine;
  uint32_t *p = info->raster;
  for (int64_t r = 1; r < info->rows; r++) {
    uint32_t *row = p + r * w, *prev = row - w;
    for (int64_t i = 0; i < w; i++) row[i] ^= prev[i];
  }
  // Where every column has an even number of marks the last row comes out clear, as it only closes
  // runs that end above it, so it is taken off the count.
  if (info->rows > 0) info->rows--;
}

// Blackens a white pixel whose four direct neighbours are black. Working in place is sound because
// two adjacent pixels can never both qualify, so a filled hole cannot create another. With fewer
// than four rows the loop does not run.
void FillOnePixelHoles(RasterInfo *info) {
  const int64_t w = info->wordsPerLine;
  uint32_t *p = info->raster;
  for (int64_t r = 2; r <= int64_t(info->rows) - 2; r++) {
    for (int64_t i = 0; i < w; i++) {
      // The raster keeps its bytes in big-endian order; swapping makes adjacent pixels adjacent
      // bits, also across byte borders.
      uint32_t cur = __builtin_bswap32(p[r * w + i]);
      const uint32_t up = __builtin_bswap32(p[(r + 1) * w + i]), dn = __builtin_bswap32(p[(r - 1) * w + i]);
      // Bits 31 and 0 are left alone, as one of their side neighbours lies in another word.
      for (int b = 30; b >= 1; b--) {
        const uint32_t bit = 1u << b;
        if (!(cur & bit) && (cur & (bit << 1)) && (cur & (bit >> 1)) && (up & bit) && (dn & bit)) cur |= bit;
      }
      p[r * w + i] = __builtin_bswap32(cur);
    }
  }
}

}  // namespace GQ
