#ifndef ZU_TYPES_COMMONOBJ_H
#define ZU_TYPES_COMMONOBJ_H

// The common key/value object: a thread-safe typed record whose binary form is the content of
// every device SDK message. Applications use the plain function interface over HCommonObj.

#include <map>
#include <string>
#include <vector>

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuSync.h"
#include "os/ZuTypes.h"
#include "types/ZuDataTypes.h"

typedef void* HCommonObj;

ZU_BEGIN_C
ZU_API ZuErr CreateCommonObj(HCommonObj* pHandle);
ZU_API ZuErr CreateCommonObjByXml(HCommonObj* pHandle, char* pXml);
ZU_API ZuErr DestroyCommonObj(HCommonObj Handle);
ZU_API unsigned GetValueTypeByKey(HCommonObj Handle, const char* szKey);
ZU_API const char** GetKeyList(HCommonObj Handle);
ZU_API ZuErr ReleaseKeyList(HCommonObj Handle, const char** pKeyList);
// Reads one value; *pType receives its tag (pType must not be null). What pBuf must point to,
// by tag, and what *pLen receives:
//   DC_TYPE_INT, DC_TYPE_FLOAT  an int / a float                        *pLen = 1
//   DC_TYPE_STRING              a std::string, which is assigned the text *pLen = 1
//                               (never a char[]: the bytes of a std::string land there)
//   DC_TYPE_BINARY              a void* variable, set to the object's own bytes (NULL when
//                               empty)                                   *pLen = byte count
//   DC_TYPE_TIME                a ZuSystemTime                           *pLen = 1
//   DC_TYPE_BOOL                a bool                                   *pLen = 1
//   array tags                  a void* variable, set to the object's own elements
//                                                                        *pLen = element count
// Pointers into the object stay valid until the key's value is replaced or deleted, or the
// object is destroyed. A text:
//   std::string text;  unsigned type = 0, len = 1;
//   GetValueByKey(h, "name", &type, &text, &len);
// 0; 2 (ZU_ErrParamerErr) for a null handle, key, pBuf or pLen; 4 (ZU_ErrNotExist) for a missing
// key; 23 (Zu_ErrEmpty) for a key without value; 10 for a tag that cannot be read.
ZU_API ZuErr GetValueByKey(HCommonObj Handle, const char* szKey, unsigned* pType, void* pBuf,
                           unsigned* pLen);
// Adds the key (at most 23 bytes) or replaces its value with a copy. What pData must point to,
// by tag, and what len is:
//   DC_TYPE_INT, DC_TYPE_FLOAT  the int / the float                      len ignored (1)
//   DC_TYPE_STRING              a std::string (never a char*: the call   len ignored (1)
//                               reads a std::string at that address)
//   DC_TYPE_BINARY              a char* variable holding the bytes' address (one more
//                               indirection)                             len = byte count
//   DC_TYPE_TIME                the ZuSystemTime                         len ignored (1)
//   DC_TYPE_BOOL                the bool                                 len ignored (1)
//   array tags (type | DC_TYPE_ARRAY)  a pointer variable holding the first element's address
//                               (ints, floats, std::strings, ZuSystemTimes, bools)
//                                                                        len = element count
// A text, and the same text as bytes with its NUL (the device SDK's own form for texts):
//   std::string text = "text";  AddKeyValue(h, "name", DC_TYPE_STRING, &text, 1);
//   char* p = buf;              AddKeyValue(h, "name", DC_TYPE_BINARY, &p, strlen(buf) + 1);
// 0; 2 for a null handle or key, a key of 24 bytes or more, a null byte pointer or a negative
// count; 10 (ZU_ErrVersionNotSupport) for a tag that cannot be stored.
ZU_API ZuErr AddKeyValue(HCommonObj Handle, const char* szKey, unsigned nType, void* pData,
                         unsigned len);
// The same as AddKeyValue (add or replace), with the same forms of pData.
ZU_API ZuErr SetValueByKey(HCommonObj Handle, const char* szKey, unsigned nType, void* pData,
                           unsigned len);
