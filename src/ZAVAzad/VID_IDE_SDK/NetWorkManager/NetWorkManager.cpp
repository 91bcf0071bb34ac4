/*
 * Keeps the process's networks in a map by index and routes each connection handle to its network,
 * so sends, queries and registrations go through one object. Init builds networks from the
 * configuration file and Start sets them running; StartNetWorkEx and EndNetWork change the set at
 * run time. Calls into a network go through a counted lease taken under the map lock and used
 * after its release, and Retire waits for those leases before a network is destroyed. Connection
 * events fill the handle map, and peers that act as forwarding tools are told which virtual
 * networks are open.
 */
#include "NetWorkManager/NetWorkManager.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "VID_IDE_Tool/CommonSDK/REV_IROvuvGuard.h"
#include "VID_IDE_Tool/CommonSDK/RazConfigFile.h"
#include "VirNet/VirNetWork.h"
#include "ZuInternal.h"
#include "raz/RazToolConfig.h"
#include "types/CommonObj.h"

namespace VID_IDEWORK_MANAGER {

namespace {

// Compared with a network's description, both when the configuration is read and when a connection
// arrives, to decide whether the peer is a forwarding tool.
const char* const kVirToolDesc = "VIRTOOL";
const char* const kVirToolNotice = "RAZ_VIR_TOOL";
const char* const kVirGetServ = "RAZ_VIR_Trans_GetServ";
const int kVirGetServTimeout = 5;

// Asks the object's own type, so no separate flag has to be kept in step with it. A null pointer
// gives false.
bool IsVirtual(const VID_IDEWORK_HH::CNetWork* net) {
  return dynamic_cast<const VID_IDEWORK_VIR_HH::CVirNetWork*>(net) != nullptr;
}

// The entry of a virtual network in the list offered to forwarding tools: type, address and
// port, no service type.
VID_IdeWorkAddr VirToolAddr(const VID_IdeWorkAddr& net) {
  // Zeroed first, so the service type stays empty and no stack bytes leave with the entry.
  VID_IdeWorkAddr addr;
  memset(&addr, 0, sizeof(addr));
  addr.enType = net.enType;
  addr.port = net.port;
  memcpy(addr.szIP, net.szIP, sizeof(addr.szIP));
  return addr;
}

// The bounded compare stops at the field's end, since a full szIP may hold no NUL.
bool SameVirToolAddr(const VID_IdeWorkAddr& a, const VID_IdeWorkAddr& b) {
  return a.enType == b.enType && a.port == b.port &&
         strncmp(a.szIP, b.szIP, sizeof(a.szIP)) == 0;
}

bool ValidPort(int port) { return port >= 1 && port <= 65535; }

// Loads the configuration file; false when there is none or it does not parse.
bool LoadConfig(HXML xml) {
  // The tests run left to right: without a document or a file, the loader is not called.
  return xml != nullptr && access(RAZ_CONFIG_FILE, F_OK) == 0 &&
         zuXmlLoadFromFile(xml, RAZ_CONFIG_FILE);
}

// A null ip is compared as an empty text, so it matches just an entry whose address is empty. Type
// and port must match too: a client and a server on the same address are different networks.
bool SameAddr(const VID_IdeWorkAddr& a, const char* ip, int port, __ConnType type) {
  return a.enType == type && a.port == port &&
         strncmp(a.szIP, ip != nullptr ? ip : "", sizeof(a.szIP)) == 0;
}

// An XML document owned for a scope.
struct XmlDeleter {
  void operator()(void* xml) const { zuXmlDestroy(xml); }
};
typedef std::unique_ptr<void, XmlDeleter> XmlPtr;

// Holders of a network lent out by NetWorkOf and AllNetWorks wake a retiring thread that
// waits for the network to be free as they go.
std::mutex g_leaseLock;
std::condition_variable g_leaseFree;

// Data goes out as a common object in binary form whatever the caller names; only the two
// common-object pack types describe such data.
bool CommonObjPackType(tagNetDataType type) {
  return type == NETDATA_TYPE_COMMON || type == NETDATA_TYPE_RAZ_PROTOCOL;
}

// The valid CONN records of a loaded document, in file order, with their elements.
void ReadNetRecords(HXML xml, std::vector<_tagToolConfigNetInfo>* records,
                    std::vector<ZUZUNodePtr>* nodes) {
  // An empty document has no root and adds nothing. When nodes is given, it grows together with
  // records, so nodes[i] is the element records[i] was read from; SetNetInfo relies on this to
  // remove the right element.
  ZUZUNodePtr root = zuXmlGetRootNode(xml);
  if (root == nullptr) return;
  for (ZUZUNodePtr c = zuXmlGetFirstChildNode(xml, root); c != nullptr;
       c = zuXmlGetNextSiblingNode(xml, c)) {
    if (!zuXmlIsDomElement(xml, c)) continue;
    _tagToolConfigNetInfo info;
    if (Tool_ConfigGetNetStruct(xml, c, &info) != ZU_ErrSuccess) continue;
    records->push_back(info);
    if (nodes != nullptr) nodes->push_back(c);
  }
}

}  // namespace

CNetWorkManager::CNetWorkManager()
    : m_enStatus(STATUS_UNINIT), m_nFailedNetWorks(0), m_maxIndexNetWork(0), m_CommandPro(this),
      m_bVirToolHandler(false) {}

CNetWorkManager::~CNetWorkManager() { UnInit(); }

// Uses a mutex of its own, and Store calls it before taking the map's write lock, so the two are
// not nested.
int CNetWorkManager::NextIndex() {
  std::lock_guard<std::mutex> guard(m_mutexMapNetWork);
  int index = m_maxIndexNetWork;
  m_maxIndexNetWork = index + 1 < 0 ? 0 : index + 1;
  return index;
}

// The flag is tested and set in one locked step, so of two callers just one inserts the callbacks.
// The inserts follow after the lock is released. Port 0 makes them hear connections of every
// network; OnVirToolConn filters them by description.
void CNetWorkManager::RegisterVirToolHandler() {
  {
    std::lock_guard<std::mutex> guard(m_mutexStatus);
    if (m_bVirToolHandler) return;
    m_bVirToolHandler = true;
  }
  m_CommandPro.InsertCommandCB(RAZ_EVENT_COMMAND_ADDCONN, OnVirToolConn, this, 0);
  m_CommandPro.InsertCommandCB(RAZ_EVENT_COMMAND_DELCONN, OnVirToolConn, this, 0);
}

// Returns true even when some networks could not open: those are counted and remembered, and Start
// then refuses to run. A second call while initialised does nothing.
bool CNetWorkManager::Init() {
  {
    std::lock_guard<std::mutex> guard(m_mutexStatus);
    if (m_enStatus == STATUS_INIT) return true;
    m_enStatus = STATUS_INIT;
  }
  // The registry is ready before a network opens, because an opening network may report a
  // connection at once.
  m_CommandPro.Init();

  // The records are copied out, so the file lock is released before the networks are opened.
  std::vector<_tagToolConfigNetInfo> records;
  {
    std::lock_guard<std::recursive_mutex> file(RazConfigFileMutex());
    XmlPtr xml(zuXmlCreateXml());
    if (LoadConfig(xml.get())) {
      ReadNetRecords(xml.get(), &records, nullptr);
    }
  }
  m_nFailedNetWorks = 0;
  for (const _tagToolConfigNetInfo& rec : records) {
    // A record with a port such as 70000 is counted and marked as failed, and no network is built
    // for it. The remaining records are still tried.
    if (!ValidPort(rec.nPort)) {
      if (rec.nPort == -1)
        printf("NetWorkManager: network %s failed: its PORT is not a number\n", rec.szIP);
      else
        printf("NetWorkManager: network %s failed: port %d is outside 1-65535\n", rec.szIP,
               rec.nPort);
      fflush(stdout);
      ++m_nFailedNetWorks;
      MarkFailed(rec.bServer ? TYPE_SERVER : TYPE_CLIENT, rec.szIP, rec.nPort, true);
      continue;
    }
    // Registered before this network opens, so the event of its first tool connection is not
    // missed.
    if (!rec.bVirtual && strcmp(rec.szDesc, kVirToolDesc) == 0) RegisterVirToolHandler();
    NetPtr net = MakeNetWork(rec.bVirtual, rec.bServer ? TYPE_SERVER : TYPE_CLIENT, rec.szIP,
                             rec.nPort, rec.szDesc, rec.szServType);
    if (!net) continue;
    // Stored before it opens: its first connection may be reported at once.
    int index = Store(net);
    if (!net->Init(OnNetWorkEvent, this)) {
      printf("NetWorkManager: network %s:%d failed to open\n", rec.szIP, rec.nPort);
      fflush(stdout);
      ++m_nFailedNetWorks;
      MarkFailed(rec.bServer ? TYPE_SERVER : TYPE_CLIENT, rec.szIP, rec.nPort, true);
      // The map's reference must go before Retire, which waits until its own is the last one; with
      // the entry still stored that wait would not end.
      Remove(index);
      Retire(std::move(net));
      continue;
    }
    // Offered to tools after the open succeeded, so a virtual network that failed here adds no
    // entry.
    if (rec.bVirtual) AddVirToolAddr(*net);
  }
  return true;
}

// Builds the object without opening it; the caller stores it and then calls Init. A failed
// allocation gives an empty pointer instead of an exception.
CNetWorkManager::NetPtr CNetWorkManager::MakeNetWork(bool bVirtual, __ConnType type,
                                                     const char* ip, int port, const char* desc,
                                                     const char* servType) {
  if (bVirtual) {
    return NetPtr(new (std::nothrow) VID_IDEWORK_VIR_HH::CVirNetWork(&m_CommandPro, type, ip,
                                                                     port, desc, servType));
  }
  return NetPtr(new (std::nothrow) CNetWork(&m_CommandPro, type, ip, port, desc, servType));
}

// Two virtual networks with equal type, address and port share one entry.
void CNetWorkManager::AddVirToolAddr(CNetWork& net) {
  VID_IdeWorkAddr addr = VirToolAddr(net.GetNetWorkAddr());
  REV_IROvuvWriteGuard lock(m_lockVirTool);
  for (const VID_IdeWorkAddr& known : m_lVirToolNetAddr) {
    if (SameVirToolAddr(known, addr)) return;  // one entry per open virtual network
  }
  m_lVirToolNetAddr.push_back(addr);
}

// Reads the address from the object, so it has to run before the network is retired. Ordinary
// networks return early, which lets callers pass any network.
void CNetWorkManager::RemoveVirToolAddr(CNetWork& net) {
  if (!IsVirtual(&net)) return;
  VID_IdeWorkAddr addr = VirToolAddr(net.GetNetWorkAddr());
  REV_IROvuvWriteGuard lock(m_lockVirTool);
  m_lVirToolNetAddr.remove_if(
      [&addr](const VID_IdeWorkAddr& known) { return SameVirToolAddr(known, addr); });
}

// Puts the network where OnNetWorkEvent can find it by pointer. Callers do this before Init, or a
// connection reported during Init would find no index.
int CNetWorkManager::Store(const NetPtr& net) {
  int index = NextIndex();
  REV_IROvuvWriteGuard lock(m_lockMapNetWork);
  m_mapNetWork[index] = net;
  return index;
}

void CNetWorkManager::Remove(int index) {
  // Declared outside the locked block: should this be the last reference, the network's destructor
  // runs after the map lock is released.
  NetPtr doomed;
  {
    REV_IROvuvWriteGuard lock(m_lockMapNetWork);
    auto it = m_mapNetWork.find(index);
    if (it == m_mapNetWork.end()) return;
    doomed = it->second;
    m_mapNetWork.erase(it);
  }
}

// Makes a pointer with a count of its own whose deleter drops one reference to the real one.
// Copies of a lease thus add nothing to the network's count. A stored network with two separate
// leases has a count of 3; once it is moved out of the map and both leases end, the count is 1 and
// Retire may go on.
CNetWorkManager::NetPtr CNetWorkManager::Lease(const NetPtr& net) {
  if (!net) return nullptr;
  NetPtr* held = new NetPtr(net);
  return NetPtr(net.get(), [held](CNetWork*) {
    delete held;  // the map or a retiring thread keeps the network
    // Taken after the count went down, so a retiring thread either sees the new count or is
    // already waiting for this notice.
    std::lock_guard<std::mutex> g(g_leaseLock);
    g_leaseFree.notify_all();
  });
}

// The caller must first take the network out of the map and move its pointer in. A thread that
// still holds a lease on the same network would wait here for itself.
void CNetWorkManager::Retire(NetPtr net) {
  if (!net) return;
  // Sends that found the network before it left the map finish first (a synchronous one
  // within its time-out); the network then ends and closes here.
  {
    std::unique_lock<std::mutex> g(g_leaseLock);
    g_leaseFree.wait(g, [&] { return net.use_count() == 1; });
  }
  // Drops the last reference after g_leaseLock is released, so closing this network does not hold
  // up the lease deleters of others.
  net.reset();
}

// A snapshot with a lease on each network. Callers can then make slow calls without the map lock;
// networks stored later are not in it.
std::vector<CNetWorkManager::NetPtr> CNetWorkManager::AllNetWorks() {
  std::vector<NetPtr> all;
  REV_IROvuvReadGuard lock(m_lockMapNetWork);
  for (auto& net : m_mapNetWork) all.push_back(Lease(net.second));
  return all;
}

void CNetWorkManager::CloseAllNetWorks() {
  std::map<int, NetPtr> doomed;
  {
    REV_IROvuvWriteGuard lock(m_lockMapNetWork);
    // Empties the map in one step, so new lookups fail at once while the old networks are closed
    // without the lock.
    doomed.swap(m_mapNetWork);
  }
  for (auto& net : doomed) {
    RemoveVirToolAddr(*net.second);
    // Moving the pointer out leaves the local map's slot empty; a copy left there would keep the
    // count above 1 and block Retire.
    Retire(std::move(net.second));
  }
  {
    std::lock_guard<std::mutex> guard(m_mutexMapNetConn);
    // Cleared after the networks have closed, so connections they recorded up to then are dropped
    // as well.
    m_mapNetConn.clear();
  }
  REV_IROvuvWriteGuard lock(m_lockVirTool);
  m_lVirToolConn.clear();
}

// The status changes first, so a second call, such as the destructor's after an explicit one,
// returns at once. Networks close before the registry does, as they dispatch their commands
// through it.
void CNetWorkManager::UnInit() {
  {
    std::lock_guard<std::mutex> guard(m_mutexStatus);
    if (m_enStatus == STATUS_UNINIT) return;
    m_enStatus = STATUS_UNINIT;
  }
  CloseAllNetWorks();
  {
    std::lock_guard<std::mutex> guard(m_mutexFailed);
    m_vFailedNetWorks.clear();
  }
  m_CommandPro.UnInit();
  REV_IROvuvWriteGuard lock(m_lockVirTool);
  m_lVirToolNetAddr.clear();
}

// All or nothing: one network that failed in Init or fails to start here ends all of them,
// including those already started and those not yet reached.
bool CNetWorkManager::Start() {
  std::vector<NetPtr> all = AllNetWorks();
  if (m_nFailedNetWorks > 0) {
    for (NetPtr& net : all) net->End();
    return false;
  }
  for (NetPtr& net : all) {
    if (net->Start() != ZU_ErrSuccess) {
      for (NetPtr& other : all) other->End();
      return false;
    }
  }
  return true;
}

// Ends the networks but leaves them in the map, and their tool entries in the list;
// CloseAllNetWorks is what removes them.
void CNetWorkManager::End() {
  for (NetPtr& net : AllNetWorks()) net->End();
}

// The new network is virtual when at least one virtual address is known. The read lock is released
// before the call, because StartNetWorkEx may take the same lock for writing.
ZuErr CNetWorkManager::StartNetWork(const char* ip, int port, __ConnType type) {
  bool haveVirtual;
  {
    REV_IROvuvReadGuard lock(m_lockVirTool);
    haveVirtual = !m_lVirToolNetAddr.empty();
  }
  return StartNetWorkEx(ip, port, type, haveVirtual, nullptr);
}

ZuErr CNetWorkManager::StartNetWorkEx(const char* ip, int port, __ConnType type, bool bVirtual,
                                      const char* servType) {
  if (ip == nullptr || !ValidPort(port) || (type != TYPE_CLIENT && type != TYPE_SERVER)) {
    return ZU_ErrParamerErr;
  }
  // Replaces a network with the same address, port and type. Finding none is the usual case, so
  // the result is ignored. The old one is fully closed before the new one opens, which frees the
  // port.
  EndNetWork(ip, port, type);
  NetPtr net = MakeNetWork(bVirtual, type, ip, port, nullptr, servType);
  if (!net) return ZU_ErrCreateFailed;
  int index = Store(net);
  if (!net->Init(OnNetWorkEvent, this)) {
    Remove(index);
    Retire(std::move(net));
    // Hides the address from GetAllNetInfo until a later open of it succeeds and clears the mark.
    MarkFailed(type, ip, port, true);
    return ZU_ErrCreateFailed;
  }
  MarkFailed(type, ip, port, false);
  if (bVirtual) AddVirToolAddr(*net);
  // When this fails, the error goes to the caller and the network stays stored, so EndNetWork can
  // still find it.
  ZuErr started = net->Start();
  if (started != ZU_ErrSuccess || !bVirtual) return started;
  return TellVirTools(net->GetNetWorkAddr());
}

// Sends one address to each known tool connection. The list is copied so that no lock is held
// while sending. Send results are ignored, so a tool that has just gone does not keep the others
// from hearing.
ZuErr CNetWorkManager::TellVirTools(const VID_IdeWorkAddr& addr) {
  std::list<int> tools;
  {
    REV_IROvuvReadGuard lock(m_lockVirTool);
    tools = m_lVirToolConn;
  }
  if (tools.empty()) return ZU_ErrSuccess;
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess || obj == nullptr) return ZU_ErrMemoryAlloc;
  // The address as a text with its NUL here (the connection handler sends the whole field).
  char ipText[sizeof(addr.szIP) + 1];
  zu::internal::CopyBounded(ipText, sizeof(ipText), addr.szIP, sizeof(addr.szIP));
  char* ip = ipText;
  int port = addr.port;
  int type = addr.enType;
  // A binary value is passed as the address of a pointer, with its size in bytes: an
  // eight-character address text is stored with size 9, its NUL included.
  SetValueByKey(obj, "RAZ_VIR_TOOL_IP", DC_TYPE_BINARY, &ip,
                static_cast<unsigned>(strlen(ipText) + 1));
  SetValueByKey(obj, "RAZ_VIR_TOOL_Port", DC_TYPE_INT, &port, 1);
  SetValueByKey(obj, "RAZ_VIR_TOOL_Type", DC_TYPE_INT, &type, 1);
  for (int number : tools) {
    SendMsg(tagRAZConnHndl{number}, kVirToolNotice, NETDATA_TYPE_RAZ_PROTOCOL, obj,
            MSG_CATEGORY_NOTICE, nullptr);
  }
  DestroyCommonObj(obj);
  return ZU_ErrSuccess;
}

