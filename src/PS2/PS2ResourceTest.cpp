// Resource categories, the Generic category and the resource, parameter and
// VM operators: snippets against Ghostscript on the Generic paths, the
// documented answers where Ghostscript differs, resource and category files
// in a job's read directory, and the stack repair of the resource operators.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "IO.h"
#include "PS2Graphics.h"
#include "ProcessProps.h"
#include "PS2Prelude.h"
#include "SystemSwitch.h"
#include "PS2Interpreter.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "TestTempDir.h"

namespace {

using namespace PS2Prelude;
using PS2Test::PsRun;

// Copies by size, not up to a zero byte, so embedded zeros survive. The length field has 16 bits,
// which limits a text to 65535 bytes.
Rope::REFTEXT Text(const std::string &t) {
  Rope::REFTEXT x = RefText::New(static_cast<INT>(t.size()));
  if (!t.empty()) std::memcpy(x->text, t.data(), t.size());
  x->length = static_cast<uint16_t>(t.size());
  return x;
}
PS2Object Str(PS2Root root, const std::string &t) {
  return PI::StringCreateFromChars(root, t.data(), static_cast<CARD>(t.size()));
}
// Gives an empty string for an object that is no string as well as for a string of length zero, so
// a comparison with "" cannot tell the two apart.
std::string Bytes(PS2Object s) {
  return TypeOf(s) != stringType || Length(s) == 0 ? std::string()
                                                    : std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), Length(s));
}

// What instance creation gives the resource machinery: the two instance
// directories, the empty passwords and the real format, then the built-in
// categories.
PS2Root ResourceRoot() {
  PS2Root root = PS2Test::LanguageRoot();
  // The shared directory and the system values belong in global VM, and the local instance
  // directory must be made after the switch back. InitResources comes last because it creates only
  // the directories it finds missing and then fills them.
  PI::SetGlobal(root, true);
  root->systemResourceDict = PI::DictCreate(root, 50);
  root->password = Str(root, "");
  // A second empty string is made instead of sharing the first, since the Parameters test checks
  // that the two passwords stay separate objects.
  root->startJobPassword = Str(root, "");
  root->realFormat = PI::StringSetAccess(Str(root, "IEEE"), readOnly);
  PI::SetGlobal(root, false);
  root->localResourceDict = PI::DictCreate(root, 50);
  PI::InitResources(root);
  return root;
}

// Kept in static storage, which the collector scans.
PS2Root keep = nullptr;

// Helpers both interpreters define first: srt sorts an array of strings, mk
// makes a category as a copy of Generic, mkt one with an instance type.
const char *kHelpers =
    "userdict begin "
    "/srt { dup length 1 sub -1 1 { 0 exch 1 sub 1 exch { 2 copy get 3 copy pop 1 add get 2 copy gt "
    "{ 3 index 3 index 3 -1 roll put exch 1 add exch 2 index 3 1 roll put } { pop pop pop } ifelse } for } for } def "
    "/mk { true setglobal /Generic /Category findresource dup length 5 add dict copy /Category defineresource pop "
    "false setglobal } def "
    "/mkt { true setglobal /Generic /Category findresource dup length 5 add dict copy dup /InstanceType 4 -1 roll put "
    "/Category defineresource pop false setglobal } def "
    "/all { [ exch (*) { dup length string copy } 100 string 4 -1 roll resourceforall ] srt } def "
    "end";

