// Received frames of any shape through the message factory, and the config.xml record readers
// over whatever XML the bytes make.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "raz/RazNetMsg.h"
#include "raz/RazToolConfig.h"
#include "types/CommonObj.h"

// Uses the same bytes twice: first as a binary frame for the message factory, then as XML text
// whose root children go to the record readers. The factory is created once and serves later
// inputs too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static INetMsgFactory* factory = RAZ_CreateNetMsgFactory();
  if (size > (1 << 20)) return 0;
  // malloc(0) may return null, so an empty input asks for one byte.
  char* frame = static_cast<char*>(malloc(size ? size : 1));  // exact size: over-reads are caught
  memcpy(frame, data, size);

  RAZ_INetMsg* msg = nullptr;
  if (factory->CreateFromStream(&msg, frame, static_cast<long>(size))) {
    void* content = nullptr;
    if (msg->GetMsgContent(&content) && msg->GetMsgType() == NETDATA_TYPE_CONFIG) {
      (void)strlen(static_cast<const char*>(content));
    }
    void* copy = nullptr;
    // The copy is released with the message's own type, so this must come before the message is
    // destroyed.
    if (msg->GetMsgContentInstance(&copy)) RAZ_INetMsg::PutMsgContentInstance(copy, msg->GetMsgType());
    (void)strlen(msg->GetMsgId());
    (void)strlen(msg->GetCommand());
    factory->DestoryMsg(&msg);
  }
  char command[64], source[64], destination[64];
  int category = 0;
  // Runs even when no message could be created, and needs the frame, which is freed just after.
  factory->GetMsgHeaderFromStream(frame, static_cast<long>(size), command, category, source,
                                  destination);
  free(frame);

  std::string text(reinterpret_cast<const char*>(data), size);
  HXML xml = zuXmlCreateXml();
  if (zuXmlLoadFromXml(xml, text.c_str())) {
    ZUZUNodePtr root = zuXmlGetRootNode(xml);
    // Both readers get each child whatever its element name, so they also meet records of the
    // wrong kind.
    for (ZUZUNodePtr n = zuXmlGetFirstChildNode(xml, root); n; n = zuXmlGetNextSiblingNode(xml, n)) {
      _tagToolConfigNetInfo net;
      Tool_ConfigGetNetStruct(xml, n, &net);
      // memchr stays within the array, so a missing terminator is found without reading beyond it.
      if (memchr(net.szIP, 0, sizeof(net.szIP)) == nullptr) abort();
      if (memchr(net.szDesc, 0, sizeof(net.szDesc)) == nullptr) abort();
      _tagToolConfigLogInfo log;
      Tool_ConfigGetLogStruct(xml, n, &log);
    }
  }
  zuXmlDestroy(xml);
  return 0;
}
