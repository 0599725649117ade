// The structuring comment scanner.  It reads the document character by
// character from the stream's inline buffer (DSCReader) and recognises only
// what it needs: the "%!PS-" first line, %%EndComments, %%Pages:, %%Page:,
// %%Trailer, %%EOF, a further "%!" line (the start of another document) and
// the %%BeginDocument and %%BeginResource brackets.  Any breach of the
// conventions raises a local error that makes the document non-conforming.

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
using DSCReader::IsEOL;
using DSCReader::kEnd;
using DSCReader::Violation;

struct PageNode {
  CARD ordinal;
  CARD start;
  CARD length;
};

struct Scanner : DSCReader::Reader {
  Rules rules{};
  CARD phase = 1;  // 1 header, 2 prologue, 3 pages, 4 trailer
  bool pagesDeferred = false;
  CARD nesting = 0;  // open %%BeginDocument and %%BeginResource brackets
  PageNode *nodes = nullptr;  // in document order
  CARD nodeCount = 0;
  CARD nodeCap = 0;
  Document doc{};

  bool ReadCard(CARD &v) {
    SkipBlanks();
    v = 0;
    bool any = false;
    while (IsDigit(Peek())) {
      CARD d = CARD(Next() - '0');
      if (rules.strictNumbers) v = v > 429496728u ? 0xFFFFFFFFu : v * 10u + d;
      else v = v * 10u + d;
      any = true;
    }
    return (any || !rules.strictNumbers) && NumberEnds();
  }
  bool ReadReal(REAL &v) {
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
    return (any || !rules.strictNumbers) && NumberEnds() && std::isfinite(v);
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

  // The first line; false when the document has no structuring version.
  bool FirstLine() {
    for (int c = Peek(); IsBlank(c) || IsEOL(c) || c == 0; c = Peek()) Next();
    if (Next() != '%') {
      doc.kind = notStructured;
      return false;
    }
    for (const char *p = "!PS-"; *p != 0; p++)
      if (Next() != *p) {
        doc.kind = notStructured;
        return false;
      }
    for (int c = Peek(); !IsEOL(c) && c != kEnd; c = Peek())
      if (Next() == '-') break;
    REAL v = 0.0f;
    if (!ReadReal(v)) v = 0.0f;
    SkipBlanks();
    ReadWord();
    if (WordIs("Query"))
      doc.kind = query;
    else if (WordIs("ExitServer"))
      doc.kind = exitServer;
    else if (WordStarts("EPSF"))
      doc.kind = epsf;
    else
      doc.kind = other;
    doc.version = v;
    SkipLine();  // what follows the keyword on the first line is not a header comment
    return v != 0.0f;
  }

  // The header comments (phase 1) or the comments of the trailer (phase 4).
  void Comments() {
    for (;;) {
      int c = Peek();
      if (c == kEnd) return;
      if (IsEOL(c)) {
        SkipLine();
        continue;
      }
      if (c != '%') {
        if (phase == 4) {
          SkipLine();
          continue;
        }
        return;  // the line belongs to the prologue
      }
      INT lineStart = pos;
      Next();
      c = Peek();
      if (c == kEnd) return;
      if (c == '!') {
        SetBack(lineStart);
        end = true;
        return;
      }
      if (c != '%') {
        SkipLine();
        continue;
      }
      Next();
      ReadWord();
      if (WordIs("EndComments")) {
        SkipLine();
        return;
      }
      if (WordIs("Pages")) {
        CARD n = 0;
        if (phase == 1) {
          if (!ReadCard(n)) {
            ReadWord();
            if (!WordIs("(atend)")) ZM::Raise(Violation);
            pagesDeferred = true;
          }
        } else if (pagesDeferred) {
          if (!ReadCard(n)) ZM::Raise(Violation);
        }
        SkipLine();
        continue;
      }
      if (WordIs("EOF")) {
        SkipLine();
        end = true;
        return;
      }
      SkipLine();
    }
  }

  // The prologue or the page before a %%Page: or %%Trailer line ends at it.
  void CloseBody(INT lineStart) {
    if (phase == 2)
      doc.prologueLength = CARD(lineStart) - doc.prologueStart;
    else if (phase == 3)
      nodes[nodeCount - 1].length = CARD(lineStart) - nodes[nodeCount - 1].start;
  }

  // Prologue, pages and trailer.
  void Structure() {
    phase = 2;
    doc.prologueStart = CARD(pos);
    INT stop = -1;  // where the document's last part ends when the scan stops early
    while (!end) {
      while (Peek() != '%' && Peek() != kEnd) SkipLine();
      if (Peek() == kEnd) break;
      INT lineStart = pos;
      ReadWord();
      if (WordIs("%%BeginDocument") || WordIs("%%BeginResource")) {
        nesting++;
        SkipLine();
      } else if (WordIs("%%EndDocument") || WordIs("%%EndResource")) {
        if (nesting > 0) nesting--;
        SkipLine();
      } else if (nesting > 0 && (rules.embeddedOwnComments || WordStarts("%!"))) {
        // The embedded document's or resource's own comment.
        if (end) break;
        SkipLine();
      } else if (WordIs("%%Page")) {
        if (phase == 4) ZM::Raise(Violation);  // a page after the trailer
        CloseBody(lineStart);
        phase = 3;
        SkipBlanks();
        ReadWord();  // the label
        CARD ordinal = 0;
        if (!ReadCard(ordinal)) ZM::Raise(Violation);
        SkipLine();
        PushPage(ordinal, CARD(pos));
      } else if (WordIs("%%Trailer")) {
        if (phase == 4) ZM::Raise(Violation);
        CloseBody(lineStart);
        SkipLine();
        phase = 4;
        doc.trailerStart = CARD(pos);
        Comments();
        doc.trailerLength = CARD(pos) - doc.trailerStart;
      } else if (WordIs("%%EOF")) {
        SkipLine();
        end = true;
        stop = lineStart;
      } else if (WordStarts("%!")) {
        SetBack(lineStart);
        end = true;
        stop = lineStart;
      } else {
        if (end) break;
        SkipLine();
      }
    }
    if (stop < 0) stop = pos;
    if (phase == 3 && rules.lastPageToStop) nodes[nodeCount - 1].length = CARD(stop) - nodes[nodeCount - 1].start;
    PageRange *range = ZM::NewUntraced<PageRange>(size_t(nodeCount) + 1);
    for (CARD i = nodeCount; i-- > 0;) {  // newest first, so the first of equal ordinals wins
      const PageNode &n = nodes[i];
      if (n.ordinal == 0 || n.ordinal > nodeCount) ZM::Raise(Violation);
      range[n.ordinal] = {n.start, n.length};
    }
    doc.count = nodeCount;
    doc.range = range;
    if (phase == 4 && doc.trailerLength != 0) doc.trailerLength = CARD(pos) - doc.trailerStart;
  }

  void Run() {
    pos = IO::GetIndex(s);
    doc.prologueStart = CARD(pos);
    if (!FirstLine()) return;
    Comments();
    Structure();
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
  if (o.Unwound()) doc.version = 0.0f;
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
