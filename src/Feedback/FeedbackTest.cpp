// Feedback routing: handler selection, stream and storing handlers, the store
// replayed, and streams on routers, observed through a recording handler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Feedback.h"

namespace {

using namespace Feedback;
using namespace FeedbackClasses;

// Checks feedback routing by setting handlers on routers, sending messages, and comparing what
// comes out. R, A and S convert between C++ strings and the ROPE and ATOM values that the calls
// take. Output is observed in three ways: in the shared vector received, filled by RecordPutF; in
// a rope stream read back with RopeFromROS; or in a store read with GetStore. Since received is
// shared by the tests, each one that reads it empties it first, directly or through Recorder().
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
ATOM A(const std::string &s) { return Atom::MakeAtom(R(s)); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// What a recording handler received: type, format and the formatted text.
std::vector<std::string> received;
// Formats into a rope stream of its own and adds one entry per call, so a message sent in parts
// shows up as several entries. PutF of "%5d" with 42 through a router stream is recorded as
// "2|%5d|   42".
void RecordPutF(MsgHandler, MsgType t, ATOM, ROPE f, const IO::Value *l, INT n) {
  IO::STREAM s = IO::ROS();
  IO::PutFL(s, f, l, n);
  received.push_back(std::to_string(t) + "|" + S(f) + "|" + S(IO::RopeFromROS(s)));
}
void NoClass(MsgHandler, ATOM) {}
// Empties received as a side effect, so call it before sending the messages to be checked.
// Handlers made here write to the same vector, and an entry does not tell which of them got the
// message.
MsgHandler Recorder() {
  received.clear();
  return CreateHandler(ZM::ProcOf<&RecordPutF>(), ZM::ProcOf<&NoClass>(), ZM::ProcOf<&NoClass>(),
                       nullptr);
}

using V = std::vector<std::string>;

TEST(Feedback, HandlerSelection) {
  MsgRouter r = CreateRouter();
  ATOM c1 = A("Class1"), c2 = A("Class2");
  EXPECT_EQ(GlobalDefaultHandler(), GetEffectiveHandler(r, c1));
  MsgHandler h = Recorder(), own = Recorder();
  // SetHandler returns the handler it replaces, here nullptr because c1 had none of its own.
  EXPECT_EQ(nullptr, SetHandler(r, c1, h));
  EXPECT_EQ(h, GetEffectiveHandler(r, c1));
  EXPECT_EQ(GlobalDefaultHandler(), GetEffectiveHandler(r, c2));
  SetHandler(r, c2, h);
  EXPECT_EQ(nullptr, SetHandler(r, DefaultClass(), own));
  List::LIST classes = GetHandledClasses(r);
  // c1, c2 and DefaultClass() make three: the default counts as a handled class once it has a
  // handler.
  EXPECT_EQ(3, List::Length(classes));
  EXPECT_TRUE(List::Memb(DefaultClass(), classes));
  // Every drops the per-class handlers.
  EXPECT_EQ(nullptr, SetHandler(r, EveryClass(), own));
  EXPECT_EQ(own, GetEffectiveHandler(r, c1));
  // Off: everything goes to the null handler.
  SetRouterOn(r, false);
  EXPECT_EQ(NullHandler(), GetEffectiveHandler(r, c1));
  EXPECT_EQ(NullHandler(), GetEffectiveHandler(r, DefaultClass()));
  received.clear();
  // own is still set for every class, so an empty record shows that the switch stopped the
  // message, not a lack of handlers.
  Append(r, whole, c1, R("lost"));
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(NullHandler(), GetEffectiveHandler(nullptr, c1));
}

TEST(Feedback, RoutersByName) {
  // A name stays registered for the process: a fresh one on every run.
  static int run = 0;
  ATOM n = A("HshTestRouter" + std::to_string(run++));
  EXPECT_EQ(nullptr, RouterFromName(n));
  MsgRouter r = EnsureRouter(n);
  EXPECT_EQ(r, EnsureRouter(n));
  MsgRouter other = CreateRouter();
  // Registering a second router under a taken name replaces the first and returns it.
  EXPECT_EQ(r, RegisterRouter(other, n));
  EXPECT_EQ(other, RouterFromName(n));
  SetHandler(other, DefaultClass(), Recorder());
  SimpleFeedback::Append(n, whole, A("X"), R("by name"));
  // Append delivers its rope as the argument of "%g", not as the format, so percent signs in the
  // text are not interpreted.
  EXPECT_EQ((V{"0|%g|by name"}), received);
}

TEST(Feedback, StoringHandlerKeepsTheFirstMessages) {
  // The limit counts characters: 4 + 6 fill the 10 exactly, and "k" would be the eleventh, so it
  // is dropped.
  MsgHandler h = CreateStoringHandler(10);
  MsgRouter r = CreateRouter();
  ATOM c = A("C");
  SetHandler(r, c, h);
  Append(r, whole, c, R("abcd"));
  Append(r, whole, c, R("efghij"));
  Append(r, whole, c, R("k"));
  GetStoreResult s = GetStore(h);
  ASSERT_EQ(2, List::Length(s.messages));
  EXPECT_EQ("abcd", S(static_cast<ROPE>(s.messages->first)));
  EXPECT_EQ("efghij", S(static_cast<ROPE>(s.messages->rest->first)));
  // complete tells that the last stored message was ended, not that nothing was dropped: it is
  // true here although "k" is missing, and false below while a message is open.
  EXPECT_TRUE(s.complete);

  MsgHandler parts = CreateStoringHandler(100);
  SetHandler(r, c, parts);
  Append(r, opening, c, R("ab"));
  Append(r, continuation, c, R("cd"));
  GetStoreResult open = GetStore(parts);
  EXPECT_FALSE(open.complete);
  // GetStore left the open message in place, so this part still joins "ab" and "cd" to make one
  // entry.
  Append(r, closing, c, R("ef"));
  Append(r, whole, c, R("next"));
  s = GetStore(parts);
  ASSERT_EQ(2, List::Length(s.messages));
  EXPECT_EQ("abcdef", S(static_cast<ROPE>(s.messages->first)));
  EXPECT_TRUE(s.complete);
}

TEST(Feedback, PlayStoreReplaysTextAsItIs) {
  MsgHandler store = CreateStoringHandler(100);
  MsgRouter r = CreateRouter();
  ATOM c = A("C");
  SetHandler(r, c, store);
  Append(r, whole, c, R("100% done"));
  Append(r, opening, c, R("half"));
  IO::STREAM out = IO::ROS();
  PlayStore(store, CreateHandlerOnStream(out, true, nullptr), c, true);
  // The line break comes between the two messages; "half" was never closed and nothing follows it.
  EXPECT_EQ("100% done\nhalf", S(IO::RopeFromROS(out)));
  // After this replay, with true as the last argument, the store is empty.
  EXPECT_EQ(nullptr, GetStore(store).messages);
}

TEST(Feedback, StreamHandlerLines) {
  IO::STREAM out = IO::ROS();
  MsgHandler h = CreateHandlerOnStream(out, false, nullptr);
  MsgRouter r = CreateRouter();
  ATOM c = A("C");
  SetHandler(r, c, h);
  Append(r, whole, c, R("A"));
  Append(r, opening, c, R("B"));
  Append(r, continuation, c, R("b"));
  Append(r, whole, c, R("C"));
  // A break is written when the next message starts, not when one ends, so "C" has none after it.
  // The whole message "C" also starts a new line although "B" was never closed.
  EXPECT_EQ("A\nBb\nC", S(IO::RopeFromROS(out)));
}

TEST(Feedback, StreamOnRouterSendsPartsAndDirectives) {
  MsgRouter r = CreateRouter();
  ATOM c = A("C");
  SetHandler(r, c, Recorder());
  IO::STREAM s = CreateStreamOnRouter(r, c);
  IsStreamOnRouterResult is = IsStreamOnRouter(s);
  EXPECT_TRUE(is.is);
  EXPECT_EQ(r, is.router);
  IO::PutF(s, R("a %5d b"), IO::int_(42));
  // Literal text arrives under "%g" and each conversion under its own format, all as continuation
  // parts (2).
  EXPECT_EQ((V{"2|%g|a ", "2|%5d|   42", "2|%g| b"}), received);
  received.clear();
  IO::PutRope(s, R("abc\nde"));
  // A newline becomes a closing part (3) with empty text, and the text after it goes on as
  // continuation with no opening part.
  EXPECT_EQ((V{"2|%g|abc", "3|%g|", "2|%g|de"}), received);
  IO::Close(s);
  EXPECT_FALSE(IsStreamOnRouter(s).is);
}

TEST(Feedback, ProblemHandlerRaisesTheText) {
  MsgRouter r = CreateRouter();
  ATOM c = A("C");
  SetHandler(r, c, ProblemHandler());
  std::string text;
  ZM::Catch([&] { PutF(r, whole, c, R("bad %g"), IO::int_(7)); },
             [&](const ZM::Raised &e) {
               // Takes only the Problem signal and rejects others. Resuming lets PutF return
               // normally, and text stays empty if nothing was raised, which fails the check
               // below.
               if (auto *a = e.ArgsOf(FeedbackSignals::Problem)) {
                 text = S(a->text);
                 return ZM::Resume();
               }
               return ZM::Reject();
             });
  EXPECT_EQ("bad 7", text);
}

}  // namespace
