// Persistence buffers on arbitrary bytes: RTSFromBuf with a registered structure, then the
// structure written back must give the same name and payload.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "types/ZuRunTimeStruct.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

// "Fz": keeps up to 64 payload bytes.
class FuzzBlob : public IZuPersistenceStruct {
 public:
  const char* RTSName() override { return "Fz"; }
  unsigned int BufLen() override { return (unsigned)m_payload.size(); }
  std::string m_payload;

 protected:
  // A payload of 64 bytes is kept; one of 65 is refused and leaves m_payload as it was.
  ZuErr FromBuf(char* buf, unsigned int len) override {
    if (len > 64) return ZU_ErrParamerErr;
    m_payload.assign(buf, len);
    return ZU_ErrSuccess;
  }
  // Does not check the room in buf, so the caller must size it from the reported length first.
  ZuErr ToBuf(char* buf, unsigned int& len) override {
    memcpy(buf, m_payload.data(), m_payload.size());
    len = (unsigned)m_payload.size();
    return ZU_ErrSuccess;
  }
};

IZuRunTimeStruct* NewFuzzBlob() { return new FuzzBlob(); }
// Registered during static initialization, so the name is known before the first input runs.
CRunTimeStructRegistor g_registor("Fz", &NewFuzzBlob);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> buf(data, data + size);
  IZuPersistenceStruct* ps = nullptr;
  ZuErr r = IZuPersistenceStruct::RTSFromBuf(buf.empty() ? nullptr : buf.data(),
                                             (unsigned)buf.size(), ps);
  // Takes ownership before the result is examined, so an object handed back along with an error is
  // also deleted on the early returns.
  std::unique_ptr<IZuPersistenceStruct> owner(ps);
  if (r == ZU_ErrParamerErr || r == ZU_ErrUnknow) {
    // An object may come back with a parameter error, but ZU_ErrUnknow must leave the pointer
    // null.
    Check(ps == nullptr || r == ZU_ErrParamerErr);
    return 0;
  }
  if (r != ZU_ErrSuccess) return 0;
  Check(ps != nullptr);
  FuzzBlob* blob = static_cast<FuzzBlob*>(ps);
  std::vector<char> out(ps->RTSBufLen(), 0);
  unsigned len = 0;
  Check(ps->RTSToBuf(out.data(), len) == ZU_ErrSuccess);
  Check(len == out.size());
  // The name fills the first four bytes, padded with zeros, and the payload follows at offset 4.
  // For the payload "abc", bytes 4 to 6 must be a, b and c.
  Check(memcmp(out.data(), "Fz\0\0", 4) == 0);
  Check(memcmp(out.data() + 4, blob->m_payload.data(), blob->m_payload.size()) == 0);
  return 0;
}
