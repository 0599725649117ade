// The fragment table's file: a row a line, fields apart by tabs: the text,
// then the result at both levels, or level 1's and level 2's where they
// differ.  Lines that start with # and empty ones are comments.  In the text
// @NL@, @CR@, @FF@, @TAB@ and @xHH@ stand for LF, CR, FF, TAB and the byte HH.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "PSTestSupport.h"

namespace PSCommonTest {

namespace {

// Each pair of @ signs encloses one key, so "a@x41@b" becomes "aAb": at i = 1 the closing sign is
// found at j = 5 and the key between is "x41". A literal @ has to be written @x40@, since "@@"
// yields an empty key and throws. The line number serves the error messages alone.
std::string Unescape(const std::string &t, int line) {
  std::string s;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] != '@') {
      s += t[i];
      continue;
    }
    size_t j = t.find('@', i + 1);
    if (j == std::string::npos) throw std::runtime_error("fragment line " + std::to_string(line) + ": lone @");
    std::string k = t.substr(i + 1, j - i - 1);
    if (k == "NL") s += '\n';
    else if (k == "CR") s += '\r';
    else if (k == "FF") s += '\f';
    else if (k == "TAB") s += '\t';
    else if (k.size() == 3 && k[0] == 'x') s += static_cast<char>(std::strtol(k.c_str() + 1, nullptr, 16));
    else throw std::runtime_error("fragment line " + std::to_string(line) + ": unknown @" + k + "@");
    // Stands on the closing @, which the loop's own increment then steps over; otherwise it would
    // be read as the start of another key.
    i = j;
  }
  return s;
}

}  // namespace

ROPE RopeOf(const std::string &bytes) {
  // The lambda advances this local by reference, so it relies on FromProc asking for the bytes in
  // order, once each, and before RopeOf returns.
  size_t i = 0;
  return Rope::FromProc(INT(bytes.size()), [&] { return bytes[i++]; });
}

std::string Part(const std::string &bytes, CARD start, CARD length) {
  // The sum is taken in size_t because start and length come from a scanner's result: added as
  // 32-bit values, 4294967295 and 2 would wrap to 1 and pass. An empty range at the very end is
  // inside and gives "".
  if (size_t(start) + length > bytes.size()) return "<outside>";
  return bytes.substr(start, length);
}

