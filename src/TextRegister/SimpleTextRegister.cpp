// The plain-text decomposer and the backstop decomposer.

#include "SimpleTextRegister.h"

#include <algorithm>
#include <cmath>

#include "CardTab.h"
#include "CharCodeConvert.h"
#include "DecomposerPageOrientation.h"
#include "ImagerError.h"
#include "ImagerFont.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace SimpleTextRegister {

namespace {

using DecomposerRegistry::Decomposer;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::PageStatus;
using DecomposerRegistry::Val;
using DecomposerRegistry::ValSeq;
using DecomposerRegistry::ValTag;
using ImagerTypeface::Font;
using ImagerTypeface::ZChar;

// Lays out plain byte text in lines and pages and draws it, and supplies a second decomposer,
// Null, that reports an invalid format instead of drawing. Guess scores the first bytes by the
// class table, Open stores the job's settings, and Page fits the page to the medium and calls
// InnerPage until the page asked for is reached or the job ends. TextDataRep carries the state
// from page to page: the block buffer, the font with its widths, and the stream index at which
// each page began. Start has to run first, since it fills the class table and the attribute keys.
ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

enum CharClass : uint8_t { kInvalid, kNewline, kFormFeed, kPrintable, kPunctuation, kSpace, kTab, kBackspace };
CharClass classes[256];

// One point in metres, the unit of the lengths below. The margin of 36 points is half an inch,
// 0.0127 m.
constexpr REAL kPoint = 0.0254f / 72.0f;
constexpr REAL kMargin = 36.0f * kPoint;
constexpr CARD kMaxLines = 66;

ATOM asciiAtom, nullAtom, orientationKey, fontSizeKey, fontNameKey, pageRangeKey, highlightKey;
ATOM pageExitKey, pageEntryKey, posBugKey, uncaughtKey, warningKey, errorKey;
DecomposerRegistry::DecomposerInstanceProcs instanceProcs;

struct TextDataRep {
  // Pages 1 to pagesIndexed have a start index stored in pageIndex.
  CARD pagesIndexed;
  CardTab::Ref pageIndex;
  // 0 to 3: an odd value means landscape, and 2 and 3 add a half turn.
  CARD orientation;
  ROPE fontName;
  REAL fontSize;
  CARD maxLines;
  Font font;
  // The character shown for each byte; escapements holds the width of that character in metres,
  // under the same byte.
  ZChar charMap[256];
  REAL escapements[256];
  // First and last page to draw, both included.
  CARD pageRange[2];
  BOOL started;  // font, map, escapements and page range made
  // The document read in blocks: buffer holds the bytes from stream index
  // bufferStart on, bufferLength of them, the next at bufferPos.
  Rope::REFTEXT buffer;
  INT bufferStart, bufferLength, bufferPos;
  static constexpr const char *kTypeString = "SimpleTextRegister.TextDataRep";
};
using TextData = TextDataRep *;

constexpr INT kBufferBytes = 32000;  // a text holds at most 32767 characters

// Reads the document through the instance's block buffer, so that looking
// ahead and going back within a block touch no stream.
struct Reader {
  TextData d;
  IO::STREAM s;
  // Has to come before each Get, which makes no check of its own. An emptied buffer is refilled,
  // and bufferStart moves on by the old length so that Index stays right: after 32000 bytes from
  // index 0 the next block starts at 32000.
  BOOL AtEnd() {
    if (d->bufferPos < d->bufferLength) return false;
    d->bufferStart += d->bufferLength;
    d->bufferPos = 0;
    d->bufferLength = 0;
    d->bufferLength = IO::UnsafeGetBlock(s, {d->buffer->text, 0, kBufferBytes});
    return d->bufferLength <= 0;
  }
  unsigned char Get() { return static_cast<unsigned char>(d->buffer->text[d->bufferPos++]); }
  // Allowed straight after a Get: a refill happens before the byte is taken, so that byte is still
  // in the buffer.
  void Back() { d->bufferPos--; }
  INT Index() const { return d->bufferStart + d->bufferPos; }
  void Seek(INT index) {
    // The upper limit is included: an index just behind the block leaves the buffer used up, and
    // the next AtEnd reads on from there.
    if (index >= d->bufferStart && index <= d->bufferStart + d->bufferLength) {
      d->bufferPos = index - d->bufferStart;
      return;
    }
    // Outside the block the stream itself moves, and the emptied buffer makes the next AtEnd read
    // from the new index.
    IO::SetIndex(s, index);
    d->bufferStart = index;
    d->bufferLength = 0;
    d->bufferPos = 0;
  }
};

void BuildClasses() {
  // Codes 127 to 160, 255 and the control codes not named here stay invalid. That lowers the
  // result of ScoreText; InnerPage still measures and shows such bytes.
  for (INT i = 0; i < 256; i++) {
    CharClass c = kInvalid;
    if (i == 10 || i == 13) c = kNewline;
    else if (i == 12) c = kFormFeed;
    else if (i == 32) c = kSpace;
    else if (i == 9) c = kTab;
    else if (i == 8) c = kBackspace;
    else if (i == 33 || i == 44 || i == 46 || i == 58 || i == 59 || i == 63) c = kPunctuation;
    else if ((i >= 34 && i <= 43) || i == 45 || (i >= 47 && i <= 57) || (i >= 60 && i <= 62) ||
             (i >= 64 && i <= 126) || (i >= 161 && i <= 254))
      c = kPrintable;
    classes[i] = c;
  }
}

void Feedback(DecomposerInstance self, ATOM key, CARD severity, ROPE message) {
  DecomposerJob job = self->job;
  if (job != nullptr && job->procs != nullptr && job->procs->feedback)
    job->procs->feedback(self, key, severity, message);
}

ValSeq GetAttr(DecomposerJob job, ATOM key) {
  if (job == nullptr || job->procs == nullptr || !job->procs->getAttr) return nullptr;
  return job->procs->getAttr(job, key);
}

// The card of a one-element sequence holding a card, else dflt.
CARD CardAttr(DecomposerJob job, ATOM key, CARD dflt) {
  ValSeq s = GetAttr(job, key);
  if (s != nullptr && s->count == 1 && s->elements[0] != nullptr && s->elements[0]->tag == ValTag::card)
    return s->elements[0]->card;
  return dflt;
}

REAL Guess(Decomposer self, DecomposerJob job) {
  // A low score whatever the job holds, below the 0.4 that ScoreText gives to text.
  if (self->name == nullAtom) return 0.1f;
  if (self->name != asciiAtom || job == nullptr || job->stream == nullptr) return 0.0f;
  REAL score = 0.0f;
  ZM::Catch(
      [&] {
        IO::STREAM s = job->stream;
        INT index = IO::GetIndex(s);
        char bytes[100];
        INT n = IO::UnsafeGetBlock(s, {bytes, 0, 100});
        // Puts the stream back, so the bytes looked at are still there for the decomposer that
        // gets the job.
        IO::SetIndex(s, index);
        score = ScoreText(reinterpret_cast<unsigned char *>(bytes), n);
      },
      [&](const ZM::Raised &r) {
        // An imager or stream error leaves the score at 0; other signals pass on.
        return r.Is(ImagerError::Error) || r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject();
      });
  return score;
}

DecomposerInstance Open(Decomposer self, DecomposerJob job) {
  DecomposerInstance inst = ZM::New<DecomposerRegistry::DecomposerInstanceRep>();
  inst->decomposer = self;
  inst->job = job;
  inst->pageCount = -1;
  inst->flags &= ~2u;
  inst->procs = instanceProcs;
  TextData d = ZM::New<TextDataRep>();
  d->pageIndex = CardTab::Create(17);
  d->pageRange[0] = 0;
  d->pageRange[1] = 0xFFFFFFFFu;
  inst->data = d;
  if (job == nullptr || (job->flags & DecomposerRegistry::kJobPrepare) == 0) return inst;
  // Only the low two bits count, so 5 acts as 1.
  d->orientation = CardAttr(job, orientationKey, 0) & 3u;
  d->maxLines = kMaxLines;
  // Without the attribute, upright text gets 10 points and landscape 8. The size is then held
  // between 1 and 1000, so 0 becomes 1.
  CARD size = CardAttr(job, fontSizeKey, d->orientation % 2 == 0 ? 10 : 8);
  d->fontSize = size == 0 ? 1.0f : size > 1000 ? 1000.0f : REAL(size);
  // Null has one page, the error report; for text the count stays at -1 until Page meets the end.
  if (self->name == nullAtom) inst->pageCount = 1;
  return inst;
}

void Attributes(DecomposerInstance self) {
  DecomposerJob job = self->job;
  if (job != nullptr && job->procs != nullptr && job->procs->setAttr)
    job->procs->setAttr(job, highlightKey, [] {
      ValSeq s = DecomposerRegistry::NewValSeq(1);
      s->elements[0] = DecomposerRegistry::MakeCardVal(1);
      return s;
    }());
}

void Nothing(DecomposerInstance) {}
void Clean(Decomposer) {}
DecomposerInstance Clone(DecomposerInstance) { return nullptr; }
REF Special(DecomposerInstance, REF) { return nullptr; }

// A name with a slash is taken as it stands. Another is looked for under zenth/ps/ and, if that
// raises an imager error, under zenth/zc1-3-3/. The full name found is used only if it ends in the
// name asked for, ignoring case, so a font of another name is not taken for it; otherwise the
// short name is returned.
ROPE FontNameFor(DecomposerJob job) {
  ROPE name = nullptr;
  ValSeq s = GetAttr(job, fontNameKey);
  if (s != nullptr && s->count == 1 && s->elements[0] != nullptr && s->elements[0]->tag == ValTag::text)
    name = s->elements[0]->text;
  if (name == nullptr || Rope::Length(name) == 0) return R(kDefaultFontName);
  if (Rope::Find(name, R("/")) >= 0) return name;
  ROPE found = nullptr;
  BOOL missing = ZM::Catch([&] { found = ImagerFont::Name(ImagerFont::Find(Rope::Concat(R("zenth/ps/"), name), 0)); },
                           [](const ZM::Raised &r) {
                             return r.Is(ImagerError::Error) ? ZM::UnwindWith(0) : ZM::Reject();
                           })
                     .Unwound();
  // No handler surrounds this second search, so an imager error from it reaches Page, which ends
  // the job.
  if (missing) found = ImagerFont::Name(ImagerFont::Find(Rope::Concat(R("zenth/zc1-3-3/"), name), 2));
  if (found != nullptr && Rope::Match(Rope::Concat(R("*/"), name), found, false)) return found;
  return name;
}

// Byte values as decimal text, each with the name of the character to show. Besides codes above
// 127 the table covers 36, 39 and 96. A name without a character code leaves its byte standing for
// itself.
const char *const kLatin1[][2] = {
    {"193", "Aacute"}, {"194", "Acircumflex"}, {"196", "Adieresis"}, {"192", "Agrave"}, {"197", "Aring"},
    {"195", "Atilde"}, {"198", "AE"}, {"199", "Ccedilla"}, {"201", "Eacute"}, {"202", "Ecircumflex"},
    {"203", "Edieresis"}, {"200", "Egrave"}, {"208", "Eth"}, {"205", "Iacute"}, {"206", "Icircumflex"},
    {"207", "Idieresis"}, {"204", "Igrave"}, {"209", "Ntilde"}, {"211", "Oacute"}, {"212", "Ocircumflex"},
    {"214", "Odieresis"}, {"210", "Ograve"}, {"216", "Oslash"}, {"213", "Otilde"}, {"218", "Uacute"},
    {"219", "Ucircumflex"}, {"220", "Udieresis"}, {"217", "Ugrave"}, {"221", "Yacute"}, {"225", "aacute"},
    {"226", "acircumflex"}, {"228", "adieresis"}, {"230", "ae"}, {"224", "agrave"}, {"229", "aring"},
    {"227", "atilde"}, {"166", "brokenbar"}, {"183", "periodcentered"}, {"231", "ccedilla"}, {"233", "eacute"},
    {"234", "ecircumflex"}, {"169", "copyright"}, {"176", "degree"}, {"247", "divide"}, {"235", "edieresis"},
    {"232", "egrave"}, {"240", "eth"}, {"173", "hyphen"}, {"237", "iacute"}, {"238", "icircumflex"},
    {"239", "idieresis"}, {"236", "igrave"}, {"241", "ntilde"}, {"243", "oacute"}, {"215", "multiply"},
    {"177", "plusminus"}, {"174", "registered"}, {"244", "ocircumflex"}, {"246", "odieresis"}, {"242", "ograve"},
    {"189", "onehalf"}, {"188", "onequarter"}, {"248", "oslash"}, {"245", "otilde"}, {"39", "quoteright"},
    {"190", "threequarters"}, {"250", "uacute"}, {"251", "ucircumflex"}, {"252", "udieresis"}, {"249", "ugrave"},
    {"253", "yacute"}, {"255", "ydieresis"}, {"161", "exclamdown"}, {"162", "cent"}, {"163", "sterling"},
    {"165", "yen"}, {"167", "section"}, {"168", "dieresis"}, {"171", "guillemotleft"}, {"172", "logicalnot"},
    {"175", "macron"}, {"180", "acute"}, {"182", "paragraph"}, {"184", "ogonek"}, {"187", "guillemotright"},
    {"191", "questiondown"}, {"223", "germandbls"}, {"170", "ordfeminine"}, {"186", "ordmasculine"},
    {"36", "dollar"}, {"222", "Thorn"}, {"254", "thorn"}, {"185", "onesuperior"}, {"178", "twosuperior"},
    {"179", "threesuperior"}, {"181", "mu"}, {"164", "currency"}, {"96", "grave"},
};

// Runs on the first page, not in Open. The order matters: the font needs the name, the replacement
// for code 45 needs the font, and the widths need the finished map.
void StartJob(DecomposerInstance self, TextData d) {
  DecomposerJob job = self->job;
  ROPE name = nullptr;
  BOOL uncaught = ZM::Catch([&] { name = FontNameFor(job); },
                            [](const ZM::Raised &r) {
                              return r.Is(RuntimeError::Uncaught) ? ZM::UnwindWith(0) : ZM::Reject();
                            })
                      .Unwound();
  d->fontName = uncaught || name == nullptr ? R(kDefaultFontName) : name;
  // Points times kPoint give metres: size 10 scales the font by about 0.00353.
  d->font = ImagerFont::Scale(ImagerFont::Find(d->fontName, 0), d->fontSize * kPoint);
  for (CARD i = 0; i < 256; i++) d->charMap[i] = i;
  for (const auto &pair : kLatin1) {
    ZChar c = CharCodeConvert::ZCharFromName(A(pair[1]));
    if (c != ImagerTypeface::nullChar) d->charMap[std::atoi(pair[0])] = c;
  }
  // The replacement is made only when the font has 60973 and lacks 45; a font with its own 45
  // keeps it.
  if (ImagerFont::Contains(d->font, 60973) && !ImagerFont::Contains(d->font, 45)) d->charMap[45] = 60973;
  // Measured through charMap, so that the layout uses the widths of the characters really shown.
  for (CARD i = 0; i < 256; i++) d->escapements[i] = ImagerFont::Escapement(d->font, d->charMap[i]).x;
  ValSeq s = GetAttr(job, pageRangeKey);
  if (s != nullptr && s->count == 1 && s->elements[0] != nullptr && s->elements[0]->tag == ValTag::seq) {
    ValSeq range = s->elements[0]->seq;
    if (range != nullptr && range->count == 2) {
      // The two ends are read separately; one that is neither a card nor an integer keeps its
      // present limit.
      for (CARD k = 0; k < 2; k++) {
        Val v = range->elements[k];
        if (v != nullptr && v->tag == ValTag::card) d->pageRange[k] = v->card;
        else if (v != nullptr && v->tag == ValTag::int_) d->pageRange[k] = CARD(v->int_);
      }
    }
    Feedback(self, pageRangeKey, 0,
             IO::PutFR(R("Using text page range [%g..%g]"), IO::card(d->pageRange[0]), IO::card(d->pageRange[1])));
  }
  // Set last, so a signal raised above leaves the preparation marked as not done.
  d->started = true;
}

// y grows upwards from the bottom of the page, so step is negative when there is more than one
// line.
struct Geometry {
  REAL left, right, space, wrapStart, top, bottom, step;
  CARD linesPerPage;
};

Geometry MakeGeometry(TextData d, REAL width, REAL height) {
  Geometry g{};
  g.left = kMargin;
  g.right = width - kMargin;
  // The floor of a tenth of a point keeps the tab computation from dividing by zero when the font
  // gives the space no width.
  g.space = std::max(d->escapements[32], 0.1f * kPoint);
  // Four fifths of the way across: with a page 612 points wide, left is 36, right is 576 and
  // wrapStart is 468.
  g.wrapStart = 0.2f * g.left + 0.8f * g.right;
  // One sample with brackets, a capital and a descender sets the height for all lines, whatever
  // they hold.
  ImagerTypeface::Extents e = ImagerFont::RopeBoundingBox(d->font, R("[Big]"), 0, Rope::MaxLen, 1.0f);
  const REAL ascent = e.ascent, descent = e.descent;
  g.top = height - kMargin - ascent;
  g.bottom = kMargin + descent;
  const REAL leading = std::max(kPoint, 0.1f * (ascent + descent));
  // For a height of 792 points, ascent 8 and descent 2, top is 748, bottom 38 and leading 1; 710 /
  // 11 gives 64 whole steps and so 65 lines. The added 1 is the first line, so even a tiny page
  // has one.
  const REAL fit = std::floor(std::max(0.0f, (g.top - g.bottom) / (ascent + descent + leading))) + 1.0f;
  // A fit slightly above the usual maximum is cut back to it, a much larger one is used in full:
  // with 66 the border is 79.2, so 70 gives 66 lines and 90 gives 90.
  if (fit > 1.2f * REAL(d->maxLines)) g.linesPerPage = CARD(fit);
  else g.linesPerPage = CARD(std::max(1.0f, std::min(fit, REAL(d->maxLines))));
  // Spreads the lines so that the last one sits exactly at bottom: -710 / 64 is about -11.1 points
  // in the example above.
  g.step = g.linesPerPage > 1 ? (g.bottom - g.top) / REAL(g.linesPerPage - 1) : 0.0f;
  return g;
}

void ErasePage(Imager::Context c) {
  if (DecomposerRegistry::ErasePageIntercepted()) return;
  // Saved state keeps the gray and the removed clipper from reaching the text drawn afterwards.
  // Without the clipper the full bounds are painted.
  Imager::DoSave(c, [&] {
    Imager::SetGray(c, 0.0f);
    ImagerBackdoor::SetClipper(c, nullptr);
    Imager::MaskRectangle(c, ImagerBackdoor::GetBounds(c));
  });
}

enum class PageEnd { full, endOfStream, error };

// lines counts finished lines only. Text on a last line without a newline shows in characters
// alone, so Page looks at both.
struct PageResult {
  PageEnd end;
  CARD lines, characters, page;
};

// One text page: reads (and draws when asked) until the page ends.
PageResult InnerPage(DecomposerInstance self, TextData d, Imager::Context c, INT asked, REAL width, REAL height) {
  DecomposerJob job = self->job;
  // The document begins where the stream stands at the first page, which need not be index 0.
  if (d->buffer == nullptr) {
    d->buffer = Rope::NewText(kBufferBytes);
    d->bufferStart = IO::GetIndex(job->stream);
  }
  Reader in{d, job->stream};
  // Has to come before MakeGeometry, which measures with the font and widths made here.
  if (!d->started) StartJob(self, d);
  const Geometry g = MakeGeometry(d, width, height);
  PageResult res{PageEnd::full, 0, 0, 0};
  BOOL indexed = true;
  if (CARD(asked) > d->pagesIndexed) {
    res.page = d->pagesIndexed + 1;
    CardTab::Store(d->pageIndex, res.page, ZM::New<INT>(in.Index()));
    d->pagesIndexed = res.page;
  } else {
    res.page = CARD(asked);
    RefTab::FetchResult f = CardTab::Fetch(d->pageIndex, res.page);
    if (f.found) {
      // A page met before is read again from its stored start.
      in.Seek(*static_cast<INT *>(f.val));
    } else {
      Feedback(self, posBugKey, 1, R("No page index stored???"));
      indexed = false;
    }
  }
  if ((job->flags & DecomposerRegistry::kJobDebug) != 0)
    Feedback(self, pageEntryKey, 0,
             Rope::Cat(IO::PutFR(R("Text page %g"), IO::card(res.page)),
                       IO::PutFR(R(", stream index %g"), IO::int_(in.Index())),
                       IO::PutFR(R(", lines/page: %g"), IO::card(g.linesPerPage))));
  // When this is false the text is still laid out, to find where the page ends, but nothing below
  // touches the context.
  const BOOL drawing = indexed && res.page == CARD(asked) && d->pageRange[0] <= CARD(asked) &&
                       CARD(asked) <= d->pageRange[1];
  REAL x = g.left;
  // Characters shown in one call: a run of the line not yet drawn.
  ZChar run[256];
  INT runCount = 0;
  // runCount grows only while drawing, so on a page that is merely measured this does nothing. It
  // has to run before a relative move, which starts from the position Show leaves behind the
  // characters.
  auto flush = [&] {
    if (runCount == 0) return;
    Imager::Show(c, Imager::ZStringProc([&](ImagerFont::CharAction action) {
                   for (INT i = 0; i < runCount; i++) action(run[i]);
                 }));
    runCount = 0;
  };
  // A single line goes halfway between top and bottom.
  auto lineY = [&](CARD lines) { return g.linesPerPage == 1 ? (g.top + g.bottom) / 2 : g.top + REAL(lines) * g.step; };
  if (drawing) {
    ErasePage(c);
    Imager::SetGray(c, 1.0f);
    Imager::SetXY(c, VEC{g.left, lineY(0)});
    Imager::SetFont(c, d->font);
  }
  // Returns true when the page is full. The caller then returns at once, with the reader standing
  // at the first byte of the next page.
  auto endLine = [&]() -> BOOL {
    flush();
    x = g.left;
    res.lines++;
    if (res.lines >= g.linesPerPage) return true;
    if (drawing) Imager::SetXY(c, VEC{g.left, lineY(res.lines)});
    return false;
  };
  for (;;) {
    if (in.AtEnd()) {
      flush();
      res.end = PageEnd::endOfStream;
      return res;
    }
    const unsigned char ch = in.Get();
    switch (classes[ch]) {
      case kNewline: {
        // Two different newline bytes, such as CR LF, end one line; two equal ones end two. The
        // pair may be split between blocks, and Back still works then, because the refill puts the
        // second byte at the front of the buffer.
        if (!in.AtEnd()) {
          const unsigned char next = in.Get();
          if (!(classes[next] == kNewline && next != ch)) in.Back();
        }
        if (endLine()) return res;
        break;
      }
      case kFormFeed:
        flush();
        // Marks the page as filled, so Page counts it as imaged even when it is the last one and
        // holds no text.
        res.lines = g.linesPerPage;
        return res;
      case kSpace: {
        flush();
        x += g.space;
        if (drawing) Imager::SetXRel(c, g.space);
        // Only a space in the last fifth of the line looks ahead. With right at 576 points and x
        // at 540, a word of 50 points would reach 590, so the line ends here; one of 30 points
        // stays. Words that follow an earlier space and run too far are split at the edge by the
        // default case.
        if (x >= g.wrapStart && x < g.right) {
          INT index = in.Index();
          REAL ahead = x;
          BOOL passes = false;
          while (!in.AtEnd()) {
            const unsigned char n = in.Get();
            CharClass k = classes[n];
            if (k != kPrintable && k != kPunctuation && k != kInvalid) break;
            ahead += d->escapements[n];
            if (ahead > g.right) {
              passes = true;
              break;
            }
          }
          // The word was only measured and has to be read again, from the stream itself if the
          // look ahead went into a new block.
          in.Seek(index);
          if (passes && endLine()) return res;
        }
        break;
      }
      case kTab: {
        flush();
        // Stops lie every 8 spaces, and a tab moves by at least three quarters of a space. From
        // column 0 it goes to 8, from 7 to 8, from 8 to 16; from 7.5, (7.5 + 0.75) / 8 rounds up
        // to 2, so it goes to 16.
        x = g.left + 8.0f * g.space * std::ceil(((x - g.left) / g.space + 0.75f) / 8.0f);
        if (drawing) Imager::SetXY(c, VEC{x, lineY(res.lines)});
        break;
      }
      case kBackspace:
        // Goes back by the width of code 95, the underscore, whatever character came before; at
        // the left margin nothing happens.
        if (x > g.left) {
          flush();
          x -= d->escapements[95];
          if (drawing) Imager::SetXRel(c, -d->escapements[95]);
        }
        break;
      default: {
        const REAL adv = d->escapements[ch];
        // The byte is given back and read again as the first of the next line or page. A character
        // wider than the whole line is let through at the left margin, as it would otherwise be
        // given back forever.
        if (x + adv > g.right && x > g.left) {
          in.Back();
          if (endLine()) return res;
          break;
        }
        if (drawing) {
          // run holds 256 characters, so a full one is shown before the next is stored.
          if (runCount == 256) flush();
          run[runCount++] = d->charMap[ch];
        }
        x += adv;
        res.characters++;
        break;
      }
    }
  }
}

// Puts a code other than 0 in front: code 3 with the text no font gives [code: 3] no font.
ROPE Explained(const ImagerError::ErrorDesc *e) {
  ROPE m = e->explanation;
  if (INT(e->code) != 0) m = Rope::Concat(IO::PutFR(R("[code: %g] "), IO::int_(INT(e->code))), m);
  return m;
}

PageStatus Page(DecomposerInstance self, INT asked, INT) {
  auto *d = ZM::Narrow<TextDataRep>(self->data);
  Imager::Context c = self->context;
  const DecomposerPageOrientation::Specs specs = DecomposerPageOrientation::GetSpecs(c);
  // Millimetres become metres; a side given as 0 is taken from the bounds of the context.
  REAL width = specs.defaultXmm / 1000.0f, height = specs.defaultYmm / 1000.0f;
  if (width == 0.0f || height == 0.0f) {
    const Imager::Rectangle bounds = ImagerBackdoor::GetBounds(c);
    if (width == 0.0f) width = bounds.w;
    if (height == 0.0f) height = bounds.h;
  }
  if (self->decomposer->name == nullAtom) {
    Feedback(self, nullptr, 3, R("invalid document format for printing (possibly a binary file)."));
    return DecomposerRegistry::kNoMorePages | DecomposerRegistry::kPageLookedFor | DecomposerRegistry::kSelfErasing |
           DecomposerRegistry::kPageImaged | DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted;
  }
  // Turns the page when its shape and the orientation disagree: orientation 1 on 216 by 279 mm is
  // turned and laid out as 279 wide and 216 high. The shift by the old width brings the turned
  // page back onto the medium, so it comes before the swap.
  if ((d->orientation % 2 == 1) != (width >= height)) {
    Imager::TranslateT(c, VEC{width, 0.0f});
    Imager::RotateT(c, 90.0f);
    std::swap(width, height);
  }
  if (Imager::Context placed = DecomposerPageOrientation::ContextForMedium(
          c, {asciiAtom, 1000.0f, DecomposerPageOrientation::kClipMask}, width * 1000.0f, height * 1000.0f, nullptr))
    c = placed;
  // A half turn about the centre of the page. It uses the width and height as laid out, so it has
  // to follow the swap above.
  if (d->orientation >= 2) {
    Imager::TranslateT(c, VEC{width / 2, height / 2});
    Imager::RotateT(c, 180.0f);
    Imager::TranslateT(c, VEC{-width / 2, -height / 2});
  }
  PageStatus status =
      DecomposerRegistry::kPageLookedFor | DecomposerRegistry::kSelfErasing | DecomposerRegistry::kPageImaged;
  PageResult r{};
  // InnerPage adds at most one page to the index in a call, so a first request for page 3 reads
  // pages 1 and 2 without drawing and draws in the third round.
  for (;;) {
    BOOL failed = false;
    // InnerPage's result arrives only when it returns; after a raised signal r keeps these values.
    r = PageResult{PageEnd::full, 0, 0, d->pagesIndexed + 1};
    ZM::Catch([&] { r = InnerPage(self, d, c, asked, width, height); },
              [&](const ZM::Raised &e) {
                if (auto *u = e.ArgsOf(RuntimeError::Uncaught)) {
                  const char *name = u->signal != nullptr && u->signal->name != nullptr ? u->signal->name : "?";
                  Feedback(self, uncaughtKey, 3, Rope::Concat(R("uncaught "), R(name)));
                  failed = true;
                  return ZM::UnwindWith(0);
                }
                if (auto *w = e.ArgsOf(ImagerError::Warning)) {
                  Feedback(self, warningKey, 1, Explained(w));
                  // After a warning InnerPage goes on where it was; an imager error or an uncaught
                  // signal leaves it and ends the job.
                  return ZM::Resume();
                }
                if (auto *x = e.ArgsOf(ImagerError::Error)) {
                  Feedback(self, errorKey, 2, Explained(x));
                  failed = true;
                  return ZM::UnwindWith(0);
                }
                if (e.Is(IO::EndOfStream)) {
                  r.end = PageEnd::endOfStream;
                  return ZM::UnwindWith(0);
                }
                return ZM::Reject();
              });
    if (failed) {
      status |= DecomposerRegistry::kNoMorePages | DecomposerRegistry::kPageError | DecomposerRegistry::kJobAborted;
    } else if (r.end == PageEnd::endOfStream || Reader{d, self->job->stream}.AtEnd()) {
      // Reached when the text ended on this page or nothing follows a full one, so a document of
      // exactly one full page does not get an empty second. A last page with neither lines nor
      // characters loses kPageImaged.
      if (r.lines > 0) {
        status |= DecomposerRegistry::kNoMorePages | DecomposerRegistry::kPageImaged;
      } else {
        status |= DecomposerRegistry::kNoMorePages;
        if (r.characters > 0) status |= DecomposerRegistry::kPageImaged;
        else status &= ~DecomposerRegistry::kPageImaged;
      }
    }
    // A last page that is not imaged is left out of the count: an empty document ends on page 1
    // and counts 0 pages.
    if ((status & DecomposerRegistry::kNoMorePages) != 0 && self->pageCount < 0)
      self->pageCount = INT(r.page) - ((status & DecomposerRegistry::kPageImaged) != 0 ? 0 : 1);
    if (INT(r.page) == asked || (status & (DecomposerRegistry::kNoMorePages | DecomposerRegistry::kPageError)) != 0)
      break;
  }
  // The document ended before the page asked for (a page range past its
  // end): no page is drawn.
  if (INT(r.page) < asked) status &= ~DecomposerRegistry::kPageImaged;
  self->lastPage = INT(r.page);
  if ((self->job->flags & DecomposerRegistry::kJobDebug) != 0)
    Feedback(self, pageExitKey, 0,
             Rope::Concat(IO::PutFR(R("Text page %g"), IO::int_(asked)), IO::PutFR(R(", lines: %g"), IO::card(r.lines))));
  return status;
}

void Start() {
  BuildClasses();
  asciiAtom = A("ASCII");
  nullAtom = A("Null");
  orientationKey = A("Orientation");
  fontSizeKey = A("ASCIIFontSize");
  fontNameKey = A("ASCIIFontName");
  pageRangeKey = A("PageRange");
  highlightKey = A("HighlightColor");
  pageExitKey = A("TextPageExit");
  pageEntryKey = A("TextPageEntry");
  posBugKey = A("PosBug");
  uncaughtKey = A("Uncaught");
  warningKey = A("ImagerWarning");
  errorKey = A("ImagerError");
  auto *ip = ZM::New<DecomposerRegistry::DecomposerInstanceProcsRep>();
  ip->attributes = ZM::ProcOf<&Attributes>();
  ip->page = ZM::ProcOf<&Page>();
  ip->close = ZM::ProcOf<&Nothing>();
  ip->clone = ZM::ProcOf<&Clone>();
  ip->special = ZM::ProcOf<&Special>();
  instanceProcs = ip;
  auto *procs = ZM::New<DecomposerRegistry::DecomposerProcsRep>();
  procs->guess = ZM::ProcOf<&Guess>();
  procs->open = ZM::ProcOf<&Open>();
  procs->clean = ZM::ProcOf<&Clean>();
  // Both decomposers share one procedure record; Guess, Open and Page tell them apart by their
  // name atom.
  auto make = [&](ATOM name, const char *description) {
    auto *d = ZM::New<DecomposerRegistry::DecomposerRep>();
    d->name = name;
    d->description = R(description);
    d->procs = procs;
    return d;
  };
  DecomposerRegistry::Register(make(asciiAtom, "Ascii text"));
  DecomposerRegistry::Register(make(nullAtom, "Backstop decomposer"));
}
ZM::LazyStart start{&Start};

}  // namespace

REAL ScoreText(const unsigned char *bytes, INT n) {
  // A caller may come here before the module has been run, and the loop needs the class table that
  // Start fills.
  start.Ensure();
  if (n <= 0) return 0.0f;
  INT invalid = 0;
  for (INT i = 0; i < n; i++)
    if (classes[bytes[i]] == kInvalid) invalid++;
  // Up to a tenth of the bytes may be invalid: 90 valid bytes in 100 give 0.4, and 89 give 0.
  return REAL(n - invalid) / REAL(n) >= 0.9f ? 0.4f : 0.0f;
}

}  // namespace SimpleTextRegister

extern "C" void ZM_install_SimpleTextRegister() { ZM::DeclareProgram("SimpleTextRegister", {"SimpleTextRegister"}); }
extern "C" void ZM_run_SimpleTextRegister() { SimpleTextRegister::start.Ensure(); }
