/*
 * Moves message content between caller structures and messages, for binary frames and for XML
 * documents. Two modules pick the fitting function by the message's command, category or structure
 * name: SetContent() writes the content, GetMsgContent() gives it back and DestoryMsgContent()
 * releases what a read left in the message. They answer 2 for a message the module does not
 * handle. The header must be made before the content is set, since it supplies the command and,
 * for XML, the document. The value node functions store XML values and find them again by id.
 */
#include "DozMsgModules.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "types/ZuDCXMLAssist.h"

namespace {

const char kAlive[] = "Alive";
const char kNetTest[] = "NetTest";
const char kFeedBack[] = "StatusFeedBackMsg";
const char kTestSendData[] = "TestSendDataCmd";
const char kDataContainer[] = "DOVO_STRUCT_HDataContainer";
const int kNetTestLen = 89;
// SetFeedBack() writes the status at byte 0 and the text at byte 4, and GetFeedBack() hands the
// same bytes out as the record, so its members must keep these places.
const int kFeedBackLen = static_cast<int>(sizeof(FeedBackMsg));

bool Is(const char* a, const char* b) { return a != nullptr && strcmp(a, b) == 0; }

// Null for a null message and for one of another kind, so callers test one result for both.
CDozMsgBinaryImpl* Binary(IDozMsg* msg) { return dynamic_cast<CDozMsgBinaryImpl*>(msg); }
CDozMsgXmlImpl* Xml(IDozMsg* msg) { return dynamic_cast<CDozMsgXmlImpl*>(msg); }

// A content buffer of n bytes in a message without a frame: its start, or NULL (also when
// the message holds a frame already).
char* NewContent(CDozMsgBinaryImpl* msg, int n) {
  int exists = 0;
  if (msg == nullptr || !msg->CreateBufByContentLen(n, exists)) return nullptr;
  return static_cast<char*>(msg->m_pContent);
}

// Functions offered through GetMsgInfo(). "Alive" and the data container have no row here; the
// dispatch functions below serve them.
const MsgInfo kBinaryRows[] = {
    {"StatusFeedBackMsg", NETDATA_TYPE_RAZ_PROTOCOL, CTIMsgModule::SetFeedBack,
     CTIMsgModule::GetFeedBack, CTIMsgModule::DestroyFeedBack},
    {"NetTest", NETDATA_TYPE_RAZ_PROTOCOL, CTIMsgModule::SetNetTest, CTIMsgModule::GetNetTest,
     CTIMsgModule::DestroyNetTest},
    {"TestSendDataCmd", NETDATA_TYPE_RAZ_PROTOCOL, CTIMsgModule::SetTestSendData,
     CTIMsgModule::GetTestSendData, CTIMsgModule::DestroyTestSendData},
};

const MsgInfo kXmlRows[] = {
    {"StatusFeedBackMsg", NETDATA_TYPE_COMMON, CTIXMLMsgModule::SetFeedBack,
     CTIXMLMsgModule::GetFeedBack, CTIXMLMsgModule::DestroyFeedBack},
};

VRESULT CopyRows(const MsgInfo* rows, unsigned n, MsgInfo* out, unsigned* count, int max) {
  if (out == nullptr || count == nullptr) return 0;
  unsigned k = 0;
  // Compared as int, so that a negative max copies nothing instead of becoming a huge unsigned
  // limit. With 3 rows and max 2, two are copied and the count is 2.
  for (; k < n && static_cast<int>(k) < max; ++k) out[k] = rows[k];
  *count = k;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- binary module

VRESULT CTIMsgModule::GetCommandType(const char* pCommand, long* nPackType) {
  if (Is(pCommand, kAlive) || Is(pCommand, kNetTest) || Is(pCommand, kFeedBack) ||
      Is(pCommand, kTestSendData)) {
    if (nPackType != nullptr) *nPackType = NETDATA_TYPE_RAZ_PROTOCOL;
    return 1;
  }
  return 2;
}

VRESULT CTIMsgModule::DealWithStruct(const char* szContentStructName) {
  return Is(szContentStructName, kDataContainer) ? 1 : 2;
}

unsigned CTIMsgModule::GetMsgCount(MsgPackType packType) {
  return packType == NETDATA_TYPE_RAZ_PROTOCOL ? sizeof(kBinaryRows) / sizeof(kBinaryRows[0]) : 0;
}

VRESULT CTIMsgModule::GetMsgInfo(MsgInfo* pMsgInfoMap, unsigned* nMsgInfoCount, int nMsgInfoMax,
                                 MsgPackType packType) {
  return CopyRows(kBinaryRows, GetMsgCount(packType), pMsgInfoMap, nMsgInfoCount, nMsgInfoMax);
}

// The command goes before the structure name: a "NetTest" message that names the container
// structure is still treated as "NetTest". GetMsgContent() and DestoryMsgContent() must keep the
// same order to fit what was written.
VRESULT CTIMsgModule::SetContent(IDozMsg* pMsg, MsgContent content) {
  if (pMsg == nullptr) return 0;
  const char* cmd = pMsg->GetCommand();
  if (Is(cmd, kAlive)) return SetAlive(pMsg, content);
  if (Is(cmd, kNetTest)) return SetNetTest(pMsg, content);
  if (Is(cmd, kFeedBack)) return SetFeedBack(pMsg, content);
  if (Is(cmd, kTestSendData)) return SetTestSendData(pMsg, content);
  if (Is(pMsg->GetContentStructName(), kDataContainer)) return SetDataContainer(pMsg, content);
  return 2;
}

VRESULT CTIMsgModule::GetMsgContent(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                                    int nErrBufSize) {
  if (pMsg == nullptr) return 0;
  const char* cmd = pMsg->GetCommand();
  if (Is(cmd, kAlive)) return GetAlive(pMsg, pContent, szErrDesc, nErrBufSize);
  if (Is(cmd, kNetTest)) return GetNetTest(pMsg, pContent, szErrDesc, nErrBufSize);
  if (Is(cmd, kFeedBack)) return GetFeedBack(pMsg, pContent, szErrDesc, nErrBufSize);
  if (Is(cmd, kTestSendData)) return GetTestSendData(pMsg, pContent, szErrDesc, nErrBufSize);
  if (Is(pMsg->GetContentStructName(), kDataContainer)) {
    return GetDataContainer(pMsg, pContent, szErrDesc, nErrBufSize);
  }
  return 2;
}

VRESULT CTIMsgModule::DestoryMsgContent(IDozMsg* pMsg) {
  if (pMsg == nullptr) return 0;
  const char* cmd = pMsg->GetCommand();
  if (Is(cmd, kAlive)) return DestroyAlive(pMsg);
  if (Is(cmd, kNetTest)) return DestroyNetTest(pMsg);
  if (Is(cmd, kFeedBack)) return DestroyFeedBack(pMsg);
  if (Is(cmd, kTestSendData)) return DestroyTestSendData(pMsg);
  if (Is(pMsg->GetContentStructName(), kDataContainer)) return DestroyDataContainer(pMsg);
  return 2;
}

VRESULT CTIMsgModule::SetAlive(IDozMsg* pMsg, MsgContent) {
  CDozMsgBinaryImpl* msg = Binary(pMsg);
  if (msg == nullptr) return 0;
  int exists = 0;
  // A frame with the header alone is enough for this message, so an existing frame counts as
  // success.
  return msg->CreateBufByContentLen(0, exists) || exists ? 1 : 0;
}

VRESULT CTIMsgModule::GetAlive(IDozMsg* pMsg, MsgContent* pContent, char*, int) {
  return pMsg != nullptr && pContent != nullptr ? 1 : 0;
}

VRESULT CTIMsgModule::DestroyAlive(IDozMsg* pMsg) { return pMsg != nullptr ? 1 : 0; }

// content must have kNetTestLen readable bytes, as all are copied whatever the text length; the
// last one is then replaced by a NUL, which leaves 88 for text.
VRESULT CTIMsgModule::SetNetTest(IDozMsg* pMsg, MsgContent content) {
  if (content == nullptr) return 0;
  char* dst = NewContent(Binary(pMsg), kNetTestLen);
  if (dst == nullptr) return 0;
  memcpy(dst, content, kNetTestLen);
  dst[kNetTestLen - 1] = 0;
  return 1;
}

// Gives a pointer into the frame, not a copy, so it must not be used once the frame is freed. The
// size test keeps a shorter received frame from being read past its end.
VRESULT CTIMsgModule::GetNetTest(IDozMsg* pMsg, MsgContent* pContent, char*, int) {
  CDozMsgBinaryImpl* msg = Binary(pMsg);
  if (msg == nullptr || pContent == nullptr || msg->ContentBytes() < kNetTestLen) return 0;
  *pContent = msg->m_pContent;
  return 1;
}

// The content lies in the frame and goes with it, so nothing is freed here.
VRESULT CTIMsgModule::DestroyNetTest(IDozMsg*) { return 0; }

VRESULT CTIMsgModule::SetFeedBack(IDozMsg* pMsg, MsgContent content) {
  if (content == nullptr) return 0;
  char* dst = NewContent(Binary(pMsg), kFeedBackLen);
  if (dst == nullptr) return 0;
  // Field by field: the status, then the text up to its end. The buffer is zeroed, so
  // whatever the caller's record holds behind the text never goes on the wire.
  const FeedBackMsg* fb = static_cast<const FeedBackMsg*>(content);
  // Status 5 with the text "disk full" fills bytes 0 to 3 and 4 to 12; the rest of the content
  // stays zero. strnlen() stops at the field size if the text has no terminator.
  const int32_t status = fb->lStatus;
  memcpy(dst, &status, 4);
  memcpy(dst + 4, fb->szErrDesc, strnlen(fb->szErrDesc, sizeof(fb->szErrDesc)));
  return 1;
}

VRESULT CTIMsgModule::GetFeedBack(IDozMsg* pMsg, MsgContent* pContent, char*, int) {
  CDozMsgBinaryImpl* msg = Binary(pMsg);
  if (msg == nullptr || pContent == nullptr || msg->ContentBytes() < kFeedBackLen) return 0;
  // The frame keeps a zero byte behind its end: a text that fills its field ends there.
  *pContent = msg->m_pContent;
  return 1;
}

VRESULT CTIMsgModule::DestroyFeedBack(IDozMsg* pMsg) { return 1; }

VRESULT CTIMsgModule::SetTestSendData(IDozMsg* pMsg, MsgContent content) {
  const TestSendData* data = static_cast<const TestSendData*>(content);
  // The content takes datalen + 5 bytes, so a length above INT_MAX - 5 would overflow the int. A
  // null databuf is accepted with length 0.
  if (data == nullptr || data->datalen < 0 || data->datalen > INT_MAX - 5 ||
      (data->datalen > 0 && data->databuf == nullptr)) {
    return 0;
  }
  // Layout: 4 bytes of length, the data, one NUL. For datalen 10 that is 15 bytes, with the data
  // in 4 to 13 and the NUL at 14.
  char* dst = NewContent(Binary(pMsg), data->datalen + 5);
  if (dst == nullptr) return 0;
  const int32_t len = data->datalen;
  memcpy(dst, &len, 4);
  if (len > 0) memcpy(dst + 4, data->databuf, static_cast<size_t>(len));
  dst[4 + len] = 0;
  return 1;
}

// Unlike the other readers it fills a record that the caller provides through *pContent; databuf
// then points into the frame and must not be freed.
VRESULT CTIMsgModule::GetTestSendData(IDozMsg* pMsg, MsgContent* pContent, char*, int) {
  CDozMsgBinaryImpl* msg = Binary(pMsg);
  if (msg == nullptr || pContent == nullptr || *pContent == nullptr) return 0;
  const long have = msg->ContentBytes();
  if (have < 4) return 0;
  const char* src = static_cast<const char*>(msg->m_pContent);
  int32_t len;
  memcpy(&len, src, 4);
  // The length comes from the frame and is held against the bytes really there. Of 15 content
  // bytes 11 follow the length: 10 passes, 12 is refused.
  if (len < 0 || len > have - 4) return 0;
  TestSendData* out = static_cast<TestSendData*>(*pContent);
  out->datalen = len;
  out->databuf = const_cast<char*>(src) + 4;
  return 1;
}

VRESULT CTIMsgModule::DestroyTestSendData(IDozMsg*) { return 0; }

// ---------------------------------------------------------------- XML module

namespace {
// A status feedback of pack type 1 uses the feedback functions (1); an "Alive" of a request
// or notice needs nothing (2); anything else is not this module's (0).
int XmlKind(IDozMsg* pMsg) {
  const CDozMsgImpl* msg = dynamic_cast<CDozMsgImpl*>(pMsg);
  const MsgCategoray cat = pMsg->GetMsgCategoray();
  if (cat == MSG_CATEGORY_STATUSFEEDBACK && msg != nullptr &&
      msg->m_nContentType == NETDATA_TYPE_COMMON) {
    return 1;
  }
  if (cat != MSG_CATEGORY_STATUSFEEDBACK && cat != MSG_CATEGORY_DATAFEEDBACK &&
      Is(pMsg->GetCommand(), kAlive)) {
    return 2;
  }
  return 0;
}

// Arrays and not const text, because the value node functions take these names as char*.
char kP[] = "p";
char kStatus[] = "status";
}  // namespace

VRESULT CTIXMLMsgModule::GetCommandType(const char* pCommand, long* nPackType) {
  if (Is(pCommand, kAlive) || Is(pCommand, kFeedBack)) {
    if (nPackType != nullptr) *nPackType = NETDATA_TYPE_COMMON;
    return 1;
  }
  return 2;
}

// Must equal the number of rows in kXmlRows, as CopyRows() reads up to that many.
unsigned CTIXMLMsgModule::GetMsgCount(MsgPackType packType) {
  return packType == NETDATA_TYPE_COMMON ? 1 : 0;
}

VRESULT CTIXMLMsgModule::GetMsgInfo(MsgInfo* pMsgInfoMap, unsigned* nMsgInfoCount,
                                    int nMsgInfoMax, MsgPackType packType) {
  return CopyRows(kXmlRows, GetMsgCount(packType), pMsgInfoMap, nMsgInfoCount, nMsgInfoMax);
}

VRESULT CTIXMLMsgModule::SetContent(IDozMsg* pMsg, MsgContent content) {
  if (pMsg == nullptr) return 0;
  switch (XmlKind(pMsg)) {
    case 1:
      return SetFeedBack(pMsg, content);
    case 2:
      return 1;
    default:
      return 2;
  }
}

VRESULT CTIXMLMsgModule::GetMsgContent(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                                       int nErrBufSize) {
  if (pMsg == nullptr) return 0;
  switch (XmlKind(pMsg)) {
    case 1:
      return GetFeedBack(pMsg, pContent, szErrDesc, nErrBufSize);
    case 2:
      return 1;
    default:
      return 2;
  }
}

VRESULT CTIXMLMsgModule::DestoryMsgContent(IDozMsg* pMsg) {
  if (pMsg == nullptr) return 0;
  try {
    switch (XmlKind(pMsg)) {
      case 1:
        return DestroyFeedBack(pMsg);
      case 2:
        return 1;
      default:
        return 2;
    }
  } catch (...) {
    return 2;
  }
}

// Stores the status alone, as a node named p with id "status" under the content element; szErrDesc
// is not written. The document must exist already, and the call belongs before the first GetBuf(),
// which caches the text.
VRESULT CTIXMLMsgModule::SetFeedBack(IDozMsg* pMsg, MsgContent content) {
  CDozMsgXmlImpl* msg = Xml(pMsg);
  if (msg == nullptr || msg->m_pXmlDoc == nullptr) return 0;
  const FeedBackMsg* fb = static_cast<const FeedBackMsg*>(content);
  try {
    CSProXml* doc = msg->m_pXmlDoc;
    ZUZUNodePtr node = doc->FindNode_ByName(doc->GetRootNode(), "content");
    if (node != nullptr && fb != nullptr) PushbackValueNode(doc, node, kP, kStatus, fb->lStatus);
  } catch (...) {
  }
  return 1;
}

// The record is allocated on the first read, kept in m_pContent and reused, so a later read
// changes the values behind a pointer handed out earlier. The message's DestroyContent() does not
// free it; that takes DestroyFeedBack(). A status that cannot be read leaves lStatus as it was.
VRESULT CTIXMLMsgModule::GetFeedBack(IDozMsg* pMsg, MsgContent* pContent, char*, int) {
  CDozMsgXmlImpl* msg = Xml(pMsg);
  if (msg == nullptr || pContent == nullptr) return 0;
  FeedBackMsg* fb = static_cast<FeedBackMsg*>(msg->m_pContent);
  if (fb == nullptr) {
    fb = new (std::nothrow) FeedBackMsg();
    if (fb == nullptr) return 0;
    msg->m_pContent = fb;
    msg->m_nContentLen = sizeof(FeedBackMsg);
  }
  if (msg->m_pXmlDoc != nullptr) {
    CSProXml* doc = msg->m_pXmlDoc;
    ZUZUNodePtr node = doc->FindNode_ByName(doc->GetRootNode(), "content");
    if (node != nullptr) GetMsgNodeValue(doc, node, kP, kStatus, &fb->lStatus);
  }
  *pContent = fb;
  return 1;
}

VRESULT CTIXMLMsgModule::DestroyFeedBack(IDozMsg* pMsg) {
  CDozMsgXmlImpl* msg = Xml(pMsg);
  if (msg == nullptr) return 0;
  delete static_cast<FeedBackMsg*>(msg->m_pContent);
  // Cleared so that a second call deletes null and the next GetFeedBack() makes a new record.
  msg->m_pContent = nullptr;
  return 1;
}

// ---------------------------------------------------------------- value nodes

namespace {

// Shared by the overloads for single values: adds one node with id and value as attributes, null
// texts becoming empty. Exceptions of the XML layer turn into a null result, so those overloads
// need no try block around it.
ZUZUNodePtr Push(CSProXml* doc, ZUZUNodePtr parent, const char* name, const char* id,
                 const char* value) {
  if (doc == nullptr || parent == nullptr || name == nullptr) return nullptr;
  try {
    return doc->AppendNodeEx(parent, name, "id", id ? id : "", "value", value ? value : "");
  } catch (...) {
    return nullptr;
  }
}

// A null id searches for the empty id, which is what Push() stores for null.
ZUZUNodePtr Find(CSProXml* doc, ZUZUNodePtr parent, const char* name, const char* id) {
  if (doc == nullptr || parent == nullptr || name == nullptr) return nullptr;
  try {
    return doc->FindNode_ByAttr(parent, name, "id", id ? id : "");
  } catch (...) {
    return nullptr;
  }
}

char kBinaryType[] = "BinaryType";
char kPicTime[] = "PicTime";
char kFileName[] = "FileName";
char kIsFile[] = "IsFile";

}  // namespace

ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                              char* pszId, const char* value) {
  return Push(pDoc, parent, pszNodeName, pszId, value);
}

ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                              char* pszId, int value) {
  char text[32];
  snprintf(text, sizeof(text), "%d", value);
  return Push(pDoc, parent, pszNodeName, pszId, text);
}

ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                              char* pszId, ZuSystemTime value) {
  // The node gets an empty value first, since SetAttribute() turns the time into text.
  ZUZUNodePtr node = Push(pDoc, parent, pszNodeName, pszId, nullptr);
  if (node == nullptr) return nullptr;
  try {
    pDoc->SetAttribute(node, "value", value);
  } catch (...) {
    return nullptr;
  }
  return node;
}

ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                              char* pszId, float value) {
  char text[512];
  // Six decimals: 0.5 becomes "0.500000" and 0.0000001 becomes "0.000000". The largest float has
  // 39 digits before the point, so the text fits easily.
  snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return Push(pDoc, parent, pszNodeName, pszId, text);
}

