// The network-stream registry: registrations, stream and listener creation,
// the default network operations, raising with per-process error details,
// the send-soon daemon and finalization.
#include "NetworkStream.h"

#include "NetworkStreamDebug.h"

#include "CommTimer.h"
#include "FinalizeOps.h"
#include "RefText.h"
#include "RuntimeError.h"
#include "UXStrings.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace NetworkStream {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// Guards the registry, every error-details list, the send-soon list and the
// sendSoonIndex fields.
ZM::MonitorLock lock;
Registration registry = nullptr;
NetworkStreamData noStream = nullptr;
FinalizeOps::CallQueue finalizeQueue = nullptr;
CommTimer::Timer sendSoonTimer = nullptr;
ZM::Condition sendSoonReady;
STREAM sendSoonLast = nullptr;  // the circular list's last element; NIL: empty
BOOL debugMsgs = false;

NetworkStreamData NewData(Registration r, NetworkStreamProcs procs) {
  auto *d = ZM::New<NetworkStreamDataRep>();
  d->registration = r;
  d->procs = procs;
  d->timeout = -1;
  d->signalTimeout = false;
  d->sendSoonIndex = -1;
  return d;
}

NetworkStreamData Data(STREAM s) {
  NetworkStreamData d = DataOf(s);
  if (d == nullptr) ZM::Raise(IO::Error, IO::ErrorArgs{IO::NotImplementedForThisStream, s, nullptr, nullptr});
  return d;
}

[[noreturn]] void NotImplemented(STREAM s, const char *op, const char *msg) {
  RaiseIOError(IO::NotImplementedForThisStream, s, Codes({"notImplemented", op}), R(msg));
  ZM::Raise(IO::Error, IO::ErrorArgs{IO::NotImplementedForThisStream, s, nullptr, nullptr});
}

[[noreturn]] void FailNoStream(const char *code, const char *msg) {
  RaiseIOError(IO::Failure, nullptr, Codes({code}), R(msg));
  ZM::Raise(IO::Error, IO::ErrorArgs{IO::Failure, nullptr, nullptr, nullptr});
}

[[noreturn]] void NetworkError(std::initializer_list<const char *> codes, const char *msg) {
  LIST c = List::Cons(A("networkStreamError"), Codes(codes));
  RaiseIOError(IO::Failure, nullptr, c, R(msg));
  ZM::Raise(Error, ErrorArgs{nullptr, Codes(codes), R(msg)});
}

BOOL SameProcess(const PROCESS &a, const PROCESS &b) { return a.thread == b.thread; }

// ---- the defaults ----
StreamInfo DefaultGetStreamInfo(STREAM s) {
  NetworkStreamData d = Data(s);
  return {d->registration->protocolFamily, d->local, d->remote, d->registration->transportClass};
}
TimeoutInfo DefaultGetTimeout(STREAM s) {
  NetworkStreamData d = Data(s);
  return {d->timeout, d->signalTimeout};
}
void DefaultSetTimeout(STREAM s, INT timeout, BOOL) {
  if (timeout != -1) NotImplemented(s, "SetTimeout", "SetTimeout not implemented");
}
void InputSendSoon(STREAM s, INT) { NotImplemented(s, "SendSoon", "SendSoon not implemented for input stream"); }

void StartSendSoon();
ZM::LazyStart sendSoonStart{&StartSendSoon};

void PutOnSendSoonList(REF ref) {
  STREAM s = static_cast<STREAM>(ref);
  NetworkStreamData d = DataOf(s);
  if (d == nullptr) return;
  ZM::MonitorGuard g(lock);
  if (d->sendSoonLink != nullptr) return;
  if (sendSoonLast == nullptr) {
    d->sendSoonLink = s;
  } else {
    NetworkStreamData last = DataOf(sendSoonLast);
    d->sendSoonLink = last->sendSoonLink;
    last->sendSoonLink = s;
  }
  sendSoonLast = s;
  sendSoonReady.Notify();
}

