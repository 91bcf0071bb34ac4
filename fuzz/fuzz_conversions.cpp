// Conversions on arbitrary bytes and buffer sizes.
// Input: byte 0 chooses the conversion, bytes 1-2 the output space, the rest is the text.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "os/ZuOs.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using ByteFn = int (*)(const unsigned char*, int*, unsigned char*, int*);

// Runs one byte conversion with exactly `cap` bytes of output space; returns what was written.
std::vector<unsigned char> Bytes(ByteFn fn, const unsigned char* in, int len, int cap,
                                 int* consumed) {
  std::vector<unsigned char> out(static_cast<size_t>(cap));
  int inlen = len;
  int outlen = cap;
  int written = fn(in, &inlen, out.empty() ? nullptr : out.data(), &outlen);
  Check(written == outlen);
  Check(outlen >= 0 && outlen <= cap);
  Check(inlen >= 0 && inlen <= len);
  Check((inlen == 0) == (outlen == 0) || len == 0);
  out.resize(static_cast<size_t>(outlen));
  *consumed = inlen;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int mode = data[0] % 4;
  const int cap = ((data[1] << 8) | data[2]) % 1024;
  const unsigned char* text = data + 3;
  const int len = static_cast<int>(size - 3);

  switch (mode) {
    case 0:
    case 1: {
      ByteFn forward = mode == 0 ? zuGBKToUTF8 : zuUTF8ToGBK;
      ByteFn backward = mode == 0 ? zuUTF8ToGBK : zuGBKToUTF8;
      int consumed = 0;
      std::vector<unsigned char> out = Bytes(forward, text, len, cap, &consumed);
      // What was converted converts back whole to the bytes it came from.
      int back = 0;
      std::vector<unsigned char> again =
          Bytes(backward, out.data(), static_cast<int>(out.size()), consumed + 8, &back);
      Check(back == static_cast<int>(out.size()));
      Check(again.size() == static_cast<size_t>(consumed) &&
            memcmp(again.data(), text, again.size()) == 0);
      break;
    }
    case 2: {  // GBK to wide: output space in bytes, at least the input size
      const int outMax = len + cap;
      std::vector<wchar_t> out(static_cast<size_t>(outMax) / sizeof(wchar_t) + 1);
      int r = zuGbkToUnicode(reinterpret_cast<const char*>(text), len, out.data(), outMax);
      Check(r == 0 || r == E2BIG || r == EILSEQ || r == EINVAL);
      break;
    }
    default: {  // wide to GBK: the text's bytes as wide characters, any byte count
      std::vector<wchar_t> in(static_cast<size_t>(len) / sizeof(wchar_t) + 1);
      memcpy(in.data(), text, static_cast<size_t>(len));
      const int outMax = len + cap;
      std::vector<char> out(static_cast<size_t>(outMax) + 1);
      int r = zuUnicodeToGbk(in.data(), len, out.data(), outMax);
      Check(r == 0 || r == E2BIG || r == EILSEQ || r == EINVAL);
      break;
    }
  }
  return 0;
}
