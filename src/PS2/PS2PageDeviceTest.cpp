// The page device data: requests merged (conversions, nulls, media
// attributes, policies and their errors), the getters by key index, deep
// copies, the dictionary shown, the page device procedures and the notify
// procedure.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Atom.h"
#include "IO.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "PS2.h"
#include "PS2Graphics.h"
#include "PS2GraphicsPageDeviceOps.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "ProcessProps.h"

namespace {

using namespace PS2Prelude;
using namespace PS2GraphicsPageDeviceOps;
using PS2Graphics::PageDeviceData;

// The object the text leaves on the stack.
PS2Object Eval(PS2Root root, const std::string &text) {
  // Operands left by earlier work are dropped first, so the count of 1 checked below is what this
  // text alone pushed.
  root->opCount = 0;
  // A literal string would only be pushed as data; making it executable has its characters run as
  // a program.
  PS2Object prog = PI::CvX(PI::StringCreateFromChars(root, text.data(), static_cast<CARD>(text.size())));
  EXPECT_FALSE(PS2Test::RunStopped(root, prog)) << text;
  EXPECT_EQ(1u, root->opCount) << text;
  PS2Object o = root->opStack[0];
  // The result was copied out above, so the stack can be emptied and callers may go on to check
  // that opCount is 0.
  root->opCount = 0;
  return o;
}

// The name of the PostScript error body raised, "" when none.
std::string ErrorOf(Rope::ProcRef<void()> body) {
  // Stays empty when the body returns normally, which is how a caller tells success from an error.
  std::string name;
  (void)ZM::Catch([&] { body(); },
                  [&](const ZM::Raised &r) {
                    // Only a PostScript error is turned into a name. Any other raised error is
                    // rejected and travels on, so a bounds fault cannot pass for a merge that
                    // succeeded.
                    if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
                      name = ErrorName(*c);
                      return ZM::UnwindWith(1);
                    }
                    return ZM::Reject();
                  });
  return name;
}

// What the notify procedure was last given. The count tells a call that did not happen from one
// that repeated the same arguments.
struct Seen {
  PageDeviceData data = nullptr;
  PS2Object request{};
  REF client = nullptr;
  int calls = 0;
};
// Kept at file level because Note is registered as a plain procedure and can capture nothing; a
// test must reset it before use.
Seen seen;
void Note(PageDeviceData data, PS2Object request, REF client) {
  seen.data = data;
  seen.request = request;
  seen.client = client;
  seen.calls++;
}

// A null text becomes NIL, so that an absent value and an empty text compare differently. The
// length is passed because the characters are taken by count.
std::string Text(Rope::REFTEXT t) { return t == nullptr ? "NIL" : std::string(t->text, t->length); }

// Checks both directions of the key table: name or string to index, and index back to name. The
// two do not cover the same range.
TEST(PageDevice, KeyTableIndices) {
  PS2Root root = PS2Test::LanguageRoot();
  // The job handler reads by index: the indices of the keys it reads.
  const std::vector<std::pair<INT, const char *>> keys = {
      {1, "StartRun"},  {9, "MediaPosition"}, {10, "PageSize"}, {13, "MediaType"},     {16, "OutputType"},
      {17, "NumCopies"}, {19, "Duplex"},      {22, "Jog"},      {43, "Staple"},        {46, "Install"},
      {47, "BeginPage"}, {48, "EndPage"},     {49, "PolicyReport"}, {50, "PolicyNotFound"}};
  for (auto [index, key] : keys) {
    EXPECT_EQ(index, EntryIndexFromName(PI::NameFromChars(root, key, CARD(strlen(key))))) << key;
    EXPECT_EQ(index, EntryIndexFromName(Eval(root, std::string("(") + key + ")"))) << key;
  }
  // InputAttributes can be requested but has no index of its own. The integer 17 gives none
  // either, although 17 is the index of NumCopies: only the key's name or string is looked up.
  EXPECT_EQ(kNoEntry, EntryIndexFromName(Eval(root, "/InputAttributes")));
  EXPECT_EQ(kNoEntry, EntryIndexFromName(Eval(root, "()")));
  EXPECT_EQ(kNoEntry, EntryIndexFromName(Eval(root, "17")));
  // Index 9 is found from MediaPosition but gives no name back, while 10 and 50 do; 51 lies past
  // the last key.
  EXPECT_TRUE(IsNil(NameFromEntryIndex(root, 9)));
  EXPECT_TRUE(IsNil(NameFromEntryIndex(root, 51)));
  EXPECT_EQ(nameType, TypeOf(NameFromEntryIndex(root, 10)));
  EXPECT_EQ(kPageSize, EntryIndexFromName(NameFromEntryIndex(root, 10)));
  EXPECT_EQ(kPolicyNotFound, EntryIndexFromName(NameFromEntryIndex(root, 50)));
}

