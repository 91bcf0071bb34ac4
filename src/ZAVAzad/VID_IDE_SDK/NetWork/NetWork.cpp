/*
 * Joins a transport service, which speaks in sockets, to a command registry, which speaks in
 * connection handles. Service callbacks enter through two static functions, which record or close
 * a connection or turn a message into a ProcessCommand call. Sends run the other way: take a turn
 * with EnterSend, build the message, look up the handle's socket, send, and return the turn with
 * LeaveSend. Init opens the transport and starts the keep-alive thread; UnInit ends that thread
 * and waits for outstanding turns before it deletes the service. Separate locks guard the status,
 * the turn count with its two pointers, and the connection maps with the event callback.
 */
#include "NetWork/NetWork.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <set>
#include <vector>

#include "NetProtocol/RazNetMsgImpl.h"
#include "NetService/NetWorkService.h"
#include "NetWorkManager/CommandPro.h"
#include "ZuInternal.h"
#include "os/ZuOs.h"
#include "types/CommonObj.h"

namespace {

const char* const kKeepAliveCommand = "VID_IDE_KeepAlive";
// 500 sleeps of 10 ms give a period of about 5 s. Sleeping in short steps lets the thread see a
// stop request after one step instead of a whole period.
const int kKeepAliveTicks = 500;  // of 10 ms

// Whether a listener could take the port now: 0, or the errno of the bind that failed. The
// transport would otherwise wait minutes for a port another process holds, and then only
// answer that it failed.
int ListenerBindError(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  // Without SO_REUSEADDR the probe could fail on a port whose old connections still linger in
  // TIME_WAIT.
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // errno is read before close, which may overwrite it.
  int err = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : errno;
  close(s);
  return err;
}

}  // namespace

