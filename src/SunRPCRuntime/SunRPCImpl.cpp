// Sun RPC message headers and the external data representation over any
// handle's procedures.
#include "SunRPC.h"

#include <cstring>

#include "RefText.h"
#include "RuntimeError.h"

namespace SunRPC {

namespace {
// Builds and reads RPC messages as a sequence of 32-bit words and padded blocks, using just the
// procedure slots of the handle, so the same code serves each transport. StartCall or one of the
// reply starters opens a message, the Put procedures append to it, and the Get procedures must
// read values in exactly the order they were written. ParseReplyStatus and WriteErrorReply are
// counterparts that translate between error names and status words. The handle's auth field links
// the steps: StartCall leaves the conversation there for checking the reply.
ROPE R(const char *s) { return Rope::FromCString(s); }
}  // namespace

void Raise(const char *code) { ZM::Raise(Error, ErrorArgs{Atom::MakeAtom(R(code))}); }

// Atoms are unique for a name, so comparing the references is enough.
BOOL IsCode(ATOM code, const char *name) { return code == Atom::MakeAtom(R(name)); }

ATOM GetFlavor(Handle h) { return h->flavor; }

void StartCall(Handle h, SunRPCAuth::Conversation c, CARD program, CARD version, CARD procedure) {
  HandleProcs p = h->procs;
  p->prepareForMessage(h);
  // A new number for each call, which the reply has to carry back.
  h->xid++;
  h->auth = c;
  p->putF(h, h->xid);
  // Message type 0 is a call, and the 2 after it is the RPC protocol version.
  p->putF(h, 0);
  p->putF(h, 2);
  p->putF(h, program);
  p->putF(h, version);
  p->putF(h, procedure);
  // One request yields both parts, which go out in this order: credentials first, then the
  // verifier.
  SunRPCAuth::Credentials cr = c->procs->getCredentialsAndNextVerifier(c);
  PutAuth(h, cr.credentialsFlavor, cr.credentials);
  PutAuth(h, cr.verifierFlavor, cr.verifier);
}

void StartAcceptReply(Handle h, CARD acceptStatus) {
  HandleProcs p = h->procs;
  p->prepareForMessage(h);
  // The number is sent back as it stands, without counting up, so that the client can match the
  // reply to its call. The 1 marks a reply and the 0 after it an accepted one.
  p->putF(h, h->xid);
  p->putF(h, 1);
  p->putF(h, 0);
  // On a server handle auth holds the verifier's text, not a conversation as on a client's.
  PutAuth(h, h->replyVerifierFlavor, static_cast<const TEXT *>(h->auth));
  p->putF(h, acceptStatus);
}

// A rejected reply carries no verifier. The caller still has to append the words that belong to
// the status, as WriteErrorReply does.
void StartRejectReply(Handle h, CARD rejectStatus) {
  HandleProcs p = h->procs;
  p->prepareForMessage(h);
  p->putF(h, h->xid);
  p->putF(h, 1);
  p->putF(h, 1);
  p->putF(h, rejectStatus);
}

void SkipBytes(Handle h, CARD count) {
  if (h->procs->skipBytes == nullptr) Raise("wrongFlavor");
  h->procs->skipBytes(h, count);
}

namespace {
// The count word of a counted text, refused above 8192.
INT GetCount(Handle h) {
  CARD n = h->procs->getF(h);
  // Compared while still unsigned: a count such as 4294967295 is refused here instead of becoming
  // a negative INT.
  if (n > CARD(kMaxText)) Raise("outOfBufferSpace");
  return INT(n);
}
void ReadInto(Handle h, REFTEXT t, INT n) {
  t->length = 0;
  if (n > 0) h->procs->getBlock(h, t, 0, n);
  // Skips the padding that the writer added: after 5 bytes, 3 more are passed over, so the next
  // value is read from a word boundary.
  h->procs->getAlign(h);
}
}  // namespace

REFTEXT GetRefText(Handle h) {
  INT n = GetCount(h);
  REFTEXT t = RefText::New(n);
  ReadInto(h, t, n);
  return t;
}

REFTEXT GetEphemeralRefText(Handle h, REFTEXT text) {
  // Read before text is touched, so when the count is refused the caller's text has not been
  // released.
  INT n = GetCount(h);
  if (text == nullptr) {
    text = RefText::ObtainScratch(n);
  } else if (text->maxLength < n) {
    RefText::ReleaseScratch(text);
    text = RefText::ObtainScratch(n);
  }
  if (n == 0) {
    text->length = 0;
    return text;
  }
  // If reading the body raises, the scratch text is released here, since the caller gets no result
  // to give back. Dismiss hands it to the caller on success.
  ZM::Cleanup release([&] { RefText::ReleaseScratch(text); });
  ReadInto(h, text, n);
  release.Dismiss();
  return text;
}

ROPE GetRope(Handle h) {
  REFTEXT t = GetEphemeralRefText(h, nullptr);
  // The rope is made from the text before the cleanup runs on return. The limit of 32767 cuts
  // nothing off, as GetCount allows at most 8192.
  ZM::Cleanup release([&] { RefText::ReleaseScratch(t); });
  return Rope::FromRefText(t, 0, 32767);
}

Auth GetAuth(Handle h) {
  CARD flavor = h->procs->getF(h);
  return {flavor, GetEphemeralRefText(h, nullptr)};
}

void PutRefText(Handle h, const TEXT *text) {
  // A null text is written like an empty one, as a zero count, so the reader cannot tell them
  // apart.
  INT n = text == nullptr ? 0 : text->length;
  h->procs->putF(h, CARD(n));
  if (n > 0) h->procs->putBlock(h, text, 0, n);
  h->procs->putAlign(h, 0);
}

void PutRope(Handle h, ROPE r) {
  // PutRefText needs the characters in one piece; the cast relies on the flattened rope being laid
  // out as a TEXT.
  ROPE flat = Rope::Flatten(r, 0, 2147483647);
  PutRefText(h, reinterpret_cast<const TEXT *>(flat));
}

void PutAuth(Handle h, CARD flavor, const TEXT *body) {
  h->procs->putF(h, flavor);
  INT n = body == nullptr ? 0 : body->length;
  // 500 bytes still pass, 501 raise.
  if (n > kMaxAuthBody) ZM::Raise(RuntimeError::UnnamedError);
  h->procs->putF(h, CARD(n));
  if (n > 0) h->procs->putBlock(h, body, 0, n);
  h->procs->putAlign(h, 0);
}

BOOL GetBool(Handle h) { return h->procs->getF(h) != 0; }
void PutBool(Handle h, BOOL b) { h->procs->putF(h, b ? 1 : 0); }
uint64_t GetCard64(Handle h) {
  // The high word is read in a statement of its own, because the order in which the operands of |
  // are evaluated is not fixed. Words 1 and 2 give 4294967298.
  uint64_t hi = h->procs->getF(h);
  return hi << 32 | h->procs->getF(h);
}
void PutCard64(Handle h, uint64_t v) {
  h->procs->putF(h, CARD(v >> 32));
  h->procs->putF(h, CARD(v));
}
int64_t GetInt64(Handle h) { return int64_t(GetCard64(h)); }
void PutInt64(Handle h, int64_t v) { PutCard64(h, uint64_t(v)); }
REAL GetReal(Handle h) {
  CARD w = h->procs->getF(h);
  REAL r;
  // Copies the bits unchanged instead of converting the number: the word 0x3F800000 becomes 1.0.
  std::memcpy(&r, &w, 4);
  return r;
}
void PutReal(Handle h, REAL r) {
  CARD w;
  std::memcpy(&w, &r, 4);
  h->procs->putF(h, w);
}
DREAL GetDReal(Handle h) {
  uint64_t w = GetCard64(h);
  DREAL d;
  std::memcpy(&d, &w, 8);
  return d;
}
void PutDReal(Handle h, DREAL d) {
  uint64_t w;
  std::memcpy(&w, &d, 8);
  PutCard64(h, w);
}

const char *ParseReplyStatus(Handle h) {
  HandleProcs p = h->procs;
  switch (p->getF(h)) {
    case 0: {
      Auth v = GetAuth(h);
      CARD verdict;
      {
        // Releases the verifier's body as soon as it has been checked, also when the check raises.
        ZM::Cleanup release([&] { RefText::ReleaseScratch(v.body); });
        auto *c = static_cast<SunRPCAuth::Conversation>(h->auth);
        // Without a conversation, or with one that has no procs, the verifier is taken as
        // accepted.
        verdict = c == nullptr || c->procs == nullptr ? 0 : c->procs->checkReplyVerifier(c, v.flavor, v.body);
      }
      if (verdict == 3) return "badReplyVerifier";
      if (verdict == 4) return "wrongReplyVerifier";
      if (verdict != 0) ZM::Raise(RuntimeError::UnnamedError);
      switch (p->getF(h)) {
        case success: return nullptr;
        case progUnavail: return "wrongProgram";
        case progMismatch: return "wrongProgramVersion";
        case procUnavail: return "wrongProc";
        // garbageArgs ends up here too and is reported as "protocolError".
        default: return "protocolError";
      }
    }
    case 1:
      switch (p->getF(h)) {
        case rpcMismatch: return "wrongRPCVersion";
        case authError:
          switch (p->getF(h)) {
            case 1: return "badCredentials";
            case 2: return "wrongCredentials";
            case 3: return "badVerifier";
            case 4: return "wrongVerifier";
            case 5: return "weakCredentials";
            default: return "protocolError";
          }
        default: return "protocolError";
      }
    default:
      return "protocolError";
  }
}

BOOL WriteErrorReply(Handle h, ATOM code, CARD serverVersion) {
  auto is = [&](const char *s) { return IsCode(code, s); };
  if (is("abortWithoutReturn") || is("unreachable")) return false;
  static const char *const kAuth[] = {"badCredentials", "wrongCredentials", "badVerifier", "wrongVerifier",
                                      "weakCredentials"};
  if (is("wrongRPCVersion")) {
    StartRejectReply(h, rpcMismatch);
    // The lowest and highest RPC version supported, both 2.
    h->procs->putF(h, 2);
    h->procs->putF(h, 2);
    return true;
  }
  // The position in kAuth plus one is the status sent, so the order of the names matters:
  // "badVerifier" at index 2 goes out as 3, which ParseReplyStatus turns back into "badVerifier".
  for (CARD i = 0; i < 5; i++)
    if (is(kAuth[i])) {
      StartRejectReply(h, authError);
      h->procs->putF(h, i + 1);
      return true;
    }
  if (is("wrongProgram")) {
    StartAcceptReply(h, progUnavail);
  } else if (is("wrongProgramVersion")) {
    StartAcceptReply(h, progMismatch);
    // Lowest and highest version again, equal because the caller names a single one.
    h->procs->putF(h, serverVersion);
    h->procs->putF(h, serverVersion);
  } else if (is("wrongProc")) {
    StartAcceptReply(h, procUnavail);
  } else {
    // Codes not named above all become garbageArgs, so the client still gets an answer.
    StartAcceptReply(h, garbageArgs);
  }
  return true;
}

}  // namespace SunRPC
