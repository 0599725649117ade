// SHA-256 and HMAC-SHA256 for the exec server's connections, shared by the
// kernel's client and the server program (which uses only the host's C
// library), and the proofs both sides compute from a connection's challenges.
//
// A connection starts with a fresh challenge from the server; the client
// answers with its own challenge and a keyed hash of both under the client
// key; the server proves itself with a keyed hash under the server key.  The
// request and the standard-stream connections carry further hashes of the
// same pair, so no key ever crosses the socket and a recorded conversation
// is worth nothing on another connection.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define KRT_EXEC_CHALLENGE_BYTES 16
#define KRT_EXEC_PROOF_BYTES 32

namespace KRT_ExecAuth {

struct Sha256 {
  uint32_t h[8];
  uint64_t length;  // bytes hashed so far
  unsigned char block[64];
  size_t used;
};

inline uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void Sha256Block(Sha256 *s, const unsigned char *p) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t w[64];
  for (int i = 0; i < 16; i++)
    w[i] = ((uint32_t)p[4 * i] << 24) | ((uint32_t)p[4 * i + 1] << 16) | ((uint32_t)p[4 * i + 2] << 8) | p[4 * i + 3];
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = Ror(w[i - 15], 7) ^ Ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Ror(w[i - 2], 17) ^ Ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3], e = s->h[4], f = s->h[5], g = s->h[6], h = s->h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = h + (Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
    uint32_t t2 = (Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  s->h[0] += a;
  s->h[1] += b;
  s->h[2] += c;
  s->h[3] += d;
  s->h[4] += e;
  s->h[5] += f;
  s->h[6] += g;
  s->h[7] += h;
}

inline void Sha256Init(Sha256 *s) {
  static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(s->h, iv, sizeof iv);
  s->length = 0;
  s->used = 0;
}

inline void Sha256Add(Sha256 *s, const void *data, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  s->length += n;
  while (n > 0) {
    size_t take = 64 - s->used < n ? 64 - s->used : n;
    memcpy(s->block + s->used, p, take);
    s->used += take;
    p += take;
    n -= take;
    if (s->used == 64) {
      Sha256Block(s, s->block);
      s->used = 0;
    }
  }
}

inline void Sha256End(Sha256 *s, unsigned char out[32]) {
  uint64_t bits = s->length * 8;
  unsigned char pad = 0x80;
  Sha256Add(s, &pad, 1);
  unsigned char zero = 0;
  while (s->used != 56) Sha256Add(s, &zero, 1);
  unsigned char len[8];
  for (int i = 0; i < 8; i++) len[i] = (unsigned char)(bits >> (56 - 8 * i));
  Sha256Add(s, len, 8);
  for (int i = 0; i < 8; i++) {
    out[4 * i] = (unsigned char)(s->h[i] >> 24);
    out[4 * i + 1] = (unsigned char)(s->h[i] >> 16);
    out[4 * i + 2] = (unsigned char)(s->h[i] >> 8);
    out[4 * i + 3] = (unsigned char)s->h[i];
  }
}

// HMAC-SHA256 (RFC 2104) of the concatenated parts.
struct Part {
  const void *data;
  size_t length;
};
inline void Hmac(const unsigned char *key, size_t keyLength, const Part *parts, int nParts, unsigned char out[32]) {
  unsigned char k[64];
  memset(k, 0, sizeof k);
  if (keyLength > 64) {
    Sha256 s;
    Sha256Init(&s);
    Sha256Add(&s, key, keyLength);
    Sha256End(&s, k);
  } else {
    memcpy(k, key, keyLength);
  }
  unsigned char pad[64];
  for (int i = 0; i < 64; i++) pad[i] = (unsigned char)(k[i] ^ 0x36);
  Sha256 inner;
  Sha256Init(&inner);
  Sha256Add(&inner, pad, 64);
  for (int i = 0; i < nParts; i++) Sha256Add(&inner, parts[i].data, parts[i].length);
  unsigned char ih[32];
  Sha256End(&inner, ih);
  for (int i = 0; i < 64; i++) pad[i] = (unsigned char)(k[i] ^ 0x5c);
  Sha256 outer;
  Sha256Init(&outer);
  Sha256Add(&outer, pad, 64);
  Sha256Add(&outer, ih, 32);
  Sha256End(&outer, out);
}

// The proof of one step of a connection: HMAC(key, label || server
// challenge || client challenge).  Labels: "client" (the client's answer),
// "server" (the server's), "request" (the request's first field), "stream"
// and "stream-back" (a standard-stream connection and its answer).
inline void Proof(const unsigned char *key, size_t keyLength, const char *label,
                  const unsigned char serverChallenge[KRT_EXEC_CHALLENGE_BYTES],
                  const unsigned char clientChallenge[KRT_EXEC_CHALLENGE_BYTES],
                  unsigned char out[KRT_EXEC_PROOF_BYTES]) {
  Part parts[3] = {{label, strlen(label) + 1},
                   {serverChallenge, KRT_EXEC_CHALLENGE_BYTES},
                   {clientChallenge, KRT_EXEC_CHALLENGE_BYTES}};
  Hmac(key, keyLength, parts, 3, out);
}

// Compares without an early exit, so timing tells nothing about the bytes.
inline bool Same(const unsigned char *a, const unsigned char *b, size_t n) {
  unsigned char d = 0;
  for (size_t i = 0; i < n; i++) d |= (unsigned char)(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace KRT_ExecAuth
