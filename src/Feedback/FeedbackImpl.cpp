// Routers, handler selection and the kinds of handlers: client, splitting,
// on a router, on a stream and storing; streams on routers; the global
// behaviour; and the same operations by router name.

#include "Feedback.h"
#include "PXIO.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace Feedback {

// Sends each message from a router to one handler, chosen by class in GetEffectiveHandler, and
// calls that handler's procedures with the handler itself as first argument. Each kind of handler
// keeps its state in a data record of its own type, and that type is how the Is... queries tell
// the kinds apart. Routers without a default of their own share globalDefault, which forwards to
// the replaceable behaviour. Streams on routers turn written characters back into messages. The
// shared tables and handlers are made by Start, which the operations that use them reach through
// Started.
const BeginsEnds kBeginsEnds[4] = {{true, true}, {true, false}, {false, false}, {false, true}};

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

RefTab::Ref routers;
MsgHandler globalDefault, nullHandler, problemHandler;
// Where globalDefault forwards. Routers hold globalDefault and not this handler, so one assignment
// here redirects them all; with nullptr their messages are dropped.
MsgHandler behaviour;
ATOM defaultClass, everyClass;

void Start();
void Started();

ROPE Format(ROPE format, const IO::Value *list, INT count) {
  IO::STREAM s = IO::ROS();
  IO::PutFL(s, format, list, count);
  return IO::RopeFromROS(s, true);
}

// The procedures are later called without a test, so a kind with nothing to do passes NullClass
// rather than null.
MsgHandler Make(PutFProc putF, ClassProc clearHerald, ClassProc blink, REF data) {
  auto *h = ZM::New<MsgHandlerObj>();
  h->putF = putF;
  h->clearHerald = clearHerald;
  h->blink = blink;
  h->data = data;
  return h;
}

// ---- the shared handlers ----

void NullPutF(MsgHandler, MsgType, ATOM, ROPE, const IO::Value *, INT) {}
void NullClass(MsgHandler, ATOM) {}

void GlobalPutF(MsgHandler, MsgType t, ATOM c, ROPE f, const IO::Value *l, INT n) {
  // The local copy makes the test and the call see the same handler even if the behaviour is
  // replaced in between. It is b, not the forwarding handler, that is passed on, so that b finds
  // its own data.
  MsgHandler b = behaviour;
  if (b != nullptr) b->putF(b, t, c, f, l, n);
}
void GlobalClearHerald(MsgHandler, ATOM c) {
  MsgHandler b = behaviour;
  if (b != nullptr) b->clearHerald(b, c);
}
void GlobalBlink(MsgHandler, ATOM c) {
  MsgHandler b = behaviour;
  if (b != nullptr) b->blink(b, c);
}

// Only the formatted text goes into the signal; message type and class are dropped.
void ProblemPutF(MsgHandler, MsgType, ATOM, ROPE f, const IO::Value *l, INT n) {
  ZM::RaiseSignal(FeedbackSignals::Problem, FeedbackSignals::ProblemArgs{Format(f, l, n)});
}

// ---- splitting ----
struct SplitData {
  MsgHandler first, second;
  static constexpr const char *kTypeString = "FeedbackImpl.SplitData";
};
// The first handler is done with the message before the second gets it. Neither is tested for
// null, so both must be given when the handler is made.
void SplitPutF(MsgHandler h, MsgType t, ATOM c, ROPE f, const IO::Value *l, INT n) {
  auto *d = static_cast<SplitData *>(h->data);
  d->first->putF(d->first, t, c, f, l, n);
  d->second->putF(d->second, t, c, f, l, n);
}
void SplitClearHerald(MsgHandler h, ATOM c) {
  auto *d = static_cast<SplitData *>(h->data);
  d->first->clearHerald(d->first, c);
  d->second->clearHerald(d->second, c);
}
void SplitBlink(MsgHandler h, ATOM c) {
  auto *d = static_cast<SplitData *>(h->data);
  d->first->blink(d->first, c);
  d->second->blink(d->second, c);
}