void DefaultSendSoon(STREAM s, INT delay) {
  if (delay <= 0) {
    IO::Flush(s);
    return;
  }
  sendSoonStart.Ensure();
  NetworkStreamData d = Data(s);
  INT index = IO::GetIndex(s);
  INT old;
  {
    ZM::MonitorGuard g(lock);
    old = d->sendSoonIndex;
    d->sendSoonIndex = index;
  }
  if (old < 0) CommTimer::ScheduleEvent(sendSoonTimer, delay, &PutOnSendSoonList, s);
}

StateInfo DefaultGetStreamState(STREAM s, BOOL reset) {
  if (reset) NotImplemented(s, "GetStreamState", "reset stream state not implemented");
  return {StreamState::open, 0, 0};
}
StateInfo OutputGetStreamState(STREAM s, BOOL) {
  NotImplemented(s, "GetStreamState", "GetStreamState not implemented for output stream");
}
void InputSetSubStreamType(STREAM s, INT) {
  NotImplemented(s, "SetSubStreamType", "SetSubStreamType not implemented for input stream");
}
void DefaultSetSubStreamType(STREAM s, INT type) {
  if (type != 0) NotImplemented(s, "SetSubStreamType", "SetSubStreamType not implemented");
}
void InputSendEndOfMessage(STREAM s) {
  NotImplemented(s, "SendEndOfMessage", "SendEndOfMessage not implemented for input stream");
}
void DefaultSendEndOfMessage(STREAM s) { NotImplemented(s, "SendEndOfMessage", "SendEndOfMessage not implemented"); }

void DefaultWaitAttention(STREAM s, INT timeout) {
  for (;;) {
    {
      ZM::Condition never;
      never.EnableAborts();
      if (timeout >= 0) never.SetTimeoutMsec(CARD(timeout > 0 ? timeout : 1));
      ZM::MonitorGuard g(lock);
      never.Wait(lock);
    }
    RaiseIOError(IO::Failure, s, Codes({"timeout", "waitAttention"}), R("WaitAttention timeout"));
  }
}
void OutputWaitAttention(STREAM s, INT) {
  NotImplemented(s, "WaitAttention", "WaitAttention not implemented for output stream");
}
void InputSendAttention(STREAM s, INT) {
  NotImplemented(s, "SendAttention", "SendAttention not implemented for input stream");
}
void DefaultSendAttention(STREAM s, INT) { NotImplemented(s, "SendAttention", "SendAttention not implemented"); }
void InputWaitAck(STREAM s, INT, INT) { NotImplemented(s, "WaitAck", "WaitAck not implemented for input stream"); }
void DefaultWaitAck(STREAM s, INT, INT index) {
  if (index == 0) return;
  IndexDetails det = GetIndexDetails(s);
  if (index < 0) index = det.transported;
  if (det.acknowledged >= index) return;
  NotImplemented(s, "WaitAck", "WaitAck not implemented");
}

// Errors of a finalizer are dropped.
template <class F>
void Quietly(F f) {
  ZM::Catch(f, [](const ZM::Raised &r) {
    if (r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(Error) || r.Is(Timeout)) return ZM::UnwindWith(0);
    return ZM::Reject();
  });
}
void DefaultFinalizeStream(STREAM s) { Quietly([&] { IO::Close(s, false); }); }

ListenerInfo DefaultGetListenerInfo(Listener l) {
  return {l->registration->protocolFamily, l->local, l->registration->transportClass, l->workerProc, l->workerData};
}
void DefaultFinalizeListener(Listener l) { Quietly([&] { DestroyListener(l); }); }

StreamPair DefaultCreateStreams(Registration, ROPE, INT, WORD) {
  NetworkError({"CreateStreams", "notImplemented"}, "connect not implemented");
}
Listener DefaultCreateListener(Registration, ROPE, WORD, WorkerProc, REF) {
  NetworkError({"InitListener", "notImplemented"}, "listeners not implemented");
}

template <class P>
void Fill(P &slot, P dflt) {
  if (slot == nullptr) slot = dflt;
}

