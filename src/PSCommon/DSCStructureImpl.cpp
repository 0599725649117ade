// The document's structure from its comments, as DSCReader's scanner hands
// them over: the "%!PS-" first line, %%EndComments, %%Pages:, %%Page:,
// %%Trailer, %%EOF, a further "%!" line (the start of another document) and
// the %%BeginDocument and %%BeginResource brackets.  Any breach of the
// conventions ends the scan and makes the document non-conforming.

#include <cmath>
#include <cstring>

#include "DSCReader.h"
#include "DSCStructure.h"
#include "ImagerSys.h"
#include "RuntimeError.h"
#include "SafeStorage.h"

namespace DSCStructure {

namespace {

using DSCReader::IsBlank;
using DSCReader::IsDigit;
using DSCReader::kEnd;
using DSCReader::Line;
using DSCReader::Violation;

struct PageNode {
  CARD ordinal;
  CARD start;
  CARD length;
};

// The words and numbers of a comment line, read from its text.
struct Words {
  const std::string &t;
  size_t i;
  char word[64] = {};
  CARD wordLen = 0;

  Words(const std::string &text, size_t at) : t(text), i(at) {}

  int Peek() const { return i < t.size() ? static_cast<unsigned char>(t[i]) : kEnd; }
  int Next() {
    int c = Peek();
    if (c != kEnd) i++;
    return c;
  }
  void SkipBlanks() {
    while (IsBlank(Peek())) i++;
  }
  // The run up to a blank, ':' or NUL (consumed) or the end of the line;
  // its first 64 characters go into word.
  void ReadWord() {
    wordLen = 0;
    for (;;) {
      int c = Peek();
      if (c == kEnd) return;
      i++;
      if (IsBlank(c) || c == ':' || c == 0) return;
      if (wordLen < sizeof word) word[wordLen++] = static_cast<char>(c);
    }
  }
  bool WordIs(const char *w) const { return wordLen == std::strlen(w) && std::memcmp(word, w, wordLen) == 0; }
  bool WordStarts(const char *w) const {
    size_t n = std::strlen(w);
    return wordLen >= n && std::memcmp(word, w, n) == 0;
  }
  // A number ends well at a blank or the end of the line.
  bool NumberEnds() const {
    int c = Peek();
    return IsBlank(c) || c == kEnd;
  }
  bool ReadCard(CARD &v, bool strict) {
    SkipBlanks();
    v = 0;
    bool any = false;
    while (IsDigit(Peek())) {
      CARD d = CARD(Next() - '0');
      if (strict) v = v > 429496728u ? 0xFFFFFFFFu : v * 10u + d;
      else v = v * 10u + d;
      any = true;
    }
    return (any || !strict) && NumberEnds();
  }
  bool ReadReal(REAL &v, bool strict) {
    SkipBlanks();
    v = 0.0f;
    bool any = false;
    while (IsDigit(Peek())) {
      v = v * 10.0f + REAL(Next() - '0');
      any = true;
    }
    if (Peek() == '.') {
      Next();
      REAL div = 10.0f;
      while (IsDigit(Peek())) {
        v = v + REAL(Next() - '0') / div;
        div = div * 10.0f;
        any = true;
      }
    }
    return (any || !strict) && NumberEnds() && std::isfinite(v);
  }
};

struct Scanner : DSCReader::CommentScanner<Scanner> {
  static bool LineEnd(int c) { return DSCReader::IsEOL(c); }
  static constexpr bool kContinuation = false;
  static constexpr size_t kKeep = 66;  // "%%" and a word of 64 characters; see Whole

  Rules rules{};
  CARD phase = 0;  // 0 the first line, 1 header, 2 prologue, 3 pages, 4 trailer
  bool trailerComments = false;  // in the trailer's comments, before its %%EndComments
  bool pagesDeferred = false;
  CARD nesting = 0;  // open %%BeginDocument and %%BeginResource brackets
  INT first = 0;     // where the first line begins
  INT stop = -1;     // where the document's last part ends when the scan stops early
  INT last = 0;      // where the scan stopped
  PageNode *nodes = nullptr;  // in document order
  CARD nodeCount = 0;
  CARD nodeCap = 0;
  Document doc{};
  bool breached = false;  // the document breaks the conventions

