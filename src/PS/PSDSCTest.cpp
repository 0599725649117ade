// The level 1 structuring comment scanner: a table of small documents
// (versions and kinds, deferred page counts, page order, missing trailer, a
// second job's header, malformed comments), every prefix of a document, and
// documents made by groff and enscript against psselect's copy of each page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IO.h"
#include "PS.h"
#include "PSTestRoot.h"
#include "TestTempDir.h"

namespace {

ROPE RopeOf(const std::string &b) {
  size_t i = 0;
  return Rope::FromProc(INT(b.size()), [&] { return b[i++]; });
}

std::string Part(const std::string &b, CARD start, CARD length) {
  if (size_t(start) + length > b.size()) return "<outside>";
  return b.substr(start, length);
}

void ExpectInside(const std::string &b, PS::DSCProgram d) {
  ASSERT_NE(nullptr, d);
  ASSERT_NE(nullptr, d->pages);
  EXPECT_LE(size_t(d->prologueStart) + d->prologueLength, b.size());
  EXPECT_LE(size_t(d->trailerStart) + d->trailerLength, b.size());
  for (CARD n = 1; n <= d->pages->count; n++)
    EXPECT_LE(size_t(d->pages->range[n].start) + d->pages->range[n].length, b.size());
  if (d->version == 0.0f) {
    EXPECT_EQ(0u, d->pages->count);
  }
}

const std::string kHead = "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n";

TEST(PSDSC, Documents) {
  struct Case {
    const char *what;
    std::string text;
    REAL version;
    CARD kind;
    std::vector<std::string> pages;  // "-" for an ordinal no page names
    std::string prologue, trailer;
  } cases[] = {
      {"EPSF", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n%%EndComments\nx\n", 3.0f, 2, {}, "", ""},
      {"Query", "%!PS-Adobe-2.1 Query\n", 2.1f, 1, {}, "", ""},
      {"ExitServer", "%!PS-Adobe-3.0 ExitServer\n", 3.0f, 3, {}, "", ""},
      {"other word", "%!PS-Adobe-3.0 Resource-Font\n", 3.0f, 0, {}, "", ""},
      {"bare %!", "%!\n%%Page: 1 1\nx\n", 0.0f, 4, {}, "", ""},
      {"no %", "hello\n%%Page: 1 1\n", 0.0f, 4, {}, "", ""},
      {"empty", "", 0.0f, 4, {}, "", ""},
      {"no version", "%!PS-Adobe\n%%Page: 1 1\nx\n%%Trailer\n", 0.0f, 0, {}, "", ""},
      {"two pages, trailer, EOF", kHead + "P\n%%Page: 1 1\np1\n%%Page: 2 2\np2\n%%Trailer\nt\n%%EOF\n", 3.0f, 0,
       {"p1\n", "p2\n"}, "P\n", "t\n%%EOF\n"},
      {"no trailer: the last page is empty", kHead + "%%Page: 1 1\np1\n%%Page: 2 2\np2\n%%EOF\n", 3.0f, 0, {"p1\n", ""}, "", ""},
      {"neither pages nor trailer: empty prologue", kHead + "P\nQ\n", 3.0f, 0, {}, "", ""},
      {"pages out of order", kHead + "%%Page: a 2\nA\n%%Page: b 1\nB\n%%Trailer\n", 3.0f, 0, {"B\n", "A\n"}, "", ""},
      {"repeated ordinal: the first wins", kHead + "%%Page: x 1\nX\n%%Page: y 1\nY\n%%Trailer\n", 3.0f, 0, {"X\n", "-"}, "", ""},
      {"ordinal above the count", kHead + "%%Page: 1 1\nA\n%%Page: x 3\nC\n%%Trailer\n", 0.0f, 0, {}, "", ""},
      {"ordinal 0", kHead + "%%Page: 0 0\nA\n%%Trailer\n", 0.0f, 0, {}, "", ""},
      {"no ordinal", kHead + "%%Page: 1\nA\n%%Trailer\n", 0.0f, 0, {}, "", ""},
      {"Pages atend", "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%Page: 1 1\nA\n%%Page: 2 2\nB\n%%Trailer\n%%Pages: 2\n%%EOF\n",
       3.0f, 0, {"A\n", "B\n"}, "", "%%Pages: 2\n%%EOF\n"},
      {"Pages many", "%!PS-Adobe-3.0\n%%Pages: many\n%%EndComments\n%%Page: 1 1\nA\n%%Trailer\n", 0.0f, 0, {}, "", ""},
      {"atend, then no number", "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%Page: 1 1\nA\n%%Trailer\n%%Pages: x\n", 0.0f, 0, {}, "", ""},
      {"second trailer", kHead + "%%Page: 1 1\nA\n%%Trailer\n%%EndComments\n%%Trailer\n", 0.0f, 0, {}, "", ""},
      {"second job after the pages", kHead + "%%Page: 1 1\nA\n%%Trailer\nT\n%!PS-Adobe-3.0\n%%Page: 1 1\nB\n", 3.0f, 0, {"A\n"}, "",
       "T\n"},
      {"%! inside a resource is no second job",
       kHead + "%%BeginResource: procset p\n%!PS-Adobe-3.0 Resource-ProcSet\n%%EndResource\n%%Page: 1 1\nA\n%%Trailer\n", 3.0f, 0,
       {"A\n"}, "%%BeginResource: procset p\n%!PS-Adobe-3.0 Resource-ProcSet\n%%EndResource\n", ""},
      {"second job's header", "%!PS-Adobe-3.0\n%%Pages: 1\n%!PS-Adobe-3.0\n%%Page: 1 1\nA\n", 3.0f, 0, {}, "", ""},
      {"CR LF lines", "%!PS-Adobe-3.0\r\n%%EndComments\r\nP\r\n%%Page: 1 1\r\nA\r\n%%Trailer\r\nT\r\n", 3.0f, 0, {"A\r\n"},
       "P\r\n", "T\r\n"},
      {"NUL inside a page", kHead + std::string("%%Page: 1 1\nA\0B\n%%Trailer\n", 26), 3.0f, 0, {std::string("A\0B\n", 4)}, "", ""},
      {"long words", kHead + "%%" + std::string(5000, 'W') + "\n%%Page: " + std::string(3000, 'L') + " 1\nA\n%%Trailer\n", 3.0f, 0,
       {"A\n"}, "%%" + std::string(5000, 'W') + "\n", ""},
      {"embedded document's pages count", kHead + "%%Page: 1 1\nA\n%%BeginDocument: x\n%%Page: 1 1\nB\n%%EndDocument\n%%Trailer\n",
       3.0f, 0, {"A\n%%BeginDocument: x\n", "-"}, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PS::DSCProgram d = PS::FromRope(RopeOf(c.text));
    ExpectInside(c.text, d);
    EXPECT_FLOAT_EQ(c.version, d->version);
    EXPECT_EQ(c.kind, d->kind);
    ASSERT_EQ(c.pages.size(), d->pages->count);
    for (CARD n = 1; n <= d->pages->count; n++) {
      const PS::DSCPageRange &r = d->pages->range[n];
      if (c.pages[n - 1] == "-")
        EXPECT_TRUE(r.start == 0 && r.length == 0) << "page " << n;
      else
        EXPECT_EQ(c.pages[n - 1], Part(c.text, r.start, r.length)) << "page " << n;
    }
    if (d->version != 0.0f) {
      EXPECT_EQ(c.prologue, Part(c.text, d->prologueStart, d->prologueLength));
      EXPECT_EQ(c.trailer, Part(c.text, d->trailerStart, d->trailerLength));
    }
    PS::Close(nullptr, d);
    EXPECT_EQ(nullptr, d->stream);
  }
}

// The stream is left at the start of a second job's first line, or after
// %%EOF; every prefix of a document scans to ranges inside it.
TEST(PSDSC, WhereTheScanStops) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {kHead + "%%Page: 1 1\nA\n", "%!PS-Adobe-3.0\nB\n"},
      {"%!PS-Adobe-3.0\n%%Pages: 1\n", "%!PS-Adobe-3.0\nX\n"},
      {kHead + "%%Page: 1 1\nA\n%%Trailer\n%%EOF\n", "rest\n"},
  };
  for (const Case &c : cases) {
    std::string text = c.before + c.after;
    IO::STREAM s = IO::RIS(RopeOf(text));
    PS::DSCProgram d = PS::FromStream(s, false);
    EXPECT_EQ(INT(c.before.size()), IO::GetIndex(s)) << c.before;
    PS::Close(nullptr, d);
  }
  std::string full = kHead + "P\n%%Page: 1 1\np1\n%%Page: 2 2\np2\n%%Trailer\nt\n%%EOF\n";
  for (size_t n = 0; n <= full.size(); n++) ExpectInside(full.substr(0, n), PS::FromRope(RopeOf(full.substr(0, n))));
  EXPECT_EQ(nullptr, PS::Open(Rope::FromCString("/nonexistent/ps1dsc/none.ps")));
}

// ---- documents of groff and enscript against psselect ----

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

void Sh(const std::string &cmd) {
  FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p != nullptr) pclose(p);
}

