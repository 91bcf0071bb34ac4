// The GBK mapping of the configuration store: every text that maps comes back byte for byte,
// and the readability and cutting rules never split a character.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/ZuCfgText.h"

namespace {
// Puts each input through three separate checks: the mapping there and back, cutting at every
// length, and splitting as a key. A refused text is no failure; only a broken property aborts,
// which the fuzzer reports as a crash.
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string mapped, back;
  // Inputs starting with a UTF-16 byte order mark skip the round trip, as do those holding a NUL,
  // which would end mapped.c_str() early.
  bool utf16 = size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE));
  if (!utf16 && text.find('\0') == std::string::npos && zucfg::GbkToParser(text.data(), size, mapped)) {
    if (zucfg::ParserToGbk(mapped.c_str(), back)) {
      Check(back == text);
    }
  }
  for (zucfg::TextKind kind : {zucfg::TextKind::kName, zucfg::TextKind::kWord, zucfg::TextKind::kValue}) {
    if (zucfg::Readable(text.data(), size, kind)) {
      for (size_t max = 0; max <= size; ++max) {
        size_t cut = zucfg::GbkCut(text.data(), size, max);
        Check(cut <= max);
        // The prefix must itself be readable: for D6 D0, one character, a max of 1 is tried too.
        Check(zucfg::Readable(text.data(), cut, zucfg::TextKind::kValue));
      }
    }
  }
  std::vector<std::string> names;
  // SplitKey takes a C string, so the text is shortened to what it sees.
  text = text.substr(0, strlen(text.c_str()));
  if (zucfg::SplitKey(text.c_str(), names)) {
    Check(!names.empty() && names.size() <= 128);
    for (const std::string& n : names) Check(zucfg::Readable(n.data(), n.size(), zucfg::TextKind::kName));
  }
  return 0;
}