// ---- on a router ----
struct RouterData {
  MsgRouter router;
  static constexpr const char *kTypeString = "FeedbackImpl.RouterData";
};
// The target's handler is chosen anew for each message, so later changes to that router, or
// switching it off, take effect here. The target must not lead back to the router this handler
// serves: PutFL and RouterPutF would call each other without end.
void RouterPutF(MsgHandler h, MsgType t, ATOM c, ROPE f, const IO::Value *l, INT n) {
  PutFL(static_cast<RouterData *>(h->data)->router, t, c, f, l, n);
}
void RouterClearHerald(MsgHandler h, ATOM c) {
  ClearHerald(static_cast<RouterData *>(h->data)->router, c);
}
void RouterBlink(MsgHandler h, ATOM c) { Blink(static_cast<RouterData *>(h->data)->router, c); }

// ---- on a stream ----
struct StreamData {
  IO::STREAM stream;
  BOOL addNewline;
  FeedbackClasses::BlinkProc blinkProc;
  INT state;  // 0 a newline is owed, 1 at the start of a line, 2 inside a message
  static constexpr const char *kTypeString = "FeedbackImpl.StreamData";
};
void StreamPutF(MsgHandler h, MsgType t, ATOM, ROPE f, const IO::Value *l, INT n) {
  auto *d = static_cast<StreamData *>(h->data);
  // A newline comes first if one is owed, or if a new message begins while another is still open.
  // With addNewline false, the whole messages "a" and "b" give "a\nb"; with true they give
  // "a\nb\n".
  if (d->state == 0 || (d->state == 2 && Begins(t))) IO::PutChar(d->stream, '\n');
  IO::PutFL(d->stream, f, l, n);
  // An unfinished message leaves the line open, so that its continuation is written right after
  // it.
  if (!Ends(t)) {
    d->state = 2;
  } else if (d->addNewline) {
    IO::PutChar(d->stream, '\n');
    d->state = 1;
  } else {
    // The newline is put off until the next message, so the last one leaves its line unended.
    d->state = 0;
  }
}
void StreamBlink(MsgHandler h, ATOM c) {
  auto *d = static_cast<StreamData *>(h->data);
  // The blink procedure is optional; without one a blink does nothing.
  if (d->blinkProc) d->blinkProc(d->stream, c);
}

// ---- storing ----
struct StoreCell {
  ROPE text;
  StoreCell *next;
  static constexpr const char *kTypeString = "FeedbackImpl.StoreCell";
};
struct StoreData {
  INT max;
  // Counts characters, not messages; it starts at max and shrinks with each text stored.
  INT remaining;
  // True when the last stored part ended its message, and for a new store.
  BOOL complete;
  StoreCell *first;  // a sentinel; messages follow it
  // Equal to first when the store is empty.
  StoreCell *last;
  static constexpr const char *kTypeString = "FeedbackImpl.StoreData";
};
void StorePutF(MsgHandler h, MsgType t, ATOM, ROPE f, const IO::Value *l, INT n) {
  auto *d = static_cast<StoreData *>(h->data);
  ROPE text = Format(f, l, n);
  INT size = Rope::Size(text);
  // A text that does not fit is dropped whole and changes nothing in the store, so a shorter one
  // may still get in. With 10 characters of room, an 8-character text leaves 2, a 3-character text
  // is dropped and a 2-character text is kept.
  if (size > d->remaining) return;  // the store keeps the first messages
  d->remaining -= size;
  // A part joins the last cell only if that message is open and the part does not begin a new one.
  // Opening "a", continuation "b" and closing "c" make the single cell "abc". The test against the
  // sentinel keeps text out of it.
  if (!d->complete && !Begins(t) && d->last != d->first) {
    d->last->text = Rope::Concat(d->last->text, text);
  } else {
    auto *c = ZM::New<StoreCell>();
    c->text = text;
    d->last->next = c;
    d->last = c;
  }
  d->complete = Ends(t);
}

// ---- streams on routers ----
struct SorData {
  MsgRouter router;
  ATOM msgClass;
  static constexpr const char *kTypeString = "FeedbackImpl.SorData";
};
// One record for all streams on routers; IsStreamOnRouter recognises them by its address.
IO::StreamProcs sorProcs;
IOUtils::PFProcsRecord sorTable;

SorData *SorOf(IO::STREAM s) { return static_cast<SorData *>(s->streamData); }