namespace VID_IDEWORK_HH {

// Stores the settings and opens nothing. m_bClosing starts as true so that EnterSend refuses a
// send made before Init.
CNetWork::CNetWork(CCommandPro* commandPro, tagRAZConnType type, const char* ip, int port,
                   const char* desc, const char* servType)
    : m_enStatus(STATUS_UNINIT),
      m_pService(nullptr),
      m_pMsgFactory(nullptr),
      m_pCommandPro(commandPro),
      m_fEventCallBack(nullptr),
      m_pEventRegisterParam(nullptr),
      m_lockConnInfo(zuCreateRWMutex()),
      m_mutexConnInfo(zuCreateMutex()),
      m_thrKeepAlive(nullptr),
      m_nSendsInFlight(0),
      m_bClosing(true),
      m_bKeepAliveStop(false) {
  memset(&m_addrInfo, 0, sizeof(m_addrInfo));
  m_addrInfo.enType = type;
  m_addrInfo.port = port;
  zu::internal::CopyBounded(m_addrInfo.szIP, sizeof(m_addrInfo.szIP), ip);
  zu::internal::CopyBounded(m_addrInfo.szServiceType, sizeof(m_addrInfo.szServiceType), servType);
  memset(m_szDesc, 0, sizeof(m_szDesc));
  zu::internal::CopyBounded(m_szDesc, sizeof(m_szDesc), desc);
}

// A virtual call in a destructor stays in this class, so an override of UnInit in a derived class
// is not run from here. The locks go last because UnInit still takes the read-write lock.
CNetWork::~CNetWork() {
  UnInit();
  zuDestroyRWMutex(m_lockConnInfo);
  zuDestroyMutex(m_mutexConnInfo);
}

CNetWork::CLASS_STATUS CNetWork::GetStatus() {
  std::lock_guard<std::recursive_mutex> guard(m_mutexStatus);
  return m_enStatus;
}

// The status mutex guards the status only: nothing is called while it is held, since
// connection notices run user callbacks that may take any other lock.
bool CNetWork::Init(FuncEventCallBack callback, void* param) {
  // A network that is already set up answers true and keeps its first callback and parameter. This
  // includes one that End has stopped: it needs UnInit before Init opens it anew.
  if (GetStatus() != STATUS_UNINIT) return true;
  if (m_pCommandPro == nullptr || callback == nullptr || param == nullptr) return false;
  if (m_lockConnInfo == nullptr || m_mutexConnInfo == nullptr) return false;
  if (m_addrInfo.port < 1 || m_addrInfo.port > 65535) return false;
  if (m_addrInfo.enType != TYPE_CLIENT && m_addrInfo.enType != TYPE_SERVER) return false;

  RAZ_CNetMsgFactoryImpl* factory = new (std::nothrow) RAZ_CNetMsgFactoryImpl();
  if (factory == nullptr) return false;
  {
    // Stored before the service exists, because the first connect notice already reads the
    // callback.
    CZUAutoRWLock lock(m_lockConnInfo, 'w');
    m_fEventCallBack = callback;
    m_pEventRegisterParam = param;
  }
  // The service works with the factory but this class keeps ownership of both, and deletes the
  // service first wherever it takes them down.
  CNetWorkService* service = new (std::nothrow)
      CNetWorkService(FuncRAZOnNetEventCallBack, this, FuncRAZOnNetMsgCallBack, this, factory,
                      false);
  if (service == nullptr) {
    delete factory;
    return false;
  }
  {
    // Published before the transport opens: a connection may be reported at once and its
    // handlers may send.
    std::lock_guard<std::mutex> life(m_mutexLife);
    m_pService = service;
    m_pMsgFactory = factory;
    m_bClosing = false;
  }
  // Starts as a failure so that a port probe that fails leads straight into the clean-up below.
  ZuErr opened = ZU_ErrCreateFailed;
  if (m_addrInfo.enType == TYPE_SERVER) {
    const int err = ListenerBindError(m_addrInfo.port);
    if (err != 0) {
      printf("NetWork: cannot listen on port %d: %s\n", m_addrInfo.port, strerror(err));
    } else {
      opened = service->OpenServer(m_addrInfo.port);
      if (opened != ZU_ErrSuccess)
        printf("NetWork: cannot listen on port %d: the transport could not be set up\n",
               m_addrInfo.port);
    }
    fflush(stdout);
  } else {
    opened = service->ConnectASync(m_addrInfo.szIP, m_addrInfo.port);
  }
  if (opened == ZU_ErrSuccess) {
    m_bKeepAliveStop = false;
    m_thrKeepAlive = zuThreadBegin(KeepAliveProc, this, 0);
  }
  // Also reached when the transport opened but the keep-alive thread could not start; the open
  // transport is then taken down again.
  if (opened != ZU_ErrSuccess || m_thrKeepAlive == nullptr) {
    {
      // Handlers of an early connection may already be sending, so the same wait as in UnInit is
      // needed before the pointers are cleared.
      std::unique_lock<std::mutex> life(m_mutexLife);
      m_bClosing = true;
      m_condLife.wait(life, [this] { return m_nSendsInFlight == 0; });
      m_pService = nullptr;
      m_pMsgFactory = nullptr;
    }
    delete service;
    delete factory;
    CZUAutoRWLock lock(m_lockConnInfo, 'w');
    m_fEventCallBack = nullptr;
    m_pEventRegisterParam = nullptr;
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(m_mutexStatus);
  m_enStatus = STATUS_INIT;
  return true;
}

// The order matters: report the connections, stop the keep-alive thread, wait for the sends,
// delete the transport, and only then forget the records and the callback.
void CNetWork::UnInit() {
  // End runs while the callback and the service still exist, so close handlers can use both. It
  // leaves the status at STATUS_END, which lets the next check pass.
  if (GetStatus() == STATUS_START) End();
  if (GetStatus() == STATUS_UNINIT) return;
  // Raised before zuThreadEnd so that the loop can leave by itself.
  m_bKeepAliveStop = true;
  if (m_thrKeepAlive != nullptr) {
    zuThreadEnd(m_thrKeepAlive, 1);
    m_thrKeepAlive = nullptr;
  }
  CNetWorkService* service;
  RAZ_CNetMsgFactoryImpl* factory;
  {
    std::unique_lock<std::mutex> life(m_mutexLife);
    // With the flag set no new turn can be taken, so the count can only fall. The wait lasts as
    // long as the longest send, including a synchronous one that waits for its answer.
    m_bClosing = true;
    m_condLife.wait(life, [this] { return m_nSendsInFlight == 0; });
    service = m_pService;
    factory = m_pMsgFactory;
    m_pService = nullptr;
    m_pMsgFactory = nullptr;
  }
  // Deleted outside m_mutexLife: a callback still running in the service may call EnterSend, which
  // needs that mutex.
  delete service;  // closes the transport
  delete factory;
  std::vector<int> left;
  {
    CZUAutoRWLock lock(m_lockConnInfo, 'w');
    for (const auto& rec : m_mapConnInfo) left.push_back(rec.first);
    m_mapConnInfo.clear();
    m_mapSockConn.clear();
    m_fEventCallBack = nullptr;
    m_pEventRegisterParam = nullptr;
  }
  // Numbers go back to the process-wide pool after the records are erased; otherwise another
  // network could be given a number that this one still finds.
  for (int number : left) CNetWork_ConnIndex::PutConnIndex(number);
  std::lock_guard<std::recursive_mutex> guard(m_mutexStatus);
  m_enStatus = STATUS_UNINIT;
}

// Changes the status only: the transport has been running since Init, and neither sends nor
// received messages look at it. What it enables is End, which does nothing unless the status is
// STATUS_START.
ZuErr CNetWork::Start() {
  std::lock_guard<std::recursive_mutex> guard(m_mutexStatus);
  if (m_enStatus == STATUS_START) return ZU_ErrSuccess;
  if (m_enStatus != STATUS_INIT) return ZU_UnInit;
  m_enStatus = STATUS_START;
  return ZU_ErrSuccess;
}

// Reports the recorded connections as closed and drops their records, but leaves the service and
// the keep-alive thread to UnInit. The status changes first, so a second call returns at once.
void CNetWork::End() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_mutexStatus);
    if (m_enStatus != STATUS_START) return;
    m_enStatus = STATUS_END;
  }
  std::vector<ConnRecord> claimed;
  {
    // Works on copies, since OnDelConn takes this lock itself and runs handlers that may change
    // the map.
    CZUAutoRWLock lock(m_lockConnInfo, 'w');
    for (auto& rec : m_mapConnInfo) {
      if (rec.second.closing) continue;  // a close already reports it
      rec.second.closing = true;
      claimed.push_back(rec.second);
    }
  }
  for (const ConnRecord& rec : claimed) {
    tagRAZConnHndl h = {rec.number};
    // The number is released after the report, so it cannot name a new connection while handlers
    // still deal with the old one.
    OnDelConn(h);
    RemoveRecord(rec.number);
  }
}

