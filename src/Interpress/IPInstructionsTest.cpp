// Decoding printing instructions: names, media, the medium, plex and
// selection of a page of a copy, and the master-wide texts, over the
// instructions the skeleton reader makes of assembled masters.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>

#include "IPInstructions.h"
#include "IPSkeleton.h"
#include "IPTestSupport.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

// The master's instructions made of the instructions body src.
Vector Instructions(const std::string &src) {
  // The body goes through the whole skeleton reader, so the result has every default merged in and
  // bad values already repaired. Tests that need a bad value therefore have to merge it over this
  // result. An empty src gives the plain defaults.
  std::string m = Asm("Interpress/Zenth/3.0 " + src + " BEGIN { } { } END");
  // Warnings about repaired values are dropped here, because these tests look at decoding and not
  // at the merge.
  auto quiet = [](ErrorLevel, ImagerError::ErrorCode, ROPE, Atom::PropList) {};
  return IPSkeleton::GetSkeleton(Flat(m), 0, LogProc(quiet), nullptr, nullptr, nullptr, nullptr)
      .skeleton->instructions->vector;
}

// Builds a vector with a single property, key first. Merged over complete instructions it replaces
// one value without passing the merge's checks; used alone it stands for instructions that lack
// every other key.
Vector Pair(const char *key, const Any &value) {
  Array a = NewArray(0, 2);
  a->elements[0] = Any::Of(Rope::FromCString(key));
  a->elements[1] = value;
  return VectorFromArray(a);
}

// What body raised (a master error) and the lesser reports it made.
struct Outcome {
  // Holds the error that ended the body, if one did, while reports holds what was raised at a
  // level other than 0 and resumed.
  Failure failure;
  std::string reports;
};
// Two handlers are nested. The inner one records the lesser reports and resumes, so the body runs
// on to its result; what it rejects travels out to Fails and ends the body. An out-of-range medium
// index thus gives both a report and a decoded page.
Outcome Reports(const std::function<void()> &body) {
  Outcome o;
  o.failure = Fails([&] {
    ZM::Catch(body, [&](const ZM::Raised &r) {
      const ErrorReport *e = r.ArgsOf(ErrorSignal);
      // Level 0 is a master error, which must not be resumed, and other signals are not this
      // handler's business; both are passed on.
      if (e == nullptr || e->level == 0) return ZM::Reject();
      o.reports += std::to_string(e->level) + " " + std::to_string(static_cast<INT>(e->code)) + " " +
                   Str(e->explanation);
      return ZM::Resume();
    });
  });
  return o;
}

// Keeps a missing text apart from an empty one: null gives "NIL", an empty rope gives nothing.
std::string Text(ROPE r) { return r == nullptr ? "NIL" : Str(r); }

std::string ShowMedium(const IPInstructions::Medium &m) {
  // Only the two numbers go through the fixed buffer. Name and message have no known length and
  // are appended as strings.
  char buf[64];
  std::snprintf(buf, sizeof buf, " %g x %g ", m.xSize, m.ySize);
  return Text(m.name) + buf + Text(m.message);
}

// Covers both ends of the name table: 0 and 148 are its first and last entries, and -1 and 149
// just outside give NIL. The numbers 35 and 45 share the name "none", so a name does not lead back
// to a single number.
TEST(IPInstructions, Names) {
  struct {
    INT n;
    const char *name;
  } cases[] = {{0, "media"}, {23, "copySelect"}, {35, "none"}, {45, "none"}, {96, "bottom"}, {112, "left"},
               {143, "insertFileMapping"}, {144, "defaultMedium"}, {148, "other"}, {149, "NIL"}, {-1, "NIL"}};
  for (const auto &c : cases) EXPECT_EQ(Text(IPInstructions::NameRopeFromName(c.n)), c.name) << c.n;
}

