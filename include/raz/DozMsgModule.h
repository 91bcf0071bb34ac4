#ifndef ZU_RAZ_DOZMSGMODULE_H
#define ZU_RAZ_DOZMSGMODULE_H

// Message modules: they put a content into a message, get it back out of a received one and
// free what they allocated. Plug-in libraries ("*Module*.so" beside librendu, see
// raz/ZuPlugins.h) hand out objects derived from IMsgModule first and IPluginsInterface
// second. Also the value nodes in which XML messages carry values.

#include <string>

#include "os/ZuExport.h"
#include "os/ZuTypes.h"
#include "raz/DozMsg.h"
#include "raz/ZuPlugins.h"
#include "xml/ZuXml.h"

typedef VRESULT (*SetMsgContentFunc)(IDozMsg* pMsg, MsgContent content);
typedef VRESULT (*GetMsgContentFunc)(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                                     int nErrBufSize);
typedef VRESULT (*DestoryMsgContentFunc)(IDozMsg* pMsg);

// The row a module reports for one content structure.
typedef struct tagMsgInfo {
  char szStructName[32];
  MsgPackType packType;
  SetMsgContentFunc setMsgContent;
  GetMsgContentFunc getMsgContent;
  DestoryMsgContentFunc destoryMsgContent;
} MsgInfo;

// The module interface. The slot order is part of the interface between libraries.
class ZU_API IMsgModule {
 public:
  virtual ~IMsgModule() {}
  virtual VRESULT SetContent(IDozMsg* pMsg, MsgContent content) = 0;
  virtual VRESULT GetMsgContent(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                                int nErrBufSize) = 0;
  virtual VRESULT DestoryMsgContent(IDozMsg* pMsg) = 0;
  // 1 with the pack type the module codes the command in, 2 when it does not serve it.
  virtual VRESULT GetCommandType(const char* pCommand, long* nPackType) = 0;
  virtual VRESULT DealWithStruct(const char* /*szContentStructName*/) { return 2; }
  virtual VRESULT GetMsgInfo(MsgInfo* /*pMsgInfoMap*/, unsigned* /*nMsgInfoCount*/,
                             int /*nMsgInfoMax*/, MsgPackType /*packType*/) {
    return 2;
  }
  virtual unsigned GetMsgCount(MsgPackType /*packType*/) { return 0; }
};

// Contents of the built-in modules.
struct FeedBackMsg {
  FeedBackMsg() : lStatus(0), szErrDesc() {}
  int lStatus;
  char szErrDesc[256];
};
static_assert(sizeof(FeedBackMsg) == 260, "feedback content is 260 bytes");

struct TestSendData {
  void* databuf;
  int datalen;
};

typedef int DOZ_BINARY_TYPE;

typedef struct tagDozBinary {
  DOZ_BINARY_TYPE nType;
  bool bIsFile;
  ZuSystemTime stTime;
  std::string sFileName;
  unsigned char* pBuf;
  long lSize;
} DozBinary;

// Value nodes: <pszNodeName id="pszId" value="..."/> appended as the last child of parent.
// The new node, NULL when the XML layer fails. int "%d", float "%f", time in the document's
// time form.
ZU_API ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                     char* pszId, const char* value);
ZU_API ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                     char* pszId, int value);
ZU_API ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                     char* pszId, ZuSystemTime value);
ZU_API ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                     char* pszId, float value);
// <pszNodeName id="pszId"> with four "p" value nodes: "BinaryType", "PicTime", "FileName",
// "IsFile" ("true"/"false"). pBuf and lSize do not travel.
ZU_API ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                     char* pszId, const DozBinary& value);

// Finds the first direct child of parent named pszNodeName whose "id" is pszId and reads its
// "value": the node, or NULL (out untouched) when there is none. The char* form writes
// exactly 1,024 bytes (the value, zero padded).
ZU_API ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                   char* pszId, char* value);
ZU_API ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                   char* pszId, int* value);
ZU_API ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                   char* pszId, ZuSystemTime* value);
ZU_API ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                   char* pszId, float* value);
ZU_API ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                                   char* pszId, DozBinary* value);

#endif
