#ifndef ZU_MESCA_NETSERVICE_NETWORKSERVICEMSGSTORE_H
#define ZU_MESCA_NETSERVICE_NETWORKSERVICEMSGSTORE_H

// The received messages between KNet's notifying thread and the dispatch threads. Each
// connection has its own line, and the dispatch threads take from the connections in turns
// (ZuTurnQueue.h): one peer's flood delays another peer's message by about one message per
// busy connection, not by the whole flood.

#include <condition_variable>
#include <mutex>

#include "ZuDeliveryHold.h"
#include "ZuTurnQueue.h"
#include "raz/RazNetMsg.h"

struct _tagST_MsgAttr {
  RAZ_INetMsg* pMsg;  // NULL when empty
  unsigned sockMsg;   // -1 when empty
  char szIP[16];      // peer address text, zero-filled
  // The connection the message came on (see CNetWorkService::ConnOf); 0 when not known.
  unsigned long long nConn;
  // What the message keeps counted in its connection's receive budget until the owner has
  // taken it.
  zu::internal::KNetHold hold;
  _tagST_MsgAttr();
};

class CNetWorkServiceMsgStore {
 public:
  explicit CNetWorkServiceMsgStore(INetMsgFactory* factory);
  // Queued messages are released, not dispatched.
  ~CNetWorkServiceMsgStore();

  // Queues a message built of a received body (see PushDataBack); false leaves it to the caller.
  bool PushMsgBack(RAZ_INetMsg* msg, unsigned sock, const char* ip, unsigned long long conn,
                   const zu::internal::KNetHold& hold);
  // Builds a message of a received body and queues it with one reference in the line of its
  // connection, with what it holds of the receive budget (left to the caller when the body is
  // no message: false).
  bool PushDataBack(const char* data, long len, unsigned sock, const char* ip,
                    unsigned long long conn = 0,
                    const zu::internal::KNetHold& hold = zu::internal::KNetHold());
  // The next message in turn; false when none waits. With waitMs > 0 an empty store is waited
  // on for at most that long (Wake ends the wait early).
  bool PopFront(_tagST_MsgAttr& attr, int waitMs = 0);
  // Gives back a dispatched message: one reference released.
  void PushMsgAttrBack(_tagST_MsgAttr& attr);
  void Wake();
  // Releases every queued message.
  void Clear();
  size_t Size();
  // Body bytes of the queued messages.
  unsigned long long Bytes();

 private:
  CNetWorkServiceMsgStore(const CNetWorkServiceMsgStore&) = delete;
  CNetWorkServiceMsgStore& operator=(const CNetWorkServiceMsgStore&) = delete;

  zu::internal::TurnQueue<_tagST_MsgAttr> m_lines;  // by connection number
  unsigned long long m_nBytes = 0;
  std::mutex m_lockMsg;
  std::condition_variable m_cvMsg;
  INetMsgFactory* m_pMsgFactory;
};

#endif
