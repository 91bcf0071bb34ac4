#ifndef ZU_KNET_MYSELECT_H
#define ZU_KNET_MYSELECT_H

// The KNet object: the I/O core plus the send queue with its two sending threads and the
// received-message queue with its notifying thread.

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <unordered_map>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "network/ZuKNet.h"
#include "network/knet_linux/KNetDeps.h"
#include "network/knet_linux/SelectServer.h"

// Buffer recycler in three size classes (small up to 999 bytes, big below 102,400, huge).
class CMyMemPool {
 public:
  CMyMemPool();
  ~CMyMemPool();
  char* PopMem(int nSize, int& nRealSize);
  void PushMem(char* pBuf, int nSize);
  long long GetMemPoolSize();
  void FreeAll();
  void UnInit() { FreeAll(); }

 private:
  std::list<SMyMem>& ListFor(int nSize);
  std::list<SMyMem> m_lsHugeMem;
  std::list<SMyMem> m_lsBigMem;
  std::list<SMyMem> m_lsSmallMem;
  HZUMutex m_cs;
};

// One queued message.
struct SMyNetMsg {
  unsigned long sIP;
  unsigned int sClient;
  char* pData;  // a received message's data (sends carry body)
  unsigned long Length;
  unsigned long nBufSize;
  int nDestFlag_Single1All2Oth3;
  int bSendWithNetSequence;
  uint64_t nSerial;  // the connection a single send was meant for (0: none was live)
  // Received messages: the connection, pinned until the message has been delivered, so that
  // its descriptor cannot pass to a new connection while the message is reported with it.
  CIOCPContext* pConn;
  // A received body that stays in the receive buffer it arrived in (pData points into it):
  // large bodies are delivered from there instead of being copied.
  CIOCPBuffer* pRecvBuf = nullptr;
  // A single send counted in its connection's send account when it was accepted.
  bool bCounted = false;
  // A send's body, shared by the copies of a message for many connections.
  zuknet::SendBody body;
  // A message for many connections: the connections (socket, serial) that accepted a copy
  // when it was sent, each counted in its send account.
  std::vector<std::pair<unsigned int, uint64_t> > targets;
};

// The received-message queue: one queue per connection, popped in turns, so that a message
// of a new connection waits one round of the busy ones, not their whole backlog.
class CMySelectAssist {
 public:
  CMySelectAssist();
  ~CMySelectAssist();
  int RecvMsg_Push(unsigned long sIP, unsigned int sClient, const char* pData, unsigned long nLen,
                   CIOCPContext* pConn = nullptr);
  // Queues a body in its own receive buffer, which the queue then owns.
  void RecvMsg_PushBuffer(unsigned long sIP, unsigned int sClient, CIOCPBuffer* pBuf,
                          CIOCPContext* pConn);
  int RecvMsg_Pop(SMyNetMsg& msg);
  void RecvMsg_MemPool(SMyNetMsg& msg);
  long long TotalMemory();
  void RecvMsg_FreeAll();

 private:
  void PushLocked(const SMyNetMsg& msg);
  // Connections with waiting messages, keyed by the connection record (pinned while it has
  // messages queued) or, without one, by the socket; m_turns holds each key once, next first:
  // [0] connections whose peer keeps them open, [1] those whose peer has closed its side or
  // that have ended. The two take turns while both have messages waiting, so a message of a
  // fresh connection waits for the other open connections only, however many closed ones
  // still have messages waiting, and these still get every other delivery.
  static int KindOf(const SMyNetMsg& msg);
  std::unordered_map<uintptr_t, std::deque<SMyNetMsg> > m_byConn;
  std::deque<uintptr_t> m_turns[2];
  int m_nNextKind = 0;
  HZUMutex m_cs;
  CMyMemPool m_myMemPool;
};

class CMySelect : public CSelectServer, public IKNet {
 public:
  CMySelect();
  ~CMySelect() override;

 protected:
  void AppendLog(std::string strLog) override {}
  void OnConnectionEstablished(CIOCPContext* pContext) override;
  void OnConnectionClosing(CIOCPContext* pContext, CIOCPBuffer* pBuffer) override;
  void OnConnectionError(CIOCPContext* pContext, CIOCPBuffer* pBuffer, int nError) override;
  void OnReadCompleted(CIOCPContext* pContext, CIOCPBuffer* pBuffer) override;
  void OnWriteCompleted(CIOCPContext* pContext, CIOCPBuffer* pBuffer) override {}

