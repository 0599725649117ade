// Link anchors: nothing calls them; they keep the host's mathematics routines
// and conversion helpers in the program for object code loaded at run time.
#include <cmath>

#include "KRT_Emu.h"

namespace {
// Hands out addresses of mathematics routines by number, so that the linker has a reference to
// each and cannot drop it. A second function performs number conversions in place, which pulls in
// whatever helpers the compiler uses for them, and the first one refers to it.
typedef double (*D1)(double);
typedef double (*D2)(double, double);
}  // namespace

void *KRT_EmuAmathDummy(int n) {
  switch (n) {
    // The cast picks the double version, since cmath may also declare float and long double
    // overloads under the same name.
    case 1: return reinterpret_cast<void *>(static_cast<D1>(&acos));
    case 2: return reinterpret_cast<void *>(static_cast<D1>(&asin));
    case 3: return reinterpret_cast<void *>(static_cast<D1>(&atan));
    case 4: return reinterpret_cast<void *>(static_cast<D2>(&atan2));
    case 5: return reinterpret_cast<void *>(static_cast<D1>(&cos));
    case 6: return reinterpret_cast<void *>(static_cast<D1>(&sin));
    case 7: return reinterpret_cast<void *>(static_cast<D1>(&tan));
    case 8: return reinterpret_cast<void *>(static_cast<D1>(&cosh));
    case 9: return reinterpret_cast<void *>(static_cast<D1>(&sinh));
    case 10: return reinterpret_cast<void *>(static_cast<D1>(&tanh));
    case 11: return reinterpret_cast<void *>(static_cast<D1>(&exp));
    case 12: return reinterpret_cast<void *>(static_cast<double (*)(double, int *)>(&frexp));
    case 13: return reinterpret_cast<void *>(static_cast<double (*)(double, int)>(&ldexp));
    case 14: return reinterpret_cast<void *>(static_cast<D1>(&log));
    case 15: return reinterpret_cast<void *>(static_cast<D1>(&log10));
    case 16: return reinterpret_cast<void *>(static_cast<double (*)(double, double *)>(&modf));
    case 17: return reinterpret_cast<void *>(static_cast<D2>(&pow));
    case 18: return reinterpret_cast<void *>(static_cast<D1>(&sqrt));
    case 19: return reinterpret_cast<void *>(static_cast<D1>(&ceil));
    case 20: return reinterpret_cast<void *>(static_cast<D1>(&fabs));
    case 21: return reinterpret_cast<void *>(static_cast<D1>(&floor));
    case 22: return reinterpret_cast<void *>(static_cast<D2>(&fmod));
    // The host has no separate double-to-unsigned helper: the conversions
    // below carry it.
    case 23: return reinterpret_cast<void *>(&KRT_EmuAmathConversionsDummy);
    // Any other n comes back as the number n - 1 in pointer form, not as an address: 24 gives 23.
    default: return reinterpret_cast<void *>((intptr_t)(n - 1));
  }
}

double KRT_EmuAmathConversionsDummy(double d, float f, int i, unsigned u) {
  // Volatile copies keep the compiler from working out the conversions early or leaving them out.
  volatile double vd = d;
  volatile float vf = f;
  volatile int vi = i;
  volatile unsigned vu = u;
  // Each term needs a conversion of its own. With d = 2, f = 3, i = 4 and u = 5 the sum is 2 + 3 +
  // 4 + 5 + 2 + 3 = 19.
  return (double)(unsigned)vd + (double)(int)vf + (double)(float)vi + (double)vu + (float)vd +
         (double)(unsigned)vf;
}
