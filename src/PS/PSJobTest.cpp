// Instances made with the compiled-in start-up files: the printers and the
// error report, statusdict and exitserver, hostile jobs against serverdict
// and the exitserver private dictionary, the job phases, and the file-name
// policy of the file operators.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Atom.h"
#include "IO.h"
#include "PS.h"
#include "PSDebug.h"
#include "PSGraphics.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "ProcessProps.h"
#include "SystemSwitch.h"
#include "TestTempDir.h"

namespace {

using namespace PSPrelude;

// An instance over the compiled-in start-up files; what it prints goes to out.
Root Startup(IO::STREAM out) {
  // Set inside the lambda, which has to run before this function can return a usable instance.
  Root root = nullptr;
  // The output stream is handed over as the "StdOut" property in force while PS::Create runs, so
  // whatever the start-up files print is caught as well.
  Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), out);
  ProcessProps::AddPropList(props, [&] { root = PS::Create(); });
  return root;
}

// A null graphics handle for the phases.
PSGraphics::Graphics Handle() { return PSGraphics::CreateNullHandle(); }

// Global because the spy is passed as a template argument, ZM::ProcOf<&Spy>, which carries no
// state of its own. A test that reads it clears it first, since entries pile up across jobs.
std::vector<std::string> events;
// Stores "label: event", for example "ExecJob: Quit", the form the searches in CleanJobAndQuit
// expect.
void Spy(ROPE where, ROPE what) { events.push_back(PSTest::S(where) + ": " + PSTest::S(what)); }

// What one whole job left behind: the text on the stream given to Job, and whether a phase ended
// it with PS::JobAborted.
struct DoResult {
  std::string printed;
  bool aborted;
};

// Runs the text through setup, job and cleanup by way of DoStream. The stream is used here just
// for collecting the output and is not connected to the instance, so a caller who wants the
// printed text must also pass it to SetStdIO or Startup.
DoResult Job(Root root, IO::STREAM out, const std::string &text) {
  size_t i = 0;
  // The rope's length is text.size(), and the lambda hands out one character per call, advancing
  // i. A NUL inside the text would therefore not cut the job short as it would with FromCString.
  IO::STREAM in = IO::RIS(Rope::FromProc(static_cast<INT>(text.size()), [&] { return text[i++]; }));
  // JobAborted is turned into a result, because a failing job is an expected outcome here. Any
  // other raise, such as PS::Failure, is rejected and passes on to the test.
  bool aborted = ZM::Catch([&] { PS::DoStream(root, in, Handle()); },
                           [](const ZM::Raised &r) { return r.Is(PS::JobAborted) ? ZM::UnwindWith(1) : ZM::Reject(); })
                     .Unwound();
  return {PSTest::S(IO::RopeFromROS(out)), aborted};
}

