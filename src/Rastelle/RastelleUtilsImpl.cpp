// The print commands' utilities: diagnostics, the print-parameter,
// decomposer and saved-form commands, media lists, and the skipping of job
// tickets and PJL headers.

#include "RastelleUtils.h"
#include "RastelleColor.h"

#include <cmath>

#include "CommanderOps.h"
#include "Convert.h"
#include "ImagerSample.h"
#include "ImagerSys.h"
#include "PS2Debug.h"
#include "ProcessProps.h"
#include "Real.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace RastelleUtils {

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using DecomposerRegistry::Val;
using DecomposerRegistry::ValTag;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// These atoms and the splitColor cell are unset until StartUtils has run, so code that can be
// called from outside goes through utilsStart.Ensure() before it uses them. The command procedures
// need no such call, because StartUtils itself registers them.
ATOM stdOutAtom, sHalfAlignAtom, fHalfAlignAtom, pdlAtom;
ATOM pageSizeAtom, mediaTypeAtom, mediaColorAtom, mediaWeightAtom;
BOOL *splitColor;
ImagerMaskCache::Parameters printParameters;  // NIL until PrintParameters runs
// Guards the creation and editing of printParameters by the PrintParameters command and the
// reading of the pointer in GetDefaultParameters.
ZM::MonitorLock parametersLock;

void StartUtils();
ZM::LazyStart utilsStart{&StartUtils};

IO::STREAM ProcessStdOut() {
  utilsStart.Ensure();
  REF s = ProcessProps::GetProp(stdOutAtom);
  // A process property is an untyped REF, so its type is tested before the cast; a property of
  // another type counts as having no stream.
  return ZM::IsType<IO::StreamRep>(s) ? static_cast<IO::STREAM>(s) : nullptr;
}

INT Len(ROPE r) { return Rope::Length(r); }

}  // namespace

// ---------------------------------------------------------------- diagnostics

void Note(ROPE message) {
  if (IO::STREAM s = ProcessStdOut()) IO::PutF(s, R("Note: %g\n"), IO::rope(message));
}

void Complain(ROPE message) {
  if (IO::STREAM s = ProcessStdOut()) IO::PutF(s, R("Complain: %g\n"), IO::rope(message));
}

void NoteError(IO::STREAM stream, ROPE message, INT frames) {
  IO::PutRope(stream, R("\n** "));
  IO::PutRope(stream, message);
  IO::PutRope(stream, R("\n"));
  // The stack trace belongs to the developer tools; without them there is
  // no such command and only the note is written.  A trace that found no
  // signaller's frame (an error the document made, raised by the reporting
  // code itself) shows nothing but how to see more: it is left out.
  if (frames != 0 && Commander::Lookup(R("StackTrace")) != nullptr) {
    // The trace goes to a rope stream first and not straight to stream, because its text must be
    // examined before it is decided whether to show it.
    IO::STREAM trace = IO::ROS();
    CommanderHandle h = CommanderOps::CreateFromStreams(nullptr, trace, trace, nullptr);
    CommanderOps::DoCommand(IO::PutFR(R("StackTrace -frames %g"), IO::int_(frames)), h);
    ROPE text = IO::RopeFromROS(trace);
    // The searched-for opening is 21 characters long, so a run of 21 means that the trace starts
    // with it in full and is dropped. A shorter run means that the trace begins with something
    // else and is written.
    if (Rope::Run(text, 0, R("[some frames omitted;"), 0, true) < 21) IO::PutRope(stream, text);
  }
}

void StackTrack(REF state) {
  IO::STREAM s = ProcessStdOut();
  if (s == nullptr) return;
  NoteError(s, R("PS2 error"), 24);
  PS2Debug::PutStackTop(s, state);
}

void DoHash(PixelMap pm, INT page, IO::STREAM stream) {
  IO::PutF(stream, R("page %g hash:"), IO::int_(page));
  for (INT i = 0; i < pm->samplesPerPixel; i++) {
    ImagerSample::SampleMap m = pm->layers[i];
    // The reduced maps of the antialiased and highlight pages lie over a
    // wider page's storage: their lines are not contiguous, so their samples
    // are hashed from a packed copy.
    const INT packed = SF::SizeF(m->box) * m->bitsPerSample;
    // Without the copy the padding at the line ends would enter the hash. With 100 one-bit samples
    // a line, packed is 100; a layer with 128 bits per line is copied, so that equal pictures hash
    // alike whatever their line width. A layer that starts inside a byte is copied too, since the
    // hash runs over whole bytes.
    if (m->bitsPerLine != packed || (m->base.bit & 7) != 0) {
      ImagerSample::SampleMap c = ImagerSample::NewSampleMap(m->box, m->bitsPerSample, packed);
      ImagerSample::Transfer(c, m);
      m = c;
    }
    ImagerSample::UnsafeBlock b = ImagerSample::GetUnsafeBlock(m);
    IO::PutF(stream, R(" %g"), IO::card(ImagerSys::RawHash(b.base, b.startIndex, b.count, 0)));
  }
  IO::PutRope(stream, R("\n"));
}

