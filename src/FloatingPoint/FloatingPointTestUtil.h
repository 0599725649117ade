// Helpers of the package's tests: what a call raised.
#pragma once

#include <bit>
#include <cstdint>

#include "FloatingPointCommon.h"
#include "Real.h"

namespace fptest {

// The code of the FloatingPointCommon.Error that f raised, or -1 when it
// completed.
template <class F>
int ErrorCode(F &&f) {
  int code = -1;
  ZM::Catch([&] { f(); },
             [&](const ZM::Raised &r) {
               if (auto *a = r.ArgsOf(FloatingPointCommon::Error)) {
                 code = static_cast<int>(a->code);
                 return ZM::UnwindWith(1);
               }
               return ZM::Reject();
             });
  return code;
}

// True when f raised e (an ERROR without arguments) and was abandoned.
template <class F>
bool Raises(const ZM_SignalWord &e, F &&f) {
  return ZM::Catches(e, f);
}

// Counts the SIGNALs s raised while f ran, resuming each.
template <class F>
int ResumedSignals(const ZM_SignalWord &s, F &&f) {
  int n = 0;
  ZM::Catch([&] { f(); },
             [&](const ZM::Raised &r) {
               if (r.Is(s)) {
                 n++;
                 return ZM::Resume();
               }
               return ZM::Reject();
             });
  return n;
}

inline uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }
inline float FromBits(uint32_t b) { return std::bit_cast<float>(b); }
inline uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }
inline double FromBits64(uint64_t b) { return std::bit_cast<double>(b); }

}  // namespace fptest
