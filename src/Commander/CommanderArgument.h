// A command's next argument converted to a value, for commands whose
// arguments are all required: a missing argument or one that does not
// convert (Convert.Error) fails the command with its usage text.
//
//     REAL y = CommanderArgument::Next<REAL>(cmd, kDoc, [](ROPE a) { return Convert::RealFromRope(a); });
#pragma once

#include "CommanderOps.h"
#include "Convert.h"
#include "Rope.h"

namespace CommanderArgument {

template <class T, class F>
T Next(Commander::CommanderHandle cmd, const char *doc, F convert) {
  ROPE a = CommanderOps::NextArgument(cmd);
  if (a == nullptr) CommanderOps::Fail(Rope::FromCString(doc));
  T v{};
  BOOL bad = ZM::Catch([&] { v = convert(a); },
                       [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
                 .Unwound();
  if (bad) CommanderOps::Fail(Rope::FromCString(doc));
  return v;
}

}  // namespace CommanderArgument