// The cases share one instance and run in order, so a definition or a leftover operand of one can
// be seen by the next. The bind case shows the difference it makes to printing: add is replaced by
// its operator and comes out as //add.
TEST(PSStartup, PrintersAndEnvironment) {
  IO::STREAM out = IO::ROS();
  Root root = Startup(out);
  struct Case {
    const char *program, *printed;
  } cases[] = {
      {"systemdict wcheck =", "false\n"},
      {"statusdict /product get =", "Zenth-PS\n"},
      {"(abc) ==", "(abc)\n"},
      {"[1 [2]] ==", "[ 1 [ 2 ] ]\n"},
      {"systemdict ==", "-systemdict-\n"},
      {"{1 add} == {1 add} bind == /x == null == mark == [] == 1 dict ==",
       "{ 1 add }\n{ 1 //add }\n/x\n-null-\n-mark-\n[ ]\n-dictionary-\n"},
      {"statusdict == serverdict ==", "-statusdict- \n-serverdict-\n"},
      {"3 4 5 stack pop pop pop", "5\n4\n3\n"},
      {"(x) 2 pstack pop pop", "2\n(x)\n"},
      {"[[[[[[[[[1]]]]]]]]] ==", "[ [ [ [ [ [ [ [ ... ] ] ] ] ] ] ] ]\n"},
      {"userdict /@PJL get exec", ""},
      {"/Sym [/a /b] defineencoding /Sym findencoding ==", "[ /a /b ]\n"},
      {"statusdict /pagetype get exec = statusdict /revision get =", "0\n17\n"},
      {"9 statusdict /sccbatch get exec = =", "0\n9600\n"},
      {"5 serverdict /fontname get exec = 99 serverdict /fontname get exec =", "Times-Bold\nCourier\n"},
  };
  for (const Case &c : cases) {
    // A new stream for each case keeps the comparison to that case's own output.
    IO::STREAM o = IO::ROS();
    PS::SetStdIO(root, o, nullptr);
    std::string r = PSTest::Run(root, c.program);
    // Pushes out what the standard output file still buffers before the stream's text is taken.
    PI::FlushFile(root->stdOut);
    // The result of Run goes into the message because a PostScript error shows up there and not in
    // the printed text.
    EXPECT_EQ(c.printed, PSTest::S(IO::RopeFromROS(o))) << c.program << " -> " << r;
  }
  (void)out;
}