// A true answer must be matched by one LeaveSend, or UnInit waits forever. Until then neither
// pointer is deleted. A thread that holds a turn must not call UnInit, because it would wait for
// itself.
bool CNetWork::EnterSend(CNetWorkService** service, RAZ_CNetMsgFactoryImpl** factory) {
  std::lock_guard<std::mutex> life(m_mutexLife);
  if (m_bClosing || m_pService == nullptr || m_pMsgFactory == nullptr) return false;
  ++m_nSendsInFlight;
  *service = m_pService;
  *factory = m_pMsgFactory;
  return true;
}

void CNetWork::LeaveSend() {
  std::lock_guard<std::mutex> life(m_mutexLife);
  // The waiters ask for a count of zero, so earlier decrements need no wake-up.
  if (--m_nSendsInFlight == 0) m_condLife.notify_all();
}

// The socket may close as soon as the lock is released. That is why the connection number is
// copied along with it: the pair still identifies one connection when the descriptor has been
// reused. A record marked as closing is still found.
bool CNetWork::SocketOf(tagRAZConnHndl h, unsigned* socket, unsigned long long* conn) {
  CZUAutoRWLock lock(m_lockConnInfo, 'r');
  auto it = m_mapConnInfo.find(h.number);
  if (it == m_mapConnInfo.end()) return false;
  *socket = it->second.info.sockConn;
  *conn = it->second.conn;
  return true;
}

