// The structuring comment scanner of the level 1 interpreter (module
// DSCScannerImpl).  It reads the document character by character from the
// stream's inline buffer, keeping its own count of the stream index and one
// character of look-ahead (DSCReader, shared with level 2), and looks only at lines that begin with '%': the
// "%!PS-" first line, %%EndComments, %%Pages:, %%Page:, %%Trailer, %%EOF and
// a further "%!" line (the start of another job).  Embedded documents are not
// recognised: their %%Page: lines count like any other; only a "%!" line
// inside a %%BeginResource or %%BeginDocument bracket (a procedure set's own
// first line) does not start another job.  A breach of the
// conventions raises a local error that makes the document unstructured.

#include <cmath>

#include "DSCReader.h"
#include "ImagerSys.h"
#include "PS.h"
#include "ZMDeclare.h"

namespace PS {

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

struct Scan : DSCReader::Reader {
  CARD phase = 1;  // 1 header, 2 prologue, 3 pages, 4 trailer
  bool pagesDeferred = false;
  CARD brackets = 0;  // open %%BeginResource and %%BeginDocument brackets
  PageNode *nodes = nullptr;  // in document order
  CARD nodeCount = 0;
  CARD nodeCap = 0;
  DSCProgram doc;

  // At least one decimal digit, then a blank or an end of line.
  bool ReadCard(CARD &v) {
    SkipBlanks();
    v = 0;
    bool any = false;
    while (IsDigit(Peek())) {
      CARD d = CARD(Next() - '0');
      v = v > 429496728u ? 0xFFFFFFFFu : v * 10u + d;
      any = true;
    }
    return any && NumberEnds();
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
    return any && NumberEnds() && std::isfinite(v);
  }

  void PushPage(CARD ordinal, CARD start) {
    if (nodeCount == nodeCap) {
      CARD cap = nodeCap == 0 ? 16 : nodeCap * 2;
      PageNode *n = ZM::NewUntraced<PageNode>(cap);
      if (nodeCount > 0) memcpy(n, nodes, sizeof(PageNode) * nodeCount);
      nodes = n;
      nodeCap = cap;
    }
    nodes[nodeCount++] = {ordinal, start, 0};
  }

  // The first line; false when the document has no structuring version.
  bool FirstLine() {
    for (int c = Peek(); IsBlank(c) || IsEOL(c) || c == 0; c = Peek()) Next();
    if (Next() != '%') {
      doc->kind = dscNotStructured;
      return false;
    }
    for (const char *p = "!PS-"; *p != 0; p++)
      if (Next() != *p) {
        doc->kind = dscNotStructured;
        return false;
      }
    for (int c = Peek(); !IsEOL(c) && c != kEnd; c = Peek())
      if (Next() == '-') break;
    REAL v = 0.0f;
    if (!ReadReal(v)) v = 0.0f;
    SkipBlanks();
    ReadWord();
    if (WordIs("Query"))
      doc->kind = dscQuery;
    else if (WordIs("ExitServer"))
      doc->kind = dscExitServer;
    else if (WordStarts("EPSF"))
      doc->kind = dscEPSF;
    else
      doc->kind = dscOther;
    doc->version = v;
    SkipLine();  // the rest of the first line is no header comment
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

  void CloseBody(INT lineStart) {
    if (phase == 2)
      doc->prologueLength = CARD(lineStart) - doc->prologueStart;
    else if (phase == 3)
      nodes[nodeCount - 1].length = CARD(lineStart) - nodes[nodeCount - 1].start;
  }

  // Prologue, pages and trailer.
  void Structure() {
    phase = 2;
    doc->prologueStart = CARD(pos);
    while (!end) {
      while (Peek() != '%' && Peek() != kEnd) SkipLine();
      if (Peek() == kEnd) break;
      INT lineStart = pos;
      ReadWord();
      if (WordIs("%%Page")) {
        if (phase == 4) ZM::Raise(Violation);  // a page inside the trailer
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
        doc->trailerStart = CARD(pos);
        Comments();
        doc->trailerLength = CARD(pos) - doc->trailerStart;
      } else if (WordIs("%%EOF")) {
        SkipLine();
        end = true;
      } else if (WordIs("%%BeginResource") || WordIs("%%BeginDocument")) {
        brackets++;
        SkipLine();
      } else if (WordIs("%%EndResource") || WordIs("%%EndDocument")) {
        if (brackets > 0) brackets--;
        SkipLine();
      } else if (WordStarts("%!") && brackets == 0) {
        SetBack(lineStart);
        end = true;
      } else {
        if (end) break;
        SkipLine();
      }
    }
    DSCPages t = ZM::New<DSCPagesRep>();
    t->count = nodeCount;
    t->range = ZM::NewUntraced<DSCPageRange>(size_t(nodeCount) + 1);
    for (CARD i = nodeCount; i-- > 0;) {  // newest first, so the first of equal ordinals wins
      const PageNode &n = nodes[i];
      if (n.ordinal == 0 || n.ordinal > nodeCount) ZM::Raise(Violation);
      t->range[n.ordinal] = {n.start, n.length};
    }
    doc->pages = t;
    if (phase == 4 && doc->trailerLength != 0) doc->trailerLength = CARD(pos) - doc->trailerStart;
  }

  void Run() {
    pos = IO::GetIndex(s);
    doc->prologueStart = CARD(pos);
    if (!FirstLine()) return;
    Comments();
    Structure();
  }
};

DSCPages EmptyPages() {
  DSCPages t = ZM::New<DSCPagesRep>();
  t->range = ZM::NewUntraced<DSCPageRange>(1);
  return t;
}

}  // namespace

DSCProgram FromStream(IO::STREAM stream, BOOL closeStream) {
  DSCProgram doc = ZM::New<DSCProgramRep>();
  doc->stream = stream;
  doc->closeStream = closeStream;
  bool done = false;
  ZM::Cleanup close([&] {
    if (!done && closeStream) IO::Close(stream, true);
  });
  Scan sc;
  sc.s = stream;
  sc.doc = doc;
  ZM::Outcome<void> o = ZM::Catch([&] { sc.Run(); },
                                  [&](const ZM::Raised &r) {
                                    if (r.Is(Violation) || r.Is(IO::Error)) return ZM::UnwindWith(1);
                                    return ZM::Reject();
                                  });
  if (o.Unwound()) doc->version = 0.0f;
  sc.Reposition();
  if (doc->version == 0.0f || doc->pages == nullptr) {
    doc->pages = EmptyPages();
    if (doc->version == 0.0f) doc->prologueLength = doc->trailerStart = doc->trailerLength = 0;
  }
  done = true;
  return doc;
}

DSCProgram FromRope(ROPE rope) { return FromStream(IO::RIS(rope), true); }

DSCProgram Open(ROPE fileName) {
  IO::STREAM s = nullptr;
  ZM::Outcome<void> o =
      ZM::Catch([&] { s = ImagerSys::OpenInputFile(fileName); },
                [&](const ZM::Raised &r) { return r.Is(ImagerSys::FileError) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (o.Unwound() || s == nullptr) return nullptr;
  return FromStream(s, true);
}

void Close(PSTypes::Root root, DSCProgram program) {
  if (root != nullptr) SetStdIO(root, nullptr, nullptr);
  if (program == nullptr) return;
  if (program->closeStream && program->stream != nullptr) IO::Close(program->stream, false);
  program->stream = nullptr;
}

}  // namespace PS

extern "C" void ZM_install_DSCScannerImpl() { ZM::DeclareProgram("DSCScannerImpl", {"PS"}); }
extern "C" void ZM_run_DSCScannerImpl() {}
