// The executor, the error road, the control operators and the stack and
// arithmetic operators: snippets run in an instance with a test errordict
// (each handler records the command and stops) against Ghostscript, the
// documented edge cases, the inline codes against their operators, bind, rand
// and the clocks.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "RefText.h"

namespace {

using namespace PS2Prelude;
using PS2Test::Canon;
using PS2Test::GsRun;
using PS2Test::HaveGs;
using PS2Test::Hex;
using PS2Test::PsRun;
using PS2Test::Real6;

// The length is stored in 16 bits, so t must stay below 65536 bytes. An empty t skips the copy and
// gives a text of length 0.
Rope::REFTEXT Text(const std::string &t) {
  Rope::REFTEXT x = RefText::New(static_cast<INT>(t.size()));
  if (!t.empty()) std::memcpy(x->text, t.data(), t.size());
  x->length = static_cast<uint16_t>(t.size());
  return x;
}
// Copies by Length, not up to a null byte, so zero bytes in binary data survive. An empty string
// object gives "" without its byte pointer being fetched.
std::string Bytes(PS2Object s) {
  return Length(s) == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), Length(s));
}

// The third size bounds the execution stack; with the default of 250 the 250th nested entry
// overflows. Tests that need deeper nesting or a different limit pass their own sizes.
PS2Root Instance(PS2Test::RootSizes sizes = {1000, 40, 250}) { return PS2Test::LanguageRoot(sizes); }

// Reads one entry of $error in systemdict, where the last error left its command, errorname,
// position and source. The next error overwrites them, so fetch an entry before running another
// snippet that may fail.
PS2Object ErrorEntry(PS2Root root, const char *key) {
  return PI::DictGetTextNoError(PI::DictGetText(root->systemDict, Text("$error")), Text(key));
}

// ---- the documented cases ----

TEST(PS2Exec, SnippetTable) {
  // One instance serves all the rows, and what a row defines with def stays defined for the rows
  // after it. A name that a row expects to be undefined, such as nosuchname, must therefore not be
  // defined by an earlier one.
  PS2Root root = Instance();
  struct Row {
    // The expected text lists the operands from the bottom up: i integer, r real, b boolean, m
    // mark, o operator, l literal name and x executable name in hex digits, a or p with a length
    // and the elements up to e for arrays and procedures. So /x shows as l78. A snippet that fails
    // shows E and the error name instead. Integer results that leave 32 bits turn real: 46340
    // 46341 mul is 2147441940 and stays i, while 65536 65536 mul is 4294967296 and becomes r.
    const char *text, *expect;
  } rows[] = {
      {"{} exec", ""},
      {"1 {2} exec", "i1 i2"},
      {"{ {3} } exec", "p1 i3 e"},
      {"[1 2] 1 get", "i2"},
      {"(abc) 1 get", "i98"},
      {"2147483647 1 add", "r2.14748e+09"},
      {"-2147483648 1 sub", "r-2.14748e+09"},
      {"-2147483648 neg", "r2.14748e+09"},
      {"-2147483648 abs", "r2.14748e+09"},
      {"46340 46341 mul", "i2147441940"},
      {"32767 32767 mul", "i1073676289"},
      {"65536 65536 mul", "r4.29497e+09"},
      {"-32768 65536 mul", "i-2147483648"},
      {"-3 715827883 mul", "r-2.14748e+09"},
      {"0 5 div", "r0"},
      {"6 2 div", "r3"},
      {"1 0 div", "Eundefinedresult"},
      {"1.0 0.0 div", "Eundefinedresult"},
      {"1 0 idiv", "Eundefinedresult"},
      {"1 0 mod", "Eundefinedresult"},
      {"1.5 2 idiv", "Etypecheck"},
      {"-7 2 mod", "i-1"},
      {"7 -2 mod", "i1"},
      {"-7 2 idiv", "i-3"},
      {"-2147483648 -1 mod", "i0"},
      {"-2147483648 -1 idiv", "Eundefinedresult"},
      {"3.7 floor", "r3"},
      {"3 floor", "i3"},
      {"1.0e10 floor", "r1e+10"},
      {"2.5 round", "r3"},
      {"-2.5 round", "r-2"},
      {"0 0 atan", "Eundefinedresult"},
      {"0 -1 atan", "r180"},
      {"-1 0 atan", "r270"},
      {"-1 sqrt", "Erangecheck"},
      {"0 ln", "Erangecheck"},
      {"0 log", "Erangecheck"},
      {"100 log", "r2"},
      {"0 0 exp", "Eundefinedresult"},
      {"0 -1 exp", "r0"},
      {"-8 0.5 exp", "Eundefinedresult"},
      {"-2 3 exp", "r-8"},
      {"2 -2 exp", "r0.25"},
      {"1.0e20 cos", "Eundefinedresult"},
      {"pop", "Estackunderflow"},
      {"1 exch", "Estackunderflow"},
      {"dup", "Estackunderflow"},
      {"1 2 3 -1 index", "Erangecheck"},
      {"3 -2147483648 roll", "Erangecheck"},
      {"1 2 3 3 1 roll", "i3 i1 i2"},
      {"1 1 3 {} for", "i1 i2 i3"},
      {"3 -1 1 {} for", "i3 i2 i1"},
      {"1 0.5 2 {} for", "r1 r1.5 r2"},
      {"0 1 2.5 {} for", "i0 i1 i2"},
      {"1 0 1 { 9 exit } for", "i1 i9"},
      {"0 {} repeat", ""},
      {"-1 {} repeat", "Erangecheck"},
      {"(ab) {} forall", "i97 i98"},
      {"[] {} forall", ""},
      {"{ stop } stopped", "btrue"},
      {"{ } stopped", "bfalse"},
      {"{ 1 0 div } stopped", "i1 i0 btrue"},
      {"{ exit } loop 7", "i7"},
      // An exit does not leave a stopped context: with no loop started inside
      // it, it is an invalid exit there.
      {"0 { 1 add dup 3 ge { exit } if { exit } stopped pop } loop 8", "i3 i8"},
      {"{ { exit } loop 5 } stopped", "i5 bfalse"},
      {"exit", "Einvalidexit"},
      {"{ exit } stopped", "btrue"},
      {"{ { exit } stopped } stopped", "btrue bfalse"},
      {"1 { { 2 exit } stopped } repeat 3 { exit } stopped", "i2 btrue i3 btrue"},
      {"{ 1 { } repeat exit } stopped", "btrue"},
      // Exits that end their loop without the signal (under procedures,
      // exec, strings and files), loops inside loops, and the execution
      // stack left as it was.
      {"0 { 1 add dup 5 ge { { exit } exec } if } loop countexecstack", "i5 i2"},
      {"1 1 9 { dup 3 eq { exit } if } for countexecstack", "i1 i2 i3 i2"},
      {"{ [1 2] { exit } forall 5 exit } loop", "i1 i5"},
      {"{ 2 { 3 { exit } loop 4 exit } repeat 6 exit } loop", "i3 i4 i6"},
      {"{ (1 exit 2) cvx exec } loop 3", "i1 i3"},
      {"{ (1 exit 2) 0 () /SubFileDecode filter cvx exec } loop 3 countexecstack", "i1 i3 i2"},
      {"<< /a 1 /b 2 >> { pop pop 7 exit } forall", "i7"},
      {"countexecstack", "i2"},
      {"{ countexecstack 0 } exec", "i3 i0"},
      {"3 exec", "i3"},
      {"/x exec", "l78"},
      {"true {1} if", "i1"},
      {"false {1} {2} ifelse", "i2"},
      {"1 {1} if", "Etypecheck"},
      {"nosuchname", "Eundefined"},
      {"/f { 1 add } def 1 f f", "i3"},
      {"/y 5 def /y load", "i5"},
      {"1 2 [ 3 4 ] exch", "i1 a2 i3 i4 e i2"},
      {"<< /a 1 /a 2 >> /a get", "i1"},
      {"mark 1 2 counttomark", "m i1 i2 i2"},
      {"1 2 mark 3 cleartomark count", "i1 i2 i2"},
      {"[1 2] type", "x617272617974797065"},
      {"3 eq", "Estackunderflow"},
      {"1 1.0 eq (a) (a) eq /a (a) eq", "btrue btrue btrue"},
      {"1 2 lt (b) (a) gt", "btrue btrue"},
      {"12 10 and 12 10 or 12 10 xor true not", "i8 i14 i6 bfalse"},
      {"1 true and", "Etypecheck"},
      {"/add load type", "x6f70657261746f7274797065"},
      {"5 dict begin /q 9 def q end", "i9"},
      {"end", "Edictstackunderflow"},
  };
  // PsRun's result is a std::string, so this compares the characters and not the pointers.
  for (const Row &r : rows) EXPECT_EQ(r.expect, PsRun(root, r.text)) << r.text;
}