// Works on 32-bit words, layer by layer, and changes the page: the mark is set after the layer has
// been measured, so the bounds written do not include the mark of this call. Lines and samples are
// counted from the start of the map's storage, not from box.min.
void DoMark(PixelMap pm, INT page, IO::STREAM stream) {
  for (INT k = 0; k < pm->samplesPerPixel; k++) {
    ImagerSample::SampleMap map = pm->layers[k];
    INT lines = map->box.max.s - map->box.min.s;
    INT wpl = map->bitsPerLine / 32;
    INT bps = map->bitsPerSample;
    INT spw = 32 / bps;
    // A shift by the full 32 bits is undefined in C++, so 32-bit samples get their mask written
    // out. For 1, 2, 4 and 8 bits the shift gives 1, 3, 15 and 255.
    CARD mask = bps == 32 ? 0xFFFFFFFFu : (1u << bps) - 1;
    uint32_t *base = reinterpret_cast<uint32_t *>(map->base.word);
    // The minima start past the end and wMax at -1, so the first nonzero word sets them. A blank
    // layer keeps these values and reports sMin as the line count, fMin as the samples in a line,
    // and 0 for both maxima.
    INT sMin = lines, sMax = 0, wMin = wpl, wMax = -1;
    CARD orMin = 0, orMax = 0;
    // First the bounding lines and word columns, then the OR of the words
    // of the two extreme columns.
    for (INT i = 0; i < lines; i++) {
      uint32_t *line = base + int64_t(i) * wpl;
      for (INT w = 0; w < wpl; w++) {
        if (line[w] == 0) continue;
        if (i < sMin) sMin = i;
        sMax = i;
        if (w < wMin) wMin = w;
        if (w > wMax) wMax = w;
      }
    }
    INT fMin = wpl * spw, fMax = 0;
    if (wMax >= 0) {
      for (INT i = 0; i < lines; i++) {
        uint32_t *line = base + int64_t(i) * wpl;
        // The leftmost sample lies in the high bits of the first byte in memory, and a
        // little-endian load puts that byte lowest. The swap brings it to the top, so that sample
        // j can be found by shifting from the left.
        orMin |= __builtin_bswap32(line[wMin]);
        orMax |= __builtin_bswap32(line[wMax]);
      }
      // The word column gives the coarse position and the sample within the word the fine one.
      // With one-bit samples, if wMin is 2 and the swapped OR is 0x10000000, the first set sample
      // is j = 3 and fMin is 3 + 2 * 32 = 67.
      INT first = 0, last = 0;
      for (INT j = 0; j < spw; j++)
        if ((orMin >> (32 - bps * (j + 1))) & mask) {
          first = j;
          break;
        }
      for (INT j = spw - 1; j >= 0; j--)
        if ((orMax >> (32 - bps * (j + 1))) & mask) {
          last = j;
          break;
        }
      fMin = first + wMin * spw;
      fMax = last + wMax * spw;
    }
    IO::PutF(stream, R("DoMark, pg: %g"), IO::int_(page));
    if (pm->samplesPerPixel > 1) IO::PutF(stream, R(", sep: %g"), IO::int_(k));
    IO::PutFL(stream, R(", sMin: %g, fMin: %g, sMax: %g, fMax: %g\n"),
              {IO::int_(sMin), IO::int_(fMin), IO::int_(sMax), IO::int_(fMax)});
    // The corner mark: word 0 of lines 0..15 and word 1 of lines 16..31,
    // as far as the map reaches.
    for (INT i = 0; i < 32 && i < lines; i++) {
      INT w = i < 16 ? 0 : 1;
      // The test on wpl keeps the second half of the mark from running into the next line when the
      // map is one word wide.
      if (w < wpl) base[int64_t(i) * wpl + w] = 0xFFFFFFFFu;
    }
  }
}

void PutT(IO::STREAM stream, Transformation m) {
  IO::PutFL(stream, R("[a: %g, b: %g, c: %g, d: %g, e: %g, f: %g]"),
            {IO::real(m->a), IO::real(m->b), IO::real(m->c), IO::real(m->d), IO::real(m->e), IO::real(m->f)});
}

// Both pm and m may be NIL: the part that belongs to a NIL argument is left out and the line is
// still ended.
void DebugPM(IO::STREAM stream, ROPE title, PixelMap pm, Transformation m) {
  IO::PutRope(stream, R("DebugPM, "));
  IO::PutRope(stream, title);
  if (m != nullptr)
    IO::PutFL(stream, R(", trans [%g, %g, %g, %g, %g, %g]"),
              {IO::real(m->a), IO::real(m->b), IO::real(m->c), IO::real(m->d), IO::real(m->e), IO::real(m->f)});
  if (pm != nullptr) {
    IO::PutF(stream, R(", spp %g"), IO::int_(pm->samplesPerPixel));
    for (INT i = 0; i < pm->samplesPerPixel; i++) {
      ImagerSample::SampleMap s = pm->layers[i];
      IO::PutFL(stream, R(", pm[%g] (bps %g, bpl %g, s %g, f %g)"),
                {IO::int_(i), IO::int_(s->bitsPerSample), IO::int_(s->bitsPerLine),
                 IO::int_(s->box.max.s - s->box.min.s), IO::int_(s->box.max.f - s->box.min.f)});
    }
  }
  IO::PutRope(stream, R("\n"));
}

// Whole seconds and microseconds are subtracted apart and then added, which keeps the large clock
// values out of REAL arithmetic. From 10 s 100000 us to 12 s 350000 us gives 2 + 0.25 = 2.25.
REAL ExtendedSeconds(BasicTime::ExtendedGMT start, BasicTime::ExtendedGMT stop) {
  return REAL(BasicTime::Period(start.seconds, stop.seconds)) +
         REAL(stop.microseconds - start.microseconds) * 0.000001f;
}

