// The message centre's receive path fed frame sequences directly (no traffic on the
// transport): pieces, acknowledgements, replies, events and anything else. Input: records of
// {u8 socket, u16 little-endian length, bytes}; length 0xFFFF is an event (a close when the
// next byte is even, an accept otherwise).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "DozMCManager.h"
#include "raz/DozMC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HVMC centre = Vmc_Create(nullptr, nullptr, nullptr, 0, nullptr);
  if (centre == nullptr || size > (1 << 20)) return 0;
  size_t at = 0;
  while (at + 3 <= size) {
    const unsigned sock = 100 + data[at];
    const unsigned len = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    if (len == 0xFFFF) {
      const unsigned long what = at < size ? (data[at++] & 1) : 0;
      CDozMCManager::KelmRecvData(0x0100007f, sock, nullptr, what, centre);
      continue;
    }
    const size_t n = len < size - at ? len : size - at;
    char* frame = static_cast<char*>(malloc(n ? n : 1));  // exact size: over-reads are caught
    memcpy(frame, data + at, n);
    CDozMCManager::KelmRecvData(0x0100007f, sock, frame, n, centre);
    free(frame);
    at += n;
  }
  return 0;
}