ZuErr CNetWork::BuildFor(RAZ_CNetMsgFactoryImpl* factory, tagRAZConnHndl h, tagNetDataType type,
                        void* data, const std::string& command, MsgCategoray cat,
                        const char* id, RAZ_INetMsg** msg, unsigned* socket,
                        unsigned long long* conn) {
  // The content structure name is the command.
  if (!factory->CreateFromContent(msg, id, cat, command.c_str(), command.c_str(), data, nullptr,
                                  nullptr, type) ||
      *msg == nullptr) {
    return ZU_ErrCreateFailed;
  }
  // An unknown handle fails here with the message already built, so callers decide by the message
  // pointer, not by the result, whether there is something to destroy.
  return SocketOf(h, socket, conn) ? ZU_ErrSuccess : ZU_ErrNoResources;
}

// Common path of SendMsg and SendMsgFeedBack. A given id is kept, and a null id is replaced by a
// new one from the factory.
ZuErr CNetWork::SendWithId(tagRAZConnHndl h, tagNetDataType type, void* data,
                           const std::string& command, MsgCategoray cat, const char* id) {
  CNetWorkService* service;
  RAZ_CNetMsgFactoryImpl* factory;
  if (!EnterSend(&service, &factory)) return ZU_ErrRefused;
  char idBuf[128];
  if (id != nullptr) {
    zu::internal::CopyBounded(idBuf, sizeof(idBuf), id);
  } else {
    idBuf[0] = '\0';
    factory->CreateMsgID(idBuf);
  }
  RAZ_INetMsg* msg = nullptr;
  unsigned socket = 0;
  unsigned long long conn = 0;
  // The service sends only to the very connection of the handle: another one that took its
  // descriptor since is not it.
  ZuErr result = BuildFor(factory, h, type, data, command, cat, idBuf, &msg, &socket, &conn);
  // Whatever code the service fails with becomes ZU_ErrSendErr here, whereas SendBuiltSync passes
  // the service's code on.
  if (result == ZU_ErrSuccess && service->SendASync(msg, socket, conn) != ZU_ErrSuccess)
    result = ZU_ErrSendErr;
  // Must precede LeaveSend: once the turn is returned, UnInit may delete the factory.
  if (msg != nullptr) factory->DestoryMsg(&msg);
  LeaveSend();
  return result;
}

ZuErr CNetWork::SendMsg(tagRAZConnHndl h, tagNetDataType type, void* data, std::string command,
                        MsgCategoray cat, tagNetTransferData* ntd) {
  // Transfer data without an id (the connection notices carry such) gets a new id.
  return SendWithId(h, type, data, command, cat, ntd != nullptr ? ntd->szMsgID : nullptr);
}

// Reuses the id from the transfer data, so an answer carries the id of the message it answers.
ZuErr CNetWork::SendMsgFeedBack(tagRAZConnHndl h, tagNetDataType type, void* data,
                                std::string command, tagNetTransferData ntd, MsgCategoray cat) {
  return SendWithId(h, type, data, command, cat, ntd.szMsgID);
}

ZuErr CNetWork::SendSyncMsg(tagRAZConnHndl h, tagNetDataType type, void* data,
                            std::string command, MsgCategoray cat, char* feedbackCommand,
                            void** feedbackData, tagNetDataType* feedbackType,
                            int timeoutSeconds) {
  // Checked before building, so no message or send turn has to be given back.
  if (timeoutSeconds < 0) return ZU_ErrParamerErr;
  BuiltSync built;
  // The qualified name selects this class's version even when a derived class overrides BuildSync.
  // This version returns true in every case and leaves its outcome in built.result.
  CNetWork::BuildSync(h, type, data, command, cat, &built);
  return SendBuiltSync(&built, feedbackCommand, feedbackData, feedbackType, timeoutSeconds);
}

// The structure is reset first, so it must not hold an unsent request: its message and its send
// turn would be lost.
bool CNetWork::BuildSync(tagRAZConnHndl h, tagNetDataType type, void* data,
                         const std::string& command, MsgCategoray cat, BuiltSync* built) {
  *built = BuiltSync();
  if (!EnterSend(&built->service, &built->factory)) {
    // A null factory marks a request that holds no turn; SendBuiltSync and DropBuilt both test for
    // it.
    built->service = nullptr;
    built->factory = nullptr;
    built->result = ZU_ErrRefused;
    return true;
  }
  char idBuf[128] = {0};
  built->factory->CreateMsgID(idBuf);
  // The turn stays held even if this fails, so the caller still has to pass the request to
  // SendBuiltSync or DropBuilt.
  built->result = BuildFor(built->factory, h, type, data, command, cat, idBuf, &built->msg,
                           &built->socket, &built->conn);
  return true;
}

