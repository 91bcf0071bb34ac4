/*
 * Exchanges configuration with peers through three network commands: fetch both streams, load both
 * streams, set one item. Init registers OnCommand under each name with the object as user data,
 * and OnCommand passes an incoming command to the handler that works on the local store. No
 * handler touches a store until RegConfig has supplied one. The sending methods pack texts under
 * the same keys the handlers read and use neither the local store nor the mutex. Stream commands
 * that succeed are reported to the registered callback, item changes are not.
 */
#include "DAD_Ezadiz/IVEConfig.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "VID_IDE_Tool/CommonSDK/RazObjText.h"
#include "time/ZuTime.h"

namespace DAD_EZADIZ {

namespace {

// These names travel to the peer and are compared by strcmp in OnCommand, so both sides must spell
// them alike.
const char kGetStream[] = "DAD_EZADIZ_COMMOND_GETSTREAM";
const char kSetStream[] = "DAD_EZADIZ_COMMOND_SETSTREAM";
const char kSetItem[] = "DAD_EZADIZ_COMMOND_SETITEM";
// Init registers in this order and Withdraw uses the count of registered commands as an index into
// the same array.
const char* const kCommands[] = {kGetStream, kSetStream, kSetItem};
// The size includes the NUL, so an item's value holds at most 255 bytes.
const size_t kItemValueSize = 256;

struct ObjDeleter {
  void operator()(void* obj) const { DestroyCommonObj(obj); }
};
using ObjPtr = std::unique_ptr<void, ObjDeleter>;

// An empty pointer means creation failed. Otherwise the object is destroyed on every way out of
// the method that holds it.
ObjPtr NewObj() {
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess) return ObjPtr();
  return ObjPtr(obj);
}

// atoi's reading with a clamp to int, the same on 32- and 64-bit targets.
int ToInt(const char* text) {
  errno = 0;
  // Text without leading digits reads as 0 and "12abc" as 12. strtoll itself stops at the long
  // long limits, so a number of any length reaches the clamp: "99999999999" gives 2147483647.
  long long v = strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Allocated with new[] because the stream release functions use delete[]. Null when memory runs
// out.
char* NewText(const char* text) {
  size_t len = strlen(text);
  char* out = new (std::nothrow) char[len + 1];
  if (out != nullptr) memcpy(out, text, len + 1);
  return out;
}

}  // namespace

CIVEConfig::CIVEConfig(HANDLE_VID_IDE_SDK hNetSdk)
    : m_hCfg(nullptr), m_EventCB(nullptr), m_uiUserData(nullptr), m_hNetSdk(hNetSdk),
      m_nRegistered(0) {}

CIVEConfig::~CIVEConfig() { Withdraw(); }

// The count rises only after a success, so it tells exactly which commands are registered. If the
// third fails it is 2, and Withdraw takes back entries 1 and 0.
ZuErr CIVEConfig::Init() {
  for (const char* command : kCommands) {
    ZuErr err = NET_RegisterPortCommandCB(m_hNetSdk, 0, command, OnCommand, this);
    if (err != ZU_ErrSuccess) {
      Withdraw();
      return err;
    }
    ++m_nRegistered;
  }
  return ZU_ErrSuccess;
}

// Runs without m_mutex: the handlers lock it, so waiting for one while holding it would never end.
void CIVEConfig::Withdraw() {
  for (; m_nRegistered > 0; --m_nRegistered) {
    NET_UnRegisterPortCommandCBWait(m_hNetSdk, 0, kCommands[m_nRegistered - 1], OnCommand, this);
  }
}

// The three fields change together under the lock, so a handler cannot pair a new store with an
// old callback. A null callback is accepted and means no notification.
ZuErr CIVEConfig::RegConfig(HZUConfig hCfg, ZuConfigEventCallBack cb, void* pUserData) {
  if (hCfg == nullptr) return ZU_ErrParamerErr;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_hCfg = hCfg;
  m_EventCB = cb;
  m_uiUserData = pUserData;
  return ZU_ErrSuccess;
}

ZuErr CIVEConfig::OnSetItem(HCommonObj obj) {
  const char* key = nullptr;
  const char* value = nullptr;
  ZuErr err = RazGetText(obj, "ITEM_KEY", &key);
  if (err == ZU_ErrSuccess) err = RazGetText(obj, "ITEM_VALUE", &value);
  if (err != ZU_ErrSuccess) return err;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_hCfg == nullptr) return ZU_UnInit;
  // The store's type for the key, not the sender, decides how the text is read: "12" becomes the
  // integer 12 for ZU_TypeUint32 and 12.0 for ZU_TypeFloat. A type not listed is refused without a
  // store call.
  switch (zuCfgGetAttribType(m_hCfg, key)) {
    case ZU_TypeUint32:
      return zuCfgSetAttribValueInt(m_hCfg, key, ToInt(value));
    case ZU_TypeFloat:
      return zuCfgSetAttribValueFloat(m_hCfg, key, static_cast<float>(atof(value)));
    case ZU_TypeString: {
      std::string copy = value;  // the setter takes a writable text
      return zuCfgSetAttribValueString(m_hCfg, key, &copy[0]);
    }
    case ZU_TypeEnum:
      return zuCfgSetAttribValueEnum(m_hCfg, key, ToInt(value));
    case ZU_TypeBool:
      return zuCfgSetAttribValueBool(m_hCfg, key, ToInt(value));
    case ZU_TypeTime: {
      ZuSystemTime st;
      zuSystemTimeLoadYmdHms(&st, value);  // the parse result is not consulted
      return zuCfgSetAttribValueTime(m_hCfg, key, &st);
    }
    default:
      return ZU_ErrTypeErr;
  }
}

