// The structuring-comment scanner over small documents: which comments come
// back, in what order and with what values; data sections skipped; the
// requirement and media splitters; hostile comments bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "IO.h"
#include "PS2Header.h"
#include "TestChunkedStream.h"

namespace {

using Rope::ROPE;

// The bytes as a rope, in pieces a flat text holds.
ROPE R(const std::string &s) {
  // An empty string skips the loop and yields the empty rope. The longest document here, about 2.3
  // million bytes, becomes a concatenation of some 77 pieces.
  ROPE r = Rope::FromCString("");
  for (size_t at = 0; at < s.size(); at += 30000) {
    size_t n = std::min(s.size() - at, size_t(30000));
    Rope::TEXT *t = Rope::NewText(INT(n));
    std::memcpy(t->text, s.data() + at, n);
    r = Rope::Concat(r, Rope::FromRefText(t));
  }
  return r;
}
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// The comments of doc as "key=value" lines joined by "|".
std::string Scanned(const std::string &doc, INT from = 0, List::LIST wanted = nullptr, INT *left = nullptr) {
  IO::STREAM s = IO::RIS(R(doc));
  // Scanning begins at the stream's current position, so this is what lets a case start past
  // leading junk.
  IO::SetIndex(s, from);
  std::string out;
  for (List::LIST l = PS2Header::Scan(s, wanted, nullptr); l != nullptr; l = l->rest) {
    auto *c = static_cast<PS2Header::Comment>(l->first);
    if (!out.empty()) out += "|";
    // The key is printed as the scanner stores it, without the colon: "%%Title: x" gives
    // "%%Title=x", and the first line splits into "%!" and the rest.
    out += S(Atom::GetPName(c->key)) + "=" + S(c->val);
  }
  // Read after the scan, this is the place where scanning stopped.
  if (left != nullptr) *left = IO::GetIndex(s);
  return out;
}

struct Case {
  const char *name;
  std::string doc;
  INT from;
  std::string expected;
};

TEST(PS2HeaderScan, Cases) {
  // The eleven blanks put "%!" at index 11, past the 10 byte limit, while three line ends put it
  // at 3. In the 20 byte binary section, "x" and "%%Trailer" with their line ends take 12 bytes
  // and "%%Title:" the other 8, so the skip ends in mid-line and the leftover " a" is no comment.
  // An (atend) value is filled in where the key first appeared, so Pages stays ahead of Title. A
  // count of 4000000000 must stop at the document's end, which leaves only the "%!" line.
  const std::vector<Case> cases = {
      {"eps header", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 20\n", 0,
       "%!=PS-Adobe-3.0 EPSF-3.0|%%BoundingBox=0 0 10 20"},
      {"header too far in", "           %!PS\n%%Title: x\n", 0, ""},
      {"header within 10 bytes", "\n\n\n%!PS\n%%Title: x\n", 0, "%!=PS|%%Title=x"},
      {"scan starts inside", "junk\n%!PS\n%%Title: x\n", 5, "%!=PS|%%Title=x"},
      {"no header line", "%%Title: x\n", 0, ""},
      {"first title wins", "%!PS\n%%Title: one\n%%Title: two\n", 0, "%!=PS|%%Title=one"},
      {"atend takes the trailer's value in place",
       "%!PS\n%%Pages: (atend)\n%%Title: t\n%%EndComments\nshowpage\n%%Trailer\n%%Pages: 3\n%%EOF\n", 0,
       "%!=PS|%%Pages=3|%%Title=t"},
      {"continuation joins with a space", "%!PS\n%%DocumentMedia: Letter 612 792 75 white ()\n%%+ A4 595 842 0 () ()\n",
       0, "%!=PS|%%DocumentMedia=Letter 612 792 75 white () A4 595 842 0 () ()"},
      {"continuation after PostScript joins nothing", "%!PS\n%%Title: t\nfoo\n%%+ stray\n", 0, "%!=PS|%%Title=t"},
      {"data lines that look like comments skipped",
       "%!PS\n%%EndComments\n%%BeginData: 2 ASCII Lines\n%%Trailer\n%%Trailer\nx\n%%Trailer\n%%Title: after\n", 0,
       "%!=PS|%%Title=after"},
      {"percent blank ends the header", "%!PS\n%%Title: t\n% a remark\n%%Creator: c\n", 0, "%!=PS|%%Title=t"},
      {"embedded documents hold no trailer",
       "%!PS\n%%EndComments\n%%BeginDocument: x\n%%Trailer\n%%Pages: 9\n%%EndDocument\n%%Trailer\n%%Pages: 2\n", 0,
       "%!=PS|%%Pages=2"},
      {"data lines skipped",
       "%!PS\n%%EndComments\n%%BeginData: 2 ASCII Lines\nx %%Trailer\ny\n%%Trailer\n%%Title: after\n", 0,
       "%!=PS|%%Title=after"},
      {"binary bytes skipped", "%!PS\n%%EndComments\n%%BeginData: 20 Binary\nx\n%%Trailer\n%%Title: a\nxxxxxx\n%%Trailer\n%%Title: b\n",
       0, "%!=PS|%%Title=b"},
      {"a huge binary count stops at the end", "%!PS\n%%EndComments\n%%BeginBinary: 4000000000\nx\n%%Trailer\n%%Title: t\n",
       0, "%!=PS"},
      {"a trailer gap ends the scan", "%!PS\n%%EndComments\n%%Trailer\n%%Title: a\nx\n%%Creator: c\n", 0,
       "%!=PS|%%Title=a"},
      {"control-D and CR end lines", "%!PS\r\n%%Title: t\r%%Creator: c\x04", 0, "%!=PS|%%Title=t|%%Creator=c"},
  };
  for (const Case &c : cases) EXPECT_EQ(Scanned(c.doc, c.from), c.expected) << c.name;
}

// Scanning reads through the stream's buffer where there is one: the same
// comments, at the same indexes, and the stream left at the same place, as
// reading byte by byte; buffers refilled with 1 to 7 bytes at a time put
// their ends anywhere in the lines, the "%"s and the line ends.
TEST(PS2HeaderScan, BufferedLikeByteByByte) {
  // Pages is left (atend), so the scan has to go through the whole body to the trailer to find its
  // value.
  std::string big = "%!PS-Adobe-3.0\r\n%%Title: t\n%%Pages: (atend)\n%%EndComments\n";
  for (int i = 0; i < 200; i++) {
    big += i % 3 == 0 ? "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\n" : "";
    // Mixes percent signs inside text, a bare "%" line and all three line endings. The 200 feature
    // comments stay below the limit of 256, so none is dropped.
    big += "0 0 moveto (100%) show % a remark\n%\n\r\n%%BeginFeature: *PageSize A4\n%%EndFeature\r";
    // If these two lines were not skipped as data, the false trailer would be taken for the real
    // one.
    big += i % 7 == 0 ? "%%BeginData: 2 ASCII Lines\n%%Trailer\n%%Title: no\n" : "";
    // Padding of 0 to 10 letters shifts the following lines against the buffer ends, so that
    // refills fall at varying places.
    big += std::string(size_t(i % 11), 'x') + "%%%\n";
  }
  big += "%%Trailer\n%%Pages: 200\n%%EOF\n";
  const std::vector<std::string> docs = {big, "%!PS\n%%Title: one\n%%Title: two\n", "%%Title: x\n",
                                         "\n\n\n%!PS\n%%Title: x\n", "%!PS\r\n%%Title: t\r%%Creator: c\x04"};
  List::LIST wanted = List::Cons(R("*PageSize"), nullptr);
  auto scan = [&](IO::STREAM s) {
    std::string out;
    for (List::LIST l = PS2Header::Scan(s, wanted, nullptr); l != nullptr; l = l->rest) {
      auto *c = static_cast<PS2Header::Comment>(l->first);
      // The index is part of the compared text, so a comment found with the right value at the
      // wrong position still fails.
      out += S(Atom::GetPName(c->key)) + "=" + S(c->val) + "@" + std::to_string(c->index) + "|";
    }
    return out + "left " + std::to_string(IO::GetIndex(s));
  };
  for (const std::string &doc : docs) {
    // The stream made with chunk size 0 is the reference; the rope stream and the streams with
    // refills of 1 to 7 bytes must match it exactly.
    const std::string plain = scan(TestChunkedStream::StreamOf(doc, 0));
    EXPECT_EQ(plain, scan(IO::RIS(R(doc)))) << doc.substr(0, 20);
    for (INT chunk = 1; chunk <= 7; chunk++)
      EXPECT_EQ(plain, scan(TestChunkedStream::StreamOf(doc, chunk))) << "chunk " << chunk << " " << doc.substr(0, 20);
  }
}

TEST(PS2HeaderScan, FeaturesOfInterestOnly) {
  // Feature names match without regard to case: "*duplex None" is kept for the wanted "*Duplex"
  // and returned as written, while "*InputSlot" is dropped.
  List::LIST wanted = List::Cons(R("*PageSize"), List::Cons(R("*Duplex"), nullptr));
  EXPECT_EQ(Scanned("%!PS\n%%EndComments\n%%BeginFeature: *PageSize A4\n%%EndFeature\n"
                    "%%BeginFeature: *InputSlot Upper\n%%BeginFeature: *duplex None\n",
                    0, wanted),
            "%!=PS|%%BeginFeature=*PageSize A4|%%BeginFeature=*duplex None");
  // Hostile: ten thousand feature comments keep the first 256.
  std::string doc = "%!PS\n%%EndComments\n";
  for (int i = 0; i < 10000; i++) doc += "%%BeginFeature: *PageSize A" + std::to_string(i % 2) + "\n";
  std::string got = Scanned(doc, 0, wanted);
  size_t n = 0;
  // Counts the kept comments by their key; the "%!" line does not contain the word, so nothing
  // else is counted.
  for (size_t at = got.find("BeginFeature"); at != std::string::npos; at = got.find("BeginFeature", at + 1)) n++;
  EXPECT_EQ(n, size_t(PS2Header::kMaxFeatureComments));
}

TEST(PS2HeaderScan, HostileValuesAreCut) {
  std::string doc = "%!PS\n%%DocumentMedia: Letter 612 792 0 () ()\n";
  // Each line would add 19 characters to the value, the joining blank included, or about 1.9
  // million in all without the cut.
  for (int i = 0; i < 100000; i++) doc += "%%+ A4 595 842 0 () ()\n";
  IO::STREAM s = IO::RIS(R(doc));
  List::LIST l = PS2Header::Scan(s, nullptr, nullptr);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->rest, nullptr);
  // The first item is the "%!" line, so the media comment is the second. Its length must equal the
  // limit exactly, which shows that the text is cut and not dropped.
  EXPECT_EQ(Rope::Length(static_cast<PS2Header::Comment>(l->rest->first)->val), PS2Header::kMaxValueBytes);
}

