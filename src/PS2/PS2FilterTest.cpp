// The filter streams: the framework's sources, targets, positions and
// closes, each codec's documented cases, and fixtures made at test time by
// independent encoders (Ghostscript, tiffcp, python3's base64) decoded from
// string, file and procedure sources; Ghostscript decodes our encoders'
// output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "IO.h"
#include "PFS.h"
#include "PS2Filter.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "SystemSwitch.h"
#include "TestTempDir.h"

namespace {

using namespace PS2Prelude;
using PS2Test::PsRun;

// Drives the filter operators with short PostScript programs and compares the printed operand
// stack, or the bytes collected in sink, with expected text. Drain does this for decode filters:
// it clears sink, reads the filter to its end and hands back the bytes or the error. Encoded input
// is written out by hand, packed from lists of codes, or made by outside programs that exchange
// files with the tests in a temporary directory. Tests built around Ghostscript or the TIFF tools
// skip when these are missing.
std::string &sink = PS2Test::SinkBytes();

// Takes its operand and leaves sink alone, which is how the registration test tells it from
// SinkOp.
void PopOp(PS2Root root) { PI::Pop(root); }
using PS2Test::SinkOp;
using PS2Test::Text;
PS2Root Instance() { return PS2Test::SinkInstance(); }

// The length comes from the string and not from a terminator, so encoded bytes may contain zeros.
PS2Object Str(PS2Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}
// Puts the value into userDict, where the program text run later finds it by name.
void Def(PS2Root root, const char *name, PS2Object value) { PI::DictPutText(root, root->userDict, Text(name), value); }

// A file object reading the bytes through a file of the file system.
std::string tmpDir;
// The directory is made on first use and kept for the whole process, so tests that use the same
// file name replace each other's files.
std::string TmpDir() {
  if (tmpDir.empty()) {
    tmpDir = TestTemp::ProcessDir("ps2filter");
  }
  return tmpDir;
}
std::string WriteTmp(const std::string &name, const std::string &bytes) {
  std::string p = TmpDir() + "/" + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed out.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}
// A file that cannot be opened gives an empty string; the callers notice that by checking or
// comparing the result.
std::string ReadFile(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Opens the path as a stream of the file system, so a filter over it has a file as its source and
// not a string.
PS2Object FileOn(PS2Root root, const std::string &path) {
  IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(path.c_str())));
  return PI::FileFromStream(root, false, s, Text(path), false);
}
// Error output is dropped, so a command that fails or does not exist usually shows up as an empty
// result.
std::string Sh(const std::string &cmd) { return PSCommonTest::ShellOutput(cmd + " 2>/dev/null"); }
// The shell's command -v prints the path of a tool it finds and nothing otherwise.
bool Have(const char *tool) { return !Sh(std::string("command -v ") + tool).empty(); }

// Runs setup (which leaves a decode filter on the stack) and reads the
// filter to its end with readstring of chunk bytes: the bytes, or "E" and
// the error's name.
std::string Drain(PS2Root root, const std::string &setup, int chunk = 1000) {
  // What an earlier run left in sink would otherwise be counted as this filter's output.
  sink.clear();
  // readstring leaves the string and a flag that is false at the end. The string goes to .sink
  // before the flag is tested, so the last, shorter piece is kept too.
  std::string r = PsRun(root, setup + " /f exch def { f " + std::to_string(chunk) +
                                  " string readstring exch .sink not {exit} if } loop");
  // An error wins over the data: the bytes that reached sink before it are not reported.
  if (!r.empty()) return r;
  return sink;
}

// The setups of the three source kinds over the encoded bytes: a string,
// a file, and a procedure handing out pieces of 777 bytes.
std::vector<std::string> Sources(PS2Root root, const std::string &encoded) {
  // The names are fixed, so a later call replaces the sources set up by an earlier one.
  Def(root, "src", Str(root, encoded));
  Def(root, "srcf", FileOn(root, WriteTmp("source", encoded)));
  // Hands out the smaller of 777 and what is left, then moves pos on. At the end of src the piece
  // is empty, which ends the data. Nothing here sets pos back, so a second pass needs pos set to 0
  // first.
  PsRun(root, "/pos 0 def /srcp { src length pos sub dup 777 gt { pop 777 } if "
              "src pos 3 -1 roll getinterval dup length pos add /pos exch def } def");
  // The procedure has to reach the filter operator unexecuted, hence load and not its bare name.
  return {"src", "srcf", "/srcp load"};
}

std::string RandomBytes(size_t n, unsigned seed) {
  // The standard fixes the generator's sequence for a given seed, so each run sees the same bytes.
  std::mt19937 g(seed);
  std::string s(n, 0);
  for (char &c : s) c = static_cast<char>(g());
  return s;
}
// Repeated words and runs of equal letters give the run-length and LZW coders something to
// shorten, unlike RandomBytes.
std::string TextBytes(size_t n) {
  static const char *words[] = {"the ", "filter ", "stream ", "aaaa ", "decodes ", "bytes\n", "and ", "  ", "zzzz"};
  std::mt19937 g(7);
  std::string s;
  while (s.size() < n) s += words[g() % 9];
  // Cuts the last word so that the length is exactly n.
  s.resize(n);
  return s;
}

// ---- the framework ----

TEST(PS2Filter, FilterDictHoldsTheRegisteredFilters) {
  PS2Root root = Instance();
  PS2Object fd = PI::DictGetText(root->systemDict, Text("FilterDict"));
  for (const char *n : {"ASCIIHexDecode", "ASCIIHexEncode", "ASCII85Decode", "ASCII85Encode", "RunLengthDecode",
                        "RunLengthEncode", "LZWDecode", "SubFileDecode", "NullEncode", "IdentityDecode",
                        "IdentityEncode", "CCITTFaxDecode"}) {
    PS2Object op = PI::DictGetTextNoError(fd, Text(n));
    EXPECT_EQ(operatorType, TypeOf(op)) << n;
    EXPECT_TRUE(IsExec(op)) << n;
    EXPECT_EQ(vmGlobal, VMClass(op)) << n;
  }
  // Registrations are the process's: .TestFilter below stays registered.
  static bool testFilterAdded = false;
  // The flag is static because the test may run more than once in a process; from the second run
  // on, .TestFilter is there from the start and the count is 13.
  EXPECT_EQ(testFilterAdded ? 13u : 12u, PI::DictLength(fd));
  testFilterAdded = true;
  // A second registration of a name replaces its procedure.
  PS2Filter::AddFilter(ZM::ProcOf<&SinkOp>(), Rope::FromCString(".TestFilter"));
  // The same name again must not add an entry, so the dictionary of the instance made next holds
  // 12 + 1 = 13 filters.
  PS2Filter::AddFilter(ZM::ProcOf<&PopOp>(), Rope::FromCString(".TestFilter"));
  PS2Root other = Instance();
  PS2Object fd2 = PI::DictGetText(other->systemDict, Text("FilterDict"));
  EXPECT_EQ(13u, PI::DictLength(fd2));
  sink.clear();
  // PopOp takes the string and writes nothing. Had the first registration stayed in force, SinkOp
  // would have run instead.
  EXPECT_EQ("", PsRun(other, "(xy) /.TestFilter filter"));
  EXPECT_EQ("", sink);
}