// Detaches the first match under the lock and closes it afterwards, so sends on other networks go
// on during the wait. Returns ZU_ErrNoResources when nothing matches.
ZuErr CNetWorkManager::EndNetWork(const char* ip, int port, __ConnType type) {
  NetPtr doomed;
  {
    REV_IROvuvWriteGuard lock(m_lockMapNetWork);
    for (auto it = m_mapNetWork.begin(); it != m_mapNetWork.end(); ++it) {
      if (SameAddr(it->second->GetNetWorkAddr(), ip, port, type)) {
        doomed = it->second;
        m_mapNetWork.erase(it);
        break;
      }
    }
  }
  if (!doomed) return ZU_ErrNoResources;
  RemoveVirToolAddr(*doomed);
  Retire(std::move(doomed));
  return ZU_ErrSuccess;
}

// Registers with port 0, so the callback serves every network. Removal must name the same command,
// callback, user data and port to find the entry.
void CNetWorkManager::RegisterCommandCB(const char* command, CommandCB cb, void* userData) {
  m_CommandPro.InsertCommandCB(command, cb, userData, 0);
}

void CNetWorkManager::UnRegisterCommandCB(const char* command, CommandCB cb, void* userData) {
  m_CommandPro.RemoveCommandCB(command, cb, userData, 0);
}