// The body of the one page of psselect's output: from the end of its %%Page:
// line to the start of its %%Trailer line.
std::string SelectedPage(const std::string &ps, size_t *pageComments) {
  size_t at = 0, begin = std::string::npos, count = 0;
  std::string body;
  while (at < ps.size()) {
    size_t eol = ps.find('\n', at);
    size_t next = eol == std::string::npos ? ps.size() : eol + 1;
    if (ps.compare(at, 7, "%%Page:") == 0) {
      count++;
      begin = next;
    } else if (ps.compare(at, 9, "%%Trailer") == 0 && begin != std::string::npos) {
      body = ps.substr(begin, at - begin);
      begin = std::string::npos;
    }
    at = next;
  }
  if (pageComments != nullptr) *pageComments = count;
  return body;
}

TEST(PSDSC, MadeDocumentsAgainstPsselect) {
  for (const char *tool : {"/usr/bin/groff", "/usr/bin/enscript", "/usr/bin/psselect"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
  const TestTemp::Dir dir("ps1dsc");
  ASSERT_TRUE(dir.ok());
  const std::string d = dir.path();
  {
    std::ofstream ms(d + "/paper.ms");
    ms << ".TL\nA Paper\n.AU\nSomeone\n.AB\nAn abstract.\n.AE\n";
    for (int s = 1; s <= 12; s++) {
      ms << ".NH\nSection " << s << "\n.PP\n";
      for (int k = 0; k < 40; k++) ms << "Words of section " << s << " sentence " << k << " run on and on. ";
      ms << "\n";
    }
    std::ofstream txt(d + "/long.txt");
    for (int k = 0; k < 400; k++) txt << "line " << k << " of a long text (with parentheses) and \\ backslashes\n";
  }
  struct Doc {
    const char *name, *command;
  } docs[] = {
      {"bash", "zcat /usr/share/man/man1/bash.1.gz | groff -man -Tps"},
      {"paper", "groff -ms -Tps paper.ms"},
      {"long", "enscript -q -p - long.txt"},
  };
  for (const Doc &doc : docs) {
    SCOPED_TRACE(doc.name);
    std::string ps = d + "/" + doc.name + ".ps";
    Sh("cd " + d + " && ( " + doc.command + " ) > " + ps);
    std::string text = Slurp(ps);
    if (text.size() < 100 && std::string(doc.name) == "bash") continue;  // no manual page installed
    ASSERT_GT(text.size(), 100u) << "no document made";
    PS::DSCProgram dsc = PS::Open(Rope::FromCString(ps.c_str()));
    ASSERT_NE(nullptr, dsc);
    EXPECT_GT(dsc->version, 0.0f);
    Sh("psselect -p1- " + ps + " " + d + "/all.ps");
    size_t count = 0;
    SelectedPage(Slurp(d + "/all.ps"), &count);
    ASSERT_GT(count, 1u);
    EXPECT_EQ(count, dsc->pages->count);
    for (CARD n = 1; n <= dsc->pages->count && n <= count; n++) {
      Sh("psselect -p" + std::to_string(n) + " " + ps + " " + d + "/one.ps");
      const PS::DSCPageRange &r = dsc->pages->range[n];
      EXPECT_EQ(SelectedPage(Slurp(d + "/one.ps"), nullptr), Part(text, r.start, r.length)) << "page " << n;
    }
    PS::Close(nullptr, dsc);
  }
}

}  // namespace
