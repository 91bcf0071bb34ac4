/*
 * Keeps typed values under text keys in one object and offers them twice: as methods of the class
 * and as plain functions taking a handle. The handle functions test the handle for null and
 * forward to the method, which takes m_mutexData and works on m_baseCommon. Writes run from
 * AddKeyValue through SetMemberByKey to SetMemberByKey_NoLock, where the type tag decides how the
 * data pointer is read. Reads copy single values out, but hand out a borrowed pointer for byte
 * buffers and arrays.
 */
#include "CommonObjTags.h"
#include "types/CommonObj.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <new>

#include "os/ZuSync.h"

using VIR_ORUROZIRO_BASE::CommonObjField;
using namespace VIR_ORUROZIRO_BASE;

namespace VIR_ORUROZIRO {

namespace {

const size_t kKeyField = 24;  // key text and its NUL in the binary form

}  // namespace

// A constructor has no return value, so a failed mutex is printed here and the object stays
// without one; Lock and UnLock then do nothing. CreateCommonObj asks IsValid before it gives out a
// handle.
CommonObj::CommonObj() : m_mutexData(zuCreateMutex()) {
  if (m_mutexData == nullptr) printf("fault error in func %s at %s:%d\n", "InitCommonObj", __FILE__, __LINE__);
}

// Delegating first gives the new object its own mutex and an empty store before values arrive. The
// const_cast is needed because CopyTo locks the source and is therefore not const.
CommonObj::CommonObj(const CommonObj& other) : CommonObj() {
  const_cast<CommonObj&>(other).CopyTo(this);
}

// The parse result is not passed on: a null buffer or a length word that does not fit size leaves
// an empty object.
CommonObj::CommonObj(char* buf, int size) : CommonObj() { CreateByBinary(buf, size); }

// The values go before the mutex, and no lock is taken, so no other thread may still use the
// object.
CommonObj::~CommonObj() {
  Clean();
  if (m_mutexData != nullptr) zuDestroyMutex(m_mutexData);
}

void CommonObj::Clean() { m_baseCommon.Clean(); }

// For callers that need several calls to act as one. The rendering code holds this lock while
// GetType and GetValueByKey take it again, so the mutex has to be re-entrant for the same thread.
void CommonObj::Lock() {
  if (m_mutexData != nullptr) zuLockMutex(m_mutexData);
}

void CommonObj::UnLock() {
  if (m_mutexData != nullptr) zuUnlockMutex(m_mutexData);
}

ZuErr CommonObj::AddKeyValue(const char* szKey, unsigned nType, void* pData, unsigned len) {
  // The terminating NUL must fit into the 24 bytes too: a key of 23 characters passes, one of 24
  // is refused. SetMemberByKey has no such limit, and ToBinary writes just the first 23 characters
  // of a longer key.
  if (szKey == nullptr || strlen(szKey) >= kKeyField) return ZU_ErrParamerErr;
  return SetMemberByKey(szKey, nType, pData, len);
}

ZuErr CommonObj::SetMemberByKey(const char* szKey, unsigned nType, void* pData, unsigned len) {
  if (szKey == nullptr) return ZU_ErrParamerErr;
  CZUAutoMutex guard(m_mutexData);
  return SetMemberByKey_NoLock(szKey, nType, pData, len);
}

// The caller holds the lock and passes a non-null key. For single values pData points at the value
// and len is ignored. For byte buffers and arrays it points at a pointer to the first element, and
// len counts bytes or elements: for int a[3] with int* p = a, pass &p and 3.
ZuErr CommonObj::SetMemberByKey_NoLock(const char* szKey, unsigned nType, void* pData,
                                       unsigned len) {
  if (pData == nullptr) return ZU_ErrParamerErr;
  const std::string key(szKey);
  const int count = static_cast<int>(len);  // the length travels as a signed count
  if (nType & DC_TYPE_ARRAY) {
    switch (nType & 0xFFFF) {
      case DC_TYPE_INT:
        return m_baseCommon.SetMemberArrInt(key, *static_cast<int* const*>(pData), count);
      case DC_TYPE_FLOAT:
        return m_baseCommon.SetMemberArrFloat(key, *static_cast<float* const*>(pData), count);
      case DC_TYPE_STRING:
        return m_baseCommon.SetMemberArrString(key, *static_cast<std::string* const*>(pData), count);
      case DC_TYPE_TIME:
        return m_baseCommon.SetMemberArrTime(key, *static_cast<ZuSystemTime* const*>(pData), count);
      case DC_TYPE_BOOL:
        return m_baseCommon.SetMemberArrBool(key, *static_cast<bool* const*>(pData), count);
      default:
        return ZU_ErrVersionNotSupport;
    }
  }
  // Without the array flag the whole tag must match, so a tag with stray extra bits is refused.
  switch (nType) {
    case DC_TYPE_INT:
      return m_baseCommon.SetMemberInt(key, *static_cast<const int*>(pData));
    case DC_TYPE_FLOAT:
      return m_baseCommon.SetMemberFloat(key, *static_cast<const float*>(pData));
    case DC_TYPE_STRING:
      return m_baseCommon.SetMemberString(key, *static_cast<const std::string*>(pData));
    case DC_TYPE_BINARY:
      return m_baseCommon.SetMemberCharArr(key, *static_cast<char* const*>(pData), count);
    case DC_TYPE_TIME:
      return m_baseCommon.SetMemberTime(key, *static_cast<const ZuSystemTime*>(pData));
    case DC_TYPE_BOOL:  // a byte from the caller: any non-zero byte is true
      // Read as a byte because loading a bool that holds something other than 0 or 1 is undefined
      // in C++; a byte of 2 is stored as true.
      return m_baseCommon.SetMemberBool(key, *static_cast<const unsigned char*>(pData) != 0);
    default:
      return ZU_ErrVersionNotSupport;
  }
}

ZuErr CommonObj::DelKey(const char* szKey) {
  if (szKey == nullptr) return ZU_ErrParamerErr;
  CZUAutoMutex guard(m_mutexData);
  return m_baseCommon.DelKey(szKey);
}

// Locks the source only. The caller must keep other threads away from dest while the copy runs.
ZuErr CommonObj::CopyTo(CommonObj* dest) {
  if (dest == nullptr) return ZU_ErrParamerErr;
  if (dest == this) return ZU_ErrSuccess;  // copying onto itself changes nothing
  CZUAutoMutex guard(m_mutexData);
  return m_baseCommon.CopyTo(&dest->m_baseCommon);
}

// Builds the list in one malloc block, pointers first and texts behind them, so a single free
// releases it. Keys "a" and "bc" with 4-byte pointers take 3 * 4 + 2 + 3 = 17 bytes, with texts at
// offsets 12 and 14. Null means no keys or no memory.
const char** CommonObj::GetKeyList() {
  CZUAutoMutex guard(m_mutexData);
  if (m_baseCommon.m_mapField.empty()) return nullptr;
  size_t count = m_baseCommon.m_mapField.size();
  size_t textBytes = 0;
  for (const auto& item : m_baseCommon.m_mapField) textBytes += item.first.size() + 1;
  size_t tableBytes = (count + 1) * sizeof(const char*);
  char* block = static_cast<char*>(malloc(tableBytes + textBytes));
  if (block == nullptr) return nullptr;
  const char** table = reinterpret_cast<const char**>(block);
  char* text = block + tableBytes;
  size_t i = 0;
  for (const auto& item : m_baseCommon.m_mapField) {
    memcpy(text, item.first.c_str(), item.first.size() + 1);
    table[i++] = text;
    text += item.first.size() + 1;
  }
  // The count is not returned, so this null entry is how a reader finds the end.
  table[i] = nullptr;
  return table;
}

// Unlike the pointer form, an object without keys gives success and an empty vector.
ZuErr CommonObj::GetKeyList(std::vector<std::string>* pList) {
  if (pList == nullptr) return ZU_ErrParamerErr;
  CZUAutoMutex guard(m_mutexData);
  pList->clear();
  for (const auto& item : m_baseCommon.m_mapField) pList->push_back(item.first);
  return ZU_ErrSuccess;
}

// Touches no object state and needs no lock; free accepts null.
ZuErr CommonObj::ReleaseKeyList(const char** pKeyList) {
  free(const_cast<char**>(pKeyList));
  return ZU_ErrSuccess;
}

// DC_TYPE_END answers for a null key, a missing key and a key without value alike. GetValueByKey
// tells the last two apart.
unsigned CommonObj::GetType(const char* szKey) {
  if (szKey == nullptr) return DC_TYPE_END;
  CZUAutoMutex guard(m_mutexData);
  const CommonObjField* f = m_baseCommon.Find(szKey);
  if (f == nullptr || f->nType == 0) return DC_TYPE_END;
  return f->nType;
}

// pBuf must suit the stored type, since no size is checked: 4 bytes for int and float, 1 for bool,
// a ZuSystemTime, a constructed std::string, or room for a pointer. Hold Lock across GetType and
// this call if another thread could change the type in between, and for as long as a borrowed
// pointer is used.
ZuErr CommonObj::GetValueByKey(const char* szKey, unsigned* pType, void* pBuf, unsigned* pLen) {
  if (szKey == nullptr || pType == nullptr || pBuf == nullptr || pLen == nullptr) {
    return ZU_ErrParamerErr;
  }
  CZUAutoMutex guard(m_mutexData);
  const CommonObjField* f = m_baseCommon.Find(szKey);
  if (f == nullptr) return ZU_ErrNotExist;
  *pType = f->nType;
  // The type has been reported as 0 by now, but *pLen is left as the caller set it.
  if (f->nType == 0) return Zu_ErrEmpty;
  switch (f->nType) {
    case DC_TYPE_INT:
      memcpy(pBuf, &f->value.n, 4);
      *pLen = 1;
      return ZU_ErrSuccess;
    case DC_TYPE_FLOAT:
      memcpy(pBuf, &f->value.f, 4);
      *pLen = 1;
      return ZU_ErrSuccess;
    case DC_TYPE_STRING:
      *static_cast<std::string*>(pBuf) = *static_cast<const std::string*>(f->value.p);
      *pLen = 1;
      return ZU_ErrSuccess;
    case DC_TYPE_TIME:
      memcpy(pBuf, f->value.p, sizeof(ZuSystemTime));
      *pLen = 1;
      return ZU_ErrSuccess;
    case DC_TYPE_BOOL:
      memcpy(pBuf, &f->value.b, 1);
      *pLen = 1;
      return ZU_ErrSuccess;
    // *pLen is the byte count for a buffer and the element count for an array.
    case DC_TYPE_BINARY:
    case kArrInt:
    case kArrFloat:
    case kArrString:
    case kArrTime:
    case kArrBool:
      // A borrowed pointer into the object: pointer-sized (4 bytes on the target).
      memcpy(pBuf, &f->value.p, sizeof(void*));
      *pLen = static_cast<unsigned>(f->nCount);
      return ZU_ErrSuccess;
    default:
      *pLen = 0;
      return ZU_ErrVersionNotSupport;
  }
}

}  // namespace VIR_ORUROZIRO

