// Network streams: byte streams to and from a remote peer.  A network stream
// is an ordinary IO stream; every one also answers the network operations
// below, dispatched through the NetworkStreamProcs record its transport
// supplies.  Transports register under a protocol family and a transport
// class (ATOMs; NIL means "any" in lookups):
//
//     auto [in, out] = NetworkStream::CreateStreams(ARPA, R("127.0.0.1:5000"), TCP, 15000, 0);
//     IO::PutRope(out, R("hello\n"));
//     NetworkStream::SendSoon(out, 0);
//
// Failures of the transports reach clients as IO::Error [Failure] (the
// cause in GetIOErrorDetails, readable while the error is being raised), as
// IO::EndOfStream, as NetworkStream::Error (no stream, or a broken
// connection) or, on a stream whose signalTimeout is set, as the resumable
// NetworkStream::Timeout.
#pragma once

#include "Atom.h"
#include "IO.h"
#include "List.h"
#include "Morva.h"
#include "Process.h"
#include "Rope.h"

namespace NetworkStream {

using Atom::ATOM;
using IO::STREAM;
using List::LIST;

struct RegistrationRep;
using Registration = RegistrationRep *;
struct ListenerRep;
using Listener = ListenerRep *;
struct NetworkStreamProcsRep;
using NetworkStreamProcs = NetworkStreamProcsRep *;
struct ListenerProcsRep;
using ListenerProcs = ListenerProcsRep *;

enum class StreamState : CARD { open = 0, endOfStream = 1, subStreamTypeChange = 2, endOfMessage = 3, attention = 4 };

struct StreamPair {
  STREAM in;
  STREAM out;
};
struct StreamInfo {
  ATOM protocolFamily;
  ROPE local;
  ROPE remote;
  ATOM transportClass;
};
struct TimeoutInfo {
  INT timeout;  // ms, -1 none
  BOOL signalTimeout;
};
// The client's index, the bytes that crossed the transport, the bytes the
// peer acknowledged (-1: unknown).
struct IndexDetails {
  INT index;
  INT transported;
  INT acknowledged;
};
struct StateInfo {
  StreamState state;
  INT subStreamType;
  INT attention;
};

typedef void (*WorkerProc)(Listener listener, STREAM in, STREAM out);
struct ListenerInfo {
  ATOM protocolFamily;
  ROPE local;
  ATOM transportClass;
  WorkerProc workerProc;
  REF workerData;
};

// ---- the transport's records ----
typedef StreamInfo (*GetStreamInfoProc)(STREAM s);
typedef TimeoutInfo (*GetTimeoutProc)(STREAM s);
typedef void (*SetTimeoutProc)(STREAM s, INT timeout, BOOL signalTimeout);
typedef void (*SendSoonProc)(STREAM s, INT delay);
typedef IndexDetails (*GetIndexDetailsProc)(STREAM s);
typedef StateInfo (*GetStreamStateProc)(STREAM s, BOOL reset);
typedef void (*SetSubStreamTypeProc)(STREAM s, INT type);
typedef void (*SendEndOfMessageProc)(STREAM s);
typedef void (*WaitAttentionProc)(STREAM s, INT timeout);
typedef void (*SendAttentionProc)(STREAM s, INT byte);
typedef void (*WaitAckProc)(STREAM s, INT ignored, INT index);
typedef void (*FinalizeStreamProc)(STREAM s);

// NIL slots get the registry's defaults when the registration is completed.
struct NetworkStreamProcsRep {
  GetStreamInfoProc getStreamInfo;
  GetTimeoutProc getTimeout;
  SetTimeoutProc setTimeout;
  SendSoonProc sendSoon;
  GetIndexDetailsProc getIndexDetails;  // required
  GetStreamStateProc getStreamState;
  SetSubStreamTypeProc setSubStreamType;
  SendEndOfMessageProc sendEndOfMessage;
  WaitAttentionProc waitAttention;
  SendAttentionProc sendAttention;
  WaitAckProc waitAck;
  FinalizeStreamProc finalize;
  static constexpr const char *kTypeString = "NetworkStream.NetworkStreamProcsRep";
};
static_assert(sizeof(NetworkStreamProcsRep) == 12 * sizeof(void *), "twelve slots");

typedef ListenerInfo (*GetListenerInfoProc)(Listener l);
typedef void (*DestroyListenerProc)(Listener l);
typedef void (*FinalizeListenerProc)(Listener l);
struct ListenerProcsRep {
  GetListenerInfoProc getListenerInfo;
  DestroyListenerProc destroyListener;  // required
  FinalizeListenerProc finalize;
  static constexpr const char *kTypeString = "NetworkStream.ListenerProcsRep";
};
static_assert(sizeof(ListenerProcsRep) == 3 * sizeof(void *), "three slots");

typedef StreamPair (*CreateStreamsProc)(Registration r, ROPE remote, INT timeout, WORD options);
typedef Listener (*CreateListenerProc)(Registration r, ROPE local, WORD options, WorkerProc workerProc,
                                       REF workerData);

struct RegistrationRep {
  ATOM protocolFamily;
  ATOM transportClass;
  CreateStreamsProc createStreams;
  IO::StreamProcs inputStreamProcs;
  NetworkStreamProcs inputProcs;
  IO::StreamProcs outputStreamProcs;
  NetworkStreamProcs outputProcs;
  CreateListenerProc createListener;
  ListenerProcs listenerProcs;
  RegistrationRep *next;  // the registry's list, newest first
  static constexpr const char *kTypeString = "NetworkStream.RegistrationRep";
};

struct ErrorDetailsRep {
  ErrorDetailsRep *next;
  PROCESS process;
  LIST codes;
  ROPE msg;
  static constexpr const char *kTypeString = "NetworkStream.ErrorDetailsRep";
};
using ErrorDetails = ErrorDetailsRep *;

// The private data of every network stream.
struct NetworkStreamDataRep {
  Registration registration;
  NetworkStreamProcs procs;
  ROPE remote;
  ROPE local;
  INT timeout;  // -1 none
  BOOL signalTimeout;
  ErrorDetails errorDetails;
  INT sendSoonIndex;  // -1: none scheduled
  STREAM sendSoonLink;
  REF transportData;
  static constexpr const char *kTypeString = "NetworkStream.NetworkStreamDataRep";
};
using NetworkStreamData = NetworkStreamDataRep *;

struct ListenerRep {
  Registration registration;
  ListenerProcs procs;
  ROPE local;
  WorkerProc workerProc;
  REF workerData;
  REF transportData;
  static constexpr const char *kTypeString = "NetworkStream.ListenerRep";
};

// ---- errors ----
struct ErrorArgs {
  STREAM stream;
  LIST codes;
  ROPE msg;
};
inline ZM::ErrorOf<ErrorArgs> Error{"NetworkStream.Error"};
// Resumable: a resumed timeout returns to the transport that raised it.
inline ZM::SignalOf<ErrorArgs> Timeout{"NetworkStream.Timeout"};

struct DetailsResult {
  LIST codes;
  ROPE msg;
};
// The details of the error the calling process is raising on stream (NIL:
// errors raised without a stream); NIL, NIL when none.
DetailsResult GetIOErrorDetails(STREAM stream);

StreamPair CreateStreams(ATOM protocolFamily, ROPE remote, ATOM transportClass, INT timeout, WORD options);
Listener CreateListener(ATOM protocolFamily, ROPE local, ATOM transportClass, WORD options, WorkerProc workerProc,
                        REF workerData);
// Newest first, while proc answers TRUE.  proc runs under the registry's
// lock and must not call the registry.
void Enumerate(ATOM protocolFamily, ATOM transportClass, Rope::ProcRef<BOOL(ATOM pf, ATOM tc)> proc);
// Records the details and raises; returns only when a Timeout is resumed.
void RaiseIOError(IO::ErrorCode code, STREAM stream, LIST codes, ROPE msg);
StreamPair CreateUninitializedStreams(Registration registration);
Listener CreateUninitializedListener(Registration registration);
// callback (always given NIL) answers the registration, or NIL to remove.
typedef Registration (*RegistrationCallback)(REF unused);
void Register(ATOM protocolFamily, ATOM transportClass, RegistrationCallback callback);

// The network operations.
StreamInfo GetStreamInfo(STREAM s);
TimeoutInfo GetTimeout(STREAM s);
void SetTimeout(STREAM s, INT timeout, BOOL signalTimeout);
void SendSoon(STREAM s, INT delay);
IndexDetails GetIndexDetails(STREAM s);
StateInfo GetStreamState(STREAM s, BOOL reset);
void SetSubStreamType(STREAM s, INT type);
void SendEndOfMessage(STREAM s);
void WaitAttention(STREAM s, INT timeout);
void SendAttention(STREAM s, INT byte);
void WaitAck(STREAM s, INT ignored, INT index);
ListenerInfo GetListenerInfo(Listener l);
void DestroyListener(Listener l);

// The data record of a network stream; NIL for any other stream.
NetworkStreamData DataOf(STREAM s);
// Codes as a list of atoms made from names (NIL entries end the list).
LIST Codes(std::initializer_list<const char *> names);
LIST CodesOf(std::initializer_list<ATOM> atoms);

// The procedures for trying streams by hand are in NetworkStreamDebug.h.

}  // namespace NetworkStream

extern "C" void ZM_install_NetworkStreamImpl();
extern "C" void ZM_run_NetworkStreamImpl();