// Runs stopped directly through PI::Execute in several places, because the operand stack that the
// error road leaves must be inspected object by object afterwards.
TEST(PS2Exec, ErrorRoadLeavesWhatTheHandlerSees) {
  PS2Root root = Instance();
  // The handler sees 1, 0 and the div operator.
  PI::Push(root, PI::CvX(PI::StringCreateFromChars(root, "1 0 div", 7)));
  // The executable string pushed above is stopped's operand: it is scanned and run, and the error
  // in it ends as a boolean on the operand stack.
  PI::Execute(root, PI::DictGetText(root->systemDict, Text("stopped")), false);
  // Popping the boolean also uncovers the operands, so the next check finds 1 and 0 at the bottom
  // of the stack, put back as div found them.
  EXPECT_TRUE(PI::PopBool(root));
  EXPECT_EQ("i1 i0", Canon(root->opStack[0]) + " " + Canon(root->opStack[1]));
  EXPECT_EQ("odiv", Canon(ErrorEntry(root, "command")));
  // /x get offends with x.
  EXPECT_EQ("Eundefined", PsRun(root, "1 dict /x get"));
  // 78 is the hex code of x. The key that was not found is recorded as the command, as a literal
  // name, and not the get operator.
  EXPECT_EQ("l78", Canon(ErrorEntry(root, "command")));
  EXPECT_EQ("Eundefined", PsRun(root, "/nosuch load"));
  EXPECT_EQ("l6e6f73756368", Canon(ErrorEntry(root, "command")));
  // An undefined name is the command itself.
  EXPECT_EQ("Eundefined", PsRun(root, "1 2 zork"));
  // The x prefix shows that the name is recorded as executable, unlike the literal names of the
  // two failed lookups above; 7a6f726b spells zork.
  EXPECT_EQ("x7a6f726b", Canon(ErrorEntry(root, "command")));
  // A stack overflow keeps one array of the top 1000 operands.
  root->opCount = 0;
  // The operand stack was emptied first, so the loop alone fills it and the array made by the
  // overflow ends up at index 0.
  PI::Push(root, PI::CvX(PI::StringCreateFromChars(root, "0 { 1 add dup } loop", 20)));
  PI::Execute(root, PI::DictGetText(root->systemDict, Text("stopped")), false);
  EXPECT_TRUE(PI::PopBool(root));
  // The thousand operands were replaced by the array, which is all that remains once the boolean
  // is popped.
  ASSERT_EQ(1u, root->opCount);
  PS2Object a = root->opStack[0];
  ASSERT_EQ(arrayType, TypeOf(a));
  EXPECT_EQ(1000u, Length(a));
  EXPECT_EQ("Estackoverflow", "E" + Bytes(PI::NameRecord(ErrorEntry(root, "errorname"))->text));
  // After 999 rounds the stack holds 1 to 999 and a second 999 from dup, which makes 1000
  // operands, and pushing the next 1 overflows. The two topmost elements are therefore equal.
  EXPECT_EQ(IntValue(PI::ArrayGet(a, 999)), IntValue(PI::ArrayGet(a, 998)));
  // Outside any file the current file is stdin.
  EXPECT_EQ("i0", Canon(ErrorEntry(root, "errorposition")));
  EXPECT_EQ("s" + Hex("%stdin"), Canon(ErrorEntry(root, "errorsource")));
  // An error while reading a file: its position and name.
  root->opCount = 0;
  // The stream gets a name of its own, which must come back as errorsource. The text up to and
  // including the blank after div is 14 bytes long, and the 5 behind it is not yet read when the
  // error is recorded.
  PS2Object f = PI::CvX(PI::FileFromStream(root, false, IO::RIS(Rope::FromCString("1 2 add 0 div 5")), Text("job.ps"), false));
  PI::Push(root, f);
  PI::Execute(root, PI::DictGetText(root->systemDict, Text("stopped")), false);
  EXPECT_TRUE(PI::PopBool(root));
  EXPECT_EQ("i14", Canon(ErrorEntry(root, "errorposition")));  // after the delimiter that ended div
  EXPECT_EQ("s" + Hex("job.ps"), Canon(ErrorEntry(root, "errorsource")));
  // A dictionary-stack overflow leaves the three permanent dictionaries.
  root->opCount = 0;
  EXPECT_EQ("Edictstackoverflow", PsRun(root, "{ 1 dict begin } bind loop"));
  // The loop began dictionaries until the stack was full; none of them may stay, or later name
  // lookups in this instance would go through them.
  EXPECT_EQ(3u, root->dictCount);
}

