// Received frames of any shape through the message library's factory: every getter, the
// content getters and copies, destruction, the header peek and the value-node readers over
// whatever XML message the bytes make.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "raz/DozCommonObj.h"
#include "raz/DozMsgFactory.h"
#include "raz/DozMsgModule.h"
#include "types/ZuDataTypes.h"

namespace {

// Reads up to the terminator, so a text that lacks one runs past its buffer where a sanitizer can
// see it. Testing the length gives the result a use.
void Touch(const char* text) {
  if (strlen(text) > (1u << 30)) abort();
}

// Reads each value back through the kind of destination its type needs: a std::string for text, a
// pointer for arrays and binary data, and a plain buffer for the remaining types. The type has to
// be fetched first, because GetValueByKey gets the destination only as an address.
void WalkObject(CommonObj* obj) {
  std::list<std::string> keys;
  obj->GetKeyList(&keys);
  for (const std::string& key : keys) {
    unsigned type = obj->GetType(key.c_str()), len = 0;
    if (type == DC_TYPE_STRING) {
      std::string s;
      obj->GetValueByKey(key.c_str(), &type, &s, &len);
    } else if (type & DC_TYPE_ARRAY || type == DC_TYPE_BINARY) {
      void* p = nullptr;
      obj->GetValueByKey(key.c_str(), &type, &p, &len);
    } else {
      char scalar[64];
      obj->GetValueByKey(key.c_str(), &type, scalar, &len);
    }
  }
  // This overload returns an array, which goes back through ReleaseKeyList, unlike the list filled
  // above.
  const char** list = obj->GetKeyList();
  obj->ReleaseKeyList(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IDozMsgFactory* factory = CreateMsgFactory();
  if (size > (1 << 20)) return 0;
  char* frame = static_cast<char*>(malloc(size ? size : 1));  // exact size: over-reads are caught
  memcpy(frame, data, size);

  IDozMsg* msg = nullptr;
  factory->CreateFromStream(&msg, frame, static_cast<long>(size));
  if (msg != nullptr) {
    Touch(msg->GetMsgId());
    Touch(msg->GetCommand());
    Touch(msg->GetContentStructName());
    Touch(msg->GetSource());
    Touch(msg->GetDestination());
    (void)msg->GetMsgCategoray();
    const tagNetDataType type = msg->GetMsgType();
    char err[256];
    TestSendData send = {nullptr, 0};
    // For this command the content is written into the local send, so the pointer goes in already
    // set. For other commands it goes in null and the factory supplies the content.
    void* content = strcmp(msg->GetCommand(), "TestSendDataCmd") == 0 ? &send : nullptr;
    if (factory->GetMsgContent(msg, &content, err, sizeof(err)) == 1 && content != nullptr) {
      // The order of these tests decides the cast: from version 16 on, content that is not
      // configuration is a CommonObj; configuration is text in any version; below 16 the command
      // name tells which struct it is.
      if (msg->GetProtocolVersion() >= 16 && type != NETDATA_TYPE_CONFIG) {
        WalkObject(static_cast<CommonObj*>(content));
      } else if (type == NETDATA_TYPE_CONFIG) {
        Touch(static_cast<char*>(content));
      } else if (content == &send && send.datalen > 0) {
        // Reads the last byte the length claims, so datalen 5 reads databuf[4] and a length larger
        // than the buffer shows up.
        volatile char last = static_cast<char*>(send.databuf)[send.datalen - 1];
        (void)last;
      } else if (strcmp(msg->GetCommand(), "StatusFeedBackMsg") == 0) {
        Touch(static_cast<FeedBackMsg*>(content)->szErrDesc);
      }
    }
    void* copy = nullptr;
    if (msg->GetMsgContentInstance(&copy) == 1 && msg->GetProtocolVersion() >= 16) {
      msg->PutMsgContentInstance(copy, type);
    }
    // Only the XML implementation has a document to search, so other message kinds skip the node
    // readers.
    if (CDozMsgXmlImpl* xml = dynamic_cast<CDozMsgXmlImpl*>(msg)) {
      if (xml->m_pXmlDoc != nullptr) {
        ZUZUNodePtr root = xml->m_pXmlDoc->GetRootNode();
        ZUZUNodePtr node = xml->m_pXmlDoc->FindNode_ByName(root, "content");
        char p[] = "p", id[] = "status", bin[] = "bin";
        char text[1024];
        int i;
        float f;
        ZuSystemTime t;
        DozBinary b;
        // The type of the last argument selects the overload, so the same node is read as text,
        // integer, float, time and binary.
        GetMsgNodeValue(xml->m_pXmlDoc, node, p, id, text);
        GetMsgNodeValue(xml->m_pXmlDoc, node, p, id, &i);
        GetMsgNodeValue(xml->m_pXmlDoc, node, p, id, &f);
        GetMsgNodeValue(xml->m_pXmlDoc, node, p, id, &t);
        GetMsgNodeValue(xml->m_pXmlDoc, node, bin, id, &b);
      }
    }
    factory->DestoryMsg(&msg);
  }
  // The header peek works on the raw frame, even when no message could be built from it, so the
  // frame is freed only afterwards.
  char command[64], source[64], destination[64];
  int category = 0;
  CDozMsgImpl::GetMsgHeaderFromStream(frame, static_cast<long>(size), command, category, source,
                                      destination);
  free(frame);
  return 0;
}
