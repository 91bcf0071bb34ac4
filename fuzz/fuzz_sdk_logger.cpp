// Received bytes as a logger message: the binary form read into a common object and handed
// to the ADDLOG handler of a logger whose manager has no networks. Every text reaching the
// callback must end inside its value.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "RAD_Izovid/IVELogger.h"
#include "types/CommonObj.h"

namespace {

ZuErr OnLine(tagRAZConnHndl, tagRAZLogLevel, const char* file, const char* section,
             const char* content, void*) {
  volatile size_t n = strlen(file) + strlen(section) + strlen(content);
  (void)n;
  return ZU_ErrSuccess;
}

RAD_IZOVID::CIVELogger* Logger() {
  static RAD_IZOVID::CIVELogger* logger = [] {
    auto* l = new RAD_IZOVID::CIVELogger(NET_Create(), 1, 1 << 20, "/nonexistent-fuzz-root");
    if (l->Init() != ZU_ErrSuccess) abort();
    l->RegistLogCallBack(OnLine, nullptr);
    return l;
  }();
  return logger;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess) return 0;
  if (BinaryToCommonObj(obj, reinterpret_cast<const char*>(data), static_cast<int>(size)) ==
      ZU_ErrSuccess) {
    RAD_IZOVID::CIVELogger::OnCommand("RAD_IZOVID_COMMAND_ADDLOG", obj, NETDATA_TYPE_RAZ_PROTOCOL,
                                      tagNetTransferData{"id"}, tagRAZConnHndl{1}, Logger());
  }
  DestroyCommonObj(obj);
  return 0;
}