  // Ends the scan: the document does not conform.
  void Breach() {
    breached = true;
    Stop();
  }

  // The first line and the lines whose numbers count are kept whole.
  bool Whole(const Line &l) { return (phase == 0 && l.start == first) || l.text.compare(0, 6, "%%Page") == 0; }

  void Handle(Line &l) {
    if (phase == 0) FirstLine(l);
    else if (phase == 1 || trailerComments) HeaderComment(l);
    else BodyComment(l);
  }
  void Plain(INT index) {
    if (phase == 1) StartPrologue(index);
  }
  void End(INT index) {
    last = index;
    if (phase == 0) doc.kind = notStructured;
    else if (phase == 1) StartPrologue(index);
    else if (trailerComments) doc.trailerLength = CARD(index) - doc.trailerStart;
  }

  void PushPage(CARD ordinal, CARD start) {
    if (nodeCount == nodeCap) {
      CARD cap = nodeCap == 0 ? 16 : nodeCap * 2;
      PageNode *n = ZM::NewUntraced<PageNode>(cap);
      if (nodeCount > 0) std::memcpy(n, nodes, sizeof(PageNode) * nodeCount);
      nodes = n;
      nodeCap = cap;
    }
    nodes[nodeCount++] = {ordinal, start, 0};
  }

  // The first line: the document has a structuring version or the scan ends.
  void FirstLine(const Line &l) {
    if (l.start != first || l.text.compare(0, 5, "%!PS-") != 0) {
      doc.kind = notStructured;
      Stop();
      return;
    }
    Words w{l.text, 5};
    for (int c = w.Peek(); c != kEnd; c = w.Peek())
      if (w.Next() == '-') break;
    REAL v = 0.0f;
    if (!w.ReadReal(v, rules.strictNumbers)) v = 0.0f;
    w.SkipBlanks();
    w.ReadWord();  // what follows the keyword on the first line is not a header comment
    if (w.WordIs("Query"))
      doc.kind = query;
    else if (w.WordIs("ExitServer"))
      doc.kind = exitServer;
    else if (w.WordStarts("EPSF"))
      doc.kind = epsf;
    else
      doc.kind = other;
    doc.version = v;
    if (v == 0.0f) Stop();
    else phase = 1;
  }

  void StartPrologue(INT index) {
    phase = 2;
    doc.prologueStart = CARD(index);
  }

  // The comments of the header (phase 1) or of the trailer before its
  // %%EndComments.
  void HeaderComment(const Line &l) {
    Words w{l.text, 1};
    if (w.Peek() == '!') {  // another document begins
      if (phase == 1) StartPrologue(l.start);
      else doc.trailerLength = CARD(l.start) - doc.trailerStart;
      last = l.start;
      StopAt(l.start);
      return;
    }
    if (w.Next() != '%') return;
    w.ReadWord();
    if (w.WordIs("EndComments") || w.WordIs("EOF")) {
      if (phase == 1) StartPrologue(l.end);
      else doc.trailerLength = CARD(l.end) - doc.trailerStart;
      trailerComments = false;
      if (w.WordIs("EOF")) {
        last = l.end;
        StopAt(l.end);  // what follows the document's end is another's
      }
      return;
    }
    if (w.WordIs("Pages")) {
      CARD n = 0;
      if (phase == 1) {
        if (!w.ReadCard(n, rules.strictNumbers)) {
          w.ReadWord();
          if (!w.WordIs("(atend)")) return Breach();
          pagesDeferred = true;
        }
      } else if (pagesDeferred) {
        if (!w.ReadCard(n, rules.strictNumbers)) return Breach();
      }
    }
  }

  // The prologue or the page before a %%Page: or %%Trailer line ends at it.
  void CloseBody(INT lineStart) {
    if (phase == 2)
      doc.prologueLength = CARD(lineStart) - doc.prologueStart;
    else if (phase == 3)
      nodes[nodeCount - 1].length = CARD(lineStart) - nodes[nodeCount - 1].start;
  }

