// Fixed-point numbers over the REAL and DREAL conversions.
#include "Scaled.h"

#include "DReal.h"
#include "Real.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

void ZM_install_ScaledImpl() { ZM::DeclareProgram("ScaledImpl", {"Scaled"}); }
void ZM_run_ScaledImpl() {}

namespace Scaled {

Value FromReal(REAL r) { return Real::Round(Real::FScale(r, 16)); }

REAL Float(Value a) { return Real::FScale(static_cast<REAL>(a), -16); }

Value TIMES(Value a, Value b) {
  bool negative = (a < 0) != (b < 0);
  uint32_t ma = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  uint32_t mb = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
  uint64_t ah = ma >> 16, al = ma & 0xFFFF, bh = mb >> 16, bl = mb & 0xFFFF;
  if (ah * bh >= 65536) ZM_RaiseBoundsFault();
  // The sum of the partial products may still exceed a Value: that is the
  // same overflow (in 32 bits it would wrap and change the sign).
  uint64_t m = (ah * bh) * 65536 + ah * bl + al * bh + ((al * bl + 32768) >> 16);
  if (m > (negative ? uint64_t{0x80000000} : uint64_t{0x7FFFFFFF})) ZM_RaiseBoundsFault();
  return negative ? static_cast<Value>(0u - static_cast<uint32_t>(m)) : static_cast<Value>(m);
}

Value DIVIDE(Value a, Value b) { return FromReal(Float(a) / Float(b)); }

namespace {
INT ToInt(DINT d) {
  if (d < INT32_MIN || d > INT32_MAX) ZM_RaiseBoundsFault();
  return static_cast<INT>(d);
}
}  // namespace

INT Scale(Value a, INT n) { return ToInt(DReal::Round(DReal::FScale(static_cast<DREAL>(a), n))); }

INT Halve(Value a) { return ToInt(DReal::Round(static_cast<DREAL>(a) * 0.5)); }

}  // namespace Scaled
