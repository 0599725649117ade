// The skeleton of assembled masters: blocks, pages and their numbers, the
// header, comments left out of bodies, missing inserts, preambles run once,
// and the reader's errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "IPSkeleton.h"
#include "IPTestSupport.h"
#include "TestTempDir.h"

using namespace IPTest;
using namespace IPInterpreter;
using IPSkeleton::Block;
using IPSkeleton::NodeKind;

namespace {

// What one read produced: the result, the failure caught by Fails, if there was one, and a line
// for each logged report. When failure.raised is set, read still holds its zeroed start value, so
// tests check the failure before they follow read.skeleton.
struct Got {
  IPSkeleton::Read read{};
  Failure failure;
  std::vector<std::string> log;
};

// Reads bytes as a master from offset 0. Inputs over 32000 bytes are built with Big instead of
// Flat, which the deep nesting tests rely on. Reports are kept as "level code explanation", so a
// log entry such as "10 45 Ignoring..." is level 10, code 45.
Got Skeleton(const std::string &bytes) {
  Got g;
  auto record = [&](ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList) {
    g.log.push_back(std::to_string(level) + " " + std::to_string(static_cast<INT>(code)) + " " + Str(explanation));
  };
  g.failure = Fails([&] {
    g.read = IPSkeleton::GetSkeleton(bytes.size() > 32000 ? Big(bytes) : Flat(bytes), 0, LogProc(record), nullptr, nullptr, nullptr, nullptr);
  });
  return g;
}

// "start/pages[...]" for a block, "p" for a page.
std::string Shape(Block b) {
  // start is the number of the block's first page counted over the whole master, and pageCount
  // includes the pages of nested blocks.
  std::string out = std::to_string(b->start) + "/" + std::to_string(b->pageCount) + "[";
  for (INT i = 0; i < b->nodeCount; ++i) {
    IPSkeleton::Node n = b->nodes[i];
    out += (i > 0 ? " " : "") + (n->kind == NodeKind::page ? std::string("p") : Shape(n->block));
  }
  return out + "]";
}

TEST(IPSkeleton, BlocksPagesAndNumbers) {
  std::vector<std::string> m = AsmAll({
      "Interpress/Zenth/3.0 BEGIN { } { 1 POP } BEGIN { } { } { } END { } END",
      "Interpress/Zenth/3.0 { } BEGIN { } END",
      "Interpress/Zenth/3.0 BEGIN { } BEGIN { } BEGIN { } { } END END { } END",
  });
  // In the first master the leading { } of each block is its preamble and not a page. Page 0 is {
  // 1 POP }, the inner block starts at 1 and holds two pages, and one more page follows: 4 in all,
  // so 0/4[p 1/2[p p] p]. In the second, the { } before BEGIN belongs to no block and counts no
  // page.
  const char *shapes[] = {"0/4[p 1/2[p p] p]", "0/0[]", "0/2[0/1[0/1[p]] p]"};
  for (size_t i = 0; i < m.size(); ++i) {
    Got g = Skeleton(m[i]);
    ASSERT_FALSE(g.failure.raised) << g.failure.text;
    EXPECT_EQ(Shape(g.read.skeleton->topBlock), shapes[i]);
    // The read must stop exactly behind the final END, so next equals the length of the input.
    EXPECT_EQ(g.read.next, static_cast<int64_t>(m[i].size()));
  }
}

TEST(IPSkeleton, CommentsAndInsertsInBodies) {
  // Entries 1, 2 and 4 are not masters but the bodies expected from entries 0 and 3. A #7
  // continues the sequence before it: after a #6 comment it is dropped as well, while after
  // #11"f.ip" it lengthens the file name to f.ipx.
  std::vector<std::string> m = AsmAll({
      "Interpress/Zenth/3.0 BEGIN #6\"c\" { 1 #6\"x\" #7\"y\" 2 } #6\"z\" { 3 #6\"\" } END",
      "{ 1 2 }",
      "{ 3 }",
      "Interpress/Zenth/3.0 BEGIN { } { 1 #11\"f.ip\" #7\"x\" 2 } END",
      "{ 1 \"Missing insert file: f.ipx\" 0 ERROR 2 }",
  });
  Got g = Skeleton(m[0]);
  ASSERT_FALSE(g.failure.raised) << g.failure.text;
  Block top = g.read.skeleton->topBlock;
  // Comparing in hex keeps a mismatch readable, since the bodies are encoded tokens and not text.
  EXPECT_EQ(Hex(Str(top->preamble->body)), Hex(m[1]));
  EXPECT_EQ(Hex(Str(top->nodes[0]->body)), Hex(m[2]));
  g = Skeleton(m[3]);
  ASSERT_FALSE(g.failure.raised) << g.failure.text;
  EXPECT_EQ(Hex(Str(g.read.skeleton->topBlock->nodes[0]->body)), Hex(m[4]));
}

TEST(IPSkeleton, HeaderAndReaderErrors) {
  // Each case gives the expected code, error text and log together, so a warning that is logged
  // before a failure is checked too. A body of the wrong type ahead of BEGIN is only logged. In {
  // 1 } 2 the read goes on after it and fails on the 2, where BEGIN was due.
  struct Case {
    const char *master;
    INT code;  // 0: read
    const char *text;
    const char *log;
  } cases[] = {
      {"<696e74657270726573732f5a656e74682f332e3020> BEGIN { } END", 0, "",
       "10 45 Ignoring unusual case in header: interpress/Zenth/3.0"},
      {"<25215053> BEGIN { } END", 45, "Header does not begin with \"Interpress/\".", ""},
      {"Interpress/Zenth/3.0", 40, "GetToken attempt to access outside the master", ""},
      {"Interpress/Zenth/3.0 { 1 } 2", 40, "Missing BEGIN in skeleton.",
       "0 70 Wrong type (expected vector, found number)"},
      {"Interpress/Zenth/3.0 BEGIN 1 END", 40, "Missing { in skeleton.", ""},
      {"Interpress/Zenth/3.0 BEGIN { } { } 7", 40, "Missing END", ""},
      {"Interpress/Zenth/3.0 BEGIN { } { { } END", 40, "GetToken attempt to access outside the master", ""},
      {"Interpress/Zenth/3.0 BEGIN { } CONTENTINSTRUCTIONS { } END", 40,
       "Missing node after CONTENTINSTRUCTIONS", "0 47 instructionsVector is NIL"},
      {"Interpress/Zenth/3.0 BEGIN { } CONTENTINSTRUCTIONS { } CONTENTINSTRUCTIONS { } { } END", 0, "",
       "0 47 instructionsVector is NIL0 47 instructionsVector is NIL"},
      {"Interpress/Zenth/3.0 #3\"m.ip\"", 20, "Could not open m.ip", ""},
      {"Interpress/Zenth/3.0 BEGIN { } #2*300", 40, "Missing END", ""},
      {"Interpress/Zenth/3.0 BEGIN { } { <c20501>", 40, "GetToken attempt to access outside the master", ""},
  };
  std::vector<std::string> sources;
  for (const Case &c : cases) sources.push_back(c.master);
  std::vector<std::string> bytes = AsmAll(sources);
  for (size_t i = 0; i < bytes.size(); ++i) {
    Got g = Skeleton(bytes[i]);
    EXPECT_EQ(g.failure.raised ? g.failure.code : 0, cases[i].code) << cases[i].master;
    EXPECT_EQ(g.failure.text, cases[i].text) << cases[i].master;
    std::string log;
    // Entries are joined with no separator, which is why the case with two CONTENTINSTRUCTIONS
    // expects "...is NIL0 47 ..." run together.
    for (const auto &l : g.log) log += l;
    EXPECT_EQ(log, cases[i].log) << cases[i].master;
  }
  // Deep nesting ends the read with an error, not the thread's stack.
  std::string deep = Asm("Interpress/Zenth/3.0"), level = Asm("BEGIN { }");
  // No END is needed, as the depth error has to come before the end of the input is noticed.
  for (int i = 0; i < 100000; ++i) deep += level;
  EXPECT_EQ(Skeleton(deep).failure.text, "Blocks nested too deep in skeleton.");
  std::string braces = Asm("Interpress/Zenth/3.0 BEGIN"), open = Asm("{");
  for (int i = 0; i < 1000000; ++i) braces += open;
  // A million open braces test nesting inside a body rather than nesting of blocks. Just the code
  // is compared here, not the text.
  EXPECT_EQ(Skeleton(braces).failure.code, 40);
}

// A preamble runs once; its frame and environment start every page of its
// block.  One that leaves three vectors is the unmarkFailed error, and its
// block keeps the frame it was given.
TEST(IPSkeleton, PreamblesRunOnce) {
  std::vector<std::string> m = AsmAll({
      "Interpress/Zenth/3.0 BEGIN { 7 0 FSET } { } { } END",
      "Interpress/Zenth/3.0 BEGIN { 1 1 MAKEVEC 2 1 MAKEVEC } { } END",
      "Interpress/Zenth/3.0 BEGIN { 0 MAKEVEC 0 MAKEVEC 0 MAKEVEC } { } END",
      "Interpress/Zenth/3.0 BEGIN { 5 0 FSET } BEGIN { 0 FGET 1 ADD 1 FSET } { } END END",
  });
  Got g = Skeleton(m[0]);
  ASSERT_FALSE(g.failure.raised) << g.failure.text;
  IPSkeleton::Preamble p = g.read.skeleton->topBlock->preamble;
  // 7 0 FSET stores 7 in frame element 0. The body leaves no vectors, so the environment stays
  // empty.
  EXPECT_EQ(GetInteger(p->frame, 0), 7);
  EXPECT_EQ(Shape(p->env).size, 0);

  g = Skeleton(m[1]);
  ASSERT_FALSE(g.failure.raised) << g.failure.text;
  p = g.read.skeleton->topBlock->preamble;
  // Of two vectors left on the stack, the top one becomes the frame and the one below it the
  // environment: [2] was pushed last, so the frame reads 2 and the environment 1.
  EXPECT_EQ(GetInteger(p->frame, 0), 2);
  EXPECT_EQ(GetInteger(p->env, 0), 1);

  g = Skeleton(m[2]);
  ASSERT_FALSE(g.failure.raised) << g.failure.text;
  // The third vector leaves the stack deeper than Unmark accepts. That error is logged but does
  // not end the read, and the block goes on with the 50-element frame it started from.
  ASSERT_EQ(g.log.size(), 1u);
  EXPECT_EQ(g.log[0], "0 84 UNMARK found no mark at the specified depth");
  p = g.read.skeleton->topBlock->preamble;
  EXPECT_EQ(Shape(p->frame).size, 50);
  EXPECT_EQ(Type(Get(p->frame, 0)), 1);

  g = Skeleton(m[3]);
  ASSERT_FALSE(g.failure.raised) << g.failure.text;
  Block inner = g.read.skeleton->topBlock->nodes[0]->block;
  // The inner preamble starts from the frame its outer block's preamble left: it fetches 5 from
  // element 0, adds 1 and stores 6 in element 1.
  EXPECT_EQ(GetInteger(inner->preamble->frame, 1), 6);
}

}  // namespace

