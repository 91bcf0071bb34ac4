/*
 * Builds and checks raw Ethernet, ARP and ICMP echo bytes in memory the caller owns. The builders
 * take no buffer size, so the caller must provide room for the whole result. Addresses,
 * identifiers and sequences are copied and compared exactly as they lie in memory, while the
 * EtherType is put together byte by byte. Wider fields go through memcpy because a packet offset
 * need not be aligned.
 */
#include "network/linux/ZuNetPackets.h"

#include <string.h>

#include "network/ZuNetEvaluate.h"

namespace zunetpkt {

// Reads bytes 6 to 11, so the frame must hold at least 12; CheckFrame tests the length before
// calling.
bool FromOwn(const unsigned char* frame, const unsigned char (*own)[6], int ownCount) {
  for (int i = 0; i < ownCount; ++i) {
    if (memcmp(frame + 6, own[i], 6) == 0) return true;
  }
  return false;
}

FrameVerdict CheckFrame(const unsigned char* frame, int n, unsigned type,
                        const unsigned char (*own)[6], int ownCount, int capacity) {
  if (frame == nullptr || n < kEthHeader) return kFrameIgnore;
  unsigned frameType = (static_cast<unsigned>(frame[12]) << 8) | frame[13];
  if (frameType != type) return kFrameIgnore;
  // Own frames are dropped before the size test, so an oversized one of ours is ignored instead of
  // reported as too large.
  if (FromOwn(frame, own, ownCount)) return kFrameIgnore;
  if (n - kEthHeader > capacity) return kFrameTooLarge;
  return kFrameAccept;
}

bool IsDiscoverRequest(const unsigned char* srcMac, const char* payload, int n) {
  if (srcMac == nullptr || (srcMac[0] & 0x01) != 0) return false;
  // An answer has at least one byte after its zeros, so 32 zero bytes alone still count as a
  // request, while 33 do not.
  if (payload == nullptr || n <= kDiscoverAnswerHead) return true;
  for (int i = 0; i < kDiscoverAnswerHead; ++i) {
    if (payload[i] != 0) return true;
  }
  return false;  // an answer of another responder
}

int BuildFrame(unsigned char* out, const unsigned char* dst, const unsigned char* src,
               unsigned type, const char* payload, int len) {
  static const unsigned char kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  memcpy(out, dst != nullptr ? dst : kBroadcast, 6);
  memcpy(out + 6, src, 6);
  out[12] = static_cast<unsigned char>((type >> 8) & 0xff);
  out[13] = static_cast<unsigned char>(type & 0xff);
  if (payload == nullptr || len <= 0) return kEthHeader;
  memcpy(out + kEthHeader, payload, static_cast<size_t>(len));
  return kEthHeader + len;
}

void BuildArpRequest(unsigned char* out60, const unsigned char* senderMac, uint32_t senderIp,
                     uint32_t targetIp) {
  // Clearing first also leaves the target MAC at 18-23 zero, since that is the address being asked
  // for.
  memset(out60, 0, kArpPayload);
  out60[0] = 0;
  out60[1] = 1;
  out60[2] = 0x08;
  out60[3] = 0x00;
  out60[4] = 6;
  out60[5] = 4;
  out60[6] = 0;
  out60[7] = 1;
  memcpy(out60 + 8, senderMac, 6);
  memcpy(out60 + 14, &senderIp, 4);
  memcpy(out60 + 24, &targetIp, 4);
}

bool IsArpReplyFrom(const unsigned char* payload, int n, uint32_t ip) {
  if (payload == nullptr || n < kArpUsed) return false;
  if (payload[6] != 0 || payload[7] != 2) return false;
  return memcmp(payload + 14, &ip, 4) == 0;
}

// Words are summed in host order. The ones' complement sum only swaps its bytes with the byte
// order, so a result stored back with memcpy is right on either kind of host. Folding repeats
// because it can carry again: 0x1ffff gives 0x10000, then 1.
uint16_t InternetChecksum(const unsigned char* p, size_t n) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    uint16_t word;
    memcpy(&word, p + i, 2);
    sum += word;
  }
  // An odd last byte goes into the first byte in memory of a zeroed word, as if a zero byte
  // followed it.
  if (i < n) {
    uint16_t word = 0;
    memcpy(&word, p + i, 1);
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void BuildEchoRequest(unsigned char* out22, uint16_t id, uint16_t seq, uint32_t clock) {
  memset(out22, 0, kEchoRequest);
  out22[0] = 8;
  out22[1] = 0;
  memcpy(out22 + 4, &id, 2);
  memcpy(out22 + 6, &seq, 2);
  memcpy(out22 + 8, &clock, 4);
  memset(out22 + 12, 'E', 10);
  // Must come last, with bytes 2-3 still zero, because the sum covers every other field.
  uint16_t sum = InternetChecksum(out22, kEchoRequest);
  memcpy(out22 + 2, &sum, 2);
}

bool IsEchoReply(const unsigned char* packet, int n, uint16_t id, uint16_t seq) {
  if (packet == nullptr || n < 20) return false;
  if ((packet[0] >> 4) != 4) return false;
  // IHL counts 4-byte units: a first byte of 0x45 gives 20, so at least 28 bytes are needed.
  // Values below 5 are refused.
  int ihl = (packet[0] & 0x0f) * 4;
  if (ihl < 20 || n < ihl + 8) return false;
  const unsigned char* icmp = packet + ihl;
  if (icmp[0] != 0) return false;
  uint16_t gotId;
  uint16_t gotSeq;
  memcpy(&gotId, icmp + 4, 2);
  memcpy(&gotSeq, icmp + 6, 2);
  return gotId == id && gotSeq == seq;
}

bool IsEchoReplyFrom(const unsigned char* packet, int n, uint16_t id, uint16_t seq,
                     uint32_t from) {
  if (!IsEchoReply(packet, n, id, seq)) return false;
  return memcmp(packet + 12, &from, 4) == 0;
}

int GradeMeanMs(int meanMs) {
  // Upper bounds are exclusive: 499 is NETFLOW, 500 already NETCONGESTIVE, and 5000 NETBLOCKED.
  if (meanMs < 500) return NETFLOW;
  if (meanMs < 1000) return NETCONGESTIVE;
  if (meanMs < 5000) return NETTERRIBLE;
  return NETBLOCKED;
}

}  // namespace zunetpkt