// Explicit sizes and messages override those of a known name one by one: usLetter with an x size
// of 1/5 becomes 0.2 wide but keeps its height of 0.279. An unknown name such as tabloid turns
// into defaultMedium with sizes of 0 unless given, and an entry without a name keeps NIL.
TEST(IPInstructions, Media) {
  struct {
    const char *media;  // the elements of the media vector
    const char *got;
  } cases[] = {
      {"", ""},
      {"/mediumName /a4 2 MAKEVEC /mediumName /usLetter /mediumXSize 1/5 4 MAKEVEC",
       "a4 0.21 x 0.297 Please mount A4 paper; usLetter 0.2 x 0.279 Please mount US letter paper"},
      // Case is ignored in known names.
      {"/mediumName /USLEGAL /mediumMessage \"load it\" 4 MAKEVEC", "usLegal 0.216 x 0.356 load it"},
      {"/mediumName /tabloid /mediumYSize 1 4 MAKEVEC", "defaultMedium 0 x 1 NIL"},
      {"/mediumXSize 1/2 2 MAKEVEC", "NIL 0.5 x 0 NIL"},
  };
  for (const auto &c : cases) {
    std::string src = std::string(c.media);
    // Counts the media by their closing MAKEVEC, 7 characters long, to write the length of the
    // outer vector. This works as long as each medium holds no nested vector and no string
    // contains that word. With no media the count is 0 and an empty vector is made.
    INT count = 0;
    for (size_t at = 0; (at = src.find("MAKEVEC", at)) != std::string::npos; at += 7) ++count;
    Vector v = Instructions("{ /media " + src + " " + std::to_string(count) + " MAKEVEC 2 MAKEVEC }");
    IPInstructions::Media media{};
    Outcome o = Reports([&] { media = IPInstructions::GetMedia(v); });
    // A master error would leave media empty, which the first row could take for its expected
    // result, so it is ruled out first.
    ASSERT_FALSE(o.failure.raised) << o.failure.text;
    std::string got;
    for (INT i = 0; i < media.size; ++i) got += (i > 0 ? "; " : "") + ShowMedium(media.media[i]);
    // An empty media vector stands and gives no media.
    EXPECT_EQ(got, c.got) << c.media;
  }
}

// Selections are runs of count and value. With outputPosition (1 4 1 7) copy 1 gets 4 and copy 2
// gets 7; with (1 4) alone the run ends before copy 2, which is a master error. Medium indices
// count from 0, so a mediaSelect value of 1 picks usLetter, the second medium, and 3 is reported
// and replaced by 0.
TEST(IPInstructions, DecodedPagesOfCopies) {
  struct Case {
    const char *body;
    // Copy and page count from 1, and pages and copies are the totals they are held against. Copy
    // 0, page 2 of 1 and copy 2 of 1 all come out as not printed, without an error.
    INT copy, page, pages, copies;
    const char *decoded;  // printed medium output, or the master error
    const char *reports;
  } cases[] = {
      {"", 1, 1, 1, 1, "1 0 0", ""},
      {"", 0, 1, 1, 1, "0 0 0", ""},
      {"", 1, 2, 1, 1, "0 0 0", ""},
      {"", 2, 1, 1, 1, "0 0 0", ""},
      {"{ /copySelect 1 0 2 MAKEVEC 2 MAKEVEC }", 1, 1, 1, 1, "0 0 0", ""},
      {"{ /copySelect 1 0 2 MAKEVEC /plex /duplex 4 MAKEVEC }", 1, 1, 1, 1, "1 0 0", ""},
      // Copies 1 and 2 print page 1 only, copy 3 both pages.
      {"{ /pageSelect 2 1 1 1 0 4 MAKEVEC 1 2 1 2 MAKEVEC 4 MAKEVEC /copySelect 3 1 2 MAKEVEC 4 MAKEVEC }", 1, 2, 2, 3,
       "0 0 0", ""},
      {"{ /pageSelect 2 1 1 1 0 4 MAKEVEC 1 2 1 2 MAKEVEC 4 MAKEVEC /copySelect 3 1 2 MAKEVEC 4 MAKEVEC }", 2, 1, 2, 3,
       "1 0 0", ""},
      {"{ /pageSelect 2 1 1 1 0 4 MAKEVEC 1 2 1 2 MAKEVEC 4 MAKEVEC /copySelect 3 1 2 MAKEVEC 4 MAKEVEC }", 3, 2, 2, 3,
       "1 0 0", ""},
      {"{ /onSimplex 1 0 2 MAKEVEC 2 MAKEVEC }", 1, 1, 1, 1, "0 0 0", ""},
      {"{ /outputPosition 1 4 1 7 4 MAKEVEC /copySelect 2 1 2 MAKEVEC 4 MAKEVEC }", 2, 1, 1, 2, "1 0 7", ""},
      {"{ /outputPosition 1 4 2 MAKEVEC 2 MAKEVEC }", 2, 1, 1, 2, "not enough elements in vector for outputPosition",
       ""},
      {"{ /media /mediumName /a4 2 MAKEVEC /mediumName /usLetter 2 MAKEVEC 2 MAKEVEC /mediaSelect 10 10 1 2 MAKEVEC "
       "2 MAKEVEC 4 MAKEVEC }",
       1, 1, 1, 1, "1 1 0", ""},
      {"{ /media /mediumName /a4 2 MAKEVEC /mediumName /usLetter 2 MAKEVEC 2 MAKEVEC /mediaSelect 10 10 3 2 MAKEVEC "
       "2 MAKEVEC 4 MAKEVEC }",
       1, 1, 1, 1, "1 0 0", "50 47 mediaSelect/pageMediaSelect index out of range.  Substituted first media index."},
      {"{ /mediaSelect 1 1 1 2 MAKEVEC 2 MAKEVEC 2 MAKEVEC }", 1, 2, 2, 1,
       "not enough elements in vector for mediaSelect (page number)", ""},
  };
  for (const Case &c : cases) {
    Vector v = Instructions(c.body);
    IPInstructions::DecodedInstructions d{};
    Outcome o = Reports([&] { d = IPInstructions::GetDecodedInstructions(v, c.copy, c.page, c.pages, c.copies); });
    // After a master error d was not assigned, so the error text takes its place; otherwise the
    // text is printed, medium index and output position.
    std::string got = o.failure.raised ? o.failure.text
                                       : std::to_string(d.printed) + " " + std::to_string(d.mediumIndex) + " " +
                                             std::to_string(d.outputPosition);
    EXPECT_EQ(got, c.decoded) << c.body << " copy " << c.copy << " page " << c.page;
    EXPECT_EQ(o.reports, c.reports) << c.body;
  }
}