TEST(PS2HeaderScan, CommentIndexAndStreamLeftInside) {
  INT left = -1;
  IO::STREAM s = IO::RIS(R("xx\n%!PS\n%%Title: t\n"));
  IO::SetIndex(s, 3);
  List::LIST l = PS2Header::Scan(s, nullptr, nullptr);
  ASSERT_NE(l, nullptr);
  // Indexes count from the start of the stream, not from where the scan began: "%!" is at 3, and
  // five bytes later the title is at 8.
  EXPECT_EQ(static_cast<PS2Header::Comment>(l->first)->index, 3);
  EXPECT_EQ(static_cast<PS2Header::Comment>(l->rest->first)->index, 8);
  (void)Scanned("%!PS\n%%EndComments\n%%BeginBinary: 999999\n", 0, nullptr, &left);
  // The three lines take 5 + 14 + 22 = 41 bytes, so a count of 999999 leaves the stream at the end
  // and no further.
  EXPECT_EQ(left, 41);  // the end of the document
}

TEST(PS2HeaderSplit, Requirements) {
  std::string got;
  // The unknown keyword produces no call at all. A keyword without parentheses passes a null
  // option, printed here as "-".
  PS2Header::GetRequirements(R("duplex(tumble) collate unknown staple numcopies(3)"),
                             [&](INT req, Atom::ATOM key, ROPE option) -> BOOL {
                               got += std::to_string(req) + ":" + S(Atom::GetPName(key)) + "(" +
                                      (option != nullptr ? S(option) : "-") + ") ";
                               return false;
                             });
  EXPECT_EQ(got, "3:duplex(tumble) 0:collate(-) 16:staple(-) 10:numcopies(3) ");
  INT calls = 0;
  // Answering true on the first call ends the walk, so "staple" is never reported.
  PS2Header::GetRequirements(R("duplex staple"), [&](INT, Atom::ATOM, ROPE) -> BOOL { return ++calls == 1; });
  EXPECT_EQ(calls, 1);
}