// Consumes the request whatever the outcome. The feedback outputs are written only when a reply
// arrived, so on failure they keep what the caller put there.
ZuErr CNetWork::SendBuiltSync(BuiltSync* built, char* feedbackCommand, void** feedbackData,
                              tagNetDataType* feedbackType, int timeoutSeconds) {
  if (built->factory == nullptr) return built->result;  // no send turn was taken
  ZuErr result = built->result;
  // A negative timeout replaces the build result but does not return early, because the message
  // and the turn must still be released below.
  if (timeoutSeconds < 0) result = ZU_ErrParamerErr;
  if (result == ZU_ErrSuccess) {
    RAZ_CNetMsgFactoryImpl* factory = built->factory;
    RAZ_INetMsg* reply = nullptr;
    result = built->service->SendSync(built->msg, &reply, built->socket, timeoutSeconds,
                                      built->conn);
    if (result == ZU_ErrSuccess && reply != nullptr) {
      // The caller's buffer must have room for 32 bytes.
      if (feedbackCommand != nullptr)
        zu::internal::CopyBounded(feedbackCommand, 32, reply->GetCommand());
      if (feedbackData != nullptr) {
        *feedbackData = nullptr;
        // The reply is destroyed below, so the caller gets an instance of the content and gives it
        // back through ReleaseFeedBackNetData. That call needs the type, so a caller who asks for
        // the data should ask for feedbackType too.
        reply->GetMsgContentInstance(feedbackData);
      }
      if (feedbackType != nullptr) *feedbackType = reply->GetMsgType();
    } else if (result == ZU_ErrSuccess) {
      // Success without a reply counts as a timeout, so a caller who sees ZU_ErrSuccess knows that
      // an answer came.
      result = ZU_ErrTimeOut;
    }
    if (reply != nullptr) factory->DestoryMsg(&reply);
  }
  DropBuilt(built);
  return result;
}

// Harmless to call twice: the first call clears the factory pointer and the second then returns at
// once. The message is destroyed while the turn still protects the factory.
void CNetWork::DropBuilt(BuiltSync* built) {
  if (built->factory == nullptr) return;
  if (built->msg != nullptr) built->factory->DestoryMsg(&built->msg);
  built->msg = nullptr;
  built->factory = nullptr;
  built->service = nullptr;
  LeaveSend();
}

// Uses a static function and no member, so it works after UnInit as well. The type has to be the
// one reported with the data.
ZuErr CNetWork::ReleaseFeedBackNetData(void* data, tagNetDataType type) {
  if (type != NETDATA_TYPE_CONFIG && type != NETDATA_TYPE_COMMON &&
      type != NETDATA_TYPE_RAZ_PROTOCOL) {
    return ZU_ErrVersionNotSupport;
  }
  RAZ_INetMsg::PutMsgContentInstance(data, type);
  return ZU_ErrSuccess;
}

ZuErr CNetWork::GetConnInfo(tagRAZConnHndl h, tagRAZConnInfo& info) {
  return GetConnInfo(h.number, info);
}

ZuErr CNetWork::GetConnInfo(int number, tagRAZConnInfo& info) {
  // Cleared first, so an unknown number leaves a zero-filled record and not stale data.
  memset(&info, 0, sizeof(info));
  CZUAutoRWLock lock(m_lockConnInfo, 'r');
  auto it = m_mapConnInfo.find(number);
  if (it == m_mapConnInfo.end()) return ZU_ErrNotExist;
  info = it->second.info;
  return ZU_ErrSuccess;
}

VID_IdeWorkAddr CNetWork::GetNetWorkAddr() { return m_addrInfo; }

