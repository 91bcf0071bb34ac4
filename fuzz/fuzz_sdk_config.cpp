// Received bytes as a remote configuration message (the first byte picks the command): the
// binary form read into a common object and handed to the handlers of a module without
// networks, over a store in memory. A stream that the store refuses leaves it as it was.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "DAD_Ezadiz/IVEConfig.h"
#include "types/CommonObj.h"
#include "xml/ZuConfig.h"

using DAD_EZADIZ::CIVEConfig;

namespace {

HZUConfig g_cfg = nullptr;

CIVEConfig* Module() {
  static CIVEConfig* module = [] {
    auto* m = new CIVEConfig(NET_Create());
    if (m->Init() != ZU_ErrSuccess) abort();
    g_cfg = zuCfgCreate(nullptr, nullptr);
    ZuAttribIntRange r = {0, 1000};
    zuCfgRegistAttribValueInt(g_cfg, "root\\i", r, nullptr, 1);
    zuCfgRegistAttribValueString(g_cfg, "root\\s", 64, nullptr, nullptr);
    zuCfgRegistAttribValueBool(g_cfg, "root\\b", nullptr, 0);
    m->RegConfig(g_cfg, nullptr, nullptr);
    return m;
  }();
  return module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CIVEConfig* module = Module();
  static const char* const kCommands[] = {"DAD_EZADIZ_COMMOND_SETITEM",
                                          "DAD_EZADIZ_COMMOND_SETSTREAM",
                                          "DAD_EZADIZ_COMMOND_GETSTREAM"};
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess) return 0;
  if (BinaryToCommonObj(obj, reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)) ==
      ZU_ErrSuccess) {
    const std::string before = zuCfgGetValStream(g_cfg, nullptr);
    // Whether the value stream alone loads, tried on a store of its own.
    bool refused = false;
    unsigned type = 0, len = 0;
    const char* text = nullptr;
    if (GetValueTypeByKey(obj, "VALUE_STREAM") == DC_TYPE_BINARY &&
        GetValueByKey(obj, "VALUE_STREAM", &type, &text, &len) == ZU_ErrSuccess &&
        type == DC_TYPE_BINARY && text != nullptr && memchr(text, 0, len) != nullptr) {
      std::string copy = text;
      HZUConfig scratch = zuCfgCreate(nullptr, nullptr);
      refused = zuCfgLoadValStream(scratch, &copy[0]) != ZU_ErrSuccess;
      zuCfgDestroy(scratch);
    }
    CIVEConfig::OnCommand(kCommands[data[0] % 3], obj, NETDATA_TYPE_RAZ_PROTOCOL,
                          tagNetTransferData{"id"}, tagRAZConnHndl{1}, module);
    if (data[0] % 3 == 1 && refused && before != zuCfgGetValStream(g_cfg, nullptr)) abort();
  }
  DestroyCommonObj(obj);
  return 0;
}