// Run answers either "error: name" or the text of the operands left, so one string comparison
// covers both failing and succeeding programs. Several programs fail between begin and end, which
// can leave their dictionary on the stack for the code after the loop to remove.
TEST(PSStartup, ErrorsOfTheEnvironment) {
  Root root = Startup(IO::ROS());
  struct Case {
    const char *program, *result;
  } cases[] = {
      {"statusdict begin 1 2 setmargins end", "error: invalidaccess"},
      {"statusdict begin (x) setmargins end", "error: invalidaccess"},
      {"statusdict begin 1 setpagetype end", "error: invalidaccess"},
      {"statusdict begin (x) checkpassword end", "error: typecheck"},
      {"statusdict begin 64 eescratch end", "error: rangecheck"},
      {"statusdict begin -1 setjobtimeout end", "error: rangecheck"},
      {"statusdict begin 7 setjobtimeout jobtimeout end", "7"},
      {"5 serverdict /exitserver get exec", "error: invalidaccess"},
      // Hostile jobs: serverdict and its procedures are out of reach.
      {"serverdict /execCleanup {} put", "error: invalidaccess"},
      {"serverdict /execSetup {} put", "error: invalidaccess"},
      {"serverdict begin /x 1 def end", "error: invalidaccess"},
      {"serverdict /exitserver get 0 get", "error: invalidaccess"},
      {"serverdict /execJob get 0 get", "error: invalidaccess"},
      {"statusdict /setmargins get 0 get", "error: invalidaccess"},
      {"1 .setsvlv0", "error: undefined"},
      {".exitserverpassword", "error: undefined"},
      {"1 (a) add", "error: typecheck"},
      {"errordict /unimplemented known", "true"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, PSTest::Run(root, c.program)) << c.program;
  // An error inside a statusdict procedure leaves nothing of the private
  // dictionary on $error's stacks.
  root->dictCount = 2;
  // currentDict must follow dictCount whenever the dictionary stack is cut by hand, as ExecCleanup
  // does too. With a count of 2 the top dictionary is userdict.
  root->currentDict = root->userDict;
  // A job's own handleerror, run from inside the job procedure, finds no
  // readable procedure on the execution stack that holds a dictionary or
  // the phases' private operator.
  root->stdIn = PI::FileFromStream(root, 0, IO::RIS(Rope::FromCString("1 (a) add")), PI::TextFromChars("%stdin"), true);
  // The input "1 (a) add" raises typecheck inside execJob, and the replaced handleerror saves the
  // execution stack in userdict as seen. walk then answers true for a dictionary or for the
  // .setsvlv0 operator, and descends into an array only if rcheck allows reading it. The last
  // forall joins the answers with or, so "false" means that nothing was reachable.
  EXPECT_EQ("false", PSTest::Run(root,
                                 "/private { dup type /operatortype eq { 20 string cvs (.setsvlv0) eq } { pop false } ifelse } def"
                                 " /walk { dup type /dicttype eq 1 index private or { pop true } {"
                                 " dup type /arraytype eq { dup rcheck { false exch { walk or } forall } { pop false } ifelse }"
                                 " { pop false } ifelse } ifelse } def"
                                 " errordict /handleerror { countexecstack array execstack userdict exch /seen exch put } put"
                                 " { serverdict /execJob get exec } stopped pop clear"
                                 " false seen { walk or } forall"));
  root->dictCount = 2;
  root->currentDict = root->userDict;
  // Fails on purpose inside a statusdict procedure, so that $error holds fresh stacks for the next
  // check.
  EXPECT_EQ("error: invalidaccess", PSTest::Run(root, "1 2 statusdict /setmargins get exec"));
  // ok answers true when no element of the array is a dictionary. A dstack of length 2 has room
  // for systemdict and userdict and nothing more, so a private dictionary that the procedure had
  // begun would make it 3.
  EXPECT_EQ("true true true",
            PSTest::Run(root, "/ok { true exch { type /dicttype eq { pop false } if } forall } def "
                              "$error /dstack get length 2 eq $error /ostack get ok $error /estack get ok"));
}

// Prints twenty reals with this interpreter and with gs, then compares them as numbers, so a
// different spelling of the same value is accepted.
TEST(PSStartup, RealsPrintLikeGhostscript) {
  if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "needs gs";
  std::string list;
  // A fixed seed gives the same list on every run. The unsigned arithmetic wraps by definition, so
  // the generator has no overflow problem.
  unsigned seed = 11;
  for (int i = 0; i < 20; i++) {
    seed = seed * 1103515245u + 12345u;
    // The mantissa lies between 0 and 999999 / 997, about 1003, and the exponent below between -6
    // and 6, which brings in both small and large magnitudes.
    double m = static_cast<double>((seed >> 8) % 1000000) / 997.0;
    int e = static_cast<int>((seed >> 4) % 13) - 6;
    char b[64];
    // Odd entries are negative. Six significant digits are written, and the trailing space
    // separates the tokens of the PostScript array.
    std::snprintf(b, sizeof b, "%.6g ", (i % 2 ? -m : m) * std::pow(10.0, e));
    list += b;
  }
  std::string program = "[ " + list + "] { = } forall";
  IO::STREAM out = IO::ROS();
  Root root = Startup(out);
  PS::SetStdIO(root, out, nullptr);
  PSTest::Run(root, program);
  PI::FlushFile(root->stdOut);
  std::string ours = PSTest::S(IO::RopeFromROS(out));
  const TestTemp::Dir dir("ps1reals");
  // The stream on the next line is a temporary, so the file is flushed and closed before gs opens
  // it.
  std::string file = dir / "reals.ps";
  { std::ofstream(file) << program << "\n"; }
  std::string theirs;
  FILE *p = popen(("gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + file + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(nullptr, p);
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) theirs += buf;
  pclose(p);
  // The = operator ends each number with a newline, so the two outputs can be paired line by line.
  std::istringstream a(ours), b(theirs);
  std::string x, y;
  int n = 0;
  while (std::getline(a, x) && std::getline(b, y)) {
    // Both texts go through strtof, so the comparison is made at single precision, whatever number
    // of digits either side chose to print.
    EXPECT_EQ(std::strtof(y.c_str(), nullptr), std::strtof(x.c_str(), nullptr)) << x << " vs gs " << y;
    n++;
  }
  // The loop stops at the shorter output, so without this count an empty answer from either
  // interpreter would pass.
  EXPECT_EQ(20, n);
}

// After the call the stack holds the first time, false and the second time. 3 -1 roll brings the
// first time to the top, and sub gives the milliseconds elapsed. The false is the refused
// password, and the bound of 900 leaves some slack below a full second.
TEST(PSStartup, CheckPasswordCostsASecond) {
  Root root = Startup(IO::ROS());
  std::string r = PSTest::Run(root, "realtime 12345 statusdict /checkpassword get exec realtime 3 -1 roll sub 900 ge");
  EXPECT_EQ("false true", r);
}

// ---- job phases ----

TEST(PSJob, FailingJobReportsFlushesAndAborts) {
  IO::STREAM out = IO::ROS();
  Root root = Startup(out);
  PS::SetStdIO(root, out, nullptr);
  // The reported position 13 follows from this text: "%!" and its newline take 3 characters, "1
  // (a) add" takes 9, and the newline that ends the token add is the thirteenth.
  DoResult r = Job(root, out, "%!\n1 (a) add\n(x) =\n");
  EXPECT_TRUE(r.aborted);
  const std::string report =
      "%%[ Error: typecheck; OffendingCommand: add;\n    near position 13 in currentfile ]%%\n"
      "(OSTACK)\n1\n(a)\n(ESTACK)\n";
  // Position 0 means the report is the first thing printed, with nothing from setup before it.
  EXPECT_EQ(0u, r.printed.find(report)) << r.printed;
  EXPECT_NE(std::string::npos, r.printed.find("(DSTACK)\n-systemdict-\n-userdict-\n")) << r.printed;
  EXPECT_NE(std::string::npos, r.printed.find("%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%\n"));
  // The line after the error must not run, since the rest of the job is flushed.
  EXPECT_EQ(std::string::npos, r.printed.find("x\n"));
  // ExecJob calls ExecCleanup before it raises JobAborted, so the instance is back between jobs
  // even though DoStream never reached its own cleanup call.
  EXPECT_EQ(0u, JobPhase(root));
  EXPECT_EQ(0u, root->saveLevel);
  EXPECT_EQ(0u, root->opCount);
}

void Unimplemented(Root) { PSInternalErrors::CommonError(unimplemented); }

// errordict has an entry for unimplemented: the request is reported like
// any error instead of ending the job without a word.
TEST(PSJob, UnimplementedIsReported) {
  IO::STREAM out = IO::ROS();
  Root root = Startup(out);
  PS::SetStdIO(root, out, nullptr);
  // Register defines the name in systemdict without an access check, which is why it works
  // although jobs find systemdict read only.
  PI::RegisterOperator(root, PI::TextFromChars("notyet"), ZM::ProcOf<&Unimplemented>());
  DoResult r = Job(root, out, "notyet\n");
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(0u, r.printed.find("%%[ Error: unimplemented; OffendingCommand: notyet;")) << r.printed;
  EXPECT_NE(std::string::npos, r.printed.find("%%[ Flushing: rest of job"));
}

TEST(PSJob, CleanJobAndQuit) {
  IO::STREAM out = IO::ROS();
  Root root = Startup(out);
  PS::SetStdIO(root, out, nullptr);
  events.clear();
  // The previous spy is kept and put back after the job, because the setting outlives this test.
  PSDebug::Spy was = PSDebug::SetWarningSpy(ZM::ProcOf<&Spy>());
  // The job leaves an open save level, a dictionary begun but not ended and a definition in
  // userdict. Cleanup has to undo all three without calling the job a failure.
  DoResult r = Job(root, out, "/x 1 def save pop 10 dict begin (done) =\n");
  PSDebug::SetWarningSpy(was);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ("done\n", r.printed);
  // Looks for the entry and the normal exit of each of the three phases, six events in all. Their
  // order is not checked.
  for (const char *label : {"ExecSetup", "ExecJob", "ExecCleanup"})
    for (const char *what : {"entry", "normal exit"})
      EXPECT_NE(events.end(), std::find(events.begin(), events.end(), std::string(label) + ": " + what)) << label << what;
  EXPECT_EQ(0u, root->saveLevel);
  EXPECT_EQ(2u, root->dictCount);
  EXPECT_EQ("false", PSTest::Run(root, "userdict /x known"));
  // quit from systemdict ends the phase abnormally.
  events.clear();
  PSDebug::SetWarningSpy(ZM::ProcOf<&Spy>());
  // The instance still prints to the earlier stream, so r.printed is empty here, and the abort
  // flag and the recorded events are what count.
  r = Job(root, IO::ROS(), "systemdict /quit get exec (after) =\n");
  PSDebug::SetWarningSpy(was);
  EXPECT_TRUE(r.aborted);
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "ExecJob: Quit"));
  EXPECT_EQ(0u, root->saveLevel);
}

