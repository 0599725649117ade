// Test support: reads a master the way its readers do (every token, the data
// of each sequence with its continuations, every body skipped to its end as
// well as walked), so that a test or the fuzz target can feed it anything.
// The answer is the number of tokens read; the reader's own error (syntax,
// with the index) is the only error it may raise.
#pragma once

#include <cstdint>

#include "IPMaster.h"

namespace IPTest {

inline int64_t WalkMaster(ROPE master, IPMaster::RopeBuffer buffer) {
  int64_t tokens = 0, at = 0, size = Rope::Length(master);
  while (at < size) {
    IPMaster::TokenAt t = IPMaster::GetToken(master, at, buffer);
    ++tokens;
    if (t.token.type == IPMaster::TokenType::sequence) {
      IPMaster::SequenceRope s = IPMaster::GetSequenceRope(master, t.next, t.token.seqLength, buffer);
      if (Rope::Length(s.rope) < t.token.seqLength) return -1;  // data lost
      at = s.next;
    } else {
      if (t.token.type == IPMaster::TokenType::op && t.token.ev == 106)
        IPMaster::SkipToEndOfBody(master, t.next, buffer);
      at = t.next;
    }
  }
  return tokens;
}

}  // namespace IPTest
