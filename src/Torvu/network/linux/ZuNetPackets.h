#ifndef ZU_TORVU_NETWORK_LINUX_ZUNETPACKETS_H
#define ZU_TORVU_NETWORK_LINUX_ZUNETPACKETS_H

// Frames and packets of the tools below IP, built and checked without I/O.
//
// Ethernet frame: 0-5 destination MAC, 6-11 source MAC, 12-13 EtherType (high byte first),
// payload from 14, 1,500 bytes at most.
// ARP request payload (60 bytes): 0-1 hardware type 1, 2-3 protocol 0x0800, 4 hardware size 6,
// 5 protocol size 4, 6-7 operation (1 request, 2 reply), 8-13 sender MAC, 14-17 sender IPv4,
// 18-23 target MAC, 24-27 target IPv4 (16-bit values high byte first), then 32 zero bytes.
// ICMP echo request (22 bytes): 0 type 8, 1 code 0, 2-3 checksum, 4-5 identifier and 6-7
// sequence (host order), 8-11 sending clock, 12-21 'E'.

#include <stddef.h>
#include <stdint.h>

#include "os/ZuExport.h"

namespace zunetpkt {

const int kEthHeader = 14;
const int kEthFrame = 1500;
const int kEthMaxPayload = kEthFrame - kEthHeader;  // 1,486
const int kArpPayload = 60;
const int kArpUsed = 28;  // bytes of a reply that are read
const int kEchoRequest = 22;

enum FrameVerdict {
  kFrameIgnore = 0,    // short, another EtherType, or sent by one of our cards
  kFrameTooLarge = 1,  // from another host, payload above the capacity
  kFrameAccept = 2
};

// The verdict on a received frame of n bytes for an endpoint of `type` with the given cards'
// MACs and a payload capacity.
FrameVerdict CheckFrame(const unsigned char* frame, int n, unsigned type,
                               const unsigned char (*own)[6], int ownCount, int capacity);
// True when the frame's source MAC is one of own.
bool FromOwn(const unsigned char* frame, const unsigned char (*own)[6], int ownCount);

// Discovery (EtherType 0x6060): an answer's payload is 32 zero bytes followed by the
// application data (at least one byte). A frame is a request, and may be answered, when its
// source MAC is a single host's (group bit of the first byte clear: never broadcast or
// multicast) and its payload does not have the answer's layout. So two responders never
// answer each other.
const int kDiscoverAnswerHead = 32;
bool IsDiscoverRequest(const unsigned char* srcMac, const char* payload, int n);

// Writes header and payload (null: header alone); the frame's length.
int BuildFrame(unsigned char* out, const unsigned char* dst, const unsigned char* src,
                      unsigned type, const char* payload, int len);

// senderIp and targetIp as in_addr.s_addr (network order in memory).
void BuildArpRequest(unsigned char* out60, const unsigned char* senderMac, uint32_t senderIp,
                            uint32_t targetIp);
// True when the payload is an ARP reply whose sender IPv4 is ip (needs 28 bytes).
bool IsArpReplyFrom(const unsigned char* payload, int n, uint32_t ip);

// RFC 1071 checksum of n bytes.
uint16_t InternetChecksum(const unsigned char* p, size_t n);
void BuildEchoRequest(unsigned char* out22, uint16_t id, uint16_t seq, uint32_t clock);
// True when an IPv4 packet of n bytes carries an echo reply with this identifier and
// sequence: header length from IHL, at least IHL + 8 bytes.
bool IsEchoReply(const unsigned char* packet, int n, uint16_t id, uint16_t seq);
// The same, and the packet's IPv4 source (header bytes 12-15) is `from` (s_addr, network
// order in memory): identifiers are easy to guess, so only the pinged host's replies count.
bool IsEchoReplyFrom(const unsigned char* packet, int n, uint16_t id, uint16_t seq,
                     uint32_t from);

// Grade of a mean round trip in ms.
int GradeMeanMs(int meanMs);

}  // namespace zunetpkt

#endif
