// Filters of the level 1 interpreter: the sources and targets of the filter
// streams, their access checks, the registry, and the decoders and encoders
// on their defining rows (random data against independent coders are in
// tests/ps1/filters-oracle.py).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CommanderOps.h"
#include "IO.h"
#include "PSFilter.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"

namespace {

using namespace PSPrelude;

struct Row {
  const char *program;
  const char *stack;
};

void RunRows(Root root, const std::vector<Row> &rows) {
  for (const Row &r : rows) EXPECT_EQ(r.stack, PSTest::Run(root, r.program)) << r.program;
}

PSObject Str(Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

std::string ReadAll(IO::STREAM s, CARD limit) {
  std::string out;
  while (out.size() < limit && !IO::EndOf(s)) out += IO::GetChar(s);
  return out;
}

TEST(PSFilter, SourcesWithoutFill) {
  Root root = PSTest::NewInstance();
  // A string with no fill procedure repeats; under the identity fill it
  // ends after its characters.
  IO::STREAM rep = PSFilter::InputFilterFromObject(root, Str(root, "abcde"), nullptr, nullptr);
  EXPECT_EQ("abcdeabcdeab", ReadAll(rep, 12));
  PSObject file = PI::FileFromString(root, 0, Str(root, "xyz")).file;
  EXPECT_EQ(PI::FileBodyOf(file)->stream, PSFilter::InputFilterFromObject(root, file, nullptr, nullptr));
  // Backing up another character than the last one read is refused.
  IO::STREAM id = PSFilter::InputFilterFromObject(root, Str(root, "abc"), nullptr, nullptr);
  EXPECT_EQ('a', IO::GetChar(id));
  bool refused = false;
  ZM::Catch([&] { IO::Backup(id, 'b'); },
            [&](const ZM::Raised &r) {
              const IO::ErrorArgs *e = r.ArgsOf(IO::Error);
              if (e == nullptr) return ZM::Reject();
              refused = e->ec == IO::IllegalBackup;
              return ZM::UnwindWith(0);
            });
  EXPECT_TRUE(refused);
  IO::Backup(id, 'a');
  EXPECT_EQ('a', IO::GetChar(id));
}

TEST(PSFilter, FrameworkRows) {
  Root root = PSTest::NewInstance();
  RunRows(root, {
      {"FilterDict length FilterDict /LZWDecode known", "12 true"},
      {"/FilterDict load /X 1 put", "error: invalidaccess"},
      {"(abcde) /IdentityDecode filter 20 string readstring", "(abcde) false"},
      // An empty first result ends the data; the procedure is not called again.
      {"/n 0 def /f { /n n 1 add def () } /IdentityDecode filter def f read f read n", "false false 1"},
      {"/f { 1 } /IdentityDecode filter def f read", "error: typecheck"},
      {"{ (ab) } /IdentityDecode filter 5 string readstring", "(ababa) true"},
      {"5 /IdentityDecode filter", "error: typecheck"},
      {"/s 64 string def /f s /NullEncode filter def 64 { f 65 write } repeat f closefile s length", "64"},
      {"/s 64 string def /f s /NullEncode filter def 65 { f 65 write } repeat f closefile", "error: ioerror"},
      {"/s 64 string def /f s /NullEncode filter def 65 { f 65 write } repeat f flushfile", "error: ioerror"},
      // A procedure target: () true first, then each full string, at close
      // the rest with false.
      {"/f { pop pop 1 } /NullEncode filter def f (ab) writestring f flushfile", "error: typecheck"},
      {"/l 0 def /f { { /l l 1 add def } if pop 3 string } /NullEncode filter def f (abcdefg) writestring f closefile l",
       "3"},
      {"/f { pop pop (x) readonly } /NullEncode filter def f (ab) writestring f flushfile", "error: invalidaccess"},
      {"/f { pop pop () } /NullEncode filter def f (ab) writestring f flushfile", "error: rangecheck"},
      {"/f (abcdefgh) /IdentityDecode filter def f read pop f 2 setfileposition f read", "97 99 true"},
      {"/f { (abc) } /IdentityDecode filter def f 100 string readstring pop pop f 50 setfileposition",
       "error: ioerror"},
      // Access: no filter writes into a string it may not write or reads one
      // it may not read; an input file is no target.
      {"version /NullEncode filter", "error: invalidaccess"},
      {"version /ASCIIHexEncode filter", "error: invalidaccess"},
      {"(abc) noaccess 0 () /SubFileDecode filter", "error: invalidaccess"},
      {"(abc) noaccess /ASCIIHexDecode filter", "error: invalidaccess"},
      {"(abc) 0 (x) noaccess /SubFileDecode filter", "error: invalidaccess"},
      {"(abc) /IdentityDecode filter /NullEncode filter", "error: invalidaccess"},
      {"version", "(47.0)"},
  });
}

TEST(PSFilter, TextCoderRows) {
  Root root = PSTest::NewInstance();
  RunRows(root, {
      {"(48 65 6c6C6f>) /ASCIIHexDecode filter 20 string readstring", "(Hello) false"},
      {"(ABC>) /ASCIIHexDecode filter 20 string readstring", "(\\253\\300) false"},
      {"(4G) /ASCIIHexDecode filter 20 string readstring", "(@) false"},
      {"(z~>) /ASCII85Decode filter 20 string readstring", "(\\000\\000\\000\\000) false"},
      {"(!!!!!~>) /ASCII85Decode filter 20 string readstring", "(\\000\\000\\000\\000) false"},
      {"(9jqo^G^4T~>) /ASCII85Decode filter 20 string readstring", "(Man xyz) false"},
      {"(sssss~>) /ASCII85Decode filter 20 string readstring", "() false"},
      {"(!!z~>) /ASCII85Decode filter 20 string readstring", "() false"},
      {"(9jqo^) /ASCII85Decode filter 20 string readstring", "(Man ) false"},
      {"<02414243FE4480> /RunLengthDecode filter 20 string readstring", "(ABCDDD) false"},
      {"<02414243FE44> /RunLengthDecode filter 20 string readstring", "(ABCDDD) false"},
      {"/a 40 string def /s 90 string def s /ASCIIHexEncode filter dup a writestring closefile s 64 get s 81 get s 82 get",
       "10 62 0"},
      {"/s 8 string def s /ASCII85Encode filter dup <00000000> writestring closefile s", "(z~>\\000\\000\\000\\000\\000)"},
      {"/s 8 string def s /ASCII85Encode filter dup <00> writestring closefile s", "(!!~>\\000\\000\\000\\000)"},
      {"/s 8 string def /f s 0 /RunLengthEncode filter def 129 { f 65 write } repeat f closefile s",
       "(\\201A\\000A\\200\\000\\000\\000)"},
      {"/s 7 string def s 0 /RunLengthEncode filter dup <4141424243> writestring closefile s",
       "(\\377A\\377B\\000C\\200)"},
      {"(abc) -1 /RunLengthEncode filter", "error: rangecheck"},
      {"(abc) 32768 /RunLengthEncode filter", "error: rangecheck"},
      {"(abc) 1.5 /RunLengthEncode filter", "error: typecheck"},
  });
}

TEST(PSFilter, LZWAndSubFileRows) {
  Root root = PSTest::NewInstance();
  RunRows(root, {
      // 9-bit codes: 256 65 66 258 257; 65 259; 65 258 257.
      {"<801048502808> /LZWDecode filter 20 string readstring", "(ABAB) false"},
      {"<20C0C0> /LZWDecode filter 20 string readstring", "(A) false"},
      {"<20C0A020> /LZWDecode filter 20 string readstring", "(AAA) false"},
      {"(abcEENDxyz) 0 (END) /SubFileDecode filter 20 string readstring", "(abcE) false"},
      {"(abcEN) 0 (END) /SubFileDecode filter 20 string readstring", "(abcEN) false"},
      {"(ababac) 0 (abac) /SubFileDecode filter 20 string readstring", "(ab) false"},
      {"(a%%b%%c%%) 2 (%%) /SubFileDecode filter 20 string readstring", "(a%%b%%) false"},
      // Occurrences do not overlap; the source may end before the count.
      {"(aaaab) 2 (aa) /SubFileDecode filter 20 string readstring", "(aaaa) false"},
      {"(xyAB) 3 (AB) /SubFileDecode filter 20 string readstring", "(xyAB) false"},
      {"(abcd) 10 () /SubFileDecode filter 20 string readstring", "(abcd) false"},
      {"(abcdef) 3 () /SubFileDecode filter 20 string readstring", "(abc) false"},
      {"(abc) -1 () /SubFileDecode filter", "error: rangecheck"},
      {"(abc) 1 2 /SubFileDecode filter", "error: typecheck"},
      {"(abc) (x) () /SubFileDecode filter", "error: typecheck"},
  });
  // A 64-character end string: data come a fill at a time, no early end.
  std::string end(64, 'e'), data;
  for (int i = 0; i < 300; i++) data += static_cast<char>('a' + i % 4);
  RunRows(root, {{("/e (" + end + ") def (" + data + end + "zz) 0 e /SubFileDecode filter 400 string readstring exch length")
                      .c_str(),
                  "false 300"}});
}

// The end string wherever it falls: random data of a few letters (partial
// matches abound) from a string and from a file, against the data
// before the string's first occurrence; a file goes on just after it.
TEST(PSFilter, SubFileEndStringOnRandomData) {
  Root root = PSTest::NewInstance();
  std::mt19937 rng(31);
  const char *const ends[] = {"E", "END", "EEND", "ENEND", "NDNDE"};
  for (int i = 0; i < 300; i++) {
    const std::string end = ends[i % 5];
    std::string data;
    for (size_t k = 0, n = rng() % 3000; k < n; k++) data += "ENDab"[rng() % 5];
    data += end;
    const std::string want = data.substr(0, data.find(end));
    const std::string filter = " 0 (" + end + ") /SubFileDecode filter 4000 string readstring pop (" + want + ") eq";
    EXPECT_EQ("true", PSTest::Run(root, "(" + data + "ab)" + filter)) << data;
    PI::DictPutText(root, root->userDict, PI::TextFromChars("src"), PI::FileFromString(root, 0, Str(root, data + " 7")).file);
    const std::string rest = (data + " 7").substr(want.size() + end.size(), 9);
    EXPECT_EQ("true (" + rest + ")", PSTest::Run(root, "src" + filter + " src 9 string readstring pop")) << data;
  }
}

IO::STREAM TextSource(Root root, const std::string &s) {
  return PI::FileBodyOf(PI::FileFromString(root, 0, Str(root, s)).file)->stream;
}

TEST(PSFilter, Interleaved) {
  Root root = PSTest::NewInstance();
  auto T = [&](const std::string &s) { return TextSource(root, s); };
  EXPECT_EQ("ACEBDF", ReadAll(PSFilter::InputFilterFromInterleavedFilters(8, 2, T("AB"), T("CD"), T("EF"), nullptr), 6));
  // 1-bit samples 1 0 1 and 0 1 1 interleave to 10 01 11 and two zero bits.
  EXPECT_EQ("\x9C", ReadAll(PSFilter::InputFilterFromInterleavedFilters(1, 3, T("\xA0"), nullptr, T("\x60"), nullptr), 1));
  EXPECT_EQ("\x12\x34",
            ReadAll(PSFilter::InputFilterFromInterleavedFilters(4, 1, T("\x1F"), T("\x2F"), T("\x3F"), T("\x4F")), 2));
  // A short source ends the data after the pixels all sources have; the
  // next row is rangecheck.
  IO::STREAM shortRow = PSFilter::InputFilterFromInterleavedFilters(8, 2, T("AB"), T("C"), T("EF"), nullptr);
  EXPECT_EQ("ACE", ReadAll(shortRow, 3));
  EXPECT_EQ(rangecheck, PSTest::ErrorOf([&] { IO::EndOf(shortRow); }));
  IO::STREAM shortBits = PSFilter::InputFilterFromInterleavedFilters(4, 4, T("\x12\x34"), T("\x56"), nullptr, nullptr);
  EXPECT_EQ("\x15\x26", ReadAll(shortBits, 9));
  // Closing closes every source.
  IO::STREAM a = PSFilter::InputFilterFromObject(root, Str(root, "ab"), nullptr, nullptr);
  IO::STREAM b = PSFilter::InputFilterFromObject(root, Str(root, "cd"), nullptr, nullptr);
  IO::STREAM both = PSFilter::InputFilterFromInterleavedFilters(8, 2, a, b, nullptr, nullptr);
  EXPECT_EQ("acbdacbd", ReadAll(both, 8));
  IO::Close(both);
  EXPECT_EQ(nullptr, PSFilter::InputDataOf(a));
  EXPECT_EQ(nullptr, PSFilter::InputDataOf(b));
  // A 24-bit row over 32767 bytes is read whole.
  std::string r(12000, 'r'), g(12000, 'g'), bl(12000, 'b');
  r[11999] = 'R';
  bl[0] = 'B';
  std::string row = ReadAll(PSFilter::InputFilterFromInterleavedFilters(8, 12000, T(r), T(g), T(bl), nullptr), 36000);
  ASSERT_EQ(36000u, row.size());
  EXPECT_EQ("rgB", row.substr(0, 3));
  EXPECT_EQ("Rgb", row.substr(35997));
  EXPECT_EQ(rangecheck, PSTest::ErrorOf([&] { PSFilter::InputFilterFromInterleavedFilters(32, 1, T("a"), nullptr, nullptr, nullptr); }));
  EXPECT_EQ(limitcheck, PSTest::ErrorOf([&] {
              PSFilter::InputFilterFromInterleavedFilters(24, 0x7FFFFFFF, T("a"), T("b"), T("c"), T("d"));
            }));
}

}  // namespace

// CCITTFaxDecode on its defining rows: the G4 code of two white rows of 8
// (V0 V0 and the end of the block), its parameters and their limits.
TEST(PSFilter, CCITTFaxDecodeRows) {
  Root root = PSTest::NewInstance();
  RunRows(root, {
      {"/w <C0040040> def /d { /CCITTFaxDecode filter 9 string readstring exch { } forall } def", ""},
      {"w << /K -1 /Columns 8 /Rows 2 >> d", "false 255 255"},
      {"w << /K -1 /Columns 8 /Rows 2 /BlackIs1 true >> d", "false 0 0"},
      // Without Rows the filter ends where the code does.
      {"w << /K -1 /Columns 8 >> d", "false 255 255"},
      {"w << /K -1 /Columns 0 >> /CCITTFaxDecode filter", "error: rangecheck"},
      // A real Columns is ignored: rows of 1728.
      {"w << /K -1 /Columns 8.0 /Rows 2 >> /CCITTFaxDecode filter 999 string readstring exch length",
       "false 432"},
      {"w << /K -1 /Columns 1000000000 >> /CCITTFaxDecode filter", "error: limitcheck"},
      {"w << /K -1 /Columns 262113 >> /CCITTFaxDecode filter", "error: limitcheck"},
      {"w << /K -1 /Columns 262112 /Rows 1 >> /CCITTFaxDecode filter 32768 string readstring exch length",
       "false 32764"},
      {"w 5 /CCITTFaxDecode filter", "error: typecheck"},
      {"w << /Columns 8 >> noaccess /CCITTFaxDecode filter", "error: invalidaccess"},
      // Damaged code: the filter reports ioerror and is then at its end.
      {"/f <0000000000FF00FF> << /K -1 /Columns 8 >> /CCITTFaxDecode filter def f read", "error: ioerror"},
      {"f read", "false"},
      // FirstBitLowOrder reads each byte's bits in reverse order.
      {"<03200002> << /K -1 /Columns 8 /FirstBitLowOrder true >> d", "false 255 255"},
  });
}

// G4opt sets the options of the filters made afterwards; G4roots prints the
// decoder's statistics.
TEST(PSFilter, G4optAndG4roots) {
  Root root = PSTest::NewInstance();
  auto run = [](const char *line) {
    ROPE out = CommanderOps::DoCommandRope(Rope::FromCString(line), nullptr, nullptr).out;
    std::string s(static_cast<size_t>(Rope::Size(out)), '\0');
    if (!s.empty()) Rope::UnsafeMoveChars({s.data(), 0, static_cast<INT>(s.size())}, out, 0);
    return s;
  };
  EXPECT_EQ("Options are: debug = FALSE, fast = FALSE, pure = FALSE\n", run("G4opt ~fast"));
  EXPECT_EQ("Options are: debug = FALSE, fast = TRUE, pure = FALSE\n", run("G4opt init"));
  EXPECT_EQ("Options are: debug = FALSE, fast = TRUE, pure = FALSE\n", run("G4opt ~init"));
  EXPECT_EQ("Options are: debug = FALSE, fast = TRUE, pure = TRUE\n", run("G4opt ~~pure"));
  // Pure: the data is decoded when the filter is made; rows still come one a read.
  RunRows(root, {
      {"<C0040040> << /K -1 /Columns 8 /Rows 2 >> /CCITTFaxDecode filter 9 string readstring exch length", "false 2"},
      {"<C0040040> << /K -1 /Columns 8 >> /CCITTFaxDecode filter 9 string readstring exch length", "false 2"},
  });
  EXPECT_EQ("Options are: debug = FALSE, fast = FALSE, pure = FALSE\n", run("G4opt init ~FA"));
  RunRows(root, {{"<C0040040> << /K -1 /Columns 8 >> /CCITTFaxDecode filter 9 string readstring exch length",
                  "false 2"}});
  run("G4opt init");
  EXPECT_FALSE(run("G4roots").empty());
}