void CNetWorkManager::RegisterPortCommandCB(int port, const char* command, CommandCB cb,
                                            void* userData) {
  m_CommandPro.InsertCommandCB(command, cb, userData, port);
}

void CNetWorkManager::UnRegisterPortCommandCB(int port, const char* command, CommandCB cb,
                                              void* userData) {
  m_CommandPro.RemoveCommandCB(command, cb, userData, port);
}

// The caller must not hold a lock that the callback needs, or the callback could not finish and
// this wait would not end.
void CNetWorkManager::UnRegisterPortCommandCBWait(int port, const char* command, CommandCB cb,
                                                  void* userData) {
  m_CommandPro.RemoveCommandCBWait(command, cb, userData, port);
}

void CNetWorkManager::RegisterForwordCB(CommandForwardCB cb, void* userData) {
  m_CommandPro.SetForwordCB(cb, userData);
}

// Goes from handle to index to network, taking the two locks one after the other. A network
// removed in between is simply not found, which a stored raw pointer could not tell. The result is
// a lease, or null for an unknown handle.
CNetWorkManager::NetPtr CNetWorkManager::NetWorkOf(tagRAZConnHndl h) {
  int index;
  {
    std::lock_guard<std::mutex> guard(m_mutexMapNetConn);
    auto it = m_mapNetConn.find(h.number);
    if (it == m_mapNetConn.end()) return nullptr;
    index = it->second;
  }
  REV_IROvuvReadGuard lock(m_lockMapNetWork);
  auto net = m_mapNetWork.find(index);
  return net == m_mapNetWork.end() ? nullptr : Lease(net->second);
}