using VIR_ORUROZIRO::CommonObj;

namespace {
CommonObj* Obj(HCommonObj h) { return static_cast<CommonObj*>(h); }
}  // namespace

// *pHandle is written on success only.
ZuErr CreateCommonObj(HCommonObj* pHandle) {
  if (pHandle == nullptr) return ZU_ErrParamerErr;
  CommonObj* obj = new (std::nothrow) CommonObj();
  if (obj == nullptr) return ZU_ErrCreateFailed;
  if (!obj->IsValid()) {
    delete obj;
    return ZU_ErrCreateFailed;
  }
  *pHandle = obj;
  return ZU_ErrSuccess;
}

ZuErr CreateCommonObjByXml(HCommonObj* pHandle, char* pXml) { return ZU_ErrVersionNotSupport; }

ZuErr DestroyCommonObj(HCommonObj Handle) {
  if (Handle == nullptr) return ZU_ErrParamerErr;
  delete Obj(Handle);
  return ZU_ErrSuccess;
}

unsigned GetValueTypeByKey(HCommonObj Handle, const char* szKey) {
  if (Handle == nullptr) return DC_TYPE_END;
  return Obj(Handle)->GetType(szKey);
}

const char** GetKeyList(HCommonObj Handle) {
  if (Handle == nullptr) return nullptr;
  return Obj(Handle)->GetKeyList();
}

