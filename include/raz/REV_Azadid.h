#ifndef ZU_RAZ_REV_AZADID_H
#define ZU_RAZ_REV_AZADID_H

// Status items: named values grouped by window and key. A publisher registers, per window and
// key, a callback asked to send the current value (with REV_Azadid_SetValueFormat) whenever a
// peer polls the window; a receiver registers callbacks that get every value arriving.
// A connection that polled becomes a subscriber (listed once) of the broadcasts; it is dropped
// when a broadcast finds it gone.
//
// REV_Azadid_* use the module made by VAZ_UVE_Init (2 before it); Status_* take a handle and
// answer a null handle with 2.

#include <stdarg.h>

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "raz/VID_IDE_SDK.h"

namespace REV_AZADID_NAME {

// Asked for the current value of a polled key; hConn is the polling connection. Result unused.
typedef int (*ZuStatusSendCallBack)(const char* szWndName, const char* szKey, void* pUserData,
                                    tagRAZConnHndl hConn);
// A value received from a peer; runs on a dispatch thread without module locks. Result unused.
typedef ZuErr (*ZuStatusRecvCallBack)(tagRAZConnHndl hConn, const char* szWndName,
                                      const char* szKey, const char* szValue, void* pUserData);

typedef void* HANDLE_REV_AZADID;

// 2 for a null window or key; 20 when the key of that window is registered already.
ZU_API ZuErr REV_Azadid_RegItemSend(const char* szWndName, const char* szKey,
                                    ZuStatusSendCallBack cb, void* pUserData);
// A null or empty key removes the whole window. cb and pUserData are not used.
ZU_API ZuErr REV_Azadid_UnRegItemSend(const char* szWndName, const char* szKey,
                                      ZuStatusSendCallBack cb, void* pUserData);
ZU_API ZuErr REV_Azadid_RegItemRecv(ZuStatusRecvCallBack cb, void* pUserData);
// Sends a value to one connection, or with a negative handle to every subscriber. 2 for a null
// window, key or format; else 0 whatever the sends answered. Value at most 65,535 bytes.
ZU_API ZuErr REV_Azadid_SetValueFormat(tagRAZConnHndl hConn, const char* szWndName,
                                       const char* szKey, const char* szFormat, ...);
// Polls the window (null or "" = every window, at most 49 bytes) at every connection.
ZU_API ZuErr REV_Azadid_RefreshItem(const char* szWndName);
// Copies at most n bytes and puts a NUL at dest[n - 1]; nothing for n <= 0. Returns dest.
ZU_API char* REV_Azadid_Strncpy(char* dest, const char* src, int n);

ZU_API HANDLE_REV_AZADID Status_Create(HANDLE_VID_IDE_SDK hNetSdk);
ZU_API void Status_Destroy(HANDLE_REV_AZADID h);
ZU_API ZuErr Status_RegItemSend(HANDLE_REV_AZADID h, const char* szWndName, const char* szKey,
                                ZuStatusSendCallBack cb, void* pUserData);
ZU_API ZuErr Status_UnRegItemSend(HANDLE_REV_AZADID h, const char* szWndName, const char* szKey,
                                  ZuStatusSendCallBack cb, void* pUserData);
ZU_API ZuErr Status_RegItemRecv(HANDLE_REV_AZADID h, ZuStatusRecvCallBack cb, void* pUserData);
ZU_API ZuErr Status_SetValueFormat(HANDLE_REV_AZADID h, tagRAZConnHndl hConn,
                                   const char* szWndName, const char* szKey,
                                   const char* szFormat, va_list args);
ZU_API ZuErr Status_RefreshItem(HANDLE_REV_AZADID h, const char* szWndName);

}  // namespace REV_AZADID_NAME

#endif
