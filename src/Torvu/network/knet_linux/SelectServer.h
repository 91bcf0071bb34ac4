#ifndef ZU_KNET_SELECTSERVER_H
#define ZU_KNET_SELECTSERVER_H

// The I/O core of a KNet object: listener, live connections, one worker thread that polls
// every connection, reads frames and reports accepted connections, messages and closes.
// SelectServer.cpp holds the connections and the worker, SelectServerSend.cpp the sending
// path, SelectServerBuffers.cpp the memory kept for reuse; a record's lifetime is
// CConnLife (KNetConnLife.h), a connection's debt of accepted sends CSendAccount
// (KNetSendAccount.h).
//
// Locks, in the order they are taken: the connection list (m_ConnectionListLock; close events
// are reported with it held), a record's Lock, its outLock, then m_serialLock or a record's
// lifetime lock; the history lock, and the buffer lock before the send-bodies lock, are taken
// with no other of these held but the first three.

#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "network/ZuKNet.h"
#include "network/knet_linux/KNetConnLife.h"
#include "network/knet_linux/KNetFrame.h"
#include "network/knet_linux/KNetSendAccount.h"
#include "os/ZuSync.h"
#include "os/ZuTypes.h"

namespace zuknet {

// Tunables the tests shorten.
struct CoreSettings {
  int nBindRetryMs = 5000;     // pause between bind attempts while the port is in use
  int nBindGiveUpMs = 120000;  // no new attempt after this long
  int nConnectTimeoutMs = 20000;
  // A connection whose peer has taken no byte of its waiting output for this long is ended
  // through the receive path (close event).
  int nStallCloseMs = 30000;
  // Bytes (heads included) of the sends accepted for one connection and not yet written,
  // wherever they wait. A send to one connection (a copy of a message for every connection
  // included) that would pass them is refused at once while the peer has taken nothing for
  // nFullIdleMs; while it keeps taking bytes, sends are accepted up to nHeldFactor times the
  // bound and refused at once beyond. What was accepted is written however slowly the peer
  // reads.
  uint64_t nMaxQueuedBytes = static_cast<uint64_t>(64) << 20;
  int nFullIdleMs = 100;
  int nHeldFactor = 4;
  // The same bytes for all connections of the process together (every object, every copy of
  // a message for every connection): a send that would pass them is refused at once, and so
  // is one that would leave its connection, or its object, owing more than stays free of them
  // (its share: see KNetSendAccount.h). A value "SendBudgetMiB" in section "Config1" of
  // "./KNetconfig" (read once per process) replaces it.
  uint64_t nProcessSendBytes = static_cast<uint64_t>(256) << 20;
  // Received messages of one connection that may wait for delivery, in bytes and in number.
  // Past either budget the connection is not read (the peer's sends back up in TCP) until
  // its backlog is delivered.
  uint64_t nRecvBudgetBytes = static_cast<uint64_t>(8) << 20;
  int nRecvBudgetMsgs = 1000;
  // The same for the received messages of all connections of the process together, closed
  // ones included, that wait for delivery: past either, no connection is read until the
  // backlog has gone below (about one second of deliveries in number). Each connection, and
  // each object, has a share of them: it is read only while what it has waiting is less than
  // stays free of either budget (one alone takes half, one that reads a fresh peer finds room
  // however many others wait). A body that would pass the bytes is begun once the backlog has
  // room for it or is empty; meanwhile the first such body holds every other connection back
  // while the backlog has no room for it, so the backlog drains until it fits. A socket the
  // peer has reset or hung up is read under the same budgets (only one with nothing left to
  // read is looked at regardless, to end it). Connections whose peer has closed its side are
  // read, and their messages delivered, in turns of their own that alternate with those of
  // the open connections, so a fresh connection waits for the open ones only.
  uint64_t nProcessRecvBytes = static_cast<uint64_t>(64) << 20;
  int nProcessRecvMsgs = 1000;
  // Receive buffers larger than this (a body of 1 MiB and its terminating byte) are freed
  // instead of being kept for reuse, but for one that is kept this long after its last use.
  int nKeepBufferMax = (1 << 20) + 1;
  int nSpareKeepMs = 2000;
  // Receive buffers kept for reuse by one object, in bytes all together (a connection's
  // receive budget: a steady stream of bodies on one connection reuses its buffers).
  uint64_t nKeepBuffersTotal = static_cast<uint64_t>(8) << 20;
  // Accepting pauses this long when the process or the system has no descriptor left.
  int nAcceptPauseMs = 200;
};
CoreSettings& Settings();  // not exported: the tests link the internal static library
// The process's send budget in force (nProcessSendBytes, or the value of "./KNetconfig").
uint64_t ProcessSendBudget();
// Received messages of the process that wait for delivery, in bytes and in number.
uint64_t ProcessRecvBytes();
int ProcessRecvMsgs();

// A body to be sent, shared by every copy of a message for many connections. Its block goes
// back to the object's cache of send blocks (or to the system) once the last copy is written.
typedef std::shared_ptr<char> SendBody;

// The socket of a record once its connection is closed.
const uint32_t kClosedSocket = 0xFFFFFFFFu;

// A block of at least kLargeFree bytes was freed: the worker gives free memory back to the
// system soon (see ReturnFreeMemory). Any thread.
const unsigned long kLargeFree = 1u << 20;
void NoteLargeFree(unsigned long nBytes);
// Gives memory the allocator holds free back to the system once no large block has been
// freed for 300 ms, and when more than 4 MiB lie free (looked at once a second). Worker only.
void ReturnFreeMemory();

// Asks the system to back a large block that is about to be filled with large pages, so that
// filling it takes a handful of page faults instead of thousands. Small blocks are left alone.
void AdviseLargeBlock(void* p, size_t n);

}  // namespace zuknet