ZUZUNodePtr PushbackValueNode(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                              char* pszId, const DozBinary& value) {
  if (pDoc == nullptr || parent == nullptr || pszNodeName == nullptr) return nullptr;
  ZUZUNodePtr node = nullptr;
  try {
    // A group node without a value of its own; the four parts become child nodes named p, told
    // apart by their ids.
    node = pDoc->AppendNodeEx(parent, pszNodeName, "id", pszId ? pszId : "");
  } catch (...) {
    return nullptr;
  }
  if (node == nullptr) return nullptr;
  PushbackValueNode(pDoc, node, kP, kBinaryType, static_cast<int>(value.nType));
  PushbackValueNode(pDoc, node, kP, kPicTime, value.stTime);
  PushbackValueNode(pDoc, node, kP, kFileName, value.sFileName.c_str());
  PushbackValueNode(pDoc, node, kP, kIsFile, value.bIsFile ? "true" : "false");
  return node;
}

// value needs 1024 bytes whatever the text length, because the whole buffer is copied. Null is
// accepted and just tests whether the node exists.
ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                            char* pszId, char* value) {
  ZUZUNodePtr node = Find(pDoc, parent, pszNodeName, pszId);
  if (node == nullptr) return nullptr;
  char buf[1024] = {0};
  try {
    pDoc->GetAttributeValue(node, "value", buf, static_cast<int>(sizeof(buf)));
  } catch (...) {
    return nullptr;
  }
  buf[sizeof(buf) - 1] = 0;
  if (value != nullptr) memcpy(value, buf, sizeof(buf));
  return node;
}