  // A comment of the prologue, the pages or the trailer after its comments.
  void BodyComment(const Line &l) {
    Words w{l.text, 0};
    w.ReadWord();
    if (w.WordIs("%%BeginDocument") || w.WordIs("%%BeginResource")) {
      nesting++;
    } else if (w.WordIs("%%EndDocument") || w.WordIs("%%EndResource")) {
      if (nesting > 0) nesting--;
    } else if (nesting > 0 && (rules.embeddedOwnComments || w.WordStarts("%!"))) {
      // The embedded document's or resource's own comment.
    } else if (w.WordIs("%%Page")) {
      if (phase == 4) return Breach();  // a page after the trailer
      CloseBody(l.start);
      phase = 3;
      w.SkipBlanks();
      w.ReadWord();  // the label
      CARD ordinal = 0;
      if (!w.ReadCard(ordinal, rules.strictNumbers)) return Breach();
      PushPage(ordinal, CARD(l.end));
    } else if (w.WordIs("%%Trailer")) {
      if (phase == 4) return Breach();
      CloseBody(l.start);
      phase = 4;
      doc.trailerStart = CARD(l.end);
      trailerComments = true;
    } else if (w.WordIs("%%EOF")) {
      stop = l.start;
      last = l.end;
      StopAt(l.end);
    } else if (w.WordStarts("%!")) {
      stop = last = l.start;
      StopAt(l.start);
    }
  }

  // The page table and the lengths of the last parts.
  void Finish() {
    if (stop < 0) stop = last;
    if (phase == 3 && rules.lastPageToStop) nodes[nodeCount - 1].length = CARD(stop) - nodes[nodeCount - 1].start;
    PageRange *range = ZM::NewUntraced<PageRange>(size_t(nodeCount) + 1);
    for (CARD i = nodeCount; i-- > 0;) {  // newest first, so the first of equal ordinals wins
      const PageNode &n = nodes[i];
      if (n.ordinal == 0 || n.ordinal > nodeCount) return Breach();
      range[n.ordinal] = {n.start, n.length};
    }
    doc.count = nodeCount;
    doc.range = range;
    if (phase == 4 && doc.trailerLength != 0) doc.trailerLength = CARD(last) - doc.trailerStart;
  }

  void Run() {
    pos = IO::GetIndex(s);
    doc.prologueStart = CARD(pos);
    for (int c = Peek(); IsBlank(c) || DSCReader::IsEOL(c) || c == 0; c = Peek()) Next();
    first = pos;
    CommentScanner::Run();
    if (phase >= 2 && !breached) Finish();
  }
};

}  // namespace

Document Scan(IO::STREAM stream, const Rules &rules) {
  Scanner sc;
  sc.s = stream;
  sc.rules = rules;
  ZM::Outcome<void> o = ZM::Catch([&] { sc.Run(); },
                                  [&](const ZM::Raised &r) {
                                    if (r.Is(Violation) || r.Is(IO::Error)) return ZM::UnwindWith(1);
                                    return ZM::Reject();
                                  });
  Document &doc = sc.doc;
  if (o.Unwound() || sc.breached) doc.version = 0.0f;
  sc.Reposition();
  if (doc.version == 0.0f || doc.range == nullptr) {
    doc.count = 0;
    doc.range = ZM::NewUntraced<PageRange>(1);
    if (doc.version == 0.0f) doc.prologueLength = doc.trailerStart = doc.trailerLength = 0;
  }
  return doc;
}

IO::STREAM OpenDocument(ROPE fileName) {
  IO::STREAM s = nullptr;
  ZM::Outcome<void> o =
      ZM::Catch([&] { s = ImagerSys::OpenInputFile(fileName); },
                [&](const ZM::Raised &r) { return r.Is(ImagerSys::FileError) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return o.Unwound() ? nullptr : s;
}

}  // namespace DSCStructure