void CompleteProcs(NetworkStreamProcs p, BOOL input) {
  Fill(p->getStreamInfo, &DefaultGetStreamInfo);
  Fill(p->getTimeout, &DefaultGetTimeout);
  Fill(p->setTimeout, &DefaultSetTimeout);
  Fill(p->sendSoon, input ? &InputSendSoon : &DefaultSendSoon);
  if (p->getIndexDetails == nullptr)
    FailNoStream("getIndexDetails", input ? "no input GetIndexDetails proc" : "no output GetIndexDetails proc");
  Fill(p->getStreamState, input ? &DefaultGetStreamState : &OutputGetStreamState);
  Fill(p->setSubStreamType, input ? &InputSetSubStreamType : &DefaultSetSubStreamType);
  Fill(p->sendEndOfMessage, input ? &InputSendEndOfMessage : &DefaultSendEndOfMessage);
  Fill(p->waitAttention, input ? &DefaultWaitAttention : &OutputWaitAttention);
  Fill(p->sendAttention, input ? &InputSendAttention : &DefaultSendAttention);
  Fill(p->waitAck, input ? &InputWaitAck : &DefaultWaitAck);
  Fill(p->finalize, &DefaultFinalizeStream);
}

void CompleteRegistration(Registration r, ATOM pf, ATOM tc) {
  if (r->protocolFamily != pf) FailNoStream("protocolFamily", "bad protocol family");
  if (r->transportClass != tc) FailNoStream("transportClass", "bad transport class");
  if (r->inputStreamProcs == nullptr || r->inputProcs == nullptr) FailNoStream("inputProcs", "bad input procs");
  if (r->outputStreamProcs == nullptr || r->outputProcs == nullptr) FailNoStream("outputProcs", "bad output procs");
  if (r->createListener != nullptr && r->listenerProcs == nullptr)
    FailNoStream("listenerProcs", "bad listener procs");
  if (r->createStreams == nullptr && r->createListener == nullptr)
    FailNoStream("create", "no create proc for streams or listener");
  Fill(r->createStreams, &DefaultCreateStreams);
  Fill(r->createListener, &DefaultCreateListener);
  CompleteProcs(r->inputProcs, true);
  CompleteProcs(r->outputProcs, false);
  if (r->listenerProcs != nullptr) {
    Fill(r->listenerProcs->getListenerInfo, &DefaultGetListenerInfo);
    if (r->listenerProcs->destroyListener == nullptr) FailNoStream("destroyListener", "bad destroyListener proc");
    Fill(r->listenerProcs->finalize, &DefaultFinalizeListener);
  }
}

Registration Lookup(ATOM pf, ATOM tc) {
  ZM::MonitorGuard g(lock);
  for (Registration r = registry; r != nullptr; r = r->next)
    if ((pf == nullptr || r->protocolFamily == pf) && (tc == nullptr || r->transportClass == tc)) return r;
  return nullptr;
}

Registration LookupOrFail(ATOM pf, ATOM tc) {
  Registration r = Lookup(pf, tc);
  if (r == nullptr) NetworkError({"notRegistered"}, "specified transport not registered");
  return r;
}

void Finalizer(Finalize::Handle, REF object) {
  ZM::Catch(
      [&] {
        if (ZM::IsType<IO::StreamRep>(object)) {
          STREAM s = static_cast<STREAM>(object);
          NetworkStreamData d = DataOf(s);
          if (d != nullptr) d->procs->finalize(s);
        } else if (ZM::IsType<ListenerRep>(object)) {
          Listener l = static_cast<Listener>(object);
          l->procs->finalize(l);
        } else {
          ZM_RaiseUnnamedError();
        }
      },
      [](const ZM::Raised &r) { return r.Is(RuntimeError::Aborted) ? ZM::UnwindWith(0) : ZM::Reject(); });
}