// The snippets run in this order in one interpreter on each side, so definitions carry over: the
// helpers must come first, and the later use of C9 relies on the snippet that made it. Each new
// snippet should take a category name of its own, or instances left by an earlier one will show up
// in its answer.
const std::vector<std::string> kAgreeing = {
    kHelpers,
    "[(b) (c) (a)] srt",
    "/C1 mk /A (x) /C1 defineresource /A /C1 findresource",
    "/C2 mk /A (x) /C2 defineresource wcheck /A [1 2] /C2 defineresource wcheck /A /C2 findresource length",
    // a local instance hides a global one of the same key
    "/C3 mk true setglobal /A (g) /C3 defineresource pop false setglobal /A (l) /C3 defineresource pop "
    "/A /C3 findresource true setglobal /A /C3 findresource false setglobal",
    // undefineresource in local mode keeps the global one
    "/C4 mk true setglobal /A (g) /C4 defineresource pop false setglobal /A (l) /C4 defineresource pop "
    "/A /C4 undefineresource /A /C4 findresource",
    // defining in global mode drops the local instance of the key
    "/C5 mk /A (l) /C5 defineresource pop true setglobal /A (g) /C5 defineresource pop false setglobal "
    "/A /C5 findresource",
    "/C6 mk true setglobal /A (g) /C6 defineresource pop /A /C6 undefineresource false setglobal /A /C6 resourcestatus",
    "/C7 /stringtype mkt /A 5 /C7 defineresource",
    "/C8 /stringtype mkt /A (s) /C8 defineresource pop /A /C8 resourcestatus",
    "/C9 mk /Q /C9 findresource",
    "/C10 mk /Q /C10 resourcestatus",
    "/C11 mk /d 5 dict def true setglobal /B d /C11 defineresource",
    "false setglobal /C12 mk /Z (1) /C12 defineresource pop /Y (2) /C12 defineresource pop true setglobal "
    "/X (3) /C12 defineresource pop false setglobal /C12 all",
    // global mode sees the global instances alone
    "/C13 mk /L (1) /C13 defineresource pop true setglobal /G (2) /C13 defineresource pop /C13 all false setglobal",
    "/C14 mk true setglobal /A (g) /C14 defineresource pop false setglobal /A (l) /C14 defineresource pop "
    "[ (*) { cvn /C14 findresource } 100 string /C14 resourceforall ]",
    "/C15 mk /Ab (1) /C15 defineresource pop /Ac (1) /C15 defineresource pop /B (1) /C15 defineresource pop "
    "[ (A?) { dup length string copy } 100 string /C15 resourceforall ] srt",
    "/C16 mk /A (1) /C16 defineresource pop /B (1) /C16 defineresource pop 0 (*) { pop 1 add exit } 100 string "
    "/C16 resourceforall",
    "/A /NoSuchCat findresource",
    // the operands are back after the error, the dictionary stack as it was
    "countdictstack { /K /NoSuchCat findresource } stopped countdictstack",
    "countdictstack { /K /C9 findresource } stopped countdictstack",
    "true setglobal /E1 /Generic /Category findresource dup length dict copy dup /FindResource { 1 dict begin "
    "1 add } put /Category defineresource pop false setglobal countdictstack { /K /E1 findresource } stopped "
    "countdictstack",
    "/C21 mk (sk) (x) /C21 defineresource pop /sk /C21 findresource",
    "/Generic /Category resourcestatus",
    "{ (x) 5 << >> setdevparams } stopped",
    "{ -1 setvmthreshold } stopped { 0 vmreclaim } stopped { 1 vmreclaim } stopped { 2 vmreclaim } stopped "
    "{ -2 vmreclaim } stopped",
    "{ 3 vmreclaim } stopped",
    "{ -3 vmreclaim } stopped",
    "{ (x) setvmthreshold } stopped",
    "ucachestatus counttomark /n exch def cleartomark n",
    "currentuserparams /MaxUPathItem known currentsystemparams /RealFormat get",
    "{ << /MaxFontItem (x) >> setuserparams } stopped",
};

TEST(PS2Resource, GenericPathsAgreeWithGhostscript) {
  if (!PS2Test::HaveGs()) GTEST_SKIP() << "no /usr/bin/gs";
  // The instance is made only after the check for Ghostscript, and one instance serves the entire
  // list, matching the single run on the other side.
  keep = ResourceRoot();
  std::vector<std::string> gs = PS2Test::GsRun(kAgreeing, false);
  // The loop below indexes both lists together, so a missing answer must end the test here and not
  // be read past the end.
  ASSERT_EQ(kAgreeing.size(), gs.size());
  for (size_t i = 0; i < kAgreeing.size(); i++) EXPECT_EQ(gs[i], PsRun(keep, kAgreeing[i])) << kAgreeing[i];
}

