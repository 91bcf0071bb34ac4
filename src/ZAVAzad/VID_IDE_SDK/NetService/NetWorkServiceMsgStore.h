#ifndef ZU_MESCA_NETSERVICE_NETWORKSERVICEMSGSTORE_H
#define ZU_MESCA_NETSERVICE_NETWORKSERVICEMSGSTORE_H

// The FIFO of received messages between KNet's notifying thread and the dispatch threads.

#include <condition_variable>
#include <list>
#include <mutex>

#include "raz/RazNetMsg.h"

struct _tagST_MsgAttr {
  RAZ_INetMsg* pMsg;  // NULL when empty
  unsigned sockMsg;   // -1 when empty
  char szIP[16];      // peer address text, zero-filled
  // The connection the message came on (see CNetWorkService::ConnOf); 0 when not known.
  unsigned long long nConn;
  _tagST_MsgAttr();
};

class CNetWorkServiceMsgStore {
 public:
  explicit CNetWorkServiceMsgStore(INetMsgFactory* factory);
  // Queued messages are released, not dispatched.
  ~CNetWorkServiceMsgStore();

  // Builds a message of a received body and queues it with one reference; false when the
  // body is no message.
  bool PushDataBack(const char* data, long len, unsigned sock, const char* ip,
                    unsigned long long conn = 0);
  // The first queued message; false when the FIFO is empty. With waitMs > 0 an empty FIFO
  // is waited on for at most that long (Wake ends the wait early).
  bool PopFront(_tagST_MsgAttr& attr, int waitMs = 0);
  // Gives back a dispatched message: one reference released.
  void PushMsgAttrBack(_tagST_MsgAttr& attr);
  void Wake();
  // Releases every queued message.
  void Clear();
  size_t Size();

 private:
  CNetWorkServiceMsgStore(const CNetWorkServiceMsgStore&) = delete;
  CNetWorkServiceMsgStore& operator=(const CNetWorkServiceMsgStore&) = delete;

  std::list<_tagST_MsgAttr> m_listMsg;
  std::mutex m_lockMsg;
  std::condition_variable m_cvMsg;
  INetMsgFactory* m_pMsgFactory;
};

#endif