// A line end closes the message with no text; any other character goes out as a continuation of
// its own.
void SorPutChar(IO::STREAM self, CHAR c) {
  SorData *d = SorOf(self);
  if (c == '\r' || c == '\n') {
    Append(d->router, closing, d->msgClass, nullptr);
  } else {
    Append(d->router, continuation, d->msgClass, Rope::FromChar(c));
  }
}
// Sends each run between line ends as one message part, where SorPutChar sends single characters.
// "ab\ncd" gives continuation "ab", a closing, then continuation "cd", which stays open until a
// later line end.
void SorSend(IO::STREAM self, const char *p, INT count) {
  SorData *d = SorOf(self);
  INT i = 0;
  while (i < count) {
    if (p[i] == '\r' || p[i] == '\n') {
      Append(d->router, closing, d->msgClass, nullptr);
      i++;
      continue;
    }
    INT j = i;
    while (j < count && p[j] != '\r' && p[j] != '\n') j++;
    // The run is copied to a new rope because the bytes at p belong to the caller, while a handler
    // may keep the text.
    Rope::TEXT *t = Rope::NewText(j - i);
    for (INT k = i; k < j; k++) t->text[k - i] = p[k];
    Append(d->router, continuation, d->msgClass, Rope::AsRope(t));
    i = j;
  }
}
void SorPutBlock(IO::STREAM self, IO::REFTEXT block, INT start, INT count) {
  if (block == nullptr) return;
  INT len = block->length;
  // Cuts the range to the text's length. With length 5, start 3 and count 10 become count 2; start
  // 8 becomes start 5 with count 0, and nothing is sent.
  if (start > len) start = len;
  if (count > len - start) count = len - start;
  SorSend(self, block->text + start, count);
}
// The block carries no length to check against, so its start and count are taken as given.
void SorUnsafePutBlock(IO::STREAM self, Rope::UnsafeBlock block) {
  SorSend(self, block.base + block.startIndex, block.count);
}
// Only the stream's procedures are replaced; no closing message is sent, so a message left open
// stays open at its handler.
void SorClose(IO::STREAM self, BOOL) { IOUtils::AmbushStream(self, IOUtils::closedStreamProcs, nullptr); }

// Every directive goes to the router with its value, formatted there.
void SorPf(IO::STREAM stream, IO::Value val, IOUtils::FormatRef format, CHAR) {
  SorData *d = SorOf(stream);
  INT n = Rope::Size(format.format);
  // format.index stands just after the percent sign; the search stops at the directive's letter.
  INT end = format.index;
  while (end < n) {
    CHAR c = Rope::Fetch(format.format, end);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) break;
    end++;
  }
  // Takes the text from the percent sign through the letter. In "x %5.3f" the index is 3 and end
  // becomes 6, so the substring starts at 2, has length 5 and is "%5.3f".
  ROPE directive = Rope::Substr(format.format, format.index - 1, end - format.index + 2);
  PutF(d->router, continuation, d->msgClass, directive, val);
}

// Makes what the operations share. Nothing called from here may rely on Started, since the start
// is still under way; CreateStoringHandler meets this, as it uses none of the shared objects.
void Start() {
  defaultClass = A("Default");
  everyClass = A("Every");
  nullHandler = Make(ZM::ProcOf<&NullPutF>(), ZM::ProcOf<&NullClass>(), ZM::ProcOf<&NullClass>(), nullptr);
  globalDefault = Make(ZM::ProcOf<&GlobalPutF>(), ZM::ProcOf<&GlobalClearHerald>(),
                       ZM::ProcOf<&GlobalBlink>(), nullptr);
  problemHandler = Make(ZM::ProcOf<&ProblemPutF>(), ZM::ProcOf<&NullClass>(),
                        ZM::ProcOf<&NullClass>(), nullptr);
  sorProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output,
                                    .klass = A("StreamOnRouter"),
                                    .putChar = &SorPutChar,
                                    .putBlock = &SorPutBlock,
                                    .unsafePutBlock = &SorUnsafePutBlock,
                                    .close = &SorClose});
  sorTable = IOUtils::CopyPFProcs(nullptr);
  for (CHAR c = 'a'; c <= 'z'; c++) IOUtils::SetPFCodeProc(sorTable, c, &SorPf);
  // Until another behaviour is set, messages without a handler are kept here, up to 10000
  // characters, instead of being lost.
  behaviour = FeedbackClasses::CreateStoringHandler(10000);
  routers = RefTab::Create(17, nullptr, nullptr);
}

ZM::LazyStart start{&Start};
// Operations that use the shared objects call this first, so they work whether or not the
// package's run procedure has been reached.
void Started() { start.Ensure(); }

}  // namespace