// A receive buffer: the record and its data area are one allocation.
struct CIOCPBuffer {
  uint32_t sClient;
  char* buff;
  int nLen;
  int nMaxLen;
  int nBufferSize;
};

// One connection.
struct CIOCPContext {
  std::atomic<uint32_t> s;  // all ones once closed
  sockaddr_in addrLocal;
  sockaddr_in addrRemote;
  std::atomic<int> bClosing;
  HZUMutex Lock;
  // Beyond the record as peers know it: the partial frame, the identity of this
  // connection (descriptor numbers are reused), and the writers using the descriptor.
  zuknet::CFrameReassembler recv;
  CIOCPBuffer* pBody;
  uint64_t nSerial;
  // Pins (taken under the list lock while the connection is live): by writers, and by every
  // received message of the connection until it has been delivered (the record only: the
  // descriptor is closed as soon as the connection ends). Decides who frees the record and
  // when a descriptor closed under a writer goes.
  zuknet::CConnLife life;

  // Frames waiting to be written, oldest first. Writes never block: what the socket does not
  // take now stays here, and the worker goes on once the socket is writable again.
  struct OutFrame {
    unsigned char head[8];
    zuknet::SendBody data;
    unsigned long len;   // body bytes
    unsigned long done;  // bytes of head and body written
    uint64_t seq;
  };
  std::mutex outLock;
  std::deque<OutFrame> out;              // under outLock
  uint64_t nOutSeqQueued;                // under outLock: frames ever queued
  uint64_t nOutSeqDone;                  // under outLock: frames written completely
  bool bOutBroken;                       // under outLock: a write failed or the socket went
  std::atomic<uint64_t> nOutBytes;       // bytes waiting in out
  zuknet::CSendAccount sendAccount;      // bytes accepted and not yet written
  std::atomic<uint64_t> nOutProgressMs;  // last time the peer took a byte (or the first wait)
  std::atomic<uint64_t> nOutWritten;     // bytes the socket has taken, ever
  uint64_t nOutAckedSeen;                // worker only: bytes the peer was seen to take
  // Received messages of this connection not yet delivered, and their bytes.
  std::atomic<int> nUndeliveredMsgs;
  std::atomic<uint64_t> nUndeliveredBytes;
  // Length of a body whose reading waits for the backlog to make room for it; 0 none.
  std::atomic<uint64_t> nBodyWaiting;
  // Under the object's m_waitLock: received messages of the connection in the object's
  // delivery queue and their bytes, and whether the connection has ended with some of them
  // still there (its socket number, nClosedFd, is then given to no new connection until they
  // have been delivered).
  // (Atomic as well: a callback cancelled in the middle gives its message back while unwinding,
  // where a thread's locks may not be seen by the race detector.)
  std::atomic<int> nQueuedMsgs;
  std::atomic<uint64_t> nQueuedBytes;
  bool bClosedWaiting;
  int nClosedFd;
  // The peer has closed its side (seen by the worker; what it sent is still read): the
  // connection is read and its messages are delivered in turns apart from the open ones.
  std::atomic<bool> bPeerClosed;
  bool bHungUp;  // worker only: the socket has reported a hang-up or an error
};

