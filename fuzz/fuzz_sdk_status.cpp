// Received bytes as a status message (the first byte picks poll or value): the binary form
// read into a common object and handed to the handlers of a module without networks.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "REV_Azadid/IVEStatus.h"
#include "types/CommonObj.h"

using namespace REV_AZADID_NAME;

namespace {

int Publish(const char* wnd, const char* key, void* user, tagRAZConnHndl conn) {
  return static_cast<int>(strlen(wnd) + strlen(key));
}

ZuErr Receive(tagRAZConnHndl, const char* wnd, const char* key, const char* value, void*) {
  volatile size_t n = strlen(wnd) + strlen(key) + strlen(value);
  (void)n;
  return ZU_ErrSuccess;
}

CIVEStatus* Status() {
  static CIVEStatus* status = [] {
    auto* s = new CIVEStatus(NET_Create());
    if (s->Init() != ZU_ErrSuccess) abort();
    s->RegItemSend("w", "k", Publish, nullptr);
    s->RegItemSend("", "k", Publish, nullptr);
    s->RegItemRecv(Receive, nullptr);
    return s;
  }();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess) return 0;
  const char* command = (data[0] & 1) ? "REV_AZADID_COMMOND_GETVALUE" : "REV_AZADID_COMMOND_SETVALUE";
  if (BinaryToCommonObj(obj, reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)) ==
      ZU_ErrSuccess) {
    CIVEStatus::OnCommand(command, obj, NETDATA_TYPE_RAZ_PROTOCOL, tagNetTransferData{"id"},
                          tagRAZConnHndl{data[0] >> 1}, Status());
  }
  DestroyCommonObj(obj);
  return 0;
}