// The caller owns the array and frees it with delete[]. Having no connection to list is a success
// with a null list and a count of 0.
ZuErr CNetWork::GetConnHndls(tagRAZConnHndl** list, int* count) {
  if (list != nullptr) *list = nullptr;
  if (count == nullptr) return ZU_ErrParamerErr;
  *count = 0;
  if (list == nullptr) return ZU_ErrParamerErr;
  CZUAutoRWLock lock(m_lockConnInfo, 'r');
  if (m_mapConnInfo.empty()) return ZU_ErrSuccess;
  // Sized for the whole map, though unlisted records are skipped: with five records, two of them
  // unlisted, five slots are allocated and the count is 3.
  tagRAZConnHndl* out = new (std::nothrow) tagRAZConnHndl[m_mapConnInfo.size()];
  if (out == nullptr) return ZU_ErrMemoryAlloc;
  int n = 0;
  for (const auto& rec : m_mapConnInfo) {
    if (rec.second.listed) out[n++].number = rec.first;
  }
  if (n == 0) {
    delete[] out;
    return ZU_ErrSuccess;
  }
  *list = out;
  *count = n;
  return ZU_ErrSuccess;
}

bool CNetWork::RecordConn(const char* ip, unsigned socket, const char* clientSrcIp,
                          tagRAZConnHndl* h, tagRAZConnInfo* added, FuncEventCallBack* callback,
                          void** param) {
  // One write lock covers the search and the insertion, so two notices for the same socket cannot
  // both record it.
  CZUAutoRWLock lock(m_lockConnInfo, 'w');
  if (m_mapSockConn.find(socket) != m_mapSockConn.end()) return false;
  h->number = CNetWork_ConnIndex::GetNextConnIndex();
  if (h->number < 0) {
    printf("NetWork: no connection handle left for %s\n", ip != nullptr ? ip : "");
    return false;
  }
  ConnRecord rec;
  memset(&rec, 0, sizeof(rec));
  rec.info.emType = m_addrInfo.enType;
  // The configured port in both roles. CCommandPro compares it with the port a command callback
  // was registered for.
  rec.info.nPort = m_addrInfo.port;
  // The source is the side that opened the connection: the peer for a server, this end for a
  // client.
  if (m_addrInfo.enType == TYPE_SERVER) {
    zu::internal::CopyBounded(rec.info.szSrcIp, sizeof(rec.info.szSrcIp), ip);
    zu::internal::CopyBounded(rec.info.szDstIp, sizeof(rec.info.szDstIp), m_addrInfo.szIP);
  } else {
    zu::internal::CopyBounded(rec.info.szSrcIp, sizeof(rec.info.szSrcIp), clientSrcIp);
    zu::internal::CopyBounded(rec.info.szDstIp, sizeof(rec.info.szDstIp), ip);
  }
  rec.info.sockConn = socket;
  rec.number = h->number;
  rec.closing = false;
  rec.listed = callback == nullptr;
  // Taken during the connect notice, so that later sends and messages can tell this connection
  // from another one that reuses its descriptor.
  rec.conn = CNetWorkService::CurrentConn();
  *added = rec.info;
  m_mapConnInfo[h->number] = rec;
  m_mapSockConn[socket] = h->number;
  // Copied under the lock that UnInit takes to clear them, so callback and parameter match. The
  // call itself happens after the lock is released.
  if (callback != nullptr) *callback = m_fEventCallBack;
  if (param != nullptr) *param = m_pEventRegisterParam;
  return true;
}

void CNetWork::ListConn(int number) {
  CZUAutoRWLock lock(m_lockConnInfo, 'w');
  auto it = m_mapConnInfo.find(number);
  // The connection may have closed while its connect callback ran; then there is nothing left to
  // list.
  if (it != m_mapConnInfo.end()) it->second.listed = true;
}

