// The version suffix and the name token, common to both name syntaxes.
#include "PFSNameSyntaxPrivate.h"

#include "Convert.h"

namespace PFSNameSyntax {

VersionResult ParseVersion(ROPE r, INT start, BOOL allowNext, const ZM::Error &syntaxError) {
  INT len = Rope::Size(r);
  if (start >= len) return {Version{}, start};
  if (Rope::Fetch(r, start) != '!') ZM::Raise(syntaxError);
  if (start + 1 == len) return {Version{}, start + 1};
  CHAR c = Rope::Fetch(r, start + 1);
  switch (c) {
    case '*': return {Version{VersionKind::all, 0}, start + 2};
    case 'H': case 'h': return {Version{VersionKind::highest, 0}, start + 2};
    case 'L': case 'l': return {Version{VersionKind::lowest, 0}, start + 2};
    case 'N': case 'n':
      if (allowNext) return {Version{VersionKind::next, 0}, start + 2};
      break;
    default: break;
  }
  if (c < '0' || c > '9') ZM::Raise(syntaxError);
  uint64_t n = 0;
  INT pos = start + 1;
  for (; pos < len; pos++) {
    CHAR d = Rope::Fetch(r, pos);
    if (d < '0' || d > '9') break;
    n = n * 10 + static_cast<uint64_t>(d - '0');
    if (n > 0xFFFFFFFFull) ZM::Raise(Convert::Error, Convert::ErrorArgs{Convert::overflow, pos});
  }
  return {Version{VersionKind::numeric, static_cast<CARD>(n)}, pos};
}

namespace {
BOOL IsSeparator(CHAR c) { return c == '\0' || c == '\t' || c == ' '; }
}  // namespace

ROPE GetNameToken(IO::STREAM stream) {
  CHAR c = IO::GetChar(stream);  // IO::EndOfStream when no token is left
  while (IsSeparator(c)) c = IO::GetChar(stream);
  ROPE token = nullptr;
  char chunk[256];
  INT n = 0;
  for (;;) {
    chunk[n++] = c;
    if (n == static_cast<INT>(sizeof(chunk)) - 1) {
      chunk[n] = '\0';
      token = Rope::Concat(token, Rope::FromCString(chunk));
      n = 0;
    }
    if (IO::EndOf(stream)) break;
    c = IO::GetChar(stream);
    if (IsSeparator(c)) {
      IO::Backup(stream, c);
      break;
    }
  }
  chunk[n] = '\0';
  return Rope::Concat(token, Rope::FromCString(chunk));
}

ROPE UnparseVersion(Version version) { return PFSNames::VersionToRope(version); }

}  // namespace PFSNameSyntax