ATOM DefaultClass() {
  Started();
  return defaultClass;
}
ATOM EveryClass() {
  Started();
  return everyClass;
}

MsgRouter CreateRouter() {
  Started();
  auto *r = ZM::New<MsgRouterObj>();
  // Holding globalDefault means "no default of its own"; SetHandler, GetHandler and ScanHandlers
  // compare with it. The table of handlers by class is made by the first SetHandler for a class.
  r->default_ = globalDefault;
  r->on = true;
  return r;
}

// Answers the router the name had before, or nullptr. Code still holding the old router can go on
// using it, but the name no longer finds it.
MsgRouter RegisterRouter(MsgRouter router, ATOM name) {
  Started();
  MsgRouter old = RouterFromName(name);
  RefTab::Store(routers, name, router);
  return old;
}

MsgRouter RouterFromName(ATOM name) {
  Started();
  RefTab::FetchResult f = RefTab::Fetch(routers, name);
  return f.found ? static_cast<MsgRouter>(f.val) : nullptr;
}

MsgRouter EnsureRouter(ATOM name) {
  MsgRouter r = RouterFromName(name);
  if (r != nullptr) return r;
  r = CreateRouter();
  RefTab::Insert(routers, name, r);
  // Looks the name up again rather than answering r, so the caller gets the router the table
  // really holds, also when another one was entered meanwhile.
  return RouterFromName(name);
}

ScanRoutersResult ScanRouters(Rope::ProcRef<BOOL(ATOM name, MsgRouter router)> action) {
  Started();
  ScanRoutersResult res{false, nullptr, nullptr};
  // The action answers true to stop the scan, and that pair becomes the result; if it never does,
  // found stays false.
  RefTab::Pairs(routers, [&](REF k, REF v) -> BOOL {
    if (!action(static_cast<ATOM>(k), static_cast<MsgRouter>(v))) return false;
    res = {true, static_cast<ATOM>(k), static_cast<MsgRouter>(v)};
    return true;
  });
  return res;
}

MsgHandler GetEffectiveHandler(MsgRouter router, ATOM msgClass) {
  Started();
  // A missing or switched-off router gets the null handler, so callers can use the answer without
  // a test and the message disappears.
  if (router == nullptr || !router->on) return nullHandler;
  if (msgClass == defaultClass || msgClass == everyClass || router->handlers == nullptr)
    return router->default_;
  // A class without an entry falls back to the default: with a handler set for X only, X goes
  // there and Y goes to default_.
  RefTab::FetchResult f = RefTab::Fetch(router->handlers, msgClass);
  return f.found ? static_cast<MsgHandler>(f.val) : router->default_;
}

void PutFL(MsgRouter router, MsgType msgType, ATOM msgClass, ROPE format, const IO::Value *list,
           INT count) {
  MsgHandler h = GetEffectiveHandler(router, msgClass);
  h->putF(h, msgType, msgClass, format, list, count);
}
// The value lives only for the length of this call, and the handler gets its address. A handler
// that keeps messages must format them at once, as StorePutF does.
void PutF(MsgRouter router, MsgType msgType, ATOM msgClass, ROPE format, IO::Value value) {
  PutFL(router, msgType, msgClass, format, &value, 1);
}
void Append(MsgRouter router, MsgType msgType, ATOM msgClass, ROPE rope) {
  // The rope is passed as a value and not as the format, so a percent sign in it is not read as a
  // directive.
  PutF(router, msgType, msgClass, R("%g"), IO::rope(rope));
}
void Blink(MsgRouter router, ATOM msgClass) {
  MsgHandler h = GetEffectiveHandler(router, msgClass);
  h->blink(h, msgClass);
}
void ClearHerald(MsgRouter router, ATOM msgClass) {
  MsgHandler h = GetEffectiveHandler(router, msgClass);
  h->clearHerald(h, msgClass);
}
void SetRouterOn(MsgRouter router, BOOL on) {
  // Switching off leaves the handlers in place, so switching on again restores the former routing.
  if (router != nullptr) router->on = on;
}
BOOL GetRouterOn(MsgRouter router) { return router != nullptr && router->on; }