// The callback and its user data are copied under the lock and used after it. m_mutex is not
// recursive, so a callback that calls RegConfig would otherwise block itself.
ZuErr CIVEConfig::OnSetStream(HCommonObj obj, tagRAZConnHndl conn) {
  ZuConfigEventCallBack cb = nullptr;
  void* user = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_hCfg == nullptr) return ZU_UnInit;
    const char* values = nullptr;
    const char* attributes = nullptr;
    ZuErr err = RazGetText(obj, "VALUE_STREAM", &values);
    if (err == ZU_ErrSuccess) err = RazGetText(obj, "ATTRI_STREAM", &attributes);
    if (err != ZU_ErrSuccess) return err;
    // strnlen stops one byte past the limit, so an oversized text is not scanned to its end.
    // 1048576 bytes pass, 1048577 are refused.
    if (strnlen(values, kMaxStreamBytes + 1) > kMaxStreamBytes ||
        strnlen(attributes, kMaxStreamBytes + 1) > kMaxStreamBytes) {
      return ZU_ErrReceiveDataErr;
    }
    // The load functions are given writable copies, which leaves the texts of the received message
    // unchanged.
    std::string v = values;
    std::string a = attributes;
    err = zuCfgLoadValStream(m_hCfg, &v[0]);
    if (err == ZU_ErrSuccess) err = zuCfgLoadAddStream(m_hCfg, &a[0]);
    if (err != ZU_ErrSuccess) return err;
    cb = m_EventCB;
    user = m_uiUserData;
  }
  return cb != nullptr ? cb(conn, DAD_EZADIZ_SETSTREAM, user) : ZU_ErrSuccess;
}

ZuErr CIVEConfig::OnGetStream(tagNetTransferData transfer, tagRAZConnHndl conn) {
  ZuConfigEventCallBack cb = nullptr;
  void* user = nullptr;
  ObjPtr obj = NewObj();
  if (!obj) return ZU_ErrCreateFailed;
  {
    // Held until both streams are copied into the reply: the store's buffers change with the
    // next request of their kind.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_hCfg == nullptr) return ZU_UnInit;
    int valLen = 0;
    int attLen = 0;
    char* values = zuCfgGetValStream(m_hCfg, &valLen);
    char* attributes = zuCfgGetAttStream(m_hCfg, &attLen);
    if (values == nullptr || attributes == nullptr) return ZU_ErrNullReturn;
    // The streams go in as binary with the length the store reported.
    ZuErr err = AddKeyValue(obj.get(), "VALUE_STREAM", DC_TYPE_BINARY, &values,
                            static_cast<unsigned>(valLen));
    if (err == ZU_ErrSuccess) {
      err = AddKeyValue(obj.get(), "ATTRI_STREAM", DC_TYPE_BINARY, &attributes,
                        static_cast<unsigned>(attLen));
    }
    if (err != ZU_ErrSuccess) return err;
    cb = m_EventCB;
    user = m_uiUserData;
  }
  // The reply holds its own copies by now, so sending needs no lock and a slow peer does not hold
  // up other commands. The callback hears of the fetch only if sending succeeded.
  ZuErr err = NET_SendMsgFeedBack(m_hNetSdk, conn, kGetStream, transfer, NETDATA_TYPE_RAZ_PROTOCOL,
                                  obj.get(), MSG_CATEGORY_DATAFEEDBACK);
  if (err != ZU_ErrSuccess) return err;
  return cb != nullptr ? cb(conn, DAD_EZADIZ_GETSTREAM, user) : ZU_ErrSuccess;
}