ZuErr CNetWorkManager::SendMsg(tagRAZConnHndl h, const char* command, tagNetDataType dataType,
                               void* data, MsgCategoray cat, tagNetTransferData* ntd) {
  if (command == nullptr) return ZU_ErrParamerErr;
  if (!CommonObjPackType(dataType)) return ZU_ErrTypeErr;
  // The lease lasts until the return, so the network cannot be destroyed during the send.
  NetPtr net = NetWorkOf(h);
  if (net == nullptr) return ZU_ErrNotExist;
  return net->SendMsg(h, NETDATA_TYPE_RAZ_PROTOCOL, data, command, cat, ntd);
}

// The message goes out as a request whatever category the caller names. A time-out of 0 is passed
// on; a negative one is refused. The lease is held while waiting for the reply, so closing this
// network may take that long.
ZuErr CNetWorkManager::SendSyncMsg(tagRAZConnHndl h, const char* command,
                                   tagNetDataType dataType, void* data, MsgCategoray cat,
                                   char* feedbackCommand, void** feedbackData,
                                   tagNetDataType* feedbackType, int timeoutSeconds) {
  if (command == nullptr || timeoutSeconds < 0) return ZU_ErrParamerErr;
  if (!CommonObjPackType(dataType)) return ZU_ErrTypeErr;
  NetPtr net = NetWorkOf(h);
  if (net == nullptr) return ZU_ErrNotExist;
  return net->SendSyncMsg(h, NETDATA_TYPE_RAZ_PROTOCOL, data, command, MSG_CATEGORY_REQUEST,
                          feedbackCommand, feedbackData, feedbackType, timeoutSeconds);
}