// Needs a live handle although the list is independent of it, so release the list before
// destroying the object.
ZuErr ReleaseKeyList(HCommonObj Handle, const char** pKeyList) {
  if (Handle == nullptr) return ZU_ErrParamerErr;
  return Obj(Handle)->ReleaseKeyList(pKeyList);
}

ZuErr GetValueByKey(HCommonObj Handle, const char* szKey, unsigned* pType, void* pBuf,
                    unsigned* pLen) {
  if (Handle == nullptr) return ZU_ErrParamerErr;
  return Obj(Handle)->GetValueByKey(szKey, pType, pBuf, pLen);
}

ZuErr AddKeyValue(HCommonObj Handle, const char* szKey, unsigned nType, void* pData, unsigned len) {
  if (Handle == nullptr) return ZU_ErrParamerErr;
  return Obj(Handle)->AddKeyValue(szKey, nType, pData, len);
}

// Same path as AddKeyValue, key limit included; whether the key exists already is not checked.
ZuErr SetValueByKey(HCommonObj Handle, const char* szKey, unsigned nType, void* pData,
                    unsigned len) {
  return AddKeyValue(Handle, szKey, nType, pData, len);
}

ZuErr DelKey(HCommonObj Handle, const char* szKey) {
  if (Handle == nullptr) return ZU_ErrParamerErr;
  return Obj(Handle)->DelKey(szKey);
}