void PerfLine(IO::STREAM stream, BasicTime::ExtendedGMT start, INT pages) {
  REAL t = ExtendedSeconds(start, BasicTime::ExtendedNow());
  IO::PutRope(stream, R("Done"));
  // The test also protects the division below: when no time has passed, or the clock was set back,
  // just "Done." is written. With 30 pages in 45 seconds the rate is 30 * 60 / 45 = 40.0 pages a
  // minute.
  if (t > 0.0f) {
    IO::PutF(stream, R(" in %4.3f seconds"), IO::real(t));
    if (pages > 0) {
      // Rounds up to whole units of 1048576 bytes, so a heap of one byte more than 5 units is
      // shown as 6M.
      size_t heap = (SafeStorage::HeapSize() + 1048575) / 1048576;
      IO::PutF(stream, R(" (pages: %g, ppm: %3.1f, heap: %gM)"), IO::int_(pages),
               IO::real(REAL(pages) * 60.0f / t), IO::dcard(heap));
    }
  }
  IO::PutRope(stream, R(".\n\n"));
}

ROPE ReadRopeFile(ROPE name) {
  ROPE result = nullptr;
  // Errors of the file system and uncaught runtime errors end in NIL; Reject passes anything else
  // on to the caller.
  ZM::Catch([&] { result = PFS::RopeOpen(PFS::PathFromRope(name), PFS::nullUniqueID, false, true).rope; },
            [](const ZM::Raised &r) {
              return r.Is(PFS::Error) || r.Is(RuntimeError::Uncaught) ? ZM::UnwindWith(0) : ZM::Reject();
            });
  return result;
}

ROPE GetContents(PFSNames::PATH file) {
  IO::STREAM s = nullptr;
  // Just the opening is guarded here, so NIL means that the file could not be opened. An error
  // raised while reading goes on to the caller.
  if (ZM::Catches(PFS::Error, [&] { s = PFS::StreamOpen(file); })) return nullptr;
  ROPE r = IO::GetRope(s, IO::GetLength(s));
  IO::Close(s);
  return r;
}

ROPE RopeSubst(ROPE base, ROPE old, ROPE new_) {
  INT oldLen = Len(old), newLen = Len(new_);
  if (oldLen == 0) return base;
  ROPE r = base;
  // The search goes on after the inserted text, which is what makes the loop end when new_
  // contains old. With "a" replaced by "aa" in "aa", the rope grows to "aaa", is searched from 2,
  // becomes "aaaa", and is finished.
  for (INT pos = Rope::Find(r, old, 0, true); pos >= 0; pos = Rope::Find(r, old, pos + newLen, true))
    r = Rope::Replace(r, pos, oldLen, new_);
  return r;
}

ImagerMaskCache::Parameters GetDefaultParameters() {
  ZM::MonitorGuard g(parametersLock);
  // Hands out the record itself and not a copy. PrintParameters edits that record in place, so a
  // caller that keeps the pointer sees later settings.
  return printParameters;
}

BOOL SplitColor() {
  utilsStart.Ensure();
  return *splitColor;
}

// ---------------------------------------------------------------- buffers and colour

AllocBase NewAllocBase() { return ZM::New<AllocBaseRep>(); }

BOOL ValidHC(REAL red, REAL green, REAL blue) {
  // A NaN fails both comparisons and is therefore refused like a value out of range.
  auto in = [](REAL x) { return x >= 0.0f && x <= 1.0f; };
  if (!in(red) || !in(green) || !in(blue)) return false;
  // Red and blue need no term of their own, since they cannot differ by more than this sum. The
  // small tolerance lets rounding pass as gray: 0.5, 0.5, 0.5005 gives about 0.0005 and is not a
  // highlight colour.
  return std::fabs(red - green) + std::fabs(green - blue) > 0.001f;
}

// ---------------------------------------------------------------- media

namespace {

// Digits from *i; FALSE on overflow.
BOOL ReadNumber(ROPE text, INT n, INT *i, CARD *value) {
  // The sum is kept in 64 bits: v is at most 0xFFFFFFFF before a step, so ten times that plus a
  // digit cannot overflow before the test below sees it.
  uint64_t v = 0;
  while (*i < n) {
    CHAR c = Rope::Fetch(text, *i);
    // Stopping at once on a non-digit still counts as success with the value 0. Callers that need
    // a number must test for 0 themselves, as ParseMedia does for width and height.
    if (c < '0' || c > '9') break;
    v = v * 10 + CARD(c - '0');
    // On overflow *value is left untouched and *i stays on the digit that was too much.
    if (v > 0xFFFFFFFFu) return false;
    (*i)++;
  }
  *value = CARD(v);
  return true;
}

// A run of the characters 33..126 other than ":"; NIL when empty.
ROPE ReadWord(ROPE text, INT n, INT *i) {
  INT start = *i;
  while (*i < n) {
    auto c = static_cast<unsigned char>(Rope::Fetch(text, *i));
    if (c < 33 || c > 126 || c == ':') break;
    (*i)++;
  }
  return *i > start ? Rope::Substr(text, start, *i - start) : nullptr;
}

}  // namespace

// Reads from left to right with i as the one cursor. "210x297:plain:white:80" fills all five
// fields, while "::red" gives no size, no type and the colour "red". Empty text has no width and
// gives NIL.
Medium ParseMedia(ROPE text) {
  INT n = Len(text), i = 0;
  Medium m = ZM::New<MediumRep>();
  // A leading ":" says that the size is left out; width and height then stay 0, which
  // MediaListToMediaSeq later replaces by its defaults.
  if (n > 0 && Rope::Fetch(text, 0) == ':') {
    i = 1;
  } else {
    if (!ReadNumber(text, n, &i, &m->width) || m->width == 0) return nullptr;
    if (i >= n || Rope::Fetch(text, i) != 'x') return nullptr;
    i++;
    if (!ReadNumber(text, n, &i, &m->height) || m->height == 0) return nullptr;
    if (i == n) return m;
    if (Rope::Fetch(text, i) != ':') return nullptr;
    i++;
  }
  // An empty word is accepted and leaves the field NIL, so a type or colour can be skipped by
  // writing its colon alone.
  m->type = ReadWord(text, n, &i);
  if (i < n && Rope::Fetch(text, i) == ':') {
    i++;
    m->color = ReadWord(text, n, &i);
    if (i < n && Rope::Fetch(text, i) == ':') {
      i++;
      if (!ReadNumber(text, n, &i, &m->weight)) return nullptr;
    }
  }
  // Text left over makes the whole medium invalid: in "210x297:plain paper" the word ends at the
  // space, i stops short of n, and the answer is NIL.
  return i == n ? m : nullptr;
}

