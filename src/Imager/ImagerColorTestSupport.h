// Helpers of the colour tests: ropes and atoms from C strings, and a catch
// phrase that records which error a body raised.
#pragma once

#include <string>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerError.h"
#include "RuntimeError.h"

namespace ImagerColorTest {

inline ROPE R(const char *s) { return Rope::FromCString(s); }
inline Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
inline std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

struct Caught {
  bool imagerError = false;
  bool bounds = false;
  bool unnamed = false;
  bool arithmetic = false;
  bool narrow = false;
  INT code = -1;
  std::string explanation;
  Atom::PropList props = nullptr;
};

inline Caught Try(Rope::ProcRef<void()> body) {
  Caught c;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *d = r.ArgsOf(ImagerError::Error)) {
                c.imagerError = true;
                c.code = INT(d->code);
                c.explanation = S(d->explanation);
                c.props = d->props;
                return ZM::UnwindWith(1);
              }
              if (r.Is(RuntimeError::BoundsFault)) {
                c.bounds = true;
                return ZM::UnwindWith(1);
              }
              if (r.Is(RuntimeError::UnnamedError)) {
                c.unnamed = true;
                return ZM::UnwindWith(1);
              }
              if (r.Is(RuntimeError::NarrowFault)) {
                c.narrow = true;
                return ZM::UnwindWith(1);
              }
              if (r.Is(RuntimeError::ArithmeticFault)) {
                c.arithmetic = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  return c;
}

}  // namespace ImagerColorTest
