// The Type 1 font encryption (eexec sections and charstrings): one step
// turns a cipher byte into its plain byte and moves the 16-bit key on by
// the cipher byte.  Header only, plain C++, for every reader of Type 1 data:
// the font reader, the scaler and the interpreters' eexec files.
#pragma once

#include <cstdint>

namespace Type1Cipher {

constexpr uint16_t kEexecKey = 55665;      // the key an eexec section starts with
constexpr uint16_t kCharStringKey = 4330;  // the key each charstring starts with
constexpr uint16_t kMultiplier = 52845;
constexpr uint16_t kAddend = 22719;

// plain = cipher ^ (key >> 8); then key = (cipher + key) * 52845 + 22719
// modulo 2^16 (in unsigned arithmetic: the product passes 2^31).
inline uint8_t Decrypt(uint16_t &key, uint8_t cipher) {
  const uint8_t plain = static_cast<uint8_t>(cipher ^ (key >> 8));
  key = static_cast<uint16_t>((uint32_t{cipher} + key) * kMultiplier + kAddend);
  return plain;
}

// Decrypts n bytes in place from the key given.
inline void DecryptBlock(uint8_t *bytes, int32_t n, uint16_t key) {
  for (int32_t i = 0; i < n; i++) bytes[i] = Decrypt(key, bytes[i]);
}

}  // namespace Type1Cipher