// A job that ran execSetup itself, or left a save of its own in serverdict's
// place, still leaves the next job the permanent state.
TEST(PSJob, HostileJobsLeaveThePermanentState) {
  IO::STREAM out = IO::ROS();
  Root root = Startup(out);
  PS::SetStdIO(root, out, nullptr);
  // In turn: an extra execSetup, a false serverdict under the same name in userdict, a changed
  // statusdict entry, and two nested saves followed by an error. The second has no effect on the
  // phases because ServerDict uses the dictionary remembered in the instance.
  const char *jobs[] = {
      "serverdict /execSetup get exec /x 1 def\n",
      "userdict /serverdict 5 dict dup /execCleanup { /x 2 def } put put /x 3 def\n",
      "statusdict /product (Other) put /x 4 def\n",
      "save pop save pop /x 5 def 1 (a) add\n",
  };
  for (const char *j : jobs) {
    // The abort flag is ignored, since what matters is the state left behind, whichever way the
    // job ended.
    Job(root, IO::ROS(), j);
    EXPECT_EQ(0u, root->saveLevel) << j;
    EXPECT_EQ("false (Zenth-PS) true", PSTest::Run(root, "userdict /x known statusdict /product get "
                                                         "userdict /serverdict get serverdict eq"))
        << j;
  }
}