// Records the connection, runs the event callback, lists the handle, then dispatches the add
// command. A socket that is already recorded returns false and causes no notice.
bool CNetWork::AddConn(const char* ip, unsigned socket) {
  tagRAZConnHndl h = {-1};
  tagRAZConnInfo added;
  FuncEventCallBack callback = nullptr;
  void* param = nullptr;
  if (!RecordConn(ip, socket, "0.0.0.0", &h, &added, &callback, &param)) return false;
  // A failed callback is only printed; the connection stays recorded and is listed all the same.
  if (callback != nullptr &&
      !zu::internal::CallGuarded([&] { callback(EVENT_CONN, h, param, this); }))
    printf("RAZ异常 at fEventCallBack from AddConn\n");
  ListConn(h.number);
  tagNetTransferData ntd = {nullptr};
  if (m_pCommandPro != nullptr) {
    // The notice has no content, hence the null data and NETDATA_TYPE_MAX; the details travel in
    // the record.
    m_pCommandPro->ProcessCommand(RAZ_EVENT_COMMAND_ADDCONN, nullptr, NETDATA_TYPE_MAX, ntd, h,
                                  MSG_CATEGORY_NOTICE, &added);
  }
  return true;
}

bool CNetWork::DelConn(const char* ip, unsigned socket) {
  tagRAZConnHndl h = {-1};
  {
    // Finding and claiming the record under one write lock lets a single caller report it, and the
    // report then runs unlocked.
    CZUAutoRWLock lock(m_lockConnInfo, 'w');
    auto it = m_mapSockConn.find(socket);
    if (it == m_mapSockConn.end()) return false;
    auto rec = m_mapConnInfo.find(it->second);
    if (rec == m_mapConnInfo.end() || rec->second.closing) return false;  // End reports it
    rec->second.closing = true;
    h.number = it->second;
  }
  OnDelConn(h);
  RemoveRecord(h.number);
  return true;
}

void CNetWork::RemoveRecord(int number) {
  {
    CZUAutoRWLock lock(m_lockConnInfo, 'w');
    auto rec = m_mapConnInfo.find(number);
    // Returning when the record is gone keeps a number from being given back twice, which could
    // free it while a newer connection uses it.
    if (rec == m_mapConnInfo.end()) return;
    auto sock = m_mapSockConn.find(rec->second.info.sockConn);
    // The socket entry is erased only if it still leads to this number.
    if (sock != m_mapSockConn.end() && sock->second == number) m_mapSockConn.erase(sock);
    m_mapConnInfo.erase(rec);
  }
  CNetWork_ConnIndex::PutConnIndex(number);
}

// Reverses the order of AddConn: the command handlers hear of the close first, the event callback
// last. Both run without the lock, so they may query or send.
void CNetWork::OnDelConn(tagRAZConnHndl h) {
  FuncEventCallBack callback;
  void* param;
  {
    CZUAutoRWLock lock(m_lockConnInfo, 'r');
    callback = m_fEventCallBack;
    param = m_pEventRegisterParam;
  }
  tagRAZConnInfo info;
  GetConnInfo(h, info);  // still recorded: the record goes last
  tagNetTransferData ntd = {nullptr};
  if (m_pCommandPro != nullptr) {
    m_pCommandPro->ProcessCommand(RAZ_EVENT_COMMAND_DELCONN, nullptr, NETDATA_TYPE_MAX, ntd, h,
                                  MSG_CATEGORY_NOTICE, &info);
  }
  if (callback != nullptr) callback(EVENT_CLOSE, h, param, this);
}

// Opens a further connection on the same service. Answers 1 when the attempt was accepted and 0
// when it failed or the network is closing.
int CNetWork::ConnectServer(const char* ip, unsigned short port) {
  CNetWorkService* service;
  RAZ_CNetMsgFactoryImpl* factory;
  if (!EnterSend(&service, &factory)) return 0;
  int started = service->ConnectASync(ip, port) == ZU_ErrSuccess ? 1 : 0;
  LeaveSend();
  return started;
}

unsigned CNetWork::GetServerSocket() {
  CNetWorkService* service;
  RAZ_CNetMsgFactoryImpl* factory;
  // The refusal value is the largest unsigned number, 4294967295 with 32 bits.
  if (!EnterSend(&service, &factory)) return static_cast<unsigned>(-1);
  unsigned sock = service->GetServerSock();
  LeaveSend();
  return sock;
}

CONN_Status CNetWork::GetCONNStatus() {
  CZUAutoRWLock lock(m_lockConnInfo, 'r');
  // Counts unlisted and closing records too, so this can report a connection while GetConnHndls
  // returns none.
  return m_mapConnInfo.empty() ? STATUS_NOCONN : STATUS_HAVECONN;
}

