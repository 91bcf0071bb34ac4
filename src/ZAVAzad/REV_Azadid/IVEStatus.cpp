/*
 * Shares text values, addressed by window name and key, between connected peers through two
 * network commands. A peer that sends the get command becomes a subscriber, and the callbacks
 * registered for the requested windows are run so that they can answer it. SetValueFormat sends a
 * value to one connection or to the whole subscriber list, and an incoming set command is handed
 * to the receive callbacks. Init must come before sending to subscribers, because it creates the
 * mutex that guards their list. Callbacks run on copied lists with no lock of this class held.
 */
#include "REV_Azadid/IVEStatus.h"

#include <stdio.h>
#include <string.h>

#include <memory>

#include "VID_IDE_Tool/CommonSDK/REV_IROvuvGuard.h"
#include "VID_IDE_Tool/CommonSDK/RazObjText.h"
#include "time/ZuTime.h"

namespace REV_AZADID_NAME {

namespace {

const char kSetValue[] = "REV_AZADID_COMMOND_SETVALUE";
const char kGetValue[] = "REV_AZADID_COMMOND_GETVALUE";
// Init registers in this order and Unregister walks back from the end, so m_nRegistered also tells
// which entries are registered.
const char* const kCommands[] = {kSetValue, kGetValue};
// 65,536 bytes, shared by all formatted values; vsnprintf cuts a longer text to 65,535 characters
// and a terminator.
const size_t kValueBufSize = 0x10000;
const size_t kWndPollSize = 50;

struct ObjDeleter {
  void operator()(void* obj) const { DestroyCommonObj(obj); }
};
using ObjPtr = std::unique_ptr<void, ObjDeleter>;

// An empty pointer means the object could not be created. Otherwise the deleter destroys it on
// whichever path the caller leaves.
ObjPtr NewObj() {
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess) return ObjPtr();
  return ObjPtr(obj);
}

// A received key that must hold a text.
ZuErr ReadText(HCommonObj obj, const char* key, const char** text) {
  if (GetValueTypeByKey(obj, key) != DC_TYPE_BINARY) return ZU_ErrReceiveDataErr;
  return RazGetText(obj, key, text);
}

}  // namespace

CIVEStatus::CIVEStatus(HANDLE_VID_IDE_SDK hNetSdk)
    : m_enStatus(STATUS_UNINIT),
      m_hMutexListConn(nullptr),
      m_hNetSdk(hNetSdk),
      m_szSetValueBuf(kValueBufSize),
      m_nRegistered(0) {}

CIVEStatus::~CIVEStatus() { UnInit(); }

// A second call after success does nothing. The mutex is created before the commands are
// registered, since a handler may run at once and lock it in AddSubscriber.
ZuErr CIVEStatus::Init() {
  if (m_enStatus == STATUS_INIT) return ZU_ErrSuccess;
  m_hMutexListConn = zuCreateMutex();
  if (m_hMutexListConn == nullptr) return ZU_ErrCreateFailed;
  for (const char* command : kCommands) {
    ZuErr err = NET_RegisterPortCommandCB(m_hNetSdk, 0, command, OnCommand, this);
    if (err != ZU_ErrSuccess) {
      // m_nRegistered counts only successes, so if the second command fails it is 1 and UnInit
      // withdraws just kCommands[0].
      UnInit();
      return err;
    }
    ++m_nRegistered;
  }
  m_enStatus = STATUS_INIT;
  return ZU_ErrSuccess;
}

void CIVEStatus::Unregister() {
  // Waits for running handlers: after it no dispatch thread uses this object.
  for (; m_nRegistered > 0; --m_nRegistered) {
    NET_UnRegisterPortCommandCBWait(m_hNetSdk, 0, kCommands[m_nRegistered - 1], OnCommand, this);
  }
}

void CIVEStatus::UnInit() {
  // Must come before the mutex is destroyed, because a handler still running could be holding it
  // or about to lock it.
  Unregister();
  if (m_hMutexListConn != nullptr) {
    zuDestroyMutex(m_hMutexListConn);
    m_hMutexListConn = nullptr;
  }
  m_enStatus = STATUS_UNINIT;
}

ZuErr CIVEStatus::RegItemSend(const char* szWndName, const char* szKey, ZuStatusSendCallBack cb,
                              void* pUserData) {
  if (szWndName == nullptr || szKey == nullptr) return ZU_ErrParamerErr;
  std::lock_guard<std::mutex> guard(m_lockServer);
  auto& keys = m_mapServerWnd[szWndName];
  // A key that is already registered keeps its first callback; replacing it takes an UnRegItemSend
  // first.
  if (keys.count(szKey) != 0) return ZU_ErrAlreadyExisted;
  keys[szKey] = ServerKeyInfo{pUserData, cb};
  return ZU_ErrSuccess;
}