TEST(PSJob, ExitServerWithTheSwitchsPassword) {
  Atom::ATOM group = Atom::MakeAtom(Rope::FromCString("PS"));
  Atom::ATOM minor = Atom::MakeAtom(Rope::FromCString("exitserverPassword"));
  // Has to be an INT cell: ExitServerPassword answers 0 for a switch value of any other type.
  INT *cell = ZM::New<INT>();
  *cell = 31416;
  // The switch is process-wide, so its former value is kept for putting back.
  REF was = SystemSwitch::Find(group, minor);
  SystemSwitch::Define(group, minor, cell, Rope::FromCString("test"));
  IO::STREAM out = IO::ROS();
  Root root = Startup(out);
  // Can be put back at once: the password was copied into the instance while the start-up files
  // ran, and this instance goes on expecting 31416.
  SystemSwitch::Define(group, minor, was, Rope::FromCString("test"));
  PS::SetStdIO(root, out, nullptr);
  DoResult r = Job(root, out, "0 serverdict /exitserver get exec\n");
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(0u, r.printed.find("%%[ Error: invalidaccess; OffendingCommand: exitserver")) << r.printed;
  // A new stream, because the exact comparison below would otherwise also meet the report of the
  // refused attempt.
  out = IO::ROS();
  PS::SetStdIO(root, out, nullptr);
  // With the right password the definition that follows is made outside the job's save, so the
  // cleanup does not take it back.
  r = Job(root, out, "31416 serverdict /exitserver get exec\n/permanent 7 def\n");
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ("%%[ exitserver; permanent state may be changed ]%%\n", r.printed);
  EXPECT_EQ("7", PSTest::Run(root, "userdict /permanent get"));
  out = IO::ROS();
  PS::SetStdIO(root, out, nullptr);
  // A separate job finds the name too, which shows that the value survived the cleanup and a
  // further setup.
  r = Job(root, out, "permanent =\n");
  EXPECT_EQ("7\n", r.printed);
}