MsgHandler SetHandler(MsgRouter router, ATOM msgClass, MsgHandler handler) {
  Started();
  if (msgClass == defaultClass || msgClass == everyClass) {
    // default_ must not be null, because GetEffectiveHandler's answer is called untested; removing
    // the default therefore means going back to globalDefault.
    if (handler == nullptr) handler = globalDefault;
    // The shared default is reported as nullptr. Passing the answer to a later SetHandler thus
    // restores the former state.
    MsgHandler old = router->default_ == globalDefault ? nullptr : router->default_;
    // Setting the handler for every class removes the entries of single classes, which would
    // otherwise still win over the default. No one handler describes that former state, so the
    // answer is nullptr.
    if (msgClass == everyClass && router->handlers != nullptr && RefTab::GetSize(router->handlers) > 0) {
      RefTab::Erase(router->handlers);
      old = nullptr;
    }
    router->default_ = handler;
    return old;
  }
  if (router->handlers == nullptr) router->handlers = RefTab::Create(17, nullptr, nullptr);
  RefTab::FetchResult f = RefTab::Fetch(router->handlers, msgClass);
  MsgHandler old = f.found ? static_cast<MsgHandler>(f.val) : nullptr;
  // Removing the entry sends the class back to the default; a stored nullptr would be found and
  // then called.
  if (handler == nullptr) {
    RefTab::Delete(router->handlers, msgClass);
  } else {
    RefTab::Store(router->handlers, msgClass, handler);
  }
  return old;
}

// Works through the list in order, so the "every" class in it wipes out class handlers set earlier
// in the same call. The former handlers are not answered.
void SetMultiHandler(MsgRouter router, List::LIST classes, MsgHandler handler) {
  for (; classes != nullptr; classes = classes->rest)
    SetHandler(router, static_cast<ATOM>(classes->first), handler);
}

// Answers what was set, not what would be used: there is no fall back to the default, and a
// switched-off router answers as usual.
MsgHandler GetHandler(MsgRouter router, ATOM msgClass) {
  Started();
  if (msgClass == defaultClass || msgClass == everyClass) {
    // While single classes have handlers of their own, no one handler serves every class.
    if (msgClass == everyClass && router->handlers != nullptr && RefTab::GetSize(router->handlers) > 0)
      return nullptr;
    return router->default_ == globalDefault ? nullptr : router->default_;
  }
  if (router->handlers == nullptr) return nullptr;
  RefTab::FetchResult f = RefTab::Fetch(router->handlers, msgClass);
  return f.found ? static_cast<MsgHandler>(f.val) : nullptr;
}

ScanHandlersResult ScanHandlers(MsgRouter router,
                                Rope::ProcRef<BOOL(ATOM msgClass, MsgHandler handler)> action) {
  Started();
  ScanHandlersResult res{false, nullptr, nullptr};
  if (router->handlers != nullptr)
    RefTab::Pairs(router->handlers, [&](REF k, REF v) -> BOOL {
      if (!action(static_cast<ATOM>(k), static_cast<MsgHandler>(v))) return false;
      res = {true, static_cast<ATOM>(k), static_cast<MsgHandler>(v)};
      return true;
    });
  // The router's own default comes last, under the default class. Testing found first keeps the
  // action from being called again once it has stopped the scan.
  if (!res.found && router->default_ != globalDefault && action(defaultClass, router->default_))
    res = {true, defaultClass, router->default_};
  return res;
}

List::LIST GetHandledClasses(MsgRouter router) {
  List::LIST l = nullptr;
  // Answering false visits every entry. Each class goes on the front, so the list runs backwards
  // from the scan, and the default class, if present, comes first.
  ScanHandlers(router, [&](ATOM c, MsgHandler) -> BOOL {
    l = List::Cons(c, l);
    return false;
  });
  return l;
}

MsgHandler GlobalDefaultHandler() {
  Started();
  return globalDefault;
}

MsgHandler SetGlobalDefaultHandlersBehavior(MsgHandler handler) {
  Started();
  MsgHandler old = behaviour;
  behaviour = handler;
  return old;
}

}  // namespace Feedback