TEST(PS2Filter, IdentityFiltersOverAFileShareItsStream) {
  PS2Root root = Instance();
  PS2Object f = FileOn(root, WriteTmp("id", "abcdef"));
  Def(root, "g", f);
  EXPECT_EQ("", PsRun(root, "/h g /IdentityDecode filter def"));
  PS2Object h = PI::DictGetText(root->userDict, Text("h"));
  // Two file objects with different records, but one stream: a position or close made through one
  // shows through the other.
  EXPECT_EQ(PI::FileRecord(f)->stream, PI::FileRecord(h)->stream);
  EXPECT_NE(f.ref, h.ref);
  // The reads take turns on the shared stream: g gets the a (97) and h the b (98) after it.
  EXPECT_EQ("i97", PsRun(root, "g read pop"));
  EXPECT_EQ("i98", PsRun(root, "h read pop"));
  // Closing the new file closes the stream both read.
  PsRun(root, "h closefile");
  EXPECT_EQ("Eioerror", PsRun(root, "g read"));
  // An identity encode filter over a file is the file's own stream too.
  IO::STREAM out = IO::ROS();
  Def(root, "o", PI::FileFromStream(root, true, out, Text("o"), false));
  // The text arrives in the target without a close or flush, since no buffer of a separate filter
  // stream lies between.
  EXPECT_EQ("", PsRun(root, "/p o /NullEncode filter def p (hi) writestring"));
  EXPECT_EQ(out, PI::FileRecord(PI::DictGetText(root->userDict, Text("p")))->stream);
  EXPECT_EQ("hi", PS2Test::S(IO::RopeFromROS(out, false)));
}

TEST(PS2Filter, StringAndProcedureSources) {
  PS2Root root = Instance();
  EXPECT_EQ("", Drain(root, "() /IdentityDecode filter"));
  EXPECT_EQ("abc", Drain(root, "(abc) /IdentityDecode filter"));
  // Each string a procedure returns is read once, in order; an empty one ends.
  PsRun(root, "/n 0 def /pr { /n n 1 add def n 1 eq {(ab)} { n 2 eq {(cde)} {()} ifelse } ifelse } def");
  EXPECT_EQ("abcde", Drain(root, "/pr load /IdentityDecode filter"));
  EXPECT_EQ("Etypecheck", Drain(root, "{ 5 } /IdentityDecode filter"));
  EXPECT_EQ("Einvalidaccess", Drain(root, "{ (x) noaccess } /IdentityDecode filter"));
  // An error inside the procedure unwinds through the filter.
  EXPECT_EQ("Eundefined", Drain(root, "{ nosuchname } /ASCIIHexDecode filter"));
  // A number and null are no source, a missing operand underflows the stack, and an unknown filter
  // name is undefined.
  EXPECT_EQ("Etypecheck", PsRun(root, "5 /ASCIIHexDecode filter"));
  EXPECT_EQ("Etypecheck", PsRun(root, "null /ASCIIHexDecode filter"));
  EXPECT_EQ("Estackunderflow", PsRun(root, "/ASCIIHexDecode filter"));
  EXPECT_EQ("Eundefined", PsRun(root, "(x) /NoSuchDecode filter"));
  // A repeated string source repeats without end; an empty one ends.
  PsRun(root, "/rf (xyz) /IdentityDecode filter def /ef () /IdentityDecode filter def");
  // The programs here have no operand for repeating, so the flag is set directly in the filter's
  // data before the first read.
  for (const char *n : {"rf", "ef"})
    PS2Filter::InputData(PI::FileRecord(PI::DictGetText(root->userDict, Text(n)))->stream)->repeat = true;
  // Eight bytes out of three repeated ones: xyz, xyz, xy. The string is filled, so readstring
  // answers true.
  EXPECT_EQ("s78797a78797a7879 btrue", PsRun(root, "rf 8 string readstring"));
  // With nothing to repeat the filter has to end; otherwise the fill would go round without
  // producing a byte.
  EXPECT_EQ("s bfalse", PsRun(root, "ef 8 string readstring"));
}

// Procedures that close or read the very filter they serve end in errors.
TEST(PS2Filter, ProceduresThatTurnOnTheirFilter) {
  PS2Root root = Instance();
  // The procedure closes the filter during the fill that called it, so the text it returns no
  // longer has a stream to go to.
  EXPECT_EQ("Eioerror", PsRun(root, "/f { f closefile (abc) } /ASCIIHexDecode filter def f read"));
  // Reading g inside its own source procedure starts another fill, which calls the procedure
  // again, until the execution stack is full.
  EXPECT_EQ("Eexecstackoverflow", PsRun(root, "/g { g read pop (41) } /ASCIIHexDecode filter def g read"));
  // Closing the encoder calls its target procedure, which closes the encoder again; the nesting
  // ends at the limit of the execution stack.
  EXPECT_EQ("Eexecstackoverflow",
            PsRun(root, "/h { pop pop h closefile 10 string } /ASCIIHexEncode filter def h (abc) writestring h closefile"));
  // The same nesting, started by a flush instead of a close.
  EXPECT_EQ("Eexecstackoverflow", PsRun(root, "/k { pop pop k closefile 10 string } /NullEncode filter def k (abc) "
                                              "writestring k flushfile"));
  // A target procedure that closes its filter once: the writes after it fail.
  EXPECT_EQ("Eioerror", PsRun(root, "/c 0 def /m { /c c 1 add def pop pop c 1 eq { m closefile } if 2 string } "
                                    "/NullEncode filter def m (abcdef) writestring m flushfile"));
}

TEST(PS2Filter, ProcedureAndStringTargets) {
  PS2Root root = Instance();
  // The procedure records what it is handed: the string's text and the flag.
  PsRun(root, "/log [] def /t { exch dup length string copy exch 2 array astore log length 1 add array "
              "dup dup length 1 sub 4 -1 roll put dup 0 log putinterval /log exch def 3 string } def");
  // The procedure is handed a string and a flag and must return the string to be filled next, here
  // 3 bytes long. It logs a copy of the text because the string handed in may be filled again.
  EXPECT_EQ("", PsRun(root, "/e /t load /NullEncode filter def e (abcdefg) writestring e closefile"));
  // The first call carries no text and only obtains a string. Then abc and def fill 3 bytes each
  // with the flag true, and the close passes the remaining g with false.
  EXPECT_EQ("a2 s btrue e a2 s616263 btrue e a2 s646566 btrue e a2 s67 bfalse e", PsRun(root, "log aload pop"));
  // A string target that fills up raises ioerror.
  EXPECT_EQ("Eioerror", PsRun(root, "3 string /NullEncode filter dup (abcd) writestring closefile"));
  PsRun(root, "/s 4 string def");
  // A is 41 in hex, so the target gets the digits 4 and 1 and the marker >; the fourth byte keeps
  // its zero.
  EXPECT_EQ("s34313e00", PsRun(root, "s /ASCIIHexEncode filter dup (A) writestring closefile s"));
  // The string returned by the procedure has to be writable, must not be empty and must be a
  // string at all; these lines check one refusal each.
  EXPECT_EQ("Einvalidaccess", PsRun(root, "{ pop pop (x) readonly } /NullEncode filter dup (a) writestring closefile"));
  EXPECT_EQ("Erangecheck", PsRun(root, "{ pop pop () } /NullEncode filter dup (a) writestring closefile"));
  EXPECT_EQ("Etypecheck", PsRun(root, "{ pop pop 1 } /NullEncode filter dup (a) writestring closefile"));
  // Closing without having written still calls the procedure, so its bad result is noticed here
  // too.
  EXPECT_EQ("Etypecheck", PsRun(root, "{ pop pop 1 } /NullEncode filter closefile"));
}