// Runs faulty requests one by one, then a good one whose values are read back through the typed
// getters, and last the direct writes that bypass merging.
TEST(PageDevice, MergeConversions) {
  PS2Root root = PS2Test::LanguageRoot();
  struct Case {
    const char *request;
    const char *error;  // "" when it merges
  };
  // The error follows the kind of fault: an array of the wrong length or a negative position gives
  // rangecheck, a wrong type typecheck, and a value without read access invalidaccess. The real
  // 2.0 is refused for the integer NumCopies.
  const std::vector<Case> errors = {
      {"<< /PageSize [595] >>", "rangecheck"},
      {"<< /PageSize 595 >>", "typecheck"},
      {"<< /PageSize [595 (x)] >>", "typecheck"},
      {"<< /PageSize [595 842] noaccess >>", "invalidaccess"},
      {"<< /ImagingBBox [0 0 10] >>", "rangecheck"},
      {"<< /NumCopies 2.0 >>", "typecheck"},
      {"<< /Duplex 1 >>", "typecheck"},
      {"<< /MediaWeight (x) >>", "typecheck"},
      {"<< /MediaColor /White >>", "typecheck"},
      {"<< /MediaColor (White) noaccess >>", "invalidaccess"},
      {"<< /Policies 1 >>", "typecheck"},
      {"<< /Policies << 3 1 >> >>", "typecheck"},
      {"<< /Policies << /PageSize 3.0 >> >>", "typecheck"},
      {"<< /Policies << /PageSize 3 >> noaccess >>", "invalidaccess"},
      {"<< /InputAttributes 1 >>", "typecheck"},
      {"<< /InputAttributes << /Priority 1 >> >>", "typecheck"},
      {"<< /InputAttributes << /Priority [0 (x)] >> >>", "typecheck"},
      {"<< /InputAttributes << 0 1 >> >>", "typecheck"},
      {"<< /InputAttributes << 0 << /MatchAll 1 >> >> >>", "typecheck"},
      {"<< /InputAttributes << 0 << /PageSize [1] >> >> >>", "rangecheck"},
      {"<< /InputAttributes << -1 << >> >> >>", "rangecheck"},
      {"<< /OutputAttributes << 0 << /MediaType 5 >> >> >>", "typecheck"},
  };
  for (const Case &c : errors) {
    // Fresh data for each row, since a merge that fails midway can leave entries behind that would
    // affect the next row.
    PageDeviceData d = CreatePageDeviceData(root, PS2Object{});
    // Evaluated outside ErrorOf, so an error in building the request is not mistaken for the
    // merge's own error.
    PS2Object req = Eval(root, c.request);
    EXPECT_EQ(c.error, ErrorOf([&] { MergeDict(root, d, req); })) << c.request;
  }
  // Also covers what merging tolerates: the third PageSize number and the unknown key Foo raise
  // nothing, and a null inside Margins reads as 0.
  PageDeviceData d = CreatePageDeviceData(
      root, Eval(root, "<< /PageSize [595 842 1] /Margins [null 300] /MediaWeight 75 /Duplex true "
                       "/MediaType (Plain) /ImagingBBox [1 2 3.5 4] /NumCopies 3 /Foo 1 /OutputDevice /Printer >>"));
  PairAnswer size = GetPair(d, kPageSize);
  EXPECT_TRUE(size.present);
  EXPECT_EQ(595.0f, size.x);
  EXPECT_EQ(842.0f, size.y);
  PairAnswer margins = GetPair(d, kMargins);
  EXPECT_EQ(0.0f, margins.x);
  EXPECT_EQ(300.0f, margins.y);
  // The request gave the integer 75; a real entry accepts it and answers 75.0.
  RealAnswer w = GetReal(d, kMediaWeight);
  EXPECT_TRUE(w.present);
  EXPECT_EQ(75.0f, w.value);
  EXPECT_EQ("Plain", Text(GetText(d, kMediaType)));
  EXPECT_EQ(3, GetInt(d, kNumCopies).value);
  EXPECT_TRUE(GetInt(d, kNumCopies).present);
  // Getters answer only for their own kind.
  EXPECT_FALSE(GetBool(d, kNumCopies).present);
  // An entry not set answers 0 with present false, so the value alone cannot tell unset from zero.
  EXPECT_FALSE(GetInt(d, kJog).present);
  EXPECT_EQ(0, GetInt(d, kJog).value);
  EXPECT_FALSE(GetReal(d, kPageSize).present);
  EXPECT_EQ(nullptr, GetText(d, kMediaColor));
  EXPECT_FALSE(GetInt(d, 49).present);
  EXPECT_FALSE(GetInt(nullptr, kNumCopies).present);
  EXPECT_EQ(nameType, TypeOf(GetObject(d, kOutputDevice)));
  EXPECT_TRUE(IsNil(GetObject(d, kStartRun)));
  // GetObject raises for index 49, where GetInt above just answers not present; an unset entry
  // within range, such as StartRun, gives nil.
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { (void)GetObject(d, 49); }));
  // A null leaves an entry as it was; a failed merge keeps what came before.
  MergeDict(root, d, Eval(root, "<< /Duplex null /NumCopies null >>"));
  EXPECT_TRUE(GetBool(d, kDuplex).value);
  EXPECT_EQ(3, GetInt(d, kNumCopies).value);
  // Both keys are in one request: Jog is stored before the string under Staple raises typecheck,
  // so a merge is not all or nothing.
  EXPECT_EQ("typecheck", ErrorOf([&] { MergeDict(root, d, Eval(root, "<< /Jog 2 /Staple (x) >>")); }));
  EXPECT_EQ(2, GetInt(d, kJog).value);
  PutPair(d, kPageSize, 1.0f, 2.0f);
  EXPECT_EQ(2.0f, GetPair(d, kPageSize).y);
  // This clears an entry, which a null in a request does not do.
  PutNull(d, kPageSize);
  EXPECT_FALSE(GetPair(d, kPageSize).present);
  PutPair(d, 49, 1.0f, 2.0f);  // no entry there: nothing
}