// Values the merge would repair, set over merged instructions.
TEST(IPInstructions, BadValuesAreMasterErrors) {
  // A complete and valid set, so that each case below has exactly one bad value and its error can
  // come from nothing else.
  Vector hard = Instructions("");
  struct Case {
    const char *key;
    Any value;
    const char *error;
  } cases[] = {
      {"plex", Any::Of(Rope::FromCString("quadruplex")), "plex value not simplex, duplex, or tumbleDuplex"},
      {"contentPlex", Any::Of(Rope::FromCString("x")), "contentPlex value not simplex, duplex, or tumbleDuplex"},
      {"xImageShift", Any::Of(Rope::FromCString("x")), "xImageShift is not a number"},
      {"mediaSelect", Any::Of(ZeroVec(0)), "not enough elements in vector for mediaSelect (copy number)"},
  };
  for (const Case &c : cases) {
    // The bad value is merged after the reader has done its checks. Written in the master's body,
    // quadruplex would have been replaced by simplex before any getter saw it.
    Vector v = MergeProp(hard, Pair(c.key, c.value));
    // The getters run in this order and the first to fail ends the body, so the xImageShift case
    // has to get through GetPlex and the mediaSelect case through both earlier calls.
    Outcome o = Reports([&] {
      IPInstructions::GetPlex(v);
      IPInstructions::GetxImageShift(v);
      IPInstructions::GetMediumIndex(v, 1, 1);
    });
    EXPECT_EQ(o.failure.text, c.error) << c.key;
    EXPECT_EQ(o.failure.code, 47) << c.key;
  }
  // These vectors lack the defaults. The getters don't supply a missing key themselves: it is a
  // master error, so they need instructions that have been through the merge.
  Outcome o = Reports([&] { IPInstructions::GetMediumIndex(Pair("plex", Any::Of(Rope::FromCString("simplex"))), 1, 1); });
  EXPECT_EQ(o.failure.text, "media entry not found");
  o = Reports([&] { IPInstructions::GetPlex(ZeroVec(0)); });
  EXPECT_EQ(o.failure.text, "plex entry not found");
}

