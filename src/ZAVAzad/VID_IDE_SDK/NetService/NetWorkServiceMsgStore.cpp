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
                                           const char* ip, unsigned long long conn) {
  if (m_pMsgFactory == nullptr || data == nullptr) return false;
  RAZ_INetMsg* msg = nullptr;
  if (!m_pMsgFactory->CreateFromStream(&msg, data, len) || msg == nullptr) return false;
  m_pMsgFactory->AddRef(msg);
  _tagST_MsgAttr attr;
  attr.pMsg = msg;
  attr.sockMsg = sock;
  attr.nConn = conn;
  if (ip) strncpy(attr.szIP, ip, sizeof(attr.szIP) - 1);
  {
    std::lock_guard<std::mutex> g(m_lockMsg);
    m_listMsg.push_back(attr);
  }
  m_cvMsg.notify_one();
  return true;
}

bool CNetWorkServiceMsgStore::PopFront(_tagST_MsgAttr& attr, int waitMs) {
  std::unique_lock<std::mutex> g(m_lockMsg);
  if (m_listMsg.empty() && waitMs > 0)
    m_cvMsg.wait_for(g, std::chrono::milliseconds(waitMs));
  if (m_listMsg.empty()) return false;
  attr = m_listMsg.front();
  m_listMsg.pop_front();
  return true;
}

void CNetWorkServiceMsgStore::PushMsgAttrBack(_tagST_MsgAttr& attr) {
  if (attr.pMsg != nullptr && m_pMsgFactory != nullptr) m_pMsgFactory->Release(attr.pMsg);
  attr.pMsg = nullptr;
}

void CNetWorkServiceMsgStore::Wake() { m_cvMsg.notify_all(); }

void CNetWorkServiceMsgStore::Clear() {
  std::list<_tagST_MsgAttr> all;
  {
    std::lock_guard<std::mutex> g(m_lockMsg);
    all.swap(m_listMsg);
  }
  for (_tagST_MsgAttr& a : all) PushMsgAttrBack(a);
}

size_t CNetWorkServiceMsgStore::Size() {
  std::lock_guard<std::mutex> g(m_lockMsg);
  return m_listMsg.size();
}