// Splits a synchronous send in two: the message is built here and sent later by SendPreparedSync.
// An earlier message still in out is dropped first, so one object can be used repeatedly.
bool CNetWorkManager::PrepareSyncMsg(tagRAZConnHndl h, const char* command,
                                     tagNetDataType dataType, void* data, PreparedSync* out) {
  out->Drop();
  if (command == nullptr || !CommonObjPackType(dataType)) return false;
  NetPtr net = NetWorkOf(h);
  if (net == nullptr ||
      !net->BuildSync(h, NETDATA_TYPE_RAZ_PROTOCOL, data, command, MSG_CATEGORY_REQUEST,
                      &out->m_built)) {
    return false;
  }
  // Set after the build succeeded, so a non-null m_net means m_built holds a message. This lease
  // also keeps Retire waiting until the message is sent or dropped, so a prepared message should
  // not be kept around.
  out->m_net = std::move(net);
  return true;
}

ZuErr CNetWorkManager::SendPreparedSync(PreparedSync* prepared, char* feedbackCommand,
                                        void** feedbackData, tagNetDataType* feedbackType,
                                        int timeoutSeconds) {
  if (prepared == nullptr || prepared->m_net == nullptr) return ZU_ErrParamerErr;
  ZuErr r = prepared->m_net->SendBuiltSync(&prepared->m_built, feedbackCommand, feedbackData,
                                           feedbackType, timeoutSeconds);
  // A prepared message is good for one send, successful or not. Clearing m_net makes a later Drop
  // do nothing and a second send return ZU_ErrParamerErr.
  prepared->m_net.reset();
  return r;
}

void CNetWorkManager::PreparedSync::Drop() {
  if (m_net == nullptr) return;
  // The network that built the message has to release it, so the lease is given up afterwards.
  m_net->DropBuilt(&m_built);
  m_net.reset();
}

// Answers a received message: ntd carries the transfer data that belongs to it. The category sent
// is the feedback one, not the caller's.
ZuErr CNetWorkManager::SendMsgFeedBack(tagRAZConnHndl h, const char* command,
                                       tagNetTransferData ntd, tagNetDataType dataType,
                                       void* data, MsgCategoray cat) {
  if (command == nullptr) return ZU_ErrParamerErr;
  if (!CommonObjPackType(dataType)) return ZU_ErrTypeErr;
  NetPtr net = NetWorkOf(h);
  if (net == nullptr) return ZU_ErrNotExist;
  return net->SendMsgFeedBack(h, NETDATA_TYPE_RAZ_PROTOCOL, data, command, ntd,
                              MSG_CATEGORY_DATAFEEDBACK);
}

// Accepts the configuration type besides the two that can be sent. Other types are refused and
// data is left untouched.
ZuErr CNetWorkManager::ReleaseFeedBackNetData(void* data, tagNetDataType type) {
  if (type != NETDATA_TYPE_CONFIG && type != NETDATA_TYPE_COMMON &&
      type != NETDATA_TYPE_RAZ_PROTOCOL) {
    return ZU_ErrVersionNotSupport;
  }
  RAZ_INetMsg::PutMsgContentInstance(data, type);
  return ZU_ErrSuccess;
}