namespace FeedbackClasses {

using namespace Feedback;

// All three procedures must be given, since they are called without a test; data is theirs to
// interpret through h->data.
MsgHandler CreateHandler(PutFProc putF, ClassProc clearHerald, ClassProc blink, REF data) {
  return Make(putF, clearHerald, blink, data);
}
REF GetHandlerData(MsgHandler h) { return h->data; }
MsgHandler NullHandler() {
  Started();
  return nullHandler;
}
MsgHandler ProblemHandler() {
  Started();
  return problemHandler;
}

MsgHandler CreateHandlerOnRouter(MsgRouter router) {
  auto *d = ZM::New<RouterData>();
  d->router = router;
  return Make(ZM::ProcOf<&RouterPutF>(), ZM::ProcOf<&RouterClearHerald>(), ZM::ProcOf<&RouterBlink>(), d);
}
// A handler is recognised by the type of its data. RouterData is private to this module, so a
// client's own handler is not mistaken for one.
IsHandlerOnRouterResult IsHandlerOnRouter(MsgHandler h) {
  if (h == nullptr || !ZM::IsType<RouterData>(h->data)) return {false, nullptr};
  return {true, static_cast<RouterData *>(h->data)->router};
}

MsgHandler CreateSplittingHandler(MsgHandler first, MsgHandler second) {
  auto *d = ZM::New<SplitData>();
  d->first = first;
  d->second = second;
  return Make(ZM::ProcOf<&SplitPutF>(), ZM::ProcOf<&SplitClearHerald>(), ZM::ProcOf<&SplitBlink>(), d);
}
IsSplittingHandlerResult IsSplittingHandler(MsgHandler h) {
  if (h == nullptr || !ZM::IsType<SplitData>(h->data)) return {false, nullptr, nullptr};
  auto *d = static_cast<SplitData *>(h->data);
  return {true, d->first, d->second};
}

MsgHandler CreateHandlerOnStream(IO::STREAM stream, BOOL addNewline, BlinkProc blinkProc) {
  auto *d = ZM::New<StreamData>();
  d->stream = stream;
  d->addNewline = addNewline;
  d->blinkProc = blinkProc;
  // The stream is taken to be at the start of a line, so no newline precedes the first message.
  d->state = 1;
  return Make(ZM::ProcOf<&StreamPutF>(), ZM::ProcOf<&NullClass>(), ZM::ProcOf<&StreamBlink>(), d);
}
void SendAsciiBell(IO::STREAM stream, ATOM) { IO::PutChar(stream, 7); }
IsHandlerOnStreamResult IsHandlerOnStream(MsgHandler h) {
  if (h == nullptr || !ZM::IsType<StreamData>(h->data)) return {false, nullptr, false, nullptr};
  auto *d = static_cast<StreamData *>(h->data);
  return {true, d->stream, d->addNewline, d->blinkProc};
}

MsgHandler CreateStoringHandler(INT max) {
  auto *d = ZM::New<StoreData>();
  d->max = d->remaining = max;
  d->complete = true;
  // The sentinel lets StorePutF append through last->next even when the store is empty.
  d->first = d->last = ZM::New<StoreCell>();
  return Make(ZM::ProcOf<&StorePutF>(), ZM::ProcOf<&NullClass>(), ZM::ProcOf<&NullClass>(), d);
}
IsStoringHandlerResult IsStoringHandler(MsgHandler h) {
  if (h == nullptr || !ZM::IsType<StoreData>(h->data)) return {false, 0};
  return {true, static_cast<StoreData *>(h->data)->max};
}
GetStoreResult GetStore(MsgHandler h) {
  // A handler that is not a store reads as an empty, complete one.
  if (h == nullptr || !ZM::IsType<StoreData>(h->data)) return {nullptr, true};
  auto *d = static_cast<StoreData *>(h->data);
  List::LIST l = nullptr, *link = &l;
  for (StoreCell *c = d->first->next; c != nullptr; c = c->next) {
    *link = List::Cons(c->text, nullptr);
    link = &(*link)->rest;
  }
  return {l, d->complete};
}

void PlayStore(MsgHandler h, MsgHandler to, ATOM msgClass, BOOL clear) {
  if (h == nullptr || !ZM::IsType<StoreData>(h->data)) return;
  auto *d = static_cast<StoreData *>(h->data);
  ROPE g = R("%g");
  for (StoreCell *c = d->first->next; c != nullptr; c = c->next) {
    // An unfinished last message is sent as an opening, so that a later continuation can still
    // finish it at its new place; the others go out as whole.
    MsgType t = c->next == nullptr && !d->complete ? opening : whole;
    // Replayed as text: a percent sign in a stored message stays itself.
    IO::Value v = IO::rope(c->text);
    to->putF(to, t, msgClass, g, &v, 1);
  }
  if (clear) {
    // last must return to the sentinel together with the chain, or the next message would be
    // linked to a dropped cell. complete is set so that nothing tries to continue a message that
    // is gone.
    d->first->next = nullptr;
    d->last = d->first;
    d->complete = true;
  }
}

IO::STREAM CreateStreamOnRouter(MsgRouter router, ATOM msgClass) {
  Started();
  auto *d = ZM::New<SorData>();
  d->router = router;
  d->msgClass = msgClass;
  IO::STREAM s = IO::CreateStream(sorProcs, d);
  // Each stream gets a table of its own, filled from the shared one, so changing a directive on
  // one stream leaves the others alone.
  IOUtils::PFProcsRecord t = IOUtils::CopyPFProcs(nullptr);
  *t = *sorTable;
  IOUtils::SetPFProcs(s, t);
  return s;
}
IsStreamOnRouterResult IsStreamOnRouter(IO::STREAM stream) {
  // Only a stream with these procedures has SorData behind it, so this test must come before the
  // cast in SorOf.
  if (stream == nullptr || stream->streamProcs != sorProcs) return {false, nullptr, nullptr};
  SorData *d = SorOf(stream);
  return {true, d->router, d->msgClass};
}

}  // namespace FeedbackClasses