ZU_API ZuErr DelKey(HCommonObj Handle, const char* szKey);
ZU_API const char* GetConvertXml(HCommonObj Handle);
ZU_API const char* GetConvertJson(HCommonObj Handle);
ZU_API ZuErr CommomObjCopy(HCommonObj hSrc, HCommonObj hDest);
ZU_API ZuErr CommonObjToBinary(HCommonObj hCommObj, char* pBuf, int nBufSize, int* pUseLen);
ZU_API ZuErr BinaryToCommonObj(HCommonObj hCommObj, const char* pBuf, int nSize);
ZU_END_C

namespace VIR_ORUROZIRO_BASE {

// One stored value.
struct CommonObjField {
  unsigned nType;  // type tag, 0 = key without value
  int nCount;      // bytes of a buffer, elements of an array, 1 for a single value
  union {
    bool b;
    int n;
    float f;
    void* p;
  } value;
};

// The typed store; no lock of its own.
class ZU_API CommonBase {
 public:
  CommonBase();
  virtual void Clean();
  virtual ~CommonBase();

  ZuErr SetMemberInt(const std::string& key, int v);
  ZuErr SetMemberFloat(const std::string& key, float v);
  ZuErr SetMemberString(const std::string& key, const std::string& v);
  ZuErr SetMemberCharArr(const std::string& key, const char* p, int n);
  ZuErr SetMemberTime(const std::string& key, const ZuSystemTime& v);
  ZuErr SetMemberBool(const std::string& key, bool v);
  ZuErr SetMemberArrInt(const std::string& key, const int* p, int n);
  ZuErr SetMemberArrFloat(const std::string& key, const float* p, int n);
  ZuErr SetMemberArrTime(const std::string& key, const ZuSystemTime* p, int n);
  ZuErr SetMemberArrBool(const std::string& key, const bool* p, int n);
  ZuErr SetMemberArrString(const std::string& key, const std::string* p, int n);

  ZuErr DelKey(const std::string& key);
  ZuErr CopyTo(CommonBase* dest) const;
  const CommonObjField* Find(const std::string& key) const;

  std::map<std::string, CommonObjField> m_mapField;

 private:
  CommonBase(const CommonBase&) = delete;
  CommonBase& operator=(const CommonBase&) = delete;
  CommonObjField& Slot(const std::string& key);  // discards the key's old value
  template <typename T>
  ZuErr SetBlock(const std::string& key, unsigned tag, const T* p, int n);
};

}  // namespace VIR_ORUROZIRO_BASE

namespace VIR_ORUROZIRO {

class ZU_API CommonObj final {
 public:
  CommonObj();
  CommonObj(const CommonObj& other);
  CommonObj(char* buf, int size);
  ~CommonObj();
  virtual void Clean();

  bool IsValid() const { return m_mutexData != nullptr; }

  // pData and pBuf take the same forms as in the plain AddKeyValue and GetValueByKey above
  // (DC_TYPE_STRING: the address of a std::string).
  ZuErr AddKeyValue(const char* szKey, unsigned nType, void* pData, unsigned len);
  ZuErr SetMemberByKey(const char* szKey, unsigned nType, void* pData, unsigned len);
  ZuErr DelKey(const char* szKey);
  ZuErr CopyTo(CommonObj* dest);
  const char** GetKeyList();
  ZuErr GetKeyList(std::vector<std::string>* pList);
  ZuErr ReleaseKeyList(const char** pKeyList);
  unsigned GetType(const char* szKey);
  ZuErr GetValueByKey(const char* szKey, unsigned* pType, void* pBuf, unsigned* pLen);
  const char* GetConvertXml();
  const char* GetConvertJson();
  ZuErr ToBinary(char* pBuf, int nBufSize, int* pUseLen);
  int ToBinarySize();
  ZuErr CreateByBinary(const char* pBuf, int nSize);
  void Lock();
  void UnLock();

 private:
  CommonObj& operator=(const CommonObj&) = delete;
  ZuErr SetMemberByKey_NoLock(const char* szKey, unsigned nType, void* pData, unsigned len);
  int MeasureNoLock() const;

  HZUMutex m_mutexData;
  VIR_ORUROZIRO_BASE::CommonBase m_baseCommon;
  std::string m_strJson;
  std::string m_strXml;
};

}  // namespace VIR_ORUROZIRO

#endif
