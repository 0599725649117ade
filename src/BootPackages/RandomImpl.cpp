// The subtractive generator: a table of 55 numbers, refreshed in one sweep
// whenever it has been handed out from m[55] down to m[1].
#include "Random.h"

#include <cstdint>

#include "BootSupport.h"
#include "ZMDeclare.h"

namespace Random {

// Between calls index lies in 1..55, and m[1] to m[index - 1] are still to be handed out. The
// modulus is 64 bits wide because 2^31 does not fit an INT.
struct State {
  ZM::MonitorLock lock;
  INT m[56];       // m[1..55]
  INT index;       // next number is m[index - 1]
  int64_t modulus;
  static constexpr const char *kTypeString = "Random.State";
};

namespace {

RandomStream defaultStream = nullptr;
ZM::MonitorLock defaultLock;

// The lock keeps two first callers from creating two default streams.
RandomStream DefaultStream() {
  ZM::MonitorGuard g(defaultLock);
  if (defaultStream == nullptr) defaultStream = Create(0, 0);
  return defaultStream;
}

// Works in place, so the order matters: the first loop reads old entries 32 to 55, the second
// reads entries 1 to 31 already refreshed.
void Generate(State *s) {
  const int64_t mod = s->modulus;
  for (int i = 1; i <= 24; i++) {
    int64_t d = int64_t(s->m[i]) - s->m[i + 31];
    if (d < 0) d += mod;
    s->m[i] = INT(d);
  }
  for (int i = 25; i <= 55; i++) {
    int64_t d = int64_t(s->m[i]) - s->m[i - 24];
    if (d < 0) d += mod;
    s->m[i] = INT(d);
  }
}

}  // namespace

RandomStream Create(INT range, INT seed) {
  int64_t modulus = range > 0 ? range : (int64_t(1) << 31);
  if (range <= 0) range = 2147483647;
  // The seed is then brought between a tenth and nine tenths of the range by factors of 3: for
  // range 100, seed 1 becomes 3, 9, 27.
  if (seed < 0) seed = BootSupport::MsecSinceBoot() & 0x7FFFFFFF;
  if (seed == 0) seed = 1354117939;
  while (seed < range / 10) seed = 3 * seed;
  while (seed > range - range / 10) seed = seed / 3;

  State *s = BootSupport::New<State>();
  s->modulus = modulus;
  s->m[55] = seed;
  int64_t f = 1, c = seed;
  for (int k = 1; k <= 54; k++) {
    // 21 and 55 share no factor, so k = 1..54 fills slots 1 to 54 once each.
    s->m[(21 * k) % 55] = INT(f);
    int64_t nf = c - f;
    if (nf < 0) nf += modulus;
    c = f;
    f = nf;
  }
  Generate(s);
  Generate(s);
  s->index = 1;

  RandomStream r = BootSupport::New<RandomStreamRep>();
  r->seed = seed;
  r->state = s;
  return r;
}

INT NextInt(RandomStream stream) {
  if (stream == nullptr) stream = DefaultStream();
  State *s = stream->state;
  if (s == nullptr) ZM_RaiseUnnamedError();
  ZM::MonitorGuard g(s->lock);
  if (--s->index == 0) {
    Generate(s);
    s->index = 55;
  }
  return s->m[s->index];
}

INT ChooseInt(RandomStream stream, INT min, INT max) {
  if (stream == nullptr) stream = DefaultStream();
  if (stream->state == nullptr) ZM_RaiseUnnamedError();
  const int64_t modulus = stream->state->modulus;
  const int64_t n = int64_t(max) - min + 1;
  if (max < min || n == (int64_t(1) << 32) || n > modulus) ZM::Raise(RangeError);
  for (;;) {
    int64_t c = NextInt(stream);
    if (c < n) return INT(min + c);
    // e starts the block of n numbers holding c. With modulus 100 and n 30, c = 65 gives min + 5,
    // but 95 falls in an incomplete block and is drawn again, which keeps the choice uniform.
    int64_t e = n * (c / n);
    if (e <= modulus - n) return INT(min + c - e);
  }
}

}  // namespace Random

void ZM_install_RandomImpl() { ZM::DeclareProgram("RandomImpl", {"Random"}); }
void ZM_run_RandomImpl() { Random::DefaultStream(); }