// A handler that returns lets the interrupted procedure go on.
void Resume(PS2Root root) {
  // The error road pushes the command on top of the restored operands, so a handler that returns
  // has to take it off or it would stay among the results.
  PI::Pop(root);  // the command
  // The 99 marks in the expected results the place where the handler ran.
  PI::PushInt(root, 99);
}
// The error handlers are replaced by an operator that returns instead of stopping, so control must
// go back to the element after the failed one, whether it came from a procedure, a loop body or a
// string.
TEST(PS2Exec, AHandlerThatReturnsResumesTheInterruptedWork) {
  PS2Root root = Instance();
  // The handler is kept so that it can be put back at the end of the test.
  PS2Object keep = PI::DictGetText(root->errorDict, Text("undefinedresult"));
  PI::DictPut(root, root->errorDict, PI::CvLit(PI::NameFromText(root, Text("undefinedresult"))),
              PI::MakeOperator(Text(".resume"), ZM::ProcOf<&Resume>()));
  // div fails and leaves 1 and 0, the handler adds 99, the procedure goes on with 7, and the text
  // after exec goes on with 8.
  EXPECT_EQ("i1 i0 i99 i7 i8", PsRun(root, "{ 1 0 div 7 } exec 8"));
  // The loop's own state must survive the error too: the second round still runs, and the count is
  // not lost.
  EXPECT_EQ("i1 i0 i99 i5 i1 i0 i99 i5", PsRun(root, "2 { 1 0 div 5 } repeat"));
  EXPECT_EQ("i1 i0 i99 i3", PsRun(root, "(1 0 div 3) cvx exec"));
  // An undefined name takes what its handler leaves.
  PI::DictPut(root, root->errorDict, PI::CvLit(PI::NameFromText(root, Text("undefined"))),
              PI::MakeOperator(Text(".resume"), ZM::ProcOf<&Resume>()));
  // The handler's 99 stands where the value of zork would have been, and the scan goes on with 2.
  EXPECT_EQ("i1 i99 i2", PsRun(root, "1 zork 2"));
  PI::DictPut(root, root->errorDict, PI::CvLit(PI::NameFromText(root, Text("undefinedresult"))), keep);
}

// Overflows the execution stack by recursion, then checks that the stack is unwound and the
// instance still works.
TEST(PS2Exec, ExecStackOverflowEndsCleanly) {
  for (CARD size : {250u, 65531u}) {
    PS2Root root = Instance({1000, 40, size});
    // The 0 after the inner f matters: a procedure's last element runs in its place, so { f }
    // alone would reuse its entry and recurse without filling the stack.
    EXPECT_EQ("Eexecstackoverflow", PsRun(root, "/f { f 0 } def f")) << size;
    // A leftover entry would shorten the room for the next run, so the count has to be back at
    // zero and not merely below the limit.
    EXPECT_EQ(0u, root->execCount);
    EXPECT_EQ("i5", PsRun(root, "5")) << size;
  }
  // The 250th nested entry overflows.
  PS2Root root = Instance({1000, 40, 250});
  // (The execution stack's copy stays below: the handler takes only the command.)
  std::string deepest = PsRun(root, "/m 0 def /f { countexecstack /m exch def f 0 } def { f } stopped m");
  // Just the last 11 characters are compared, because the handler leaves a copy of the execution
  // stack below them. The variable m holds the last depth that was recorded before the overflow,
  // 249.
  EXPECT_EQ(" btrue i249", deepest.substr(deepest.size() - 11));
  // A handler that overflows again ends stopped with true.
  PS2Root again = Instance({1000, 40, 250});
  // The handler is the executable string g, which starts the endless recursion again from inside
  // the handling of the first overflow.
  PI::DictPut(again, again->errorDict, PI::CvLit(PI::NameFromText(again, Text("execstackoverflow"))),
              PI::CvX(PI::StringCreateFromChars(again, "g", 1)));
  std::string r = PsRun(again, "/g { g 0 } def { g 0 } stopped 7");
  // The length test keeps the unsigned subtraction from wrapping when the result is shorter than
  // the 8 characters of "btrue i7".
  EXPECT_EQ("btrue i7", r.substr(r.size() < 8 ? 0 : r.size() - 8)) << r.substr(0, 60);
}

TEST(PS2Exec, DeepStoppedAndLoops) {
  PS2Root root = Instance({1000, 40, 65531});
  // Builds 100 nested stopped contexts around one addition. The innermost stop is caught by the
  // innermost stopped and its boolean popped; the 99 around it then end normally, so the counter
  // is raised once and the result is 1.
  std::string text = "0 ";
  for (int i = 0; i < 100; i++) text += "{ ";
  text += "1 add stop";
  for (int i = 0; i < 100; i++) text += " } stopped pop";
  EXPECT_EQ("i1", PsRun(root, text));
  // stopped nested until the execution stack overflows.
  std::string nested = PsRun(root, "/s { { s } stopped pop } def s 7");
  // What the overflow leaves on the operand stack is not fixed here; what counts is that execution
  // reaches the 7 after s.
  EXPECT_EQ(" i7", nested.substr(nested.size() - 3));
  // 10^5 stopped in a row, each stopping.
  EXPECT_EQ("i100000", PsRun(root, "0 100000 { { 1 add stop } stopped pop } repeat"));
}

// Guards lookups against a removed key cutting a probe chain short, which would make names entered
// behind it fall through to the dictionary below.
TEST(PS2Exec, RemovedEntriesDoNotHideNames) {
  PS2Root root = Instance();
  // Fill a small dictionary so that the names share probe chains, remove one
  // and look the rest up: each must come from the top dictionary.
  PS2Object lower = PI::DictCreate(root, 200), upper = PI::DictCreate(root, 50);
  // The vector's storage comes from the collector's allocator, so that the collector scans it and
  // sees the references in it; it does not scan ordinary heap memory.
  std::vector<PS2Object, gc_allocator<PS2Object>> names;
  for (int i = 0; i < 40; i++) {
    std::string n = "n" + std::to_string(i);
    names.push_back(PI::CvX(PI::NameFromText(root, Text(n))));
    // The lower dictionary holds -1 under the same names, so a lookup that wrongly misses the
    // upper one shows as -1 and not as an error.
    PI::DictPut(root, lower, PI::CvLit(names.back()), PI::ObjectFromInt(-1));
    PI::DictPut(root, upper, PI::CvLit(names.back()), PI::ObjectFromInt(i));
  }
  // Removes the entries 0, 3, 6 and so on up to 39, 14 of the 40.
  for (int i = 0; i < 40; i += 3) PI::DictRemove(root, upper, PI::CvLit(names[static_cast<size_t>(i)]));
  // The order matters: the dictionary begun last is searched first, so upper has to come after
  // lower.
  PI::Begin(root, lower);
  PI::Begin(root, upper);
  for (int i = 0; i < 40; i++) {
    root->opCount = 0;
    // Executing an executable name object pushes the value that the dictionary stack gives for it,
    // by the same road a running program takes.
    PI::Execute(root, names[static_cast<size_t>(i)], false);
    // Name 3 was removed from upper and must give -1 from lower, while name 4 must still give 4.
    EXPECT_EQ(i % 3 == 0 ? -1 : i, IntValue(root->opStack[0])) << i;
  }
  // Two ends match the two begins above.
  PI::End(root);
  PI::End(root);
}

