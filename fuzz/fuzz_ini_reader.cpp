// The INI-file library's reader: any bytes parse without fault, and what the writer makes of
// the result reads back to the same sections, keys and values.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "ini/ZuIniRegistry.h"

namespace {
std::string Flatten(INI::registry& reg) {
  std::string out;
  for (auto& sec : reg) {
    out += "[" + std::to_string(sec.first.size()) + "]" + sec.first;
    for (auto& kv : sec.second)
      out += "{" + std::to_string(kv.first.size()) + "}" + kv.first + "(" +
             std::to_string(kv.second.str().size()) + ")" + kv.second.str();
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  INI::registry first("", false, false);
  first.parse(std::string(reinterpret_cast<const char*>(data), size));
  std::string text = first.text();
  INI::registry second("", false, false);
  second.parse(text);
  if (Flatten(first) != Flatten(second) || second.text() != text) abort();
  return 0;
}
