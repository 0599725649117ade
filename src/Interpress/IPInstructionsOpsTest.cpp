// Printing instructions of assembled masters: the hard defaults, the
// master's body between client defaults and external instructions, the
// repairs of bad values, and CONTENTINSTRUCTIONS merged per node.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "IPInstructionsOps.h"
#include "IPSkeleton.h"
#include "IPTestSupport.h"

using namespace IPTest;
using namespace IPInterpreter;
using IPInstructionsOps::InstructionsProviderRep;
using IPInstructionsOps::PushProcs;

namespace {

// Numbers print with %g, so the count 10000000 shows as 1e+07 and 5/2 as 2.5. A string is a vector
// of character codes, so "x" shows as (120) while the identifier /x shows as x. That is how the
// tables tell the two apart.
std::string Show(const Any &x) {
  switch (x.kind) {
    case Kind::number: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", RealFromAny(x));
      return buf;
    }
    case Kind::rope:
      return Str(static_cast<ROPE>(x.ref));
    case Kind::vector: {
      Vector v = static_cast<Vector>(x.ref);
      VectorShape sh = Shape(v);
      std::string out = "(";
      // Elements are fetched from the lower bound up, but the bound itself isn't printed, so two
      // vectors that differ only in it look alike here.
      for (INT i = 0; i < sh.size; ++i) out += (i > 0 ? " " : "") + Show(Get(v, sh.lowerBound + i));
      return out + ")";
    }
    default:
      // Other kinds aren't cast, since their ref need not be a rope or a vector; the question mark
      // simply fails to match the expected text.
      return "?";
  }
}

// The value of each key, "-" when absent.
std::string Values(Vector v, const std::vector<const char *> &keys) {
  // The order is that of keys, not of the vector, so the expected text does not depend on how a
  // merge arranged the properties. An absent key gives "-", which differs from an empty vector's
  // "()".
  std::string out;
  for (const char *key : keys) {
    PropFound f = GetPropR(v, Rope::FromCString(key));
    out += (out.empty() ? "" : " ") + std::string(key) + "=" + (f.found ? Show(f.value) : "-");
  }
  return out;
}

// A provider pushing copySelect (3 1) as a default and plex simplex and
// docName "x" as external instructions.
void Client(REF, BOOL isDefault, ROPE key, const PushProcs &push) {
  // The provider is asked about every key in each of its two passes and pushes nothing for the
  // keys it does not know. Those calls add no pairs, so the merge leaves the values below
  // untouched.
  std::string k = Str(key);
  if (isDefault && k == "copySelect") {
    // The key goes first, then its value. makeV(2) folds 3 and 1 into one vector, so two values
    // stay on the stack for this key; without it there would be three, an odd count that is no
    // property vector.
    push.pIdentifier(Rope::FromCString("copySelect"));
    push.pInteger(3);
    push.pInteger(1);
    push.makeV(2);
  }
  if (!isDefault && k == "plex") {
    push.pIdentifier(Rope::FromCString("plex"));
    push.pIdentifier(Rope::FromCString("simplex"));
  }
  // This loses to a docName in the master's own body, because that key is put back after the
  // external merge; without one in the body, (120) comes through.
  if (!isDefault && k == "docName") {
    push.pIdentifier(Rope::FromCString("docName"));
    push.pString(Rope::FromCString("x"));
  }
}
// One record serves as both the default and the external provider, with isDefault telling the two
// uses apart. The data is null because Client ignores its first argument.
InstructionsProviderRep client{nullptr, &Client};

// The result of one reading. When the reading raised, skeleton stays null and failure holds the
// text, so a test has to check failure before it follows skeleton.
struct Got {
  IPSkeleton::Skeleton skeleton = nullptr;
  std::string log;
  std::string failure;
};

// Reads a master and collects what was reported on the way. Each report becomes "level code
// explanation", joined by "; ", so a warning about a negative shift reads "10 47 xImageShift" and
// a reported master error starts with 0.
Got Read(const std::string &bytes, bool withClient) {
  Got g;
  auto record = [&](ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList) {
    g.log += (g.log.empty() ? "" : "; ") + std::to_string(level) + " " + std::to_string(static_cast<INT>(code)) +
             " " + Str(explanation);
  };
  // Only an error that escapes the reader ends up here. A master error inside an instructions body
  // is caught and logged by the reader, so rows with failing bodies still expect an empty failure.
  Failure f = Fails([&] {
    g.skeleton = IPSkeleton::GetSkeleton(Flat(bytes), 0, LogProc(record), nullptr, withClient ? &client : nullptr,
                                         withClient ? &client : nullptr, nullptr)
                     .skeleton;
  });
  if (f.raised) g.failure = f.text;
  return g;
}

