// Every ERROR and SIGNAL the package raises goes through here.
#include "FloatingPointRaise.h"

#include "Real.h"

namespace FloatingPointRaise {

void Error(CARD code) { ZM::Raise(FloatingPointCommon::Error, {code}); }
void ArithmeticFault() { ZM_RaiseArithmeticFault(); }
void BoundsFault() { ZM_RaiseBoundsFault(); }
void UnnamedError() { ZM_RaiseUnnamedError(); }
void ZeroDivisor() { ZM::RaiseSignal(RuntimeError::ZeroDivisor); }
void RealRange(CARD flags) {
  Real::RangeArgs args{flags, 0};
  CARD ignored = 0;
  ZM_RaiseSignal(&Real::RangeSignal, &ignored, &args);
}

}  // namespace FloatingPointRaise