ZuErr CIVEStatus::UnRegItemSend(const char* szWndName, const char* szKey) {
  if (szWndName == nullptr) return ZU_ErrParamerErr;
  std::lock_guard<std::mutex> guard(m_lockServer);
  auto it = m_mapServerWnd.find(szWndName);
  if (it == m_mapServerWnd.end()) return ZU_ErrSuccess;
  // A null or empty key removes the whole window. Removing the last key by name leaves an empty
  // window entry, so a later request for that window still succeeds and subscribes the peer, with
  // no callbacks to run.
  if (szKey != nullptr && szKey[0] != '\0') {
    it->second.erase(szKey);
  } else {
    m_mapServerWnd.erase(it);
  }
  return ZU_ErrSuccess;
}

ZuErr CIVEStatus::RegItemRecv(ZuStatusRecvCallBack cb, void* pUserData) {
  REV_IROvuvWriteGuard guard(m_lockStatusInfo);
  // Duplicates are not filtered: a callback registered twice is called twice for each received
  // value.
  m_lClientInfo.push_back(ClientKeyInfo{pUserData, cb});
  return ZU_ErrSuccess;
}

// A connection number of zero or more sends to that connection alone; a negative one sends to all
// subscribers. Success means the message was built and handed out, as send errors are not
// returned.
ZuErr CIVEStatus::SetValueFormat(tagRAZConnHndl hConn, const char* szWndName, const char* szKey,
                                 const char* szFormat, va_list args) {
  if (szWndName == nullptr || szKey == nullptr || szFormat == nullptr) return ZU_ErrParamerErr;
  ObjPtr obj = NewObj();
  if (!obj) return ZU_ErrCreateFailed;
  {
    // The lock covers only the shared buffer and ends before any sending. The three texts use the
    // buffer in turn, so each must be added to the object before the next one overwrites it.
    REV_IROvuvWriteGuard guard(m_lockBuf);
    char* buf = m_szSetValueBuf.data();
    const int size = static_cast<int>(m_szSetValueBuf.size());
    RazAddText(obj.get(), "WndName", REV_Azadid_Strncpy(buf, szWndName, size));
    RazAddText(obj.get(), "Key", REV_Azadid_Strncpy(buf, szKey, size));
    vsnprintf(buf, static_cast<size_t>(size), szFormat, args);
    RazAddText(obj.get(), "Value", buf);
  }
  ZuSystemTime now;
  zuGetLocalTime(&now);
  AddKeyValue(obj.get(), "SENDTIME", DC_TYPE_TIME, &now, 1);
  if (hConn.number >= 0) {
    NET_SendMsg(m_hNetSdk, hConn, kSetValue, NETDATA_TYPE_RAZ_PROTOCOL, obj.get(),
                MSG_CATEGORY_NOTICE);
    return ZU_ErrSuccess;
  }
  CZUAutoMutex guard(m_hMutexListConn);
  // The mutex stays held during the sends, so new subscribers wait until the walk ends.
  // Connections reported as gone are dropped here; other errors keep the subscriber for the next
  // value.
  for (auto it = m_lHConn.begin(); it != m_lHConn.end();) {
    ZuErr err = NET_SendMsg(m_hNetSdk, *it, kSetValue, NETDATA_TYPE_RAZ_PROTOCOL, obj.get(),
                            MSG_CATEGORY_NOTICE);
    // The manager answers 4 for a connection that is gone, a network 30.
    if (err == ZU_ErrNotExist || err == ZU_ErrNoResources) {
      it = m_lHConn.erase(it);
    } else {
      ++it;
    }
  }
  return ZU_ErrSuccess;
}

ZuErr CIVEStatus::RefreshItem(const char* szWndName) {
  char wnd[kWndPollSize];
  // A null name becomes an empty one, which GetItemsByClient on the receiving side takes as a
  // request for all windows.
  REV_Azadid_Strncpy(wnd, szWndName != nullptr ? szWndName : "", sizeof wnd);
  tagRAZConnHndl* list = nullptr;
  int count = 0;
  ZuErr err = NET_GetConnHndls(m_hNetSdk, &list, &count);
  if (err != ZU_ErrSuccess) return err;
  ObjPtr obj = NewObj();
  if (obj) {
    RazAddText(obj.get(), "WndName", wnd);
    for (int i = 0; i < count; ++i) {
      NET_SendMsg(m_hNetSdk, list[i], kGetValue, NETDATA_TYPE_COMMON, obj.get(),
                  MSG_CATEGORY_NOTICE);
    }
  }
  // Reached whether or not the object was created, so the list from NET_GetConnHndls is given back
  // on both paths.
  NET_PutConnHndls(m_hNetSdk, list);
  return obj ? ZU_ErrSuccess : ZU_ErrCreateFailed;
}

