// Names of the level 1 interpreter: the byte-string hash, the instance's
// name cache that keeps names unique, and the one-character names.

#include <cstring>

#include "LangBasics.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSVM.h"
#include "ZMMonitor.h"

namespace PSInterpreter {

using namespace PSPrelude;

namespace {

NameCache CacheOf(Root root) {
  if (root->nameCache == nullptr) root->nameCache = PSVM::NEWnameCache(root->vm);
  return root->nameCache;
}

// The name of the characters, made when the cache has none.  `text`, when
// given, is the string whose window holds the characters.
PSObject Intern(Root root, const char *chars, CARD n, const PSObject *text) {
  if (n == 1) {
    PSObject &slot = root->charNames[static_cast<uint8_t>(chars[0])];
    return IsNil(slot) ? NameFromChar(root, static_cast<uint8_t>(chars[0])) : slot;
  }
  CARD h = RawHash(reinterpret_cast<const uint8_t *>(chars), 0, n);
  NameCache cache = CacheOf(root);
  NameCacheEntryRep *&head = cache->buckets[h % kNameCacheBuckets];
  for (NameCacheEntryRep *e = head; e != nullptr; e = e->next) {
    NameRep *rec = NameRecord(e->name);
    if (rec->hash == h && StringEqChars(rec->text, chars, n)) return e->name;
  }
  // Every charge comes before the entry joins its bucket, so a VMerror
  // leaves no half-made name.
  PSObject s = text != nullptr ? StringCreateFromString(root, *text) : StringCreateFromChars(root, chars, n);
  NameRep *rec = PSVM::NEWname(root->vm, NameRep{s, h, -1});
  PSObject name = MakeObject(MakeHeader(nameType), 0, rec);
  head = PSVM::NEWnameCacheEntry(root->vm, NameCacheEntryRep{name, head});
  return name;
}

}  // namespace

void StartNames() { LangBasics::NameHashBytes(); }

CARD RawHash(const uint8_t *b, CARD start, CARD n) {
  if (n == 0) return 0;
  if (n == 1) return b[start];
  const CARD *T = LangBasics::NameHashBytes();
  CARD h = n, r = n;
  for (CARD i = start; i < start + n; i++) {
    h = h + (h >> 10) + T[b[i]] + T[(h + r) & 255u];
    r--;
  }
  return h;
}

PSObject NameFromChar(Root root, CARD c) {
  c &= 255u;
  auto *body = static_cast<StringBody *>(ZM_NewUntracedObject(sizeof(StringBody) + 4, ZM::TypeOf<StringBody>()));
  CARD L = root->saveLevel;
  body->header = LevelHeader(L, L, 1);
  body->bytes[0] = static_cast<uint8_t>(c);
  PSObject text = MakeObject(MakeHeader(stringType, false, 1), WindowWord(readOnly, 0), body);
  NameRep *rec = ZM::New<NameRep>(NameRep{text, c, -1});
  PSObject name = MakeObject(MakeHeader(nameType), 0, rec);
  root->charNames[c] = name;
  return name;
}

PSObject NameFromChars(Root root, const char *chars, CARD n) { return Intern(root, chars, n, nullptr); }

PSObject NameFromText(Root root, const Rope::TEXT *text) { return Intern(root, text->text, text->length, nullptr); }

PSObject NameFromString(Root root, PSObject string) {
  CARD n = Length(string);
  return Intern(root, n == 0 ? "" : reinterpret_cast<const char *>(StringBytes(string)), n, &string);
}

CARD NameLength(PSObject name) { return Length(NameRecord(name)->text); }
Atom::ATOM AtomFromName(PSObject name) { return AtomFromString(NameRecord(name)->text); }
ROPE RopeFromName(PSObject name) { return RopeFromString(NameRecord(name)->text); }

}  // namespace PSInterpreter
