/*
 * Carries virtual connections over the real, local connections of a CNetWork. Each send goes
 * through SendVirtual, which splits the packed handle into local and remote index, adds routing
 * keys to the object and gives it to the base class. Incoming messages reach OnNetMsg, which
 * unwraps them and either updates the connection tables through OnChange or passes the command to
 * the command registry. The tables are guarded by m_lockVirData, which is released before Report
 * runs callbacks, so these may query this object.
 */
#include "VirNet/VirNetWork.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "NetProtocol/RazNetMsgImpl.h"
#include "NetWorkManager/CommandPro.h"
#include "VID_IDE_Tool/CommonSDK/REV_IROvuvGuard.h"
#include "NetService/NetWorkService.h"
#include "VirNet/VirKeys.h"
#include "ZuInternal.h"
#include "os/ZuOs.h"
#include "types/CommonObj.h"

namespace VID_IDEWORK_VIR_HH {

namespace {

// Owns a common object made for one send.
struct ObjHolder {
  // Stays null when the caller's own object is sent, so only an object made here is destroyed.
  HCommonObj obj = nullptr;
  ~ObjHolder() {
    if (obj != nullptr) DestroyCommonObj(obj);
  }
};

}  // namespace

CVirNetWork::CVirNetWork(CCommandPro* commandPro, tagRAZConnType type, const char* ip, int port,
                         const char* desc, const char* servType)
    : CNetWork(commandPro, type, ip, port, desc, servType) {}

CVirNetWork::~CVirNetWork() {
  // Ended and closed here, while this object's maps and its keep-alive still exist: the base
  // destructor would stop the keep-alive thread only after they were gone.
  UnInit();
}

// Common path of the three public sends, told apart by kind. replyId matters only for a reply, and
// the feedback arguments and the timeout only for a request.
ZuErr CVirNetWork::SendVirtual(tagRAZConnHndl h, tagNetDataType type, void* data,
                               const std::string& command, MsgCategoray cat, int kind,
                               const char* replyId, char* feedbackCommand, void** feedbackData,
                               tagNetDataType* feedbackType, int timeoutSeconds) {
  if (type != NETDATA_TYPE_CONFIG && type != NETDATA_TYPE_COMMON &&
      type != NETDATA_TYPE_RAZ_PROTOCOL) {
    return ZU_ErrTypeErr;
  }
  int local = 0;
  int remote = 0;
  // A number that does not split into a local and a remote index is refused before any object is
  // made or changed.
  if (!SplitVirHandle(h.number, &local, &remote)) return ZU_ErrParamerErr;
  // A reply without the request's id (the connection notices deliver none) cannot be routed.
  if (kind == kSendReply && replyId == nullptr) return ZU_ErrParamerErr;

  ObjHolder made;
  HCommonObj obj = data;
  tagNetDataType sendType = type;
  if (type == NETDATA_TYPE_CONFIG) {
    // Text travels inside an object made to carry it.
    if (CreateCommonObj(&made.obj) != ZU_ErrSuccess || made.obj == nullptr) {
      return ZU_ErrMemoryAlloc;
    }
    // The object goes out under the protocol type, and the pushed message type key tells the
    // receiver that the content is really text.
    obj = made.obj;
    sendType = NETDATA_TYPE_RAZ_PROTOCOL;
  } else if (obj == nullptr) {
    return ZU_ErrParamerErr;
  }
  // Must be declared after made: locals are destroyed in reverse order, so the keys come off the
  // object before ObjHolder destroys it.
  CVirKeyStack keys(obj);  // the caller's object gets back exactly its own keys
  bool pushed = true;
  if (type == NETDATA_TYPE_CONFIG) {
    pushed = keys.PushInt(kVirSendMsgType, NETDATA_TYPE_CONFIG) &&
             keys.PushText(kVirSendMsgData, static_cast<const char*>(data));
  }
  // The chain stops at the first push that fails. kind is written as it is, so its values are part
  // of what the relay reads.
  pushed = pushed && keys.PushInt(kVirSendConn, remote) &&
           keys.PushText(kVirSendCommand, command.c_str()) && keys.PushInt(kVirSendType, kind);
  if (pushed && kind == kSendReply) pushed = keys.PushText(kVirSendTrans, replyId);
  pushed = pushed && keys.PushInt(kVirSendMsgCat, cat);
  if (!pushed) return ZU_ErrParamerErr;  // nothing leaves without its routing keys

  tagRAZConnHndl localHandle = {local};
  if (kind == kSendRequest) {
    // Only a request waits: the base class sends the wrapper on the local connection and fills the
    // feedback arguments.
    return CNetWork::SendSyncMsg(localHandle, sendType, obj, kVirSendCommandName, cat,
                                 feedbackCommand, feedbackData, feedbackType, timeoutSeconds);
  }
  // Notices and replies both leave as plain notices, whatever cat says; the real category travels
  // in its key, and a reply is matched by the pushed id.
  return CNetWork::SendMsg(localHandle, sendType, obj, kVirSendCommandName, MSG_CATEGORY_NOTICE,
                           nullptr);
}

ZuErr CVirNetWork::SendSyncMsg(tagRAZConnHndl h, tagNetDataType type, void* data,
                               std::string command, MsgCategoray cat, char* feedbackCommand,
                               void** feedbackData, tagNetDataType* feedbackType,
                               int timeoutSeconds) {
  // Zero is allowed; only a negative timeout is refused.
  if (timeoutSeconds < 0) return ZU_ErrParamerErr;
  return SendVirtual(h, type, data, command, cat, kSendRequest, nullptr, feedbackCommand,
                     feedbackData, feedbackType, timeoutSeconds);
}

ZuErr CVirNetWork::SendMsg(tagRAZConnHndl h, tagNetDataType type, void* data,
                           std::string command, MsgCategoray cat, tagNetTransferData* ntd) {
  // The manager's transfer data is not used: the relay gives the notice its own id.
  return SendVirtual(h, type, data, command, cat, kSendAsync, nullptr, nullptr, nullptr, nullptr,
                     0);
}

ZuErr CVirNetWork::SendMsgFeedBack(tagRAZConnHndl h, tagNetDataType type, void* data,
                                   std::string command, tagNetTransferData ntd,
                                   MsgCategoray cat) {
  // The id comes from the transfer data that OnNetMsg delivered with the request, so a callback
  // has to hand that on unchanged.
  return SendVirtual(h, type, data, command, cat, kSendReply, ntd.szMsgID, nullptr, nullptr,
                     nullptr, 0);
}

ZuErr CVirNetWork::GetConnInfo(tagRAZConnHndl h, tagRAZConnInfo& info) {
  // Cleared before the lookup, so an unknown handle leaves an all-zero record. OnNetMsg relies on
  // this and ignores the result.
  memset(&info, 0, sizeof(info));
  REV_IROvuvReadGuard lock(m_lockVirData);
  auto it = m_mapVirConnInfo.find(h.number);
  if (it == m_mapVirConnInfo.end()) return ZU_ErrNotExist;
  info = it->second.stVirNetInfo;
  return ZU_ErrSuccess;
}

ZuErr CVirNetWork::GetConnHndls(tagRAZConnHndl** list, int* count) {
  // Both outputs are cleared before anything can fail. With no connections the answer is success
  // with a null list and a count of 0.
  if (list != nullptr) *list = nullptr;
  if (count == nullptr) return ZU_ErrParamerErr;
  *count = 0;
  if (list == nullptr) return ZU_ErrParamerErr;
  // Held from sizing the array to filling it, so the map cannot grow past the allocated size in
  // between.
  REV_IROvuvReadGuard lock(m_lockVirData);
  if (m_mapVirConnInfo.empty()) return ZU_ErrSuccess;
  tagRAZConnHndl* out = new (std::nothrow) tagRAZConnHndl[m_mapVirConnInfo.size()];
  if (out == nullptr) return ZU_ErrMemoryAlloc;
  int n = 0;
  for (const auto& rec : m_mapVirConnInfo) out[n++].number = rec.first;
  *list = out;
  *count = n;
  return ZU_ErrSuccess;
}

bool CVirNetWork::AddConn(const char* ip, unsigned socket) {
  // Recorded like any connection, but not reported: only virtual connections are.
  tagRAZConnHndl h = {-1};
  tagRAZConnInfo added;
  if (!RecordConn(ip, socket, m_addrInfo.szIP, &h, &added, nullptr, nullptr)) return false;
  REV_IROvuvWriteGuard lock(m_lockVirData);
  // Numbers can come back. If the old mark stayed, OnChange would drop every notice on the new
  // connection.
  m_setLocalClosing.erase(h.number);  // the number of an earlier local connection
  return true;
}

void CVirNetWork::Report(bool added, tagRAZConnHndl h, const tagRAZConnInfo& info) {
  VID_IDEWORK_HH::FuncEventCallBack callback;
  void* param;
  {
    // The callback is copied under the lock and called after its release, so it may call back into
    // this object.
    CZUAutoRWLock lock(m_lockConnInfo, 'r');
    callback = m_fEventCallBack;
    param = m_pEventRegisterParam;
  }
  // The event first: the manager records or forgets the handle before the pseudo-command, so
  // a DELCONN callback can no longer send to a connection that is gone.
  if (callback != nullptr && !zu::internal::CallGuarded([&] {
        callback(added ? VID_IDEWORK_HH::EVENT_CONN : VID_IDEWORK_HH::EVENT_CLOSE, h, param, this);
      })) {
    // A failed callback is only printed; the pseudo-command below still goes out.
    printf("VirNetWork: event callback failed\n");
  }
  tagNetTransferData ntd = {nullptr};
  if (m_pCommandPro != nullptr) {
    m_pCommandPro->ProcessCommand(added ? RAZ_EVENT_COMMAND_ADDCONN : RAZ_EVENT_COMMAND_DELCONN,
                                  nullptr, NETDATA_TYPE_MAX, ntd, h, MSG_CATEGORY_NOTICE, &info);
  }
}

// Works in three steps: collect the virtual connections under the lock, report them without it,
// then erase them under it again.
void CVirNetWork::OnDelConn(tagRAZConnHndl h) {
  std::vector<std::pair<int, tagRAZConnInfo>> gone;
  {
    REV_IROvuvWriteGuard lock(m_lockVirData);
    m_setLocalClosing.insert(h.number);  // notices still in flight add nothing more
    auto list = m_mapLocalVirConn.find(h.number);
    if (list != m_mapLocalVirConn.end()) {
      for (int packed : list->second) {
        auto rec = m_mapVirConnInfo.find(packed);
        if (rec != m_mapVirConnInfo.end()) gone.emplace_back(packed, rec->second.stVirNetInfo);
      }
    }
  }
  // The records still exist here, so a callback can look up the connection that is closing.
  for (const auto& conn : gone) Report(false, tagRAZConnHndl{conn.first}, conn.second);
  // The closing mark has kept OnChange away from this local connection since the first step, so
  // the collected list is still complete.
  REV_IROvuvWriteGuard lock(m_lockVirData);
  for (const auto& conn : gone) m_mapVirConnInfo.erase(conn.first);
  m_mapLocalVirConn.erase(h.number);
}

void CVirNetWork::OnChange(int local, const VirInbound& in) {
  tagRAZConnInfo info;
  memset(&info, 0, sizeof(info));
  {
    REV_IROvuvWriteGuard lock(m_lockVirData);
    if (m_setLocalClosing.count(local) != 0) return;
    auto known = m_mapVirConnInfo.find(in.handle);
    if (in.add) {
      // A repeated add is ignored, as is the removal of an unknown connection below, so neither is
      // reported twice.
      if (known != m_mapVirConnInfo.end()) return;
      info.emType = static_cast<__ConnType>(in.connType);
      info.nPort = in.port;
      info.sockConn = static_cast<unsigned>(in.sock);
      // On the server side this network's own address is the destination and the peer is the
      // source; otherwise the two are swapped.
      if (in.connType == TYPE_SERVER) {
        zu::internal::CopyBounded(info.szDstIp, sizeof(info.szDstIp), m_addrInfo.szIP);
        zu::internal::CopyBounded(info.szSrcIp, sizeof(info.szSrcIp), in.srcIp.c_str());
      } else {
        zu::internal::CopyBounded(info.szDstIp, sizeof(info.szDstIp), in.dstIp.c_str());
        zu::internal::CopyBounded(info.szSrcIp, sizeof(info.szSrcIp), m_addrInfo.szIP);
      }
      m_mapVirConnInfo[in.handle].stVirNetInfo = info;
      m_mapLocalVirConn[local].push_back(in.handle);
    } else {
      if (known == m_mapVirConnInfo.end()) return;
      // Copied before the erase, because Report needs the record after it has left the map.
      info = known->second.stVirNetInfo;
      m_mapVirConnInfo.erase(known);
      auto list = m_mapLocalVirConn.find(local);
      if (list != m_mapLocalVirConn.end()) list->second.remove(in.handle);
    }
  }
  Report(in.add, tagRAZConnHndl{in.handle}, info);
}

void CVirNetWork::OnNetMsg(RAZ_INetMsg* msg, const char* ip, unsigned socket) {
  if (msg == nullptr) return;
  tagNetDataType type = msg->GetMsgType();
  if (type != NETDATA_TYPE_COMMON && type != NETDATA_TYPE_RAZ_PROTOCOL) return;
  int local = -1;
  {
    CZUAutoRWLock lock(m_lockConnInfo, 'r');
    auto it = m_mapSockConn.find(socket);
    auto rec = it != m_mapSockConn.end() ? m_mapConnInfo.find(it->second) : m_mapConnInfo.end();
    // Only the local connection the message came on: a later one on the same descriptor is not.
    const unsigned long long conn = CNetWorkService::CurrentConn();
    // A 0 on either side means there is no number to compare, and the socket alone decides. With 7
    // recorded and 8 current, local stays -1 and the message is dropped below; 7 and 7 pass.
    if (rec != m_mapConnInfo.end() &&
        (conn == 0 || rec->second.conn == 0 || rec->second.conn == conn)) {
      local = it->second;
    }
  }
  void* content = nullptr;
  if (local < 0 || !msg->GetMsgContent(&content) || content == nullptr) return;

  VirInbound in = ReadVirWrapper(content, local);
  if (in.kind == VirInbound::kChange) {
    OnChange(local, in);
    return;
  }
  if (in.kind != VirInbound::kMessage || m_pCommandPro == nullptr) return;
  void* data = content;
  tagNetDataType dataType = type;
  // Without a type key the object itself is delivered under the message's own type. Otherwise the
  // sender's type applies, and any text replaces the object.
  if (in.typeGiven) {
    dataType = static_cast<tagNetDataType>(in.dataType);
    if (in.textGiven) data = const_cast<char*>(in.text.c_str());
  }
  tagRAZConnInfo info;
  GetConnInfo(tagRAZConnHndl{in.handle}, info);  // zero-filled for an unknown one
  // The id, like the text above, points into in, which lives only until this method returns.
  tagNetTransferData ntd = {in.remoteId.c_str()};
  m_pCommandPro->ProcessCommand(msg->GetCommand(), data, dataType, ntd, tagRAZConnHndl{in.handle},
                                MSG_CATEGORY_NOTICE, &info);
}

}  // namespace VID_IDEWORK_VIR_HH