// The lookup cache: each name is looked up again after the change that must
// alter what it finds (a value replaced, a key entered above, a dictionary
// begun or ended, a stack of the same depth, a key removed, a body grown, a
// restore).
TEST(PS2Exec, LookupsFollowEveryChangeOfTheDictionaries) {
  struct Row {
    // A procedure such as g looks its name up before and after the change, so a stale cached value
    // would show up as a repeated number. With /x 1 def, g g, /x 2 def, g the result must be 1 1
    // 2; a cache that missed the change would give 1 1 1.
    const char *text, *expect;
  } rows[] = {
      {"/x 1 def /g { x } def g g /x 2 def g", "i1 i1 i2"},
      {"/add2 { add } def 1 2 add2 /add { sub } def 5 3 add2 userdict /add undef 5 3 add2", "i3 i2 i8"},
      {"/v 1 def /g { v } def g 5 dict begin g /v 2 def g end g", "i1 i1 i2 i1"},
      {"/d1 1 dict def d1 /v 1 put /d2 1 dict def d2 /v 2 put /g { v } def d1 begin g g end d2 begin g g end",
       "i1 i1 i2 i2"},
      {"/w 1 def 5 dict begin /w 2 def /g { w } def g currentdict /w undef g end", "i2 i1"},
      {"systemdict /m 1 put /g { m } def g save userdict /m 2 put g exch restore g", "i1 i2 i1"},
      {"/g { z } def 1 dict begin /z 1 def g /a1 0 def /a2 0 def /a3 0 def g /z 2 def g end", "i1 i1 i2"},
      {"/g { y } def /y 1 def 4 { g } repeat 2 dict begin /y 2 def 3 { g } repeat end g", "i1 i1 i1 i1 i2 i2 i2 i1"},
      // Keys put into a dictionary from outside: one begun below the top,
      // one ended and begun again, and ones that are begun only after being
      // filled, grown or copied into.
      {"/d 2 dict def d begin /g { r } def 1 dict begin userdict /r 1 put g d /r 2 put g end end", "i1 i2"},
      {"/e 2 dict def /g { s } def /s 1 def e begin g end e /s 2 put g e begin g end", "i1 i1 i2"},
      {"/g { q } def /q 1 def g /d 1 dict def d /q 2 put d begin g end g", "i1 i2 i1"},
      {"/u 1 dict def u /p 1 put u /p2 2 put u /p3 3 put /g { p3 } def /p3 0 def g u begin g end", "i0 i3"},
      {"/s 1 dict def s /k 5 put /t 3 dict def /g { k } def /k 0 def g s t copy pop t begin g end", "i0 i5"},
      // bind looks names up as the executor does, after lookups it made.
      {"1 2 add pop /add { } def { add } bind 0 get", "x616464"},
      {"1 2 add pop 1 dict begin /add /sub load def { add } bind 0 get end", "osub"},
      {"1 dict begin /add /sub load def 1 2 add pop end { add } bind 0 get { nothing } bind 0 get", "oadd x6e6f7468696e67"},
  };
  // Every row gets a fresh instance, since some of them redefine add or write into systemdict, and
  // since a lookup made by one row could warm the cache for the next.
  for (const Row &r : rows) EXPECT_EQ(r.expect, PsRun(Instance(), r.text)) << r.text;
}

// ---- inline codes against their operators ----

TEST(PS2Exec, InlineCodesEqualTheirOperators) {
  // Runs the same random snippets in two instances that differ in one point: off has its inline
  // codes cleared, so it calls the operators. Whatever the result is, error names included, it
  // must be the same in both.
  PS2Root on = Instance(), off = Instance();
  PS2Private::ClearCodes(off);
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(5926);
  // Gives 0 to n - 1; n must be positive, as it is the divisor.
  auto R = [&](int n) { return static_cast<int>(rng() % static_cast<CARD>(n)); };
  const char *ops[] = {"exch", "pop", "dup", "roll", "index", "get", "neg", "abs", "not", "and", "or", "xor",
                       "eq", "ne", "gt", "ge", "lt", "le", "add", "sub", "mul", "div", "idiv", "mod", "exp",
                       "type", "cvlit", "cvx", "copy", "exec", "if", "ifelse", "load", "def"};
  // Draws one operand as program text, weighted towards the places where integer code goes wrong:
  // the ends of the 32-bit range, small counts, zero and values of the wrong type.
  auto operand = [&]() -> std::string {
    switch (R(12)) {
      case 0: return std::to_string(static_cast<INT>(rng()));
      // Gives 2147483645 to 2147483647 or, at the other end, -2147483647 and -2147483648, where
      // add, sub and neg leave the integer range.
      case 1: return std::to_string(R(2) ? 2147483647 - R(3) : -2147483647 - R(2));
      // From -35000 to 34999, which crosses both 16-bit limits while a product still fits 32 bits:
      // 35000 times 35000 is 1225000000.
      case 2: return std::to_string(R(70000) - 35000);
      // From -3 to 3, so that index, roll and copy get counts they can satisfy as well as negative
      // ones, and div and mod meet zero.
      case 3: return std::to_string(R(7) - 3);
      case 4: {
        char b[40];
        // Scales -1000 to 999 by a power of two from -40 to 39, so tiny, ordinary and large reals
        // all occur.
        std::snprintf(b, sizeof b, "%.7g", std::ldexp(static_cast<double>(R(2000) - 1000), R(80) - 40));
        // A whole value such as 512 is printed without point or exponent and would be scanned as
        // an integer, so ".0" is added to keep it a real.
        return std::string(b).find_first_of(".e") == std::string::npos ? std::string(b) + ".0" : std::string(b);
      }
      case 5: return R(2) ? "true" : "false";
      case 6: return "(ab)";
      case 7: return "[1 2 3]";
      case 8: return "{1}";
      case 9: return "/add";
      case 10: return "0.0";
      // The one integer whose negation does not fit 32 bits.
      default: return "-2147483648";
    }
  };
  int differ = 0;
  for (int i = 0; i < 100000; i++) {
    std::string text;
    // With none to three operands, stack underflow is tested as often as complete calls.
    int n = R(4);
    for (int k = 0; k < n; k++) text += operand() + " ";
    text += ops[R(sizeof ops / sizeof ops[0])];
    // Both instances must run every text, in the same order: def is among the operators and /add
    // among the operands, so a snippet can change what later ones find, and it has to do so on
    // both sides.
    std::string a = PsRun(on, text), b = PsRun(off, text);
    // The second condition counts every difference but reports just the first ten, so one broken
    // code does not flood the output.
    if (a != b && ++differ <= 10) ADD_FAILURE() << text << ": inline " << a << " operator " << b;
  }
  EXPECT_EQ(0, differ);
}

// def's inline code against the operator where the entry's save level
// matters: a name defined again at its own level, after a save (whose
// restore brings the old value back) and after two, in a dictionary begun,
// by a string key; each at the top level and inside a procedure.
TEST(PS2Exec, InlineDefKeepsWhatRestoreUndoes) {
  PS2Root on = Instance(), off = Instance();
  PS2Private::ClearCodes(off);
  struct Row {
    // In the rows that read a before restoring, exch brings the save object back to the top. In
    // the second row the stack is save, 2; exch makes it 2, save; restore then brings a back to 1,
    // which gives i2 i1.
    const char *text, *expect;
  } rows[] = {
      {"/a 1 def /a 2 def a", "i2"},
      {"/a 1 def save /a 2 def a exch restore a", "i2 i1"},
      {"/a 1 def save /a 2 def /a 3 def restore a", "i1"},
      {"save /b 1 def /b 2 def restore /b where", "bfalse"},
      {"/a 1 def save /a 2 def save /a 3 def /a 4 def restore a exch restore a", "i2 i1"},
      {"5 dict begin /a 1 def /a 2 def a end a", "i2 i1"},
      {"/a 1 def (a) 2 def a", "i2"},
      {"/a 1 def save (a) 2 def /a 3 def restore a", "i1"},
  };
  for (const Row &r : rows) {
    // Wrapping the row in a procedure has it run from array elements instead of from the scanner,
    // which reaches def by another road.
    for (const std::string &text : {std::string(r.text), "{ " + std::string(r.text) + " } exec"}) {
      on->opCount = off->opCount = 0;
      // The prefix sets a to 1 again, since the instances live through all the rows and an earlier
      // one may have left another value.
      EXPECT_EQ(r.expect, PsRun(on, "/a 1 def " + text)) << text;
      EXPECT_EQ(r.expect, PsRun(off, "/a 1 def " + text)) << text << " (operators)";
    }
  }
}