TEST(PageDevice, MediaAttributesAndPolicies) {
  PS2Root root = PS2Test::LanguageRoot();
  PageDeviceData d = CreatePageDeviceData(
      root, Eval(root, "<< /InputAttributes << /Priority [2 0] 2 << /PageSize [595 842] /MediaType (plain) "
                       "/MediaWeight 80 /MatchAll true >> 0 << /PageSize [612 792] /MediaColor (white) >> >> "
                       "/Policies << /PageSize 3 /Bogus 7 /PolicyNotFound 0 /PolicyReport { pop } >> >>"));
  // Writes each medium as position:size,color,type,weight,matchall, with - for a value whose known
  // flag is false and NIL for a null text.
  auto media = [&] {
    std::string s;
    EnumerateInputAttribute(d, [&](INT position, BOOL sizeKnown, REAL width, REAL height, Rope::REFTEXT color,
                                   Rope::REFTEXT type, BOOL weightKnown, REAL weight, BOOL matchAllKnown,
                                   BOOL matchAll) {
      s += std::to_string(position) + ":" + (sizeKnown ? std::to_string(INT(width)) + "x" + std::to_string(INT(height)) : "-") +
           "," + Text(color) + "," + Text(type) + "," + (weightKnown ? std::to_string(INT(weight)) : "-") + "," +
           (matchAllKnown ? (matchAll ? "T" : "F") : "-") + " ";
    });
    return s;
  };
  auto priority = [&] {
    std::string s;
    EnumerateInputPriority(d, [&](INT p) { s += std::to_string(p) + " "; });
    return s;
  };
  // Position 2 stands first in the request but 0 is listed first, whereas the priority list keeps
  // the order it was given: 2, then 0.
  EXPECT_EQ("0:612x792,white,NIL,-,- 2:595x842,NIL,plain,80,T ", media());
  EXPECT_EQ("2 0 ", priority());
  // Only integer keys add or replace positions; no "Priority" empties it.
  MergeDict(root, d, Eval(root, "<< /InputAttributes << 2 << /PageSize [100 200] >> >> >>"));
  // Position 2 is replaced whole: its type, weight and match flag are gone, not carried over from
  // the old medium. Position 0, not named in the request, is untouched.
  EXPECT_EQ("0:612x792,white,NIL,-,- 2:100x200,NIL,NIL,-,- ", media());
  EXPECT_EQ("", priority());
  EXPECT_EQ(3, GetFromPolicies(d, kPageSize).value);
  EXPECT_TRUE(GetFromPolicies(d, kPageSize).found);
  // The stored policy here is 0, so found, not the value, shows that a policy exists. Null data is
  // reported apart from that, through noData.
  EXPECT_TRUE(GetFromPolicies(d, kPolicyNotFound).found);
  EXPECT_FALSE(GetFromPolicies(d, kMediaColor).found);
  EXPECT_FALSE(GetFromPolicies(d, 51).found);
  EXPECT_TRUE(GetFromPolicies(nullptr, kPageSize).noData);
  EXPECT_FALSE(GetFromPolicies(CreatePageDeviceData(root, PS2Object{}), kPageSize).found);
  // The dictionary shows policies of keys 1 to 16 and the report procedure.
  PS2Object shown = MakeDict(root, d);
  PI::DictPut(root, root->userDict, PI::NameFromChars(root, "d", 1), shown);
  // Results carry a type letter: i integer, b boolean, n null. Policies has length 2, PageSize and
  // PolicyReport, because PolicyNotFound has index 50 and is not shown.
  EXPECT_EQ("i50 i2 i3 bfalse btrue i3", PS2Test::PsRun(root, "d length d /Policies get length "
                                                       "d /Policies get /PageSize get "
                                                       "d /Policies get /PolicyNotFound known "
                                                       "d /Policies get /PolicyReport known "
                                                       "d /InputAttributes get length"));
  // Null data still gives a dictionary whose keys answer null, so a program can get Duplex without
  // an error; Policies is left out altogether.
  PS2Object empty = MakeDict(root, nullptr);
  PI::DictPut(root, root->userDict, PI::NameFromChars(root, "d", 1), empty);
  EXPECT_EQ("i48 n n bfalse", PS2Test::PsRun(root, "d length d /Duplex get d /PageSize get d /Policies known"));
}

