// The level 1 structuring comment scanner: the table of small documents
// both levels read (versions and kinds, deferred page counts, page order,
// missing trailer, a second job's header, malformed comments), every prefix of a document, and
// documents made by groff and enscript against psselect's copy of each page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DSCTestSupport.h"
#include "IO.h"
#include "PS.h"
#include "PSTestRoot.h"
#include "TestTempDir.h"

namespace {

using PSCommonTest::Part;
using PSCommonTest::RopeOf;
using PSCommonTest::Sh;
using PSCommonTest::Slurp;

void ExpectInside(const std::string &b, PS::DSCProgram d) { PSCommonTest::ExpectRangesInside(b, d, false); }

const std::string kHead = "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n";

// The table both levels read (PSTestSupport.cpp), through level 1's scanner.
TEST(PSDSC, Documents) {
  PSCommonTest::ExpectDSCRows(
      &PSCommonTest::DSCRow::level1, [](const std::string &text) { return PS::FromRope(RopeOf(text)); }, &ExpectInside,
      [](PS::DSCProgram d) { PS::Close(nullptr, d); });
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
      {kHead + "%%Page: 1 1\nA\n%%EOF\r\n", "\n\nrest\n"},  // after its own line end only
      {"%!PS-Adobe-3.0\n%%EOF\n", "\r\n%%Page: 1 1\n"},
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

std::string SelectedPage(const std::string &ps, size_t *pageComments) {
  return PSCommonTest::SelectedPage(ps, pageComments, false);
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
      const DSCStructure::PageRange &r = dsc->pages->range[n];
      EXPECT_EQ(SelectedPage(Slurp(d + "/one.ps"), nullptr), Part(text, r.start, r.length)) << "page " << n;
    }
    PS::Close(nullptr, dsc);
  }
}

}  // namespace
