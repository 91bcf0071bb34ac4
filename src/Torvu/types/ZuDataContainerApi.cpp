// The plain function interface of the data containers: handle checks, then the container's
// virtual operations, so that any container class can stand behind a handle.

#include <string.h>

#include <new>
#include <string>

#include "types/ZuDataContainer.h"

namespace {

// Bytes of one element of a plain scalar kind; 0 for every other kind.
size_t ScalarBytes(unsigned tag) {
  // With the array bit removed, a scalar and an array of the same kind give the same size. The
  // comparisons are exact, so a tag with more than one kind bit gives 0, and GetMemberAt refuses
  // it.
  unsigned kind = tag & ~(unsigned)DC_TYPE_ARRAY;
  if (kind == DC_TYPE_INT || kind == DC_TYPE_FLOAT) return 4;
  if (kind == DC_TYPE_BOOL) return 1;
  if (kind == DC_TYPE_TIME) return sizeof(ZuSystemTime);
  return 0;
}

// Element `index` of a scalar or plain-array member read as T. The descriptor comes first: a
// scalar is read through the scalar getter (index 0 only), an array through the array getter,
// and the element must lie inside the member's value.
template <typename T>
ZuErr GetMemberAt(HDataContainer h, const char* name, unsigned index, T* out) {
  if (h == nullptr || name == nullptr || out == nullptr) return ZU_ErrParamerErr;
  DCMemInfo info;
  ZuErr r = h->GetMemberInfo(name, info);
  if (r != ZU_ErrSuccess) return r;
  size_t elem = ScalarBytes(info.nType);
  if (elem == 0) return ZU_ErrParamerErr;
  if (!(info.nType & DC_TYPE_ARRAY)) {
    // A T no larger than the stored element is accepted whatever its kind, so a bool can be read
    // from an int member, but an int cannot be read from a bool, as 4 exceeds 1.
    if (index != 0 || sizeof(T) > elem) return ZU_ErrParamerErr;
    // Room for the member's own element, whatever T is: an accessor writes its own type.
    union {
      T value;
      ZuSystemTime time;
    } slot;
    memset(&slot, 0, sizeof(slot));
    r = h->GetMember(name, slot.value);
    // The caller's variable is written on success and otherwise keeps its value.
    if (r == ZU_ErrSuccess) *out = slot.value;
    return r;
  }
  // Compares bytes in 64 bits, because index + 1 would wrap to 0 for the largest unsigned index.
  // In a 3-element int array, index 2 needs 12 of 12 bytes and passes, while index 3 needs 16 and
  // is refused.
  if ((uint64_t)(index + 1ull) * sizeof(T) > (uint64_t)elem * info.nLen) return ZU_ErrParamerErr;
  T* p = nullptr;
  unsigned n = 0;
  r = h->GetMember(name, p, n);
  if (r != ZU_ErrSuccess) return r;
  // The accessor reports its own count in units of T, which may be lower than nLen: 8 bools read
  // as int come back from a DataContainer as 2 elements. The element is checked against this count
  // too.
  if (p == nullptr || index >= n) return ZU_ErrParamerErr;
  *out = p[index];
  return ZU_ErrSuccess;
}

// T selects the container's SetMember overload, and with it the stored kind, so the exact argument
// type matters.
template <typename T>
ZuErr SetMember(HDataContainer h, const char* name, T value) {
  if (h == nullptr || name == nullptr) return ZU_ErrParamerErr;
  return h->SetMember(name, value);
}

template <typename T>
ZuErr SetMemberArray(HDataContainer h, const char* name, T* values, unsigned count) {
  // A null array is let through when count is 0, leaving the answer to the container; a
  // DataContainer refuses a count of 0 with Zu_ErrEmpty.
  if (h == nullptr || name == nullptr || (values == nullptr && count != 0)) {
    return ZU_ErrParamerErr;
  }
  return h->SetMember(name, values, count);
}

ZuErr GetBytes(HDataContainer h, const char* name, char* buffer, int size) {
  if (h == nullptr || name == nullptr || buffer == nullptr) return ZU_ErrParamerErr;
  DCMemInfo info;
  ZuErr r = h->GetMemberInfo(name, info);
  if (r != ZU_ErrSuccess) return r;
  // The buffer must hold the full nLen. For a string in a DataContainer that includes the
  // terminator, so "abc" needs 4 bytes.
  if ((unsigned)size < info.nLen) return ZU_ErrParamerErr;
  unsigned kind = info.nType & ~(unsigned)DC_TYPE_ARRAY;
  if (info.nType == DC_TYPE_STRING) {
    // Through the text getter, which every class answers with a std::string.
    std::string text;
    r = h->GetMember(name, text);
    if (r != ZU_ErrSuccess) return r;
    // The text excludes the terminator that nLen counts: "abc" gives n = 3 with nLen = 4, and the
    // memset below writes the fourth byte. Text longer than nLen is cut to it.
    size_t n = text.size() < info.nLen ? text.size() : info.nLen;
    memcpy(buffer, text.data(), n);
    memset(buffer + n, 0, info.nLen - n);
    return ZU_ErrSuccess;
  }
  // Both byte getters end here, so a binary member can be read as either; scalars and arrays are
  // refused.
  if (info.nType != DC_TYPE_BINARY || kind != DC_TYPE_BINARY) return ZU_ErrParamerErr;
  // A class whose accessor copies into the caller's buffer writes the nLen bytes there; a
  // DataContainer hands out its own block instead.
  char* p = buffer;
  unsigned n = info.nLen;
  r = h->GetMember(name, p, n);
  if (r != ZU_ErrSuccess) return r;
  // A changed pointer means the accessor handed out its own block, so the bytes still have to be
  // copied. An unchanged one means they are already in buffer.
  if (p != nullptr && p != buffer) memcpy(buffer, p, n < info.nLen ? n : info.nLen);
  return ZU_ErrSuccess;
}

ZuErr SetBytes(HDataContainer h, const char* name, const char* buffer, int length) {
  // A negative length must be refused before the cast below, which would turn -1 into 4294967295.
  // A null buffer is accepted with length 0.
  if (h == nullptr || name == nullptr || length < 0 || (buffer == nullptr && length != 0)) {
    return ZU_ErrParamerErr;
  }
  // The cast is needed because the overload takes a char*; DataContainer only reads from it and
  // stores a copy.
  return h->SetMember(name, const_cast<char*>(buffer), (unsigned)length);
}

}  // namespace