// Changes the copy's page size, media and policies, then reads the original, since a part shared
// between the two would show the change.
TEST(PageDevice, DuplicateIsDeep) {
  PS2Root root = PS2Test::LanguageRoot();
  PageDeviceData d = CreatePageDeviceData(
      root, Eval(root, "<< /PageSize [612 792] /MediaType (plain) /InputAttributes << /Priority [0] 0 << "
                       "/PageSize [612 792] /MediaColor (white) >> >> /Policies << /PageSize 1 >> >>"));
  EXPECT_EQ(nullptr, Duplicate(nullptr));
  PageDeviceData c = Duplicate(d);
  ASSERT_NE(nullptr, c);
  // Compares addresses: the copy must hold its own text object, with the same characters.
  EXPECT_NE(GetText(d, kMediaType), GetText(c, kMediaType));
  EXPECT_EQ("plain", Text(GetText(c, kMediaType)));
  PutPair(c, kPageSize, 1.0f, 1.0f);
  MergeDict(root, c, Eval(root, "<< /InputAttributes << 0 << /PageSize [1 1] >> >> /Policies << /PageSize 3 >> >>"));
  EXPECT_EQ(612.0f, GetPair(d, kPageSize).x);
  EXPECT_EQ(1, GetFromPolicies(d, kPageSize).value);
  std::string sizes;
  EnumerateInputAttribute(d, [&](INT, BOOL, REAL w, REAL, Rope::REFTEXT color, Rope::REFTEXT, BOOL, REAL, BOOL, BOOL) {
    sizes += std::to_string(INT(w)) + Text(color);
  });
  // Were the media list shared, the merge into the copy would have replaced position 0 and this
  // would read 1NIL.
  EXPECT_EQ("612white", sizes);
}

