#include "BasicSupport.h"

#include <cstring>

namespace BasicSupport {

char *HostString(ROPE r) {
  INT n = Rope::Size(r);
  char *s = ZM::NewUntraced<char>(size_t(n) + 1);
  for (INT i = 0; i < n; i++) s[i] = Rope::Fetch(r, i);
  s[n] = 0;
  return s;
}

ROPE RopeFromHostString(const char *s) {
  if (s == nullptr || s[0] == 0) return nullptr;
  return Rope::FromCString(s);
}

}  // namespace BasicSupport