// A bound procedure holds operators where the unbound one holds their names:
// both run alike, errors (the command the handler sees), exit and stop
// included.
TEST(PS2Exec, OperatorsOfBoundProceduresRunAsTheirNames) {
  PS2Root root = Instance();
  // The rows cover plain results, errors, every loop operator with exit, stop inside stopped, and
  // countexecstack, which would reveal an operator that takes an execution stack entry where its
  // name does not.
  const char *rows[] = {
      "1 2 add 3 mul 4 exch sub",
      "1 0 div",
      "[1 2] 5 get",
      "(abc) 1 get 2 string cvs length",
      "0 1 1 10 { add } for",
      "0 { 1 add dup 5 eq { exit } if } loop",
      "0 { 1 add dup 3 ge { exit 99 } if } loop",
      "0 4 { 1 add exit 99 } repeat",
      "0 { 1 add dup 3 ge { exit } if 100 exch } loop",
      "0 5 { dup 2 mod 0 eq { 1 add } { 10 add } ifelse 1 pop } repeat",
      "0 [1 2 3] { add dup 3 ge { exit } if } forall",
      "{ 1 2 3 stop 4 } stopped",
      "countexecstack 3 { countexecstack } repeat",
      "1 dict begin /x 7 def currentdict end /x get 2 copy pop",
      "mark 1 2 3 counttomark 1 roll cleartomark",
      "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 count { pop } repeat",
  };
  for (const char *r : rows) {
    SCOPED_TRACE(r);
    // The last row pops as many operands as count reports, so leftovers from an earlier run would
    // change what it does.
    root->opCount = 0;
    const std::string names = PsRun(root, std::string("{ ") + r + " } exec");
    // The command is read now because the bound run below overwrites it on an error. Rows that
    // leave nothing give an empty string, whose names[0] is the null terminator and so does not
    // count as an error.
    const std::string namesCommand = names[0] == 'E' ? Canon(ErrorEntry(root, "command")) : "";
    root->opCount = 0;
    // bind also goes into the nested procedures, so loop bodies and the branches of ifelse run
    // with operators here too.
    EXPECT_EQ(names, PsRun(root, std::string("{ ") + r + " } bind exec"));
    if (!namesCommand.empty()) {
      EXPECT_EQ(namesCommand, Canon(ErrorEntry(root, "command")));
    }
  }
}

// ---- bind, rand, clocks ----

TEST(PS2Exec, Bind) {
  PS2Root root = Instance();
  // Read the expected text as an outer procedure of two elements, the operator add and an inner
  // procedure of one, the operator sub.
  EXPECT_EQ("p2 oadd p1 osub e e", PsRun(root, "{ add { sub } } bind"));
  // A name whose value is a procedure, a number or nothing stays a name.
  EXPECT_EQ("p3 x70 x6e x7a e", PsRun(root, "/p {1} def /n 5 def { p n z } bind"));
  // The inner procedure is made read-only and is not entered again.
  PS2Object proc = PI::CvX(PI::ArrayCreate(root, 2));
  PS2Object inner = PI::CvX(PI::ArrayCreate(root, 1));
  PI::ArrayPut(root, inner, 0, PI::CvX(PI::NameFromText(root, Text("sub"))));
  PI::ArrayPut(root, proc, 0, PI::CvX(PI::NameFromText(root, Text("add"))));
  PI::ArrayPut(root, proc, 1, inner);
  PI::Bind(root, proc);
  EXPECT_EQ(operatorType, TypeOf(PI::ArrayGet(proc, 0)));
  // Access belongs to the object and not to the elements it refers to, so the change shows in the
  // object stored in proc and is read back from there.
  EXPECT_EQ(readOnly, Access(PI::ArrayGet(proc, 1)));
  EXPECT_EQ(operatorType, TypeOf(PI::ArrayGet(PI::ArrayGet(proc, 1), 0)));
  // The outer procedure keeps its access; bind restricts the ones inside it.
  EXPECT_EQ(unlimited, Access(proc));
  // A read-only procedure is returned unchanged; a packed one is bound.
  PS2Object ro = PI::ArraySetAccess(PI::CvX(PI::ArrayCreate(root, 1)), readOnly);
  // The element is written straight into the storage, as the array object already carries
  // read-only access.
  PI::ArrayElements(ro)[0] = PI::CvX(PI::NameFromText(root, Text("add")));
  PI::Bind(root, ro);
  EXPECT_EQ(nameType, TypeOf(PI::ArrayGet(ro, 0)));
  PS2Object packed = ro;
  // packed is a copy of the object, not of its elements, and differs from ro in this one bit.
  // Binding it therefore writes the elements that ro also refers to, so the check of ro has to
  // come first.
  packed.word |= 1u << 29;
  PI::Bind(root, packed);
  EXPECT_EQ(operatorType, TypeOf(PI::ArrayGet(packed, 0)));
  // Nested 32 deep the innermost is bound, 33 deep it is not.
  for (int depth : {32, 33}) {
    std::string deep;
    for (int i = 0; i < depth; i++) deep += "{ ";
    deep += "add";
    for (int i = 0; i < depth; i++) deep += " }";
    PsRun(root, "/deep " + deep + " bind def");
    PS2Object d = PI::Load(root, PI::NameFromText(root, Text("deep")));
    // d starts as the outermost procedure, so depth - 1 steps lead to the innermost one, whose
    // element 0 is add: 31 steps for 32 levels.
    for (int i = 1; i < depth; i++) d = PI::ArrayGet(d, 0);
    EXPECT_EQ(depth == 32 ? operatorType : nameType, TypeOf(PI::ArrayGet(d, 0))) << depth;
  }
  EXPECT_EQ("Etypecheck", PsRun(root, "5 bind"));
}