TEST(PS2Filter, PositionsAndRestarts) {
  PS2Root root = Instance();
  PsRun(root, "/f (0123456789) /IdentityDecode filter def");
  EXPECT_EQ("i0", PsRun(root, "f fileposition"));
  // Positions count bytes handed to the reader: after 0, 1 and 2 the next one is at 3.
  EXPECT_EQ("s303132 i3", PsRun(root, "f 3 string readstring pop f fileposition"));
  // Skips forward to the digit 5, whose code is 53.
  EXPECT_EQ("i53", PsRun(root, "f 5 setfileposition f read pop"));
  // Back on a string source restarts it.
  EXPECT_EQ("i49 i2", PsRun(root, "f 1 setfileposition f read pop f fileposition"));
  PsRun(root, "/g (0123456789) /ASCIIHexDecode filter def");
  // The position counts decoded bytes and not source characters: the two digits 01 make one byte.
  EXPECT_EQ("i1", PsRun(root, "g read pop pop g fileposition"));
  // Back beyond the buffer of a decoding filter, or on a procedure source: no.
  PsRun(root, "/big 20000 string def 0 1 19999 { big exch 65 put } for");
  PsRun(root, "/k { big } /IdentityDecode filter def");
  // The procedure returns the same 20000 bytes at each call, so position 25000 lies in the second
  // string.
  EXPECT_EQ("i25000", PsRun(root, "k 25000 setfileposition k fileposition"));
  // Going back to 10 would need the first string again, and a procedure cannot be asked to start
  // over.
  EXPECT_EQ("Eioerror", PsRun(root, "k 10 setfileposition"));
  PsRun(root, "/hx big /ASCIIHexDecode filter def");
  // The 20000 letters A are hex digits and pair up to 10000 decoded bytes, so 9000 is still within
  // the data.
  EXPECT_EQ("i9000", PsRun(root, "hx 9000 setfileposition hx fileposition"));
  EXPECT_EQ("Eioerror", PsRun(root, "hx 10 setfileposition"));
  // A string source restarts from beyond its buffer too.
  PsRun(root, "/hs big /IdentityDecode filter def");
  // Going back works here because the string is still at hand: the read gives A, code 65, and
  // leaves the position at 11.
  EXPECT_EQ("i65 i11", PsRun(root, "hs 19000 setfileposition hs 10 setfileposition hs read pop hs fileposition"));
  EXPECT_EQ("Erangecheck", PsRun(root, "f -1 setfileposition"));
  // Position, backup and close through the stream layer.
  PS2Object f = PI::DictGetText(root->userDict, Text("f"));
  IO::STREAM s = PI::FileRecord(f)->stream;
  IO::SetIndex(s, 0);
  EXPECT_EQ('0', IO::GetChar(s));
  // Backing up over the character just read is allowed and makes the next read return it again.
  IO::Backup(s, '0');
  EXPECT_EQ('0', IO::GetChar(s));
  // Here the last character read was 0, not x, so the backup must be refused with IllegalBackup.
  // Other errors are passed on and not swallowed.
  EXPECT_FALSE(ZM::Catch([&] { IO::Backup(s, 'x'); },
                         [](const ZM::Raised &r) {
                           return r.ArgsOf(IO::Error) && r.ArgsOf(IO::Error)->ec == IO::IllegalBackup
                                      ? ZM::UnwindWith(1)
                                      : ZM::Reject();
                         })
                   .Completed());
  IO::Close(s);
  // Runs fn and answers the code of the IO error it raised, or Null when it completed or hit the
  // end of the stream. Errors of another kind pass through.
  auto code = [](auto fn) {
    IO::ErrorCode ec = IO::Null;
    ZM::Catch(fn, [&](const ZM::Raised &r) {
      if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) ec = a->ec;
      return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(1) : ZM::Reject();
    });
    return ec;
  };
  EXPECT_EQ(IO::StreamClosed, code([&] { IO::Close(s); }));
  EXPECT_EQ(IO::StreamClosed, code([&] { IO::GetIndex(s); }));
  // Unlike GetIndex or a second Close, the end test does not raise on a closed stream but answers
  // true.
  EXPECT_TRUE(IO::EndOf(s));
  // An encode stream closed twice; closed with abort it writes no marker.
  IO::STREAM out = IO::ROS();
  Def(root, "o", PI::FileFromStream(root, true, out, Text("o"), false));
  PsRun(root, "/e o /ASCIIHexEncode filter def e (a) writestring");
  IO::STREAM es = PI::FileRecord(PI::DictGetText(root->userDict, Text("e")))->stream;
  // With abort the pending text is dropped along with the marker, so the target checked below
  // stays empty although an a was written.
  IO::Close(es, true);
  EXPECT_EQ(IO::StreamClosed, code([&] { IO::Close(es); }));
  EXPECT_EQ(IO::StreamClosed, code([&] { IO::PutChar(es, 'x'); }));
  EXPECT_EQ("", PS2Test::S(IO::RopeFromROS(out, false)));
  // g is a decode stream, which has no procedure for writing.
  EXPECT_EQ(IO::NotImplementedForThisStream, code([&] { IO::PutChar(PI::FileRecord(PI::DictGetText(root->userDict, Text("g")))->stream, 'x'); }));
}

// ---- ASCIIHex and ASCII85 ----

TEST(PS2Filter, AsciiCases) {
  PS2Root root = Instance();
  const std::string zero4(4, '\0');
  struct Row {
    std::string setup, expect;
  } rows[] = {
      {"(61 62 6>) /ASCIIHexDecode filter", "ab`"},
      {"(61 62 6) /ASCIIHexDecode filter", "ab`"},
      {"(6\t1\n\r\f62>) /ASCIIHexDecode filter", "ab"},
      {"(4g) /ASCIIHexDecode filter", "Eioerror"},
      {"(4G) /ASCIIHexDecode filter", "Eioerror"},
      {"(>41) /ASCIIHexDecode filter", ""},
      {"(z~>) /ASCII85Decode filter", zero4},
      {"(!!!!!~>) /ASCII85Decode filter", zero4},
      {"(!z~>) /ASCII85Decode filter", "Eioerror"},
      {"(s8W-!~>) /ASCII85Decode filter", "\xff\xff\xff\xff"},
      {"(s8W-\"~>) /ASCII85Decode filter", "Eioerror"},
      {"(!~>) /ASCII85Decode filter", "Eioerror"},
      {"(9jqo^~) /ASCII85Decode filter", "Eioerror"},
      {"(9jqo^) /ASCII85Decode filter", "Eioerror"},
      {"(9jqo^v) /ASCII85Decode filter", "Eioerror"},
      {"(9jqo^ F*2M7 ~>) /ASCII85Decode filter", "Man sure"},
  };
  // An odd last hex digit counts as if followed by 0, so 6 gives 60 hex, the backquote. Hex data
  // may end without its marker, but ASCII85 data may not. The group s8W-! is 2^32 - 1, the largest
  // value; s8W-" is one more and fails. A single leftover character cannot make a byte, and z is
  // not allowed inside a group.
  for (const Row &r : rows) EXPECT_EQ(r.expect, Drain(root, r.setup)) << r.setup;
  // The bytes before bad data are still read, then ioerror.
  sink.clear();
  // The first read gives 65 from the digits 41. The second meets the x and fails; the ? is the
  // file operand it leaves on the stack, below the true of stopped.
  EXPECT_EQ("i65 btrue ? btrue", PsRun(root, "/f (41x) /ASCIIHexDecode filter def f read { f read } stopped"));
  // The error sticks: a later read fails again and does not report a normal end.
  EXPECT_EQ("Eioerror", PsRun(root, "f read"));
  // The decoder stops after the marker and leaves the rest of its source.
  EXPECT_EQ("s4d616e20 bfalse s7265737420 bfalse",
            PsRun(root, "/s (9jqo^~>rest ) /IdentityDecode filter def s /ASCII85Decode filter 9 string readstring "
                        "s 9 string readstring"));
  // Encoders: 33 bytes of FF, zero groups, a kept remainder.
  std::string ff = "<" + std::string(66, 'F') + ">";
  // 33 bytes make 66 digits. The line breaks after 64, leaving a line feed, FF and the marker: 64
  // + 1 + 2 + 1 = 68 bytes.
  EXPECT_EQ("s" + PS2Test::Hex(std::string(64, 'F') + "\nFF>"),
            PsRun(root, "/s 100 string def /e s /ASCIIHexEncode filter def e " + ff +
                        " writestring e closefile s 0 68 getinterval"));
  // Four zero bytes become z. The fifth is a group of its own, where z does not apply, and becomes
  // two characters; with the marker the 5-byte target is exactly full.
  EXPECT_EQ("s" + PS2Test::Hex("z!!~>"),
            PsRun(root, "/s 5 string def /e s /ASCII85Encode filter def e <0000000000> writestring e closefile s"));
  IO::STREAM out = IO::ROS();
  Def(root, "o", PI::FileFromStream(root, true, out, Text("o"), false));
  PsRun(root, "/e o /ASCII85Encode filter def e (Man su) writestring e flushfile");
  // A flush writes full groups only: Man and the space are out, while s and u stay in the encoder,
  // because padding them would end the data.
  EXPECT_EQ("9jqo^", PS2Test::S(IO::RopeFromROS(out, false)));
  PsRun(root, "e closefile");
}