TEST(PageDevice, ProceduresAndNotify) {
  PS2Root root = PS2Test::LanguageRoot();
  PageDeviceData d = CreatePageDeviceData(
      root, Eval(root, "<< /EndPage { exch pop 2 ne } /BeginPage { /began exch def } /Install { /installed true def } "
                       "/Policies << /PolicyReport { /report exch def } >> >>"));
  // The procedure gets the page count, then the reason: with 5 and 0, exch pop leaves 0, and 0 ne
  // 2 is true. Reason 2 gives false.
  EXPECT_TRUE(ExecuteEndPage(root, d, 5, 0));
  EXPECT_FALSE(ExecuteEndPage(root, d, 5, 2));
  ExecuteBeginPage(root, d, 7);
  ExecuteInstall(root, d);
  ExecutePolicyReport(root, d, Eval(root, "<< /x 1 >>"));
  EXPECT_EQ("i7 btrue i1", PS2Test::PsRun(root, "began installed report /x get"));
  EXPECT_EQ(0u, root->opCount);
  // No procedures: nothing runs, EndPage answers FALSE.
  PageDeviceData none = CreatePageDeviceData(root, PS2Object{});
  EXPECT_FALSE(ExecuteEndPage(root, none, 1, 0));
  EXPECT_FALSE(ExecuteEndPage(root, nullptr, 1, 0));
  ExecuteBeginPage(root, none, 1);
  // With no BeginPage procedure the page count must not be pushed, or it would be left on the
  // stack.
  EXPECT_EQ(0u, root->opCount);
  // Leaves the integer 3 where a boolean answer is needed.
  PageDeviceData bad = CreatePageDeviceData(root, Eval(root, "<< /EndPage { pop pop 3 } >>"));
  EXPECT_EQ("typecheck", ErrorOf([&] { (void)ExecuteEndPage(root, bad, 1, 0); }));

  seen = Seen{};
  REF client = ZM::New<INT>(4);
  // Setting a procedure returns the one it replaces, with its client data; it is kept so that it
  // can be put back below.
  PageDeviceNotifyProc before = SetPageDeviceNotifyProc(root, {ZM::ProcOf<&Note>(), client});
  PS2Object req = Eval(root, "<< >>");
  Notify(root, d, req);
  Notify(root, nullptr, req);  // no data: not called
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(d, seen.data);
  // The references are compared, so the procedure must be given the very dictionary of the
  // request, not a copy.
  EXPECT_EQ(req.ref, seen.request.ref);
  EXPECT_EQ(client, seen.client);
  PageDeviceNotifyProc mine = SetPageDeviceNotifyProc(root, before);
  EXPECT_EQ(client, mine.clientData);
  EXPECT_TRUE(mine.proc == ZM::ProcOf<&Note>());
  // The earlier procedure is back in place, so Note's count stays at 1.
  Notify(root, d, req);
  EXPECT_EQ(1, seen.calls);
}

}  // namespace