HDataContainer zuInitContainer(const char* szName) {
  try {
    // The caller owns the new container and releases it with zuDestoryContainer. Running out of
    // memory is reported as a null handle instead of an exception.
    return new DataContainer(szName);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void zuDestoryContainer(HDataContainer hContainer) { delete hContainer; }

unsigned int zuBaseObjGetMemberCount(HDataContainer hContainer) {
  // A null handle gives 0, the same answer as an empty container.
  return hContainer != nullptr ? hContainer->GetMemberCount() : 0;
}

ZuErr zuBaseObjGetMemberInfo(HDataContainer hContainer, unsigned int index, char* szName,
                             unsigned int* pTypeEnum, int* pCount) {
  if (hContainer == nullptr || szName == nullptr || pTypeEnum == nullptr || pCount == nullptr) {
    return ZU_ErrParamerErr;
  }
  DCMemInfo info;
  ZuErr r = hContainer->GetMemberInfo(index, info);
  if (r != ZU_ErrSuccess) return r;
  // Copies the full sMemName array whatever the length of the name, so szName must have room for
  // sizeof(info.sMemName) bytes. The outputs are untouched when the lookup fails.
  memcpy(szName, info.sMemName, sizeof(info.sMemName));
  *pTypeEnum = info.nType;
  *pCount = (int)info.nLen;
  return ZU_ErrSuccess;
}

ZuErr zuBaseObjDestoryMember(HDataContainer hContainer, const char* szCN) {
  if (hContainer == nullptr || szCN == nullptr) return ZU_ErrParamerErr;
  return hContainer->DestoryMember(szCN);
}

ZuErr zuBaseObjGetContainer(HDataContainer hContainer, const char* szCN, HDataContainer pData) {
  if (hContainer == nullptr || szCN == nullptr || pData == nullptr) return ZU_ErrParamerErr;
  IDataContainer* sub = nullptr;
  ZuErr r = hContainer->GetMember(szCN, sub);
  if (r != ZU_ErrSuccess) return r;
  // The caller gets a copy in its own container, not the member itself. With a DataContainer as
  // pData this merges: members already there stay unless the names match.
  if (sub != nullptr) pData->Copy(sub);
  return ZU_ErrSuccess;
}

ZuErr zuBaseObjGetContainerAt(HDataContainer hContainer, const char* szCN, unsigned int arrIndex,
                              HDataContainer pData) {
  if (hContainer == nullptr || szCN == nullptr || pData == nullptr) return ZU_ErrParamerErr;
  IDataContainer** arr = nullptr;
  unsigned n = 0;
  ZuErr r = hContainer->GetMember(szCN, arr, n);
  if (r != ZU_ErrSuccess) return r;
  // The index is checked against the count returned with the array. A null element after that is
  // no error: pData is left unchanged and success is returned.
  if (arr == nullptr || arrIndex >= n) return ZU_ErrParamerErr;
  if (arr[arrIndex] != nullptr) pData->Copy(arr[arrIndex]);
  return ZU_ErrSuccess;
}

ZuErr zuBaseObjGetBool(HDataContainer hContainer, const char* szCN, bool* pData) {
  // Index 0 suits both shapes, so this also reads the first element of an array member.
  return GetMemberAt(hContainer, szCN, 0, pData);
}
ZuErr zuBaseObjGetInt32(HDataContainer hContainer, const char* szCN, int* pData) {
  return GetMemberAt(hContainer, szCN, 0, pData);
}
ZuErr zuBaseObjGetFloat(HDataContainer hContainer, const char* szCN, float* pData) {
  return GetMemberAt(hContainer, szCN, 0, pData);
}
ZuErr zuBaseObjGetTime(HDataContainer hContainer, const char* szCN, ZuSystemTime* pData) {
  return GetMemberAt(hContainer, szCN, 0, pData);
}
ZuErr zuBaseObjGetBoolAt(HDataContainer hContainer, const char* szCN, unsigned int arrIndex,
                         bool* pData) {
  // On a scalar member index 0 works and higher ones are refused; on an array the element must lie
  // inside the value.
  return GetMemberAt(hContainer, szCN, arrIndex, pData);
}
ZuErr zuBaseObjGetInt32At(HDataContainer hContainer, const char* szCN, unsigned int arrIndex,
                          int* pData) {
  return GetMemberAt(hContainer, szCN, arrIndex, pData);
}
ZuErr zuBaseObjGetFloatAt(HDataContainer hContainer, const char* szCN, unsigned int arrIndex,
                          float* pData) {
  return GetMemberAt(hContainer, szCN, arrIndex, pData);
}
ZuErr zuBaseObjGetTimeAt(HDataContainer hContainer, const char* szCN, unsigned int arrIndex,
                         ZuSystemTime* pData) {
  return GetMemberAt(hContainer, szCN, arrIndex, pData);
}

ZuErr zuBaseObjGetByteCount(HDataContainer hContainer, const char* szCN, int* pData) {
  if (hContainer == nullptr || szCN == nullptr || pData == nullptr) return ZU_ErrParamerErr;
  DCMemInfo info;
  ZuErr r = hContainer->GetMemberInfo(szCN, info);
  // Returns nLen, which counts elements: an array of 5 ints gives 5, not 20. For string and binary
  // members it is the buffer size that GetBytes asks for.
  if (r == ZU_ErrSuccess) *pData = (int)info.nLen;
  return r;
}

ZuErr zuBaseObjGetBinary(HDataContainer hContainer, const char* szCN, char* szBuffer,
                         int nBufSize) {
  return GetBytes(hContainer, szCN, szBuffer, nBufSize);
}
ZuErr zuBaseObjGetString(HDataContainer hContainer, const char* szCN, char* szBuffer,
                         int nBufSize) {
  return GetBytes(hContainer, szCN, szBuffer, nBufSize);
}

ZuErr zuBaseObjSetContainer(HDataContainer hContainer, const char* szCN, HDataContainer hValue) {
  // T is named explicitly so that the container overload is chosen. A DataContainer stores a deep
  // copy, so the caller still has to destroy hValue.
  return SetMember<IDataContainer*>(hContainer, szCN, hValue);
}
ZuErr zuBaseObjSetContainerArray(HDataContainer hContainer, const char* szCN,
                                 HDataContainer* hValue, unsigned int arrCount) {
  if (hContainer == nullptr || szCN == nullptr) return ZU_ErrParamerErr;
  // A null hValue is passed on for the container to judge; a DataContainer answers
  // ZU_ErrNullReturn for it when arrCount is above 0.
  return hContainer->SetMember(szCN, hValue, arrCount);
}
ZuErr zuBaseObjSetBool(HDataContainer hContainer, const char* szCN, bool bValue) {
  return SetMember(hContainer, szCN, bValue);
}
ZuErr zuBaseObjSetInt32(HDataContainer hContainer, const char* szCN, int n32Value) {
  return SetMember(hContainer, szCN, n32Value);
}
ZuErr zuBaseObjSetFloat(HDataContainer hContainer, const char* szCN, float fValue) {
  return SetMember(hContainer, szCN, fValue);
}
ZuErr zuBaseObjSetTime(HDataContainer hContainer, const char* szCN, ZuSystemTime stTime) {
  return SetMember(hContainer, szCN, stTime);
}
ZuErr zuBaseObjSetBoolArray(HDataContainer hContainer, const char* szCN, bool* values,
                            unsigned int arrCount) {
  // A DataContainer copies the elements during the call, so the caller may reuse or free values
  // afterwards.
  return SetMemberArray(hContainer, szCN, values, arrCount);
}
ZuErr zuBaseObjSetInt32Array(HDataContainer hContainer, const char* szCN, int* values,
                             unsigned int arrCount) {
  return SetMemberArray(hContainer, szCN, values, arrCount);
}
ZuErr zuBaseObjSetFloatArray(HDataContainer hContainer, const char* szCN, float* values,
                             unsigned int arrCount) {
  return SetMemberArray(hContainer, szCN, values, arrCount);
}
ZuErr zuBaseObjSetTimeArray(HDataContainer hContainer, const char* szCN, ZuSystemTime* values,
                            unsigned int arrCount) {
  return SetMemberArray(hContainer, szCN, values, arrCount);
}
ZuErr zuBaseObjSetBinary(HDataContainer hContainer, const char* szCN, const char* szBuffer,
                         int nBufLength) {
  return SetBytes(hContainer, szCN, szBuffer, nBufLength);
}
ZuErr zuBaseObjSetString(HDataContainer hContainer, const char* szCN, const char* szValue,
                         int nBufLength) {
  // Uses the byte-block setter, so a DataContainer stores the text as DC_TYPE_BINARY with exactly
  // nBufLength bytes. A terminator is kept if the caller counts it: "abc" with length 3 gives nLen
  // 3.
  return SetBytes(hContainer, szCN, szValue, nBufLength);
}