ZuErr CIVEConfig::OnCommand(const char* command, void* data, tagNetDataType dataType,
                            tagNetTransferData transfer, tagRAZConnHndl conn, void* user) {
  CIVEConfig* self = static_cast<CIVEConfig*>(user);
  if (self == nullptr || command == nullptr) return ZU_ErrParamerErr;
  // Tested before the data check because a fetch reads nothing from the message: GetConfigStream
  // sends an empty object.
  if (strcmp(command, kGetStream) == 0) return self->OnGetStream(transfer, conn);
  // The remaining handlers read data as a common object, so a missing one or one of the
  // configuration type stops here.
  if (data == nullptr || dataType == NETDATA_TYPE_CONFIG) return ZU_ErrReceiveDataErr;
  if (strcmp(command, kSetItem) == 0) return self->OnSetItem(data);
  if (strcmp(command, kSetStream) == 0) {
    ZuErr err = self->OnSetStream(data, conn);
    if (err != ZU_ErrSuccess) printf("OnConfigSetConfigStream failed,err=%d\n", err);
    return err;
  }
  return ZU_ErrRefused;
}

ZuErr CIVEConfig::SetConfigItem(tagRAZConnHndl hConn, const char* szKey, const char* szFormat,
                                va_list args) {
  if (szKey == nullptr || szFormat == nullptr) return ZU_ErrParamerErr;
  char value[kItemValueSize];
  // A longer result is cut to 255 bytes and always ends in a NUL.
  vsnprintf(value, sizeof value, szFormat, args);
  ObjPtr obj = NewObj();
  if (!obj) return ZU_ErrCreateFailed;
  RazAddText(obj.get(), "ITEM_KEY", szKey);
  RazAddText(obj.get(), "ITEM_VALUE", value);
  // No reply is awaited: the result is that of the send, not of the peer's store.
  return NET_SendMsg(m_hNetSdk, hConn, kSetItem, NETDATA_TYPE_RAZ_PROTOCOL, obj.get(),
                     MSG_CATEGORY_NOTICE);
}

// Length is not checked here: the kMaxStreamBytes limit is applied by the receiver in OnSetStream.
ZuErr CIVEConfig::SetConfigStream(tagRAZConnHndl hConn, const char* szValStream,
                                  const char* szAttStream) {
  if (szValStream == nullptr || szAttStream == nullptr) return ZU_ErrParamerErr;
  ObjPtr obj = NewObj();
  if (!obj) return ZU_ErrCreateFailed;
  RazAddText(obj.get(), "VALUE_STREAM", szValStream);
  RazAddText(obj.get(), "ATTRI_STREAM", szAttStream);
  return NET_SendMsg(m_hNetSdk, hConn, kSetStream, NETDATA_TYPE_RAZ_PROTOCOL, obj.get(),
                     MSG_CATEGORY_NOTICE);
}

ZuErr CIVEConfig::GetConfigStream(tagRAZConnHndl hConn, char** pszValStream,
                                  char** pszAttStream) {
  if (pszValStream == nullptr || pszAttStream == nullptr) return ZU_ErrParamerErr;
  ObjPtr obj = NewObj();
  if (!obj) return ZU_ErrCreateFailed;
  void* reply = nullptr;
  tagNetDataType replyType = NETDATA_TYPE_RAZ_PROTOCOL;
  ZuErr err = NET_SendSyncMsg(m_hNetSdk, hConn, kGetStream, NETDATA_TYPE_RAZ_PROTOCOL, obj.get(),
                              MSG_CATEGORY_REQUEST, nullptr, &reply, &replyType);
  if (err != ZU_ErrSuccess) return err;
  const char* values = nullptr;
  const char* attributes = nullptr;
  // From here on failures set err instead of returning, so that control reaches the release of the
  // reply below.
  if (reply == nullptr || replyType == NETDATA_TYPE_CONFIG) {
    err = ZU_ErrReceiveDataErr;
  } else {
    err = RazGetText(reply, "ATTRI_STREAM", &attributes);
    if (err == ZU_ErrSuccess) err = RazGetText(reply, "VALUE_STREAM", &values);
    if (err != ZU_ErrSuccess) err = ZU_ErrReceiveDataErr;
  }
  if (err == ZU_ErrSuccess) {
    *pszValStream = NewText(values);
    *pszAttStream = NewText(attributes);
    // The caller gets both texts or neither: if one allocation failed, the other is freed and both
    // outputs are null. After an earlier failure the outputs are left as they were.
    if (*pszValStream == nullptr || *pszAttStream == nullptr) {
      delete[] *pszValStream;
      delete[] *pszAttStream;
      *pszValStream = *pszAttStream = nullptr;
      err = ZU_ErrMemoryAlloc;
    }
  }
  // Released only after NewText has copied the texts, which may lie inside the reply.
  if (reply != nullptr) NET_ReleaseFeedBackNetData(reply, replyType);
  return err;
}

}  // namespace DAD_EZADIZ
