#ifndef ZU_TYPES_ZUSELFDESCRIBSTRUCT_H
#define ZU_TYPES_ZUSELFDESCRIBSTRUCT_H

// Self-describing structures: the IDataContainer interface over a fixed structure whose
// members are listed in a static table of descriptors and accessor functions, so that such a
// structure can be used wherever a data container is expected (Copy, the container XML form).
//
// A concrete structure derives from CZuSelfDescribStructImpl, supplies RTSName() and
// GetMemberArr(), and usually registers itself (CRunTimeStructRegistor). Its table ends with
// an entry whose nInfo.nType is DC_TYPE_END; member i is entry i.
//
// What the accessors receive (the structure's accessors define the copying):
// - scalar setters (int, float, bool, time, variant, std::string): the address of the value;
// - byte-block setter: the caller's data pointer; container setter: the container pointer;
//   array setters: the array pointer (the count is not passed on);
// - scalar getters: the address of the caller's destination, through which they store;
// - byte-block getter: the caller's buffer, which must hold the member's nLen bytes (the
//   length out-argument is set to nLen first);
// - container and array getters: they store a pointer to the structure's own data into the
//   void*&, which is handed back (array getters also report nLen as the count).
//
// Results: 0 done; 2 unknown name or index, a null name, value or buffer, a time operation on
// a member whose tag is not exactly DC_TYPE_TIME, a container or array getter on a member of
// another kind, or a member without the accessor; 10 for DestoryMember. Names compare without
// regard to ASCII case and are not trimmed. Name() is "SDS". No lock: one thread at a time.

#include "types/ZuDataContainer.h"

class CZuSelfDescribStructImpl;

typedef void (CZuSelfDescribStructImpl::*GetMemP)(void*& p);
typedef void (CZuSelfDescribStructImpl::*SetMemP)(void* p);

// One member of a structure's table: 92 bytes on the 32-bit target, 112 on x86_64.
typedef struct _SDSMemInfoEx {
  DCMemInfo nInfo;
  GetMemP nGetMemP;
  SetMemP nSetMemP;
} SDSMemInfoEx;
typedef SDSMemInfoEx MSG_ARRAY_ENTRY;

struct MSG_ARRAY {
  const MSG_ARRAY* pBaseArray;  // a base structure's table; not consulted
  const MSG_ARRAY_ENTRY* lpEntries;
};

class ZU_API CZuSelfDescribStructImpl : public IDataContainer {
 public:
  CZuSelfDescribStructImpl();
  ~CZuSelfDescribStructImpl() override;

  unsigned int GetMemberCount() override;
  ZuErr GetMemberInfo(unsigned int nIndex, DCMemInfo& info) override;
  ZuErr GetMemberInfo(const char* szName, DCMemInfo& info) override;
  ZuErr DestoryMember(unsigned int nIndex) override;
  ZuErr DestoryMember(const char* szName) override;

  ZuErr SetMember(const char* szName, int nValue) override;
  ZuErr GetMember(const char* szName, int& nValue) override;
  ZuErr SetMember(const char* szName, float fValue) override;
  ZuErr GetMember(const char* szName, float& fValue) override;
  ZuErr SetMember(const char* szName, std::string sValue) override;
  ZuErr GetMember(const char* szName, std::string& sValue) override;
  ZuErr SetMember(const char* szName, char* pValue, unsigned int uSize) override;
  ZuErr GetMember(const char* szName, char*& pValue, unsigned int& uSize) override;
  ZuErr SetMember(const char* szName, ZuSystemTime stValue) override;
  ZuErr GetMember(const char* szName, ZuSystemTime& stValue) override;
  ZuErr SetMember(const char* szName, bool bValue) override;
  ZuErr GetMember(const char* szName, bool& bValue) override;
  ZuErr SetMember(const char* szName, ZuVariant vValue) override;
  ZuErr GetMember(const char* szName, ZuVariant& vValue) override;