ZuErr CNetWorkManager::GetConnInfo(tagRAZConnHndl h, tagRAZConnInfo* info) {
  if (info == nullptr) return ZU_ErrParamerErr;
  NetPtr net = NetWorkOf(h);
  if (net == nullptr) {
    // An unknown handle leaves a zeroed record, so a caller does not read old contents.
    memset(info, 0, sizeof(*info));
    return ZU_ErrNotExist;
  }
  return net->GetConnInfo(h, *info);
}

// Merges the handles of all networks into one array made with new[], which passes to the caller.
// Having no connections is a success with a null list and count 0. A network that cannot list its
// handles is skipped.
ZuErr CNetWorkManager::GetConnHndls(tagRAZConnHndl** list, int* count) {
  if (list == nullptr || count == nullptr) return ZU_ErrParamerErr;
  *list = nullptr;
  *count = 0;
  std::vector<int> all;
  for (NetPtr& net : AllNetWorks()) {
    tagRAZConnHndl* one = nullptr;
    int n = 0;
    if (net->GetConnHndls(&one, &n) != ZU_ErrSuccess) continue;
    for (int i = 0; i < n; ++i) all.push_back(one[i].number);
    delete[] one;
  }
  if (all.empty()) return ZU_ErrSuccess;
  // Orders by number across networks: 3 and 7 from one and 5 from another come out as 3, 5, 7.
  std::sort(all.begin(), all.end());
  tagRAZConnHndl* out = new (std::nothrow) tagRAZConnHndl[all.size()];
  if (out == nullptr) return ZU_ErrMemoryAlloc;
  for (size_t i = 0; i < all.size(); ++i) out[i].number = all[i];
  *list = out;
  *count = static_cast<int>(all.size());
  return ZU_ErrSuccess;
}

ZuErr CNetWorkManager::GetConnHndls(const char* ip, int port, __ConnType type,
                                    tagRAZConnHndl** list, int* count) {
  if (list == nullptr || count == nullptr) return ZU_ErrParamerErr;
  *list = nullptr;
  *count = 0;
  for (NetPtr& net : AllNetWorks()) {
    if (SameAddr(net->GetNetWorkAddr(), ip, port, type)) return net->GetConnHndls(list, count);
  }
  return ZU_ErrNoResources;
}

// Keeps at most one entry per role, address and port: marking twice adds nothing, and clearing an
// unknown one does nothing.
void CNetWorkManager::MarkFailed(__ConnType type, const char* ip, int port, bool failed) {
  const bool server = type == TYPE_SERVER;
  const std::string addr = ip != nullptr ? ip : "";
  std::lock_guard<std::mutex> guard(m_mutexFailed);
  auto same = [&](const FailedNet& f) {
    return f.server == server && f.port == port && f.ip == addr;
  };
  auto it = std::find_if(m_vFailedNetWorks.begin(), m_vFailedNetWorks.end(), same);
  if (failed && it == m_vFailedNetWorks.end()) m_vFailedNetWorks.push_back({server, addr, port});
  if (!failed && it != m_vFailedNetWorks.end()) m_vFailedNetWorks.erase(it);
}

bool CNetWorkManager::HasFailed(bool server, const char* ip, int port) {
  std::lock_guard<std::mutex> guard(m_mutexFailed);
  for (const FailedNet& f : m_vFailedNetWorks) {
    if (f.server == server && f.port == port && f.ip == ip) return true;
  }
  return false;
}

// Lists what the configuration file holds, not the networks in the map, so one started at run time
// without a record is absent. The array is made with new[] and passes to the caller.
ZuErr CNetWorkManager::GetAllNetInfo(VID_IdeWorkAddr** list, int* count) {
  if (list == nullptr || count == nullptr) return ZU_ErrParamerErr;
  *list = nullptr;
  *count = 0;
  std::vector<_tagToolConfigNetInfo> records;
  {
    std::lock_guard<std::recursive_mutex> file(RazConfigFileMutex());
    XmlPtr xml(zuXmlCreateXml());
    if (xml == nullptr) return ZU_ErrOpenFileFailed;
    if (!LoadConfig(xml.get())) return ZU_ErrOpenFileFailed;
    ReadNetRecords(xml.get(), &records, nullptr);
  }
  // A network that failed here is not listed as if it ran.
  records.erase(std::remove_if(records.begin(), records.end(),
                               [this](const _tagToolConfigNetInfo& r) {
                                 return HasFailed(r.bServer, r.szIP, r.nPort);
                               }),
                records.end());
  if (records.empty()) return ZU_ErrSuccess;
  VID_IdeWorkAddr* out = new (std::nothrow) VID_IdeWorkAddr[records.size()];
  if (out == nullptr) return ZU_ErrMemoryAlloc;
  for (size_t i = 0; i < records.size(); ++i) {
    memset(&out[i], 0, sizeof(out[i]));
    out[i].enType = records[i].bServer ? TYPE_SERVER : TYPE_CLIENT;
    out[i].port = records[i].nPort;
    zu::internal::CopyBounded(out[i].szIP, sizeof(out[i].szIP), records[i].szIP,
                              sizeof(records[i].szIP));
    zu::internal::CopyBounded(out[i].szServiceType, sizeof(out[i].szServiceType),
                              records[i].szServType, sizeof(records[i].szServType));
  }
  *list = out;
  *count = static_cast<int>(records.size());
  return ZU_ErrSuccess;
}

