// Authentication flavours of the Sun RPC runtime (interface SunRPCAuth): a
// table of five flavours, each with its initiate, authenticate and sweep
// procedures.  A client asks a flavour for a conversation and hands it to
// SunRPC::StartCall; a server hands each call's credentials and verifier to
// Authenticate.  Only the null flavour (0) is registered at start; the short
// flavour (2) registers on request (RegisterShort).
//
//     SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);
//     ... SunRPC::StartCall(h, c, program, version, procedure) ...
//     c->procs->terminate(c);
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"

namespace SunRPCAuth {

using Atom::ATOM;
using Rope::REFTEXT;
using Rope::TEXT;

struct ConversationRep;
using Conversation = ConversationRep *;

struct Credentials {
  CARD credentialsFlavor;
  REFTEXT credentials;
  CARD verifierFlavor;
  REFTEXT verifier;
};
// 0 accepted, 3 bad verifier, 4 wrong verifier.
typedef Credentials (*GetCredentialsAndNextVerifierProc)(Conversation c);
typedef CARD (*CheckReplyVerifierProc)(Conversation c, CARD flavor, const TEXT *body);
typedef BOOL (*NoShortcutProc)(Conversation c);
typedef void (*TerminateProc)(Conversation c);

struct ConversationProcsRep {
  GetCredentialsAndNextVerifierProc getCredentialsAndNextVerifier;
  CheckReplyVerifierProc checkReplyVerifier;
  NoShortcutProc noShortcut;
  TerminateProc terminate;
  static constexpr const char *kTypeString = "SunRPCAuth.ConversationProcsRep";
};
static_assert(sizeof(ConversationProcsRep) == 4 * sizeof(void *), "four slots");
using ConversationProcs = ConversationProcsRep *;

struct ConversationRep {
  ConversationProcs procs;  // nullptr for the null flavour's server conversation
  REF data;
  static constexpr const char *kTypeString = "SunRPCAuth.ConversationRep";
};

enum AuthResult : CARD { ok = 0, badCredentials = 1, wrongCredentials = 2, badVerifier = 3, wrongVerifier = 4 };
struct AuthenticateResult {
  CARD result;
  CARD replyVerifierFlavor;
  REFTEXT replyVerifier;
  Conversation conversation;
};

typedef Conversation (*InitiateProc)(CARD flavor, CARD a1, CARD a2, CARD a3, REF clientData);
typedef AuthenticateResult (*AuthenticateProc)(CARD credentialsFlavor, const TEXT *credentials,
                                               CARD verifierFlavor, const TEXT *verifier, REF clientData);
typedef void (*SweepProc)(REF clientData, INT elapsedSeconds);

struct ErrorArgs {
  ATOM code;  // flavorOutOfRange, flavorNotRegistered, shortInitiateIsIllegal
};
inline ZM::ErrorOf<ErrorArgs> Error{"SunRPCAuth.Error"};

inline constexpr CARD kFlavors = 5;

// A nullptr initiate or authenticate clears the slot.
void Register(CARD flavor, InitiateProc initiate, AuthenticateProc authenticate, SweepProc sweep, REF clientData);
Conversation Initiate(CARD flavor, CARD a1, CARD a2, CARD a3);
// An unknown or empty flavour gives [1, 0, nullptr, nullptr].
AuthenticateResult Authenticate(CARD credentialsFlavor, const TEXT *credentials, CARD verifierFlavor,
                                const TEXT *verifier);

// Short credentials: 8 bytes, this host's address then a timestamp.
REFTEXT CreateShort(REF clientData);
void DestroyShort(const TEXT *credential);
// Registers the short flavour as flavour 2.
void RegisterShort();

}  // namespace SunRPCAuth

// What the sweep daemon does every 30 s, and what a short entry has left.
namespace SunRPCAuthBackdoor {
// Calls the sweep procedure of every registered flavour with elapsedSeconds.
void SweepFlavors(INT elapsedSeconds);
// The remaining lifetime in seconds of a short credential, -1 when unknown.
INT ShortLifetime(const Rope::TEXT *credential);
}  // namespace SunRPCAuthBackdoor
