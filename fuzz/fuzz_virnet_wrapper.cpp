// Virtual network wrapper reader: bytes -> a common object's binary form -> connection change,
// tunnelled message or nothing. Whatever it reads must be in range: handles packed from a
// local number and a remote index below 65536, addresses and ids cut to their fields.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "VirNet/VirWrapper.h"
#include "types/CommonObj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int local = data[0] | ((data[1] & 0x7f) << 8);  // 0..32767
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess) return 0;
  BinaryToCommonObj(obj, reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
  VID_IDEWORK_VIR_HH::VirInbound in = VID_IDEWORK_VIR_HH::ReadVirWrapper(obj, local);
  if (in.kind != VID_IDEWORK_VIR_HH::VirInbound::kIgnore) {
    int l = -1, r = -1;
    if (!VID_IDEWORK_VIR_HH::SplitVirHandle(in.handle, &l, &r) || l != local || r < 0 ||
        r > 65535) {
      abort();
    }
    if (in.srcIp.size() > 19 || in.dstIp.size() > 19 || in.remoteId.size() > 127) abort();
  }
  DestroyCommonObj(obj);
  return 0;
}