// Flushes the streams whose send-soon time has come.
void SendSoonDaemon() {
  for (;;) {
    STREAM s;
    INT index;
    {
      ZM::MonitorGuard g(lock);
      while (sendSoonLast == nullptr) sendSoonReady.Wait(lock);
      NetworkStreamData last = DataOf(sendSoonLast);
      s = last->sendSoonLink;
      NetworkStreamData d = DataOf(s);
      if (s == sendSoonLast) sendSoonLast = nullptr;
      else last->sendSoonLink = d->sendSoonLink;
      index = d->sendSoonIndex;
      d->sendSoonIndex = -1;
      d->sendSoonLink = nullptr;
    }
    ZM::Catch(
        [&] {
          if (GetIndexDetails(s).transported < index) IO::Flush(s);
        },
        [](const ZM::Raised &r) {
          if (r.Is(IO::Error) || r.Is(Error) || r.Is(Timeout) || r.Is(RuntimeError::Aborted))
            return ZM::UnwindWith(0);
          return ZM::Reject();
        });
  }
}

void Start() {
  noStream = NewData(nullptr, nullptr);
  finalizeQueue = FinalizeOps::CreateCallQueue(&Finalizer, 3);
}
ZM::LazyStart start{&Start};

// The send-soon timer and daemon start with the first send-soon.
void StartSendSoon() {
  sendSoonTimer = CommTimer::CreateTimer(50, 2000);
  PROCESS p = ZM::Fork([] { SendSoonDaemon(); });
  Process::Detach(p);
}

}  // namespace

NetworkStreamData DataOf(STREAM s) {
  if (s == nullptr || s->streamData == nullptr || !ZM::IsType<NetworkStreamDataRep>(s->streamData)) return nullptr;
  return static_cast<NetworkStreamData>(s->streamData);
}

LIST Codes(std::initializer_list<const char *> names) {
  LIST head = nullptr, *tail = &head;
  for (const char *n : names) {
    if (n == nullptr) break;
    *tail = List::Cons(A(n), nullptr);
    tail = &(*tail)->rest;
  }
  return head;
}

LIST CodesOf(std::initializer_list<ATOM> atoms) {
  LIST head = nullptr, *tail = &head;
  for (ATOM a : atoms) {
    *tail = List::Cons(a, nullptr);
    tail = &(*tail)->rest;
  }
  return head;
}

DetailsResult GetIOErrorDetails(STREAM stream) {
  start.Ensure();
  NetworkStreamData d = DataOf(stream);
  if (d == nullptr) d = noStream;
  PROCESS me = Process::GetCurrent();
  ZM::MonitorGuard g(lock);
  for (ErrorDetails e = d->errorDetails; e != nullptr; e = e->next)
    if (SameProcess(e->process, me)) return {e->codes, e->msg};
  return {nullptr, nullptr};
}

void RaiseIOError(IO::ErrorCode code, STREAM stream, LIST codes, ROPE msg) {
  start.Ensure();
  NetworkStreamData d = DataOf(stream);
  if (d == nullptr) d = noStream;
  PROCESS me = Process::GetCurrent();
  {
    auto *e = ZM::New<ErrorDetailsRep>();
    e->process = me;
    e->codes = codes;
    e->msg = msg;
    ZM::MonitorGuard g(lock);
    e->next = d->errorDetails;
    d->errorDetails = e;
  }
  ZM::Cleanup drop([&] {
    ZM::MonitorGuard g(lock);
    for (ErrorDetails *p = &d->errorDetails; *p != nullptr; p = &(*p)->next)
      if (SameProcess((*p)->process, me)) {
        *p = (*p)->next;
        break;
      }
  });
  ATOM first = codes != nullptr ? static_cast<ATOM>(codes->first) : nullptr;
  if (code != IO::Failure || codes == nullptr) ZM::Raise(IO::Error, IO::ErrorArgs{code, stream, nullptr, nullptr});
  if (first == A("timeout")) {
    if (d->signalTimeout) {
      ErrorArgs args{stream, codes, msg};
      BOOL resumed = ZM::RaiseSignal<BOOL>(Timeout, false, &args);
      (void)resumed;
      return;
    }
    ZM::Raise(IO::Error, IO::ErrorArgs{IO::Failure, stream, nullptr, nullptr});
  }
  if (first == A("endOfStream")) ZM::Raise(IO::EndOfStream, IO::StreamArgs{stream});
  if (first == A("networkStreamError")) ZM::Raise(Error, ErrorArgs{stream, codes->rest, msg});
  ZM::Raise(IO::Error, IO::ErrorArgs{IO::Failure, stream, nullptr, nullptr});
}

