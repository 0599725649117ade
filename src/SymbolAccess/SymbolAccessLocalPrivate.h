// The local handle's inner steps, open to its tests: the parse of the symbol
// lister's output and the insertion of entries into the indexes.
#pragma once

#include <cstdint>
#include <string>

#include "IO.h"
#include "SymbolAccess.h"

namespace SymbolAccessLocalPrivate {

// The lister's output, line by line: blanks, a number in the radix, blanks,
// a kind letter (a "*" after it is ignored), blanks, a name up to the next
// blank or the line's end.  A line that breaks the pattern is skipped.
class ListerParser {
 public:
  // deliver is borrowed: it must outlive the parser.
  using Deliver = Rope::ProcRef<void(uint64_t number, CHAR kind, const std::string &name)>;
  ListerParser(INT radix, Deliver deliver) : radix_(radix), deliver_(deliver) {}
  void Feed(const char *text, size_t n);
  void End();

 private:
  enum class State { lineStart, number, afterNumber, kind, beforeName, name, skip };
  INT radix_;
  Deliver deliver_;
  State state_ = State::lineStart;
  uint64_t number_ = 0;
  CHAR kind_ = 0;
  bool kindJustSet_ = false;
  std::string name_;
};

// The kinds of lister entries that are kept.
bool KeptKind(CHAR kind);

// Enters one symbol into the address index and the name table (under the
// index lock), as the reading of a file does.
void Insert(SymbolAccess::SymbolEntry e);

// Marks a file number as read (with this name) so that no lister runs for it.
void MarkFileRead(INT fileNumber, ROPE name);

// Sets the trace stream, as the command SymbolAccessLocalImpl.Trace does.
void SetTraceStream(IO::STREAM s);

}  // namespace SymbolAccessLocalPrivate
