// The DES buffer cipher with arbitrary keys, lengths and cipher texts: decryption reads only
// the given bytes and writes only the rounded length; encryption then decryption restores.
// Input: one byte of key length, the key, then the data.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "alg/ZuDesMath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t keyLen = data[0] % 24;
  if (size < 1 + keyLen) return 0;
  std::string key(reinterpret_cast<const char*>(data + 1), keyLen);
  key = key.c_str();
  const uint8_t* body = data + 1 + keyLen;
  size_t n = size - 1 - keyLen;
  std::vector<char> src(body, body + n);  // exactly n bytes: ASan sees any overread
  size_t rounded = (n + 7) & ~size_t(7);
  std::vector<char> out(rounded);
  int got = zuDesDecrypt(src.data(), static_cast<int>(n), out.data(), &key[0]);
  if (n == 0 ? got != 0 : (got < static_cast<int>(rounded) - 7 || got > static_cast<int>(rounded))) abort();
  std::vector<char> enc(rounded), back(rounded);
  int e = zuDesEncrypt(src.data(), static_cast<int>(n), enc.data(), &key[0]);
  if (e != static_cast<int>(rounded)) abort();
  int d = zuDesDecrypt(enc.data(), e, back.data(), &key[0]);
  if (n && memcmp(back.data(), src.data(), n) != 0) abort();
  if (n % 8 && d != static_cast<int>(n)) abort();
  return 0;
}