// With both addresses it replaces a record, with the old one alone it removes, and with the new
// one alone it adds. It changes the file and not the running networks. The file lock covers
// loading, changing and saving, so two changes cannot overwrite each other.
ZuErr CNetWorkManager::SetNetInfo(const VID_IdeWorkAddr* oldAddr,
                                  const VID_IdeWorkAddr* newAddr) {
  if (oldAddr == nullptr && newAddr == nullptr) return ZU_ErrParamerErr;
  if (newAddr != nullptr &&
      (!ValidPort(newAddr->port) ||
       (newAddr->enType != TYPE_CLIENT && newAddr->enType != TYPE_SERVER))) {
    return ZU_ErrParamerErr;
  }
  std::lock_guard<std::recursive_mutex> file(RazConfigFileMutex());
  XmlPtr xml(zuXmlCreateXml());
  if (xml == nullptr) return ZU_ErrOpenFileFailed;
  if (!LoadConfig(xml.get())) {
    if (oldAddr != nullptr) return ZU_ErrOpenFileFailed;
    xml.reset(zuXmlCreateXml());  // a fresh document, saved as the file
    if (xml == nullptr) return ZU_ErrOpenFileFailed;
  }
  bool matched = false;
  if (oldAddr != nullptr) {
    std::vector<_tagToolConfigNetInfo> records;
    std::vector<ZUZUNodePtr> nodes;
    ReadNetRecords(xml.get(), &records, &nodes);
    // One byte larger than the field, so a full szIP still gets the NUL that strcmp needs.
    char oldIp[sizeof(oldAddr->szIP) + 1];
    zu::internal::CopyBounded(oldIp, sizeof(oldIp), oldAddr->szIP, sizeof(oldAddr->szIP));
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].bServer == (oldAddr->enType == TYPE_SERVER) &&
          records[i].nPort == oldAddr->port && strcmp(records[i].szIP, oldIp) == 0) {
        zuXmlRemoveChild(xml.get(), zuXmlGetRootNode(xml.get()), nodes[i]);
        matched = true;
        break;
      }
    }
    // Replacing a record that is not there fails before anything is saved. A removal without a
    // match goes on, saves the document and reports success.
    if (!matched && newAddr != nullptr) return ZU_ErrNotExist;
  }
  if (newAddr != nullptr) {
    _tagToolConfigNetInfo rec;
    rec.bServer = newAddr->enType == TYPE_SERVER;
    rec.bVirtual = false;
    rec.nPort = newAddr->port;
    zu::internal::CopyBounded(rec.szIP, sizeof(rec.szIP), newAddr->szIP, sizeof(newAddr->szIP));
    if (Tool_ConfigAddNetStruct(xml.get(), &rec) == nullptr) return ZU_ErrOpenFileFailed;
  }
  return RazConfigSaveXml(xml.get(), RAZ_CONFIG_FILE) ? ZU_ErrSuccess : ZU_ErrOpenFileFailed;
}

// Asks the peer for its virtual servers and waits for the reply. The reply numbers its entries
// from zero, as Port_0 with ServType_0, then Port_1 with ServType_1.
ZuErr CNetWorkManager::GetAllVirServ(tagRAZConnHndl h, VID_IdeWorkAddr** list, int* count) {
  if (list == nullptr || count == nullptr) return ZU_ErrParamerErr;
  *list = nullptr;
  *count = 0;
  tagRAZConnInfo info;
  if (GetConnInfo(h, &info) != ZU_ErrSuccess) return ZU_ErrNotExist;
  HCommonObj request = nullptr;
  if (CreateCommonObj(&request) != ZU_ErrSuccess) return ZU_ErrMemoryAlloc;
  void* reply = nullptr;
  tagNetDataType replyType = NETDATA_TYPE_MAX;
  ZuErr sent = SendSyncMsg(h, kVirGetServ, NETDATA_TYPE_RAZ_PROTOCOL, request,
                           MSG_CATEGORY_REQUEST, nullptr, &reply, &replyType, kVirGetServTimeout);
  DestroyCommonObj(request);
  if (sent != ZU_ErrSuccess) return ZU_ErrSendErr;
  // A reply of another type cannot be read by key, but it still has to be released.
  if (replyType != NETDATA_TYPE_RAZ_PROTOCOL || reply == nullptr) {
    if (reply != nullptr) ReleaseFeedBackNetData(reply, replyType);
    return ZU_ErrReceiveDataErr;
  }
  char key[32];
  int slots = 0;
  // Counts ports up to the first gap, to size the array: with Port_0, Port_1 and Port_3 present,
  // slots ends at 2.
  for (;; ++slots) {
    snprintf(key, sizeof(key), "Port_%d", slots);
    if (GetValueTypeByKey(reply, key) != DC_TYPE_INT) break;
  }
  ZuErr result = ZU_ErrSuccess;
  VID_IdeWorkAddr* out = nullptr;
  int filled = 0;
  if (slots > 0) {
    out = new (std::nothrow) VID_IdeWorkAddr[slots];
    if (out == nullptr) result = ZU_ErrMemoryAlloc;
  }
  for (int i = 0; out != nullptr && i < slots; ++i) {
    memset(&out[i], 0, sizeof(out[i]));
    char portKey[32];
    char typeKey[32];
    snprintf(portKey, sizeof(portKey), "Port_%d", i);
    snprintf(typeKey, sizeof(typeKey), "ServType_%d", i);
    // An entry needs both keys. With three ports but just ServType_0, the loop stops at the second
    // entry and one is returned.
    if (GetValueTypeByKey(reply, portKey) != DC_TYPE_INT ||
        GetValueTypeByKey(reply, typeKey) != DC_TYPE_BINARY) {
      break;
    }
    unsigned type = 0;
    unsigned len = 0;
    int port = 0;
    const char* text = nullptr;
    if (GetValueByKey(reply, portKey, &type, &port, &len) != ZU_ErrSuccess ||
        GetValueByKey(reply, typeKey, &type, &text, &len) != ZU_ErrSuccess) {
      result = ZU_ErrReceiveDataErr;
      break;
    }
    out[i].enType = TYPE_SERVER;
    // The reply is read for ports and service types alone; the address is the peer's, from the
    // connection record.
    zu::internal::CopyBounded(out[i].szIP, sizeof(out[i].szIP), info.szDstIp, sizeof(info.szDstIp));
    out[i].port = port;
    if (text != nullptr) {
      // Bounded by the length that came with the value and copied before the reply is released.
      zu::internal::CopyBounded(out[i].szServiceType, sizeof(out[i].szServiceType), text, len);
    }
    ++filled;
  }
  ReleaseFeedBackNetData(reply, replyType);
  // A read error discards the entries already filled, so the caller gets either a usable list or
  // an error.
  if (result != ZU_ErrSuccess) {
    delete[] out;
    return result;
  }
  if (filled == 0) {
    delete[] out;
    out = nullptr;
  }
  *list = out;
  *count = filled;
  return ZU_ErrSuccess;
}