// The text belongs to the object and is overwritten by the next XML conversion. It is null for an
// object without keys and empty when a key cannot be rendered.
const char* GetConvertXml(HCommonObj Handle) {
  if (Handle == nullptr) return nullptr;
  return Obj(Handle)->GetConvertXml();
}

const char* GetConvertJson(HCommonObj Handle) {
  if (Handle == nullptr) return nullptr;
  return Obj(Handle)->GetConvertJson();
}

ZuErr CommomObjCopy(HCommonObj hSrc, HCommonObj hDest) {
  if (hSrc == nullptr || hDest == nullptr) return ZU_ErrParamerErr;
  return Obj(hSrc)->CopyTo(Obj(hDest));
}

// A null pBuf just reports the size in *pUseLen. The size is also set when the buffer proves too
// small, so a caller can retry with the new value.
ZuErr CommonObjToBinary(HCommonObj hCommObj, char* pBuf, int nBufSize, int* pUseLen) {
  if (hCommObj == nullptr) return ZU_ErrParamerErr;
  return Obj(hCommObj)->ToBinary(pBuf, nBufSize, pUseLen);
}

// Records are set on top of what the object already holds; nothing is cleared first. An nSize of
// -1 takes the length from the form's first word.
ZuErr BinaryToCommonObj(HCommonObj hCommObj, const char* pBuf, int nSize) {
  if (hCommObj == nullptr) return ZU_ErrParamerErr;
  return Obj(hCommObj)->CreateByBinary(pBuf, nSize);
}