// Our documented answers where Ghostscript's resource machinery differs (it
// has no HowDefined, sizes simple instances as -1, accepts -2
// setvmthreshold, reports device parameters, numbers its serial otherwise).
TEST(PS2Resource, Documented) {
  keep = ResourceRoot();
  struct Case {
    const char *text, *expected;
  };
  // Expected answers are in the canonical form of PsRun: i for an integer, b a boolean, l a
  // literal name, s a string, d a dictionary, a to e an array with its count, and E an error name.
  // Name and string texts are in hex, so l47656e65726963 is /Generic. The rows share one instance
  // and depend on order: C8x and Imp are made in one row and used in later ones.
  const Case cases[] = {
      {kHelpers, ""},
      {"/Generic /Category findresource dup wcheck exch dup /Category get exch /HowDefined get", "bfalse l47656e65726963 btrue"},
      {"/Generic /Category findresource /InstanceType get length", "i0"},
      {"/Font /Category findresource /InstanceType get", "l6469637474797065"},
      {"/Category /Category findresource", "Eundefined"},
      {"/Foo /Category resourcestatus", "bfalse"},
      {"true setglobal /Foo 10 dict /Category defineresource dup wcheck exch /HowDefined get "
       "/Foo /Category resourcestatus false setglobal",
       "bfalse btrue i0 i-1 btrue"},
      {"false setglobal { /Foo2 10 dict /Category defineresource } stopped", "l466f6f32 d l43617465676f7279 btrue"},
      // the operand slots the procedure overwrote stay overwritten
      {"true setglobal /E2 /Generic /Category findresource dup length dict copy dup /FindResource { pop 1 0 div } "
       "put /Category defineresource pop false setglobal { /K /E2 findresource } stopped",
       "i1 l4532 btrue"},
      {"/C8x mk /A 5 /C8x defineresource pop /A /C8x resourcestatus", "i0 i0 btrue"},
      {"/A 5 dict /C8x defineresource pop /A /C8x resourcestatus", "i0 i-1 btrue"},
      {"/Nope implicitresource", "Eundefined"},
      {"/Imp mk /A (1) /Imp defineresource pop /Imp implicitresource /B (x) /Imp defineresource", "Einvalidaccess"},
      {"/A /Imp findresource", "s31"},
      {"/A /Imp undefineresource", "Einvalidaccess"},
      {"{ -2 setvmthreshold } stopped", "i-2 btrue"},
      {"serialnumber", "i17"},
      {"(%os%) currentdevparams dup length exch maxlength", "i0 i1"},
      {"<< >> setdevparams", "Estackunderflow"},
      {"/Category all length 0 gt", "btrue"},
      {"0 (*) { pop 1 add exit } 100 string /Category resourceforall", "i1"},
      {"[ (Gen*) { dup length string copy } 100 string /Category resourceforall ]", "a1 s47656e65726963 e"},
      {"(*) { } 1 string /Category resourceforall", "Erangecheck"},
      {"(*) { } (ro) readonly /Category resourceforall", "Einvalidaccess"},
      {"/Courier findfont", "d"},  // found in the default font root
      {"/X 3 dict definefont", "Einvalidfont"},
      {"/X 3 definefont", "Etypecheck"},
      {"/StandardEncoding findencoding", "Eundefined"},
      {"/A 5 5 defineresource", "Etypecheck"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expected, PsRun(keep, c.text)) << c.text;
}

// The stack repair of the resource operators: a category that cannot be
// found and an error inside a category procedure leave the operator's
// operands and the dictionary stack as they were.
TEST(PS2Resource, StackRepair) {
  PS2Root root = keep = ResourceRoot();
  // The first category does not exist at all, the second exists and fails inside its own
  // FindResource. Both must leave the same two operands behind.
  for (const char *cat : {"/NoSuchCat", "/Boom"}) {
    // The procedure opens two dictionaries and pushes a 1, then fails because add meets the name
    // /K. At that moment the dictionary stack is two deeper than before, so the repair has real
    // work to do.
    PsRun(root, "true setglobal /Boom /Generic /Category findresource dup length dict copy dup /FindResource "
                "{ 1 dict begin 1 dict begin 1 add } put /Category defineresource pop false setglobal");
    // Taken after the category has been set up and before the failing program, so the comparison
    // below covers findresource alone.
    CARD dicts = root->dictCount, execs = root->execCount;
    PS2Object prog = PI::CvX(Str(root, std::string("/K ") + cat + " findresource"));
    EXPECT_TRUE(PS2Test::RunStopped(root, prog)) << cat;
    // An assertion, because the next two checks read slots 0 and 1 of the operand stack.
    ASSERT_EQ(2u, root->opCount) << cat;
    EXPECT_EQ("l4b", PS2Test::Canon(root->opStack[0]));
    // The name on the stack has no slash, so the first character of cat is skipped.
    EXPECT_EQ(std::string(cat + 1), PS2Test::S(PI::RopeFromName(root->opStack[1]))) << cat;
    EXPECT_EQ(dicts, root->dictCount) << cat;
    EXPECT_EQ(execs, root->execCount) << cat;
    // The two operands that were put back would otherwise lie under those of the next round and
    // spoil its count.
    root->opCount = 0;
  }
}

// An instance without the resource machinery (the bare test instances, the
// fuzz targets) answers undefined instead of touching missing directories;
// InitResources makes the directories such an instance lacks.
TEST(PS2Resource, WithoutTheMachinery) {
  // This instance has no resource directories, unlike the one from ResourceRoot. The same instance
  // is used again after InitResources, which shows that the directories can be added later.
  PS2Root root = keep = PS2Test::LanguageRoot();
  for (const char *t : {"/A /Generic findresource", "/A 1 /Generic defineresource", "/Generic implicitresource",
                        "/A findfont", "(*) {} 10 string /Category resourceforall"})
    EXPECT_EQ("Eundefined", PsRun(root, t)) << t;
  PI::InitResources(root);
  // A is defined in local mode, so gcheck answers false. In global mode the local instance is not
  // visible, and resourcestatus answers false although A still exists.
  EXPECT_EQ("bfalse bfalse", PsRun(root, "/A (x) /Generic defineresource pop /A /Generic findresource gcheck "
                                        "true setglobal /A /Generic resourcestatus false setglobal"));
}

// The report of a missing category or resource directory, with the switch
// "debugResourceUndef" on; nothing is written with it off.
TEST(PS2Resource, UndefinedReport) {
  PS2Root root = keep = ResourceRoot();
  // This is the cell that the resource code itself reads, so writing through the pointer turns the
  // report on and off. It can be found because creating the instance above has already defined the
  // switch.
  BOOL *on = static_cast<BOOL *>(
      SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("PS2")), Atom::MakeAtom(Rope::FromCString("debugResourceUndef"))));
  ASSERT_NE(nullptr, on);
  EXPECT_FALSE(*on);
  // Collects what is written in memory, so the complete output can be compared as one text at the
  // end.
  IO::STREAM notes = IO::ROS();
  std::string r1, r2, r3;
  // The property list holds for the duration of the lambda, so the report finds this stream under
  // StdOut. The answers are kept in r1 to r3 and compared outside.
  ProcessProps::PushPropList(Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), notes), [&] {
    r1 = PsRun(root, "/K /NoSuchCat findresource");
    *on = true;
    r2 = PsRun(root, "/K /NoSuchCat findresource");
    // Undefining the category also removes its global instance directory. implicitresource then
    // finds none and reports under its own operator name, which gives the second line of the
    // output.
    r3 = PsRun(root, "true setglobal /Cx /Generic /Category findresource dup length dict copy /Category defineresource pop false setglobal "
                     "/Cx /Category undefineresource /Cx implicitresource");
    *on = false;
  });
  EXPECT_EQ("Eundefined", r1);
  EXPECT_EQ("Eundefined", r2);
  EXPECT_EQ("Eundefined", r3);
  // Three failures but two lines: the first one ran with the switch off and must have written
  // nothing.
  EXPECT_EQ("Undef[FindResource, /NoSuchCat]\nUndef[implicitresource, /Cx]\n", PS2Test::S(IO::RopeFromROS(notes)));
}

