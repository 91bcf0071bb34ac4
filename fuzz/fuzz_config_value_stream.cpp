// Arbitrary bytes as a value stream: a text that the store takes streams out, and that stream
// loads again into the same text; a refused text leaves the store as it was.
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
  Check(zuCfgSetAttribValueBool(a, "root\\keep", 1) == ZU_ErrSuccess);
  const std::string before = zuCfgGetValStream(a, nullptr);
  ZuErr err = zuCfgLoadValStream(a, &text[0]);
  if (err != ZU_ErrSuccess) {
    Check(err == ZU_ErrNullReturn);
    Check(before == zuCfgGetValStream(a, nullptr));
    zuCfgDestroy(a);
    return 0;
  }
  int len = 0;
  std::string first = zuCfgGetValStream(a, &len);
  Check(len == static_cast<int>(first.size()) + 1);
  int v = 0;
  char buf[512];
  zuCfgGetAttribValueInt(a, "root\\keep", &v);
  zuCfgGetAttribValueString(a, "root\\a", buf);
  HZUConfig b = zuCfgCreate(nullptr, nullptr);
  std::string copy = first;
  Check(zuCfgLoadValStream(b, &copy[0]) == ZU_ErrSuccess);
  Check(first == zuCfgGetValStream(b, nullptr));
  zuCfgDestroy(b);
  zuCfgDestroy(a);
  return 0;
}