// Computes the generator's sequence a second time by hand and compares it with two instances that
// got the same seed.
TEST(PS2Exec, RandAndClocks) {
  PS2Root a = Instance(), b = Instance();
  // rrand gives back the seed just set, which also leaves the generator of a at the start of the
  // sequence.
  EXPECT_EQ("i12345", PsRun(a, "12345 srand rrand"));
  PsRun(b, "12345 srand");
  CARD s = 12345;
  for (int i = 0; i < 1000; i++) {
    // The arithmetic relies on unsigned wrapping modulo 2 to the 32nd; with signed integers the
    // overflow would be undefined.
    CARD x = 1103515245u * s + 907633129u;
    x += x >> 7;
    x += x >> 23;
    s = x;
    INT mine = PI::Rand(a);
    // The result is the state without its lowest bit, so it fits 31 bits and is not negative,
    // while the full 32 bits carry on as the next state.
    ASSERT_EQ(static_cast<INT>(x >> 1), mine);
    // Drawing from a and b in turn shows that each instance keeps its own state: a shared one
    // would move on twice per round.
    ASSERT_EQ(mine, PI::Rand(b));
  }
  INT t0 = PI::RealTime();
  usleep(200000);
  INT t1 = PI::RealTime();
  // The sleep lasts 200 ms; the lower bound allows for the clock's granularity, and the wide upper
  // one for a busy machine.
  EXPECT_GE(t1 - t0, 190);
  EXPECT_LT(t1 - t0, 5000);
  EXPECT_GE(PI::UserTime(), 0);
  std::string both = PsRun(a, "usertime realtime");
  EXPECT_EQ('i', both[0]);
  EXPECT_NE(std::string::npos, both.find(" i"));
}

// usertime is the process's user and system time in milliseconds: it lies
// between host readings taken around it.
TEST(PS2Exec, UserTimeIsTheProcessCpuTime) {
  auto ms = [] {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    // The microseconds of user and system time are added before the division, so the sum is
    // truncated once: 600 and 600 give 1 ms, where dividing them separately would give 0.
    return (int64_t(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
  };
  // volatile keeps the compiler from dropping the loop, which is there to use up measurable
  // processor time.
  volatile uint64_t sink = 0;
  for (uint64_t i = 0; i < 50000000; i++) sink = sink + i;
  int64_t before = ms();
  INT user = PI::UserTime();
  int64_t after = ms();
  // The bounds are a little wider than the two readings, to absorb differences in how each side
  // rounds to milliseconds.
  EXPECT_GE(int64_t(user), before - 1);
  EXPECT_LE(int64_t(user), after + 2);
}

// ---- against Ghostscript ----


std::vector<std::string> Snippets() {
  std::vector<std::string> s;
  // The language does not fix the order in which the draws inside one expression are made, so
  // another compiler may build other texts from the same seed. Both interpreters are given the
  // same list, so the comparison still holds.
  std::mt19937 rng(4711);
  auto R = [&](int n) { return static_cast<int>(rng() % static_cast<CARD>(n)); };
  auto smallInt = [&]() { return std::to_string(R(2001) - 1000); };
  // From -1000000000 to 1000000000, so that a sum or difference of two of them is at most
  // 2000000000 in size and stays a 32-bit integer.
  auto midInt = [&]() { return std::to_string(static_cast<INT>(rng() % 2000000001u) - 1000000000); };
  auto real = [&]() {
    char b[40];
    // Three decimals from -100.000 to 100.000. The point is always printed, so the text scans as a
    // real even for whole values.
    std::snprintf(b, sizeof b, "%.3f", (R(200001) - 100000) / 1000.0);
    return std::string(b);
  };
  // Arithmetic within 32 bits.
  for (int i = 0; i < 60; i++) s.push_back(midInt() + " " + midInt() + (R(2) ? " add" : " sub"));
  // Factors of at most 30000 in size keep the product within 900000000, well inside 32 bits.
  for (int i = 0; i < 40; i++) s.push_back(std::to_string(R(60001) - 30000) + " " + std::to_string(R(60001) - 30000) + " mul");
  // The divisor can come out as 0; both sides must then report the same error.
  for (int i = 0; i < 40; i++) s.push_back(midInt() + " " + std::to_string(R(2001) - 1000) + (R(2) ? " idiv" : " mod"));
  for (int i = 0; i < 30; i++) s.push_back(smallInt() + " " + real() + " " + std::vector<std::string>{"add", "sub", "mul", "div"}[static_cast<size_t>(R(4))]);
  for (int i = 0; i < 20; i++) s.push_back(real() + " " + std::vector<std::string>{"floor", "ceiling", "round", "truncate", "abs", "neg"}[static_cast<size_t>(R(6))]);
  for (int i = 0; i < 20; i++) s.push_back(smallInt() + " " + smallInt() + " " + std::vector<std::string>{"eq", "ne", "lt", "le", "gt", "ge", "and", "or", "xor"}[static_cast<size_t>(R(9))]);
  // Stack operators.
  for (int i = 0; i < 30; i++) {
    int n = 2 + R(5);
    std::string t;
    for (int k = 0; k < n; k++) t += std::to_string(k + 1) + " ";
    switch (R(5)) {
      // The first number, the count of operands to roll, lies in 0 to n and so within the stack;
      // the second, the amount, lies in -5 to 5 and may exceed the count.
      case 0: t += std::to_string(R(n + 1)) + " " + std::to_string(R(11) - 5) + " roll"; break;
      // At most n - 1, so the index is valid; indexes beyond the depth are among the fixed
      // snippets below.
      case 1: t += std::to_string(R(n)) + " index"; break;
      case 2: t += "exch dup"; break;
      case 3: t += "mark 9 counttomark"; break;
      default: t += "pop count"; break;
    }
    s.push_back(t);
  }
  // Loops, stopped, exit, stop, bind.
  for (int i = 0; i < 20; i++)
    s.push_back(std::to_string(R(5)) + " " + std::to_string(R(5) + 1) + " " + std::to_string(R(12)) + " { 2 mul } for");
  for (int i = 0; i < 10; i++) s.push_back("0 " + std::to_string(R(20)) + " { 3 add } repeat");
  // With a bound of 0 or 1 the loop exits in its first round, since the counter is raised before
  // it is compared.
  for (int i = 0; i < 10; i++) s.push_back("0 { 1 add dup " + std::to_string(R(30)) + " ge { exit } if } loop");
  for (int i = 0; i < 10; i++) s.push_back("[ " + smallInt() + " " + smallInt() + " ] { 1 add } forall");
  for (int i = 0; i < 10; i++) s.push_back("{ " + smallInt() + " stop 5 } stopped");
  for (int i = 0; i < 10; i++) s.push_back("1 2 { exch } stopped " + smallInt() + " 0 1 3 { add } for");
  s.push_back("/f { add } bind def 1 2 f /f load 0 get type");
  s.push_back("/g { 1 { 2 add } repeat } bind def 5 g");
  s.push_back("true { 1 } { 2 } ifelse false { 3 } if");
  // The start 1.5 is already above the limit 0.5 with a positive step, so the body does not run at
  // all.
  s.push_back("1.5 2 0.5 { } for");
  // Runs through 10, 7.5, 5, 2.5 and 0: the limit itself is included.
  s.push_back("10 -2.5 0 { } for");
  // Bad snippets: the error name.
  const char *ops1[] = {"neg", "abs", "floor", "ceiling", "round", "truncate", "sqrt", "ln", "log", "cos", "sin",
                        "not", "type", "cvx", "cvlit", "pop", "dup", "exec"};
  const char *ops2[] = {"add", "sub", "mul", "div", "idiv", "mod", "exp", "atan", "eq", "lt", "gt", "and", "or",
                        "xor", "exch", "index", "roll", "get", "def", "if", "repeat"};
  // Every operator runs once with no operand and once with a string. Some, such as dup and type,
  // accept the string, so this also yields results that are not errors.
  for (const char *o : ops1) {
    s.push_back(o);
    s.push_back(std::string("(x) ") + o);
  }
  // Three forms for each operator: one operand too few, a string below a number, and a number
  // below a literal name.
  for (const char *o : ops2) {
    s.push_back(std::string("1 ") + o);
    s.push_back(std::string("(x) 1 ") + o);
    s.push_back(std::string("1 /y ") + o);
  }
  for (const char *t : {"1 0 div", "1 0 idiv", "1 0 mod", "-1 sqrt", "0 ln", "-5 log", "0 0 atan", "0 0 exp",
                        "-8 0.5 exp", "1 2 3 -1 index", "1 2 3 5 index", "1 2 3 4 roll", "zork", "1 dict /x get",
                        "[1 2] 2 get", "(ab) -1 get", "-1 {} repeat", "1.5 {} repeat", "5 array 5 get", "1 { } if",
                        "true 1 if", "1 1 {} ifelse", "{ } 1 { } ifelse", "[1] 1.0 get", "counttomark",
                        "cleartomark", "1 (a) 3 { } for", "/q load", "end", "1 2 3 { } forall", "5 {} forall",
                        "mark 1 ]", "1 ]", "1 2 >>", "mark /a >>"})
    s.push_back(t);
  return s;
}

TEST(PS2Exec, SnippetsAgreeWithGhostscript) {
  if (!HaveGs()) GTEST_SKIP() << "gs not installed";
  std::vector<std::string> texts = Snippets();
  std::vector<std::string> gs = GsRun(texts, false);
  // The loop below pairs the two lists by position, so a missing answer would shift all the later
  // comparisons.
  ASSERT_EQ(texts.size(), gs.size());
  PS2Root root = Instance();
  // Where Ghostscript differs, the documented values: index beyond the depth is
  // rangecheck (gs: stackunderflow), 0 0 exp undefinedresult (gs: 1.0).
  const std::map<std::string, std::string> differs = {
      {"1 index", "Erangecheck"}, {"(x) 1 index", "Erangecheck"}, {"1 2 3 5 index", "Erangecheck"},
      {"0 0 exp", "Eundefinedresult"}};
  int mismatches = 0, errors = 0;
  for (size_t i = 0; i < texts.size(); i++) {
    std::string mine = PsRun(root, texts[i]);
    // Overwrites Ghostscript's answer before the comparison, so these snippets are still checked,
    // against the documented value.
    if (auto d = differs.find(texts[i]); d != differs.end()) gs[i] = d->second;
    const std::string &theirs = gs[i];
    if (mine[0] == 'E') errors++;
    if (mine != theirs && ++mismatches <= 20) ADD_FAILURE() << "[" << texts[i] << "] mine " << mine << " gs " << theirs;
  }
  EXPECT_EQ(0, mismatches);
  // This and the next check keep the test from passing on an emptied list: there must be many
  // snippets, and at least 100 of them must end in an error.
  EXPECT_GE(texts.size(), 300u);
  EXPECT_GE(errors, 100);
}

}  // namespace

// ---- eexec ----

namespace {

// Encrypts for eexec: each byte is combined with the high byte of a 16-bit state, and the next
// state depends on the cipher byte just made, so decrypting has to run from the first byte on. The
// caller must put four leading bytes before the text, as decryption drops them. The largest
// product, 65790 times 52845, still fits 32 unsigned bits.
std::string Encrypt(const std::string &plain) {
  CARD r = 55665;
  std::string out;
  for (unsigned char p : plain) {
    unsigned char c = static_cast<unsigned char>(p ^ (r >> 8));
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
    out += static_cast<char>(c);
  }
  return out;
}
// Lines of 64 digits hold 32 bytes each, and the last line ends with a newline even when it is
// shorter. The offsets in the close test depend on this layout.
std::string HexLines(const std::string &bytes) {
  std::string h = Hex(bytes), out;
  for (size_t i = 0; i < h.size(); i += 64) out += h.substr(i, 64) + "\n";
  return out;
}
PS2Object InputFile(PS2Root root, const std::string &bytes) {
  size_t i = 0;
  // The rope is made from a byte count and a function, because cipher text may contain zero bytes,
  // at which a C string would end. The function refers to the local i and to the caller's bytes,
  // so it may be called only while this statement runs.
  ROPE r = Rope::FromProc(static_cast<INT>(bytes.size()), [&]() -> CHAR { return bytes[i++]; });
  return PI::FileFromStream(root, false, IO::RIS(r), Text("font"), false);
}
// Everything the decrypting file yields, through ReadString in odd chunks.
std::string Decrypted(PS2Root root, PS2Object f, size_t limit = SIZE_MAX) {
  std::string out;
  PS2Object buf = PI::StringCreate(root, 777);
  // The limit is tested between reads, so the result can be longer than asked by up to 776 bytes.
  while (out.size() < limit) {
    PI::ReadResult r = PI::ReadString(root, f, buf);
    // The bytes are copied out before the next read reuses the buffer. The last, possibly short,
    // piece is added before the loop ends on !ok.
    out += Bytes(r.string);
    if (!r.ok) break;
  }
  return out;
}
std::string Sh(const std::string &cmd) { return PSCommonTest::ShellOutput(cmd); }
// Turns both CR LF and a lone CR into LF, so that a, CR, LF, b, CR, c becomes three lines and not
// four.
std::string LineEnds(std::string s) {
  std::string o;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\r') {
      o += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') i++;
    } else {
      o += s[i];
    }
  }
  return o;
}
// The private part's text before its first charstring.
std::string BeforeCharstrings(const std::string &t) {
  // The cut comes at the first subroutine or at /CharStrings, whichever is earlier, because
  // t1disasm prints the charstrings in readable form while the decrypted font still holds them as
  // binary. If neither is found, both positions are npos and the whole text is kept.
  size_t a = t.find("\ndup 0 "), b = t.find("/CharStrings");
  return t.substr(0, std::min(a, b));
}

