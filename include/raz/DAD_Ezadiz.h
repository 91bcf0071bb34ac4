#ifndef ZU_RAZ_DAD_EZADIZ_H
#define ZU_RAZ_DAD_EZADIZ_H

// Remote configuration. Device side: the application registers one configuration store; a
// peer can fetch its value and attribute streams, load new ones into it, or set one key whose
// text is converted by the key's registered type. Peer side: functions that send these
// requests to a connection. Every store call of the module runs under the module's lock.
//
// DAD_Ezadiz_* use the module made by VAZ_UVE_Init (2 before it); Config_* take a handle and
// answer a null handle with 2.

#include <stdarg.h>

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "raz/VID_IDE_SDK.h"
#include "xml/ZuConfig.h"

typedef enum tagDAD_Ezadiz_Event {
  DAD_EZADIZ_GETSTREAM = 0,  // a peer fetched the streams
  DAD_EZADIZ_SETSTREAM = 1   // a peer loaded new streams
} tagDAD_Ezadiz_Event;

// Runs on a dispatch thread without module locks; its result becomes the handler's result.
typedef ZuErr (*ZuConfigEventCallBack)(tagRAZConnHndl hConn, tagDAD_Ezadiz_Event event,
                                       void* pUserData);

typedef void* HANDLE_DAD_Ezadiz;

ZU_BEGIN_C

// 2 for a null store; a later call replaces the store, callback and user data.
ZU_API ZuErr DAD_Ezadiz_RegConfig(HZUConfig hCfg, ZuConfigEventCallBack cb, void* pUserData);
// Sends "DAD_EZADIZ_COMMOND_SETITEM"; the value is cut to 255 bytes.
ZU_API ZuErr DAD_Ezadiz_SetConfigItem(tagRAZConnHndl hConn, const char* szKey,
                                      const char* szFormat, ...);
// Fetches both streams (synchronous request); the texts are freed with
// DAD_Ezadiz_DestoryConfigStream. 27 when the reply lacks one of them.
ZU_API ZuErr DAD_Ezadiz_GetConfigStream(tagRAZConnHndl hConn, char** pszValStream,
                                        char** pszAttStream);
ZU_API ZuErr DAD_Ezadiz_DestoryConfigStream(char* szValStream, char* szAttStream);
ZU_API ZuErr DAD_Ezadiz_SetConfigStream(tagRAZConnHndl hConn, const char* szValStream,
                                        const char* szAttStream);

ZU_API HANDLE_DAD_Ezadiz Config_Create(HANDLE_VID_IDE_SDK hNetSdk);
ZU_API void Config_Destroy(HANDLE_DAD_Ezadiz h);
ZU_API ZuErr Config_RegConfig(HANDLE_DAD_Ezadiz h, HZUConfig hCfg, ZuConfigEventCallBack cb,
                              void* pUserData);
ZU_API ZuErr Config_SetConfigItem(HANDLE_DAD_Ezadiz h, tagRAZConnHndl hConn, const char* szKey,
                                  const char* szFormat, va_list args);
ZU_API ZuErr Config_GetConfigStream(HANDLE_DAD_Ezadiz h, tagRAZConnHndl hConn,
                                    char** pszValStream, char** pszAttStream);
ZU_API ZuErr Config_DestoryConfigStream(HANDLE_DAD_Ezadiz h, char* szValStream,
                                        char* szAttStream);
ZU_API ZuErr Config_SetConfigStream(HANDLE_DAD_Ezadiz h, tagRAZConnHndl hConn,
                                    const char* szValStream, const char* szAttStream);

ZU_END_C

#endif