// The break page type comes out as 1 for terse, 2 for verbose and 3 for an unknown word, with case
// ignored as in /Terse. The three identifiers of the default font are joined by slashes.
TEST(IPInstructions, MasterTexts) {
  Vector hard = Instructions("");
  IPInstructions::BreakPageInfo b = IPInstructions::GetBreakPageInfo(hard, 3, 2);
  EXPECT_EQ(Text(b.texts.docName) + " " + Text(b.font) + " " + std::to_string(b.type) + " " +
                std::to_string(b.pages) + " " + std::to_string(b.copies),
            "NIL Zenth/ZC1-3-3/Classic 2 3 2");
  EXPECT_EQ(Text(IPInstructions::GetFinishing(hard)), "none");
  IPInstructions::Messages m = IPInstructions::GetMessages(hard);
  EXPECT_EQ(Text(m.start) + " " + Text(m.end), "NIL NIL");

  // Five pairs make the count of 10. docComment is an empty vector and reads as an empty text, not
  // NIL, and finishing is given as a string here, though the default is an identifier; both forms
  // are read.
  Vector own = Instructions(
      "{ /docName \"report\" /docComment 0 MAKEVEC /breakPageType /Terse /docStartMessage \"hi\" /finishing "
      "\"staple\" 10 MAKEVEC }");
  b = IPInstructions::GetBreakPageInfo(own, 1, 1);
  EXPECT_EQ(Text(b.texts.docName) + "|" + Text(b.texts.docComment) + "|" + std::to_string(b.type), "report||1");
  EXPECT_EQ(Text(IPInstructions::GetFinishing(own)), "staple");
  EXPECT_EQ(Text(IPInstructions::GetMessages(own).start), "hi");
  EXPECT_EQ(IPInstructions::GetBreakPageInfo(MergeProp(hard, Pair("breakPageType", Any::Of(Rope::FromCString("loud")))), 1, 1).type, 3);
  // With no pages the type is 1, even though these instructions ask for verbose.
  EXPECT_EQ(IPInstructions::GetBreakPageInfo(hard, 0, 1).type, 1);

  // A report while reading the texts comes out as IPInstructions.Error.
  Vector bad = MergeProp(hard, Pair("docStartMessage", Any::Of(Number::Int(3))));
  std::string explanation;
  // Only IPInstructions.Error is taken, and unwinding gives up the GetMessages call. If nothing
  // were raised, explanation would stay empty and the comparison below would fail.
  ZM::Catch([&] { IPInstructions::GetMessages(bad); }, [&](const ZM::Raised &r) {
    const IPInstructions::ErrorDesc *e = r.ArgsOf(IPInstructions::Error);
    if (e == nullptr) return ZM::Reject();
    explanation = Str(e->explanation);
    return ZM::UnwindWith(1);
  });
  EXPECT_EQ(explanation, "Wrong type (expected vector, found number)");
}

// A master of the test fixtures, assembled from its source (lines joined).
InterpressInterpreter::Master FixtureMaster(const char *name) {
  std::ifstream f(std::string(FIXTURES) + "/ip/" + name);
  std::stringstream text;
  text << f.rdbuf();
  std::string src = text.str();
  // Each newline becomes a space and is not removed, so the last token of a line does not run into
  // the first of the next.
  for (char &c : src)
    if (c == '\n') c = ' ';
  // A file that cannot be opened gives an empty text, which is reported here under its name.
  EXPECT_FALSE(src.empty()) << name;
  auto quiet = [](ErrorLevel, ImagerError::ErrorCode, ROPE, Atom::PropList) {};
  return InterpressInterpreter::FromRope(Flat(Asm(src)), LogProc(quiet), nullptr, nullptr, nullptr);
}

// The callback is a plain function named as a template argument and cannot capture anything, so
// what it receives is kept at namespace level. A test has to clear it before use.
std::vector<std::string> messages;
void KeepMessage(ROPE m) { messages.push_back(Str(m)); }

