#ifndef ZU_MESCA_NETSERVICE_NETTRANSACTIONASSIST_H
#define ZU_MESCA_NETSERVICE_NETTRANSACTIONASSIST_H

// Waiting senders (transactions keyed by connection and message id) and the ids of messages
// sent asynchronously, whose replies go to the owner instead of a waiter.

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "os/ZuSync.h"

// What a transaction waits for. A reply message belongs to a synchronous request; a piece
// acknowledgement only ever completes a piece transaction, so a peer that acknowledges a
// request's id cannot hand its waiter something that is not a message.
enum {
  RAZ_TRANS_MSG = 0,
  RAZ_TRANS_PIECE = 1
};

struct RAZ_MYTransaction {
  std::string strID;
  std::string strGroupID;  // the socket as unsigned decimal text
  HZUEvent hEvent;         // made when the transaction is added
  void* taData;            // the reply, NULL until it arrives
  int nKind;               // RAZ_TRANS_*
  bool bGone;              // its connection ended: it takes no reply any more
};

class RAZ_CNetTransactionAssist {
 public:
  RAZ_CNetTransactionAssist();
  ~RAZ_CNetTransactionAssist();

  // A transaction is named by its group (the connection: the socket as decimal text) and its
  // id together: only a reply that comes on the connection the request went to reaches it.
  // false for a NULL id, an id that already waits in that group, or after UnInit.
  bool AddTransaction(const char* id, const char* group, int kind);
  // Waits up to timeoutSeconds (no lock held) and removes the transaction: its reply or NULL.
  void* WaitTransaction(const char* id, const char* group, int timeoutSeconds);
  // Removes a transaction that will not be waited on: its reply or NULL.
  void* RemoveTransaction(const char* id, const char* group);
  // Stores the reply and wakes the waiter: true when the transaction (of that kind and group)
  // took it. A transaction that holds a reply already, or whose connection ended, refuses it:
  // the caller keeps it.
  bool SignalTransaction(const char* id, const char* group, void* data, int kind);
  // Wakes, without a reply, every waiter of a group; they take no reply after this.
  void SignalGroupTransaction(const char* group);
  // Refuses new transactions, wakes every waiter and returns once all have left.
  void UnInit();

 private:
  RAZ_CNetTransactionAssist(const RAZ_CNetTransactionAssist&) = delete;
  RAZ_CNetTransactionAssist& operator=(const RAZ_CNetTransactionAssist&) = delete;
  static std::string Key(const char* id, const char* group);
  void* Take(const std::string& key);

  std::map<std::string, RAZ_MYTransaction> m_mapIDTSA;  // by Key(id, group)
  int m_bInited;
  int m_bUnInited;
  CZULock m_lkMapIDTSA;
  // Waiters in WaitTransaction: UnInit waits on the condition until none is left.
  std::mutex m_lkWaiters;
  std::condition_variable m_cvWaiters;
  int m_nWaiters;
};

class RAZ_CNetAsyncAssist {
 public:
  RAZ_CNetAsyncAssist();
  // A NULL id is ignored. At 10000 ids the 1000 oldest are trimmed.
  void AddAsyncMsgID(const char* id);
  bool FindMsgID(const char* id);
  size_t Count();

 private:
  RAZ_CNetAsyncAssist(const RAZ_CNetAsyncAssist&) = delete;
  RAZ_CNetAsyncAssist& operator=(const RAZ_CNetAsyncAssist&) = delete;

  std::map<std::string, uint64_t> m_mapIDIndex;
  uint64_t m_nCurMsgIndex;
  uint64_t m_nMinMsgIndex;
  CZULock m_lck;
  int m_bInited;
};

#endif
