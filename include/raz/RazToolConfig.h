#ifndef ZU_RAZ_RAZTOOLCONFIG_H
#define ZU_RAZ_RAZTOOLCONFIG_H

// Records of the SDK's "config.xml": one CONN element per network and one LOG element under
// the root "CONFIG", each a set of child elements holding the values as text.

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "types/CommonObj.h"
#include "xml/ZuXmlApi.h"

struct ZU_API _tagToolConfigNetInfo {
  bool bServer;     // IS_SERVER: listen (1) or connect (0)
  bool bVirtual;    // IS_VIRTUAL
  int nPort;        // PORT
  char szIP[16];    // IP
  char szDesc[40];  // DESC; "VIRTOOL" marks the connection to the forwarding tool
  char szServType[40];  // ServType
  _tagToolConfigNetInfo();
};

struct ZU_API _tagToolConfigLogInfo {
  int nType;        // LOGTYPE
  bool bLogFile;    // IS_LOGTOFILE
  bool bLogNet;     // IS_LOGTONET
  bool bLogScreen;  // IS_LOGTOSCREEN
  _tagToolConfigLogInfo();
};

ZU_BEGIN_C
ZU_API ZUZUNodePtr Tool_ConfigAddNetStruct(void* xml, const _tagToolConfigNetInfo* pInfo);
ZU_API ZuErr Tool_ConfigGetNetStruct(void* xml, ZUZUNodePtr node, _tagToolConfigNetInfo* pInfo);
ZU_API ZuErr Tool_ConfigSetNetStruct(void* xml, ZUZUNodePtr node,
                                     const _tagToolConfigNetInfo* pInfo);
ZU_API ZUZUNodePtr Tool_ConfigAddLogStruct(void* xml, const _tagToolConfigLogInfo* pInfo);
ZU_API ZuErr Tool_ConfigGetLogStruct(void* xml, ZUZUNodePtr node, _tagToolConfigLogInfo* pInfo);
ZU_API ZuErr Tool_ConfigSetLogStruct(void* xml, ZUZUNodePtr node,
                                     const _tagToolConfigLogInfo* pInfo);
ZU_API ZuErr Tool_Config_Write(const char* path, HCommonObj hObj);
ZU_API ZuErr Tool_Config_Read(const char* path, HCommonObj hObj);
ZU_END_C

#endif