// The interface on a master: each page's instructions are its node's (the
// second page's content instructions pick the second medium and shift it,
// the third's inner block is two-sided); the master-wide values come from
// page 1; outside the pages, and once closed, there is nothing.
TEST(IPInstructions, OnAMaster) {
  namespace II = InterpressInterpreter;
  II::Master m = FixtureMaster("instructions.ipsrc");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->pages, 3);
  IPSkeleton::Skeleton sk = IPInstructions::GetMasterSkeleton(m);
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(sk, m->impl->skeleton);
  EXPECT_EQ(IPInstructions::GetMasterSkeleton(nullptr), nullptr);
  // Compares the vectors themselves, not their contents: a page yields the very vector of its
  // node. Page 1 has no content instructions and so shares the master's, while page 2 has one of
  // its own.
  for (INT page = 1; page <= 3; ++page)
    EXPECT_EQ(IPInstructions::GetInstruction(m, page),
              II::NodeForPage(II::BlockForPage(sk, page), page)->instructions->vector)
        << page;
  EXPECT_EQ(IPInstructions::GetInstruction(m, 1), sk->instructions->vector);
  EXPECT_NE(IPInstructions::GetInstruction(m, 2), sk->instructions->vector);
  for (INT page : {0, 4, -1}) EXPECT_EQ(IPInstructions::GetInstruction(m, page), nullptr) << page;
  EXPECT_EQ(IPInstructions::GetInstruction(nullptr, 1), nullptr);

  IPInstructions::Media media = IPInstructions::GetMediaForMaster(m);
  std::string got;
  for (INT i = 0; i < media.size; ++i) got += (i > 0 ? "; " : "") + ShowMedium(media.media[i]);
  EXPECT_EQ(got, "a4 0.21 x 0.297 Please mount A4 paper; usLetter 0.2 x 0.279 Please mount US letter paper");
  // The two media are also held in the master's implementation record.
  EXPECT_EQ(m->impl->media.size, 2);

  // The last two rows are a copy and a page outside the master. Page 4 gives an empty medium and
  // zeros, where the functions taking a vector may raise a master error.
  struct Page {
    INT copy, page;
    const char *medium;
    BOOL plex;
    REAL shift;
    const char *decoded;
  } pages[] = {
      {1, 1, "a4 0.21 x 0.297 Please mount A4 paper", false, 0.0f, "1 0 0"},
      {1, 2, "usLetter 0.2 x 0.279 Please mount US letter paper", false, 0.01f, "1 1 0"},
      {1, 3, "a4 0.21 x 0.297 Please mount A4 paper", true, 0.0f, "1 0 0"},
      {0, 1, "a4 0.21 x 0.297 Please mount A4 paper", false, 0.0f, "0 0 0"},
      {1, 4, "NIL 0 x 0 NIL", false, 0.0f, "0 0 0"},
  };
  for (const Page &p : pages) {
    SCOPED_TRACE("copy " + std::to_string(p.copy) + " page " + std::to_string(p.page));
    // GetMedium is asked only for copies from 1 on; for copy 0 the row compares plex, shift and
    // the decoded result.
    if (p.copy >= 1) {
      EXPECT_EQ(ShowMedium(IPInstructions::GetMedium(m, p.copy, p.page)), p.medium);
    }
    EXPECT_EQ(IPInstructions::GetPlex(m, p.copy, p.page), p.plex);
    // 0.01 has no exact binary form, so the shift is compared with a small tolerance.
    EXPECT_FLOAT_EQ(IPInstructions::GetxImageShift(m, p.copy, p.page), p.shift);
    IPInstructions::DecodedInstructions d = IPInstructions::GetDecodedInstructions(m, p.copy, p.page);
    EXPECT_EQ(std::to_string(d.printed) + " " + std::to_string(d.mediumIndex) + " " + std::to_string(d.outputPosition),
              p.decoded);
  }
  EXPECT_EQ(Text(IPInstructions::GetFinishing(m)), "cornerStaple");
  IPInstructions::Messages msg = IPInstructions::GetMessages(m);
  EXPECT_EQ(Text(msg.start) + "|" + Text(msg.end), "printing begins|printing ends");
  // No counts are passed here: 3 pages and 1 copy come from the master itself.
  IPInstructions::BreakPageInfo b = IPInstructions::GetBreakPageInfo(m);
  EXPECT_EQ(Text(b.texts.docName) + "|" + Text(b.texts.docComment) + "|" + std::to_string(b.type) + "|" +
                std::to_string(b.pages) + "|" + std::to_string(b.copies),
            "instructions fixture|NIL|1|3|1");

  // The message procedure is kept in the master's implementation record;
  // a later registration replaces it.
  EXPECT_FALSE(m->impl->messageProc);
  IPInstructions::RegisterMessageCallBack(m, ZM::ProcOf<&KeepMessage>());
  ASSERT_TRUE(m->impl->messageProc);
  messages.clear();
  m->impl->messageProc(Rope::FromCString("mount paper"));
  EXPECT_EQ(messages, std::vector<std::string>{"mount paper"});
  // Registering null takes the procedure away again.
  IPInstructions::RegisterMessageCallBack(m, nullptr);
  EXPECT_FALSE(m->impl->messageProc);
  // A null master has no record to keep the procedure in; the call only has to return.
  IPInstructions::RegisterMessageCallBack(nullptr, ZM::ProcOf<&KeepMessage>());

  // The record m can still be passed in after closing, but its skeleton is gone. The queries below
  // then answer with null, no media or an empty medium, and the break page type is 1, as for a
  // master with no pages.
  II::Close(m);
  EXPECT_EQ(IPInstructions::GetMasterSkeleton(m), nullptr);
  EXPECT_EQ(IPInstructions::GetInstruction(m, 1), nullptr);
  EXPECT_EQ(IPInstructions::GetMediaForMaster(m).size, 0);
  EXPECT_EQ(ShowMedium(IPInstructions::GetMedium(m, 1, 1)), "NIL 0 x 0 NIL");
  EXPECT_EQ(IPInstructions::GetBreakPageInfo(m).type, 1);
  IPInstructions::RegisterMessageCallBack(m, ZM::ProcOf<&KeepMessage>());
}

}  // namespace