// Last activity per socket.
class CMyStatusManager {
 public:
  CMyStatusManager();
  ~CMyStatusManager();
  void SocketLastRecvTime_Set(unsigned int s);
  int SocketLastRecvTime_Get(unsigned int s, ZuSystemTime& time);
  void OnSocketRemove(unsigned int s);
  void OnSocketAllRemove();

 private:
  std::map<unsigned int, ZuSystemTime> m_mapLastRecvTime;
  HZUMutex m_cs;
};

class CSelectServer {
 public:
  CSelectServer();
  virtual ~CSelectServer();

  int Start(int nPort, int nMaxConnections, int nMaxFreeBuffers, int nMaxFreeContexts);
  int Shutdown();
  void InitSetStatusMan(CMyStatusManager* pStatusMan) { m_pStatusMan = pStatusMan; }
  int Connect(unsigned long sIP, int nPort, unsigned int& sConnectedClient);
  int SendText(unsigned long sIP, unsigned int s, char* pData, int nLen, int bNetSequence);
  void CloseAConnection(CIOCPContext* pContext);
  void CloseAllConnections();
  int FindContext(unsigned int s, CIOCPContext** ppContext);
  int GetCurrentConnection();

  // A live connection kept from being closed under a writer: while pinned, a close shuts the
  // socket down but keeps the descriptor, so its number cannot pass to a new connection.
  // nSerial 0 accepts any connection on s. NULL when s is not live (or is another one).
  CIOCPContext* PinContext(unsigned int s, uint64_t nSerial = 0);
  void UnpinContext(CIOCPContext* pContext);
  // Whether the peer of a pinned connection has closed its side and nothing of what it sent
  // is left to read (the connection is about to end).
  static bool PeerFinished(const CIOCPContext* pContext);
  // Serial of the live connection on s, 0 when none.
  uint64_t SerialOf(unsigned int s);
  // Socket and serial of every live connection, in list order.
  void LiveConnections(std::vector<std::pair<unsigned int, uint64_t> >& out);
  // Writes one frame on a pinned connection and waits until it has left: 1 written, 0 refused,
  // dropped with its connection, or the peer took nothing for the stall bound.
  int SendFrame(CIOCPContext* pContext, const char* pData, unsigned long nLen, int bNetSequence);
  // How a frame handed to QueueFrame stands to its connection's send account.
  enum Admission {
    kWithinBound,  // counted now if it fits the bound and the process's budget, else refused
    kCounted,      // counted when the send was accepted (CountSend)
  };
  // Queues one frame on a pinned connection (the body may be shared with other frames) and
  // writes what the socket takes at once. 0 when the frame is refused (too large, the
  // connection's output broken, or over a bound as its admission says); a refused kCounted
  // frame is uncounted. *pSeq: the frame's number on the connection.
  int QueueFrame(CIOCPContext* pContext, zuknet::SendBody body, unsigned long nLen,
                 int bNetSequence, uint64_t* pSeq = nullptr, Admission admission = kWithinBound);
  // Counts a send of nLen body bytes for a pinned connection, when it fits the connection's
  // bound and the process's budget; it stays counted until its frame is written or dropped,
  // or the connection ends. UncountSend: one counted send that never reached QueueFrame.
  bool CountSend(CIOCPContext* pContext, unsigned long nLen);
  void UncountSend(CIOCPContext* pContext, unsigned long nLen);
  // A block for a body of nLen bytes that is to be sent. Blocks of written bodies are reused
  // for a while, so a stream of large sends does not have fresh pages cleared for each one;
  // blocks of 1 MiB and more are otherwise given back to the system when freed.
  zuknet::SendBody NewSendBody(unsigned long nLen);
  // Frames waiting on all connections.
  int PendingOutFrames() const { return m_nPendingOutFrames.load(); }
  // Shuts every live socket down (wakes writers blocked on a stalled peer).
  void ShutdownAllSockets();
  // A received message of the connection was queued for delivery (bQueued), or held above
  // KNet after its delivery, and has been delivered (or dropped) or given back: the
  // connection's backlog, which decides whether it is read. Queued messages count in the
  // process's backlog as well, closed connections' included.
  void BacklogAdded(CIOCPContext* pContext, unsigned long nLen, bool bQueued);
  void BacklogDone(CIOCPContext* pContext, unsigned long nLen, bool bQueued);
  // A received message's record pin (see CIOCPContext::life) given back.
  void UnpinMessage(CIOCPContext* pContext);
  // A message of a connection, held above KNet after its delivery, given back: the serial
  // names the connection; a connection that has ended is not touched. Takes only
  // m_serialLock, never the list lock (close events are reported with that one held).
  void BacklogReleased(uint64_t nSerial, unsigned long nLen);