// A non-null result says that the node was found, not that it held a readable number. Without one
// *value keeps its old content, so callers set a default first. The time and float overloads do
// the same.
ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                            char* pszId, int* value) {
  ZUZUNodePtr node = Find(pDoc, parent, pszNodeName, pszId);
  if (node == nullptr) return nullptr;
  int v = 0;
  try {
    if (pDoc->GetAttributeValue(node, "value", v) && value != nullptr) *value = v;
  } catch (...) {
    return nullptr;
  }
  return node;
}

ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                            char* pszId, ZuSystemTime* value) {
  ZUZUNodePtr node = Find(pDoc, parent, pszNodeName, pszId);
  if (node == nullptr) return nullptr;
  ZuSystemTime t;
  memset(&t, 0, sizeof(t));
  try {
    if (pDoc->GetAttributeValue(node, "value", t) && value != nullptr) *value = t;
  } catch (...) {
    return nullptr;
  }
  return node;
}

ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                            char* pszId, float* value) {
  ZUZUNodePtr node = Find(pDoc, parent, pszNodeName, pszId);
  if (node == nullptr) return nullptr;
  double d = 0;
  try {
    if (pDoc->GetAttributeValue(node, "value", d) && value != nullptr) {
      *value = static_cast<float>(d);
    }
  } catch (...) {
    return nullptr;
  }
  return node;
}