// The trailing space keeps the header apart from the first token appended to it.
const char *kHead = "Interpress/Zenth/3.0 ";

// The repairs follow the run rules: (2 1 0 0) fails on its second count, 0, (1 1 1) on its odd
// length, (1 2) because 2 is neither 0 nor 1, and a pageSelect of (1 1) because its value 1 is not
// itself a run. A plex that is no identifier, such as 3, is replaced without a warning, so its log
// is empty.
TEST(IPInstructionsOps, MasterInstructionsMergedAndRepaired) {
  struct Case {
    const char *body;  // the master's instructions body, "" for none
    bool client;
    std::vector<const char *> keys;
    const char *values;
    // The log has to match exactly, so "" means that nothing was reported. A lone "*" asks only
    // for some report, whatever its text.
    const char *log;
  } cases[] = {
      {"", false, {"media", "plex", "xImageShift", "copySelect", "copyName", "mediaSelect", "onSimplex"},
       "media=((mediumName defaultMedium)) plex=simplex xImageShift=0 copySelect=(1 1) copyName=(1e+07 (110 117 108 "
       "108)) mediaSelect=(1e+07 (1e+07 0)) onSimplex=(1e+07 1)",
       ""},
      {"", false, {"pageSelect", "breakPageFont", "breakPageType", "finishing", "outputPosition", "set"},
       "pageSelect=(1e+07 (1e+07 1)) breakPageFont=(Zenth ZC1-3-3 Classic) breakPageType=verbose finishing=none "
       "outputPosition=(1e+07 0) set=professionalGraphics",
       ""},
      // External instructions beat the master's plex; the master's docName
      // beats the external one; the client's default copySelect stands.
      {"{ /plex /duplex /docName \"m\" 4 MAKEVEC }", true, {"plex", "docName", "copySelect"},
       "plex=simplex docName=(109) copySelect=(3 1)", ""},
      {"", true, {"plex", "docName", "copySelect"}, "plex=simplex docName=(120) copySelect=(3 1)", ""},
      {"{ /plex /Duplex 2 MAKEVEC }", false, {"plex"}, "plex=Duplex", ""},
      {"{ /plex /quadruplex 2 MAKEVEC }", false, {"plex"}, "plex=simplex",
       "10 47 Illegal value for plex quadruplex"},
      {"{ /plex 3 2 MAKEVEC }", false, {"plex"}, "plex=simplex", ""},
      {"{ /xImageShift -1 2 MAKEVEC }", false, {"xImageShift"}, "xImageShift=0", "10 47 xImageShift"},
      {"{ /xImageShift 5/2 2 MAKEVEC }", false, {"xImageShift"}, "xImageShift=2.5", ""},
      {"{ /copySelect 2 1 0 0 4 MAKEVEC 2 MAKEVEC }", false, {"copySelect"}, "copySelect=(1 1)",
       "10 47 copySelect"},
      // A bad value falls back to the client's default, not the hard one.
      {"{ /copySelect 2 1 0 0 4 MAKEVEC 2 MAKEVEC }", true, {"copySelect"}, "copySelect=(3 1)", "10 47 copySelect"},
      {"{ /copySelect 2 1 1 0 4 MAKEVEC 2 MAKEVEC }", false, {"copySelect"}, "copySelect=(2 1 1 0)", ""},
      {"{ /copySelect 1 2 2 MAKEVEC 2 MAKEVEC }", false, {"copySelect"}, "copySelect=(1 1)", "10 47 copySelect"},
      {"{ /copySelect -1 1 2 MAKEVEC 2 MAKEVEC }", false, {"copySelect"}, "copySelect=(1 1)", "10 47 copySelect"},
      {"{ /copySelect 1 1 1 3 MAKEVEC 2 MAKEVEC }", false, {"copySelect"}, "copySelect=(1 1)", "10 47 copySelect"},
      {"{ /copyName 2 /a 2 MAKEVEC 2 MAKEVEC }", false, {"copyName"}, "copyName=(2 a)", ""},
      {"{ /copyName 2 7 2 MAKEVEC 2 MAKEVEC }", false, {"copyName"}, "copyName=(1e+07 (110 117 108 108))",
       "10 47 copyName"},
      {"{ /mediaSelect 1 3 2 2 MAKEVEC 2 MAKEVEC 2 MAKEVEC }", false, {"mediaSelect"}, "mediaSelect=(1 (3 2))", ""},
      {"{ /mediaSelect 1 0 2 2 MAKEVEC 2 MAKEVEC 2 MAKEVEC }", false, {"mediaSelect"},
       "mediaSelect=(1e+07 (1e+07 0))", "10 47 mediaSelect"},
      {"{ /pageSelect 1 1 2 MAKEVEC 2 MAKEVEC }", false, {"pageSelect"}, "pageSelect=(1e+07 (1e+07 1))",
       "10 47 pageSelect"},
      {"{ /onSimplex 3 1/2 2 MAKEVEC 2 MAKEVEC }", false, {"onSimplex"}, "onSimplex=(1e+07 1)", "10 47 onSimplex"},
      // A body that fails is reported; the master gets the defaults.
      {"{ 1 0 DIV }", false, {"plex"}, "plex=simplex", "*"},
      // A CCITT-4 vector longer than any array as the result: the master
      // error, and the defaults with nothing of the body: no warning for
      // the plex merged under it.
      {"{ #13<10000002ff> }", false, {"plex", "copySelect"}, "plex=simplex copySelect=(1 1)",
       "0 75 Property vector too long"},
      {"{ /plex /quadruplex 2 MAKEVEC #13<10000002ff> MERGEPROP }", true, {"plex", "copySelect"},
       "plex=simplex copySelect=(3 1)", "0 75 Property vector too long"},
  };
  std::vector<std::string> sources;
  // An empty body leaves the master without instructions of its own, so defaults and external
  // values alone are merged. sources, bytes and cases run in parallel by index and have to keep
  // the same order.
  for (const Case &c : cases) sources.push_back(std::string(kHead) + c.body + " BEGIN { } { } END");
  std::vector<std::string> bytes = AsmAll(sources);
  for (size_t i = 0; i < bytes.size(); ++i) {
    Got g = Read(bytes[i], cases[i].client);
    // This has to be a fatal check, because the next lines follow g.skeleton, which is null after
    // a failure.
    ASSERT_EQ(g.failure, "") << sources[i];
    EXPECT_EQ(Values(g.skeleton->instructions->vector, cases[i].keys), cases[i].values) << sources[i];
    if (std::string(cases[i].log) == "*") EXPECT_NE(g.log, "") << sources[i];
    else EXPECT_EQ(g.log, cases[i].log) << sources[i];
    // Every node of a master without content instructions has the master's.
    EXPECT_EQ(g.skeleton->topBlock->nodes[0]->instructions, g.skeleton->instructions);
  }
}