  ZuErr SetMember(unsigned int nIndex, int nValue) override;
  ZuErr GetMember(unsigned int nIndex, int& nValue) override;
  ZuErr SetMember(unsigned int nIndex, float fValue) override;
  ZuErr GetMember(unsigned int nIndex, float& fValue) override;
  ZuErr SetMember(unsigned int nIndex, std::string sValue) override;
  ZuErr GetMember(unsigned int nIndex, std::string& sValue) override;
  ZuErr SetMember(unsigned int nIndex, char* pValue, unsigned int uSize) override;
  ZuErr GetMember(unsigned int nIndex, char*& pValue, unsigned int& uSize) override;
  ZuErr SetMember(unsigned int nIndex, ZuSystemTime stValue) override;
  ZuErr GetMember(unsigned int nIndex, ZuSystemTime& stValue) override;
  ZuErr SetMember(unsigned int nIndex, bool bValue) override;
  ZuErr GetMember(unsigned int nIndex, bool& bValue) override;
  ZuErr SetMember(unsigned int nIndex, ZuVariant vValue) override;
  ZuErr GetMember(unsigned int nIndex, ZuVariant& vValue) override;

  ZuErr SetMember(const char* szName, IDataContainer* pValue) override;
  ZuErr SetMember(unsigned int nIndex, IDataContainer* pValue) override;
  ZuErr GetMember(const char* szName, IDataContainer*& pValue) override;
  ZuErr GetMember(unsigned int nIndex, IDataContainer*& pValue) override;

  ZuErr SetMember(const char* szName, IDataContainer** pValue, unsigned int nCount) override;
  ZuErr SetMember(unsigned int nIndex, IDataContainer** pValue, unsigned int nCount) override;
  ZuErr GetMember(const char* szName, IDataContainer**& pValue, unsigned int& nCount) override;
  ZuErr GetMember(unsigned int nIndex, IDataContainer**& pValue, unsigned int& nCount) override;

  ZuErr SetMember(const char* szName, int* pValue, unsigned int nCount) override;
  ZuErr SetMember(const char* szName, float* pValue, unsigned int nCount) override;
  ZuErr SetMember(const char* szName, ZuSystemTime* pValue, unsigned int nCount) override;
  ZuErr SetMember(const char* szName, bool* pValue, unsigned int nCount) override;
  ZuErr GetMember(const char* szName, int*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(const char* szName, float*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(const char* szName, ZuSystemTime*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(const char* szName, bool*& pValue, unsigned int& nCount) override;

  ZuErr SetMember(unsigned int nIndex, int* pValue, unsigned int nCount) override;
  ZuErr SetMember(unsigned int nIndex, float* pValue, unsigned int nCount) override;
  ZuErr SetMember(unsigned int nIndex, ZuSystemTime* pValue, unsigned int nCount) override;
  ZuErr SetMember(unsigned int nIndex, bool* pValue, unsigned int nCount) override;
  ZuErr GetMember(unsigned int nIndex, int*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(unsigned int nIndex, float*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(unsigned int nIndex, ZuSystemTime*& pValue, unsigned int& nCount) override;
  ZuErr GetMember(unsigned int nIndex, bool*& pValue, unsigned int& nCount) override;

  // Copies from another instance of the same structure class (the same RTSName() text object
  // and member count), member by member through the accessors; 2 otherwise or for null.
  ZuErr Copy(IDataContainer* pSrc) override;
  const char* Name() override;  // "SDS"

  // The structure's member table.
  virtual const MSG_ARRAY* GetMemberArr() = 0;

  // n = the member's nLen; 2 when not found.
  ZuErr GetMemberSize(const char* szName, unsigned int& n);
  ZuErr GetMemberSize(unsigned int nIndex, unsigned int& n);

 private:
  const MSG_ARRAY_ENTRY* Entry(const char* szName);
  const MSG_ARRAY_ENTRY* Entry(unsigned int nIndex);
};

#ifdef __cplusplus
static_assert(sizeof(MSG_ARRAY_ENTRY) == sizeof(DCMemInfo) + (sizeof(void*) == 4 ? 0 : 4) +
                                             2 * sizeof(GetMemP),
              "member table entry: 92 bytes on the 32-bit target, 112 on x86_64");
#endif

#endif