 protected:
  virtual void AppendLog(std::string strLog) {}
  virtual void OnConnectionEstablished(CIOCPContext* pContext) {}
  virtual void OnConnectionClosing(CIOCPContext* pContext, CIOCPBuffer* pBuffer) {}
  virtual void OnConnectionError(CIOCPContext* pContext, CIOCPBuffer* pBuffer, int nError) {}
  virtual void OnReadCompleted(CIOCPContext* pContext, CIOCPBuffer* pBuffer) {}
  virtual void OnWriteCompleted(CIOCPContext* pContext, CIOCPBuffer* pBuffer) {}

  // Called (connection list held) whenever a connection is closed, for any reason.
  typedef void (*SocketGoneFn)(void* pOwner, unsigned int s);
  void SetSocketGoneHook(SocketGoneFn pfn, void* pOwner) {
    m_pfnSocketGone = pfn;
    m_pSocketGoneOwner = pOwner;
  }

  // Inside OnReadCompleted: takes the completed body's buffer from the connection; it comes
  // back through ReturnBuffer once it is no longer needed.
  CIOCPBuffer* TakeCompletedBody(CIOCPContext* pContext);
  void ReturnBuffer(CIOCPBuffer* pBuffer) { ReleaseBuffer(pBuffer); }

  CMyStatusManager* m_pStatusMan;
  std::vector<CIOCPContext*> m_ConnectionVector;
  int m_nCurrentConnection;
  int m_nPeerClosedLive = 0;  // of them, connections whose peer has closed its side
  HZUMutex m_ConnectionListLock;

 private:
  int SetupListner();
  int DoConnect(unsigned long sIP, int nPort, unsigned int& sConnectedClient);
  static void _WorkerThreadProc(void* pParam);
  void HandleIO();
  // Takes one connection from the listener's queue: false when none was left to take, when
  // accepting pauses or when it waits for a number (parked).
  bool AcceptOne();
  // Whether the object may take one more connection: connections whose peer keeps its side
  // open are at most m_nMaxConnections (about), and all of them twice that (their
  // descriptors): one whose peer has closed its side only waits for what it sent to be read.
  bool RoomForOneMore();
  bool RoomLocked() const;  // list lock held
  // Reports an accepted socket under a number of its own (see OwnNumber); false, s kept
  // open, when no number is free yet.
  bool Place(int s, const sockaddr_in& addr);
  void PlaceParked();  // the parked sockets, oldest first, as numbers come free
  void OnRecvData(CIOCPContext* pContext);
  static bool OverBudget(const CIOCPContext* pContext);
  // Whether the connection is within its share, and its object within its share, of the
  // process's received backlog (see CoreSettings::nProcessRecvBytes), and no body of another
  // connection waits for room that reading would take.
  bool ShareAllowsRead(const CIOCPContext* pContext);
  static void ReleaseBodyReservation(const CIOCPContext* pContext);
  static bool NothingLeftToRead(uint32_t s);  // the socket holds no received byte
  // Whether the body announced by the head just read is not to be read yet: messages of the
  // connection wait for delivery and the body would take its backlog past the budget.
  // Worker only (list lock held).
  static bool BodyWaits(CIOCPContext* pContext);
  // Whether the peer acknowledged bytes since the last look (list lock held, live connection).
  static bool PeerTookMore(CIOCPContext* pContext);
  void EndStalled(size_t firstConn);  // connections whose peer took nothing for too long
  // Adds a connection under the cap (m_nMaxConnections); refused at the cap but for an
  // accepted one (bAccepted: the worker accepts only while there is room).
  bool AddAConnection(CIOCPContext* pContext, bool bAccepted = false);
  // A new connection's socket under a number that no closed connection whose messages still
  // wait for delivery had (they are reported with it): s itself, or a duplicate of it (s is
  // then closed). -1, s left open, when no number is left.
  int OwnNumber(int s);
  bool RemoveSuspectConnections(CIOCPContext* pNew);
  CIOCPContext* AllocateContext(int s);
  void ReleaseContext(CIOCPContext* pContext);
  // Acts on what the record's lifetime decided: closes a parked descriptor, frees the record.
  static void Settle(CIOCPContext* pContext, const zuknet::CConnLife::Outcome& o);
  void CloseSocketOf(CIOCPContext* pContext);  // under the connection's lock
  void DropPartial(CIOCPContext* pContext);    // under the connection's lock
  void RemoveLive(CIOCPContext* pContext);     // under the list lock
  // Ends a connection as the receive path does: close event, then close (list lock held).
  void EndFromReceivePath(CIOCPContext* pContext);
  // Writes waiting output without blocking (under the connection's outLock).
  void FlushOut(CIOCPContext* pContext);
  void DropOut(CIOCPContext* pContext);  // frees waiting output and marks it broken
  CIOCPBuffer* AllocateBuffer(int nSize);
  void ReleaseBuffer(CIOCPBuffer* pBuffer);
  void FreeBuffers();
  void FreeIdleSpare();  // the spare large buffer once it has not been used for a while
  void RecycleSendBody(char* pBody, unsigned long nCap);
  void FreeContexts();
  void WakeWorker();
  void StampActivity(CIOCPContext* pContext);