// Each row gives one page its own instructions and reads them back from that page's node. The
// lower limits differ by key: pageMediaSelect must be at least 1, so 0 is replaced, while
// pageOnSimplex may be 0, so its row uses -1. Both fall back to 1.
TEST(IPInstructionsOps, ContentInstructionsPerNode) {
  struct Case {
    // The source built below supplies the first CONTENTINSTRUCTIONS, so a row with two bodies
    // writes the second one between them itself. In that row the first body is already in force
    // when the second is merged, and its 3 replaces the 2.
    const char *content;  // CONTENTINSTRUCTIONS bodies before the page
    bool client;
    std::vector<const char *> keys;
    const char *values;
    const char *log;
  } cases[] = {
      {"{ /contentPlex /duplex 2 MAKEVEC }", false, {"contentPlex", "plex"}, "contentPlex=duplex plex=simplex", ""},
      // External plex wins over the node's contentPlex.
      {"{ /contentPlex /duplex 2 MAKEVEC }", true, {"contentPlex"}, "contentPlex=simplex", ""},
      {"{ /contentPlex /quadruplex 2 MAKEVEC }", false, {"contentPlex"}, "contentPlex=simplex", "10 47 contentPlex"},
      {"{ /contentPageSelect 1 1 1 3 MAKEVEC 2 MAKEVEC }", false, {"contentPageSelect"},
       "contentPageSelect=(1e+07 (1e+07 1))", "10 47 contentPageSelect"},
      {"{ /contentPageSelect 2 1 1 0 4 MAKEVEC 2 MAKEVEC }", false, {"contentPageSelect"},
       "contentPageSelect=(2 1 1 0)", ""},
      {"{ /pageMediaSelect 0 2 MAKEVEC }", false, {"pageMediaSelect"}, "pageMediaSelect=1", "10 47 pageMediaSelect"},
      {"{ /pageMediaSelect 2 2 MAKEVEC }", false, {"pageMediaSelect"}, "pageMediaSelect=2", ""},
      {"{ /pageOnSimplex -1 2 MAKEVEC }", false, {"pageOnSimplex"}, "pageOnSimplex=1", "10 47 pageOnSimplex"},
      // The nearer node's pageMediaSelect gives way to the enclosing one's.
      {"{ /pageMediaSelect 3 2 MAKEVEC } CONTENTINSTRUCTIONS { /pageMediaSelect 2 2 MAKEVEC }", false,
       {"pageMediaSelect"}, "pageMediaSelect=3", ""},
      {"{ /contentOutputPosition /x 2 MAKEVEC }", false, {"contentOutputPosition"},
       "contentOutputPosition=(1e+07 1)", "10 47 contentOutputPosition"},
      {"{ /contentInsertFileMapping 3 2 MAKEVEC }", false, {"contentInsertFileMapping"},
       "contentInsertFileMapping=(((109 117 109 98 108 101 70 114 97 116 122) (109 117 109 98 108 101 70 114 97 116 "
       "122)))",
       ""},
      // A body that leaves no vector keeps the instructions in force.
      {"{ }", false, {"plex", "contentPlex"}, "plex=simplex contentPlex=-", "0 47 instructionsVector is NIL"},
  };
  std::vector<std::string> sources;
  // The first empty body is the preamble and the last is the page, so the instructions land on
  // nodes[0], the block's only node.
  for (const Case &c : cases)
    sources.push_back(std::string(kHead) + "BEGIN { } CONTENTINSTRUCTIONS " + c.content + " { } END");
  std::vector<std::string> bytes = AsmAll(sources);
  for (size_t i = 0; i < bytes.size(); ++i) {
    Got g = Read(bytes[i], cases[i].client);
    ASSERT_EQ(g.failure, "") << sources[i];
    EXPECT_EQ(Values(g.skeleton->topBlock->nodes[0]->instructions->vector, cases[i].keys), cases[i].values)
        << sources[i];
    // For the body "{ }" the stack count is 0, so no vector comes out and the merge raises a
    // master error. It shows up in the log with level 0 and not as a failure, and the node goes on
    // with the instructions it had.
    EXPECT_EQ(g.log, cases[i].log) << sources[i];
  }
}