StreamPair CreateStreams(ATOM pf, ROPE remote, ATOM tc, INT timeout, WORD options) {
  start.Ensure();
  Registration r = LookupOrFail(pf, tc);
  StreamPair p = r->createStreams(r, remote, timeout, options);
  FinalizeOps::EnableFinalization(p.in, finalizeQueue);
  FinalizeOps::EnableFinalization(p.out, finalizeQueue);
  return p;
}

Listener CreateListener(ATOM pf, ROPE local, ATOM tc, WORD options, WorkerProc workerProc, REF workerData) {
  start.Ensure();
  Registration r = LookupOrFail(pf, tc);
  Listener l = r->createListener(r, local, options, workerProc, workerData);
  FinalizeOps::EnableFinalization(l, finalizeQueue);
  return l;
}

void Enumerate(ATOM pf, ATOM tc, Rope::ProcRef<BOOL(ATOM, ATOM)> proc) {
  ZM::MonitorGuard g(lock);
  for (Registration r = registry; r != nullptr; r = r->next)
    if ((pf == nullptr || r->protocolFamily == pf) && (tc == nullptr || r->transportClass == tc))
      if (!proc(r->protocolFamily, r->transportClass)) return;
}

StreamPair CreateUninitializedStreams(Registration r) {
  STREAM in = IO::CreateStream(r->inputStreamProcs, NewData(r, r->inputProcs));
  STREAM out = IO::CreateStream(r->outputStreamProcs, NewData(r, r->outputProcs));
  return {in, out};
}

Listener CreateUninitializedListener(Registration r) {
  auto *l = ZM::New<ListenerRep>();
  l->registration = r;
  l->procs = r->listenerProcs;
  return l;
}

void Register(ATOM pf, ATOM tc, RegistrationCallback callback) {
  start.Ensure();
  if (pf == nullptr) FailNoStream("protocolFamily", "missing protocol family");
  if (tc == nullptr) FailNoStream("transportClass", "missing transport class");
  Registration fresh = callback(nullptr);
  Registration stored = nullptr;
  {
    ZM::MonitorGuard g(lock);
    for (Registration r = registry; r != nullptr; r = r->next)
      if (r->protocolFamily == pf && r->transportClass == tc) {
        stored = r;
        break;
      }
  }
  if (fresh != nullptr && fresh != stored) CompleteRegistration(fresh, pf, tc);
  ZM::MonitorGuard g(lock);
  for (Registration *p = &registry; *p != nullptr; p = &(*p)->next) {
    Registration r = *p;
    if (r->protocolFamily != pf || r->transportClass != tc) continue;
    if (fresh == r) return;
    if (fresh != nullptr) {
      fresh->next = r->next;
      *p = fresh;
    } else {
      *p = r->next;
    }
    return;
  }
  if (fresh != nullptr) {
    fresh->next = registry;
    registry = fresh;
  }
}

StreamInfo GetStreamInfo(STREAM s) { return Data(s)->procs->getStreamInfo(s); }
TimeoutInfo GetTimeout(STREAM s) { return Data(s)->procs->getTimeout(s); }
void SetTimeout(STREAM s, INT timeout, BOOL signalTimeout) { Data(s)->procs->setTimeout(s, timeout, signalTimeout); }
void SendSoon(STREAM s, INT delay) { Data(s)->procs->sendSoon(s, delay); }
IndexDetails GetIndexDetails(STREAM s) { return Data(s)->procs->getIndexDetails(s); }
StateInfo GetStreamState(STREAM s, BOOL reset) { return Data(s)->procs->getStreamState(s, reset); }
void SetSubStreamType(STREAM s, INT type) { Data(s)->procs->setSubStreamType(s, type); }
void SendEndOfMessage(STREAM s) { Data(s)->procs->sendEndOfMessage(s); }
void WaitAttention(STREAM s, INT timeout) { Data(s)->procs->waitAttention(s, timeout); }
void SendAttention(STREAM s, INT byte) { Data(s)->procs->sendAttention(s, byte); }
void WaitAck(STREAM s, INT ignored, INT index) { Data(s)->procs->waitAck(s, ignored, index); }
ListenerInfo GetListenerInfo(Listener l) { return l->procs->getListenerInfo(l); }
void DestroyListener(Listener l) { l->procs->destroyListener(l); }

