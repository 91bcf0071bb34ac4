// The inotify event walker never reads past its buffer and consumes whole events only.
// Input: the bytes of one read.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "file/monitor/ZuInotifyWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught.
  std::vector<char> buf(data, data + size);
  size_t events = 0, bytes = 0;
  size_t used = zumon::WalkInotifyBuffer(buf.data(), buf.size(), [&](const zumon::InotifyEvent& e) {
    ++events;
    bytes += zumon::kEventHead;
    uint32_t len;
    memcpy(&len, buf.data() + bytes - 4, 4);
    bytes += len;
    if (e.name.size() > len) abort();
  });
  if (used != bytes || used > size) abort();
  if (size - used >= zumon::kEventHead) {
    uint32_t len;
    memcpy(&len, buf.data() + used + 12, 4);
    if (len <= size - used - zumon::kEventHead) abort();  // a whole event was left
  }
  (void)events;
  return 0;
}