namespace {

int ejects = 0;
// Only a page that is transmitted counts as ejected.
void CountEject(BOOL, REF, INT, BOOL transmit) {
  if (transmit) ejects++;
}

// While execform captures a form ("FormsCacheLock" above 0) setpagedevice,
// showpage and copypage do nothing: no request, no EndPage or BeginPage, no
// page.
TEST(PageDevice, NothingWhileFormsAreCaptured) {
  IO::STREAM out = IO::ROS();
  // Gives StdOut to the interpreter through the process's properties for the length of the body
  // only, so each call that may print is wrapped in it.
  auto withOut = [&](Rope::ProcRef<void()> body) {
    ProcessProps::AddPropList(
        Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("StdOut"))), out),
        [&] { body(); });
  };
  PS2Root root = nullptr;
  withOut([&] { root = PS2::Create(2015.0f, 500, 100, 250, 200, 100, 0, 0); });
  ASSERT_NE(nullptr, root);
  // The properties hold this cell itself, not its number, so writing through the pointer later
  // turns the lock on and off. It starts at 0 to let the setup request through.
  INT *lock = ZM::New<INT>(0);
  root->shared->props = Atom::PutPropOnList(static_cast<Atom::PropList>(root->shared->props),
                                            reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("FormsCacheLock"))),
                                            lock);
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {20, 20}}, 1);
  Imager::Context ctx = ImagerRasterOneBit::Create(map, {72, 72}, true, nullptr);
  ejects = 0;
  auto job = [&](const char *text) {
    withOut([&] { PS2::DoStream(root, IO::RIS(Rope::FromCString(text)), root->gh); });
  };
  PS2ImagingContextConvert::WithPSGraphicsForImager(
      ctx,
      [&](PS2Graphics::GraphicsHandle h) {
        root->gh = h;
        withOut([&] {
          // BeginPage prints B and EndPage prints E, so the output shows when each ran. EndPage
          // answers true unless the reason is 2.
          PS2::ProtectedExecuteText(root,
                                    "<< /BeginPage { (B) print pop } /EndPage { (E) print exch pop 2 ne } "
                                    "/InputAttributes << 0 << /PageSize [612 792] >> >> /PageSize [612 792] >> "
                                    "setpagedevice",
                                    "InitPageDevice");
        });
        PS2Graphics::InitPage(h);
        *lock = 1;
        // The request asks for 595 by 842 and Duplex true; reading the dictionary afterwards must
        // still show the setup's 612 by 792 and a null Duplex.
        job("<< /PageSize [595 842] /Duplex true >> setpagedevice showpage copypage "
            "currentpagedevice dup /PageSize get == /Duplex get == (done) print");
        EXPECT_EQ(0, ejects);
        *lock = 0;
        job("showpage copypage");
        EXPECT_EQ(2, ejects);
      },
      {&CountEject, nullptr});
  const std::string all = PS2Test::S(IO::RopeFromROS(out, false));
  // Skips what the setup printed by starting at the page size array.
  const size_t at = all.find("[612");
  // Must stop the test here, because substr throws when given npos.
  ASSERT_NE(std::string::npos, at) << all;
  // After done come the two unlocked operators, each running EndPage and then BeginPage: EB for
  // showpage and EB for copypage.
  EXPECT_EQ("[612.0 792.0]\nnull\ndoneEBEB", all.substr(at));
}

}  // namespace
