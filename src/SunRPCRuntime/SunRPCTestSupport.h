// Helpers of the Sun RPC tests: error codes as strings, texts from bytes.
#pragma once

#include <string>

#include "RefText.h"
#include "SunRPC.h"

namespace SunRPCTest {

inline std::string Name(Atom::ATOM a) {
  Rope::ROPE r = Atom::GetPName(a);
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// The SunRPC.Error (or SunRPCAuth.Error) code that f raised, "" when none.
template <class F>
std::string CodeOf(F f) {
  std::string code;
  ZM::Catch(f, [&](const ZM::Raised &r) {
    if (const SunRPC::ErrorArgs *a = r.ArgsOf(SunRPC::Error)) {
      code = Name(a->code);
      return ZM::UnwindWith(1);
    }
    if (const SunRPCAuth::ErrorArgs *a = r.ArgsOf(SunRPCAuth::Error)) {
      code = Name(a->code);
      return ZM::UnwindWith(1);
    }
    if (r.Is(RuntimeError::UnnamedError)) {
      code = "UnnamedError";
      return ZM::UnwindWith(1);
    }
    return ZM::Reject();
  });
  return code;
}
inline Rope::REFTEXT Bytes(const std::string &s) {
  Rope::REFTEXT t = RefText::New(INT(s.size()));
  for (size_t i = 0; i < s.size(); i++) t->text[i] = s[i];
  t->length = uint16_t(s.size());
  return t;
}
inline std::string Str(const Rope::TEXT *t) { return t == nullptr ? "" : std::string(t->text, t->length); }
inline std::string Hex(const std::string &s) {
  static const char *d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

}  // namespace SunRPCTest
