#ifndef ZU_NETWORK_ZUKNET_H
#define ZU_NETWORK_ZUKNET_H

// KNet: framed TCP message transport. Every message is one frame: an 8-byte head
// (total length and the same word XOR 0x1427D259) followed by the body.
//
// Answers: the functions below that answer int give 1 for success and 0 for failure (not the
// ZuErr codes of the rest of the family, where 0 is success).
//
// Budgets (the README's Limits give the figures), each shared:
// - Received messages waiting for the callback: 8 MiB or 1,000 messages per connection, and
//   64 MiB or 1,000 messages for the whole process (every object, closed connections'
//   messages included). Share: a connection, and an object (once another has messages
//   waiting), is read only while what it has waiting is less than stays free of the
//   process's budgets (one alone: half of them). Past
//   a budget or its share KNet stops reading that connection (TCP holds its peer back) and
//   delivers every message it has read; nothing a peer sent on an accepted connection is
//   dropped, also once the peer has closed. A body that fits the process's budget is begun
//   once the other connections, held back meanwhile, have left room for it. Connections whose
//   peer has closed its side are read and delivered in turns that alternate with those of
//   the open connections, so a fresh connection does not wait for them.
// - Sends accepted and not yet written: 64 MiB per connection (up to 4 times that while its
//   peer keeps reading) and 256 MiB for the whole process (every copy of a message for many
//   connections counted). Share: a connection, and an object (while another owes), may owe
//   after a send no more than stays free of the process's budget (one alone: half of it), so a peer that reads is
//   never refused for what slow ones hold. A send, or the copy for one connection, that would
//   pass a budget or a share is refused at once; what was accepted is written. The process's
//   budget is "SendBudgetMiB" (MiB) in section "Config1" of "./KNetconfig" in the working
//   directory, read once per process; the other budgets are fixed.
// - About 2,000 connections per object whose peer keeps them open, 4,000 in all: at that cap,
//   and while no descriptor or free socket number is left, new connections wait in the
//   listener's queue until one ends.
// - A connection's descriptor is closed as soon as it ends; its socket number goes to no new
//   connection of the object while messages of the old one still wait for delivery. The rule
//   that drops every connection of an address once it has 100 counts open connections.

#include "os/ZuErr.h"
#include "os/ZuExport.h"

// One callback for everything an object reports:
//   pData != NULL           : one received message of Length bytes (notifying thread);
//   pData == NULL, Length 1 : a connection was accepted (I/O thread);
//   pData == NULL, Length 0 : a connection was closed by the I/O thread (I/O thread).
// sIP is the peer's IPv4 address in network byte order. The data are borrowed for the call.
// The callback may send (zuNetSendMsg and the others) and disconnect, also on sClient.
typedef void KNetProcessRecvData(unsigned long sIP, unsigned int sClient, char* pData,
                                 unsigned long Length, void* pInvoker);

// The transport object as other libraries see it. The order of the operations is fixed.
class IKNet {
 public:
  virtual int Init(KNetProcessRecvData* pProcessRecvData, int iListenPort, void* pInvoker) = 0;
  virtual void UnInit() = 0;
  virtual int Connect(unsigned long sIP, int nPort, unsigned int& sConnectedClient) = 0;
  virtual int DisConnectClient(unsigned int sClient) = 0;
  virtual void SendWithNetSequence(int bSendWithNetSequence) = 0;
  virtual int SendMsgSync(unsigned int sClient, char* pData, unsigned long Length) = 0;
  virtual int SendMsg(unsigned int sClient, char* pData, unsigned long Length) = 0;
  virtual int SendMsgToAll(char* pData, unsigned long Length) = 0;
  virtual int SendMsgToOther(unsigned int ExceptSocket, char* pData, unsigned long Length) = 0;
  virtual void SetSendQueueMaxLength(int nMaxLength) = 0;
  virtual int GetStatus(int nStatusType, void* pValueBuf, int nValueBufSize, int& nValueBytes,
                        int& nValueDataType, unsigned int sClient) = 0;
  virtual ~IKNet() {}
};

// Handle of a transport object: points at its IKNet part.
typedef void* HKELM_NET;

// Largest body a frame may carry.
#define ZU_KNET_MAX_BODY 30000000