// Parameters: the passwords, the user-path cache limit, ucachestatus, and
// the user parameters coming back at restore.
TEST(PS2Resource, Parameters) {
  PS2Root root = keep = ResourceRoot();
  // The system password is still empty, so no /Password entry is needed. A number is accepted as a
  // password and kept as its digits, 123 becoming the text "123".
  EXPECT_EQ("", PsRun(root, "<< /StartJobPassword 123 >> setsystemparams"));
  EXPECT_EQ("123", Bytes(root->startJobPassword));
  // This call sets the system password to 678 as well. From here on a change must carry /Password,
  // which the refused rows below rely on.
  EXPECT_EQ("", PsRun(root, "<< /StartJobPassword -45 /SystemParamsPassword 678 >> setsystemparams"));
  EXPECT_EQ("-45", Bytes(root->startJobPassword));
  EXPECT_EQ("678", Bytes(root->password));
  EXPECT_NE(root->password.ref, root->startJobPassword.ref);
  struct Case {
    const char *text, *expected;
  };
  // Each row fails for its own reason: no password, a wrong one, one given as a number, or one
  // that may not be read. In the last row the password is missing and the new value has a wrong
  // type, and the answer is invalidaccess. The same value gives typecheck further down, once the
  // password is empty.
  const Case refused[] = {
      {"<< /StartJobPassword (z) >> setsystemparams", "Einvalidaccess"},
      {"<< /Password (679) /StartJobPassword (z) >> setsystemparams", "Einvalidaccess"},
      {"<< /Password 678 /StartJobPassword (z) >> setsystemparams", "Etypecheck"},
      {"<< /Password (678) noaccess /StartJobPassword (z) >> setsystemparams", "Einvalidaccess"},
      {"(%os%) << /X 1 >> setdevparams", "Einvalidaccess"},
      {"(%os%) << /Password 678 >> setdevparams", "Etypecheck"},
      {"<< /SystemParamsPassword 5 dict >> readonly setsystemparams", "Einvalidaccess"},
  };
  for (const Case &c : refused) EXPECT_EQ(c.expected, PsRun(root, c.text)) << c.text;
  // None of the refused rows may have changed anything, not even those that name a new value next
  // to a bad password.
  EXPECT_EQ("-45", Bytes(root->startJobPassword));
  EXPECT_EQ("678", Bytes(root->password));
  EXPECT_EQ("", PsRun(root, "(%os%) << /Password (678) /X 1 >> setdevparams"));
  // The right password allows both changes, and the second one empties the system password. That
  // is why the next call to setsystemparams gets as far as the type of its value.
  EXPECT_EQ("", PsRun(root, "<< /Password (678) /StartJobPassword (z) /SystemParamsPassword () >> setsystemparams"));
  EXPECT_EQ("z", Bytes(root->startJobPassword));
  EXPECT_EQ("", Bytes(root->password));
  EXPECT_EQ("Etypecheck", PsRun(root, "<< /SystemParamsPassword 5 dict >> setsystemparams"));
  // The passwords are never reported.
  EXPECT_EQ("bfalse bfalse bfalse i20", PsRun(root, "currentsystemparams dup /SystemParamsPassword known exch dup "
                                                    "/StartJobPassword known exch dup /Password known exch maxlength"));
  // ByteOrder is the host's.
  EXPECT_EQ(std::string("i17 i0 i0 ") + (PI::HostLowOrderFirst() ? "btrue" : "bfalse") + " i0", PsRun(root, "currentsystemparams dup /MaxUPathCache get exch dup /MaxFontCache get "
                                               "exch dup /BuildTime get exch dup /ByteOrder get exch /CurFontCache get"));

  // The rows form a sequence in which each starts from the limit the previous ones left. 1001 is
  // reported as 1004, and ucachestatus in the following row shows that value. The 2000 set next is
  // what the save and restore rows must return to. 4000000000 does not fit a PostScript integer
  // and is scanned as a real, hence typecheck, while 2147483647, the largest integer, is kept
  // unchanged.
  const Case user[] = {
      {"currentuserparams /MaxUPathItem get", "i8000"},
      {"<< /MaxUPathItem 1001 >> setuserparams currentuserparams /MaxUPathItem get", "i1004"},
      {"ucachestatus", "m i65535 i65535 i0 i0 i1004"},
      {"mark 2000 setucacheparams currentuserparams /MaxUPathItem get", "i2000"},
      {"mark setucacheparams currentuserparams /MaxUPathItem get", "i2000"},
      {"1 2 setucacheparams", "Eunmatchedmark"},
      {"mark (x) setucacheparams", "Etypecheck"},
      {"save << /MaxUPathItem 40 >> setuserparams mark 60 setucacheparams currentuserparams /MaxUPathItem get "
       "exch restore currentuserparams /MaxUPathItem get",
       "i60 i2000"},
      // a level restored and opened again records the values again
      {"save << /MaxUPathItem 44 >> setuserparams restore save << /MaxUPathItem 48 >> setuserparams restore "
       "currentuserparams /MaxUPathItem get",
       "i2000"},
      {"save save << /MaxUPathItem 4 >> setuserparams restore currentuserparams /MaxUPathItem get exch restore",
       "i2000"},
      {"<< /MaxUPathItem 4000000000 >> setuserparams", "Etypecheck"},
      {"<< /MaxUPathItem 2147483647 >> setuserparams currentuserparams /MaxUPathItem get", "i2147483647"},
      {"currentuserparams dup /MaxOpStack get exch dup /MaxDictStack get exch dup /MaxExecStack get exch "
       "dup /VMThreshold get exch maxlength",
       "i999 i39 i250 i17000 i20"},
  };
  for (const Case &c : user) EXPECT_EQ(c.expected, PsRun(root, c.text)) << c.text;
}

