// Reads arbitrary bytes as a common object binary form; whatever is accepted must write back
// to a form that reads into the same object.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "types/CommonObj.h"

namespace {
std::string Write(HCommonObj h) {
  int len = 0;
  CommonObjToBinary(h, nullptr, 0, &len);
  std::string out(static_cast<size_t>(len), '\0');
  if (CommonObjToBinary(h, &out[0], len, &len) != ZU_ErrSuccess) abort();
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // An exact-size copy so reads past the end are caught.
  char* buf = static_cast<char*>(malloc(size ? size : 1));
  memcpy(buf, data, size);
  HCommonObj h = nullptr;
  CreateCommonObj(&h);
  BinaryToCommonObj(h, buf, static_cast<int>(size));
  free(buf);

  const std::string first = Write(h);
  HCommonObj back = nullptr;
  CreateCommonObj(&back);
  if (BinaryToCommonObj(back, first.data(), static_cast<int>(first.size())) != ZU_ErrSuccess) abort();
  if (Write(back) != first) abort();
  DestroyCommonObj(back);
  DestroyCommonObj(h);
  return 0;
}
