// The structuring comment scanner.  It reads the document character by
// character from the stream's inline buffer, keeping its own count of the
// stream index and one character of look-ahead (DSCReader, shared with
// level 1), and recognises only what it
// needs: the "%!PS-" first line, %%EndComments, %%Pages:, %%Page:, %%Trailer,
// %%EOF, a further "%!" line (the start of another document) and the
// %%BeginDocument and %%BeginResource brackets, inside which the comments
// belong to the embedded document or resource and are passed over.  Any breach of the conventions raises a local error that makes
// the document non-conforming.

#include "DSCReader.h"
#include "ImagerSys.h"
#include "PS2.h"
#include "PS2DSC.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"

#include <cmath>

namespace PS2 {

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
  CARD phase = 1;        // 1 header, 2 prologue, 3 pages, 4 trailer
  bool pagesDeferred = false;
  CARD nesting = 0;  // open %%BeginDocument and %%BeginResource brackets
  PageNode *nodes = nullptr;  // in document order
  CARD nodeCount = 0;
  CARD nodeCap = 0;
  DSCDocument doc;

  // Decimal digits, unsigned 32-bit with wrap-around.
  bool ReadCard(CARD &v) {
    SkipBlanks();
    v = 0;
    while (IsDigit(Peek())) v = v * 10u + CARD(Next() - '0');
    return NumberEnds();
  }
  bool ReadReal(REAL &v) {
    SkipBlanks();
    v = 0.0f;
    while (IsDigit(Peek())) v = v * 10.0f + REAL(Next() - '0');
    if (Peek() == '.') {
      Next();
      REAL div = 10.0f;
      while (IsDigit(Peek())) {
        v = v + REAL(Next() - '0') / div;
        div = div * 10.0f;
      }
    }
    return NumberEnds() && std::isfinite(v);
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
    SkipLine();  // what follows the keyword on the first line is not a header comment
    return v != 0.0f;
  }

  // The header comments (phase 1) or the comments of the trailer (phase 4).
  void Header() {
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
        return;  // the character stays for the prologue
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

  // Prologue, pages and trailer.
  void Structure() {
    phase = 2;
    doc->prologueStart = CARD(pos);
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
      } else if (nesting > 0) {
        // The comments of an embedded document or resource are its own.
        if (end) break;
        SkipLine();
      } else if (WordIs("%%Page")) {
        if (phase == 4) ZM::Raise(Violation);  // a page after the trailer
        phase = 3;
        SkipBlanks();
        ReadWord();  // the label
        CARD ordinal = 0;
        if (!ReadCard(ordinal)) ZM::Raise(Violation);
        SkipLine();
        if (nodeCount > 0)
          nodes[nodeCount - 1].length = CARD(lineStart) - nodes[nodeCount - 1].start;
        else
          doc->prologueLength = CARD(lineStart) - doc->prologueStart;
        PushPage(ordinal, CARD(pos));
      } else if (WordIs("%%Trailer")) {
        if (phase == 4) ZM::Raise(Violation);
        SkipLine();
        if (phase == 2)
          doc->prologueLength = CARD(lineStart) - doc->prologueStart;
        else
          nodes[nodeCount - 1].length = CARD(lineStart) - nodes[nodeCount - 1].start;
        phase = 4;
        doc->trailerStart = CARD(pos);
        Header();
        doc->trailerLength = CARD(pos) - doc->trailerStart;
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
    // Without a trailer the last page runs to where the document stops.
    if (phase == 3) nodes[nodeCount - 1].length = CARD(stop) - nodes[nodeCount - 1].start;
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
    Header();
    Structure();
  }
};

DSCPages EmptyPages() {
  DSCPages t = ZM::New<DSCPagesRep>();
  t->range = ZM::NewUntraced<DSCPageRange>(1);
  return t;
}

}  // namespace

DSCDocument FromStream(IO::STREAM stream, BOOL ownsStream) {
  DSCDocument doc = ZM::New<DSCDocumentRep>();
  doc->stream = stream;
  doc->ownsStream = ownsStream;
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
  return doc;
}

DSCDocument FromRope(ROPE rope) { return FromStream(IO::RIS(rope), true); }

DSCDocument Open(ROPE fileName) {
  IO::STREAM s = nullptr;
  ZM::Outcome<void> o =
      ZM::Catch([&] { s = ImagerSys::OpenInputFile(fileName); },
                [&](const ZM::Raised &r) { return r.Is(ImagerSys::FileError) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (o.Unwound() || s == nullptr) return nullptr;
  return FromStream(s, true);
}

void Close(PS2Types::PS2Root root, DSCDocument document) {
  SetStdIO(root, nullptr, nullptr);
  if (document == nullptr) return;
  if (!document->ownsStream) return;
  if (document->stream != nullptr) IO::Close(document->stream, false);
  document->stream = nullptr;
}

}  // namespace PS2

extern "C" void ZM_install_DSC2ScannerImpl() { ZM::DeclareProgram("DSC2ScannerImpl", {"PS2"}); }
extern "C" void ZM_run_DSC2ScannerImpl() {}
