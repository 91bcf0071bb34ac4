#ifndef ZU_MESCA_REV_AZADID_IVESTATUS_H
#define ZU_MESCA_REV_AZADID_IVESTATUS_H

// The status-item object behind HANDLE_REV_AZADID.
//
// Locks (never two at once): m_lockServer guards the publisher map (publishers are called on a
// copy, outside it: they send values and may register); m_lockStatusInfo the receiver list
// (receivers run on a copy); m_hMutexListConn the subscribers, held while a broadcast walks
// them; m_lockBuf the shared 64 KiB value buffer while a value object is built.

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/ZuSync.h"
#include "raz/REV_IROvuv.h"
#include "raz/REV_Azadid.h"
#include "types/CommonObj.h"

namespace REV_AZADID_NAME {

class CIVEStatus {
 public:
  enum CLASS_STATUS { STATUS_UNINIT = 0, STATUS_INIT = 1 };

  explicit CIVEStatus(HANDLE_VID_IDE_SDK hNetSdk);
  ~CIVEStatus();

  ZuErr Init();
  void UnInit();

  ZuErr RegItemSend(const char* szWndName, const char* szKey, ZuStatusSendCallBack cb,
                    void* pUserData);
  ZuErr UnRegItemSend(const char* szWndName, const char* szKey);
  ZuErr RegItemRecv(ZuStatusRecvCallBack cb, void* pUserData);
  ZuErr SetValueFormat(tagRAZConnHndl hConn, const char* szWndName, const char* szKey,
                       const char* szFormat, va_list args);
  ZuErr RefreshItem(const char* szWndName);
  std::vector<int> Subscribers();

  static ZuErr OnCommand(const char* command, void* data, tagNetDataType dataType,
                         tagNetTransferData transfer, tagRAZConnHndl conn, void* user);

 private:
  struct ServerKeyInfo {
    void* uiUserData;
    ZuStatusSendCallBack cb;
  };
  struct ClientKeyInfo {
    void* uiUserData;
    ZuStatusRecvCallBack cb;
  };
  struct Call {
    std::string wnd;
    std::string key;
    ServerKeyInfo info;
  };

  ZuErr GetItemsByClient(HCommonObj obj, tagRAZConnHndl conn);
  ZuErr SetItemsByServer(HCommonObj obj, tagRAZConnHndl conn);
  void AddSubscriber(tagRAZConnHndl conn);
  void Unregister();

  CLASS_STATUS m_enStatus;
  std::map<std::string, std::map<std::string, ServerKeyInfo>> m_mapServerWnd;
  std::mutex m_lockServer;
  std::list<ClientKeyInfo> m_lClientInfo;
  REV_IROvuv m_lockStatusInfo;
  std::list<tagRAZConnHndl> m_lHConn;
  HZUMutex m_hMutexListConn;
  HANDLE_VID_IDE_SDK m_hNetSdk;
  std::vector<char> m_szSetValueBuf;
  REV_IROvuv m_lockBuf;
  int m_nRegistered;  // commands registered, in order
};

}  // namespace REV_AZADID_NAME

#endif