std::string Slurp(const std::string &path) {
  // Binary mode keeps CR LF pairs as they stand, which matters because tests compare byte ranges.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

void Sh(const std::string &cmd) {
  FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
  // pclose waits for the command to end, so files it writes are complete when Sh returns. Its exit
  // status is dropped.
  if (p != nullptr) pclose(p);
}

std::string JStandardNames() {
  std::string s;
  // Each name takes five characters, as in " /cFF", plus the terminating NUL.
  char b[8];
  for (int i = 0; i < 256; i++) {
    std::snprintf(b, sizeof b, " /c%02X", i);
    s += b;
  }
  return s;
}

std::string ShellOutput(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char b[65536];
  // Appending by count keeps NUL bytes in the output. The pipe is read until fread answers 0
  // before pclose waits, so a command with much output isn't held up on a full pipe.
  for (size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  pclose(p);
  return out;
}

std::string SelectedPage(const std::string &ps, size_t *pageComments, bool embeddedOwnComments) {
  // begin is npos while no page is open. A later %%Page: line moves it on, so with several pages
  // the body is that of the last one before the trailer, and without a trailer it stays empty. For
  // "%%Page: 1 1\nA\n%%Trailer\n" begin is 12, the trailer is found at 14, and the body is the two
  // bytes "A\n".
  size_t at = 0, begin = std::string::npos, count = 0, depth = 0;
  std::string body;
  while (at < ps.size()) {
    size_t eol = ps.find('\n', at);
    size_t next = eol == std::string::npos ? ps.size() : eol + 1;
    // The comparisons are made at line starts and match prefixes, so "%%BeginDocument: x.eps"
    // counts, while "%%Pages:" is not taken for "%%Page:". Near the end of the text compare sees
    // fewer bytes and simply differs.
    if (embeddedOwnComments && ps.compare(at, 15, "%%BeginDocument") == 0) {
      depth++;
    } else if (embeddedOwnComments && ps.compare(at, 13, "%%EndDocument") == 0) {
      // An unmatched %%EndDocument is ignored; decrementing an unsigned 0 would wrap and hide
      // every later page and trailer. The empty branch below passes over lines of embedded
      // documents, whose depth stays 0 unless embeddedOwnComments is set.
      if (depth > 0) depth--;
    } else if (depth > 0) {
    } else if (ps.compare(at, 7, "%%Page:") == 0) {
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

std::string Escaped(const std::string &text) {
  std::string s;
  // The unsigned type matters: a negative char would be widened and print as eleven octal digits
  // instead of three. "a(" followed by LF comes out as a\050\012.
  for (unsigned char c : text) {
    if (c >= 32 && c <= 126 && c != '(' && c != ')' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      s += b;
    }
  }
  return s;
}

std::vector<Fragment> Fragments() {
  std::ifstream in(PS_FRAGMENTS);
  if (!in) throw std::runtime_error(std::string("no fragment table at ") + PS_FRAGMENTS);
  std::vector<Fragment> rows;
  std::string l;
  // Comments and empty lines are counted too, so the number matches the line in the table file.
  for (int line = 1; std::getline(in, l); line++) {
    if (l.empty() || l[0] == '#') continue;
    std::vector<std::string> f;
    // An empty field is kept, so a tab at the end of a two-field row makes a third, empty field,
    // and level 2 is then expected to give "".
    for (size_t start = 0;;) {
      size_t tab = l.find('\t', start);
      f.push_back(l.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (f.size() != 2 && f.size() != 3)
      throw std::runtime_error("fragment line " + std::to_string(line) + ": want 2 or 3 fields");
    // Unescape is applied to the text alone. The results stay as written, since they are compared
    // with rendered output that is already Escaped.
    rows.push_back({line, Unescape(f[0], line), f[1], f.size() == 3 ? f[2] : f[1]});
  }
  return rows;
}

// Version 0 marks a rejected document, and then everything but kind is ignored. Otherwise version
// 3, kind 0, one page "A\n" and trailer "T\n" give: 3 kind 0 prologue () pages (A\012) trailer
// (T\012).
std::string DSCStructureLine(REAL version, CARD kind, const std::vector<std::string> &pages,
                             const std::string &prologue, const std::string &trailer) {
  if (version == 0.0f) return "not conforming, kind " + std::to_string(kind);
  char v[32];
  // %g rounds to six significant digits, so 2.1f, slightly off once widened to double, still
  // prints as 2.1.
  std::snprintf(v, sizeof v, "%g", static_cast<double>(version));
  std::string s = std::string(v) + " kind " + std::to_string(kind) + " prologue (" + Escaped(prologue) + ") pages";
  // "-" is tested before escaping and written without parentheses, so a row can't use that single
  // byte as a page's real content.
  for (const std::string &p : pages) s += p == "-" ? " -" : " (" + Escaped(p) + ")";
  return s + " trailer (" + Escaped(trailer) + ")";
}

namespace {

// Expected lines go through the same formatter that DescribeDSC uses for a scan's result, so a
// change of the format reaches both sides together.
std::string Want(REAL version, CARD kind, const std::vector<std::string> &pages = {}, const std::string &prologue = "",
                 const std::string &trailer = "") {
  return DSCStructureLine(version, kind, pages, prologue, trailer);
}

std::vector<DSCRow> MakeDSCRows() {
  // The declared 2 does not fix the length of the expected page lists: a conforming row with this
  // head and one counted page expects a single entry.
  const std::string head = "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n";
  // Kind 0 goes with rejected texts that do start with "%!PS-"; those that don't expect kind 4.
  const std::string no = Want(0.0f, 0);
  // The inner page repeats ordinal 1. A scanner that counts it ends the outer page 1 at that line;
  // one that skips embedded comments runs page 1 on through "B\n".
  const std::string embedded = "%%Page: 1 1\nA\n%%BeginDocument: x.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%Page: 1 1\ne\n"
                               "%%EndDocument\nB\n%%Page: 2 2\nC\n%%Trailer\n";
  // Fields go by position: label, text, level 1's result, level 2's. The row with a NUL needs its
  // explicit lengths, or the literal would stop at "A"; 26 is 12 for the page line, 4 for the
  // content and 10 for the trailer line, and must change with the text.
  return {
      {"EPSF", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n%%EndComments\nx\n", Want(3.0f, 2), Want(3.0f, 2)},
      {"Query", "%!PS-Adobe-2.1 Query\n", Want(2.1f, 1), Want(2.1f, 1)},
      {"ExitServer", "%!PS-Adobe-3.0 ExitServer\n", Want(3.0f, 3), Want(3.0f, 3)},
      {"other word", "%!PS-Adobe-3.1 Resource-Font\n", Want(3.1f, 0), Want(3.1f, 0)},
      {"bare %!", "%!\n%%Page: 1 1\nx\n", Want(0.0f, 4), Want(0.0f, 4)},
      {"no %", "hello\n%%Page: 1 1\n", Want(0.0f, 4), Want(0.0f, 4)},
      {"empty", "", Want(0.0f, 4), Want(0.0f, 4)},
      {"not PS-", "%!Adobe-3.0\n", Want(0.0f, 4), Want(0.0f, 4)},
      {"no version", "%!PS-Adobe\n%%Page: 1 1\nx\n%%Trailer\n", no, no},
      {"blank lines first", "\n \t\r\n%!PS-Adobe-3.0\n%%EndComments\n%%Page: 1 1\nx\n%%Trailer\n", Want(3.0f, 0, {"x\n"}),
       Want(3.0f, 0, {"x\n"})},
      {"two pages, trailer, EOF", head + "P\n%%Page: 1 1\np1\n%%Page: 2 2\np2\n%%Trailer\nt\n%%EOF\n",
       Want(3.0f, 0, {"p1\n", "p2\n"}, "P\n", "t\n%%EOF\n"), Want(3.0f, 0, {"p1\n", "p2\n"}, "P\n", "t\n%%EOF\n")},
      {"no pages", head + "P\n%%Trailer\nt\n", Want(3.0f, 0, {}, "P\n", "t\n"), Want(3.0f, 0, {}, "P\n", "t\n")},
      {"neither pages nor trailer: an empty prologue", head + "P\nQ\n", Want(3.0f, 0), Want(3.0f, 0)},
      {"pages out of order", head + "%%Page: a 2\nA\n%%Page: b 1\nB\n%%Trailer\n", Want(3.0f, 0, {"B\n", "A\n"}),
       Want(3.0f, 0, {"B\n", "A\n"})},
      {"repeated ordinal: the first wins", head + "%%Page: x 1\nX\n%%Page: y 1\nY\n%%Trailer\n", Want(3.0f, 0, {"X\n", "-"}),
       Want(3.0f, 0, {"X\n", "-"})},
      {"ordinal above the count", head + "%%Page: 1 1\nA\n%%Page: x 3\nC\n%%Trailer\n", no, no},
      {"ordinal 0", head + "%%Page: 0 0\nA\n%%Trailer\n", no, no},
      {"no ordinal", head + "%%Page: 1\nA\n%%Trailer\n", no, no},
      {"ordinal not a number", head + "%%Page: a b\nA\n%%Trailer\n", no, no},
      {"Pages atend",
       "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%Page: 1 1\nA\n%%Page: 2 2\nB\n%%Trailer\n%%Pages: 2\n%%EOF\n",
       Want(3.0f, 0, {"A\n", "B\n"}, "", "%%Pages: 2\n%%EOF\n"), Want(3.0f, 0, {"A\n", "B\n"}, "", "%%Pages: 2\n%%EOF\n")},
      {"Pages not a number", "%!PS-Adobe-3.0\n%%Pages: many\n%%EndComments\n%%Page: 1 1\nA\n%%Trailer\n", no, no},
      {"atend, then not a number",
       "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%Page: 1 1\nA\n%%Trailer\n%%Pages: x\n", no, no},
      {"second trailer", head + "%%Page: 1 1\nA\n%%Trailer\n%%EndComments\n%%Trailer\n", no, no},
      {"page after the trailer", head + "%%Page: 1 1\nA\n%%Trailer\n%%EndComments\n%%Page: 2 2\nB\n", no, no},
      {"second job after the trailer", head + "%%Page: 1 1\nA\n%%Trailer\nT\n%!PS-Adobe-3.0\n%%Page: 1 1\nB\n",
       Want(3.0f, 0, {"A\n"}, "", "T\n"), Want(3.0f, 0, {"A\n"}, "", "T\n")},
      {"second job's header", "%!PS-Adobe-3.0\n%%Pages: 1\n%!PS-Adobe-3.0\n%%Page: 1 1\nA\n", Want(3.0f, 0), Want(3.0f, 0)},
      {"%! inside a resource is no second job",
       head + "%%BeginResource: procset p\n%!PS-Adobe-3.0 Resource-ProcSet\n%%EndResource\n%%Page: 1 1\nA\n%%Trailer\n",
       Want(3.0f, 0, {"A\n"}, "%%BeginResource: procset p\n%!PS-Adobe-3.0 Resource-ProcSet\n%%EndResource\n"),
       Want(3.0f, 0, {"A\n"}, "%%BeginResource: procset p\n%!PS-Adobe-3.0 Resource-ProcSet\n%%EndResource\n")},
      {"CR LF lines", "%!PS-Adobe-3.0\r\n%%EndComments\r\nP\r\n%%Page: 1 1\r\nA\r\n%%Trailer\r\nT\r\n",
       Want(3.0f, 0, {"A\r\n"}, "P\r\n", "T\r\n"), Want(3.0f, 0, {"A\r\n"}, "P\r\n", "T\r\n")},
      {"NUL inside a page", head + std::string("%%Page: 1 1\nA\0B\n%%Trailer\n", 26),
       Want(3.0f, 0, {std::string("A\0B\n", 4)}), Want(3.0f, 0, {std::string("A\0B\n", 4)})},
      {"long words", head + "%%" + std::string(5000, 'W') + "\n%%Page: " + std::string(3000, 'L') + " 1\nA\n%%Trailer\n",
       Want(3.0f, 0, {"A\n"}, "%%" + std::string(5000, 'W') + "\n"),
       Want(3.0f, 0, {"A\n"}, "%%" + std::string(5000, 'W') + "\n")},
      {"version too large", "%!PS-Adobe-" + std::string(60, '9') + "\n%%Page: 1 1\nA\n%%Trailer\n", no, no},
      // Where the levels differ.  Level 1 counts an embedded document's
      // %%Page: lines like any other (three pages, the second ordinal 1 lost);
      // level 2 passes over every comment between %%BeginDocument and
      // %%EndDocument.
      {"embedded document", head + embedded,
       Want(3.0f, 0, {"A\n%%BeginDocument: x.eps\n%!PS-Adobe-3.0 EPSF-3.0\n", "C\n", "-"}),
       Want(3.0f, 0, {"A\n%%BeginDocument: x.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%Page: 1 1\ne\n%%EndDocument\nB\n", "C\n"})},
      // Without a trailer level 1's last page is empty; level 2's runs to
      // where the document stops.
      {"no trailer, %%EOF", head + "%%Page: 1 1\np1\n%%Page: 2 2\np2\n%%EOF\nrest\n", Want(3.0f, 0, {"p1\n", ""}),
       Want(3.0f, 0, {"p1\n", "p2\n"})},
      {"no trailer, the end", head + "P\n%%Page: 1 1\np1\n%%Page: 2 2\np2\n", Want(3.0f, 0, {"p1\n", ""}, "P\n"),
       Want(3.0f, 0, {"p1\n", "p2\n"}, "P\n")},
      // Level 1's numbers need a digit and stop at 2^32 - 1; level 2 reads
      // none as 0 and wraps around.
      {"ordinal wraps", head + "%%Page: 1 4294967297\nA\n%%Trailer\n", no, Want(3.0f, 0, {"A\n"})},
      {"empty Pages value", "%!PS-Adobe-3.0\n%%Pages: \n%%EndComments\n%%Page: 1 1\nA\n%%Trailer\n", no,
       Want(3.0f, 0, {"A\n"})},
  };
}

}  // namespace

const std::vector<DSCRow> &DSCRows() {
  // Built on the first call and kept until the program ends, so the reference and its rows stay
  // valid for callers, including ones that run during static initialization.
  static const std::vector<DSCRow> rows = MakeDSCRows();
  return rows;
}

}  // namespace PSCommonTest
