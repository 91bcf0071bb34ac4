#include "DozMCManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include "os/ZuOs.h"

namespace {

const unsigned long kDefaultSyncSeconds = 30;
const unsigned kDefaultPackSize = 4096;
const unsigned kNoSocket = static_cast<unsigned>(-1);

std::string GroupOf(unsigned sClient) {
  char text[16];
  snprintf(text, sizeof(text), "%u", sClient);
  return text;
}

void IpText(unsigned long sIP, char* out, size_t size) {
  struct in_addr addr;
  addr.s_addr = static_cast<in_addr_t>(sIP);
  if (inet_ntop(AF_INET, &addr, out, static_cast<socklen_t>(size)) == nullptr) out[0] = 0;
}

bool IsReply(MsgCategoray cat) {
  return cat == MSG_CATEGORY_STATUSFEEDBACK || cat == MSG_CATEGORY_DATAFEEDBACK;
}

}  // namespace

// ---------------------------------------------------------------- socket map

void CDozMCAssist::SocketIP_Link(unsigned socket, const char* ip) {
  if (ip == nullptr) return;
  std::lock_guard<std::mutex> g(m_cs);
  m_mapSocketIP[socket] = ip;
}

void CDozMCAssist::SocketIP_RemoveLink(unsigned socket) {
  std::lock_guard<std::mutex> g(m_cs);
  m_mapSocketIP.erase(socket);
}

int CDozMCAssist::SocketIP_GetIP(unsigned socket, std::string& ip) {
  std::lock_guard<std::mutex> g(m_cs);
  auto it = m_mapSocketIP.find(socket);
  if (it == m_mapSocketIP.end()) return 0;
  ip = it->second;
  return 1;
}