namespace {
namespace byName {
using namespace Feedback;
// These operations go through EnsureRouter, so an unknown name makes a router instead of losing
// the message. Even GetRouterOn does: it enters the new router and answers true.
void Append(ATOM n, MsgType t, ATOM c, ROPE r) { Feedback::Append(EnsureRouter(n), t, c, r); }
void PutFL(ATOM n, MsgType t, ATOM c, ROPE f, const IO::Value *l, INT k) {
  Feedback::PutFL(EnsureRouter(n), t, c, f, l, k);
}
void Blink(ATOM n, ATOM c) { Feedback::Blink(EnsureRouter(n), c); }
void ClearHerald(ATOM n, ATOM c) { Feedback::ClearHerald(EnsureRouter(n), c); }
// A name can be switched off before the first message is sent to it, since the router is made here
// and then found by later senders.
void SetRouterOn(ATOM n, BOOL on) { Feedback::SetRouterOn(EnsureRouter(n), on); }
BOOL GetRouterOn(ATOM n) { return Feedback::GetRouterOn(EnsureRouter(n)); }
}  // namespace byName
ZM::ModuleFrame simpleFrame;
}  // namespace

// The package's two modules: the routers and handlers, and the operations by
// router name.
extern "C" void ZM_install_FeedbackPackage() {
  ZM::DeclareProgram("FeedbackImpl", {"FeedbackTypes", "Feedback", "FeedbackClasses", "FeedbackSignals"});
  ZM::Install m("SimpleFeedbackImpl", &simpleFrame, nullptr);
  m.Export<SimpleFeedback::Interface>()
      .Proc<&byName::Append>(SimpleFeedback::Append)
      .Proc<&byName::PutFL>(SimpleFeedback::PutFL)
      .Proc<&byName::Blink>(SimpleFeedback::Blink)
      .Proc<&byName::ClearHerald>(SimpleFeedback::ClearHerald)
      .Proc<&byName::SetRouterOn>(SimpleFeedback::SetRouterOn)
      .Proc<&byName::GetRouterOn>(SimpleFeedback::GetRouterOn);
}
extern "C" void ZM_run_FeedbackPackage() {
  // The shared handlers and the router table exist before the second module, which depends on
  // them, is started.
  Feedback::Started();
  ZM_Start(&simpleFrame);
}

extern "C" void ZM_install_FeedbackInitialMorvaImpl() {
  ZM::DeclareProgram("FeedbackInitialMorvaImpl", {});
}
extern "C" void ZM_run_FeedbackInitialMorvaImpl() {
  using namespace FeedbackClasses;
  // Replaces the initial store as the global behaviour: messages now go to standard output, each
  // ended by a newline, and then to a store of at most 2000 characters. Routers that still use the
  // global default follow at once.
  Feedback::SetGlobalDefaultHandlersBehavior(CreateSplittingHandler(
      CreateHandlerOnStream(StandardStreams::CreateStandardOutputStream(), true, nullptr),
      CreateStoringHandler(2000)));
}