UnitsResult OptionalUnits(REAL number, List::LIST args) {
  if (args != nullptr && Rope::IsRope(args->first)) {
    ROPE u = static_cast<ROPE>(args->first);
    struct Unit {
      const char *name;
      REAL factor;
      BOOL divide;
    };
    // The factor is units per inch where divide is true and inches per unit where it is false: 36
    // pt gives 36 / 72 = 0.5, and 2 ft gives 2 * 12 = 24. Whole words are compared, so the order
    // of "mm" and "m" does not matter.
    static constexpr Unit units[] = {{"pt", 72.0f, true},  {"in", 1.0f, false}, {"ft", 12.0f, false},
                                     {"mm", 25.4f, true},  {"cm", 2.54f, true}, {"m", 0.0254f, true}};
    for (const Unit &unit : units)
      if (Rope::Equal(u, R(unit.name), false))
        return {unit.divide ? number / unit.factor : number * unit.factor, args->rest};
  }
  // The head was no unit word, so args is given back unconsumed and the caller can read it as its
  // next argument.
  return {number, args};
}

// Sizes in whole millimetres cannot state inch formats exactly. If both sides lie within half a
// millimetre of a multiple of half an inch they are moved onto it: 216 x 279 becomes 215.9 x
// 279.4. For 210 x 297 the width is too far from 8.5 inches, so both sides stay as they are.
SizeMM FudgeUSMedia(REAL width, REAL height) {
  REAL w = width / 25.4f, h = height / 25.4f;
  REAL w2 = REAL(Real::Round(w * 2.0f)) / 2.0f, h2 = REAL(Real::Round(h * 2.0f)) / 2.0f;
  constexpr REAL tolerance = 0.5f / 25.4f;
  if (std::fabs(w - w2) <= tolerance && std::fabs(h - h2) <= tolerance) return {w2 * 25.4f, h2 * 25.4f};
  return {width, height};
}

// The two maxima are taken separately, so the result holds every medium of the list but need not
// be the size of any: 216 x 279 and 200 x 400 give 216 x 400.
SizeMM MediaListWH(MediaList list, BOOL rotate) {
  REAL maxW = 0.0f, maxH = 0.0f;
  for (List::LIST l = list; l != nullptr; l = l->rest) {
    auto *m = static_cast<Medium>(l->first);
    if (m == nullptr) continue;
    REAL w = REAL(m->width), h = REAL(m->height);
    // Turns a medium fed long edge first, for widths of 240 to 360 mm, so that 297 x 210 counts as
    // 210 x 297. The swap is made on local values; the list is not changed.
    if (rotate && w > 239.0f && w < 361.0f && w >= h) std::swap(w, h);
    if (w > maxW) maxW = w;
    if (h > maxH) maxH = h;
  }
  // Reached for an empty list or when no medium gave this side; the default is 8.5 by 11 inches.
  if (maxW == 0.0f) maxW = 8.5f * 25.4f;
  if (maxH == 0.0f) maxH = 11.0f * 25.4f;
  return FudgeUSMedia(maxW, maxH);
}

SizePixels CvtToPixels(REAL width, REAL height, REAL resolution) {
  // Snapping comes before scaling, so that inch formats give exact pixel counts: 216 mm at 600
  // dots per inch gives 5100 pixels, where the unsnapped width would give 5102.
  SizeMM s = FudgeUSMedia(width, height);
  INT w = Real::Round(s.width / 25.4f * resolution), h = Real::Round(s.height / 25.4f * resolution);
  if (w < 0 || h < 0) ZM::Raise(NegativeSize);
  return {w, h};
}

MediaList MakeLoadedList(MediaList list, MediaList loaded) {
  // A list of loaded media is returned as it is, neither copied nor normalized; the rest of the
  // method derives one from list.
  if (loaded != nullptr) return loaded;
  List::LIST head = nullptr, *link = &head;
  for (List::LIST l = list; l != nullptr; l = l->rest) {
    auto *m = static_cast<Medium>(l->first);
    if (m == nullptr) continue;
    // The medium is copied before it is turned, so the caller's list keeps its own orientation.
    Medium c = ZM::New<MediumRep>(*m);
    CARD lo = std::min(m->width, m->height), hi = std::max(m->width, m->height);
    // Brings both orientations of a size to one form. With a short side under 251 mm the short
    // side becomes the width, so 297 x 210 turns into 210 x 297; otherwise the long side does, so
    // 297 x 420 turns into 420 x 297.
    if (lo < 251) {
      c->width = lo;
      c->height = hi;
    } else {
      c->width = hi;
      c->height = lo;
    }
    // Duplicates are looked for after turning, so 210 x 297 and 297 x 210 with the same type,
    // colour and weight count as one. The first one met stays, and the order of the list is kept.
    BOOL dup = false;
    for (List::LIST k = head; k != nullptr && !dup; k = k->rest) {
      auto *e = static_cast<Medium>(k->first);
      dup = e->width == c->width && e->height == c->height && e->weight == c->weight &&
            Rope::Equal(e->type, c->type, false) && Rope::Equal(e->color, c->color, false);
    }
    if (dup) continue;
    *link = List::Cons(c, nullptr);
    link = &(*link)->rest;
  }
  return head;
}