// Finds the group node first and then looks for the parts with it as parent. A missing part leaves
// its field as it was, and a null value just returns the group node.
ZUZUNodePtr GetMsgNodeValue(CSProXml* pDoc, const ZUZUNodePtr& parent, char* pszNodeName,
                            char* pszId, DozBinary* value) {
  ZUZUNodePtr node = Find(pDoc, parent, pszNodeName, pszId);
  if (node == nullptr || value == nullptr) return node;
  int type = 0;
  // type is 0 beforehand, so a node without a readable number sets nType to 0; a missing node
  // leaves it alone.
  if (GetMsgNodeValue(pDoc, node, kP, kBinaryType, &type)) value->nType = type;
  GetMsgNodeValue(pDoc, node, kP, kPicTime, &value->stTime);
  // The full 1024 bytes are needed, since the text overload of GetMsgNodeValue() fills them all.
  char text[1024];
  if (GetMsgNodeValue(pDoc, node, kP, kFileName, text)) {
    text[259] = 0;  // file names up to 260 bytes
    value->sFileName = text;
  }
  if (GetMsgNodeValue(pDoc, node, kP, kIsFile, text)) {
    text[9] = 0;  // up to 10 bytes
    // An exact match with what the writer stores: "True" or "1" would read as false.
    value->bIsFile = strcmp(text, "true") == 0;
  }
  return node;
}