// Resource and category files in a job whose read directory is D: loaded on
// findresource in global mode, reported by resourcestatus, and keys that
// lead outside D open nothing.
class ResourceFiles : public ::testing::Test {
 protected:
  // d is the directory the job may read, o a second one outside it that holds the file which must
  // never be run.
  std::string d, o;
  // A fresh directory whose path is all lower case.
  static std::string Scratch() { return TestTemp::MakeDir("ps2res.", true); }
  void SetUp() override {
    keep = ResourceRoot();
    d = Scratch();
    o = Scratch();
    PS2Object a = PI::ArrayCreate(keep, 1);
    // The closing slash makes the prefix end at a directory boundary, so a neighbour whose name
    // merely starts like d does not match it.
    PI::ArrayPut(keep, a, 0, Str(keep, d + "/"));
    PI::DictPutText(keep, keep->systemDict, Text("readPrefixes"), a);
    PI::DictPutText(keep, keep->systemDict, Text("writePrefixes"), a);
    // Stores the entire flags word, with 2 in the phase field and zero in the other bits. It comes
    // after the instance has been built and the prefixes entered.
    keep->flags.store(2u << kPhaseShift);
  }
  void TearDown() override {
    TestTemp::RemoveTree(d);
    TestTemp::RemoveTree(o);
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // program opens the file.
  void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
};

TEST_F(ResourceFiles, LoadedInGlobalModeAndRefusedOutside) {
  PS2Root root = keep;
  PsRun(root, kHelpers);
  // The instance type matters here: the files define dictionaries, and an instance of another type
  // would be refused.
  PsRun(root, "/ProcSet /dicttype mkt");
  Write(d + "/Foo", "/Foo 3 dict dup /x 1 put /ProcSet defineresource pop\n");
  // The file has no setglobal of its own. It works only because category files are run in global
  // mode, as the directory of categories is in global VM.
  Write(d + "/Bar", "/Bar /Generic /Category findresource dup length dict copy /Category defineresource pop\n");
  // Running this file would leave Evil in two categories. The row near the end that asks for the
  // status of both would then show it, even if the refusals themselves looked right.
  Write(o + "/evil", "/Evil (x) /ProcSet defineresource pop /Evil (x) /Generic defineresource pop\n");
  mkdir((d + "/sub").c_str(), 0700);
  Write(d + "/sub/Baz", "/Baz 1 dict /ProcSet defineresource pop\n");
  // The link lies inside d but leads to o, so checking the spelling of the name alone would let it
  // through.
  symlink((o + "/evil").c_str(), (d + "/link").c_str());
  struct Case {
    std::string text, expected;
  };
  // Order matters. Foo has status 2 while it is only a file, then findresource loads it, and its
  // status becomes 1. The currentglobal in the second row shows that the job is back in local mode
  // after the load. The four categories counted later are Generic, Font, ProcSet and Bar. Refused
  // names answer like missing ones: false from resourcestatus, undefinedresource from findresource
  // in ProcSet, and undefined in Category. The key 5 cannot name a file at all, so even
  // resourcestatus raises an error for it.
  const std::vector<Case> cases = {
      {"/Foo /ProcSet resourcestatus", "i2 i-1 btrue"},
      {"/Foo /ProcSet findresource dup gcheck exch /x get currentglobal", "btrue i1 bfalse"},
      {"/Foo /ProcSet resourcestatus", "i1 i-1 btrue"},
      {"(sub/Baz) /ProcSet resourcestatus", "i2 i-1 btrue"},
      {"/Bar /Category resourcestatus", "i2 i-1 btrue"},
      {"/Bar /Category findresource dup /Category get exch /HowDefined get", "l426172 bfalse"},
      {"/Bar /Category resourcestatus", "i1 i-1 btrue"},
      {"/Q (q) /Bar defineresource pop /Q /Bar findresource", "s71"},
      // HowDefined true categories first: Bar (loaded) comes last
      {"[ (*) { dup length string copy } 100 string /Category resourceforall ] dup length exch dup length 1 sub get",
       "i4 s426172"},
      {"/Nope /Category findresource", "Eundefined"},
      {"(" + o + "/evil) /ProcSet resourcestatus", "bfalse"},
      {"(" + o + "/evil) /ProcSet findresource", "Eundefinedresource"},
      {"(%os%" + o + "/evil) /ProcSet resourcestatus", "bfalse"},
      {"(../" + o.substr(o.rfind('/') + 1) + "/evil) /ProcSet resourcestatus", "bfalse"},
      {"(../../etc/passwd) /ProcSet findresource", "Eundefinedresource"},
      {"(/etc/passwd) /ProcSet findresource", "Eundefinedresource"},
      {"(/etc/passwd) /Category resourcestatus", "bfalse"},
      {"(" + o + "/evil) /Category findresource", "Eundefined"},
      {"(link) /ProcSet findresource", "Eundefinedresource"},
      {"(%stdin) /ProcSet resourcestatus", "bfalse"},
      {"/Evil /ProcSet resourcestatus /Evil /Generic resourcestatus", "bfalse bfalse"},
      {"5 /Category resourcestatus", "Eundefinedresource"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expected, PsRun(root, c.text)) << c.text;
}

// A category with a ResourceFileName procedure: files are found through it
// and enumerated by resourceforall after the defined instances.
TEST_F(ResourceFiles, ResourceFileNameEnumeratesFiles) {
  PS2Root root = keep;
  PsRun(root, kHelpers);
  // The procedure gets the key and a scratch string, which it drops at the end. It turns the key
  // into text, makes a new string three bytes longer, and writes ps/ at 0 and the text at 3, so
  // /One gives ps/One.
  PsRun(root, "true setglobal /Generic /Category findresource dup length 5 add dict copy dup /ResourceFileName "
              "{ exch 100 string cvs dup length 3 add string dup 0 (ps/) putinterval exch 1 index exch 3 exch "
              "putinterval exch pop } put /PS exch /Category defineresource pop false setglobal");
  mkdir((d + "/ps").c_str(), 0700);
  Write(d + "/ps/One", "/One (1) /PS defineresource pop\n");
  Write(d + "/ps/Two", "/Two (2) /PS defineresource pop\n");
  // A decoy under the plain key. Were ResourceFileName ignored, findresource would answer (wrong)
  // and not (1).
  Write(d + "/One", "/One (wrong) /PS defineresource pop\n");
  // The rows build on each other. Three is defined in the second and One is loaded from its file
  // in the third, so the fourth lists Three, then One, and Two last, which is still only a file.
  // The second row sorts its names through the helper all, so it shows no order of enumeration.
  // The last row checks that exit in the procedure ends the enumeration after one name.
  const std::pair<const char *, const char *> cases[] = {
      {"/One /PS resourcestatus", "i2 i-1 btrue"},
      {"/Three (3) /PS defineresource pop /PS all", "a3 s4f6e65 s5468726565 s54776f e"},
      {"/One /PS findresource", "s31"},
      {"[ (*) { dup length string copy } 100 string /PS resourceforall ]", "a3 s5468726565 s4f6e65 s54776f e"},
      {"[ (T*) { dup length string copy } 100 string /PS resourceforall ]", "a2 s5468726565 s54776f e"},
      {"0 (*) { pop 1 add exit } 100 string /PS resourceforall", "i1"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.second, PsRun(root, c.first)) << c.first;
}

}  // namespace