TEST(PSJob, PartsOfAStructuredDocument) {
  IO::STREAM out = IO::ROS();
  Root root = Startup(out);
  PS::SetStdIO(root, out, nullptr);
  std::string doc = "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n/p (P) def\n%%Page: 1 1\n(one) =\n%%Page: 2 2\n"
                    "(two) =\n%%Trailer\np =\n%%EOF\n";
  PS::DSCProgram d = PS::FromRope(Rope::FromCString(doc.c_str()));
  // Stops the test when the scan found another number of pages, since the calls below rely on
  // there being exactly two.
  ASSERT_EQ(2u, d->pages->count);
  // The prologue runs setup and leaves the job open, the pages add job phases, and the trailer
  // ends with the cleanup. That is how p, defined here, can still be called in the trailer.
  PS::DoPrologue(root, d, Handle());
  // Pages count from 1, so 0 and 3 fall outside 1..2 and DoPage returns before touching the
  // standard input.
  PS::DoPage(root, d, 0, Handle());
  PS::DoPage(root, d, 3, Handle());
  // Pages are run in reverse to show that each part is read from its own range of the stream and
  // not from where the last one ended.
  PS::DoPage(root, d, 2, Handle());
  PS::DoPage(root, d, 1, Handle());
  // No cleanup has run since the prologue, so the instance is still in the job phase.
  EXPECT_EQ(2u, JobPhase(root));
  PS::DoTrailer(root, d, Handle());
  EXPECT_EQ(0u, JobPhase(root));
  EXPECT_EQ("two\none\nP\n", PSTest::S(IO::RopeFromROS(out)));
  EXPECT_EQ(0u, root->saveLevel);
  // NIL handles do nothing.
  PS::DoStream(root, IO::RIS(Rope::FromCString("(x) =")), nullptr);
  PS::DoPage(nullptr, d, 1, Handle());
  EXPECT_EQ(0u, root->saveLevel);
}

// ---- the file-name policy ----

struct Policy {
  // An instance with two temporary directories: data, which a test may declare readable, and
  // outside, which stays beyond that permission.
  Root root;
  TestTemp::Dir data{"ps1data"};
  TestTemp::Dir outside{"ps1out"};
  Policy() : root(Startup(IO::ROS())) {
    { std::ofstream(data / "x.ps") << "1 2 add\n"; }
    { std::ofstream(outside / "secret.ps") << "(secret)\n"; }
    mkdir((data / "sub").c_str(), 0700);
    { std::ofstream(data / "sub/y.ps") << "3\n"; }
    // The link has a name inside data but leads to the file outside, so a check of the name's
    // prefix alone would let it through.
    symlink((outside / "secret.ps").c_str(), (data / "link.ps").c_str());
  }
  // Runs the program as if in the given phase (1 setup, 2 job), because the file operators decide
  // by the phase which names they accept. The phase goes back to 0 so that the next call starts
  // between jobs.
  std::string Run(CARD phase, const std::string &program) {
    SetJobPhase(root, phase);
    std::string r = PSTest::Run(root, program);
    SetJobPhase(root, 0);
    return r;
  }
};