// Called by a network with the manager as user data. The index is found by comparing pointers, and
// a network that is no longer stored records nothing. As in NetWorkOf, the map lock is released
// before the connection lock is taken.
void CNetWorkManager::OnNetWorkEvent(VID_IDEWORK_HH::EVENT_TYPE event, tagRAZConnHndl h,
                                     void* manager, CNetWork* network) {
  CNetWorkManager* self = static_cast<CNetWorkManager*>(manager);
  if (self == nullptr) return;
  if (event == VID_IDEWORK_HH::EVENT_CONN) {
    int index = -1;
    {
      REV_IROvuvReadGuard lock(self->m_lockMapNetWork);
      for (auto& net : self->m_mapNetWork) {
        if (net.second.get() == network) {
          index = net.first;
          break;
        }
      }
    }
    if (index < 0) return;
    std::lock_guard<std::mutex> guard(self->m_mutexMapNetConn);
    self->m_mapNetConn[h.number] = index;
  } else if (event == VID_IDEWORK_HH::EVENT_CLOSE) {
    std::lock_guard<std::mutex> guard(self->m_mutexMapNetConn);
    self->m_mapNetConn.erase(h.number);
  }
}

// Runs for connection events of every network and acts on those whose network carries the tool
// description; the others return success untouched.
ZuErr CNetWorkManager::OnVirToolConn(const char* command, void* data, tagNetDataType dataType,
                                     tagNetTransferData transfer, tagRAZConnHndl connection,
                                     void* userData) {
  CNetWorkManager* self = static_cast<CNetWorkManager*>(userData);
  if (self == nullptr || command == nullptr) return ZU_ErrParamerErr;
  bool isVirTool = false;
  {
    // The description is read while the lease is held, and the lease ends with this block.
    NetPtr net = self->NetWorkOf(connection);
    isVirTool = net && strcmp(net->GetDesc(), kVirToolDesc) == 0;
  }
  if (!isVirTool) return ZU_ErrSuccess;
  {
    // Released before SendVirToolAddrs, which takes the same lock for reading.
    REV_IROvuvWriteGuard lock(self->m_lockVirTool);
    if (strcmp(command, RAZ_EVENT_COMMAND_ADDCONN) == 0) {
      self->m_lVirToolConn.push_back(connection.number);
    } else if (strcmp(command, RAZ_EVENT_COMMAND_DELCONN) == 0) {
      self->m_lVirToolConn.remove(connection.number);
    }
  }
  return self->SendVirToolAddrs(connection);
}

// The counterpart of TellVirTools: all known addresses to one connection, one message each. The
// same object serves every message, with its three keys set anew each time.
ZuErr CNetWorkManager::SendVirToolAddrs(tagRAZConnHndl h) {
  std::list<VID_IdeWorkAddr> addrs;
  {
    REV_IROvuvReadGuard lock(m_lockVirTool);
    addrs = m_lVirToolNetAddr;
  }
  if (addrs.empty()) return ZU_ErrSuccess;
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess || obj == nullptr) return ZU_ErrMemoryAlloc;
  for (VID_IdeWorkAddr& addr : addrs) {
    int port = addr.port;
    int type = addr.enType;
    // Points into the local copy of the list, which outlives the sends.
    char* ip = addr.szIP;  // the whole 16-byte field
    SetValueByKey(obj, "RAZ_VIR_TOOL_IP", DC_TYPE_BINARY, &ip, sizeof(addr.szIP));
    SetValueByKey(obj, "RAZ_VIR_TOOL_Port", DC_TYPE_INT, &port, 1);
    SetValueByKey(obj, "RAZ_VIR_TOOL_Type", DC_TYPE_INT, &type, 1);
    SendMsg(h, kVirToolNotice, NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_NOTICE, nullptr);
  }
  DestroyCommonObj(obj);
  return ZU_ErrSuccess;
}

}  // namespace VID_IDEWORK_MANAGER
