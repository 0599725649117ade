// Instance creation, the start-up files and the job phases, end to end: jobs
// run by DoStream in an instance made by Create, their printed output
// compared.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>
#include <sstream>
#include <string>

#include "Atom.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "PS2.h"
#include "PS2DSC.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SystemSwitch.h"
#include "TestTempDir.h"

namespace {

using namespace PS2Prelude;

// Each test makes its own instance, and its root lives on across the Job calls. A later job can
// therefore show what an earlier one left behind, which is how most tests here check persistence
// and clean-up.
struct Instance : PS2Test::Instance {
  Instance() { Start(); }
  // Runs text as a job: its output, then "JobAborted"/"JobError" when raised.
  std::string Job(const std::string &text) {
    // Stays empty when the phases end normally, so a plain job compares equal to its printed
    // output alone. A raised end adds its name directly after the last output, with no separator.
    const char *how = "";
    With([&] {
      (void)ZM::Catch([&] { PS2::DoStream(root, IO::RIS(Rope::FromCString(text.c_str())), PS2Graphics::CreateNullHandle()); },
                      [&](const ZM::Raised &r) {
                        // JobAborted comes from a phase that ended abnormally and has already run
                        // the final cleanup. JobError stands for an interpreter error that escaped
                        // a phase. Any other error is rejected here and goes on to the caller,
                        // which AnOuterUnwindRunsTheFinalCleanup depends on when it calls DoStream
                        // itself.
                        if (r.Is(PS2::JobAborted)) return (how = "JobAborted", ZM::UnwindWith(0));
                        if (r.Is(PS2::JobError)) return (how = "JobError", ZM::UnwindWith(0));
                        return ZM::Reject();
                      });
    });
    return Output() + how;
  }
};

PS2Object SysGet(PS2Root root, const char *key) {
  // The text is filled in by hand: room for the key, its bytes, then the length. The length is
  // narrowed to 16 bits, so a key must stay below 65536 characters.
  Rope::REFTEXT t = RefText::New(static_cast<INT>(std::strlen(key)));
  std::memcpy(t->text, key, std::strlen(key));
  t->length = static_cast<uint16_t>(std::strlen(key));
  return PI::DictGetTextNoError(root->systemDict, t);
}

TEST(PS2Job, ErrorReportFlushAndCleanState) {
  Instance in;
  EXPECT_EQ("", in.Output());
  EXPECT_EQ("", in.Job("/mine 7 def"));
  // Position 16 in the expected report can be counted from this text: div ends at character 15,
  // and the newline that ends the token has been read as well. The operands 1 and 0 are back on
  // the stack when the report lists it.
  std::string out = in.Job("(abc) = 1 0 div\n(never) =\n");
  EXPECT_EQ(
      "abc\n"
      "%%[ Error: undefinedresult; OffendingCommand: div; in %stdin near position 16 ]%%\n"
      "(OSTACK)\n1\n0\n"
      "(ESTACK)\n[???] \n//stopped\n-file-\n//div\n[???] \n"
      "(DSTACK)\nsystemdict\nglobaldict\nuserdict\n"
      "%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%\n"
      "JobAborted",
      out);
  // ExecCleanup has restored to save level 0 and emptied the execution stack. It sets the phase to
  // 0 before PruneCaches, which clears the operand stack only in that phase, so the four checks
  // together show that the cleanup ran to that point.
  EXPECT_EQ(0u, in.root->saveLevel);
  EXPECT_EQ(0u, JobPhase(in.root));
  EXPECT_EQ(0u, in.root->execCount);
  EXPECT_EQ(0u, in.root->opCount);
  // The next job runs at save level 2 without the earlier jobs' definitions.
  EXPECT_EQ("2\nfalse\n", in.Job("vmstatus pop pop = /mine where { pop true } { false } ifelse ="));
}

TEST(PS2Job, StandardObjectsAfterCreation) {
  Instance in;
  EXPECT_EQ(1, IntValue(SysGet(in.root, "serialnumber")));
  EXPECT_EQ(0, IntValue(SysGet(in.root, "revision")));
  EXPECT_EQ(2, IntValue(SysGet(in.root, "languagelevel")));
  // A string carries its access in the object, so Access suffices here. The access of a dictionary
  // belongs to the dictionary itself, which is why the next check goes through DictAccess.
  EXPECT_EQ(readOnly, Access(SysGet(in.root, "version")));
  EXPECT_EQ(readOnly, PI::DictAccess(SysGet(in.root, "FilterDict")));
  EXPECT_EQ("(2015.0)\n/Filter /Category resourcestatus: true\nLZWEncode: false\n",
            in.Job("version == (/Filter /Category resourcestatus: ) print /Filter /Category resourcestatus "
                   "{ pop pop true } { false } ifelse = (LZWEncode: ) print /LZWEncode /Filter resourcestatus ="));
  // resourcestatus leaves two values under true when the resource exists, but a lone false when it
  // does not. The procedure drops the two values so that one boolean is printed in either case.
  EXPECT_EQ("true\n", in.Job("/CCITTFaxDecode /Filter resourcestatus { pop pop true } { false } ifelse ="));
}

TEST(PS2Job, PrintingProcedures) {
  Instance in;
  // The rows contrast = with ==, and stack with pstack: the first form gives --nostringval-- for
  // an array where the second writes it out. Both stack listings start at the top. Long values are
  // cut with dots: the 40 numbers made by 0 1 39 for show the first 32, while a string of 64 plain
  // characters is still printed whole.
  struct Case {
    const char *text, *expect;
  } cases[] = {
      {"1 true /n (s) [1 [2 (x)] /a {1 add} true] stack", "--nostringval--\ns\nn\ntrue\n1\n"},
      {"1 true /n (s) [1 [2 (x)] /a {1 add} true] pstack", "[1 [2 (x)] /a {1 add} true]\n(s)\n/n\ntrue\n1\n"},
      {"(a\\nb\\\\c\\(\\)) ==", "(a\\012b\\134c\\050\\051)\n"},
      {"/add load == {/add load exec} 0 get ==", "//add\n/add\n"},
      {"{add} 0 get ==", "add\n"},
      {"(0123456789012345678901234567890123456789012345678901234567890123) dup == 0 63 getinterval ==",
       "(0123456789012345678901234567890123456789012345678901234567890123)\n"
       "(012345678901234567890123456789012345678901234567890123456789012)\n"},
      {"65 string ==", "(\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
                       "\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
                       "\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000...)\n"},
      {"[ 0 1 39 { } for ] ==", "[0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 ...]\n"},
      {"null == mark == userdict == errordict == 1 dict == (x) noaccess ==", "null\nmark\nuserdict\nerrordict\n-dict-\n-string-\n"},
      {"1 internaldict count =", "0\n"},
      {"clear stack pstack (done) =", "done\n"},
  };
  // All rows share one instance though several leave operands behind, the first one five of them.
  // The clearing at the end of each job keeps a row from seeing its predecessor's stack.
  for (const Case &c : cases) EXPECT_EQ(c.expect, in.Job(c.text)) << c.text;
}

TEST(PS2Job, StartJobAndPasswords) {
  // A granted startjob ends the current pass of the loop in ExecJob: the old job is cleaned up
  // without being final, serverdict is opened for writing, and true is pushed for the next pass.
  // That pass goes on reading the same stream, so the = after startjob prints that true.
  Instance in;
  // The default passwords are 0.
  EXPECT_EQ("%%[ startjob; permanent state may be changed ]%%\ntrue\n",
            in.Job("true 0 startjob = /kept 1 def"));
  // The definition was made after true 0 startjob, outside the save that encapsulates an ordinary
  // job, so the restore at the end of that job did not undo it.
  EXPECT_EQ("true\n", in.Job("/kept where { pop true } { false } ifelse ="));
  // A wrong password is no error: startjob returns false, prints no message, and the job goes on
  // encapsulated.
  EXPECT_EQ("false\n", in.Job("true 5 startjob ="));
  // An encapsulated job's definitions vanish.
  EXPECT_EQ("", in.Job("/gone 1 def"));
  EXPECT_EQ("false\n", in.Job("/gone where { pop true } { false } ifelse ="));
  // The start-job password cannot be changed without the system password.
  std::string refused = in.Job("<< /StartJobPassword 9 >> setsystemparams");
  EXPECT_NE(std::string::npos, refused.find("%%[ Error: invalidaccess; OffendingCommand: setsystemparams")) << refused;
  // Password 0 still works, so the refused setsystemparams left the old password in force.
  EXPECT_EQ("%%[ startjob; permanent state may be changed ]%%\ntrue\n", in.Job("true 0 startjob ="));
  // A top-level stop: no report, the flushing line, JobAborted.
  EXPECT_EQ("%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%\nJobAborted", in.Job("stop (no) ="));
  EXPECT_EQ(0u, in.root->saveLevel);
}

TEST(PS2Job, StatusdictAndPrinterDictionaries) {
  Instance in;
  // Results print from the top of the stack, so 9 sccbatch gives 0 before 9600. For eescratch, 63
  // is accepted and 64 is a rangecheck. For setprintername in an encapsulated job, a string gives
  // invalidaccess but a number typecheck, so a wrong type is reported ahead of the missing
  // permission.
  struct Case {
    const char *text, *expect;
  } cases[] = {
      {"statusdict begin 9 sccbatch = = 63 eescratch = 10 setjobtimeout jobtimeout = end", "0\n9600\n0\n10\n"},
      {"serverdict begin 52 fontname == 12 fontname == end", "/Courier\n/Symbol\n"},
      {"/letter load /11x17 load eq /executive load /a4 load eq and =", "true\n"},
      {"{ statusdict /setprintername get (x) exch exec } stopped = $error /command get ==", "true\n/invalidaccess\n"},
      {"{ statusdict begin (x) setprintername end } stopped = $error /errorname get ==", "true\n/invalidaccess\n"},
      {"{ statusdict begin 1 setprintername end } stopped = $error /command get ==", "true\n/typecheck\n"},
      {"{ statusdict begin 64 eescratch end } stopped = $error /command get ==", "true\n/rangecheck\n"},
      {"statusdict begin 0 checkpassword = 0 1 setpassword end", ""},
  };
  for (const Case &c : cases) {
    std::string got = in.Job(c.text);
    // Only the start of the output is compared, so a row may print more than it lists. The last
    // row expects the empty text, which matches any output, and so pins down no result.
    EXPECT_EQ(0u, got.find(c.expect)) << c.text << "\n" << got;
  }
  // Once unencapsulated, the guarded procedures work; the settings persist.
  EXPECT_EQ("%%[ startjob; permanent state may be changed ]%%\n44\n",
            in.Job("true 0 startjob pop statusdict begin -300 setpagetype pagetype = end"));
  // The value set by the unencapsulated job is read back by a later, encapsulated one. It was
  // given as -300 and reads as 44, which is 300 - 256.
  EXPECT_EQ("44\n", in.Job("statusdict begin pagetype = end"));
}

// What Ghostscript prints for the program.
std::string GsOutput(const std::string &program) {
  const TestTemp::Dir dir("ps2job");
  // An empty result makes the comparison in the caller fail rather than pass, because the programs
  // compared all print something.
  if (!dir.ok()) return "";
  std::string ps = dir / "t.ps", out = dir / "out.txt";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // program file before gs is started on it.
  std::ofstream(ps) << program << "\n";
  std::string cmd = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + ps + " > " + out + " 2>/dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  // The pipe itself carries nothing, since the shell sends the output to a file. Closing it waits
  // for the command to end, so the file is complete when it is read below.
  if (pipe != nullptr) pclose(pipe);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return text.str();
}

TEST(PS2Job, EncodingsAndSystemNamesAgreeWithGhostscript) {
  if (!PS2Test::HaveGs()) GTEST_SKIP() << "no /usr/bin/gs";
  Instance in;
  for (const char *vector : {"StandardEncoding", "ISOLatin1Encoding"}) {
    std::string program = std::string(vector) + " { == } forall " + vector + " length =";
    std::string mine = in.Job(program);
    EXPECT_EQ(GsOutput(program), mine) << vector;
    // Agreement alone would also hold for two empty or equally wrong outputs. The first entry of
    // both vectors is therefore checked against a fixed name.
    EXPECT_EQ(0u, mine.find("/.notdef\n")) << vector;
  }
  // The system names through the binary token of a system name index.
  std::string mine = in.Job("systemnames 0 226 getinterval { == } forall systemnames length = systemnames 226 get ==");
  // Each round builds a two-byte string, 145 followed by the index, and lets token turn it into a
  // name. token leaves the rest of the string, the name and true: pop drops the true, and exch pop
  // drops the rest. Indices 0 to 225 match the 226 entries taken from systemnames, and entry 226
  // itself must be null.
  std::string theirs = GsOutput("0 1 225 { 2 string dup 0 145 put dup 1 4 -1 roll put token pop exch pop == } for");
  EXPECT_EQ(theirs + "478\nnull\n", mine);
  // In octal, 221 is the literal-name token 145, and 341 is 225, the last index before the gap.
  // The check after this one uses 222, that is 146, for the executable form, which == prints
  // without a slash.
  EXPECT_EQ("/abs\n/setpattern\n", in.Job("(\\221\\000) token pop exch pop == (\\221\\341) token pop exch pop =="));
  EXPECT_EQ("setpattern\n", in.Job("(\\222\\341) token pop exch pop =="));
  // Names 256 to 477 through binary object sequences of one name given by
  // its index (literal, and executable for the first and the last).
  const std::string byIndex =
      "{ /i exch def <8001000c0300ffff00000000> dup 10 i -8 bitshift put dup 11 i 255 and put "
      "dup 4 t put token pop exch pop 0 get == }";
  // The index is stored in two bytes: 477 becomes 1 at offset 10 and 221 at offset 11. The
  // variable t sets the type byte: 3 is a literal name, and 131 adds the executable bit, 128. The
  // two exec calls after the loop thus repeat the first and the last name in executable form.
  const std::string sequences = "/t 3 def 256 1 477 " + byIndex + " for /t 131 def 256 " + byIndex + " exec 477 " +
                                byIndex + " exec";
  std::string seqTheirs = GsOutput(sequences);
  EXPECT_EQ(seqTheirs, in.Job(sequences));
  // 222 entries from 256 reach index 477. The two prints at the end supply the executable names,
  // which have no slash, in the order in which the sequences produce them.
  EXPECT_EQ(seqTheirs, in.Job("systemnames 256 222 getinterval { == } forall (=\n) print (Separation\n) print"));
  EXPECT_EQ(0u, seqTheirs.find("/=\n/==\n/ISOLatin1Encoding\n/StandardEncoding\n/[\n/]\n")) << seqTheirs;
}

// StandardEncoding against the codes of the URW base 35 fonts' metrics files
// that declare the standard encoding.
TEST(PS2Job, StandardEncodingAgreesWithTheFontMetrics) {
  const std::string dir = "/usr/share/fonts/type1/urw-base35/";
  Instance in;
  // Prints one line for each code, such as 65 A. Using = rather than == leaves out the slash, so
  // the names compare directly with those in the metrics files.
  std::string mine = in.Job("0 1 255 { dup =print ( ) print StandardEncoding exch get = } for");
  std::map<int, std::string> ours;
  std::istringstream lines(mine);
  for (std::string code, name; lines >> code >> name;) ours[std::stoi(code)] = name;
  int files = 0, checked = 0;
  for (const char *font : {"NimbusRoman-Regular", "NimbusSans-Regular", "NimbusMonoPS-Regular", "URWBookman-Light",
                           "C059-Roman", "P052-Roman", "URWGothic-Book", "NimbusSansNarrow-Regular"}) {
    std::ifstream afm(dir + font + ".afm");
    // A font that is not installed is passed over. Only the files found are counted, which scales
    // the minimum below and lets the test skip when there are none.
    if (!afm) continue;
    files++;
    bool standard = false;
    for (std::string line; std::getline(afm, line);) {
      // The flag starts false for each file, so character lines count only once the scheme has
      // been declared above them. A file with another encoding adds no checks.
      if (line.rfind("EncodingScheme AdobeStandardEncoding", 0) == 0) standard = true;
      if (!standard || line.rfind("C ", 0) != 0) continue;
      int code = std::atoi(line.c_str() + 2);
      size_t n = line.find(" N ");
      // Glyphs without a code are listed with a negative one and have no place in the encoding.
      if (code < 0 || n == std::string::npos) continue;
      // For the line C 65 ; WX 722 ; N A ; the search finds n = 15, the name starts at 18 and the
      // next space is at 19, so one character is taken: A.
      std::string name = line.substr(n + 3, line.find(' ', n + 3) - n - 3);
      // A code that is absent from the map yields an empty name here, and so shows up as a
      // mismatch.
      EXPECT_EQ(name, ours[code]) << font << " code " << code;
      checked++;
    }
  }
  if (files == 0) GTEST_SKIP() << "no fonts-urw-base35 metrics";
  EXPECT_GT(checked, 100 * files);
}

// An execstackoverflow handler that overflows again ends the execution
// abnormally instead of being retried without end.
TEST(PS2Job, OverflowInTheOverflowHandlerEndsTheExecution) {
  Instance in;
  PS2::ProtectedResult r{};
  in.With([&] {
    // The 1 after each recursive call keeps the procedure unfinished, so every level stays on the
    // execution stack. f overflows first, and its handler is popped and run. g then overflows
    // inside that handler, which ends the execution as abnormal. With absorb true, that is
    // returned in the result and not raised as JobError.
    r = PS2::ProtectedExecute(
        in.root,
        PS2::MakeExecString(in.root, "errordict /execstackoverflow { /g { g 1 } def g } put /f { f 1 } def f"),
        "Test", true);
  });
  EXPECT_TRUE(r.abnormal);
  EXPECT_FALSE(r.startJob);
}

TEST(PS2Job, ExitServerPjlAndBlendedFonts) {
  Instance in;
  // exitserver uses the same restart as startjob, but fromexitserver is then true, so ExecJob
  // resets that flag instead of pushing a boolean. Hence the operand count is 0 and the flag reads
  // false afterwards.
  EXPECT_EQ("%%[ startjob; permanent state may be changed ]%%\n0\nfalse\n",
            in.Job("0 serverdict /exitserver get exec count = serverdict /fromexitserver get ="));
  std::string refused = in.Job("1 serverdict /exitserver get exec");
  EXPECT_EQ(0u, refused.find("%%[ Error: invalidaccess; OffendingCommand: exitserver")) << refused;
  // A printer command line before the program is not executed as PostScript. The next check shows
  // the same for a leading control-D character.
  EXPECT_EQ("ok\n", in.Job("@PJL ENTER LANGUAGE = POSTSCRIPT\n(ok) ="));
  EXPECT_EQ("ok\n", in.Job("\004 (ok) ="));
  const std::string font = "<< /FontName /MM /WeightVector [0.5 0.5] /UniqueID 5 /Private 1 dict >> ";
  // The weights 0.5 and 0.6 add up to 1.1 and are refused, while 0.25 and 0.75 below add up to 1
  // and are accepted. The blended font also loses the UniqueID of its source.
  EXPECT_EQ("true\n/makeblendedfont\n/rangecheck\n",
            in.Job("{ " + font + "[0.5 0.6] makeblendedfont } stopped = $error /command get == $error /errorname get =="));
  EXPECT_EQ("[0.25 0.75]\nfalse\n",
            in.Job(font + "[0.25 0.75] makeblendedfont dup /WeightVector get == /UniqueID known ="));
}

TEST(PS2Job, StructuredDocumentPartByPart) {
  Instance in;
  const char *text =
      "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n/p { (page ) print = } def\n"
      "%%Page: 1 1\n1 p\n%%Page: 2 2\n2 p\n%%Trailer\n(end) =\n%%EOF\n";
  PS2::DSCDocument doc = PS2::FromRope(Rope::FromCString(text));
  // DoPrologue and DoTrailer return without running anything unless the version is above 0, so the
  // rest of the test would be pointless without a recognised version.
  ASSERT_GT(doc->version, 0.0f);
  std::string out;
  auto run = [&](auto part) {
    in.With([&] {
      (void)ZM::Catch([&] { part(); }, [&](const ZM::Raised &r) { return r.Is(PS2::JobAborted) ? ZM::UnwindWith(0) : ZM::Reject(); });
    });
    out += in.Output();
  };
  PS2Graphics::GraphicsHandle gh = PS2Graphics::CreateNullHandle();
  // The prologue ends without a cleanup, so its definition of p and the prepared state remain for
  // the pages. DoTrailer runs the final cleanup, and only after it are save level and phase back
  // at 0.
  run([&] { PS2::DoPrologue(in.root, doc, gh); });
  run([&] { PS2::DoPage(in.root, doc, 2, gh); });
  // Pages are numbered from 1 and this document has two, so 0 and 3 return before touching the
  // root. Running page 2 ahead of page 1 shows that pages need not come in file order.
  run([&] { PS2::DoPage(in.root, doc, 0, gh); });
  run([&] { PS2::DoPage(in.root, doc, 3, gh); });
  run([&] { PS2::DoPage(in.root, doc, 1, gh); });
  run([&] { PS2::DoTrailer(in.root, doc, gh); });
  EXPECT_EQ("page 2\npage 1\nend\n", out);
  EXPECT_EQ(0u, in.root->saveLevel);
  EXPECT_EQ(0u, JobPhase(in.root));
  // Without structuring comments the prologue is not run.
  PS2::DSCDocument plain = PS2::FromRope(Rope::FromCString("(whole) =\n"));
  run([&] { PS2::DoPrologue(in.root, plain, gh); });
  run([&] { PS2::DoProgram(in.root, plain, gh); });
  EXPECT_EQ("page 2\npage 1\nend\nwhole\n", out);
}

TEST(PS2Job, LazyRootExecRunsInTheCompanion) {
  Instance in;
  // Runs the text directly at save level 0, outside any job. lazyrootexec needs that: the same
  // operator inside a job gives invalidaccess, as checked at the end. No job cleanup follows, so
  // the operands stay on the stack to be examined.
  auto atLevel0 = [&](const char *text) {
    in.With([&] { (void)PS2::ProtectedExecute(in.root, PS2::MakeExecString(in.root, text), "Test", true); });
  };
  atLevel0("userdict /marker 5 put 3 { normal$userdict /marker get add /inCompanion where { pop 0 } { 1 } ifelse add "
           "userdict /inCompanion true put } lazyrootexec");
  ASSERT_EQ(1u, in.root->opCount);
  // 3 is the operand, 5 comes from marker in the calling root's userdict, and 1 is added because
  // inCompanion is not yet defined: 9 in all.
  EXPECT_EQ(9, IntValue(in.root->opStack[0]));
  ASSERT_NE(nullptr, in.root->shared->similarRoot);
  EXPECT_EQ(in.root->execStackSize, in.root->shared->similarRoot->execStackSize);
  EXPECT_EQ(in.root->stdOut.ref, in.root->shared->similarRoot->stdOut.ref);
  // The same companion again: its userdict kept the mark of the first call.
  PS2Root first = in.root->shared->similarRoot;
  // The stack must be emptied first, since the 9 is still on it. The procedure drops its operand 0
  // and finds inCompanion from the first call, so it leaves 1.
  atLevel0("clear 0 { pop /inCompanion where { pop 1 } { 0 } ifelse } lazyrootexec");
  EXPECT_EQ(first, in.root->shared->similarRoot);
  EXPECT_EQ(1, IntValue(in.root->opStack[0]));
  EXPECT_EQ("true\n/invalidaccess\n", in.Job("{ 1 { } lazyrootexec } stopped = $error /errorname get =="));
  EXPECT_EQ("true\n/stackunderflow\n", in.Job("clear { lazyrootexec } stopped = $error /errorname get =="));
}

TEST(PS2Job, InteractiveExecutive) {
  Instance in;
  // The failing division ends its own statement and not the executive, and quit leaves only the
  // executive: the job then goes on with the rest of its stream and prints after.
  std::string out = in.Job("systemdict /executive get exec\n(hi) =\n1 0 div\nquit\n(after) =\n");
  EXPECT_EQ(0u, out.find("\nPostScript(r) Version 2015.0\n")) << out;
  EXPECT_NE(std::string::npos, out.find("Zenth-PS>hi\n")) << out;
  EXPECT_NE(std::string::npos, out.find("%%[ Error: undefinedresult; OffendingCommand: div")) << out;
  EXPECT_NE(std::string::npos, out.find("after\n")) << out;
}

// A statement's exit stays inside the statement: the executive reports an
// invalid exit for a bare one, a stopped around it gives true, and the
// executive goes on reading statements.
TEST(PS2Job, ExecutiveSurvivesAStatementsExit) {
  Instance in;
  std::string out = in.Job("systemdict /executive get exec\nexit\n{ exit } stopped =\n(still) =\nquit\n(after) =\n");
  EXPECT_NE(std::string::npos, out.find("%%[ Error: invalidexit; OffendingCommand: exit")) << out;
  EXPECT_NE(std::string::npos, out.find("Zenth-PS>true\n")) << out;
  EXPECT_NE(std::string::npos, out.find("Zenth-PS>still\n")) << out;
  EXPECT_NE(std::string::npos, out.find("after\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("dictstackunderflow")) << out;
}

TEST(PS2Job, MakeBlendedFontBlends) {
  Instance in;
  // The source font holds one case for each blending rule: two identifiers to drop, an XUID, a
  // boolean to weigh against a threshold, a stem list with a zero and a duplicate, and a FontInfo
  // with its own UniqueID.
  const std::string font =
      "<< /FontName /MM /WeightVector [0.5 0.5] /UniqueID 5 /XUID [1 2 3 4] /FID 7 /FontInfo << /UniqueID 1 /N 2 >> "
      "/Private << /ForceBoldThreshold 0.6 /BlueValues [0 0] >> "
      "/Blend << /FontBBox { {0 10} {0 20} } /Private << /ForceBold [false true] /StemSnapH [[5 1] [7 3] [0 0] [5 1]] "
      "/BlueValues [[-10 -20] [0 0]] >> >> >> ";
  // The weights are 0.25 and 0.75. The last two XUID entries become the weights times 65536: 16384
  // and 49152. FontBBox gives 10 * 0.75 = 7.5 and 20 * 0.75 = 15. ForceBold is true since 0.75
  // exceeds 0.6. StemSnapH blends to 2, 4, 0 and 2, of which 2 and 4 remain. BlueValues gives -2.5
  // - 15 = -17.5 and keeps its 0. $Blend turns 10 and 30 into 2.5 + 22.5 = 25.
  EXPECT_EQ(
      "[1 2 16384 49152]\nfalse false\n{7.5 15.0}\ntrue\n[2.0 4.0]\n[-17.5 0.0]\n1\n25.0\n",
      in.Job(font +
             "[0.25 0.75] makeblendedfont dup /XUID get == dup /UniqueID known =print ( ) print dup /FID known = "
             "dup /FontBBox get == dup /Private get /ForceBold get = dup /Private get /StemSnapH get == "
             "dup /Private get /BlueValues get == dup /FontInfo get length = 10 30 3 -1 roll /$Blend get exec ="));
  EXPECT_EQ("true\n/makeblendedfont\n/typecheck\n",
            in.Job("{ << /WeightVector [1] /Blend << /X 5 >> >> [1] makeblendedfont } stopped = $error /command get == "
                   "$error /errorname get =="));
}

// However a job leaves its execution (exit at the job level, startjob from
// inside loops and stopped contexts), the next pass and the next job start
// from a clean execution stack and no loop counts as running.
TEST(PS2Job, ExitAndStartJobFromNestedContexts) {
  Instance in;
  // The depth seen by an ordinary job is the yardstick. A pass begun by startjob from inside loops
  // must report the same number, or entries of the abandoned pass would still be on the stack.
  std::string depth = in.Job("countexecstack =");
  struct Case {
    const char *text;
    std::string expect;
  } cases[] = {
      {"{ exit } stopped =", "true\n"},
      {"/p { exit } def { 1 { { p } stopped = } repeat (yes) = } stopped =", "true\nyes\nfalse\n"},
      {"/p { exit } def 2 { p } repeat (yes) =", "yes\n"},
      {"{ { true 0 startjob } loop } stopped pop countexecstack =",
       "%%[ startjob; permanent state may be changed ]%%\n" + depth},
      {"[ 1 2 ] { pop { 1 { true 0 startjob } repeat } exec } forall pop countexecstack =",
       "%%[ startjob; permanent state may be changed ]%%\n" + depth},
      {"/stays 1 def countexecstack =", depth},
  };
  // The job's statements run under stopped, so an exit at their top level is
  // an invalid exit: reported, and the rest of the job flushed.
  std::string bare = in.Job("exit (no) =");
  EXPECT_EQ(0u, bare.find("%%[ Error: invalidexit; OffendingCommand: exit;")) << bare;
  EXPECT_EQ(std::string::npos, bare.find("no\n")) << bare;
  EXPECT_NE(std::string::npos, bare.find("JobAborted")) << bare;
  // ProtectedExecute raises this count while it runs and must lower it again however it ends. A
  // count left above 0 would make a later exit raise the signal where invalidexit is due.
  EXPECT_EQ(0u, in.root->exitCatchers);
  for (const Case &c : cases) {
    EXPECT_EQ(c.expect, in.Job(c.text)) << c.text;
    EXPECT_EQ(0u, in.root->exitCatchers) << c.text;
    EXPECT_EQ(0u, in.root->execCount) << c.text;
    EXPECT_EQ(0u, in.root->saveLevel) << c.text;
  }
}

// A stream whose reading fails with an error that is not PostScript's: the
// job is unwound from outside.
ZM::Error Pulled{"PS2JobTest.Pulled"};
CHAR PullingGetChar(IO::STREAM self) {
  CHAR c = IO::GetChar(self->backingStream);
  // Raised from inside the interpreter's own reading of the job, so it passes through every
  // protected level. ProtectedExecute and DoStream handle only errors they know.
  if (c == '@') ZM::Raise(Pulled);
  return c;
}
BOOL PullingEndOf(IO::STREAM self) { return IO::EndOf(self->backingStream); }

TEST(PS2Job, AnOuterUnwindRunsTheFinalCleanup) {
  Instance in;
  IO::StreamProcs cls = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                               .klass = Atom::MakeAtom(Rope::FromCString("Pulling")),
                                               .getChar = &PullingGetChar,
                                               .endOf = &PullingEndOf});
  // The @ is met while the procedure is still being scanned, so the loop does not start. The
  // definition of gone has already run by then, which gives the cleanup something to undo.
  IO::STREAM s = IO::CreateStream(cls, nullptr, IO::RIS(Rope::FromCString("/gone 1 def { 1 { @ } repeat } loop")));
  bool pulled = false;
  in.With([&] {
    // Pulled must arrive under its own name: the cleanup run during the unwinding may not replace
    // it with JobError.
    pulled = ZM::Catches(Pulled, [&] { PS2::DoStream(in.root, s, PS2Graphics::CreateNullHandle()); });
  });
  EXPECT_TRUE(pulled);
  EXPECT_EQ(0u, JobPhase(in.root));
  EXPECT_EQ(0u, in.root->saveLevel);
  EXPECT_EQ(0u, in.root->execCount);
  EXPECT_EQ(0u, in.root->exitCatchers);
  EXPECT_EQ("false\n", in.Job("/gone where { pop true } { false } ifelse ="));
}

std::string ReadFile(const std::string &path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Output files a job leaves open, referred to or dropped, are closed by the
// job's end with their content in place, also when a collection runs before
// the end (the switch "addFileGC" at 0 collects at every open).
TEST(PS2Job, OutputFilesLeftOpenAreClosedAtTheJobsEnd) {
  Instance in;
  const TestTemp::Dir dir("ps2jobfiles.", true);
  ASSERT_TRUE(dir.ok());
  const std::string d = dir.path();
  for (const char *key : {"readPrefixes", "writePrefixes"}) {
    PS2Object a = PI::ArrayCreate(in.root, 1);
    // The prefix is joined directly to a file name, so it needs its slash: the job's (kept)
    // becomes the file kept in the temporary directory.
    PI::ArrayPut(in.root, a, 0, PI::StringCreateFromChars(in.root, (d + "/").data(), static_cast<CARD>(d.size() + 1)));
    Rope::REFTEXT k = RefText::New(static_cast<INT>(std::strlen(key)));
    std::memcpy(k->text, key, std::strlen(key));
    k->length = static_cast<uint16_t>(std::strlen(key));
    PI::DictPutText(in.root, in.root->systemDict, k, a);
  }
  INT *gcLevel = static_cast<INT *>(SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("PS2")),
                                                       Atom::MakeAtom(Rope::FromCString("addFileGC"))));
  ASSERT_NE(nullptr, gcLevel);
  // The switch is looked up by name and not through this instance, so its old value is put back
  // once the job has run.
  INT was = *gcLevel;
  *gcLevel = 0;
  // The old content makes a file that was not rewritten differ from one whose new text was lost.
  for (const char *f : {"kept", "dropped", "closed"}) std::ofstream(d + "/" + f) << "old";
  // Four ways to leave a file: still named by f, not referred to at all, closed explicitly, and
  // opened between save and restore. A failed expectation here does not leave the test, so the
  // switch is still put back.
  EXPECT_EQ("done\n", in.Job("/f (kept) (w) file def f (kept new) writestring "
                             "(dropped) (w) file (dropped new) writestring "
                             "(closed) (w) file dup (closed new) writestring closefile "
                             "save (inner) (w) file (inner new) writestring restore "
                             "(done) ="));
  *gcLevel = was;
  EXPECT_EQ("kept new", ReadFile(d + "/kept"));
  EXPECT_EQ("dropped new", ReadFile(d + "/dropped"));
  EXPECT_EQ("closed new", ReadFile(d + "/closed"));
  EXPECT_EQ("inner new", ReadFile(d + "/inner"));
  // The next job finds them closed: nothing of theirs is held any more.
  EXPECT_EQ("kept new\n", in.Job("(kept) (r) file 20 string readstring pop = "));
}