void CurrentFileOp(PS2Root root) { PI::Push(root, root->currentFile); }
// Takes the file from the top of the operand stack, where currentfile has just put it.
void CloseFileOp(PS2Root root) { PI::CloseFile(PI::PopFile(root, 0)); }

}  // namespace

TEST(PS2Eexec, FontsDecryptAsT1disasmShowsThem) {
  std::string dir = "/usr/share/fonts/type1/urw-base35";
  if (access("/usr/bin/t1disasm", X_OK) != 0 || access((dir + "/C059-Bold.t1").c_str(), R_OK) != 0)
    GTEST_SKIP() << "t1utils or fonts-urw-base35 missing";
  PS2Root root = Instance();
  std::istringstream names(Sh("ls " + dir + "/*.t1"));
  int fonts = 0;
  for (std::string path; std::getline(names, path);) {
    std::string disasm = Sh("t1disasm " + path);
    size_t e = disasm.find("currentfile eexec\n");
    ASSERT_NE(std::string::npos, e) << path;
    // 18 is the length of "currentfile eexec" with its newline, so the expected text starts at the
    // first decrypted line.
    std::string expect = BeforeCharstrings(disasm.substr(e + 18));
    // Without this, a marker found too early would leave next to nothing to compare.
    ASSERT_GT(expect.size(), 100u) << path;
    // The same font is read once as binary and once as hex. The decrypting file is not told which,
    // so it has to find out from the data.
    for (bool hex : {false, true}) {
      std::string bytes = hex ? Sh("t1ascii " + path) : Sh("cat " + path);
      size_t at = bytes.find("eexec");
      ASSERT_NE(std::string::npos, at) << path;
      // What the scanner leaves after the eexec token: one delimiter consumed.
      PS2Object src = InputFile(root, bytes.substr(at + 6));
      PS2Object f = PI::FileFromEncryptedFile(root, src);
      // Reads 2000 bytes more than expected, enough to get past the marker where the text is cut,
      // without decrypting the whole font.
      std::string mine = BeforeCharstrings(LineEnds(Decrypted(root, f, expect.size() + 2000)));
      EXPECT_EQ(expect, mine) << path << (hex ? " hex" : " binary");
    }
    fonts++;
  }
  // Fails if the listing came back empty or short, in which case the loop would have checked too
  // little.
  EXPECT_EQ(35, fonts);
}