// ---- debugging procedures ----

namespace {

void SilentSink(const char *) {}
DebugSink debugSink = &SilentSink;

// A message to the sink, as a host string, when the messages are on.
void DebugMsg(ROPE m) {
  if (!debugMsgs) return;
  debugSink(UXStrings::Create(m != nullptr ? m : R("")));
}
void DebugMsgF(const char *format, IO::Value v1 = {}, IO::Value v2 = {}, IO::Value v3 = {}) {
  if (debugMsgs) DebugMsg(IO::PutFR(R(format), v1, v2, v3));
}

ROPE CodesRope(LIST codes) {
  ROPE r = nullptr;
  for (LIST l = codes; l != nullptr; l = l->rest)
    r = Rope::Cat(r, l->first != nullptr ? Atom::GetPName(static_cast<ATOM>(l->first)) : R("NIL"), R(" "));
  return r;
}

// The worker of both echoers; complex: an end of input other than the
// peer's is reset and reading goes on, a stream or network error is
// reported and ends it, and every step is reported.  (The handler only
// notes what was raised: it runs while the raiser holds the stream.)
void Echo(STREAM in, STREAM out, BOOL complex) {
  ZM::Cleanup close([&] {
    Quietly([&] { IO::Close(in, true); });
    Quietly([&] { IO::Close(out, true); });
  });
  if (complex) DebugMsgF("Echoer entered\n");
  for (;;) {
    BOOL atEnd = false;
    ZM::Catch(
        [&] {
          for (;;) {
            CHAR c = IO::GetChar(in);
            if (complex) DebugMsgF("Echoer got %g, replying ...\n", IO::character(c));
            IO::PutChar(out, c);
            if (complex) DebugMsgF("echoer done putchar ...\n");
            SendSoon(out, 0);
            if (complex) DebugMsgF("echoer done SendSoon.\n");
          }
        },
        [&](const ZM::Raised &r) {
          if (r.Is(IO::EndOfStream)) {
            atEnd = true;
            return ZM::UnwindWith(0);
          }
          if (!complex) return ZM::Reject();
          const char *label = nullptr;
          DetailsResult d{nullptr, nullptr};
          if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) {
            label = "IO.Err";
            d = GetIOErrorDetails(a->stream);
          } else if (const ErrorArgs *e = r.ArgsOf(Error)) {
            label = "NS.Err";
            d = {e->codes, e->msg};
          } else if (const ErrorArgs *t = r.ArgsOf(Timeout)) {
            label = "NS.Timeout";
            d = {t->codes, t->msg};
          } else {
            return ZM::Reject();
          }
          DebugMsgF("Echoer err %g ", IO::rope(R(label)));
          DBPutErr(label, d.codes, d.msg);
          return ZM::UnwindWith(0);
        });
    if (!atEnd || !complex) break;
    StateInfo st = GetStreamState(in, true);
    DebugMsgF("Echoer atEndOfStream, state %g sst %g attn %g\n", IO::int_(INT(st.state)), IO::int_(st.subStreamType),
              IO::int_(st.attention));
    if (st.state == StreamState::endOfStream) break;
  }
  if (complex) DebugMsgF("Echoer exit\n");
}

}  // namespace

BOOL SetDebugMsgs(BOOL on) {
  BOOL was = debugMsgs;
  debugMsgs = on;
  return was;
}

DebugSink SetDebugSink(DebugSink sink) {
  DebugSink was = debugSink == &SilentSink ? nullptr : debugSink;
  debugSink = sink != nullptr ? sink : &SilentSink;
  return was;
}

StreamPairRep *DBCreateStreamPair(ATOM pf, ROPE remote, ATOM tc, INT timeout) {
  StreamPair p = CreateStreams(pf, remote, tc, timeout, 0);
  auto *r = ZM::New<StreamPairRep>();
  r->in = p.in;
  r->out = p.out;
  return r;
}