// Data containers as DC XML text with its NUL.
VRESULT CTIMsgModule::SetDataContainer(IDozMsg* pMsg, MsgContent content) {
  CDozMsgBinaryImpl* msg = Binary(pMsg);
  if (msg == nullptr || content == nullptr) return 0;
  char* text = nullptr;
  if (ICZuDCXMLAssist::Set(static_cast<IDataContainer*>(content), text) != ZU_ErrSuccess ||
      text == nullptr) {
    // A failed conversion may have left a text; deleting null does nothing.
    delete[] text;
    return 0;
  }
  fprintf(stderr, "Send Msg,Id-%s,Cmd-%s,Name-%s\r\n", msg->GetMsgId(), msg->GetCommand(),
          msg->GetContentStructName());
  fprintf(stderr, "%s\r\n", text);
  // The NUL is sent along, so "abc" takes 4 bytes. The length stays a size_t until it is tested
  // against INT_MAX, since NewContent() takes an int.
  const size_t len = strlen(text) + 1;
  VRESULT r = 0;
  if (len <= static_cast<size_t>(INT_MAX)) {
    char* dst = NewContent(msg, static_cast<int>(len));
    if (dst != nullptr) {
      memcpy(dst, text, len);
      r = 1;
    }
  }
  delete[] text;
  return r;
}

// Parses the frame's text into a new container and hands it to the caller, who has to delete it;
// the message keeps no pointer to it. *pContent is written only on success.
VRESULT CTIMsgModule::GetDataContainer(IDozMsg* pMsg, MsgContent* pContent, char*, int) {
  CDozMsgBinaryImpl* msg = Binary(pMsg);
  if (msg == nullptr || pContent == nullptr || msg->ContentBytes() == 0) return 0;
  // The frame keeps a zero byte behind its end: the text is terminated.
  char* text = static_cast<char*>(msg->m_pContent);
  IDataContainer* dc = nullptr;
  if (ICZuDCXMLAssist::Get(dc, text) != ZU_ErrSuccess || dc == nullptr) {
    delete dc;
    return 0;
  }
  fprintf(stderr, "Rcv Msg,Id-%s,Cmd-%s,Name-%s\r\n", msg->GetMsgId(), msg->GetCommand(),
          msg->GetContentStructName());
  fprintf(stderr, "%s\r\n", text);
  *pContent = dc;
  return 1;
}

// Frees nothing, as the container from GetDataContainer() belongs to the caller.
VRESULT CTIMsgModule::DestroyDataContainer(IDozMsg* pMsg) { return pMsg != nullptr ? 1 : 0; }