TEST(PSFileNames, ReadPrefixes) {
  Policy p;
  // The closing slash belongs to the prefix. Without it a sibling directory whose name merely
  // begins with the same characters, the "base" case below, would match as well.
  std::string d = p.data.path() + "/";
  std::string o = p.outside.path();
  // As the decomposer sets them for a job (systemdict is read only to jobs).
  PSObject prefixes = PI::ArrayCreate(p.root, 1);
  PI::ArrayPut(p.root, prefixes, 0, PI::StringCreateFromChars(p.root, d.data(), static_cast<CARD>(d.size())));
  PI::DictPutText(p.root, p.root->systemDict, PI::TextFromChars("readPrefixes"), prefixes);
  // An empty standard input, so that opening %stdin has a file to answer with.
  p.root->stdIn = PI::FileFromStream(p.root, 0, IO::RIS(Rope::FromCString("")), PI::TextFromChars("%stdin"), true);
  struct Case {
    std::string program;
    // The text "-" marks a program that is not run in the setup phase. The relative name x.ps is
    // found through the prefix in a job but not in setup, while the absolute name outside behaves
    // the other way round.
    const char *job, *setup;  // in the job phase, in the setup phase
  } cases[] = {
      {"(x.ps) (r) file cvx exec", "3", "error: undefinedfilename"},
      {"(" + d + "sub/y.ps) (r) file cvx exec", "3", "3"},
      {"(" + o + "/secret.ps) (r) file cvx exec", "error: undefinedfilename", "(secret)"},
      {"(../x) (r) file", "error: undefinedfilename", "error: undefinedfilename"},
      {"(" + d + "sub/../x.ps) (r) file", "error: undefinedfilename", "-"},
      {"(" + d + "./x.ps) (r) file", "error: undefinedfilename", "-"},
      {"(" + d + "sub//y.ps) (r) file", "error: undefinedfilename", "-"},
      {"(" + d + "link.ps) (r) file", "error: undefinedfilename", "-"},
      {"(%foo) (r) file", "error: undefinedfilename", "error: undefinedfilename"},
      {"(%stdin) (r) file pop 1", "1", "1"},
      {"(" + d.substr(0, d.size() - 1) + "base/x.ps) (r) file", "error: undefinedfilename", "-"},
      {"(" + o + "/secret.ps) status", "false", "-"},
      {"(" + d + "none.ps) status", "false", "false"},
      {"(" + d + "x.ps) status 5 1 roll pop pop pop pop", "true", "true"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.job, p.Run(2, c.program)) << c.program;
    if (std::string(c.setup) != "-") {
      EXPECT_EQ(c.setup, p.Run(1, c.program)) << "setup: " << c.program;
    }
  }
}

TEST(PSFileNames, WritesGoToTheJobsOwnDirectory) {
  IO::STREAM out = IO::ROS();
  Root root = Startup(out);
  PS::SetStdIO(root, out, nullptr);
  // 321 does not fit a byte, so write keeps 321 - 256 = 65, the first number printed. The next two
  // reads both give false: reaching the end and reading again afterwards are not errors.
  DoResult r = Job(root, out,
                   "(x) (w) file dup 321 write closefile (x) (r) file dup read pop = dup read = read =\n"
                   "(x) status { pop pop pop pop (there) = } if\n"
                   "{ (/tmp/x) (w) file } stopped { (refused) = } if clear\n"
                   "{ (x) (rw) file } stopped { $error /errorname get = } if clear\n"
                   "{ (x) (r) file dup closefile fileposition } stopped { $error /errorname get = } if clear\n"
                   "{ (x) (r) file -1 setfileposition } stopped { $error /errorname get = } if clear\n");
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ("65\nfalse\nfalse\nthere\nrefused\ninvalidfileaccess\nioerror\nrangecheck\n", r.printed);
  // The directory went with the job.
  EXPECT_EQ(nullptr, root->instance->jobDir);
  out = IO::ROS();
  PS::SetStdIO(root, out, nullptr);
  // The same name in a second job must not find the file the first job wrote.
  r = Job(root, out, "(x) status =\n");
  EXPECT_EQ("false\n", r.printed);
}

TEST(PSFileNames, RunClosesItsFileOnAnError) {
  Policy p;
  { std::ofstream(p.data / "bad.ps") << "currentfile /f exch def 1 (a) add\n"; }
  std::string d = p.data.path() + "/";
  // Phase 1 is used because setup may open an absolute name without any readPrefixes being set.
  EXPECT_EQ("error: typecheck", p.Run(1, "(" + d + "bad.ps) run"));
  // bad.ps stored its own file object in f before failing, so a status of false shows that run
  // closed the file on the way out. clear drops the operands the failed add left behind.
  EXPECT_EQ("false", p.Run(1, "clear f status"));
}

}  // namespace
