// The structuring comment scanner: a table of small documents (versions and
// keywords, page ranges, deferred page counts, malformed and hostile
// comments), every prefix of a document and random comment soup (the scanner
// answers, ranges stay inside the input), and groff's example documents
// against psselect's extraction of each page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DSCTestSupport.h"
#include "IO.h"
#include "PS2.h"
#include "PS2DSC.h"
#include "PS2Interpreter.h"
#include "PS2TestRoot.h"
#include "TestTempDir.h"

namespace {

using PSCommonTest::Part;
using PSCommonTest::RopeOf;
using PSCommonTest::Sh;
using PSCommonTest::Slurp;

// FromRope makes the stream itself and hands it to the document, so each scan made here ends with
// PS2::Close when the test looks at the stream afterwards.
PS2::DSCDocument ScanText(const std::string &b) { return PS2::FromRope(RopeOf(b)); }

// The ranges lie inside the input and follow the document's rules.
void ExpectSane(const std::string &b, PS2::DSCDocument d) { PSCommonTest::ExpectRangesInside(b, d, true); }

// The header is 40 bytes long (15 + 11 + 14), so whatever a test appends to it starts at offset
// 40.
const std::string kHead = "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n";
// The prologue starts at 40 with 9 bytes, and the bodies of pages 1, 2 and 3 start at 61, 76 and
// 91 with 3 bytes each. The text after the %%Trailer line starts at 104, and the whole is 112
// bytes. It relies on kHead being defined above it, since globals of one file are built in order.
const std::string kThree = kHead + "/a 1 def\n%%Page: 1 1\np1\n%%Page: 2 2\np2\n%%Page: 3 3\np3\n%%Trailer\nt\n%%EOF\n";

// The table both levels read (PSTestSupport.cpp), through level 2's scanner.
TEST(PS2DSC, SharedDocuments) {
  // The scan, the range check and the close are passed as functions, so the shared rows need to
  // know nothing of level 2. The lambda binds Close's root to nullptr because no interpreter
  // instance is involved.
  PSCommonTest::ExpectDSCRows(&PSCommonTest::DSCRow::level2, &ScanText, &ExpectSane,
                              [](PS2::DSCDocument d) { PS2::Close(nullptr, d); });
}

// Level 2's own documents: embedded documents, brackets, the ends of lines
// and of the input.
TEST(PS2DSC, Documents) {
  // Each row gives the expected text of the ranges, not their offsets: the loop below cuts each
  // range out of the input and compares the bytes, so a range one byte off at either end shows up
  // as wrong text.
  struct Case {
    const char *what;
    std::string text;
    REAL version;
    CARD kind;
    std::vector<std::string> pages;  // "-" for an ordinal no page has
    std::string prologue, trailer;
  } cases[] = {
      {"three pages", kThree, 3.0f, 0, {"p1\n", "p2\n", "p3\n"}, "/a 1 def\n", "t\n%%EOF\n"},
      {"huge Pages", "%!PS-Adobe-3.0\n%%Pages: 4294967295\n%%EndComments\n%%Page: 1 1\nA\n%%Trailer\n", 3.0f, 0, {"A\n"}, "", ""},
      {"further document", kHead + "%%Page: 1 1\nA\n%!PS-Adobe-3.0\n%%Page: 2 2\nB\n%%Trailer\n", 3.0f, 0, {"A\n"}, "", ""},
      {"%! inside a resource", kHead + "%%BeginResource: procset x\n%!PS-Adobe-3.0 Resource-ProcSet\n/x 1 def\n%%EndResource\n"
                                       "%%Page: 1 1\nA\n%%Trailer\n",
       3.0f, 0, {"A\n"}, "%%BeginResource: procset x\n%!PS-Adobe-3.0 Resource-ProcSet\n/x 1 def\n%%EndResource\n", ""},
      {"embedded document", kHead + "%%Page: 1 1\nA\n%%BeginDocument: x.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%Page: 1 1\ne\n"
                                    "%%BeginResource: r\n%!x\n%%EndResource\n%%Trailer\n%%EOF\n%%EndDocument\nB\n%%Page: 2 2\nC\n%%Trailer\n",
       3.0f, 0, {"A\n%%BeginDocument: x.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%Page: 1 1\ne\n%%BeginResource: r\n%!x\n%%EndResource\n"
                 "%%Trailer\n%%EOF\n%%EndDocument\nB\n", "C\n"}, "", ""},
      {"unclosed embedded document", kHead + "%%Page: 1 1\nA\n%%BeginDocument: x\n%%Page: 2 2\nB\n%%Trailer\n", 3.0f, 0,
       {"A\n%%BeginDocument: x\n%%Page: 2 2\nB\n%%Trailer\n"}, "", ""},
      {"stray EndDocument", kHead + "%%EndDocument\n%%Page: 1 1\nA\n%%Trailer\n", 3.0f, 0, {"A\n"}, "%%EndDocument\n", ""},
      {"CR LF lines", "%!PS-Adobe-3.0\r\n%%Pages: 2\r\n%%EndComments\r\nP\r\n%%Page: 1 1\r\nA\r\n%%Page: 2 2\r\nB\r\n%%Trailer\r\nT\r\n",
       3.0f, 0, {"A\r\n", "B\r\n"}, "P\r\n", "T\r\n"},
      {"rest of first line", "%!PS-Adobe-3.0 EPSF-3.0 more words\n%%Pages: (atend)\n%%EndComments\n%%Page: 1 1\nA\n%%Trailer\n%%Pages: 1\n",
       3.0f, 2, {"A\n"}, "", "%%Pages: 1\n"},
      {"version at the end", "%!PS-Adobe-3.0", 3.0f, 0, {}, "", ""},
      {"Pages at the end", "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%Page: 1 1\nA\n%%Trailer\n%%Pages: 1", 3.0f, 0, {"A\n"}, "",
       "%%Pages: 1"},
      {"long words", kHead + "%%" + std::string(5000, 'W') + ": x\n%%Page: " + std::string(3000, 'L') + " 1\nA\n%%Trailer\n",
       3.0f, 0, {"A\n"}, "%%" + std::string(5000, 'W') + ": x\n", ""},
      {"PageSetup is not a page", kHead + "%%Page: 1 1\n%%PageSetup\nA\n%%Trailer\n", 3.0f, 0, {"%%PageSetup\nA\n"}, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PS2::DSCDocument d = ScanText(c.text);
    // The generic range check runs before the row's own expectations, so a wild range is reported
    // as such and not just as a text that differs.
    ExpectSane(c.text, d);
    EXPECT_EQ(c.version, d->version);
    EXPECT_EQ(c.kind, d->kind);
    // This has to be an ASSERT: the loop below indexes c.pages by the scanner's count, and a
    // larger count would read past the end of the vector.
    ASSERT_EQ(c.pages.size(), d->pages->count);
    for (CARD n = 1; n <= d->pages->count; n++) {
      const DSCStructure::PageRange &r = d->pages->range[n];
      // Both start and length must be zero here. Length alone would not do, since a page that
      // exists but has no body also has length 0, with a start beyond the header.
      if (c.pages[n - 1] == "-")
        EXPECT_TRUE(r.start == 0 && r.length == 0) << "page " << n;
      else
        EXPECT_EQ(c.pages[n - 1], Part(c.text, r.start, r.length)) << "page " << n;
    }
    // A document rejected by the scanner has version 0, which the version check above has already
    // reported, so its ranges are not compared as well.
    if (d->version != 0.0f) {
      EXPECT_EQ(c.prologue, Part(c.text, d->prologueStart, d->prologueLength));
      EXPECT_EQ(c.trailer, Part(c.text, d->trailerStart, d->trailerLength));
    }
    PS2::Close(nullptr, d);
    // FromRope's documents own their stream, and Close is expected to clear the field after
    // closing it; a caller can tell a closed document by that.
    EXPECT_EQ(nullptr, d->stream);
  }
}

// The position matters to a caller that goes on reading the same stream after the scan, for
// instance to scan a second document that follows the first. The rows with %%EOF show that its own
// line end is consumed, CR LF counting as one and a form feed as well, while blank lines after it
// are left alone.
TEST(PS2DSC, StreamLeftWhereTheScanStopped) {
  struct Case {
    const char *what;
    std::string before, after;  // the stream is left at the start of `after`
  } cases[] = {
      {"further document", kHead + "%%Page: 1 1\nA\n", "%!PS-Adobe-3.0\n%%Page: 1 1\nB\n"},
      {"further document in the header", "%!PS-Adobe-3.0\n%%Pages: 1\n", "%!PS-Adobe-3.0\nX\n"},
      {"further document in the trailer", kHead + "%%Page: 1 1\nA\n%%Trailer\nt\n", "%!PS-Adobe-3.0\nX\n"},
      {"after %%EOF", kHead + "%%Page: 1 1\nA\n%%Trailer\n%%EOF\n", "rest\n"},
      {"after %%EOF's own line end", kHead + "%%Page: 1 1\nA\n%%EOF\r\n", "\n\nrest\n"},
      {"after %%EOF in the trailer, not the blank lines", kHead + "%%Page: 1 1\nA\n%%Trailer\n%%EOF\f", "\n\rrest\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.before + c.after;
    IO::STREAM s = IO::RIS(RopeOf(text));
    PS2::DSCDocument d = PS2::FromStream(s, false);
    EXPECT_EQ(3.0f, d->version);
    // For the first row this is 54: the 40 header bytes, 12 for the %%Page line and 2 for the page
    // body. The further document's first line must still be unread.
    EXPECT_EQ(INT(c.before.size()), IO::GetIndex(s));
    // The trailer may not reach into what was left unread. The sum is made in size_t so that it is
    // not computed in a narrower type.
    EXPECT_LE(size_t(d->trailerStart) + d->trailerLength, c.before.size());
    PS2::Close(nullptr, d);
    EXPECT_EQ(s, d->stream);  // not the document's to close
  }
}

TEST(PS2DSC, ScansFromTheCurrentIndex) {
  std::string junk = "garbage before\n";
  std::string text = junk + kThree;
  IO::STREAM s = IO::RIS(RopeOf(text));
  // The scan starts after the 15 junk bytes, so the document's first line is the first thing the
  // scanner sees.
  IO::SetIndex(s, INT(junk.size()));
  PS2::DSCDocument d = PS2::FromStream(s, true);
  ASSERT_EQ(3u, d->pages->count);
  // Part cuts from the whole text, so the ranges must count from the start of the stream and not
  // from where the scan began: page 2 lies at 15 + 76 = 91.
  EXPECT_EQ("p2\n", Part(text, d->pages->range[2].start, d->pages->range[2].length));
  EXPECT_EQ("/a 1 def\n", Part(text, d->prologueStart, d->prologueLength));
}

// Every prefix of a document, and documents made of random comment pieces:
// the scanner always answers, and what it answers lies inside the input.
TEST(PS2DSC, TruncatedAndRandomDocuments) {
  // The bound is inclusive: n = 0 tries the empty input and n = 112 the complete document. The
  // cuts between them fall inside keywords, numbers and line ends.
  for (size_t n = 0; n <= kThree.size(); n++) {
    std::string t = kThree.substr(0, n);
    ExpectSane(t, ScanText(t));
  }
  const char *pieces[] = {"%!PS-Adobe-3.0", "%!", "%%Page:", "%%Pages:", "%%Trailer", "%%EOF", "%%EndComments",
                          "%%BeginResource:", "%%EndResource", "(atend)", " ", "\t", "\n", "\r", "\f", ":", "1",
                          "0", "4294967296", "2", ".", "-", "%", "x", "", "EPSF"};
  // The seed is fixed, and the standard defines mt19937's sequence, so a failing document comes
  // back on the next run. Plain remainders are used because the results of the library's
  // distributions differ between implementations.
  std::mt19937 rng(63);
  for (int i = 0; i < 3000; i++) {
    // Half of the documents begin with a valid first line so that the scan gets past it to the
    // comments; the other half mostly exercise the rejection of bad beginnings.
    std::string t = (i % 2 == 0) ? "%!PS-Adobe-3.0\n" : "";
    int k = int(rng() % 60);
    for (int j = 0; j < k; j++) {
      size_t p = rng() % (sizeof pieces / sizeof pieces[0]);
      // Piece 24 becomes a single NUL byte, built with an explicit length because a C string ends
      // at its first NUL. Inserting a piece ahead of it in the table moves it, and this index must
      // then move too.
      t += p == 24 ? std::string("\0", 1) : std::string(pieces[p]);
    }
    ExpectSane(t, ScanText(t));
  }
}

TEST(PS2DSC, OpenAndClose) {
  EXPECT_EQ(nullptr, PS2::Open(Rope::FromCString("/nonexistent/h63d/none.ps")));
  const TestTemp::Dir dir("ps2dsc");
  ASSERT_TRUE(dir.ok());
  std::string path = dir / "three.ps";
  { std::ofstream(path, std::ios::binary) << kThree; }
  // The ofstream was a temporary in a block of its own, so it is flushed and closed by now and
  // Open reads the complete file.
  PS2::DSCDocument d = PS2::Open(Rope::FromCString(path.c_str()));
  ASSERT_NE(nullptr, d);
  EXPECT_TRUE(d->ownsStream);
  ASSERT_EQ(3u, d->pages->count);
  EXPECT_EQ("p3\n", Part(kThree, d->pages->range[3].start, d->pages->range[3].length));
  PS2::Close(nullptr, d);
  EXPECT_EQ(nullptr, d->stream);
  // With an instance, its standard output files go back to none.
  PS2Types::PS2Root root = PS2Test::BareRoot({});
  // Standard output is set first, so that the nil seen after Close proves a reset and not just a
  // root that started without one.
  PS2::SetStdIO(root, IO::ROS(), nullptr);
  ASSERT_FALSE(PS2Types::IsNil(root->stdOut));
  PS2::Close(root, PS2::FromRope(Rope::FromCString("")));
  EXPECT_TRUE(PS2Types::IsNil(root->stdOut));
  EXPECT_TRUE(PS2Types::IsNil(root->stdErr));
}

// ---- groff's examples against psselect ----

std::string SelectedPage(const std::string &ps, size_t *pageComments) {
  return PSCommonTest::SelectedPage(ps, pageComments, true);
}

TEST(PS2DSC, GroffExamplesAgainstPsselect) {
  // Missing tools or examples skip the test instead of failing it, as they depend on the machine's
  // packages and not on the scanner.
  if (access("/usr/bin/groff", X_OK) != 0 || access("/usr/bin/psselect", X_OK) != 0)
    GTEST_SKIP() << "needs groff and psselect (packages groff, psutils)";
  const std::string ex = "/usr/share/doc/groff/examples";
  if (access((ex + "/mm/letter.mm").c_str(), R_OK) != 0) GTEST_SKIP() << "no groff examples in " << ex;
  const TestTemp::Dir dir("ps2dsc");
  ASSERT_TRUE(dir.ok());
  const std::string d = dir.path();
  struct Doc {
    const char *name, *command;  // run in d with $E the examples directory
  } docs[] = {
      {"letter", "groff -Tps -mm $E/mm/letter.mm"},
      {"webpage", "zcat $E/gnu.eps.gz > gnu.eps && zcat $E/webpage.ms.gz | groff -Tps -ms -mwww -t -p -e"},
      {"grnexmpl", "zcat $E/grnexmpl.g.gz > grnexmpl.g && cp $E/grnexmpl.me . && groff -Tps -g -me grnexmpl.me"},
      {"mom-typesetting", "groff -Tps -mom $E/mom/typesetting.mom"},
      {"mom-sample_docs", "groff -Tps -mom -t -p -e $E/mom/sample_docs.mom"},
      {"mom-slide-demo", "groff -Tps -mom -t -p -e $E/mom/slide-demo.mom"},
      {"hdtbl-rainbow", "cd $E/hdtbl && groff -Tps -mhdtbl -t -p rainbow.roff"},
      {"hdtbl-short_reference", "cd $E/hdtbl && groff -Tps -mhdtbl -t -p short_reference.roff"},
      {"meintro", "zcat /usr/share/doc/groff/meintro.me.gz | groff -Tps -me -t -p -e"},
      {"pic", "zcat /usr/share/doc/groff/pic.ms.gz | groff -Tps -ms -t -p -e"},
  };
  size_t totalPages = 0;
  for (const Doc &doc : docs) {
    SCOPED_TRACE(doc.name);
    std::string ps = d + "/" + doc.name + ".ps";
    // The parentheses make the redirection cover the whole command chain, and the output path is
    // absolute, so a command that changes directory still writes to the right file. E is a plain
    // shell variable, which the subshell inherits.
    Sh("cd " + d + " && E=" + ex + " && ( " + doc.command + " ) > " + ps);
    std::string text = Slurp(ps);
    // The shell creates the output file even when groff fails, so its existence proves nothing;
    // the size does.
    ASSERT_GT(text.size(), 100u) << "groff made no document";
    PS2::DSCDocument dsc = PS2::Open(Rope::FromCString(ps.c_str()));
    ASSERT_NE(nullptr, dsc);
    EXPECT_EQ(3.0f, dsc->version);
    // psselect's page count: the pages of its whole selection.
    std::string all = d + "/all.ps";
    Sh("psselect -p1- " + ps + " " + all);
    size_t count = 0;
    SelectedPage(Slurp(all), &count);
    ASSERT_GT(count, 0u);
    EXPECT_EQ(count, dsc->pages->count);
    // The loop is bounded by both counts because the comparison above does not stop the test: the
    // page table is not read past its end, nor psselect asked for a page it does not have.
    for (CARD n = 1; n <= dsc->pages->count && n <= count; n++) {
      std::string one = d + "/one.ps";
      Sh("psselect -p" + std::to_string(n) + " " + ps + " " + one);
      const DSCStructure::PageRange &r = dsc->pages->range[n];
      std::string want = SelectedPage(Slurp(one), nullptr), got = Part(text, r.start, r.length);
      // The comparison is made outside the macro so that a mismatch prints the two sizes and not
      // two entire pages.
      EXPECT_TRUE(want == got) << "page " << n << ": psselect " << want.size() << " bytes, ours " << got.size()
                               << " bytes from " << r.start;
      // Removing the file each time keeps a leftover page from being taken for the next one's
      // output if psselect fails.
      std::remove(one.c_str());
    }
    totalPages += count;
    PS2::Close(nullptr, dsc);
    std::remove(all.c_str());
    std::remove(ps.c_str());
  }
  // Guards against examples that still convert but have shrunk to almost nothing, which would
  // leave the comparison above with little to compare.
  EXPECT_GT(totalPages, 100u);
}

}  // namespace