TEST(PS2HeaderSplit, DocumentMedia) {
  struct M {
    std::string value, expected;
  };
  // Six fields make one medium, and a seventh starts the next. A missing number or one that cannot
  // be read, such as "x", becomes -1. Parenthesised text follows PostScript string escapes: "\)"
  // is a plain parenthesis, and "\101" is octal for "A".
  const std::vector<M> cases = {
      {"Letter 612 792 75 white ()", "Letter 612 792 75 white []"},
      {"A4 595", "A4 595 -1 -1 [] []"},
      {"(a\\)b) 10 20 x () (t\\101\\n)", "a)b 10 20 -1 [] tA\n"},
      {"One 1 2 3 c t Two 4 5 6 d u", "One 1 2 3 c t|Two 4 5 6 d u"},
  };
  for (const M &m : cases) {
    std::string got;
    PS2Header::GetDocumentMedia(R(m.value), [&](ROPE name, REAL w, REAL h, REAL weight, ROPE colour, ROPE type) -> BOOL {
      if (!got.empty()) got += "|";
      // Cutting to a whole number keeps the expected text short, and -1.0 prints as -1.
      auto num = [](REAL x) { return std::to_string(INT(x)); };
      auto t = [](ROPE r) { return Rope::Length(r) == 0 ? std::string("[]") : S(r); };
      got += S(name) + " " + num(w) + " " + num(h) + " " + num(weight) + " " + t(colour) + " " + t(type);
      return false;
    });
    // Colour and type print [] when empty; weight -1 when missing.
    std::string want = m.expected;
    EXPECT_EQ(got, want) << m.value;
  }
}

}  // namespace

