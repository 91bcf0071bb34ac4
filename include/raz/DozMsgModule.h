#ifndef ZU_RAZ_DOZMSGMODULE_H
#define ZU_RAZ_DOZMSGMODULE_H

// Message modules: they put a content into a message, get it back out of a received one and
// free what they allocated. Plug-in libraries ("*Module*.so" beside librendu, see
// raz/ZuPlugins.h) hand out objects derived from IMsgModule first and IPluginsInterface
// second. Also the value nodes in which XML messages carry values.
//
// Loading. Every factory (CreateMsgFactory; each message centre, and so each terminal, makes
// one) calls each plug-in's CreateObjects(type) once for every type 0, 1, ..., 13, in that
// order, when it is made, and uses every object answered as a module of its own: a plug-in
// that answers every type makes 14 modules per factory. Answer NULL for the types you do not
// use (one object, for type 0, is enough). An object that is no IMsgModule goes straight back
// to DestoryObjects; the others go back when the factory is destroyed.
//
// What a module serves. For a version-1 message (pack type 1 XML or 2 binary; the factory
// makes no version-1 message of another pack type) the factory takes the first of:
//   1. a row whose szStructName is the message's content structure name in that pack type:
//      the row's functions are used (a NULL one falls back to 2 and 3). Rows are read once,
//      when the factory is made (GetMsgCount, then GetMsgInfo answering 1, for pack types 2
//      and 1); the first module in list order keeps a name;
//   2. else the first module whose GetCommandType(command) answers other than 2 and writes
//      that very pack type into *nPackType (an answer that leaves it alone matches nothing);
//   3. else the first module whose DealWithStruct(structure name) answers other than 2, in
//      any pack type.
// Any one of the three is enough. With none, CreateFromContent answers 2 and makes no
// message; GetMsgContent answers 0 and DestoryMsg frees only the message. Modules are asked in
// list order: plug-ins (in load order, each by type) before the two built-in modules, so a
// plug-in that claims "Alive" or "StatusFeedBackMsg" takes them over. A received message is
// matched the same way, by its command, structure name and pack type, for GetMsgContent
// (the getter) and DestoryMsg (the destroyer).
//
// Building. CreateFromContent makes the message, stores its header and calls the chosen
// setter (the row's, or SetContent) once with the caller's content as it was given, NULL
// included: the terminal (raz/DozTI.h) builds its own keep-alive request "Alive" (pack type
// 2, no structure name) with NULL content, so a module that claims "Alive", or every
// command, receives SetContent(msg, NULL) while that message is built and must answer 1
// without reading the content. 1 keeps the message; any other answer is returned and the
// message deleted without the destroyer, so a setter that fails frees what it allocated.
// Where the content goes: a binary content into the frame of CDozMsgBinaryImpl (see
// raz/DozMsg.h); an XML content as value nodes (below) under the "content" element of
// CDozMsgXmlImpl::m_pXmlDoc.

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
  // The three "what I serve" answers (see the top of this file); any one is enough.
  // 1 with the pack type the module codes the command in, 2 when it does not serve it.
  virtual VRESULT GetCommandType(const char* pCommand, long* nPackType) = 0;
  // Not 2 when the module codes contents of that structure name, in any pack type.
  virtual VRESULT DealWithStruct(const char* /*szContentStructName*/) { return 2; }
  // Rows of a pack type: up to nMsgInfoMax rows into pMsgInfoMap, their number into
  // *nMsgInfoCount; 1, else the rows are not taken.
  virtual VRESULT GetMsgInfo(MsgInfo* /*pMsgInfoMap*/, unsigned* /*nMsgInfoCount*/,
                             int /*nMsgInfoMax*/, MsgPackType /*packType*/) {
    return 2;
  }
  // The number of rows of a pack type (0: GetMsgInfo is not asked).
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
