// Atoms, the message output and the exit until the atom package and the
// process runtime serve them.
#include "BootSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "KRT_Base.h"

namespace BootSupport {

struct AtomRep {
  ROPE pName;
  AtomRep *next;
  static constexpr const char *kTypeString = "BootSupport.Atom";
};

namespace {
constexpr unsigned kBuckets = 211;
AtomRep *buckets[kBuckets];
Monitor atomLock;

unsigned Hash(const char *s, size_t n) {
  unsigned h = 5381;
  for (size_t i = 0; i < n; i++) h = h * 33 + static_cast<unsigned char>(s[i]);
  return h % kBuckets;
}
}  // namespace

ATOM MakeAtom(const char *chars, size_t n) {
  unsigned h = Hash(chars, n);
  Guard g(atomLock);
  for (AtomRep *a = buckets[h]; a != nullptr; a = a->next) {
    if (Rope::Size(a->pName) == INT(n)) {
      bool same = true;
      for (size_t i = 0; i < n && same; i++) same = Rope::Fetch(a->pName, INT(i)) == chars[i];
      if (same) return a;
    }
  }
  Rope::TEXT *t = Rope::NewText(INT(n));
  if (n > 0) std::memcpy(t->text, chars, n);
  AtomRep *a = ZM::New<AtomRep>();
  a->pName = Rope::AsRope(t);
  a->next = buckets[h];
  buckets[h] = a;
  return a;
}

ATOM MakeAtom(ROPE name) {
  INT n = Rope::Size(name);
  char small[256];
  char *buf = n <= INT(sizeof small) ? small : ZM::NewUntraced<char>(size_t(n));
  for (INT i = 0; i < n; i++) buf[i] = Rope::Fetch(name, i);
  return MakeAtom(buf, size_t(n));
}

ROPE AtomName(ATOM atom) { return atom == nullptr ? nullptr : atom->pName; }

void DebugPutChar(char c) { KRT_Base_Msg("%c", c); }

void ExitWorld(INT code) {
  std::fflush(nullptr);
  std::_Exit(code & 0xFF);
}

}  // namespace BootSupport
