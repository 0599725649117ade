// Kernel conventions shared by every kernel area: results, wake times, signal
// sets, small-integer tests, rounding and procedure-vector inheritance.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

// A kernel result: >= 0 success (possibly a count or a handle), otherwise the
// negated host error number, -4 for "interrupted by a kernel signal" or -1025
// for "the wake time passed first".
typedef int32_t KRT_Res;
constexpr KRT_Res KRT_RES_INTR = -EINTR;  // -4 on this host too
constexpr KRT_Res KRT_RES_TIMEDOUT = -1025;
static_assert(EINTR == 4, "the kernel's interrupted code is -4");

// Wake times: milliseconds on the tick clock; -1 is forever.  Compare by the
// sign of the difference only, so the clock may wrap.
typedef int32_t KRT_WakeTime;
constexpr KRT_WakeTime KRT_WAKE_FOREVER = -1;

// The tick clock: starts at 0 and is advanced by the tick (signal area).
extern volatile int32_t KRT_SigGlue_msecSinceBoot;

inline int KRT_ERes_IsRes(KRT_Res r) { return r >= 0 ? 1 : 0; }
inline int KRT_ERes_IsErr(KRT_Res r) { return r < 0 ? 1 : 0; }
inline KRT_Res KRT_ERes_FromErr(int32_t e) { return -e; }
inline int32_t KRT_ERes_ToErr(KRT_Res r) { return -r; }
inline KRT_Res KRT_ERes_FromRes(int32_t x) { return x; }
inline int32_t KRT_ERes_ToRes(KRT_Res r) { return r; }

// The tick advances the clock on another host thread.
inline int32_t KRT_Th_MsecSinceBoot() {
  return __atomic_load_n(&KRT_SigGlue_msecSinceBoot, __ATOMIC_RELAXED);
}
inline int32_t KRT_Msec_Between(int32_t a, int32_t b) {
  return (int32_t)((uint32_t)b - (uint32_t)a);
}
// True when wake time a is later than b (wrap-safe).
inline bool KRT_Msec_Later(int32_t a, int32_t b) { return KRT_Msec_Between(b, a) > 0; }
// now + relativeMs; -1 stays -1 and a sum of exactly -1 becomes 0, so that no
// computed wake time means forever.
KRT_WakeTime KRT_Th_WakeMsec(int32_t relativeMs);

// Kernel signal sets: bit n stands for kernel signal n (1..26).
typedef uint32_t KRT_sigset_t;
extern const KRT_sigset_t KRT_sigset_t_readonlyFull;   // 0x07fffffe
extern const KRT_sigset_t KRT_sigset_t_readonlyEmpty;  // 0
inline void KRT_sigset_t_Add(KRT_sigset_t *s, int n) { *s |= (1u << (n & 31)); }
inline void KRT_sigset_t_Del(KRT_sigset_t *s, int n) { *s &= ~(1u << (n & 31)); }
inline void KRT_sigset_t_SetEmpty(KRT_sigset_t *s) { *s = 0; }
inline void KRT_sigset_t_SetFull(KRT_sigset_t *s) { *s = 0xffffffffu; }
inline int KRT_sigset_t_IsMember(const KRT_sigset_t *s, int n) {
  return (*s >> (n & 31)) & 1u;
}

// "Any" words: a small integer or a reference.
inline int KRT_Any_IsUnsigned(uint32_t w) { return w < 4096 ? 1 : 0; }
inline int KRT_Any_IsInt(uint32_t w) {
  int32_t i = (int32_t)w;
  return (i >= -4095 && i <= 4095) ? 1 : 0;
}
inline int KRT_Any_IsRef(uint32_t w) { return (w == 0 || !KRT_Any_IsInt(w)) ? 1 : 0; }

// mask is the alignment minus one.
inline uintptr_t KRT_RoundUp(uintptr_t x, uintptr_t mask) { return (x + mask) & ~mask; }
inline uintptr_t KRT_RoundDown(uintptr_t x, uintptr_t mask) { return x & ~mask; }

// Procedure-vector inheritance: every zero word of dst takes the word of src
// at the same index; nBytes is rounded down to whole words (pointer-sized
// words on this host, since the vectors hold procedure addresses).
void *KRT_Inherit(void *dst, const void *src, size_t nBytes);

inline int KRT_IsMutable() { return 0; }
inline int KRT_IsImmutable() { return 0; }