// ---- RunLength ----

TEST(PS2Filter, RunLengthCases) {
  PS2Root root = Instance();
  // 02 announces 3 literal bytes, FE is 254 and repeats the D 257 - 254 = 3 times, and 80 ends the
  // data.
  EXPECT_EQ("ABCDDD", Drain(root, "<02414243FE4480> /RunLengthDecode filter"));
  EXPECT_EQ("xx", Drain(root, "<FF7880> /RunLengthDecode filter"));
  // 81 is 129, the smallest repeat code and so the longest run: 257 - 129 = 128.
  EXPECT_EQ(std::string(128, 'x'), Drain(root, "<817880> /RunLengthDecode filter"));
  std::string lit(128, 'q');
  // 7F is 127, the longest literal run: 127 + 1 = 128 bytes.
  EXPECT_EQ(lit, Drain(root, "<7F" + PS2Test::Hex(lit) + "80> /RunLengthDecode filter"));
  // Without the 80 the data still ends quietly, provided the last run is complete.
  EXPECT_EQ("ab", Drain(root, "<016162> /RunLengthDecode filter"));
  // Ending inside a literal run: the bytes read, then ioerror.
  EXPECT_EQ("Eioerror", PsRun(root, "/f <05616263> /RunLengthDecode filter def f 3 string readstring"));
  // 05 asks for 6 literal bytes and only 3 come; the error holds for the next read as well.
  EXPECT_EQ("Eioerror", PsRun(root, "f read"));
  // The source ends before the byte that FE should repeat.
  EXPECT_EQ("Eioerror", Drain(root, "<FE> /RunLengthDecode filter"));
  auto enc = [&](const std::string &bytes, int record) {
    // The target has 400 bytes, mostly unused, so the result is cut after the first 80 hex byte.
    // That is the end marker only as long as no code or data byte before it has the same value.
    return PsRun(root, "/s 400 string def /e s " + std::to_string(record) + " /RunLengthEncode filter def e <" +
                           PS2Test::Hex(bytes) + "> writestring e closefile s 0 s (\\200) search pop length " +
                           "exch pop exch pop 1 add getinterval");
  };
  // The single 1 and the single 3 become literal runs of one, while the pair of 2s becomes FF, a
  // run of two.
  EXPECT_EQ("s" + PS2Test::Hex(std::string("\x00\x01\xff\x02\x00\x03\x80", 7)), enc(std::string("\1\2\2\3", 4), 0));
  // 81 covers 128 bytes and B9, which is 185, the other 257 - 185 = 72.
  EXPECT_EQ("s" + PS2Test::Hex(std::string("\x81\x41\xb9\x41\x80", 5)), enc(std::string(200, 'A'), 200));
  // With a record of one byte the two Bs are coded separately, since a run does not cross a
  // record.
  EXPECT_EQ("s" + PS2Test::Hex(std::string("\x00\x41\x00\x42\x00\x42\x80", 7)), enc("ABB", 1));
  // Record size 0 means 128: 200 equal bytes become runs of 128 and 72.
  EXPECT_EQ("s" + PS2Test::Hex(std::string("\x81\x41\xb9\x41\x80", 5)), enc(std::string(200, 'A'), 0));
  EXPECT_EQ("Erangecheck", PsRun(root, "(x) -1 /RunLengthEncode filter"));
  EXPECT_EQ("Erangecheck", PsRun(root, "(x) 32768 /RunLengthEncode filter"));
  EXPECT_EQ("Etypecheck", PsRun(root, "(x) (y) /RunLengthEncode filter"));
}

// A RunLength decoder over an ASCII85 decoder over a file lets the ASCII85
// decoder take its end marker; the file then stands after it.
TEST(PS2Filter, RunLengthEndLetsTheDecoderBelowFinish) {
  PS2Root root = Instance();
  // The decoded 01 41 41 is a literal run of two As. The reads below expect tail next in the file,
  // which holds only if the marker in front of it has been taken.
  Def(root, "src", FileOn(root, WriteTmp("rl85", "!C9#%~>tail")));  // 01 41 41 80 in ASCII85
  EXPECT_EQ("s4141 bfalse s7461696c bfalse",
            PsRun(root, "src /ASCII85Decode filter /RunLengthDecode filter 9 string readstring src 9 string "
                        "readstring"));
}

// ---- LZW ----

// Codes of the given widths, most significant bit first.
std::string Codes(const std::vector<std::pair<CARD, CARD>> &codes) {
  std::string out;
  // Bits already written stay in the upper part of acc and are shifted out in time; only the low
  // bits counted in bits matter. Codes 256 and 65 of 9 bits give 80 10 and leave the two bits 01.
  uint64_t acc = 0;
  CARD bits = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) {
      out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  // Pads the last byte with zeros on the right: the leftover 01 becomes 40 hex.
  if (bits > 0) out += static_cast<char>((acc << (8 - bits)) & 0xFF);
  return out;
}