int CDozMCAssist::SocketIP_GetSocket(const char* ip, unsigned& socket) {
  if (ip == nullptr) return 0;
  std::lock_guard<std::mutex> g(m_cs);
  for (const auto& kv : m_mapSocketIP) {
    if (kv.second == ip) {
      socket = kv.first;
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- life

CDozMCManager::CDozMCManager()
    : m_pRecvMsgCallBack(nullptr),
      m_pEventNotifyCallBack(nullptr),
      m_pCurMsgTransCheckCallBack(nullptr),
      m_pInvoker(nullptr),
      m_bInited(0),
      m_bUnInited(0),
      m_lPort(0),
      m_ulSyncMsgTimeOutSeconds(kDefaultSyncSeconds),
      m_bIsSpecialNetOK(0),
      m_nPackSize(kDefaultPackSize),
      m_bFilterIllegalMsg(0),
      m_pIDozMsgFactory(nullptr),
      m_hNet(nullptr),
      m_nCalls(0),
      m_bClosing(false) {}

CDozMCManager::~CDozMCManager() { UnInitialize(); }

int CDozMCManager::Initialize(VMCRecvMsgCallBack recv, VMCEventNotifyCallBack event,
                              VMCCurMsgTransCheckCallBack transCheck, long lPort,
                              void* pUserData) {
  if (m_bInited) return 1;
  m_pRecvMsgCallBack = recv;
  m_pEventNotifyCallBack = event;
  m_pCurMsgTransCheckCallBack = transCheck;
  m_lPort = lPort;
  m_pInvoker = pUserData;
  m_pIDozMsgFactory = CreateMsgFactory();
  if (m_pIDozMsgFactory == nullptr) return 0;
  m_hNet = zuCreateKNet(&CDozMCManager::KelmRecvData, lPort > 0 ? static_cast<int>(lPort) : 0,
                        this);
  if (m_hNet == nullptr) return 0;
  if (!m_AsyncNofityThread.Begin(&CDozMCManager::AsyncNotifyProc, this)) return 0;
  m_bInited = 1;
  return 1;
}

bool CDozMCManager::Enter() {
  std::lock_guard<std::mutex> g(m_life);
  if (m_bClosing || !m_bInited) return false;
  ++m_nCalls;
  return true;
}

void CDozMCManager::Leave() {
  std::lock_guard<std::mutex> g(m_life);
  if (--m_nCalls == 0) m_lifeCond.notify_all();
}

void CDozMCManager::UnInitialize() {
  if (m_bUnInited) return;
  m_bUnInited = 1;
  {
    std::lock_guard<std::mutex> g(m_life);
    m_bClosing = true;
  }
  // Waiting senders wake without a reply; calls in progress leave before anything goes.
  m_nta.UnInit();
  {
    std::unique_lock<std::mutex> g(m_life);
    m_lifeCond.wait(g, [this] { return m_nCalls == 0; });
  }
  m_bInited = 0;
  m_AsyncNofityThread.End(10);
  if (m_hNet != nullptr) {
    zuDestroyKNet(m_hNet);  // no callback runs after this
    m_hNet = nullptr;
  }
  // Records that were never delivered give their messages back while the factory lives.
  std::list<tagAsyncNotifyMsg> left;
  {
    CZUAutoLock g(m_vtlAsyncNotifyMsgList);
    left.swap(m_lsAsyncNotifyMsgList);
  }
  for (tagAsyncNotifyMsg& rec : left) {
    if (rec.pMsgRecv != nullptr) m_pIDozMsgFactory->Release(rec.pMsgRecv);
  }
  if (m_pIDozMsgFactory != nullptr) {
    DestoryMsgFactory(m_pIDozMsgFactory);
    m_pIDozMsgFactory = nullptr;
  }
}

// ---------------------------------------------------------------- settings and links

int CDozMCManager::SetNetConfig(unsigned long timeoutSeconds, unsigned packSize, int specialNet) {
  m_ulSyncMsgTimeOutSeconds = timeoutSeconds;
  m_nPackSize = packSize;
  m_bIsSpecialNetOK = specialNet;
  return 1;
}

void CDozMCManager::AddToBlackList(unsigned sClient) {
  CZUAutoLock g(m_vtlSocketBlackList);
  m_lsSocketBlackList.push_back(sClient);
}

bool CDozMCManager::IsBlackListed(unsigned sClient) {
  CZUAutoLock g(m_vtlSocketBlackList);
  for (unsigned s : m_lsSocketBlackList) {
    if (s == sClient) return true;
  }
  return false;
}

void CDozMCManager::ForgetSocket(unsigned sClient) {
  // A socket number comes back for the next connection: nothing of this one may stay.
  m_myAssist.SocketIP_RemoveLink(sClient);
  CZUAutoLock g(m_vtlSocketBlackList);
  m_lsSocketBlackList.remove(sClient);
}

void CDozMCManager::WakeSocket(unsigned sClient) {
  m_nta.SignalGroupTransaction(GroupOf(sClient).c_str());
}

long CDozMCManager::Connect(const char* ip, unsigned short port, unsigned& sock) {
  if (!Enter()) return VMC_ERR_NOT_READY;
  unsigned s = kNoSocket;
  const int ok = ip != nullptr && zuNetConnect(m_hNet, inet_addr(ip), port, s);
  sock = ok ? s : kNoSocket;
  if (ok) m_myAssist.SocketIP_Link(s, ip);
  Leave();
  return ok ? VMC_OK : VMC_ERR_CONNECT;
}

long CDozMCManager::DisConnect(unsigned sClient) {
  if (!Enter()) return VMC_ERR_HANDLE;
  zuNetDisConnectClient(m_hNet, sClient);  // no close event follows
  ForgetSocket(sClient);
  WakeSocket(sClient);
  Leave();
  return VMC_OK;
}

int CDozMCManager::GetLastActiveRecvTime(unsigned sClient, ZuSystemTime& st) {
  if (sClient == kNoSocket || !Enter()) return 0;
  int bytes = 0, type = 0;
  const int r = zuNetGetStatus(m_hNet, 1, &st, static_cast<int>(sizeof(st)), bytes, type, sClient);
  Leave();
  return r;
}

// ---------------------------------------------------------------- sending

bool CDozMCManager::SendFrame(unsigned sClient, IDozMsg* pMsg) {
  char* buf = pMsg->GetBuf();
  const long len = pMsg->GetBufLen();
  if (buf == nullptr || len <= 0) return false;
  return zuNetSendMsg(m_hNet, sClient, buf, static_cast<unsigned long>(len)) != 0;
}

long CDozMCManager::SendMsg(unsigned sClient, IDozMsg* pMsg) {
  if (sClient == kNoSocket) return VMC_ERR_HANDLE;
  if (pMsg == nullptr) return VMC_ERR_NOT_READY;
  if (!Enter()) return VMC_ERR_NOT_READY;
  m_naa.AddAsyncMsgID(pMsg->GetMsgId());
  const bool sent = SendFrame(sClient, pMsg);
  Leave();
  return sent ? VMC_OK : VMC_ERR_NOT_READY;
}

long CDozMCManager::SendSyncMsg(unsigned sClient, IDozMsg* pMsg, IDozMsg** ppReply,
                                int timeoutSeconds) {
  if (sClient == kNoSocket || pMsg == nullptr) return VMC_ERR_HANDLE;
  if (!Enter()) return VMC_ERR_NOT_READY;
  if (timeoutSeconds < 1) timeoutSeconds = static_cast<int>(m_ulSyncMsgTimeOutSeconds.load());
  const std::string id = pMsg->GetMsgId();
  // One waiter per id: a second send of the same message at once is refused, unsent.
  if (!m_nta.AddTransaction(id.c_str(), GroupOf(sClient).c_str(), RAZ_TRANS_MSG)) {
    Leave();
    return VMC_ERR_NOT_READY;
  }
  SendFrame(sClient, pMsg);  // a refused frame shows as a time-out
  IDozMsg* reply = static_cast<IDozMsg*>(m_nta.WaitTransaction(id.c_str(), timeoutSeconds));
  if (ppReply != nullptr) {
    *ppReply = reply;
  } else if (reply != nullptr) {
    m_pIDozMsgFactory->Release(reply);
  }
  Leave();
  return reply != nullptr ? VMC_OK : VMC_ERR_TIMEOUT;
}

// ---------------------------------------------------------------- receiving

void CDozMCManager::KelmRecvData(unsigned long sIP, unsigned int sClient, char* pData,
                                 unsigned long Length, void* pInvoker) {
  static_cast<CDozMCManager*>(pInvoker)->KelmNetProc(sIP, sClient, pData, Length);
}

void CDozMCManager::Queue(const tagAsyncNotifyMsg& rec) {
  CZUAutoLock g(m_vtlAsyncNotifyMsgList);
  m_lsAsyncNotifyMsgList.push_back(rec);
}

bool CDozMCManager::IsShouldTrans(const char* pData, unsigned long Length) {
  if (m_pCurMsgTransCheckCallBack == nullptr) return false;
  char command[64] = {0}, source[64] = {0}, destination[64] = {0};
  int category = -1;
  if (!m_pIDozMsgFactory->GetMsgHeaderFromStream(pData, static_cast<long>(Length), command,
                                                 category, source, destination) ||
      command[0] == 0 || destination[0] == 0) {
    return false;
  }
  int should = 0;
  unsigned to = kNoSocket;
  m_pCurMsgTransCheckCallBack(source, destination, command, category, should, to, m_pInvoker);
  if (!should) return false;
  zuNetSendMsg(m_hNet, to, const_cast<char*>(pData), Length);
  return true;
}

void CDozMCManager::KelmNetProc(unsigned long sIP, unsigned sClient, char* pData,
                                unsigned long Length) {
  tagAsyncNotifyMsg rec;
  memset(&rec, 0, sizeof(rec));
  IpText(sIP, rec.szIp, sizeof(rec.szIp));
  rec.nClient = sClient;
  if (pData == nullptr) {
    // Accepts and closes come without data; a body of any length is a frame.
    if (Length != 0 && Length != 1) return;
    if (Length == 1) {
      m_myAssist.SocketIP_Link(sClient, rec.szIp);
    } else {
      ForgetSocket(sClient);
    }
    rec.nType = 1;
    rec.nEventType = static_cast<unsigned>(Length);
    Queue(rec);
    return;
  }
  if (m_bFilterIllegalMsg && IsBlackListed(sClient)) return;
  if (IsShouldTrans(pData, Length)) return;

  IDozMsg* msg = nullptr;
  m_pIDozMsgFactory->CreateFromStream(&msg, pData, static_cast<long>(Length));
  if (msg == nullptr) {
    if (m_pEventNotifyCallBack != nullptr) {
      m_pEventNotifyCallBack(rec.szIp, sClient, 10, m_pInvoker);
    }
    return;
  }
  m_pIDozMsgFactory->AddRef(msg);
  if (IsReply(msg->GetMsgCategoray()) && !m_naa.FindMsgID(msg->GetMsgId())) {
    // A reply to a synchronous send: its waiter takes it; late, duplicate or unknown
    // replies go.
    if (!m_nta.SignalTransaction(msg->GetMsgId(), msg, RAZ_TRANS_MSG)) {
      m_pIDozMsgFactory->DestoryMsg(&msg);
    }
    return;
  }
  m_pIDozMsgFactory->AddRef(msg);  // the queue's reference
  rec.nType = 2;
  rec.nEventType = 1;
  rec.pMsgRecv = msg;
  Queue(rec);
  m_pIDozMsgFactory->Release(msg);
}

// ---------------------------------------------------------------- delivery

void CDozMCManager::AsyncNotifyProc(void* self) {
  CDozMCManager* mc = static_cast<CDozMCManager*>(self);
  while (!mc->m_AsyncNofityThread.IsStop()) {
    mc->DeliverOne();
    zuSleep(1);
  }
}

void CDozMCManager::DeliverOne() {
  tagAsyncNotifyMsg rec;
  {
    CZUAutoLock g(m_vtlAsyncNotifyMsgList);
    if (m_lsAsyncNotifyMsgList.empty()) return;
    rec = m_lsAsyncNotifyMsgList.front();
    m_lsAsyncNotifyMsgList.pop_front();
  }
  if (rec.nType == 1) {
    if (m_pEventNotifyCallBack != nullptr) {
      m_pEventNotifyCallBack(rec.szIp, rec.nClient, rec.nEventType, m_pInvoker);
    }
    // Senders waiting on a lost connection answer at once, with or without a callback.
    if (rec.nEventType == 0) WakeSocket(rec.nClient);
    return;
  }
  if (m_pRecvMsgCallBack != nullptr) {
    m_pRecvMsgCallBack(rec.szIp, rec.nClient, rec.pMsgRecv, m_pInvoker);
  }
  m_pIDozMsgFactory->Release(rec.pMsgRecv);
}
