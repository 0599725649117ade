// The network-stream registry: registrations, stream and listener creation,
// the default network operations, raising with per-process error details,
// the send-soon daemon and finalization.
#include "NetworkStream.h"

#include "CommTimer.h"
#include "FinalizeOps.h"
#include "RuntimeError.h"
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
      BOOL resumed = ZM::RaiseSignal<BOOL>(Timeout, false, nullptr);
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

BOOL SetDebugMsgs(BOOL on) {
  BOOL was = debugMsgs;
  debugMsgs = on;
  return was;
}

void DBEchoWorker(Listener, STREAM in, STREAM out) {
  ZM::Cleanup close([&] {
    Quietly([&] { IO::Close(in, true); });
    Quietly([&] { IO::Close(out, true); });
  });
  ZM::Catch(
      [&] {
        for (;;) {
          CHAR c = IO::GetChar(in);
          IO::PutChar(out, c);
          SendSoon(out, 0);
        }
      },
      [](const ZM::Raised &r) { return r.Is(IO::EndOfStream) ? ZM::UnwindWith(0) : ZM::Reject(); });
}

Listener DBStartEchoer(ATOM pf, ROPE local, ATOM tc) { return CreateListener(pf, local, tc, 0, &DBEchoWorker, nullptr); }

}  // namespace NetworkStream

void ZM_install_NetworkStreamImpl() { ZM::DeclareProgram("NetworkStreamImpl", {"NetworkStream"}); }
void ZM_run_NetworkStreamImpl() { NetworkStream::start.Ensure(); }