void CNetWork::KeepAliveProc(void* self) { static_cast<CNetWork*>(self)->KeepAlive(); }

void CNetWork::KeepAlive() {
  HCommonObj empty = nullptr;
  // One empty object serves as the content of all the notices and is destroyed when the loop ends.
  CreateCommonObj(&empty);
  int ticks = 0;
  while (!m_bKeepAliveStop) {
    zuSleep(10);
    if (++ticks < kKeepAliveTicks) continue;
    ticks = 0;
    // The connections this network lists (a virtual network lists its virtual ones).
    tagRAZConnHndl* hndls = nullptr;
    int count = 0;
    if (empty == nullptr || GetConnHndls(&hndls, &count) != ZU_ErrSuccess) continue;
    // The stop flag is tested between sends, so a long list does not hold up UnInit.
    for (int i = 0; i < count && !m_bKeepAliveStop; ++i) {
      // The result is ignored: a connection that closed after the list was made simply fails with
      // ZU_ErrNoResources.
      SendMsg(hndls[i], NETDATA_TYPE_RAZ_PROTOCOL, empty, kKeepAliveCommand, MSG_CATEGORY_NOTICE,
              nullptr);
    }
    delete[] hndls;
  }
  if (empty != nullptr) DestroyCommonObj(empty);
}

void CNetWork::OnNetEvent(unsigned long event, const char* ip, unsigned socket) {
  if (event == RAZ_NETEVENT_CONNECT) {
    AddConn(ip, socket);
  } else if (event == RAZ_NETEVENT_CLOSE) {
    DelConn(ip, socket);
  }
}

void CNetWork::OnNetMsg(RAZ_INetMsg* msg, const char* ip, unsigned socket) {
  if (msg == nullptr) return;
  tagNetDataType type = msg->GetMsgType();
  void* content = nullptr;
  VRESULT got = msg->GetMsgContent(&content);
  tagRAZConnHndl h = {-1};
  tagRAZConnInfo info;
  memset(&info, 0, sizeof(info));  // an unknown socket: a zero-filled record
  {
    CZUAutoRWLock lock(m_lockConnInfo, 'r');
    auto it = m_mapSockConn.find(socket);
    auto rec = it != m_mapSockConn.end() ? m_mapConnInfo.find(it->second) : m_mapConnInfo.end();
    // The handle of the connection the message came on; another connection now on the same
    // descriptor is not it.
    const unsigned long long conn = CNetWorkService::CurrentConn();
    // A zero on either side means the number is not known, and the socket alone then decides. If
    // the record holds 7 and the message came on 9, the handle stays -1 and the record
    // zero-filled.
    if (rec != m_mapConnInfo.end() &&
        (conn == 0 || rec->second.conn == 0 || rec->second.conn == conn)) {
      h.number = it->second;
      info = rec->second.info;
    }
  }
  // A handler that answers passes this on to SendMsgFeedBack, which reuses the id.
  tagNetTransferData ntd = {msg->GetMsgId()};
  if (!got || m_pCommandPro == nullptr) return;
  // Dispatched even for an unknown connection. The record's port is then 0, so only callbacks
  // registered for port 0 run, besides the forward callback.
  m_pCommandPro->ProcessCommand(msg->GetCommand(), content, type, ntd, h,
                                msg->GetMsgCategoray(), &info);
}

// The last argument is the object that Init gave to the service. OnNetEvent is virtual, so a
// derived network receives its own events.
void CNetWork::FuncRAZOnNetEventCallBack(unsigned long event, const char* ip, unsigned socket,
                                         void* network) {
  if (network != nullptr) static_cast<CNetWork*>(network)->OnNetEvent(event, ip, socket);
}

void CNetWork::FuncRAZOnNetMsgCallBack(RAZ_INetMsg* msg, const char* ip, unsigned socket,
                                       void* network) {
  if (network != nullptr) static_cast<CNetWork*>(network)->OnNetMsg(msg, ip, socket);
}

}  // namespace VID_IDEWORK_HH