TEST(PS2Job, DestroyLeavesTheRecordEmpty) {
  Instance in;
  PS2::Destroy(in.root);
  // The record itself outlives Destroy and can still be read. Only what it refers to is gone.
  EXPECT_EQ(nullptr, in.root->vm);
  EXPECT_TRUE(IsNil(in.root->systemDict));
  EXPECT_EQ(nullptr, in.root->shared);
  PS2::Destroy(nullptr);
}

// The printer's statusdict procedures, and the shell commands of the cubic
// tone reproduction curve.
TEST(PS2Job, PrinterProceduresAndTheCubicTRC) {
  Instance in;
  auto job = [&](const char *text) { return in.Job(std::string("statusdict begin ") + text + " end"); };
  struct Row {
    const char *text, *expected;
  } rows[] = {
      {"0.5 quillmarkTarninternalcorrectionA == -1 quillmarkTarninternalcorrectionA == "
       "0 quillmarkTarninternalcorrectionA == 0.25 quillmarkTarninternalcorrectionA ==",
       "0.4375\n1.0\n0.0\n0.132813\n"},
      {"-0.5 quillmarkTarninternalcorrectionB == 0.7 quillmarkTarninternalcorrectionB == "
       "3 quillmarkTarninternalcorrectionB ==",
       "2.0\n0.7\n3.0\n"},
      {"0 0 zenth300spot dup -1 ge exch 1 le and == 0.5 -0.5 zenthHCspot type ==", "true\nrealtype\n"},
      {"{ /x 0 zenth300spot } stopped == clear", "true\n"},
  };
  for (const Row &r : rows) EXPECT_EQ(r.expected, job(r.text)) << r.text;
  auto run = [](const char *line) {
    CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(Rope::FromCString(line), nullptr, nullptr);
    return PS2Test::S(r.out) + (r.result == Commander::Failure() ? "<failed>" : "");
  };
  // One number short of the four needed: the command fails with its usage text, and the next check
  // finds the curve unchanged.
  std::string bad = run("PS2ScreenCubicTRC 0 1 1");
  EXPECT_NE(std::string::npos, bad.find("<failed>")) << bad;
  EXPECT_NE(std::string::npos, bad.find("Set up a cubic TRC for PostScript")) << bad;
  EXPECT_EQ("0.4375\n", job("0.5 quillmarkTarninternalcorrectionA =="));
  // Slope 1 at both ends makes the curve a straight line, so 0.25 now maps to itself. Showing it
  // in 4 steps prints five rows, from 0 to 1.
  std::string set = run("PS2ScreenCubicTRC 0 1 1 1");
  EXPECT_EQ(0u, set.find("WAS: PS2ScreenCubicTRC 0.0 0.0 1.0 0.5\nIS: PS2ScreenCubicTRC 0.0 1.0 1.0 1.0\n")) << set;
  EXPECT_EQ("0.25\n", job("0.25 quillmarkTarninternalcorrectionA =="));
  std::string show = run("PS2ScreenShowCubicTRC 4");
  EXPECT_EQ(0u, show.find("PS2ScreenCubicTRC 0.0 1.0 1.0 1.0\n0.0 => 0.0\n0.25 => 0.25\n0.5 => 0.5\n0.75 => 0.75\n1.0 => 1.0\n"))
      << show;
  EXPECT_NE(std::string::npos, run("PS2ScreenShowCubicTRC 0").find("<failed>"));
  (void)run("PS2ScreenCubicTRC 0 0 1 0.5");
}

