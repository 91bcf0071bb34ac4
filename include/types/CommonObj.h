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
ZU_API ZuErr GetValueByKey(HCommonObj Handle, const char* szKey, unsigned* pType, void* pBuf,
                           unsigned* pLen);
ZU_API ZuErr AddKeyValue(HCommonObj Handle, const char* szKey, unsigned nType, void* pData,
                         unsigned len);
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
