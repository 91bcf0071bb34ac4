// The variant's conversions on arbitrary texts; values written by the variant read back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "types/ZuVariant.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  ZuVariant v(text);
  int i = v;
  float f = v;
  bool b = v;
  ZuSystemTime t = v;
  std::string s = v;
  Check(s == text);
  Check(b == (i >= 1));
  (void)f;

  Check((int)ZuVariant(i) == i);
  ZuSystemTime back = ZuVariant(t);
  Check(memcmp(&back, &t, sizeof t) == 0);
  ZuVariant c(text.c_str());
  Check((std::string)c == std::string(text.c_str()));
  return 0;
}
