// The binary form of a common object: int32 H (bytes that follow), then one record per key in
// key order, each 4-byte aligned: uint32 tag, 24-byte key, then the value (int, float, time and
// bool inline at +28; everything else an int32 length at +28 and the bytes at +32). Integers are
// in host byte order (little-endian on every target we build for).

#include <stdint.h>
#include <string.h>

#include <limits>
#include <memory>
#include <vector>

#include "CommonObjTags.h"
#include "os/ZuSync.h"
#include "types/CommonObj.h"

using VIR_ORUROZIRO_BASE::CommonObjField;
using namespace VIR_ORUROZIRO_BASE;

namespace VIR_ORUROZIRO {

namespace {


const int64_t kKeyOffset = 4;
const int64_t kKeyWidth = 24;
const int64_t kValueOffset = 28;  // inline values and the length word
const int64_t kDataOffset = 32;   // value bytes of length-prefixed records

static_assert(sizeof(ZuSystemTime) == 16, "time values are 16 bytes in the form");
static_assert(sizeof(float) == 4 && sizeof(int) == 4, "4-byte ints and floats");

int64_t Pad4(int64_t n) { return (n + 3) & ~int64_t(3); }

int32_t Rd32(const char* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

void Wr32(char* p, int32_t v) { memcpy(p, &v, 4); }

// Length of the value bytes of a length-prefixed record (L), or -1 for records written inline.
// 0 means no record is written.
int64_t ValueLength(const CommonObjField& f) {
  switch (f.nType) {
    case DC_TYPE_INT:
    case DC_TYPE_FLOAT:
    case DC_TYPE_TIME:
    case DC_TYPE_BOOL:
      return -1;
    case DC_TYPE_STRING:
      return static_cast<int64_t>(static_cast<const std::string*>(f.value.p)->size());
    case DC_TYPE_BINARY:
    case kArrBool:
      return f.nCount;
    case kArrInt:
    case kArrFloat:
      return int64_t(4) * f.nCount;
    case kArrTime:
      return int64_t(16) * f.nCount;
    case kArrString: {
      int64_t total = 4;
      const std::string* arr = static_cast<const std::string*>(f.value.p);
      for (int i = 0; i < f.nCount; ++i) total += 4 + static_cast<int64_t>(arr[i].size());
      return total;
    }
    default:
      return 0;  // key without value
  }
}

// Unpadded record length, or 0 when the key produces no record.
int64_t RecordLength(const CommonObjField& f) {
  switch (f.nType) {
    case DC_TYPE_INT:
    case DC_TYPE_FLOAT:
      return 32;
    case DC_TYPE_TIME:
      return 44;
    case DC_TYPE_BOOL:
      return 29;
    default: {
      int64_t len = ValueLength(f);
      return len > 0 ? kDataOffset + len : 0;
    }
  }
}

}  // namespace

int CommonObj::MeasureNoLock() const {
  int64_t total = 4;
  for (const auto& item : m_baseCommon.m_mapField) {
    int64_t len = RecordLength(item.second);
    if (len > 0) total += Pad4(len);
    if (total > std::numeric_limits<int>::max()) return -1;
  }
  return static_cast<int>(total);
}

int CommonObj::ToBinarySize() {
  CZUAutoMutex guard(m_mutexData);
  return MeasureNoLock();
}

ZuErr CommonObj::ToBinary(char* pBuf, int nBufSize, int* pUseLen) {
  CZUAutoMutex guard(m_mutexData);
  int total = MeasureNoLock();
  if (total < 0) return ZU_ErrMemNotEnough;  // larger than any buffer can be
  if (pUseLen != nullptr) *pUseLen = total;
  if (pBuf == nullptr) return ZU_ErrSuccess;
  if (nBufSize < total) return ZU_ErrMemNotEnough;
  char* cur = pBuf + 4;
  for (const auto& item : m_baseCommon.m_mapField) {
    const CommonObjField& f = item.second;
    int64_t len = RecordLength(f);
    if (len == 0) continue;
    int64_t padded = Pad4(len);
    // Key padding and record padding are zero; the value bytes of a length-prefixed record
    // are all written below, so only its head and its padding are cleared.
    const int64_t head = len > kDataOffset ? kDataOffset : len;
    memset(cur, 0, static_cast<size_t>(head));
    memset(cur + len, 0, static_cast<size_t>(padded - len));
    Wr32(cur, static_cast<int32_t>(f.nType));
    memcpy(cur + kKeyOffset, item.first.data(),
           item.first.size() < size_t(kKeyWidth - 1) ? item.first.size() : size_t(kKeyWidth - 1));
    char* value = cur + kValueOffset;
    switch (f.nType) {
      case DC_TYPE_INT:
        memcpy(value, &f.value.n, 4);
        break;
      case DC_TYPE_FLOAT:
        memcpy(value, &f.value.f, 4);
        break;
      case DC_TYPE_TIME:
        memcpy(value, f.value.p, 16);
        break;
      case DC_TYPE_BOOL:
        *value = f.value.b ? 1 : 0;
        break;
      case kArrString: {
        int64_t l = ValueLength(f);
        Wr32(value, static_cast<int32_t>(l));
        char* out = cur + kDataOffset;
        Wr32(out, f.nCount);
        out += 4;
        const std::string* arr = static_cast<const std::string*>(f.value.p);
        for (int i = 0; i < f.nCount; ++i) {
          Wr32(out, static_cast<int32_t>(arr[i].size()));
          memcpy(out + 4, arr[i].data(), arr[i].size());
          out += 4 + arr[i].size();
        }
        break;
      }
      case DC_TYPE_STRING: {
        const std::string* s = static_cast<const std::string*>(f.value.p);
        Wr32(value, static_cast<int32_t>(s->size()));
        memcpy(cur + kDataOffset, s->data(), s->size());
        break;
      }
      default: {
        int64_t l = ValueLength(f);
        Wr32(value, static_cast<int32_t>(l));
        memcpy(cur + kDataOffset, f.value.p, static_cast<size_t>(l));
        break;
      }
    }
    cur += padded;
  }
  Wr32(pBuf, total - 4);
  return ZU_ErrSuccess;
}

namespace {

// Elements of a string array held in the L value bytes at p; false when they do not fit.
bool ReadStringArray(const char* p, int64_t len, std::vector<std::string>* out) {
  if (len < 4) return false;
  int32_t n = Rd32(p);
  if (n < 0 || n > (len - 4) / 4) return false;
  int64_t pos = 4;
  out->reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    if (len - pos < 4) return false;
    int32_t l = Rd32(p + pos);
    pos += 4;
    if (l < 0 || l > len - pos) return false;
    out->emplace_back(p + pos, static_cast<size_t>(l));
    pos += l;
  }
  return true;
}

template <typename T>
std::vector<T> ReadElements(const char* p, int64_t count) {
  std::vector<T> out(static_cast<size_t>(count));
  memcpy(out.data(), p, static_cast<size_t>(count) * sizeof(T));
  return out;
}

// Length of the record at cur without its padding, from its tag and, for the types of
// variable length, its length word (*valueLen); -1 when the record does not lie inside the
// remaining bytes of the form.
int64_t RecordLengthAt(const char* cur, int64_t remaining, unsigned tag, int64_t* valueLen) {
  *valueLen = 0;
  switch (tag) {
    case DC_TYPE_INT:
    case DC_TYPE_FLOAT:
      return 32;
    case DC_TYPE_TIME:
      return 44;
    case DC_TYPE_BOOL:
      return 29;
    default:
      // The length word itself must lie inside the form, and so must the bytes it announces.
      if (remaining < kDataOffset) return -1;
      *valueLen = Rd32(cur + kValueOffset);
      if (*valueLen < 0 || *valueLen > remaining - kDataOffset) return -1;
      return kDataOffset + *valueLen;
  }
}

// Stores the value of one record under its key (the caller holds the object's lock).
void ApplyRecord(CommonBase& base, unsigned tag, const char* cur, int64_t valueLen) {
  const char* key = cur + kKeyOffset;
  const char* value = cur + kValueOffset;
  const char* data = cur + kDataOffset;
  switch (tag) {
    case DC_TYPE_INT: {
      int v;
      memcpy(&v, value, 4);
      base.SetMemberInt(key, v);
      break;
    }
    case DC_TYPE_FLOAT: {
      float v;
      memcpy(&v, value, 4);
      base.SetMemberFloat(key, v);
      break;
    }
    case DC_TYPE_TIME: {
      ZuSystemTime t;
      memcpy(&t, value, 16);
      base.SetMemberTime(key, t);
      break;
    }
    case DC_TYPE_BOOL:
      base.SetMemberBool(key, *value != 0);
      break;
    case DC_TYPE_STRING:
      if (valueLen > 0) base.SetMemberString(key, std::string(data, size_t(valueLen)));
      break;
    case DC_TYPE_BINARY:
      if (valueLen > 0) base.SetMemberCharArr(key, data, static_cast<int>(valueLen));
      break;
    default:
      if (tag & DC_TYPE_ARRAY) {
        switch (tag & 0x7FFF) {
          case DC_TYPE_INT:
            if (valueLen / 4 > 0) {
              auto v = ReadElements<int>(data, valueLen / 4);
              base.SetMemberArrInt(key, v.data(), static_cast<int>(v.size()));
            }
            break;
          case DC_TYPE_FLOAT:
            if (valueLen / 4 > 0) {
              auto v = ReadElements<float>(data, valueLen / 4);
              base.SetMemberArrFloat(key, v.data(), static_cast<int>(v.size()));
            }
            break;
          case DC_TYPE_TIME:
            if (valueLen / 16 > 0) {
              auto v = ReadElements<ZuSystemTime>(data, valueLen / 16);
              base.SetMemberArrTime(key, v.data(), static_cast<int>(v.size()));
            }
            break;
          case DC_TYPE_BOOL:
            if (valueLen > 0) {
              std::unique_ptr<bool[]> v(new bool[size_t(valueLen)]);
              for (int64_t i = 0; i < valueLen; ++i) v[size_t(i)] = data[i] != 0;
              base.SetMemberArrBool(key, v.get(), static_cast<int>(valueLen));
            }
            break;
          case DC_TYPE_STRING: {
            std::vector<std::string> v;
            if (ReadStringArray(data, valueLen, &v)) {
              base.SetMemberArrString(key, v.data(), static_cast<int>(v.size()));
            }
            break;
          }
          default:
            break;
        }
      }
      break;
  }
}

}  // namespace

ZuErr CommonObj::CreateByBinary(const char* pBuf, int nSize) {
  if (pBuf == nullptr) return ZU_ErrParamerErr;
  if (nSize != -1 && nSize < 4) return ZU_ErrDataTransErr;
  int64_t remaining = Rd32(pBuf);
  if (nSize != -1 && remaining > int64_t(nSize) - 4) return ZU_ErrDataTransErr;
  const char* cur = pBuf + 4;

  while (remaining >= kValueOffset) {
    const unsigned tag = static_cast<unsigned>(Rd32(cur));
    int64_t valueLen = 0;
    int64_t recordLen = RecordLengthAt(cur, remaining, tag, &valueLen);
    if (recordLen < 0) return ZU_ErrSuccess;
    remaining -= recordLen;
    if (remaining < 0) break;

    // A key field without its NUL is not a key: skip the record.
    if (memchr(cur + kKeyOffset, 0, kKeyWidth) != nullptr) {
      CZUAutoMutex guard(m_mutexData);
      ApplyRecord(m_baseCommon, tag, cur, valueLen);
    }

    int64_t pad = Pad4(recordLen) - recordLen;
    cur += recordLen + pad;
    remaining -= pad;
  }
  return ZU_ErrSuccess;
}

}  // namespace VIR_ORUROZIRO