  std::unordered_map<unsigned int, CIOCPContext*> m_liveBySocket;
  // Live connections by serial, under m_serialLock (taken after the list lock, or alone):
  // a record is taken out before it can be released.
  std::mutex m_serialLock;
  std::unordered_map<uint64_t, CIOCPContext*> m_liveBySerial;
  uint64_t m_nNextSerial;
  std::atomic<int> m_nPendingOutFrames;
  // What all connections of this object owe their peers (its share of the send budget).
  zuknet::CSendShare m_sendShare;

  std::list<CIOCPContext*> m_HisConVector;
  HZUMutex m_HisConListLock;
  HZUKNetThread m_haWorkerThread;

  std::vector<CIOCPBuffer*> m_FreeBufVector;
  // One buffer above the size kept in the list, held for the next large body for a short
  // while (under m_FreeBufferListLock): bodies of many megabytes in a row then reuse memory
  // that is already in place instead of having fresh pages cleared for each of them.
  // Blocks of written bodies kept for reuse (at most kSendKeepBytes), freed together once
  // none has been used for nSpareKeepMs.
  std::mutex m_sendBodiesLock;
  std::vector<std::pair<char*, unsigned long> > m_sendBodies;
  uint64_t m_nSendBodiesBytes;
  uint64_t m_nSendBodiesUsedMs;
  CIOCPBuffer* m_pSpareLarge;
  uint64_t m_nSpareSinceMs;
  int m_nFreeBufferCount;
  uint64_t m_nFreeBufferBytes;
  HZUMutex m_FreeBufferListLock;

  int m_nPort;
  int m_nMaxConnections;
  int m_nMaxFreeBuffers;
  int m_nMaxFreeContexts;
  int m_sListen;
  std::atomic<int> m_bShutDown;
  std::atomic<int> m_bServerStarted;
  std::atomic<int> m_bInitualized;
  int m_maxSockNum;
  int m_wakeFd;
  // The listener is not watched before this time (no descriptor was left).
  uint64_t m_nAcceptPausedUntilMs;
  // Accepted sockets waiting for a number free of the closed connections' (worker only).
  std::deque<std::pair<int, sockaddr_in> > m_parked;
  // Closed connections whose received messages still wait (m_waitLock, taken alone or
  // after the list lock, never before another lock).
  std::mutex m_waitLock;
  std::map<int, int> m_closedWaitingFds;  // socket number -> closed connections
  // Received messages of this object queued for delivery, and their bytes (m_waitLock).
  std::atomic<int> m_nRecvQueuedMsgs{0};
  std::atomic<uint64_t> m_nRecvQueuedBytes{0};
  // A connection was left unread for its share of the backlog: deliveries wake the worker.
  std::atomic<bool> m_bShareHeld{false};

  SocketGoneFn m_pfnSocketGone;
  void* m_pSocketGoneOwner;

  // Worker-only scratch of one round.
  std::vector<pollfd> m_pollFds;
  struct Watched {
    unsigned int s;
    CIOCPContext* ctx;
    uint64_t serial;
  };
  std::vector<Watched> m_watched;
  // Where the next round begins reading connections whose peer keeps them open [0] and
  // connections whose peer has closed its side [1], and which kind a round reads first.
  size_t m_nReadFrom[2] = {0, 0};
  bool m_bClosedFirst = false;
};

#endif