namespace {

// The five parts of a well-formed medium value, else NIL.
Val *MediumParts(Val v) {
  if (v == nullptr || v->tag != ValTag::seq || v->seq == nullptr || v->seq->count != 5) return nullptr;
  Val *e = v->seq->elements;
  // The order is width, height, type, colour, weight. MediaListToMediaSeq builds its values in
  // this same order, so a change here must be made there as well.
  static constexpr ValTag tags[] = {ValTag::card, ValTag::card, ValTag::text, ValTag::text, ValTag::card};
  for (INT i = 0; i < 5; i++)
    if (e[i] == nullptr || e[i]->tag != tags[i]) return nullptr;
  return e;
}

REF RefInt(INT v) {
  // Lists and property lists hold references, so a number needs a cell of its own to be stored in
  // them.
  INT *r = ZM::New<INT>();
  *r = v;
  return r;
}

}  // namespace

MediaList MediaSeqToMediaList(ValSeq seq) {
  if (seq == nullptr) return nullptr;
  List::LIST head = nullptr, *link = &head;
  for (CARD i = 0; i < seq->count; i++) {
    Val *e = MediumParts(seq->elements[i]);
    // A malformed value is passed over and the remaining media are still converted, unlike in
    // ShowMediaSeq, which stops at the first one.
    if (e == nullptr) continue;
    Medium m = ZM::New<MediumRep>();
    m->width = e[0]->card;
    m->height = e[1]->card;
    m->type = e[2]->text;
    m->color = e[3]->text;
    m->weight = e[4]->card;
    *link = List::Cons(m, nullptr);
    link = &(*link)->rest;
  }
  return head;
}

void MediaListToMediaSeq(MediaSeqRecord *out, MediaList list, CARD defaultWidth, CARD defaultHeight) {
  utilsStart.Ensure();
  // With no media given, one white medium without a size stands in, and it takes its width and
  // height from the defaults below.
  if (list == nullptr) {
    Medium white = ZM::New<MediumRep>();
    white->color = R("white");
    list = List::Cons(white, nullptr);
  }
  List::LIST vals = nullptr, *vlink = &vals, props = nullptr, *plink = &props;
  List::AList index = nullptr;
  INT j = 0;
  for (List::LIST l = list; l != nullptr; l = l->rest, j++) {
    auto *m = static_cast<Medium>(l->first);
    if (m == nullptr) continue;
    // The sides are defaulted one by one, so a medium that gives just one of them keeps it.
    CARD w = m->width != 0 ? m->width : defaultWidth, h = m->height != 0 ? m->height : defaultHeight;
    Prop::PropList p = nullptr;
    p = Prop::Put(p, pageSizeAtom, List::Cons(RefInt(INT(w)), List::Cons(RefInt(INT(h)), nullptr)));
    p = Prop::Put(p, mediaTypeAtom, m->type);
    p = Prop::Put(p, mediaColorAtom, m->color);
    p = Prop::Put(p, mediaWeightAtom, RefInt(INT(m->weight)));
    List::LIST parts = List::Cons(
        DecomposerRegistry::MakeCardVal(w),
        List::Cons(DecomposerRegistry::MakeCardVal(h),
                   List::Cons(DecomposerRegistry::MakeTextVal(m->type),
                              List::Cons(DecomposerRegistry::MakeTextVal(m->color),
                                         List::Cons(DecomposerRegistry::MakeCardVal(m->weight), nullptr)))));
    *vlink = List::Cons(DecomposerRegistry::MakeSeqValList(parts), nullptr);
    vlink = &(*vlink)->rest;
    *plink = List::Cons(p, nullptr);
    plink = &(*plink)->rest;
    // The index refers to the same property list that propLists holds, not to a copy of it.
    index = List::PutAssoc(RefInt(j), p, index);
  }
  // The record is filled in at the very end, so an error raised while the values are built leaves
  // out as it was.
  out->seq = DecomposerRegistry::MakeSeqValList(vals)->seq;
  out->propLists = props;
  out->index = index;
}

void ShowMediaList(IO::STREAM stream, MediaList list) {
  for (List::LIST l = list; l != nullptr; l = l->rest) {
    auto *m = static_cast<Medium>(l->first);
    if (m == nullptr) continue;
    IO::PutF(stream, R("%gx%g"), IO::card(m->width), IO::card(m->height));
    IO::PutF(stream, R(":%g:%g"), IO::rope(m->type), IO::rope(m->color));
    if (m->width != 0) IO::PutF(stream, R(":%g"), IO::card(m->weight));
    if (l->rest != nullptr) IO::PutRope(stream, R(", "));
  }
}

void ShowMediaSeq(IO::STREAM stream, ValSeq seq) {
  if (stream == nullptr || seq == nullptr) return;
  for (CARD i = 0; i < seq->count; i++) {
    if (i > 0) IO::PutRope(stream, R(", "));
    Val *e = MediumParts(seq->elements[i]);
    if (e == nullptr) {
      IO::PutRope(stream, R("??"));
      return;
    }
    IO::PutF(stream, R("%gx%g:"), IO::card(e[0]->card), IO::card(e[1]->card));
    IO::PutRope(stream, e[2]->text);
    IO::PutRope(stream, R(":"));
    IO::PutRope(stream, e[3]->text);
    if (e[4]->card != 0) IO::PutF(stream, R(":%g"), IO::card(e[4]->card));
  }
}

