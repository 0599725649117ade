// Helpers shared by the tests of the basic data types.
#pragma once

#include <string>

#include "Morva.h"
#include "Rope.h"

namespace RopeTest {

// The ERROR that body raised (and was abandoned for), or nullptr.
template <class F>
ZM_Signal RaisedBy(F &&body, intptr_t *firstWord = nullptr) {
  ZM_Signal got = nullptr;
  ZM::Catch(
      [&] {
        body();
        return 0;
      },
      [&](const ZM::Raised &r) {
        if (r.IsUnwind()) return ZM::Reject();
        got = r.signal;
        if (firstWord != nullptr && r.args != nullptr) *firstWord = *static_cast<int32_t *>(r.args);
        return ZM::UnwindWith(1);
      });
  return got;
}

inline ROPE R(const std::string &s) {
  Rope::TEXT *t = Rope::NewText(static_cast<Rope::INT>(s.size()));
  if (!s.empty()) std::memcpy(t->text, s.data(), s.size());
  return Rope::AsRope(t);
}

inline std::string Str(ROPE r) {
  std::string s(static_cast<size_t>(Rope::Size(r)), '\0');
  if (!s.empty()) Rope::UnsafeMoveChars({s.data(), 0, static_cast<Rope::INT>(s.size())}, r, 0);
  return s;
}

}  // namespace RopeTest