// The colour rendering resources, and the device-table operators that job
// preparation defines in $ColorTablesDict.
TEST(PS2Job, ColorRenderingResourcesAndTheColorTables) {
  Instance in;
  // findcolorrendering leaves a name under a boolean that tells whether a match was found. The
  // exch makes the name print first.
  EXPECT_EQ("/DefaultColorRendering\nfalse\n", in.Job("/Perceptual findcolorrendering exch == =="));
  EXPECT_EQ("/Perceptual.none.none\ntrue\n",
            in.Job("/Perceptual.none.none << /ColorRenderingType 1 >> /ColorRendering defineresource pop "
                   "/Perceptual findcolorrendering exch == =="));
  EXPECT_EQ("/DefaultColorRendering\nfalse\n", in.Job("(Saturation) findcolorrendering exch == =="));
  EXPECT_EQ("/typecheck\n", in.Job("{5 findcolorrendering} stopped pop $error /errorname get =="));
  EXPECT_EQ("true\n1\n", in.Job("currentcolorrendering type /dicttype eq == "
                               "currentcolorrendering /ColorRenderingType get =="));
  // Must come before the dictionary is added below, since it shows that an instance does not have
  // one by default.
  EXPECT_EQ("false\n", in.Job("systemdict /$ColorTablesDict known =="));
  // With a $ColorTablesDict in systemdict, every job's preparation defines the three operators there.
  in.With([&] {
    // Put in from outside a job, at save level 0, so the restores at the end of later jobs do not
    // remove it.
    PI::DictPutText(in.root, in.root->systemDict, PS2Test::Text("$ColorTablesDict"), PI::DictCreate(in.root, 17));
  });
  EXPECT_EQ("true\nfalse\n",
            in.Job("systemdict /$ColorTablesDict get /devicecolorcontrol known == "
                   "systemdict /devicecolorcontrol known =="));
  EXPECT_EQ("false\ntrue\n/typecheck\n0\n",
            in.Job("$ColorTablesDict begin false settransferrelative currenttransferrelative == "
                   "true settransferrelative currenttransferrelative == "
                   "{1 settransferrelative} stopped pop $error /errorname get == "
                   "devicecolorcontrol length == end"));
}

}  // namespace
