#ifndef ZU_NETWORK_ZUUDP_H
#define ZU_NETWORK_ZUUDP_H

// A UDP helper owning one IPv4 datagram socket, with an optional receive thread that hands
// each datagram (at most 512 bytes) to a callback; and an ICMP echo tool that measures round
// trips and grades a link (NETSTATE). Ping needs CAP_NET_RAW.

#include <netinet/in.h>

#include "network/ZuNetEvaluate.h"
#include "os/ZuExport.h"
#include "thread/ZuThread.h"

typedef struct tagUDPStruct* HZUUDP;

// One received datagram: handle, data, length, sender's dotted address and port (host order),
// user data. Runs on the receive thread.
typedef void (*ZuUdpCallBack)(HZUUDP handle, char* data, unsigned int len, const char* szIP,
                              unsigned int nPort, void* pUserData);

typedef struct tagUDPStruct {
  int nFlag;            // 1 while the receive thread is to run
  unsigned int hSock;   // the socket; all ones once closed
  unsigned int nPort;   // listening port
  char szGroupIP[16];
  struct in_addr mcaddr;
  struct sockaddr_in localaddr;
  HZUThread handle;     // receive thread
  ZuUdpCallBack pCallBack;
  void* pUserData;
} UDPStruct;

ZU_BEGIN_C

// A helper with an unbound socket; NULL when no socket can be had.
ZU_API HZUUDP zuUdpInit(ZuUdpCallBack pCallBack, void* pUserData);
// Ends listening, closes the socket and frees the handle; null is ignored.
ZU_API void zuUdpUninit(HZUUDP handle);
// Starts the receive thread on nPort (any address, broadcasts allowed). 1; 0 for a null
// handle, a closed socket or when already listening. A failed bind prints
// "UDP %s() line:%d, port:%d,bind failed:%s\n" and closes the socket.
ZU_API int zuUdpBeginListen(HZUUDP handle, unsigned int nPort);
// Wakes the receive thread, ends it and closes the socket. 0.
ZU_API int zuUdpEndListen(HZUUDP handle);
// Sends one datagram; the byte count, -1 on error, 0 for a null handle or address.
ZU_API int zuUdpSendTo(HZUUDP handle, const char* pData, int nDataLen, const char* szIP,
                       unsigned int nPort);
// Receives one datagram in the caller's thread, waiting at most nTimeOut ms (0 or less: no
// limit). Its length, or 0 on error or time-out. pRecvIP (16 bytes) and pRecvPort get the
// sender when given.
ZU_API int zuUdpRecvFrom(HZUUDP handle, char* pRecvIP, unsigned int* pRecvPort,
                         char* pRecvDataBuf, int nBufLen, int nTimeOut);
// Sets SO_BROADCAST. 1 / 0.
ZU_API int zuUdpSetBroadCast(HZUUDP handle, int broadcast);

// nTimes echo requests to szIP, one after the other; each entry gets the round trip in ms or
// -1 when no reply came within 2 s. False when the arguments are bad or no raw socket can be
// opened.
ZU_API bool zuPingForTime(const char* szIP, int nTimes, int* pnResultMiliSec);
// Ten echo requests; the mean round trip (a lost one counts 5,000 ms) graded: below 500 ms
// NETFLOW, below 1,000 NETCONGESTIVE, below 5,000 NETTERRIBLE, else NETBLOCKED.
ZU_API bool zuPingForState(const char* szIP, int* pnNetState);

ZU_END_C

// The echo tool behind zuPingForTime.
class ZU_API CZUPingTool {
 public:
  CZUPingTool();
  ~CZUPingTool();
  // See zuPingForTime.
  bool Ping(const char* szIP, int nTimes, int* pnResultMiliSec);
  // The grade of ten results (lost: -1).
  static int Grade(const int* pnResults, int nCount);

 private:
  int m_sock;
  unsigned short m_id;
};

#endif
