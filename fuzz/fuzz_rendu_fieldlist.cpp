// The field-list reader of version-16 messages, fed any content behind a fixed head, and the
// object it builds written back out.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "raz/DozCommonObj.h"
#include "raz/DozMsgFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IDozMsgFactory* factory = CreateMsgFactory();
  if (size > (1 << 20)) return 0;
  std::string head(264, '\0');
  const uint32_t version = htonl(16), pack = htonl(2);
  memcpy(&head[0], &version, 4);
  memcpy(&head[4], &pack, 4);
  memcpy(&head[8 + 96], "request", 7);
  const size_t n = head.size() + size;
  char* frame = static_cast<char*>(malloc(n));  // exact size: over-reads are caught
  memcpy(frame, head.data(), head.size());
  memcpy(frame + head.size(), data, size);
  IDozMsg* msg = nullptr;
  if (factory->CreateFromStream(&msg, frame, static_cast<long>(n)) == 1) {
    void* obj = nullptr;
    if (factory->GetMsgContent(msg, &obj, nullptr, 0) == 1) {
      IDozMsg* again = nullptr;
      // Whatever was read goes out again as a field list.
      if (factory->CreateFromContent(&again, 16, "id", MSG_CATEGORY_REQUEST, "c", nullptr, obj,
                                     nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL) == 1) {
        factory->DestoryMsg(&again);
      }
    }
    factory->DestoryMsg(&msg);
  }
  free(frame);
  return 0;
}