 public:
  int Init(KNetProcessRecvData* pProcessRecvData, int iListenPort, void* pInvoker) override;
  void UnInit() override;
  int Connect(unsigned long sIP, int nPort, unsigned int& sConnectedClient) override;
  int DisConnectClient(unsigned int sClient) override;
  void SendWithNetSequence(int bSendWithNetSequence) override;
  int SendMsgSync(unsigned int sClient, char* pData, unsigned long Length) override;
  int SendMsg(unsigned int sClient, char* pData, unsigned long Length) override;
  int SendMsgToAll(char* pData, unsigned long Length) override;
  int SendMsgToOther(unsigned int ExceptSocket, char* pData, unsigned long Length) override;
  void SetSendQueueMaxLength(int nMaxLength) override;
  int GetStatus(int nStatusType, void* pValueBuf, int nValueBufSize, int& nValueBytes,
                int& nValueDataType, unsigned int sClient) override;
  // Inside the callback for a received message of sClient: keeps nBytes and one message
  // counted in the connection's receive budget until ReleaseDelivered. The connection's
  // serial, or 0 (nothing held) outside such a call or once the connection is closing.
  uint64_t HoldDelivered(unsigned int sClient, unsigned long nBytes);
  // Inside the callback reporting sClient's close: keeps the connection's number from new
  // connections until ReleaseDelivered (the answer is then a close ticket).
  void ReleaseDelivered(uint64_t nTicket, unsigned long nBytes);
  // Bytes held by received messages that wait for delivery.
  long long QueuedRecvBytes() { return m_assist.TotalMemory(); }

 private:
  static void _SendingThreadPro(void* pParam);
  static void _NotifyingThreadPro(void* pParam);
  static void OnSocketGone(void* pOwner, unsigned int s);
  void GiveBackRecv(SMyNetMsg& msg);  // a delivered (or dropped) received message's buffer
  // A received message has been delivered or dropped: its buffer, its place in the backlogs
  // and its pin of the connection's record go.
  void FinishRecv(SMyNetMsg& msg);
  void SendingLoop();
  void NotifyingLoop();
  void ReportEvent(CIOCPContext* pContext, unsigned long nLength);
  bool AddSendingThreadSock(unsigned int s);
  void RemoveSendingThreadSock(unsigned int s);
  // Claims a pinned connection's socket, waiting while another writer has it.
  bool ClaimWaiting(CIOCPContext* pContext);
  int QueueMsg(unsigned int sClient, const char* pData, unsigned long Length, int nDest, bool bLimit);
  void WriteSingle(SMyNetMsg& msg);
  void WriteMany(SMyNetMsg& msg);
  void FreeSendQueue();
  void SenderEnded();
  void ReleaseCloseHolds();

  CMyMemPool m_myMemPool;
  std::atomic<int> m_nSendQueMaxLen;
  void* m_pInvoker;
  std::atomic<int> m_bInited;
  std::atomic<int> m_bUnInited;
  std::atomic<int> m_bSendWithNetSequence;
  std::list<unsigned int> m_lsSendMsgSock;
  HZUMutex m_lkSendingMsgSock;
  std::atomic<int> m_bSendingThreadWork;
  HZUKNetThread m_h_arrSendingThread[2];
  sem_t m_semSending;
  HZUMutex m_SendingLock;
  std::list<SMyNetMsg> m_lsSendingMsg;
  std::atomic<int> m_bNotifyingThreadWork;
  HZUKNetThread m_hNotifyingThread;
  sem_t m_semNotifying;
  CMySelectAssist m_assist;
  CMyStatusManager m_myStatusMan;
  std::atomic<KNetProcessRecvData*> m_pProcessRecvData;
  // Sending threads that have not left their loop; UnInit waits on m_sendersEnded for them.
  int m_nSendersRunning;
  std::mutex m_sendersLock;
  std::condition_variable m_sendersEnded;
  // Closes held by the layer above (HoldDelivered inside a close report), by ticket.
  std::mutex m_closeHoldLock;
  std::map<uint64_t, CIOCPContext*> m_closeHolds;
  uint64_t m_nCloseHolds = 0;
};

#endif
