#ifndef ZU_NETWORK_ZUETHERNET_H
#define ZU_NETWORK_ZUETHERNET_H

// Tools below IP: a raw Ethernet endpoint for one EtherType on every active interface, a
// discovery responder answering frames of EtherType 0x6060, and an ARP check whether another
// host already uses an IPv4 address. Raw sockets need CAP_NET_RAW.
//
// Frame: bytes 0-5 destination MAC, 6-11 source MAC, 12-13 EtherType (high byte first), then
// a payload of 1 to 1,486 bytes (a 1,500-byte frame at most).
// Active interfaces are those of "/proc/net/dev" that have received bytes, without names
// containing "lo"; at most 8, fixed when the endpoint is made.

#include "os/ZuExport.h"

// One interface of an endpoint.
typedef struct NetCardInfo {
  char cardname[20];
  unsigned char mac[6];
  int index;  // interface index
} NetCardInfo;

// An endpoint: one AF_PACKET socket bound to the EtherType (not to an interface).
typedef struct ENetHandle {
  NetCardInfo netCards[8];
  int cardsCount;
  int sock;
  unsigned int protoType;
} ENetHandle;

typedef void* HETHERNET;

// Called on the responder's thread before each answer, with the registered parameter.
typedef void (*DiscoverCBFun)(void* param);
typedef void* HDISCOVER;

ZU_BEGIN_C

// An endpoint on every active interface, or NULL with the cause in errbuf (64 bytes or null):
// "type value too big", "malloc error", "socket error:%s", "no active netcard but only loop",
// or the system's error text.
ZU_API HETHERNET zuEthernetCreate(unsigned int type, char* errbuf);
// Closes the socket, frees the endpoint and sets *hand to NULL; null is ignored.
ZU_API void zuEthernetDestory(HETHERNET* hand);
// Sends one frame on every card (or only on the card whose MAC is srcmac) to dstmac (null:
// broadcast). datalen below 1 gives "send param error", above 1,486 "send data too
// long(range:1-1486)"; null data with a length sends the header alone. 1 when a send
// succeeded, else 0 ("no such macaddr, or it's inactive", "send error,%s").
ZU_API int zuEthernetSendData(HETHERNET hand, const unsigned char* srcmac,
                              const unsigned char* dstmac, const char* data, int datalen,
                              char* errbuf);
// Receives one frame of the endpoint's EtherType sent by another host, waiting at most
// timeout ms (0: only what has arrived). *datalen: capacity in, payload length out; srcmac
// (6 bytes or null) gets the sender. 1, or 0 with "recv param error", "no active netcard",
// "recv error,%s", "recv timeout" or "buf length is %d,need at least %d".
ZU_API int zuEthernetRecvData(HETHERNET hand, unsigned char* srcmac, char* data, int* datalen,
                              char* errbuf, int timeout);
// True when the frame's source MAC is one of the endpoint's cards.
ZU_API bool zuEthPacketFromMe(HETHERNET hand, const char* packet);

// A responder answering every EtherType 0x6060 frame from another host with 32 zero bytes
// followed by data (1 to 1,454 bytes). When data holds at least 4 bytes and its first int
// (host order) is 1, the program's name (at most 99 characters and a NUL) is written at
// offset 344 of the answer's data, as far as the data reaches. NULL on failure (printed).
ZU_API HDISCOVER zuDiscoverServerStart(const char* data, int datalen);
ZU_API HDISCOVER zuDiscoverServerStartEx(const char* data, int datalen, DiscoverCBFun cbFun,
                                         void* cbParam);
// Stops the responder's thread, destroys its endpoint and frees it; null is ignored.
ZU_API void zuDiscoverServerStop(HDISCOVER handle);
// Replaces the answer's data (1 to 1,454 bytes; the name is not inserted again). Safe from the
// callback and from other threads.
ZU_API bool zuDiscoverRefreshData(HDISCOVER handle, const char* data, int datalen);

// 1 when another host answers ARP for the address, 0 when none does within about 500 ms (or
// the address is one of this host's own), -1 when the check cannot be made.
ZU_API int zuCheckIpConflict(const char* ip);

ZU_END_C

#endif
