// FTP control texts: the reply reader over random byte streams cut into random chunks gives
// the same replies as the stream fed whole; the PASV and SIZE parsers on random lines.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "../src/Torvu/network/linux/ZuFtpText.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}

std::vector<std::pair<int, std::string>> Read(const std::string& s, const uint8_t* cuts, size_t ncuts) {
  zuftp::CReplyReader r;
  std::vector<std::pair<int, std::string>> out;
  size_t i = 0, k = 0;
  while (i < s.size()) {
    size_t n = ncuts ? 1 + cuts[k++ % ncuts] % 64 : s.size();
    if (n > s.size() - i) n = s.size() - i;
    r.Feed(s.data() + i, n);
    i += n;
    int code;
    std::string line;
    while (r.Next(&code, &line)) {
      Check(line.size() >= 4 && line[3] == ' ' && line[0] >= '0' && line[0] <= '9');
      out.emplace_back(code, line);
    }
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t ncuts = data[0] % 16;
  if (size < 1 + ncuts) return 0;
  std::string stream(reinterpret_cast<const char*>(data + 1 + ncuts), size - 1 - ncuts);
  Check(Read(stream, nullptr, 0) == Read(stream, data + 1, ncuts));

  int port = -1;
  if (zuftp::ParsePasvPort(stream, &port)) Check(port >= 0 && port <= 65535);
  unsigned long long value = 0;
  if (zuftp::ParseSize(stream, &value)) Check(stream.find_first_of("0123456789") != std::string::npos);
  zuftp::ReplyText(stream);
  zuftp::SafeArgument(stream.c_str());
  return 0;
}
