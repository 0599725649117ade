// Holds the kernel's library critical section around a call into the host
// library (calls that keep static state or are not thread-safe).
#pragma once

#include "KRT_ThCrSec.h"

class HostLib {
 public:
  HostLib() { KRT_ThCrSec_EnterLib(this); }
  ~HostLib() { KRT_ThCrSec_ExitLib(this); }
  HostLib(const HostLib &) = delete;
  HostLib &operator=(const HostLib &) = delete;
};