// A node's mapping goes before the enclosing node's, and both reach the
// pages inside; the master's instructions stay without them.
TEST(IPInstructionsOps, NestedMappingsNodeFirst) {
  // The outer instructions map a to c and d to e for the whole inner block; the inner ones map a
  // to b for its first page only. Each pair of strings makes one entry, the next MAKEVEC gathers
  // the entries, and the last joins them to the key.
  std::string m = Asm(std::string(kHead) +
                      "BEGIN { } CONTENTINSTRUCTIONS { /contentInsertFileMapping \"a\" \"c\" 2 MAKEVEC \"d\" \"e\" "
                      "2 MAKEVEC 2 MAKEVEC 2 MAKEVEC } BEGIN { } CONTENTINSTRUCTIONS { /contentInsertFileMapping "
                      "\"a\" \"b\" 2 MAKEVEC 1 MAKEVEC 2 MAKEVEC } { } { } END END");
  Got g = Read(m, false);
  ASSERT_EQ(g.failure, "");
  EXPECT_EQ(g.log, "");
  // The inner BEGIN to END is the outer block's first node, so its pages are reached through that
  // node's block.
  IPSkeleton::Block inner = g.skeleton->topBlock->nodes[0]->block;
  Vector page = inner->nodes[0]->instructions->vector, other = inner->nodes[1]->instructions->vector;
  // The page's own entry a to b is followed by both outer ones. The outer a to c stays in the
  // vector but is shadowed, since a lookup stops at its first hit.
  EXPECT_EQ(Values(page, {"contentInsertFileMapping"}),
            "contentInsertFileMapping=(((97) (98)) ((97) (99)) ((100) (101)))");
  EXPECT_EQ(Str(IPSkeleton::TrueName(Rope::FromCString("a"), page)), "b");
  EXPECT_EQ(Str(IPSkeleton::TrueName(Rope::FromCString("d"), page)), "e");
  // The sibling page still sees c: joining the mappings fills a new array and leaves the enclosing
  // node's vector as it was.
  EXPECT_EQ(Str(IPSkeleton::TrueName(Rope::FromCString("a"), other)), "c");
  EXPECT_EQ(Values(g.skeleton->instructions->vector, {"contentInsertFileMapping"}), "contentInsertFileMapping=-");
}

}  // namespace
