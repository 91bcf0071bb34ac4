// Arbitrary bytes as an attribute stream: the keys it registers stream out, and that stream
// registers the same keys again (the same text).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "xml/ZuConfig.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  HZUConfig a = zuCfgCreate(nullptr, nullptr);
  ZuErr err = zuCfgLoadAddStream(a, &text[0]);
  if (err != ZU_ErrSuccess) {
    Check(err == ZU_ErrNullReturn);
    zuCfgDestroy(a);
    return 0;
  }
  char* out = zuCfgGetAttStream(a, nullptr);
  Check(out != nullptr);
  std::string first = out;
  char buf[1100];
  ZuAttribEnumRange er;
  ZuAttribSystemTimeRange tr;
  for (char* k = zuCfgEnumConfig(a); k != nullptr; k = zuCfgGetNextKey(a)) {
    zuCfgGetAttribInfo(a, k, buf);
    zuCfgGetAttribRangeEnum(a, k, &er);
    zuCfgGetAttribRangeTime(a, k, &tr);
  }
  HZUConfig b = zuCfgCreate(nullptr, nullptr);
  std::string copy = first;
  Check(zuCfgLoadAddStream(b, &copy[0]) == ZU_ErrSuccess);
  out = zuCfgGetAttStream(b, nullptr);
  Check(out != nullptr && first == out);
  zuCfgDestroy(b);
  zuCfgDestroy(a);
  return 0;
}
