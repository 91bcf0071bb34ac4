// Message-module plug-ins for the loader tests; one source, variants by definition:
//   TEST_MODULE_GOOD      modules of types 0 and 5: command "PluginCmd" (binary, writes "T0"
//                         or "T5"), rows "StatusFeedBackMsg" (binary, writes "GOOD") and
//                         "PluginStruct" (XML, a value node "v")
//   TEST_MODULE_OTHER     one module of type 1: command "OtherCmd" (binary, writes "OT")
//   TEST_MODULE_NODESTROY exports CreateObjects only
//   TEST_MODULE_STRANGER  hands out an object that is no message module
// Each exports TestModuleOffers(own, foreign) with what DestoryObjects was handed.
#include <string.h>

#include <set>

#include "os/ZuExport.h"
#include "raz/DozMsgModule.h"

namespace {

// Builds a plug-in library whose CreateObjects makes an object for certain type numbers and whose
// DestoryObjects deletes only what this library made. g_mine ties the two together: a created
// pointer goes in, and a pointer is deleted only if it can be erased again. Two counters split the
// objects handed back into own and foreign ones, and TestModuleOffers reads them out. In between,
// a module fills messages by command through SetContent, or by structure name through its table
// rows.
std::set<IPluginsInterface*> g_mine;
int g_own = 0;
int g_foreign = 0;

VRESULT WriteBinary(IDozMsg* pMsg, const char* text) {
  CDozMsgBinaryImpl* msg = dynamic_cast<CDozMsgBinaryImpl*>(pMsg);
  int exists = 0;
  const int n = static_cast<int>(strlen(text));
  // The buffer must be created before the copy, since m_pContent is the destination. A message
  // that is not binary fails the cast and gives 0. The terminator is not copied: "GOOD" makes a
  // content of 4 bytes.
  if (msg == nullptr || !msg->CreateBufByContentLen(n, exists)) return 0;
  memcpy(msg->m_pContent, text, n);
  return 1;
}

#if defined(TEST_MODULE_GOOD)
char kP[] = "p";
char kV[] = "v";

VRESULT SetGood(IDozMsg* pMsg, MsgContent) { return WriteBinary(pMsg, "GOOD"); }
VRESULT GetNone(IDozMsg*, MsgContent*, char*, int) { return 1; }
VRESULT DestroyNone(IDozMsg*) { return 1; }

ZUZUNodePtr ContentNode(CDozMsgXmlImpl* msg) {
  if (msg == nullptr || msg->m_pXmlDoc == nullptr) return nullptr;
  return msg->m_pXmlDoc->FindNode_ByName(msg->m_pXmlDoc->GetRootNode(), "content");
}

VRESULT SetStruct(IDozMsg* pMsg, MsgContent content) {
  CDozMsgXmlImpl* msg = dynamic_cast<CDozMsgXmlImpl*>(pMsg);
  ZUZUNodePtr node = ContentNode(msg);
  if (node == nullptr || content == nullptr) return 0;
  // The content pointer must address an int; its value goes into a node under "content".
  return PushbackValueNode(msg->m_pXmlDoc, node, kP, kV, *static_cast<int*>(content)) ? 1 : 0;
}

VRESULT GetStruct(IDozMsg* pMsg, MsgContent* pContent, char*, int) {
  CDozMsgXmlImpl* msg = dynamic_cast<CDozMsgXmlImpl*>(pMsg);
  ZUZUNodePtr node = ContentNode(msg);
  // The caller supplies the int through *pContent and the value is written there. Nothing is
  // allocated, which is why DestroyNone has nothing to free.
  if (node == nullptr || pContent == nullptr || *pContent == nullptr) return 0;
  return GetMsgNodeValue(msg->m_pXmlDoc, node, kP, kV, static_cast<int*>(*pContent)) ? 1 : 0;
}

const MsgInfo kBinRows[] = {{"StatusFeedBackMsg", NETDATA_TYPE_RAZ_PROTOCOL, SetGood, GetNone,
                             DestroyNone}};
const MsgInfo kXmlRows[] = {{"PluginStruct", NETDATA_TYPE_COMMON, SetStruct, GetStruct,
                             DestroyNone}};
#endif

class TestModule : public IMsgModule, public IPluginsInterface {
 public:
  explicit TestModule(const char* command, const char* content)
      : m_command(command), m_content(content) {}
  VRESULT SetContent(IDozMsg* pMsg, MsgContent) override {
    // A foreign command gives 2, apart from the 0 of a failed write; GetCommandType answers 2 for
    // it as well.
    return strcmp(pMsg->GetCommand(), m_command) == 0 ? WriteBinary(pMsg, m_content) : 2;
  }
  VRESULT GetMsgContent(IDozMsg* pMsg, MsgContent* pContent, char*, int) override {
    if (pContent == nullptr) return 0;
    *pContent = const_cast<char*>(m_content);
    return 1;
  }
  VRESULT DestoryMsgContent(IDozMsg*) override { return 1; }
  VRESULT GetCommandType(const char* pCommand, long* nPackType) override {
    if (pCommand == nullptr || strcmp(pCommand, m_command) != 0) return 2;
    *nPackType = NETDATA_TYPE_RAZ_PROTOCOL;
    return 1;
  }
#if defined(TEST_MODULE_GOOD)
  unsigned GetMsgCount(MsgPackType pack) override {
    return pack == NETDATA_TYPE_RAZ_PROTOCOL || pack == NETDATA_TYPE_COMMON ? 1 : 0;
  }
  VRESULT GetMsgInfo(MsgInfo* rows, unsigned* count, int max, MsgPackType pack) override {
    // The check comes before the write to rows[0], so an array without room is left alone.
    if (max < 1) return 0;
    rows[0] = pack == NETDATA_TYPE_RAZ_PROTOCOL ? kBinRows[0] : kXmlRows[0];
    *count = 1;
    return 1;
  }
#endif

 private:
  const char* m_command;
  const char* m_content;
};

class Stranger : public IPluginsInterface {};

}  // namespace

ZU_EXTERN_C ZU_API IPluginsInterface* CreateObjects(long type) {
  IPluginsInterface* obj = nullptr;
#if defined(TEST_MODULE_GOOD)
  // Both types answer the same command with different texts, so the content shows which of the two
  // modules was asked first.
  if (type == 0) obj = new TestModule("PluginCmd", "T0");
  if (type == 5) obj = new TestModule("PluginCmd", "T5");
#elif defined(TEST_MODULE_OTHER)
  if (type == 1) obj = new TestModule("OtherCmd", "OT");
#elif defined(TEST_MODULE_STRANGER)
  if (type == 2) obj = new Stranger();
#else
  if (type == 0) obj = new TestModule("NoDestroyCmd", "ND");
#endif
  // The set holds the IPluginsInterface pointer. TestModule has two bases, so this address can
  // differ from that of its IMsgModule part, and the object must come back through the same
  // interface pointer to be found.
  if (obj != nullptr) g_mine.insert(obj);
  return obj;
}

#if !defined(TEST_MODULE_NODESTROY)
ZU_EXTERN_C ZU_API long DestoryObjects(IPluginsInterface* obj, long type) {
  // Erasing and testing in one step also turns away a null pointer or a second hand-back of the
  // same object, so nothing is deleted twice.
  if (g_mine.erase(obj) == 0) {
    ++g_foreign;  // not ours: never touched
    return 0;
  }
  ++g_own;
  delete obj;
  return 1;
}
#endif

ZU_EXTERN_C ZU_API void TestModuleOffers(int* own, int* foreign) {
  *own = g_own;
  *foreign = g_foreign;
}