// A stream that fails to read (IO.Error Failure) after its text: the
// prescan's scanner lets the failure through with its code, whether the
// failure comes inside a comment line or between lines.
CHAR FailingGetChar(IO::STREAM s) {
  auto *d = static_cast<TestChunkedStream::ChunkData *>(s->streamData);
  // Raises at the point where an ordinary stream would report its end, so the text before it is
  // delivered normally.
  if (d->index >= d->size) IO::RaiseError(IO::Failure, s);
  return Rope::Fetch(d->rope, d->index++);
}
// Never reporting an end makes the scanner ask for the next character, and so run into the
// failure.
BOOL NeverEnds(IO::STREAM) { return false; }
INT FailingIndex(IO::STREAM s) { return static_cast<TestChunkedStream::ChunkData *>(s->streamData)->index; }

TEST(PS2HeaderScan, ReadFailurePassesThrough) {
  IO::StreamProcs procs =
      IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = Atom::MakeAtom(R("Failing")),
                             .getChar = &FailingGetChar, .endOf = &NeverEnds, .getIndex = &FailingIndex});
  // The failure falls inside a comment's value, straight after a complete line, and inside a line
  // of PostScript.
  for (const std::string doc : {"%!PS\n%%Title: cut", "%!PS\n%%Title: t\n", "%!PS\n%%Title: t\n0 0 moveto"}) {
    auto *d = ZM::New<TestChunkedStream::ChunkData>();
    d->rope = R(doc);
    d->size = INT(doc.size());
    IO::STREAM s = IO::CreateStream(procs, d);
    // Stays -1 if the scan returns normally, so a swallowed failure is caught by the comparison
    // with IO::Failure.
    INT code = -1;
    (void)ZM::Catch([&] { (void)PS2Header::Scan(s, nullptr, nullptr); },
                    [&](const ZM::Raised &r) {
                      // Errors of another kind are passed on, so they cannot be mistaken for the
                      // expected one.
                      if (!r.Is(IO::Error)) return ZM::Reject();
                      code = INT(r.ArgsOf(IO::Error)->ec);
                      return ZM::UnwindWith(1);
                    });
    EXPECT_EQ(code, INT(IO::Failure)) << doc;
  }
}