StreamInfoRep *DBGetStreamInfo(STREAM s) {
  StreamInfo i = GetStreamInfo(s);
  auto *r = ZM::New<StreamInfoRep>();
  *r = {i.protocolFamily, i.local, i.remote, i.transportClass};
  return r;
}

ListenerInfoRep *DBGetListenerInfo(Listener l) {
  ListenerInfo i = GetListenerInfo(l);
  auto *r = ZM::New<ListenerInfoRep>();
  *r = {i.protocolFamily, i.local, i.transportClass};
  return r;
}

void DBEchoWorker(Listener, STREAM in, STREAM out) { Echo(in, out, false); }
void DBComplexEchoWorker(Listener, STREAM in, STREAM out) { Echo(in, out, true); }
Listener DBStartEchoer(ATOM pf, ROPE local, ATOM tc) { return CreateListener(pf, local, tc, 0, &DBEchoWorker, nullptr); }
Listener DBStartComplexEchoer(ATOM pf, ROPE local, ATOM tc) {
  return CreateListener(pf, local, tc, 0, &DBComplexEchoWorker, nullptr);
}

BOOL DBCallProtected(Rope::ProcRef<void()> proc) {
  BOOL swallowed = false;
  ZM::Catch(proc, [&](const ZM::Raised &r) {
    if (!debugMsgs) return ZM::Reject();
    if (const ErrorArgs *e = r.ArgsOf(Error)) {
      DBPutErr("NS.Err", e->codes, e->msg);
    } else if (const ErrorArgs *t = r.ArgsOf(Timeout)) {
      DBPutErr("NS.Timeout", t->codes, t->msg);
    } else if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) {
      DetailsResult d = GetIOErrorDetails(a->stream);
      DBPutErr("IO.Err", d.codes, d.msg);
    } else if (r.Is(IO::EndOfStream)) {
      DBPutErr("IO.EndOfStream", nullptr, nullptr);
    } else {
      return ZM::Reject();
    }
    swallowed = true;
    return ZM::UnwindWith(0);
  });
  return swallowed;
}

void DBPutErr(const char *label, LIST codes, ROPE msg) {
  DebugMsg(Rope::Cat(Rope::Cat(R(label), R(" codes: "), CodesRope(codes)), R(", msg: "), msg, R("\n")));
}

void DBPutC(STREAM s, CHAR c) { DBCallProtected([&] { IO::PutChar(s, c); }); }
void DBFlushC(STREAM s) { DBCallProtected([&] { IO::Flush(s); }); }
CHAR DBGetC(STREAM s) {
  CHAR c = '?';
  if (DBCallProtected([&] { c = IO::GetChar(s); })) return '?';
  return c;
}

void DBPutBlock(STREAM s, INT count, CHAR c) {
  INT n = count < 0 ? 0 : count > Rope::MaxLen ? Rope::MaxLen : count;
  Rope::REFTEXT t = RefText::New(n);
  for (INT i = 0; i < n; i++) t->text[i] = c;
  t->length = uint16_t(n);
  DBCallProtected([&] { IO::PutBlock(s, t, 0, n); });
}

Rope::REFTEXT DBGetBlock(STREAM s, INT count) {
  INT n = count < 0 ? 0 : count > Rope::MaxLen ? Rope::MaxLen : count;
  Rope::REFTEXT t = RefText::New(n);
  INT got = 0;
  DBCallProtected([&] { got = IO::GetBlock(s, t, 0, n); });
  if (got < n) DebugMsgF("GetBlock got only %g of %g\n", IO::int_(got), IO::int_(n));
  return t;
}

ATOM DBAtomFromString(const char *s) {
  INT n = 0;
  while (n < 100 && s[n] != '\0') n++;
  ROPE name = UXStrings::ToRope(s, n);
  return Atom::MakeAtom(name != nullptr ? name : R(""));
}

}  // namespace NetworkStream

void ZM_install_NetworkStreamImpl() { ZM::DeclareProgram("NetworkStreamImpl", {"NetworkStream"}); }
void ZM_run_NetworkStreamImpl() { NetworkStream::start.Ensure(); }