// ---------------------------------------------------------------- document headers

Prop::PropList SkipPJL(IO::STREAM stream) {
  utilsStart.Ensure();
  constexpr INT kWindow = 2000;
  // Remembered because the header is read ahead in bulk: the stream is afterwards set either past
  // the header or back to this place.
  INT start = IO::GetIndex(stream);
  REFTEXT buf = RefText::ObtainScratch(kWindow);
  // The scratch buffer is given back on every way out of the method, also when an error is raised.
  ZM::Cleanup release([&] { RefText::ReleaseScratch(buf); });
  buf->length = 0;
  INT b = 0;
  // One GetBlock may deliver less than was asked for, so reading goes on until the window is full
  // or nothing more comes.
  while (b < kWindow) {
    INT got = IO::GetBlock(stream, buf, b, kWindow - b);
    if (got <= 0) break;
    b += got;
  }
  const char *t = buf->text;
  // The length is tested before the comparison, so that a match near the end does not read beyond
  // the b bytes that were filled.
  auto at = [&](INT p, const char *s, INT len) { return p + len <= b && std::memcmp(t + p, s, size_t(len)) == 0; };
  // Finds s inside [from, to).
  auto inside = [&](INT from, INT to, const char *s) {
    INT len = INT(std::strlen(s));
    for (INT q = from; q + len <= to; q++)
      if (std::memcmp(t + q, s, size_t(len)) == 0) return true;
    return false;
  };
  Prop::PropList result = nullptr;
  BOOL pjlSeen = false;
  INT p = 0;
  while (p < b) {
    auto c = static_cast<unsigned char>(t[p]);
    if (c == 27) {
      if (!at(p, "\033%-12345X", 9)) break;
      Note(Rope::FromRefText(buf, p, 9));
      p += 9;
    } else if (c == '@') {
      if (!at(p, "@PJL ", 5)) break;
      INT q = p + 5, e = q;
      while (e < b && t[e] != '\n' && t[e] != '\r') e++;
      // The line does not end within the window, so it cannot be judged. The scan stops with p at
      // its start, and it is not passed over.
      if (e >= b) break;
      pjlSeen = true;
      if (inside(q, e, "LANGUAGE")) {
        // Both names are looked for anywhere in the line, with case respected. "@PJL ENTER
        // LANGUAGE=POSTSCRIPT" sets PDL to "PS"; a name that contains "PCL" as a part of it counts
        // as PCL.
        if (inside(q, e, "PCL"))
          result = Prop::Put(result, pdlAtom, A("PCL"));
        else if (inside(q, e, "POSTSCRIPT"))
          result = Prop::Put(result, pdlAtom, A("PS"));
      }
      Note(Rope::FromRefText(buf, p, 5));
      p = e + 1;
      // Takes CR LF or LF CR as one line end. Two equal characters are two line ends, and the
      // second is left for the next round.
      if (p < b && ((t[e] == '\r' && t[p] == '\n') || (t[e] == '\n' && t[p] == '\r'))) p++;
    } else {
      // Blanks and control characters are skipped just until the first PJL line. After it they
      // belong to the document and end the scan.
      if (c > 32 || pjlSeen) break;
      Note(Rope::FromRefText(buf, p, 1));
      p++;
    }
  }
  // Without a recognized language nothing is consumed, even if PJL lines were read; a caller that
  // gets NIL finds the stream where it was.
  IO::SetIndex(stream, result != nullptr ? start + p : start);
  return result;
}

INT SkipJobTicket(IO::STREAM stream) {
  if (IO::EndOf(stream) || IO::PeekChar(stream) != '%') return IO::GetIndex(stream);
  for (;;) {
    INT lineStart = IO::GetIndex(stream);
    if (IO::EndOf(stream) || IO::PeekChar(stream) != '%') break;
    char head[4];
    INT n = 0;
    while (!IO::EndOf(stream)) {
      CHAR c = IO::GetChar(stream);
      if (c == '\r' || c == '\n') {
        CHAR other = c == '\r' ? '\n' : '\r';
        if (!IO::EndOf(stream) && IO::PeekChar(stream) == other) IO::GetChar(stream);
        break;
      }
      // Four characters are enough to tell a ticket line, so the rest of a long line is read but
      // not kept.
      if (n < 4) head[n++] = c;
    }
    BOOL ticket = (n >= 4 && std::memcmp(head, "%ZNT", 4) == 0) || (n >= 3 && std::memcmp(head, "%%+", 3) == 0);
    if (!ticket) {
      // The line had to be read to be judged, so the stream is set back to its start; a document
      // that opens with "%!PS" is left whole. This needs a stream that can be repositioned.
      IO::SetIndex(stream, lineStart);
      break;
    }
  }
  return IO::GetIndex(stream);
}

BOOL MatchToSlash(ROPE hint, ROPE name) {
  INT hl = Len(hint), nl = Len(name);
  if (hl == 0) return false;
  // Run gives the length of the common beginning. The name must be used up entirely, and the hint
  // must then end or go on with "/": the name "ps" matches the hints "PS" and "PS/2" but not
  // "PSX".
  INT n = Rope::Run(hint, 0, name, 0, false);
  if (n != nl) return false;
  if (n == hl) return true;
  return Rope::Fetch(hint, n) == '/';
}

// ---------------------------------------------------------------- commands

