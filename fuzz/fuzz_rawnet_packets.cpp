// Receive filter of the raw Ethernet endpoint, ARP reply matcher and ICMP echo reply matcher
// over random bytes: no read past the input, and every "yes" backed by the bytes.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../src/Torvu/network/linux/ZuNetPackets.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // Control bytes, then the packet in a buffer of exactly its size (ASan sees overreads).
  unsigned type = (static_cast<unsigned>(data[0]) << 8) | data[1];
  int capacity = (data[2] << 3) | (data[3] & 7);
  uint16_t id;
  uint16_t seq;
  memcpy(&id, data + 4, 2);
  memcpy(&seq, data + 6, 2);
  std::vector<unsigned char> p(data + 8, data + size);
  int n = static_cast<int>(p.size());
  unsigned char own[2][6] = {{0x02, 0, 0, 0, 0, 1}, {0x02, 0, 0, 0, 0, 2}};
  if (n >= 12 && (data[2] & 0x80)) memcpy(own[1], p.data() + 6, 6);

  zunetpkt::FrameVerdict v = zunetpkt::CheckFrame(n ? p.data() : nullptr, n, type, own, 2, capacity);
  if (n < 14) {
    Check(v == zunetpkt::kFrameIgnore);
  } else {
    bool sameType = ((static_cast<unsigned>(p[12]) << 8) | p[13]) == type;
    bool mine = memcmp(p.data() + 6, own[0], 6) == 0 || memcmp(p.data() + 6, own[1], 6) == 0;
    if (!sameType || mine) Check(v == zunetpkt::kFrameIgnore);
    else Check(v == (n - 14 > capacity ? zunetpkt::kFrameTooLarge : zunetpkt::kFrameAccept));
  }

  uint32_t ip;
  memcpy(&ip, data + 4, 4);
  if (zunetpkt::IsArpReplyFrom(n ? p.data() : nullptr, n, ip)) {
    Check(n >= 28 && p[6] == 0 && p[7] == 2 && memcmp(p.data() + 14, &ip, 4) == 0);
  }
  if (zunetpkt::IsEchoReply(n ? p.data() : nullptr, n, id, seq)) {
    int ihl = (p[0] & 15) * 4;
    Check((p[0] >> 4) == 4 && ihl >= 20 && n >= ihl + 8 && p[ihl] == 0);
    Check(memcmp(p.data() + ihl + 4, &id, 2) == 0 && memcmp(p.data() + ihl + 6, &seq, 2) == 0);
  }
  if (n >= 1) {
    uint16_t sum = zunetpkt::InternetChecksum(p.data(), p.size());
    (void)sum;
  }
  return 0;
}
