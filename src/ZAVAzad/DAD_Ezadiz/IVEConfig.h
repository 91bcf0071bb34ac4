#ifndef ZU_MESCA_DAD_EZADIZ_IVECONFIG_H
#define ZU_MESCA_DAD_EZADIZ_IVECONFIG_H

// The remote configuration object behind HANDLE_DAD_Ezadiz. Its one mutex guards the
// registered store, callback and user data and is held around every store call, from fetching
// the streams until they are copied into the reply; the event callback runs outside it.

#include <stddef.h>

#include <mutex>

#include "raz/DAD_Ezadiz.h"
#include "types/CommonObj.h"

namespace DAD_EZADIZ {

class CIVEConfig {
 public:
  explicit CIVEConfig(HANDLE_VID_IDE_SDK hNetSdk);
  ~CIVEConfig();

  ZuErr Init();
  // Withdraws the commands (waiting for running handlers); later calls do nothing.
  void Withdraw();

  ZuErr RegConfig(HZUConfig hCfg, ZuConfigEventCallBack cb, void* pUserData);
  ZuErr SetConfigItem(tagRAZConnHndl hConn, const char* szKey, const char* szFormat,
                      va_list args);
  ZuErr GetConfigStream(tagRAZConnHndl hConn, char** pszValStream, char** pszAttStream);
  ZuErr SetConfigStream(tagRAZConnHndl hConn, const char* szValStream, const char* szAttStream);

  static ZuErr OnCommand(const char* command, void* data, tagNetDataType dataType,
                         tagNetTransferData transfer, tagRAZConnHndl conn, void* user);

  // The longest value stream and attribute stream a peer may load (bytes before the NUL).
  // A longer one is refused with ZU_ErrReceiveDataErr before the store is touched, so that
  // every stored configuration can be fetched again in one reply.
  static constexpr size_t kMaxStreamBytes = 1048576;

 private:
  ZuErr OnSetItem(HCommonObj obj);
  ZuErr OnSetStream(HCommonObj obj, tagRAZConnHndl conn);
  ZuErr OnGetStream(tagNetTransferData transfer, tagRAZConnHndl conn);

  HZUConfig m_hCfg;
  ZuConfigEventCallBack m_EventCB;
  void* m_uiUserData;
  HANDLE_VID_IDE_SDK m_hNetSdk;
  std::mutex m_mutex;
  int m_nRegistered;
};

}  // namespace DAD_EZADIZ

// Withdraws the module's commands while the network SDK still exists (VAZ_UVE_UnInit).
void Config_Withdraw(HANDLE_DAD_Ezadiz h);

#endif