TEST(PS2Eexec, CloseGivesTheUndeliveredTextBack) {
  PS2Root root = Instance();
  // These are the four leading bytes, which the decrypting file drops: the first byte it delivers
  // is the A after them.
  std::string plain = "abcd";
  for (int i = 0; i < 500; i++) plain += static_cast<char>('A' + i % 50);
  std::string cipher = Encrypt(plain);
  for (bool hex : {false, true}) {
    // The line end before the hex digits must be skipped and not be taken for binary cipher text.
    std::string text = hex ? "\r\n" + HexLines(cipher) : cipher;
    PS2Object src = InputFile(root, text);
    PS2Object f = PI::FileFromEncryptedFile(root, src);
    IO::STREAM e = PI::FileRecord(f)->stream;
    EXPECT_EQ(0, IO::GetIndex(e) - IO::GetIndex(PI::FileRecord(src)->stream));
    std::string got;
    for (int i = 0; i < 100; i++) got += static_cast<char>(PI::Read(f));
    EXPECT_EQ(plain.substr(4, 100), got);
    PI::CloseFile(f);
  }
  // Measured directly: after close the source yields the cipher text of byte 104 on.
  for (bool hex : {false, true}) {
    std::string text = hex ? "\n" + HexLines(cipher) : cipher;
    PS2Object src = InputFile(root, text);
    PS2Object f = PI::FileFromEncryptedFile(root, src);
    // 100 bytes delivered and four dropped make 104 cipher bytes used. Whatever the decrypting
    // file has read ahead beyond them must return to the source when it is closed.
    for (int i = 0; i < 100; i++) PI::Read(f);
    PI::CloseFile(f);
    std::string after = Decrypted(root, src);
    // In hex, 104 bytes are 208 digits, and 208 / 64 = 3 newlines lie among them, so the rest
    // starts at offset 211. In binary it starts at byte 104.
    std::string expect = hex ? HexLines(cipher).substr(208 + 208 / 64) : cipher.substr(104);
    EXPECT_EQ(expect, after) << (hex ? "hex" : "binary");
  }
}

TEST(PS2Eexec, EexecRunsTheDecryptedTextThenTheClearRest) {
  PS2Root root = Instance();
  PI::RegisterOperator(root, Text("currentfile"), ZM::ProcOf<&CurrentFileOp>());
  PI::RegisterOperator(root, Text("closefile"), ZM::ProcOf<&CloseFileOp>());
  // wxyz are the four dropped bytes. The rest defines k and closes the file it is being read from,
  // which ends the decryption.
  std::string secret = Encrypt("wxyz/k 40 def currentfile closefile\n");
  for (bool hex : {false, true}) {
    // The clear text behind the cipher uses k, so 42 comes out only if the definition was
    // decrypted and the source goes on exactly behind the cipher text.
    std::string text = "currentfile eexec" + std::string(hex ? "\n" + HexLines(secret) : " " + secret) + "\nk 2 add";
    PS2Object f = PI::CvX(InputFile(root, text));
    root->opCount = 0;
    PI::Push(root, f);
    PI::Execute(root, PI::DictGetText(root->systemDict, Text("stopped")), false);
    EXPECT_EQ("i42 bfalse", Canon(root->opStack[0]) + " " + Canon(root->opStack[1]))
        << hex << " " << Canon(ErrorEntry(root, "errorname")) << " " << Canon(ErrorEntry(root, "command"));
    // The nesting count and the dictionary stack must both be back where they were, or repeated
    // eexecs would run into their limits.
    EXPECT_EQ(0u, PS2Private::EexecDepth(root));
    EXPECT_EQ(3u, root->dictCount);
  }
  EXPECT_EQ("Einvalidaccess", PsRun(root, "(abc) cexec"));
  EXPECT_EQ("Etypecheck", PsRun(root, "5 eexec"));
  // eexec nested 255 deep is the limit.
  root->flags.fetch_or(255);
  EXPECT_EQ("Elimitcheck", PsRun(root, "(abcdefgh) eexec"));
  EXPECT_EQ(3u, root->dictCount);
  // Clears just those eight bits and leaves the other flags alone; the depth was 0 before, so this
  // restores it.
  root->flags.fetch_and(~255u);
  // The end of the source before the four leading bytes: nothing is run.
  EXPECT_EQ("", PsRun(root, "(ab) eexec"));
}

TEST(PS2Exec, ExecStackAndPageDevice) {
  PS2Root root = Instance();
  // execstack copies the entries as the language sees them: a procedure from
  // its next element on.
  EXPECT_EQ("i1 a3 ostopped p2 i0 x706f70 e oexecstack e", PsRun(root, "1 { 10 array execstack 0 pop } exec"));
  // A procedure's last element runs in its place (tail execution).
  EXPECT_EQ("i1 a2 ostopped oexecstack e", PsRun(root, "1 { 10 array execstack } exec"));
  // More than one entry is on the execution stack here, so an array of length 1 cannot hold the
  // copy.
  EXPECT_EQ("Erangecheck", PsRun(root, "1 array execstack"));
  // The page device procedures run systemdict's operators.
  PsRun(root, "systemdict begin /setpagedevice { /pd exch def } def /currentpagedevice { pd } def end");
  PS2Object d = PI::DictCreate(root, 3);
  PI::SetPageDevice(root, d);
  // Comparing the references shows that the very same dictionary comes back through /pd, not an
  // equal copy.
  EXPECT_EQ(d.ref, PI::CurrentPageDevice(root).ref);
  // The procedure now leaves an integer where CurrentPageDevice needs a dictionary.
  PsRun(root, "systemdict begin /currentpagedevice { 5 } def end");
  EXPECT_EQ("typecheck", [&] {
    std::string name;
    // The error is raised as an exception in the C++ caller, with no stopped around it, so it is
    // caught here and turned into its name.
    ZM::Catch([&] { PI::CurrentPageDevice(root); },
              [&](const ZM::Raised &r) {
                // ArgsOf gives null for any other exception, which is then rejected and passed on
                // outwards.
                if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
                  name = ErrorName(*c);
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    // Stays empty if nothing was raised, which makes the comparison with "typecheck" fail.
    return name;
  }());
}