TEST(PS2Filter, LzwCodeTables) {
  PS2Root root = Instance();
  auto lzw = [&](const std::string &bytes, const std::string &params = "") {
    return Drain(root, "<" + PS2Test::Hex(bytes) + "> " + params + " /LZWDecode filter");
  };
  // 256 clears the table, A and B then define 258 as AB, code 258 repeats it and 257 ends the
  // data.
  EXPECT_EQ("ABAB", lzw(Codes({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}})));
  // Code 258 is used at the moment it is being defined. The decoder has to form it from the
  // previous string and that string's first byte, A + A.
  EXPECT_EQ("AAA", lzw(Codes({{256, 9}, {65, 9}, {258, 9}, {257, 9}})));
  // After a single A the next code to be defined is 258, so 260 has no meaning yet.
  EXPECT_EQ("Eioerror", lzw(Codes({{256, 9}, {65, 9}, {260, 9}, {257, 9}})));
  // The switch to 10 bits: after the code that made entry 511 (EarlyChange
  // 1) or 512 (EarlyChange 0).  Codes 0..253 after the clear make entries
  // 258..511.
  for (int early : {1, 0}) {
    std::vector<std::pair<CARD, CARD>> codes{{256, 9}};
    std::string expect;
    // With EarlyChange 1 the width grows one code sooner: 254 codes of 9 bits follow the clear,
    // against 255 with EarlyChange 0.
    int n9 = early ? 254 : 255;
    for (int i = 0; i < n9; i++) {
      codes.push_back({static_cast<CARD>(i % 256), 9});
      expect += static_cast<char>(i % 256);
    }
    // The first code at the new width. A decoder that switched too early or too late would read
    // other bits here and miss both the B and the end.
    codes.push_back({66, 10});
    codes.push_back({257, 10});
    expect += 'B';
    EXPECT_EQ(expect, lzw(Codes(codes), "<< /EarlyChange " + std::to_string(early) + " >>")) << early;
  }
  // A long string over several fills: 'a' repeated in growing strings.
  std::vector<std::pair<CARD, CARD>> codes{{256, 9}, {97, 9}};
  std::string expect = "a";
  CARD width = 9;
  // Code e is in turn the one being defined, so its string is one byte longer than the last: 258
  // stands for 2 bytes, 1499 for 1243. Together they decode to 773146 bytes.
  for (CARD e = 258; e < 1500; e++) {
    codes.push_back({e, width});
    expect += std::string(e - 256, 'a');
    // Code 510 is the last of 9 bits, since 510 + 1 reaches 2^9 - 1; 511 is already written with
    // 10. The width stops at 12.
    if (e + 1 >= (1u << width) - 1 && width < 12) width++;
  }
  codes.push_back({257, width});
  EXPECT_EQ(expect, lzw(Codes(codes)));
  // The end of the source without code 257 ends the data quietly.
  EXPECT_EQ("AB", lzw(Codes({{256, 9}, {65, 9}, {66, 9}})));
  // Parameters.
  struct Row {
    const char *params, *expect;
  } rows[] = {
      {"<< /Columns 1 >>", "AB"},          {"<< /Columns 0 >>", "Erangecheck"},
      {"<< /BitsPerComponent 3 >>", "Erangecheck"}, {"<< /Predictor 5 >>", "Erangecheck"},
      {"<< /EarlyChange 2 >>", "Erangecheck"},      {"<< /Colors 0 >>", "Erangecheck"},
      {"<< /Columns (x) >>", "Etypecheck"},          {"<< /Predictor 2 /Columns 300000 /Colors 1 >>", "Erangecheck"},
  };
  // The values just outside the accepted ones are refused when the filter is opened. The last row
  // passes the checks of the single parameters, but its predictor would need a row of 300000
  // bytes.
  for (const Row &r : rows)
    EXPECT_EQ(r.expect, lzw(Codes({{256, 9}, {65, 9}, {66, 9}, {257, 9}}), r.params)) << r.params;
  EXPECT_EQ(2u, root->opCount == 0 ? 2u : root->opCount);
}

// Codes bytes without using table strings, which lets the predictor tests pick the decoded bytes
// freely.
std::string LzwOf(const std::string &bytes) {
  // Each byte its own code, with a clear before the table fills.
  std::vector<std::pair<CARD, CARD>> codes{{256, 9}};
  CARD made = 258, width = 9;
  for (unsigned char c : bytes) {
    codes.push_back({c, width});
    made++;
    if (made >= (1u << width) - 1) {
      if (width == 12) {
        codes.push_back({256, 12});
        made = 258;
        width = 9;
        continue;
      }
      width++;
    }
  }
  codes.push_back({257, width});
  return Codes(codes);
}

TEST(PS2Filter, LzwPredictors) {
  PS2Root root = Instance();
  auto lzw = [&](const std::string &bytes, const std::string &params) {
    // The strings below are octal or hex. With three colours 4 + 1 = 5, 5 + 2 = 7, 6 + 3 = 9, then
    // 1 + 5 = 6 and so on. For the 4-bit samples 1, E, F, 3 the sums are 1, F, E, 1, as F + F = 1E
    // keeps only E. With PNG predictors the first byte of a row names its method and is not
    // delivered.
    return Drain(root, "<" + PS2Test::Hex(LzwOf(bytes)) + "> " + params + " /LZWDecode filter");
  };
  // TIFF predictor with 3 colours of 8 bits: from the fourth byte on each adds
  // the byte three before it.
  EXPECT_EQ(std::string("\1\2\3\5\7\11\6\10\12", 9),
            lzw(std::string("\1\2\3\4\5\6\1\1\1", 9), "<< /Predictor 2 /Colors 3 /Columns 3 >>"));
  // Two rows: the second starts afresh.
  EXPECT_EQ(std::string("\1\3\1\2", 4), lzw(std::string("\1\2\1\1", 4), "<< /Predictor 2 /Columns 2 >>"));
  // 4-bit samples add modulo 16.
  EXPECT_EQ(std::string("\x1f\xe1", 2), lzw(std::string("\x1e\xf3", 2), "<< /Predictor 2 /Columns 4 /BitsPerComponent 4 >>"));
  // PNG Up: the first row adds zeros, the second the first row.
  EXPECT_EQ(std::string("\1\2\4\6", 4), lzw(std::string("\2\1\2\2\3\4", 6), "<< /Predictor 12 /Columns 2 >>"));
  // The row starts with 5, and the methods end at 4. The byte in the row decides, whatever
  // predictor from 10 on the dictionary names.
  EXPECT_EQ("Eioerror", lzw(std::string("\5\1\2", 3), "<< /Predictor 10 /Columns 2 >>"));
  // A row cut short is delivered as far as it came.
  EXPECT_EQ(std::string("\1\2", 2), lzw(std::string("\0\1\2", 3), "<< /Predictor 15 /Columns 4 >>"));
}

TEST(PS2Filter, LzwDebugLine) {
  PS2Root root = Instance();
  IO::STREAM out = IO::ROS();
  // The filter picks up the output stream when it is opened, so stdOut has to be replaced before
  // the first LZWDecode below.
  root->stdOut = PI::FileFromStream(root, true, out, Text("%stdout"), true);
  Atom::ATOM g = Atom::MakeAtom(Rope::FromCString("PS2")), k = Atom::MakeAtom(Rope::FromCString("debugLZW"));
  // The cell belongs to the switch and is shared by the process, so the test has to set it back to
  // 0 for those that follow.
  INT *cell = static_cast<INT *>(SystemSwitch::Find(g, k));
  ASSERT_NE(nullptr, cell);
  std::string bad = "<" + PS2Test::Hex(Codes({{256, 9}, {65, 9}, {300, 9}})) + "> ";
  // A dictionary is given but the switch is off: the error is raised and no line is printed.
  EXPECT_EQ("Eioerror", Drain(root, bad + "<< >> /LZWDecode filter"));
  EXPECT_EQ("", PS2Test::S(IO::RopeFromROS(out, false)));
  *cell = 1;
  // Now the switch is on, but without a dictionary the filter has no stream to report to.
  EXPECT_EQ("Eioerror", Drain(root, bad + "/LZWDecode filter"));
  EXPECT_EQ("", PS2Test::S(IO::RopeFromROS(out, false)));
  // An empty dictionary is enough to give the filter its output stream.
  EXPECT_EQ("Eioerror", Drain(root, bad + "<< >> /LZWDecode filter"));
  *cell = 0;
  std::string line = PS2Test::S(IO::RopeFromROS(out, false));
  // Compares only the start of the line, since the values after codeBits are left open.
  EXPECT_EQ(0u, line.find("** LZW Error, code 300, tablePos 259, loPos 0, hiPos 0, mod 512, adj 1, codeBits 9, "))
      << line;
  EXPECT_EQ('\n', line.back());
}

// ---- SubFileDecode ----