namespace {

// Names mapped through the instructions' two mapping properties.
TEST(IPSkeleton, TrueNameMappings) {
  // Each pair is a vector of the old and the new name, and the pairs form the value that follows
  // the property's name. Matching ignores case and is repeated: "A" goes to "b", which matches "B"
  // and gives "c". A chain that runs into a loop gives back the name asked for, even when that
  // name is outside the loop, as X is in X, a, b, a. In the fifth case "a" passes through both
  // properties to reach "c", and a property of another name has no effect.
  struct Case {
    const char *instructions;  // a body leaving the property vector
    const char *name;
    const char *opens;
  } cases[] = {
      {"/insertFileMapping \"a\" \"b\" 2 MAKEVEC \"B\" \"c\" 2 MAKEVEC 2 MAKEVEC 2 MAKEVEC", "A", "c"},
      {"/insertFileMapping \"a\" \"b\" 2 MAKEVEC \"b\" \"a\" 2 MAKEVEC 2 MAKEVEC 2 MAKEVEC", "A", "A"},
      {"/insertFileMapping \"x\" \"a\" 2 MAKEVEC \"a\" \"b\" 2 MAKEVEC \"b\" \"a\" 2 MAKEVEC 3 MAKEVEC 2 MAKEVEC",
       "X", "X"},
      {"/insertFileMapping \"a\" \"b\" 2 MAKEVEC 1 MAKEVEC 2 MAKEVEC", "z", "z"},
      {"/contentInsertFileMapping \"a\" \"b\" 2 MAKEVEC 1 MAKEVEC /insertFileMapping \"b\" \"c\" 2 MAKEVEC 1 MAKEVEC "
       "4 MAKEVEC",
       "a", "c"},
      {"/other 1 2 MAKEVEC", "a", "a"},
  };
  std::vector<std::string> sources;
  for (const Case &c : cases) sources.push_back(std::string("{ ") + c.instructions + " }");
  std::vector<std::string> bytes = AsmAll(sources);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const Case &c = cases[i];
    State s = NewState(Flat(bytes[i]));
    Any top;
    // The body and the pop both run inside DoTopAction, so that an error in either reaches the
    // log, which must be empty before top is used.
    auto action = [&] {
      CallInlineBody(s, s->topFrame, s->topEnv, false);
      top = PopAny(s);
    };
    std::string log;
    auto record = [&](ErrorLevel, ImagerError::ErrorCode, ROPE explanation, Atom::PropList) { log += Str(explanation); };
    DoTopAction(s, Action(action), LogProc(record));
    ASSERT_EQ(log, "") << c.instructions;
    EXPECT_EQ(Str(IPSkeleton::TrueName(Flat(c.name), VectorFromAny(top))), c.opens) << c.instructions;
  }
  // With no instructions vector the name comes back unchanged.
  EXPECT_EQ(Str(IPSkeleton::TrueName(Flat("a"), nullptr)), "a");
}

}  // namespace

