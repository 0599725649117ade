// Feedback message routing (interfaces FeedbackTypes, Feedback,
// FeedbackClasses, FeedbackSignals and SimpleFeedback).  Components without
// a stream of their own send messages, each tagged with a class ATOM, to a
// named router; handlers attached to the router decide where they go.
//
//     Feedback::MsgRouter r = Feedback::EnsureRouter(Atom::MakeAtom(name));
//     Feedback::Append(r, Feedback::whole, cls, Rope::FromCString("done"));
//     Feedback::SetHandler(r, cls, FeedbackClasses::CreateHandlerOnStream(out, true, nullptr));
//
// Routers without a handler of their own send everything to the global
// default handler, which passes it to the global behaviour.
#pragma once

#include "IO.h"
#include "Morva.h"
#include "RefTab.h"
#include "SimpleFeedback.h"
#include "ZMInterfaces.h"

namespace FeedbackTypes {
struct MsgRouterObj;
using MsgRouter = MsgRouterObj *;
struct MsgHandlerObj;
using MsgHandler = MsgHandlerObj *;
}  // namespace FeedbackTypes

namespace Feedback {

using FeedbackTypes::MsgHandler;
using FeedbackTypes::MsgHandlerObj;
using FeedbackTypes::MsgRouter;
using FeedbackTypes::MsgRouterObj;

struct BeginsEnds {
  BOOL begins, ends;
};
extern const BeginsEnds kBeginsEnds[4];
inline BOOL Begins(MsgType t) { return kBeginsEnds[t & 3].begins; }
inline BOOL Ends(MsgType t) { return kBeginsEnds[t & 3].ends; }

using PutFProc = ZM::Proc<void(MsgHandler h, MsgType msgType, ATOM msgClass, ROPE format,
                               const IO::Value *list, INT count)>;
using ClassProc = ZM::Proc<void(MsgHandler h, ATOM msgClass)>;

}  // namespace Feedback

namespace FeedbackTypes {
struct MsgHandlerObj {
  Feedback::PutFProc putF;
  Feedback::ClassProc clearHerald;
  Feedback::ClassProc blink;
  REF data;
  static constexpr const char *kTypeString = "FeedbackTypes.MsgHandlerObj";
};
struct MsgRouterObj {
  RefTab::Ref handlers;  // class ATOM -> handler; NIL until the first one
  MsgHandler default_;
  BOOL on;
  static constexpr const char *kTypeString = "FeedbackTypes.MsgRouterObj";
};
}  // namespace FeedbackTypes

namespace FeedbackSignals {
struct ProblemArgs {
  ROPE text;
};
inline ZM::SignalOf<ProblemArgs> Problem{"FeedbackSignals.Problem"};
}  // namespace FeedbackSignals

namespace Feedback {

// The classes that mean "every class".
ATOM DefaultClass();
ATOM EveryClass();

MsgRouter CreateRouter();
MsgRouter RegisterRouter(MsgRouter router, ATOM name);
MsgRouter RouterFromName(ATOM name);
MsgRouter EnsureRouter(ATOM name);
struct ScanRoutersResult {
  BOOL found;
  ATOM name;
  MsgRouter router;
};
ScanRoutersResult ScanRouters(Rope::ProcRef<BOOL(ATOM name, MsgRouter router)> action);

void Append(MsgRouter router, MsgType msgType, ATOM msgClass, ROPE rope);
void PutFL(MsgRouter router, MsgType msgType, ATOM msgClass, ROPE format, const IO::Value *list,
           INT count);
void PutF(MsgRouter router, MsgType msgType, ATOM msgClass, ROPE format, IO::Value value = {});
void Blink(MsgRouter router, ATOM msgClass);
void ClearHerald(MsgRouter router, ATOM msgClass);
void SetRouterOn(MsgRouter router, BOOL on);
BOOL GetRouterOn(MsgRouter router);

MsgHandler SetHandler(MsgRouter router, ATOM msgClass, MsgHandler handler);
void SetMultiHandler(MsgRouter router, List::LIST classes, MsgHandler handler);
MsgHandler GetHandler(MsgRouter router, ATOM msgClass);
MsgHandler GetEffectiveHandler(MsgRouter router, ATOM msgClass);
struct ScanHandlersResult {
  BOOL found;
  ATOM msgClass;
  MsgHandler handler;
};
ScanHandlersResult ScanHandlers(MsgRouter router,
                                Rope::ProcRef<BOOL(ATOM msgClass, MsgHandler handler)> action);
List::LIST GetHandledClasses(MsgRouter router);

MsgHandler GlobalDefaultHandler();
// Answers the previous behaviour.
MsgHandler SetGlobalDefaultHandlersBehavior(MsgHandler handler);

}  // namespace Feedback

namespace FeedbackClasses {

using Feedback::MsgHandler;
using Feedback::MsgRouter;
using Feedback::MsgType;

using BlinkProc = ZM::Proc<void(IO::STREAM stream, ATOM msgClass)>;

MsgHandler CreateHandler(Feedback::PutFProc putF, Feedback::ClassProc clearHerald,
                         Feedback::ClassProc blink, REF data);
REF GetHandlerData(MsgHandler h);
MsgHandler NullHandler();
MsgHandler CreateHandlerOnRouter(MsgRouter router);
struct IsHandlerOnRouterResult {
  BOOL is;
  MsgRouter router;
};
IsHandlerOnRouterResult IsHandlerOnRouter(MsgHandler h);
MsgHandler CreateSplittingHandler(MsgHandler first, MsgHandler second);
struct IsSplittingHandlerResult {
  BOOL is;
  MsgHandler first, second;
};
IsSplittingHandlerResult IsSplittingHandler(MsgHandler h);
MsgHandler CreateHandlerOnStream(IO::STREAM stream, BOOL addNewline, BlinkProc blinkProc);
// Writes the character 7 (BEL).
void SendAsciiBell(IO::STREAM stream, ATOM msgClass);
struct IsHandlerOnStreamResult {
  BOOL is;
  IO::STREAM stream;
  BOOL addNewline;
  BlinkProc blinkProc;
};
IsHandlerOnStreamResult IsHandlerOnStream(MsgHandler h);
MsgHandler CreateStoringHandler(INT max);
struct IsStoringHandlerResult {
  BOOL is;
  INT max;
};
IsStoringHandlerResult IsStoringHandler(MsgHandler h);
struct GetStoreResult {
  List::LIST messages;  // ROPEs, oldest first
  BOOL complete;
};
GetStoreResult GetStore(MsgHandler h);
// Sends every stored message to `to`, as text; clear empties the store.
void PlayStore(MsgHandler h, MsgHandler to, ATOM msgClass, BOOL clear);
// Formats the message and raises FeedbackSignals::Problem with the text.
MsgHandler ProblemHandler();
IO::STREAM CreateStreamOnRouter(MsgRouter router, ATOM msgClass);
struct IsStreamOnRouterResult {
  BOOL is;
  MsgRouter router;
  ATOM msgClass;
};
IsStreamOnRouterResult IsStreamOnRouter(IO::STREAM stream);

}  // namespace FeedbackClasses

// SimpleFeedback, the same operations by router name: SimpleFeedback.h.

extern "C" void ZM_install_FeedbackPackage();
extern "C" void ZM_run_FeedbackPackage();
extern "C" void ZM_install_FeedbackInitialMorvaImpl();
extern "C" void ZM_run_FeedbackInitialMorvaImpl();