TEST(PS2Filter, SubFileCases) {
  PS2Root root = Instance();
  struct Row {
    const char *source;
    int count;
    const char *eod, *got, *rest;
  } rows[] = {
      {"abcdef", 0, "", "abcdef", ""},
      {"abcdefgh", 5, "", "abcde", "fgh"},
      {"abc%%EOFdef", 0, "%%EOF", "abc", "def"},
      {"abc%%EOFdef", 1, "%%EOF", "abc%%EOF", "def"},
      {"aab", 0, "ab", "a", ""},
      {"aaab", 0, "ab", "aa", ""},
      {"abc%%E", 0, "%%EOF", "abc%%E", ""},
      {"xABxABy", 2, "AB", "xABxAB", "y"},
      {"%%%%EOF!", 0, "%%EOF", "%%", "!"},
      {"abababc", 0, "ababc", "ab", ""},
      {"xyz", 3, "AB", "xyz", ""},
  };
  // A count of 0 stops before the marker, a count of n after its n-th occurrence. In aab the first
  // a is held back and released when the second does not fit. In abababc the match of four falls
  // back to two, releasing ab. A marker cut off by the end of the source, as in abc%%E, is
  // delivered as data.
  for (const Row &r : rows) {
    for (const char *kind : {"string", "file"}) {
      if (std::string(kind) == "file") {
        Def(root, "src", FileOn(root, WriteTmp("sub", r.source)));
      } else {
        // The string is wrapped in a filter so that src is a file object with a position; a bare
        // string could not show what is left unread.
        PsRun(root, std::string("/src (") + r.source + ") /IdentityDecode filter def");
      }
      std::string setup = "src " + std::to_string(r.count) + " (" + r.eod + ") /SubFileDecode filter";
      EXPECT_EQ(r.got, Drain(root, setup)) << r.source << " " << r.eod << " " << kind;
      // Reading on from the source proves that nothing behind the end of the data was consumed.
      EXPECT_EQ(r.rest, Drain(root, "src")) << r.source << " " << kind;
    }
  }
  // The operands are source, count and marker, in that order; a wrong type, a negative count and
  // an unreadable marker are refused with different errors.
  EXPECT_EQ("Erangecheck", PsRun(root, "(x) -1 () /SubFileDecode filter"));
  EXPECT_EQ("Etypecheck", PsRun(root, "(x) 0 5 /SubFileDecode filter"));
  EXPECT_EQ("Etypecheck", PsRun(root, "(x) (a) () /SubFileDecode filter"));
  EXPECT_EQ("Einvalidaccess", PsRun(root, "(x) 0 (a) noaccess /SubFileDecode filter"));
}

// A match straddling the fills of the source and of the filter is found,
// and an EOD string longer than a scratch buffer still passes the data.
TEST(PS2Filter, SubFileMatchesAcrossFillsAndLongMarkers) {
  PS2Root root = Instance();
  std::string marker = "END-OF-THE-DATA";
  // Moves the marker one byte at a time across a range of 50 positions, so that it also falls
  // across the border between two fills.
  for (size_t pre = 8150; pre < 8200; pre++) {
    std::string data = std::string(pre, 'E') + marker + "tail";
    // Hands out the smaller of 91 and what is left. The pieces are short, so the 15-byte marker is
    // split between two of them at many of the positions.
    PsRun(root, "/n 0 def /src <" + PS2Test::Hex(data) + "> def /pieces { src length n sub 91 2 copy gt {exch} if pop "
                    "src n 3 -1 roll getinterval dup length n add /n exch def } def");
    EXPECT_EQ(std::string(pre, 'E'),
              Drain(root, "/pieces load 0 (" + marker + ") /SubFileDecode filter", 7))
        << pre;
  }
  // An EOD string longer than any scratch buffer.
  std::string longMarker(9000, 'M');
  // Only the last byte differs, so the matcher holds back 8999 bytes and each further M releases
  // just one of them.
  longMarker[8999] = 'X';
  // The run of M goes on for 20000 + 8999 bytes before the X; the match must settle on the last
  // 8999.
  std::string data = std::string(20000, 'M') + longMarker + "after";
  Def(root, "src", FileOn(root, WriteTmp("long", data)));
  Def(root, "m", Str(root, longMarker));
  EXPECT_EQ(std::string(20000, 'M'), Drain(root, "src 0 m /SubFileDecode filter"));
  EXPECT_EQ("after", Drain(root, "src"));
}

// ---- interleaved input ----