namespace {

constexpr const char *kPrintParametersDoc =
    "args: ( spotSize | sThicken | fThicken | sMinThickness | fMinThickness ) value\nSet a print "
    "parameter\nNo args print current parameters";

CommandResult PrintParametersCommand(CommanderHandle cmd) {
  ROPE name = CommanderOps::NextArgument(cmd);
  ROPE value = name != nullptr ? CommanderOps::NextArgument(cmd) : nullptr;
  ZM::MonitorGuard g(parametersLock);
  // The first call makes the record, even when it was given just to show the values; until then
  // GetDefaultParameters answers NIL.
  if (printParameters == nullptr) {
    ImagerMaskCache::Parameters p = ZM::New<ImagerMaskCache::ParametersRep>();
    static_cast<ImagerMaskCache::ParametersValue &>(*p) = ImagerMaskCache::DefaultParameters();
    p->sizeLimit = 4000;
    p->makeCharMask = nullptr;
    p->rasterCost[0] = 1.0f, p->rasterCost[1] = 0.0f;
    p->runsCost[0] = 1.0f, p->runsCost[1] = 0.0f;
    p->uncacheableCost[0] = 0.0f, p->uncacheableCost[1] = 2000.0f;
    p->spotSize = 1.0f;
    p->sThicken = p->fThicken = p->sMinThickness = p->fMinThickness = 0.0f;
    p->sHalfbit = p->fHalfbit = false;
    p->propList = nullptr;
    printParameters = p;
  }
  ImagerMaskCache::Parameters p = printParameters;
  IO::STREAM out = cmd->out;
  if (name == nullptr) {
    IO::PutF(out, R("  sizeLimit: %g, makeCharMask: %g\n"), IO::int_(p->sizeLimit),
             IO::dcard(reinterpret_cast<uintptr_t>(p->makeCharMask)));
    IO::PutF(out, R("  rasterCost.slope: %g, rasterCost.offset: %g\n"), IO::real(p->rasterCost[0]),
             IO::real(p->rasterCost[1]));
    IO::PutF(out, R("  runsCost.slope: %g, runsCost.offset: %g\n"), IO::real(p->runsCost[0]),
             IO::real(p->runsCost[1]));
    IO::PutF(out, R("  uncacheableCost.slope: %g, uncacheableCost.offset: %g\n"),
             IO::real(p->uncacheableCost[0]), IO::real(p->uncacheableCost[1]));
    IO::PutF(out, R("  spotSize: %g, sThicken: %g, fThicken: %g\n"), IO::real(p->spotSize),
             IO::real(p->sThicken), IO::real(p->fThicken));
    IO::PutF(out, R("  sMinThickness: %g, fMinThickness: %g\n"), IO::real(p->sMinThickness),
             IO::real(p->fMinThickness));
    IO::PutF(out, R("  sHalfbit: %g, fHalfbit: %g\n"), IO::boolean(p->sHalfbit), IO::boolean(p->fHalfbit));
    return {};
  }
  REAL v = 0.0f;
  BOOL bad = ZM::Catches(Convert::Error, [&] { v = Convert::RealFromRope(value); });
  auto is = [&](const char *s) { return Rope::Equal(name, R(s), false); };
  if (!bad) {
    if (is("sizeLimit")) {
      // The value is limited before rounding so that it fits a 32-bit integer, and then held
      // between 4000 and 262144: 100 becomes 4000 and 1000000 becomes 262144.
      INT n = Real::Round(std::fmin(std::fmax(v, -2.0e9f), 2.0e9f));
      p->sizeLimit = std::max(std::min(n, INT(262144)), INT(4000));
    } else if (is("spotSize")) {
      p->spotSize = v;
    } else if (is("sThicken")) {
      p->sThicken = v;
    } else if (is("fThicken")) {
      p->fThicken = v;
    } else if (is("sMinThickness")) {
      p->sMinThickness = v;
    } else if (is("fMinThickness")) {
      p->fMinThickness = v;
    } else if (is("sHalfbit") || is("fHalfbit")) {
      BOOL s = is("sHalfbit");
      ATOM key = s ? sHalfAlignAtom : fHalfAlignAtom;
      (s ? p->sHalfbit : p->fHalfbit) = v != 0.0f;
      // The flag and the property list must agree, so both change together: a nonzero value puts
      // the atom on the list with itself as value, and zero takes it off.
      p->propList = v != 0.0f ? Atom::PutPropOnList(p->propList, key, key) : Atom::RemPropFromList(p->propList, key);
    } else {
      bad = true;
    }
  }
  // An unknown name and a value that is no number end alike, with failure and the command's own
  // documentation as the message.
  if (bad) return {Commander::Failure(), cmd->procData->doc};
  return {};
}

CommandResult ShowDecomposersCommand(CommanderHandle cmd) {
  for (List::LIST l = DecomposerRegistry::Enumerate(); l != nullptr; l = l->rest) {
    auto *d = static_cast<DecomposerRegistry::Decomposer>(l->first);
    IO::PutF(cmd->out, R("%g => "), IO::atom(d->name));
    IO::PutF(cmd->out, R("%g\n"), IO::rope(d->description));
    DecomposerRegistry::DecomposerProcs p = d->procs;
    // A decomposer without a procedure record is reported as lacking all three operations.
    if (p == nullptr || !p->guess) IO::PutRope(cmd->out, R("  (no guess operation)\n"));
    if (p == nullptr || !p->open) IO::PutRope(cmd->out, R("  (no open operation)\n"));
    if (p == nullptr || !p->clean) IO::PutRope(cmd->out, R("  (no clean operation)\n"));
  }
  return {};
}

void PutFormRow(IO::STREAM out, ROPE a, ROPE b, ROPE c, ROPE d) {
  IO::PutRope(out, a);
  // Pads so that the second column ends at position 26, which aligns it to the right: "Name" and
  // "Pages" get 26 - 4 - 5 = 17 spaces between them. Texts that are too long still get one space.
  for (INT i = std::max(INT(1), 26 - Len(a) - Len(b)); i > 0; i--) IO::PutChar(out, ' ');
  IO::PutRope(out, b);
  IO::PutRope(out, R("  "));
  IO::PutRope(out, c);
  for (INT i = std::max(INT(1), 12 - Len(c)); i > 0; i--) IO::PutChar(out, ' ');
  IO::PutRope(out, d);
  IO::PutChar(out, '\n');
}

ROPE FormToken(IO::STREAM s) {
  // The token stays NIL when the file ends early or cannot be read, so a short form description
  // still yields a row.
  ROPE t = nullptr;
  ZM::Catch([&] { t = IO::GetTokenRope(s, &IO::IDProc).token; },
            [](const ZM::Raised &r) {
              return r.Is(IO::EndOfStream) || r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject();
            });
  return t;
}

CommandResult ListFormsCommand(CommanderHandle cmd) {
  CommanderOps::ArgumentVector argv = nullptr;
  ROPE parseError = nullptr;
  ZM::Catch([&] { argv = CommanderOps::Parse(cmd); },
            [&](const ZM::Raised &r) {
              if (auto *a = r.ArgsOf(CommanderOps::CommandError)) {
                parseError = a->msg;
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
  if (argv == nullptr) return {Commander::Failure(), parseError};
  List::LIST patterns = nullptr;
  // Built from the last argument to the first, since Cons adds at the front; the patterns thus
  // keep their order. Element 0 is left out.
  for (INT i = argv->size - 1; i >= 1; i--) patterns = List::Cons(argv->elements[i], patterns);
  if (patterns == nullptr) patterns = List::Cons(R("*"), nullptr);
  BOOL header = false;
  ROPE explanation = nullptr;
  for (List::LIST l = patterns; l != nullptr; l = l->rest) {
    ROPE pattern = static_cast<ROPE>(l->first);
    // A pattern is one file name inside the forms directory: one that could
    // reach outside it matches nothing.
    if (Rope::Find(pattern, R("/")) >= 0 || Rope::Find(pattern, R("..")) >= 0) break;
    PFSNames::PATH path = PFS::PathFromRope(Rope::Cat(R("/var/db/forms/"), pattern, R(".formDesc")));
    PFS::ErrorDesc error{};
    BOOL failed = ZM::Catch(
                      [&] {
                        PFS::EnumerateForNames(path, [&](PFSNames::PATH file) -> BOOL {
                          IO::STREAM s = PFS::StreamOpen(file);
                          // Closes the file also when reading it raises an error that is passed
                          // on.
                          ZM::Cleanup close([&] { IO::Close(s); });
                          // The three tokens are read in the order in which they are declared,
                          // which must follow their order in the file: format, name, pages. The
                          // remainder of the line after them is the date.
                          ROPE format = FormToken(s), formName = FormToken(s), pages = FormToken(s), date = nullptr;
                          ZM::Catch(
                              [&] {
                                IO::SkipWhitespace(s, true);
                                date = IO::GetLineRope(s);
                              },
                              [](const ZM::Raised &r) {
                                return r.Is(IO::EndOfStream) || r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject();
                              });
                          // The heading waits for the first file found, so a pattern without
                          // matches prints no empty table.
                          if (!header) {
                            PutFormRow(cmd->out, R("Name"), R("Pages"), R("Format"), R("Date Created"));
                            header = true;
                          }
                          PutFormRow(cmd->out, formName, pages, format, date);
                          return true;
                        });
                      },
                      [&](const ZM::Raised &r) {
                        if (auto *a = r.ArgsOf(PFS::Error)) {
                          error = *a;
                          return ZM::UnwindWith(0);
                        }
                        return ZM::Reject();
                      })
                      .Unwound();
    // The first pattern that is enumerated without a file-system error ends the loop; the next one
    // is tried just after a failure.
    if (!failed) break;
    explanation = error.explanation;
  }
  if (explanation != nullptr) IO::PutF(cmd->out, R("%g\n"), IO::rope(explanation));
  return {};
}

void StartUtils() {
  stdOutAtom = A("StdOut");
  sHalfAlignAtom = A("sHalfAlign");
  fHalfAlignAtom = A("fHalfAlign");
  pdlAtom = A("PDL");
  pageSizeAtom = A("PageSize");
  mediaTypeAtom = A("MediaType");
  mediaColorAtom = A("MediaColor");
  mediaWeightAtom = A("MediaWeight");
  Commander::Register(R("PrintParameters"), ZM::ProcOf<&PrintParametersCommand>(), R(kPrintParametersDoc),
                      nullptr, true);
  Commander::Register(R("ShowDecomposers"), ZM::ProcOf<&ShowDecomposersCommand>(),
                      R("List the registered decomposers\n"), nullptr, true);
  Commander::Register(R("ListForms"), ZM::ProcOf<&ListFormsCommand>(), R("<pattern>"), nullptr, true);
  BOOL *cell = ZM::New<BOOL>();
  *cell = false;
  // splitColor and the system switch share this one cell, so a change made through the switch is
  // what SplitColor() answers from then on.
  splitColor = cell;
  SystemSwitch::Define(A("Rastelle"), A("splitColor"), cell, R("hack to split color tables"));
}

}  // namespace

}  // namespace RastelleUtils

extern "C" void ZM_install_RastelleUtilsImpl() { ZM::DeclareProgram("RastelleUtilsImpl", {"RastelleUtils"}); }
// Ensure registers the commands here unless an earlier call into the utilities has already done
// so.
extern "C" void ZM_run_RastelleUtilsImpl() {
  RastelleUtils::utilsStart.Ensure();
  RastelleUtils::StartColor();
}
