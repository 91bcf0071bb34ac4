/*
 * Turns received bodies into reference-counted messages and queues them per connection until a
 * dispatch thread takes them. A message is built and referenced before m_lockMsg is taken, and the
 * lock then covers the queue and its byte total together. Whoever pops a message owns its
 * reference and must return it through PushMsgAttrBack.
 */
#include "NetWorkServiceMsgStore.h"

#include <string.h>

#include <chrono>

_tagST_MsgAttr::_tagST_MsgAttr() : pMsg(nullptr), sockMsg(static_cast<unsigned>(-1)), nConn(0) {
  memset(szIP, 0, sizeof(szIP));
}

CNetWorkServiceMsgStore::CNetWorkServiceMsgStore(INetMsgFactory* factory)
    : m_pMsgFactory(factory) {}

CNetWorkServiceMsgStore::~CNetWorkServiceMsgStore() { Clear(); }

bool CNetWorkServiceMsgStore::PushDataBack(const char* data, long len, unsigned sock,
                                           const char* ip, unsigned long long conn,
                                           const zu::internal::KNetHold& hold) {
  if (m_pMsgFactory == nullptr || data == nullptr) return false;
  RAZ_INetMsg* msg = nullptr;
  if (!m_pMsgFactory->CreateFromStream(&msg, data, len) || msg == nullptr) return false;
  if (PushMsgBack(msg, sock, ip, conn, hold)) return true;
  // PushMsgBack refuses before it takes a reference, so the new message is destroyed here, not
  // released.
  m_pMsgFactory->DestoryMsg(&msg);
  return false;
}

bool CNetWorkServiceMsgStore::PushMsgBack(RAZ_INetMsg* msg, unsigned sock, const char* ip,
                                          unsigned long long conn,
                                          const zu::internal::KNetHold& hold) {
  if (m_pMsgFactory == nullptr || msg == nullptr) return false;
  m_pMsgFactory->AddRef(msg);
  _tagST_MsgAttr attr;
  attr.pMsg = msg;
  attr.sockMsg = sock;
  attr.nConn = conn;
  attr.hold = hold;
  if (ip) strncpy(attr.szIP, ip, sizeof(attr.szIP) - 1);
  {
    std::lock_guard<std::mutex> g(m_lockMsg);
    m_lines.Push(conn, attr);
    m_nBytes += static_cast<unsigned long long>(msg->GetBufLen());
  }
  m_cvMsg.notify_one();
  return true;
}

bool CNetWorkServiceMsgStore::PopFront(_tagST_MsgAttr& attr, int waitMs) {
  std::unique_lock<std::mutex> g(m_lockMsg);
  // Waits once, without rechecking: Wake or a spurious wake-up can end it with nothing queued, so
  // false does not prove waitMs has passed.
  if (m_lines.Empty() && waitMs > 0) m_cvMsg.wait_for(g, std::chrono::milliseconds(waitMs));
  if (!m_lines.Pop(attr)) return false;
  // Subtracts what the push added, so the body length must not change while queued.
  m_nBytes -= static_cast<unsigned long long>(attr.pMsg->GetBufLen());
  return true;
}

void CNetWorkServiceMsgStore::PushMsgAttrBack(_tagST_MsgAttr& attr) {
  if (attr.pMsg != nullptr && m_pMsgFactory != nullptr) m_pMsgFactory->Release(attr.pMsg);
  // Makes a second call on the same attr harmless.
  attr.pMsg = nullptr;
}

void CNetWorkServiceMsgStore::Wake() { m_cvMsg.notify_all(); }

void CNetWorkServiceMsgStore::Clear() {
  zu::internal::TurnQueue<_tagST_MsgAttr> all;
  {
    std::lock_guard<std::mutex> g(m_lockMsg);
    // Swapping the queue out lets the messages be released without holding the lock.
    all.Swap(m_lines);
    m_nBytes = 0;
  }
  all.Drain([this](_tagST_MsgAttr& a) { PushMsgAttrBack(a); });
}

size_t CNetWorkServiceMsgStore::Size() {
  std::lock_guard<std::mutex> g(m_lockMsg);
  return m_lines.Size();
}

unsigned long long CNetWorkServiceMsgStore::Bytes() {
  std::lock_guard<std::mutex> g(m_lockMsg);
  return m_nBytes;
}