void CIVEStatus::AddSubscriber(tagRAZConnHndl conn) {
  CZUAutoMutex guard(m_hMutexListConn);
  // Connections are compared by number, so a peer that asks repeatedly is listed once and gets
  // each value once.
  for (const tagRAZConnHndl& h : m_lHConn) {
    if (h.number == conn.number) return;
  }
  m_lHConn.push_back(conn);
}

std::vector<int> CIVEStatus::Subscribers() {
  CZUAutoMutex guard(m_hMutexListConn);
  std::vector<int> out;
  for (const tagRAZConnHndl& h : m_lHConn) out.push_back(h.number);
  return out;
}

ZuErr CIVEStatus::GetItemsByClient(HCommonObj obj, tagRAZConnHndl conn) {
  const char* wnd = nullptr;
  ZuErr err = ReadText(obj, "WndName", &wnd);
  if (err != ZU_ErrSuccess) return err;
  std::vector<Call> calls;
  {
    // The callbacks are copied under the lock and called after it is released. One that registers
    // or removes items would otherwise block on this non-recursive mutex. An item removed after
    // the copy is still called this time.
    std::lock_guard<std::mutex> guard(m_lockServer);
    if (wnd[0] != '\0') {
      auto it = m_mapServerWnd.find(wnd);
      // An unknown window returns before AddSubscriber, so that request does not subscribe the
      // peer.
      if (it == m_mapServerWnd.end()) return ZU_ErrNotExist;
      for (const auto& k : it->second) calls.push_back(Call{it->first, k.first, k.second});
    } else {
      for (const auto& w : m_mapServerWnd) {
        for (const auto& k : w.second) calls.push_back(Call{w.first, k.first, k.second});
      }
    }
  }
  // Subscribing comes before the callbacks, so a value they send to all subscribers also reaches
  // the peer that asked.
  AddSubscriber(conn);
  for (const Call& c : calls) {
    if (c.info.cb != nullptr) c.info.cb(c.wnd.c_str(), c.key.c_str(), c.info.uiUserData, conn);
  }
  return ZU_ErrSuccess;
}

ZuErr CIVEStatus::SetItemsByServer(HCommonObj obj, tagRAZConnHndl conn) {
  const char* wnd = nullptr;
  const char* key = nullptr;
  const char* value = nullptr;
  ZuErr err = ReadText(obj, "WndName", &wnd);
  if (err == ZU_ErrSuccess) err = ReadText(obj, "Key", &key);
  if (err == ZU_ErrSuccess) err = ReadText(obj, "Value", &value);
  if (err != ZU_ErrSuccess) return err;
  std::list<ClientKeyInfo> receivers;
  {
    // Copying the list lets a receiver call RegItemRecv, which needs the write side of this lock;
    // the new entry is used from the next value on.
    REV_IROvuvReadGuard guard(m_lockStatusInfo);
    receivers = m_lClientInfo;
  }
  for (const ClientKeyInfo& r : receivers) {
    if (r.cb != nullptr) r.cb(conn, wnd, key, value, r.uiUserData);
  }
  return ZU_ErrSuccess;
}

ZuErr CIVEStatus::OnCommand(const char* command, void* data, tagNetDataType dataType,
                            tagNetTransferData transfer, tagRAZConnHndl conn, void* user) {
  CIVEStatus* self = static_cast<CIVEStatus*>(user);
  if (self == nullptr || command == nullptr) return ZU_ErrParamerErr;
  bool get = strcmp(command, kGetValue) == 0;
  if (!get && strcmp(command, kSetValue) != 0) return ZU_ErrRefused;
  // Both handlers read data as a common object, so a missing one or a config payload is turned
  // away here.
  if (data == nullptr || dataType == NETDATA_TYPE_CONFIG) return Zu_ErrEmpty;
  return get ? self->GetItemsByClient(data, conn) : self->SetItemsByServer(data, conn);
}

}  // namespace REV_AZADID_NAME
