// What both file-name syntaxes share: versions, components, the unparsing
// hint, the error of an invalid name and names read from a stream.
#include "PFSNameSyntax.h"

#include <cstring>

#include "Convert.h"
#include "PFSError.h"

namespace PFSNameSyntax {

namespace {

// The unparsing hint: the text a name was parsed from, and in which syntax.
struct Hint {
  ROPE text;
  const Syntax *syntax;
  static constexpr const char *kTypeString = "PFSNameSyntax.Hint";
};

BOOL IsSeparator(CHAR c) { return c == '\0' || c == '\t' || c == ' '; }

ROPE GetNameToken(IO::STREAM stream) {
  CHAR c = IO::GetChar(stream);  // IO::EndOfStream when no token is left
  while (IsSeparator(c)) c = IO::GetChar(stream);
  ROPE token = nullptr;
  char chunk[256];
  INT n = 0;
  for (;;) {
    chunk[n++] = c;
    // One slot is kept for the closing NUL, so a chunk holds 255 characters and a token of 600 is
    // joined from pieces of 255, 255 and 90. NUL is a separator and never enters the token, so
    // FromCString sees each piece whole.
    if (n == static_cast<INT>(sizeof(chunk)) - 1) {
      chunk[n] = '\0';
      token = Rope::Concat(token, Rope::FromCString(chunk));
      n = 0;
    }
    // Asked before reading on, so a token that runs to the end of the stream is returned instead
    // of being lost to IO::EndOfStream.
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

}  // namespace

ROPE UnparseName(const Syntax &syntax, PATH name) {
  if (name != nullptr && ZM::IsType<Hint>(name->unparsingHint)) {
    auto *hint = static_cast<Hint *>(name->unparsingHint);
    // Syntaxes are told apart by the address of their record; a name parsed in the other syntax
    // goes on to syntax.unparse.
    if (hint->syntax == &syntax) return hint->text;
  }
  return syntax.unparse(name);
}

ROPE UnparseComponent(const Component &component) {
  return Rope::Concat(PFSNames::ComponentRope(component), UnparseVersion(component.version));
}

ROPE UnparseVersion(Version version) { return PFSNames::VersionToRope(version); }

PATH ParseName(const Syntax &syntax, ROPE text) {
  if (Rope::Size(text) == 0) return nullptr;
  PATH result = nullptr;
  // Only the syntax's own error is turned into PFS::Error; a Convert::Error from an oversized
  // version number passes through to the caller.
  if (ZM::Catches(syntax.syntaxError, [&] { result = syntax.parse(syntax, text); }))
    PFSBackdoor::ProduceError(PFS::ErrorCode::invalidNameSyntax,
                              Rope::Concat(text, Rope::FromCString(syntax.invalidText)));
  Hint *hint = ZM::New<Hint>();
  hint->text = text;
  hint->syntax = &syntax;
  PFSNames::SetUnparsingHint(result, hint);
  return result;
}

ComponentResult ParseComponent(const Syntax &syntax, ROPE text, INT start) {
  INT len = Rope::Size(text);
  INT pos = start;
  while (pos < len) {
    CHAR c = Rope::Fetch(text, pos);
    // strchr also matches the terminating NUL of componentEnds, so a NUL in the text ends the
    // component as well.
    if (c == '!' || std::strchr(syntax.componentEnds, c) != nullptr) break;
    pos++;
  }
  Component c = PFSNames::ConstructComponent(text, start, pos - start);
  if (pos < len && Rope::Fetch(text, pos) == '!') {
    VersionResult v = ParseVersion(syntax, text, pos);
    c.version = v.version;
    pos = v.next;
  }
  return {c, pos};
}

VersionResult ParseVersion(const Syntax &syntax, ROPE text, INT start) {
  INT len = Rope::Size(text);
  if (start >= len) return {Version{}, start};
  if (Rope::Fetch(text, start) != '!') ZM::Raise(syntax.syntaxError);
  // A lone "!" at the end counts as no version but is consumed, so "x!" reads as plain x.
  if (start + 1 == len) return {Version{}, start + 1};
  CHAR c = Rope::Fetch(text, start + 1);
  switch (c) {
    case '*': return {Version{VersionKind::all, 0}, start + 2};
    case 'H': case 'h': return {Version{VersionKind::highest, 0}, start + 2};
    case 'L': case 'l': return {Version{VersionKind::lowest, 0}, start + 2};
    case 'N': case 'n':
      // Where next is not admitted, N drops out of the switch and fails the digit test below.
      if (syntax.allowNext) return {Version{VersionKind::next, 0}, start + 2};
      break;
    default: break;
  }
  if (c < '0' || c > '9') ZM::Raise(syntax.syntaxError);
  uint64_t n = 0;
  INT pos = start + 1;
  for (; pos < len; pos++) {
    CHAR d = Rope::Fetch(text, pos);
    if (d < '0' || d > '9') break;
    n = n * 10 + static_cast<uint64_t>(d - '0');
    // Testing after each digit keeps n at or below 4294967295 before the next multiplication by
    // ten, so the 64-bit sum cannot wrap however many digits follow.
    if (n > 0xFFFFFFFFull) ZM::Raise(Convert::Error, Convert::ErrorArgs{Convert::overflow, pos});
  }
  return {Version{VersionKind::numeric, static_cast<CARD>(n)}, pos};
}

PATH ParseNameFromStream(const Syntax &syntax, IO::STREAM stream) {
  return ParseName(syntax, GetNameToken(stream));
}

}  // namespace PFSNameSyntax