// Makes an object listening on iListenPort (all addresses); 0 (or less) makes an object that
// only connects. While the port is in use the bind is tried again every 5 s, for 120 s, and
// then NULL is answered (the reason is printed once, at the first failure); the call blocks
// meanwhile. NULL also when the listener cannot be set up at all.
ZU_API HKELM_NET zuCreateKNet(KNetProcessRecvData* pProcessRecvData, int iListenPort, void* pInvoker);
ZU_API void zuDestroyKNet(HKELM_NET handle);
// Connects to sIP (network byte order) : nPort, waiting up to 20 s. 1 connected, and the new
// connection's number is written to sConnectedClient (declared const, written all the same);
// 0 on failure (sConnectedClient is then 0xFFFFFFFF).
ZU_API int zuNetConnect(HKELM_NET handle, unsigned long sIP, int nPort,
                        const unsigned int& sConnectedClient);
ZU_API void zuNetSendWithNetSequence(HKELM_NET handle, int bSendWithNetSequence);
// Queues a copy of the message for sClient and returns (written by the object's own threads).
// 1 accepted; 0 refused: a budget or share above, the send-queue length, a connection that
// has ended, that never existed, or whose peer has closed its side with nothing more to read.
ZU_API int zuNetSendMsg(HKELM_NET handle, unsigned int sClient, char* pData, unsigned long Length);
ZU_API int zuNetSetSendQueLength(HKELM_NET handle, int length);
// Writes the message and waits until it has left: 1 written, 0 refused or not written (as
// zuNetSendMsg, or the peer took nothing for 30 s).
ZU_API int zuNetSendMsgSync(HKELM_NET handle, unsigned int sClient, char* pData, unsigned long Length);
// A copy for every connection (but ExceptSocket): a connection whose copy would pass its own
// or the process's send bound is left out. 0 when every connection refused its copy (or on
// bad arguments), else 1 (also with no connection at all).
ZU_API int zuNetSendMsgToAll(HKELM_NET handle, char* pData, unsigned long Length);
ZU_API int zuNetSendMsgToOther(HKELM_NET handle, unsigned int ExceptSocket, char* pData,
                               unsigned long Length);
ZU_API int zuNetDisConnectClient(HKELM_NET handle, unsigned int sClient);
// nStatusType 1: sClient's last activity (16 bytes). ZU_KNET_STATUS_CONN: two uint64_t, the
// serial of sClient's connection (as a zuNetHoldDelivered ticket) and how many messages have
// been received on it so far; inside the receive callback for a message of sClient or for its
// close, of that connection (also once it is closed), else of the live one (0: none).
#define ZU_KNET_STATUS_CONN 100
ZU_API int zuNetGetStatus(HKELM_NET handle, int nStatusType, void* pValueBuf, int nValueBufSize,
                          const int& nValueBytes, const int& nValueDataType, unsigned int sClient);

// For libraries layered on KNet. A connection is not read while 8 MiB or 1,000 of its received
// messages wait for the callback (held ones count for the connection only, not in the
// process's backlog). A library that queues a message again before its own
// application takes it keeps the message counted in that budget until then:
// Called from inside the receive callback for the message being delivered: keeps nBytes bytes
// and one message counted in sClient's receive budget after the callback returns. Answers a
// ticket naming this connection (never 0, never reused for another connection of the object),
// or 0 when the connection is gone, the handle is null or the call is not made from inside the
// callback for a message of sClient (nothing is then held). Called from inside the callback
// reporting sClient's close (no data, length 0), it keeps the connection's number from new
// connections (a send to it fails) until the ticket is given back with nBytes 0.
ZU_API unsigned long long zuNetHoldDelivered(HKELM_NET handle, unsigned int sClient, unsigned long nBytes);
// Gives back what one zuNetHoldDelivered(..., nBytes) kept, once the application has taken the
// message. A ticket whose connection has ended is ignored; reading of the connection resumes
// when its budget allows again. Safe from any thread, also after the connection closed; never
// blocks on the callback.
ZU_API void zuNetReleaseDelivered(HKELM_NET handle, unsigned long long ticket, unsigned long nBytes);

// The transport's own threads (POSIX threads, joinable).
typedef void* HZUKNetThread;
typedef void (*zuKNetThreadProc)(void* pUserData);

// Starts time_proc(pUserData) on a new thread; nPriority is ignored. NULL on failure.
ZU_API HZUKNetThread zuKNetThreadBegin(zuKNetThreadProc time_proc, void* pUserData,
                                       unsigned int nPriority);
// Asks the thread to stop and waits up to nWaitSec seconds for it; a thread that does not
// stop in time is cancelled. 0 ended (handle freed), 18 still running (handle kept),
// 2 null handle or negative wait.
ZU_API ZuErr zuKNetThreadEnd(HZUKNetThread hThread, int nWaitSec);
// 1 once zuKNetThreadEnd asked the thread to stop, else 0 (also for a null handle).
ZU_API int zuKNetThreadIsStop(HZUKNetThread hThread);

#endif