namespace {

// Inserted files and masters come from the master's own directory; names
// that lead elsewhere, files that are no regular files and inserts nested
// too deep count as missing.
TEST(IPSkeleton, InsertedFilesAndMasters) {
  TestTemp::Dir temp("ipinsert");
  char real[PATH_MAX];
  // The path is resolved first so that the directory given for the master holds no symbolic links.
  // The cases below turn on whether a name stays within it.
  ASSERT_NE(realpath(temp.path().c_str(), real), nullptr);
  std::string dir = real;
  // For #11 only the tokens between BEGIN and END are spliced in, so the 9 9 behind the END of
  // add.ip never shows up in a page.
  std::vector<std::string> files = AsmAll({
      "Interpress/Zenth/3.0 BEGIN 1 2 ADD END 9 9",             // add.ip
      "Interpress/Zenth/3.0 BEGIN #6\"c\" 3 #11\"add.ip\" END", // nested.ip
      "Interpress/Zenth/3.0 BEGIN } END",                       // bad.ip
      "Interpress/Zenth/3.0 { } BEGIN { } { 5 } { 6 } END",     // two.ip
      "Interpress/Zenth/3.0 BEGIN { } { #11\"self.ip\" } END",  // self.ip
      "Interpress/Zenth/3.0 BEGIN { 1 { } END",                 // open.ip
  });
  const char *names[] = {"add.ip", "nested.ip", "bad.ip", "two.ip", "self.ip", "open.ip"};
  for (size_t i = 0; i < files.size(); ++i) {
    FILE *f = std::fopen((dir + "/" + names[i]).c_str(), "wb");
    std::fwrite(files[i].data(), 1, files[i].size(), f);
    std::fclose(f);
  }
  // Opening a FIFO for reading normally waits for a writer, and there is none, so a reader that
  // did not rule it out would hang here.
  ASSERT_EQ(mkfifo((dir + "/fifo.ip").c_str(), 0600), 0);
  // The name lies inside the directory but its target does not, so looking at the name alone is
  // not enough. Reading /dev/zero would also never reach an end.
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.ip").c_str()), 0);

  struct Case {
    const char *master;
    const char *page;  // the first page's body; "" when the read fails
    const char *failure;
  } cases[] = {
      {"BEGIN { } { #11\"add.ip\" } END", "{ 1 2 ADD }", ""},
      {"BEGIN { } { 0 #11\"nested.ip\" 4 } END", "{ 0 3 1 2 ADD 4 }", ""},
      {"BEGIN { } { #11\"none.ip\" } END", "{ \"Missing insert file: none.ip\" 0 ERROR }", ""},
      {"BEGIN { } { #11\"/dev/zero\" } END", "{ \"Missing insert file: /dev/zero\" 0 ERROR }", ""},
      {"BEGIN { } { #11\"zero.ip\" } END", "{ \"Missing insert file: zero.ip\" 0 ERROR }", ""},
      {"BEGIN { } { #11\"fifo.ip\" } END", "{ \"Missing insert file: fifo.ip\" 0 ERROR }", ""},
      {"BEGIN { } { #11\"../../etc/passwd\" } END", "{ \"Missing insert file: ../../etc/passwd\" 0 ERROR }", ""},
      {"BEGIN { } { #11\"bad.ip\" } END", "", "44 } before { in inserted file"},
      {"BEGIN { } { #11\"open.ip\" } END", "", "44 Mismatched { }"},
      {"#3\"two.ip\"", "{ 5 }", ""},
      {"BEGIN { } #3\"two.ip\" { 7 } END", "{ 5 }", ""},
      {"#3\"gone.ip\"", "", "20 Could not open gone.ip"},
  };
  std::vector<std::string> sources;
  for (const Case &c : cases) {
    // Each case adds two sources, its master at 2 * i and its expected page at 2 * i + 1. A
    // failing case adds an empty page to keep the pairs in step.
    sources.push_back(std::string("Interpress/Zenth/3.0 ") + c.master);
    sources.push_back(c.page);
  }
  std::vector<std::string> bytes = AsmAll(sources);
  // master.ip is never written. Its path only tells the reader which directory inserted names are
  // looked up in.
  auto read = [&](const std::string &m, IPSkeleton::Read &out) {
    return Fails([&] {
      out = IPSkeleton::GetSkeleton(Flat(m), 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    Flat(dir + "/master.ip"));
    });
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    IPSkeleton::Read r{};
    Failure f = read(bytes[2 * i], r);
    EXPECT_EQ(f.raised ? std::to_string(f.code) + " " + f.text : "", cases[i].failure) << cases[i].master;
    if (f.raised) continue;
    // An inserted master adds levels of blocks, so the first page may lie several nodes down.
    IPSkeleton::Node first = r.skeleton->topBlock->nodes[0];
    while (first->kind == NodeKind::block) first = first->block->nodes[0];
    EXPECT_EQ(Hex(Str(first->body)), Hex(bytes[2 * i + 1])) << cases[i].master;
  }
  // An inserted master's pages count in its place; what follows its END
  // is read on.
  IPSkeleton::Read r{};
  // bytes[20] is the master of case 10, the one that inserts two.ip and then has page { 7 }. The
  // inserted master appears as a block around its own top block, both 0/2, and { 7 } brings the
  // outer count to 3.
  ASSERT_FALSE(read(bytes[20], r).raised);
  EXPECT_EQ(Shape(r.skeleton->topBlock), "0/3[0/2[0/2[p p]] p]");

  // A master inserting itself stops at the nesting limit with the missing
  // file's tokens, without reading anything more.
  ASSERT_FALSE(read(files[4], r).raised);
  std::string body = Str(r.skeleton->topBlock->nodes[0]->body);
  EXPECT_NE(body.find("Missing insert file: self.ip"), std::string::npos);
  // Each level wraps the next in { } { ... }, so the body grows by a few bytes per level and stays
  // small if the limit holds.
  EXPECT_LT(body.size(), 2000u);
  // Without the master's directory nothing is read.
  Failure f = Fails([&] {
    r = IPSkeleton::GetSkeleton(Flat(bytes[0]), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_FALSE(f.raised);
  // add.ip does exist in the directory, so it counts as missing purely because no master path was
  // passed.
  EXPECT_NE(Str(r.skeleton->topBlock->nodes[0]->body).find("Missing insert file: add.ip"), std::string::npos);
}

}  // namespace
