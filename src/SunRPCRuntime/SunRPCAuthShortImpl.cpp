// The short flavour: 8-byte credentials handed out by this host, kept in a
// table of 31 buckets for 120 seconds of sweeps.
#include <cstring>

#include "Arpa.h"
#include "BasicTime.h"
#include "RefText.h"
#include "SunRPCAuth.h"
#include "ZMMonitor.h"

namespace SunRPCAuth {

namespace {

// Hands out 8-byte credentials and later finds the client data stored with them. CreateShort files
// an entry in the bucket chosen by its timestamp, and ShortAuthenticate, DestroyShort and
// ShortLifetime read address and timestamp back out of the bytes to reach the same bucket. The
// sweep procedure ages entries and unlinks the expired ones. All chains are guarded by shortLock,
// and the table is made on first use.
constexpr INT kBuckets = 31;
// In seconds, used up by sweeps. With sweeps of 30 an entry goes 120, 90, 60, 30 and is removed by
// the fourth, because 30 is not greater than 30.
constexpr INT kLifetime = 120;

struct EntryRep {
  EntryRep *next;
  CARD address;
  CARD timestamp;
  INT lifetime;
  REF clientData;
  static constexpr const char *kTypeString = "SunRPCAuth.ShortEntryRep";
};
using Entry = EntryRep *;
struct ShortTableRep {
  Entry buckets[kBuckets];
  static constexpr const char *kTypeString = "SunRPCAuth.ShortTableRep";
};

ZM::MonitorLock shortLock;
ShortTableRep *shortTable = nullptr;
CARD lastTimestamp = 0;
REFTEXT shortEmpty = nullptr;

// Enters shortLock itself, so the callers fetch the table before they take the lock.
ShortTableRep *TheTable() {
  ZM::MonitorGuard g(shortLock);
  if (shortTable == nullptr) {
    shortTable = ZM::New<ShortTableRep>();
    shortEmpty = RefText::New(0);
  }
  return shortTable;
}

CARD Word(const TEXT *t, INT at) {
  // Read as unsigned so that a byte above 127 is not sign-extended into the higher ones. The first
  // byte is the highest: 0, 0, 1, 2 gives 258.
  const auto *b = reinterpret_cast<const unsigned char *>(t->text + at);
  return CARD(b[0]) << 24 | CARD(b[1]) << 16 | CARD(b[2]) << 8 | b[3];
}

Entry Find(const TEXT *body) {
  // Only the first 8 bytes count; a longer body is accepted and its rest ignored.
  if (body == nullptr || body->length < 8) return nullptr;
  CARD address = Word(body, 0), stamp = Word(body, 4);
  ShortTableRep *t = TheTable();
  ZM::MonitorGuard g(shortLock);
  for (Entry e = t->buckets[stamp % kBuckets]; e != nullptr; e = e->next)
    if (e->address == address && e->timestamp == stamp) return e;
  return nullptr;
}

Conversation ShortInitiate(CARD, CARD, CARD, CARD, REF) {
  ZM::Raise(Error, ErrorArgs{Atom::MakeAtom(Rope::FromCString("shortInitiateIsIllegal"))});
}
// Does not look at the verifier, and a successful use does not extend the entry's lifetime.
AuthenticateResult ShortAuthenticate(CARD, const TEXT *credentials, CARD, const TEXT *, REF) {
  Entry e = Find(credentials);
  if (e == nullptr) return {badCredentials, 0, nullptr, nullptr};
  return {ok, 0, shortEmpty, static_cast<Conversation>(e->clientData)};
}
void ShortSweep(REF data, INT elapsed) {
  auto *t = static_cast<ShortTableRep *>(data);
  for (INT b = 0; b < kBuckets; b++) {
    // Taken anew for each bucket, so other callers can get in between two buckets of a sweep.
    ZM::MonitorGuard g(shortLock);
    // Points at the link that leads to the entry, so the head of a bucket and an inner entry are
    // unlinked in the same way.
    Entry *link = &t->buckets[b];
    while (*link != nullptr) {
      Entry e = *link;
      if (e->lifetime > elapsed) {
        e->lifetime -= elapsed;
        link = &e->next;
      } else {
        *link = e->next;
      }
    }
  }
}

}  // namespace

REFTEXT CreateShort(REF clientData) {
  ShortTableRep *t = TheTable();
  CARD address = Arpa::MyAddress();
  REFTEXT body = RefText::New(8);
  ZM::MonitorGuard g(shortLock);
  CARD stamp = CARD(BasicTime::Period(BasicTime::firstGMT, BasicTime::Now()));
  // Keeps timestamps unique and rising: two credentials made in second 1000 get 1000 and 1001.
  // Find relies on this to tell them apart, as the address is the same.
  if (stamp <= lastTimestamp) stamp = lastTimestamp + 1;
  lastTimestamp = stamp;
  for (INT i = 0; i < 4; i++) {
    // Highest byte first, the order in which Word reads them back.
    body->text[i] = CHAR(address >> (24 - 8 * i));
    body->text[4 + i] = CHAR(stamp >> (24 - 8 * i));
  }
  body->length = 8;
  Entry e = ZM::New<EntryRep>();
  e->address = address;
  e->timestamp = stamp;
  e->lifetime = kLifetime;
  e->clientData = clientData;
  e->next = t->buckets[stamp % kBuckets];
  t->buckets[stamp % kBuckets] = e;
  return body;
}

// A credential that is too short or no longer in the table is silently ignored.
void DestroyShort(const TEXT *credential) {
  if (credential == nullptr || credential->length < 8) return;
  CARD address = Word(credential, 0), stamp = Word(credential, 4);
  ShortTableRep *t = TheTable();
  ZM::MonitorGuard g(shortLock);
  for (Entry *link = &t->buckets[stamp % kBuckets]; *link != nullptr; link = &(*link)->next)
    if ((*link)->address == address && (*link)->timestamp == stamp) {
      *link = (*link)->next;
      return;
    }
}

void RegisterShort() { Register(2, &ShortInitiate, &ShortAuthenticate, &ShortSweep, TheTable()); }

}  // namespace SunRPCAuth

namespace SunRPCAuthBackdoor {
INT ShortLifetime(const Rope::TEXT *credential) {
  SunRPCAuth::Entry e = SunRPCAuth::Find(credential);
  return e == nullptr ? -1 : e->lifetime;
}
}  // namespace SunRPCAuthBackdoor