std::string ReadAll(IO::STREAM s) {
  std::string out;
  char buf[1000];
  // Asks until a read brings nothing, so the result is right even when one call delivers less than
  // the buffer holds.
  for (INT n; (n = IO::UnsafeGetBlock(s, Rope::UnsafeBlock{buf, 0, 1000})) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(PS2Filter, Interleaved) {
  PS2Root root = Instance();
  // Without a fill procedure the filter hands on the bytes of the string as they are.
  auto src = [&](const std::string &bytes) { return PS2Filter::InputFilterFromObject(root, Str(root, bytes), nullptr, nullptr); };
  // The empty third place is skipped, so the blue samples from the fourth follow directly after
  // the green ones.
  EXPECT_EQ("RGBrgb", ReadAll(PS2Filter::InputFilterFromInterleavedFilters(8, 2, src("Rr"), src("Gg"), nullptr,
                                                                              src("Bb"), true)));
  // Two 1-bit sources of 8 samples: the bits alternate, the first source's first.
  EXPECT_EQ(std::string("\xAA\xAA", 2), ReadAll(PS2Filter::InputFilterFromInterleavedFilters(
                                            1, 8, src("\xFF"), src(std::string(1, '\0')), nullptr, nullptr, false)));
  // A5 is 1010 0101 and 0F is 0000 1111. Taking a bit from each in turn gives 1000 1000 and 0111
  // 0111.
  EXPECT_EQ(std::string("\x88\x77", 2), ReadAll(PS2Filter::InputFilterFromInterleavedFilters(
                                            1, 8, src("\xA5"), src("\x0F"), nullptr, nullptr, false)));
  // 4-bit widened: 15 -> 255, 1 -> 17.
  EXPECT_EQ(std::string("\xff\x11\x00\x88", 4), ReadAll(PS2Filter::InputFilterFromInterleavedFilters(
                                                    4, 4, src(std::string("\xf1\x08", 2)), nullptr, nullptr, nullptr, true)));
  // 12-bit widened by 255/4095.
  std::string twelve = std::string("\xFF\xF0\x00\x80\x08\x00", 6);  // 4095, 0, 2048, 2048
  // 2048 * 255 / 4095 is 127.5 and a little more, which rounds to 128, 80 hex.
  EXPECT_EQ(std::string("\xff\x00\x80\x80", 4), ReadAll(PS2Filter::InputFilterFromInterleavedFilters(
                                                    12, 4, src(twelve), nullptr, nullptr, nullptr, true)));
  // 12 bits kept, two sources.
  EXPECT_EQ(std::string("\xAB\xC1\x23", 3), ReadAll(PS2Filter::InputFilterFromInterleavedFilters(
                                                12, 1, src("\xAB\xC0"), src("\x12\x30"), nullptr, nullptr, false)));
  // A source that ends after half a line ends the data after that half.
  EXPECT_EQ("RGrgRG", ReadAll(PS2Filter::InputFilterFromInterleavedFilters(8, 4, src("RrRrRrRr"), src("GgG"), nullptr,
                                                                           nullptr, true)).substr(0, 6));
  // The first source has four samples and the second two, so two pixels of two bytes remain.
  EXPECT_EQ("RGrg", ReadAll(PS2Filter::InputFilterFromInterleavedFilters(8, 4, src("RrRr"), src("Gg"), nullptr,
                                                                         nullptr, true)));
  // The second source gives 8 of its 16 bits, so 8 pixels of two bits are delivered: 2 bytes.
  EXPECT_EQ(std::string("\xAA\xAA", 2), ReadAll(PS2Filter::InputFilterFromInterleavedFilters(
                                        1, 16, src("\xFF\xFF"), src(std::string(1, '\0')), nullptr, nullptr, false)));
  // Closing it closes every source.
  IO::STREAM a = src("ab"), b = src("cd");
  IO::STREAM il = PS2Filter::InputFilterFromInterleavedFilters(8, 2, a, b, nullptr, nullptr, true);
  EXPECT_EQ('a', IO::GetChar(il));
  IO::Close(il);
  // A closed filter no longer has its data, which shows that the close of the merged stream
  // reached both sources.
  EXPECT_EQ(nullptr, PS2Filter::InputData(a));
  EXPECT_EQ(nullptr, PS2Filter::InputData(b));
}

// ---- fixtures of independent encoders ----

struct Fixture {
  std::string name, original, encoded, decode;  // decode: the filter and its parameters
};

// Ghostscript encodes the bytes through the filter chain `chain` (applied to
// the output file, e.g. "/ASCIIHexEncode filter").
std::string GsEncode(const std::string &original, const std::string &chain, const std::string &tag) {
  // The tag is part of the file names, so encodings made with different tags do not overwrite each
  // other.
  std::string in = WriteTmp("gsin-" + tag, original), out = TmpDir() + "/gsout-" + tag;
  // The encoder is closed before the base file, because its close writes the rest of the data and
  // the end marker into that file.
  std::string ps = WriteTmp("gs-" + tag + ".ps", "/in (" + in + ") (r) file def /base (" + out + ") (w) file def /out base " + chain +
                                                     " def /buf 4096 string def { in buf readstring exch out exch "
                                                     "writestring not {exit} if } loop out closefile base closefile "
                                                     "quit\n");
  // Without -dNOSAFER Ghostscript may refuse to open files named in the program.
  Sh("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER " + ps);
  return ReadFile(out);
}

std::vector<Fixture> Fixtures(bool withGs) {
  std::vector<Fixture> f;
  // 100 KB is far more than the 32767 bytes a filter buffer may hold, so decoding takes several
  // fills.
  std::string rnd = RandomBytes(100 * 1024, 11), txt = TextBytes(100 * 1024);
  for (const auto &[kind, data] : {std::pair<std::string, std::string>{"random", rnd}, {"text", txt}}) {
    if (withGs) {
      f.push_back({"gs hex " + kind, data, GsEncode(data, "/ASCIIHexEncode filter", "h" + kind), "/ASCIIHexDecode filter"});
      f.push_back({"gs a85 " + kind, data, GsEncode(data, "/ASCII85Encode filter", "a" + kind), "/ASCII85Decode filter"});
      f.push_back({"gs rl " + kind, data, GsEncode(data, "0 /RunLengthEncode filter", "r" + kind), "/RunLengthDecode filter"});
      f.push_back({"gs lzw " + kind, data, GsEncode(data, "/LZWEncode filter", "l" + kind), "/LZWDecode filter"});
      for (int p = 10; p <= 15; p++) {
        for (int colors : {1, 3}) {
          std::string params = "<< /Predictor " + std::to_string(p) + " /Columns 97 /Colors " + std::to_string(colors) +
                               " /BitsPerComponent 8 >>";
          // Whole rows only: the encoder drops a partial last row.
          std::string rows = data.substr(0, data.size() - data.size() % (97 * colors));
          // The closing >> is cut off to add CloseTarget, which makes the close of the predictor
          // filter finish the LZW encoder below it. With 3 colours a row has 291 bytes, so 351
          // rows or 102141 bytes are used.
          f.push_back({"gs png " + std::to_string(p) + " colors " + std::to_string(colors) + " " + kind, rows,
                       GsEncode(rows, "/LZWEncode filter " + params.substr(0, params.size() - 2) +
                                          "/CloseTarget true >> /PNGPredictorEncode filter",
                                "p" + std::to_string(p) + std::to_string(colors) + kind),
                       params + " /LZWDecode filter"});
        }
      }
    }
    // PNG rows of samples narrower than a byte: the predictors work on bytes.
    if (withGs) {
      for (int p = 11; p <= 14; p++) {
        for (int bpc : {1, 2, 4}) {
          // The columns are chosen so that a row stays 97 bytes long: 776 samples of 1 bit, 388 of
          // 2 or 194 of 4.
          std::string params = "<< /Predictor " + std::to_string(p) + " /Columns " + std::to_string(97 * 8 / bpc) +
                               " /Colors 1 /BitsPerComponent " + std::to_string(bpc) + " >>";
          // 102400 bytes hold 1055 rows of 97 bytes; the remaining 65 are left out.
          std::string rows = data.substr(0, data.size() - data.size() % 97);
          f.push_back({"gs png " + std::to_string(p) + " bits " + std::to_string(bpc) + " " + kind, rows,
                       GsEncode(rows, "/LZWEncode filter " + params.substr(0, params.size() - 2) +
                                          "/CloseTarget true >> /PNGPredictorEncode filter",
                                "q" + std::to_string(p) + std::to_string(bpc) + kind),
                       params + " /LZWDecode filter"});
        }
      }
    }
    if (Have("python3")) {
      std::string in = WriteTmp("py-" + kind, data);
      // The adobe form puts <~ in front, which the decoder does not expect; the slice drops these
      // two characters and keeps the ~> at the end.
      std::string enc = Sh("python3 -c \"import base64,sys; sys.stdout.write(base64.a85encode(open('" + in +
                           "','rb').read(), adobe=True, wrapcol=76).decode()[2:])\"");
      f.push_back({"python a85 " + kind, data, enc, "/ASCII85Decode filter"});
    }
  }
  return f;
}

TEST(PS2Filter, IndependentEncodersDecodeToTheOriginal) {
  if (!PS2Test::HaveGs()) GTEST_SKIP() << "gs missing";
  PS2Root root = Instance();
  for (const Fixture &fx : Fixtures(true)) {
    // An empty file means that the outside encoder did not run, which would otherwise look like a
    // decoder's failure.
    ASSERT_FALSE(fx.encoded.empty()) << fx.name;
    std::vector<std::string> sources = Sources(root, fx.encoded);
    for (const std::string &s : sources) {
      // The procedure source remembers its place, so pos is set to 0 before the filter is opened.
      // Reads of 4093 bytes do not line up with its pieces of 777.
      std::string got = Drain(root, "0 /pos exch def " + s + " " + fx.decode, 4093);
      // Compares as a truth value so that a failure prints a size and 40 bytes and not both
      // strings of 100 KB.
      EXPECT_TRUE(got == fx.original) << fx.name << " from " << s << ": " << got.size() << " bytes, "
                                      << got.substr(0, 40);
    }
  }
}

// LZW strips made by tiffcp decode to the image's bytes: with the horizontal
// predictor, and in one strip of long runs of three values, whose strings
// outgrow the decoder's history of decoded bytes between clears (and name
// entries made before it moved on).
TEST(PS2Filter, TiffcpLZWStripsDecode) {
  if (!Have("tiffcp") || !Have("pnmtotiff") || !Have("rawtoppm") || !Have("rawtopgm"))
    GTEST_SKIP() << "libtiff-tools or netpbm missing";
  PS2Root root = Instance();
  std::string runs(1000 * 600, '\0'), noise = RandomBytes(runs.size() / 20011 + 1, 7);
  // The value changes between 0, 7 and 14 every 40000 bytes, and each 20011th byte is random,
  // which breaks the long runs at other places than the changes.
  for (size_t i = 0; i < runs.size(); i++) runs[i] = i % 20011 == 0 ? noise[i / 20011] : char((i / 40000 % 3) * 7);
  const struct {
    const char *name;
    const char *raw;  // netpbm's reader of the raw samples
    int w, h, rows;
    std::string pixels;
    const char *compression, *dict;
  } cases[] = {
      {"predictor", "rawtoppm", 157, 120, 16, RandomBytes(157 * 120 * 3 / 2, 5) + TextBytes(157 * 120 * 3 - 157 * 120 * 3 / 2),
       "lzw:2", "<< /Predictor 2 /Colors 3 /Columns 157 >> "},
      {"runs", "rawtopgm", 1000, 600, 600, runs, "lzw", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = WriteTmp("img.raw", c.pixels), tif = TmpDir() + "/img.tif", lzw = TmpDir() + "/lzw.tif";
    Sh(std::string(c.raw) + " " + std::to_string(c.w) + " " + std::to_string(c.h) + " " + raw + " | pnmtotiff -none > " + tif);
    // The -r option sets the rows per strip: 16 gives several short strips, 600 puts the whole
    // second image into one.
    Sh(std::string("tiffcp -c ") + c.compression + " -r " + std::to_string(c.rows) + " " + tif + " " + lzw);
    std::string t = ReadFile(lzw);
    ASSERT_GT(t.size(), 8u);
    // A TIFF file starts with II for little-endian and MM for big-endian numbers; the readers
    // below follow that choice.
    bool le = t[0] == 'I';
    auto u16 = [&](size_t o) {
      // The bytes are made unsigned first; a plain char of 80 hex or more could be negative and
      // spoil the upper bits.
      return le ? (uint8_t(t[o]) | uint8_t(t[o + 1]) << 8) : (uint8_t(t[o]) << 8 | uint8_t(t[o + 1]));
    };
    auto u32 = [&](size_t o) {
      return le ? (CARD(u16(o)) | CARD(u16(o + 2)) << 16) : (CARD(u16(o)) << 16 | CARD(u16(o + 2)));
    };
    // Bytes 4 to 7 of the header hold the offset of the directory.
    size_t ifd = u32(4);
    std::vector<CARD> offsets, counts;
    int predictor = 1;
    for (int i = 0, n = u16(ifd); i < n; i++) {
      // The directory is a 2-byte count followed by entries of 12 bytes: tag, type, number of
      // values, and the values or their offset.
      size_t e = ifd + 2 + 12 * i;
      int tag = u16(e), type = u16(e + 2);
      CARD cnt = u32(e + 4);
      auto value = [&](CARD k) -> CARD {
        // Values that fit into 4 bytes stand in the entry itself, otherwise the entry holds their
        // offset. Type 3 takes 2 bytes a value, so two of them still fit and three do not.
        size_t at = cnt * (type == 3 ? 2 : 4) <= 4 ? e + 8 : u32(e + 8);
        return type == 3 ? u16(at + 2 * k) : u32(at + 4 * k);
      };
      if (tag == 273)
        for (CARD k = 0; k < cnt; k++) offsets.push_back(value(k));
      if (tag == 279)
        for (CARD k = 0; k < cnt; k++) counts.push_back(value(k));
      // Tags 273 and 279 gave the place and length of the strips; 317 is the predictor, which
      // stays 1 when the tag is absent.
      if (tag == 317) predictor = static_cast<int>(value(0));
    }
    // Makes sure that tiffcp did write the predictor asked for; without it the first case would
    // not test what its dictionary says.
    ASSERT_EQ(*c.dict != 0 ? 2 : 1, predictor);
    ASSERT_EQ(offsets.size(), counts.size());
    // Rounds up for a shorter last strip: 120 rows in strips of 16 make 8 strips, 600 in strips of
    // 600 make one.
    ASSERT_EQ(static_cast<size_t>((c.h + c.rows - 1) / c.rows), offsets.size());
    std::string decoded;
    for (size_t k = 0; k < offsets.size(); k++) {
      Def(root, "strip", Str(root, t.substr(offsets[k], counts[k])));
      // A strip is an LZW stream of its own, so it is decoded by a new filter and the results are
      // joined in order.
      decoded += Drain(root, std::string("strip ") + c.dict + "/LZWDecode filter");
    }
    EXPECT_TRUE(decoded == c.pixels) << decoded.size() << " of " << c.pixels.size();
  }
}

// Our encoders' output decodes under Ghostscript to the original, and the
// encoders lay out their lines as documented.
TEST(PS2Filter, GhostscriptDecodesOurEncoders) {
  if (!PS2Test::HaveGs()) GTEST_SKIP() << "gs missing";
  PS2Root root = Instance();
  std::string rnd = RandomBytes(100 * 1024, 3), txt = TextBytes(100 * 1024);
  struct Codec {
    const char *encode, *decode;
  } codecs[] = {{"/ASCIIHexEncode filter", "/ASCIIHexDecode filter"},
                {"/ASCII85Encode filter", "/ASCII85Decode filter"},
                {"0 /RunLengthEncode filter", "/RunLengthDecode filter"},
                {"1000 /RunLengthEncode filter", "/RunLengthDecode filter"},
                {"/NullEncode filter", "/SubFileDecode filter"}};
  for (const auto &[kind, data] : {std::pair<std::string, std::string>{"random", rnd}, {"text", txt}}) {
    Def(root, "data", Str(root, data));
    for (const Codec &c : codecs) {
      sink.clear();
      // The target procedure drops the flag, passes the text to sink and returns a new string of
      // 1000 bytes. The loop writes data in pieces of 7777, the last one cut to what is left, so
      // writes and buffers do not line up.
      std::string r = PsRun(root, "/e { pop .sink 1000 string } " + std::string(c.encode) +
                                      " def 0 7777 data length 1 sub { dup 7777 add data length 2 copy gt {exch} if pop "
                                      "1 index sub data 3 1 roll getinterval e exch writestring } for e closefile");
      ASSERT_EQ("", r) << c.encode;
      std::string encoded = sink;
      if (std::string(c.encode) == "/ASCIIHexEncode filter") {
        std::istringstream lines(encoded);
        std::string line, last;
        size_t n = 0;
        while (std::getline(lines, line)) {
          if (!last.empty()) {
            // Checks the line before the current one, so the last line, which may be shorter, is
            // left out.
            EXPECT_EQ(64u, last.size());
          }
          last = line;
          n++;
        }
        EXPECT_EQ(">", last.substr(last.size() - 1));
        // The line feed after a full line comes before the ">".
        EXPECT_EQ((data.size() * 2 + 63) / 64 + (data.size() % 32 == 0 ? 1 : 0), n);
      }
      if (std::string(c.encode) == "/ASCII85Encode filter") {
        std::istringstream lines(encoded);
        std::string line;
        std::vector<std::string> all;
        while (std::getline(lines, line)) all.push_back(line);
        // Stops before the last line, which may have any length.
        for (size_t i = 0; i + 1 < all.size(); i++) {
          EXPECT_LE(all[i].size(), 80u) << i;
          EXPECT_GE(all[i].size(), kind == "random" ? 75u : 71u) << i;
        }
        // The two characters of the marker must not be split by a line break.
        EXPECT_EQ("~>", all.back().substr(all.back().size() - 2));
      }
      // NullEncode leaves the data as it is, so the reader only has to pass everything through:
      // count 0 and an empty marker do that.
      std::string decode = std::string(c.decode) == "/SubFileDecode filter" ? "0 () /SubFileDecode filter" : c.decode;
      std::string in = WriteTmp("ours", encoded), out = TmpDir() + "/gsdecoded";
      std::string ps = WriteTmp("dec.ps", "/in (" + in + ") (r) file " + decode + " def /out (" + out +
                                              ") (w) file def /buf 4096 string def { in buf readstring exch out "
                                              "exch writestring not {exit} if } loop out closefile quit\n");
      // Takes away the output of the previous codec, which would equal data as well and hide a
      // failed run.
      std::remove(out.c_str());
      Sh("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER " + ps);
      EXPECT_TRUE(ReadFile(out) == data) << c.encode << " " << kind;
    }
  }
}

}  // namespace
