// Sun RPC (ONC RPC version 2) over any transport (interface SunRPC): the
// handle that clients call through and servers answer with, the message
// headers, and the external data representation of the values the stubs
// exchange.  Every transport fills one HandleProcsRep; callers use its slots
// directly for the words and blocks, and the procedures below for headers,
// texts and the wider numbers.
//
//     SunRPC::StartCall(h, c, 100000, 2, 3);
//     h->procs->putF(h, program); ...
//     h->procs->sendCallAndReceiveReply(h, 500, 10);
//     CARD port = h->procs->getF(h);
//     h->procs->releaseReply(h);
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"
#include "SunRPCAuth.h"

namespace SunRPC {

using Atom::ATOM;
using Rope::REFTEXT;
using Rope::ROPE;
using Rope::TEXT;

struct HandleRep;
using Handle = HandleRep *;

typedef void (*DestroyProc)(Handle h);
// timeout in ms.
typedef void (*SendCallAndReceiveReplyProc)(Handle h, CARD timeout, CARD retries);
typedef void (*ReceiveAnotherReplyProc)(Handle h, CARD timeout);
typedef void (*ReleaseReplyProc)(Handle h);
typedef CARD (*BytesRemainingProc)(Handle h);
typedef CHAR (*GetByteProc)(Handle h);
typedef void (*SkipBytesProc)(Handle h, CARD count);
typedef void (*GetAlignProc)(Handle h);
typedef uint16_t (*GetHProc)(Handle h);
typedef CARD (*GetFProc)(Handle h);
typedef void (*UnsafeGetBlockProc)(Handle h, CHAR *base, INT start, INT count);
typedef void (*GetBlockProc)(Handle h, REFTEXT text, INT start, INT count);
typedef void (*PutByteProc)(Handle h, CHAR c);
typedef void (*PutAlignProc)(Handle h, CHAR fill);
typedef void (*PutHProc)(Handle h, uint16_t v);
typedef void (*PutFProc)(Handle h, CARD v);
typedef void (*UnsafePutBlockProc)(Handle h, const CHAR *base, INT start, INT count);
typedef void (*PutBlockProc)(Handle h, const TEXT *text, INT start, INT count);
typedef void (*PrepareForMessageProc)(Handle h);

struct HandleProcsRep {
  DestroyProc destroy;
  SendCallAndReceiveReplyProc sendCallAndReceiveReply;
  ReceiveAnotherReplyProc receiveAnotherReply;
  ReleaseReplyProc releaseReply;
  BytesRemainingProc bytesRemaining;
  GetByteProc getByte;
  SkipBytesProc skipBytes;  // no transport fills it
  GetAlignProc getAlign;
  GetHProc getH;
  GetFProc getF;
  UnsafeGetBlockProc unsafeGetBlock;
  GetBlockProc getBlock;
  PutByteProc putByte;
  PutAlignProc putAlign;
  PutHProc putH;
  PutFProc putF;
  UnsafePutBlockProc unsafePutBlock;
  PutBlockProc putBlock;
  PrepareForMessageProc prepareForMessage;
  static constexpr const char *kTypeString = "SunRPC.HandleProcsRep";
};
static_assert(sizeof(HandleProcsRep) == 19 * sizeof(void *), "nineteen slots");
using HandleProcs = HandleProcsRep *;

struct HandleRep {
  CARD xid;
  CARD replyVerifierFlavor;
  REF auth;  // client: the call's Conversation; server: the reply verifier's REF TEXT
  HandleProcs procs;
  ATOM flavor;
  REF data;
  static constexpr const char *kTypeString = "SunRPC.HandleRep";
};

struct ErrorArgs {
  ATOM code;
};
inline ZM::ErrorOf<ErrorArgs> Error{"SunRPC.Error"};
[[noreturn]] void Raise(const char *code);
// TRUE when code is the atom named name.
BOOL IsCode(ATOM code, const char *name);

// A server's procedure: reads its arguments at the read position, writes
// StartReply and its results, and answers whether to send the reply and for
// how many ageing steps a UDP server keeps it for retransmitted calls.
struct ServerResult {
  BOOL doReply;
  CARD replyLifetime;
};
typedef ServerResult (*ServerProc)(Handle h, SunRPCAuth::Conversation c, CARD procedure, REF clientData);

enum AcceptStat : CARD { success = 0, progUnavail = 1, progMismatch = 2, procUnavail = 3, garbageArgs = 4 };
enum RejectStat : CARD { rpcMismatch = 0, authError = 1 };

inline constexpr INT kMaxText = 8192;
inline constexpr INT kMaxAuthBody = 500;

ATOM GetFlavor(Handle h);
void StartCall(Handle h, SunRPCAuth::Conversation c, CARD program, CARD version, CARD procedure);
void StartAcceptReply(Handle h, CARD acceptStatus);
inline void StartReply(Handle h) { StartAcceptReply(h, success); }
void StartRejectReply(Handle h, CARD rejectStatus);
// Raises Error [wrongFlavor] on a handle whose transport has no SkipBytes.
void SkipBytes(Handle h, CARD count);

REFTEXT GetRefText(Handle h);
// Into text when it is large enough, else into a scratch text (text given
// back); the caller gives the result back with RefText::ReleaseScratch.
REFTEXT GetEphemeralRefText(Handle h, REFTEXT text);
ROPE GetRope(Handle h);
struct Auth {
  CARD flavor;
  REFTEXT body;  // a scratch text
};
Auth GetAuth(Handle h);
void PutRefText(Handle h, const TEXT *text);
void PutRope(Handle h, ROPE r);
// A body above 500 bytes raises RuntimeError::UnnamedError after the flavour.
void PutAuth(Handle h, CARD flavor, const TEXT *body);

BOOL GetBool(Handle h);
void PutBool(Handle h, BOOL b);
int64_t GetInt64(Handle h);
void PutInt64(Handle h, int64_t v);
uint64_t GetCard64(Handle h);
void PutCard64(Handle h, uint64_t v);
REAL GetReal(Handle h);
void PutReal(Handle h, REAL r);
DREAL GetDReal(Handle h);
void PutDReal(Handle h, DREAL d);

// Reads the rest of a reply header after the xid and message type: the
// status, the verifier (checked by the call's conversation) and the accept
// or reject status.  Answers nullptr for success (the read position on the
// first result) or the error's code name.
const char *ParseReplyStatus(Handle h);
// Writes the error reply for code on a server handle (SunRPC.Error codes of
// a refused call); FALSE for codes that get no reply (abortWithoutReturn,
// unreachable).
BOOL WriteErrorReply(Handle h, ATOM code, CARD serverVersion);

}  // namespace SunRPC

extern "C" void ZM_install_SunRPCRuntime();
extern "C" void ZM_run_SunRPCRuntime();

// The ten number procedures once more, under their own interface.
namespace SunRPCNumbers {
using SunRPC::GetBool;
using SunRPC::GetCard64;
using SunRPC::GetDReal;
using SunRPC::GetInt64;
using SunRPC::GetReal;
using SunRPC::PutBool;
using SunRPC::PutCard64;
using SunRPC::PutDReal;
using SunRPC::PutInt64;
using SunRPC::PutReal;
}  // namespace SunRPCNumbers
